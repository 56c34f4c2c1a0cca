/*
 * Opens listening sockets on loopback addresses and asks the kernel, through getsockopt and fcntl,
 * whether they carry the expected options. A second test keeps one port occupied and checks that
 * failed opens throw an error whose text names the address. Port 0 lets the system choose a free
 * port, so the tests need no fixed one.
 */
#include "platform/ovHttpListener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;
using ov::http::OpenListeningSocket;

// The start value -1 differs from the 0 and 1 that the exact comparisons expect, and a failed call
// is also reported here.
int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, name, &value, &len), 0);
  return value;
}

TEST(ovHttpListener, SocketOptionsPerFamily) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    const auto l = OpenListeningSocket(address, 0, 5s);
    ASSERT_GE(l.Fd(), 0);
    EXPECT_NE(l.Port(), 0);
    EXPECT_EQ(l.IsV6(), std::string(address) == "::1");
    EXPECT_EQ(IntOption(l.Fd(), SOL_SOCKET, SO_ACCEPTCONN), 1);
    EXPECT_NE(IntOption(l.Fd(), SOL_SOCKET, SO_REUSEADDR), 0);
    EXPECT_EQ(IntOption(l.Fd(), SOL_SOCKET, SO_REUSEPORT), 0);
    // IPV6_V6ONLY is asked of the IPv6 socket alone; for IPv4 the constant 1 makes the comparison
    // pass.
    EXPECT_EQ(l.IsV6() ? IntOption(l.Fd(), IPPROTO_IPV6, IPV6_V6ONLY) : 1, 1);
    EXPECT_NE(::fcntl(l.Fd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(l.Fd(), F_GETFD) & FD_CLOEXEC, 0);

    const int dup = l.Duplicate();
    EXPECT_NE(dup, l.Fd());
    EXPECT_EQ(IntOption(dup, SOL_SOCKET, SO_ACCEPTCONN), 1);
    EXPECT_NE(::fcntl(dup, F_GETFD) & FD_CLOEXEC, 0);
    ::close(dup);
  }
}

TEST(ovHttpListener, FailuresNameTheAddress) {
  // Must stay open to the end of the test: the first case and the wildcard check at the end need
  // its port occupied.
  const auto taken = OpenListeningSocket("127.0.0.1", 0, 1s);
  const std::string port = std::to_string(taken.Port());
  struct Case {
    std::string Address;
    std::uint16_t Port;
    std::string Says;
  } cases[] = {
      {"127.0.0.1", taken.Port(), "cannot bind 127.0.0.1:" + port + ": Address already in use"},
      {"localhost", 0, "\"localhost\" is not an IP address"},
      {"192.0.2.1", 0, "cannot bind 192.0.2.1:0"},  // not an address of this machine
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Address);
    int err = 0;
    try {
      OpenListeningSocket(c.Address, c.Port, 1s, &err);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
    }
  }
  // An IPv6 wildcard on the same port does not clash with the IPv4 one.
  EXPECT_NO_THROW(OpenListeningSocket("::", taken.Port(), 1s));
}

}  // namespace
