/*
 * Turns an address and port into a listening TCP socket held by a move-only owner.
 * OpenListeningSocket creates the owner first and then takes the steps in the order the kernel
 * needs, options before bind and bind before listen. An exception at any step therefore closes the
 * descriptor through the owner's destructor. The port is read back last, when the system has
 * settled it.
 */
#include "platform/ovHttpListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace ov::http {
namespace {

// The kernel clamps it to net.core.somaxconn.
constexpr int kListenBacklog = 4096;

std::string SystemMessage(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

ListeningSocket::ListeningSocket(ListeningSocket&& o) noexcept
    : FFd(std::exchange(o.FFd, -1)), FV6(o.FV6), FPort(o.FPort) {}

// Swaps the descriptors instead of closing one here: the old one passes to o, whose destructor
// closes it.
ListeningSocket& ListeningSocket::operator=(ListeningSocket&& o) noexcept {
  std::swap(FFd, o.FFd);
  FV6 = o.FV6;
  FPort = o.FPort;
  return *this;
}

ListeningSocket::~ListeningSocket() {
  if (FFd >= 0) ::close(FFd);
}

int ListeningSocket::Duplicate() const {
  // Sets close-on-exec in the same call, so that a process started by another thread meanwhile
  // cannot inherit the descriptor.
  const int fd = ::fcntl(FFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("HTTP server cannot duplicate a listening socket: " + SystemMessage(errno));
  return fd;
}

ListeningSocket OpenListeningSocket(const std::string& address, std::uint16_t port, std::chrono::milliseconds deferFor,
                                    int* failedErrno) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  // Both pointers view the same storage, and only the one matching the address family is
  // meaningful.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  ListeningSocket l;
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof *v6;
    l.FV6 = true;
  } else {
    throw std::runtime_error("HTTP server: \"" + address + "\" is not an IP address");
  }
  const std::string where = (l.FV6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
  auto fail = [&](const char* what) {
    // Saved first, since building the message may change errno.
    const int err = errno;
    if (failedErrno) *failedErrno = err;
    throw std::runtime_error("HTTP server cannot " + std::string(what) + " " + where + ": " + SystemMessage(err));
  };
  // Non-blocking for every duplicate: the reactors accept on their own.
  l.FFd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (l.FFd < 0) fail("open a socket for");
  const int one = 1;
  // Only lets a restart bind over connections of the last run in TIME_WAIT.
  if (::setsockopt(l.FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) fail("set SO_REUSEADDR on");
  // Keeps the IPv6 socket off IPv4 traffic, so that an IPv4 socket can be bound to the same port.
  if (l.FV6 && ::setsockopt(l.FFd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) fail("set IPV6_V6ONLY on");
  if (::bind(l.FFd, reinterpret_cast<sockaddr*>(&storage), size) != 0) fail("bind");
  // A client speaks first, so a connection is handed over once its request
  // is there: it is served in one pass instead of waiting on the reactor.
  const int deferSeconds = std::max(1, static_cast<int>(deferFor.count() / 1000));
  ::setsockopt(l.FFd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
  if (::listen(l.FFd, kListenBacklog) != 0) fail("listen on");
  // getsockname takes the buffer's full size and overwrites storage, which v4 and v6 still point
  // into.
  size = sizeof storage;
  if (::getsockname(l.FFd, reinterpret_cast<sockaddr*>(&storage), &size) != 0) fail("read the port of");
  l.FPort = ntohs(l.FV6 ? v6->sin6_port : v4->sin_port);
  return l;
}

}  // namespace ov::http
