// The config-string document: an ordered list of entries addressed by slash
// paths ('Node', 'Properties/Colour'), each with a typed value, a binary flag
// and named attributes; its XML writer and reader (the format of every XML
// reply and of configuration exchange); and the key trim of the
// configuration store.
//
// Paths. Every path is trimmed with ov::KeyTrim and loses one leading "/".
// Its lookup key is the XML-safe form (blanks and ":" become "_", empty
// segments dropped, a segment beginning with a digit or with "XML" in any
// case gets "_" in front) upper-cased with UpperCaseStr, so '/Colour',
// 'Colour ' and 'colour' are one entry and '1/xmlA' has the key '_1/_XMLA'.
//
// Threads: an object is used by one thread at a time; distinct objects are
// independent. No operation takes a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/text/ovStringList.h"
#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "base/text/ovVariant.h"

namespace ov {

// The key trim of the configuration store, the one trim of every path, key
// and value name of config strings and of the configuration tree: removes at
// both ends every unit below 32, from 127 to 159, and the white space 32,
// 0x85, 0xA0, 0x1680, 0x2000-0x200A, 0x2028, 0x2029, 0x202F and 0x3000.
bool IsKeyTrimChar(Char c) noexcept;
String KeyTrim(StringView s);

}  // namespace ov

struct TovAttribute {
  String Name;  // compared with exact case
  Variant Value;
};
using TovAttributes = std::vector<TovAttribute>;

// One slot of a list. Free slots (Active false) have an empty Param and SORTL
// and are skipped by every lookup, count and writer.
struct TovConfigPart {
  bool Active = false;
  String Param;  // normalised path in the caller's spelling
  String SORTL;  // lookup key of Param
  Variant Value;
  bool Binary = false;  // Value holds bytes as an 8-bit string
  TovAttributes Attributes;
};

// The slots of a document in written order, with an index of the keys of its
// active slots so that finding an entry by path costs no scan of the list.
// The slots are read freely; they change only through the operations below,
// which keep the index exact. Copyable (a copy has its own index).
class TovConfigList {
 public:
  int Length() const noexcept { return static_cast<int>(FSlots.size()); }
  bool IsEmpty() const noexcept { return FSlots.empty(); }
  // REQUIRES: 0 <= Index < Length().
  const TovConfigPart& operator[](int Index) const { return FSlots[static_cast<std::size_t>(Index)]; }
  std::vector<TovConfigPart>::const_iterator begin() const noexcept { return FSlots.begin(); }
  std::vector<TovConfigPart>::const_iterator end() const noexcept { return FSlots.end(); }

  // Index of the first active slot whose SORTL equals Key exactly, -1 when none.
  int FindFirst(StringView Key) const;
  // Index of the first free slot, -1 when every slot is active.
  int FirstFree() const;
  // Index of the first free slot; when there is none the list grows to twice
  // its length (100 slots when empty) first. The slot stays free until written.
  int TakeFree();
  // New slots are free; slots beyond NewLength are dropped. Negative counts as 0.
  void SetLength(int NewLength);
  // Marks slot Index active with these contents; its attributes stay.
  // REQUIRES: 0 <= Index < Length(); SORTL is the key of Param.
  void Write(int Index, String Param, String SORTL, Variant Value, bool Binary);
  // Copies the whole entry (attributes included) into slot Index, active.
  void Assign(int Index, const TovConfigPart& Part);
  // Frees slot Index: inactive, Param and SORTL empty, value empty, no attributes.
  void Release(int Index);
  // REQUIRES: 0 <= Index < Length(). Attributes do not take part in the index.
  TovAttributes& AttributesOf(int Index) { return FSlots[static_cast<std::size_t>(Index)].Attributes; }
  void Clear();
  // Cuts the free slots at the end.
  void TrimFreeTail();

 private:
  void IndexAdd(const String& Key, int Index);
  void IndexRemove(const String& Key, int Index);

  // The active slots of one key, chained in ascending order through FNext.
  struct KeyChain {
    int First;
    int Last;
  };

  std::vector<TovConfigPart> FSlots;
  std::unordered_map<String, KeyChain> FKeys;
  // Per slot: the next active slot of the same key, -1 at the end of a chain.
  std::vector<int> FNext;
  // Every slot below it is active.
  int FFreeHint = 0;
};

// Format versions of the XML, for "1.0" ... "2.1" and anything else.
enum TovCfgFormatVersion : std::uint8_t {
  ovFV_10,
  ovFV_11,
  ovFV_12,
  ovFV_13,
  ovFV_14,
  ovFV_15,
  ovFV_16,
  ovFV_17,
  ovFV_18,
  ovFV_20,
  ovFV_21,
  ovFV_Unknown
};

// A config-string document. Owned by the code that builds or reads one
// document; non-copyable. List operations never raise and never set Message;
// the writer raises (see BuiltConfigString), the reader reports by its result.
class TovConfigTools {
 public:
  TovConfigTools() = default;
  ~TovConfigTools() = default;
  TovConfigTools(const TovConfigTools&) = delete;
  TovConfigTools& operator=(const TovConfigTools&) = delete;

  // The object's own list; most operations work on it.
  TovConfigList ConfigList;
  // Last error text of the writer and the reader.
  String Message;
  // Several active entries may share one path; when false an add to an
  // existing key overwrites that entry.
  bool AllowMultiParams = true;
  // Root element name of the last document read into the own list.
  String RootNodeName;
  // Element name of entries when names are carried in attributes.
  String DefaultNodeName = u"Field";
  // An attribute named "NAME" (any case) may be added.
  bool AllowNameAttribute = false;
  // The writer adds a tamper hash and the reader checks it.
  bool ChangeProtection = false;

  // --- The list --------------------------------------------------------------

  // Every entry removed, list empty. True.
  bool ClearConfig();
  // Sets the length; new slots are free, slots beyond it dropped. True.
  static bool InitList(TovConfigList& CfgList, int ItemCount);
  bool InitList(int ItemCount);

  // An active entry has the key of Param. The parts overload joins the
  // non-empty parts with "/" first.
  bool ConfigParamExists(StringView Param) const;
  bool ConfigParamExists(const TWideStringArray& Parts) const;
  // Index of the first active entry with that key, -1 when none.
  int GetConfigParamListId(StringView Param) const;
  // Index of the first free slot, -1 when none.
  int GetEmptyConfigParam() const;

  // Value of the first active entry with that key; the empty text when none.
  Variant GetConfigParam(StringView Param) const;
  // The first active entry's value when its text is not empty; for an entry
  // with an empty value Default when Default is a number, date or Boolean
  // (codes 2-7, 11, 17-20), else that empty value; Default when no entry.
  Variant GetConfigParam(StringView Param, const Variant& Default) const;
  Variant GetConfigParam(const TWideStringArray& Parts, const Variant& Default) const;
  static Variant GetConfigParam(const TovConfigList& CfgList, StringView Param, const Variant& Default);
  static Variant GetConfigParam(const TovConfigList& CfgList, const TWideStringArray& Parts,
                                const Variant& Default);

  // Adds an entry, or with AllowMultiParams false or Replace true overwrites
  // the first entry of that key (its attributes stay). Returns the slot
  // index; -1 for an empty path ('', '/', blanks).
  int AddConfigParam(StringView Param, const Variant& Value, bool Binary, bool Replace);
  int AddConfigParam(const TWideStringArray& Parts, const Variant& Value, bool Binary, bool Replace);
  // Always a new entry in the first free slot of CfgList, no key check.
  static int AddConfigParam(TovConfigList& CfgList, StringView Param, const Variant& Value, bool Binary);
  // A new binary entry holding the bytes of the file. False for an empty path
  // or a file that cannot be read.
  bool AddBlobConfigParam(StringView Param, StringView FileName);

  // Frees the first entry of that key, with AllowMultiParams every one.
  // True when at least one was deleted.
  bool DeleteConfigParam(StringView Param);
  bool DeleteConfigParam(const TWideStringArray& Parts);

  // Appends {Attribute, Value} to the active entry at ConfigId. False for
  // "NAME" (any case) unless AllowNameAttribute, for "TYPE" (any case), for
  // an index outside the list and for a free slot. An existing attribute of
  // exactly that name keeps its value (true).
  bool AddAttribute(TovConfigList& CfgList, int ConfigId, StringView Attribute, const Variant& Value) const;
  bool AddAttribute(int ConfigId, StringView Attribute, const Variant& Value);
  // Value of the first attribute named exactly Attribute whose text is not
  // empty (any value with AcceptEmptyAttributeValue) of the active entry at
  // ConfigId, or of the first entry of Param; Default otherwise.
  Variant GetAttribute(int ConfigId, StringView Attribute, const Variant& Default,
                       bool AcceptEmptyAttributeValue) const;
  Variant GetAttribute(StringView Param, StringView Attribute, const Variant& Default,
                       bool AcceptEmptyAttributeValue) const;

  // Number of active entries.
  int GetListSize() const;

  // Copies into CfgList (emptied first) every active entry at Path or below
  // it (all entries for an empty Path), attributes included. Without
  // KeepOrgPath the copies lose the Path prefix and its "/". True.
  bool GetConfigList(StringView Path, TovConfigList& CfgList, bool KeepOrgPath) const;
  bool GetConfigList(const TWideStringArray& Parts, TovConfigList& CfgList, bool KeepOrgPath) const;
  // Adds to List (made sorted, case ignored, duplicates ignored; not
  // emptied) the names one level below Path; an entry at Path itself gives
  // the empty name. With GetFullPath each as Path + "/" + name. True.
  bool GetNodeElements(StringView Path, TStringList& List, bool GetFullPath) const;
  bool GetNodeElements(const TWideStringArray& Parts, TStringList& List) const;
  std::unique_ptr<TStringList> GetNodeElements(const TWideStringArray& Parts) const;

  // "/" + each non-empty part trimmed; with Prepare the leading "/" removed.
  static String GetPathString(const TWideStringArray& Parts, bool Prepare);

  // --- XML -------------------------------------------------------------------

  // The document as UTF-8 XML: declaration, CR LF, the root ConfigType with
  // FormatVersion "2.0", Compressed, Encoding (and Hash with
  // ChangeProtection), one element per active entry. Compress stores values
  // compressed in Base64; Enhanced adds Type attributes and writes canonical
  // value texts; NodeNameByAttrib names every element DefaultNodeName with
  // the entry in its Name attribute. A name XML cannot carry is written with
  // "_" and kept in Name. Clears Message. On failure (NodeNameByAttrib with
  // node paths, an invalid root or attribute name, a value without text
  // form) sets Message and raises Exception with that text.
  AnsiString BuiltConfigString(const TovConfigList& CfgList, StringView ConfigType, bool Compress, bool Enhanced,
                               bool NodeNameByAttrib);
  AnsiString BuiltConfigString(StringView ConfigType, bool Compress, bool Enhanced, bool NodeNameByAttrib);

  // Reads an XML document (its encoding taken from the document) into CfgList
  // and its root name into Root. A blank Config gives true and an empty list.
  // False with Message set on a parse error (list empty), on damaged Base64 or
  // compressed content, on nesting deeper than 128 levels and, with
  // ChangeProtection, on "cannot read change protection hash" and "change
  // protection hash mismatch" (list holding what was read); with
  // RaiseExceptions the error is raised as Exception instead.
  bool ParseConfigString(TovConfigList& CfgList, AnsiStringView Config, String& Root, bool RaiseExceptions);
  // Into the own list; Root is also stored in RootNodeName.
  bool ParseConfigString(AnsiStringView Config, String& Root, bool RaiseExceptions);
  // Into the own list, not raising.
  bool ParseConfigString(AnsiStringView Config);

  // Writes the own list (NodeNameByAttrib false) as the whole file. False
  // when the file cannot be written; a writer failure raises as above.
  bool SaveConfig(StringView FileName, StringView ConfigType, bool Compress, bool Enhanced);
  // Reads the file into the own list, not raising. False when the file
  // cannot be read or does not parse.
  bool LoadConfig(StringView FileName);

  static TovCfgFormatVersion GetConfigFormatVersion(StringView FStr);
};
