#include "config/ovXML.h"

#include <unicode/ucnv.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/system/ovToolsEvo2.h"

namespace {

// The allowance of the parse running on this thread, if any.
struct CountedParse {
  ov::XmlNodeAllowance* Allowance = nullptr;
  bool TextCopied = false;
};
thread_local CountedParse* tCountedParse = nullptr;

void* CountedAllocate(std::size_t Size) {
  if (CountedParse* parse = tCountedParse) {
    // The parser's first allocation is its copy of the text, which the
    // caller's byte cap holds; the nodes follow.
    if (!parse->TextCopied) {
      parse->TextCopied = true;
    } else if (Size > parse->Allowance->Left) {
      parse->Allowance->Exhausted = true;
      return nullptr;
    } else {
      parse->Allowance->Left -= Size;
    }
  }
  return std::malloc(Size);
}

void Release(void* Block) { std::free(Block); }

// Installed before main, while no thread can be inside the parser; malloc and
// free as the parser's own, so a document made before is freed alike.
[[maybe_unused]] const bool kCountingInstalled =
    (pugi::set_memory_management_functions(CountedAllocate, Release), true);

// Counts the parser's allocations on this thread against Allowance while it
// lives.
class CountingScope {
 public:
  explicit CountingScope(ov::XmlNodeAllowance* Allowance) : FParse{Allowance}, FOuter(tCountedParse) {
    if (Allowance != nullptr) tCountedParse = &FParse;
  }
  ~CountingScope() { tCountedParse = FOuter; }
  CountingScope(const CountingScope&) = delete;
  CountingScope& operator=(const CountingScope&) = delete;

 private:
  CountedParse FParse;
  CountedParse* FOuter;
};

bool IsXmlChar(Char c) noexcept {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD);
}

bool IsHighSurrogate(Char c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(Char c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

// The ranges of the current XML name production, BMP part.
bool InNameStartRanges(Char c) noexcept {
  return (c >= u'A' && c <= u'Z') || c == u'_' || (c >= u'a' && c <= u'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD);
}

bool InNameRanges(Char c) noexcept {
  return InNameStartRanges(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Older parsers take names by letter classes only (no symbols such as the euro
// sign, nothing of the compatibility area), so a name must pass both rules.
bool IsLetterClass(Char c) noexcept {
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_OTHER_LETTER:
    case U_LETTER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool IsNameClass(Char c) noexcept {
  if (IsLetterClass(c)) return true;
  switch (u_charType(c)) {
    case U_MODIFIER_LETTER:
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

// The encoding named by the XML declaration of an ASCII-compatible text; ""
// when there is no declaration or it names none.
std::string DeclaredEncoding(std::string_view bytes) {
  if (bytes.substr(0, 5) != "<?xml") return {};
  const auto end = bytes.find("?>");
  if (end == std::string_view::npos) return {};
  const std::string_view decl = bytes.substr(0, end);
  const auto at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  std::size_t i = at + 8;
  while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n')) ++i;
  if (i >= decl.size() || decl[i] != '=') return {};
  ++i;
  while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n')) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  const char quote = decl[i++];
  const auto close = decl.find(quote, i);
  if (close == std::string_view::npos) return {};
  return std::string(decl.substr(i, close - i));
}

bool IsUtf8Name(const std::string& lower) { return lower == "utf-8" || lower == "utf8"; }
bool IsUtf16Name(const std::string& lower) {
  return lower == "utf-16" || lower == "utf16" || lower == "ucs-2" || lower == "unicode";
}
bool IsLatin1Name(const std::string& lower) {
  return lower == "iso-8859-1" || lower == "iso8859-1" || lower == "latin1" || lower == "latin-1" ||
         lower == "iso_8859-1" || lower == "l1";
}

// A byte-order mark, or "<" in UTF-16 or UTF-32 form: the parser finds these
// encodings itself.
bool LooksWide(std::string_view b) {
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xEF && static_cast<unsigned char>(b[1]) == 0xBB &&
      static_cast<unsigned char>(b[2]) == 0xBF)
    return true;
  if (b.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(b[0]);
    const auto b1 = static_cast<unsigned char>(b[1]);
    if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE)) return true;
    if ((b0 == 0 && b1 == '<') || (b0 == '<' && b1 == 0)) return true;
    if (b0 == 0 && b1 == 0) return true;
  }
  return false;
}

struct ConverterCloser {
  void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};

// Bytes in the named encoding as UTF-8; false when ICU knows no such encoding.
bool ConvertToUtf8(std::string_view bytes, const std::string& encoding, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(encoding.c_str(), &status));
  if (U_FAILURE(status) || !conv) return false;
  String text(bytes.size() + 16, u'\0');
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t n = ucnv_toUChars(conv.get(), text.data(), static_cast<int32_t>(text.size()), bytes.data(), length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    text.assign(static_cast<std::size_t>(n) + 1, u'\0');
    ucnv_resetToUnicode(conv.get());
    n = ucnv_toUChars(conv.get(), text.data(), static_cast<int32_t>(text.size()), bytes.data(), length, &status);
  }
  if (U_FAILURE(status)) return false;
  text.resize(static_cast<std::size_t>(n));
  out = ov::StringToUtf8(text);
  return true;
}

String ParseError(const pugi::xml_parse_result& r) {
  return ov::Ascii(r.description()) + u" (offset " + ov::IntToStr(r.offset) + u")";
}

}  // namespace

// --- TovIXMLDocumentTools ------------------------------------------------------

String TovIXMLDocumentTools::GetAttribute(const pugi::xml_node& XMLNode, StringView Attribute, StringView Default) {
  if (XMLNode.type() != pugi::node_element) return String(Default);
  const std::string name = ov::StringToUtf8(Attribute);
  const pugi::xml_attribute a = XMLNode.attribute(name.c_str());
  if (!a) return String(Default);
  return ov::FromXml(a.value());
}

pugi::xml_node TovIXMLDocumentTools::GetNode(pugi::xml_document& XMLDoc, const TWideStringArray& Path) {
  pugi::xml_node node;
  for (std::size_t i = 0; i < Path.size(); ++i) {
    const std::string name = ov::StringToUtf8(Path[i]);
    if (!ov::IsXmlName(Path[i])) return {};
    if (i == 0) {
      const pugi::xml_node root = XMLDoc.document_element();
      if (root) {
        if (name != root.name()) return {};
        node = root;
      } else {
        node = XMLDoc.append_child(name.c_str());
      }
      continue;
    }
    pugi::xml_node child = node.child(name.c_str());
    node = child ? child : node.append_child(name.c_str());
  }
  return node;
}

pugi::xml_node TovIXMLDocumentTools::GetNode(pugi::xml_document& XMLDoc, const TStrings& Path) {
  TWideStringArray parts;
  parts.reserve(static_cast<std::size_t>(Path.Count()));
  for (int i = 0; i < Path.Count(); ++i) parts.push_back(Path[i]);
  return GetNode(XMLDoc, parts);
}

pugi::xml_node TovIXMLDocumentTools::GetNode(pugi::xml_document& XMLDoc, StringView Path) {
  TWideStringArray parts;
  std::size_t start = 0;
  for (;;) {
    const auto slash = Path.find(u'/', start);
    parts.emplace_back(Path.substr(start, slash == StringView::npos ? StringView::npos : slash - start));
    if (slash == StringView::npos) break;
    start = slash + 1;
  }
  return GetNode(XMLDoc, parts);
}

Variant TovIXMLDocumentTools::GetNodeValue(const pugi::xml_node& XMLNode) {
  String text;
  if (!ov::GetNodeText(XMLNode, text)) return Variant::Null();
  return Variant(std::move(text));
}

// --- TovXMLTools ---------------------------------------------------------------

String TovXMLTools::PrepareString(StringView Data, bool ApplyNotationReplacements, bool EncodeCtrlChars) {
  String out;
  out.reserve(Data.size());
  for (std::size_t i = 0; i < Data.size(); ++i) {
    const Char c = Data[i];
    if (IsXmlChar(c)) {
      out += c;
      continue;
    }
    // A pair is one character that XML carries; taking its halves apart as
    // units would blank out every character beyond the BMP.
    if (IsHighSurrogate(c) && i + 1 < Data.size() && IsLowSurrogate(Data[i + 1])) {
      out += c;
      out += Data[++i];
      continue;
    }
    if (EncodeCtrlChars) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += u"&#x";
      for (int shift = 12; shift >= 0; shift -= 4) out += static_cast<Char>(kHex[(c >> shift) & 0xF]);
      out += u';';
    } else {
      out += u' ';
    }
  }
  if (!ApplyNotationReplacements) return out;
  String escaped;
  escaped.reserve(out.size());
  for (const Char c : out) {
    switch (c) {
      case u'&': escaped += u"&amp;"; break;
      case u'<': escaped += u"&lt;"; break;
      case u'>': escaped += u"&gt;"; break;
      case u'"': escaped += u"&quot;"; break;
      case u'\'': escaped += u"&apos;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// --- ov ------------------------------------------------------------------------

namespace ov {

bool IsXmlNameStartChar(Char c) noexcept {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
  return InNameStartRanges(c) && c < 0xF900 && IsLetterClass(c);
}

bool IsXmlNameChar(Char c) noexcept {
  if (c < 0x80) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'-' || c == u'.';
  }
  if (c == 0xB7) return true;
  return InNameRanges(c) && c < 0xF900 && IsNameClass(c);
}

bool IsXmlName(StringView Name) noexcept {
  if (Name.empty() || !IsXmlNameStartChar(Name[0])) return false;
  for (std::size_t i = 1; i < Name.size(); ++i) {
    if (!IsXmlNameChar(Name[i])) return false;
  }
  return true;
}

bool LoadXmlDocument(pugi::xml_document& Doc, std::string_view Bytes, String& Error, XmlNodeAllowance* Allowance) {
  // A program that put in an allocator of its own would parse uncounted.
  if (Allowance != nullptr && pugi::get_memory_allocation_function() != CountedAllocate) {
    Error = u"the parser's memory cannot be counted";
    return false;
  }
  // A text of blanks only is a value when it is the element's only child;
  // between elements it is layout.
  constexpr unsigned kOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;
  const auto parse = [&](const char* Data, std::size_t Size, pugi::xml_encoding Encoding) {
    const CountingScope counting(Allowance);
    return Doc.load_buffer(Data, Size, kOptions, Encoding);
  };
  pugi::xml_parse_result result;
  if (LooksWide(Bytes)) {
    result = parse(Bytes.data(), Bytes.size(), pugi::encoding_auto);
  } else {
    const std::string declared = DeclaredEncoding(Bytes);
    const std::string lower = LowerAscii(declared);
    if (declared.empty() || IsUtf8Name(lower) || IsUtf16Name(lower)) {
      // An 8-bit text that calls itself UTF-16 can only be what its bytes are.
      result = parse(Bytes.data(), Bytes.size(), pugi::encoding_utf8);
    } else if (IsLatin1Name(lower)) {
      result = parse(Bytes.data(), Bytes.size(), pugi::encoding_latin1);
    } else {
      std::string utf8;
      if (declared.size() > 64 || !ConvertToUtf8(Bytes, declared, utf8)) {
        Error = u"unsupported encoding (" + ov::Utf8ToString(declared.substr(0, 64)) + u")";
        return false;
      }
      result = parse(utf8.data(), utf8.size(), pugi::encoding_utf8);
    }
  }
  if (!result) {
    Error = ParseError(result);
    return false;
  }
  return true;
}

bool GetNodeText(const pugi::xml_node& XMLNode, String& Text) {
  Text.clear();
  const pugi::xml_node first = XMLNode.first_child();
  if (first) {
    if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) return false;
    Text = FromXml(first.value());
  }
  Text = LfToCrLf(std::move(Text));
  return true;
}

String LfToCrLf(String Text) {
  if (Text.find(u'\n') == String::npos || Text.find(u"\r\n") != String::npos) return Text;
  String crlf;
  crlf.reserve(Text.size() + 16);
  for (const Char c : Text) {
    if (c == u'\n') crlf += u'\r';
    crlf += c;
  }
  return crlf;
}

std::string XmlText(StringView Text) {
  // ASCII, by far the most, is taken unit by unit without the UTF-16 copy.
  std::string out;
  out.reserve(Text.size());
  for (const Char c : Text) {
    if (c >= 0x80) return ov::StringToUtf8(TovXMLTools::PrepareString(Text, false, false));
    const bool carried = c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0D;
    out += carried ? static_cast<char>(c) : ' ';
  }
  return out;
}

namespace {

// Passes the serialised document on, each raw CR (a unit 0x0D of the output
// encoding) as its reference. With the raw format nothing but element text
// can hold one.
class CrReferenceWriter : public pugi::xml_writer {
 public:
  CrReferenceWriter(std::string& Out, bool Utf16) : FOut(Out), FStart(Out.size()), FUtf16(Utf16) {}
  void write(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    const char* const end = p + size;
    if (!FUtf16) {
      while (p < end) {
        const char* cr = std::find(p, end, '\r');
        FOut.append(p, cr);
        if (cr == end) break;
        FOut += "&#13;";
        p = cr + 1;
      }
      return;
    }
    // Units may in principle arrive split between two calls: a unit is
    // judged once both of its bytes are out.
    static constexpr char kReference[] = {'&', 0, '#', 0, '1', 0, '3', 0, ';', 0};
    for (; p < end; ++p) {
      FOut += *p;
      if ((FOut.size() - FStart) % 2 == 0 && FOut[FOut.size() - 2] == '\r' && FOut.back() == 0) {
        FOut.resize(FOut.size() - 2);
        FOut.append(kReference, sizeof kReference);
      }
    }
  }

 private:
  std::string& FOut;
  const std::size_t FStart;
  const bool FUtf16;
};

}  // namespace

void AppendXml(std::string& Out, const pugi::xml_document& Doc, unsigned Flags, bool Utf16) {
  CrReferenceWriter writer(Out, Utf16);
  Doc.save(writer, "", Flags, Utf16 ? pugi::encoding_utf16_le : pugi::encoding_utf8);
}

String FromXml(const char* Utf8) {
  if (Utf8 == nullptr) return String();
  // Names and most texts are ASCII: widened in one step, without the
  // decoder's unit-by-unit appends.
  const char* end = Utf8;
  while (*end != 0 && static_cast<unsigned char>(*end) < 0x80) ++end;
  if (*end == 0) return String(Utf8, end);
  return ov::Utf8ToString(Utf8);
}

}  // namespace ov
