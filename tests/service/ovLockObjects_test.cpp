/*
 * Drives the lock table through its calls to take, release, query, touch and expire locks, first
 * from one thread, then from racing threads, then at its bounds on name length, table size and
 * share per address. Each test builds its own table, so no lock carries over between tests.
 * LockObject answers only yes or no, while TryLockObject gives the reason for a refusal, which the
 * tests on bounds rely on. Where age matters, a fake clock is moved by hand, so limits are checked
 * to the millisecond.
 */
#include "service/ovLockObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/ovClock.h"
#include "support/ovTestTime.h"

namespace {

using namespace std::chrono_literals;

TEST(TovLockObjects, NamesCompareWithoutRegardToCaseAndAnyoneMayUnlock) {
  TovLockObjects locks;
  EXPECT_TRUE(locks.LockObject(u"alice", u"Invoice/4711"));
  EXPECT_FALSE(locks.LockObject(u"bob", u"INVOICE/4711"));
  EXPECT_FALSE(locks.LockObject(u"alice", u"invoice/4711"));  // the holder too
  EXPECT_TRUE(locks.IsObjectLocked(u"invoice/4711"));
  // The holder's name comes back folded to upper case, not as it was passed in.
  EXPECT_EQ(locks.GetObjectOwner(u"Invoice/4711"), u"ALICE");

  EXPECT_TRUE(locks.UnlockObject(u"iNVOICE/4711"));  // not the holder: allowed
  EXPECT_FALSE(locks.UnlockObject(u"Invoice/4711"));
  EXPECT_FALSE(locks.IsObjectLocked(u"Invoice/4711"));
  EXPECT_EQ(locks.GetObjectOwner(u"Invoice/4711"), u"");
  EXPECT_TRUE(locks.LockObject(u"bob", u"invoice/4711"));
}

TEST(TovLockObjects, NamesAreNotTrimmedAndFoldBeyondAscii) {
  TovLockObjects locks;
  EXPECT_TRUE(locks.LockObject(u"u", u"Akte"));
  EXPECT_TRUE(locks.LockObject(u"u", u" Akte"));  // another name
  EXPECT_TRUE(locks.LockObject(u"jörg", u"Größe"));
  EXPECT_FALSE(locks.LockObject(u"u", u"GRÖßE"));
  EXPECT_EQ(locks.GetObjectOwner(u"größe"), u"JÖRG");
}

// The inner block destroys the first table before the second is made, so a lock kept outside the
// object would show up as x.
TEST(TovLockObjects, AFreshTableHoldsNoLock) {
  { TovLockObjects before; ASSERT_TRUE(before.LockObject(u"u", u"x")); }
  TovLockObjects after;  // what a restarted daemon sees
  EXPECT_FALSE(after.IsObjectLocked(u"x"));
}

TEST(TovLockObjects, TimeOutsRemoveOnlyLocksOlderThanTheLimit) {
  ov::platform::ScopedFakeClock clock(ov::test::Utc(2024, 3, 1, 12));
  TovLockObjects locks;
  ASSERT_TRUE(locks.LockObject(u"u", u"old"));
  clock.Advance(1000ms);
  ASSERT_TRUE(locks.LockObject(u"u", u"young"));
  ASSERT_TRUE(locks.LockObject(u"u", u"touched"));

  // The comparison is strict: young and touched were taken at this very instant and stay, while
  // old is already 1,000 ms of age.
  locks.CheckTimeOuts(0);  // age 0 is not above 0
  EXPECT_TRUE(locks.IsObjectLocked(u"young"));

  clock.Advance(500ms);
  // Touching restarts the age at 0. Without it, touched would be as old as young and go with it in
  // the sweep at 500 ms.
  locks.TouchObject(u"touched");
  locks.TouchObject(u"missing");  // no lock, nothing made
  EXPECT_FALSE(locks.IsObjectLocked(u"missing"));

  locks.CheckTimeOuts(1000);  // old: 1,500 ms; young: 500 ms
  EXPECT_FALSE(locks.IsObjectLocked(u"old"));
  EXPECT_TRUE(locks.IsObjectLocked(u"young"));

  clock.Advance(1ms);
  locks.CheckTimeOuts(500);  // young: 501 ms; touched: 1 ms
  EXPECT_FALSE(locks.IsObjectLocked(u"young"));
  EXPECT_TRUE(locks.IsObjectLocked(u"touched"));
  // A limit of 0 still expires locks: touched is 1 ms old, which is above 0.
  locks.CheckTimeOuts(0);
  EXPECT_FALSE(locks.IsObjectLocked(u"touched"));
}

// Many threads start at once on one name in different letter cases: exactly
// one wins each round, and the winner's release opens the next round.
TEST(TovLockObjects, ThreadsRacingForOneNameNeverBothWin) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 300;
  TovLockObjects locks;
  std::atomic<int> winners{0};
  // Atomics can't be copied or moved, so the vector gets its full size here and can't grow later.
  std::vector<std::atomic<int>> winnersPerRound(kRounds);
  std::barrier<> start(kThreads), done(kThreads);
  // Declared after the table, counters and barriers that the threads refer to, so on leaving the
  // test the threads are joined before those are destroyed.
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const String name = t % 2 ? u"Shared.Object" : u"SHARED.object";
      for (int round = 0; round < kRounds; ++round) {
        start.arrive_and_wait();
        if (locks.LockObject(u"user" + ov::IntToStr(t), name)) {
          ++winners;
          ++winnersPerRound[round];
        }
        // Everyone must have tried before the name is released, or a late thread could lock it
        // again in the same round and count as a second winner.
        done.arrive_and_wait();
        // Thread 0 releases for whoever won, before it arrives at the start barrier again, so no
        // thread can begin the next round while the name is still held.
        if (t == 0) {
          EXPECT_TRUE(locks.UnlockObject(u"shared.OBJECT"));
        }
      }
    });
  }
  // Destroying a jthread joins it, so the counters are final from here on.
  threads.clear();
  EXPECT_EQ(winners.load(), kRounds);
  // The total alone could hide an error: a round with two winners and one with none still add up
  // to kRounds.
  for (int round = 0; round < kRounds; ++round) ASSERT_EQ(winnersPerRound[round].load(), 1) << "round " << round;
}

// Lockers, unlockers and readers on a few names at once: a name held is never
// taken a second time, whatever the others do meanwhile.
TEST(TovLockObjects, HoldersStayExclusiveUnderMixedTraffic) {
  constexpr int kNames = 4;
  TovLockObjects locks;
  std::atomic<int> holders[kNames] = {};
  std::atomic<bool> doubled{false};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const int n = (i + t) % kNames;
        const String name = u"obj" + ov::IntToStr(n);
        if (locks.LockObject(u"u", name)) {
          // fetch_add returns the count before the addition, so anything but 0 means another
          // thread holds the same name right now.
          if (holders[n].fetch_add(1) != 0) doubled = true;
          locks.GetObjectOwner(name);
          // The sweep runs among live locks, but its limit of a minute is far above the time a
          // lock is held here.
          locks.CheckTimeOuts(60000);
          // The count must drop before the unlock; otherwise the next holder could see the old
          // count and report a false double.
          holders[n].fetch_sub(1);
          ASSERT_TRUE(locks.UnlockObject(name));
        } else {
          locks.IsObjectLocked(name);
          locks.TouchObject(name);
        }
      }
    });
  }
  threads.clear();
  EXPECT_FALSE(doubled.load());
  for (int n = 0; n < kNames; ++n) EXPECT_FALSE(locks.IsObjectLocked(u"obj" + ov::IntToStr(n)));
}

TEST(TovLockObjects, NamesAndHoldersAreBounded) {
  TovLockObjects locks;
  const String longest(ov::kMaxLockNameLength, u'n');
  const String longer(ov::kMaxLockNameLength + 1, u'n');
  // The cases run in order on one table: the last finds the name that the fourth locked.
  const struct {
    String User, Name;
    TovLockOutcome Outcome;
  } cases[] = {
      {u"u", u"", TovLockOutcome::BadName},
      {u"", u"nobody holds it", TovLockOutcome::Locked},  // an empty holder is allowed
      {u"u", longest, TovLockOutcome::Locked},
      {u"u", longer, TovLockOutcome::BadName},
      {longest, u"by the longest holder", TovLockOutcome::Locked},
      {longer, u"by a longer holder", TovLockOutcome::BadName},
      {u"u", longest, TovLockOutcome::AlreadyLocked},
  };
  for (const auto& c : cases)
    EXPECT_EQ(locks.TryLockObject(c.User, c.Name), c.Outcome) << c.User.size() << " " << c.Name.size();
  // Only the three cases with outcome Locked left an entry; refused names add nothing.
  EXPECT_EQ(locks.Count(), 3u);
  EXPECT_FALSE(locks.LockObject(u"u", u""));
  EXPECT_FALSE(locks.IsObjectLocked(longer));
}

TEST(TovLockObjects, TheTableStopsAtItsBoundUntilALockGoes) {
  TovLockObjects locks;
  for (std::size_t i = 0; i < ov::kMaxLocks; ++i)
    ASSERT_TRUE(locks.LockObject(u"u", ov::IntToStr(static_cast<std::int64_t>(i)) + u"o"));
  EXPECT_EQ(locks.TryLockObject(u"u", u"one more"), TovLockOutcome::TableFull);
  // A name already held is still told apart from a full table.
  EXPECT_EQ(locks.TryLockObject(u"u", u"7O"), TovLockOutcome::AlreadyLocked);
  ASSERT_TRUE(locks.UnlockObject(u"7o"));
  EXPECT_EQ(locks.TryLockObject(u"u", u"one more"), TovLockOutcome::Locked);
  EXPECT_EQ(locks.Count(), ov::kMaxLocks);
}

TEST(TovLockObjects, OneAddressHoldsAQuarterOfTheTable) {
  TovLockObjects locks(12);  // a share of 3
  EXPECT_EQ(locks.AddressShare(), 3u);
  int n = 0;
  // Each call uses a new number, even when refused, so no attempt can fail as AlreadyLocked. The
  // first address thus holds o1 to o3.
  const auto lock = [&](StringView peer) { return locks.TryLockObject(u"u", u"o" + ov::IntToStr(++n), peer); };
  for (int i = 0; i < 3; ++i) ASSERT_EQ(lock(u"192.0.2.1"), TovLockOutcome::Locked);
  EXPECT_EQ(lock(u"192.0.2.1"), TovLockOutcome::AddressFull);
  // An IPv4 address written in its IPv6-mapped form draws on the same share as the plain one.
  EXPECT_EQ(lock(u"::ffff:192.0.2.1"), TovLockOutcome::AddressFull);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(lock(u"2001:db8::" + ov::IntToStr(i + 1)), TovLockOutcome::Locked);
  EXPECT_EQ(lock(u"2001:db8::ffff"), TovLockOutcome::AddressFull);  // the same /64
  // Locks taken without an address (the program's own) count against no share.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(lock(u""), TovLockOutcome::Locked);
  EXPECT_EQ(lock(u"not an address"), TovLockOutcome::Locked);
  ASSERT_EQ(lock(u"192.0.2.2"), TovLockOutcome::Locked);
  // 3 + 3 + 4 + 1 + 1 locks were granted; the refused attempts left nothing behind.
  EXPECT_EQ(locks.Count(), 12u);
  // A full table is told as such, also to an address within its share.
  EXPECT_EQ(lock(u"192.0.2.3"), TovLockOutcome::TableFull);
  // Every way a lock goes gives its address the room back.
  ASSERT_TRUE(locks.UnlockObject(u"O1"));
  // O1 belonged to this address, so its release took the share from 3 to 2 and the table from 12
  // to 11. This lock fills both again, and the next refusal names the table, not the address.
  EXPECT_EQ(lock(u"192.0.2.1"), TovLockOutcome::Locked);
  EXPECT_EQ(lock(u"192.0.2.1"), TovLockOutcome::TableFull);
}

TEST(TovLockObjects, TimedOutLocksGiveTheirAddressItsRoomBack) {
  ov::platform::ScopedFakeClock clock(ov::test::Utc(2024, 3, 1, 12));
  TovLockObjects locks(4);  // a share of 1
  ASSERT_EQ(locks.TryLockObject(u"u", u"a", u"192.0.2.1"), TovLockOutcome::Locked);
  EXPECT_EQ(locks.TryLockObject(u"u", u"b", u"192.0.2.1"), TovLockOutcome::AddressFull);
  clock.Advance(2000ms);
  locks.CheckTimeOuts(1000);
  EXPECT_FALSE(locks.IsObjectLocked(u"a"));
  EXPECT_EQ(locks.TryLockObject(u"u", u"b", u"192.0.2.1"), TovLockOutcome::Locked);
}

TEST(TovLockObjects, AFullTableIsToldOnceAMinute) {
  ov::platform::ScopedFakeClock clock(ov::test::Utc(2024, 3, 1, 12));
  TovLockObjects locks(1);
  ASSERT_TRUE(locks.LockObject(u"u", u"a"));
  ASSERT_EQ(locks.TryLockObject(u"u", u"b"), TovLockOutcome::TableFull);
  EXPECT_TRUE(locks.FullWarningDue());
  EXPECT_FALSE(locks.FullWarningDue());
  // One millisecond short of the minute. The refused calls don't restart the wait, so the next
  // step reaches 60,000 ms since the last true answer, and that is enough.
  clock.Advance(59999ms);
  EXPECT_FALSE(locks.FullWarningDue());
  clock.Advance(1ms);
  EXPECT_TRUE(locks.FullWarningDue());
  EXPECT_FALSE(locks.FullWarningDue());
}

}  // namespace
