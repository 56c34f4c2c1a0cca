// Test helper: a fresh folder below the temporary folder ($TMPDIR, else /tmp)
// for one test or fixture, removed with everything in it when it goes; and
// whole files read and written as bytes.
#pragma once

#include <string>
#include <string_view>

namespace ov::test {

class TempFolder {
 public:
  // Raises std::runtime_error when the folder cannot be made.
  TempFolder();
  // Removes the folder and all in it, also where a test took the write or
  // search permission away; errors are ignored.
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder, without a trailing "/".
  const std::string& Path() const { return FPath; }
  // Path() + "/" + Name; File("") is the folder with a trailing "/".
  std::string File(std::string_view name) const;
  // Writes Bytes to File(Name), replacing what was there; gives File(Name).
  std::string Write(std::string_view name, std::string_view bytes) const;
  // The bytes of File(Name); empty when it cannot be read.
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;

 private:
  std::string FPath;
};

// The bytes of the file at Path; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Writes Bytes to the file at Path, replacing what was there.
void WriteFileBytes(const std::string& path, std::string_view bytes);

// The permission bits of Path (links followed); 0 when it cannot be examined.
unsigned ModeOf(const std::string& path);

// The process's umask for a scope (child processes started meanwhile inherit
// it).
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  unsigned FSaved;
};

}  // namespace ov::test
