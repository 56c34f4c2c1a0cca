#include "platform/ovInstanceLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/ovFileSystem.h"
#include "platform/ovMachine.h"
#include "platform/ovRootRun.h"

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

// A folder that exists and that nobody but root may change, nor the way to it.
bool RootsAlone(const char* folder) {
  std::optional<uid_t> owner;
  std::string why;
  struct stat st {};
  return JudgePathForRoot(folder, owner, why) && !owner && ::stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

// Empty when a process running as root finds none.
std::string LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool given = runtime != nullptr && *runtime != 0;
  if (::geteuid() == 0) {
    // Root makes its lock file only where no other user decides what it
    // finds or where a link leads; a missing runtime folder fails as named.
    struct stat st {};
    if (given && ::stat(runtime, &st) != 0 && errno == ENOENT) return runtime;
    for (const char* folder : {given ? runtime : nullptr, "/run/lock", "/run"})
      if (folder != nullptr && RootsAlone(folder)) return folder;
    return {};
  }
  // One this process may not write (root's, after a run as root became the
  // installation's owner) counts as none; a missing one fails as named.
  if (given && (Writable(runtime) || (errno != EACCES && errno != EROFS))) return runtime;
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
// for Use; St gets what it is. -1 with Error (naming the file and the fix)
// otherwise.
int OpenLockFile(const std::string& path, LockUse use, struct stat& st, std::string& error) noexcept {
  try {
    const auto open = [&](int flags) {
      return ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    };
    int fd = open(use == LockUse::Take ? O_RDWR | O_CREAT : O_RDWR);
    // flock needs no write access: a lock file another user left (root's,
    // 0644, from a run as root of an older build) still serves.
    if (fd < 0 && errno == EACCES) fd = open(O_RDONLY);
    const std::string fix = ": remove it (rm " + path + "), or set XDG_RUNTIME_DIR to a folder of this user's own";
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

// What a holder writes of the folder it was given: device and inode, which
// every path of the folder shares.
std::string IdentityOf(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return "path " + folder;
  return "folder " + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + ":" +
         std::to_string(st.st_ino);
}

void WriteHolder(int fd, const std::string& identity) {
  const std::string text = std::to_string(::getpid()) + "\n" + identity + "\n";
  // A lock file locked through a read-only descriptor stays as it is.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
}

// The pid and identity the holder wrote into the lock file Fd.
bool WrittenHolder(int fd, long& pid, std::string& identity) {
  char buffer[1024];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  std::istringstream in(std::string(buffer, static_cast<std::size_t>(n)));
  return (in >> pid) && in.get() == '\n' && std::getline(in, identity);
}

// The pid that /proc/locks names as the holder of a flock on the file St; 0
// when it names none.
long FlockHolder(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF"; a waiter's line has "->" before FLOCK.
    std::istringstream in(line);
    std::string number, kind, advisory, access, file;
    long pid = 0;
    if (!(in >> number >> kind >> advisory >> access >> pid >> file) || kind != "FLOCK") continue;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &devMajor, &devMinor, &inode) == 3 && devMajor == major(st.st_dev) &&
        devMinor == minor(st.st_dev) && inode == st.st_ino && pid > 0)
      return pid;
  }
  return 0;
}

// Whether the holder of the lock on Fd (the file St) wrote Identity.
bool HeldBy(int fd, const struct stat& st, const std::string& identity) {
  long pid = 0;
  std::string written;
  if (!WrittenHolder(fd, pid, written) || written != identity || pid <= 0) return false;
  const long holder = FlockHolder(st);
  if (holder > 0) return holder == pid;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Whether Path still names the file St.
bool StillAt(const std::string& path, const struct stat& st) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// How long a holder that has just taken the lock may take to write itself in.
constexpr std::chrono::milliseconds kHolderWrites{500};

InstanceLockResult Acquire(std::string_view name, const std::optional<std::string>& identity, std::string& error) {
  const std::lock_guard lock(HeldMutex());
  if (Held().find(name) != Held().end()) return InstanceLockResult::Taken;
  const std::string path = InstanceLockPath(name);
  if (path.empty()) {
    error = "no folder for the lock file " + std::string(name) +
            ".lock that only root may change: set XDG_RUNTIME_DIR to one (such as /run/user/0)";
    return InstanceLockResult::Failed;
  }
  const auto deadline = std::chrono::steady_clock::now() + kHolderWrites;
  for (;;) {
    const bool late = std::chrono::steady_clock::now() >= deadline;
    struct stat st {};
    const int fd = OpenLockFile(path, LockUse::Take, st, error);
    if (fd < 0) return InstanceLockResult::Failed;
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
      // Made by an older version: another user may have it open. Replaced,
      // his descriptor holds a file that is no longer the lock.
      const bool replaced = ::fchmod(fd, 0600) == 0 && ReplaceFileContents(path, "", 0600u, ExistingMode::Narrow);
      const int failure = errno;
      ::close(fd);
      if (!replaced) {
        error = "cannot replace " + path + " by a lock file that only its owner may open (" + std::strerror(failure) +
                ")";
        return InstanceLockResult::Failed;
      }
      if (!late) continue;
      error = path + " was made open to others again and again while it was being locked";
      return InstanceLockResult::Failed;
    }
    const int got = TryLock(fd);
    if (got == 1 && StillAt(path, st)) {
      if (identity) WriteHolder(fd, *identity);
      Held().emplace(std::string(name), fd);
      return InstanceLockResult::Acquired;
    }
    if (got < 0) error = "cannot lock " + path + " (" + std::strerror(errno) + ")";
    const bool ours = got == 0 && (!identity || HeldBy(fd, st, *identity));
    const long holder = got == 0 && !ours && late ? FlockHolder(st) : 0;
    ::close(fd);
    if (got < 0) return InstanceLockResult::Failed;
    if (ours) return InstanceLockResult::Taken;
    if (late) {
      error = got == 1 ? path + " was replaced again and again while it was being locked"
                       : "the lock file " + path + " is held by another program (" +
                             (holder > 0 ? "pid " + std::to_string(holder) : std::string("pid unknown")) +
                             "), not by one of this installation: end it, or start this one with another instance id";
      return InstanceLockResult::Failed;
    }
    // Replaced meanwhile by another taker, or held by one that may not have
    // written itself in yet.
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string InstanceLockPath(std::string_view name) {
  const std::string folder = LockFolder();
  if (folder.empty()) return {};
  std::string file(name);
  for (char& c : file)
    if (c == '/' || c == 0) c = '_';
  return folder + "/" + file + ".lock";
}

InstanceLockResult AcquireInstanceLock(std::string_view name, const std::string& ownerFolder,
                                       std::string& error) noexcept {
  try {
    return Acquire(name, IdentityOf(ownerFolder), error);
  } catch (...) {
    error = "out of memory";
    return InstanceLockResult::Failed;
  }
}

InstanceLockResult AcquireInstanceLock(std::string_view name, std::string& error) noexcept {
  try {
    return Acquire(name, std::nullopt, error);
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
    struct stat st {};
    const std::string path = InstanceLockPath(name);
    const int fd = path.empty() ? -1 : OpenLockFile(path, LockUse::Probe, st, error);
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
