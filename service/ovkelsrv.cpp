#include "service/ovkelsrv.h"

#include <malloc.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/system/ovDateTime.h"
#include "base/system/ovInitialization.h"
#include "base/system/ovOrven.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovTypes.h"
#include "config/ovConfigManager.h"
#include "platform/ovConsole.h"
#include "platform/ovDatabase.h"
#include "platform/ovFileSystem.h"
#include "platform/ovOwnerClaim.h"
#include "runtime/ovClassFactory.h"
#include "runtime/ovConsoleTools.h"
#include "runtime/ovServiceRegistry.h"
#include "service/ovClientManager.h"
#include "service/ovDaemonState.h"
#include "service/ovIdentity.h"
#include "service/ovLDAPManager.h"
#include "service/ovLockObjects.h"
#include "service/ovServiceSettings.h"
#include "service/ovSessionManager.h"
#include "service/ovWorkThread.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

void ReportError(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// The reason inside the repository's "ado connection exception (<reason>)".
String ConnectionFailureCause(const String& Message) {
  constexpr StringView kWrapper = u"ado connection exception (";
  if (Message.starts_with(kWrapper) && Message.ends_with(u")"))
    return Message.substr(kWrapper.size(), Message.size() - kWrapper.size() - 1);
  return Message;
}

// A start refused with a reason that has been told already.
OV_DECLARE_EXCEPTION(EStartRefused, Exception);

// What the database may still take once a stop is asked for: calls on a
// server that answers end well within it, those on one that does not are
// given up then, so that a stop never waits for the server.
constexpr std::chrono::milliseconds kStopGrace{2000};

// --- A SQLite database missing at start ---------------------------------------
// The daemon never makes its database (an empty one would stand in for the
// users and sessions of the one that went missing): when the SQLite file the
// connection names is not there, the cause says how to get one.
String MissingDatabaseAdvice(const TovConfigManager& Config, String Root) {
  try {
    const ov::platform::DbSettings settings = ov::platform::ParseConnectionString(
        StringToUtf8(Config.ConnectionString()), StringToUtf8(TovOrven::GetConfigPath()));
    if (settings.Engine != ov::platform::DbEngine::SQLite ||
        ov::platform::GetEntryInfo(settings.DataSource).Kind != ov::platform::EntryKind::Missing)
      return {};
  } catch (const std::exception&) {  // the cause tells what is wrong with the connection string
    return {};
  }
  if (Root.size() > 1 && Root.ends_with(u'/')) Root.pop_back();
  return u" (put it back from a backup, or make a new, empty one with: ovkelsrv-setup --root=" + Root +
         u" --new-database)";
}
// ------------------------------------------------------------------------------------

// Work that other threads hand to the main thread; the wait loops run it.
class MainThreadQueue {
 public:
  void Post(std::function<void()> Item) {
    std::lock_guard lock(FLock);
    FItems.push_back(std::move(Item));
  }
  void Run() {
    std::vector<std::function<void()>> items;
    {
      std::lock_guard lock(FLock);
      items.swap(FItems);
    }
    for (auto& item : items) item();
  }

 private:
  std::mutex FLock;
  std::vector<std::function<void()>> FItems;
};

// Frees one long-lived object at shutdown; a failure there must not keep the
// next one from being freed.
template <typename T>
void FreeGuarded(std::unique_ptr<T>& Object) {
  try {
    Object.reset();
  } catch (...) {
  }
}

class Daemon {
 public:
  // NamedRoot: the installation root as configured, for advice to the
  // operator (a run as root may reach it by another path).
  Daemon(TovClassFactory& Factory, TovConsoleTools& Console, int Port, String NamedRoot)
      : FNamedRoot(std::move(NamedRoot)), FConsole(Console) {
    FState.ClassFactory = &Factory;
    FState.ConsoleTools = &Console;
    FState.ServerPort = Port;
  }

  // Start-up from the start-up lines on, main loop and shutdown; the exit code.
  int Run() {
    try {
      try {
        StartUp();
        MainLoop();
      } catch (const std::exception& e) {
        // The stop gives up the database's waits after its grace: a start
        // still in them then fails for the stop, and ends as the stop does.
        if (!ConsoleShutdownRequested() || dynamic_cast<const EStartRefused*>(&e) != nullptr) throw;
        Log(ovLog_Shutdown, u"start-up ended by the stop (" + ExceptionText(e) + u")");
        FState.RequestShutdown();
      }
      // Also for a stop that no signal asked for ("/OVSHUTDOWN", a lost claim).
      platform::CutDatabaseWaits(kStopGrace);
      ShutDown();
    } catch (const std::exception& e) {
      if (dynamic_cast<const EStartRefused*>(&e) == nullptr)
        Log(ovLog_Error, u"server exception (" + ExceptionText(e) + u")");
      FState.RequestShutdown();
      platform::CutDatabaseWaits(kStopGrace);
      StopThreads();
      FConsole.CloseMutex(FConsole.MutexName);
      Log(ovLog_Shutdown, u"done");
      return 1;
    }
    FConsole.CloseMutex(FConsole.MutexName);
    Log(ovLog_Shutdown, u"done");
    return FExitCode.load();
  }

 private:
  void Log(TovLogInfoType Kind, StringView Text) { FConsole.Log(Kind, Text, u"localhost"); }
  bool StopAsked() {
    if (ConsoleShutdownRequested()) FState.RequestShutdown();
    return FState.ShutdownRequested.load();
  }

  void StartUp() {
    Log(ovLog_Startup, u"welcome to ORVEN KEL DAEMON");
    Log(ovLog_Startup, u"version " + TovOrven::GetProgramVersionString());
    Log(ovLog_Startup, u"instance id is " + IntToStr(FConsole.InstanceId));
    FConsole.LogLocal(ovLog_Startup, u"instance token is " + AnsiToString(FConsole.InstanceToken));

    TovOrven::GetTempPath(true, false);
    FState.StartTime = Now();
    FState.RequestCount = 0;
    FState.RefreshRequested = false;
    FState.LDAPRefreshRequested = true;
    FState.LDAPLoadMilliseconds = 0;
    FState.LogFile = FConsole.LogFile.Get();
    FLockObjects = std::make_unique<TovLockObjects>();
    FState.LockObjects = FLockObjects.get();

    Log(ovLog_Startup, u"starting config manager version 5.4.0");
    FConfig = std::make_unique<TovConfigManager>(false, u"", u"ov_configuration");
    // Why the connection could not be opened; IsConnected has its own text.
    const String opening = FConfig->Message();
    FConfig->RaiseExceptions = true;
    FConfig->CacheEnabled = true;
    FState.ConfigManager = FConfig.get();
    const bool connected = FConfig->IsConnected();
    // The database's own reason why it cannot be reached.
    String unreachable;
    if (!connected) {
      unreachable = ConnectionFailureCause(opening.empty() ? FConfig->Message() : opening);
      const String cause = unreachable + MissingDatabaseAdvice(*FConfig, FNamedRoot);
      FConsole.Log(ovLog_Warning, u"configmanager is not connected to database (" + cause + u")", u"localhost");
      // The console cuts a long line before its cause (a file path, the
      // server's answer): the cause gets a line of its own there, uncut.
      ReportError("ovkelsrv: configuration database not reachable: " + StringToUtf8(cause));
    }

    // The claim comes before anything is written to the tree. A repository
    // that is not connected opens its connection anew at its first access,
    // the publication: the claim is taken just before, and a database still
    // out of reach ends the start there, with its own reason, not the claim's.
    if (connected) ClaimOwnerNumber({});
    Log(ovLog_Startup, u"publishing instance token");
    if (!connected) ClaimOwnerNumber(unreachable);
    TovServiceRegistry::PublishInstanceToken(*FConfig, AnsiToString(FConsole.InstanceToken), FConsole.InstanceId,
                                             FState.ServerPort, &FConsole);

    Log(ovLog_Startup, u"starting ldap manager version 2.3.0");
    FLDAP = std::make_unique<TovLDAPManager>(&FConsole);
    FState.LDAPManager = FLDAP.get();

    Log(ovLog_Startup, u"loading configuration");
    LoadServiceConfiguration(FState);
    LoadPermissionObjects(FState);
    LoadRoles(FState);
    LoadUsers(FState);

    Log(ovLog_Startup, u"starting client manager");
    FClientManager = std::make_unique<TClientManager>(FState, FState.ServerPort);
    FState.ClientManager = FClientManager.get();

    Log(ovLog_Startup, u"starting threads");
    FWorkThread = std::make_unique<TWorkThread>(FState, [this](TWorkThread&) {
      FQueue.Post([this] { ThreadTerminated(); });
    });
    FState.WorkThread = FWorkThread.get();
    FWorkThread->Start(TovTypes::GetThreadPriority(FState.Settings()->WorkThreadPriority));
    // Counted before the main thread runs its queue, so an end report of a
    // thread that ended at once still finds the count it decrements.
    FState.RunningThreads = 1;

    TovServiceRegistry::PublishReadyState(*FConfig, FConsole.InstanceId);
    Log(ovLog_Startup, u"waiting for some work");
  }

  void ThreadTerminated() {
    --FState.RunningThreads;
    Log(ovLog_Debug, u"thread TWorkThread finished");
  }

  // A shutdown asked for during start-up is kept, not dropped: the caller
  // was told it would happen.
  void MainLoop() {
    while (!StopAsked()) {
      FQueue.Run();
      std::this_thread::sleep_for(10ms);
    }
  }

  void StopThreads() {
    // Whatever the directory does: its calls under way fail at once, and the
    // directory refresh the work thread waits for with them.
    if (FLDAP) FLDAP->Stop();
    if (!FWorkThread) return;
    FWorkThread->Terminate();
    while (FState.RunningThreads.load() > 0 && FWorkThread->Running()) {
      FQueue.Run();
      std::this_thread::sleep_for(10ms);
    }
    FQueue.Run();
    FWorkThread->WaitFor();
  }

  void ShutDown() {
    Log(ovLog_Shutdown, u"waiting for threads");
    try {
      StopThreads();
    } catch (const std::exception& e) {
      Log(ovLog_Error, u"thread shutdown exception (" + ExceptionText(e) + u")");
    }
    Log(ovLog_Shutdown, u"threads finished");
    std::this_thread::sleep_for(1s);
    Log(ovLog_Shutdown, u"deallocating interfaces und buffers");
    // The server goes first and joins its threads, so no handler still runs
    // when the objects it reads are freed.
    FState.ClientManager = nullptr;
    FreeGuarded(FClientManager);
    FState.WorkThread = nullptr;
    FreeGuarded(FWorkThread);
    FState.ConfigManager = nullptr;
    FreeGuarded(FConfig);
    FState.LockObjects = nullptr;
    FreeGuarded(FLockObjects);
    FState.LDAPManager = nullptr;
    FreeGuarded(FLDAP);
  }

  // --- The claim on the owner number ---
  // Daemons sharing a database tell their persisted sessions apart by the
  // owner number their tokens carry; two with the same number would each
  // take the other's sessions for their own. So the database holds every
  // running daemon's claim on its number, whatever machine or runtime folder
  // it was started from, and a second daemon with that number does not run.

  // The claim, taken before anything is written to the tree. Raises
  // EStartRefused (told on the console and in the day file) when another
  // daemon holds the number, Exception when it cannot be claimed: with
  // Unreachable (the database's reason, when the repository is not
  // connected) as its message, else with the claim's.
  void ClaimOwnerNumber(const String& Unreachable) {
    FClusterNode = TovOrven::GetClusterNode();
    FState.SessionOwner = ov::SessionOwnerOf(FClusterNode, FConsole.InstanceId);
    const auto failure = [this, &Unreachable](const char* reason) {
      if (!Unreachable.empty()) return Exception(Unreachable);
      return Exception(u"unable to claim the owner number of instance id " + IntToStr(FConsole.InstanceId) + u" (" +
                       Utf8ToString(reason) + u")");
    };
    try {
      FOwnerClaim = std::make_unique<platform::OwnerClaim>(
          platform::ParseConnectionString(StringToUtf8(FConfig->ConnectionString()),
                                          StringToUtf8(TovOrven::GetConfigPath())),
          "ovkelsrv session owners of " + StringToUtf8(LowerCaseStr(FConfig->CfgTabName)), FState.SessionOwner);
    } catch (const platform::DbError& e) {
      throw failure(e.what());
    }
    platform::OwnerClaimState state = FOwnerClaim->Keep();
    // A daemon killed a moment ago holds its number until the server has
    // ended its connection, which the server does in its own time.
    const auto patience = std::chrono::steady_clock::now() + 2s;
    while (state == platform::OwnerClaimState::Taken && FConfig->DatabaseType() == ovDBT_PostgreSQL &&
           std::chrono::steady_clock::now() < patience) {
      // A stop meanwhile ends the start as the stop, not as a clash.
      if (StopAsked()) throw Exception(u"stopped while the owner number of a daemon that ended was still taken");
      std::this_thread::sleep_for(50ms);
      state = FOwnerClaim->Keep();
    }
    switch (state) {
      case platform::OwnerClaimState::Held:
        break;
      case platform::OwnerClaimState::Taken: {
        const String refusal = OwnerClash() + u": start this one with another --instanceid";
        Log(ovLog_Error, refusal);
        // Also in service mode, and whole: the console cuts long lines.
        ReportError("ovkelsrv: " + StringToUtf8(refusal));
        throw EStartRefused(refusal);
      }
      case platform::OwnerClaimState::Unreachable:
      case platform::OwnerClaimState::Foreign:  // not at the first look
        throw failure(FOwnerClaim->Error().c_str());
    }
    FState.KeepOwnerClaim = [this] { KeepOwnerClaim(); };
  }

  // On the work thread, every pass: a claim lost with its connection, or
  // with the SQLite file that was replaced, is taken again (on the file now
  // at the path, when it is a copy of the database opened); one that another
  // daemon took meanwhile ends this daemon, since both would write sessions
  // of one owner number. Another database at the path is waited out.
  void KeepOwnerClaim() {
    try {
      switch (FOwnerClaim->Keep()) {
        case platform::OwnerClaimState::Held:
          if (FOwnerClaimLost) Log(ovLog_Info, u"owner number of instance id " + IntToStr(FConsole.InstanceId) +
                                                   u" claimed again");
          FOwnerClaimLost = false;
          if (!FForeignFile.empty())
            Log(ovLog_Info, u"database file taken up again: the database this daemon opened is back at " +
                                Utf8ToString(FOwnerClaim->Where()));
          FForeignFile.clear();
          break;
        case platform::OwnerClaimState::Foreign:
          // Once for each file found there, not on every pass.
          if (FForeignFile != FOwnerClaim->Error())
            Log(ovLog_Error, u"database file not taken up (" + Utf8ToString(FOwnerClaim->Error()) +
                                 u"): nothing is written until the database this daemon opened, or a copy of it, "
                                 u"is back at its path; restart the daemon to take up the file now there");
          FForeignFile = FOwnerClaim->Error();
          break;
        case platform::OwnerClaimState::Unreachable:
          if (!FOwnerClaimLost)
            Log(ovLog_Warning, u"claim on the owner number lost (" + Utf8ToString(FOwnerClaim->Error()) +
                                   u"), taken again when the database is back");
          FOwnerClaimLost = true;
          break;
        case platform::OwnerClaimState::Taken:
          Log(ovLog_Error, OwnerClash() + u" since this one lost its connection: ending; give one of them another "
                                          u"--instanceid");
          FExitCode = 1;
          FState.RequestShutdown();
          break;
      }
    } catch (const std::exception& e) {
      Log(ovLog_Error, u"owner number check exception (" + ExceptionText(e) + u")");
    }
  }

  String OwnerClash() const {
    return u"another daemon with instance id " + IntToStr(FConsole.InstanceId) + u" on cluster node " +
           IntToStr(FClusterNode) + u" runs on the database " + Utf8ToString(FOwnerClaim->Where());
  }

  int FClusterNode = 0;
  bool FOwnerClaimLost = false;  // the work thread's
  std::string FForeignFile;      // the work thread's: the claim's reason last logged
  std::atomic<int> FExitCode{0};
  // Declared before the state: let go only once the state's session writer
  // has written its last group.
  std::unique_ptr<platform::OwnerClaim> FOwnerClaim;
  // --- End of the claim on the owner number ---

  const String FNamedRoot;
  TovConsoleTools& FConsole;
  TovDaemonState FState;
  MainThreadQueue FQueue;
  std::unique_ptr<TovLockObjects> FLockObjects;
  std::unique_ptr<TovConfigManager> FConfig;
  std::unique_ptr<TovLDAPManager> FLDAP;
  // Declared last, so that on any way out the threads end before the objects
  // they use are freed.
  std::unique_ptr<TWorkThread> FWorkThread;
  std::unique_ptr<TClientManager> FClientManager;
};

std::atomic<bool> gConsoleShutdown{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// The signals' handler: ConsoleCtrlHandler, and the database's waits bounded
// at once, also those of a start-up that has not reached the main loop.
bool OnControlSignal(int Event) noexcept {
  if (!ConsoleCtrlHandler(Event)) return false;
  platform::CutDatabaseWaits(kStopGrace);
  return true;
}

}  // namespace

bool ConsoleShutdownRequested() noexcept { return gConsoleShutdown.load(); }

}  // namespace ov

bool ConsoleCtrlHandler(int Event) noexcept {
  switch (Event) {
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
    case SIGQUIT:
      ov::gConsoleShutdown.store(true);
      return true;
    default:
      return false;
  }
}

int RunDaemon() {
  using namespace ov;
  // A write of an object with many sessions builds and frees some megabytes
  // of text; handed back to the system after each, they cost a page fault a
  // page at the next, more than the write itself on a crowded object.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  // Start-up ends with the unit's own message when a self-test fails; nothing
  // has been created yet that would need freeing.
  try {
    InitializeBaseUnits();
  } catch (const Exception& e) {
    ReportError(e.what());
    return 1;
  }

  platform::WithholdWriteFromOthers();
  // From here on a stop at any step ends the start as a stop does, after
  // the steps still due, none of which waits on its own.
  platform::InstallConsoleControlHandler(OnControlSignal);
  // A registry hive that cannot be used ends the start here: read as empty,
  // it would leave the daemon on another root with other time-outs. Started
  // as root on the installation of the service's user, the daemon runs as
  // that user from here on; before anything opens a file there (the class
  // factory opens the database) or takes the instance lock. Nothing can be
  // logged yet: the log lies in the installation.
  String namedRoot;
  try {
    namedRoot = TakeInstallationRoot();
    BecomeInstallationOwner();
  } catch (const std::exception& e) {
    ReportError(std::string("ovkelsrv: ") + e.what());
    return 1;
  }
  platform::SetConsoleTitle(StringToUtf8(kServerName));

  std::unique_ptr<TovClassFactory> factory;
  std::unique_ptr<TovConsoleTools> consoleTools;
  int port = 0;
  try {
    factory = std::make_unique<TovClassFactory>();
    factory->ServerName = StringToAnsi(kServerName);
    factory->TechAppName = StringToAnsi(kTechnicalName);
    // Loads the tree's settings once and copies them into the runtime object.
    consoleTools = factory->CreateQuentarServiceConsoleTools();
    port = consoleTools->GetStartParameter(u"port", Variant(4410), "--", "=").AsInteger();
  } catch (const std::exception& e) {
    ReportError(e.what());
    return 1;
  }
  // A port or id the switches cannot mean would otherwise name a lock and log
  // files nobody expects, or fail only when the server starts.
  if (port < 1 || port > 65535) {
    ReportError("invalid port (" + std::to_string(port) + "), expected 1 to 65535");
    return 1;
  }
  // Ids that session tokens cannot tell apart would let two daemons on one
  // database take each other's sessions for their own.
  if (consoleTools->InstanceId < 0 || consoleTools->InstanceId > kMaxOwnerInstanceId) {
    ReportError("invalid instance id (" + std::to_string(consoleTools->InstanceId) + "), expected 0 to " +
                std::to_string(kMaxOwnerInstanceId));
    return 1;
  }
  try {
    const int node = TovOrven::GetClusterNode();
    if (node > kMaxOwnerClusterNode) {
      ReportError("invalid cluster node (" + std::to_string(node) +
                  ") in the registry value \"ClusterNode\", expected 0 to " + std::to_string(kMaxOwnerClusterNode));
      return 1;
    }
  } catch (const std::exception& e) {
    ReportError(e.what());
    return 1;
  }
  if (!consoleTools->RegisterMutex(consoleTools->MutexName)) {
    const String reason = consoleTools->Message.Get();
    // Another instance with this id runs: leave without a word.
    if (reason.empty()) return 0;
    ReportError("unable to register instance mutex (" + StringToUtf8(reason) + ")");
    return 1;
  }
  int exitCode = 0;
  {
    Daemon daemon(*factory, *consoleTools, port, namedRoot);
    exitCode = daemon.Run();
  }
  factory.reset();
  return exitCode;
}
