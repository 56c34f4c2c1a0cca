#include "config/ovConfigTools.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include <pugixml.hpp>

#include "base/crypto/internal/ovFixedKeys.h"
#include "base/crypto/ovBase64.h"
#include "base/crypto/ovMD5.h"
#include "base/system/ovFiles.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovConversion.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "base/text/ovVariantTypes.h"
#include "config/ovXML.h"

// --- Key trim --------------------------------------------------------------------

namespace ov {

bool IsKeyTrimChar(Char c) noexcept {
  if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xA0) return true;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x3000;
}

String KeyTrim(StringView s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && IsKeyTrimChar(s[b])) ++b;
  while (e > b && IsKeyTrimChar(s[e - 1])) --e;
  return String(s.substr(b, e - b));
}

}  // namespace ov

// --- TovConfigList ------------------------------------------------------------------

int TovConfigList::FindFirst(StringView Key) const {
  const auto it = FKeys.find(String(Key));
  return it == FKeys.end() ? -1 : it->second.First;
}

int TovConfigList::FirstFree() const {
  for (int i = FFreeHint; i < Length(); ++i) {
    if (!FSlots[static_cast<std::size_t>(i)].Active) return i;
  }
  return -1;
}

int TovConfigList::TakeFree() {
  for (;;) {
    const int i = FirstFree();
    if (i >= 0) {
      FFreeHint = i;
      return i;
    }
    FFreeHint = Length();
    SetLength(IsEmpty() ? 100 : Length() * 2);
  }
}

void TovConfigList::SetLength(int NewLength) {
  const auto n = static_cast<std::size_t>(std::max(NewLength, 0));
  for (std::size_t i = n; i < FSlots.size(); ++i) {
    if (FSlots[i].Active) IndexRemove(FSlots[i].SORTL, static_cast<int>(i));
  }
  FSlots.resize(n);
  FNext.resize(n, -1);
  FFreeHint = std::min(FFreeHint, static_cast<int>(n));
}

void TovConfigList::Write(int Index, String Param, String SORTL, Variant Value, bool Binary) {
  TovConfigPart& p = FSlots[static_cast<std::size_t>(Index)];
  const bool sameKey = p.Active && p.SORTL == SORTL;
  if (p.Active && !sameKey) IndexRemove(p.SORTL, Index);
  p.Active = true;
  p.Param = std::move(Param);
  p.SORTL = std::move(SORTL);
  p.Value = std::move(Value);
  p.Binary = Binary;
  if (!sameKey) IndexAdd(p.SORTL, Index);
}

void TovConfigList::Assign(int Index, const TovConfigPart& Part) {
  Write(Index, Part.Param, Part.SORTL, Part.Value, Part.Binary);
  FSlots[static_cast<std::size_t>(Index)].Attributes = Part.Attributes;
}

void TovConfigList::Release(int Index) {
  TovConfigPart& p = FSlots[static_cast<std::size_t>(Index)];
  if (p.Active) IndexRemove(p.SORTL, Index);
  p = TovConfigPart();
  FFreeHint = std::min(FFreeHint, Index);
}

void TovConfigList::Clear() {
  FSlots.clear();
  FNext.clear();
  FKeys.clear();
  FFreeHint = 0;
}

void TovConfigList::TrimFreeTail() {
  std::size_t n = FSlots.size();
  while (n > 0 && !FSlots[n - 1].Active) --n;
  FSlots.resize(n);
  FNext.resize(n);
  FFreeHint = std::min(FFreeHint, static_cast<int>(n));
}

void TovConfigList::IndexAdd(const String& Key, int Index) {
  int& next = FNext[static_cast<std::size_t>(Index)];
  const auto [it, inserted] = FKeys.try_emplace(Key, KeyChain{Index, Index});
  if (inserted) {
    next = -1;
    return;
  }
  KeyChain& chain = it->second;
  if (Index > chain.Last) {
    FNext[static_cast<std::size_t>(chain.Last)] = Index;
    next = -1;
    chain.Last = Index;
  } else if (Index < chain.First) {
    next = chain.First;
    chain.First = Index;
  } else {
    int at = chain.First;
    while (FNext[static_cast<std::size_t>(at)] < Index) at = FNext[static_cast<std::size_t>(at)];
    next = FNext[static_cast<std::size_t>(at)];
    FNext[static_cast<std::size_t>(at)] = Index;
  }
}

void TovConfigList::IndexRemove(const String& Key, int Index) {
  const auto it = FKeys.find(Key);
  if (it == FKeys.end()) return;
  KeyChain& chain = it->second;
  const int next = FNext[static_cast<std::size_t>(Index)];
  if (chain.First == Index) {
    if (next < 0) {
      FKeys.erase(it);
    } else {
      chain.First = next;
    }
  } else {
    int at = chain.First;
    while (at >= 0 && FNext[static_cast<std::size_t>(at)] != Index) at = FNext[static_cast<std::size_t>(at)];
    if (at < 0) return;
    FNext[static_cast<std::size_t>(at)] = next;
    if (chain.Last == Index) chain.Last = at;
  }
  FNext[static_cast<std::size_t>(Index)] = -1;
}

// --- Path forms -------------------------------------------------------------------

namespace {

StringView KeyTrimView(StringView s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && ov::IsKeyTrimChar(s[b])) ++b;
  while (e > b && ov::IsKeyTrimChar(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Trimmed, one leading "/" removed, trimmed again.
StringView NormalizedView(StringView Path) {
  StringView s = KeyTrimView(Path);
  if (!s.empty() && s[0] == u'/') s = KeyTrimView(s.substr(1));
  return s;
}

String NormalizePath(StringView Path) { return String(NormalizedView(Path)); }

// The non-empty segments of the normalised path, not trimmed one by one, as
// views into Path.
void SplitPath(StringView Path, std::vector<StringView>& parts) {
  const StringView p = NormalizedView(Path);
  parts.clear();
  std::size_t start = 0;
  while (start <= p.size()) {
    auto slash = p.find(u'/', start);
    if (slash == StringView::npos) slash = p.size();
    if (slash > start) parts.push_back(p.substr(start, slash - start));
    start = slash + 1;
  }
}

Char XmlPathChar(Char c) noexcept { return c == u' ' || c == u':' ? u'_' : c; }

// UpperCaseStr's fold of one unit; ASCII, the bulk of every key, inline.
Char KeyUpper(Char c) noexcept {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<Char>(c - 32) : c;
  return ov::UpperChar(c);
}

// The XML-safe form of a normalised path, upper-cased with Upper: blanks and
// ":" become "_", empty segments are dropped, and a segment beginning with a
// digit (EscapeLeadingDigit) or with "XML" in any case (EscapeXmlPrefix) gets
// "_" in front. One pass, as every lookup computes it.
String XmlPath(StringView Normalized, bool Upper) {
  String out;
  out.reserve(Normalized.size() + 4);
  std::size_t start = 0;
  while (start < Normalized.size()) {
    auto slash = Normalized.find(u'/', start);
    if (slash == StringView::npos) slash = Normalized.size();
    const StringView segment = Normalized.substr(start, slash - start);
    start = slash + 1;
    if (segment.empty()) continue;
    if (!out.empty()) out += u'/';
    const Char first = XmlPathChar(segment[0]);
    const bool digit = first >= u'0' && first <= u'9';
    const bool xml = segment.size() >= 3 && KeyUpper(first) == u'X' && KeyUpper(XmlPathChar(segment[1])) == u'M' &&
                     KeyUpper(XmlPathChar(segment[2])) == u'L';
    if (digit || xml) out += u'_';
    for (const Char c : segment) out += Upper ? KeyUpper(XmlPathChar(c)) : XmlPathChar(c);
  }
  return out;
}

String MakeXmlPath(StringView Path) { return XmlPath(NormalizedView(Path), false); }

// The element name of one path segment; true when it differs from the
// normalised segment.
bool MakeXmlName(StringView Name, String& XmlName) {
  const String normalized = NormalizePath(Name);
  String x = MakeXmlPath(normalized);
  // Names such as "Phone (home)" or "-1" are no XML names: the writer must not
  // fail (that empties whole replies) nor emit malformed XML, so every such
  // character becomes "_" and the Name attribute carries the original.
  String safe;
  safe.reserve(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const Char c = x[i];
    const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < x.size() && x[i + 1] >= 0xDC00 && x[i + 1] <= 0xDFFF;
    if (pair) ++i;
    const bool ok = !pair && (safe.empty() ? ov::IsXmlNameStartChar(c) : ov::IsXmlNameChar(c));
    safe += ok ? c : u'_';
  }
  if (safe.empty()) safe = u"_";
  XmlName = std::move(safe);
  return XmlName != normalized;
}

// MakeXmlName of a segment of printable ASCII, without "/" and without a
// blank at either end (the bulk of all paths), in one pass and straight as
// the UTF-8 of the element name; Renamed tells whether that differs from the
// segment. False for any other segment, left to MakeXmlName.
bool AsciiXmlName(StringView Segment, std::string& Name8, bool& Renamed) {
  if (Segment.empty() || Segment.front() == u' ' || Segment.back() == u' ') return false;
  for (const Char c : Segment) {
    if (c < 0x20 || c >= 0x7F || c == u'/') return false;
  }
  const auto at = [&](std::size_t i) { return static_cast<char>(XmlPathChar(Segment[i])); };
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  const char first = at(0);
  const bool digit = first >= '0' && first <= '9';
  const bool xml = Segment.size() >= 3 && upper(first) == 'X' && upper(at(1)) == 'M' && upper(at(2)) == 'L';
  Name8.clear();
  if (digit || xml) Name8 += '_';
  for (std::size_t i = 0; i < Segment.size(); ++i) {
    const char c = at(i);
    const bool ok = Name8.empty() ? ov::IsXmlNameStartChar(static_cast<Char>(c)) : ov::IsXmlNameChar(static_cast<Char>(c));
    Name8 += ok ? c : '_';
  }
  Renamed = !std::equal(Name8.begin(), Name8.end(), Segment.begin(), Segment.end(),
                        [](char a, Char b) { return static_cast<Char>(a) == b; });
  return true;
}

// The lookup key: the XML-safe form upper-cased with UpperCaseStr's fold.
String KeyOf(StringView Path) { return XmlPath(NormalizedView(Path), true); }

bool HasNodePaths(const TovConfigList& List) {
  return std::any_of(List.begin(), List.end(), [](const TovConfigPart& p) { return p.Param.find(u'/') != String::npos; });
}

// Codes 2-7, 11 and 17-20: a default of such a type wins over an empty value.
bool IsDefaultKeepingType(TVarType t) {
  return (t >= varSmallint && t <= varDate) || t == varBoolean || (t >= varByte && t <= varInt64);
}

// The text of a value; false for a value that has none (an array).
bool ValueText(const Variant& v, String& text) {
  try {
    text = TovTypes::VarToStr(v);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// --- List operations ----------------------------------------------------------------

bool TovConfigTools::ClearConfig() {
  ConfigList.Clear();
  return true;
}

bool TovConfigTools::InitList(TovConfigList& CfgList, int ItemCount) {
  CfgList.SetLength(ItemCount);
  return true;
}

bool TovConfigTools::InitList(int ItemCount) { return InitList(ConfigList, ItemCount); }

bool TovConfigTools::ConfigParamExists(StringView Param) const { return GetConfigParamListId(Param) >= 0; }

bool TovConfigTools::ConfigParamExists(const TWideStringArray& Parts) const {
  return ConfigParamExists(GetPathString(Parts, true));
}

int TovConfigTools::GetConfigParamListId(StringView Param) const {
  try {
    return ConfigList.FindFirst(KeyOf(Param));
  } catch (const std::exception&) {
    return -1;
  }
}

int TovConfigTools::GetEmptyConfigParam() const { return ConfigList.FirstFree(); }

Variant TovConfigTools::GetConfigParam(StringView Param) const {
  const int i = GetConfigParamListId(Param);
  return i >= 0 ? ConfigList[i].Value : Variant(String());
}

Variant TovConfigTools::GetConfigParam(StringView Param, const Variant& Default) const {
  return GetConfigParam(ConfigList, Param, Default);
}

Variant TovConfigTools::GetConfigParam(const TWideStringArray& Parts, const Variant& Default) const {
  return GetConfigParam(ConfigList, GetPathString(Parts, false), Default);
}

Variant TovConfigTools::GetConfigParam(const TovConfigList& CfgList, StringView Param, const Variant& Default) {
  try {
    const int i = CfgList.FindFirst(KeyOf(Param));
    if (i < 0) return Default;
    const Variant& value = CfgList[i].Value;
    String text;
    if (!ValueText(value, text) || (!text.empty() && !value.IsEmpty())) return value;
    return IsDefaultKeepingType(Default.VarType()) ? Default : value;
  } catch (const std::exception&) {
    return Default;
  }
}

Variant TovConfigTools::GetConfigParam(const TovConfigList& CfgList, const TWideStringArray& Parts,
                                       const Variant& Default) {
  return GetConfigParam(CfgList, GetPathString(Parts, false), Default);
}

int TovConfigTools::AddConfigParam(StringView Param, const Variant& Value, bool Binary, bool Replace) {
  try {
    String key = KeyOf(Param);
    if (key.empty()) return -1;
    int slot = -1;
    if (!AllowMultiParams || Replace) slot = ConfigList.FindFirst(key);
    if (slot < 0) slot = ConfigList.TakeFree();
    ConfigList.Write(slot, NormalizePath(Param), std::move(key), Value, Binary);
    return slot;
  } catch (const std::exception&) {
    return -1;
  }
}

int TovConfigTools::AddConfigParam(const TWideStringArray& Parts, const Variant& Value, bool Binary, bool Replace) {
  return AddConfigParam(GetPathString(Parts, false), Value, Binary, Replace);
}

int TovConfigTools::AddConfigParam(TovConfigList& CfgList, StringView Param, const Variant& Value, bool Binary) {
  try {
    String path = NormalizePath(Param);
    if (path.empty()) return -1;
    const int slot = CfgList.TakeFree();
    String key = KeyOf(path);
    CfgList.Write(slot, std::move(path), std::move(key), Value, Binary);
    return slot;
  } catch (const std::exception&) {
    return -1;
  }
}

bool TovConfigTools::AddBlobConfigParam(StringView Param, StringView FileName) {
  try {
    String path = NormalizePath(Param);
    if (path.empty()) return false;
    AnsiString bytes;
    if (!TovFiles::LoadFileToString(FileName, bytes)) return false;
    const int slot = ConfigList.TakeFree();
    String key = KeyOf(path);
    ConfigList.Write(slot, std::move(path), std::move(key), Variant::FromAnsiString(bytes), true);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TovConfigTools::DeleteConfigParam(StringView Param) {
  try {
    const String key = KeyOf(Param);
    bool deleted = false;
    for (int i = ConfigList.FindFirst(key); i >= 0; i = ConfigList.FindFirst(key)) {
      ConfigList.Release(i);
      deleted = true;
      if (!AllowMultiParams) break;
    }
    return deleted;
  } catch (const std::exception&) {
    return false;
  }
}

bool TovConfigTools::DeleteConfigParam(const TWideStringArray& Parts) {
  return DeleteConfigParam(GetPathString(Parts, true));
}

namespace {

bool AttributeIndexValid(const TovConfigList& CfgList, int ConfigId) {
  // A free slot holds no entry: attributes put there would surface on
  // whatever entry takes the slot next.
  return ConfigId >= 0 && ConfigId < CfgList.Length() && CfgList[ConfigId].Active;
}

}  // namespace

bool TovConfigTools::AddAttribute(TovConfigList& CfgList, int ConfigId, StringView Attribute,
                                  const Variant& Value) const {
  try {
    const String upper = UpperCaseStr(Attribute);
    if (!AllowNameAttribute && upper == u"NAME") return false;
    if (upper == u"TYPE") return false;
    if (!AttributeIndexValid(CfgList, ConfigId)) return false;
    TovAttributes& attributes = CfgList.AttributesOf(ConfigId);
    for (const TovAttribute& a : attributes) {
      if (a.Name == Attribute) return true;
    }
    attributes.push_back({String(Attribute), Value});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TovConfigTools::AddAttribute(int ConfigId, StringView Attribute, const Variant& Value) {
  return AddAttribute(ConfigList, ConfigId, Attribute, Value);
}

Variant TovConfigTools::GetAttribute(int ConfigId, StringView Attribute, const Variant& Default,
                                     bool AcceptEmptyAttributeValue) const {
  try {
    if (!AttributeIndexValid(ConfigList, ConfigId)) return Default;
    for (const TovAttribute& a : ConfigList[ConfigId].Attributes) {
      if (a.Name != Attribute) continue;
      String text;
      if (AcceptEmptyAttributeValue || !ValueText(a.Value, text) || !text.empty()) return a.Value;
    }
    return Default;
  } catch (const std::exception&) {
    return Default;
  }
}

Variant TovConfigTools::GetAttribute(StringView Param, StringView Attribute, const Variant& Default,
                                     bool AcceptEmptyAttributeValue) const {
  return GetAttribute(GetConfigParamListId(Param), Attribute, Default, AcceptEmptyAttributeValue);
}

int TovConfigTools::GetListSize() const {
  return static_cast<int>(
      std::count_if(ConfigList.begin(), ConfigList.end(), [](const TovConfigPart& p) { return p.Active; }));
}

namespace {

// Whether an entry key lies at the path key or below it. A plain prefix test
// would take 'A/BC/D' for a child of 'A/B'.
bool IsAtOrBelow(const String& Sortl, const String& Key) {
  if (Sortl.size() < Key.size() || Sortl.compare(0, Key.size(), Key) != 0) return false;
  return Sortl.size() == Key.size() || Sortl[Key.size()] == u'/';
}

}  // namespace

bool TovConfigTools::GetConfigList(StringView Path, TovConfigList& CfgList, bool KeepOrgPath) const {
  try {
    // CfgList may be the own list, which emptying it would lose.
    const TovConfigList source = &CfgList == &ConfigList ? ConfigList : TovConfigList();
    const TovConfigList& from = &CfgList == &ConfigList ? source : ConfigList;
    CfgList.Clear();
    const String key = KeyOf(Path);
    const String path = NormalizePath(Path);
    for (const TovConfigPart& part : from) {
      if (!part.Active || (!path.empty() && !IsAtOrBelow(part.SORTL, key))) continue;
      const int slot = CfgList.TakeFree();
      if (path.empty() || KeepOrgPath) {
        CfgList.Assign(slot, part);
        continue;
      }
      TovConfigPart copy = part;
      copy.Param = ov::CopyFrom(part.Param, static_cast<std::int64_t>(path.size()) + 2);
      copy.SORTL = KeyOf(copy.Param);
      CfgList.Assign(slot, copy);
    }
    CfgList.TrimFreeTail();
  } catch (const std::exception&) {
  }
  return true;
}

bool TovConfigTools::GetConfigList(const TWideStringArray& Parts, TovConfigList& CfgList, bool KeepOrgPath) const {
  return GetConfigList(GetPathString(Parts, false), CfgList, KeepOrgPath);
}

bool TovConfigTools::GetNodeElements(StringView Path, TStringList& List, bool GetFullPath) const {
  try {
    List.SetCaseSensitive(false);
    List.SetDuplicates(dupIgnore);
    List.SetSorted(true);
    const String key = KeyOf(Path);
    const String path = NormalizePath(Path);
    for (const TovConfigPart& part : ConfigList) {
      if (!part.Active || (!path.empty() && !IsAtOrBelow(part.SORTL, key))) continue;
      String rest = path.empty() ? part.Param : ov::CopyFrom(part.Param, static_cast<std::int64_t>(path.size()) + 2);
      const auto slash = rest.find(u'/');
      if (slash != String::npos) rest.resize(slash);
      List.Add(GetFullPath ? path + u"/" + rest : rest);
    }
  } catch (const std::exception&) {
  }
  return true;
}

bool TovConfigTools::GetNodeElements(const TWideStringArray& Parts, TStringList& List) const {
  return GetNodeElements(GetPathString(Parts, true), List, false);
}

std::unique_ptr<TStringList> TovConfigTools::GetNodeElements(const TWideStringArray& Parts) const {
  auto list = std::make_unique<TStringList>();
  GetNodeElements(Parts, *list);
  return list;
}

String TovConfigTools::GetPathString(const TWideStringArray& Parts, bool Prepare) {
  String path;
  for (const String& part : Parts) {
    if (part.empty()) continue;
    path += u'/';
    path += NormalizePath(part);
  }
  return Prepare ? NormalizePath(path) : path;
}

// --- XML writer ------------------------------------------------------------------------

namespace {

constexpr int kMaxNestingDepth = 128;

std::string U8(StringView s) { return ov::StringToUtf8(s); }

using ov::XmlText;

// "1.5", "1E-10": the general form with at most 15 significant digits and
// "." whatever the locale says.
String GeneralNumber(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  std::string s(buf, r.ptr);
  for (char& c : s) {
    if (c == 'e') c = 'E';
  }
  return ov::Ascii(s);
}

// The DOM's own text of a value that is written without Enhanced.
String DomText(const Variant& value) {
  const Variant& v = value.Dereference();
  const TVarType t = v.VarType();
  if (t == varEmpty || t == varNull) return {};
  if (t == varBoolean) return v.AsBoolean() ? u"true" : u"false";
  if (ov::IsIntegerVarType(t)) return ov::IntToStr(v.AsInt64());
  if (t == varUInt64) return ov::Ascii(std::to_string(v.AsUInt64()));
  if (t == varSingle || t == varDouble) return GeneralNumber(v.AsDouble());
  if (t == varCurrency) return GeneralNumber(v.AsCurrency().ToDouble());
  return TovTypes::VarToStr(v);
}

// Attribute values: strings as they are, Booleans "true"/"false", the rest in
// the regional text of the value.
String AttributeText(const Variant& value) {
  const Variant& v = value.Dereference();
  const TVarType t = v.VarType();
  if (t == varBoolean) return v.AsBoolean() ? u"true" : u"false";
  if (ov::IsIntegerVarType(t)) return ov::IntToStr(v.AsInt64());
  return TovTypes::VarToStr(v);
}

String ElementText(const TovConfigPart& part, bool compress, bool enhanced) {
  const Variant& v = part.Value;
  if (compress) {
    const AnsiString bytes =
        part.Binary ? v.AsAnsiString() : ov::StringToUtf8PerUnit(TovTypes::VarToStr(v));
    return ov::Ascii(TovBase64::StrToBase64(TovStrings::CompressString(bytes), true));
  }
  if (part.Binary) return ov::Ascii(TovBase64::StrToBase64(v.AsAnsiString(), true));
  if (ov::IsTextVarType(v.Dereference().VarType())) return TovTypes::VarToStr(v);
  if (enhanced) return TovTypes::VarToStrExt(v);
  return DomText(v);
}

void SetAttribute(pugi::xml_node node, const std::string& name, const std::string& value) {
  pugi::xml_attribute a = node.attribute(name.c_str());
  if (!a) a = node.append_attribute(name.c_str());
  a.set_value(value.c_str());
}

// Sets the element's text as its first child, so that readers find it before
// any child element; an element written twice gets the later text.
void SetElementText(pugi::xml_node node, const std::string& text) {
  pugi::xml_node first = node.first_child();
  if (first && first.type() == pugi::node_pcdata) {
    first.set_value(text.c_str());
  } else if (!text.empty()) {
    node.prepend_child(pugi::node_pcdata).set_value(text.c_str());
  }
}

// First child element of each name under each parent, so that entries
// sharing leading segments find their elements without scanning siblings.
class ChildIndex {
 public:
  pugi::xml_node Find(pugi::xml_node parent, const std::string& name) {
    const auto it = FMap.find(Key(parent, name));
    return it == FMap.end() ? pugi::xml_node() : it->second;
  }
  pugi::xml_node Append(pugi::xml_node parent, const std::string& name) {
    pugi::xml_node child = parent.append_child(name.c_str());
    FMap.emplace(Key(parent, name), child);
    return child;
  }

 private:
  // Built in one buffer: a lookup then allocates nothing.
  const std::string& Key(pugi::xml_node parent, const std::string& name) {
    const auto ptr = reinterpret_cast<std::uintptr_t>(parent.internal_object());
    FKey.assign(reinterpret_cast<const char*>(&ptr), sizeof ptr);
    FKey += name;
    return FKey;
  }
  std::unordered_map<std::string, pugi::xml_node> FMap;
  std::string FKey;
};

// GetVarTypeStr in UTF-8, each kind converted once per document.
class TypeWords {
 public:
  const std::string& Of(TVarType type) {
    for (const auto& [t, word] : FWords) {
      if (t == type) return word;
    }
    return FWords.emplace_back(type, U8(TovTypes::GetVarTypeStr(type))).second;
  }

 private:
  std::vector<std::pair<TVarType, std::string>> FWords;
};

// The value as the hash sees it: the canonical text with every unit outside
// the XML ranges blanked unit by unit, as all peers compute it.
String ValueToXmlText(const Variant& Value) {
  const String text = TovTypes::VarToStrExt(Value);
  String out;
  out.reserve(text.size());
  for (const Char c : text) {
    const bool ok =
        c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD);
    out += ok ? c : u' ';
  }
  return out;
}

String BuildHashSalt() { return ov::Ascii(ov::fixedkeys::ConfigChangeHashSalt()); }

String ComputeChangeHash(const TovConfigList& List) {
  String data;
  for (const TovConfigPart& part : List) {
    if (!part.Active) continue;
    data += part.Param;
    data += ValueToXmlText(part.Value);
    for (const TovAttribute& a : part.Attributes) {
      data += a.Name;
      data += TovTypes::VarToStr(a.Value);
    }
  }
  data += BuildHashSalt();
  return ov::Ascii(TovMD5::GetMD5FromString(ov::StringToUtf8PerUnit(data)));
}

// 0 equal, 1 different, 2 no hash stored.
int CheckChangeHash(StringView Stored, const TovConfigList& List) {
  const String stored = ov::ToolboxTrim(Stored);
  if (stored.empty()) return 2;
  return Stored == ComputeChangeHash(List) ? 0 : 1;
}

}  // namespace

AnsiString TovConfigTools::BuiltConfigString(const TovConfigList& CfgList, StringView ConfigType, bool Compress,
                                             bool Enhanced, bool NodeNameByAttrib) {
  try {
    if (NodeNameByAttrib && HasNodePaths(CfgList)) {
      throw Exception(u"node paths and nodenamebyattribute is not supported");
    }
    if (!ov::IsXmlName(ConfigType)) throw Exception(u"invalid root element name (" + String(ConfigType) + u")");
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child(U8(ConfigType).c_str());
    SetAttribute(root, "FormatVersion", "2.0");
    SetAttribute(root, "Compressed", Compress ? "true" : "false");
    SetAttribute(root, "Encoding", Compress ? "Base64" : "none");
    if (ChangeProtection) SetAttribute(root, "Hash", U8(ComputeChangeHash(CfgList)));

    String defaultName;
    MakeXmlName(DefaultNodeName, defaultName);
    const std::string defaultName8 = U8(defaultName);
    ChildIndex children;
    TypeWords typeWords;
    std::vector<StringView> segments;
    std::string x8;
    for (const TovConfigPart& part : CfgList) {
      if (!part.Active) continue;
      SplitPath(part.Param, segments);
      if (segments.empty()) continue;
      pugi::xml_node element;
      if (segments.size() == 1 && NodeNameByAttrib) {
        element = root.append_child(defaultName8.c_str());
        SetAttribute(element, "Name", XmlText(segments[0]));
      } else {
        pugi::xml_node parent = root;
        for (const StringView s : segments) {
          bool renamed = false;
          if (!AsciiXmlName(s, x8, renamed)) {
            String x;
            MakeXmlName(s, x);
            x8 = U8(x);
            renamed = x != s;
          }
          element = segments.size() > 1 ? children.Find(parent, x8) : pugi::xml_node();
          if (!element) {
            element = children.Append(parent, x8);
            if (renamed) SetAttribute(element, "Name", XmlText(s));
          }
          parent = element;
        }
      }
      if (part.Binary) {
        SetAttribute(element, "Type", "BINARY");
      } else if (Enhanced) {
        SetAttribute(element, "Type", typeWords.Of(part.Value.VarType()));
      }
      SetElementText(element, XmlText(ElementText(part, Compress, Enhanced)));
      for (const TovAttribute& a : part.Attributes) {
        if (!ov::IsXmlName(a.Name)) throw Exception(u"invalid attribute name (" + a.Name + u")");
        SetAttribute(element, U8(a.Name), XmlText(AttributeText(a.Value)));
      }
    }
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    ov::AppendXml(text, doc, pugi::format_raw | pugi::format_no_declaration, false);
    text += "\r\n";
    Message.clear();
    return text;
  } catch (const Exception& e) {
    Message = e.Message();
    throw;
  } catch (const std::exception& e) {
    Message = ov::Utf8ToString(e.what());
    throw Exception(Message);
  }
}

AnsiString TovConfigTools::BuiltConfigString(StringView ConfigType, bool Compress, bool Enhanced,
                                             bool NodeNameByAttrib) {
  return BuiltConfigString(ConfigList, ConfigType, Compress, Enhanced, NodeNameByAttrib);
}

// --- XML reader ------------------------------------------------------------------------

namespace {

bool IsBlank(AnsiStringView s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

String AttributeOf(const pugi::xml_node& node, const char* name) {
  const pugi::xml_attribute a = node.attribute(name);
  return a ? ov::FromXml(a.value()) : String();
}

Variant ReadValue(const pugi::xml_node& node, TVarType type, bool compressed, bool binary) {
  if (compressed) {
    const std::string_view text = node.child_value();
    // An element that only holds other elements carries no stream at all.
    if (IsBlank(text)) return binary ? Variant::FromAnsiString("") : Variant(String());
    const AnsiString bytes = TovStrings::DecompressString(TovBase64::Base64ToStr(text));
    // Characters beyond the BMP arrive as 4-byte sequences; reading them as
    // such keeps them, where a unit-wise decoder would make them U+0000.
    return binary ? Variant::FromAnsiString(bytes) : Variant(ov::Utf8PerUnitToString(bytes));
  }
  if (binary) return Variant::FromAnsiString(TovBase64::Base64ToStr(node.child_value()));
  String text;
  ov::GetNodeText(node, text);
  return TovTypes::StrToVarExt(text, type);
}

// What a Type attribute says, by its exact text: a document repeats a few
// type words, and each reading would convert, fold and look one up again.
class TypeMeanings {
 public:
  struct Meaning {
    bool Binary;
    TVarType Type;  // of a value that is neither compressed nor binary
  };
  // Utf8 is the attribute's value, "" when there is none.
  Meaning Of(const char* Utf8) {
    for (const auto& [text, meaning] : FSeen) {
      if (text == Utf8) return meaning;
    }
    const String word = ov::FromXml(Utf8);
    const Meaning meaning{!word.empty() && UpperCaseStr(word) == u"BINARY",
                          word.empty() ? varOleStr : TovTypes::GetVarTypeFromStr(word, varOleStr)};
    // A handful of words is the rule; a document of ever new ones must not
    // make the search long.
    if (FSeen.size() < 16) FSeen.emplace_back(Utf8, meaning);
    return meaning;
  }

 private:
  std::vector<std::pair<std::string, Meaning>> FSeen;
};

// Every element below Root, each of which takes a slot: the list is sized
// once instead of doubling as it fills.
int CountElements(const pugi::xml_node& Root) {
  int count = 0;
  pugi::xml_node node = Root.first_child();
  while (node) {
    if (node.type() == pugi::node_element) ++count;
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != Root && !node.next_sibling()) node = node.parent();
    if (node == Root) break;
    node = node.next_sibling();
  }
  return count;
}

void ParseConfigNodes(TovConfigList& CfgList, const pugi::xml_node& Root, TovCfgFormatVersion Version,
                      bool Compressed) {
  struct Level {
    pugi::xml_node Next;
    String Prefix;
    int Depth;
  };
  // Walked with an explicit stack: document depth must not become stack depth.
  std::vector<Level> stack;
  stack.push_back({Root.first_child(), String(), 1});
  TypeMeanings typeMeanings;
  while (!stack.empty()) {
    pugi::xml_node node = stack.back().Next;
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    if (!node) {
      stack.pop_back();
      continue;
    }
    stack.back().Next = node.next_sibling();
    const int depth = stack.back().Depth;
    // Paths grow with depth: a deep document would cost memory by its square.
    if (depth > kMaxNestingDepth) {
      throw Exception(u"document nested too deeply (more than " + ov::IntToStr(kMaxNestingDepth) + u" levels)");
    }
    const pugi::xml_attribute nameAttribute = node.attribute("Name");
    const String name = nameAttribute ? ov::FromXml(nameAttribute.value()) : String();
    // Only these readings look at the element's own name.
    const String elementName = Version <= ovFV_13 || name.empty() ? ov::FromXml(node.name()) : String();
    const String& own = name.empty() ? elementName : name;

    String param;
    if (Version <= ovFV_13) {
      param = elementName;
    } else if (Version <= ovFV_15) {
      param = own;
    } else {
      param = stack.back().Prefix + own;
    }
    const pugi::xml_attribute typeAttribute = node.attribute("Type");
    const TypeMeanings::Meaning type = typeMeanings.Of(typeAttribute ? typeAttribute.value() : "");
    const bool binary = type.Binary;
    Variant value = ReadValue(node, type.Type, Compressed, binary);

    const int slot = CfgList.TakeFree();
    String key = KeyOf(param);
    CfgList.Write(slot, std::move(param), std::move(key), std::move(value), binary);
    if (Version > ovFV_12) {
      TovAttributes& attributes = CfgList.AttributesOf(slot);
      for (const pugi::xml_attribute& a : node.attributes()) {
        const std::string_view n = a.name();
        if (n == "Name" || n == "Type") continue;
        attributes.push_back({ov::FromXml(a.name()), Variant(ov::FromXml(a.value()))});
      }
    }
    if (node.first_child()) {
      String prefix = stack.back().Prefix + (nameAttribute ? name : elementName) + u"/";
      stack.push_back({node.first_child(), std::move(prefix), depth + 1});
    }
  }
}

}  // namespace

bool TovConfigTools::ParseConfigString(TovConfigList& CfgList, AnsiStringView Config, String& Root,
                                       bool RaiseExceptions) {
  CfgList.Clear();
  if (IsBlank(Config)) return true;
  try {
    pugi::xml_document doc;
    String error;
    if (!ov::LoadXmlDocument(doc, Config, error)) throw Exception(error);
    const pugi::xml_node root = doc.document_element();
    Root = ov::FromXml(root.name());
    const pugi::xml_attribute version = root.attribute("FormatVersion");
    const TovCfgFormatVersion format = version ? GetConfigFormatVersion(ov::FromXml(version.value())) : ovFV_Unknown;
    const bool compressed = TovConversion::StrToBool(AttributeOf(root, "Compressed"));

    CfgList.SetLength(CountElements(root));
    ParseConfigNodes(CfgList, root, format, compressed);

    if (ChangeProtection) {
      String stored;
      try {
        stored = ov::Copy(AttributeOf(root, "Hash"), 1, 32);
      } catch (const std::exception&) {
        throw Exception(u"cannot read change protection hash");
      }
      if (CheckChangeHash(stored, CfgList) != 0) throw Exception(u"change protection hash mismatch");
    }
    CfgList.TrimFreeTail();
    Message.clear();
    return true;
  } catch (const std::exception& e) {
    CfgList.TrimFreeTail();
    const auto* own = dynamic_cast<const Exception*>(&e);
    Message = own ? own->Message() : ov::Utf8ToString(e.what());
    if (RaiseExceptions) {
      if (own) throw;
      throw Exception(Message);
    }
    return false;
  }
}

bool TovConfigTools::ParseConfigString(AnsiStringView Config, String& Root, bool RaiseExceptions) {
  try {
    const bool ok = ParseConfigString(ConfigList, Config, Root, RaiseExceptions);
    RootNodeName = Root;
    return ok;
  } catch (...) {
    RootNodeName = Root;
    throw;
  }
}

bool TovConfigTools::ParseConfigString(AnsiStringView Config) {
  String root = RootNodeName;
  return ParseConfigString(Config, root, false);
}

bool TovConfigTools::SaveConfig(StringView FileName, StringView ConfigType, bool Compress, bool Enhanced) {
  const AnsiString xml = BuiltConfigString(ConfigList, ConfigType, Compress, Enhanced, false);
  return TovFiles::SaveStringToFile(FileName, xml, false, false, "");
}

bool TovConfigTools::LoadConfig(StringView FileName) {
  AnsiString data;
  if (!TovFiles::LoadFileToString(FileName, data)) return false;
  return ParseConfigString(data);
}

TovCfgFormatVersion TovConfigTools::GetConfigFormatVersion(StringView FStr) {
  static constexpr std::pair<std::u16string_view, TovCfgFormatVersion> kVersions[] = {
      {u"1.0", ovFV_10}, {u"1.1", ovFV_11}, {u"1.2", ovFV_12}, {u"1.3", ovFV_13},
      {u"1.4", ovFV_14}, {u"1.5", ovFV_15}, {u"1.6", ovFV_16}, {u"1.7", ovFV_17},
      {u"1.8", ovFV_18}, {u"2.0", ovFV_20}, {u"2.1", ovFV_21}};
  for (const auto& [text, version] : kVersions) {
    if (FStr == text) return version;
  }
  return ovFV_Unknown;
}
