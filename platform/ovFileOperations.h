// File operations the copy, move, delete, wipe and unpack toolbox needs
// beyond platform/ovFileSystem.h: whole-file copies, moves that may or may
// not replace, the read-only attribute, files created strictly below a folder,
// and positioned reads and writes.
//
// "Read-only" is the owner write bit, as in ovFileSystem.h: it counts for
// root too, so a read-only destination is never replaced and a read-only file
// is never opened for writing here.
//
// Every function is stateless, reentrant and safe from any thread; none
// raises. A failing function leaves errno telling why (also through the
// objects' Error()). Paths are UTF-8, passed to the kernel unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ov::platform {

enum class CopyExisting {
  Fail,    // an existing destination (anything there, a dangling link too) fails with EEXIST
  Replace  // an existing regular file or link is replaced whole; a read-only one fails with EACCES
};

// Copies the regular file Source (links followed) to Destination: content,
// permission bits and the last-access and last-write times. A new destination
// is written in place and removed again when the copy fails; one that
// replaces an existing file is written beside it and renamed over it, so the
// old file stays whole until the new one is. False on any failure.
bool CopyRegularFile(const std::string& source, const std::string& destination, CopyExisting existing) noexcept;

// Renames Source (a file, a link or a folder) to Destination. Without Replace
// anything at Destination makes it fail with EEXIST; with Replace an existing
// regular file or link is replaced (a read-only file fails with EACCES), a
// folder never. Across file systems a regular file is copied (CopyRegularFile)
// and then removed; other kinds fail with EXDEV.
bool MoveEntry(const std::string& source, const std::string& destination, bool replace) noexcept;

// Removes the directory entry Path (a file or a link, never a folder).
bool RemoveFile(const std::string& path) noexcept;

// Sets (ReadOnly) or clears the owner write bit of the file or folder Path.
// A link has no attribute of its own: nothing happens, its target keeps its
// bits.
bool SetReadOnly(const std::string& path, bool readOnly) noexcept;

// A file opened for positioned reading and writing. Move-only; closes itself.
// One thread at a time.
class RandomAccessFile {
 public:
  RandomAccessFile() noexcept = default;
  ~RandomAccessFile();
  RandomAccessFile(RandomAccessFile&& other) noexcept;
  RandomAccessFile& operator=(RandomAccessFile&& other) noexcept;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  // Opens the existing regular file Path for reading and writing. A link is
  // not followed (it fails with ELOOP), nor is a read-only file opened (EACCES).
  static RandomAccessFile OpenExisting(const std::string& path) noexcept;

  bool IsOpen() const noexcept { return FFd >= 0; }
  int Error() const noexcept { return FError; }
  // Up to Size bytes at Offset, retrying short reads; the count read (fewer
  // at the end of the file or on an error).
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) noexcept;
  // Size bytes at Offset, retrying short writes; the count written.
  std::size_t WriteAt(std::uint64_t offset, const void* data, std::size_t size) noexcept;
  // Cuts or extends the file to Size bytes.
  bool Truncate(std::uint64_t size) noexcept;
  // Flushes the written data to the disk (fdatasync).
  bool Sync() noexcept;
  // Closes now; false when the close reported an error.
  bool Close() noexcept;

 private:
  int FFd = -1;
  int FError = 0;
};

// A file this process creates and fills from its start. Move-only; a file
// that is neither committed nor closed successfully is removed again when
// the object goes. One thread at a time.
class NewFile {
 public:
  NewFile() noexcept = default;
  ~NewFile();
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates Root/Parts[0]/.../Parts[n-1] (the last part the file, the others
  // folders, made when missing), never leaving Root: every part must be a
  // plain name (not "", "." or ".."), no folder on the way may be a link, and
  // the file itself must not exist (EEXIST; a link there counts). Root must
  // be an existing folder.
  static NewFile CreateBelow(const std::string& root, const std::vector<std::string>& parts) noexcept;
  // Creates a temporary file in the folder of Target, to be renamed to
  // Target by Commit.
  static NewFile CreateBeside(const std::string& target) noexcept;

  bool IsOpen() const noexcept { return FFd >= 0; }
  int Error() const noexcept { return FError; }
  // Size bytes at the end, retrying short writes; false when not all went.
  bool Write(const void* data, std::size_t size) noexcept;
  // CreateBelow: closes the file and keeps it. CreateBeside: closes it and
  // renames it over its target. False (the file removed) on failure.
  bool Commit() noexcept;
  // Closes and removes the file.
  void Discard() noexcept;

 private:
  int FFd = -1;
  int FDir = -1;        // the folder holding the file
  std::string FName;    // the file's name in FDir
  std::string FTarget;  // CreateBeside: the name to rename to
  int FError = 0;
};

// Creates the folders Root/Parts[0]/... as CreateBelow does for the folders
// on a file's way; existing real folders are fine, links are refused.
bool MakeFoldersBelow(const std::string& root, const std::vector<std::string>& parts) noexcept;

}  // namespace ov::platform
