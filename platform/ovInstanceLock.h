// Named single-instance locks between processes: flock(LOCK_EX|LOCK_NB) on
// "<folder>/<name>.lock", the folder $XDG_RUNTIME_DIR unless the process may
// not write it, else /run/lock when writable, else /tmp. Nothing waits: the
// file is opened without blocking, and only a regular file that is root's or
// the process's own user's is taken (a FIFO, folder, link, device or another
// user's file fails with an error that names it and the fix). A lock file of
// root's that the process may not write is locked through a read-only
// descriptor. A held lock stays held until the process ends (the kernel
// drops it then, also after a crash); its descriptor is not inherited by
// child processes.
//
// Safe from any thread (the table of held locks is guarded by a mutex);
// nothing raises.
#pragma once

#include <string>
#include <string_view>

namespace ov::platform {

// The lock file of Name ("/" and NUL in Name become "_").
std::string InstanceLockPath(std::string_view name);

enum class InstanceLockResult {
  Acquired,  // this process holds the lock now
  Taken,     // another holder has it (another process, or this one already)
  Failed     // the lock file could not be made, opened or locked, or is none to trust; Error says why
};

// Takes the lock without waiting and keeps it until the process ends.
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
