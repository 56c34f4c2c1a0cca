#include "service/ovkelsrv.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/system/ovInitialization.h"
#include "base/text/ovExceptions.h"
#include "platform/ovConsole.h"

namespace ov {

int RunServer(int /*argc*/, char** /*argv*/) {
  // Start-up ends with the unit's own message when a self-test fails; nothing
  // has been created yet that would need freeing.
  try {
    InitializeBaseUnits();
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  platform::SetConsoleTitle(StringToUtf8(kServerName));
  platform::InstallConsoleControlHandler();

  while (!platform::ConsoleControlRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 0;
}

}  // namespace ov
