/*
 * Builds syslog datagrams and sends them over a UDP socket that is never connected. Open resolves
 * the receiver once and keeps its address and this machine's host name in the sender. Each Send
 * formats a fresh datagram from them and hands it to the kernel, so Open must have succeeded
 * first. Failures come back as false with a text in the error argument.
 */
#include "platform/ovSyslog.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ov::platform {
namespace {

// Blanks are replaced too, since they separate the header's fields: "my app" becomes "my_app". The
// cast matters where char is signed: bytes from 0x80 up would be negative there, and UTF-8 text
// would turn into underscores.
void AppendClean(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(static_cast<unsigned char>(c) <= 0x20 || c == 0x7F ? '_' : c);
}

std::string LocalHostName() {
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
  // it.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "localhost";
  return name;
}

}  // namespace

std::string FormatSyslogMessage(int priority, WallTime when, std::string_view host, std::string_view tag,
                                std::string_view content) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t seconds = std::chrono::system_clock::to_time_t(when);
  struct tm local {};
  ::localtime_r(&seconds, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d", kMonths[local.tm_mon % 12], local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  std::string out;
  out.reserve(64 + content.size());
  out += '<';
  out += std::to_string(priority);
  out += '>';
  out += stamp;
  out += ' ';
  AppendClean(out, host);
  out += ' ';
  AppendClean(out, tag);
  out += ": ";
  if (out.size() + content.size() > kMaxSyslogMessage) {
    // With a header of 40 bytes and 3000 of content, room is 2008. content[room] is the first byte
    // dropped, and it exists because room is below content.size() here; if it continues a
    // character, the cut moves back to that character's lead byte.
    std::size_t room = kMaxSyslogMessage > out.size() ? kMaxSyslogMessage - out.size() : 0;
    // Back to the start of a character: continuation bytes are 10xxxxxx.
    while (room > 0 && (static_cast<unsigned char>(content[room]) & 0xC0) == 0x80) --room;
    content = content.substr(0, room);
  }
  out.append(content);
  return out;
}

SyslogSender::~SyslogSender() { Close(); }

void SyslogSender::Close() noexcept {
  if (FSocket >= 0) ::close(FSocket);
  // The reset makes a second Close, such as the destructor's, do nothing.
  FSocket = -1;
}

bool SyslogSender::Open(const std::string& host, int port, int timeoutMs, std::string& error) noexcept {
  Close();
  try {
    if (port < 1 || port > 65535) {
      error = "invalid port " + std::to_string(port);
      return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
      error = std::string("cannot resolve ") + host + " (" + ::gai_strerror(rc) + ")";
      return false;
    }
    // Only the first address found is used; no other is tried.
    const int fd = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || found->ai_addrlen > sizeof FAddress) {
      error = std::strerror(errno);
      if (fd >= 0) ::close(fd);
      ::freeaddrinfo(found);
      return false;
    }
    // Copied because freeaddrinfo releases the list, while Send needs the address each time.
    std::memcpy(FAddress, found->ai_addr, found->ai_addrlen);
    FAddressLength = found->ai_addrlen;
    ::freeaddrinfo(found);
    if (timeoutMs > 0) {
      // 1500 ms becomes 1 s and 500000 µs.
      timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    FSocket = fd;
    FHost = LocalHostName();
    return true;
  } catch (...) {
    error = "out of memory";
    return false;
  }
}

bool SyslogSender::Send(int priority, std::string_view tag, std::string_view content, std::string& error) noexcept {
  if (FSocket < 0) {
    error = "syslog sender not open";
    return false;
  }
  try {
    const std::string datagram = FormatSyslogMessage(priority, WallClockUtc(), FHost, tag, content);
    // With MSG_DONTWAIT a full send buffer fails the call instead of blocking. Success means the
    // kernel took the datagram, not that it arrived.
    const ssize_t n = ::sendto(FSocket, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(FAddress), FAddressLength);
    if (n < 0) {
      error = std::strerror(errno);
      return false;
    }
    return true;
  } catch (...) {
    error = "out of memory";
    return false;
  }
}

}  // namespace ov::platform
