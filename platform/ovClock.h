// The two clocks of the process: the wall clock in UTC and the millisecond tick
// count that measures intervals. Everything above reads time through here, so a
// test can stand the whole process at a chosen moment with ScopedFakeClock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ov::platform {

using WallTime = std::chrono::system_clock::time_point;

// The present moment in UTC (the fake one while a ScopedFakeClock lives).
// Safe from any thread; raises nothing.
WallTime WallClockUtc() noexcept;

// Milliseconds of the monotonic clock, cut to 32 bits: wraps after about 49.7
// days, so intervals are differences taken modulo 2^32. Unaffected by changes
// of the wall clock. The environment variable OVKELSRV_TICK_OFFSET (a test
// aid, milliseconds, may be negative) is added to the real count. Safe from
// any thread; raises nothing.
std::uint32_t TickCount32() noexcept;

// Waits on Wake (Lock held) until Done() holds or Timeout has passed on the
// tick count: in real time, or while a ScopedFakeClock lives in its time,
// which moves only when the test moves it (the wait then looks every few
// milliseconds). The result is Done(). For the periodic threads, so that a
// test drives them with the fake clock instead of waiting.
bool WaitForTicks(std::condition_variable& Wake, std::unique_lock<std::mutex>& Lock,
                  std::chrono::milliseconds Timeout, const std::function<bool()>& Done);

// Waits Duration. While a ScopedFakeClock lives it moves the fake clocks
// forward by Duration instead and returns at once, so a wait under test costs
// no real time. Safe from any thread; raises nothing.
void Pause(std::chrono::milliseconds duration) noexcept;

// Replaces both clocks process-wide for its lifetime; they stand still until
// moved. Scopes nest and must end in the reverse order of their start. Other
// threads may read the clocks meanwhile. Meant for tests.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(WallTime wallUtc, std::uint32_t ticks = 0);
  ~ScopedFakeClock();
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

  void SetWall(WallTime wallUtc) noexcept;
  void SetTicks(std::uint32_t ticks) noexcept;
  // Moves both clocks forward by Step (the tick count wraps as the real one).
  void Advance(std::chrono::milliseconds step) noexcept;

  struct State;  // opaque

 private:
  std::unique_ptr<State> FState;
  State* FPrevious;
};

}  // namespace ov::platform
