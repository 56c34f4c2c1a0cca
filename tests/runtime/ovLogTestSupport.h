// Helpers of the runtime tests: a runtime object that logs into a temporary
// folder at a chosen moment, standard output caught in a file, a loopback
// UDP receiver.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/ovClock.h"
#include "runtime/ovConsoleTools.h"
#include "runtime/ovLogThread.h"
#include "support/ovScopedEnv.h"
#include "support/ovTempFolder.h"
#include "support/ovTestTime.h"

namespace ov::test {

// Standard output goes to a file while the object lives (gtest must not
// print meanwhile: assert after Release).
class StdoutCapture {
 public:
  explicit StdoutCapture(const std::string& file) : FFile(file) {
    std::fflush(stdout);
    FSaved = ::dup(STDOUT_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~StdoutCapture() { Release(); }
  // Puts standard output back and gives what was written.
  std::string Release() {
    if (FSaved >= 0) {
      std::fflush(stdout);
      ::dup2(FSaved, STDOUT_FILENO);
      ::close(FSaved);
      FSaved = -1;
    }
    return ReadFileBytes(FFile);
  }

 private:
  std::string FFile;
  int FSaved = -1;
};

// A UDP socket on 127.0.0.1 and a free port.
class UdpReceiver {
 public:
  UdpReceiver() {
    FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
  }
  ~UdpReceiver() { ::close(FSocket); }
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  int Port() const { return FPort; }
  int Socket() const { return FSocket; }
  // The next datagram within TimeoutMs; nullopt when none came.
  std::optional<std::string> Receive(int timeoutMs) const {
    pollfd pfd{FSocket, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) != 1) return std::nullopt;
    char buffer[65536];
    const ssize_t n = ::recv(FSocket, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int FSocket = -1;
  int FPort = 0;
};

// A runtime object in UTC at a fake moment, its day files in a temporary
// folder as "<folder>/svc-0-yyyymmdd[-n].txt", console echo off.
struct LogFixture {
  explicit LogFixture(platform::WallTime start = Utc(2024, 5, 6, 12)) : Clock(start) {
    Tools = std::make_unique<TovConsoleTools>(false);
    Tools->LogFile = ov::Utf8ToString(Folder.File("svc-0"));
    Tools->AsService = true;
    Tools->ServerName = u"ORVEN KEL DAEMON";
    Tools->ServerTechName = u"ovkelsrv";
  }
  ~LogFixture() { Tools.reset(); }

  // Writes everything queued so far.
  void Flush() const { Tools->LogThread->FlushLogQueue(); }
  std::string DayFile(std::string_view suffix) const { return Folder.File("svc-0-" + std::string(suffix) + ".txt"); }

  ScopedTimeZone Zone{"UTC"};
  TempFolder Folder;
  platform::ScopedFakeClock Clock;
  std::unique_ptr<TovConsoleTools> Tools;
};

}  // namespace ov::test
