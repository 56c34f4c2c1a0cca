// TovRegistry, the toolbox's registry access: typed values read and written as
// Variants, keys tested, listed, deleted and renamed.
//
// The registry is the JSON hive store of platform/ovRegistryStore.h (files
// under ORVENREG). There is one view of it: the 32-bit and 64-bit views of
// Windows are the same registry here. Names of keys and values compare through
// UpperCaseStr and keep the case they were created with; listings keep the
// order of creation. Key paths use "\"; leading, trailing and doubled "\" are
// ignored, so an empty path is the root.
//
// Field-less, never instantiated. Every operation is safe from any thread at
// the same time; writers serialise on the hive's locks (in-process mutex and
// file lock), readers take none. Nothing is raised: reads fall back to the
// caller's Default, the other operations answer false on any failure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/text/ovStringList.h"
#include "base/text/ovText.h"
#include "base/text/ovVariant.h"
#include "base/text/ovVariantTypes.h"

// A BSON document: a TgoBsonValue that holds an object.
using TgoBsonDocument = TgoBsonValue;

// A root key: one of the predefined roots below or a root-key code of
// TovRegistry::GetHKEY.
using HKEY = std::uintptr_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;

// A class identifier.
struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::array<std::uint8_t, 8> D4{};
};

class TovRegistry {
 public:
  TovRegistry() = delete;

  // 1 HKEY_CLASSES_ROOT, 2 HKEY_LOCAL_MACHINE, 4 HKEY_CURRENT_USER, 8
  // HKEY_USERS, 15 HKEY_CURRENT_CONFIG; any other value unchanged, so a
  // predefined root passes through. Operations on a root without a hive
  // (HKEY_PERFORMANCE_DATA, an unknown value) fail.
  static HKEY GetHKEY(HKEY OV_HKEY);

  // The value Attribute of Key converted by Default's type code:
  // - text (REG_SZ, REG_EXPAND_SZ unexpanded): for a single, double or
  //   currency Default a double read by TovConversion::StrToReal; for a date
  //   Default a date read with "yyyy-mm-dd", "dd.mm.yyyy" and the process's
  //   short date picture; otherwise the text (varUString);
  // - REG_DWORD: a boolean (non-zero) for a boolean Default, else the 32-bit
  //   signed integer; REG_QWORD likewise with the 64-bit integer;
  // - REG_BINARY: the bytes as an 8-bit string (varString);
  // - REG_MULTI_SZ and REG_NONE: each string followed by CR LF, up to the
  //   first empty one (REG_NONE data read as UTF-16LE strings ended by zeros).
  // Default, unchanged, when the key or value is missing, a text is no number
  // or date, the data is empty (last row) or anything fails. A missing key is
  // never created; when the key exists without the value and CanCreate is
  // true, Default is written there (SetValue without Verify).
  static Variant GetValue(HKEY MyRootKey, StringView Key, StringView Attribute, const Variant& Default,
                          bool CanCreate);

  // Writes Value as Attribute of Key, creating the key, by Value's type code:
  // integers (2, 3, 16 to 20) as REG_DWORD, or REG_QWORD when outside the
  // 32-bit signed range; single, double, currency as the REG_SZ text of
  // TovConversion::RealToStr with Decimals -1; a date as REG_SZ "yyyy-mm-dd"
  // (no time of day); a boolean as REG_DWORD 1 or 0; anything else as the
  // REG_SZ of TovVariantTypes::VarToStr (null and empty as ""). With Verify the value is read back and
  // compared (integers and booleans by value, texts exactly). False when the
  // value could not be written, converted or verified.
  static bool SetValue(HKEY MyRootKey, StringView Key, StringView Attribute, const Variant& Value, bool Verify);

  static bool ValueExists(HKEY MyRootKey, StringView Key, StringView Attribute);
  static bool KeyExists(HKEY MyRootKey, StringView Key);

  // True when Key is missing (nothing happens); else whether Attribute was
  // deleted (false when it was not there). With Verify: whether the value is
  // gone afterwards.
  static bool DeleteValue(HKEY MyRootKey, StringView Key, StringView Attribute, bool Verify);

  // Deletes Key with its subtree. False for an empty path (the root is never
  // deleted), a missing key or a failure.
  static bool DeleteKey(HKEY MyRootKey, StringView Key);

  // Moves OldKey with its values and subtree to NewKey in one write. False,
  // with nothing changed, when OldKey is missing or empty, NewKey exists or
  // lies inside OldKey, or on a failure.
  static bool RenameKey(HKEY MyRootKey, StringView OldKey, StringView NewKey);

  // List is cleared and receives the value names (the default value as "")
  // or the sub-key names of Key in creation order. For a missing key List is
  // cleared and, with CanCreate, the key is created. True unless something
  // failed (creation included). List belongs to the caller.
  static bool GetAttributes(HKEY MyRootKey, StringView Key, TStrings& List, bool CanCreate);
  static bool GetSubKeys(HKEY MyRootKey, StringView Key, TStrings& List, bool CanCreate);

  // --- Registry trees as JSON documents ---------------------------------------
  //
  // A document written at Key under the name Attribute is the key
  // Key\Attribute; its scalar members are values there (SetValue without
  // Verify: a double as its RealToStr text, a string as REG_SZ, a boolean as
  // REG_DWORD 1 or 0, an integer as REG_DWORD, or REG_QWORD when it needs 64
  // bits), its document members sub-keys, and the items of an array named E
  // the values or sub-keys E[0], E[1], ... (E[i][j] for arrays in arrays).
  // Documents and arrays nest at most 64 deep.

  // Writes AValue (any document, array or scalar) as described. True when
  // everything was written. False when any registry write failed or a member
  // could not be stored: null and the other BSON kinds (binary, dates,
  // object ids ...), a document member whose name is empty or holds "\",
  // anything nested deeper than the limit; the rest is written all the same.
  // An empty document or array writes nothing and makes no key.
  static bool SetJsonValue(HKEY ARootKey, StringView AKey, StringView AAttribute, const TgoBsonValue& AValue);
  // A new document of the values (GetValue with "" as default, then
  // TovTypes::VarToBsonValue: texts, 32-bit or 64-bit integers, a binary as
  // its bytes' text, a multi-string as its CR LF text) and sub-keys of AKey,
  // values first, in listing order. Names of the form E[i] (E[i][j] ...),
  // values or sub-keys, form the array E ordered by their indexes, wherever
  // they stand in the listing; a name that would occur twice becomes one
  // array of all its items. Sub-keys deeper than the limit are not read. An
  // empty document for a missing key.
  static TgoBsonDocument GetJsonValue(HKEY ARootKey, StringView AKey);
  // Loads the JSON file AFile (UTF-8, a byte-order mark allowed) and writes
  // it with SetJsonValue at AKey under AAttribute; its result. Raises
  // Exception "unsupprted file type" unless the extension is ".json" (any
  // case), EFOpenError when the file cannot be read, and Exception with the
  // parser's message for a syntax error or nesting beyond the limit.
  static bool ImportFromFile(HKEY ARootKey, StringView AKey, StringView AAttribute, StringView AFile);

  // Whether HKEY_CLASSES_ROOT has the key "CLSID\" followed by CLSID (the
  // text as given; the GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}").
  static bool ClassIDAvailable(AnsiStringView CLSID);
  static bool ClassIDAvailable(const TGUID& CLSID);
};

namespace ov {

// Why the hive of the predefined root key Root cannot be used: its file and
// the place where it breaks, never its text (platform::RegistryStore::
// Problem); nullopt when it parses or is missing, and for a root without a
// hive. Reads the file anew. For a program's start; raises nothing but
// allocation failure.
std::optional<String> RegistryHiveProblem(HKEY Root);

}  // namespace ov
