/*
 * Writes to the terminal through raw descriptor calls and turns control signals into a flag that
 * other code can poll. Titles, screen clearing and coloured lines are built as escape sequences
 * and handed whole to WriteStdout, whose mutex keeps the text of one call together. Signals take
 * another path: OnControlSignal records the first in an atomic and passes each on to the handler,
 * if one is set, while WaitForConsoleControl watches that atomic until its deadline.
 */
#include "platform/ovConsole.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

namespace ov::platform {
namespace {

std::atomic<int> gControlSignal{0};
std::atomic<ConsoleControlHandler> gControlHandler{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<ConsoleControlHandler>::is_always_lock_free,
              "read from a signal handler");

extern "C" void OnControlSignal(int sig) {
  int expected = 0;
  // Only the change from 0 succeeds, so the first signal stays: SIGINT followed by SIGTERM still
  // reads as SIGINT.
  gControlSignal.compare_exchange_strong(expected, sig);
  if (const ConsoleControlHandler handler = gControlHandler.load()) handler(sig);
}

std::mutex& StdoutMutex() {
  static std::mutex mutex;
  return mutex;
}

// An interrupted write is tried again; any other failure ends it silently with the rest unwritten.
void WriteAll(int fd, std::string_view s) noexcept {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

bool StdoutIsTerminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

bool StdinIsTerminal() noexcept { return ::isatty(STDIN_FILENO) == 1; }

bool SetConsoleTitle(std::string_view utf8Title) noexcept {
  if (!StdoutIsTerminal()) return false;
  try {
    std::string seq = "\x1b]0;";
    // Control characters would end the sequence early or inject others.
    for (char c : utf8Title) seq.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
    seq += "\x07";
    WriteStdout(seq);
    return true;
  } catch (...) {
    return false;
  }
}

void ClearConsole() noexcept {
  if (StdoutIsTerminal()) WriteStdout("\x1b[H\x1b[2J\x1b[3J");
}

void WriteStdout(std::string_view utf8) noexcept {
  try {
    const std::lock_guard lock(StdoutMutex());
    WriteAll(STDOUT_FILENO, utf8);
  } catch (...) {
  }
}

std::string_view AnsiForeground(int attribute) noexcept {
  // The attribute has blue in bit 0 and red in bit 2, the ANSI codes the other way round, hence
  // the order: 1 gives 34 (blue), 4 gives 31 (red). Bit 3 picks the bright row, so 12 gives 91.
  static constexpr std::string_view kForeground[16] = {
      "\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m", "\x1b[31m", "\x1b[35m", "\x1b[33m", "\x1b[37m",
      "\x1b[90m", "\x1b[94m", "\x1b[92m", "\x1b[96m", "\x1b[91m", "\x1b[95m", "\x1b[93m", "\x1b[97m"};
  return kForeground[attribute & 15];
}

void WriteConsoleLine(std::string_view utf8, int attribute) noexcept {
  try {
    std::string text;
    const bool colour = StdoutIsTerminal();
    if (colour) text = AnsiForeground(attribute);
    text.append(utf8);
    if (colour) text += "\x1b[0m";
    text += '\n';
    WriteStdout(text);
  } catch (...) {
  }
}

bool ReadKeyIfPressed() noexcept {
  if (!StdinIsTerminal()) return false;
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return false;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With both limits at 0 the read returns at once, even if the input is gone since the poll.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  bool pressed = false;
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  if (::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN)) {
    char key;
    pressed = ::read(STDIN_FILENO, &key, 1) == 1;
  }
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return pressed;
}

void InstallConsoleControlHandler(ConsoleControlHandler handler) noexcept {
  // Stored before the signals are hooked, so the first one already finds the handler.
  gControlHandler.store(handler);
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
  // The flag is looked at before the clock, so a timeout of 0 still answers true for a signal that
  // came earlier.
  while (!ConsoleControlRequested()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace ov::platform
