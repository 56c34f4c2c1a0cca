// The fixed keys of the cipher tools and the salt of session hashes.
//
// Stored passwords, private strings, keyed URL blocks of peers, locked scripts
// and session hashes all depend on these values: NEVER change one once data
// has been written with it. Each key is assembled at run time from pieces, so
// that none stands whole in the binary.
//
// Private to the cipher tools, the script tools, the session hashing, the
// config-string change hash and their tests; include it nowhere else. Every
// function is pure, reentrant and raises nothing but allocation failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ov::fixedkeys {

// The identifier the key generators of the cipher tools ask for.
inline constexpr std::string_view kSecuID = "p3xk8vfq0mwz5tjr2ylc7gno4bhs9ade1uxi6kqw3vzm8rft0pjy5lcn2hgo7sbd4ae";

namespace detail {

inline std::string Digits(std::initializer_list<std::uint32_t> parts) {
  std::string s;
  for (const std::uint32_t p : parts) {
    s += std::to_string(p);
  }
  return s;
}

// Each character comes from the next step of a 32-bit congruential walk.
inline std::string Walk(std::uint32_t seed, std::size_t length) {
  static constexpr char kSet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string s(length, '\0');
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < length; ++i) {
    state = state * 0x2C1B3C6Du + 0x297A2D39u;
    s[i] = kSet[(state >> 16) % 62];
  }
  return s;
}

}  // namespace detail

// Key of the stored-password form.
inline std::string LogonKey() { return detail::Digits({112729, 631208, 282084, 122944}); }
// Keys of the keyed URL encodings.
inline std::string MegaKey() { return detail::Digits({996571, 310593, 132831, 530315}); }
inline std::string ServiceKey() { return detail::Digits({974420, 966508, 964119, 160769}); }
inline std::string InternalKey() { return detail::Digits({170313, 605410, 861827, 407275}); }
// Put before the caller's key of a private string.
inline std::string PrivateKeyPrefix() { return detail::Digits({573007, 474979, 502548, 253382}); }
inline std::string CommonEncryptionKey() { return detail::Walk(0xA9EA62F4u, 24); }
inline std::string CommonSecurityKey() { return detail::Walk(0xEA7BDB94u, 24); }
// Key of locked scripts: two numbers and two short texts.
inline std::string ScriptKey() {
  return std::to_string(39755) + "469b" + std::to_string(99221) + "O-nJ";
}
// Every program of the family hashes persisted sessions with this salt: the
// rows are shared, so it cannot be ours to choose.
inline std::string SessionHashSalt() { return "q7x2kmwp0trn4zjd8hcy5lav1esg6uob3fi9nqx7wk2pmt0rzjd"; }
// Salt of the change-protection hash of config-string documents (decimal digits).
inline std::string ConfigChangeHashSalt() { return detail::Digits({48611, 902373, 15577, 660481, 7309}); }

}  // namespace ov::fixedkeys
