// Listening sockets of the HTTP server: opened, bound and listening, ready
// for every reactor to take a duplicate of.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ov::http {

// Owns one listening socket (non-blocking, close-on-exec).
class ListeningSocket {
 public:
  ListeningSocket() = default;
  ListeningSocket(ListeningSocket&& o) noexcept;
  ListeningSocket& operator=(ListeningSocket&& o) noexcept;
  ~ListeningSocket();

  int Fd() const { return FFd; }
  bool IsV6() const { return FV6; }
  std::uint16_t Port() const { return FPort; }  // as bound: the system's choice for port 0
  // A new descriptor of the same socket (close-on-exec); raises
  // std::runtime_error when none can be made.
  int Duplicate() const;

 private:
  friend ListeningSocket OpenListeningSocket(const std::string&, std::uint16_t, std::chrono::milliseconds, int*);
  int FFd = -1;
  bool FV6 = false;
  std::uint16_t FPort = 0;
};

// Opens Address (an IPv4 or IPv6 literal) on Port (0: a free one) with
// SO_REUSEADDR, IPV6_V6ONLY on IPv6 and a backlog of at least 1,024, never
// SO_REUSEPORT, so that no second process can share the port. The system
// holds a connection that has sent nothing for about DeferFor before it hands
// it over. Raises std::runtime_error naming the address and the reason; the
// errno of the failed call goes to *FailedErrno when given.
ListeningSocket OpenListeningSocket(const std::string& address, std::uint16_t port,
                                    std::chrono::milliseconds deferFor, int* failedErrno = nullptr);

}  // namespace ov::http
