// The daemon's main body: start-up, main loop and shutdown.
#pragma once

#include <memory>

class TovConsoleTools;

namespace ov {

inline constexpr char16_t kServerName[] = u"ORVEN KEL DAEMON";
inline constexpr char16_t kTechnicalName[] = u"ovkelsrv";

// The daemon's runtime object, named and set up from the command line
// (--svcmode, --instanceid, --instancetoken): mutex and day files after the
// technical name and the instance id, console settings, title and clearing.
// Its log thread runs. Raises what the construction raises.
std::unique_ptr<TovConsoleTools> CreateServiceConsoleTools();

// Runs the daemon until a console control event (SIGINT, SIGQUIT, SIGHUP,
// SIGTERM) ends it. Returns the process exit code: 0 after a clean shutdown
// and, writing nothing at all, when another instance with the same instance
// id runs; 1 when initialisation failed, the port (--port, 1 to 65535) or the
// instance id (0 or more) is invalid, or the instance lock cannot be made,
// with the reason on standard error.
int RunServer(int argc, char** argv);

}  // namespace ov
