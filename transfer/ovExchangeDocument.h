// The exchange document format as export, import and the package information
// share it: element names, the 1.2 text form, the package header hash, a
// Property element read by its format version, loading and saving the
// document, and reading the header.
//
// Free functions, stateless and reentrant; a DOM document is used by one
// thread at a time. Raise Exception only where a comment says so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "config/ovConfigManager.h"

namespace ov::exchange {

inline constexpr const char* kRootElement = "q9Document";
inline constexpr const char* kContentElement = "Content";

// Node, Property and Info are recognised with the name trimmed and in any
// case; the root and Content elements only by their exact names.
bool IsElement(const pugi::xml_node& Element, std::string_view Name);
bool IsContent(const pugi::xml_node& Element);

// The text of an element as it stands (its first child when that is text),
// without any line-break rule.
String ElementText(const pugi::xml_node& Element);

// The 1.2 form of a text: its UTF-8 bytes, each taken as a Windows-1252
// character; and back. A text that is no such form (it holds characters
// beyond the code page, or its bytes are no UTF-8) is read as it stands.
String EncodeV12(StringView Text);
String DecodeV12(StringView Text);

// The package header hash: the MD5 digest, 32 upper-case hex digits, of the
// per-unit UTF-8 form of Name + Version + Id + Date.
String PackageHash(StringView Name, StringView Version, StringView Id, StringView Date);

// The local time Value as 17 digits, year to milliseconds, as backup file
// and node names carry it.
String TimeStamp17(TDateTime Value);

// "yyyy-mm-dd hh:nn:ss" read back; 0 when unreadable.
TDateTime ReadDate(StringView Text);

// What one reading call (an import of a file or bundle, a details listing)
// may take in all, so that a document of a few kilobytes cannot claim
// gigabytes or minutes: bytes of documents and of unpacked values, the
// memory of the parsed documents and of what is read from them, the depth of
// nodes, the length of one key and the characters of all keys together.
// The Take functions raise Exception with the refusal once a cap is passed;
// nothing is taken back. One object per call and thread.
class ReadBudget {
 public:
  static constexpr std::uint64_t kMaxBytes = std::uint64_t{256} << 20;
  static constexpr std::uint64_t kMaxParsed = std::uint64_t{256} << 20;
  static constexpr std::size_t kMaxDepth = 256;
  static constexpr std::size_t kMaxKeyLength = 32768;
  static constexpr std::uint64_t kMaxKeyCharacters = std::uint64_t{16} << 20;

  // Count more bytes of documents or of unpacked values: "the documents
  // and their unpacked values exceed 256 MiB".
  void TakeBytes(std::uint64_t Count);
  // Count more memory of parsed documents (their nodes, not their text) or
  // of the entries read from them: "the parsed documents exceed 256 MiB".
  void TakeParsed(std::uint64_t Count);
  std::uint64_t ParsedLeft() const { return kMaxParsed - FParsed; }
  // A node key of Length characters at Depth (the Content element's is 0):
  // "the nodes of the document are nested too deeply" beyond the depth or
  // key length, "the node keys of the documents exceed 16777216 characters"
  // beyond the total.
  void TakeKey(std::size_t Length, std::size_t Depth);
  // The depth and key length caps alone.
  static void CheckKey(std::size_t Length, std::size_t Depth);

 private:
  std::uint64_t FBytes = 0;
  std::uint64_t FParsed = 0;
  std::uint64_t FKeyCharacters = 0;
};

// The file FileName whole, taken from Budget. Raises Exception "streaming
// file <FileName> failed!" when it cannot be read, or the budget's refusal
// (before reading more than the cap).
std::string LoadFile(StringView FileName, ReadBudget& Budget);

// Visits Content and every Node element below it in document order, a node
// before the nodes below it: Visit(Element, Key, Depth), with RootKey and
// depth 0 for Content, and for a Node its parent's key, its Name attribute
// and "/". With Budget, each key is taken from it before it is visited; the
// caps of depth and key length always hold. The walk keeps one key and one
// open element per level, however wide the tree.
using NodeVisitor = std::function<void(const pugi::xml_node& Element, const String& Key, std::size_t Depth)>;
void WalkNodes(const pugi::xml_node& Content, StringView RootKey, ReadBudget* Budget, const NodeVisitor& Visit);

// The text of a failure caught at a call's boundary: an Exception's message,
// "out of memory" for an allocation failure, else what() as UTF-8.
String FailureText(const std::exception& Failure);

// The Name attribute of a Property element by the rules of Version.
String ReadPropertyName(const pugi::xml_node& Element, TovExportFormatVersion Version);
// The bytes a Property element's compressed value declares it unpacks to;
// 0 for any other value, and for one whose packed text cannot even say
// (ReadProperty refuses that one).
std::uint64_t UnpackedSize(const pugi::xml_node& Element, TovExportFormatVersion Version);
// One Property element by the rules of Version (not ovEFV_Unknown): Name,
// SORTL, DataType (trimmed; upper-cased from 1.3 on), Value (typed by the
// type word, a BINARY value as its Base64 text, a compressed one unpacked),
// User and Changed. Raises Exception for the type word TREE, which would
// turn the value into a node, and for a compressed value that does not
// unpack.
TProperty ReadProperty(const pugi::xml_node& Element, TovExportFormatVersion Version);

// Parses Bytes (UTF-8 or UTF-16, by byte-order mark, shape or declaration),
// its nodes taken from Budget as the parse goes, so that a document past
// the cap stops there. Raises Exception "<Name>: <reason>" when they are no
// XML, or the budget's refusal. Without Budget, a budget of its own.
void LoadDocument(pugi::xml_document& Doc, std::string_view Bytes, StringView Name, ReadBudget& Budget);
void LoadDocument(pugi::xml_document& Doc, std::string_view Bytes, StringView Name);
// The document with an XML declaration naming Encoding, stored in it
// (UTF-16 little-endian with a byte-order mark), without indentation; a CR
// in a value or a name is written as a reference, so that it reads back.
std::string SaveDocument(pugi::xml_document& Doc, TCharEncodeType Encoding);

// Reads the header of Doc into Info (NodeList emptied). The refusal text
// when the root element is not "q9Document" ("Unknown XML filetype!") or a
// package's header hash does not match ("Package hash mismatch (<Hash>)!"):
// Info then holds what was read so far. No exceptions but allocation.
std::optional<String> ReadHeader(const pugi::xml_document& Doc, Tq9PackageInformation& Info);

}  // namespace ov::exchange
