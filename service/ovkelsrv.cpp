#include "service/ovkelsrv.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/system/ovInitialization.h"
#include "base/system/ovOrven.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "platform/ovConsole.h"
#include "runtime/ovConsoleTools.h"

namespace ov {
namespace {

void ReportError(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

String Decimal(long long value) { return Utf8ToString(std::to_string(value)); }

}  // namespace

std::unique_ptr<TovConsoleTools> CreateServiceConsoleTools() {
  auto tools = std::make_unique<TovConsoleTools>(false);
  tools->ServerName = kServerName;
  tools->ServerTechName = kTechnicalName;
  tools->AsService = tools->GetStartParameter(u"svcmode", Variant(false), "--", "=").AsBoolean();
  tools->InstanceId = tools->GetStartParameter(u"instanceid", Variant(0), "--", "=").AsInteger();
  tools->InstanceToken =
      StringToAnsi(tools->GetStartParameter(u"instancetoken", Variant(TovStrings::CreateId()), "--", "=").AsString());
  const String instanceName = String(kTechnicalName) + u"-" + Decimal(tools->InstanceId);
  tools->MutexName = instanceName;
  tools->LogFile = TovOrven::GetLogPath() + instanceName;
  tools->LogToFile = true;
  tools->RegisterConsoleSettings();
  tools->SetConsoleTitle();
  tools->ClsConsole();
  return tools;
}

int RunServer(int /*argc*/, char** /*argv*/) {
  // Start-up ends with the unit's own message when a self-test fails; nothing
  // has been created yet that would need freeing.
  try {
    InitializeBaseUnits();
  } catch (const Exception& e) {
    ReportError(e.what());
    return 1;
  }

  platform::SetConsoleTitle(StringToUtf8(kServerName));
  platform::InstallConsoleControlHandler();

  std::unique_ptr<TovConsoleTools> consoleTools;
  int port = 0;
  try {
    consoleTools = CreateServiceConsoleTools();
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

  try {
    consoleTools->Log(ovLog_Startup, String(u"welcome to ") + kServerName);
    consoleTools->Log(ovLog_Startup, u"version " + TovOrven::GetProgramVersionString());
    consoleTools->Log(ovLog_Startup, u"instance id is " + Decimal(consoleTools->InstanceId));
    consoleTools->Log(ovLog_Startup, u"instance token is " + AnsiToString(consoleTools->InstanceToken));

    while (!platform::ConsoleControlRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } catch (const std::exception& e) {
    consoleTools->Log(ovLog_Error, u"server exception (" + Utf8ToString(e.what()) + u")");
  }
  consoleTools->CloseMutex(consoleTools->MutexName);
  consoleTools->Log(ovLog_Shutdown, u"done");
  return 0;
}

}  // namespace ov
