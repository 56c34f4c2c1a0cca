#include "platform/ovInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/ovMachine.h"

namespace ov::platform {
namespace {

std::mutex& HeldMutex() {
  static std::mutex mutex;
  return mutex;
}

// Name -> descriptor of every lock this process holds; never closed.
std::map<std::string, int, std::less<>>& Held() {
  static std::map<std::string, int, std::less<>> held;
  return held;
}

bool Writable(const char* folder) { return ::access(folder, W_OK | X_OK) == 0; }

std::string LockFolder() {
  // One this process may not write (root's, after a run as root became the
  // installation's owner) counts as none; a missing one fails as named.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && (Writable(runtime) || (errno != EACCES && errno != EROFS))) return runtime;
  if (Writable("/run/lock")) return "/run/lock";
  return "/tmp";
}

// What Mode is, for a message: "a FIFO", "a folder", ...
std::string KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a link";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no regular file";
}

enum class LockUse {
  Take,  // made when missing, and only root's or this user's: another user could hold or swap his at will
  Probe  // only looked at
};

// The lock file at Path, opened without waiting for anything (a FIFO would
// hold an open until a writer came), and only when it is a regular file fit
// for Use. -1 with Error (naming the file and the fix) otherwise.
int OpenLockFile(const std::string& path, LockUse use, std::string& error) noexcept {
  try {
    const auto open = [&](int flags) {
      return ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    };
    int fd = open(use == LockUse::Take ? O_RDWR | O_CREAT : O_RDWR);
    // flock needs no write access: a lock file another user left (root's,
    // 0644, from a run as root of an older build) still serves.
    if (fd < 0 && errno == EACCES) fd = open(O_RDONLY);
    const std::string fix = ": remove it (rm " + path + "), or set XDG_RUNTIME_DIR to a folder of this user's own";
    struct stat st {};
    if (fd < 0) {
      const int failure = errno;
      if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = path + " is " + KindOf(st.st_mode) + ", not a lock file" + fix;
      } else {
        error = "cannot open " + path + " (" + std::strerror(failure) + ")";
      }
      return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      error = path + " is " + KindOf(st.st_mode) + ", not a lock file" + fix;
    } else if (use == LockUse::Take && st.st_uid != 0 && st.st_uid != ::geteuid()) {
      error = "the lock file " + path + " belongs to another user, " + UserDescription(st.st_uid) + fix;
    } else {
      return fd;
    }
    ::close(fd);
    return -1;
  } catch (...) {
    error = "out of memory";
    return -1;
  }
}

// Locks Fd without waiting: 1 taken by us, 0 held elsewhere, -1 failure.
int TryLock(int fd) noexcept {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return 1;
  return errno == EWOULDBLOCK ? 0 : -1;
}

}  // namespace

std::string InstanceLockPath(std::string_view name) {
  std::string file(name);
  for (char& c : file)
    if (c == '/' || c == 0) c = '_';
  return LockFolder() + "/" + file + ".lock";
}

InstanceLockResult AcquireInstanceLock(std::string_view name, std::string& error) noexcept {
  try {
    const std::lock_guard lock(HeldMutex());
    if (Held().find(name) != Held().end()) return InstanceLockResult::Taken;
    const std::string path = InstanceLockPath(name);
    const int fd = OpenLockFile(path, LockUse::Take, error);
    if (fd < 0) return InstanceLockResult::Failed;
    switch (TryLock(fd)) {
      case 1:
        Held().emplace(std::string(name), fd);
        return InstanceLockResult::Acquired;
      case 0:
        ::close(fd);
        return InstanceLockResult::Taken;
      default:
        error = "cannot lock " + path + " (" + std::strerror(errno) + ")";
        ::close(fd);
        return InstanceLockResult::Failed;
    }
  } catch (...) {
    error = "out of memory";
    return InstanceLockResult::Failed;
  }
}

bool IsInstanceLockHeld(std::string_view name) noexcept {
  try {
    {
      const std::lock_guard lock(HeldMutex());
      if (Held().find(name) != Held().end()) return true;
    }
    // Nobody can hold a lock on a file that is not there, nor on one that is
    // no lock file.
    std::string error;
    const int fd = OpenLockFile(InstanceLockPath(name), LockUse::Probe, error);
    if (fd < 0) return false;
    const int got = TryLock(fd);
    ::close(fd);  // also lets go of a lock this probe took
    return got == 0;
  } catch (...) {
    return false;
  }
}

bool OwnsInstanceLock(std::string_view name) noexcept {
  try {
    const std::lock_guard lock(HeldMutex());
    return Held().find(name) != Held().end();
  } catch (...) {
    return false;
  }
}

bool WaitForInstanceLock(std::string_view name, int waitMs) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
  std::string error;
  for (;;) {
    if (AcquireInstanceLock(name, error) == InstanceLockResult::Acquired) return true;
    if (OwnsInstanceLock(name) || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace ov::platform
