// TovDaemonState: the daemon's long-lived objects, shared flags and
// counters, the identity model with its data lock (ovIdentity.h states the
// lock rules), and the published service settings. The host creates one and hands it to the
// command handler, the work thread and the loaders; tests build their own.
//
// Ownership: the state owns the identity model and the settings; every object pointer is owned by whoever created it (the host)
// and must outlive the state's use. ClassFactory, ClientManager, WorkThread
// and LockObjects are declared here only as pointers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/system/ovDateTime.h"
#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "config/ovConfigManager.h"
#include "service/ovIdentity.h"
#include "runtime/ovLogLimiter.h"
#include "service/ovServiceSettings.h"

namespace ov {
// The message of an exception: the family's own text, else what() as UTF-8.
String ExceptionText(const std::exception& e);
}  // namespace ov

class TovClassFactory;
class TClientManager;
class TWorkThread;
class TovLockObjects;
class TovConsoleTools;
class TovLDAPManager;

class TovSessionWriter;

class TovDaemonState {
 public:
  TovDaemonState();
  ~TovDaemonState();
  TovDaemonState(const TovDaemonState&) = delete;
  TovDaemonState& operator=(const TovDaemonState&) = delete;

  // --- Objects (not owned) ---
  TovClassFactory* ClassFactory = nullptr;
  TovConsoleTools* ConsoleTools = nullptr;
  TovConfigManager* ConfigManager = nullptr;
  TovLDAPManager* LDAPManager = nullptr;
  TovLockObjects* LockObjects = nullptr;
  TClientManager* ClientManager = nullptr;
  // Set after the server has started, while the status page may read it.
  std::atomic<TWorkThread*> WorkThread{nullptr};

  // --- The identity model: DataLock and everything it guards ---
  TovIdentityModel Model;

  // --- Values set once at start-up ---
  std::int32_t ServerPort = 4410;
  TDateTime StartTime = 0;
  // The runtime object's log file base name, the default of "LogFile".
  String LogFile;

  // --- Flags and counters, read and written whole from any thread ---
  std::atomic<std::uint32_t> RequestCount{0};
  std::atomic<bool> ShutdownRequested{false};
  std::atomic<bool> RefreshRequested{false};
  std::atomic<bool> LDAPRefreshRequested{true};
  std::atomic<std::int32_t> RunningThreads{0};
  std::atomic<std::uint32_t> LDAPLoadMilliseconds{0};

  // --- Service settings, replaced whole ---
  // Never null (zero values until the first load). Safe from any thread.
  std::shared_ptr<const TovServiceSettings> Settings() const { return FSettings.load(); }
  void PublishSettings(std::shared_ptr<const TovServiceSettings> Settings);

  // Sets ShutdownRequested and wakes every WaitUnlessShutdown.
  void RequestShutdown();
  // Waits Milliseconds of real time, or less when shutdown is requested
  // meanwhile; true when it ended because of the shutdown. Safe from any thread.
  bool WaitUnlessShutdown(std::uint32_t Milliseconds);

  // Logs through ConsoleTools with the address "localhost" (nothing without
  // one). Raises nothing.
  void Log(TovLogInfoType Typ, StringView Msg, StringView Address = u"localhost") const;
  // Logs a line that a caller can cause at will through the limiter of its
  // kind (TovConsoleTools::LogCallerCaused); a caller's text in Msg is cut
  // by ov::CallerText. Raises nothing.
  void LogCallerCaused(ov::TovCallerLine Kind, TovLogInfoType Typ, StringView Msg, StringView Address = u"localhost");
  // Writes the limiter's summaries that are due ("<n> log lines left out
  // (...)"); the work thread calls it every pass. Raises nothing.
  void FlushCallerLines();

  // --- Session persistence ---
  // A new stamp, larger than every earlier one. Safe from any thread.
  std::uint64_t NextSessionStamp() { return ++FSessionStamp; }
  std::uint64_t CurrentSessionStamp() const { return FSessionStamp.load(); }
  // The one writer of the persisted sessions (ovSessionWriter.h); lives as
  // long as the state.
  TovSessionWriter& SessionWriter() { return *FSessionWriter; }
  // The number this daemon marks its session tokens with
  // (ov::SessionOwnerOf), so that daemons sharing a database tell their
  // own persisted sessions from the others'. Set once before the first
  // load; 0 by default.
  std::uint16_t SessionOwner = 0;
  // Makes sure that the database still holds this daemon's claim on
  // SessionOwner, taking it again after a lost connection; the host sets it
  // at start-up and the work thread runs it on every pass. Empty: no claim
  // (states that tests build).
  std::function<void()> KeepOwnerClaim;
  // The bounds of the session slots: per object and in all. Set before the
  // first session command (tests choose small ones).
  std::size_t MaxObjectSessions = 100000;
  std::size_t MaxSessions = 1000000;
  // True at most once a minute: whether a session refused because a bound
  // is reached is to be logged now.
  bool SessionsFullWarningDue() { return FSessionsFull.Due(); }
  // The log kind of a session command refused because the database failed
  // its write: a warning for the first of a database fault, a debug line
  // for the others, which carry the same reason. The fault ends with a
  // session write that commits while no connection of the daemon is lost
  // (DatabaseFault). Safe from any thread.
  TovLogInfoType StoreRefusalType() {
    return FStoreFailureTold.exchange(true, std::memory_order_relaxed) ? ovLog_Debug : ovLog_Warning;
  }
  // A session write committed: unless a connection is still lost, the next
  // failure is a fault of its own. Safe from any thread; reads nothing
  // shared but one flag while no fault was told.
  void StoreAnswered();
  // Set by the work thread from its "database connection lost" to its
  // "database connection restored" (DatabaseRestored).
  std::atomic<bool> DatabaseDown{false};
  // The work thread's "database connection restored": ends the fault, and
  // the next failure is one of its own. Safe from any thread.
  void DatabaseRestored() {
    DatabaseDown = false;
    FStoreFailureTold.store(false, std::memory_order_relaxed);
  }
  // The repositories with connections of their own: ConfigManager (when
  // set) and the session writer's that are open. Safe from any thread.
  std::vector<TovConfigManager*> Repositories() const;
  // Whether a connection of Repositories is lost, or its loss is still to
  // be told (DatabaseDown, TovConfigManager::ConnectionLost and
  // ConnectionLossUntaken). Safe from any thread.
  bool DatabaseFault();

 private:
  std::atomic<std::shared_ptr<const TovServiceSettings>> FSettings;
  std::mutex FShutdownMutex;
  std::condition_variable FShutdownWake;
  std::atomic<std::uint64_t> FSessionStamp{0};
  ov::TovIntervalGate FSessionsFull{60000};
  std::atomic<bool> FStoreFailureTold{false};
  std::unique_ptr<TovSessionWriter> FSessionWriter;
};
