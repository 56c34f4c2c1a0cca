// The identity model in memory: permission objects with their session slots,
// roles, role property definitions and users; the loaders that fill them from
// "/orven/Permissions/Objects", "/orven/Permissions/Roles" (with the
// definitions in "/orven/Classes/Behaviour/Properties/Roles") and
// "/orven/Permissions/Users"; and the lookups every other part uses.
//
// Locks: everything here is guarded by TovDaemonState::DataLock. A lookup
// comes in two forms: Find... takes the lock for reading (a holder of the
// lock, reading or writing, may call it), Find...Locked requires the caller
// to hold it. The loaders run on one thread at a time and never raise.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "config/ovConfigManager.h"

class TovDaemonState;

// A 32-bit tick count read and written whole (heartbeats write it under the
// read lock); copies take its current value.
class TovAtomicTicks {
 public:
  TovAtomicTicks(std::uint32_t Value = 0) noexcept : FValue(Value) {}
  TovAtomicTicks(const TovAtomicTicks& Other) noexcept : FValue(Other.Load()) {}
  TovAtomicTicks& operator=(const TovAtomicTicks& Other) noexcept {
    Store(Other.Load());
    return *this;
  }
  std::uint32_t Load() const noexcept { return FValue.load(std::memory_order_relaxed); }
  void Store(std::uint32_t Value) noexcept { FValue.store(Value, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> FValue;
};

// One session slot of a permission object.
struct TovSession {
  bool Active = false;
  String User;
  String Host;
  TDateTime Date = 0;
  TovAtomicTicks Ticks;
  TIdType Token;  // at most 32 characters
  String Hash;
  // Counts the changes of this slot, so a failed write undoes only its own.
  std::uint64_t Generation = 0;
};
using TovSessions = std::vector<TovSession>;

struct TovPermissionObject {
  bool Active = false;
  String Key;    // visible key below "/orven/Permissions/Objects"
  String Roles;  // the value "Roles" with "," appended
  bool SingleInstance = false;
  TovSessions Sessions;
};
using TovPermissionObjects = std::vector<TovPermissionObject>;

struct TovRole {
  bool Active = false;
  String Name;     // relative key (Sales/Admins)
  String KeyName;  // visible key (/Sales/Admins)
  String SORTL;    // KeyName upper-cased
  String LDAPRole;
  bool Locked = true;
  bool Admin = false;
  bool LimitedAdmin = false;
  bool System = false;
  std::uint32_t LoginDelay = 0;  // milliseconds
  TProperties Properties;
  std::vector<String> BossOf;
};
using TovRoles = std::vector<TovRole>;

struct TovUser {
  bool Active = false;
  String Name;
  String Key;
  String RolesStr;  // the value "Roles" with "," appended
  std::vector<String> Roles;
  std::vector<String> BossOfRoles;
  bool Locked = true;
  String eMail;  // lower case
  String SORTL;  // Name upper-cased
  String Password;
  AnsiString HashSalt;
  TProperties Properties;
};
using TovUsers = std::vector<TovUser>;

namespace ov {

// The one comparison of role lists: List is a comma list of role keys (a
// trailing "," allowed); true when one of its entries, trimmed of units up
// to U+0020, equals Entry exactly, with case. A role list matches only whole
// entries, so /Users never grants what is meant for /Sales/Users.
bool RoleListHasEntry(StringView List, StringView Entry);

// Source split at "," into a list kept sorted by the locale without regard
// to case, a piece equal to one already present (ignoring case) dropped.
std::vector<String> SortedRoleList(StringView Source);

// Line N (0-based) of Lines, "" beyond the end.
String GetListString(const std::vector<String>& Lines, std::size_t N);

}  // namespace ov

// --- Loaders: True when the load ran to its end; on failure they log the
// error and return False (see each). Never raise. ---

// Deactivates the objects whose node is gone (keys compared exactly), updates
// or takes a slot for every node, restores its persisted sessions and sorts
// the array. Takes the write lock per object, for the deactivation and for
// the sort; reads the tree without it.
bool LoadPermissionObjects(TovDaemonState& State);
// Builds a new role array and swaps it in under the write lock; a failure
// keeps the old array.
bool LoadRoles(TovDaemonState& State);
// Builds a new user array (reading RoleTable: only the loading thread
// replaces it) and swaps it in under the write lock; a failure keeps the old.
bool LoadUsers(TovDaemonState& State);

// --- Lookups: an index into the array, or -1 ---

// The active slot whose Key equals Key exactly (with case); found in every
// state of the array, also while a load is reordering it.
int FindPermissionObject(TovDaemonState& State, StringView Key);
int FindPermissionObjectLocked(const TovDaemonState& State, StringView Key);
// The first free slot; the array grows (to max(NodeCount, 500), then by
// doubling) when none is free. Takes the write lock.
int GetFreePermissionObject(TovDaemonState& State, int NodeCount);
// The first active user whose login name matches without regard to case or
// whose e-mail address matches; -1 for a name of blanks only.
int FindUser(TovDaemonState& State, StringView Name);
int FindUserLocked(const TovDaemonState& State, StringView Name);
// The first active role whose visible key matches without regard to case
// (Admins, /Admins and /admins/ are one role).
int FindRole(TovDaemonState& State, StringView Name);
int FindRoleLocked(const TovDaemonState& State, StringView Name);
