/*
 * Looks up request headers and reads files by offset without keeping them open. Open records a
 * file's device, inode and size and closes it; ReadAt opens the path again and compares device and
 * inode before reading, so a path that now names another file fails.
 */
#include "platform/ovHttpMessage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace ov::http {

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [n, v] : Headers) {
    // The size check comes first because std::equal reads as many characters of name as n has.
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  }
  return {};
}

namespace {

// The descriptor of the regular file at Path (-1 when none), and its status.
int OpenRegular(const std::string& path, struct stat& info) {
  // open() would stop at the null byte and open a different, shorter path.
  if (path.find('\0') != std::string::npos) return -1;
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::shared_ptr<const FileContent> FileContent::Open(const std::string& path) {
  struct stat info {};
  const int fd = OpenRegular(path, info);
  if (fd < 0) return nullptr;
  ::close(fd);
  return std::shared_ptr<const FileContent>(new FileContent(path, static_cast<std::uint64_t>(info.st_dev),
                                                            static_cast<std::uint64_t>(info.st_ino),
                                                            static_cast<std::uint64_t>(info.st_size)));
}

long long FileContent::ReadAt(std::uint64_t offset, char* into, std::size_t count) const {
  struct stat info {};
  const int fd = OpenRegular(FPath, info);
  if (fd < 0) return -1;
  if (static_cast<std::uint64_t>(info.st_dev) != FDevice || static_cast<std::uint64_t>(info.st_ino) != FInode) {
    ::close(fd);
    // Set after close(), which could overwrite it.
    errno = ESTALE;
    return -1;
  }
  std::size_t done = 0;
  while (done < count) {
    // pread may return less than asked: after 300 of 1000 bytes the next call asks for 700 at
    // offset + 300.
    const ssize_t n = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  ::close(fd);
  return static_cast<long long>(done);
}

}  // namespace ov::http
