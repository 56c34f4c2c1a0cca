/*
 * Keeps one counting window per kind of line and answers, call by call, whether a line may be
 * written. Admit and TakeDue both end expired windows through CloseIfOver, under the same mutex,
 * so a count of left-out lines is reported by whichever comes first and not twice. TovIntervalGate
 * is separate and shares only the tick count as its time source.
 */
#include "runtime/ovLogLimiter.h"

#include "platform/ovClock.h"

namespace ov {
namespace {

constexpr std::uint32_t kSecond = 1000;

}  // namespace

StringView CallerLineName(TovCallerLine Kind) {
  switch (Kind) {
    case TovCallerLine::SessionRefusal: return u"session refusals";
    case TovCallerLine::FailedLogin: return u"failed logins";
    case TovCallerLine::Untrusted: return u"requests from untrusted sources";
    case TovCallerLine::Unauthorized: return u"unauthorized requests";
    case TovCallerLine::UnknownUser: return u"unknown users";
    case TovCallerLine::Request: return u"requests";
    case TovCallerLine::SessionCommand: return u"session commands";
    case TovCallerLine::Lookup: return u"lookups";
    case TovCallerLine::Login: return u"login requests";
    case TovCallerLine::ObjectLock: return u"object locks";
    case TovCallerLine::Administration: return u"administrative requests";
    case TovCallerLine::Shutdown: return u"shutdown requests";
    case TovCallerLine::FileRefusal: return u"refused file requests";
    case TovCallerLine::ServerError: return u"internal server errors";
  }
  return u"caller lines";
}

// The kinds that break out of the switch share the information type with any value outside the
// enumeration.
TovLogInfoType CallerLineType(TovCallerLine Kind) {
  switch (Kind) {
    case TovCallerLine::FailedLogin: return ovLog_Note;
    case TovCallerLine::Untrusted:
    case TovCallerLine::Request: return ovLog_Debug;
    case TovCallerLine::SessionRefusal:
    case TovCallerLine::Unauthorized:
    case TovCallerLine::UnknownUser:
    case TovCallerLine::FileRefusal: return ovLog_Warning;
    case TovCallerLine::ServerError: return ovLog_Error;
    case TovCallerLine::Shutdown: return ovLog_Shutdown;
    case TovCallerLine::SessionCommand:
    case TovCallerLine::Lookup:
    case TovCallerLine::Login:
    case TovCallerLine::ObjectLock:
    case TovCallerLine::Administration: break;
  }
  return ovLog_Info;
}

TovLogLimiter::TovLogLimiter(std::uint32_t PerSecond) : FPerSecond(PerSecond) {}

// The caller must hold FMutex. With Start 4294967000 and Now 704 the unsigned difference is 1000,
// so the window ends.
std::optional<String> TovLogLimiter::CloseIfOver(Window& W, TovCallerLine Kind, std::uint32_t Now) {
  // Tick differences modulo 2^32: a wrap of the counter does no harm.
  if (!W.Open || Now - W.Start < kSecond) return std::nullopt;
  std::optional<String> summary;
  if (W.LeftOut > 0)
    summary =
        IntToStr(static_cast<std::int64_t>(W.LeftOut)) + u" log lines left out (" + String(CallerLineName(Kind)) + u")";
  // Resetting also clears Open, so the next admitted line starts a fresh second at its own time.
  W = Window();
  return summary;
}

bool TovLogLimiter::Admit(TovCallerLine Kind, std::optional<String>& Summary) {
  const std::uint32_t now = platform::TickCount32();
  std::lock_guard lock(FMutex);
  Window& w = FWindows[static_cast<std::size_t>(Kind)];
  // Must come before the Open test, so that an expired window is reopened by this same call.
  // Summary is overwritten each time, with nothing when no lines were left out.
  Summary = CloseIfOver(w, Kind, now);
  if (!w.Open) {
    w.Open = true;
    w.Start = now;
  }
  if (w.Written < FPerSecond) {
    ++w.Written;
    return true;
  }
  ++w.LeftOut;
  return false;
}

std::vector<std::pair<TovCallerLine, String>> TovLogLimiter::TakeDue() {
  const std::uint32_t now = platform::TickCount32();
  std::vector<std::pair<TovCallerLine, String>> due;
  std::lock_guard lock(FMutex);
  for (std::size_t k = 0; k < kCallerLineKinds; ++k) {
    const auto kind = static_cast<TovCallerLine>(k);
    // Reports kinds that have fallen silent, whose count would otherwise wait for their next line.
    if (auto summary = CloseIfOver(FWindows[k], kind, now)) due.emplace_back(kind, std::move(*summary));
  }
  return due;
}

bool TovIntervalGate::Due() {
  const std::uint32_t now = platform::TickCount32();
  std::lock_guard lock(FMutex);
  // FEver lets the first call pass whatever the tick count. A refused call leaves FLast alone, so
  // frequent calls cannot postpone the next pass.
  if (FEver && now - FLast < FInterval) return false;
  FEver = true;
  FLast = now;
  return true;
}

}  // namespace ov
