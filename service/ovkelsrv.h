// The daemon's main body: start-up, main loop and shutdown.
#pragma once

namespace ov {

inline constexpr char16_t kServerName[] = u"ORVEN KEL DAEMON";
inline constexpr char16_t kTechnicalName[] = u"ovkelsrv";

// Runs the daemon until a console control event (SIGINT, SIGQUIT, SIGHUP,
// SIGTERM) ends it. Returns the process exit code: 0 after a clean shutdown,
// 1 when component initialisation failed (its message goes to standard error).
int RunServer(int argc, char** argv);

}  // namespace ov
