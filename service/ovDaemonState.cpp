/*
 * Carries out the daemon state's shared operations: publishing settings, waiting for shutdown,
 * judging database faults and logging. Settings are swapped as one shared pointer, so a reader
 * keeps the snapshot it took. The fault test combines DatabaseDown with the connections that
 * Repositories lists, and StoreAnswered asks it before it clears the told flag. Logging does
 * nothing while ConsoleTools is null.
 */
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

void TovDaemonState::StoreAnswered() {
  if (!FStoreFailureTold.load(std::memory_order_relaxed)) return;
  // Another connection's commit does not end a fault of one that is lost.
  if (DatabaseFault()) return;
  FStoreFailureTold.store(false, std::memory_order_relaxed);
}

std::vector<TovConfigManager*> TovDaemonState::Repositories() const {
  std::vector<TovConfigManager*> repositories = FSessionWriter->OpenedRepositories();
  if (ConfigManager) repositories.insert(repositories.begin(), ConfigManager);
  return repositories;
}

bool TovDaemonState::DatabaseFault() {
  if (DatabaseDown.load()) return true;
  for (const TovConfigManager* repository : Repositories())
    if (repository->ConnectionLost() || repository->ConnectionLossUntaken()) return true;
  return false;
}

void TovDaemonState::PublishSettings(std::shared_ptr<const TovServiceSettings> Settings) {
  // A null pointer is ignored, which keeps the promise that Settings() never returns null.
  if (Settings) FSettings.store(std::move(Settings));
}

void TovDaemonState::RequestShutdown() {
  {
    // Setting the flag under the mutex closes the gap between a waiter's test of the flag and its
    // sleep; without it the wake-up could be missed and the full time waited.
    std::lock_guard lock(FShutdownMutex);
    ShutdownRequested = true;
  }
  FShutdownWake.notify_all();
}

bool TovDaemonState::WaitUnlessShutdown(std::uint32_t Milliseconds) {
  std::unique_lock lock(FShutdownMutex);
  // The predicate is tested before sleeping, so a shutdown requested earlier returns true at once.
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
