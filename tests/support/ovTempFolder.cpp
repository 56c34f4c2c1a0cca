/*
 * Makes a uniquely named folder, hands out paths below it and removes the whole tree when the
 * object ends. Write and Read build their path with File and leave the work to the free functions,
 * which do not raise when a file cannot be opened.
 */
#include "support/ovTempFolder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace ov::test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  if (pattern.back() != '/') pattern += '/';
  pattern += "ovtest-XXXXXX";
  // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  FPath = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(FPath, ec);
  if (!ec) return;
  // Give the owner's permissions back to every folder, then try again.
  fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::recursive_directory_iterator it(FPath, fs::directory_options::skip_permission_denied, ec);
  // Each folder is visited before the iterator opens it, so its permissions are back in time for
  // the descent. symlink_status keeps links to folders out, whose targets may lie outside the
  // tree.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->symlink_status(ignored).type() == fs::file_type::directory) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(FPath, ec);
}

std::string TempFolder::File(std::string_view name) const { return FPath + "/" + std::string(name); }

std::string TempFolder::Write(std::string_view name, std::string_view bytes) const {
  std::string path = File(name);
  WriteFileBytes(path, bytes);
  return path;
}

std::string TempFolder::Read(std::string_view name) const { return ReadFileBytes(File(name)); }

bool TempFolder::Exists(std::string_view name) const { return fs::exists(File(name)); }

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  // The mask drops the file type and keeps the set-id and sticky bits: 0100640 gives 0640.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

ScopedUmask::ScopedUmask(unsigned mask) : FSaved(::umask(static_cast<mode_t>(mask))) {}
// The umask belongs to the whole process, so nested scopes must end in reverse order.
ScopedUmask::~ScopedUmask() { ::umask(static_cast<mode_t>(FSaved)); }

}  // namespace ov::test
