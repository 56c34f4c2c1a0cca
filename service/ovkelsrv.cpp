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
#include <vector>

#include "base/system/ovDateTime.h"
#include "base/system/ovInitialization.h"
#include "base/system/ovOrven.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovTypes.h"
#include "config/ovConfigManager.h"
#include "platform/ovConsole.h"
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
  Daemon(TovClassFactory& Factory, TovConsoleTools& Console, int Port) : FConsole(Console) {
    FState.ClassFactory = &Factory;
    FState.ConsoleTools = &Console;
    FState.ServerPort = Port;
  }

  // Start-up from the start-up lines on, main loop and shutdown; the exit code.
  int Run() {
    try {
      StartUp();
      MainLoop();
      ShutDown();
    } catch (const std::exception& e) {
      Log(ovLog_Error, u"server exception (" + ExceptionText(e) + u")");
      FState.RequestShutdown();
      StopThreads();
      FConsole.CloseMutex(FConsole.MutexName);
      Log(ovLog_Shutdown, u"done");
      return 1;
    }
    FConsole.CloseMutex(FConsole.MutexName);
    Log(ovLog_Shutdown, u"done");
    return 0;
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
    if (!FConfig->IsConnected()) {
      const String cause = ConnectionFailureCause(opening.empty() ? FConfig->Message() : opening);
      FConsole.Log(ovLog_Warning, u"configmanager is not connected to database (" + cause + u")", u"localhost");
      // The console cuts a long line before its cause (a file path, the
      // server's answer): the cause gets a line of its own there, uncut.
      ReportError("ovkelsrv: configuration database not reachable: " + StringToUtf8(cause));
    }

    Log(ovLog_Startup, u"publishing instance token");
    TovServiceRegistry::PublishInstanceToken(*FConfig, AnsiToString(FConsole.InstanceToken), FConsole.InstanceId,
                                             FState.ServerPort, &FConsole);

    // Daemons sharing the database tell their persisted sessions apart by it.
    FState.SessionOwner = ov::SessionOwnerOf(TovOrven::GetClusterNode(), FConsole.InstanceId);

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

  platform::SetConsoleTitle(StringToUtf8(kServerName));
  platform::InstallConsoleControlHandler(ConsoleCtrlHandler);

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
  if (consoleTools->InstanceId < 0) {
    ReportError("invalid instance id (" + std::to_string(consoleTools->InstanceId) + "), expected 0 or more");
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
    Daemon daemon(*factory, *consoleTools, port);
    exitCode = daemon.Run();
  }
  factory.reset();
  return exitCode;
}
