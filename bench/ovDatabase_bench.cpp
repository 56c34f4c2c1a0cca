// The data-access layer (and the ADO objects on it) against the raw sqlite3
// and libpq calls doing the same: a one-row select by key and a one-row
// insert. SQLite works on a temporary file in WAL mode, as the layer sets it
// up; the PostgreSQL pairs need OV_TEST_PG and are skipped without it.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/system/ovADO.h"
#include "platform/ovDatabase.h"

namespace {

namespace fs = std::filesystem;
using namespace ov::platform;

// Times single-row selects and inserts through two setups built on first use, Sqlite() and
// Postgres(), each holding a connection of the layer and a raw handle on the same tables. Fill
// creates bench_kv with the rows K0 to K999 for the selects and an empty bench_ins for the
// inserts. The select loops walk those keys in a circle by way of Key. The insert loops count from
// 0 in each run, which works because bench_ins has no unique key, and its rows pile up until the
// setup is destroyed at program end.
constexpr int kRows = 1000;

// The modulo keeps a growing counter inside the filled rows, so each lookup finds one: 7 gives K7
// and 1234 gives K234. Fill uses the same function, which keeps both spellings equal.
std::string Key(int i) {
  std::string key = std::to_string(i % kRows);
  key.insert(key.begin(), 'K');
  return key;
}

// Needs a database or schema without these two tables, since a plain CREATE TABLE fails on an
// existing one.
void Fill(DbConnection& c) {
  c.Exec("CREATE TABLE bench_kv (k varchar(32) NOT NULL PRIMARY KEY, v text)");
  c.Exec("CREATE TABLE bench_ins (k integer, v text)");
  // One transaction around the 1,000 inserts spares a commit per row.
  DbTransaction tx(c, DbTransactionMode::Write);
  for (int i = 0; i < kRows; ++i) {
    const DbParam p[] = {{"K", Key(i)}, {"V", "value number " + std::to_string(i)}};
    c.Exec("INSERT INTO bench_kv (k, v) VALUES (:K, :V)", p);
  }
  tx.Commit();
}

struct SqliteSetup {
  fs::path Folder;
  std::string ConnectionString;
  std::unique_ptr<DbConnection> Ours;
  sqlite3* Raw = nullptr;

  SqliteSetup() {
    // mkdtemp writes the chosen name over the six X in place, so the pattern must be a writable
    // string and holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "ovdbbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    Folder = pattern;
    ConnectionString = "Provider=SQLite;Data Source=" + (Folder / "bench.db").string();
    DbSettings settings = ParseConnectionString(ConnectionString);
    // The folder is new and holds no database file yet, so opening has to create one.
    settings.CreateDatabase = true;
    Ours = DbConnection::Open(settings);
    Fill(*Ours);
    // This open lacks SQLITE_OPEN_CREATE and therefore has to follow the layer's open and Fill.
    // NOMUTEX leaves out the connection's own lock, so only one thread may use the handle at a
    // time.
    sqlite3_open_v2((Folder / "bench.db").c_str(), &Raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // WAL mode is stored in the file, but synchronous belongs to a connection, so the raw handle
    // must set it for itself to run on equal terms.
    sqlite3_exec(Raw, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    // Waits up to 30 seconds for a lock held by another connection instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(Raw, 30000);
  }
  ~SqliteSetup() {
    // Both connections are closed before the folder with their file is removed.
    sqlite3_close_v2(Raw);
    Ours.reset();
    fs::remove_all(Folder);
  }
};

SqliteSetup& Sqlite() {
  static SqliteSetup setup;
  return setup;
}

// A table name of its own on the shared test cluster; null without OV_TEST_PG.
struct PostgresSetup {
  // Null means that no server was configured; the PostgreSQL benchmarks test this pointer before
  // they touch Raw.
  std::unique_ptr<DbConnection> Ours;
  PGconn* Raw = nullptr;

  PostgresSetup() {
    const char* conninfo = std::getenv("OV_TEST_PG");
    if (conninfo == nullptr || *conninfo == '\0') return;
    DbSettings settings;
    settings.Engine = DbEngine::PostgreSQL;
    // The parser yields an array that ends at a null keyword, and an option missing from the
    // string has a null value. Only the five keywords compared below reach the layer's settings,
    // while Raw gets the whole string.
    PQconninfoOption* options = PQconninfoParse(conninfo, nullptr);
    for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
      if (o->val == nullptr) continue;
      const std::string key = o->keyword;
      if (key == "host") settings.DataSource = o->val;
      if (key == "port") settings.Port = o->val;
      if (key == "user") settings.User = o->val;
      if (key == "password") settings.Password = o->val;
      if (key == "dbname") settings.Database = o->val;
    }
    PQconninfoFree(options);
    Ours = DbConnection::Open(settings);
    // Another process's bench tables stay apart in a schema of our own.
    const std::string schema = "ovbench_" + std::to_string(getpid());
    Ours->Exec("CREATE SCHEMA " + schema);
    // search_path belongs to the session, so the raw connection has to set it again below to find
    // the same tables.
    Ours->Exec("SET search_path = " + schema);
    Fill(*Ours);
    Raw = PQconnectdb(conninfo);
    PQclear(PQexec(Raw, ("SET search_path = " + schema).c_str()));
    Schema = schema;
  }
  ~PostgresSetup() {
    if (!Ours) return;
    // CASCADE takes the two tables along with the schema.
    Ours->Exec("DROP SCHEMA " + Schema + " CASCADE");
    PQfinish(Raw);
  }
  std::string Schema;
};

PostgresSetup& Postgres() {
  static PostgresSetup setup;
  return setup;
}

// --- SQLite -----------------------------------------------------------------------

void BM_DbSelectByKey_SQLite_Ours(benchmark::State& state) {
  DbConnection& c = *Sqlite().Ours;
  int i = 0;
  for (auto _ : state) {
    const DbParam p[] = {{"K", Key(i++)}};
    benchmark::DoNotOptimize(c.Query("SELECT v FROM bench_kv WHERE k = :K", p).Text(0, "V"));
  }
}
BENCHMARK(BM_DbSelectByKey_SQLite_Ours);

// Opens a connection of its own from the same connection string, so it reads the file that
// Sqlite() has filled.
void BM_DbSelectByKey_SQLite_ADO(benchmark::State& state) {
  TADOConnection connection(ov::Utf8ToString(Sqlite().ConnectionString));
  TovADODataSet query;
  query.SetConnection(&connection);
  int i = 0;
  for (auto _ : state) {
    query.Close();
    query.SetCommandText(u"SELECT v FROM bench_kv WHERE k = :K");
    query.Parameters().ParamByName(u"K").SetValue(Variant(ov::Utf8ToString(Key(i++))));
    query.Open();
    benchmark::DoNotOptimize(query.FieldByName(u"V").AsString());
  }
}
BENCHMARK(BM_DbSelectByKey_SQLite_ADO);

void BM_DbSelectByKey_SQLite_Raw(benchmark::State& state) {
  sqlite3* db = Sqlite().Raw;
  sqlite3_stmt* stmt = nullptr;
  // Prepared once outside the loop, so a round costs only bind, step and reset. The persistent
  // flag tells SQLite that the statement will be kept and reused.
  sqlite3_prepare_v3(db, "SELECT v FROM bench_kv WHERE k = ?1", -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  int i = 0;
  for (auto _ : state) {
    const std::string key = Key(i++);
    sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    std::string value;
    if (sqlite3_step(stmt) == SQLITE_ROW)
      value.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                   static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    // The reset has to follow the copy into value, because it invalidates the column pointer, and
    // has to precede the next bind, which SQLite refuses on a statement still in progress.
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(value);
  }
  sqlite3_finalize(stmt);
}
BENCHMARK(BM_DbSelectByKey_SQLite_Raw);

void BM_DbInsert_SQLite_Ours(benchmark::State& state) {
  DbConnection& c = *Sqlite().Ours;
  int i = 0;
  for (auto _ : state) {
    const DbParam p[] = {{"K", i++}, {"V", "inserted"}};
    benchmark::DoNotOptimize(c.Exec("INSERT INTO bench_ins (k, v) VALUES (:K, :V)", p));
  }
}
BENCHMARK(BM_DbInsert_SQLite_Ours);

void BM_DbInsert_SQLite_ADO(benchmark::State& state) {
  TADOConnection connection(ov::Utf8ToString(Sqlite().ConnectionString));
  TADOCommand command;
  command.SetConnection(&connection);
  int i = 0;
  for (auto _ : state) {
    command.SetCommandText(u"INSERT INTO bench_ins (k, v) VALUES (:K, :V)");
    command.Parameters().ParamByName(u"K").SetValue(Variant(i++));
    command.Parameters().ParamByName(u"V").SetValue(Variant(String(u"inserted")));
    benchmark::DoNotOptimize(command.Execute());
  }
}
BENCHMARK(BM_DbInsert_SQLite_ADO);

void BM_DbInsert_SQLite_Raw(benchmark::State& state) {
  sqlite3* db = Sqlite().Raw;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v3(db, "INSERT INTO bench_ins (k, v) VALUES (?1, ?2)", -1, SQLITE_PREPARE_PERSISTENT, &stmt,
                     nullptr);
  int i = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, i++);
    // SQLITE_STATIC lets SQLite use the literal without copying it, since it outlives the
    // statement.
    sqlite3_bind_text(stmt, 2, "inserted", -1, SQLITE_STATIC);
    // No transaction is open on this handle, so each step commits its own row.
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(sqlite3_changes(db));
  }
  sqlite3_finalize(stmt);
}
BENCHMARK(BM_DbInsert_SQLite_Raw);

// --- PostgreSQL ---------------------------------------------------------------------

void BM_DbSelectByKey_PostgreSQL_Ours(benchmark::State& state) {
  if (!Postgres().Ours) return state.SkipWithError("OV_TEST_PG is not set");
  DbConnection& c = *Postgres().Ours;
  int i = 0;
  for (auto _ : state) {
    const DbParam p[] = {{"K", Key(i++)}};
    benchmark::DoNotOptimize(c.Query("SELECT v FROM bench_kv WHERE k = :K", p).Text(0, "V"));
  }
}
BENCHMARK(BM_DbSelectByKey_PostgreSQL_Ours);

void BM_DbSelectByKey_PostgreSQL_Raw(benchmark::State& state) {
  if (!Postgres().Ours) return state.SkipWithError("OV_TEST_PG is not set");
  PGconn* conn = Postgres().Raw;
  int i = 0;
  for (auto _ : state) {
    const std::string key = Key(i++);
    const char* values[] = {key.c_str()};
    // The null types let the server infer them, the null lengths suit zero-terminated text, and
    // the final 0 asks for text results. The statement is not prepared, so the server parses it in
    // each round.
    PGresult* r = PQexecParams(conn, "SELECT v FROM bench_kv WHERE k = $1", 1, nullptr, values, nullptr, nullptr, 0);
    std::string value = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_DbSelectByKey_PostgreSQL_Raw);

void BM_DbInsert_PostgreSQL_Ours(benchmark::State& state) {
  if (!Postgres().Ours) return state.SkipWithError("OV_TEST_PG is not set");
  DbConnection& c = *Postgres().Ours;
  int i = 0;
  for (auto _ : state) {
    const DbParam p[] = {{"K", i++}, {"V", "inserted"}};
    benchmark::DoNotOptimize(c.Exec("INSERT INTO bench_ins (k, v) VALUES (:K, :V)", p));
  }
}
BENCHMARK(BM_DbInsert_PostgreSQL_Ours);

void BM_DbInsert_PostgreSQL_Raw(benchmark::State& state) {
  if (!Postgres().Ours) return state.SkipWithError("OV_TEST_PG is not set");
  PGconn* conn = Postgres().Raw;
  int i = 0;
  for (auto _ : state) {
    // The number travels as text, and the server converts it to the integer column's type.
    const std::string key = std::to_string(i++);
    const char* values[] = {key.c_str(), "inserted"};
    PGresult* r =
        PQexecParams(conn, "INSERT INTO bench_ins (k, v) VALUES ($1, $2)", 2, nullptr, values, nullptr, nullptr, 0);
    // PQcmdTuples points into the result, so it is read before PQclear frees it.
    benchmark::DoNotOptimize(PQcmdTuples(r));
    PQclear(r);
  }
}
BENCHMARK(BM_DbInsert_PostgreSQL_Raw);

}  // namespace
