// Limits for log lines that a caller can cause at will (every request's
// line, the lines of each command, refusals, failed logins), so that nobody
// fills the disk by asking: past a fixed number a second, lines of one kind
// are only counted, and one line a second tells how many were left out.
// Time comes from the replaceable tick count of platform/ovClock.
//
// Threads: every operation is safe from any thread at once; each holds an
// internal mutex around a few counter updates and calls nothing under it.
// Nothing raises but allocation failure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/text/ovText.h"
#include "base/text/ovTypes.h"

namespace ov {

// The kinds of caller-caused lines; each kind is limited on its own.
enum class TovCallerLine : std::size_t {
  SessionRefusal,  // register, release or heartbeat refused: unknown token, object or permission
  FailedLogin,     // "authentication for user ... failed (...)"
  Untrusted,       // "source is not trustworthy - request denied"
  Unauthorized,    // "unauthorized request", "unauthorized shutdown request"
  UnknownUser,     // "user ... not found" of a user lookup
  Request,         // the request line of every request
  SessionCommand,  // register and release requests, their successes, heartbeats
  Lookup,          // permission objects, role members, user information, directory structure
  Login,           // login requests and successful logins
  ObjectLock,      // objects locked and unlocked, or not
  Administration,  // refresh, status and log documents
  Shutdown,        // shutdown requests
  FileRefusal,     // file requests outside the published folder
  ServerError,     // internal server errors and failed answers
};
inline constexpr std::size_t kCallerLineKinds = 14;

// The words that name a kind in the summary line.
StringView CallerLineName(TovCallerLine Kind);
// The log kind of a kind's summary line: the most visible of its lines, so
// that a summary shows wherever the lines it stands for would have shown.
TovLogInfoType CallerLineType(TovCallerLine Kind);

class TovLogLimiter {
 public:
  // PerSecond lines of each kind are let through in every second.
  explicit TovLogLimiter(std::uint32_t PerSecond = 100);
  TovLogLimiter(const TovLogLimiter&) = delete;
  TovLogLimiter& operator=(const TovLogLimiter&) = delete;

  // Whether a line of Kind may be written now; a line refused is counted.
  // When the kind's previous second ended with lines left out, Summary
  // receives the line that says so, to be written before this one.
  bool Admit(TovCallerLine Kind, std::optional<String>& Summary);
  // The summary lines of every kind whose second has ended with lines left
  // out, for a caller that looks every second; each is handed out once.
  std::vector<std::pair<TovCallerLine, String>> TakeDue();

 private:
  struct Window {
    std::uint32_t Start = 0;  // tick count of the second's beginning
    bool Open = false;
    std::uint32_t Written = 0;
    std::uint64_t LeftOut = 0;
  };
  // Ends the window when its second is over; the summary of what it left out.
  std::optional<String> CloseIfOver(Window& W, TovCallerLine Kind, std::uint32_t Now);

  const std::uint32_t FPerSecond;
  std::mutex FMutex;
  std::array<Window, kCallerLineKinds> FWindows;  // guarded by FMutex
};

// True at most once per Interval (replaceable tick count): for a warning
// that would otherwise repeat with every request. Safe from any thread.
class TovIntervalGate {
 public:
  explicit TovIntervalGate(std::uint32_t IntervalMs) : FInterval(IntervalMs) {}
  bool Due();

 private:
  const std::uint32_t FInterval;
  std::mutex FMutex;
  bool FEver = false;
  std::uint32_t FLast = 0;
};

}  // namespace ov
