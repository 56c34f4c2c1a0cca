// The daemon's main body: start-up, main loop and shutdown.
#pragma once

namespace ov {

inline constexpr char16_t kServerName[] = u"ORVEN KEL DAEMON";
inline constexpr char16_t kTechnicalName[] = u"ovkelsrv";

}  // namespace ov

// Runs the daemon, reading its command line through the runtime object:
// start-up, the main loop until a console control event (SIGINT, SIGQUIT,
// SIGHUP, SIGTERM) or "/OVSHUTDOWN", and shutdown. Returns the process exit
// code: 0 after an orderly shutdown and, writing nothing at all, when another
// instance with the same instance id runs; 1 when initialisation failed, the
// port (--port, 1 to 65535), the instance id (0 or more) or the instance
// token (at most 32 characters) is invalid, or the instance lock cannot be
// made, with the reason on standard error; 1 after a "server exception
// (...)", which the log shows. Once a stop is asked for (also during
// start-up), every wait for the database ends within two seconds
// (ov::platform::CutDatabaseWaits), whatever the server does.
int RunDaemon();

// The console control handler: SIGINT, SIGTERM, SIGHUP and SIGQUIT become a
// shutdown request (true: handled); any other event changes nothing (false).
// It only stores into a lock-free atomic, so it is safe as the signal handler
// itself, on whatever thread the signal arrives; the main loop turns the
// request into the daemon's ShutdownRequested within 10 ms.
bool ConsoleCtrlHandler(int Event) noexcept;

namespace ov {
// Whether ConsoleCtrlHandler has asked for a shutdown. Safe from any thread.
bool ConsoleShutdownRequested() noexcept;
}  // namespace ov
