// TovLockObjects, the table of advisory locks on named objects that clients
// take and release over HTTP. A lock is only a name with its holder and the
// time it was taken; it lives in memory only and never expires on its own.
//
// Names and holders are upper-cased with UpperCaseStr before every use, so
// names compare without regard to case; nothing else (no trimming) is done to
// them.
//
// Threads. Every operation is safe from any thread at the same time; each
// holds FAccessLock around one test-and-insert, one removal, one read or the
// one walk of CheckTimeOuts, and calls nothing else under it. Operations that
// read the time raise EOSError when the time zone cannot be applied; nothing
// else raises (but for allocation failure).
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "base/system/ovDateTime.h"
#include "base/text/ovText.h"

struct TovLockObject {
  String Name;         // upper-cased
  String User;         // upper-cased: the holder as the caller named it
  TDateTime DateTime;  // local time the lock was taken or last touched
};

class TovLockObjects {
 public:
  TovLockObjects();
  ~TovLockObjects();
  TovLockObjects(const TovLockObjects&) = delete;
  TovLockObjects& operator=(const TovLockObjects&) = delete;

  // True when LockObject was not locked and is now locked for User; false
  // when it is locked already, by anyone (User included).
  bool LockObject(StringView User, StringView LockObject);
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
  mutable std::mutex FAccessLock;
  // Keyed by the upper-cased name. Guarded by FAccessLock.
  std::unordered_map<String, TovLockObject> FLockObjects;
};
