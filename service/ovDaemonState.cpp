#include "service/ovDaemonState.h"

#include <chrono>

#include "base/text/ovExceptions.h"
#include "runtime/ovConsoleTools.h"
#include "service/ovSessionWriter.h"

String ov::ExceptionText(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
  return Utf8ToString(e.what());
}

TovDaemonState::TovDaemonState()
    : FSettings(std::make_shared<const TovServiceSettings>()), FSessionWriter(std::make_unique<TovSessionWriter>(*this)) {}

TovDaemonState::~TovDaemonState() = default;

void TovDaemonState::PublishSettings(std::shared_ptr<const TovServiceSettings> Settings) {
  if (Settings) FSettings.store(std::move(Settings));
}

void TovDaemonState::RequestShutdown() {
  {
    std::lock_guard lock(FShutdownMutex);
    ShutdownRequested = true;
  }
  FShutdownWake.notify_all();
}

bool TovDaemonState::WaitUnlessShutdown(std::uint32_t Milliseconds) {
  std::unique_lock lock(FShutdownMutex);
  return FShutdownWake.wait_for(lock, std::chrono::milliseconds(Milliseconds),
                                [this] { return ShutdownRequested.load(); });
}

void TovDaemonState::Log(TovLogInfoType Typ, StringView Msg, StringView Address) const {
  if (ConsoleTools) ConsoleTools->Log(Typ, Msg, Address);
}

namespace {

// The log kind of a caller line, which its summary line shares, so that a
// summary shows only where the lines it stands for would have shown.
TovLogInfoType CallerLineType(ov::TovCallerLine Kind) {
  switch (Kind) {
    case ov::TovCallerLine::FailedLogin: return ovLog_Note;
    case ov::TovCallerLine::Untrusted: return ovLog_Debug;
    default: return ovLog_Warning;
  }
}

}  // namespace

void TovDaemonState::LogCallerCaused(ov::TovCallerLine Kind, TovLogInfoType Typ, StringView Msg, StringView Address) {
  if (!ConsoleTools || !TovConsoleTools::IsLogTypeEnabled(ConsoleTools->LogLevel.load(), Typ)) return;
  try {
    std::optional<String> summary;
    const bool admitted = FCallerLines.Admit(Kind, summary);
    if (summary) ConsoleTools->Log(CallerLineType(Kind), *summary, u"localhost");
    if (admitted) ConsoleTools->Log(Typ, Msg, Address);
  } catch (...) {
    // Logging never fails the request that caused it.
  }
}

void TovDaemonState::FlushCallerLines() {
  if (!ConsoleTools) return;
  try {
    for (const auto& [kind, summary] : FCallerLines.TakeDue())
      ConsoleTools->Log(CallerLineType(kind), summary, u"localhost");
  } catch (...) {
  }
}

void TovDaemonState::IndexToken(StringView Token, StringView Key, std::size_t Slot) {
  if (Token.empty()) return;
  std::unique_lock lock(FTokensMutex);
  auto& places = FTokens[String(Token)];
  for (const auto& place : places)
    if (place.first == Key && place.second == Slot) return;
  places.emplace_back(String(Key), Slot);
}

void TovDaemonState::UnindexToken(StringView Token, StringView Key, std::size_t Slot) {
  std::unique_lock lock(FTokensMutex);
  const auto it = FTokens.find(String(Token));
  if (it == FTokens.end()) return;
  std::erase_if(it->second, [&](const auto& place) { return place.first == Key && place.second == Slot; });
  if (it->second.empty()) FTokens.erase(it);
}

std::vector<std::pair<String, std::size_t>> TovDaemonState::TokenPlaces(StringView Token) const {
  std::shared_lock lock(FTokensMutex);
  const auto it = FTokens.find(String(Token));
  return it == FTokens.end() ? std::vector<std::pair<String, std::size_t>>() : it->second;
}
