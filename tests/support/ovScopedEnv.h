// Test helper: sets or unsets one environment variable for a scope and puts
// the old state back at its end. Tests that use it must not run threads that
// read the environment meanwhile.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace ov::test {

class ScopedEnv {
 public:
  // nullopt unsets the variable.
  ScopedEnv(const char* name, std::optional<std::string> value) : FName(name) {
    if (const char* old = getenv(name)) FOld = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (FOld) {
      setenv(FName.c_str(), FOld->c_str(), 1);
    } else {
      unsetenv(FName.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

}  // namespace ov::test
