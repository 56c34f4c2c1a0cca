// The identity model in memory: permission objects with their session slots,
// roles, role property definitions, users and the token index, owned by one
// TovIdentityModel; the loaders that fill it from
// "/orven/Permissions/Objects", "/orven/Permissions/Roles" (with the
// definitions in "/orven/Classes/Behaviour/Properties/Roles") and
// "/orven/Permissions/Users"; and the lookups every other part uses.
//
// Lock rules of the model (the one place they are stated):
// - TovIdentityModel::DataLock guards everything the model holds. It is a
//   plain reader-writer lock, not re-entrant: no thread takes it twice.
// - A command takes it once. Registration and release hold it for writing
//   from the object's lookup to the note of their change; the heartbeat, the
//   XML answers, the login decision and the status document hold it for
//   reading while they read.
// - An operation named "...Locked" (or annotated OV_REQUIRES) expects the
//   caller to hold the lock, as its annotation says; the same operation
//   without "Locked" (OV_EXCLUDES) takes it itself and must not be called by
//   a holder. The permission check, the login delay and the session slot
//   operations follow the same pattern (ovAuthentication.h,
//   ovSessionManager.h).
// - Order: the data lock first; inside it the directory manager's InfoLock
//   (for reading), the session writer's mutex, the repository's locks and the
//   log's lock. No one takes the data lock while holding any of those.
// - The session writer (ovSessionWriter.h): Note and MayRestore need the data
//   lock held for writing; Wait and Flush are called without it, because a
//   failed transaction takes it to undo its changes.
// - A session's Ticks is atomic: the heartbeat writes it under the read lock.
// - The loaders run on one thread at a time (the start-up, then the work
//   thread). They read the tree without the lock and take it for writing per
//   object and for the sort (permission objects) or for the swap (roles,
//   users); the permission-object loader may call the repository under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "config/ovConfigManager.h"
#include "service/ovDataLock.h"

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
  // Const: a reader of the model stores it under the read lock.
  void Store(std::uint32_t Value) const noexcept { FValue.store(Value, std::memory_order_relaxed); }

 private:
  mutable std::atomic<std::uint32_t> FValue;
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

// Set once the transaction of a noted session change has ended, after the
// undo of a failed one (ovSessionWriter.h).
using TovChangeEnd = std::shared_ptr<const std::atomic<bool>>;

// A slot a release or an expiry freed, held until its change has ended.
struct TovHeldSlot {
  std::size_t Slot = 0;
  TovChangeEnd Ended;
};

// What the slot operations (ovSessionManager.h) find in an object's slots
// without walking them: the active slots by user and host, the inactive
// slots, and how many are active. Kept by their slot changes only, so that
// no command's work under the data lock grows with the object's sessions.
struct TovSessionIndex {
  // The active slots with a non-empty User, by ov::UserHostKey.
  std::unordered_map<String, std::set<std::size_t>> ByUserHost;
  // The inactive slots below Used but the held ones; the slots from Used on
  // were never used.
  std::set<std::size_t> Free;
  // The slots freed by releases and expiries whose transaction has not
  // ended (or had not when last looked at), in the order noted: no
  // registration takes them, so that a failed one finds its session's slot
  // as it left it.
  std::deque<TovHeldSlot> Held;
  // How many entries of Held name each slot. A release tried again after a
  // failed one holds its slot a second time: the slot is free only once no
  // entry is left, not when the failed one's is settled.
  std::unordered_map<std::size_t, std::size_t> HeldBy;
  std::size_t Used = 0;
  std::size_t Active = 0;
  // The object's persisted sessions were restored once since its slot was
  // taken: from then on memory holds every session of this daemon's owner
  // number on it.
  bool Restored = false;
};

struct TovPermissionObject {
  bool Active = false;
  String Key;    // visible key below "/orven/Permissions/Objects"
  String Roles;  // the value "Roles" with "," appended
  // The entries of Roles as ids of the model's role texts, sorted, so a
  // permission check compares numbers; RoleMask has bit (id % 64) of each
  // set, so most objects a user may not use are passed over without reading
  // RoleEntries. All three are set together by
  // TovIdentityModel::SetObjectRoles only.
  std::vector<int> RoleEntries;
  std::uint64_t RoleMask = 0;
  bool SingleInstance = false;
  TovSessions Sessions;
  TovSessionIndex SessionIndex;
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

// Where a token became active: the object's key and the slot's index.
struct TovTokenPlace {
  String Key;
  std::size_t Slot = 0;
};

namespace ov {

// The one comparison of role lists: List is a comma list of role keys (a
// trailing "," allowed); true when one of its entries, trimmed of units up
// to U+0020, equals Entry exactly, with case. A role list matches only whole
// entries, so /Users never grants what is meant for /Sales/Users.
bool RoleListHasEntry(StringView List, StringView Entry);

// Calls Each with every entry of the comma list List, trimmed of units up to
// U+0020 (empty entries included), until Each returns true.
void ForEachRoleEntry(StringView List, const std::function<bool(StringView)>& Each);

// Source split at "," into a list kept sorted by the locale without regard
// to case, a piece equal to one already present (ignoring case) dropped.
std::vector<String> SortedRoleList(StringView Source);

// Line N (0-based) of Lines, "" beyond the end.
String GetListString(const std::vector<String>& Lines, std::size_t N);

// Hash and equality of texts that look up by view, without a copy.
struct TovTextHash {
  using is_transparent = void;
  std::size_t operator()(StringView Text) const noexcept { return std::hash<StringView>()(Text); }
};
struct TovTextEqual {
  using is_transparent = void;
  bool operator()(StringView A, StringView B) const noexcept { return A == B; }
};
template <typename T>
using TovTextMap = std::unordered_map<String, T, TovTextHash, TovTextEqual>;

}  // namespace ov

// The owner of the identity model and of its lock.
class TovIdentityModel {
 public:
  TovIdentityModel() = default;
  TovIdentityModel(const TovIdentityModel&) = delete;
  TovIdentityModel& operator=(const TovIdentityModel&) = delete;

  mutable TovDataLock DataLock;

  // Every permission object loaded since start, in Key order after each
  // load; slots are reused, never removed. Changed in place by the loader
  // and the session commands.
  TovPermissionObjects PermissionObjects OV_GUARDED_BY(DataLock);

  // The roles and role property definitions of the last successful role
  // load, the users of the last user load; replaced whole, never edited.
  const TovRoles& RoleTable() const OV_REQUIRES_SHARED(DataLock) { return FRoleTable; }
  const TProperties& RoleProperties() const OV_REQUIRES_SHARED(DataLock) { return FRoleProperties; }
  const TovUsers& UserTable() const OV_REQUIRES_SHARED(DataLock) { return FUserTable; }
  // Swap in new tables (the old ones come back in the arguments) and
  // rebuild the lookup indexes.
  void ReplaceRoles(TovRoles& Roles, TProperties& Definitions) OV_REQUIRES(DataLock);
  void ReplaceUsers(TovUsers& Users) OV_REQUIRES(DataLock);

  // Sets Object's Roles and RoleEntries.
  void SetObjectRoles(TovPermissionObject& Object, String Roles) OV_REQUIRES(DataLock);
  // The id of a role text that some object's list holds as an entry
  // (trimmed, compared exactly); -1 when none does.
  int RoleEntryId(StringView Entry) const OV_REQUIRES_SHARED(DataLock);
  static std::uint64_t RoleEntryBit(int Id) { return std::uint64_t{1} << (static_cast<unsigned>(Id) % 64); }

  // --- Lookups: an index into the array, or -1 ---

  // The active slot whose Key equals Key exactly (with case); found in
  // every state of the array, also while a load is reordering it.
  int FindPermissionObject(StringView Key) const OV_EXCLUDES(DataLock);
  int FindPermissionObjectLocked(StringView Key) const OV_REQUIRES_SHARED(DataLock);
  // The first free slot; the array grows (to max(NodeCount, 500), then by
  // doubling) when none is free.
  int GetFreePermissionObject(int NodeCount) OV_REQUIRES(DataLock);
  // The first active user whose login name matches without regard to case
  // or whose e-mail address matches; -1 for a name of blanks only.
  int FindUser(StringView Name) const OV_EXCLUDES(DataLock);
  int FindUserLocked(StringView Name) const OV_REQUIRES_SHARED(DataLock);
  // The first active role whose visible key matches without regard to case
  // (Admins, /Admins and /admins/ are one role).
  int FindRole(StringView Name) const OV_EXCLUDES(DataLock);
  int FindRoleLocked(StringView Name) const OV_REQUIRES_SHARED(DataLock);

  // --- The token index: the places where a token became active, so that a
  // heartbeat costs the same however many sessions there are. Entries may
  // be stale; a reader checks the slot. Whoever activates a slot indexes
  // it; whoever frees or retokens it removes its entry. ---
  void IndexToken(StringView Token, StringView Key, std::size_t Slot) OV_REQUIRES(DataLock);
  void UnindexToken(StringView Token, StringView Key, std::size_t Slot) OV_REQUIRES(DataLock);
  // The places of Token; empty when it has none. Valid while the lock is held.
  const std::vector<TovTokenPlace>& TokenPlaces(StringView Token) const OV_REQUIRES_SHARED(DataLock);

  // Active session slots in all objects (a deactivated object holds none).
  // Kept by the slot changes of ovSessionManager.h.
  std::size_t ActiveSessions OV_GUARDED_BY(DataLock) = 0;

 private:
  TovRoles FRoleTable OV_GUARDED_BY(DataLock);
  TProperties FRoleProperties OV_GUARDED_BY(DataLock);
  TovUsers FUserTable OV_GUARDED_BY(DataLock);
  // The first active user per SORTL and per e-mail address, the first active
  // role per SORTL: the linear searches' answers, built with each table.
  ov::TovTextMap<int> FUsersByName OV_GUARDED_BY(DataLock);
  ov::TovTextMap<int> FUsersByMail OV_GUARDED_BY(DataLock);
  ov::TovTextMap<int> FRolesByKey OV_GUARDED_BY(DataLock);
  // Every entry text of the objects' role lists ever set, with its id.
  ov::TovTextMap<int> FRoleEntries OV_GUARDED_BY(DataLock);
  ov::TovTextMap<std::vector<TovTokenPlace>> FTokens OV_GUARDED_BY(DataLock);
};

// --- Loaders: True when the load ran to its end; on failure they log the
// error and return False (see each). Never raise. Called on one thread at a
// time, without the data lock. ---

// Deactivates the objects whose node is gone (keys compared exactly; their
// sessions are freed, see ForgetSessions in ovSessionManager.h), updates
// or takes a slot for every node, restores its persisted sessions and sorts
// the array. Takes the write lock per object, for the deactivation and for
// the sort; reads the tree without it.
bool LoadPermissionObjects(TovDaemonState& State);
// Builds a new role array and swaps it in under the write lock; a failure
// keeps the old array.
bool LoadRoles(TovDaemonState& State);
// Builds a new user array (with the role table as it stands: only the
// loading thread replaces it) and swaps it in under the write lock; a
// failure keeps the old.
bool LoadUsers(TovDaemonState& State);
