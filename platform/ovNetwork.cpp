/*
 * Wraps the resolver, a trial socket and the inet_pton/inet_ntop conversions. Address texts are
 * parsed to binary first and then printed, split into groups or made into a key, so different
 * spellings of one address give one result. The text form of PeerShareKeyOf brings IPv4 into the
 * IPv4-mapped layout and hands it to the byte form, which alone decides what is cut.
 */
#include "platform/ovNetwork.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace ov::platform {

std::optional<std::vector<std::string>> HostIPv4Addresses() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return std::nullopt;
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) addresses.emplace_back(text);
  }
  freeaddrinfo(found);
  return addresses;
}

// The trial socket is closed before returning, so the answer reserves nothing and another process
// may take the port afterwards. Port 0 passes the range check and lets the system choose a port.
bool TcpPortIsFree(int port) {
  if (port < 0 || port > 65535) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && listen(fd, 1) == 0;
  close(fd);
  return ok;
}

std::optional<std::string> CanonicalIPAddress(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    char out[INET_ADDRSTRLEN] = {};
    return std::string(inet_ntop(AF_INET, &v4, out, sizeof(out)));
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    in_addr mapped{};
    std::memcpy(&mapped, &v6.s6_addr[12], 4);
    char out[INET_ADDRSTRLEN] = {};
    return std::string(inet_ntop(AF_INET, &mapped, out, sizeof(out)));
  }
  char out[INET6_ADDRSTRLEN] = {};
  return std::string(inet_ntop(AF_INET6, &v6, out, sizeof(out)));
}

std::optional<std::array<std::uint16_t, 8>> IPv6Groups(const std::string& text) {
  in6_addr v6{};
  if (text.find('\0') != std::string::npos || inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
  std::array<std::uint16_t, 8> groups{};
  // The bytes are in network order, high byte first: 0x20 and 0x01 make the group 0x2001.
  for (std::size_t i = 0; i < 8; ++i)
    groups[i] = static_cast<std::uint16_t>(v6.s6_addr[2 * i] << 8 | v6.s6_addr[2 * i + 1]);
  return groups;
}

PeerShareKey PeerShareKeyOf(const std::array<unsigned char, 16>& ipv6Bytes) {
  PeerShareKey key = ipv6Bytes;
  in6_addr v6{};
  std::memcpy(&v6, ipv6Bytes.data(), sizeof v6);
  // 2001:db8:1:2:3:4:5:6 becomes 2001:db8:1:2::. Mapped addresses are left whole, since their
  // first eight bytes are all zero and cutting them would put every IPv4 peer under one key.
  if (!IN6_IS_ADDR_V4MAPPED(&v6)) std::fill(key.begin() + 8, key.end(), 0);
  return key;
}

std::optional<PeerShareKey> PeerShareKeyOf(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::array<unsigned char, 16> bytes{};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    bytes[10] = bytes[11] = 0xFF;
    std::memcpy(bytes.data() + 12, &v4, 4);
  } else if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) {
    return std::nullopt;
  }
  return PeerShareKeyOf(bytes);
}

// In keys made by PeerShareKeyOf one half is zero: a for IPv4, b for a cut IPv6 address. The
// multiplier is odd, so different /64 networks keep different products modulo 2^64.
std::size_t PeerShareKeyHash::operator()(const PeerShareKey& key) const noexcept {
  std::uint64_t a, b;
  std::memcpy(&a, key.data(), 8);
  std::memcpy(&b, key.data() + 8, 8);
  return std::hash<std::uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
}

}  // namespace ov::platform
