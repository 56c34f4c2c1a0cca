#include "runtime/ovWebFilters.h"

#include <array>
#include <vector>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStringList.h"
#include "base/text/ovStrings.h"
#include "base/text/ovVariantTypes.h"

namespace {

constexpr StringView kCRLF = u"\r\n";
constexpr StringView kXSSError = u"found possible XSS attack!";

// The line breaks of the family's text lists: CR LF, LF or a lone CR; a
// break at the very end opens no further line.
std::vector<StringView> SplitLines(StringView text) {
  std::vector<StringView> lines;
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t start = p;
    while (p < text.size() && text[p] != u'\r' && text[p] != u'\n') ++p;
    lines.push_back(text.substr(start, p - start));
    if (p < text.size() && text[p] == u'\r') ++p;
    if (p < text.size() && text[p] == u'\n') ++p;
  }
  return lines;
}

// CR LF and lone LFs all become CR LF (a lone CR stays, and breaks a line).
String UnifyLineBreaks(StringView text) {
  return TovStrings::ReplaceW(TovStrings::ReplaceW(text, kCRLF, u"\n"), u"\n", kCRLF);
}

// Joins the parts (GCC 12 warns falsely on a literal put in front of a String).
String Concat(std::initializer_list<StringView> parts) {
  String out;
  for (StringView part : parts) out.append(part);
  return out;
}

String Placeholder(std::size_t number) {
  return Concat({u"<###PRESERVED", ov::IntToStr(static_cast<std::int64_t>(number)), u"###>"});
}

// Removes every block from Open to the first Close after it, left to right;
// a block whose removal joins a new Open is removed as well, as a search from
// the start after each removal would find it. An Open without Close stays.
String RemoveBlocks(StringView text) {
  String out;
  std::size_t i = 0;
  for (;;) {
    const bool joined = !out.empty() && out.back() == u'/' && i < text.size() && text[i] == u'*';
    const std::size_t open = joined ? i : text.find(u"/*", i);
    if (open == StringView::npos) break;
    const std::size_t close = text.find(u"*/", joined ? i + 1 : open + 2);
    if (close == StringView::npos) break;
    if (joined) {
      out.pop_back();
    } else {
      out.append(text.substr(i, open - i));
    }
    i = close + 2;
  }
  out.append(text.substr(i));
  return out;
}

// The 1-based inclusive slice L[From..To]; empty when To < From.
StringView Slice(StringView line, std::size_t from, std::size_t to) {
  if (from < 1 || to < from || from > line.size()) return {};
  return line.substr(from - 1, std::min(to, line.size()) - from + 1);
}

bool IsLeadSymbol(Char c) { return StringView(u"*(,=:[!&|?+-~{;").find(c) != StringView::npos; }

// 1-based position I of Line opens a regular expression's lead: a symbol, or
// the "r" of "return".
bool IsLeadAt(StringView line, std::size_t i) {
  const Char c = line[i - 1];
  return IsLeadSymbol(c) || (c == u'r' && line.substr(i - 1).starts_with(u"return"));
}

// The code before a "/" ends in a lead (or is blank): the "/" opens a
// regular expression rather than a division.
bool OpensRegularExpression(StringView code) {
  std::size_t end = code.size();
  while (end > 0 && code[end - 1] == u' ') --end;
  if (end == 0) return true;
  std::size_t at = end;  // 1-based position of the last non-blank
  if (code[at - 1] == u'n' && at - 1 >= 5) at -= 5;
  return IsLeadAt(code, at);
}

constexpr std::array<StringView, 29> kFullTest = {
    u"document.cookie", u"base64",      u".fromCharCode", u"<applet",    u"<body",   u"<embed",
    u"<frame",          u"<html",       u"<iframe",       u"<img",       u"<style",  u"<layer",
    u"<link",           u"<ilayer",     u"<meta",         u"<object",    u"<table",  u"SRC=",
    u"<svg/",           u"onload",      u"script:",       u"javascript", u"<script", u"redirect3",
    u"<metahttp-equiv", u"set-cookie",  u"charset",       u"href=",      u"$_get["};
constexpr std::array<StringView, 10> kShortTest = {u"&{",     u"script:", u"javascript",    u"<script",
                                                   u"document.cookie", u"base64", u".fromCharCode", u"<applet",
                                                   u"redirect3",       u"$_get["};

String Decimal(int c) { return ov::IntToStr(c); }

String LowerHex(int c) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  return String{u'x', kDigits[c / 16], kDigits[c % 16]};
}

// The text as the patterns are looked for in it: zero runs, ";" and "&"
// removed, character references decoded, blanks removed, case folded.
String NormaliseForAttackTest(StringView text) {
  String s(text);
  for (StringView zeros : {u"00000", u"0000", u"000", u"00"}) s = TovStrings::ReplaceW(s, zeros, u"");
  s = TovStrings::ReplaceW(TovStrings::ReplaceW(s, u";", u""), u"&", u"");
  s = LowerCaseStr(s);
  for (int c = 35; c <= 90; ++c) {
    const String ch(1, static_cast<Char>(c));
    s = TovStrings::ReplaceW(s, Concat({u"#", Decimal(c)}), ch);
    s = TovStrings::ReplaceW(s, Concat({u"#0", Decimal(c)}), ch);
    s = TovStrings::ReplaceW(s, Concat({u"#", LowerHex(c)}), ch);
  }
  for (int c = 97; c <= 122; ++c) {
    const String ch(1, static_cast<Char>(c));
    s = TovStrings::ReplaceW(s, Concat({u"#", Decimal(c)}), ch);
    s = TovStrings::ReplaceW(s, Concat({u"#", LowerHex(c)}), ch);
  }
  s = ov::ToolboxTrim(s);
  if (s.empty()) return s;
  s = UpperCaseStr(s);
  std::erase(s, u' ');
  return s;
}

bool HoldsPattern(const String& normalised, const std::vector<String>& patterns) {
  if (normalised.empty()) return false;
  for (const String& pattern : patterns) {
    const String wanted = UpperCaseStr(ov::ToolboxTrim(pattern));
    if (!wanted.empty() && normalised.find(wanted) != String::npos) return true;
  }
  return false;
}

std::vector<String> AttackPatterns(bool fullTest, StringView attackFlags) {
  std::vector<String> patterns;
  if (!attackFlags.empty()) {
    TStringList list;
    list.SetCommaText(attackFlags);
    for (int i = 0; i < list.Count(); ++i) patterns.push_back(list[i]);
    return patterns;
  }
  if (fullTest) {
    patterns.assign(kFullTest.begin(), kFullTest.end());
  } else {
    patterns.assign(kShortTest.begin(), kShortTest.end());
  }
  return patterns;
}

StringView EntityOf(Char c) {
  switch (c) {
    case u';':
      return u"&#59;";
    case u'#':
      return u"&#35;";
    case u'&':
      return u"&amp;";
    case u'"':
      return u"&quot;";
    case u'\'':
      return u"&#39;";
    case u'(':
      return u"&#40;";
    case u')':
      return u"&#41;";
    case u'/':
      return u"&#47;";
    case u'<':
      return u"&lt;";
    case u'>':
      return u"&gt;";
    default:
      return {};
  }
}

}  // namespace

String TovWebFilters::CompressCSS(StringView CSS) {
  // Kept comments wait behind numbered placeholders: a single left-to-right
  // scan, since no cut can join a new "/*!" (the placeholder ends in ">").
  std::vector<String> kept;
  String text;
  std::size_t i = 0;
  for (;;) {
    const std::size_t open = CSS.find(u"/*!", i);
    if (open == StringView::npos) break;
    const std::size_t close = CSS.find(u"*/", open + 3);
    if (close == StringView::npos) break;
    text.append(CSS.substr(i, open - i));
    kept.emplace_back(CSS.substr(open, close + 2 - open));
    text += Placeholder(kept.size());
    i = close + 2;
  }
  text.append(CSS.substr(i));

  String joined;
  const String unified = UnifyLineBreaks(text);
  for (StringView line : SplitLines(unified)) {
    joined += ov::ToolboxTrim(line);
    joined += u' ';
  }
  String result = RemoveBlocks(joined);
  for (std::size_t n = 1; n <= kept.size(); ++n)
    result = TovStrings::ReplaceW(result, Placeholder(n), Concat({kCRLF, kept[n - 1], kCRLF}));
  return result;
}

String TovWebFilters::CompressJavaScript(StringView JavaScript) {
  const String unified = UnifyLineBreaks(JavaScript);
  String output;
  bool inComment = false, inPreserved = false, afterRegExp = false;
  for (StringView rawLine : SplitLines(unified)) {
    const String trimmed = ov::ToolboxTrim(rawLine);
    const StringView line = trimmed;
    const std::size_t n = line.size();
    bool inSingle = false, inDouble = false, inRegExp = false;
    String out, code;
    std::size_t start = 1;  // 1-based start of the pending code
    std::size_t i = 1;
    if (inComment || inPreserved) {
      const std::size_t close = line.find(u"*/");
      if (close == StringView::npos) continue;  // the whole line lies in the comment
      i = close + 1;
    }
    const auto next = [&](std::size_t at) { return at < n ? line[at] : Char{0}; };  // L[at + 1]
    while (i <= n) {
      const Char c = line[i - 1];
      const bool free = !inSingle && !inDouble && !inComment && !inPreserved && !inRegExp;
      if (free && afterRegExp && IsLeadAt(line, i)) afterRegExp = false;
      if (c == u'"' && !(inSingle || inComment || inPreserved || inRegExp)) inDouble = !inDouble;
      if (c == u'\'' && !(inDouble || inComment || inPreserved || inRegExp)) inSingle = !inSingle;
      if (c == u'*' && next(i) == u'/' && (inComment || inPreserved)) {
        if (inPreserved) {
          out += kCRLF;
          out += Slice(line, start, i + 1);
          out += kCRLF;
        }
        inComment = inPreserved = false;
        start = i + 2;
        i += 2;
        continue;
      }
      if (c == u'/') {
        const bool none = !inSingle && !inDouble && !inComment && !inPreserved && !inRegExp;
        if (none && next(i) == u'*') {
          const StringView pending = Slice(line, start, i - 1);
          out += u' ';
          out += pending;
          code += u' ';
          code += pending;
          if (next(i + 1) == u'!') {
            inPreserved = true;
            start = i;
          } else {
            inComment = true;
          }
          const std::size_t close = line.find(u"*/", i + 1);
          i = close == StringView::npos ? n + 1 : close + 1;
          continue;
        }
        if (none && next(i) == u'/') {
          out += u' ';
          out += Slice(line, start, i - 1);
          start = n + 1;  // a line comment: the rest of the line is dropped
          break;
        }
        if (!inSingle && !inDouble && !inComment && !inPreserved) {
          if (!inRegExp) {
            if (!afterRegExp && OpensRegularExpression(Concat({code, u" ", Slice(line, start, i - 1)}))) {
              inRegExp = true;
              afterRegExp = true;
            }
          } else if (i < 2 || line[i - 2] != u'\\') {
            inRegExp = false;
          }
        }
      }
      ++i;
    }
    if (!inComment) {
      const StringView rest = Slice(line, start, n);
      if (inPreserved) {
        out += kCRLF;
        out += rest;
        out += kCRLF;
      } else {
        out += u' ';
        out += rest;
      }
    }
    if (inRegExp) out += u"/ ";
    if (!inPreserved) out = ov::ToolboxTrim(out);
    output += out;
    output += u' ';
  }
  return ov::ToolboxTrim(output);
}

String TovWebFilters::XSSProtection(StringView TestString, bool QuoteString, bool ErrorWhenQuote,
                                    StringView AllowedChars, bool FullTest, StringView AttackFlags) {
  if (HoldsPattern(NormaliseForAttackTest(TestString), AttackPatterns(FullTest, AttackFlags)))
    throw Exception(String(kXSSError));
  if (!QuoteString) return String(TestString);
  const bool allow = !ov::ToolboxTrim(AllowedChars).empty();
  // One pass: no entity written here is ever escaped a second time.
  String result;
  result.reserve(TestString.size());
  for (const Char c : TestString) {
    const StringView entity = EntityOf(c);
    if (entity.empty() || (allow && AllowedChars.find(c) != StringView::npos)) {
      result += c;
    } else {
      result += entity;
    }
  }
  if (ErrorWhenQuote && result.size() > TestString.size()) throw Exception(String(kXSSError));
  return result;
}

AnsiString TovWebFilters::ApplyStyle(const TovDictionary<String, Variant>& StyleDefinition,
                                     AnsiStringView CSSorJavaScript) {
  // One pass into a new text: replacing in place would move the rest of the
  // text at every placeholder.
  const AnsiStringView text = CSSorJavaScript;
  AnsiString out;
  out.reserve(text.size());
  std::size_t done = 0;
  std::size_t open = text.find("[@");
  while (open != AnsiStringView::npos) {
    const std::size_t close = text.find(']', open);
    // No "]" behind this "[@" means none behind any later one either.
    if (close == AnsiStringView::npos) break;
    const AnsiStringView token = text.substr(open + 2, close - open - 2);
    const std::size_t paren = token.find('(');
    AnsiStringView name = token, fallback;
    if (paren != AnsiStringView::npos) {
      name = token.substr(0, paren);
      fallback = token.substr(paren + 1);
      if (!fallback.empty() && fallback.back() == ')') fallback.remove_suffix(1);
    }
    out.append(text.substr(done, open - done));
    Variant value;
    if (StyleDefinition.TryGetValue(ov::AnsiToString(ov::AsciiUpperCase(name)), value))
      out += ov::StringToAnsi(TovTypes::VarToStr(value));
    else
      out.append(fallback);
    // Behind the token: a value holding a placeholder is not filled again.
    done = close + 1;
    open = text.find("[@", done);
  }
  out.append(text.substr(done));
  return out;
}
