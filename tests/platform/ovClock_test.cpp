#include "platform/ovClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
  const std::uint32_t elapsed = ov::platform::TickCount32() - start;
  EXPECT_GE(elapsed, 19u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(ovClock, FakeStandsStillUntilMoved) {
  ScopedFakeClock fake(kNoon, 0xFFFFFF00u);
  EXPECT_EQ(ov::platform::WallClockUtc(), kNoon);
  EXPECT_EQ(ov::platform::TickCount32(), 0xFFFFFF00u);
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
  EXPECT_LT(abs(system_clock::now() - ov::platform::WallClockUtc()), seconds(5));
}

TEST(ovClock, OtherThreadsSeeTheFake) {
  ScopedFakeClock fake(kNoon, 42);
  std::uint32_t seen = 0;
  std::thread reader([&] { seen = ov::platform::TickCount32(); });
  reader.join();
  EXPECT_EQ(seen, 42u);
}

TEST(ovClock, PauseMovesAFakeClockInsteadOfWaiting) {
  ScopedFakeClock fake(kNoon, 0xFFFFFF00u);
  const auto start = steady_clock::now();
  ov::platform::Pause(hours(1));
  EXPECT_LT(steady_clock::now() - start, seconds(5));
  EXPECT_EQ(ov::platform::WallClockUtc(), kNoon + hours(1));
  EXPECT_EQ(ov::platform::TickCount32(), static_cast<std::uint32_t>(0xFFFFFF00u + 3600000u));  // wraps
}

}  // namespace
