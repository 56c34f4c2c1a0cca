// The registry on Linux: one JSON file per hive.
//
// Files, in the folder named by ORVENREG (default /etc/orven/registry/):
// machine.json (HKLM), classes.json (HKCR), users.json (HKU), config.json
// (HKCC). HKCU is user.json in ORVENREG when that is set, else
// ${XDG_CONFIG_HOME:-~/.config}/orven/registry/user.json. The variables are
// read on every call.
//
// A key is {"values":{...},"keys":{...}} (both members optional). A value is a
// JSON string (REG_SZ), an integer (REG_DWORD from -2^31 to 2^32-1, else
// REG_QWORD) or {"type":"sz|expand_sz|dword|qword|binary|multi_sz|none",
// "data":...}: binary and none as Base64 (none may omit data), multi_sz as an
// array of strings. Names compare through the store's fold and keep their
// case; listings keep insertion order. Key paths split on "\"; empty segments
// (leading, trailing or doubled "\") are ignored, so "" is the hive's root.
//
// There is one view of the registry: no 32-bit/64-bit redirection.
//
// Readers take no lock: a parsed hive is kept until its file changes (inode,
// size and modification time), so a read costs no parse. Writers take an
// in-process mutex and flock(<hive>.lock), re-read the file, change it, write
// a temporary file, fsync it and rename it over the hive, so writers in other
// processes never lose each other's changes and a reader never sees half a
// file. A hive file is opened without waiting and read only when it is a
// regular file. A hive that does not parse, has the wrong shape or is no
// regular file reads as empty and is never rewritten: every write to it
// fails. Standard error is told so (the file, and the line and column where
// it breaks, never its text), once for each state of the file. A missing
// hive file reads as empty; the first write creates it and its folder. A
// write costs time linear in the size of the hive.
//
// Writes below the HKCU key "Console" succeed without effect: they hold
// settings for a console this system does not have.
//
// All operations are safe from any thread and raise nothing but allocation
// failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::platform {

enum class RegHive { ClassesRoot, LocalMachine, CurrentUser, Users, CurrentConfig };

enum class RegValueType { None, Sz, ExpandSz, Dword, Qword, Binary, MultiSz };

struct RegValue {
  RegValueType Type = RegValueType::Sz;
  std::string Text;                  // Sz, ExpandSz: UTF-8
  std::int64_t Number = 0;           // Dword (a 32-bit signed pattern), Qword
  std::string Bytes;                 // Binary, None
  std::vector<std::string> Strings;  // MultiSz: UTF-8

  static RegValue Sz(std::string text);
  static RegValue ExpandSz(std::string text);
  static RegValue Dword(std::int32_t number);
  static RegValue Qword(std::int64_t number);
  static RegValue Binary(std::string bytes);
  static RegValue MultiSz(std::vector<std::string> strings);
  static RegValue None(std::string bytes);

  friend bool operator==(const RegValue&, const RegValue&) = default;
};

// The hive file that stands for Hive now; empty when no file can be named
// (HKCU without ORVENREG, XDG_CONFIG_HOME and a home folder).
std::string RegHiveFile(RegHive hive);

enum class RegDeleteResult { Deleted, KeyMissing, ValueMissing, Failed };

class RegistryStore {
 public:
  // Maps a UTF-8 name to the form in which names are compared. Must be pure
  // and safe from any thread.
  using NameFold = std::string (*)(std::string_view utf8);

  explicit RegistryStore(NameFold fold);
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // --- Reads: no lock; a missing or broken hive reads as empty. ---
  bool KeyExists(RegHive hive, std::string_view key) const;
  // The value Name of Key; nullopt when the key or the value is missing.
  std::optional<RegValue> ReadValue(RegHive hive, std::string_view key, std::string_view name) const;
  // Names in insertion order; nullopt when the key is missing.
  std::optional<std::vector<std::string>> ValueNames(RegHive hive, std::string_view key) const;
  std::optional<std::vector<std::string>> SubKeyNames(RegHive hive, std::string_view key) const;
  // Why the hive's file cannot be used: "<file> does not parse near line L,
  // column C: <what>", "<file> is not a regular file", "<file> cannot be
  // opened: <error>" (the file and the place, never its text); nullopt when
  // it parses or is missing. Reads the file anew and tells standard error
  // nothing. For a program's start, which must not run on the defaults that
  // the empty read of a broken hive would leave it.
  std::optional<std::string> Problem(RegHive hive) const;

  // --- Writes: take the hive's locks; false when the change was not stored. ---
  // Creates Key and its missing parents; true when it exists afterwards.
  bool CreateKey(RegHive hive, std::string_view key);
  // Creates Key when missing and sets the value; an existing value keeps its
  // name's case and its place in the listing.
  bool WriteValue(RegHive hive, std::string_view key, std::string_view name, const RegValue& value);
  RegDeleteResult DeleteValue(RegHive hive, std::string_view key, std::string_view name);
  // Deletes Key with its subtree. False for the root (an empty path), a
  // missing key or a failure.
  bool DeleteKey(RegHive hive, std::string_view key);
  // Moves OldKey with its subtree to NewKey in one rewrite, creating NewKey's
  // missing parents. False, with nothing changed, when OldKey is missing or
  // the root, NewKey exists or lies inside OldKey, or on a failure.
  bool RenameKey(RegHive hive, std::string_view oldKey, std::string_view newKey);

 private:
  NameFold FFold;
};

}  // namespace ov::platform
