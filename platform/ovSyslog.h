// Syslog messages in the BSD form (RFC 3164) over UDP. The socket is not
// connected: each message goes out with sendto, so a receiver that is down
// or refuses the port never fails a later send and never blocks the sender.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ovClock.h"

namespace ov::platform {

// The longest datagram sent; receivers need only take 2,048 bytes.
inline constexpr std::size_t kMaxSyslogMessage = 2048;

// The datagram for one message: "<Priority>Mmm dd hh:mm:ss Host Tag: Content",
// the time stamp in local time with the day padded by a blank. Control
// characters in Tag and Host become "_" (they would break the header).
// Content is cut where the datagram would pass kMaxSyslogMessage bytes,
// never inside a UTF-8 sequence.
std::string FormatSyslogMessage(int priority, WallTime when, std::string_view host, std::string_view tag,
                                std::string_view content);

// One sender per thread; not safe for concurrent use.
class SyslogSender {
 public:
  SyslogSender() = default;
  ~SyslogSender();
  SyslogSender(const SyslogSender&) = delete;
  SyslogSender& operator=(const SyslogSender&) = delete;

  // Resolves Host (a name or an IPv4/IPv6 address) and Port, opens a UDP
  // socket with the receive time-out TimeoutMs (0: none). False with the
  // reason in Error when the host does not resolve, the port is outside
  // 1-65535 or no socket can be made; the sender then stays closed.
  bool Open(const std::string& host, int port, int timeoutMs, std::string& error) noexcept;
  bool IsOpen() const noexcept { return FSocket >= 0; }
  void Close() noexcept;

  // Sends one message (FormatSyslogMessage at the present wall time and this
  // machine's host name). False with the reason in Error when the sender is
  // closed or the kernel refuses the datagram.
  bool Send(int priority, std::string_view tag, std::string_view content, std::string& error) noexcept;

 private:
  int FSocket = -1;
  unsigned FAddressLength = 0;
  alignas(8) unsigned char FAddress[128] = {};
  std::string FHost;
};

}  // namespace ov::platform
