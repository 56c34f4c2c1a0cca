/*
 * Answers time queries from the real clocks, or from the innermost fake while one is installed.
 * Readers first test an atomic flag and take the mutex only when it is set, then look at the
 * pointer again under the lock. Scopes form a stack through their saved predecessor, and waits and
 * pauses follow whichever clock is active.
 */
#include "platform/ovClock.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace ov::platform {

// Atomic because SetWall, SetTicks and Advance write without taking gFakeMutex while other threads
// may be reading.
struct ScopedFakeClock::State {
  std::atomic<WallTime::rep> Wall{0};
  std::atomic<std::uint32_t> Ticks{0};
};

namespace {

// The real clocks cost one relaxed load when no fake is installed; the mutex
// keeps a fake alive while a reader uses it.
std::atomic<bool> gFakeActive{false};
std::mutex gFakeMutex;
ScopedFakeClock::State* gFake = nullptr;

// OVKELSRV_TICK_OFFSET (milliseconds, may be negative) shifts the real tick
// count, so that a test run sees a machine just booted or about to wrap
// whatever the machine's own uptime. Read once per process.
std::uint32_t TickOffset() noexcept {
  static const std::uint32_t offset = [] {
    const char* text = std::getenv("OVKELSRV_TICK_OFFSET");
    if (text == nullptr || *text == '\0') return std::uint32_t{0};
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0') {
      std::fprintf(stderr, "OVKELSRV_TICK_OFFSET ignored: %s is no whole number of milliseconds\n", text);
      return std::uint32_t{0};
    }
    // Adding the wrapped value subtracts for negative input: -1000 becomes 4294966296, and a count
    // of 5000 plus that gives 4000.
    return static_cast<std::uint32_t>(static_cast<unsigned long long>(value));  // modulo 2^32
  }();
  return offset;
}

// The tick count wraps as the real one.
void MoveForward(ScopedFakeClock::State& state, std::chrono::milliseconds step) noexcept {
  state.Wall += std::chrono::duration_cast<WallTime::duration>(step).count();
  state.Ticks += static_cast<std::uint32_t>(step.count());
}

}  // namespace

WallTime WallClockUtc() noexcept {
  if (gFakeActive.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> lock(gFakeMutex);
    // The last scope may have ended between the flag test and the lock; the null check then falls
    // through to the real clock.
    if (gFake != nullptr) return WallTime(WallTime::duration(gFake->Wall.load()));
  }
  return std::chrono::system_clock::now();
}

std::uint32_t TickCount32() noexcept {
  if (gFakeActive.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> lock(gFakeMutex);
    if (gFake != nullptr) return gFake->Ticks.load();
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms) + TickOffset();
}

bool WaitForTicks(std::condition_variable& Wake, std::unique_lock<std::mutex>& Lock,
                  std::chrono::milliseconds Timeout, const std::function<bool()>& Done) {
  if (!gFakeActive.load(std::memory_order_acquire)) return Wake.wait_for(Lock, Timeout, Done);
  const std::uint32_t start = TickCount32();
  while (!Done()) {
    // The unsigned difference stays right across the wrap: from 4294967290 to 5 it is 11.
    if (static_cast<std::int64_t>(TickCount32() - start) >= Timeout.count()) return Done();
    // Moving the fake clock notifies nobody, so this short real wait polls; it also releases Lock,
    // so that other threads can change what Done looks at.
    Wake.wait_for(Lock, std::chrono::milliseconds(2));
  }
  return true;
}

void Pause(std::chrono::milliseconds duration) noexcept {
  if (gFakeActive.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> lock(gFakeMutex);
    if (gFake != nullptr) {
      MoveForward(*gFake, duration);
      return;
    }
  }
  std::this_thread::sleep_for(duration);
}

ScopedFakeClock::ScopedFakeClock(WallTime wallUtc, std::uint32_t ticks) : FState(std::make_unique<State>()) {
  FState->Wall = wallUtc.time_since_epoch().count();
  FState->Ticks = ticks;
  const std::lock_guard<std::mutex> lock(gFakeMutex);
  FPrevious = gFake;
  gFake = FState.get();
  gFakeActive.store(true, std::memory_order_release);
}

ScopedFakeClock::~ScopedFakeClock() {
  {
    // Taking the lock waits out a reader still using this state; FState is freed only after this
    // body, once gFake no longer points to it.
    const std::lock_guard<std::mutex> lock(gFakeMutex);
    gFake = FPrevious;
    gFakeActive.store(gFake != nullptr, std::memory_order_release);
  }
}

void ScopedFakeClock::SetWall(WallTime wallUtc) noexcept { FState->Wall = wallUtc.time_since_epoch().count(); }

void ScopedFakeClock::SetTicks(std::uint32_t ticks) noexcept { FState->Ticks = ticks; }

void ScopedFakeClock::Advance(std::chrono::milliseconds step) noexcept { MoveForward(*FState, step); }

}  // namespace ov::platform
