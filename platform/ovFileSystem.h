// The file system as the file toolbox needs it: entries and their kinds,
// folder listings, folder creation and removal, exclusive opens, file contents
// under sharing locks, sizes, times and owners, free space and the temporary
// folder. Paths are UTF-8 and passed to the kernel unchanged.
//
// Every function is stateless, reentrant and safe from any thread; none
// raises. A path holding a NUL byte names nothing: every function treats it
// as missing or fails on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ovClock.h"

namespace ov::platform {

enum class EntryKind {
  Missing,       // nothing there, or a path that cannot be examined
  File,          // a regular file, reached directly or through links
  Folder,        // a real folder, not a link
  LinkToFolder,  // a symbolic link that ends at a folder
  Other          // device, pipe, socket or a link that ends nowhere
};

struct EntryInfo {
  EntryKind Kind = EntryKind::Missing;
  bool IsLink = false;    // the entry itself is a symbolic link
  bool ReadOnly = false;  // a file or folder its owner may not write
};

struct FolderEntry {
  std::string Name;
  EntryInfo Info;
};

// What Path is, looking at the entry itself (a link is not followed for the
// Folder/LinkToFolder distinction, but is for File/Other).
EntryInfo GetEntryInfo(const std::string& path) noexcept;

// True when Path ends at a folder, following links.
bool IsFolder(const std::string& path) noexcept;

// The entries of Folder but "." and ".." in the order the kernel gives them.
// Nullopt when the folder cannot be opened or read.
std::optional<std::vector<FolderEntry>> ListFolder(const std::string& folder);

// Folders and files that hold what only their owner and group may read
// (password digests, session tokens, callers' addresses): whoever creates
// one gives it exactly these modes, whatever the umask.
inline constexpr unsigned kPrivateFolderMode = 0750;
inline constexpr unsigned kPrivateFileMode = 0640;

// What the programs make for others to read (the installation root, sys/,
// the published files) is never writable by group or others, whatever umask
// they were started with: adds those bits to the process's umask. Call at
// start, before other threads make files.
void WithholdWriteFromOthers() noexcept;

// mkdir with Mode (the umask applies); false when it fails, also when
// something exists there already.
bool MakeFolder(const std::string& path, unsigned mode = 0777) noexcept;
// Makes the folder Path with its missing parents, each folder made here with
// exactly Mode whatever the umask (set on the folder made, never through a
// link put in its place); folders that exist keep their modes. True when
// Path is a folder afterwards.
bool MakeFolders(const std::string& path, unsigned mode) noexcept;
// rmdir; false when it fails (not empty, missing, a link, no rights).
bool RemoveFolder(const std::string& path) noexcept;

// Opens the existing file Path (never creating it), for writing or for reading
// and writing, and takes an exclusive advisory lock (flock) without waiting.
// The descriptor, or -1 when the open or the lock fails. Two such opens of one
// file exclude each other, also inside one process; ordinary opens that take
// no lock are not kept out.
int OpenExclusive(const std::string& path, bool readToo) noexcept;
// Closes a descriptor of OpenExclusive; false when it was not open.
bool CloseDescriptor(int fd) noexcept;

// Bytes free for an unprivileged user on the file system holding Path;
// nullopt when Path cannot be examined.
std::optional<std::uint64_t> FreeBytes(const std::string& path) noexcept;

// $TMPDIR when set and not empty, else "/tmp". No separator is added.
std::string TempFolder();

// Replaces the contents of the file Path with Data: written to a temporary
// file beside it, flushed to disk and renamed over it, so a reader sees the
// old or the new file whole and a failure leaves the old one intact. An
// existing file keeps its permission bits (with Narrow, only those NewMode
// also has); a new one gets exactly NewMode when given, else 0666 less the
// umask. False on any failure (the temporary file is then removed). A writer
// killed between write and rename may leave a "<Path>.tmp.*" file.
enum class ExistingMode { Keep, Narrow };
bool ReplaceFileContents(const std::string& path, std::string_view data,
                         std::optional<unsigned> newMode = std::nullopt,
                         ExistingMode existing = ExistingMode::Keep) noexcept;

// --- File contents ------------------------------------------------------------
//
// Sharing between openers is modelled with flock, taken without waiting: a
// Shared lock admits other Shared ones, an Exclusive lock admits nobody that
// locks. Openers that take no lock are not kept out (Linux keeps no one out of
// a file), and do not keep anyone out either.

enum class FileAccess { Read, Write, ReadWrite };
enum class FileLock { None, Shared, Exclusive };
enum class FileDisposition {
  OpenExisting,      // fails when the file is missing
  CreateOrTruncate,  // an existing file is emptied, once the lock is held
  CreateNew          // fails when anything exists there
};

// An open regular file; closes itself. Move-only. One thread at a time.
class FileHandle {
 public:
  FileHandle() noexcept = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens Path. Only regular files open (links followed); a folder, pipe or
  // device fails with EISDIR or EINVAL without blocking. A file whose owner
  // write bit is clear refuses write access with EACCES, also for root. A lock
  // held elsewhere fails with EWOULDBLOCK. On failure IsOpen() is false and
  // Error() holds the errno.
  static FileHandle Open(const std::string& path, FileAccess access, FileLock lock,
                         FileDisposition disposition) noexcept;
  // Opens the file Path for appending (every write goes to the end), taking
  // no lock, creating it with exactly Mode (whatever the umask) when it is
  // missing; an existing file keeps its permission bits. A symbolic link at
  // Path is not followed: it fails with ELOOP. On failure IsOpen() is false
  // and Error() holds the errno.
  static FileHandle OpenForAppend(const std::string& path, unsigned mode) noexcept;

  bool IsOpen() const noexcept { return FFd >= 0; }
  int Error() const noexcept { return FError; }
  // The size now; nullopt when it cannot be read.
  std::optional<std::uint64_t> Size() const noexcept;
  // Reads up to Size bytes at the current position, retrying short reads;
  // the count read (fewer at the end of the file or on an error).
  std::size_t Read(void* buffer, std::size_t size) noexcept;
  // Writes Size bytes, retrying short writes; the count written.
  std::size_t Write(const void* data, std::size_t size) noexcept;
  bool SeekToEnd() noexcept;
  // Cuts the file to Size bytes; false (Error() set) when it cannot.
  bool Truncate(std::uint64_t size) noexcept;
  // Closes now; false when the close reported an error (data may be lost).
  bool Close() noexcept;

 private:
  int FFd = -1;
  int FError = 0;
};

// --- Sizes, times and owners ----------------------------------------------------

struct EntryStat {
  EntryKind Kind = EntryKind::Missing;  // as GetEntryInfo
  std::uint64_t Size = 0;               // of a regular file; 0 for everything else
  WallTime LastWrite{};
  WallTime LastAccess{};
  // The birth time where the file system records it, else the earlier of the
  // last-write and status-change times.
  WallTime Creation{};
};

// Facts of the entry at Path, links followed (a link that ends nowhere is
// described by itself); nullopt when nothing is there.
std::optional<EntryStat> StatEntry(const std::string& path) noexcept;

// Sets the last-access and/or last-write time (nullopt leaves one unchanged)
// of the existing regular file, or with AllowFolder also folder, at Path.
// Holds an Exclusive lock meanwhile, so it fails while anyone else holds a
// lock. Fails for a file whose owner write bit is clear. Linux cannot set a
// birth time. False on any failure.
bool SetEntryTimes(const std::string& path, std::optional<WallTime> lastAccess, std::optional<WallTime> lastWrite,
                   bool allowFolder) noexcept;

// The user name of the account owning Path (links followed), from the user
// database; nullopt when Path is missing or the account has no name.
std::optional<std::string> OwnerName(const std::string& path);

// Creates a new empty file Folder + Prefix + a number of one to four
// upper-case hexadecimal digits + ".TMP" (Folder must end with "/" or be
// empty) and returns its path; "" when none could be made, with Error the
// errno of the last attempt.
std::string CreateNumberedTempFile(const std::string& folder, const std::string& prefix, int& error);

// True when every component of Path fits the kernel's name limit and the
// whole its path limit.
bool FitsPathLimits(const std::string& path) noexcept;

// What kind of medium holds Path, from the file system type.
enum class VolumeKind { NoRoot, Fixed, Network, Optical, Ram };
VolumeKind GetVolumeKind(const std::string& path) noexcept;

}  // namespace ov::platform
