/*
 * Turns the XML exchange format into values and back: text forms, single properties, node keys and
 * the package header all pass through here. Loading runs from LoadFile to LoadDocument, then
 * ReadHeader for the root's attributes and WalkNodes for the tree; ReadProperty handles one value
 * by the rules of the format version. The one state carried between calls is a ReadBudget, whose
 * counters only grow, so the same object has to be passed along for its caps to cover a whole
 * reading. The enumeration lookups at the end use two tables that serve both directions.
 */
#include "transfer/ovExchangeDocument.h"

#include <zlib.h>

#include <array>
#include <climits>
#include <cstring>
#include <new>

#include "base/crypto/ovBase64.h"
#include "base/crypto/ovMD5.h"
#include "base/system/ovDateTime.h"
#include "base/system/ovFiles.h"
#include "base/system/ovToolsEvo2.h"
#include "base/system/ovVersionTools.h"
#include "base/text/ovConversion.h"
#include "base/text/ovStrings.h"
#include "base/text/ovVariantTypes.h"
#include "config/ovXML.h"

namespace ov::exchange {

namespace {

// A compressed value may unpack to at most this much: a few bytes of a
// hostile document must not claim gigabytes.
constexpr std::uint32_t kMaxUnpackedValue = 64u << 20;

String Attribute(const pugi::xml_node& Element, StringView Name) {
  return TovIXMLDocumentTools::GetAttribute(Element, Name, u"");
}

// True for an attribute that is present but empty. Attribute() alone cannot tell that case from a
// missing one, and callers keep their defaults only when it is missing.
bool HasAttribute(const pugi::xml_node& Element, const char* Name) { return !Element.attribute(Name).empty(); }

// The length a compressed-text form declares (its first four content
// bytes), inflated without unpacking the rest; nullopt when S is no zlib
// stream holding four bytes.
std::optional<std::uint32_t> DeclaredLength(AnsiStringView S) {
  // Only four bytes of output room are offered, so the cost stays small whatever the stream would
  // unpack to.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::array<unsigned char, 4> head{};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(S.data()));
  // zlib counts input in a uInt, so the size is capped before the narrowing cast; four bytes of
  // output need far less input than that.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(S.size(), 1u << 30));
  z.next_out = head.data();
  z.avail_out = head.size();
  // The loop also ends on truncated or damaged input, because inflate then returns something other
  // than Z_OK. Success is judged by the four bytes being filled, not by the return code: a stream
  // with exactly four content bytes may already report its end and still counts.
  int rc = Z_OK;
  while (z.avail_out > 0 && rc == Z_OK) rc = inflate(&z, Z_SYNC_FLUSH);
  const bool whole = z.avail_out == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  // Least significant byte first: the bytes 10 27 00 00 (hex) give 0x2710, that is 10000.
  return static_cast<std::uint32_t>(head[0]) | static_cast<std::uint32_t>(head[1]) << 8 |
         static_cast<std::uint32_t>(head[2]) << 16 | static_cast<std::uint32_t>(head[3]) << 24;
}

bool IsStringType(TVarType Code) { return Code == 8 || Code == 74 || Code == 256 || Code == 258; }

bool IsBinaryWord(StringView Type) { return UpperCaseStr(ov::ToolboxTrim(Type)) == u"BINARY"; }

// The packed bytes of a compressed BINARY value; nullopt for any other value.
std::optional<AnsiString> PackedValue(const pugi::xml_node& Element, TovExportFormatVersion Version, StringView Type,
                                      StringView Text) {
  // Version 1.2 has no compressed form here, so its Compressed attribute is ignored. An empty text
  // is no packed value either, which lets an empty BINARY value through ReadProperty without the
  // damage check.
  if (Version == ovEFV_V1_2 || Text.empty() || !IsBinaryWord(Type) ||
      !TovConversion::StrToBool(Attribute(Element, u"Compressed")))
    return std::nullopt;
  return TovBase64::Base64ToStr(ov::StringToAnsi(Text));
}

}  // namespace

bool IsElement(const pugi::xml_node& Element, std::string_view Name) {
  if (Element.type() != pugi::node_element) return false;
  const AnsiString name = ov::ToolboxTrim(AnsiStringView(Element.name()));
  return ov::AsciiUpperCase(name) == ov::AsciiUpperCase(Name);
}

bool IsContent(const pugi::xml_node& Element) {
  return Element.type() == pugi::node_element && std::strcmp(Element.name(), kContentElement) == 0;
}

String ElementText(const pugi::xml_node& Element) {
  // Only the first child counts: an element that starts with a child element gives an empty text
  // even if text follows, and so does one without children.
  const pugi::xml_node first = Element.first_child();
  if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) return {};
  return ov::FromXml(first.value());
}

String EncodeV12(StringView Text) { return ov::AnsiToString(ov::StringToUtf8(Text)); }

String DecodeV12(StringView Text) {
  // A text that was never encoded (a 1.2 document written as UTF-16) holds
  // characters beyond the code page or bytes that are no UTF-8: it stands
  // as it is.
  const AnsiString bytes = ov::StringToAnsi(Text);
  // The round trip shows whether the code page could hold every character. For example, the two
  // characters of code C3 and BC become those two bytes and decode to "ü", while a plain "ü"
  // becomes the single byte FC, which is no UTF-8, and is returned unchanged below.
  if (ov::AnsiToString(bytes) != Text) return String(Text);
  String decoded = ov::Utf8ToString(bytes);
  if (decoded.find(u'\uFFFD') != String::npos) return String(Text);
  return decoded;
}

String PackageHash(StringView Name, StringView Version, StringView Id, StringView Date) {
  const String joined = String(Name) + String(Version) + String(Id) + String(Date);
  return ov::AnsiToString(TovMD5::GetMD5FromString(ov::StringToUtf8PerUnit(joined)));
}

// In this pattern "mm" is the month and "nn" the minute: 5 March 2024, 14:07:09.045 gives
// 20240305140709045. The fixed width makes the text sort by time.
String TimeStamp17(TDateTime Value) { return FormatDateTime(u"yyyymmddhhnnsszzz", Value); }

TDateTime ReadDate(StringView Text) {
  return TovDateTime::StrToDateTimeExt(Text, {String(u"yyyy-mm-dd")}, {String(u"hh:nn:ss")}, 0);
}

void ReadBudget::TakeBytes(std::uint64_t Count) {
  // Compared with what is left rather than by adding first, so a huge Count cannot wrap around.
  // FBytes never passes kMaxBytes, which keeps the subtraction from going below zero; filling the
  // cap exactly is allowed.
  if (Count > kMaxBytes - FBytes)
    throw Exception(u"the documents and their unpacked values exceed " + ov::IntToStr(std::int64_t(kMaxBytes >> 20)) +
                    u" MiB");
  FBytes += Count;
}

void ReadBudget::TakeParsed(std::uint64_t Count) {
  if (Count > ParsedLeft())
    throw Exception(u"the parsed documents exceed " + ov::IntToStr(std::int64_t(kMaxParsed >> 20)) + u" MiB");
  FParsed += Count;
}

void ReadBudget::CheckKey(std::size_t Length, std::size_t Depth) {
  // Both limits are inclusive: depth 256 and length 32768 still pass.
  if (Depth > kMaxDepth || Length > kMaxKeyLength) throw Exception(u"the nodes of the document are nested too deeply");
}

void ReadBudget::TakeKey(std::size_t Length, std::size_t Depth) {
  CheckKey(Length, Depth);
  // Each key counts at full length, parents' part included: the nodes "A/" and "A/B/" take 2 + 4 =
  // 6 characters. This bounds deep trees with long names, whose keys add up to far more than the
  // document's size.
  if (Length > kMaxKeyCharacters - FKeyCharacters)
    throw Exception(u"the node keys of the documents exceed " + ov::IntToStr(std::int64_t(kMaxKeyCharacters)) +
                    u" characters");
  FKeyCharacters += Length;
}

std::string LoadFile(StringView FileName, ReadBudget& Budget) {
  static_assert(ReadBudget::kMaxBytes < INT_MAX, "the cap is read as an int");
  AnsiString bytes;
  // One byte past the cap is enough to know the file passes it.
  if (!TovFiles::LoadFileToString(FileName, bytes, static_cast<int>(ReadBudget::kMaxBytes + 1)))
    throw Exception(u"streaming file " + String(FileName) + u" failed!");
  // A file beyond the cap arrives as cap + 1 bytes and is refused here, and so is a smaller one
  // when earlier documents have used up the budget.
  Budget.TakeBytes(bytes.size());
  return bytes;
}

// Works with an explicit stack instead of recursion, so nesting cannot exhaust the call stack. One
// key string is extended on the way down and cut back on the way up: for A holding B, followed by
// C, it goes "A/", "A/B/", "A/", "", "C/" below an empty RootKey. Visit gets a reference to that
// string, so a visitor that keeps a key has to copy it.
void WalkNodes(const pugi::xml_node& Content, StringView RootKey, ReadBudget* Budget, const NodeVisitor& Visit) {
  const auto take = [&](std::size_t Length, std::size_t Depth) {
    if (Budget != nullptr) {
      Budget->TakeKey(Length, Depth);
    } else {
      ReadBudget::CheckKey(Length, Depth);
    }
  };
  const auto nextNode = [](pugi::xml_node Element) {
    while (Element && !IsElement(Element, "Node")) Element = Element.next_sibling();
    return Element;
  };
  String key(RootKey);
  take(key.size(), 0);
  Visit(Content, key, 0);
  // The open elements below Content, each with the length of its parent's key.
  std::vector<std::pair<pugi::xml_node, std::size_t>> open;
  pugi::xml_node next = nextNode(Content.first_child());
  for (;;) {
    if (!next) {
      if (open.empty()) return;
      // The element's subtree is done: on to its next sibling.
      const auto [done, parentLength] = open.back();
      open.pop_back();
      key.resize(parentLength);
      next = nextNode(done.next_sibling());
      continue;
    }
    // The length is stored before the name is appended, so that resize later restores the parent's
    // key. Pushing first also makes open.size() the depth of this node: 1 for a Node directly
    // below Content.
    open.emplace_back(next, key.size());
    key += TovIXMLDocumentTools::GetAttribute(next, u"Name", u"");
    key += u'/';
    take(key.size(), open.size());
    Visit(next, key, open.size());
    next = nextNode(next.first_child());
  }
}

String FailureText(const std::exception& Failure) {
  // The specific types are tested before the general what(), because the message of an Exception
  // is already a String and needs no conversion.
  if (const auto* e = dynamic_cast<const Exception*>(&Failure)) return e->Message();
  if (dynamic_cast<const std::bad_alloc*>(&Failure) != nullptr) return u"out of memory";
  return ov::Utf8ToString(Failure.what());
}

// Lets a caller count a value against its budget before ReadProperty unpacks it. The result is the
// declared figure as it stands, even above kMaxUnpackedValue, where ReadProperty throws.
std::uint64_t UnpackedSize(const pugi::xml_node& Element, TovExportFormatVersion Version) {
  const std::optional<AnsiString> packed =
      PackedValue(Element, Version, Attribute(Element, u"DataType"), ElementText(Element));
  if (!packed) return 0;
  return DeclaredLength(*packed).value_or(0);
}

String ReadPropertyName(const pugi::xml_node& Element, TovExportFormatVersion Version) {
  const String name = Attribute(Element, u"Name");
  return Version == ovEFV_V1_2 ? DecodeV12(name) : name;
}

TProperty ReadProperty(const pugi::xml_node& Element, TovExportFormatVersion Version) {
  TProperty p;
  p.Name = ReadPropertyName(Element, Version);
  p.SORTL = UpperCaseStr(p.Name);
  String type = ov::ToolboxTrim(Attribute(Element, u"DataType"));
  String text = ElementText(Element);
  // In 1.2 every value gets CR LF line breaks, whatever its type, and User and Date are not read.
  // From 1.3 on only the string types do, so the type has to be upper-cased before that test.
  if (Version == ovEFV_V1_2) {
    text = ov::LfToCrLf(DecodeV12(text));
  } else {
    type = UpperCaseStr(type);
    if (HasAttribute(Element, "User")) p.User = Attribute(Element, u"User");
    if (HasAttribute(Element, "Date")) p.Changed = ReadDate(Attribute(Element, u"Date"));
    if (IsStringType(TovTypes::GetVarTypeFromStr(type, 13))) text = ov::LfToCrLf(std::move(text));
  }
  // A separate upper-case copy for the comparisons, because a 1.2 type keeps its own spelling in
  // DataType.
  const String word = UpperCaseStr(type);
  // A value row typed TREE would read as a node from then on.
  if (ov::Copy(word, 1, 8) == u"TREE") throw Exception(u"value " + p.Name + u" has the data type of a node");
  if (word == u"BINARY") {
    if (const std::optional<AnsiString> packed = PackedValue(Element, Version, type, text)) {
      // The declared length is checked before DecompressString runs, so an oversized value is
      // refused without being unpacked. The unpacked bytes are encoded as Base64 again, so
      // compressed and plain BINARY values end up in the same form.
      const std::optional<std::uint32_t> length = DeclaredLength(*packed);
      if (!length || *length > kMaxUnpackedValue)
        throw Exception(u"compressed value " + p.Name + u" is damaged or too large");
      text = ov::AnsiToString(TovBase64::StrToBase64(TovStrings::DecompressString(*packed), false));
    }
    p.Value = Variant(std::move(text));
  } else {
    p.Value = TovTypes::StrToVarExt(text, type);
  }
  // Moved last, as the branches above still read type.
  p.DataType = std::move(type);
  return p;
}

void LoadDocument(pugi::xml_document& Doc, std::string_view Bytes, StringView Name, ReadBudget& Budget) {
  ov::XmlNodeAllowance allowance{Budget.ParsedLeft()};
  const std::uint64_t before = allowance.Left;
  String error;
  // Charged before the parse error is raised, so a budget refusal takes precedence and a failed
  // parse still uses up budget. With 100 left and 30 remaining afterwards, 70 are taken; an
  // exhausted allowance takes 101, one more than is left, which makes TakeParsed throw.
  const bool parsed = ov::LoadXmlDocument(Doc, Bytes, error, &allowance);
  // A parse the allowance cut short has passed the cap.
  Budget.TakeParsed(allowance.Exhausted ? before + 1 : before - allowance.Left);
  if (!parsed) throw Exception(String(Name) + u": " + error);
}

void LoadDocument(pugi::xml_document& Doc, std::string_view Bytes, StringView Name) {
  // The cap then holds for this document alone and is not shared with other calls.
  ReadBudget budget;
  LoadDocument(Doc, Bytes, Name, budget);
}

std::string SaveDocument(pugi::xml_document& Doc, TCharEncodeType Encoding) {
  const bool wide = Encoding == ovCE_UTF16;
  for (pugi::xml_node n = Doc.first_child(); n;) {
    // The sibling is fetched first, since n is no longer valid once removed. Dropping old
    // declarations leaves exactly one, naming the encoding really written.
    const pugi::xml_node next = n.next_sibling();
    if (n.type() == pugi::node_declaration) Doc.remove_child(n);
    n = next;
  }
  pugi::xml_node declaration = Doc.prepend_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = wide ? "UTF-16" : "UTF-8";
  std::string bytes;
  ov::AppendXml(bytes, Doc, pugi::format_raw | (wide ? pugi::format_write_bom : 0u), wide);
  return bytes;
}

std::optional<String> ReadHeader(const pugi::xml_document& Doc, Tq9PackageInformation& Info) {
  const pugi::xml_node root = Doc.document_element();
  if (!root || std::strcmp(root.name(), kRootElement) != 0) return String(u"Unknown XML filetype!");
  // Kept as written, because the hash covers these raw texts and not the parsed version or the Id
  // cut to 32 characters.
  const String packageVersion = Attribute(root, u"PackageVersion");
  const String packageId = Attribute(root, u"PackageId");
  Info.FormatVersion = TovConfigManager::GetExportFormatVersion(Attribute(root, u"FormatVersion"));
  Info.IsPackage = UpperCaseStr(Attribute(root, u"Type")) == u"PACKAGE";
  Info.Name = Attribute(root, u"PackageName");
  Info.Id = ov::Copy(packageId, 1, 32);
  Info.Hash = ov::Copy(Attribute(root, u"Hash"), 1, 32);
  Info.Date = ReadDate(Attribute(root, u"PackageDate"));
  Info.NodeList.clear();
  Info.Description.clear();
  // MarkDown stands when there is no Info element or it has no Contains attribute; a Contains word
  // not in the table gives ovPDT_Unknown instead. Only the first Info element is read.
  Info.DescriptionType = ovPDT_MarkDown;
  for (const pugi::xml_node child : root.children()) {
    if (!IsElement(child, "Info")) continue;
    Info.Description = ElementText(child);
    if (HasAttribute(child, "Contains"))
      Info.DescriptionType = TovConfigManager::GetPackageDescriptionType(Attribute(child, u"Contains"));
    break;
  }
  Info.Version = TovVersionTools::GetVersionFromStr(packageVersion);
  Info.ReleaseRequired = TovVersionTools::GetVersionFromStr(Attribute(root, u"ReleaseRequired"));
  // Applies to packages with a non-blank Hash. The date goes in as the parsed value formatted
  // again, so a PackageDate that is written differently but reads as the same time gives the same
  // hash. The comparison is case-sensitive.
  if (Info.IsPackage && !ov::ToolboxTrim(Info.Hash).empty()) {
    const String expected =
        PackageHash(Info.Name, packageVersion, packageId, TovDateTime::DateTimeToISOStr(Info.Date));
    if (expected != Info.Hash) return u"Package hash mismatch (" + Info.Hash + u")!";
  }
  // Done only after the hash check, so on a mismatch the description keeps the line breaks of the
  // document.
  Info.Description = ov::LfToCrLf(std::move(Info.Description));
  return std::nullopt;
}

}  // namespace ov::exchange

// --- The format's enumerations ----------------------------------------------------------

namespace {

constexpr std::array<std::pair<TovExportFormatVersion, StringView>, 4> kFormatVersions{
    {{ovEFV_V1_2, u"1.2"}, {ovEFV_V1_3, u"1.3"}, {ovEFV_V1_4, u"1.4"}, {ovEFV_V1_5, u"1.5"}}};
constexpr std::array<std::pair<TovPackageDescriptionType, StringView>, 3> kDescriptionTypes{
    {{ovPDT_PlainText, u"PlainText"}, {ovPDT_MarkDown, u"MarkDown"}, {ovPDT_RichText, u"RichText"}}};

}  // namespace

TovExportFormatVersion TovConfigManager::GetExportFormatVersion(StringView Version) {
  // Exact match: "1.3 " with a trailing blank is ovEFV_Unknown, which ReadProperty does not
  // accept.
  for (const auto& [version, text] : kFormatVersions)
    if (Version == text) return version;
  return ovEFV_Unknown;
}

String TovConfigManager::GetExportFormatVersionStr(TovExportFormatVersion Version) {
  for (const auto& [version, text] : kFormatVersions)
    if (Version == version) return String(text);
  return u"Unknown";
}

TovPackageDescriptionType TovConfigManager::GetPackageDescriptionType(StringView DType) {
  // Unlike the format version, this word matches in any case: "markdown" gives ovPDT_MarkDown.
  const String upper = UpperCaseStr(DType);
  for (const auto& [type, text] : kDescriptionTypes)
    if (upper == UpperCaseStr(text)) return type;
  return ovPDT_Unknown;
}

String TovConfigManager::GetPackageDescriptionTypeStr(TovPackageDescriptionType DType) {
  for (const auto& [type, text] : kDescriptionTypes)
    if (DType == type) return String(text);
  // An unknown type becomes an empty text, whereas an unknown format version becomes the word
  // "Unknown".
  return {};
}
