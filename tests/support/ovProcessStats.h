// Test helper: what a process holds, read from /proc and the kernel's socket
// diagnostics: its resident memory, its open descriptors, the connections a
// server on a port has taken, its state and its children.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ov::test {

// VmRSS of the process in KiB; 0 when it cannot be read.
std::size_t ResidentKiB(pid_t pid);
// VmHWM, the most it has held so far, in KiB; 0 when it cannot be read.
std::size_t PeakResidentKiB(pid_t pid);
// The descriptors the process holds open; 0 when they cannot be listed.
std::size_t OpenDescriptors(pid_t pid);
// The established TCP connections (IPv4 and IPv6) whose local port is Port
// and that a process has accepted: those still in the listener's queue have
// no socket yet.
std::size_t AcceptedConnections(std::uint16_t port);

// The state letter of the process ('R', 'S', 'T' stopped, 'Z' a zombie...);
// NUL when it is gone.
char ProcessState(pid_t pid);
// Whether every thread of the process shows stopped: kill() returns before
// they are, and one still running on a busy machine would answer once more.
bool AllThreadsStopped(pid_t pid);
// The processes whose parent is Pid, as /proc lists them now.
std::vector<pid_t> ChildProcesses(pid_t pid);

}  // namespace ov::test
