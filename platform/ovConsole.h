// The console and its control events on Linux: the title goes out as an OSC 0
// sequence and only when standard output is a terminal; Ctrl-C, Ctrl-\, hang-up
// and termination arrive as signals that set one flag.
#pragma once

#include <chrono>
#include <string_view>

namespace ov::platform {

// True when standard output is a terminal.
bool StdoutIsTerminal() noexcept;

// True when standard input is a terminal.
bool StdinIsTerminal() noexcept;

// Sets the terminal's title (UTF-8). Does nothing when standard output is not a
// terminal and then answers false. Never raises.
bool SetConsoleTitle(std::string_view utf8Title) noexcept;

// Clears a terminal on standard output and puts the cursor at the top left;
// the colours stay. Does nothing on anything else. Never raises.
void ClearConsole() noexcept;

// Writes Utf8 to standard output whole (retrying short writes), without
// colours. Lines of one call are not mixed with those of other writers of
// this unit. Never raises.
void WriteStdout(std::string_view utf8) noexcept;

// Writes Utf8 and a line break to standard output in the colour of a console
// text attribute (foreground 0-15 of the classic 16-colour console) and
// resets the colour before the break; colour codes only when standard output
// is a terminal.
void WriteConsoleLine(std::string_view utf8, int attribute) noexcept;

// The ANSI sequence that sets the foreground of a console text attribute
// (its low four bits).
std::string_view AnsiForeground(int attribute) noexcept;

// When standard input is a terminal holding unread input, reads one key
// (one byte, without echo and without waiting for Enter) and answers true.
// False at once when nothing is there or standard input is no terminal.
bool ReadKeyIfPressed() noexcept;

// A console control handler: gets the signal number and answers whether it
// handled the event. Runs as a signal handler, so it must be
// async-signal-safe (lock-free atomics only).
using ConsoleControlHandler = bool (*)(int signal) noexcept;

// Installs handlers for SIGINT, SIGQUIT, SIGHUP and SIGTERM that set the
// control flag, call Handler (when given) and let the process go on. Also
// ignores SIGPIPE, so a closed peer is an error result, not a death.
// Call once from the main thread before other threads start.
void InstallConsoleControlHandler(ConsoleControlHandler handler = nullptr) noexcept;

// True once one of the control signals has arrived. Async-signal-safe flag;
// safe from any thread.
bool ConsoleControlRequested() noexcept;

// The signal number of the first control event, 0 when none arrived yet.
int ConsoleControlSignal() noexcept;

// Waits up to Timeout for a control event; true when one has arrived.
bool WaitForConsoleControl(std::chrono::milliseconds timeout) noexcept;

}  // namespace ov::platform
