// Test helper: wall times written as UTC calendar dates.
#pragma once

#include <chrono>

#include "platform/ovClock.h"

namespace ov::test {

// The wall time of Y-M-D H:N:S.MS in UTC.
inline ov::platform::WallTime Utc(int y, unsigned m, unsigned d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(n) + seconds(s) + milliseconds(ms);
}

}  // namespace ov::test
