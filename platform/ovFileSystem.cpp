/*
 * Answers questions about paths and changes what lies there through direct Linux calls, reporting
 * failure by return value or a stored errno. GetEntryInfo and ListFolder feed lstat and stat
 * results into one classifier, and StatEntry builds on GetEntryInfo, so all three agree on what a
 * link, folder or file is. FileHandle::Open does its work in a fixed order: open, check the type
 * and owner write bit, lock, and only then empty the file. Descriptors inside a function mostly
 * sit in a guard, so early returns close them. State outliving a call is the process umask, the
 * locks held by open descriptors and a counter for temporary names.
 */
#include "platform/ovFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "platform/ovMachine.h"
#include "platform/ovRetryIo.h"

namespace ov::platform {
namespace {

// An embedded NUL would silently cut the path short at the kernel boundary and
// let the call act on a different path.
bool Usable(const std::string& path) noexcept { return !path.empty() && path.find('\0') == std::string::npos; }

// Own comes from lstat and Target from stat; Target is null for a link whose end could not be
// reached, and is ignored when Own is no link. Kind and ReadOnly describe the end of the link, so
// a link to a regular file with mode 0444 gives File, IsLink true and ReadOnly true. An
// unreachable link returns early with ReadOnly still false.
EntryInfo InfoFromStats(const struct stat& own, const struct stat* target) noexcept {
  EntryInfo info;
  info.IsLink = S_ISLNK(own.st_mode);
  if (info.IsLink && target == nullptr) {
    info.Kind = EntryKind::Other;
    return info;
  }
  const struct stat& st = info.IsLink ? *target : own;
  if (S_ISDIR(st.st_mode)) {
    info.Kind = info.IsLink ? EntryKind::LinkToFolder : EntryKind::Folder;
  } else if (S_ISREG(st.st_mode)) {
    info.Kind = EntryKind::File;
  } else {
    info.Kind = EntryKind::Other;
  }
  info.ReadOnly = (st.st_mode & S_IWUSR) == 0;
  return info;
}

struct DirCloser {
  void operator()(DIR* d) const noexcept { closedir(d); }
};

// Closes a descriptor at scope end unless released.
class FdGuard {
 public:
  // A failed open may be passed in directly: a negative Fd is held but never closed.
  explicit FdGuard(int fd) noexcept : FFd(fd) {}
  ~FdGuard() {
    if (FFd >= 0) close(FFd);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int Get() const noexcept { return FFd; }
  // Hands the descriptor to the caller; the -1 left behind keeps the destructor from closing it as
  // well.
  int Release() noexcept { return std::exchange(FFd, -1); }

 private:
  int FFd;
};

WallTime ToWallTime(const struct statx_timestamp& t) noexcept {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(t.tv_sec) +
                                                                 std::chrono::nanoseconds(t.tv_nsec)));
}

struct timespec ToTimespec(std::optional<WallTime> t) noexcept {
  struct timespec ts {};
  if (!t) {
    // futimens leaves a time marked UTIME_OMIT as it is, which is how nullopt comes to mean
    // "unchanged".
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  const auto since = t->time_since_epoch();
  // Rounds down rather than toward zero because tv_nsec must not be negative. A time 0.25 s before
  // the epoch becomes tv_sec -1 and tv_nsec 750000000; truncation would give 0 and -250000000,
  // which futimens rejects.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  return ts;
}

// Sets Mode on the folder just made at Path; one swapped for a link since is
// left alone.
void SetMadeFolderMode(const std::string& path, mode_t mode) noexcept {
  // The mode is changed through the descriptor, so it lands on the folder that was opened even if
  // the name is changed afterwards. A link fails here with an errno other than EACCES and so never
  // reaches the second attempt.
  const FdGuard folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.Get() >= 0) {
    fchmod(folder.Get(), mode);
    return;
  }
  if (errno != EACCES) return;
  // A umask that left the owner no read bit: through the descriptor's entry.
  const FdGuard entry(open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  char proc[32];
  // fchmod refuses an O_PATH descriptor, but chmod on its /proc entry reaches the very folder it
  // refers to. The longest text, 14 characters plus a ten-digit number and the NUL, fits the 32
  // bytes.
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", entry.Get());
  if (entry.Get() >= 0) chmod(proc, mode);
}

}  // namespace

EntryInfo GetEntryInfo(const std::string& path) noexcept {
  if (!Usable(path)) return {};
  struct stat own {};
  if (lstat(path.c_str(), &own) != 0) return {};
  if (!S_ISLNK(own.st_mode)) return InfoFromStats(own, nullptr);
  struct stat target {};
  // A second look is needed only for links. When it fails, as for a dangling link or a loop, the
  // null target makes the result Other instead of Missing.
  return InfoFromStats(own, stat(path.c_str(), &target) == 0 ? &target : nullptr);
}

bool IsFolder(const std::string& path) noexcept {
  if (!Usable(path)) return false;
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::vector<FolderEntry>> ListFolder(const std::string& folder) {
  if (!Usable(folder)) return std::nullopt;
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  // This descriptor belongs to the DIR and is closed with it, so it must not get a guard of its
  // own. Looking names up relative to it keeps the stats in the folder being read, even if its
  // path is renamed meanwhile.
  const int dirFd = dirfd(dir.get());
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Without this reset a value left by an earlier fstatat would look like a read error.
    errno = 0;
    const dirent* e = readdir(dir.get());
    if (e == nullptr) {
      // A listing that breaks off is dropped whole, so a caller never takes a partial one for
      // complete.
      if (errno != 0) return std::nullopt;
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry{name, {}};
    struct stat own {};
    if (fstatat(dirFd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
      struct stat target {};
      const bool reached = S_ISLNK(own.st_mode) && fstatat(dirFd, e->d_name, &target, 0) == 0;
      entry.Info = InfoFromStats(own, reached ? &target : nullptr);
    } else {
      // Removed between readdir and stat: report it as something odd rather
      // than drop it, so an emptiness test still sees it was there.
      entry.Info.Kind = EntryKind::Other;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

void WithholdWriteFromOthers() noexcept {
  // The umask can be read only by setting it, so it is 0 until the next call puts it back with the
  // added bits: 0002 becomes 0022, and 0077 stays 0077. A file made by another thread in between
  // would escape the mask, hence the need to call this early.
  const mode_t mask = ::umask(0);
  ::umask(mask | S_IWGRP | S_IWOTH);
}

bool MakeFolder(const std::string& path, unsigned mode) noexcept {
  return Usable(path) && mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool MakeFolders(const std::string& path, unsigned mode) noexcept {
  if (!Usable(path)) return false;
  std::string folder;
  // Searching from index 1 skips a leading slash. "/a/b/" has slashes at 2 and 4, so "/a" and then
  // "/a/b" are made, and the loop stops because nothing follows the last slash.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    folder.assign(path, 0, end == std::string::npos ? path.size() : end);
    // The umask only narrows what mkdir gives: a folder is never wider than
    // Mode, and then exactly Mode. One that exists keeps its own.
    if (mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0) SetMadeFolderMode(folder, static_cast<mode_t>(mode));
    if (end == std::string::npos || end + 1 == path.size()) break;
  }
  // Failures of mkdir in the loop are not examined, since an existing parent fails too; this final
  // look decides the result.
  return IsFolder(path);
}

bool RemoveFolder(const std::string& path) noexcept { return Usable(path) && rmdir(path.c_str()) == 0; }

int OpenExclusive(const std::string& path, bool readToo) noexcept {
  if (!Usable(path)) return -1;
  const int fd = open(path.c_str(), (readToo ? O_RDWR : O_WRONLY) | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  // flock ties the lock to this one open of the file, which is why a second open in the same
  // process is refused too. The lock lasts until the descriptor, with any duplicates, is closed.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool CloseDescriptor(int fd) noexcept { return fd >= 0 && close(fd) == 0; }

FileHandle::~FileHandle() { Close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept
    : FFd(std::exchange(other.FFd, -1)), FError(std::exchange(other.FError, 0)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test, assigning an object to itself would close its file.
  if (this != &other) {
    Close();
    FFd = std::exchange(other.FFd, -1);
    FError = std::exchange(other.FError, 0);
  }
  return *this;
}

FileHandle FileHandle::Open(const std::string& path, FileAccess access, FileLock lock,
                            FileDisposition disposition) noexcept {
  FileHandle h;
  if (!Usable(path)) {
    h.FError = ENOENT;
    return h;
  }
  // Non-blocking while opening, so that a pipe never holds the caller.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  flags |= access == FileAccess::Read ? O_RDONLY : access == FileAccess::Write ? O_WRONLY : O_RDWR;
  bool created = false;
  int fd = -1;
  if (disposition != FileDisposition::OpenExisting) {
    // O_EXCL makes the kernel say whether this call made the file. That matters below: a new file
    // skips the owner write bit check, which a strict umask could otherwise make it fail, and
    // needs no emptying.
    fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      created = true;
    } else if (errno != EEXIST || disposition == FileDisposition::CreateNew) {
      h.FError = errno;
      return h;
    }
  }
  // Reached for OpenExisting, and for CreateOrTruncate when something already has the name.
  // O_CREAT is left out, so a name that has vanished by now fails with ENOENT.
  if (fd < 0) fd = open(path.c_str(), flags);
  if (fd < 0) {
    h.FError = errno;
    return h;
  }
  FdGuard guard(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    h.FError = errno;
    return h;
  }
  if (!S_ISREG(st.st_mode)) {
    h.FError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return h;
  }
  // Root may write anything; the owner write bit still marks the file
  // read-only, as it does for everyone else.
  if (!created && access != FileAccess::Read && (st.st_mode & S_IWUSR) == 0) {
    h.FError = EACCES;
    return h;
  }
  if (lock != FileLock::None && flock(fd, (lock == FileLock::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    h.FError = errno;
    return h;
  }
  // Emptied only now, so a file another opener holds is never cut.
  if (disposition == FileDisposition::CreateOrTruncate && !created && ftruncate(fd, 0) != 0) {
    h.FError = errno;
    return h;
  }
  // O_NONBLOCK was wanted only for the open; the caller gets a descriptor with ordinary blocking
  // behaviour.
  const int current = fcntl(fd, F_GETFL);
  if (current == -1 || fcntl(fd, F_SETFL, current & ~O_NONBLOCK) == -1) {
    h.FError = errno;
    return h;
  }
  h.FFd = guard.Release();
  return h;
}

FileHandle FileHandle::OpenForAppend(const std::string& path, unsigned mode) noexcept {
  FileHandle h;
  if (!Usable(path)) {
    h.FError = ENOENT;
    return h;
  }
  // A link planted at the name must not lead the appends to another file.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  // With O_EXCL a link at the name counts as existing, so it gives EEXIST and the second open then
  // refuses it with ELOOP. Splitting the two cases also limits the fchmod to a file made here.
  int fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
  if (fd >= 0) {
    fchmod(fd, static_cast<mode_t>(mode));  // the umask must not decide it
  } else if (errno == EEXIST) {
    fd = open(path.c_str(), kFlags);
  }
  if (fd < 0) h.FError = errno;
  h.FFd = fd;
  return h;
}

std::optional<std::uint64_t> FileHandle::Size() const noexcept {
  struct stat st {};
  if (FFd < 0 || fstat(FFd, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t FileHandle::Read(void* buffer, std::size_t size) noexcept {
  if (FFd < 0) return 0;
  // Done is the count already transferred: with 3 of 10 bytes read, the next call asks for 7 at
  // buffer + 3. The kernel advances the file position itself.
  return TransferAll(size, FError,
                     [&](std::size_t done) { return read(FFd, static_cast<char*>(buffer) + done, size - done); });
}

std::size_t FileHandle::Write(const void* data, std::size_t size) noexcept {
  if (FFd < 0) return 0;
  return TransferAll(size, FError, [&](std::size_t done) {
    return write(FFd, static_cast<const char*>(data) + done, size - done);
  });
}

bool FileHandle::SeekToEnd() noexcept { return FFd >= 0 && lseek(FFd, 0, SEEK_END) >= 0; }

bool FileHandle::Truncate(std::uint64_t size) noexcept {
  if (FFd < 0) return false;
  int rc;
  do {
    rc = ftruncate(FFd, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) FError = errno;
  return rc == 0;
}

bool FileHandle::Close() noexcept {
  if (FFd < 0) return false;
  // FFd is cleared before the result is known, because Linux frees the number even when close
  // reports an error. A second close could hit an unrelated file that has since been given the
  // same number.
  const int rc = close(std::exchange(FFd, -1));
  if (rc != 0) FError = errno;
  return rc == 0;
}

std::optional<EntryStat> StatEntry(const std::string& path) noexcept {
  const EntryInfo info = GetEntryInfo(path);
  if (info.Kind == EntryKind::Missing) return std::nullopt;
  struct statx stx {};
  const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  // The first call follows links; for a link that ends nowhere it fails, and the second describes
  // the link itself.
  if (statx(AT_FDCWD, path.c_str(), 0, mask, &stx) != 0 &&
      statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mask, &stx) != 0) {
    return std::nullopt;
  }
  EntryStat st;
  st.Kind = info.Kind;
  st.Size = info.Kind == EntryKind::File ? stx.stx_size : 0;
  st.LastWrite = ToWallTime(stx.stx_mtime);
  st.LastAccess = ToWallTime(stx.stx_atime);
  // The kernel sets STATX_BTIME in the returned mask only if it filled in the birth time, so the
  // field must not be used without this test.
  st.Creation =
      (stx.stx_mask & STATX_BTIME) != 0 ? ToWallTime(stx.stx_btime) : std::min(st.LastWrite, ToWallTime(stx.stx_ctime));
  return st;
}

bool SetEntryTimes(const std::string& path, std::optional<WallTime> lastAccess, std::optional<WallTime> lastWrite,
                   bool allowFolder) noexcept {
  if (!Usable(path)) return false;
  const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = open(path.c_str(), flags | O_RDONLY);
  // Setting times needs only some open descriptor, so a file that may be written but not read is
  // opened for writing instead.
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), flags | O_WRONLY);
  if (fd < 0) return false;
  FdGuard guard(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  // For folders only AllowFolder counts, and their owner write bit is not looked at. Anything else
  // must be a regular file with that bit set.
  if (S_ISDIR(st.st_mode) ? !allowFolder : (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0)) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  const struct timespec times[2] = {ToTimespec(lastAccess), ToTimespec(lastWrite)};
  return futimens(fd, times) == 0;
}

std::optional<std::string> OwnerName(const std::string& path) {
  if (!Usable(path)) return std::nullopt;
  struct stat st {};
  // The lstat fallback gives the owner of the link itself when its target cannot be reached.
  if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) return std::nullopt;
  std::optional<UserAccount> account = AccountOf(st.st_uid);
  if (!account || account->Name.empty()) return std::nullopt;
  return std::move(account->Name);
}

std::string CreateNumberedTempFile(const std::string& folder, const std::string& prefix, int& error) {
  error = 0;
  if (folder.find('\0') != std::string::npos || prefix.find('\0') != std::string::npos) {
    error = ENOENT;
    return std::string();
  }
  // Start where the tick count points, as the numbers of one folder are tried
  // in turn; 0 is never used.
  const std::uint32_t start = TickCount32();
  for (std::uint32_t i = 0; i < 0xFFFFu; ++i) {
    // Keeps the number within 1 to FFFF: a start of 65534 gives FFFF first, and the next step
    // wraps to 1. Four digits and the NUL fit in hex.
    const unsigned number = (start + i) % 0xFFFFu + 1;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", number);
    std::string path = folder + prefix + hex + ".TMP";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    error = errno;
    // Only a taken name is worth another number; other errors end the search at once. If the
    // attempts run out, Error stays EEXIST.
    if (error != EEXIST) return std::string();
  }
  return std::string();
}

bool FitsPathLimits(const std::string& path) noexcept {
  // PATH_MAX counts the terminating NUL, so a path of exactly that many bytes is already too long.
  if (path.size() >= PATH_MAX) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // NAME_MAX, unlike PATH_MAX, leaves out the NUL, so a name of exactly that length passes.
    // Lengths are in bytes: with a limit of 255, a name of 128 two-byte UTF-8 letters is 256 and
    // fails.
    if (end - start > NAME_MAX) return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::uint64_t> FreeBytes(const std::string& path) noexcept {
  if (!Usable(path)) return std::nullopt;
  struct statvfs vfs {};
  if (statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  // f_bavail counts units of f_frsize, so 1000 units of 4096 bytes give 4096000. It is widened
  // first so that the product is formed in 64 bits.
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp");
}

bool ReplaceFileContents(const std::string& path, std::string_view data, std::optional<unsigned> newMode,
                         ExistingMode existing) noexcept {
  // Together with the process id this gives concurrent calls different temporary names, across
  // threads as well as processes.
  static std::atomic<unsigned> counter{0};
  if (!Usable(path)) return false;
  mode_t mode = static_cast<mode_t>(newMode.value_or(0666));
  struct stat st {};
  const bool existed = ::stat(path.c_str(), &st) == 0;
  // Narrow intersects the two modes: an existing 0664 with a NewMode of 0640 becomes 0640, while
  // an existing 0600 stays 0600. Otherwise the mask 07777 passes the old bits through.
  if (existed) mode = st.st_mode & 07777 & (existing == ExistingMode::Narrow && newMode ? *newMode : 07777u);
  std::string tmp;
  try {
    tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
  } catch (...) {
    return false;
  }
  FdGuard fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.Get() < 0) return false;
  bool ok = true;
  // The umask must not narrow the rights of a file that is only rewritten,
  // nor decide those of a new one that was given its own.
  if (existed || newMode) ok = ::fchmod(fd.Get(), mode) == 0;
  while (ok && !data.empty()) {
    const ssize_t n = ::write(fd.Get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on a file with missing contents.
  ok = ok && ::fsync(fd.Get()) == 0;
  // The close stands first in the expression so that it runs even after an earlier failure.
  ok = ::close(fd.Release()) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename itself survives a crash only once the folder is on disk.
  const std::size_t slash = path.rfind('/');
  // "name" gives ".", "/name" gives "/", and "/a/name" gives "/a".
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  FdGuard dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is ignored because the new contents are already in place under the final name.
  if (dir.Get() >= 0) ::fsync(dir.Get());
  return true;
}

VolumeKind GetVolumeKind(const std::string& path) noexcept {
  if (!Usable(path)) return VolumeKind::NoRoot;
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return VolumeKind::NoRoot;
  // The width and sign of f_type differ between platforms; as 32 unsigned bits, values with the
  // top bit set, such as 0xFF534D42, still match their case.
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case 0x6969u:      // nfs
    case 0x517Bu:      // smb
    case 0xFF534D42u:  // cifs
    case 0xFE534D42u:  // smb2
    case 0x564Cu:      // ncp
    case 0x5346414Fu:  // afs
    case 0x00C36400u:  // ceph
    case 0x73757245u:  // coda
    case 0x01021997u:  // 9p
      return VolumeKind::Network;
    case 0x9660u:      // iso9660
    case 0x15013346u:  // udf
      return VolumeKind::Optical;
    case 0x01021994u:  // tmpfs
    case 0x858458F6u:  // ramfs
      return VolumeKind::Ram;
    // A type not listed above counts as Fixed, so a network file system missing from the list is
    // reported as a local disk.
    default:
      return VolumeKind::Fixed;
  }
}

}  // namespace ov::platform
