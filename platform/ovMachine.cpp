/*
 * Turns POSIX, Linux and /proc queries into plain values, so that a failed call becomes false, an
 * empty text, nullopt or a default count. The lookups build on one another: XdgUserDir finds its
 * file through ConfigHome, which falls back on HomeFolder, and that on CurrentUser and AccountOf
 * when HOME gives nothing. Nothing is cached, so each call asks the system again. Calls that can
 * answer in part or find the buffer too small run in loops that continue or grow the buffer.
 */
#include "platform/ovMachine.h"

#include <fcntl.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace ov::platform {
namespace {

// Succeeds only with the full count: end of file or a read error ends the loop early, and the
// final comparison turns that into false.
bool ReadUrandom(unsigned char* out, std::size_t size) noexcept {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return done == size;
}

// Empty when neither the variable nor a home folder is known; XdgUserDir then skips the file and
// goes straight to the environment.
std::string ConfigHome() {
  // The XDG rules ignore a relative setting.
  const auto configured = GetEnv("XDG_CONFIG_HOME");
  if (configured && !configured->empty() && (*configured)[0] == '/') return *configured;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

// The value of one line VAR="value" of user-dirs.dirs, with the shell escapes
// the file may use undone; nullopt for a line of another form.
std::optional<std::string> QuotedValue(const std::string& line, std::size_t valueStart) {
  if (valueStart >= line.size() || line[valueStart] != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = valueStart + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') return value;
    // The backslash is dropped and the next character taken as it is, so an escaped quote does not
    // end the value: "a\"b" gives a"b. A line without a closing quote runs out of the loop and
    // yields nullopt.
    if (c == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else {
      value += c;
    }
  }
  return std::nullopt;
}

}  // namespace

// getrandom may deliver fewer bytes than asked for, so the loop goes on behind those already
// written. On an error other than an interruption, ReadUrandom fills only the rest. A size of 0
// returns true without a system call.
bool RandomBytes(void* buffer, std::size_t size) noexcept {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadUrandom(out + done, size - done);
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string HostName() {
  // One byte more than gethostname is told of, and zeroed, so the text ends in NUL even if the
  // name fills the space.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

std::string CanonicalHostName(const std::string& host) {
  // c_str() would end at an embedded NUL and the resolver would be asked for a different, shorter
  // name.
  if (host.empty() || host.find('\0') != std::string::npos) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return {};
  // getaddrinfo sets the canonical name in the first entry only. It is copied here because
  // freeaddrinfo releases it with the list.
  std::string name = result->ai_canonname != nullptr ? result->ai_canonname : "";
  freeaddrinfo(result);
  return name;
}

std::optional<UserAccount> CurrentUser() { return AccountOf(geteuid()); }

// The pointers in entry lead into buffer, so the fields are copied into strings before buffer
// goes. ERANGE means the buffer was too small: it doubles until it has reached 1 MiB, for example
// from 4096 in eight steps, after which ERANGE counts as failure. An unknown uid shows as rc 0
// with found null.
std::optional<UserAccount> AccountOf(unsigned uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    break;
  }
  UserAccount account;
  account.Name = entry.pw_name != nullptr ? entry.pw_name : "";
  const std::string gecos = entry.pw_gecos != nullptr ? entry.pw_gecos : "";
  // Without a comma find gives npos, and substr then keeps the whole text.
  account.FullName = gecos.substr(0, gecos.find(','));
  account.Home = entry.pw_dir != nullptr ? entry.pw_dir : "";
  account.Gid = entry.pw_gid;
  return account;
}

std::string UserDescription(unsigned uid) {
  const std::optional<UserAccount> account = AccountOf(uid);
  const std::string number = "uid " + std::to_string(uid);
  return account && !account->Name.empty() ? account->Name + " (" + number + ")" : number;
}

std::optional<std::string> GetEnv(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string HomeFolder() {
  const auto home = GetEnv("HOME");
  if (home && !home->empty()) return *home;
  const auto user = CurrentUser();
  return user ? user->Home : std::string();
}

// With HOME=/home/a, the line XDG_DESKTOP_DIR="$HOME/Desktop" gives /home/a/Desktop for the key
// DESKTOP. A file value that starts with neither $HOME nor a slash is passed over in favour of the
// environment variable, whose value is returned unexpanded.
std::optional<std::string> XdgUserDir(const std::string& key) {
  const std::string variable = "XDG_" + key + "_DIR";
  const std::string config = ConfigHome();
  if (!config.empty()) {
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    std::optional<std::string> value;
    while (std::getline(file, line)) {
      std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line.compare(start, variable.size(), variable) != 0) continue;
      start += variable.size();
      if (start >= line.size() || line[start] != '=') continue;
      // The file is sourced by the shell, so a later line wins.
      if (auto v = QuotedValue(line, start + 1)) value = std::move(v);
    }
    if (value) {
      if (value->rfind("$HOME", 0) == 0) return HomeFolder() + value->substr(5);
      if (!value->empty() && (*value)[0] == '/') return value;
    }
  }
  auto fromEnvironment = GetEnv(variable);
  if (fromEnvironment && !fromEnvironment->empty()) return fromEnvironment;
  return std::nullopt;
}

std::string ErrorMessage(int code) {
  char buffer[512] = {};
  // The GNU form may return a static text instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? text : "";
}

std::optional<std::uint64_t> ResidentBytes() noexcept {
  try {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t sizePages = 0, residentPages = 0;
    // The first two fields count pages, not bytes: total size, then resident. With 4096-byte
    // pages, 500 resident pages give 2048000.
    if (!(statm >> sizePages >> residentPages)) return std::nullopt;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return std::nullopt;
    return residentPages * static_cast<std::uint64_t>(page);
  } catch (...) {
    return std::nullopt;
  }
}

int ProcessorCount() noexcept {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 && n <= INT_MAX ? static_cast<int>(n) : 1;
}

// readlink neither terminates the text nor reports truncation, so a result that fills the buffer
// exactly may be cut and is read again with twice the room. The last attempt uses 65536 bytes.
std::string ExecutablePath() {
  std::vector<char> buffer(1024);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
    if (buffer.size() >= (1u << 16)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace ov::platform
