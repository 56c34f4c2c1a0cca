// Named single-instance locks between processes: flock(LOCK_EX|LOCK_NB) on
// "<folder>/<name>.lock". The folder: for a process that is not root,
// $XDG_RUNTIME_DIR unless the process may not write it, else /run/lock when
// writable, else /tmp. For a process running as root, the first of
// $XDG_RUNTIME_DIR, /run/lock and /run that nobody but root may change (the
// folder and the way to it, judged as a run as root judges its paths):
// another user's folder, a link of his, or a folder every user may write
// counts as none, so no other user decides where root makes its lock file.
//
// Nothing waits: the file is opened without blocking, and only a regular
// file that is root's or the process's own user's is taken (a FIFO, folder,
// link, device or another user's file fails with an error that names it and
// the fix). A lock file is made 0600, so no other user can open it and hold
// its lock; one of the process's own user with another mode (made by an
// older version) is replaced by a new 0600 file before it is locked, so that
// a descriptor another user opened on it meanwhile holds a file that is no
// longer the lock. A lock file of root's that the process may not write is
// locked through a read-only descriptor. A held lock stays held until the
// process ends (the kernel drops it then, also after a crash); its
// descriptor is not inherited by child processes.
//
// Safe from any thread (the table of held locks is guarded by a mutex);
// nothing raises.
#pragma once

#include <string>
#include <string_view>

namespace ov::platform {

// The lock file of Name ("/" and NUL in Name become "_"); empty when a
// process running as root finds no folder for it that only root may change.
std::string InstanceLockPath(std::string_view name);

enum class InstanceLockResult {
  Acquired,  // this process holds the lock now
  Taken,     // a holder of the same kind has it (another process, or this one already)
  Failed     // the lock file could not be made, opened or locked, is none to trust, or is held by
             // another kind of process; Error says why
};

// Takes the lock without waiting and keeps it until the process ends. The
// holder writes its pid and the identity of OwnerFolder (device and inode:
// the same folder by whatever path) into the lock file. A lock held by a
// process that wrote the same folder is Taken; one held by any other process
// (one that wrote another folder, or nothing) fails with an Error that names
// the lock file and the holder's pid where /proc/locks tells it. A holder
// that has just taken the lock is given half a second to write itself in.
InstanceLockResult AcquireInstanceLock(std::string_view name, const std::string& ownerFolder,
                                       std::string& error) noexcept;
// The same without an owner: any holder counts as Taken, at once.
InstanceLockResult AcquireInstanceLock(std::string_view name, std::string& error) noexcept;

// True when some process, this one included, holds the lock (on a regular
// file, whoever's it is).
bool IsInstanceLockHeld(std::string_view name) noexcept;

// True when this process took the lock with AcquireInstanceLock or
// WaitForInstanceLock.
bool OwnsInstanceLock(std::string_view name) noexcept;

// Waits up to WaitMs milliseconds (0: not at all) for the holder to let go
// and then takes the lock for this process; true when it was taken, false on
// time-out or failure.
bool WaitForInstanceLock(std::string_view name, int waitMs) noexcept;

}  // namespace ov::platform
