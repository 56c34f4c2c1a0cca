// The session writer: commands answer after the transaction that holds their
// change, commands that arrive while a transaction runs share the next one,
// and a failed transaction is undone in memory and reported to each of its
// commands. On PostgreSQL the lanes write disjoint objects at once, and a
// lane's failure is its own.
#include "service/ovSessionWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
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

// The i-th object of the lane Lane on PostgreSQL (on SQLite one lane takes
// every object): the tests of one lane's groups use the first lane's.
String ObjectKey(int i, std::size_t Lane = 0) {
  for (int n = 0, found = 0;; ++n) {
    String key = u"/W" + ov::IntToStr(n);
    if (TovSessionWriter::Shard(key) == Lane && found++ == i) return key;
  }
}

template <typename Tag>
class SessionWriter : public ServiceTest<Tag> {
 protected:
  SessionWriter() : Clock(ov::test::Utc(2026, 5, 4, 9), 1000) {
    this->Role(u"/Users");
    for (int i = 0; i < kObjects; ++i)
      for (std::size_t lane : {0, 1}) this->Object(ObjectKey(i, lane), u"/Users");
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
  // is told before Unblock. Keys, when given, names the object of each
  // registration (Objects of them), else registration i is on object i.
  std::vector<Outcome> RegisterBehindABlock(int Objects, const std::function<void()>& BeforeUnblock = {},
                                            bool Deferred = false, const std::vector<String>& Keys = {}) {
    const auto keyOf = [&Keys](int i) { return Keys.empty() ? ObjectKey(i) : Keys[static_cast<std::size_t>(i)]; };
    std::vector<Outcome> outcomes(static_cast<std::size_t>(Objects));
    std::atomic<int> told{0};
    const TovSessionWriter::TStats before = Writer().Stats();
    Block();
    std::vector<std::thread> threads;
    const auto start = [&](int i) {
      threads.emplace_back([this, i, &outcomes, &told, Deferred, key = keyOf(i)] {
        Outcome& o = outcomes[static_cast<std::size_t>(i)];
        const String host = u"h" + ov::IntToStr(i);
        if (!Deferred) {
          o.Result = RegisterSession(*this->State, key, u"u", host, host, o.Token, o.Message);
          return;
        }
        RegisterSessionThen(*this->State, key, u"u", host, host, u"",
                            [this, key, &o, &told](bool Ok, const String& Token, const String& Message) {
                              o = {Ok, Token, Message, Writer().Stats().Transactions, Active(key)};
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
  String TokensInTable(int i) { return TokensInTable(ObjectKey(i)); }
  String TokensInTable(const String& Key, const std::string& Value = "SessionToken") {
    const ov::platform::DbParam p[] = {{"K", ov::StringToUtf8(Key.substr(1))}, {"V", Value}};
    const auto rows = this->Raw().Query(
        "SELECT v.KEYVALUE FROM ov_configuration v JOIN ov_configuration n ON v.PARENTID = n.ID "
        "WHERE n.KEYNAME = :K AND v.KEYNAME = :V",
        p);
    return rows.Rows.empty() ? String(u"<none>") : ov::Utf8ToString(rows.Text(0, "KEYVALUE"));
  }

  // The host of the active session Token on the object Key in memory;
  // "<none>" without one.
  String HostInMemory(const String& Key, StringView Token) {
    TovReadLock lock(this->State->Model.DataLock);
    const int index = this->State->Model.FindPermissionObjectLocked(Key);
    const int slot = index < 0 ? -1 : FindSessionByToken(*this->State, index, Token);
    return slot < 0 ? String(u"<none>")
                    : this->State->Model.PermissionObjects[static_cast<std::size_t>(index)]
                          .Sessions[static_cast<std::size_t>(slot)]
                          .Host;
  }

  // The answer of a deferred command, which Done takes.
  struct Deferred {
    std::atomic<bool> Told{false};
    bool Ok = false;
    String Token, Message;
    TovSessionDone Done() {
      return [this](bool Result, const String& T, const String& M) {
        Ok = Result;
        Token = T;
        Message = M;
        Told = true;
      };
    }
    // Waits until it is told; fails after 30 s.
    void Wait() const {
      for (int i = 0; i < 3000 && !Told; ++i) std::this_thread::sleep_for(10ms);
      ASSERT_TRUE(Told);
    }
  };

  // Runs Change (a release or an expiry on the object Key) on a thread of
  // its own, with writes kept waiting until its transaction has begun; then
  // a registration from the host "later" on Key follows it into the next
  // group, and every write whose hosts lack "later" fails (so Change's
  // does). Later hears the registration's answer.
  void RegisterBehindAFailingChange(const String& Key, const std::function<void()>& Change, Deferred& Later) {
    const TovSessionWriter::TStats before = Writer().Stats();
    Block();
    std::thread first(Change);
    WaitFor([&](const auto& s) { return s.Started == before.Started + 1; });
    RegisterSessionThen(*this->State, Key, u"u", u"later", u"later", u"", Later.Done());
    this->PoisonSessionHostsWithout("later");
    Unblock();
    first.join();
    Later.Wait();
  }

  // The active sessions of the object Key; -1 when it is not active.
  int Active(int i) { return Active(ObjectKey(i)); }
  int Active(const String& Key) {
    TovReadLock lock(this->State->Model.DataLock);
    const int index = this->State->Model.FindPermissionObjectLocked(Key);
    return index < 0 ? -1 : CountActiveSessions(*this->State, index);
  }

  // Stores Count sessions of this daemon on the object Key, some hundred
  // kilobytes of texts, and takes them up as a start does (a running
  // daemon's memory holds its own sessions).
  void StoreSessions(const String& Key, int Count) {
    std::vector<String> values(ov::kSessionValues.size());
    for (int i = 0; i < Count; ++i) {
      const String host = u"stored-" + ov::IntToStr(i), token = ov::NewSessionToken(this->State->SessionOwner);
      const String pieces[] = {token, u"u", host, u"2026-05-04 09:00:00", SessionHashOf(u"u", host, token)};
      for (std::size_t v = 0; v < values.size(); ++v) values[v] += (i > 0 ? u"\r\n" : u"") + pieces[v];
    }
    this->Put(String(ov::kPermissionObjectsRoot) + Key, {{u"SessionToken", Variant(values[0])},
                                                         {u"SessionUser", Variant(values[1])},
                                                         {u"SessionHost", Variant(values[2])},
                                                         {u"SessionDate", Variant(values[3])},
                                                         {u"SessionHash", Variant(values[4])}});
    this->Start();
    this->LoadAll();
  }

  // Every write of a SessionHost text that holds "slow" runs until the
  // command time-out ends it (on SQLite the statement's deadline, on
  // PostgreSQL the server's statement_timeout).
  void SlowWritesOfSlowHosts() {
    if (Tag::kEngine == TestEngine::SQLite) {
      for (const char* when : {"INSERT", "UPDATE"})
        this->Raw().Exec(std::string("CREATE TRIGGER slow_") + when + " BEFORE " + when +
                         " ON ov_configuration WHEN NEW.KEYNAME = 'SessionHost' AND NEW.KEYVALUE LIKE '%slow%' BEGIN "
                         "SELECT count(*) FROM ov_configuration a, ov_configuration b, ov_configuration c, "
                         "ov_configuration d, ov_configuration e, ov_configuration f; END");
    } else {
      this->Raw().Exec(
          "CREATE FUNCTION slow() RETURNS trigger AS $$ BEGIN IF NEW.KEYNAME = 'SessionHost' AND NEW.KEYVALUE LIKE "
          "'%slow%' THEN PERFORM pg_sleep(600); END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
      this->Raw().Exec(
          "CREATE TRIGGER slow BEFORE INSERT OR UPDATE ON ov_configuration FOR EACH ROW EXECUTE FUNCTION slow()");
    }
  }

  // The log lines so far that hold Text.
  long Logged(const std::string& Text) {
    const auto lines = this->Console.GetIntLog();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const String& l) { return ov::StringToUtf8(l).find(Text) != std::string::npos; });
  }

  ScopedFakeClock Clock;
  std::unique_ptr<DbTransaction> Lock;
};
TYPED_TEST_SUITE(SessionWriter, ov::test::BothEngines, ov::test::EngineNames);

template <typename Tag>
class SessionWriterLanes : public SessionWriter<Tag> {};
using PostgreSQLOnly = ::testing::Types<ov::test::EngineTag<TestEngine::PostgreSQL>>;
TYPED_TEST_SUITE(SessionWriterLanes, PostgreSQLOnly, ov::test::EngineNames);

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
      // The first change's transaction, then the group of the others; the
      // first is told after its own, and may be told after the next one too,
      // which the lane's thread writes meanwhile.
      EXPECT_GE(o.EndedBefore, before + (i == 0 ? 1 : 2)) << i;
      EXPECT_LE(o.EndedBefore, before + 2) << i;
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

// Another program deletes an object's node (in SQL: the node and its rows)
// while the daemon holds sessions on it. A group that holds the object
// writes its other objects, nothing of that one, and makes no node; the
// object's changes are refused and the object is deactivated, as a load
// deactivates it, before they are told. The node may go while the group
// gathers, or before, so that the group ahead finds it gone and the later
// change finds its object deactivated.
TYPED_TEST(SessionWriter, AnObjectWhoseNodeIsGoneIsNotWrittenNorMadeAgain) {
  const String gone = ObjectKey(1), kept = ObjectKey(2);
  const std::string goneName = ov::StringToUtf8(gone.substr(1)), deactivated = "permission object " +
                                                                               ov::StringToUtf8(gone) + " deactivated";
  const auto deleteNode = [&] {
    const ov::platform::DbParam name[] = {{"K", goneName}};
    const std::string id =
        this->Raw().Query("SELECT ID FROM ov_configuration WHERE KEYNAME = :K AND DATATYPE = 'TREE'", name).Text(0, "ID");
    const ov::platform::DbParam node[] = {{"ID", id}};
    this->Raw().Exec("DELETE FROM ov_configuration WHERE ID = :ID OR PARENTID = :ID", node);
  };
  const struct {
    const char* Name;
    bool GoneBefore;
    std::vector<String> Keys;
  } cases[] = {
      {"gone while the group gathers", false, {ObjectKey(0), gone, kept}},
      {"gone before, found by the group ahead", true, {gone, gone, kept}},
  };
  for (const bool deferred : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (deferred ? ", deferred" : ""));
      // A session written before, so the writer knows the node's rows.
      String before, keptBefore, message;
      ASSERT_TRUE(RegisterSession(*this->State, gone, u"u", u"before", u"before", before, message))
          << ov::StringToUtf8(message);
      ASSERT_TRUE(RegisterSession(*this->State, kept, u"u", u"before", u"before", keptBefore, message));
      const long logged = this->Logged(deactivated);
      if (c.GoneBefore) deleteNode();
      const auto outcomes = this->RegisterBehindABlock(
          3, [&] { if (!c.GoneBefore) deleteNode(); }, deferred, c.Keys);
      for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const auto& o = outcomes[i];
        if (c.Keys[i] == gone) {
          EXPECT_FALSE(o.Result) << i;
          EXPECT_EQ(o.Message, u"permission object " + gone + u" no longer exists") << i;
          EXPECT_FALSE(UpdateSession(*this->State, o.Token, message)) << i;
          // Deactivated by the time it was told.
          if (deferred) {
            EXPECT_EQ(o.ActiveThen, -1) << i;
          }
        } else {
          EXPECT_TRUE(o.Result) << i << ": " << ov::StringToUtf8(o.Message);
          EXPECT_NE(this->TokensInTable(c.Keys[i]).find(o.Token), String::npos) << i;
        }
      }
      EXPECT_EQ(this->Active(gone), -1);
      EXPECT_FALSE(UpdateSession(*this->State, before, message));
      EXPECT_TRUE(UpdateSession(*this->State, keptBefore, message));
      EXPECT_EQ(this->Logged(deactivated), logged + 1);
      EXPECT_EQ(this->Count("KEYNAME = '" + goneName + "'"), 0);
      EXPECT_EQ(this->TokensInTable(gone), u"<none>");
      EXPECT_EQ(this->Orphans(), 0);
      // Made again by its owner, the object comes back without the sessions
      // it had.
      this->Object(gone, u"/Users");
      ASSERT_TRUE(LoadPermissionObjects(*this->State));
      EXPECT_EQ(this->Active(gone), 0);
      for (const auto& o : outcomes) ReleaseSession(*this->State, kept, u"u", o.Token, message);
      ASSERT_TRUE(ReleaseSession(*this->State, kept, u"u", keptBefore, message));
    }
  EXPECT_TRUE(this->Writer().Flush().Committed);
  EXPECT_EQ(this->Writer().Stats().Failed, 0u);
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

// A release or an expiry whose transaction fails while a registration on
// the same object waits for the next one: the released session is back, in
// memory and, after the next write, in the tree, and the registration's
// answer stands. The registration does not take the slot the release
// freed; on an object that admits one session it is refused, since the
// session holds the object until its release has committed. The release's
// failure comes at once, which is no answer for the registration: also
// with no command time-out ("DbConCmdTimeout" 0), where every wait of the
// release's lasts as long as it takes.
TYPED_TEST(SessionWriter, AFailedReleaseKeepsItsSessionWhenARegistrationFollowsIt) {
  const struct {
    const char* Name;
    bool Single, Expiry, NoTimeOut;
  } cases[] = {
      {"release", false, false, false},
      {"release on a single-instance object", true, false, false},
      {"expiry", false, true, false},
      {"release with no command time-out", false, false, true},
  };
  int next = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.NoTimeOut) {
      ov::test::ScopedRegistry::Set(u"DbConCmdTimeout", 0);
      this->Start();
      this->LoadAll();
    }
    const String key = ObjectKey(next++);
    this->Object(key, u"/Users", c.Single);
    ASSERT_TRUE(LoadPermissionObjects(*this->State));
    String held, message;
    ASSERT_TRUE(RegisterSession(*this->State, key, u"u", u"held", u"held", held, message)) << ov::StringToUtf8(message);
    if (c.Expiry) this->Clock.Advance(1861s);

    bool released = true;
    String reason;
    // Behind the release, whose slot is free in memory by now; the release's
    // write fails, one that holds the registration passes.
    typename SessionWriter<TypeParam>::Deferred later;
    this->RegisterBehindAFailingChange(key, [&] {
      if (!c.Expiry) {
        released = ReleaseSession(*this->State, key, u"u", held, reason);
        return;
      }
      try {
        CheckSessionTimeOuts(*this->State);
      } catch (const Exception& e) {
        released = false;
        reason = e.Message();
      }
    }, later);
    const bool registered = later.Ok;
    String token = later.Token;
    const String& answer = later.Message;

    EXPECT_FALSE(released);
    EXPECT_NE(reason.find(u"disk full"), String::npos) << ov::StringToUtf8(reason);
    EXPECT_TRUE(UpdateSession(*this->State, held, message));
    if (c.Single) {
      EXPECT_FALSE(registered);
      EXPECT_EQ(answer, u"requested permission object " + key + u" is in use");
    } else {
      EXPECT_TRUE(registered) << ov::StringToUtf8(answer);
      EXPECT_TRUE(UpdateSession(*this->State, token, message));
    }
    EXPECT_EQ(this->Active(key), c.Single ? 1 : 2);
    this->Unpoison();
    ASSERT_TRUE(this->Writer().Flush().Committed);
    const std::vector<String> stored = ov::SplitLines(this->TokensInTable(key));
    EXPECT_NE(std::find(stored.begin(), stored.end(), held), stored.end());
    if (registered) {
      EXPECT_NE(std::find(stored.begin(), stored.end(), token), stored.end());
    }
    EXPECT_EQ(stored.size(), c.Single ? 1u : 2u);

    // Released for good; a registration after that answer is taken.
    ASSERT_TRUE(ReleaseSession(*this->State, key, u"u", held, message)) << ov::StringToUtf8(message);
    if (registered) {
      ASSERT_TRUE(ReleaseSession(*this->State, key, u"u", token, message));
    }
    ASSERT_TRUE(RegisterSession(*this->State, key, u"u", u"after", u"after", token = u"", message))
        << ov::StringToUtf8(message);
    ASSERT_TRUE(ReleaseSession(*this->State, key, u"u", token, message));
    EXPECT_EQ(this->TokensInTable(key), u"");
  }
}

// Changes that build on one slot and all fail leave it as it was before
// the first: a holder's registration again, from another host, and its
// release noted behind it.
TYPED_TEST(SessionWriter, FailedChangesOnOneSlotLeaveItAsBeforeTheFirst) {
  const String key = ObjectKey(12);
  String token, message;
  ASSERT_TRUE(RegisterSession(*this->State, key, u"u", u"first", u"first", token, message)) << ov::StringToUtf8(message);
  const TovSessionWriter::TStats before = this->Writer().Stats();
  this->Block();
  bool again = true;
  std::thread first([&] {
    String same = token, why;
    again = RegisterSession(*this->State, key, u"u", u"second", u"second", same, why);
  });
  this->WaitFor([&](const auto& s) { return s.Started == before.Started + 1; });
  EXPECT_EQ(this->HostInMemory(key, token), u"second");
  typename SessionWriter<TypeParam>::Deferred release;
  ReleaseSessionThen(*this->State, key, u"u", token, release.Done());
  // Every write but one of the state before both fails.
  this->PoisonSessionHostsWithout("first");
  this->Unblock();
  first.join();
  release.Wait();
  EXPECT_FALSE(again);
  EXPECT_FALSE(release.Ok);
  EXPECT_EQ(this->HostInMemory(key, token), u"first");
  EXPECT_TRUE(UpdateSession(*this->State, token, message));
  this->Unpoison();
  ASSERT_TRUE(this->Writer().Flush().Committed);
  EXPECT_EQ(this->TokensInTable(key), token);
  EXPECT_EQ(this->TokensInTable(key, "SessionHost"), u"first");
}

// A release that failed is sent again, and a registration on the object
// arrives while the second one's transaction runs: the first release's hold
// on the slot has ended by then, but the second one's has not, so the
// registration takes another slot. When the second release fails too, its
// session is where it was, in memory and in the table, beside the
// registration, which stands.
TYPED_TEST(SessionWriter, AReleaseSentAgainKeepsItsSlotWhenBothFail) {
  const String key = ObjectKey(13);
  String held, message;
  ASSERT_TRUE(RegisterSession(*this->State, key, u"u", u"held", u"held", held, message)) << ov::StringToUtf8(message);
  this->PoisonSessionWrites();
  ASSERT_FALSE(ReleaseSession(*this->State, key, u"u", held, message));
  this->Unpoison();
  ASSERT_EQ(this->HostInMemory(key, held), u"held");

  bool again = true;
  String reason;
  typename SessionWriter<TypeParam>::Deferred later;
  this->RegisterBehindAFailingChange(
      key, [&] { again = ReleaseSession(*this->State, key, u"u", held, reason); }, later);

  EXPECT_FALSE(again);
  EXPECT_NE(reason.find(u"disk full"), String::npos) << ov::StringToUtf8(reason);
  ASSERT_TRUE(later.Ok) << ov::StringToUtf8(later.Message);
  EXPECT_EQ(this->HostInMemory(key, held), u"held");
  EXPECT_EQ(this->HostInMemory(key, later.Token), u"later");
  EXPECT_TRUE(UpdateSession(*this->State, held, message));
  EXPECT_EQ(this->Active(key), 2);
  this->Unpoison();
  ASSERT_TRUE(this->Writer().Flush().Committed);
  const std::vector<String> stored = ov::SplitLines(this->TokensInTable(key));
  EXPECT_EQ(std::set<String>(stored.begin(), stored.end()), (std::set<String>{held, later.Token}));
}

// Another writer changes its line of an object (the same token, another
// user and host) after this daemon's last write of the object: this daemon's
// next write keeps the line as it stands, not the copy it kept at its last.
TYPED_TEST(SessionWriter, ALineAnotherWriterChangedIsNotPutBackFromAnOlderCopy) {
  const String key = ObjectKey(5), node = u"/orven/Permissions/Objects" + key;
  const String theirs = ov::NewSessionToken(static_cast<std::uint16_t>(this->State->SessionOwner + 1));
  // The other writer's line of theirs, set through a connection of its own.
  const auto writeTheirs = [&](StringView user, StringView host) {
    const String pieces[] = {theirs, String(user), String(host), u"2026-02-01 08:00:00",
                             SessionHashOf(user, host, theirs)};
    const std::vector<String> tokens = ov::SplitLines(this->Stored(node, u"SessionToken"));
    const std::size_t at = static_cast<std::size_t>(std::find(tokens.begin(), tokens.end(), theirs) - tokens.begin());
    for (std::size_t v = 0; v < ov::kSessionValues.size(); ++v) {
      std::vector<String> lines = ov::SplitLines(this->Stored(node, ov::kSessionValues[v]));
      if (at < lines.size()) lines[at] = pieces[v];
      else lines.push_back(pieces[v]);
      String text;
      for (const String& line : lines) text += (text.empty() ? u"" : u"\r\n") + line;
      ASSERT_TRUE(this->Cm->SetConfigValue(node, ov::kSessionValues[v], Variant(text)));
    }
  };
  const auto userAndHost = [&] {
    const std::vector<String> tokens = ov::SplitLines(this->Stored(node, u"SessionToken")),
                              users = ov::SplitLines(this->Stored(node, u"SessionUser")),
                              hosts = ov::SplitLines(this->Stored(node, u"SessionHost"));
    const std::size_t at = static_cast<std::size_t>(std::find(tokens.begin(), tokens.end(), theirs) - tokens.begin());
    return at < users.size() && at < hosts.size() ? users[at] + u"/" + hosts[at] : String(u"<none>");
  };
  String token, message;
  ASSERT_TRUE(RegisterSession(*this->State, key, u"u", u"h1", u"h1", token, message)) << ov::StringToUtf8(message);
  writeTheirs(u"alice", u"hostB");
  // Written again by this daemon, which reads the line and keeps it.
  ASSERT_TRUE(RegisterSession(*this->State, key, u"u", u"h2", u"h2", token = u"", message));
  EXPECT_EQ(userAndHost(), u"alice/hostB");
  writeTheirs(u"admin", u"hostB2");
  ASSERT_TRUE(RegisterSession(*this->State, key, u"u", u"h3", u"h3", token = u"", message));
  EXPECT_EQ(userAndHost(), u"admin/hostB2");
  EXPECT_EQ(ov::SplitLines(this->TokensInTable(key)).size(), 4u);
}

// A change of a small object is not written in the transaction that
// rewrites a large object (some hundred kilobytes of texts), which takes
// long: here the large object's writes fail, and the change of a small
// object noted meanwhile is committed in a transaction of its own.
TYPED_TEST(SessionWriter, ASmallObjectsChangeIsNotWrittenWithALargeObject) {
  const String large = ObjectKey(7);
  this->StoreSessions(large, 3000);
  ASSERT_EQ(this->Active(large), 3000);
  String token, message;
  // Written once, so known to be large.
  ASSERT_TRUE(RegisterSession(*this->State, large, u"u", u"first", u"first", token, message))
      << ov::StringToUtf8(message);

  const TovSessionWriter::TStats before = this->Writer().Stats();
  this->Block();
  struct Outcome {
    bool Result = false;
    String Token, Message;
  } outcomes[3];
  const String keys[] = {large, large, ObjectKey(2)};
  std::vector<std::thread> threads;
  const auto start = [&](int i) {
    threads.emplace_back([&, i] {
      Outcome& o = outcomes[i];
      const String host = u"h" + ov::IntToStr(i);
      o.Result = RegisterSession(*this->State, keys[i], u"u", host, host, o.Token, o.Message);
    });
  };
  // The first one's transaction waits for the block; the others gather.
  start(0);
  this->WaitFor([&](const auto& s) { return s.Started == before.Started + 1; });
  start(1);
  start(2);
  this->WaitFor([&](const auto& s) { return s.Changes == before.Changes + 3; });
  const auto id = this->Raw().Query("SELECT n.ID FROM ov_configuration n JOIN ov_configuration p ON n.PARENTID = "
                                    "p.ID WHERE p.KEYNAME = 'Objects' AND n.KEYNAME = '" +
                                    ov::StringToUtf8(large.substr(1)) + "'");
  ASSERT_EQ(id.Rows.size(), 1u);
  this->PoisonSessionWrites(this->Raw(), id.Text(0, "ID"));
  this->Unblock();
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(outcomes[0].Result);
  EXPECT_FALSE(outcomes[1].Result);
  EXPECT_TRUE(outcomes[2].Result) << ov::StringToUtf8(outcomes[2].Message);
  EXPECT_EQ(this->TokensInTable(2), outcomes[2].Token);
  EXPECT_EQ(this->Active(large), 3001);
  this->Unpoison();
}

// A write that waits out its command time-out answers the changes noted
// while it waited with its failure, unwritten; a change noted after that
// failure (here by the completion of the failed registration, on the
// writer's thread, before it could close another group) is written.
TYPED_TEST(SessionWriter, AChangeNotedAfterAWaitRanOutIsWritten) {
  // The changes behind the failed write must be noted while it waits.
  ov::test::ScopedRegistry::Set(u"DbConCmdTimeout", 2);
  // After a large write the writer's thread writes the next group of the
  // large object, and tells its commands on that thread.
  const String large = ObjectKey(7), behind = ObjectKey(2), after = ObjectKey(3);
  this->StoreSessions(large, 3000);
  String token, message;
  ASSERT_TRUE(RegisterSession(*this->State, large, u"u", u"first", u"first", token, message))
      << ov::StringToUtf8(message);
  this->SlowWritesOfSlowHosts();

  using Deferred = typename SessionWriter<TypeParam>::Deferred;
  Deferred waited, gathered, noted;
  const TovSessionWriter::TStats before = this->Writer().Stats();
  RegisterSessionThen(*this->State, large, u"u", u"slow", u"slow", u"",
                      [&, done = waited.Done()](bool Ok, const String& T, const String& M) {
                        RegisterSessionThen(*this->State, after, u"u", u"fast", u"fast", u"", noted.Done());
                        done(Ok, T, M);
                      });
  this->WaitFor([&](const auto& s) { return s.Started == before.Started + 1; });
  // Slow too, should it come after the failure and be written.
  RegisterSessionThen(*this->State, behind, u"u", u"slow", u"slow", u"", gathered.Done());
  waited.Wait();
  gathered.Wait();
  noted.Wait();
  EXPECT_FALSE(waited.Ok);
  EXPECT_FALSE(gathered.Ok);
  EXPECT_EQ(gathered.Message, waited.Message);
  ASSERT_TRUE(noted.Ok) << ov::StringToUtf8(noted.Message);
  EXPECT_EQ(this->TokensInTable(after), noted.Token);
  EXPECT_EQ(this->Active(large), 3001);
  EXPECT_EQ(this->Active(behind), 0);
}

TYPED_TEST(SessionWriter, NothingToWriteNeedsNoTransaction) {
  EXPECT_TRUE(this->Writer().Flush().Committed);
  CheckSessionTimeOuts(*this->State);
  EXPECT_EQ(this->Writer().Stats().Transactions, 0u);
}

// While one lane's transaction waits for a row another connection holds,
// an object of another lane is written and acknowledged.
TYPED_TEST(SessionWriterLanes, ObjectsOfAnotherLaneAreWrittenMeanwhile) {
  const String held = ObjectKey(0, 0), other = ObjectKey(0, 1);
  String token, message;
  // The held object's value rows exist before they are locked.
  ASSERT_TRUE(RegisterSession(*this->State, held, u"u", u"h", u"h", token, message)) << ov::StringToUtf8(message);
  this->Lock = std::make_unique<DbTransaction>(this->Raw(), DbTransactionMode::Write);
  const ov::platform::DbParam p[] = {{"K", ov::StringToUtf8(held.substr(1))}};
  this->Raw().Query(
      "SELECT v.ID FROM ov_configuration v JOIN ov_configuration n ON v.PARENTID = n.ID WHERE n.KEYNAME = :K "
      "ORDER BY v.ID FOR UPDATE",
      p);
  const TovSessionWriter::TStats before = this->Writer().Stats();
  std::atomic<bool> heldResult{false}, heldTold{false};
  std::thread waiting([&] {
    String m;
    heldResult = ReleaseSession(*this->State, held, u"u", token, m);
    heldTold = true;
  });
  this->WaitFor([&](const auto& s) { return s.Started == before.Started + 1; });
  String otherToken;
  EXPECT_TRUE(RegisterSession(*this->State, other, u"u", u"h", u"h", otherToken, message)) << ov::StringToUtf8(message);
  EXPECT_EQ(this->TokensInTable(other), otherToken);
  EXPECT_FALSE(heldTold);
  const TovSessionWriter::TStats meanwhile = this->Writer().Stats();
  EXPECT_EQ(meanwhile.Started, before.Started + 2);
  EXPECT_EQ(meanwhile.Transactions, before.Transactions + 1);
  this->Unblock();
  waiting.join();
  EXPECT_TRUE(heldResult);
  EXPECT_EQ(this->TokensInTable(held), u"");
  EXPECT_EQ(this->Writer().Stats().Failed, 0u);
}

// Two lanes' transactions run at once; the one that fails undoes its own
// group only, and the other's commit stands, as do changes acknowledged
// before in either lane.
TYPED_TEST(SessionWriterLanes, AFailingLaneUndoesOnlyItsOwnGroup) {
  const String failing = ObjectKey(0, 0), passing = ObjectKey(0, 1);
  String message;
  std::array<String, 2> kept;
  for (std::size_t lane : {0, 1})
    ASSERT_TRUE(RegisterSession(*this->State, ObjectKey(1, lane), u"u", u"kept", u"kept", kept[lane], message));
  const TovSessionWriter::TStats before = this->Writer().Stats();
  this->Block();
  std::array<bool, 2> result{};
  std::array<String, 2> token, reason;
  std::vector<std::thread> threads;
  for (std::size_t lane : {0, 1})
    threads.emplace_back([&, lane] {
      result[lane] = RegisterSession(*this->State, ObjectKey(0, lane), u"u", u"h", u"h", token[lane], reason[lane]);
    });
  // Both lanes' transactions are under way at once.
  this->WaitFor([&](const auto& s) { return s.Started == before.Started + 2; });
  // Only the first lane's object fails to write.
  this->Raw().Exec(
      "CREATE FUNCTION poison() RETURNS trigger AS $$ BEGIN IF NEW.PARENTID = (SELECT ID FROM ov_configuration "
      "WHERE KEYNAME = '" + ov::StringToUtf8(failing.substr(1)) + "' AND DATATYPE = 'TREE') THEN RAISE EXCEPTION "
      "'disk full'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
  this->Raw().Exec(
      "CREATE TRIGGER poison BEFORE INSERT OR UPDATE ON ov_configuration FOR EACH ROW EXECUTE FUNCTION poison()");
  this->Unblock();
  for (std::thread& t : threads) t.join();

  EXPECT_FALSE(result[0]);
  EXPECT_NE(reason[0].find(u"disk full"), String::npos) << ov::StringToUtf8(reason[0]);
  EXPECT_EQ(this->Active(failing), 0);
  EXPECT_EQ(this->TokensInTable(failing), u"<none>");
  ASSERT_TRUE(result[1]) << ov::StringToUtf8(reason[1]);
  EXPECT_EQ(this->Active(passing), 1);
  EXPECT_EQ(this->TokensInTable(passing), token[1]);
  for (std::size_t lane : {0, 1}) {
    EXPECT_EQ(this->TokensInTable(ObjectKey(1, lane)), kept[lane]) << lane;
    EXPECT_TRUE(UpdateSession(*this->State, kept[lane], message)) << lane;
  }
  const TovSessionWriter::TStats after = this->Writer().Stats();
  EXPECT_EQ(after.Transactions, before.Transactions + 2);
  EXPECT_EQ(after.Failed, before.Failed + 1);

  // Once writes pass again, the flush writes the failed object from memory.
  this->Unpoison();
  EXPECT_TRUE(this->Writer().Flush().Committed);
  EXPECT_EQ(this->TokensInTable(failing), u"");
  EXPECT_EQ(this->Writer().Stats().Failed, before.Failed + 1);
}

// Expiry covers every lane: the sessions of objects of several lanes expire
// in one check, which waits for each lane's transaction.
TYPED_TEST(SessionWriterLanes, ExpiryWaitsForEveryLane) {
  String message;
  std::vector<String> keys;
  for (std::size_t lane = 0; lane < TovSessionWriter::kLanes; ++lane) {
    keys.push_back(ObjectKey(2, lane));
    this->Object(keys.back(), u"/Users");
  }
  ASSERT_TRUE(LoadPermissionObjects(*this->State));
  for (const String& key : keys) {
    String token;
    ASSERT_TRUE(RegisterSession(*this->State, key, u"u", u"h", u"h", token, message)) << ov::StringToUtf8(message);
    EXPECT_EQ(this->TokensInTable(key), token);
  }
  const TovSessionWriter::TStats before = this->Writer().Stats();
  this->Clock.Advance(1861s);
  CheckSessionTimeOuts(*this->State);
  // Told after every lane's transaction ended, each holding its objects.
  EXPECT_EQ(this->Writer().Stats().Transactions, before.Transactions + TovSessionWriter::kLanes);
  for (const String& key : keys) {
    EXPECT_EQ(this->Active(key), 0) << ov::StringToUtf8(key);
    EXPECT_EQ(this->TokensInTable(key), u"") << ov::StringToUtf8(key);
  }
}

}  // namespace
