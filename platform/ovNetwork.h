// Addresses of this machine and of texts: the host's own IPv4 addresses, the
// test whether a TCP port can be listened on, the reading of IP address
// texts, and the key a peer counts under for its share of a table.
// Stateless; every function is safe from any thread and raises nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::platform {

// The IPv4 addresses the resolver gives for the machine's host name, dotted,
// in the resolver's order. Nullopt when the name cannot be resolved. May
// block on the resolver.
std::optional<std::vector<std::string>> HostIPv4Addresses();

// True when a listening TCP socket on Port (all IPv4 addresses, no address
// reuse) can be opened and closed again.
bool TcpPortIsFree(int port);

// The canonical text of an IP address (inet_pton/inet_ntop: "::1" for any
// spelling of it, an IPv4-mapped IPv6 address in its IPv4 form); nullopt when
// Text is no address. Nothing is trimmed.
std::optional<std::string> CanonicalIPAddress(const std::string& text);

// The eight 16-bit groups of an IPv6 address text, "::" expanded and an
// IPv4 tail read as the last two groups (inet_pton); nullopt when Text is no
// IPv6 address. Nothing is trimmed.
std::optional<std::array<std::uint16_t, 8>> IPv6Groups(const std::string& text);

// A peer as it counts for its share of what callers fill (connection slots,
// locks): 16 bytes, an IPv4 address in its IPv4-mapped form, an IPv6 address
// cut to its /64, since one host may draw any of the 2^64 addresses of its
// network at will.
using PeerShareKey = std::array<unsigned char, 16>;

// The key of an address given as its 16 IPv6 bytes (IPv4-mapped for IPv4).
PeerShareKey PeerShareKeyOf(const std::array<unsigned char, 16>& ipv6Bytes);
// The key of an address text (IPv4 or IPv6, inet_pton); nullopt when Text is
// no address.
std::optional<PeerShareKey> PeerShareKeyOf(const std::string& text);

struct PeerShareKeyHash {
  std::size_t operator()(const PeerShareKey& key) const noexcept;
};

}  // namespace ov::platform
