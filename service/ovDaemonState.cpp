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

void TovDaemonState::LogCallerCaused(ov::TovCallerLine Kind, TovLogInfoType Typ, StringView Msg, StringView Address) {
  if (ConsoleTools) ConsoleTools->LogCallerCaused(Kind, Typ, Msg, Address);
}

void TovDaemonState::FlushCallerLines() {
  if (ConsoleTools) ConsoleTools->FlushCallerLines();
}
