#include "service/ovWorkThread.h"

#include <shared_mutex>

#include "base/text/ovExceptions.h"
#include "config/ovConfigManager.h"
#include "base/text/ovStrings.h"
#include "base/text/ovTypes.h"
#include "platform/ovClock.h"
#include "platform/ovThreadPriority.h"
#include "runtime/ovConsoleTools.h"
#include "runtime/ovServiceRegistry.h"
#include "service/ovDaemonState.h"
#include "service/ovIdentity.h"
#include "service/ovLDAPManager.h"
#include "service/ovServiceSettings.h"
#include "service/ovSessionManager.h"
#include "service/ovSessionWriter.h"

namespace {

constexpr std::uint32_t kPassMilliseconds = 1000;
constexpr std::uint32_t kSessionCheckTicks = 60;

String Count(std::size_t N, StringView What) {
  return ov::IntToStr(static_cast<std::int64_t>(N)) + u" " + String(What) + (N == 1 ? u"" : u"s") + u" loaded";
}

}  // namespace

bool RefreshLDAPStructure(TovDaemonState& State) {
  try {
    if (!State.Settings()->LDAPActive || !State.LDAPManager) return false;
    TovLDAPManager& ldap = *State.LDAPManager;
    State.Log(ovLog_Info, u"refreshing ldap structure from " + ldap.GetSettings().LDAPServer);
    const std::uint32_t started = ov::platform::TickCount32();
    if (!ldap.LoadLDAPStructure(true)) {
      State.Log(ovLog_Error, u"error loading ldap structure (" + ldap.GetMessage() + u")");
      return false;
    }
    // Unsigned difference: a wrap of the tick count does no harm.
    const std::uint32_t elapsed = ov::platform::TickCount32() - started;
    State.LDAPLoadMilliseconds = elapsed;
    std::size_t groups = 0, users = 0;
    {
      std::shared_lock lock(ldap.InfoLock);
      groups = ldap.ovLDAPGroups.size();
      users = ldap.ovLDAPUsers.size();
    }
    State.Log(ovLog_Info, u"ldap structure successfully loaded (" + ov::IntToStr(elapsed) + u"ms)");
    State.Log(ovLog_Info, Count(groups, u"ldap group"));
    State.Log(ovLog_Info, Count(users, u"ldap user"));
    return true;
  } catch (const std::exception& e) {
    State.Log(ovLog_Error, u"error loading ldap structure (" + ov::ExceptionText(e) + u")");
    return false;
  }
}

TWorkThread::TWorkThread(TovDaemonState& State, std::function<void(TWorkThread&)> OnTerminate)
    : FState(State), FOnTerminate(std::move(OnTerminate)) {}

TWorkThread::~TWorkThread() {
  Terminate();
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
  WaitForDirectoryRefresh();
}

void TWorkThread::Start(int Priority) {
  FRunning = true;
  FThread = std::thread([this, Priority] {
    ov::platform::SetThreadNice(0, ov::platform::ThreadPriorityNice(Priority));
    Execute();
  });
}

void TWorkThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

void TWorkThread::WaitForDirectoryRefresh() {
  if (FRefresh.joinable()) FRefresh.join();
}

void TWorkThread::StartDirectoryRefresh() {
  WaitForDirectoryRefresh();  // ended already: FRefreshing is false
  FRefreshing = true;
  try {
    FRefresh = std::thread([this] {
      RefreshLDAPStructure(FState);
      FRefreshing = false;
    });
  } catch (...) {
    FRefreshing = false;
    throw;
  }
}

void TWorkThread::WatchDatabaseConnection() {
  // The claim on the owner number goes with the connections: taken again
  // when the database is back, or the daemon ends.
  if (FState.KeepOwnerClaim) FState.KeepOwnerClaim();
  if (FState.ShutdownRequested) return;
  // A failed statement finds the loss; the rebuild is not left to the next
  // write that happens to come, nor to the watchdog's long interval. The
  // session writer's lanes have connections of their own, lost on their own.
  // A loss is taken from its repository, not looked for at this pass: one
  // that a rebuild ended before it is told all the same.
  String lost;
  bool down = false;
  for (TovConfigManager* cm : FState.Repositories()) {
    if (cm->ConnectionLost()) cm->CheckADOConnection();
    if (String reason; cm->TakeConnectionLoss(reason) && lost.empty()) lost = std::move(reason);
    down = down || cm->ConnectionLost();
  }
  if (!lost.empty() && !FState.DatabaseDown) {
    FState.Log(ovLog_Error, u"database connection lost (" + lost + u")");
    FState.DatabaseDown = true;
  }
  if (down || !FState.DatabaseDown) return;
  FState.DatabaseRestored();
  FState.Log(ovLog_Info, u"database connection restored");
}

void TWorkThread::RunPass(std::uint32_t Ticks) {
  const auto stop = [this] { return FState.ShutdownRequested.load(); };
  if (!stop()) WatchDatabaseConnection();
  if (!stop() && FState.RefreshRequested) {
    struct AfterReload {
      TovDaemonState& S;
      ~AfterReload() {
        S.RefreshRequested = false;
        S.LDAPRefreshRequested = true;
      }
    } after{FState};
    FState.ConfigManager->ResetCache();
    LoadServiceConfiguration(FState);
    LoadPermissionObjects(FState);
    LoadRoles(FState);
    LoadUsers(FState);
    CheckSessionTimeOuts(FState);
    TovServiceRegistry::PublishReadyState(*FState.ConfigManager, FState.ConsoleTools->InstanceId);
  }
  const auto settings = FState.Settings();
  if (!stop() && Ticks % kSessionCheckTicks == 0) CheckSessionTimeOuts(FState);
  // The directory never holds a pass: while a refresh still runs, one due by
  // the interval is left out and a requested one (new settings, perhaps)
  // waits for a later pass.
  if (!stop() && (ov::IntervalDue(Ticks, settings->LDAPRefreshSeconds) || FState.LDAPRefreshRequested) &&
      !FRefreshing) {
    struct AfterDirectory {
      TovDaemonState& S;
      ~AfterDirectory() { S.LDAPRefreshRequested = false; }
    } after{FState};
    StartDirectoryRefresh();
  }
  if (!stop() && ov::IntervalDue(Ticks, settings->PermissionObjectsRefreshSeconds)) LoadPermissionObjects(FState);
  if (!stop() && ov::IntervalDue(Ticks, settings->RolesRefreshSeconds)) LoadRoles(FState);
  if (!stop() && ov::IntervalDue(Ticks, settings->UsersRefreshSeconds)) LoadUsers(FState);
}

void TWorkThread::Execute() {
  std::uint32_t ticks = 1;
  while (!Terminated() && !FState.ShutdownRequested) {
    String failure;
    // Floods of caller lines are told of within about a second, even when
    // no further line of their kind comes.
    FState.FlushCallerLines();
    try {
      RunPass(ticks);
    } catch (const std::exception& e) {
      failure = ov::ExceptionText(e);
    } catch (...) {
      failure = u"unknown exception";
    }
    // A shutdown cuts the pause short; a plain end request lets it run out.
    FState.WaitUnlessShutdown(kPassMilliseconds);
    ++ticks;
    if (!failure.empty()) FState.Log(ovLog_Error, u"work thread processing exception (" + failure + u")!");
  }
  // At shutdown the directory manager has aborted its connections first.
  WaitForDirectoryRefresh();
  FRunning = false;
  if (FOnTerminate) FOnTerminate(*this);
}
