// Test helpers: set or unset one environment variable (or the time zone) for
// a scope and put the old state back at its end. Tests that use them must not
// run threads that read the environment meanwhile.
#pragma once

#include <stdlib.h>
#include <time.h>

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

// Sets TZ for its lifetime and puts the previous zone back, telling the C
// library (tzset) each time.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    FZone.emplace("TZ", zone);
    tzset();
  }
  ~ScopedTimeZone() {
    FZone.reset();
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> FZone;
};

}  // namespace ov::test
