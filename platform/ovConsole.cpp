#include "platform/ovConsole.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace ov::platform {
namespace {

std::atomic<int> gControlSignal{0};

extern "C" void OnControlSignal(int sig) {
  int expected = 0;
  gControlSignal.compare_exchange_strong(expected, sig);
}

void WriteAll(int fd, const std::string& s) noexcept {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

bool StdoutIsTerminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

void SetConsoleTitle(std::string_view utf8Title) noexcept {
  if (!StdoutIsTerminal()) return;
  try {
    std::string seq = "\x1b]0;";
    // Control characters would end the sequence early or inject others.
    for (char c : utf8Title) seq.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
    seq += "\x07";
    WriteAll(STDOUT_FILENO, seq);
  } catch (...) {
  }
}

void InstallConsoleControlHandler() noexcept {
  struct sigaction sa {};
  sa.sa_handler = OnControlSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

bool ConsoleControlRequested() noexcept { return gControlSignal.load(std::memory_order_acquire) != 0; }

int ConsoleControlSignal() noexcept { return gControlSignal.load(std::memory_order_acquire); }

bool WaitForConsoleControl(std::chrono::milliseconds timeout) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ConsoleControlRequested()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace ov::platform
