// TovSysLogClient, the syslog client that the class factory hands out to the
// family's programs: host, port and receive time-out set, inactive until the
// owner connects it, sending in the BSD form over UDP through the same sender
// as the log writer (platform/ovSyslog.h).
//
// Threads: one thread at a time per client (REQUIRES: external
// synchronization); distinct clients are independent.
#pragma once

#include <cstdint>

#include "base/text/ovText.h"
#include "platform/ovSyslog.h"

class TovSysLogClient {
 public:
  TovSysLogClient() = default;
  ~TovSysLogClient() = default;  // closes the socket
  TovSysLogClient(const TovSysLogClient&) = delete;
  TovSysLogClient& operator=(const TovSysLogClient&) = delete;

  // Read at Connect; a change reaches an active client at its next Connect.
  String Host = u"localhost";
  std::int32_t Port = 514;
  std::uint32_t ReceiveTimeout = 2000;  // milliseconds
  // The reason of the last failure.
  String Message;

  // Resolves Host and opens the socket (again, when already active). False
  // with the reason in Message when Host does not resolve or Port lies
  // outside 1-65535.
  bool Connect();
  void Disconnect() noexcept;
  bool Active() const noexcept { return FSender.IsOpen(); }
  // One message with priority Facility * 8 + Severity, the tag (program
  // name) and the text, cut where the datagram would pass 2,048 bytes
  // (ov::platform::kMaxSyslogMessage); connects first when inactive. False with the reason
  // in Message; a receiver that is down is no failure (UDP).
  bool SendLogMessage(int Facility, int Severity, StringView Tag, StringView Text);

 private:
  ov::platform::SyslogSender FSender;
};
