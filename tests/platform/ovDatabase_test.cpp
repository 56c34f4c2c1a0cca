#include "platform/ovDatabase.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ovConfigurationSchema.h"
#include "support/ovPgTestCluster.h"
#include "support/ovTcpRelay.h"
#include "support/ovTempFolder.h"
#include "support/ovTestDatabase.h"

namespace {

using namespace ov::platform;

// --- Backends: where a connection of each engine comes from -------------------

class SqliteBackend {
 public:
  static constexpr DbEngine kEngine = DbEngine::SQLite;
  // The database is made here, as setup makes one; opening never does.
  SqliteBackend() {
    DbSettings settings = Settings();
    settings.CreateDatabase = true;
    DbConnection::Open(settings);
  }
  std::string ConnectionString() const { return "Provider=SQLite;Data Source=test.db"; }
  DbSettings Settings() const { return ParseConnectionString(ConnectionString(), FFolder.Path()); }
  // The nearest SQLite has to a dropped connection: the handle is gone.
  void Sever(DbConnection& connection) { connection.Close(); }
  std::string SlowQuery() const {
    return "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT max(n) FROM c";
  }
  std::string IndexQuery() const {
    return "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = :T ORDER BY name";
  }

 private:
  ov::test::TempFolder FFolder;
};

// A database of its own on the cluster that OV_TEST_PG names, so that test
// processes running side by side never meet.
class PostgresBackend {
 public:
  static constexpr DbEngine kEngine = DbEngine::PostgreSQL;

  // Options go behind CREATE DATABASE ("ENCODING ..." and the like).
  explicit PostgresBackend(const std::string& options = "") : FDatabase(ov::test::UniqueTestName("ovtest_")) {
    const ov::test::PgTestCluster cluster = ov::test::ReadPgTestCluster();
    FHost = cluster.Host;
    FPort = cluster.Port;
    FUser = cluster.User;
    FPassword = cluster.Password;
    FAdmin = PQconnectdb(cluster.Conninfo.c_str());
    if (PQstatus(FAdmin) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(FAdmin));
    Admin("CREATE DATABASE " + FDatabase + (options.empty() ? "" : " " + options));
  }

  ~PostgresBackend() {
    Admin("DROP DATABASE IF EXISTS " + FDatabase + " WITH (FORCE)");
    PQfinish(FAdmin);
  }

  std::string ConnectionString() const {
    return "Provider=PostgreSQL;Data Source=" + FHost + ";Port=" + FPort + ";Initial Catalog=" + FDatabase +
           ";User ID=" + FUser + ";Password=\"" + FPassword + "\"";
  }
  DbSettings Settings() const { return ParseConnectionString(ConnectionString()); }
  void Sever(DbConnection&) {
    Admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + FDatabase + "'");
  }
  std::string SlowQuery() const { return "SELECT pg_sleep(5)"; }
  std::string IndexQuery() const {
    return "SELECT indexname FROM pg_indexes WHERE tablename = :T ORDER BY indexname";
  }
  const std::string& Database() const { return FDatabase; }

 private:
  void Admin(const std::string& sql) {
    PGresult* r = PQexec(FAdmin, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    const std::string error = PQresultErrorMessage(r);
    PQclear(r);
    if (!ok) throw std::runtime_error(sql + ": " + error);
  }

  std::string FDatabase, FHost, FPort, FUser, FPassword;
  PGconn* FAdmin = nullptr;
};

// --- The contract, on both engines ---------------------------------------------

template <typename Backend>
class DatabaseTest : public ::testing::Test {
 protected:
  DatabaseTest() : FConnection(DbConnection::Open(FBackend.Settings())) {}

  std::unique_ptr<DbConnection> OpenAnother() { return DbConnection::Open(FBackend.Settings()); }

  std::int64_t Count(const std::string& table) {
    return FConnection->Query("SELECT count(*) AS n FROM " + table).Int(0, "N");
  }

  Backend FBackend;
  std::unique_ptr<DbConnection> FConnection;
};

using Backends = ::testing::Types<SqliteBackend, PostgresBackend>;
class BackendNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return T::kEngine == DbEngine::SQLite ? "SQLite" : "PostgreSQL";
  }
};
TYPED_TEST_SUITE(DatabaseTest, Backends, BackendNames);

TYPED_TEST(DatabaseTest, ReportsItsEngine) { EXPECT_EQ(this->FConnection->Engine(), TypeParam::kEngine); }

TYPED_TEST(DatabaseTest, NamedParametersBindOneValuePerName) {
  const DbParam params[] = {{"v", "x"}, {"Other", 7}, {"unused", "ignored"}};
  const DbResult r = this->FConnection->Query(
      "SELECT :V AS first, :v AS second, ':V' AS literal, :OTHER AS other /* :V */ -- :V", params);
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(r.Text(0, "first"), "x");
  EXPECT_EQ(r.Text(0, "second"), "x");
  EXPECT_EQ(r.Text(0, "literal"), ":V");
  EXPECT_EQ(r.Int(0, "other"), 7);

  try {
    this->FConnection->Query("SELECT :MISSING AS m");
    FAIL() << "no error for a parameter without value";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find(":MISSING"), std::string::npos) << e.what();
  }
}

TYPED_TEST(DatabaseTest, NullIsToldApartFromEmptyText) {
  auto& c = *this->FConnection;
  c.Exec("CREATE TABLE t (k integer, v varchar(10))");
  const DbParam nullRow[] = {{"K", 1}, {"V", DbValue::Null()}};
  const DbParam emptyRow[] = {{"K", 2}, {"V", ""}};
  c.Exec("INSERT INTO t (k, v) VALUES (:K, :V)", nullRow);
  c.Exec("INSERT INTO t (k, v) VALUES (:K, :V)", emptyRow);
  const DbResult r = c.Query("SELECT k, v FROM t ORDER BY k");
  ASSERT_EQ(r.Rows.size(), 2u);
  EXPECT_TRUE(r.IsNull(0, "v"));
  EXPECT_FALSE(r.IsNull(1, "v"));
  EXPECT_EQ(r.Text(1, "v"), "");
  EXPECT_EQ(c.Query("SELECT k FROM t WHERE v IS NULL").Int(0, "k"), 1);
  EXPECT_EQ(c.Query("SELECT k FROM t WHERE v = ''").Int(0, "k"), 2);
}

TYPED_TEST(DatabaseTest, ColumnsAreFoundWithoutRegardToCase) {
  const DbResult r = this->FConnection->Query("SELECT 1 AS MixedCase, 2 AS lower_name");
  for (const char* name : {"MixedCase", "mixedcase", "MIXEDCASE"}) {
    ASSERT_TRUE(r.FindColumn(name).has_value()) << name;
    EXPECT_EQ(*r.FindColumn(name), 0u);
  }
  EXPECT_EQ(r.Int(0, "LOWER_NAME"), 2);
  EXPECT_FALSE(r.FindColumn("missing").has_value());
  EXPECT_THROW(r.Value(0, "missing"), DbError);
  EXPECT_THROW(r.Value(1, "MixedCase"), DbError);
}

TYPED_TEST(DatabaseTest, TypedGettersConvertAndRefuseWhatIsNoNumber) {
  auto& c = *this->FConnection;
  c.Exec("CREATE TABLE t (i integer, r double precision, s varchar(20), d timestamp)");
  const DbParam row[] = {{"I", 42}, {"R", 2.5}, {"S", " 17 "}, {"D", "2024-02-29 13:45:10.250"}};
  c.Exec("INSERT INTO t VALUES (:I, :R, :S, :D)", row);
  const DbResult r = c.Query("SELECT i, r, s, d FROM t");
  EXPECT_EQ(r.Columns[0].Type, DbColumnType::Integer);
  EXPECT_EQ(r.Columns[1].Type, DbColumnType::Real);
  EXPECT_EQ(r.Columns[2].Type, DbColumnType::Text);
  EXPECT_EQ(r.Columns[3].Type, DbColumnType::Timestamp);
  EXPECT_EQ(r.Int(0, "i"), 42);
  EXPECT_EQ(r.Text(0, "i"), "42");
  EXPECT_DOUBLE_EQ(r.Real(0, "r"), 2.5);
  EXPECT_EQ(r.Text(0, "r"), "2.5");
  EXPECT_EQ(r.Int(0, "s"), 17);
  EXPECT_EQ(r.Text(0, "d"), "2024-02-29 13:45:10.25" + std::string(TypeParam::kEngine == DbEngine::SQLite ? "0" : ""));

  c.Exec("UPDATE t SET s = 'abc'");
  EXPECT_THROW(c.Query("SELECT s FROM t").Int(0, "s"), DbError);
  EXPECT_THROW(c.Query("SELECT s FROM t").Real(0, "s"), DbError);
}

TYPED_TEST(DatabaseTest, ExecCountsTheRowsItChanged) {
  auto& c = *this->FConnection;
  EXPECT_EQ(c.Exec("CREATE TABLE t (k integer)"), 0);
  EXPECT_EQ(c.Exec("INSERT INTO t VALUES (1), (2), (3)"), 3);
  const DbParam above[] = {{"K", 1}};
  EXPECT_EQ(c.Exec("UPDATE t SET k = k + 10 WHERE k > :K", above), 2);
  EXPECT_EQ(c.Exec("SELECT * FROM t"), 0);
  EXPECT_EQ(c.Exec("CREATE TABLE u (k integer)"), 0);  // not the 2 rows before
  EXPECT_EQ(c.Exec("DELETE FROM t"), 3);
}

TYPED_TEST(DatabaseTest, TransactionsCommitOrRollBack) {
  auto& c = *this->FConnection;
  c.Exec("CREATE TABLE t (k integer)");
  {
    DbTransaction tx(c, DbTransactionMode::Write);
    c.Exec("INSERT INTO t VALUES (1)");
    EXPECT_TRUE(c.InTransaction());
    tx.Commit();
    EXPECT_FALSE(tx.Active());
  }
  {
    DbTransaction tx(c);
    c.Exec("INSERT INTO t VALUES (2)");
    tx.Rollback();
    EXPECT_THROW(tx.Commit(), DbError);
  }
  {
    DbTransaction tx(c);
    c.Exec("INSERT INTO t VALUES (3)");
    EXPECT_THROW({ DbTransaction nested(c); }, DbError);  // no nesting
  }  // ends without Commit: rolled back
  EXPECT_FALSE(c.InTransaction());
  const DbResult r = c.Query("SELECT k FROM t");
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(r.Int(0, "k"), 1);
}

TYPED_TEST(DatabaseTest, SavepointsKeepOrUndoOnlyTheirOwnWork) {
  auto& c = *this->FConnection;
  c.Exec("CREATE TABLE t (k integer)");
  EXPECT_THROW(c.Savepoint("outside"), DbError);
  EXPECT_FALSE(c.InTransaction());  // SQLite's SAVEPOINT would have begun one
  {
    DbTransaction tx(c, DbTransactionMode::Write);
    c.Exec("INSERT INTO t VALUES (1)");
    c.Savepoint("kept");
    c.Exec("INSERT INTO t VALUES (2)");
    c.Savepoint("inner");
    c.Exec("INSERT INTO t VALUES (3)");
    c.RollbackToSavepoint("inner");
    c.ReleaseSavepoint("kept");
    c.Savepoint("undone");
    c.Exec("INSERT INTO t VALUES (4)");
    c.RollbackToSavepoint("undone");
    EXPECT_TRUE(c.InTransaction());
    for (const char* name : {"", "1st", "a b", "x;DROP TABLE t", "\"q\""})
      EXPECT_THROW(c.Savepoint(name), DbError) << name;
    c.Exec("INSERT INTO t VALUES (5)");
    tx.Commit();
  }
  std::vector<std::int64_t> keys;
  for (const auto& row : c.Query("SELECT k FROM t ORDER BY k").Rows) keys.push_back(row[0].AsInt64());
  EXPECT_EQ(keys, (std::vector<std::int64_t>{1, 2, 5}));
}

TYPED_TEST(DatabaseTest, ATransactionTheEngineEndedRefusesEverythingUntilRolledBack) {
  auto& c = *this->FConnection;
  c.Exec("CREATE TABLE t (k integer)");
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"exec", [&] { c.Exec("INSERT INTO t VALUES (2)"); }},
      {"query", [&] { c.Query("SELECT k FROM t"); }},
      {"begin", [&] { c.Begin(DbTransactionMode::Write); }},
      {"savepoint", [&] { c.Savepoint("late"); }},
      {"commit", [&] { c.Commit(); }},
  };
  for (std::size_t failing = 0; failing < steps.size(); ++failing) {
    SCOPED_TRACE(steps[failing].first);
    c.Begin(DbTransactionMode::Write);
    c.Exec("INSERT INTO t VALUES (1)");
    // As SQLite does after some errors: the transaction ends underneath.
    c.Exec("ROLLBACK");
    ASSERT_FALSE(c.InTransaction());
    // Every step up to and including this one raises; none runs in autocommit.
    for (std::size_t i = 0; i <= failing; ++i) {
      try {
        steps[i].second();
        ADD_FAILURE() << steps[i].first << " ran outside the transaction";
      } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("the transaction has ended"), std::string::npos) << e.what();
      }
    }
    c.Rollback();
    EXPECT_EQ(this->Count("t"), 0);
  }
  // Once rolled back the connection serves again.
  c.Exec("INSERT INTO t VALUES (3)");
  EXPECT_EQ(this->Count("t"), 1);
  DbTransaction tx(c, DbTransactionMode::Write);
  c.Exec("INSERT INTO t VALUES (4)");
  tx.Commit();
  EXPECT_EQ(this->Count("t"), 2);
}

TYPED_TEST(DatabaseTest, ASeveredConnectionStoresNothingOfItsTransaction) {
  auto& c = *this->FConnection;
  c.Exec("CREATE TABLE t (k integer)");
  {
    DbTransaction tx(c, DbTransactionMode::Write);
    c.Exec("INSERT INTO t VALUES (1)");
    this->FBackend.Sever(c);
    EXPECT_THROW(c.Exec("INSERT INTO t VALUES (2)"), DbError);
    EXPECT_THROW(c.Exec("INSERT INTO t VALUES (3)"), DbError);
    EXPECT_THROW(tx.Commit(), DbError);
  }
  EXPECT_EQ(this->OpenAnother()->Query("SELECT count(*) AS n FROM t").Int(0, "N"), 0);
}

TYPED_TEST(DatabaseTest, KeyLocksSerialiseWritersAndNeedATransaction) {
  auto& c = *this->FConnection;
  EXPECT_THROW(c.LockKey(DbLockKey("node")), DbError);
  c.Exec("CREATE TABLE t (k integer)");

  auto other = this->OpenAnother();
  other->SetCommandTimeout(1);
  {
    DbTransaction first(c, DbTransactionMode::Write);
    first.LockKey("node");
    c.Exec("INSERT INTO t VALUES (1)");
    // The second writer waits for the first and gives up after its time-out.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(
        {
          DbTransaction second(*other, DbTransactionMode::Write);
          second.LockKey("node");
        },
        DbError);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    first.Commit();
  }
  {
    DbTransaction second(*other, DbTransactionMode::Write);
    second.LockKey("node");
    EXPECT_EQ(other->Query("SELECT count(*) AS n FROM t").Int(0, "n"), 1);
    second.Commit();
  }
  // Several keys at once hold each of them.
  const std::int64_t keys[] = {DbLockKey("other"), DbLockKey("node"), DbLockKey("other")};
  EXPECT_THROW(c.LockKeys(keys), DbError);
  DbTransaction first(c, DbTransactionMode::Write);
  c.LockKeys(keys);
  EXPECT_THROW(
      {
        DbTransaction second(*other, DbTransactionMode::Write);
        second.LockKey("node");
      },
      DbError);
  first.Commit();
}

TYPED_TEST(DatabaseTest, UnicodeTravelsUnchanged) {
  auto& c = *this->FConnection;
  c.Exec("CREATE TABLE t (v text)");
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x89 \xCE\xA9";  // Grüße 日本 🎉 Ω
  const DbParam p[] = {{"V", text}};
  c.Exec("INSERT INTO t VALUES (:V)", p);
  EXPECT_EQ(c.Query("SELECT v FROM t").Text(0, "v"), text);
  EXPECT_EQ(c.Query("SELECT v FROM t WHERE v = :V", p).Rows.size(), 1u);
  EXPECT_EQ(c.Query("SELECT '" + text + "' AS v").Text(0, "v"), text);
}

TYPED_TEST(DatabaseTest, ALostConnectionIsAnErrorNotACrash) {
  auto& c = *this->FConnection;
  ASSERT_TRUE(c.Ping());
  this->FBackend.Sever(c);
  EXPECT_THROW(c.Query("SELECT 1 AS one"), DbError);
  EXPECT_FALSE(c.IsConnected());
  EXPECT_FALSE(c.Ping());
  EXPECT_THROW(c.Exec("SELECT 1"), DbError);
  EXPECT_THROW(c.Begin(DbTransactionMode::Read), DbError);
}

TYPED_TEST(DatabaseTest, CommandTimeOutStopsALongStatement) {
  auto& c = *this->FConnection;
  c.SetCommandTimeout(1);
  EXPECT_EQ(c.CommandTimeout(), 1);
  const auto start = std::chrono::steady_clock::now();
  try {
    c.Query(this->FBackend.SlowQuery());
    FAIL() << "the statement was not stopped";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("time"), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(c.Query("SELECT 1 AS one").Int(0, "one"), 1);  // still usable
}

// A failure that came of a wait that ran out is told from one the engine
// answered at once by the count of the calling thread's waits run out.
TYPED_TEST(DatabaseTest, WaitsThatRunOutAreCountedAndAnswersAreNot) {
  auto& c = *this->FConnection;
  c.Exec("CREATE TABLE t (k integer)");
  auto other = this->OpenAnother();
  other->SetCommandTimeout(1);
  const struct {
    const char* Name;
    std::function<void()> Fail;
    std::uint64_t Counted;
  } cases[] = {
      {"a statement past its command time-out", [&] { other->Query(this->FBackend.SlowQuery()); }, 1},
      {"a writer waiting for another's lock",
       [&] {
         DbTransaction first(c, DbTransactionMode::Write);
         first.LockKey("node");
         DbTransaction second(*other, DbTransactionMode::Write);
         second.LockKey("node");
       },
       1},
      {"an error the engine answers at once", [&] { other->Exec("INSERT INTO missing VALUES (1)"); }, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    const std::uint64_t before = ov::platform::DbWaitsRunOut();
    EXPECT_THROW(row.Fail(), DbError);
    EXPECT_EQ(ov::platform::DbWaitsRunOut() - before, row.Counted);
  }
}

TYPED_TEST(DatabaseTest, OneStatementPerCall) {
  EXPECT_THROW(this->FConnection->Exec("CREATE TABLE a (k integer); CREATE TABLE b (k integer)"), DbError);
  EXPECT_THROW(this->FConnection->Query(""), DbError);
  EXPECT_EQ(this->FConnection->Query("SELECT 1 AS one; ").Int(0, "one"), 1);
}

TYPED_TEST(DatabaseTest, ConfigurationSchemaAppliesTwiceAndKeepsRows) {
  auto& c = *this->FConnection;
  ApplyConfigurationSchema(c);
  const DbParam row[] = {{"ID", "0123456789ABCDEF0123456789ABCDEF"}, {"P", ""}, {"N", "Orven"}};
  c.Exec("INSERT INTO ov_configuration (ID, PARENTID, KEYNAME, DATATYPE, KEYVALUE) VALUES (:ID, :P, :N, 'TREE', '')",
         row);
  ApplyConfigurationSchema(c);
  EXPECT_EQ(this->Count("ov_configuration"), 1);

  const DbParam fake[] = {{"FAKEID", "NIL"}};
  const DbResult probe = c.Query(
      "SELECT ID,PARENTID,KEYNAME,DIMENSION,DATATYPE,KEYVALUE,CHANGEUSER,CHANGEDATE FROM ov_configuration "
      "WHERE ID = :FAKEID",
      fake);
  EXPECT_EQ(probe.Columns.size(), 8u);
  EXPECT_TRUE(probe.Rows.empty());

  const DbParam table[] = {{"T", "ov_configuration"}};
  const DbResult indexes = c.Query(this->FBackend.IndexQuery(), table);
  std::string names;
  for (const auto& r : indexes.Rows) names += r[0].AsText() + " ";
  EXPECT_NE(names.find("ov_configuration_parent_type"), std::string::npos) << names;
  EXPECT_NE(names.find("ov_configuration_parent_name"), std::string::npos) << names;

  const std::vector<std::string> key = c.PrimaryKey("ov_configuration");
  ASSERT_EQ(key.size(), 1u);
  EXPECT_TRUE(dbdetail::EqualsAsciiNoCase(key[0], "ID")) << key[0];
  EXPECT_THROW(c.Exec("INSERT INTO ov_configuration (ID, KEYNAME) VALUES (:ID, 'again')", row), DbError);
  EXPECT_THROW(c.Exec("INSERT INTO ov_configuration (ID) VALUES (NULL)"), DbError);
  // The folded-name lookup of each engine finds the name in any case.
  const DbParam lookup[] = {{"P", ""}, {"N", "ORVEN"}};
  const std::string folded = TypeParam::kEngine == DbEngine::SQLite ? "KEYNAME = :N COLLATE NOCASE"
                                                                     : "upper(KEYNAME) = upper(:N)";
  EXPECT_EQ(c.Query("SELECT ID FROM ov_configuration WHERE PARENTID = :P AND " + folded, lookup).Rows.size(), 1u);
}

// --- Engine-specific behaviour ---------------------------------------------------

TEST(SqliteConnectionTest, RunsInWalModeWithNormalSync) {
  SqliteBackend backend;
  auto c = DbConnection::Open(backend.Settings());
  EXPECT_EQ(c->Query("PRAGMA journal_mode").Text(0, "journal_mode"), "wal");
  EXPECT_EQ(c->Query("PRAGMA synchronous").Int(0, "synchronous"), 1);  // NORMAL
  EXPECT_THROW(c->LockKey(1), DbError);
  DbTransaction read(*c, DbTransactionMode::Read);
  EXPECT_THROW(read.LockKey("x"), DbError);  // a deferred transaction holds no write lock
}

TEST(SqliteConnectionTest, ANewDatabaseAndItsWalFilesAreForOwnerAndGroupWhateverTheUmask) {
  ov::test::TempFolder folder;
  std::unique_ptr<DbConnection> c, own;
  {
    const ov::test::ScopedUmask umask(0);
    DbSettings settings;
    settings.DataSource = folder.File("new.db");
    settings.CreateDatabase = true;
    c = DbConnection::Open(settings);
    settings.CreateDatabase = false;
    c->Exec("CREATE TABLE t (k integer)");
    c->Exec("INSERT INTO t VALUES (1)");
    // A file of the user's keeps the mode it has.
    folder.Write("own.db", "");
    ::chmod(folder.File("own.db").c_str(), 0644);
    settings.DataSource = folder.File("own.db");
    own = DbConnection::Open(settings);
    own->Exec("CREATE TABLE t (k integer)");
  }
  for (const char* file : {"new.db", "new.db-wal", "new.db-shm"})
    EXPECT_EQ(ov::test::ModeOf(folder.File(file)), 0640u) << file;
  EXPECT_EQ(ov::test::ModeOf(folder.File("own.db")), 0644u);
}

// Only setup makes a database: an open of a file that is not there would
// otherwise make an empty one in its place.
TEST(SqliteConnectionTest, AMissingFileIsNotMadeByAnOpen) {
  const ov::test::TempFolder folder;
  for (const std::string& file : {folder.File("missing.db"), folder.File("no/such/folder/missing.db")}) {
    try {
      DbConnection::Open(ParseConnectionString("Provider=SQLite;Data Source=" + file));
      ADD_FAILURE() << "opened " << file;
    } catch (const DbError& e) {
      EXPECT_EQ(std::string(e.what()), "SQLite: cannot open the database file " + file + ": it does not exist");
    }
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(std::filesystem::exists(file + suffix)) << suffix;
  }
}

// A database file deleted, moved away or replaced under an open connection:
// no write into the file that is no longer at the path is reported done, the
// transaction fails whole, nothing is made at the path, and a file put back
// there is opened only once the old one is closed (its write-ahead log is
// named after the path too).
TEST(SqliteConnectionTest, AWriteIntoAFileNoLongerAtItsPathFails) {
  enum class Fault { Deleted, MovedAway, Replaced };
  for (const Fault fault : {Fault::Deleted, Fault::MovedAway, Fault::Replaced}) {
    SCOPED_TRACE(static_cast<int>(fault));
    const ov::test::TempFolder folder;
    const std::string path = folder.File("tree.db");
    DbSettings settings = ParseConnectionString("Provider=SQLite;Data Source=" + path);
    settings.CreateDatabase = true;
    DbConnection::Open(settings)->Exec("CREATE TABLE t (k integer)");
    settings.CreateDatabase = false;
    auto c = DbConnection::Open(settings);
    c->Exec("INSERT INTO t VALUES (1)");
    auto tx = std::make_unique<DbTransaction>(*c, DbTransactionMode::Write);
    c->Exec("INSERT INTO t VALUES (2)");
    if (fault == Fault::Deleted) std::filesystem::remove(path);
    if (fault != Fault::Deleted) std::filesystem::rename(path, folder.File("away.db"));
    if (fault == Fault::Replaced) {
      DbSettings other = ParseConnectionString("Provider=SQLite;Data Source=" + folder.File("other.db"));
      other.CreateDatabase = true;
      DbConnection::Open(other)->Exec("CREATE TABLE t (k integer)");
      std::filesystem::rename(folder.File("other.db"), path);
    }
    const std::string gone = "SQLite: the database file " + path + " is gone";
    try {
      tx->Commit();
      ADD_FAILURE() << "a write into the file no longer at its path was committed";
    } catch (const DbError& e) {
      EXPECT_EQ(std::string(e.what()),
                gone + " (deleted, moved away or replaced while open); the transaction was rolled back");
    }
    EXPECT_FALSE(tx->Active());
    tx.reset();
    for (const char* write : {"INSERT INTO t VALUES (3)", "BEGIN IMMEDIATE"}) {
      try {
        c->Exec(write);
        ADD_FAILURE() << write << " ran on the file no longer at its path";
      } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), gone + " (deleted, moved away or replaced while open); nothing was written");
      }
    }
    EXPECT_FALSE(c->InTransaction());
    EXPECT_EQ(c->Query("SELECT count(*) AS n FROM t").Int(0, "n"), 1);  // reads still see the old file
    EXPECT_FALSE(c->Ping());
    // Only a file that stands at the path now is one to open anew.
    EXPECT_EQ(c->Superseded(), fault == Fault::Replaced);
    if (fault == Fault::Deleted) {
      EXPECT_THROW(DbConnection::Open(settings), DbError);
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    if (fault == Fault::Replaced) {
      try {
        DbConnection::Open(settings);
        ADD_FAILURE() << "opened a file that replaced one still open";
      } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), "SQLite: the database file " + path + " was replaced while open: reopening it");
      }
    }
    c.reset();
    // The file moved away holds what was committed before, and nothing after.
    DbSettings away = ParseConnectionString("Provider=SQLite;Data Source=" + folder.File("away.db"));
    EXPECT_EQ(DbConnection::Open(away)->Query("SELECT count(*) AS n FROM t").Int(0, "n"), 1);
    if (fault == Fault::Replaced) {
      EXPECT_EQ(DbConnection::Open(settings)->Query("SELECT count(*) AS n FROM t").Int(0, "n"), 0);
    }
  }
}

TEST(SqliteConnectionTest, AFileThatIsNoDatabaseIsRefusedClearly) {
  const ov::test::TempFolder folder;
  folder.Write("junk.db", std::string(4096, 'x'));
  try {
    DbConnection::Open(ParseConnectionString("Provider=SQLite;Data Source=junk.db", folder.Path()));
    ADD_FAILURE() << "opened a file that is no database";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open the database file " + folder.File("junk.db")),
              std::string::npos)
        << e.what();
  }
}

// SQLite finds the write-ahead log by the name a file is opened under: two
// names of one file would each get a log of their own and corrupt it. A file
// with a second name is refused under either, and nothing is made beside it.
TEST(SqliteConnectionTest, AFileWithMoreThanOneNameIsRefusedUnderEach) {
  const ov::test::TempFolder folder;
  ov::test::CreateSqliteDatabase(folder.File("tree.db"));
  std::filesystem::create_directories(folder.File("other"));
  std::filesystem::create_hard_link(folder.File("tree.db"), folder.File("other/same.db"));
  std::filesystem::create_hard_link(folder.File("tree.db"), folder.File("third.db"));
  for (const std::string& file : {folder.File("tree.db"), folder.File("other/same.db")}) {
    try {
      DbConnection::Open(ParseConnectionString("Provider=SQLite;Data Source=" + file));
      ADD_FAILURE() << "opened " << file;
    } catch (const DbError& e) {
      EXPECT_EQ(std::string(e.what()), "the database file " + file +
                                            " has 3 names (hard links); SQLite corrupts a file opened under two "
                                            "names: keep one");
    }
    for (const char* suffix : {"-wal", "-shm"}) EXPECT_FALSE(std::filesystem::exists(file + suffix)) << suffix;
  }
  std::filesystem::remove(folder.File("third.db"));
  std::filesystem::remove(folder.File("other/same.db"));
  EXPECT_EQ(DbConnection::Open(ParseConnectionString("Provider=SQLite;Data Source=" + folder.File("tree.db")))
                ->Query("SELECT 1 AS one")
                .Int(0, "one"),
            1);
}

TEST(PostgresConnectionTest, CommitAfterAFailedStatementIsReportedAsRollback) {
  PostgresBackend backend;
  auto c = DbConnection::Open(backend.Settings());
  c->Exec("CREATE TABLE t (k integer)");
  DbTransaction tx(*c);
  c->SetCommandTimeout(7);  // set inside the transaction, undone by its rollback
  c->Exec("INSERT INTO t VALUES (1)");
  EXPECT_THROW(c->Exec("INSERT INTO missing VALUES (1)"), DbError);
  try {
    tx.Commit();
    FAIL() << "a rolled-back transaction reported as committed";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("rolled back"), std::string::npos) << e.what();
  }
  EXPECT_EQ(c->Query("SELECT count(*) AS n FROM t").Int(0, "n"), 0);
  EXPECT_EQ(c->Query("SHOW statement_timeout").Text(0, "statement_timeout"), "7s");
}

TEST(PostgresConnectionTest, SettingsStaySeparateKeywords) {
  // What looks like more settings inside the database name stays part of the
  // name and must not redirect the connection.
  PostgresBackend backend;
  DbSettings s = backend.Settings();
  s.Database = "nowhere host=127.0.0.1 dbname=postgres";
  try {
    DbConnection::Open(s);
    FAIL() << "connected to another database";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos) << e.what();
  }
}

TEST(PostgresConnectionTest, TextWithNulIsRefusedNotCut) {
  PostgresBackend backend;
  auto c = DbConnection::Open(backend.Settings());
  const DbParam p[] = {{"V", std::string("ab\0cd", 5)}};
  EXPECT_THROW(c->Query("SELECT :V AS v", p), DbError);
}

TEST(PostgresConnectionTest, CastsAreNoParameters) {
  PostgresBackend backend;
  auto c = DbConnection::Open(backend.Settings());
  const DbParam p[] = {{"N", "41"}};
  EXPECT_EQ(c->Query("SELECT :N::integer + 1 AS n", p).Int(0, "n"), 42);
}

// Our texts are UTF-8 whatever the database stores them in.
TEST(PostgresConnectionTest, TextIsUtf8OnADatabaseOfAnotherEncoding) {
  PostgresBackend backend("TEMPLATE template0 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C'");
  auto c = DbConnection::Open(backend.Settings());
  EXPECT_EQ(c->Query("SHOW server_encoding").Text(0, "server_encoding"), "LATIN1");
  EXPECT_EQ(c->Query("SHOW client_encoding").Text(0, "client_encoding"), "UTF8");
  c->Exec("CREATE TABLE t (v text)");
  const DbParam p[] = {{"V", "Gr\xC3\xBC\xC3\x9F" "e"}};  // "Grüße"
  c->Exec("INSERT INTO t VALUES (:V)", p);
  const DbResult r = c->Query("SELECT v, length(v) AS n FROM t");
  EXPECT_EQ(r.Text(0, "v"), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(r.Int(0, "n"), 5);
}

// A server that takes the connection and never answers must not hold the
// caller longer than the connection time-out.
TEST(PostgresConnectionTest, ASilentServerIsGivenUpAfterTheTimeOut) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // the kernel completes the handshake; nobody reads
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  DbSettings s = ParseConnectionString("Provider=PostgreSQL;Data Source=127.0.0.1;Port=" +
                                       std::to_string(ntohs(address.sin_port)) + ";Initial Catalog=x");
  s.ConnectTimeoutSeconds = 2;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(DbConnection::Open(s), DbError);
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(listener);
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST(PostgresConnectionTest, AnUnreachableServerIsReportedClearly) {
  DbSettings s = ParseConnectionString("Provider=PostgreSQL;Data Source=127.0.0.1;Port=1;Initial Catalog=x");
  s.ConnectTimeoutSeconds = 2;
  try {
    DbConnection::Open(s);
    FAIL() << "connected to nothing";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("PostgreSQL: cannot connect to 127.0.0.1:1/x"), std::string::npos)
        << e.what();
  }
}

// --- A server that stops answering ---------------------------------------------

// Backend's database through Relay, and a connection to it with Seconds as
// its command time-out.
DbSettings Through(const PostgresBackend& backend, const ov::test::TcpRelay& relay) {
  DbSettings s = backend.Settings();
  s.DataSource = "127.0.0.1";
  s.Port = std::to_string(relay.Port());
  return s;
}

std::unique_ptr<DbConnection> OpenThrough(const PostgresBackend& backend, const ov::test::TcpRelay& relay,
                                          int seconds) {
  DbSettings s = Through(backend, relay);
  s.CommandTimeoutSeconds = seconds;
  return DbConnection::Open(s);
}

std::unique_ptr<ov::test::TcpRelay> RelayTo(const PostgresBackend& backend) {
  const DbSettings s = backend.Settings();
  return std::make_unique<ov::test::TcpRelay>(s.DataSource, std::stoi(s.Port));
}

// A server whose processes stopped (a frozen host) still has what is sent
// acknowledged by its kernel: only a deadline of the client's own ends the
// wait. Each kind of call gives up after the command time-out (and the
// server's own moment more), closes the connection and says why; a commit
// says that its outcome is unknown, and nothing else it sent is stored.
TEST(PostgresConnectionTest, EveryCallToAServerThatStoppedAnsweringEndsAfterTheCommandTimeOut) {
  PostgresBackend backend;
  auto admin = DbConnection::Open(backend.Settings());
  admin->Exec("CREATE TABLE t (k integer)");
  const std::string noAnswer = "PostgreSQL: no answer from the server within the command time-out of 1 s; "
                               "the connection was given up";
  const std::function<void(DbConnection&)> nothing = [](DbConnection&) {};
  const std::function<void(DbConnection&)> inTransaction = [](DbConnection& c) {
    c.Begin(DbTransactionMode::Write);
    c.Exec("INSERT INTO t VALUES (1)");
  };
  const struct {
    const char* Name;
    std::function<void(DbConnection&)> Before, Call;
    std::string Says;
  } cases[] = {
      {"query", nothing, [](DbConnection& c) { c.Query("SELECT 1 AS one"); }, noAnswer},
      {"begin", nothing, [](DbConnection& c) { c.Begin(DbTransactionMode::Write); }, noAnswer},
      {"insert in a transaction", inTransaction, [](DbConnection& c) { c.Exec("INSERT INTO t VALUES (2)"); },
       noAnswer},
      {"commit", inTransaction, [](DbConnection& c) { c.Commit(); },
       noAnswer + "; whether the transaction was committed is unknown"},
      {"ping", nothing, [](DbConnection& c) { EXPECT_FALSE(c.Ping()); }, ""},
  };
  constexpr std::size_t kCases = std::size(cases);
  std::vector<std::unique_ptr<ov::test::TcpRelay>> relays;
  std::vector<std::unique_ptr<DbConnection>> connections;
  for (const auto& c : cases) {
    relays.push_back(RelayTo(backend));
    connections.push_back(OpenThrough(backend, *relays.back(), 1));
    c.Before(*connections.back());
    relays.back()->Freeze();
  }
  // At once: each would cost the whole wait if it hung.
  std::vector<std::string> errors(kCases);
  std::vector<std::chrono::steady_clock::duration> took(kCases);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < kCases; ++i) {
    callers.emplace_back([&, i] {
      const auto start = std::chrono::steady_clock::now();
      try {
        cases[i].Call(*connections[i]);
      } catch (const DbError& e) {
        errors[i] = e.what();
      }
      took[i] = std::chrono::steady_clock::now() - start;
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (std::size_t i = 0; i < kCases; ++i) {
    SCOPED_TRACE(cases[i].Name);
    EXPECT_EQ(errors[i], cases[i].Says);
    EXPECT_GE(took[i], std::chrono::seconds(1));
    EXPECT_LT(took[i], std::chrono::seconds(30));
    EXPECT_FALSE(connections[i]->IsConnected());
    EXPECT_FALSE(connections[i]->InTransaction());
  }
  // What reaches the server once it answers again ends with the closed
  // connection, uncommitted.
  for (auto& relay : relays) relay->Thaw();
  connections.clear();
  relays.clear();
  EXPECT_EQ(admin->Query("SELECT count(*) AS n FROM t WHERE k = 2").Int(0, "n"), 0);
}

// A server that let one wait run out is not waited for again by the rest of
// the process until it answers: statements on its other connections and new
// connects fail at once with that wait's reason, a rollback closes its
// connection instead of asking, and only a probe (one at a time) tries the
// server; once it answers, everything goes on.
TEST(PostgresConnectionTest, AServerThatLetAWaitRunOutIsNotWaitedForAgainUntilItAnswers) {
  PostgresBackend backend;
  auto relay = RelayTo(backend);
  DbSettings settings = Through(backend, *relay);
  settings.ConnectTimeoutSeconds = 1;
  settings.CommandTimeoutSeconds = 1;
  auto first = DbConnection::Open(settings), second = DbConnection::Open(settings),
       inTransaction = DbConnection::Open(settings);
  inTransaction->Begin(DbTransactionMode::Write);
  EXPECT_FALSE(DbServerSilence(settings));
  relay->Freeze();

  const auto failure = [](const std::function<void()>& call, std::chrono::steady_clock::duration& took) {
    const auto start = std::chrono::steady_clock::now();
    std::string error = "no error";
    try {
      call();
    } catch (const DbError& e) {
      error = e.what();
    }
    took = std::chrono::steady_clock::now() - start;
    return error;
  };
  std::chrono::steady_clock::duration took{};
  const std::string cause = failure([&] { first->Query("SELECT 1 AS one"); }, took);
  EXPECT_EQ(cause, "PostgreSQL: no answer from the server within the command time-out of 1 s; the connection was "
                   "given up");
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_EQ(DbServerSilence(settings), cause);
  // Each of these would wait a deadline of its own (three seconds, one for
  // the connect) if it asked the server.
  const struct {
    const char* Name;
    std::function<void()> Call;
  } atOnce[] = {
      {"a statement on another connection", [&] { second->Query("SELECT 1 AS one"); }},
      {"a begin", [&] { second->Begin(DbTransactionMode::Write); }},
      {"a connect", [&] { DbConnection::Open(settings); }},
  };
  for (const auto& c : atOnce) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(failure(c.Call, took), cause);
    EXPECT_LT(took, std::chrono::milliseconds(900));
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(second->Ping());
  inTransaction->Rollback();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_FALSE(inTransaction->IsConnected());
  EXPECT_FALSE(inTransaction->InTransaction());

  // A probe asks the server: its connect waits out its own time-out.
  {
    const DbProbeScope probe;
    const std::string connect = failure([&] { DbConnection::Open(settings); }, took);
    EXPECT_EQ(connect, "PostgreSQL: cannot connect to " + DbLocation(settings) +
                           ": no answer within the connection time-out of 1 s");
    EXPECT_GE(took, std::chrono::seconds(1));
    EXPECT_EQ(DbServerSilence(settings), connect);
  }
  relay->Thaw();
  // Still silent for everyone but a probe, until the server has answered one.
  EXPECT_THROW(second->Query("SELECT 1 AS one"), DbError);
  {
    const DbProbeScope probe;
    EXPECT_EQ(DbConnection::Open(settings)->Query("SELECT 1 AS one").Int(0, "one"), 1);
  }
  EXPECT_FALSE(DbServerSilence(settings));
  EXPECT_EQ(second->Query("SELECT 1 AS one").Int(0, "one"), 1);
  EXPECT_EQ(DbConnection::Open(settings)->Query("SELECT 1 AS one").Int(0, "one"), 1);
}

// A process that ends: CutDatabaseWaits ends the waits under way (a
// statement to a server that does not answer, with no time-out at all)
// within its grace, and those that come later (a connect to it, a wait for
// another writer's lock on SQLite) at once. From a signal handler, as the
// daemon calls it, in a child process of one thread, since the cut holds for
// the rest of a process.
TEST(DatabaseWaitsTest, ACutEndsEveryWaitOfTheProcessWithinItsGrace) {
  PostgresBackend backend;
  auto relay = RelayTo(backend);
  auto stalled = OpenThrough(backend, *relay, 0);
  // Frozen, it leaves new connections in the listener's queue: a connect waits for an answer.
  relay->Freeze();
  DbSettings connect = Through(backend, *relay);
  connect.ConnectTimeoutSeconds = 0;
  SqliteBackend sqlite;
  const auto cutAll = [&] {
    // The first tick cuts; a wait the cut missed meets the second, which
    // fails the test rather than hang it.
    struct sigaction onTick {};
    onTick.sa_handler = [](int) {
      static volatile sig_atomic_t ticked = 0;
      if (ticked != 0) std::_Exit(2);
      ticked = 1;
      CutDatabaseWaits(std::chrono::milliseconds(300));
    };
    ::sigaction(SIGALRM, &onTick, nullptr);
    const itimerval timer{{60, 0}, {0, 200000}};
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    const auto take = [](const std::function<void()>& wait, std::chrono::steady_clock::duration& took) {
      const auto start = std::chrono::steady_clock::now();
      std::string error;
      try {
        wait();
      } catch (const DbError& e) {
        error = e.what();
      }
      took = std::chrono::steady_clock::now() - start;
      std::fprintf(stderr, "%s\n", error.c_str());
      return error.find("cut short, the process is ending") != std::string::npos;
    };
    std::chrono::steady_clock::duration underWay{}, connecting{}, locked{};
    bool ok = take([&] { stalled->Query("SELECT 1 AS one"); }, underWay);
    ok = take([&] { DbConnection::Open(connect); }, connecting) && ok;
    auto holder = DbConnection::Open(sqlite.Settings());
    holder->Begin(DbTransactionMode::Write);
    auto waiter = DbConnection::Open(sqlite.Settings());
    waiter->SetCommandTimeout(0);
    ok = take([&] { waiter->Begin(DbTransactionMode::Write); }, locked) && ok;
    ok = ok && underWay >= std::chrono::milliseconds(400) && underWay < std::chrono::seconds(20) &&
         connecting < std::chrono::seconds(5) && locked < std::chrono::seconds(5);
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(cutAll(), ::testing::ExitedWithCode(0), "");
  relay->Thaw();
}

// A connection the other side closed while it sat idle (a pooler, the
// server's idle-session time-out) is found so before it is used again,
// without a wait; a live one is not.
TEST(PostgresConnectionTest, AConnectionClosedWhileIdleIsFoundSupersededWithoutAWait) {
  PostgresBackend backend;
  auto relay = RelayTo(backend);
  const struct {
    const char* Name;
    std::function<std::unique_ptr<DbConnection>()> Open;
    std::function<void()> Close;  // nothing: the server closes it by itself
  } cases[] = {
      {"a relay closes it", [&] { return OpenThrough(backend, *relay, 30); }, [&] { relay->CloseAll(); }},
      {"the server's idle-session time-out",
       [&] {
         DbConnection::Open(backend.Settings())
             ->Exec("ALTER DATABASE " + backend.Database() + " SET idle_session_timeout = '300ms'");
         return DbConnection::Open(backend.Settings());
       },
       {}},
  };
  const auto admin = DbConnection::Open(backend.Settings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto connection = c.Open();
    EXPECT_EQ(connection->Query("SELECT 1 AS one").Int(0, "one"), 1);
    const DbParam backendPid{"P", connection->Query("SELECT pg_backend_pid() AS p").Int(0, "p")};
    EXPECT_FALSE(connection->Superseded());
    if (c.Close) c.Close();
    // Once its server process is gone, the first look finds it: the
    // server's last word (a notice to libpq) and the close come at once.
    for (int i = 0; i < 3000 && admin->Query("SELECT count(*) AS n FROM pg_stat_activity WHERE pid = CAST(:P AS integer)",
                                              std::span(&backendPid, 1))
                                        .Int(0, "n") > 0;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(connection->Superseded());
    EXPECT_FALSE(connection->IsConnected());
    EXPECT_FALSE(connection->Superseded());  // told once; it is closed now
    EXPECT_THROW(connection->Query("SELECT 1 AS one"), DbError);
  }
}

// --- Connection strings and statement texts -----------------------------------

TEST(ConnectionStringTest, ReadsBothProviders) {
  const DbSettings pg = ParseConnectionString(
      " provider = PostgreSQL ; Data Source=db.example;PORT=5433;Initial Catalog=orven;User ID=kel;"
      "Password=\"p;w\"\"d\";SSL Mode=require;Persist Security Info=False");
  EXPECT_EQ(pg.Engine, DbEngine::PostgreSQL);
  EXPECT_EQ(pg.DataSource, "db.example");
  EXPECT_EQ(pg.Port, "5433");
  EXPECT_EQ(pg.Database, "orven");
  EXPECT_EQ(pg.User, "kel");
  EXPECT_EQ(pg.Password, "p;w\"d");
  EXPECT_EQ(pg.SslMode, "require");

  struct Case {
    const char* text;
    const char* base;
    const char* file;
  };
  const Case cases[] = {
      {"Provider=SQLite;Data Source=ov.db", "/opt/orven/cfg", "/opt/orven/cfg/ov.db"},
      {"Provider=sqlite;Data Source=data\\ov.db", "/opt/orven/cfg/", "/opt/orven/cfg/data/ov.db"},
      {"Provider=SQLite;Data Source='/var/lib/ov.db'", "/opt/orven/cfg", "/var/lib/ov.db"},
      {"Provider=SQLite;Data Source=ov.db", "", "ov.db"},
  };
  for (const Case& c : cases) {
    const DbSettings s = ParseConnectionString(c.text, c.base);
    EXPECT_EQ(s.Engine, DbEngine::SQLite) << c.text;
    EXPECT_EQ(s.DataSource, c.file) << c.text;
  }
}

TEST(ConnectionStringTest, BadStringsGiveClearMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "names no provider"},
      {"Data Source=x.db", "names no provider"},
      {"Provider=SQLOLEDB;Data Source=srv", "unsupported database provider \"SQLOLEDB\""},
      {"Provider=SQLite", "names no SQLite database file"},
      {"Provider=PostgreSQL;Data Source=h;Port=abc", "invalid port \"abc\""},
      {"Provider=PostgreSQL;Data Source=h;Port=70000", "invalid port \"70000\""},
      {"File Name=/nonexistent/ovsyscfg.udl", "cannot read the data-link file /nonexistent/ovsyscfg.udl"},
  };
  for (const Case& c : cases) {
    try {
      ParseConnectionString(c.text, "/tmp");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << " -> " << e.what();
    }
  }
}

TEST(ConnectionStringTest, DataLinkFileInUtf16PlacesSqliteBesideIt) {
  const ov::test::TempFolder folder;
  const std::u16string content =
      u"[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=SQLite;Data Source=ov\u00E4.db\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t u : content) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  folder.Write("ovsyscfg.udl", bytes);

  const DbSettings s = ParseConnectionString("FILE NAME=" + folder.File("ovsyscfg.udl"), "/elsewhere");
  EXPECT_EQ(s.Engine, DbEngine::SQLite);
  EXPECT_EQ(s.DataSource, folder.File("ov\xC3\xA4.db"));

  folder.Write("empty.udl", "[oledb]\n; comment only\n");
  EXPECT_THROW(ParseConnectionString("File Name=empty.udl", folder.Path()), DbError);
}

// A NUL ends the text at libpq, sqlite3_open and open(): the value would be
// cut short and name another file, host or password.
TEST(ConnectionStringTest, NulCharactersAreRefusedNotCut) {
  const ov::test::TempFolder folder;
  folder.Write("ok.udl", "[oledb]\nProvider=SQLite;Data Source=ok.db\n");
  using namespace std::string_literals;
  const std::u16string content = u"[oledb]\r\nProvider=SQLite;Data Source=ov.db\u0000x\r\n"s;
  std::string utf16 = "\xFF\xFE";
  for (char16_t u : content) {
    utf16 += static_cast<char>(u & 0xFF);
    utf16 += static_cast<char>(u >> 8);
  }
  folder.Write("nul.udl", utf16);
  const std::string cases[] = {
      "Provider=SQLite;Data Source=ov.db\0/../other.db"s,
      "Provider=PostgreSQL;Data Source=h;User ID=u;Password=secret\0rest"s,
      "Provider=PostgreSQL;Data Source=h\0other;User ID=u"s,
      "File Name="s + folder.File("ok.udl") + "\0.other"s,
      "File Name="s + folder.File("nul.udl"),
  };
  for (const std::string& text : cases) {
    try {
      const DbSettings s = ParseConnectionString(text, folder.Path());
      ADD_FAILURE() << "accepted, data source " << s.DataSource;
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("NUL"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
  }
}

TEST(ConnectionStringTest, ADataLinkFileLargerThanAnyRealOneIsRefused) {
  const ov::test::TempFolder folder;
  folder.Write("big.udl", "[oledb]\nProvider=SQLite;Data Source=ov.db\n" + std::string(1 << 20, ';'));
  try {
    ParseConnectionString("File Name=big.udl", folder.Path());
    ADD_FAILURE() << "a 1 MiB data-link file was read whole";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("is too large"), std::string::npos) << e.what();
  }
}

// The daemon spawns programs from other threads: a descriptor open while one
// starts must not be inherited. A pipe holds the reader open long enough to
// look at its descriptor.
TEST(ConnectionStringTest, DataLinkFileIsReadThroughADescriptorClosedOnExec) {
  const ov::test::TempFolder folder;
  const std::string fifo = folder.File("ovsyscfg.udl");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string read;
  std::thread reader([&] {
    try {
      read = ReadDataLinkFile(fifo);
    } catch (const DbError& e) {
      read = e.what();
    }
  });
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // returns once the reader has opened
  ASSERT_GE(writer, 0);
  // The reader's descriptor enters the table only when its open returns,
  // which may be a moment after ours did.
  int found = 0, inherited = 0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       found == 0 && std::chrono::steady_clock::now() < until;) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const auto target = std::filesystem::read_symlink(entry.path(), ec);
      const int fd = std::stoi(entry.path().filename().string());
      if (ec || target != fifo || fd == writer) continue;
      ++found;
      if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ++inherited;
    }
    if (found == 0) std::this_thread::yield();
  }
  const std::string line = "Provider=SQLite;Data Source=ov.db\n";
  EXPECT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(writer);
  reader.join();
  EXPECT_EQ(read, "Provider=SQLite;Data Source=ov.db");
  EXPECT_EQ(found, 1);
  EXPECT_EQ(inherited, 0);
}

TEST(ParameterNamesTest, FindsEachNameOnceOutsideQuotesAndComments) {
  struct Case {
    const char* sql;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"SELECT * FROM t WHERE ID = :ID AND P = :Parent OR P = :PARENT", {"ID", "Parent"}},
      {"SELECT ':X', \":Y\", 'it''s :Z' FROM t WHERE a = :A", {"A"}},
      {"SELECT 1 -- :X\n, :B /* :C */", {"B"}},
      {"SELECT :N::integer, a := 1, ':", {"N"}},
      {"SELECT 1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(DbParameterNames(c.sql), c.names) << c.sql;
}

TEST(BaseTableTest, NamesTheOneTableASelectReads) {
  struct Case {
    const char* sql;
    std::optional<std::string> table;
  };
  const Case cases[] = {
      {"SELECT ID,PARENTID FROM ov_configuration WHERE ID = :FAKEID", "ov_configuration"},
      {"select * from Items order by 1", "Items"},
      {"SELECT (SELECT 1 FROM other) FROM \"My Table\" x WHERE a = ')'", "\"My Table\""},
      {"SELECT * FROM a, b", std::nullopt},
      {"SELECT * FROM a JOIN b ON a.k = b.k", std::nullopt},
      {"SELECT * FROM (SELECT 1) s", std::nullopt},
      {"SELECT 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DbBaseTable(c.sql), c.table) << c.sql;
}

TEST(DbLockKeyTest, IsStableAndSpreads) {
  EXPECT_EQ(DbLockKey("ov schema ov_configuration"), DbLockKey("ov schema ov_configuration"));
  EXPECT_NE(DbLockKey("a"), DbLockKey("b"));
  EXPECT_EQ(DbLockKey(""), static_cast<std::int64_t>(14695981039346656037ULL));
}

TEST(ConfigurationSchemaTest, RefusesTableNamesThatAreNoPlainNames) {
  for (const char* bad : {"", "1table", "ov_configuration; DROP TABLE x", "a b", "t\"x"})
    EXPECT_THROW(ConfigurationSchema(DbEngine::SQLite, bad), DbError) << bad;
  EXPECT_EQ(ConfigurationSchema(DbEngine::PostgreSQL, "ov_cfg2").size(), 3u);
}

}  // namespace
