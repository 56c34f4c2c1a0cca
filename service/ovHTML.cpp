/*
 * Builds HTML as 8-bit text in two layers: small elements, and a page frame that takes finished
 * markup as its body. The element builders share one routine that writes the start tag, the
 * attributes and, where wanted, the end tag. The status page nests such elements into two boxes
 * and hands them to the page renderer. Escaping happens where a text enters an attribute or
 * plain-text position, so callers pass those texts raw and must not escape them beforehand.
 */
#include "service/ovHTML.h"

#include "base/system/ovDateTime.h"
#include "base/system/ovOrven.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovAnsiStringList.h"
#include "base/text/ovExceptions.h"
#include "ovBuildInfo.h"

namespace {

constexpr char kCrLf[] = "\r\n";

// Joins by appending; "literal" + std::string trips GCC 12's -Wrestrict.
AnsiString Cat(std::initializer_list<AnsiStringView> Parts) {
  AnsiString result;
  for (AnsiStringView part : Parts) result.append(part);
  return result;
}

String HtmlText(StringView Text) { return TovTools::PrepareXMLStringW(Text, true); }
// Plain text or one attribute value, as the page's bytes.
AnsiString Escaped(StringView Text) { return ov::StringToUtf8PerUnit(HtmlText(Text)); }
// A code-page text that is one attribute value.
AnsiString EscapedAnsi(StringView Text) { return ov::StringToAnsi(HtmlText(Text)); }

// Collects the page line by line in one buffer. Take moves the buffer out, so it is the last call
// on a writer.
class TPageWriter {
 public:
  void Line(int Level, AnsiStringView Text) {
    // Two blanks per level: Level 2 indents by four.
    FPage.append(static_cast<std::size_t>(2 * Level), ' ');
    FPage.append(Text);
    FPage.append(kCrLf);
  }
  AnsiString Take() { return std::move(FPage); }

 private:
  AnsiString FPage;
};

// An empty text gives an empty list rather than a list with one empty entry, which would put a
// reference with no address, or a blank line, on the page.
std::vector<String> OneOrNone(StringView Text) {
  if (Text.empty()) return {};
  return {String(Text)};
}

// A reference to a file of the published folder: a ready element as given,
// else Before + the escaped address + the version suffix + After.
AnsiString Reference(const String& Entry, const char* Before, const AnsiString& Suffix, const char* After) {
  // The test for empty comes first because front() needs at least one character. A ready element
  // gets no version suffix.
  if (!Entry.empty() && Entry.front() == u'<') return ov::StringToAnsi(Entry);
  return Cat({Before, EscapedAnsi(Entry), Suffix, After});
}

// Inner starts while the start tag is still open, so it must bring any further attributes and the
// closing ">" itself. For example, Tag "div", Style "#a", no DOMId and Inner ">x" give <div
// id="a">x</div> and a line end.
AnsiString Element(const char* Tag, StringView Style, StringView DOMId, AnsiStringView Inner, bool Closed) {
  AnsiString result = "<";
  result += Tag;
  result += TovHTML::GetDOMIdAttribute(DOMId);
  result += TovHTML::GetStyleAttribute(Style);
  result += Inner;
  if (Closed) {
    result += "</";
    result += Tag;
    result += ">";
  }
  result += kCrLf;
  return result;
}

// The leading ">" ends the start tag that Element left open. Text is markup here and is not
// escaped.
AnsiString Content(StringView Text) { return Cat({">", ov::StringToUtf8PerUnit(Text)}); }

}  // namespace

String TovHTML::GetHTMLSpecificationStr(TovHTMLSpec HTMLSpec) {
  switch (HTMLSpec) {
    case ovHTML_Unknown: return u"Unknown";
    case ovHTML_4_01: return u"4.01";
    case ovHTML_5_0: return u"5.0";
    case ovHTML_5_1: return u"5.1";
  }
  // Reached only by a value outside the enumeration, since each member returns above.
  return String();
}

TovHTMLSpec TovHTML::GetHTMLSpecification(StringView HTMLSpec) {
  if (HTMLSpec == u"4.01") return ovHTML_4_01;
  if (HTMLSpec == u"5.0") return ovHTML_5_0;
  if (HTMLSpec == u"5.1") return ovHTML_5_1;
  return ovHTML_Unknown;
}

AnsiString TovHTML::RenderPage(StringView Title, StringView Author, StringView Publisher, StringView Description,
                               StringView KeyWords, StringView Charset, StringView Language, TovHTMLSpec HTMLSpec,
                               const std::vector<String>& MetaTags, const std::vector<String>& StyleSheets,
                               const std::vector<String>& JavaScripts, StringView FavIcon, AnsiStringView Body,
                               StringView Version) {
  // Decides whether the frame writes its own body tags; the comparison is case-sensitive and looks
  // only at the start of the trimmed text.
  const bool ownBody = ov::ToolboxTrim(Body).starts_with("<body");
  const AnsiString charset = EscapedAnsi(Charset.empty() ? StringView(u"UTF-8") : Charset);
  const AnsiString suffix = Version.empty() || Version == u"0.0.0.0" ? AnsiString() : Cat({"?v=", EscapedAnsi(Version)});

  TPageWriter page;
  switch (HTMLSpec) {
    // An unknown specification gets the 4.01 frame, which has no doctype and does not use
    // Language.
    case ovHTML_Unknown:
    case ovHTML_4_01:
      page.Line(0, "<html>");
      page.Line(1, "<head>");
      page.Line(2, Cat({"<meta http-equiv=\"content-type\" content=\"text/html; charset=", charset, "\">"}));
      break;
    case ovHTML_5_0:
    case ovHTML_5_1:
      page.Line(0, "<!DOCTYPE html>");
      page.Line(0, Cat({"<html lang=\"", EscapedAnsi(Language), "\" translate=\"no\">"}));
      page.Line(1, "<head>");
      page.Line(2, Cat({"<meta charset=\"", charset, "\">"}));
      break;
    default:
      throw Exception(u"invalid html specification");
  }
  // Escapes the value, and writes the line even when it is empty, as content="".
  const auto meta = [&](const char* Name, StringView Value) {
    page.Line(2, Cat({"<meta name=\"", Name, "\" content=\"", Escaped(Value), "\">"}));
  };
  meta("author", Author);
  meta("publisher", Publisher);
  meta("generator", GeneratorText());
  meta("description", Description);
  meta("keywords", KeyWords);
  // Each entry is taken as a complete element whatever it begins with, unlike the sheets and
  // scripts below, which may be bare addresses.
  for (const String& tag : MetaTags) page.Line(2, ov::StringToAnsi(tag));
  page.Line(2, Cat({"<title>", Escaped(Title), "</title>"}));
  for (const String& sheet : StyleSheets)
    page.Line(2, Reference(sheet, "<link rel=\"stylesheet\" type=\"text/css\" href=\"", suffix, "\">"));
  if (!FavIcon.empty())
    page.Line(2, Reference(String(FavIcon), "<link rel=\"shortcut icon\" type=\"image/x-icon\" href=\"", suffix, "\">"));
  for (const String& script : JavaScripts) page.Line(2, Reference(script, "<script src=\"", suffix, "\"></script>"));
  page.Line(1, "</head>");
  if (!ownBody) page.Line(1, "<body>");
  // The body is split so that each of its lines gets the page's indentation and line end; text in
  // which blanks matter, such as a pre element, is therefore shifted by four.
  TAnsiStringList lines;
  lines.SetText(Body);
  for (int i = 0; i < lines.Count(); ++i) page.Line(2, lines[i]);
  if (!ownBody) page.Line(1, "</body>");
  page.Line(0, "</html>");
  return page.Take();
}

AnsiString TovHTML::RenderPage(StringView Title, StringView Author, StringView Publisher, StringView Description,
                               StringView KeyWords, StringView Charset, StringView Language, TovHTMLSpec HTMLSpec,
                               StringView MetaTag, StringView StyleSheet, StringView JavaScript, StringView FavIcon,
                               AnsiStringView Body, StringView Version) {
  return RenderPage(Title, Author, Publisher, Description, KeyWords, Charset, Language, HTMLSpec, OneOrNone(MetaTag),
                    OneOrNone(StyleSheet), OneOrNone(JavaScript), FavIcon, Body, Version);
}

AnsiString TovHTML::GetOrvenServiceStatusPage(std::uint32_t UpTime, StringView ServerName, AnsiStringView Content) {
  // Kept unescaped because RenderPage escapes the title itself; escaping here as well would turn
  // "&" into "&amp;amp;" there.
  const String name = ServerName.empty() ? TovOrven::GetProgramName() : String(ServerName);
  // The name is escaped before the bold markup goes in, so only that markup is live.
  String display = HtmlText(name);
  // Replaces the five characters of the first match only; the search is case-sensitive, and a name
  // without a match stays as it is.
  if (const auto at = display.find(u"ORVEN"); at != String::npos) display.replace(at, 5, u"<b>ORVEN</b>");
  const AnsiString splash =
      tagDIV(u"#splashbox", tagDIV(u"#splashcontent", ov::StringToUtf8PerUnit(display), u""), u"");

  // Each part is escaped on its own, so that the <br> between them stays markup when tagSPAN
  // writes the text as given.
  const String info = HtmlText(name) + u" version " + HtmlText(TovOrven::GetProgramVersionString()) +
                      u" is up and running for " + HtmlText(ov::AnsiToString(TovDateTime::SecToLangTime(UpTime))) +
                      u"<br>" + HtmlText(TovOrven::GetProductCopyright());
  const AnsiString infoBox = tagDIV(u"#infobox", Cat({tagSPAN(u".splashinfotext", info, u""), Content}), u"");
  // The empty Version leaves the style sheet's address without a suffix.
  return RenderPage(name + u" Service Status", MakerName(), MakerName(), u"Service Status", u"", u"UTF-8", u"EN",
                    ovHTML_5_0, u"", u"/pub/ovquentarsrv.css", u"", u"", Cat({splash, infoBox}), u"");
}

AnsiString TovHTML::GetOrvenServiceStatusPage(const TovStatusPageInfo& Info) {
  return GetOrvenServiceStatusPage(Info.UpTime, Info.ServerName, Info.Content);
}

AnsiString TovHTML::tagDIV(StringView Style, AnsiStringView Content, StringView DOMId) {
  // Content is already 8-bit markup and goes in without conversion, whereas the span, p and a
  // builders convert their text to UTF-8.
  return Element("div", Style, DOMId, Cat({">", Content}), true);
}

AnsiString TovHTML::tagSPAN(StringView Style, StringView Text, StringView DOMId) {
  return Element("span", Style, DOMId, Content(Text), true);
}

AnsiString TovHTML::tagP(StringView Style, StringView Text, StringView DOMId) {
  return Element("p", Style, DOMId, Content(Text), true);
}

AnsiString TovHTML::tagA(StringView Style, StringView Text, StringView Link, StringView DOMId) {
  // The link is escaped as an attribute value, but Text is written as markup, so plain text must
  // be escaped by the caller.
  return Element("a", Style, DOMId, Cat({" href=\"", Escaped(Link), "\"", Content(Text)}), true);
}

AnsiString TovHTML::tagIMG(StringView Style, StringView Image, StringView DOMId) {
  // An img element has no content and no end tag, so Inner closes the start tag and Closed is
  // false.
  return Element("img", Style, DOMId, Cat({" src=\"", Escaped(Image), "\">"}), false);
}

AnsiString TovHTML::GetDOMIdAttribute(StringView DOMId) {
  if (DOMId.empty()) return AnsiString();
  return Cat({" id=\"", Escaped(DOMId), "\""});
}

AnsiString TovHTML::GetStyleAttribute(StringView Style) {
  if (Style.empty()) return AnsiString();
  // Only the first character is dropped: ".a b" gives class="a b", which is two classes.
  if (Style.front() == u'.') return Cat({" class=\"", Escaped(Style.substr(1)), "\""});
  if (Style.front() == u'#') return Cat({" id=\"", Escaped(Style.substr(1)), "\""});
  // From here on the style is raw attribute text and is not escaped: width="5" is written with one
  // blank before it, which separates it from the tag name or the id.
  if (Style.front() == u' ') return ov::StringToUtf8PerUnit(Style);
  return Cat({" ", ov::StringToUtf8PerUnit(Style)});
}

String TovHTML::MakerName() { return u"orven"; }

String TovHTML::GeneratorText() {
  return String(ov::buildinfo::ProductName) + u", " + ov::buildinfo::LegalCopyright;
}
