/*
 * Checks the text form of a syslog message, its size limit, and the sender over a real loopback
 * socket. The two formatting tests pin the time zone because the header carries local time. The
 * socket test compares just the priority and the tail, since the time and host between them vary.
 */
#include "platform/ovSyslog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/ovScopedEnv.h"
#include "support/ovTestTime.h"

namespace {

using namespace ov::platform;
using ov::test::Utc;

TEST(Syslog, MessageForm) {
  const ov::test::ScopedTimeZone zone("Europe/Berlin");
  // 07:08:09 UTC is 09:08:09 in Berlin's summer time, and 23:00 on 24 December is already midnight
  // of the 25th in winter time. A one-digit day is padded with a space. The blank and the line
  // feed in the tag become underscores, while the content's bytes pass unchanged.
  const struct {
    int priority;
    WallTime when;
    const char* host;
    const char* tag;
    const char* content;
    const char* want;
  } cases[] = {
      {132, Utc(2024, 5, 6, 7, 8, 9), "web1", "OVKELSRV", "disk full", "<132>May  6 09:08:09 web1 OVKELSRV: disk full"},
      {130, Utc(2024, 12, 24, 23, 0, 0), "h", "OV KEL\n", "\xC3\xA4", "<130>Dec 25 00:00:00 h OV_KEL_: \xC3\xA4"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSyslogMessage(c.priority, c.when, c.host, c.tag, c.content), c.want);
}

// No datagram passes 2,048 bytes: the content is cut, never inside a UTF-8
// sequence.
TEST(Syslog, LongContentIsCutAtACharacter) {
  const ov::test::ScopedTimeZone zone("UTC");
  const std::string header = "<134>May  6 07:08:09 h TAG: ";
  const std::string umlauts = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "\xC3\xA4";
    return s;
  }();
  // The header takes 28 bytes, so 2,020 bytes of content fit exactly and with 2,021 the last one
  // is dropped.
  const struct {
    std::string content;
    std::size_t wantSize;
  } cases[] = {
      {std::string(kMaxSyslogMessage - header.size(), 'a'), kMaxSyslogMessage},
      {std::string(kMaxSyslogMessage - header.size() + 1, 'a'), kMaxSyslogMessage},
      {std::string(1 << 20, 'a'), kMaxSyslogMessage},
      // After the 28 bytes of the header and one "a", the umlaut that would
      // end past 2,048 bytes is left out whole.
      {"a" + umlauts, kMaxSyslogMessage - 1},
  };
  for (const auto& c : cases) {
    const std::string datagram = FormatSyslogMessage(134, Utc(2024, 5, 6, 7, 8, 9), "h", "TAG", c.content);
    EXPECT_EQ(datagram.size(), c.wantSize) << c.content.size();
    EXPECT_EQ(datagram.compare(0, header.size(), header), 0);
    // Whatever follows the header must be an unaltered beginning of the content: cutting may
    // shorten it, not change it.
    EXPECT_EQ(datagram.compare(header.size(), std::string::npos, c.content, 0, datagram.size() - header.size()), 0);
    EXPECT_NE(static_cast<unsigned char>(datagram.back()), 0xC3u) << "half a character";
  }
}

TEST(Syslog, SendsUnconnectedDatagrams) {
  const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
  // The port stays 0, so bind picks a free one; getsockname then reads it back for the sender.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);

  SyslogSender sender;
  std::string error;
  ASSERT_TRUE(sender.Open("127.0.0.1", ntohs(address.sin_port), 2000, error)) << error;
  ASSERT_TRUE(sender.Send(134, "TAG", "hello", error)) << error;
  pollfd pfd{receiver, POLLIN, 0};
  // The wait is bounded, so a lost datagram fails the test instead of blocking it in recv.
  ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
  char buffer[2048];
  const ssize_t n = ::recv(receiver, buffer, sizeof buffer, 0);
  const std::string got(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(got.substr(0, 5), "<134>");
  EXPECT_EQ(got.substr(got.size() - 11), " TAG: hello");
  ::close(receiver);
  // Nobody listens any more: the datagram still leaves without an error.
  EXPECT_TRUE(sender.Send(134, "TAG", "again", error)) << error;
}

TEST(Syslog, OpenFailures) {
  SyslogSender sender;
  std::string error;
  EXPECT_FALSE(sender.Open("127.0.0.1", 0, 0, error));
  EXPECT_EQ(error, "invalid port 0");
  // 65535 is the highest port, so this is the first number out of range.
  EXPECT_FALSE(sender.Open("127.0.0.1", 65536, 0, error));
  EXPECT_FALSE(sender.Open("no-such-host.invalid", 514, 0, error));
  EXPECT_NE(error.find("cannot resolve no-such-host.invalid"), std::string::npos);
  EXPECT_FALSE(sender.IsOpen());
  // After failed opens there is no socket to use, and Send has to report that by its result.
  EXPECT_FALSE(sender.Send(134, "T", "x", error));
}

}  // namespace
