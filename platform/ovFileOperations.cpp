/*
 * Copies, moves, deletes and creates files through POSIX calls, reporting a failure by the return
 * value with the cause in errno; the two handle classes also keep the cause in FError. Replacing
 * copies and files made by CreateBeside share one path: the content goes into a temporary file in
 * the target's own folder, which a rename then puts in place, so a reader of the target name sees
 * the old file or the whole new one. The small Fd guard closes descriptors on early returns
 * without disturbing errno. A NewFile has to be ended with Commit, otherwise its destructor
 * deletes what was written.
 */
#include "platform/ovFileOperations.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/ovRetryIo.h"

namespace ov::platform {
namespace {

// An embedded NUL would cut the path short at the kernel boundary.
bool Usable(const std::string& path) noexcept { return !path.empty() && path.find('\0') == std::string::npos; }

// Sets errno and returns false, so that a caller can end with one return statement.
bool Fail(int error) noexcept {
  errno = error;
  return false;
}

// Closes at scope end unless released; keeps errno as it was.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : FFd(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const noexcept { return FFd; }
  int Release() noexcept { return std::exchange(FFd, -1); }
  // Callers read errno after a guard has gone out of scope, so a close on the way out must not
  // overwrite the cause of the failure. Fd becomes the new owner of the descriptor passed in.
  void Reset(int fd = -1) noexcept {
    if (FFd >= 0) {
      const int saved = errno;
      close(FFd);
      errno = saved;
    }
    FFd = fd;
  }

 private:
  int FFd;
};

// The folder part ("." when there is none) and the name of Path.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// One path component that stays in the folder it is opened in: "..", or a part holding "/", would
// let a caller of WalkFolders or CreateTemp step out of it.
bool PlainName(const std::string& part) noexcept {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
         part.find('\0') == std::string::npos;
}

bool WriteAll(int fd, const char* data, std::size_t size) noexcept {
  int error = 0;
  if (TransferAll(size, error, [&](std::size_t done) { return write(fd, data + done, size - done); }) == size)
    return true;
  // A transfer can end short without an error code; EIO then stands in, so that errno is never 0
  // after a failure.
  return Fail(error != 0 ? error : EIO);
}

// All of In from its position on to Out at its position. The kernel copies
// within the file system (copy_file_range) where it can; otherwise, and after
// a partial kernel copy, plain reads and writes go on where it stopped.
bool CopyData(int in, int out) noexcept {
  bool kernel = true;
  std::vector<char> buffer;
  for (;;) {
    if (kernel) {
      // Null offsets make the kernel advance the positions of both descriptors. That is what lets
      // the read loop below take over at the right byte: if 1 GiB was copied before the kernel
      // refuses, read starts at 1 GiB.
      const ssize_t n = copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0);
      if (n > 0) continue;
      if (n == 0) return true;
      if (errno == EINTR) continue;
      // These codes mean that the kernel copy is not available for this pair of files, so plain
      // reads and writes are tried; another code, such as ENOSPC, is a real failure.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM) return false;
      kernel = false;
      // The 256 KiB buffer is made only when the fallback is needed. The function is noexcept, so
      // a failed allocation has to become ENOMEM here.
      try {
        buffer.resize(std::size_t(1) << 18);
      } catch (...) {
        return Fail(ENOMEM);
      }
    }
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) return false;
  }
}

// Content, permission bits and times of the source (its stat St) into Out.
bool FillCopy(int in, int out, const struct stat& st) noexcept {
  if (!CopyData(in, out)) return false;
  // Only the nine permission bits are carried over; set-user-ID, set-group-ID and sticky bits are
  // dropped. A read-only source is no obstacle, since Out is already open for writing. The times
  // come last because writing the content would change them again.
  if (fchmod(out, st.st_mode & 0777) != 0) return false;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return futimens(out, times) == 0;
}

// A new hidden temporary file in Folder named after Name, created with Mode
// (the umask applies); its descriptor, with TempName its name in Folder, or -1.
int CreateTemp(int folder, const std::string& name, mode_t mode, std::string& tempName) noexcept {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  try {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string candidate(1, '.');
      // The name is cut to 200 bytes, so the result is at most 1 + 200 + 5 + 8 = 214 bytes, below
      // the usual limit of 255 for a file name.
      candidate.append(name, 0, 200);
      candidate += ".tmp.";
      unsigned long long seed = 0;
      if (getentropy(&seed, sizeof seed) != 0) return -1;
      // Takes eight base-36 digits from the seed, lowest first: a seed of 37 gives "11000000".
      for (int i = 0; i < 8; ++i, seed /= 36) candidate += kAlphabet[seed % 36];
      // O_EXCL makes the kernel decide whether the name is free; a name already taken (EEXIST)
      // leads to another try with a fresh seed, up to 100 in all.
      const int fd = openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd >= 0) {
        tempName = std::move(candidate);
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
  errno = EEXIST;
  return -1;
}

// Opens Source for reading when it is a regular file (links followed).
int OpenSource(const std::string& source, struct stat& st) noexcept {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the check for a regular
  // file below then turns it away.
  Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (in.Get() < 0) return -1;
  if (fstat(in.Get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  return in.Release();
}

// What is at Path may be replaced by a file: nothing, a link, or a regular
// file whose owner write bit is set.
bool Replaceable(const std::string& path) noexcept {
  struct stat st {};
  // lstat judges a link itself and not what it points to, because a rename replaces the link.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
  // A rename needs write permission on the folder only, so without this test a read-only file
  // would be replaced silently.
  if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return Fail(EACCES);
  return true;
}

// Opens Root and walks the folders Parts[0 .. count - 1] below it, making
// the missing ones; the descriptor of the last one, or -1.
int WalkFolders(const std::string& root, const std::vector<std::string>& parts, std::size_t count) noexcept {
  if (!Usable(root)) {
    errno = ENOENT;
    return -1;
  }
  Fd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return -1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& part = parts[i];
    if (!PlainName(part)) {
      errno = EINVAL;
      return -1;
    }
    // EEXIST covers a file of that name as well; O_DIRECTORY in the open that follows rejects it.
    if (mkdirat(dir.Get(), part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    // O_NOFOLLOW: a link on the way, made by anyone, never leads outside Root.
    const int next = openat(dir.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    dir.Reset(next);
  }
  return dir.Release();
}

}  // namespace

// Tries to create the destination first and looks at what is there only when that fails with
// EEXIST, so a new file needs no temporary name. On a failure the incomplete file is removed and
// errno tells the first cause, not that of the clean-up.
bool CopyRegularFile(const std::string& source, const std::string& destination, CopyExisting existing) noexcept {
  if (!Usable(source) || !Usable(destination)) return Fail(ENOENT);
  struct stat st {};
  Fd in(OpenSource(source, st));
  if (in.Get() < 0) return false;

  // Mode 0600 keeps the content from other users until FillCopy sets the source's permission bits.
  Fd out(open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.Get() >= 0) {
    // A write error may show up only at close, so its result counts too. Release comes first so
    // that the guard does not close the same descriptor number again.
    if (FillCopy(in.Get(), out.Get(), st) && close(out.Release()) == 0) return true;
    const int error = errno;
    unlink(destination.c_str());
    return Fail(error);
  }
  if (errno != EEXIST) return false;
  if (existing == CopyExisting::Fail) return Fail(EEXIST);
  if (!Replaceable(destination)) return false;

  try {
    const auto [folderPath, name] = SplitPath(destination);
    Fd folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) return false;
    std::string temp;
    // The temporary file lies in the destination's folder because rename works only within one
    // file system.
    out.Reset(CreateTemp(folder.Get(), name, 0600, temp));
    if (out.Get() < 0) return false;
    if (FillCopy(in.Get(), out.Get(), st) && close(out.Release()) == 0 &&
        renameat(folder.Get(), temp.c_str(), folder.Get(), name.c_str()) == 0)
      return true;
    const int error = errno;
    unlinkat(folder.Get(), temp.c_str(), 0);
    return Fail(error);
  } catch (...) {
    return Fail(ENOMEM);
  }
}

// Renames where possible. Across file systems (EXDEV) a regular file is copied and the source then
// removed; folders, links and other kinds fail with EXDEV. When removing the source fails, the
// result is false although the copy is complete, and both files exist.
bool MoveEntry(const std::string& source, const std::string& destination, bool replace) noexcept {
  if (!Usable(source) || !Usable(destination)) return Fail(ENOENT);
  if (replace) {
    if (!Replaceable(destination)) return false;
    if (rename(source.c_str(), destination.c_str()) == 0) return true;
  } else {
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the no-replace rename: test, then rename.
      struct stat st {};
      if (lstat(destination.c_str(), &st) == 0) return Fail(EEXIST);
      if (rename(source.c_str(), destination.c_str()) == 0) return true;
    }
  }
  // Here errno comes from the last rename that failed, including the plain one of the fallback
  // above.
  if (errno != EXDEV) return false;
  struct stat st {};
  if (lstat(source.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return Fail(EXDEV);
  if (!CopyRegularFile(source, destination, replace ? CopyExisting::Replace : CopyExisting::Fail)) return false;
  return unlink(source.c_str()) == 0;
}

bool RemoveFile(const std::string& path) noexcept {
  if (!Usable(path)) return Fail(ENOENT);
  return unlink(path.c_str()) == 0;
}

// Changes the owner's write bit only: 0644 becomes 0444 and back, while write bits of group and
// others stay. A link is left alone and counts as success, since chmod would follow it to its
// target. An unchanged mode skips the call.
bool SetReadOnly(const std::string& path, bool readOnly) noexcept {
  if (!Usable(path)) return Fail(ENOENT);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;
  const mode_t mode = readOnly ? (st.st_mode & ~mode_t(S_IWUSR)) : (st.st_mode | S_IWUSR);
  if ((mode & 07777) == (st.st_mode & 07777)) return true;
  return chmod(path.c_str(), mode & 07777) == 0;
}

// --- RandomAccessFile -------------------------------------------------------------

RandomAccessFile::~RandomAccessFile() { Close(); }

RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept
    : FFd(std::exchange(other.FFd, -1)), FError(other.FError) {}

// Closes the file held so far, which also gives up its lock, before taking over the other's
// descriptor; the other is left closed.
RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&& other) noexcept {
  if (this != &other) {
    Close();
    FFd = std::exchange(other.FFd, -1);
    FError = other.FError;
  }
  return *this;
}

RandomAccessFile RandomAccessFile::OpenExisting(const std::string& path) noexcept {
  RandomAccessFile f;
  if (!Usable(path)) {
    f.FError = ENOENT;
    return f;
  }
  Fd fd(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  struct stat st {};
  if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0) {
    f.FError = errno;
    return f;
  }
  // The owner's write bit is tested because a privileged process can open a read-only file for
  // writing anyway. The lock is advisory and exclusive, and is not waited for: a file locked
  // through another open fails at once with EWOULDBLOCK.
  if (!S_ISREG(st.st_mode)) f.FError = EINVAL;
  else if ((st.st_mode & S_IWUSR) == 0) f.FError = EACCES;
  else if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) f.FError = errno;
  if (f.FError != 0) {
    errno = f.FError;
    return f;
  }
  f.FFd = fd.Release();
  return f;
}

// Returns the bytes read, 0 on a closed object. pread takes its own offset, so reads and writes do
// not depend on a shared file position; after a partial transfer it goes on at offset + done.
std::size_t RandomAccessFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) noexcept {
  if (FFd < 0) return 0;
  return TransferAll(size, FError, [&](std::size_t done) {
    return pread(FFd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
  });
}

std::size_t RandomAccessFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) noexcept {
  if (FFd < 0) return 0;
  return TransferAll(size, FError, [&](std::size_t done) {
    return pwrite(FFd, static_cast<const char*>(data) + done, size - done, static_cast<off_t>(offset + done));
  });
}

// Also lengthens: a size beyond the end adds zero bytes.
bool RandomAccessFile::Truncate(std::uint64_t size) noexcept {
  if (FFd < 0) return Fail(EBADF);
  if (ftruncate(FFd, static_cast<off_t>(size)) == 0) return true;
  FError = errno;
  return false;
}

// fdatasync waits for the data and the metadata needed to read it back, such as a new size, but
// not for the time stamps.
bool RandomAccessFile::Sync() noexcept {
  if (FFd < 0) return Fail(EBADF);
  if (fdatasync(FFd) == 0) return true;
  FError = errno;
  return false;
}

bool RandomAccessFile::Close() noexcept {
  if (FFd < 0) return false;
  // FFd is cleared before the result is known, because Linux frees the descriptor even when close
  // reports an error; a second close could hit a file opened since. Closing twice returns false.
  const bool ok = close(std::exchange(FFd, -1)) == 0;
  if (!ok) FError = errno;
  return ok;
}

// --- NewFile ------------------------------------------------------------------------

NewFile::~NewFile() { Discard(); }

NewFile::NewFile(NewFile&& other) noexcept
    : FFd(std::exchange(other.FFd, -1)),
      FDir(std::exchange(other.FDir, -1)),
      FName(std::move(other.FName)),
      FTarget(std::move(other.FTarget)),
      FError(other.FError) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    Discard();
    FFd = std::exchange(other.FFd, -1);
    FDir = std::exchange(other.FDir, -1);
    FName = std::move(other.FName);
    FTarget = std::move(other.FTarget);
    FError = other.FError;
  }
  return *this;
}

// Creates the file directly under its final name and fails with EEXIST if that is taken. For parts
// "a", "b", "c.txt" it walks or makes a and b, then creates c.txt in b. FTarget stays empty, which
// tells Commit that no rename is due.
NewFile NewFile::CreateBelow(const std::string& root, const std::vector<std::string>& parts) noexcept {
  NewFile f;
  try {
    if (parts.empty() || !PlainName(parts.back())) {
      f.FError = EINVAL;
      return f;
    }
    Fd dir(WalkFolders(root, parts, parts.size() - 1));
    if (dir.Get() < 0) {
      f.FError = errno;
      return f;
    }
    const int fd = openat(dir.Get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      f.FError = errno;
      return f;
    }
    f.FName = parts.back();
    f.FFd = fd;
    f.FDir = dir.Release();
  } catch (...) {
    f.FError = ENOMEM;
  }
  return f;
}

// Writes under a temporary name in the target's folder; the target is not touched before Commit.
// The folder must exist already. FDir stays open so that the later rename or removal happens in
// this same folder, even if its path has changed.
NewFile NewFile::CreateBeside(const std::string& target) noexcept {
  NewFile f;
  try {
    if (!Usable(target)) {
      f.FError = ENOENT;
      return f;
    }
    auto [folderPath, name] = SplitPath(target);
    if (!PlainName(name)) {
      f.FError = EINVAL;
      return f;
    }
    Fd dir(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) {
      f.FError = errno;
      return f;
    }
    std::string temp;
    const int fd = CreateTemp(dir.Get(), name, 0666, temp);
    if (fd < 0) {
      f.FError = errno;
      return f;
    }
    f.FFd = fd;
    f.FDir = dir.Release();
    f.FName = std::move(temp);
    f.FTarget = std::move(name);
  } catch (...) {
    f.FError = ENOMEM;
  }
  return f;
}

bool NewFile::Write(const void* data, std::size_t size) noexcept {
  // When creation failed, its stored cause is reported again here, so a caller may check at the
  // first write or at Commit.
  if (FFd < 0) return Fail(FError != 0 ? FError : EBADF);
  if (WriteAll(FFd, static_cast<const char*>(data), size)) return true;
  FError = errno;
  return false;
}

// Closes first, so that a late write error prevents the rename, then gives a file from
// CreateBeside its target name. On failure the file is removed. Both descriptors are given up
// either way, so the destructor has nothing left to do.
bool NewFile::Commit() noexcept {
  if (FFd < 0) return Fail(FError != 0 ? FError : EBADF);
  bool ok = close(std::exchange(FFd, -1)) == 0;
  if (ok && !FTarget.empty()) ok = renameat(FDir, FName.c_str(), FDir, FTarget.c_str()) == 0;
  if (!ok) {
    FError = errno;
    unlinkat(FDir, FName.c_str(), 0);
  }
  close(std::exchange(FDir, -1));
  // unlinkat and close may have changed errno, so the stored cause is put back.
  errno = FError;
  return ok;
}

void NewFile::Discard() noexcept {
  const int saved = errno;
  // An open FFd marks a file not yet committed; only such a file is deleted. After Commit, or in a
  // moved-from object, this does nothing.
  if (FFd >= 0) {
    close(std::exchange(FFd, -1));
    unlinkat(FDir, FName.c_str(), 0);
  }
  if (FDir >= 0) close(std::exchange(FDir, -1));
  errno = saved;
}

// Folders that exist already count as success, and an empty list only checks that Root can be
// opened.
bool MakeFoldersBelow(const std::string& root, const std::vector<std::string>& parts) noexcept {
  const int dir = WalkFolders(root, parts, parts.size());
  if (dir < 0) return false;
  close(dir);
  return true;
}

}  // namespace ov::platform
