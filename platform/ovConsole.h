// The console and its control events on Linux: the title goes out as an OSC 0
// sequence and only when standard output is a terminal; Ctrl-C, Ctrl-\, hang-up
// and termination arrive as signals that set one flag.
#pragma once

#include <chrono>
#include <string_view>

namespace ov::platform {

// True when standard output is a terminal.
bool StdoutIsTerminal() noexcept;

// Sets the terminal's title (UTF-8). Does nothing when standard output is not a
// terminal. Never raises.
void SetConsoleTitle(std::string_view utf8Title) noexcept;

// Installs handlers for SIGINT, SIGQUIT, SIGHUP and SIGTERM that set the
// control flag and report the event as handled (the process goes on). Also
// ignores SIGPIPE, so a closed peer is an error result, not a death.
// Call once from the main thread before other threads start.
void InstallConsoleControlHandler() noexcept;

// True once one of the control signals has arrived. Async-signal-safe flag;
// safe from any thread.
bool ConsoleControlRequested() noexcept;

// The signal number of the first control event, 0 when none arrived yet.
int ConsoleControlSignal() noexcept;

// Waits up to Timeout for a control event; true when one has arrived.
bool WaitForConsoleControl(std::chrono::milliseconds timeout) noexcept;

}  // namespace ov::platform
