// TovStrings::HtmlToText (declared in base/text/ovStrings.h): our own
// tolerant HTML-to-text converter in one linear pass. It keeps what a reader
// of the page body sees as text: tags go, block elements end lines, table
// cells are parted by tabs, blank runs become one blank (but inside <pre>),
// character references are decoded, and scripts, styles, titles and the like
// are dropped. Unclosed tags, quotes and comments never raise: an unfinished
// construct at the end of the text is dropped.
#include <algorithm>
#include <array>
#include <string_view>

#include "base/text/ovStrings.h"

namespace {

struct Entity {
  std::string_view Name;
  char32_t Code;
};

// HTML 4's named character references and "apos", sorted by name.
constexpr Entity kEntities[] = {
    {"AElig", 198}, {"Aacute", 193}, {"Acirc", 194}, {"Agrave", 192}, {"Alpha", 913}, {"Aring", 197},
    {"Atilde", 195}, {"Auml", 196}, {"Beta", 914}, {"Ccedil", 199}, {"Chi", 935}, {"Dagger", 8225}, {"Delta", 916},
    {"ETH", 208}, {"Eacute", 201}, {"Ecirc", 202}, {"Egrave", 200}, {"Epsilon", 917}, {"Eta", 919}, {"Euml", 203},
    {"Gamma", 915}, {"Iacute", 205}, {"Icirc", 206}, {"Igrave", 204}, {"Iota", 921}, {"Iuml", 207}, {"Kappa", 922},
    {"Lambda", 923}, {"Mu", 924}, {"Ntilde", 209}, {"Nu", 925}, {"OElig", 338}, {"Oacute", 211}, {"Ocirc", 212},
    {"Ograve", 210}, {"Omega", 937}, {"Omicron", 927}, {"Oslash", 216}, {"Otilde", 213}, {"Ouml", 214},
    {"Phi", 934}, {"Pi", 928}, {"Prime", 8243}, {"Psi", 936}, {"Rho", 929}, {"Scaron", 352}, {"Sigma", 931},
    {"THORN", 222}, {"Tau", 932}, {"Theta", 920}, {"Uacute", 218}, {"Ucirc", 219}, {"Ugrave", 217},
    {"Upsilon", 933}, {"Uuml", 220}, {"Xi", 926}, {"Yacute", 221}, {"Yuml", 376}, {"Zeta", 918}, {"aacute", 225},
    {"acirc", 226}, {"acute", 180}, {"aelig", 230}, {"agrave", 224}, {"alefsym", 8501}, {"alpha", 945}, {"amp", 38},
    {"and", 8743}, {"ang", 8736}, {"apos", 39}, {"aring", 229}, {"asymp", 8776}, {"atilde", 227}, {"auml", 228},
    {"bdquo", 8222}, {"beta", 946}, {"brvbar", 166}, {"bull", 8226}, {"cap", 8745}, {"ccedil", 231}, {"cedil", 184},
    {"cent", 162}, {"chi", 967}, {"circ", 710}, {"clubs", 9827}, {"cong", 8773}, {"copy", 169}, {"crarr", 8629},
    {"cup", 8746}, {"curren", 164}, {"dArr", 8659}, {"dagger", 8224}, {"darr", 8595}, {"deg", 176}, {"delta", 948},
    {"diams", 9830}, {"divide", 247}, {"eacute", 233}, {"ecirc", 234}, {"egrave", 232}, {"empty", 8709},
    {"emsp", 8195}, {"ensp", 8194}, {"epsilon", 949}, {"equiv", 8801}, {"eta", 951}, {"eth", 240}, {"euml", 235},
    {"euro", 8364}, {"exist", 8707}, {"fnof", 402}, {"forall", 8704}, {"frac12", 189}, {"frac14", 188},
    {"frac34", 190}, {"frasl", 8260}, {"gamma", 947}, {"ge", 8805}, {"gt", 62}, {"hArr", 8660}, {"harr", 8596},
    {"hearts", 9829}, {"hellip", 8230}, {"iacute", 237}, {"icirc", 238}, {"iexcl", 161}, {"igrave", 236},
    {"image", 8465}, {"infin", 8734}, {"int", 8747}, {"iota", 953}, {"iquest", 191}, {"isin", 8712}, {"iuml", 239},
    {"kappa", 954}, {"lArr", 8656}, {"lambda", 955}, {"lang", 9001}, {"laquo", 171}, {"larr", 8592},
    {"lceil", 8968}, {"ldquo", 8220}, {"le", 8804}, {"lfloor", 8970}, {"lowast", 8727}, {"loz", 9674},
    {"lrm", 8206}, {"lsaquo", 8249}, {"lsquo", 8216}, {"lt", 60}, {"macr", 175}, {"mdash", 8212}, {"micro", 181},
    {"middot", 183}, {"minus", 8722}, {"mu", 956}, {"nabla", 8711}, {"nbsp", 160}, {"ndash", 8211}, {"ne", 8800},
    {"ni", 8715}, {"not", 172}, {"notin", 8713}, {"nsub", 8836}, {"ntilde", 241}, {"nu", 957}, {"oacute", 243},
    {"ocirc", 244}, {"oelig", 339}, {"ograve", 242}, {"oline", 8254}, {"omega", 969}, {"omicron", 959},
    {"oplus", 8853}, {"or", 8744}, {"ordf", 170}, {"ordm", 186}, {"oslash", 248}, {"otilde", 245}, {"otimes", 8855},
    {"ouml", 246}, {"para", 182}, {"part", 8706}, {"permil", 8240}, {"perp", 8869}, {"phi", 966}, {"pi", 960},
    {"piv", 982}, {"plusmn", 177}, {"pound", 163}, {"prime", 8242}, {"prod", 8719}, {"prop", 8733}, {"psi", 968},
    {"quot", 34}, {"rArr", 8658}, {"radic", 8730}, {"rang", 9002}, {"raquo", 187}, {"rarr", 8594}, {"rceil", 8969},
    {"rdquo", 8221}, {"real", 8476}, {"reg", 174}, {"rfloor", 8971}, {"rho", 961}, {"rlm", 8207}, {"rsaquo", 8250},
    {"rsquo", 8217}, {"sbquo", 8218}, {"scaron", 353}, {"sdot", 8901}, {"sect", 167}, {"shy", 173}, {"sigma", 963},
    {"sigmaf", 962}, {"sim", 8764}, {"spades", 9824}, {"sub", 8834}, {"sube", 8838}, {"sum", 8721}, {"sup", 8835},
    {"sup1", 185}, {"sup2", 178}, {"sup3", 179}, {"supe", 8839}, {"szlig", 223}, {"tau", 964}, {"there4", 8756},
    {"theta", 952}, {"thetasym", 977}, {"thinsp", 8201}, {"thorn", 254}, {"tilde", 732}, {"times", 215},
    {"trade", 8482}, {"uArr", 8657}, {"uacute", 250}, {"uarr", 8593}, {"ucirc", 251}, {"ugrave", 249}, {"uml", 168},
    {"upsih", 978}, {"upsilon", 965}, {"uuml", 252}, {"weierp", 8472}, {"xi", 958}, {"yacute", 253}, {"yen", 165},
    {"yuml", 255}, {"zeta", 950}, {"zwj", 8205}, {"zwnj", 8204},
};

// Names a browser also reads without the closing ";".
constexpr std::string_view kLegacyNames[] = {"amp", "lt", "gt", "quot", "nbsp", "copy", "reg"};

// Elements whose content is not page text; a textarea's is the value of a
// form control, as an input's value is.
constexpr std::string_view kSkipped[] = {"script",  "style",   "title",    "template", "noscript",
                                         "iframe",  "noembed", "noframes", "textarea"};
// Elements that keep their white space.
constexpr std::string_view kPreformatted[] = {"pre", "listing"};
// Elements that begin and end a line.
constexpr std::string_view kBlocks[] = {
    "address", "article", "aside",   "blockquote", "body",    "caption", "center", "dd",     "details",
    "dialog",  "dir",     "div",     "dl",         "dt",      "fieldset", "figcaption", "figure", "footer",
    "form",    "h1",      "h2",      "h3",         "h4",      "h5",      "h6",     "header", "hgroup",
    "hr",      "html",    "legend",  "li",         "listing", "main",    "menu",   "nav",    "ol",
    "optgroup", "option", "p",       "pre",        "section", "summary", "table",  "tbody",  "tfoot",
    "thead",   "tr",      "ul"};
// Elements whose text stands as words of its own: a button's label is drawn
// in its own box, never run together with the text beside it.
constexpr std::string_view kBoxed[] = {"button"};

template <std::size_t N>
bool In(const std::string_view (&set)[N], std::string_view name) {
  return std::find(std::begin(set), std::end(set), name) != std::end(set);
}

bool IsAsciiLetter(Char c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(Char c) { return c >= u'0' && c <= u'9'; }
bool IsHtmlSpace(char32_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }
int HexDigit(Char c) {
  if (IsAsciiDigit(c)) return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The text being written, with line breaks and blanks held back until the
// next character, so neither end of the result carries them.
class TextWriter {
 public:
  void Put(char32_t c, bool preformatted) {
    if (!preformatted && IsHtmlSpace(c)) {
      WordEdge();
      return;
    }
    if (!FText.empty()) {
      if (FBreaks > 0)
        for (; FBreaks > 0; --FBreaks) FText += u"\r\n";
      else if (FSeparator != 0)
        FText += FSeparator;
    }
    FBreaks = 0;
    FSeparator = 0;
    if (c > 0xFFFF) {
      c -= 0x10000;
      FText += static_cast<Char>(0xD800 + (c >> 10));
      FText += static_cast<Char>(0xDC00 + (c & 0x3FF));
    } else {
      FText += static_cast<Char>(c);
    }
  }
  // A block edge: the text goes on on a new line.
  void EndLine() {
    FSeparator = 0;
    if (!FText.empty()) FBreaks = std::max(FBreaks, 1);
  }
  // <br> and a line break inside <pre>: one more line break.
  void LineBreak() {
    FSeparator = 0;
    if (!FText.empty()) ++FBreaks;
  }
  void Cell() {
    if (!FText.empty() && FBreaks == 0) FSeparator = u'\t';
  }
  // The edge of a box inside a line: what follows is a new word.
  void WordEdge() {
    if (!FText.empty() && FBreaks == 0 && FSeparator == 0) FSeparator = u' ';
  }
  String Take() { return std::move(FText); }

 private:
  String FText;
  int FBreaks = 0;
  Char FSeparator = 0;
};

class Converter {
 public:
  explicit Converter(StringView html) : FHtml(html) {}

  String Run() {
    std::size_t i = 0;
    while (i < FHtml.size()) {
      const Char c = FHtml[i];
      if (c == u'<')
        i = Tag(i);
      else if (c == u'&')
        i = Reference(i);
      else
        i = Text(i);
    }
    return FOut.Take();
  }

 private:
  std::size_t Text(std::size_t i) {
    const Char c = FHtml[i];
    if (c != 0) Emit(c);
    // CR LF inside <pre> is one line break.
    return FPre > 0 && c == u'\r' && i + 1 < FHtml.size() && FHtml[i + 1] == u'\n' ? i + 2 : i + 1;
  }

  void Emit(char32_t c) {
    if (FPre > 0 && (c == u'\r' || c == u'\n'))
      FOut.LineBreak();
    else
      FOut.Put(c, FPre > 0);
  }

  std::size_t Find(StringView what, std::size_t from) const {
    const std::size_t at = FHtml.find(what, from);
    return at == StringView::npos ? FHtml.size() : at;
  }

  // Past the next ">", or the end of the text.
  std::size_t SkipTo(std::size_t from) const {
    const std::size_t at = Find(u">", from);
    return at < FHtml.size() ? at + 1 : at;
  }

  std::string ReadName(std::size_t& j) const {
    std::string name;
    while (j < FHtml.size() && !IsHtmlSpace(FHtml[j]) && FHtml[j] != u'/' && FHtml[j] != u'>') {
      const Char c = FHtml[j++];
      if (name.size() < 16) name += c < 0x80 ? static_cast<char>(c >= u'A' && c <= u'Z' ? c + 32 : c) : '?';
    }
    return name;
  }

  std::size_t Tag(std::size_t i) {
    const std::size_t n = FHtml.size();
    const Char next = i + 1 < n ? FHtml[i + 1] : 0;
    if (FHtml.substr(i, 4) == u"<!--") {
      // "<!-->" and "<!--->" close at once, as in a browser.
      const std::size_t end = Find(u"-->", i + 2);
      return end < n ? end + 3 : n;
    }
    if (next == u'!' || next == u'?') return SkipTo(i + 2);
    if (next == u'/') {
      std::size_t j = i + 2;
      if (j < n && IsAsciiLetter(FHtml[j])) {
        const std::string name = ReadName(j);
        EndTag(name);
      }
      return SkipTo(j);
    }
    if (!IsAsciiLetter(next)) {
      Emit(u'<');
      return i + 1;
    }
    std::size_t j = i + 1;
    const std::string name = ReadName(j);
    // Attributes up to ">", quoted values may hold ">".
    while (j < n && FHtml[j] != u'>') {
      if (FHtml[j] == u'=') {
        ++j;
        while (j < n && IsHtmlSpace(FHtml[j])) ++j;
        if (j < n && (FHtml[j] == u'"' || FHtml[j] == u'\'')) {
          const Char quote = FHtml[j];
          const std::size_t close = FHtml.find(quote, j + 1);
          if (close == StringView::npos) return n;
          j = close + 1;
        }
        continue;
      }
      ++j;
    }
    if (j >= n) return n;  // a tag the text ends in is dropped
    return StartTag(name, j + 1);
  }

  std::size_t StartTag(const std::string& name, std::size_t j) {
    if (In(kSkipped, name)) return SkipContent(name, j);
    if (name == "br") {
      FOut.LineBreak();
      return j;
    }
    if (name == "td" || name == "th") {
      FOut.Cell();
      return j;
    }
    if (In(kBlocks, name)) FOut.EndLine();
    if (In(kBoxed, name)) FOut.WordEdge();
    if (In(kPreformatted, name)) {
      ++FPre;
      // The line break right after the opening tag is not content.
      if (j < FHtml.size() && FHtml[j] == u'\r') ++j;
      if (j < FHtml.size() && FHtml[j] == u'\n') ++j;
    }
    return j;
  }

  void EndTag(const std::string& name) {
    if (name == "br") {
      FOut.LineBreak();
      return;
    }
    if (In(kPreformatted, name) && FPre > 0) --FPre;
    if (In(kBlocks, name)) FOut.EndLine();
    if (In(kBoxed, name)) FOut.WordEdge();
  }

  // Past the end tag of a skipped element (any case), or to the end.
  std::size_t SkipContent(const std::string& name, std::size_t from) const {
    const std::size_t n = FHtml.size();
    for (std::size_t at = Find(u"</", from); at < n; at = Find(u"</", at + 2)) {
      std::size_t j = at + 2;
      if (j < n && IsAsciiLetter(FHtml[j]) && ReadName(j) == name) return SkipTo(j);
    }
    return n;
  }

  std::size_t Reference(std::size_t i) {
    const std::size_t n = FHtml.size();
    std::size_t j = i + 1;
    if (j < n && FHtml[j] == u'#') {
      ++j;
      const bool hex = j < n && (FHtml[j] == u'x' || FHtml[j] == u'X');
      if (hex) ++j;
      const std::size_t digitsStart = j;
      char32_t value = 0;
      bool tooBig = false;
      for (; j < n; ++j) {
        const int d = hex ? HexDigit(FHtml[j]) : (IsAsciiDigit(FHtml[j]) ? FHtml[j] - u'0' : -1);
        if (d < 0) break;
        if (!tooBig) value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
        if (value > 0x10FFFF) tooBig = true;
      }
      if (j == digitsStart) return Literal(i);
      if (j < n && FHtml[j] == u';') ++j;
      if (tooBig || value == 0 || (value >= 0xD800 && value <= 0xDFFF))
        value = 0xFFFD;
      else if (value >= 0x80 && value <= 0x9F)
        value = ov::AnsiCharToChar(static_cast<unsigned char>(value));  // as browsers read them
      Emit(value);
      return j;
    }
    std::string name;
    while (j < n && name.size() <= 8 && (IsAsciiLetter(FHtml[j]) || IsAsciiDigit(FHtml[j])))
      name += static_cast<char>(FHtml[j++]);
    if (j < n && FHtml[j] == u';') {
      if (const Entity* e = Lookup(name)) {
        Emit(e->Code);
        return j + 1;
      }
    }
    // Without its ";" a legacy name is read where it begins the run ("&copy2020").
    for (std::string_view legacy : kLegacyNames)
      if (std::string_view(name).starts_with(legacy)) {
        Emit(Lookup(legacy)->Code);
        return i + 1 + legacy.size();
      }
    return Literal(i);
  }

  static const Entity* Lookup(std::string_view name) {
    const auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                                     [](const Entity& e, std::string_view k) { return e.Name < k; });
    return it != std::end(kEntities) && it->Name == name ? &*it : nullptr;
  }

  std::size_t Literal(std::size_t i) {
    Emit(FHtml[i]);
    return i + 1;
  }

  StringView FHtml;
  TextWriter FOut;
  int FPre = 0;
};

}  // namespace

String TovStrings::HtmlToText(StringView _html) { return Converter(_html).Run(); }
