// Facts about the machine, the user and the process: random bytes, host and
// user names, the user's folders, environment values, error texts, memory,
// processors and the executable. Texts are UTF-8.
//
// Every function is stateless, reentrant and safe from any thread (the
// environment is only read); none raises but for allocation failure. Failures
// give the value each comment names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ov::platform {

// Fills Buffer with bytes of the kernel's cryptographic random source
// (getrandom, else /dev/urandom). False when neither delivers; Buffer is then
// unspecified and must not be used.
bool RandomBytes(void* buffer, std::size_t size) noexcept;

// The kernel's host name (gethostname); "" on failure.
std::string HostName();
// The canonical DNS name of Host (getaddrinfo with AI_CANONNAME); "" when the
// resolver gives none. May block on the resolver.
std::string CanonicalHostName(const std::string& host);

// The account the process runs as (effective user id), from the user database.
struct UserAccount {
  std::string Name;
  std::string FullName;  // first field of the comment (GECOS) field; may be ""
  std::string Home;
  unsigned Gid = 0;  // the primary group
};
std::optional<UserAccount> CurrentUser();
// The account of the user id Uid, from the user database; nullopt when it
// has none.
std::optional<UserAccount> AccountOf(unsigned uid);
// Uid for messages: "<name> (uid <n>)", or "uid <n>" without an account.
std::string UserDescription(unsigned uid);

// The value of the environment variable Name; nullopt when it is not set.
std::optional<std::string> GetEnv(const std::string& name);

// $HOME when set and not empty, else the user database's home; "" when
// neither is known.
std::string HomeFolder();

// One folder of the user's XDG user-dirs configuration (Key such as "DESKTOP"
// or "DOCUMENTS"): the entry XDG_<Key>_DIR of
// ${XDG_CONFIG_HOME:-~/.config}/user-dirs.dirs with $HOME expanded, else the
// environment variable of that name; nullopt when neither sets it.
std::optional<std::string> XdgUserDir(const std::string& key);

// The system's message for the error number Code (strerror_r).
std::string ErrorMessage(int code);

// Resident memory of this process in bytes; nullopt when it cannot be read.
std::optional<std::uint64_t> ResidentBytes() noexcept;

// Processors online; at least 1.
int ProcessorCount() noexcept;

// The full path of the running executable; "" when it cannot be read.
std::string ExecutablePath();

}  // namespace ov::platform
