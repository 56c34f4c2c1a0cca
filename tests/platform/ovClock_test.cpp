/*
 * Checks the wall time, the 32-bit millisecond tick count and the waits of ov::platform, first on
 * the real clocks and then under a fake one. While a ScopedFakeClock lives it supplies both
 * readings to the whole process, other threads included, and WaitForTicks and Pause follow it too.
 * Its end brings back whatever clock was in force before. The tick offset from the environment is
 * tested in child processes, whose output is compared with the raw monotonic clock read here.
 */
#include "platform/ovClock.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "support/ovChildProcess.h"
#include "support/ovScopedEnv.h"

namespace {

using namespace std::chrono;
using ov::platform::ScopedFakeClock;
using ov::platform::WallTime;

const WallTime kNoon = WallTime(sys_days(year(2024) / 2 / 29) + hours(12));

TEST(ovClock, RealClocksRun) {
  const auto before = system_clock::now();
  const WallTime wall = ov::platform::WallClockUtc();
  EXPECT_LE(before, wall);
  EXPECT_LT(wall - before, seconds(5));
  const std::uint32_t start = ov::platform::TickCount32();
  std::this_thread::sleep_for(milliseconds(20));
  // Unsigned subtraction gives the true distance even if the count wraps between the two reads.
  const std::uint32_t elapsed = ov::platform::TickCount32() - start;
  EXPECT_GE(elapsed, 19u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(ovClock, FakeStandsStillUntilMoved) {
  ScopedFakeClock fake(kNoon, 0xFFFFFF00u);
  EXPECT_EQ(ov::platform::WallClockUtc(), kNoon);
  EXPECT_EQ(ov::platform::TickCount32(), 0xFFFFFF00u);
  // The start is 256 ticks short of the wrap, so 384 more leave 384 - 256 = 128, which is 0x80.
  fake.Advance(milliseconds(0x180));
  EXPECT_EQ(ov::platform::WallClockUtc(), kNoon + milliseconds(0x180));
  EXPECT_EQ(ov::platform::TickCount32(), 0x80u);  // wrapped as the real count does
  fake.SetWall(kNoon - hours(24));
  fake.SetTicks(7);
  EXPECT_EQ(ov::platform::WallClockUtc(), kNoon - hours(24));
  EXPECT_EQ(ov::platform::TickCount32(), 7u);
}

TEST(ovClock, ScopesNestAndRestore) {
  {
    ScopedFakeClock outer(kNoon, 1);
    {
      ScopedFakeClock inner(kNoon + hours(1), 2);
      EXPECT_EQ(ov::platform::TickCount32(), 2u);
    }
    EXPECT_EQ(ov::platform::WallClockUtc(), kNoon);
    EXPECT_EQ(ov::platform::TickCount32(), 1u);
  }
  // The operands may be read in either order, so the difference can be slightly negative.
  EXPECT_LT(abs(system_clock::now() - ov::platform::WallClockUtc()), seconds(5));
}

TEST(ovClock, OtherThreadsSeeTheFake) {
  ScopedFakeClock fake(kNoon, 42);
  std::uint32_t seen = 0;
  std::thread reader([&] { seen = ov::platform::TickCount32(); });
  // The join makes the reader's write to the plain variable visible here.
  reader.join();
  EXPECT_EQ(seen, 42u);
}

TEST(ovClock, WaitForTicksRunsOnTheRealClock) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  EXPECT_TRUE(ov::platform::WaitForTicks(cv, lock, hours(1), [] { return true; }));
  const auto start = steady_clock::now();
  EXPECT_FALSE(ov::platform::WaitForTicks(cv, lock, milliseconds(20), [] { return false; }));
  EXPECT_GE(steady_clock::now() - start, milliseconds(20));
}

TEST(ovClock, WaitForTicksRunsOnTheFakeClockWhileOneLives) {
  // The wrap comes after 501 ms, so the one-second wait ends at tick 499, a smaller number than
  // its start.
  ScopedFakeClock fake(kNoon, 0xFFFFFFFFu - 500);  // the wait spans the wrap
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // Each wait's result: 0 still waiting, 1 ended by time, 2 ended by Done.
  std::atomic<bool> waiting{false};
  std::atomic<int> first{0}, second{0};
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(m);
    waiting = true;
    first = ov::platform::WaitForTicks(cv, lock, seconds(1), [&] { return done; }) ? 2 : 1;
    second = ov::platform::WaitForTicks(cv, lock, hours(24), [&] { return done; }) ? 2 : 1;
  });
  while (!waiting) std::this_thread::sleep_for(milliseconds(1));
  // The flag is set just before the wait begins, so this pause also lets the waiter get into it:
  // its second must count from before the first Advance, or the loop below would not end.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(first.load(), 0);  // a real twentieth of a second is no fake second
  fake.Advance(milliseconds(999));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(first.load(), 0);
  fake.Advance(milliseconds(1));
  while (first == 0) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(first.load(), 1);
  // The second wait ends when Done holds, long before its day is over.
  {
    // Changed under the mutex that guards the predicate, so the notification cannot fall between
    // the waiter's check and its sleep.
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  waiter.join();
  EXPECT_EQ(second.load(), 2);
}

std::uint32_t RawTicks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The seconds are multiplied in 64 bits and only the sum is cut to 32, so this count wraps as
  // the tested one does.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u + now.tv_nsec / 1000000u);
}

// Run by the test below in a child process: the offset is read once per process.
TEST(ovClockChild, DISABLED_PrintTicks) { std::printf("ticks=%u\n", ov::platform::TickCount32()); }

TEST(ovClock, TheEnvironmentShiftsTheRealTickCount) {
  char self[4096];
  // readlink writes no terminator; one byte is kept back for it.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  // Offsets count modulo 2^32: -5 becomes 0xFFFFFFFB and 4294967296 becomes 0 without being
  // refused. Text that is not wholly a number is refused and shifts nothing.
  const struct {
    const char* value;
    std::uint32_t offset;
    bool refused;
  } cases[] = {{"", 0, false},           {"60000", 60000, false}, {"-5", 0xFFFFFFFBu, false},
               {"4294967296", 0, false}, {"abc", 0, true},        {"12ms", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const ov::test::ScopedEnv offset("OVKELSRV_TICK_OFFSET", c.value);
    const std::uint32_t before = RawTicks();
    // The filter keeps the child from running this test again and starting children of its own.
    ov::test::ChildProcess child(self, {"--gtest_filter=ovClockChild.DISABLED_PrintTicks", "--gtest_also_run_disabled_tests"},
                                 ov::test::ChildProcess::Output::PipeAll);
    ASSERT_EQ(child.Wait(seconds(60)), 0) << child.ReadOutput();
    // The two raw reads bracket the child's. With offset -5, before 1000 and a child reading at
    // 1010, it prints 1005, and 1005 + 5 - 1000 = 10 must not exceed after - before.
    const std::uint32_t after = RawTicks();
    const std::string out = child.ReadOutput();
    const auto at = out.find("ticks=");
    ASSERT_NE(at, std::string::npos) << out;
    const std::uint32_t seen = static_cast<std::uint32_t>(std::stoull(out.substr(at + 6)));
    // Within the child's lifetime, counted from the shifted start.
    EXPECT_LE(static_cast<std::uint32_t>(seen - c.offset - before), after - before) << out;
    EXPECT_EQ(out.find("OVKELSRV_TICK_OFFSET ignored") != std::string::npos, c.refused) << out;
  }
}

TEST(ovClock, PauseMovesAFakeClockInsteadOfWaiting) {
  ScopedFakeClock fake(kNoon, 0xFFFFFF00u);
  const auto start = steady_clock::now();
  ov::platform::Pause(hours(1));
  EXPECT_LT(steady_clock::now() - start, seconds(5));
  EXPECT_EQ(ov::platform::WallClockUtc(), kNoon + hours(1));
  // 3600000 - 256 gives tick 3599744.
  EXPECT_EQ(ov::platform::TickCount32(), static_cast<std::uint32_t>(0xFFFFFF00u + 3600000u));  // wraps
}

}  // namespace
