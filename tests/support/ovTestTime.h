// Test helpers: wall times written as UTC calendar dates, and a fake clock
// that a fixture starts before anything else of it reads the time.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/ovClock.h"

namespace ov::test {

// The wall time of Y-M-D H:N:S.MS in UTC.
inline ov::platform::WallTime Utc(int y, unsigned m, unsigned d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(n) + seconds(s) + milliseconds(ms);
}

// Listed as a fixture's first base class, its clock runs before the other
// bases and members are built (a configuration repository, a registered
// session read the tick count) and stops after they are gone.
struct FakeClockFirst {
  explicit FakeClockFirst(ov::platform::WallTime wall, std::uint32_t ticks = 0) : Clock(wall, ticks) {}
  ov::platform::ScopedFakeClock Clock;
};

}  // namespace ov::test
