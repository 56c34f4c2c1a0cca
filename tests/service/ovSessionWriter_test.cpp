// The session writer: commands answer after the transaction that holds their
// change, commands that arrive while a transaction runs share the next one,
// and a failed transaction is undone in memory and reported to each of its
// commands.
#include "service/ovSessionWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/ovClock.h"
#include "service/ovServiceFixture.h"
#include "service/ovSessionManager.h"
#include "support/ovTestTime.h"

namespace {

using namespace std::chrono_literals;
using ov::platform::DbTransaction;
using ov::platform::DbTransactionMode;
using ov::platform::ScopedFakeClock;
using ov::test::ServiceTest;
using ov::test::TestEngine;

constexpr int kObjects = 16;

String ObjectKey(int i) { return u"/W" + ov::IntToStr(i); }

template <typename Tag>
class SessionWriter : public ServiceTest<Tag> {
 protected:
  SessionWriter() : Clock(ov::test::Utc(2026, 5, 4, 9), 1000) {
    this->Role(u"/Users");
    for (int i = 0; i < kObjects; ++i) this->Object(ObjectKey(i), u"/Users");
    this->User(u"u", u"/Users");
    this->LoadAll();
  }

  TovSessionWriter& Writer() { return this->State->SessionWriter(); }

  // Keeps every writer of the table waiting until Unblock, through a
  // transaction of the raw connection; reads go on.
  void Block() {
    Lock = std::make_unique<DbTransaction>(this->Raw(), DbTransactionMode::Write);
    if (Tag::kEngine == TestEngine::PostgreSQL) this->Raw().Exec("LOCK TABLE ov_configuration IN EXCLUSIVE MODE");
  }
  void Unblock() {
    Lock->Commit();
    Lock.reset();
  }

  // Waits until the writer's counts satisfy Ready; fails after 30 s.
  template <typename Predicate>
  void WaitFor(Predicate Ready) {
    for (int i = 0; i < 3000 && !Ready(Writer().Stats()); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(Ready(Writer().Stats()));
  }

  struct Outcome {
    bool Result = false;
    String Token, Message;
    // For a deferred command, when it was told: transactions ended by then,
    // and its object's active sessions.
    std::uint64_t EndedBefore = 0;
    int ActiveThen = -1;
  };
  // One registration of u from its own host on each of Objects, each on a
  // thread of its own, started after the first one's transaction has begun
  // and kept waiting by Block: they all gather in the next group.
  // Deferred: through RegisterSessionThen, whose threads do not wait; none
  // is told before Unblock.
  std::vector<Outcome> RegisterBehindABlock(int Objects, const std::function<void()>& BeforeUnblock = {},
                                            bool Deferred = false) {
    std::vector<Outcome> outcomes(static_cast<std::size_t>(Objects));
    std::atomic<int> told{0};
    const TovSessionWriter::TStats before = Writer().Stats();
    Block();
    std::vector<std::thread> threads;
    const auto start = [&](int i) {
      threads.emplace_back([this, i, &outcomes, &told, Deferred] {
        Outcome& o = outcomes[static_cast<std::size_t>(i)];
        const String host = u"h" + ov::IntToStr(i);
        if (!Deferred) {
          o.Result = RegisterSession(*this->State, ObjectKey(i), u"u", host, host, o.Token, o.Message);
          return;
        }
        RegisterSessionThen(*this->State, ObjectKey(i), u"u", host, host, u"",
                            [this, i, &o, &told](bool Ok, const String& Token, const String& Message) {
                              o = {Ok, Token, Message, Writer().Stats().Transactions, Active(i)};
                              ++told;
                            });
      });
    };
    start(0);
    WaitFor([&](const auto& s) { return s.Started == before.Started + 1; });
    for (int i = 1; i < Objects; ++i) start(i);
    WaitFor([&](const auto& s) { return s.Changes == before.Changes + static_cast<std::uint64_t>(Objects); });
    if (BeforeUnblock) BeforeUnblock();
    if (Deferred) {
      for (int i = 1; i < Objects; ++i) threads[static_cast<std::size_t>(i)].join();
      EXPECT_EQ(told, 0);
    }
    Unblock();
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
    for (int i = 0; i < 3000 && told < Objects && Deferred; ++i) std::this_thread::sleep_for(10ms);
    if (Deferred) {
      EXPECT_EQ(told, Objects);
    }
    return outcomes;
  }

  // The tokens the table holds for object i, read past the daemon's objects.
  String TokensInTable(int i) {
    const ov::platform::DbParam p[] = {{"K", ov::StringToUtf8(ObjectKey(i).substr(1))}};
    const auto rows = this->Raw().Query(
        "SELECT v.KEYVALUE FROM ov_configuration v JOIN ov_configuration n ON v.PARENTID = n.ID "
        "WHERE n.KEYNAME = :K AND v.KEYNAME = 'SessionToken'",
        p);
    return rows.Rows.empty() ? String(u"<none>") : ov::Utf8ToString(rows.Text(0, "KEYVALUE"));
  }

  int Active(int i) {
    TovReadLock lock(this->State->Model.DataLock);
    return CountActiveSessions(*this->State, this->State->Model.FindPermissionObjectLocked(ObjectKey(i)));
  }

  ScopedFakeClock Clock;
  std::unique_ptr<DbTransaction> Lock;
};
TYPED_TEST_SUITE(SessionWriter, ov::test::BothEngines, ov::test::EngineNames);

TYPED_TEST(SessionWriter, AnAcknowledgedChangeIsInTheTable) {
  String token, message;
  ASSERT_TRUE(RegisterSession(*this->State, ObjectKey(3), u"u", u"h", u"h", token, message))
      << ov::StringToUtf8(message);
  // Read through a connection of its own: committed, not only written.
  EXPECT_EQ(this->TokensInTable(3), token);
  ASSERT_TRUE(ReleaseSession(*this->State, ObjectKey(3), u"u", token, message));
  EXPECT_EQ(this->TokensInTable(3), u"");
  const TovSessionWriter::TStats stats = this->Writer().Stats();
  EXPECT_EQ(stats.Changes, 2u);
  EXPECT_EQ(stats.Transactions, 2u);
  EXPECT_EQ(stats.Failed, 0u);
}

TYPED_TEST(SessionWriter, CommandsThatArriveDuringATransactionShareTheNext) {
  const auto outcomes = this->RegisterBehindABlock(kObjects);
  for (int i = 0; i < kObjects; ++i) {
    const auto& o = outcomes[static_cast<std::size_t>(i)];
    ASSERT_TRUE(o.Result) << i << ": " << ov::StringToUtf8(o.Message);
    EXPECT_EQ(this->TokensInTable(i), o.Token);
  }
  // The first change alone, then the fifteen that waited, together.
  const TovSessionWriter::TStats stats = this->Writer().Stats();
  EXPECT_EQ(stats.Changes, static_cast<std::uint64_t>(kObjects));
  EXPECT_EQ(stats.Transactions, 2u);
}

TYPED_TEST(SessionWriter, AFailedTransactionIsUndoneAndEveryCommandOfItTold) {
  // Acknowledged before: must survive the failure, in memory and in the table.
  String kept, message;
  ASSERT_TRUE(RegisterSession(*this->State, ObjectKey(5), u"u", u"kept", u"kept", kept, message));
  const auto outcomes = this->RegisterBehindABlock(kObjects, [this] { this->PoisonSessionWrites(); });
  for (int i = 0; i < kObjects; ++i) {
    const auto& o = outcomes[static_cast<std::size_t>(i)];
    EXPECT_FALSE(o.Result) << i;
    EXPECT_NE(o.Message.find(u"disk full"), String::npos) << ov::StringToUtf8(o.Message);
    EXPECT_FALSE(UpdateSession(*this->State, o.Token, message)) << i;
    EXPECT_EQ(this->Active(i), i == 5 ? 1 : 0) << i;
    EXPECT_EQ(this->TokensInTable(i), i == 5 ? kept : String(u"<none>")) << i;
  }
  EXPECT_TRUE(UpdateSession(*this->State, kept, message));
  EXPECT_EQ(this->Writer().Stats().Failed, 2u);

  // Once the database takes writes again, the next command's transaction
  // carries on; the failed objects are written again with it, unchanged.
  this->Unpoison();
  ASSERT_TRUE(ReleaseSession(*this->State, ObjectKey(5), u"u", kept, message)) << ov::StringToUtf8(message);
  EXPECT_EQ(this->TokensInTable(5), u"");
  EXPECT_EQ(this->TokensInTable(6), u"");
  EXPECT_TRUE(this->Writer().Flush().Committed);
}

// A deferred command is told by the thread that ends its transaction, after
// the commit, or after the undo of a failed one.
TYPED_TEST(SessionWriter, DeferredCommandsAreToldAfterTheirTransactionEnded) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed group" : "committed group");
    const std::uint64_t before = this->Writer().Stats().Transactions;
    const auto outcomes =
        this->RegisterBehindABlock(kObjects, [this, fails] { if (fails) this->PoisonSessionWrites(); }, true);
    for (int i = 0; i < kObjects; ++i) {
      const auto& o = outcomes[static_cast<std::size_t>(i)];
      // The first change's transaction, then the group of the others.
      EXPECT_EQ(o.EndedBefore, before + (i == 0 ? 1 : 2)) << i;
      EXPECT_EQ(o.Result, !fails) << i << ": " << ov::StringToUtf8(o.Message);
      EXPECT_EQ(o.ActiveThen, fails ? 0 : 1) << i;
      // What the first round left: released.
      EXPECT_EQ(this->TokensInTable(i), fails ? String(u"") : o.Token) << i;
      if (fails) {
        EXPECT_NE(o.Message.find(u"disk full"), String::npos) << ov::StringToUtf8(o.Message);
      }
    }
    // Released again through the deferred road, for the next round.
    for (int i = 0; i < kObjects && !fails; ++i) {
      bool released = false;
      ReleaseSessionThen(*this->State, ObjectKey(i), u"u", outcomes[static_cast<std::size_t>(i)].Token,
                         [&](bool Ok, const String&, const String&) { released = Ok; });
      // Nothing else writes: this thread writes its group and is told before returning.
      EXPECT_TRUE(released) << i;
      EXPECT_EQ(this->TokensInTable(i), u"") << i;
    }
  }
  this->Unpoison();
}

TYPED_TEST(SessionWriter, ExpiryWaitsForItsTransactionAndReportsItsFailure) {
  String idle, message;
  ASSERT_TRUE(RegisterSession(*this->State, ObjectKey(1), u"u", u"h", u"h", idle, message));
  this->Clock.Advance(1861s);
  this->PoisonSessionWrites();
  try {
    CheckSessionTimeOuts(*this->State);
    ADD_FAILURE() << "the failed expiry was not reported";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(u"disk full"), String::npos) << ov::StringToUtf8(e.Message());
  }
  // Undone: still active in memory and in the table, expired at the next check.
  EXPECT_EQ(this->Active(1), 1);
  EXPECT_EQ(this->TokensInTable(1), idle);
  this->Unpoison();
  CheckSessionTimeOuts(*this->State);
  EXPECT_EQ(this->Active(1), 0);
  EXPECT_EQ(this->TokensInTable(1), u"");
}

TYPED_TEST(SessionWriter, NothingToWriteNeedsNoTransaction) {
  EXPECT_TRUE(this->Writer().Flush().Committed);
  CheckSessionTimeOuts(*this->State);
  EXPECT_EQ(this->Writer().Stats().Transactions, 0u);
}

}  // namespace
