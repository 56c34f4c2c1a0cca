#include "platform/ovCommandLine.h"

#include <mutex>
#include <utility>

#include "platform/ovProcess.h"

namespace ov::platform {
namespace {

std::mutex& StandInMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::vector<std::string>>& StandIn() {
  static std::optional<std::vector<std::string>> arguments;
  return arguments;
}

}  // namespace

std::vector<std::string> CommandLineArguments() {
  {
    const std::lock_guard lock(StandInMutex());
    if (StandIn()) return *StandIn();
  }
  std::vector<std::string> arguments = OwnCommandLine();
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

ScopedCommandLine::ScopedCommandLine(std::vector<std::string> arguments) {
  const std::lock_guard lock(StandInMutex());
  FPrevious = std::exchange(StandIn(), std::move(arguments));
}

ScopedCommandLine::~ScopedCommandLine() {
  const std::lock_guard lock(StandInMutex());
  StandIn() = std::move(FPrevious);
}

}  // namespace ov::platform
