// TovLockObjects, the table of advisory locks on named objects that clients
// take and release over HTTP. A lock is only a name with its holder and the
// time it was taken; it lives in memory only and never expires on its own.
//
// Names and holders are upper-cased with UpperCaseStr before every use, so
// names compare without regard to case; nothing else (no trimming) is done to
// them.
//
// Callers fill the table, so it is bounded: a name must not be empty, a name
// or holder holds at most kMaxLockNameLength units, the table at most
// kMaxLocks locks, and the locks taken from one peer address (an IPv6 /64
// counting as one) at most a quarter of the table.
//
// Threads. Every operation is safe from any thread at the same time; each
// holds FAccessLock around one test-and-insert, one removal, one read or the
// one walk of CheckTimeOuts, and calls nothing else under it. Operations that
// read the time raise EOSError when the time zone cannot be applied; nothing
// else raises (but for allocation failure).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/system/ovDateTime.h"
#include "base/text/ovText.h"
#include "platform/ovNetwork.h"
#include "runtime/ovLogLimiter.h"

namespace ov {
inline constexpr std::size_t kMaxLockNameLength = 1024;
inline constexpr std::size_t kMaxLocks = 100000;
}  // namespace ov

enum class TovLockOutcome {
  Locked,         // the name is now locked for the caller
  AlreadyLocked,  // by anyone, the caller included
  BadName,        // empty name, or a name or holder above kMaxLockNameLength
  TableFull,      // kMaxLocks (or the table's own bound) reached
  AddressFull,    // the caller's address holds its share of the table
};

struct TovLockObject {
  String Name;         // upper-cased
  String User;         // upper-cased: the holder as the caller named it
  TDateTime DateTime;  // local time the lock was taken or last touched
};

class TovLockObjects {
 public:
  // MaxLocks: the bound of the table (tests choose a small one); one peer
  // address may hold a quarter of it, at least 1.
  explicit TovLockObjects(std::size_t MaxLocks = ov::kMaxLocks);
  ~TovLockObjects();
  TovLockObjects(const TovLockObjects&) = delete;
  TovLockObjects& operator=(const TovLockObjects&) = delete;

  // Locks LockObject for User and tells how it went; only Locked changes
  // the table. Peer, the caller's address, counts the lock against that
  // address's share until the lock goes (whoever unlocks it); an empty Peer
  // or one that is no address counts against no share.
  TovLockOutcome TryLockObject(StringView User, StringView LockObject, StringView Peer = {});
  // True when LockObject was not locked and is now locked for User; false
  // when it is locked already, by anyone (User included), and when
  // TryLockObject refuses it.
  bool LockObject(StringView User, StringView LockObject);
  // True at most once a minute: whether a refusal because the table is full
  // is to be logged now.
  bool FullWarningDue() { return FFullWarning.Due(); }
  // The same for refusals because an address holds its share.
  bool AddressFullWarningDue() { return FAddressFullWarning.Due(); }
  // The locks one address may hold.
  std::size_t AddressShare() const { return FMaxPerAddress; }
  // The number of locks held.
  std::size_t Count() const;
  // True when a lock of that name existed and is removed; the holder is not
  // checked.
  bool UnlockObject(StringView LockObject);
  bool IsObjectLocked(StringView LockObject) const;
  // The holder of the lock, "" when there is none.
  String GetObjectOwner(StringView LockObject) const;
  // Removes every lock taken or touched more than Timeout milliseconds ago.
  void CheckTimeOuts(std::uint32_t Timeout);
  // Sets the lock's time to now; nothing when there is no such lock.
  void TouchObject(StringView LockObject);

 private:
  struct Entry {
    TovLockObject Lock;
    std::optional<ov::platform::PeerShareKey> Peer;  // whose share it counts against
  };
  // REQUIRES: FAccessLock held. Removes the entry and its count.
  void Remove(std::unordered_map<String, Entry>::const_iterator At);

  const std::size_t FMaxLocks;
  const std::size_t FMaxPerAddress;
  ov::TovIntervalGate FFullWarning{60000};
  ov::TovIntervalGate FAddressFullWarning{60000};
  mutable std::mutex FAccessLock;
  // Keyed by the upper-cased name. Guarded by FAccessLock, as FPerAddress.
  std::unordered_map<String, Entry> FLockObjects;
  std::unordered_map<ov::platform::PeerShareKey, std::size_t, ov::platform::PeerShareKeyHash> FPerAddress;
};
