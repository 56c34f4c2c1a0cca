#include "platform/ovInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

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

int OpenLockFile(const std::string& path, bool create) noexcept {
  const auto open = [&](int flags) {
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  const int fd = open(create ? O_RDWR | O_CREAT : O_RDWR);
  // flock needs no write access: a lock file another user left (root's,
  // 0644, from a run as root of an older build) still serves.
  return fd < 0 && errno == EACCES ? open(O_RDONLY) : fd;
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
    const int fd = OpenLockFile(path, true);
    if (fd < 0) {
      error = "cannot open " + path + " (" + std::strerror(errno) + ")";
      return InstanceLockResult::Failed;
    }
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
    // Nobody can hold a lock on a file that is not there.
    const int fd = OpenLockFile(InstanceLockPath(name), false);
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
