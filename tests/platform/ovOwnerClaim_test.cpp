#include "platform/ovOwnerClaim.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/ovSqliteDriver.h"

#include "support/ovHttpTestClient.h"
#include "support/ovTcpRelay.h"
#include "support/ovTempFolder.h"
#include "support/ovTestDatabase.h"

namespace {

using namespace ov::platform;
using ov::test::TestDatabase;
using ov::test::TestEngine;
using State = OwnerClaimState;
using namespace std::chrono_literals;

DbSettings SettingsOf(const TestDatabase& db) { return ParseConnectionString(db.ConnectionString()); }

class OwnerClaimOnBoth : public ::testing::TestWithParam<TestEngine> {
 protected:
  TestDatabase Db{GetParam()};
};

TEST_P(OwnerClaimOnBoth, ANumberHasOneHolderUntilItIsLetGo) {
  auto first = std::make_unique<OwnerClaim>(SettingsOf(Db), "owners", 7);
  OwnerClaim second(SettingsOf(Db), "owners", 7), otherNumber(SettingsOf(Db), "owners", 8),
      otherSpace(SettingsOf(Db), "others", 7);
  ASSERT_EQ(first->Keep(), State::Held) << first->Error();
  EXPECT_EQ(first->Keep(), State::Held);
  EXPECT_EQ(second.Keep(), State::Taken);
  EXPECT_EQ(otherNumber.Keep(), State::Held);
  EXPECT_EQ(otherSpace.Keep(), State::Held);

  first->Release();
  EXPECT_EQ(second.Keep(), State::Held);
  EXPECT_EQ(first->Keep(), State::Taken);
  // A claim that ends lets go as well; up to the largest number.
  auto largest = std::make_unique<OwnerClaim>(SettingsOf(Db), "owners", 65535);
  ASSERT_EQ(largest->Keep(), State::Held);
  first = std::make_unique<OwnerClaim>(SettingsOf(Db), "owners", 65535);
  EXPECT_EQ(first->Keep(), State::Taken);
  largest.reset();
  EXPECT_EQ(first->Keep(), State::Held);
}

// --- SQLite: the claim goes with the database file ------------------------------

DbSettings FileSettings(const std::string& file) {
  DbSettings settings;
  settings.DataSource = file;
  return settings;
}

// The names in Folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Puts a copy of File in its place, as a restore from a backup does.
void ReplaceByCopy(const std::string& file) {
  std::filesystem::copy_file(file, file + ".copy");
  std::filesystem::rename(file + ".copy", file);
}

TEST(OwnerClaimFile, EveryNameOfTheFileMeetsOnOneClaimAndNothingIsMade) {
  ov::test::TempFolder folder;
  std::filesystem::create_directories(folder.File("real"));
  std::filesystem::create_directories(folder.File("other"));
  const std::string database = folder.Write("real/config.db", "");
  std::filesystem::create_symlink(database, folder.File("link.db"));
  std::filesystem::create_hard_link(database, folder.File("other/same.db"));
  const std::vector<std::string> before = Names(folder.File("real"));

  OwnerClaim byLink(FileSettings(folder.File("link.db")), "owners", 1);
  ASSERT_EQ(byLink.Keep(), State::Held) << byLink.Error();
  for (const std::string& name : {database, folder.File("other/same.db"), folder.File("real/../link.db")}) {
    OwnerClaim other(FileSettings(name), "owners", 1);
    EXPECT_EQ(other.Keep(), State::Taken) << name;
  }
  EXPECT_EQ(Names(folder.File("real")), before);

  // A database that is not there is not made, nor anything beside it.
  folder.Write("file", "");
  const struct {
    std::string Path;
    std::string Error;
  } unreachable[] = {
      {folder.File("real/new.db"), "No such file or directory"},
      {folder.File("no/such/folder/config.db"), "No such file or directory"},
      {folder.File("file/config.db"), "Not a directory"},
  };
  for (const auto& c : unreachable) {
    OwnerClaim nowhere(FileSettings(c.Path), "owners", 1);
    EXPECT_EQ(nowhere.Keep(), State::Unreachable) << c.Path;
    EXPECT_EQ(nowhere.Error(), "cannot open " + c.Path + " (" + c.Error + ")");
  }
  EXPECT_EQ(Names(folder.File("real")), before);
}

// The database replaced under a running claim (a restore from a backup, a
// clean-up job): the claim follows the file now at the path, and whoever took
// that one first keeps it.
TEST(OwnerClaimFile, FollowsTheFileNowAtThePath) {
  ov::test::TempFolder folder;
  const std::string database = folder.Write("config.db", "");
  OwnerClaim first(FileSettings(database), "owners", 2), second(FileSettings(database), "owners", 2);
  ASSERT_EQ(first.Keep(), State::Held) << first.Error();

  ReplaceByCopy(database);
  EXPECT_EQ(first.Keep(), State::Held) << first.Error();
  EXPECT_EQ(second.Keep(), State::Taken);

  // The other one is quicker this time: the first finds the number taken.
  std::filesystem::rename(database, folder.File("old.db"));
  std::filesystem::copy_file(folder.File("old.db"), database);
  EXPECT_EQ(second.Keep(), State::Held) << second.Error();
  EXPECT_EQ(first.Keep(), State::Taken);
  // The file the first held has been let go.
  OwnerClaim onOld(FileSettings(folder.File("old.db")), "owners", 2);
  EXPECT_EQ(onOld.Keep(), State::Held) << onOld.Error();

  // Deleted: unreachable, nothing made there, and taken again once it is back.
  second.Release();
  std::filesystem::remove(database);
  EXPECT_EQ(first.Keep(), State::Unreachable);
  EXPECT_EQ(first.Error(), "cannot open " + database + " (No such file or directory)");
  EXPECT_FALSE(std::filesystem::exists(database));
  std::filesystem::copy_file(folder.File("old.db"), database);
  EXPECT_EQ(first.Keep(), State::Held) << first.Error();
  EXPECT_EQ(second.Keep(), State::Taken);
}

// Two claims of one number, each on a file of its own, and the second's file
// moved to the first's path (the first's moved aside): the second keeps its
// byte while its path names nothing, and while a connection of its process
// still holds its file once another file stands at its path; the first finds
// another database at its path and opens nothing there, whichever claim
// looks first.
TEST(OwnerClaimFile, KeepsTheFileItHeldWhileThePathNamesNothingOrAConnectionStillHoldsIt) {
  ov::test::TempFolder folder;
  const std::string first = folder.File("first.db"), second = folder.File("second.db");
  ov::test::CreateSqliteDatabase(first);
  ov::test::CreateSqliteDatabase(second);
  OwnerClaim mine(FileSettings(first), "owners", 7), theirs(FileSettings(second), "owners", 7);
  ASSERT_EQ(mine.Keep(), State::Held) << mine.Error();
  ASSERT_EQ(theirs.Keep(), State::Held) << theirs.Error();
  std::filesystem::copy_file(second, folder.File("spare.db"));
  auto connection = DbConnection::Open(FileSettings(second));

  std::filesystem::rename(first, folder.File("first-aside.db"));
  std::filesystem::rename(second, first);
  EXPECT_EQ(theirs.Keep(), State::Held) << theirs.Error();
  EXPECT_EQ(mine.Keep(), State::Foreign);
  EXPECT_THROW(DbConnection::Open(FileSettings(first)), DbError);
  // Nothing at the path holds the byte also once no connection holds the file.
  connection.reset();
  EXPECT_EQ(theirs.Keep(), State::Held) << theirs.Error();
  EXPECT_EQ(mine.Keep(), State::Foreign);
  OwnerClaim late(FileSettings(first), "owners", 7);
  EXPECT_EQ(late.Keep(), State::Taken);

  // Another file at the second's path: the old one stays claimed while a
  // connection still holds it (here one opened at the first's path, with the
  // first claim's admission out of the way), and is let go after.
  mine.Release();
  connection = DbConnection::Open(FileSettings(first));
  std::filesystem::rename(folder.File("spare.db"), second);
  EXPECT_EQ(theirs.Keep(), State::Held) << theirs.Error();
  EXPECT_EQ(mine.Keep(), State::Taken);
  connection.reset();
  EXPECT_EQ(theirs.Keep(), State::Held) << theirs.Error();
  EXPECT_EQ(mine.Keep(), State::Held) << mine.Error();
}

// Whether another process finds a lock on SQLite's bytes of File (from 2^30
// on, 512 of them). Asked from a child: a descriptor this process closed
// would itself drop the locks it looks for.
bool SqliteLocksOn(const std::string& file) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000000;
    probe.l_len = 512;
    ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Closing any descriptor of the file would drop SQLite's locks of this
// process on it: a claim that opens the file and finds the number taken, or
// follows a replaced file, keeps its descriptors.
TEST(OwnerClaimFile, LeavesTheLocksOfSQLiteInTheProcessAlone) {
  ov::test::TempFolder folder;
  const std::string database = folder.File("config.db");
  ov::test::CreateSqliteDatabase(database);
  SqliteIdentity(*DbConnection::Open(FileSettings(database)));
  // Copied now: reading the file later would close a descriptor of it too.
  std::filesystem::copy_file(database, folder.File("spare.db"));
  const auto connection = DbConnection::Open(FileSettings(database));
  connection->Begin(DbTransactionMode::Read);
  connection->Query("SELECT COUNT(*) AS N FROM sqlite_master");
  ASSERT_TRUE(SqliteLocksOn(database)) << "the read transaction holds no lock on the file";

  OwnerClaim holder(FileSettings(database), "owners", 4), late(FileSettings(database), "owners", 4);
  ASSERT_EQ(holder.Keep(), State::Held) << holder.Error();
  EXPECT_EQ(late.Keep(), State::Taken);
  EXPECT_TRUE(SqliteLocksOn(database));
  std::filesystem::rename(database, folder.File("moved.db"));
  std::filesystem::rename(folder.File("spare.db"), database);
  EXPECT_EQ(holder.Keep(), State::Held) << holder.Error();
  EXPECT_TRUE(SqliteLocksOn(folder.File("moved.db")));
  connection->Rollback();
}

// The descriptors of this process that lead to Folder's files (deleted ones
// included).
int DescriptorsInto(const std::string& folder) {
  int count = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (!error && target.starts_with(folder + "/")) ++count;
  }
  return count;
}

// A file put at the database's path in place of the claimed one may be
// another daemon's: no connection of the process opens it before the claim
// holds it, and none does while another process's claim holds it.
TEST(OwnerClaimFile, AFilePutAtThePathIsOpenedOnlyOnceTheClaimHoldsIt) {
  ov::test::TempFolder folder;
  const std::string database = folder.File("config.db");
  ov::test::CreateSqliteDatabase(database);
  auto claim = std::make_unique<OwnerClaim>(FileSettings(database), "owners", 5);
  ASSERT_EQ(claim->Keep(), State::Held) << claim->Error();
  std::filesystem::copy_file(database, folder.File("spare.db"));
  DbConnection::Open(FileSettings(database));

  // Also under another spelling of the path.
  const std::string spelled = folder.File("./config.db");
  const std::string refusal = "SQLite: the database file " + spelled +
                              " was replaced; the file now there is opened once this process holds its claim on it";
  ReplaceByCopy(database);
  try {
    DbConnection::Open(FileSettings(spelled));
    ADD_FAILURE() << "the file put in the claimed one's place was opened";
  } catch (const DbError& e) {
    EXPECT_EQ(std::string(e.what()), refusal);
  }
  EXPECT_FALSE(std::filesystem::exists(database + "-wal"));
  ASSERT_EQ(claim->Keep(), State::Held) << claim->Error();
  EXPECT_EQ(DbConnection::Open(FileSettings(database))->Query("SELECT 1 AS one").Int(0, "one"), 1);

  // Another process holds the number on the copy put there now.
  std::filesystem::rename(folder.File("spare.db"), database);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    OwnerClaim theirs(FileSettings(database), "owners", 5);
    const char got = theirs.Keep() == State::Held ? 'y' : 'n';
    (void)!::write(ready[1], &got, 1);
    ::pause();
    ::_exit(0);
  }
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  EXPECT_EQ(got, 'y');
  EXPECT_EQ(claim->Keep(), State::Taken);
  EXPECT_THROW(DbConnection::Open(FileSettings(database)), DbError);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // Without a claim, every file opens.
  claim.reset();
  EXPECT_EQ(DbConnection::Open(FileSettings(database))->Query("SELECT 1 AS one").Int(0, "one"), 1);
}

// A claim that follows a file replaced again and again keeps one descriptor
// for the file it holds, and one for an old file only while a connection of
// the process still holds that one.
TEST(OwnerClaimFile, KeepsDescriptorsOnlyOfFilesStillNeeded) {
  ov::test::TempFolder folder;
  const std::string database = folder.File("config.db");
  ov::test::CreateSqliteDatabase(database);
  OwnerClaim claim(FileSettings(database), "owners", 6);
  ASSERT_EQ(claim.Keep(), State::Held) << claim.Error();
  for (int i = 0; i < 5; ++i) {
    ReplaceByCopy(database);
    ASSERT_EQ(claim.Keep(), State::Held) << claim.Error();
  }
  EXPECT_EQ(DescriptorsInto(folder.Path()), 1);

  auto connection = DbConnection::Open(FileSettings(database));
  connection->Begin(DbTransactionMode::Read);
  connection->Query("SELECT COUNT(*) AS N FROM sqlite_master");
  const int withConnection = DescriptorsInto(folder.Path());
  ReplaceByCopy(database);
  ASSERT_EQ(claim.Keep(), State::Held) << claim.Error();
  // The old file's descriptor stays: closing it would drop SQLite's locks.
  EXPECT_EQ(DescriptorsInto(folder.Path()), withConnection + 1);
  connection->Rollback();
  connection.reset();
  ASSERT_EQ(claim.Keep(), State::Held) << claim.Error();
  EXPECT_EQ(DescriptorsInto(folder.Path()), 1);
}

// Makes the page count in File's header (valid for its change counter) tell
// five pages more than the file holds, as while a checkpoint of another
// process has written the first page but not yet the last ones.
void AheadOfTheFile(const std::string& file) {
  std::string bytes = ov::test::ReadFileBytes(file);
  const auto at = [&](std::size_t offset) { return reinterpret_cast<unsigned char*>(bytes.data() + offset); };
  const std::uint32_t pages =
      (std::uint32_t{*at(28)} << 24 | std::uint32_t{*at(29)} << 16 | std::uint32_t{*at(30)} << 8 | *at(31)) + 5;
  for (int i = 0; i < 4; ++i) *at(28 + i) = static_cast<unsigned char>(pages >> (24 - 8 * i));
  bytes.replace(92, 4, bytes.substr(24, 4));
  ov::test::WriteFileBytes(file, bytes);
}

// A file put at the database's path in its place is taken up only when it is
// a copy of the database the claim opened (a backup put back); another
// database, one without an identity or a file that is no database is never
// taken up nor opened, and the claim keeps its byte on the file it holds,
// which is taken up again once it is back.
TEST(OwnerClaimFile, TakesUpAtThePathOnlyACopyOfTheDatabaseItOpened) {
  ov::test::TempFolder folder;
  const std::string database = folder.File("config.db"), aside = folder.File("aside.db");
  ov::test::CreateSqliteDatabase(database);
  DbConnection::Open(FileSettings(database))->Exec("CREATE TABLE t (v text)");
  OwnerClaim claim(FileSettings(database), "owners", 11);
  ASSERT_EQ(claim.Keep(), State::Held) << claim.Error();
  const std::string identity = claim.Identity();
  ASSERT_EQ(identity.size(), 32u) << claim.IdentityError();
  const std::string other = folder.File("other.db");
  ov::test::CreateSqliteDatabase(other);
  const std::string otherIdentity = SqliteIdentity(*DbConnection::Open(FileSettings(other)));
  ASSERT_NE(otherIdentity, identity);

  const struct {
    const char* Name;
    std::function<void(const std::string&)> Make;
    State Expected;
    std::string Why;  // empty: taken up
  } cases[] = {
      {"a backup of the database",
       [&](const std::string& to) { DbConnection::Open(FileSettings(aside))->Exec("VACUUM INTO '" + to + "'"); },
       State::Held, ""},
      {"a backup whose first page already tells the size a checkpoint under way grows it to",
       [&](const std::string& to) {
         DbConnection::Open(FileSettings(aside))->Exec("VACUUM INTO '" + to + "'");
         AheadOfTheFile(to);
       },
       State::Held, ""},
      {"another installation's database", [&](const std::string& to) { std::filesystem::copy_file(other, to); },
       State::Foreign, "it is another database (identity " + otherIdentity + ", not " + identity + ")"},
      {"a database without an identity", [](const std::string& to) { ov::test::CreateSqliteDatabase(to); },
       State::Foreign,
       "it holds no database identity (a database made by an older version, or by another program), so it is no "
       "copy of the database opened"},
      {"a file that is no database",
       [](const std::string& to) { ov::test::WriteFileBytes(to, std::string(4096, 'x')); }, State::Held,
       "it cannot be read as a database (SQLite: file is not a database)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::rename(database, aside);
    c.Make(folder.File("put.db"));
    std::filesystem::rename(folder.File("put.db"), database);
    EXPECT_EQ(claim.Keep(), c.Expected) << claim.Error();
    if (c.Why.empty()) {
      EXPECT_EQ(OwnerClaim(FileSettings(database), "owners", 11).Keep(), State::Taken);
    } else {
      if (c.Expected == State::Foreign) {
        EXPECT_EQ(claim.Error(), "the file now at " + database + " is not taken up: " + c.Why);
      }
      try {
        DbConnection::Open(FileSettings(database));
        ADD_FAILURE() << "the file put there was opened";
      } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), "SQLite: the database file " + database +
                                             " was replaced; the file now there is not opened: " + c.Why);
      }
      // The claim still holds the file it opened.
      EXPECT_EQ(OwnerClaim(FileSettings(aside), "owners", 11).Keep(), State::Taken);
    }
    std::filesystem::remove(database);
    std::filesystem::rename(aside, database);
    EXPECT_EQ(claim.Keep(), State::Held) << claim.Error();
    EXPECT_EQ(DbConnection::Open(FileSettings(database))->Query("SELECT COUNT(*) AS n FROM t").Int(0, "n"), 0);
  }
}

// A database gets its identity from the first claim that holds it: claims of
// several numbers that start together agree on one, and it stands in the
// file itself, so that a copy of the file alone carries it.
TEST(OwnerClaimFile, ADatabaseGetsOneIdentityThatACopyOfTheFileCarries) {
  ov::test::TempFolder folder;
  const std::string database = folder.File("config.db");
  ov::test::CreateSqliteDatabase(database);
  const auto readFromFile = [](const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const std::optional<std::string> identity = ReadSqliteIdentity(fd);
    ::close(fd);
    return identity;
  };
  EXPECT_EQ(readFromFile(database), std::nullopt);

  std::vector<std::unique_ptr<OwnerClaim>> claims;
  for (std::uint16_t number = 1; number <= 6; ++number)
    claims.push_back(std::make_unique<OwnerClaim>(FileSettings(database), "owners", number));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<State> states(claims.size());
  for (std::size_t i = 0; i < claims.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      states[i] = claims[i]->Keep();
    });
  go = true;
  for (std::thread& thread : threads) thread.join();
  const std::string identity = claims[0]->Identity();
  ASSERT_EQ(identity.size(), 32u) << claims[0]->IdentityError();
  EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), std::string::npos) << identity;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    EXPECT_EQ(states[i], State::Held) << claims[i]->Error();
    EXPECT_EQ(claims[i]->Identity(), identity) << claims[i]->IdentityError();
  }
  claims.clear();
  EXPECT_EQ(readFromFile(database), identity);
  std::filesystem::copy_file(database, folder.File("copy.db"));
  EXPECT_EQ(readFromFile(folder.File("copy.db")), identity);
}

// --- PostgreSQL: the claim's connection lost ----------------------------------

// The server processes that hold an advisory lock in the test's database.
std::vector<std::int64_t> Holders(DbConnection& admin) {
  const DbResult r = admin.Query(
      "SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND granted "
      "AND database = (SELECT oid FROM pg_database WHERE datname = current_database()) ORDER BY pid");
  std::vector<std::int64_t> pids;
  for (std::size_t i = 0; i < r.Rows.size(); ++i) pids.push_back(r.Int(i, "pid"));
  return pids;
}

// Ends the server process Pid, as a server restart or an administrator
// would, and waits until its locks are gone.
void EndBackend(DbConnection& admin, std::int64_t pid) {
  const DbParam params[] = {{"P", pid}};
  admin.Query("SELECT pg_terminate_backend(CAST(:P AS integer))", params);
  for (int i = 0; i < 1000 && !Holders(admin).empty(); ++i) std::this_thread::sleep_for(10ms);
}

// Db's settings, led through Relay (a relay to Db's server).
DbSettings Through(const ov::test::TcpRelay& relay, const TestDatabase& db) {
  DbSettings settings = SettingsOf(db);
  settings.DataSource = "127.0.0.1";
  settings.Port = std::to_string(relay.Port());
  return settings;
}

TEST(OwnerClaimServer, ALostConnectionClaimsAgainUnlessAnotherTookTheNumberMeanwhile) {
  const TestDatabase db(TestEngine::PostgreSQL);
  const auto admin = db.Connect();
  OwnerClaim claim(SettingsOf(db), "owners", 3), other(SettingsOf(db), "owners", 3);
  ASSERT_EQ(claim.Keep(), State::Held) << claim.Error();
  const std::vector<std::int64_t> first = Holders(*admin);
  ASSERT_EQ(first.size(), 1u);

  EndBackend(*admin, first[0]);
  ASSERT_TRUE(Holders(*admin).empty());
  EXPECT_EQ(claim.Keep(), State::Held) << claim.Error();
  const std::vector<std::int64_t> second = Holders(*admin);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);

  EndBackend(*admin, second[0]);
  EXPECT_EQ(other.Keep(), State::Held);
  EXPECT_EQ(claim.Keep(), State::Taken);

  DbSettings nowhere = SettingsOf(db);
  nowhere.Port = std::to_string(ov::test::FreeLoopbackPort());
  OwnerClaim unreachable(nowhere, "owners", 3);
  EXPECT_EQ(unreachable.Keep(), State::Unreachable);
  EXPECT_NE(unreachable.Error().find("PostgreSQL: cannot connect to "), std::string::npos) << unreachable.Error();
}

TEST(OwnerClaimServer, TheLostConnectionThatTheServerStillKeepsHoldsTheNumberForTheClaim) {
  const TestDatabase db(TestEngine::PostgreSQL);
  const auto admin = db.Connect();
  // Its client ends cut while the server ends stay open: a network that went
  // away, as the client sees it, before the server has noticed.
  ov::test::TcpRelay relay("127.0.0.1", std::stoi(SettingsOf(db).Port));
  const DbSettings settings = Through(relay, db);
  OwnerClaim claim(settings, "owners", 9), other(SettingsOf(db), "owners", 9);
  ASSERT_EQ(claim.Keep(), State::Held) << claim.Error();
  const std::vector<std::int64_t> lost = Holders(*admin);

  relay.CutClients();
  EXPECT_EQ(claim.Keep(), State::Held) << claim.Error();
  EXPECT_EQ(Holders(*admin), lost);
  EXPECT_EQ(other.Keep(), State::Taken);

  // Once the server has ended that connection, the claim's new one takes
  // the number over before anyone else can.
  relay.CloseServers();
  for (int i = 0; i < 1000 && !Holders(*admin).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(claim.Keep(), State::Held) << claim.Error();
  const std::vector<std::int64_t> now = Holders(*admin);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now, lost);
  EXPECT_EQ(other.Keep(), State::Taken);
}

// A server that counts as silent (a wait of the process ran out on it) is
// not asked, but the claim's connection to it is not given up either: the
// number stays with it through the silence, and no other claim takes it,
// also once the server answers again. Only that connection's own end (the
// server closed it) lets the number go.
TEST(OwnerClaimServer, ItsConnectionKeepsTheNumberThroughASilenceOfTheServer) {
  const TestDatabase db(TestEngine::PostgreSQL);
  const auto admin = db.Connect();
  ov::test::TcpRelay relay("127.0.0.1", std::stoi(SettingsOf(db).Port));
  DbSettings settings = Through(relay, db);
  settings.ConnectTimeoutSeconds = 1;
  OwnerClaim claim(settings, "owners", 10), other(SettingsOf(db), "owners", 10);
  ASSERT_EQ(claim.Keep(), State::Held) << claim.Error();
  const std::vector<std::int64_t> holder = Holders(*admin);
  ASSERT_EQ(holder.size(), 1u);

  relay.Freeze();
  EXPECT_THROW(DbConnection::Open(settings), DbError);
  ASSERT_TRUE(DbServerSilence(settings)) << "the connect did not run out";
  EXPECT_EQ(claim.Keep(), State::Held) << claim.Error();
  relay.Thaw();
  EXPECT_EQ(claim.Keep(), State::Held) << claim.Error();
  EXPECT_EQ(other.Keep(), State::Taken);
  EXPECT_EQ(Holders(*admin), holder);

  // Still silent: the server ends the claim's connection.
  EndBackend(*admin, holder[0]);
  State state = State::Held;
  for (int i = 0; i < 1000 && (state = claim.Keep()) == State::Held; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(state, State::Unreachable);
  EXPECT_EQ(claim.Error(), *DbServerSilence(settings));
  EXPECT_EQ(other.Keep(), State::Held);
  {
    const DbProbeScope probe;
    DbConnection::Open(settings);
  }
  EXPECT_EQ(claim.Keep(), State::Taken);
}

INSTANTIATE_TEST_SUITE_P(Engines, OwnerClaimOnBoth, ::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                         [](const auto& info) { return std::string(ov::test::TestEngineName(info.param)); });

}  // namespace
