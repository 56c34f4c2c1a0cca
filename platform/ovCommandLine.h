// The arguments this process was started with, as the kernel keeps them
// (/proc/self/cmdline), and a stand-in list for tests.
//
// Each argument is one element of the program's argv: whoever started the
// process (shell, service manager, TovTools::ExecProcess) has already split
// the command line and removed its quotes, so nothing is split or unquoted
// here again.
//
// Safe from any thread: the stand-in list is guarded by a mutex. Nothing is
// raised but for allocation failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ov::platform {

// The arguments after the program name, in order, as UTF-8 (as the kernel
// holds them); the stand-in list while a ScopedCommandLine is alive. Empty
// when there are none or /proc cannot be read. Read anew at every call.
std::vector<std::string> CommandLineArguments();

// Test seam: CommandLineArguments answers with Arguments for the lifetime of
// the object; the previous state (the process's own arguments or an outer
// stand-in) comes back at its end. Scopes must end in reverse order.
class ScopedCommandLine {
 public:
  explicit ScopedCommandLine(std::vector<std::string> arguments);
  ~ScopedCommandLine();
  ScopedCommandLine(const ScopedCommandLine&) = delete;
  ScopedCommandLine& operator=(const ScopedCommandLine&) = delete;

 private:
  std::optional<std::vector<std::string>> FPrevious;
};

}  // namespace ov::platform
