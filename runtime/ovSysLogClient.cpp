/*
 * Owns one sender: sending opens the socket on demand, and each failure leaves its reason in
 * Message, which a success clears.
 */
#include "runtime/ovSysLogClient.h"

#include <string>

bool TovSysLogClient::Connect() {
  std::string error;
  FSender.Close();
  if (!FSender.Open(ov::StringToUtf8(Host), Port, static_cast<int>(ReceiveTimeout), error)) {
    Message = ov::Utf8ToString(error);
    return false;
  }
  Message.clear();
  return true;
}

void TovSysLogClient::Disconnect() noexcept { FSender.Close(); }

bool TovSysLogClient::SendLogMessage(int Facility, int Severity, StringView Tag, StringView Text) {
  if (!Active() && !Connect()) return false;
  std::string error;
  // Facility 16 with severity 6 gives priority 16 * 8 + 6 = 134.
  if (!FSender.Send(Facility * 8 + Severity, ov::StringToUtf8(Tag), ov::StringToUtf8(Text), error)) {
    Message = ov::Utf8ToString(error);
    return false;
  }
  Message.clear();
  return true;
}
