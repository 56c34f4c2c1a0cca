// Processes as the system toolbox needs them: starting programs and waiting
// for them, process handles, the process list of /proc, and the service
// manager (systemctl) for service states, service starts and stops and the
// machine's power state. Texts are UTF-8.
//
// Every function is stateless, reentrant and safe from any thread and raises
// nothing (but for allocation failure). Children started here are always
// reaped: by the caller's wait, by CloseProcessHandle, or by a background
// thread once they end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::platform {

// --- Starting and waiting ------------------------------------------------------

// Starts Args[0] with the arguments Args (Args[0] is searched in PATH when it
// holds no "/"), in WorkDirectory unless that is "". The child gets its own
// session, standard input, output and error on /dev/null, none of the
// caller's other descriptors, default signal handling and an empty signal
// mask; NiceValue, when given, is set on it right after the start (a raise
// the process may not make is left out). The child's id, or -1 when it could
// not be started (missing or non-executable program, bad folder).
pid_t StartProcess(const std::vector<std::string>& args, const std::string& workDirectory,
                   std::optional<int> niceValue = std::nullopt) noexcept;

// Waits for the child Pid to end and reaps it. Its exit code (128 + the
// signal's number when a signal ended it); nullopt when Pid is no child of
// this process.
std::optional<int> WaitForChild(pid_t pid) noexcept;

// Reaps the child Pid on a background thread once it ends, for children
// nobody waits for.
void ReapWhenEnded(pid_t pid) noexcept;

// Runs Args as StartProcess does, but with standard output on a pipe whose
// text goes to Output, and waits for it. The exit code; nullopt when it could
// not be started.
std::optional<int> RunAndCapture(const std::vector<std::string>& args, std::string& output) noexcept;

// --- Process handles -----------------------------------------------------------
// A handle is a process file descriptor (pidfd), never below 3; the owner
// closes it with CloseProcessHandle.

// A handle of the process Pid, or -1.
int OpenProcessHandle(pid_t pid) noexcept;
// Waits up to TimeoutMs (negative: without limit) for the process to end.
// True when it has ended; ExitCode then holds its exit code when it was a
// child of this process (and it is reaped), else nullopt.
bool WaitProcessHandle(int handle, int timeoutMs, std::optional<int>& exitCode) noexcept;
// Kills the process (SIGKILL); false when the kernel refuses.
bool KillProcessHandle(int handle) noexcept;
// Closes the handle; a child of this process is reaped now or, while it
// still runs, once it ends. False for a descriptor that was not open.
bool CloseProcessHandle(int handle) noexcept;

// --- The process list ----------------------------------------------------------

struct ProcessEntry {
  pid_t Pid = 0;
  // The file name of the executable without folder: from /proc/<pid>/exe,
  // else from the first word of its command line, else its kernel name.
  std::string ExeName;
};

// Every live process (zombies left out), in the order of /proc.
std::vector<ProcessEntry> ListProcesses();
// Kills the process Pid (SIGKILL); false when that fails.
bool KillProcessId(pid_t pid) noexcept;
// Resident memory of the process Pid in bytes; nullopt when it cannot be read.
std::optional<std::uint64_t> ProcessResidentBytes(pid_t pid) noexcept;
// The id of this process.
pid_t CurrentProcessId() noexcept;

// The arguments of this process from /proc/self/cmdline, the program as it
// was called first; empty when they cannot be read.
std::vector<std::string> OwnCommandLine();
// True when Path (links followed) is the file this process runs from.
bool IsOwnExecutable(const std::string& path) noexcept;

// --- This process --------------------------------------------------------------

// Raises the soft limit of open descriptors (RLIMIT_NOFILE) to the hard limit.
// The soft limit in force afterwards (the old one when the kernel refuses the
// raise); 0 when it cannot be read.
std::uint64_t RaiseFileLimit() noexcept;

// --- The service manager -------------------------------------------------------

// The systemctl program every service and power request goes through: the
// environment variable OVKELSRV_SYSTEMCTL when it is set and not empty (read
// at each call, so that tests can put a stand-in there), else the system's.
std::string SystemctlPath();

// The state of a unit as systemctl shows it; nullopt when systemctl cannot
// run or fails.
struct UnitState {
  bool Loaded = false;      // false for a unit that is not installed
  std::string ActiveState;  // "active", "inactive", "activating", ...
};
std::optional<UnitState> QueryUnit(const std::string& unit);

// Runs "systemctl <Verb> [Options...] -- <Unit>" (Unit left out when empty)
// and waits for it. True when it exits with 0.
bool RunSystemctl(const std::string& verb, const std::vector<std::string>& options, const std::string& unit);

}  // namespace ov::platform
