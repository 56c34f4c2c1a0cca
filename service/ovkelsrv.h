// The daemon's main body: start-up, main loop and shutdown.
#pragma once

namespace ov {

inline constexpr char16_t kServerName[] = u"ORVEN KEL DAEMON";
inline constexpr char16_t kTechnicalName[] = u"ovkelsrv";

// Runs the daemon: start-up, the main loop until a console control event
// (SIGINT, SIGQUIT, SIGHUP, SIGTERM) or "/OVSHUTDOWN", and shutdown. Returns
// the process exit code: 0 after an orderly shutdown and, writing nothing at
// all, when another instance with the same instance id runs; 1 when
// initialisation failed, the port (--port, 1 to 65535), the instance id (0 or
// more) or the instance token (at most 32 characters) is invalid, or the
// instance lock cannot be made, with the reason on standard error; 1 after a
// "server exception (...)", which the log shows.
int RunServer(int argc, char** argv);

}  // namespace ov
