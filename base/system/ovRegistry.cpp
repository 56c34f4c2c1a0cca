/*
 * Reads and writes typed registry values through one shared store and copies whole key trees to
 * and from JSON. A write turns a Variant into a stored type by the Variant's own type; a read
 * converts back by the stored type, with the caller's default steering text and numbers. Inside,
 * an unknown root or a refused write is raised; the Boolean operations turn that into false and
 * the readers into a default or an empty document. JSON goes through the same value operations:
 * documents become keys, and array items become names with an index in brackets, which reading
 * collects into arrays again.
 */
#include "base/system/ovRegistry.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/system/ovDateTime.h"
#include "base/system/ovFiles.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovConversion.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"
#include "base/text/ovVariantTypes.h"
#include "platform/ovRegistryStore.h"

namespace {

using ov::platform::RegDeleteResult;
using ov::platform::RegHive;
using ov::platform::RegistryStore;
using ov::platform::RegValue;
using ov::platform::RegValueType;

// Registry names compare by the same fold as every other name of the system.
std::string FoldName(std::string_view utf8) { return ov::StringToUtf8(UpperCaseStr(ov::Utf8ToString(utf8))); }

// Built at the first call and shared by every operation here. The language makes that first
// construction happen once even when several threads arrive together.
RegistryStore& Store() {
  static RegistryStore store(&FoldName);
  return store;
}

// Both the short codes of GetHKEY and the HKEY_ constants are accepted, since the root is mapped
// first. Any other number gives nullopt, which HiveOrThrow raises and RegistryHiveProblem takes as
// nothing to report.
std::optional<RegHive> HiveOf(HKEY root) {
  switch (TovRegistry::GetHKEY(root)) {
    case HKEY_CLASSES_ROOT:
      return RegHive::ClassesRoot;
    case HKEY_CURRENT_USER:
      return RegHive::CurrentUser;
    case HKEY_LOCAL_MACHINE:
      return RegHive::LocalMachine;
    case HKEY_USERS:
      return RegHive::Users;
    case HKEY_CURRENT_CONFIG:
      return RegHive::CurrentConfig;
    default:
      return std::nullopt;
  }
}

RegHive HiveOrThrow(HKEY root) {
  const std::optional<RegHive> hive = HiveOf(root);
  if (!hive) throw Exception("unknown root key");
  return *hive;
}

std::string Utf8(StringView s) { return ov::StringToUtf8(s); }

bool IsReal(TVarType t) { return t == varSingle || t == varDouble || t == varCurrency; }

// Booleans and dates are not counted here: ToRegValue and Verified treat them by rules of their
// own.
bool IsInteger(TVarType t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

// Draws the line between DWORD and QWORD: 2147483647 still fits, 2147483648 does not.
bool FitsInt32(std::int64_t n) {
  return n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max();
}

// Each string followed by CR LF, up to the first empty one.
std::optional<String> JoinStrings(const std::vector<String>& strings) {
  // No strings at all lets the caller's default stand, while a list that begins with an empty
  // string gives the empty text. So {"a", "b"} gives "a", CR LF, "b", CR LF, and {"", "b"} gives
  // "".
  if (strings.empty()) return std::nullopt;
  String out;
  for (const String& s : strings) {
    if (s.empty()) break;
    out += s;
    out += u"\r\n";
  }
  return out;
}

// Raw data as zero-terminated UTF-16LE strings. The end of the data ends the
// last string too, so data without its terminators is never read past.
std::vector<String> SplitUtf16Strings(std::string_view bytes) {
  std::vector<String> out;
  String current;
  // Stepping by whole pairs leaves out an odd last byte.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The low byte comes first. Without the casts to unsigned char, a byte of 0x80 or more could
    // be sign-extended and spoil the other half of the character.
    const Char c = static_cast<Char>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (c == 0) {
      out.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before the next one is
      // collected.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Only a real or a date default converts the text. With any other default, an integer or Boolean
// one included, the result is the text itself: a stored "12" read with default 0 comes back as the
// text "12".
Variant TextValue(const String& text, const Variant& Default) {
  const TVarType t = Default.VarType();
  if (IsReal(t)) {
    if (text.empty()) return Default;
    return Variant(TovConversion::StrToReal(text, true, 0.0));
  }
  if (t == varDate) {
    // The first format is the one ToRegValue writes, so a date stored here reads back whatever the
    // process's short date format is.
    const String formats[] = {u"yyyy-mm-dd", u"dd.mm.yyyy", ov::FormatSettings::Process()->ShortDateFormat};
    // An unreadable date gives the caller's default, not day 0 (1899-12-30).
    return Variant::FromDateTime(TovDateTime::StrToDateExt(text, formats, Default.AsDateTime()));
  }
  return Variant(text);
}

// The stored value converted by Default's type; nullopt where Default stands.
std::optional<Variant> Convert(const RegValue& v, const Variant& Default) {
  switch (v.Type) {
    case RegValueType::Sz:
    case RegValueType::ExpandSz:
      return TextValue(ov::Utf8ToString(v.Text), Default);
    case RegValueType::Dword:
      // Only a Boolean default changes the type of a stored number. A stored 5 gives true with a
      // Boolean default, but the integer 5 with a default of 0.5 or "".
      if (Default.VarType() == varBoolean) return Variant(v.Number != 0);
      return Variant(static_cast<std::int32_t>(v.Number));
    case RegValueType::Qword:
      // Integers too wide for a DWORD are stored as QWORD and come back whole.
      if (Default.VarType() == varBoolean) return Variant(v.Number != 0);
      return Variant(static_cast<std::int64_t>(v.Number));
    case RegValueType::Binary:
      // Binary data is handed over byte for byte; the default's type plays no part.
      return Variant::FromAnsiString(v.Bytes);
    case RegValueType::MultiSz: {
      std::vector<String> strings;
      for (const std::string& s : v.Strings) strings.push_back(ov::Utf8ToString(s));
      if (auto text = JoinStrings(strings)) return Variant(std::move(*text));
      return std::nullopt;
    }
    case RegValueType::None:
      // Untyped data without bytes leaves the default. Data too short for one character, a single
      // byte, yields no strings and so the empty text.
      if (v.Bytes.empty()) return std::nullopt;
      return Variant(JoinStrings(SplitUtf16Strings(v.Bytes)).value_or(String()));
  }
  return std::nullopt;
}

// What SetValue stores for Value, and how a read-back is compared.
RegValue ToRegValue(const Variant& Value) {
  // Integers, reals, dates and Booleans each have their own form, and whatever is left goes in as
  // text. The type tests here must match those in Verified, or a good write would be reported as
  // failed.
  const TVarType t = Value.VarType();
  if (IsInteger(t)) {
    const std::int64_t n = Value.AsInt64();
    // Cutting to 32 bits would store another number: wider ones go as QWORD.
    return FitsInt32(n) ? RegValue::Dword(static_cast<std::int32_t>(n)) : RegValue::Qword(n);
  }
  if (IsReal(t)) return RegValue::Sz(TovConversion::RealToStr(Value.AsDouble(), -1));
  // Only the day is kept: 2024-03-05 14:30 is stored as "2024-03-05".
  if (t == varDate) return RegValue::Sz(Utf8(FormatDateTime(u"yyyy-mm-dd", Value.AsDateTime())));
  if (t == varBoolean) return RegValue::Dword(Value.AsBoolean() ? 1 : 0);
  // Null is stored as its text form, the empty text, like Empty.
  return RegValue::Sz(Utf8(TovVariantTypes::VarToStr(Value)));
}

// Numbers are compared by value, so DWORD or QWORD makes no difference. Reals and dates are
// compared as the text that was written, not as the original value, so digits or a time of day
// dropped by the conversion do not count as a mismatch.
bool Verified(const RegValue& written, const std::optional<RegValue>& read, const Variant& Value) {
  if (!read) return false;
  const TVarType t = Value.VarType();
  const bool isNumber = read->Type == RegValueType::Dword || read->Type == RegValueType::Qword;
  if (IsInteger(t)) return isNumber && read->Number == Value.AsInt64();
  if (t == varBoolean) return isNumber && (read->Number != 0) == Value.AsBoolean();
  return (read->Type == RegValueType::Sz || read->Type == RegValueType::ExpandSz) && read->Text == written.Text;
}

// The root is checked and the value converted before the store is touched, so a failure there
// changes nothing. A failed verification comes after the write and does not undo it.
void SetValueOrThrow(HKEY MyRootKey, StringView Key, StringView Attribute, const Variant& Value, bool Verify) {
  const RegHive hive = HiveOrThrow(MyRootKey);
  const RegValue v = ToRegValue(Value);
  const std::string key = Utf8(Key), name = Utf8(Attribute);
  if (!Store().WriteValue(hive, key, name, v)) throw Exception(u"cannot open key " + String(Key));
  if (Verify && !Verified(v, Store().ReadValue(hive, key, name), Value)) throw Exception("verify exception");
}

// The Boolean operations report every failure as false.
template <typename F>
bool Guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    return false;
  }
}

enum class Listing { Values, SubKeys };

// The names are fetched before the list is touched, so an unknown root or a failed read leaves the
// caller's list as it was.
bool ListNames(HKEY MyRootKey, StringView Key, TStrings& List, bool CanCreate, Listing what) {
  return Guarded([&] {
    const RegHive hive = HiveOrThrow(MyRootKey);
    const std::string key = Utf8(Key);
    const auto names = what == Listing::Values ? Store().ValueNames(hive, key) : Store().SubKeyNames(hive, key);
    List.BeginUpdate();
    // EndUpdate must run once for the BeginUpdate above on either way out; otherwise the list
    // would stay in its updating state after an exception.
    try {
      // A missing key lists nothing, rather than whatever the list held before.
      List.Clear();
      if (names)
        for (const std::string& n : *names) List.Add(ov::Utf8ToString(n));
    } catch (...) {
      List.EndUpdate();
      throw;
    }
    List.EndUpdate();
    // A missing key counts as success with an empty list. With CanCreate the result is instead
    // whether the key could be created.
    if (!names && CanCreate) return Store().CreateKey(hive, key);
    return true;
  });
}

String GuidText(const TGUID& g) {
  // The text has 38 characters, braces and hyphens included, and needs one more place for the
  // closing zero.
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.D1),
                static_cast<unsigned>(g.D2), static_cast<unsigned>(g.D3), g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4],
                g.D4[5], g.D4[6], g.D4[7]);
  return ov::Ascii(buf);
}

}  // namespace

// Maps the short codes to the system's root constants. Other numbers pass through unchanged, so a
// real constant may be given as well, and an unknown root is noticed only in HiveOf.
HKEY TovRegistry::GetHKEY(HKEY OV_HKEY) {
  switch (OV_HKEY) {
    case 1:
      return HKEY_CLASSES_ROOT;
    case 2:
      return HKEY_LOCAL_MACHINE;
    case 4:
      return HKEY_CURRENT_USER;
    case 8:
      return HKEY_USERS;
    case 15:
      return HKEY_CURRENT_CONFIG;
    default:
      return OV_HKEY;
  }
}

Variant TovRegistry::GetValue(HKEY MyRootKey, StringView Key, StringView Attribute, const Variant& Default,
                              bool CanCreate) {
  try {
    const RegHive hive = HiveOrThrow(MyRootKey);
    const std::string key = Utf8(Key);
    // This test comes before CanCreate is looked at, so a default is stored only under a key that
    // already exists.
    if (!Store().KeyExists(hive, key)) return Default;
    if (const std::optional<RegValue> v = Store().ReadValue(hive, key, Utf8(Attribute)))
      return Convert(*v, Default).value_or(Default);
    // The result is ignored on purpose of the contract: the caller gets the default whether or not
    // it could be stored.
    if (CanCreate) SetValue(MyRootKey, Key, Attribute, Default, false);
    return Default;
  } catch (...) {
    return Default;
  }
}

// False can also mean that the value was written but did not read back as expected, when Verify is
// set.
bool TovRegistry::SetValue(HKEY MyRootKey, StringView Key, StringView Attribute, const Variant& Value, bool Verify) {
  return Guarded([&] {
    SetValueOrThrow(MyRootKey, Key, Attribute, Value, Verify);
    return true;
  });
}

bool TovRegistry::ValueExists(HKEY MyRootKey, StringView Key, StringView Attribute) {
  return Guarded([&] { return Store().ReadValue(HiveOrThrow(MyRootKey), Utf8(Key), Utf8(Attribute)).has_value(); });
}

// Unlike the Boolean operations this one is not guarded, so an exception from the store reaches
// the caller. Nullopt stands both for a hive without a problem and for an unknown root.
std::optional<String> ov::RegistryHiveProblem(HKEY Root) {
  const std::optional<RegHive> hive = HiveOf(Root);
  if (!hive) return std::nullopt;
  const std::optional<std::string> problem = Store().Problem(*hive);
  if (!problem) return std::nullopt;
  return Utf8ToString(*problem);
}

bool TovRegistry::KeyExists(HKEY MyRootKey, StringView Key) {
  return Guarded([&] { return Store().KeyExists(HiveOrThrow(MyRootKey), Utf8(Key)); });
}

// A missing key counts as deleted. For a value missing under an existing key the answer depends on
// Verify: with it only the absence afterwards counts, which gives true; without it something must
// really have been deleted.
bool TovRegistry::DeleteValue(HKEY MyRootKey, StringView Key, StringView Attribute, bool Verify) {
  return Guarded([&] {
    const RegDeleteResult r = Store().DeleteValue(HiveOrThrow(MyRootKey), Utf8(Key), Utf8(Attribute));
    if (r == RegDeleteResult::KeyMissing) return true;
    if (Verify) return !ValueExists(MyRootKey, Key, Attribute);
    return r == RegDeleteResult::Deleted;
  });
}

bool TovRegistry::DeleteKey(HKEY MyRootKey, StringView Key) {
  return Guarded([&] { return Store().DeleteKey(HiveOrThrow(MyRootKey), Utf8(Key)); });
}

bool TovRegistry::RenameKey(HKEY MyRootKey, StringView OldKey, StringView NewKey) {
  return Guarded([&] { return Store().RenameKey(HiveOrThrow(MyRootKey), Utf8(OldKey), Utf8(NewKey)); });
}

bool TovRegistry::GetAttributes(HKEY MyRootKey, StringView Key, TStrings& List, bool CanCreate) {
  return ListNames(MyRootKey, Key, List, CanCreate, Listing::Values);
}

bool TovRegistry::GetSubKeys(HKEY MyRootKey, StringView Key, TStrings& List, bool CanCreate) {
  return ListNames(MyRootKey, Key, List, CanCreate, Listing::SubKeys);
}

// The text is used as given, so it needs the braces that GuidText puts around the other overload's
// identifier.
bool TovRegistry::ClassIDAvailable(AnsiStringView CLSID) {
  return KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\" + ov::AnsiToString(CLSID));
}

bool TovRegistry::ClassIDAvailable(const TGUID& CLSID) { return KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(CLSID)); }

// --- Registry trees as JSON documents -------------------------------------------------

namespace {

using Json = TgoBsonValue;

// How deep documents and arrays may nest, written or read: a hostile file
// or tree must not run the recursion off the stack.
constexpr int kMaxJsonDepth = 64;

// Writes one value under key. With key "K" and name "N", {"x": 1, "p": [5, [6, 7]]} sets p[0]=5,
// p[1][0]=6, p[1][1]=7 and x=1 in "K\N". Values already there under other names stay, and empty
// documents and arrays write nothing. The name check applies only to nested documents, as the
// outermost name comes from the caller.
bool WriteJson(HKEY root, const String& key, const String& name, const Json& value, int depth, bool nested) {
  if (depth > kMaxJsonDepth) return false;
  switch (ov::BsonType(value)) {
    case TgoBsonType::Double:
    case TgoBsonType::String:
    case TgoBsonType::Boolean:
    case TgoBsonType::Int32:
    case TgoBsonType::Int64:
      return TovRegistry::SetValue(root, key, name, TovVariantTypes::BsonValueToVariant(value, varEmpty), false);
    case TgoBsonType::Document: {
      // Such a name would write into the parent key or split into several keys.
      if (nested && (name.empty() || name.find(u'\\') != String::npos)) return false;
      const String sub = key + u'\\' + name;
      // The recursive call stands before "&& ok", so one failed member makes the result false but
      // does not keep the later ones from being written.
      bool ok = true;
      for (const auto& member : value.items())
        ok = WriteJson(root, sub, ov::Utf8ToString(member.key()), member.value(), depth + 1, true) && ok;
      return ok;
    }
    case TgoBsonType::Array: {
      bool ok = true;
      std::int64_t i = 0;
      for (const Json& item : value)
        ok = WriteJson(root, key, name + u'[' + ov::IntToStr(i++) + u']', item, depth + 1, true) && ok;
      return ok;
    }
    default:
      return false;
  }
}

// Splits "E[i][j]..." into E and its indexes; false for any other name.
bool SplitIndexedName(const String& name, String& base, std::vector<std::int64_t>& indexes) {
  // "E[2][10]" gives the base "E" and the indexes 2 and 10; "E[]", "E[a]" and "E[1]x[2]" are
  // refused. The base is set only on success, while the indexes may be partly filled when the
  // result is false.
  const std::size_t open = name.find(u'[');
  if (open == String::npos || name.back() != u']') return false;
  indexes.clear();
  std::size_t p = open;
  while (p < name.size()) {
    if (name[p] != u'[') return false;
    const std::size_t close = name.find(u']', p);
    // At most 18 digits pass, so the number built below cannot overflow 64 bits.
    if (close == String::npos || close == p + 1 || close - p > 19) return false;
    std::int64_t n = 0;
    for (std::size_t k = p + 1; k < close; ++k) {
      if (name[k] < u'0' || name[k] > u'9') return false;
      n = n * 10 + (name[k] - u'0');
    }
    indexes.push_back(n);
    p = close + 1;
  }
  base = name.substr(0, open);
  return true;
}

// The members of one document as they are read: every name with its items,
// in the order the names first appear.
class JsonMembers {
 public:
  void Add(const String& name, Json value) {
    String base;
    std::vector<std::int64_t> indexes;
    if (SplitIndexedName(name, base, indexes)) {
      Member(base).Indexed.push_back({std::move(indexes), std::move(value)});
    } else {
      Member(name).Plain.push_back(std::move(value));
    }
  }

  // A name seen once and without an index stays a single value; anything else becomes an array,
  // indexed items first. A value "E" beside a subkey "E" thus gives an array of both. The items
  // are moved out, so this can be called only once per object.
  Json Build() {
    Json doc = Json::object();
    for (auto& [name, member] : FMembers) {
      const std::string key = ov::StringToUtf8(name);
      if (member.Indexed.empty() && member.Plain.size() == 1) {
        doc[key] = std::move(member.Plain.front());
        continue;
      }
      // Sorting by number puts E[2] before E[10]. Being stable, it keeps a value and a subkey of
      // the same indexed name in the order they were added.
      std::stable_sort(member.Indexed.begin(), member.Indexed.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      Json array = BuildArray(member.Indexed, 0, member.Indexed.size(), 0);
      for (Json& item : member.Plain) array.push_back(std::move(item));
      doc[key] = std::move(array);
    }
    return doc;
  }

 private:
  using Item = std::pair<std::vector<std::int64_t>, Json>;
  struct Items {
    std::vector<Item> Indexed;
    std::vector<Json> Plain;
  };

  // A linear search keeps the names in order of first appearance. The reference holds only until
  // the next new name, as the vector may then move its elements.
  Items& Member(const String& name) {
    for (auto& m : FMembers)
      if (m.first == name) return m.second;
    FMembers.emplace_back(name, Items());
    return FMembers.back().second;
  }

  // Items [From, To) sorted by indexes, read from position Level of them on:
  // an item whose indexes end there is itself an element, the others under
  // one index form a nested array.
  static Json BuildArray(std::vector<Item>& items, std::size_t from, std::size_t to, std::size_t level) {
    // Each item in the range must have more than level indexes; the filter for nested ones ensures
    // it. E[0]=a, E[1][0]=b, E[1][1]=c, E[3]=d gives [a, [b, c], d]: the missing index 2 leaves no
    // gap.
    Json array = Json::array();
    std::size_t i = from;
    while (i < to) {
      const std::int64_t index = items[i].first[level];
      std::size_t end = i;
      while (end < to && items[end].first[level] == index) ++end;
      for (std::size_t k = i; k < end; ++k)
        if (items[k].first.size() == level + 1) array.push_back(std::move(items[k].second));
      std::vector<Item> nested;
      for (std::size_t k = i; k < end; ++k)
        if (items[k].first.size() > level + 1) nested.push_back(std::move(items[k]));
      if (!nested.empty()) array.push_back(BuildArray(nested, 0, nested.size(), level + 1));
      i = end;
    }
    return array;
  }

  std::vector<std::pair<String, Items>> FMembers;
};

Json ReadJson(HKEY root, const String& key, int depth) {
  JsonMembers members;
  TStringList names;
  if (TovRegistry::GetAttributes(root, key, names, false)) {
    for (int i = 0; i < names.Count(); ++i) {
      const String name = names.Get(i);
      // The text default leaves stored text as text and numbers as integers, so reals and dates
      // come back as text and a Boolean as 0 or 1.
      const Variant v = TovRegistry::GetValue(root, key, name, Variant(String()), false);
      members.Add(name, TovVariantTypes::VarToBsonValue(v, false));
    }
  }
  // Subkeys below the depth limit are left out without an error. The list can be reused because
  // GetSubKeys clears it first.
  if (depth < kMaxJsonDepth && TovRegistry::GetSubKeys(root, key, names, false)) {
    for (int i = 0; i < names.Count(); ++i) {
      const String name = names.Get(i);
      // Subkeys share the member table with the values, so a subkey "p[1]" joins a value "p[0]" in
      // one array.
      members.Add(name, ReadJson(root, key + u'\\' + name, depth + 1));
    }
  }
  return members.Build();
}

}  // namespace

// False may follow a partly written tree: what was stored before or after the failed member stays.
bool TovRegistry::SetJsonValue(HKEY ARootKey, StringView AKey, StringView AAttribute, const TgoBsonValue& AValue) {
  return Guarded([&] { return WriteJson(ARootKey, String(AKey), String(AAttribute), AValue, 0, false); });
}

// An empty document may mean an empty key, a missing one or a failed read.
TgoBsonDocument TovRegistry::GetJsonValue(HKEY ARootKey, StringView AKey) {
  try {
    return ReadJson(ARootKey, String(AKey), 0);
  } catch (...) {
    return Json::object();
  }
}

// Unlike SetJsonValue, this raises for a wrong extension, an unreadable file or malformed JSON;
// false is left for a failed write.
bool TovRegistry::ImportFromFile(HKEY ARootKey, StringView AKey, StringView AAttribute, StringView AFile) {
  const std::size_t dot = AFile.rfind(u'.');
  if (dot == StringView::npos || LowerCaseStr(AFile.substr(dot)) != u".json") throw Exception("unsupprted file type");
  AnsiString text;
  if (!TovFiles::LoadFileToString(AFile, text)) throw EFOpenError(u"Cannot open file \"" + String(AFile) + u"\"");
  Json doc;
  try {
    // The whole text is parsed before anything is written, so a malformed file leaves the registry
    // unchanged. The depth is checked while parsing, and its exception is not one of the parser's
    // own, so it passes the handler below as it is.
    doc = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxJsonDepth) throw Exception("json nesting too deep");
      return true;
    });
  } catch (const Json::exception& e) {
    throw Exception(std::string_view(e.what()));
  }
  return SetJsonValue(ARootKey, AKey, AAttribute, doc);
}
