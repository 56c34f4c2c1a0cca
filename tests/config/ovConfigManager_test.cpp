/*
 * Checks TovConfigManager from its static key helpers up to connections, stored values, the key
 * cache and change stamps. The typed tests run against SQLite and PostgreSQL: they act through a
 * manager opened by the fixture, then look at the table over a separate raw connection, so that a
 * result from the manager's cache cannot hide a wrong row. Where a test must prove that something
 * was stored, it often opens a second manager, which starts without the first one's cache. Tests
 * of leases, stamps and the watchdog move a fake clock by hand, and retry counts and time-outs are
 * set through the registry before the manager is opened. Rows changed over the raw connection play
 * the part of another client.
 */
#include "config/ovConfigManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/system/ovDateTime.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovFormatSettings.h"
#include "base/text/ovVariantTypes.h"
#include "config/ovConfigManagerFixture.h"
#include "platform/ovClock.h"
#include "platform/ovConfigurationSchema.h"
#include "support/ovText.h"

namespace {

using ov::test::ConfigManagerTest;
using ov::test::ScopedRegistry;
using ov::test::TestEngine;
using ov::platform::DbParam;

using ov::test::U8;

// --- Key forms --------------------------------------------------------------------

TEST(ConfigManagerKeys, FormsOfAKey) {
  struct Case {
    StringView Key, Prepared, Visible, Relative;
  };
  // The prepared form trims blanks, drops one leading slash and makes sure of a trailing one: "
  // /a/b\t" gives "a/b/". The visible form is a slash plus the prepared form without its last
  // slash, and the relative form leaves out that leading slash too. Just one slash goes at each
  // end, so "//a" keeps an empty first segment ("/a/") and "a//" stays as it is. The root, written
  // as "" or "/", is empty in all three forms.
  const Case cases[] = {
      {u"", u"", u"", u""},
      {u"/", u"", u"", u""},
      {u" /a/b\t", u"a/b/", u"/a/b", u"a/b"},
      {u"a/b/", u"a/b/", u"/a/b", u"a/b"},
      {u"//a", u"/a/", u"//a", u"/a"},
      {u"a//", u"a//", u"/a/", u"a/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.Key));
    EXPECT_EQ(TovConfigManager::PrepareKey(c.Key), c.Prepared);
    EXPECT_EQ(TovConfigManager::Convert2VisKey(c.Key), c.Visible);
    EXPECT_EQ(TovConfigManager::Convert2NamedRelKey(c.Key), c.Relative);
  }
  // A slash inside a name has to be encoded, or it would split the name into two segments.
  // Decoding takes the upper-case "%2F" alone; "%2f" comes back unchanged.
  EXPECT_EQ(TovConfigManager::EncodeKeyPart(u"x/y"), u"x%2Fy");
  EXPECT_EQ(TovConfigManager::DecodeKeyPart(u"x%2Fy"), u"x/y");
  EXPECT_EQ(TovConfigManager::DecodeKeyPart(u"x%2fy"), u"x%2fy");
  // Going one level up cuts the last segment, so a top-level key ends at the empty root key and
  // not at "/".
  EXPECT_EQ(TovConfigManager::GetNextLowerKey(u"/a/b/c"), u"/a/b");
  EXPECT_EQ(TovConfigManager::GetNextLowerKey(u"/a"), u"");
  EXPECT_EQ(TovConfigManager::Q9PathToWindowsPath(u"/a/b"), u"\\a\\b");
  EXPECT_TRUE(TovConfigManager::IsTIdStringEmpty(u" \t"));
}

TEST(ConfigManagerKeys, CompareKeysWithPattern) {
  struct Case {
    StringView Pattern, Key;
    TovKeyCompareResult Result;
  };
  // The result says how far the key lies below the pattern: "/a" against "/a/b" is one level,
  // against "/a/b/c" more than one. A key above its pattern is no match, and neither is one that
  // differs in case, unlike the name lookups further down. An empty pattern matches nothing, not
  // even an empty key.
  const Case cases[] = {
      {u"/a/*", u"/a/b", ovKCR_Identical},
      {u"/a", u"/a/b", ovKCR_OneLevelLower},
      {u"/a", u"/a/b/c", ovKCR_MoreThanOneLevelLower},
      {u"/a/b", u"/a", ovKCR_NoMatch},
      {u"/a", u"/A", ovKCR_NoMatch},
      {u"/a/x", u"/a/b", ovKCR_NoMatch},
      {u"", u"", ovKCR_NoMatch},
      {u"", u"/a", ovKCR_NoMatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.Pattern) + " ~ " + U8(c.Key));
    EXPECT_EQ(TovConfigManager::CompareKeys(c.Pattern, c.Key), c.Result);
  }
}

TEST(ConfigManagerKeys, NamesOrderWithoutCaseThenExactly) {
  // Case is folded before the letters are compared. By plain character codes "C" (0x43) would come
  // before "b" (0x62), and "AB1" before "ab"; folded, b < C holds and the shorter "ab" precedes
  // "AB1".
  EXPECT_LT(ov::CompareKeyNames(u"A", u"b"), 0);
  EXPECT_LT(ov::CompareKeyNames(u"b", u"C"), 0);
  EXPECT_LT(ov::CompareKeyNames(u"ab", u"AB1"), 0);
  EXPECT_NE(ov::CompareKeyNames(u"a", u"A"), 0);  // a total order: equal folds still differ
  EXPECT_EQ(ov::CompareKeyNames(u"\u00E4", u"\u00E4"), 0);
}

TEST(ConfigManagerWatchdog, IntervalZeroChecksEverySecondAndEndsAtOnce) {
  // The watchdog counts its seconds on the tick count, which stands still here
  // unless the test moves it.
  ov::platform::ScopedFakeClock clock(ov::platform::WallTime{}, 5000);
  // Declared before the thread that counts into it by reference, so it is still alive when an
  // early exit from the test destroys the thread object.
  std::atomic<int> checks{0};
  auto thread = std::make_unique<THelperThread>(0, [&] { ++checks; });
  // Real time passes here while the fake tick count stands still, so a check now would mean that
  // the watchdog counts on the wrong clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(checks.load(), 0);
  // A tenth of a second at a time: two checks take two seconds at least.
  std::chrono::milliseconds moved{0};
  // The limit of ten fake minutes ends the loop if the watchdog never checks. The short real sleep
  // in each round gives its thread a chance to see the moved clock.
  while (checks.load() < 2 && moved < std::chrono::minutes(10)) {
    clock.Advance(std::chrono::milliseconds(100));
    moved += std::chrono::milliseconds(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(checks.load(), 2);
  EXPECT_GE(moved, std::chrono::seconds(2));
  // Ending does not wait for the next second, which would never come.
  const auto start = std::chrono::steady_clock::now();
  // The clock is frozen again at this point, so a destructor that waited for another tick would
  // hang. The ten seconds below are real time and leave ample room for a slow machine.
  thread.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// --- Creation and connection -------------------------------------------------------

template <typename Tag>
using ConfigManager = ConfigManagerTest<Tag>;
// Instantiates each TYPED_TEST of this suite once per entry of BothEngines. Inside a test
// TypeParam::kEngine tells the engine, and fixture members need "this->" because the base class
// depends on the template parameter.
TYPED_TEST_SUITE(ConfigManager, ov::test::BothEngines, ov::test::EngineNames);

TYPED_TEST(ConfigManager, OpensOnTheNewLayout) {
  auto cm = this->Open();
  // The message has to be read before IsConnected, which puts its own status text in its place.
  EXPECT_EQ(cm->Message(), u"");
  EXPECT_TRUE(cm->IsConnected());
  EXPECT_EQ(cm->Message(), u"database connection is online");
  EXPECT_EQ(cm->TableStructureType(), TST_V2);
  EXPECT_EQ(cm->DatabaseType(), TypeParam::kEngine == TestEngine::SQLite ? ovDBT_SQLite : ovDBT_PostgreSQL);
  EXPECT_EQ(cm->CfgTabName, u"ov_configuration");
  EXPECT_EQ(cm->Version, u"5.4.0");
}

// Builds an installation in a temporary folder: a data link file under cfg and the registry path
// that leads to it. The manager gets an empty connection string and has to find the file by
// itself.
TYPED_TEST(ConfigManager, EmptyConnectionStringOpensTheInstallationsDataLinkFile) {
  ov::test::TempFolder installation;
  std::filesystem::create_directories(installation.File("cfg"));
  // The file name is appended to this text directly, so it has to end with a separator.
  const String root = ov::Utf8ToString(installation.File(""));
  ASSERT_TRUE(TovTools::CreateUDLFile(root + u"cfg/ovsyscfg.udl", this->FDatabase.ConnectionStringW()));
  TovRegistry::SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\orven\\System\\", u"Path", Variant(root), false);

  TovConfigManager cm(false, u"", u"ov_configuration");
  EXPECT_EQ(cm.ConnectionString(), u"FILE NAME=" + root + u"cfg/ovsyscfg.udl");
  EXPECT_TRUE(cm.IsConnected()) << U8(cm.Message());
  // No "DatabaseType" in the registry: the file's provider decides.
  EXPECT_EQ(cm.DatabaseType(), TypeParam::kEngine == TestEngine::SQLite ? ovDBT_SQLite : ovDBT_PostgreSQL);
  EXPECT_EQ(cm.TableStructureType(), TST_V2);
  // Written through the manager and read over the raw connection: the data link has led to the
  // test's own database and not merely to one that opens.
  ASSERT_TRUE(cm.SetConfigValue(u"/udl", u"Via", Variant(u"data link"))) << U8(cm.Message());
  EXPECT_EQ(this->Rows("SELECT KEYVALUE FROM ov_configuration WHERE KEYNAME = 'Via'").Text(0, "KEYVALUE"), "data link");
}

TYPED_TEST(ConfigManager, OldLayoutNeverWritesChangeColumns) {
  // This table has no CHANGEUSER or CHANGEDATE column, and that makes it the old layout. With
  // TrackChanges on, a write that named those columns would fail, so the successful write below
  // shows that they are left out.
  this->Raw().Exec("CREATE TABLE ov_old (ID varchar(32) PRIMARY KEY, PARENTID varchar(32), KEYNAME text, "
                   "DATATYPE varchar(8), KEYVALUE text)");
  auto cm = this->Open(false, u"ov_old");
  EXPECT_EQ(cm->TableStructureType(), TST_V1);
  cm->TrackChanges = true;
  ASSERT_TRUE(cm->SetConfigValue(u"/a", u"X", 5));
  // Integers come back from the stored text as 64-bit values, whatever width was written; the
  // expected values in the tests below are typed accordingly.
  EXPECT_EQ(cm->GetConfigValue(u"/a", u"X", 0, false), Variant(std::int64_t{5}));
  EXPECT_FALSE(cm->ConfigValueChangedByUser(u"/a", u"X"));
}

// Another client holds the table (PostgreSQL: LOCK TABLE, which keeps
// every reader out; SQLite: a write transaction): an object opened
// meanwhile knows the layout at once, not after its command time-out (30 s
// here) and then wrongly as the old one.
TYPED_TEST(ConfigManager, OpensOnTheTablesLayoutWhileAnotherClientHoldsIt) {
  // On SQLite the write transaction alone is the hold. On PostgreSQL an open transaction keeps no
  // reader out, so the table is locked explicitly inside it.
  ov::platform::DbTransaction holder(this->Raw(), ov::platform::DbTransactionMode::Write);
  if (TypeParam::kEngine == TestEngine::PostgreSQL)
    this->Raw().Exec("LOCK TABLE ov_configuration IN ACCESS EXCLUSIVE MODE");
  const auto start = std::chrono::steady_clock::now();
  auto cm = this->Open();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(cm->TableStructureType(), TST_V2);
}

TYPED_TEST(ConfigManager, UnreachableDatabaseFailsWithoutRaising) {
  // One attempt is enough here; more would just repeat the same failure and lengthen the test.
  ScopedRegistry::Set(u"DbConReadRetries", 1);
  const String connection =
      TypeParam::kEngine == TestEngine::SQLite
          ? String(u"Provider=SQLite;Data Source=/nonexistent-ovtest-folder/x.db")
          : u"Provider=PostgreSQL;Data Source=127.0.0.1;Port=" + ov::IntToStr(1) + u";Initial Catalog=x;User ID=x";
  TovConfigManager cm(false, connection, u"ov_configuration");
  // The constructor does not throw on a failed connection: it leaves the cause in the message and
  // falls back to the old layout. IsConnected then replaces that text with the plain offline
  // status, so the order of these lines matters.
  EXPECT_TRUE(cm.Message().starts_with(u"ado connection exception (")) << U8(cm.Message());
  EXPECT_EQ(cm.TableStructureType(), TST_V1);
  EXPECT_FALSE(cm.IsConnected());
  const String provider = TypeParam::kEngine == TestEngine::SQLite ? u"SQLite" : u"PostgreSQL";
  EXPECT_EQ(cm.Message(), u"database connection to " + provider + u" is offline (state = 0)");

  // A failed read gives an empty Variant and not the default 5. That is how a caller tells "could
  // not read" from "no such value", where the default comes back.
  EXPECT_TRUE(cm.GetConfigValue(u"/a", u"X", 5, false).IsEmpty());
  EXPECT_NE(cm.Message(), u"");
  // The flag turns a failure that would have been reported by the return value into an exception.
  cm.RaiseExceptions = true;
  EXPECT_THROW(cm.DeleteConfigValueById(u"X"), Exception);
}

// The table name is spliced into the statements: a name that is no plain
// identifier must never reach the database.
TYPED_TEST(ConfigManager, TableNamesThatAreNoIdentifiersAreRefused) {
  // A name qualified by its schema is still a plain name.
  {
    TovConfigManager qualified(false, this->FDatabase.ConnectionStringW(),
                               TypeParam::kEngine == TestEngine::SQLite ? u"main.ov_configuration"
                                                                        : u"public.ov_configuration");
    ASSERT_TRUE(qualified.SetConfigValue(u"/a", u"X", 5)) << U8(qualified.Message());
  }
  // Counted after the qualified write, so that the row X is part of the baseline. The same count
  // at the end proves that no refused name reached the table.
  const std::int64_t rows = this->Count("1 = 1");
  ASSERT_EQ(this->Count("KEYNAME = 'X'"), 1);

  // Beside the attempts to smuggle in SQL, the list covers the limits of a plain name: it is not
  // empty, does not begin with a digit, has at most one schema part and does not end in a dot.
  const StringView bad[] = {
      u"ov_configuration --",  // would comment out every WHERE
      u"ov_configuration AS t",
      u"ov_configuration;DROP TABLE ov_configuration",
      u"(SELECT * FROM ov_configuration)",
      u"ov_configuration\"",
      u"",
      u"1table",
      u"a.b.c",
      u"ov_configuration.",
  };
  for (StringView name : bad) {
    SCOPED_TRACE(U8(name));
    TovConfigManager cm(false, this->FDatabase.ConnectionStringW(), name);
    EXPECT_NE(cm.Message().find(u"invalid table name"), String::npos) << U8(cm.Message());
    // Refusal leaves the object usable but inert: the read gives an empty Variant instead of its
    // default 7, the deletion returns false, and the message names the cause again after the read.
    EXPECT_TRUE(cm.GetConfigValueById(u"X", 7, false).IsEmpty());
    EXPECT_NE(cm.Message().find(u"invalid table name"), String::npos) << U8(cm.Message());
    EXPECT_FALSE(cm.DeleteConfigValueById(u"X"));
  }
  EXPECT_EQ(this->Count("1 = 1"), rows);  // the table is still there, and untouched
}

// A table that does not exist makes every statement fail on a live
// connection. The rebuild that the failure's check makes mends nothing of
// it, and must not read as if it did.
TYPED_TEST(ConfigManager, FailureKeepsItsTextWhenTheCheckRebuilds) {
  auto cm = this->Open(false, u"ov_missing");
  // Four checks by hand, so that the one made by the failing deletion is number five. The count of
  // 5 below also shows that the failure was checked exactly once.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(cm->CheckADOConnection());
  EXPECT_FALSE(cm->DeleteConfigValueById(u"X"));  // the fifth check rebuilds
  const String message = cm->Message();
  EXPECT_NE(message.find(u"ov_missing"), String::npos) << U8(message);
  EXPECT_EQ(message.find(u"restored"), String::npos) << U8(message);
  EXPECT_EQ(cm->ADOConCheckCount(), 5);
  EXPECT_TRUE(cm->IsConnected());
}

// The check that rebuilds a connection and cannot open it again says why.
TEST(ConfigManagerConnection, CheckThatCannotReopenTheDatabaseSaysWhy) {
  const ScopedRegistry registry({{u"DbConReadRetries", 1}});
  // Held by pointer so that the folder, and the database file with it, can be removed in the
  // middle of the test while the manager lives on.
  auto folder = std::make_unique<ov::test::TempFolder>();
  const std::string file = folder->File("gone.db");
  ov::test::CreateSqliteDatabase(file);
  // The connection that applies the schema is a temporary and is closed at the end of this
  // statement, before the manager opens the file.
  ov::platform::ApplyConfigurationSchema(*ov::platform::DbConnection::Open(
      ov::platform::ParseConnectionString("Provider=SQLite;Data Source=" + file)));
  TovConfigManager cm(false, u"Provider=SQLite;Data Source=" + ov::Utf8ToString(file), u"ov_configuration");
  ASSERT_TRUE(cm.IsConnected());
  EXPECT_FALSE(cm.ConnectionLost());
  folder.reset();
  bool usable = true;
  // Stops at the first check that fails, since an earlier one may already notice that the file is
  // gone; the loop's limit covers the case where it takes the fifth.
  for (int i = 0; i < 5 && usable; ++i) usable = cm.CheckADOConnection();  // the fifth rebuilds in any case
  EXPECT_FALSE(usable);
  EXPECT_TRUE(cm.ConnectionLost());
  const String message = cm.Message();
  EXPECT_TRUE(message.starts_with(u"error during database connection check (SQLite: ")) << U8(message);
  EXPECT_NE(message.find(ov::Utf8ToString(file)), String::npos) << U8(message);
  EXPECT_TRUE(message.ends_with(u")")) << U8(message);
  EXPECT_FALSE(cm.IsConnected());
  // Work meanwhile tells that cause, not merely that no connection is there.
  EXPECT_TRUE(cm.GetConfigValue(u"/a", u"X", Variant(), false).IsEmpty());
  EXPECT_TRUE(cm.Message().starts_with(u"error during database connection check (SQLite: cannot open the "
                                       u"database file "))
      << U8(cm.Message());
  EXPECT_EQ(cm.Message().find(u"Missing Connection"), String::npos) << U8(cm.Message());
}

// A backup renamed over the open file (the usual way to put one back): every
// repository of the process takes the file up within seconds, by the
// watchdog's look each second and not at its next check half an hour on,
// while none of them writes; work meanwhile says what is going on. Two
// repositories, as the daemon keeps: while one still holds the old file the
// other cannot open the new one.
TEST(ConfigManagerConnection, AFilePutBackFromABackupIsTakenUpWithinSeconds) {
  const ScopedRegistry registry;
  const ov::test::TempFolder folder;
  const std::string file = folder.File("tree.db");
  ov::test::CreateSqliteDatabase(file);
  const ov::platform::DbSettings settings = ov::platform::ParseConnectionString("Provider=SQLite;Data Source=" + file);
  ov::platform::ApplyConfigurationSchema(*ov::platform::DbConnection::Open(settings));
  const String connection = u"Provider=SQLite;Data Source=" + ov::Utf8ToString(file);
  TovConfigManager first(false, connection, u"ov_configuration"), second(false, connection, u"ov_configuration");
  ASSERT_TRUE(first.SetConfigValue(u"/restore", u"From", Variant(u"the backup"))) << U8(first.Message());
  const DbParam into{"FILE", folder.File("backup.db")};
  // VACUUM INTO copies the database as it stands, so the backup holds "the backup". The write that
  // follows changes the live file alone, and from then on the value tells which of the two files a
  // connection reads.
  ov::platform::DbConnection::Open(settings)->Exec("VACUUM INTO :FILE", std::span(&into, 1));
  ASSERT_TRUE(first.SetConfigValue(u"/restore", u"From", Variant(u"after the backup"))) << U8(first.Message());
  // Makes sure that the second repository is also working on the live file before it is replaced.
  ASSERT_EQ(second.GetConfigValue(u"/restore", u"From", Variant(), false), Variant(u"after the backup"));

  // The rename gives the path to the backup, while connections already open still refer to the old
  // file.
  std::filesystem::rename(folder.File("backup.db"), file);
  // Untouched meanwhile, both let the old file go: until then no connection
  // of the process opens the new one.
  const std::string replaced = "the database file " + file + " was replaced while open: reopening it";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool free = false;
  // Neither repository is called in this loop, so an open that succeeds shows that both let go of
  // the old file by themselves. Until then the refusal must carry exactly the text about the
  // replaced file; any other error fails the test.
  while (!free && std::chrono::steady_clock::now() < deadline) {
    try {
      free = ov::platform::DbConnection::Open(settings) != nullptr;
    } catch (const ov::platform::DbError& e) {
      EXPECT_EQ(std::string(e.what()), "SQLite: " + replaced);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_TRUE(free);
  bool takenUp = false;
  // Both repositories are asked in every round, under the same deadline as above. An empty answer
  // is accepted if its message tells of the replacement; any other value than the backup's just
  // leads to another round.
  while (!takenUp && std::chrono::steady_clock::now() < deadline) {
    takenUp = true;
    for (TovConfigManager* cm : {&first, &second}) {
      const Variant value = cm->GetConfigValue(u"/restore", u"From", Variant(), false);
      if (value.IsEmpty()) {
        EXPECT_NE(cm->Message().find(ov::Utf8ToString(replaced)), String::npos) << U8(cm->Message());
      }
      takenUp = takenUp && value == Variant(u"the backup");
    }
    if (!takenUp) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(takenUp);
  // Reading the backup's value is not enough: a write must land in the new file too, so it is
  // counted over a connection opened afresh.
  ASSERT_TRUE(second.SetConfigValue(u"/restore", u"Again", Variant(u"written"))) << U8(second.Message());
  EXPECT_EQ(ov::platform::DbConnection::Open(settings)
                ->Query("SELECT count(*) AS N FROM ov_configuration WHERE KEYNAME = 'Again'")
                .Int(0, "N"),
            1);
}

// The server ends the repository's connection while it sits idle (its
// idle-session time-out; a pooler does the same): the next read, outside a
// transaction, runs on a connection opened anew, with no failure and no
// connection check on the way.
TEST(ConfigManagerConnection, AReadAfterTheServerEndedTheIdleConnectionRunsOnANewOne) {
  const ScopedRegistry registry;
  ov::test::TestDatabase database(TestEngine::PostgreSQL);
  database.ApplyConfigurationSchema();
  // Must be connected before the setting below is made. The time-out applies to sessions that
  // start later, so this connection survives the wait while the manager's is ended.
  const auto admin = database.Connect();
  admin->Exec("DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET idle_session_timeout = 300', current_database()); "
              "END $$");
  TovConfigManager cm(false, database.ConnectionStringW(), u"ov_configuration");
  ASSERT_TRUE(cm.SetConfigValue(u"/idle", u"Value", Variant(u"kept"))) << U8(cm.Message());
  const int checks = cm.ADOConCheckCount();
  // Its server process ends in the server's own time; then the read.
  const auto others = [&] {
    return admin->Query("SELECT count(*) AS n FROM pg_stat_activity WHERE datname = current_database() AND "
                        "pid <> pg_backend_pid()")
        .Int(0, "n");
  };
  // Waits 3000 times 10 ms, about thirty seconds, at most; the assertion after it keeps the read
  // from running on a connection that is still alive.
  for (int i = 0; i < 3000 && others() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(others(), 0);
  EXPECT_EQ(cm.GetConfigValue(u"/idle", u"Value", Variant(), false), Variant(u"kept")) << U8(cm.Message());
  // An unchanged count shows that the read did not fail first and get repaired by a connection
  // check: the new connection was opened on the way in.
  EXPECT_EQ(cm.ADOConCheckCount(), checks);
}

TYPED_TEST(ConfigManager, MessageBelongsToTheCallingThread) {
  auto cm = this->Open(false, u"ov_missing");
  String other;
  // The thread is joined at once, so the text it copied can be read without a lock. The failure
  // happened on the same object, yet this thread's message must still be empty.
  std::thread([&] {
    EXPECT_FALSE(cm->DeleteConfigValueById(u"X"));
    other = cm->Message();
  }).join();
  EXPECT_NE(other, u"");
  EXPECT_EQ(cm->Message(), u"");
}

// A long-lived thread that touches many short-lived objects, destroyed on
// other threads, keeps no slot of theirs once it sets a text again.
TYPED_TEST(ConfigManager, MessageSlotsOfDestroyedObjectsAreDropped) {
  for (int i = 0; i < 50; ++i) {
    auto cm = this->Open();
    ASSERT_TRUE(cm->IsConnected());  // leaves "database connection is online" in this thread's slot
    // The pointer is moved into the lambda, so the destructor runs on the other thread while the
    // slot belongs to this one. Dropping it is therefore left to the next time this thread sets a
    // text.
    std::thread([doomed = std::move(cm)]() mutable { doomed.reset(); }).join();
  }
  auto live = this->Open();
  ASSERT_TRUE(live->IsConnected());
  // The fifty objects of the loop each had a slot on this thread; the one left is that of the live
  // object.
  EXPECT_EQ(ov::ConfigMessageSlots(), 1u);
  EXPECT_EQ(live->Message(), u"database connection is online");
}

TYPED_TEST(ConfigManager, RaiseExceptionsRaisesTheMessage) {
  auto cm = this->Open(false, u"ov_missing");
  cm->RaiseExceptions = true;
  try {
    cm->DeleteConfigValueById(u"X");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The exception and the message must carry the same text, so a caller can rely on either.
    EXPECT_EQ(e.Message(), cm->Message());
  }
}

// Every failed attempt counts, also one after which the connection answers
// (as it does here): "DbConReadRetries" attempts, at least one, at most ten.
TYPED_TEST(ConfigManager, PathWalkRaisesAfterItsAttemptsWhateverTheFlag) {
  // The registry value is clamped to the range 1 to 10: 0 still makes one attempt, and 20 makes
  // ten.
  const struct {
    int Retries, Attempts;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {20, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Retries);
    ScopedRegistry::Set(u"DbConReadRetries", c.Retries);
    auto cm = this->Open(false, u"ov_missing");
    EXPECT_THROW(cm->GetParentTreeId(u"/x", false, true), Exception);
    EXPECT_EQ(cm->ADOConCheckCount(), c.Attempts);  // one connection check per attempt
    if (c.Retries != 2) continue;
    // The write that called the walk does not check a failure the walk has checked.
    EXPECT_FALSE(cm->SetConfigValue(u"/x", u"V", 1));
    EXPECT_EQ(cm->ADOConCheckCount(), 2 * c.Attempts);
  }
}

// Another program holding the table: each statement waits out the command
// time-out (on SQLite its busy time-out), so the walk ends after its
// attempts, where ten would cost ten waits.
TYPED_TEST(ConfigManager, PathWalkBehindAHeldTableEndsAfterItsAttempts) {
  constexpr int kCommand = 1, kRetries = 2;
  ScopedRegistry::Set(u"DbConCmdTimeout", kCommand);
  ScopedRegistry::Set(u"DbConReadRetries", kRetries);
  auto cm = this->Open();
  // Works before the table is held, so the failure below can be put down to the hold alone. The
  // checks counted so far are taken off later.
  ASSERT_FALSE(cm->GetParentTreeId(u"/warm", true, false).empty()) << U8(cm->Message());
  const int checks = cm->ADOConCheckCount();
  auto holder = this->HoldTable();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(cm->GetParentTreeId(u"/a/b", true, true), Exception);
  const auto took = std::chrono::steady_clock::now() - start;
  // Released before anything is counted, because the raw query below would itself run into the
  // hold. The count of zero then shows that the failed attempts left no half-made path behind.
  holder.reset();
  EXPECT_EQ(cm->ADOConCheckCount() - checks, kRetries);
  // Each wait ends by the deadline 2 s after the time-out.
  EXPECT_LT(took, kRetries * std::chrono::seconds(kCommand + 2));
  EXPECT_EQ(this->Count("KEYNAME = 'a'"), 0);
  EXPECT_FALSE(cm->GetParentTreeId(u"/a/b", true, true).empty()) << U8(cm->Message());
}

// The cache's change stamp that cannot be read (here: the table renamed
// away) is no change: the cache stays - it still knows a node deleted
// behind its back - and a walk that needs the stamp counts the read as its
// attempt.
TYPED_TEST(ConfigManager, ChangeStampThatCannotBeReadKeepsTheCache) {
  ScopedRegistry::Set(u"DbConReadRetries", 1);
  // A check in the millisecond of the last one reads nothing: the clock
  // stands still but where the test moves it past CacheCheckTime.
  ov::platform::ScopedFakeClock clock(ov::platform::WallClockUtc(), 1000);
  auto cm = this->Open();
  const TIdType id = cm->GetParentTreeId(u"/kept", true, false);
  ASSERT_FALSE(id.empty()) << U8(cm->Message());
  // Removes the row without touching the change stamp, so the manager has no reason to drop its
  // entry. From here on the id can come from nowhere but the cache.
  this->Raw().Exec("DELETE FROM ov_configuration WHERE ID = '" + U8(id) + "'");
  // With a check time of zero a stamp read is due as soon as one millisecond has passed, which
  // pastCheckTime supplies.
  cm->CacheCheckTime = 0;
  const auto pastCheckTime = [&] { clock.Advance(std::chrono::milliseconds(1)); };
  pastCheckTime();
  EXPECT_FALSE(cm->CheckSpecificDatabaseChangeState(u"Flag"));  // first seen: stamped
  this->Raw().Exec("ALTER TABLE ov_configuration RENAME TO ov_away");
  pastCheckTime();
  const int checks = cm->ADOConCheckCount();
  EXPECT_THROW(cm->GetParentTreeId(u"/kept", false, false), Exception);
  EXPECT_EQ(cm->ADOConCheckCount() - checks, 1);
  pastCheckTime();
  // True stands for "no change". The failed read shows in the message alone, so a caller does not
  // throw away its state because of a passing fault.
  EXPECT_TRUE(cm->CheckDatabaseChangeState());
  EXPECT_NE(cm->Message(), u"");
  pastCheckTime();
  EXPECT_TRUE(cm->CheckSpecificDatabaseChangeState(u"Flag"));
  this->Raw().Exec("ALTER TABLE ov_away RENAME TO ov_configuration");
  // The row is gone, so getting the same id proves that the cache outlived the failed stamp reads.
  EXPECT_EQ(cm->GetParentTreeId(u"/kept", false, false), id);
  pastCheckTime();
  EXPECT_TRUE(cm->CheckSpecificDatabaseChangeState(u"Flag"));  // the stamp it wrote
}

// --- Values -------------------------------------------------------------------------

TYPED_TEST(ConfigManager, GetConfigValueCreatesPathAndDefaultOnce) {
  auto cm = this->Open();
  // The missing value is created together with its path, and the call returns the default as the
  // caller passed it. The row stores it as text plus a type word, here "5" and "INT".
  EXPECT_EQ(cm->GetConfigValue(u"/a/b", u"X", std::int32_t{5}, true), Variant(std::int32_t{5}));
  EXPECT_EQ(this->Count("KEYNAME = 'a' AND DATATYPE = 'TREE' AND PARENTID = ''"), 1);
  auto row = this->Rows("SELECT c.DATATYPE, c.KEYVALUE FROM ov_configuration c JOIN ov_configuration b ON "
                        "c.PARENTID = b.ID WHERE c.KEYNAME = 'X' AND b.KEYNAME = 'b'");
  ASSERT_EQ(row.Rows.size(), 1u);
  EXPECT_EQ(row.Text(0, "DATATYPE"), "INT");
  EXPECT_EQ(row.Text(0, "KEYVALUE"), "5");
  const std::int64_t rows = this->Count("1 = 1");
  // The stored 5 wins over the new default 9, and nothing is added. With the last argument false a
  // missing value gives the default without storing it.
  EXPECT_EQ(cm->GetConfigValue(u"/a/b", u"X", std::int32_t{9}, true), Variant(std::int64_t{5}));
  EXPECT_EQ(this->Count("1 = 1"), rows);
  EXPECT_EQ(cm->GetConfigValue(u"/a/b", u"Y", 7, false), Variant(7));
  EXPECT_EQ(this->Count("1 = 1"), rows);
}

TYPED_TEST(ConfigManager, KeyWithoutSlashIsANodeIdForReadsAndANameForWrites) {
  auto cm = this->Open();
  // For a write "Top" is the name of a top-level node. A read takes a key without a slash for a
  // node id, which is why the id is fetched through "/Top" first. An unknown id gives the default.
  ASSERT_TRUE(cm->SetConfigValue(u"Top", u"V", 3));
  EXPECT_EQ(this->Count("KEYNAME = 'Top' AND DATATYPE = 'TREE' AND PARENTID = ''"), 1);
  const TIdType id = cm->GetParentTreeId(u"/Top", false, false);
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(cm->GetConfigValue(id, u"V", 0, false), Variant(std::int64_t{3}));
  EXPECT_EQ(cm->GetConfigValue(u"NOSUCHID", u"V", 8, false), Variant(8));
  EXPECT_TRUE(cm->ConfigValueExists(id, u"v"));
}

TYPED_TEST(ConfigManager, RootKeyHoldsNoValues) {
  auto cm = this->Open();
  for (StringView root : {StringView(u""), StringView(u"/")}) {
    // A write to the root reports success but stores nothing, and a creating read returns its
    // default without making a row. The empty id is the root's own, since top-level nodes carry it
    // as PARENTID.
    EXPECT_TRUE(cm->SetConfigValue(root, u"X", 1));
    EXPECT_EQ(cm->GetConfigValue(root, u"X", 7, true), Variant(7));
    EXPECT_EQ(cm->GetParentTreeId(root, true, false), u"");
  }
  EXPECT_EQ(this->Count("KEYNAME = 'X'"), 0);
}

TYPED_TEST(ConfigManager, EmptySegmentIsUnnamedAndEmptyNameOnlyMakesTheNode) {
  auto cm = this->Open();
  // Two slashes in a row enclose an empty segment, which is stored as "Unnamed". The empty value
  // name makes this write create the path and no value row.
  ASSERT_TRUE(cm->SetConfigValue(u"/a//b", u"", 1));
  EXPECT_NE(cm->GetParentTreeId(u"/a/Unnamed/b", false, false), u"");
  EXPECT_EQ(this->Count("KEYNAME = '' "), 0);
  // The creating read differs from the write above: it does store its default under the empty
  // name, as the count of one INT row shows.
  EXPECT_EQ(cm->GetConfigValue(u"/a", u"", 4, true), Variant(4));
  EXPECT_EQ(this->Count("KEYNAME = '' AND DATATYPE = 'INT'"), 1);
}

TYPED_TEST(ConfigManager, NamesMatchWithoutRegardToCase) {
  auto cm = this->Open();
  struct Case {
    StringView WriteKey, WriteName, ReadKey, ReadName;
  };
  // Pairs that differ in case alone, inside and outside ASCII. The sharp s stays the same on both
  // sides, and the last pair carries an encoded slash.
  const Case cases[] = {
      {u"/Case/Node", u"Value", u"/case/NODE", u"vALUE"},
      {u"/\u00C4pfel/Gr\u00F6\u00DFe", u"S\u00FC\u00DF", u"/\u00E4PFEL/GR\u00D6\u00DFE", u"s\u00DC\u00DF"},
      {u"/x%2Fy", u"A", u"/X%2FY", u"a"},
  };
  int value = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.WriteKey));
    ASSERT_TRUE(cm->SetConfigValue(c.WriteKey, c.WriteName, ++value));
    ASSERT_TRUE(cm->SetConfigValue(c.ReadKey, c.ReadName, ++value));  // the same row, not a second one
    EXPECT_EQ(cm->GetConfigValue(c.ReadKey, c.WriteName, 0, false), Variant(std::int64_t{value}));
  }
  auto fresh = this->Open();  // no cache
  // A new object has to find the path in the table itself, so the folding of letters outside ASCII
  // is tested there too. The value is 4 because the second case made the third and fourth writes.
  EXPECT_EQ(fresh->GetConfigValue(u"/\u00E4pfel/GR\u00D6\u00DFE", u"S\u00DC\u00DF", 0, false), Variant(std::int64_t{4}));
  // Six writes made three value rows. The stamp row is left out of the count because the manager
  // keeps it for itself.
  EXPECT_EQ(this->Count("DATATYPE <> 'TREE' AND KEYNAME <> 'DatabaseChangeTicks'"), 3);
  EXPECT_EQ(this->Count("KEYNAME = 'x/y'"), 1);
}

TYPED_TEST(ConfigManager, UnchangedWriteLeavesTheRowAlone) {
  auto cm = this->Open();
  cm->TrackChanges = true;
  ASSERT_TRUE(cm->SetConfigValue(u"/t", u"N", 5));
  EXPECT_EQ(this->Rows("SELECT CHANGEUSER FROM ov_configuration WHERE KEYNAME = 'N'").Text(0, "CHANGEUSER"),
            U8(cm->Username));
  // Puts a mark in the row that a write by the manager would replace with its own user name. If
  // the mark survives, no update took place.
  this->Raw().Exec("UPDATE ov_configuration SET CHANGEUSER = 'someone' WHERE KEYNAME = 'N'");
  ASSERT_TRUE(cm->SetConfigValue(u"/t", u"N", 5));
  ASSERT_TRUE(cm->SetConfigValue(u"/t", u"N", 5, u"INT"));
  EXPECT_EQ(this->Rows("SELECT CHANGEUSER FROM ov_configuration WHERE KEYNAME = 'N'").Text(0, "CHANGEUSER"),
            "someone");
  EXPECT_TRUE(cm->ConfigValueChangedByUser(u"/t", u"N"));
  // The last argument spares a row that someone changed: the call succeeds, yet the value stays 5.
  // The plain write after it has no such reserve and replaces value, letters and user.
  EXPECT_TRUE(cm->SetConfigValue(u"/t", u"N", Variant(6), true));  // kept: someone changed it
  EXPECT_EQ(cm->GetConfigValue(u"/t", u"N", 0, false), Variant(std::int64_t{5}));
  ASSERT_TRUE(cm->SetConfigValue(u"/t", u"n", 6));
  auto row = this->Rows("SELECT KEYNAME, KEYVALUE, CHANGEUSER FROM ov_configuration WHERE upper(KEYNAME) = 'N'");
  ASSERT_EQ(row.Rows.size(), 1u);
  EXPECT_EQ(row.Text(0, "KEYNAME"), "n");  // the caller's letters
  EXPECT_EQ(row.Text(0, "KEYVALUE"), "6");
  EXPECT_EQ(row.Text(0, "CHANGEUSER"), U8(cm->Username));
}

// Values read together (an object's session lines) are written together:
// one refused row leaves none of them written.
TYPED_TEST(ConfigManager, SetConfigValuesWritesAllOrNothing) {
  auto cm = this->Open();
  // The blank name in the middle is skipped and does not fail the list; A and B on either side of
  // it are written.
  const std::pair<String, Variant> first[] = {{u"A", Variant(String(u"1"))}, {u" ", Variant(0)}, {u"B", Variant(2)}};
  ASSERT_TRUE(cm->SetConfigValues(u"/t/u", first)) << U8(cm->Message());
  EXPECT_EQ(cm->GetConfigValue(u"/t/u", u"A", 0, false), Variant(String(u"1")));
  EXPECT_EQ(cm->GetConfigValue(u"/t/u", u"B", 0, false), Variant(std::int64_t{2}));
  this->RefuseInsertsNamed("Bad", "refused");
  // The change to A is listed before the row that is refused, so reading "1" afterwards shows that
  // an update already made was taken back.
  const std::pair<String, Variant> second[] = {{u"a", Variant(String(u"changed"))}, {u"Bad", Variant(1)}};
  EXPECT_FALSE(cm->SetConfigValues(u"/t/u", second));
  EXPECT_NE(cm->Message().find(u"refused"), String::npos) << U8(cm->Message());
  EXPECT_EQ(cm->GetConfigValue(u"/t/u", u"A", 0, false), Variant(String(u"1")));
  EXPECT_EQ(this->Rows("SELECT ID FROM ov_configuration WHERE KEYNAME = 'Bad'").Rows.size(), 0u);
}

TYPED_TEST(ConfigManager, FullWriterTypeWordsAndCanonicalText) {
  auto cm = this->Open();
  const ov::ScopedFormatSettings german{ov::FormatSettings{}};  // decimal comma
  struct Case {
    StringView Name, DataType;
    Variant Value;
    const char* Word;
    const char* Text;
  };
  // Type words are matched without regard to case: "bool" becomes BOOLEAN, and an unknown word is
  // cut to eight letters, "verylongtype" to VERYLONG. An empty word is derived from the value, so
  // a 16-bit integer gives SMALLINT.
  const Case cases[] = {
      {u"B", u"bool", Variant(true), "BOOLEAN", "True"},
      {u"I", u"Int", Variant(5), "INT", "5"},
      {u"L", u"verylongtype", Variant(u"x"), "VERYLONG", "x"},
      {u"E", u"", Variant(std::int16_t{7}), "SMALLINT", "7"},
      {u"D", u"DOUBLE", Variant(3.5), "DOUBLE", "3.50"},
  };
  ASSERT_EQ(TovTypes::VarToStrExt(Variant(3.5)), u"3.50");  // the canonical form, whatever the locale
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.Name));
    ASSERT_TRUE(cm->SetConfigValue(u"/f", c.Name, c.Value, c.DataType));
    const DbParam name{"N", U8(c.Name)};
    auto row = this->Raw().Query("SELECT DATATYPE, KEYVALUE FROM ov_configuration WHERE KEYNAME = :N", {&name, 1});
    ASSERT_EQ(row.Rows.size(), 1u);
    EXPECT_EQ(row.Text(0, "DATATYPE"), c.Word);
    EXPECT_EQ(row.Text(0, "KEYVALUE"), c.Text);
  }
  EXPECT_EQ(cm->GetConfigValue(u"/f", u"D", 0, false), Variant(3.5));

  // A binary value is written every time, so its change columns move.
  cm->TrackChanges = true;
  // The same binary text is written twice. Other types would leave the mark "someone" in place;
  // here the user name must be back after the second write.
  ASSERT_TRUE(cm->SetConfigValue(u"/f", u"Bin", Variant(u"AAEC"), u"BINARY"));
  this->Raw().Exec("UPDATE ov_configuration SET CHANGEUSER = 'someone' WHERE KEYNAME = 'Bin'");
  ASSERT_TRUE(cm->SetConfigValue(u"/f", u"Bin", Variant(u"AAEC"), u"BINARY"));
  EXPECT_EQ(this->Rows("SELECT CHANGEUSER FROM ov_configuration WHERE KEYNAME = 'Bin'").Text(0, "CHANGEUSER"),
            U8(cm->Username));

  // The form with user and date stamps them when forced, and not without a user.
  cm->TrackChanges = false;
  const TDateTime date = EncodeDateTime(2020, 1, 2, 3, 4, 5, 0);
  // Forcing is not enough without a user: the value is written and the change columns stay NULL.
  // With "importer" both columns take the caller's data although TrackChanges is off.
  ASSERT_TRUE(cm->SetConfigValue(u"/f", u"U", Variant(1), u"INT", u"", date, true));
  EXPECT_TRUE(this->Rows("SELECT CHANGEUSER FROM ov_configuration WHERE KEYNAME = 'U'").IsNull(0, "CHANGEUSER"));
  ASSERT_TRUE(cm->SetConfigValue(u"/f", u"U", Variant(2), u"INT", u"importer", date, true));
  auto stamped = this->Rows("SELECT CHANGEUSER, CHANGEDATE FROM ov_configuration WHERE KEYNAME = 'U'");
  EXPECT_EQ(stamped.Text(0, "CHANGEUSER"), "importer");
  EXPECT_TRUE(stamped.Text(0, "CHANGEDATE").starts_with("2020-01-02 03:04:05")) << stamped.Text(0, "CHANGEDATE");
}

// Every type through the stored text and back: the row holds the type word
// and the canonical text whatever the locale says; the reader gives the value
// back in the type its word reads as.
TYPED_TEST(ConfigManager, EveryTypeRoundTripsThroughTheCanonicalText) {
  auto cm = this->Open();
  const ov::ScopedFormatSettings german{ov::FormatSettings{}};  // decimal comma, dd.mm.yyyy
  const TDateTime second = EncodeDateTime(2024, 5, 1, 10, 20, 30, 0);
  struct Case {
    StringView Name;
    Variant Value;
    const char* Word;
    const char* Text;
    Variant Read;
  };
  // Values at the edges of the text form. The 250 ms of the first date are not stored. A currency
  // is scaled by 10000, so 25000 is 2.5 and is written "2.50", with two decimals at least. The
  // Int64 value is -(2^53 + 1), which a double cannot hold, so a detour through floating point
  // would show. Byte up to LongWord come back as 64-bit integers, single and currency as doubles,
  // and Empty reads as Null.
  const Case cases[] = {
      {u"DateTime", Variant::FromDateTime(second + EncodeTime(0, 0, 0, 250)), "DATE", "2024-05-01 10:20:30",
       Variant::FromDateTime(second)},
      {u"DateOnly", Variant::FromDateTime(EncodeDate(2024, 5, 1)), "DATE", "2024-05-01",
       Variant::FromDateTime(EncodeDate(2024, 5, 1))},
      {u"TimeOnly", Variant::FromDateTime(EncodeTime(10, 20, 30, 0)), "DATE", "10:20:30",
       Variant::FromDateTime(EncodeTime(10, 20, 30, 0))},
      {u"Currency", Variant(Currency::FromScaled(25000)), "CURRENCY", "2.50", Variant(2.5)},
      {u"CurrencyFour", Variant(Currency::FromScaled(-12345)), "CURRENCY", "-1.2345", Variant(-1.2345)},
      {u"Single", Variant(1.5F), "SINGLE", "1.50", Variant(1.5)},
      {u"Double", Variant(0.125), "DOUBLE", "0.125", Variant(0.125)},
      {u"DoubleWhole", Variant(-3.0), "DOUBLE", "-3.00", Variant(-3.0)},
      {u"Int64", Variant(std::int64_t{-9007199254740993}), "INT64", "-9007199254740993",
       Variant(std::int64_t{-9007199254740993})},
      {u"Byte", Variant(std::uint8_t{255}), "BYTE", "255", Variant(std::int64_t{255})},
      {u"Word", Variant(std::uint16_t{65535}), "WORD", "65535", Variant(std::int64_t{65535})},
      {u"LongWord", Variant(std::uint32_t{4294967295U}), "LONGWORD", "4294967295", Variant(std::int64_t{4294967295})},
      {u"ShortInt", Variant(std::int8_t{-128}), "SHORTINT", "-128", Variant(std::int64_t{-128})},
      {u"SmallInt", Variant(std::int16_t{-32768}), "SMALLINT", "-32768", Variant(std::int64_t{-32768})},
      {u"True", Variant(true), "BOOLEAN", "True", Variant(true)},
      {u"False", Variant(false), "BOOLEAN", "False", Variant(false)},
      {u"Ansi", Variant::FromAnsiString("caf\xE9 3,5"), "STRING", "caf\xC3\xA9 3,5", Variant(u"caf\u00E9 3,5")},
      {u"Ole", Variant::FromOleStr(u"ole 1.5"), "UCS2STR", "ole 1.5", Variant(u"ole 1.5")},
      {u"Utf16", Variant(u"Gr\u00FC\u00DFe \U0001F600"), "UCS4STR", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80",
       Variant(u"Gr\u00FC\u00DFe \U0001F600")},
      {u"Null", Variant::Null(), "NULL", "", Variant::Null()},
      {u"Empty", Variant(), "EMPTY", "", Variant::Null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.Name));
    ASSERT_TRUE(cm->SetConfigValue(u"/types", c.Name, c.Value)) << U8(cm->Message());
    // The default is a text that no case stores, so a missing row cannot pass for a stored Null.
    const Variant read = cm->GetConfigValue(u"/types", c.Name, Variant(u"absent"), false);
    EXPECT_EQ(read.VarType(), c.Read.VarType());
    EXPECT_EQ(read, c.Read);
    const DbParam name{"N", U8(c.Name)};
    auto row = this->Raw().Query("SELECT DATATYPE, KEYVALUE FROM ov_configuration WHERE KEYNAME = :N", {&name, 1});
    ASSERT_EQ(row.Rows.size(), 1u);
    EXPECT_EQ(row.Text(0, "DATATYPE"), c.Word);
    EXPECT_EQ(row.Text(0, "KEYVALUE"), c.Text);
  }
}

TYPED_TEST(ConfigManager, OnlyValueRowsAnswerGetConfigValue) {
  auto cm = this->Open();
  // A node and a value may share a parent and a name. The TREE row must not answer a value read,
  // so the default comes back; the write then adds a second row instead of turning the node into a
  // value.
  ASSERT_NE(cm->GetParentTreeId(u"/m/X", true, false), u"");  // a child node named X
  EXPECT_EQ(cm->GetConfigValue(u"/m", u"X", 1, false), Variant(1));
  ASSERT_TRUE(cm->SetConfigValue(u"/m", u"X", 7));
  EXPECT_EQ(cm->GetConfigValue(u"/m", u"x", 1, false), Variant(std::int64_t{7}));
  EXPECT_EQ(this->Count("upper(KEYNAME) = 'X'"), 2);
}

TYPED_TEST(ConfigManager, DeleteConfigValueTakesTheNameLiterally) {
  auto cm = this->Open();
  for (StringView name : {u"a_b", u"axb", u"a%c", u"abc", u"A_d"}) ASSERT_TRUE(cm->SetConfigValue(u"/d", name, 1));
  ASSERT_NE(cm->GetParentTreeId(u"/d/a_node", true, false), u"");
  ASSERT_TRUE(cm->SetConfigValue(u"/d/a_node", u"inner", 1));

  // With the last argument true the name is a prefix, and its underscore is no wildcard: "a_b" and
  // "A_d" go, "axb", "abc" and "a%c" stay. The node a_node begins the same way but is spared. The
  // next call matches "abc" as a whole name in any case, and a name that is not there still counts
  // as success.
  EXPECT_TRUE(cm->DeleteConfigValue(u"/d", u"a_", true));
  EXPECT_TRUE(cm->DeleteConfigValue(u"/d", u"ABC", false));
  EXPECT_TRUE(cm->DeleteConfigValue(u"/d", u"nothing", false));
  auto rest = this->Rows(
      "SELECT c.KEYNAME FROM ov_configuration c JOIN ov_configuration p ON c.PARENTID = p.ID WHERE p.KEYNAME = 'd' "
      "ORDER BY c.KEYNAME");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < rest.Rows.size(); ++i) names.push_back(rest.Text(i, "KEYNAME"));
  EXPECT_EQ(names, (std::vector<std::string>{"a%c", "a_node", "axb"}));
  EXPECT_EQ(this->Orphans(), 0);
  // A missing value is no failure, but a missing node is.
  EXPECT_FALSE(cm->DeleteConfigValue(u"/nosuchnode", u"a", true));

  const TIdType nodeId = cm->GetParentTreeId(u"/d/a_node", false, false);
  EXPECT_TRUE(cm->DeleteConfigValueById(nodeId));  // a node row is spared
  EXPECT_EQ(this->Count("KEYNAME = 'a_node'"), 1);
}

TYPED_TEST(ConfigManager, ReadsByIdAndTellsExistence) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetConfigValue(u"/r", u"Flag", true));
  const std::string id = this->Rows("SELECT ID FROM ov_configuration WHERE KEYNAME = 'Flag'").Text(0, "ID");
  // The last argument chooses between the value in its own type and the stored text: the same row
  // gives true, then "True".
  EXPECT_EQ(cm->GetConfigValueById(ov::Utf8ToString(id), 0, false), Variant(true));
  EXPECT_EQ(cm->GetConfigValueById(ov::Utf8ToString(id), 0, true), Variant(u"True"));
  EXPECT_EQ(cm->GetConfigValueById(u"NOSUCHID", 4, false), Variant(4));
  EXPECT_TRUE(cm->ConfigValueExists(u"/r", u"flag"));
  EXPECT_FALSE(cm->ConfigValueExists(u"/r", u"other"));
  EXPECT_FALSE(cm->ConfigValueExists(u"/nosuch", u"flag"));
  EXPECT_FALSE(cm->ConfigValueChangedByUser(u"/r", u"Flag"));  // written without tracking
}

TYPED_TEST(ConfigManager, KeyOfANodeIdFollowsTheParents) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetConfigValue(u"/a/x%2Fy", u"V", 1));
  // Without the cache the key has to be put together by following PARENTID from row to row. The
  // slash in the name must be encoded again on the way, or the key would name another path.
  cm->CacheEnabled = false;
  const TIdType node = cm->GetParentTreeId(u"/a/x%2Fy", false, false);
  EXPECT_EQ(cm->GetKeyNameByNodeId(node), u"/a/x%2Fy");
  const std::string value = this->Rows("SELECT ID FROM ov_configuration WHERE KEYNAME = 'V'").Text(0, "ID");
  // The id of a value row leads to the key of its node; the value's own name is not part of it.
  EXPECT_EQ(cm->GetKeyNameByNodeId(ov::Utf8ToString(value)), u"/a/x%2Fy");
  EXPECT_EQ(cm->GetKeyNameByNodeId(u"NOSUCHID"), u"");

  // Two nodes that are each other's parent. The walk upwards has to notice this and end with an
  // empty key instead of running for ever.
  this->Raw().Exec("INSERT INTO ov_configuration (ID, PARENTID, KEYNAME, DATATYPE, KEYVALUE) VALUES "
                   "('LOOPA', 'LOOPB', 'a', 'TREE', ''), ('LOOPB', 'LOOPA', 'b', 'TREE', '')");
  EXPECT_EQ(cm->GetKeyNameByNodeId(u"LOOPA"), u"");
  EXPECT_NE(cm->Message().find(u"circle"), String::npos);
}

TYPED_TEST(ConfigManager, FixedIdOfTheLastNode) {
  auto cm = this->Open();
  const String fixed = u"0123456789ABCDEF0123456789ABCDEF";
  // This form takes the id for the last node of the path. The lookup after it must return the same
  // id and not a generated one.
  EXPECT_EQ(cm->GetParentTreeId(u"/k/l", fixed, true), fixed);
  EXPECT_EQ(cm->GetParentTreeId(u"/k/l", false, false), fixed);

  ASSERT_TRUE(cm->SetConfigValue(u"/k/m/n", u"V", 1));
  const String renamed = u"FEDCBA9876543210FEDCBA9876543210";
  // The node already exists, so its id is replaced. Rows below refer to it by PARENTID and must
  // follow, or "/k/m/n" and its value could no longer be reached; the orphan count confirms it.
  EXPECT_EQ(cm->GetParentTreeId(u"/k/m", renamed, true), renamed);
  EXPECT_EQ(cm->GetParentTreeId(u"/k/m/n", false, false), cm->GetParentTreeId(u"/k/m/n", false, true));
  EXPECT_EQ(cm->GetConfigValue(u"/k/m/n", u"V", 0, false), Variant(std::int64_t{1}));
  EXPECT_EQ(this->Orphans(), 0);
  // The node is missing and may not be created, so the wished id is ignored and an empty one comes
  // back.
  EXPECT_EQ(cm->GetParentTreeId(u"/k/none", u"X", false), u"");
}

TYPED_TEST(ConfigManager, SetConfigValuesWritesLikeSetConfigValue) {
  auto cm = this->Open();
  cm->TrackChanges = true;
  ASSERT_TRUE(cm->SetConfigValue(u"/n", u"Old", 1));
  ASSERT_TRUE(cm->SetConfigValue(u"/n", u"Same", 7));
  this->Raw().Exec("UPDATE ov_configuration SET CHANGEUSER = 'someone' WHERE KEYNAME = 'Same'");
  // One list with the four kinds of entry: a changed value under other letters, an unchanged one,
  // a new text with line breaks, and a blank name to be skipped.
  ASSERT_TRUE(cm->SetConfigValues(u"/n", {{u"old", Variant(2)},
                                          {u"Same", Variant(7)},
                                          {u"New", Variant(String(u"x\r\ny"))},
                                          {u" ", Variant(3)}}))
      << U8(cm->Message());
  ASSERT_TRUE(cm->SetConfigValues(u"/m/k", {{u"A", Variant(true)}}));  // nodes created
  auto fresh = this->Open();
  EXPECT_EQ(fresh->GetConfigValue(u"/n", u"OLD", 0, false), Variant(std::int64_t{2}));
  EXPECT_EQ(fresh->GetConfigValue(u"/n", u"new", u"", false), Variant(String(u"x\r\ny")));
  EXPECT_EQ(fresh->GetConfigValue(u"/m/k", u"A", false, false), Variant(true));
  // An unchanged value is not written again.
  EXPECT_EQ(this->Rows("SELECT CHANGEUSER FROM ov_configuration WHERE KEYNAME = 'Same'").Text(0, "CHANGEUSER"),
            "someone");
  auto row = this->Rows("SELECT KEYNAME, CHANGEUSER FROM ov_configuration WHERE upper(KEYNAME) = 'OLD'");
  ASSERT_EQ(row.Rows.size(), 1u);
  EXPECT_EQ(row.Text(0, "KEYNAME"), "old");  // the caller's letters
  EXPECT_EQ(row.Text(0, "CHANGEUSER"), U8(cm->Username));
  EXPECT_EQ(this->Count("KEYNAME = '' OR KEYNAME = ' '"), 0);
  EXPECT_EQ(this->DuplicateNames(), 0);
}

TYPED_TEST(ConfigManager, SetConfigValuesWritesAllOrNone) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetConfigValue(u"/n", u"A", 1));
  this->RefuseInsertsNamed("Bad", "refused");
  // An update, a new row and then the refused one: A must be back at 1 and B must not exist. The
  // shorter list after it shows that the object goes on working once the transaction has been
  // undone.
  EXPECT_FALSE(cm->SetConfigValues(u"/n", {{u"A", Variant(2)}, {u"B", Variant(3)}, {u"Bad", Variant(4)}}));
  EXPECT_NE(U8(cm->Message()).find("refused"), std::string::npos) << U8(cm->Message());
  EXPECT_EQ(cm->GetConfigValue(u"/n", u"A", 0, false), Variant(std::int64_t{1}));
  EXPECT_EQ(this->Count("KEYNAME = 'B'"), 0);
  ASSERT_TRUE(cm->SetConfigValues(u"/n", {{u"A", Variant(2)}, {u"B", Variant(3)}}));
  EXPECT_EQ(cm->GetConfigValue(u"/n", u"B", 0, false), Variant(std::int64_t{3}));
}

// A node that another process deletes while this object still has its id
// cached: writes below it must bring it back instead of leaving orphans.
TYPED_TEST(ConfigManager, DeletedCachedNodeIsWalkedAgain) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetConfigValue(u"/s", u"Q", 0));  // caches "s/"
  ASSERT_TRUE(cm->SetConfigValue(u"/s/t", u"X", 1));
  // Deletes the values below the node first, while the node can still be found by name, then the
  // node itself. The change stamp is not touched, so the manager goes on trusting its cached id.
  const auto removeT = [&] {
    this->Raw().Exec("DELETE FROM ov_configuration WHERE PARENTID IN (SELECT ID FROM ov_configuration WHERE "
                     "KEYNAME = 't')");
    this->Raw().Exec("DELETE FROM ov_configuration WHERE KEYNAME = 't'");
  };
  removeT();
  ASSERT_TRUE(cm->SetConfigValue(u"/s/t", u"Y", 2)) << U8(cm->Message());
  removeT();
  // The same loss is met by each kind of write in turn: a single value before, here a read that
  // stores its default, then a list, and last a path one level deeper.
  EXPECT_EQ(cm->GetConfigValue(u"/s/t", u"Z", 3, true), Variant(3));
  removeT();
  ASSERT_TRUE(cm->SetConfigValues(u"/s/t", {{u"V", Variant(5)}})) << U8(cm->Message());
  EXPECT_EQ(this->Orphans(), 0);
  removeT();
  ASSERT_TRUE(cm->SetConfigValue(u"/s/t/u", u"W", 4));  // "s/t/" is cached as a prefix
  EXPECT_EQ(this->Orphans(), 0);
  auto fresh = this->Open();
  EXPECT_EQ(fresh->GetConfigValue(u"/s/t/u", u"W", 0, false), Variant(std::int64_t{4}));
  // One row named t after all the deletions: the node was made anew when it was needed and not
  // twice.
  EXPECT_EQ(this->Count("KEYNAME = 't'"), 1);
}

// --- Key cache and change state ---------------------------------------------------

TYPED_TEST(ConfigManager, CacheLeaseAndSlots) {
  ov::platform::ScopedFakeClock clock(ov::platform::WallClockUtc(), 1000);
  auto cm = this->Open();
  TIdType id;
  // SetCacheKeyId prepares the key itself, so "/a/b" and "a/b/" are one entry and the second call
  // is refused. GetCacheKeyId expects the prepared form and finds nothing under "/a/b".
  ASSERT_TRUE(cm->SetCacheKeyId(u"/a/b", u"ID1"));
  EXPECT_FALSE(cm->SetCacheKeyId(u"a/b/", u"ID2"));  // never overwritten
  ASSERT_TRUE(cm->GetCacheKeyId(u"a/b/", id, false));
  EXPECT_EQ(id, u"ID1");
  String key;
  ASSERT_TRUE(cm->GetCacheKeyById(u"ID1", key));
  EXPECT_EQ(key, u"a/b/");
  EXPECT_FALSE(cm->GetCacheKeyId(u"/a/b", id, false));  // exact prepared form only

  // An entry has expired as soon as its full lease has passed, not a moment later. The failed
  // lookup clears the id, and the slot can then take a new one.
  clock.Advance(std::chrono::milliseconds(cm->CacheLeaseTime.load()));
  EXPECT_FALSE(cm->GetCacheKeyId(u"a/b/", id, false));
  EXPECT_EQ(id, u"");
  EXPECT_TRUE(cm->SetCacheKeyId(u"/a/b", u"ID2"));

  ASSERT_TRUE(cm->SetCacheKeyId(u"/a/b/c", u"ID3"));
  ASSERT_TRUE(cm->SetCacheKeyId(u"/ab", u"ID4"));
  // Removal takes the key and what lies below it. The prepared "a/" begins "a/b/" and "a/b/c/" but
  // not "ab/", so the closing slash protects a neighbour with a similar name.
  cm->RemoveKeyFromCache(u"/a");
  EXPECT_FALSE(cm->GetCacheKeyId(u"a/b/", id, false));
  EXPECT_FALSE(cm->GetCacheKeyId(u"a/b/c/", id, false));
  EXPECT_TRUE(cm->GetCacheKeyId(u"ab/", id, false));
  cm->RemoveKeyIdFromCache(u"ID4");
  EXPECT_FALSE(cm->GetCacheKeyId(u"ab/", id, false));

  cm->CacheEnabled = false;
  // A cache that is switched off leaves the caller's id alone, whereas a miss in an active cache
  // empties it.
  id = u"untouched";
  EXPECT_FALSE(cm->GetCacheKeyId(u"ab/", id, false));
  EXPECT_EQ(id, u"untouched");
  EXPECT_FALSE(cm->SetCacheKeyId(u"/z", u"IDZ"));
}

TYPED_TEST(ConfigManager, FullCacheStoresNothingUntilReset) {
  auto cm = this->Open();
  // Starts from an empty cache so that exactly CacheSize entries fit. A full cache refuses new
  // keys and pushes out no old ones until it is reset.
  cm->InitCache();
  for (int i = 0; i < cm->CacheSize; ++i) ASSERT_TRUE(cm->SetCacheKeyId(u"/k" + ov::IntToStr(i), u"ID"));
  EXPECT_FALSE(cm->SetCacheKeyId(u"/one/more", u"ID"));
  EXPECT_TRUE(cm->ResetCache());
  EXPECT_TRUE(cm->SetCacheKeyId(u"/one/more", u"ID"));
}

TYPED_TEST(ConfigManager, ChangeStampOfAnotherObjectEmptiesTheCache) {
  ov::platform::ScopedFakeClock clock(ov::platform::WallClockUtc(), 1000);
  auto reader = this->Open();
  reader->CacheCheckTime = 0;
  // Past CacheCheckTime, and a stamp of its own for each writer.
  const auto tick = [&] { clock.Advance(std::chrono::milliseconds(1)); };
  tick();
  EXPECT_TRUE(reader->CheckDatabaseChangeState());  // a missing stamp is written with its own count
  // The writer is opened in repository mode, the mode in which SetDatabaseChangeState really
  // writes a stamp.
  auto writer = this->Open(true);
  ASSERT_TRUE(reader->SetCacheKeyId(u"/x", u"IDX"));
  tick();
  ASSERT_TRUE(writer->SetDatabaseChangeState());
  tick();
  // The foreign stamp is reported once and empties the cache, including the entry for "x/". The
  // reader takes the stamp over at the same time, so its next check finds no change.
  EXPECT_FALSE(reader->CheckDatabaseChangeState());
  TIdType id;
  EXPECT_FALSE(reader->GetCacheKeyId(u"x/", id, false));
  tick();
  EXPECT_TRUE(reader->CheckDatabaseChangeState());
  EXPECT_TRUE(reader->SetDatabaseChangeState());  // not in repository mode: nothing written
}

TYPED_TEST(ConfigManager, SpecificFlagsSeeEachOthersStamps) {
  ov::platform::ScopedFakeClock clock(ov::platform::WallClockUtc(), 1000);
  auto a = this->Open();
  auto b = this->Open();
  a->CacheCheckTime = 0;
  b->CacheCheckTime = 0;
  // Past CacheCheckTime, and a stamp of its own for each writer.
  const auto tick = [&] { clock.Advance(std::chrono::milliseconds(1)); };
  tick();
  EXPECT_FALSE(a->CheckSpecificDatabaseChangeState(u"Flag"));  // first look
  tick();
  EXPECT_TRUE(a->CheckSpecificDatabaseChangeState(u"Flag"));
  tick();
  // The first look of b reports a change and writes a stamp of its own. That stamp is foreign to
  // a, whose next check therefore reports a change as well.
  EXPECT_FALSE(b->CheckSpecificDatabaseChangeState(u"Flag"));
  tick();
  EXPECT_FALSE(a->CheckSpecificDatabaseChangeState(u"Flag"));
  tick();
  // Setting the flag does not count as having seen it: the object's own next check reports the
  // change too.
  EXPECT_TRUE(a->SetSpecificDatabaseChangeState(u"Flag"));
  tick();
  EXPECT_FALSE(a->CheckSpecificDatabaseChangeState(u"Flag"));
}

TYPED_TEST(ConfigManager, ClassNodesAndRepositoryMode) {
  {
    auto plain = this->Open();
    plain->LoadClassNodeIds(false);
    // The ids loaded must be those of the real nodes in the tree, so they are compared with an
    // ordinary walk along the path.
    EXPECT_EQ(plain->KId_ClassesStatus(), plain->GetParentTreeId(u"/orven/Classes/Statuses", false, true));
    EXPECT_EQ(plain->KId_ClassesLocale(), plain->GetParentTreeId(u"/orven/Classes/Behaviour/Local", false, true));
    EXPECT_EQ(plain->KId_ClassesStyleIcons().size(), 32u);
    EXPECT_EQ(plain->KId_ClassesContextHelpSys().size(), 32u);
    EXPECT_EQ(plain->KId_ClassesContextHelpCus().size(), 32u);
    const std::int64_t nodes = this->Count("DATATYPE = 'TREE'");
    // Loading again finds the nodes that are already there; an unchanged count shows that none is
    // created twice.
    plain->LoadClassNodeIds(true);
    EXPECT_EQ(this->Count("DATATYPE = 'TREE'"), nodes);
  }
  {
    auto q9 = this->Open(true);  // writes its missing cache settings
    EXPECT_EQ(q9->CacheSize, 1000);
    EXPECT_EQ(this->Rows("SELECT DATATYPE FROM ov_configuration WHERE KEYNAME = 'ConfigCacheSize'").Text(0, "DATATYPE"),
              "WORD");
    EXPECT_EQ(this->Rows("SELECT DATATYPE FROM ov_configuration WHERE KEYNAME = 'ConfigCacheLeaseTime'")
                  .Text(0, "DATATYPE"),
              "LONGWORD");
    // These settings are read when a manager is opened, so each block writes a value that the next
    // one checks. 150000 is above the limit and comes out as 100000.
    ASSERT_TRUE(q9->SetConfigValue(u"/orven/Software/Basics/Common", u"ConfigCacheSize", 150000));
    ASSERT_TRUE(q9->SetConfigValue(u"/orven/Software/Basics/Common", u"ConfigCacheCheckTime", 100));
  }
  {
    auto q9 = this->Open(true);
    EXPECT_EQ(q9->CacheSize, 100000);
    EXPECT_EQ(q9->CacheCheckTime.load(), 100u);
    // Just below the limit, so the value must be taken over unchanged by the last manager.
    ASSERT_TRUE(q9->SetConfigValue(u"/orven/Software/Basics/Common", u"ConfigCacheSize", 99999));
  }
  EXPECT_EQ(this->Open(true)->CacheSize, 99999);
}

TYPED_TEST(ConfigManager, ExtendRecordFillsChangeColumnsOnlyWhenItShould) {
  auto cm = this->Open();
  TADOConnection connection(this->FDatabase.ConnectionStringW());
  TovADODataSet ds;
  ds.SetConnection(&connection);
  ds.SetCommandText(u"SELECT * FROM ov_configuration WHERE ID = :ID");
  // No row has this id, so the result is empty and the appended record is the one being tested.
  // ExtendRecord works on its fields before anything is posted.
  ds.Parameters().ParamByName(u"ID").SetValue(Variant(u"none"));
  ds.Open();
  ds.Append();
  EXPECT_TRUE(cm->ExtendRecord(ds));  // TrackChanges is off
  EXPECT_TRUE(ds.FieldByName(u"CHANGEUSER").IsNull());
  EXPECT_TRUE(cm->ExtendRecord(ds, u"", Now(), true));  // no user, nothing written
  EXPECT_TRUE(ds.FieldByName(u"CHANGEUSER").IsNull());
  // A named user together with the force flag fills the columns although TrackChanges is still
  // off.
  EXPECT_TRUE(cm->ExtendRecord(ds, u"bob", Now(), true));
  EXPECT_EQ(ds.FieldByName(u"CHANGEUSER").AsString(), u"bob");
  cm->TrackChanges = true;
  // Without a name given, tracking stamps the manager's own user name over the "bob" already in
  // the field.
  EXPECT_TRUE(cm->ExtendRecord(ds));
  EXPECT_EQ(ds.FieldByName(u"CHANGEUSER").AsString(), cm->Username);
  // Gives the appended record up, so the test leaves no row in the table.
  ds.Cancel();
}

}  // namespace
