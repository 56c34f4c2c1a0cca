// XML helpers of the configuration store: attribute, element-path and
// element-text access on the document object model (pugixml), text
// preparation for XML, and the checks and loading that keep every document we
// write well-formed and every document we read safe to read.
//
// Field-less classes and free functions; stateless and reentrant. A DOM
// document is used by one thread at a time. Nothing here raises but
// allocation failure unless a comment says so.
#pragma once

#include <cstdint>
#include <string_view>

#include <pugixml.hpp>

#include "base/text/ovStringList.h"
#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "base/text/ovVariant.h"

class TovIXMLDocumentTools {
 public:
  TovIXMLDocumentTools() = delete;

  // The value of the attribute Attribute (exact name) of XMLNode, the empty
  // text when it is there without a value; Default when XMLNode has no such
  // attribute or is no element.
  static String GetAttribute(const pugi::xml_node& XMLNode, StringView Attribute, StringView Default);

  // Walks Path from the document: the first name is the document element,
  // every further name the first child element of that name below the last
  // one; a missing element is appended. Returns the last element, an empty
  // node for an empty Path, and an empty node when the first name differs
  // from an existing document element (a document holds one root only).
  static pugi::xml_node GetNode(pugi::xml_document& XMLDoc, const TStrings& Path);
  static pugi::xml_node GetNode(pugi::xml_document& XMLDoc, const TWideStringArray& Path);
  // Path split at every "/"; an empty piece is a name too (and, being no
  // valid name, gives an empty node).
  static pugi::xml_node GetNode(pugi::xml_document& XMLDoc, StringView Path);

  // The text of an element: with child nodes the value of the first child
  // when that is text or CDATA, else null; without children the empty text.
  // A text that holds no CR LF has every LF replaced by CR LF.
  static Variant GetNodeValue(const pugi::xml_node& XMLNode);
};

class TovXMLTools {
 public:
  TovXMLTools() = delete;

  // Data with every unit that XML cannot carry (outside #x9, #xA, #xD,
  // #x20-#xD7FF, #xE000-#xFFFD) replaced: with EncodeCtrlChars by "&#x",
  // four upper-case hex digits and ";", else by a blank. Then, with
  // ApplyNotationReplacements, "&", "<", ">", '"' and "'" become "&amp;",
  // "&lt;", "&gt;", "&quot;" and "&apos;" ("&" first).
  // A well-formed surrogate pair is kept; lone halves are replaced.
  static String PrepareString(StringView Data, bool ApplyNotationReplacements, bool EncodeCtrlChars);
};

namespace ov {

// Characters of an XML 1.0 name, Basic Multilingual Plane only (names outside
// it are not read by every peer). The colon is left out: element and
// attribute names of config strings never carry a namespace.
bool IsXmlNameStartChar(Char c) noexcept;
bool IsXmlNameChar(Char c) noexcept;
// Non-empty and made of name characters only, beginning with a start character.
bool IsXmlName(StringView Name) noexcept;

// What one parse may allocate for the nodes of its document (elements,
// attributes, texts: about 70 bytes an element and 50 an attribute). The
// parser's copy of the text is not counted: it follows the text's size,
// which the caller bounds. One object per parse and thread.
struct XmlNodeAllowance {
  std::uint64_t Left = 0;  // taken from as the parse allocates
  bool Exhausted = false;  // the parse stopped because Left ran out
};

// Parses Bytes into Doc. The encoding comes from a byte-order mark, from the
// UTF-16/UTF-32 shape of the first characters, or from the declaration:
// UTF-8 (also when nothing is declared), Latin-1 and UTF-16 are read
// directly, every other encoding ICU knows is converted to UTF-8 first.
// Entities are not expanded beyond the five predefined ones and character
// references. True on success; false with the reason in Error (the parser's
// message and the byte offset, or "unsupported encoding (<name>)"). With
// Allowance, the parse stops as soon as its nodes would take more than
// Allowance->Left and returns false with Exhausted set; several threads may
// parse at once, each with its own allowance. This unit puts in the
// parser's memory functions (malloc and free, counted) before main; where a
// program replaces them, a parse with an allowance is refused ("the
// parser's memory cannot be counted").
bool LoadXmlDocument(pugi::xml_document& Doc, std::string_view Bytes, String& Error,
                     XmlNodeAllowance* Allowance = nullptr);

// The text GetNodeValue gives, into Text; false where GetNodeValue gives null.
bool GetNodeText(const pugi::xml_node& XMLNode, String& Text);

// Text with every LF made CR LF, unless it holds a CR LF already (then it
// is returned as it is).
String LfToCrLf(String Text);

// UTF-8 of a DOM text as String; invalid sequences become U+FFFD.
String FromXml(const char* Utf8);

// Text (element text, attribute value, name) as the DOM takes it: UTF-8 with
// every unit XML cannot carry replaced by a blank (TovXMLTools::PrepareString
// without notation replacements), so a written document always parses.
std::string XmlText(StringView Text);

// Appends Doc as pugixml writes it with Flags (no indentation asked for), in
// UTF-8 or, with Utf16, in UTF-16LE, to Out, with every carriage return of
// element text written as "&#13;": a parser turns a raw CR into LF but keeps
// a reference (the DOM writes those of attribute values as references
// itself).
void AppendXml(std::string& Out, const pugi::xml_document& Doc, unsigned Flags, bool Utf16);

}  // namespace ov
