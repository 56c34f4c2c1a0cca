// The configuration repository against the raw sqlite3 and libpq statements
// of the same shape: a value read through a cached key (one value query) and
// through an uncached one (two node lookups and the value query), a value
// write (lookup and update), and reading every value of 10,000 user nodes
// (reported per node). SQLite works on a temporary file; the PostgreSQL
// benchmarks need OV_TEST_PG (a database of their own is made there) and are
// skipped without it.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ovBenchDatabase.h"
#include "config/ovConfigManager.h"
#include "platform/ovConfigurationSchema.h"
#include "platform/ovDatabase.h"

namespace {

namespace fs = std::filesystem;
using namespace ov::platform;

// ReadUsers_Ours and ReadUsers_Raw check their totals against this, and PerNode divides by it, so
// it must match what Fill writes.
constexpr int kUsers = 10000;

using ov::bench::Id;
// Filled to 32 characters: "BENCH", 26 zeros and the number 0.
const std::string kBenchId = Id("BENCH", 0);
const std::string kUsersId = Id("USERS", 0);

// Rows written directly, in one transaction: the bench measures reading.
void Fill(DbConnection& c) {
  // The inserts need the table, so the schema comes first.
  ApplyConfigurationSchema(c);
  DbTransaction tx(c, DbTransactionMode::Write);
  const auto insert = [&](const std::string& id, const std::string& parent, const std::string& name,
                          const std::string& type, const std::string& value) {
    ov::bench::InsertConfigRow(c, id, parent, name, type, value);
  };
  insert(kBenchId, "", "bench", "TREE", "");
  insert(kUsersId, kBenchId, "Users", "TREE", "");
  for (int i = 0; i < kUsers; ++i) {
    const std::string id = Id("USER", i);
    insert(id, kUsersId, "user" + std::to_string(i), "TREE", "");
    insert(Id("NAME", i), id, "Name", "UCS4STR", "User Number " + std::to_string(i));
    insert(Id("MAIL", i), id, "Mail", "UCS4STR", "user" + std::to_string(i) + "@example.org");
    insert(Id("ACTIVE", i), id, "Active", "BOOLEAN", "True");
  }
  tx.Commit();
}

// The statements the repository runs, written once for each engine.
struct Shapes {
  // Both constants below fill these by position, and all are strings, so a swapped pair would
  // still compile. The lookups select every column and their callers take column 0 as the ID, so
  // ID has to stay the table's first column.
  std::string NodeLookup, ValueLookup, Update, Children, Values;
};

// Placeholder numbers follow the order of the parameter list, since RawSqlite binds entry i to
// number i + 1. Nodes and values share one table; the test on DATATYPE 'TREE' tells them apart.
const Shapes kSqliteShapes{
    "SELECT * FROM ov_configuration WHERE KEYNAME = ?1 COLLATE NOCASE AND PARENTID = ?2 AND DATATYPE = 'TREE'",
    "SELECT * FROM ov_configuration WHERE KEYNAME = ?1 COLLATE NOCASE AND PARENTID = ?2 AND NOT DATATYPE = 'TREE'",
    "UPDATE ov_configuration SET KEYNAME = ?1, DATATYPE = ?2, KEYVALUE = ?3 WHERE ID = ?4",
    "SELECT ID,KEYNAME FROM ov_configuration WHERE PARENTID = ?1 AND DATATYPE = 'TREE'",
    "SELECT ID,DATATYPE,KEYNAME,KEYVALUE,DIMENSION,CHANGEUSER,CHANGEDATE FROM ov_configuration WHERE PARENTID = ?1 "
    "AND NOT(DATATYPE = 'TREE')"};

const Shapes kPostgresShapes{
    "SELECT * FROM ov_configuration WHERE upper(KEYNAME) = upper($1) AND PARENTID = $2 AND DATATYPE = 'TREE'",
    "SELECT * FROM ov_configuration WHERE upper(KEYNAME) = upper($1) AND PARENTID = $2 AND NOT DATATYPE = 'TREE'",
    "UPDATE ov_configuration SET KEYNAME = $1, DATATYPE = $2, KEYVALUE = $3 WHERE ID = $4",
    "SELECT ID,KEYNAME FROM ov_configuration WHERE PARENTID = $1 AND DATATYPE = 'TREE'",
    "SELECT ID,DATATYPE,KEYNAME,KEYVALUE,DIMENSION,CHANGEUSER,CHANGEDATE FROM ov_configuration WHERE PARENTID = $1 "
    "AND NOT(DATATYPE = 'TREE')"};

using ov::bench::RawDb;
using ov::bench::RawPostgres;
using ov::bench::RawSqlite;

// One engine's database with both ways into it, shared by all benchmarks of that engine. When Skip
// is set, Manager, Raw and Sql stay null.
struct Setup {
  std::string ConnectionString;
  std::unique_ptr<TovConfigManager> Manager;
  std::unique_ptr<RawDb> Raw;
  const Shapes* Sql = nullptr;
  std::string Skip;  // why the engine's benchmarks cannot run
  // The ID of the node "config", not of the value "Setting": it is passed as PARENTID when a value
  // below that node is looked up.
  std::string SettingId;
  std::function<void()> CleanUp;

  // Both connections are closed before CleanUp removes the folder or drops the database. Left to
  // the members' own destruction they would close only after this body, with the database already
  // gone. CleanUp is empty for a skipped engine.
  ~Setup() {
    Raw.reset();
    Manager.reset();
    if (CleanUp) CleanUp();
  }
  // Needs ConnectionString, Raw and Sql set and the rows of Fill in place. The manager's write has
  // to come first: it brings "config" into being, and the raw lookup after it throws from at(0)
  // when there is no such row.
  void Open() {
    Manager = std::make_unique<TovConfigManager>(false, ov::Utf8ToString(ConnectionString), u"ov_configuration");
    Manager->SetConfigValue(u"/bench/config", u"Setting", 1);
    SettingId = Raw->Query(Sql->NodeLookup, {"config", kBenchId}).at(0).at(0);
  }
};

std::unique_ptr<Setup> MakeSqlite() {
  auto made = std::make_unique<Setup>();
  Setup& s = *made;
  {
    std::string pattern = (fs::temp_directory_path() / "ovcmbench-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so pattern holds the real folder name only
    // from here on.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    const std::string folder = pattern;
    s.ConnectionString = "Provider=SQLite;Data Source=" + folder + "/config.db";
    Fill(*DbConnection::Open(ov::bench::NewSqlite(s.ConnectionString)));
    // RawSqlite opens without the create flag, so the file must already have been made by the Fill
    // above.
    s.Raw = std::make_unique<RawSqlite>(folder + "/config.db");
    s.Sql = &kSqliteShapes;
    s.CleanUp = [folder] { fs::remove_all(folder); };
    s.Open();
  }
  return made;
}

// Built at the first call and kept until the program ends, when ~Setup cleans up. Values written
// by one benchmark are therefore still there for the next.
Setup& Sqlite() {
  static const std::unique_ptr<Setup> setup = MakeSqlite();
  return *setup;
}

std::unique_ptr<Setup> MakePostgres() {
  auto made = std::make_unique<Setup>();
  Setup& s = *made;
  {
    DbSettings admin;
    // Returns a Setup that holds nothing but the reason in Skip. Past this point OV_TEST_PG is
    // known to be set, so conninfo is not null.
    if (!ov::bench::ReadPgAdmin(admin, s.Skip)) return made;
    const char* conninfo = std::getenv("OV_TEST_PG");
    // The process id keeps the databases of simultaneous runs on one machine apart.
    const std::string database = "ovcmbench_" + std::to_string(getpid());
    // Set before the filling, so that an exception from Fill or Open still drops the database
    // through ~Setup.
    s.CleanUp = ov::bench::CreatePgDatabase(admin, database);
    DbSettings own = admin;
    own.Database = database;
    Fill(*DbConnection::Open(own));
    s.ConnectionString = ov::bench::PgConnectionString(admin, database);
    // libpq lets the last of a repeated keyword win, so this dbname overrides one given in
    // OV_TEST_PG.
    s.Raw = std::make_unique<RawPostgres>(std::string(conninfo) + " dbname=" + database);
    s.Sql = &kPostgresShapes;
    s.Open();
  }
  return made;
}

Setup& Postgres() {
  static const std::unique_ptr<Setup> setup = MakePostgres();
  return *setup;
}

// Must be asked before Manager, Raw or Sql is touched, as they are null for a skipped engine.
bool Usable(benchmark::State& state, Setup& s) { return ov::bench::Usable(state, s.Skip); }

// --- Reading one value --------------------------------------------------------------

void GetCached_Ours(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!Usable(state, s)) return;
  for (auto _ : state) benchmark::DoNotOptimize(s.Manager->GetConfigValue(u"/bench/config", u"Setting", 0, false));
}

void GetCached_Raw(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!Usable(state, s)) return;
  // The parent's ID is already known from Open, which leaves a single query, the counterpart of a
  // cached key.
  for (auto _ : state) benchmark::DoNotOptimize(s.Raw->Query(s.Sql->ValueLookup, {"Setting", s.SettingId}));
}

void GetUncached_Ours(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!Usable(state, s)) return;
  s.Manager->CacheEnabled = false;
  for (auto _ : state) benchmark::DoNotOptimize(s.Manager->GetConfigValue(u"/bench/config", u"Setting", 0, false));
  // The manager is shared, so a cache left off would make a later GetCached_Ours measure the
  // uncached path.
  s.Manager->CacheEnabled = true;
}

void GetUncached_Raw(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!Usable(state, s)) return;
  for (auto _ : state) {
    // Walks the path one level at a time, each ID found being the parent of the next lookup.
    const std::string bench = s.Raw->Query(s.Sql->NodeLookup, {"bench", ""}).at(0).at(0);
    const std::string config = s.Raw->Query(s.Sql->NodeLookup, {"config", bench}).at(0).at(0);
    benchmark::DoNotOptimize(s.Raw->Query(s.Sql->ValueLookup, {"Setting", config}));
  }
}

// --- Writing one value --------------------------------------------------------------

void Set_Ours(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!Usable(state, s)) return;
  int i = 0;
  // Within a run each pass writes a new number: 1, 2, 3 and so on.
  for (auto _ : state) benchmark::DoNotOptimize(s.Manager->SetConfigValue(u"/bench/config", u"Counter", ++i));
}

void Set_Raw(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!Usable(state, s)) return;
  // The raw statement only updates, so its row has to exist beforehand; made outside the loop, it
  // is not timed.
  s.Manager->SetConfigValue(u"/bench/config", u"RawCounter", 0);
  int i = 0;
  for (auto _ : state) {
    const auto rows = s.Raw->Query(s.Sql->ValueLookup, {"RawCounter", s.SettingId});
    s.Raw->Exec(s.Sql->Update, {"RawCounter", "INT", std::to_string(++i), rows.at(0).at(0)});
  }
}

// --- Every value of 10,000 user nodes -----------------------------------------------------

void PerNode(benchmark::State& state) {
  // The flags multiply by the iterations, divide by the time and invert the result, giving seconds
  // per node: a pass of 50 ms over 10,000 nodes shows as 5 microseconds.
  state.counters["per_node"] = benchmark::Counter(
      kUsers, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ReadUsers_Ours(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!Usable(state, s)) return;
  for (auto _ : state) {
    TConfigNodes users;
    s.Manager->GetRecursiveChildNodes(u"/bench/Users", users, true, true, false);
    std::size_t values = 0;
    TProperties props;
    for (const TConfigNode& user : users) {
      s.Manager->GetNodeProperties(user.Key, props, true, false, false, u"", "", false, true, false);
      // props is reused, so the sum comes out right only if each call leaves just that user's
      // values in it: Name, Mail and Active, 3 * 10,000 = 30,000 in all.
      values += props.size();
    }
    if (users.size() != kUsers || values != 3 * kUsers) state.SkipWithError("not every user was read");
  }
  PerNode(state);
}

void ReadUsers_Raw(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!Usable(state, s)) return;
  for (auto _ : state) {
    std::size_t values = 0;
    // One query for the list and one for each user, 10,001 a pass.
    for (const auto& user : s.Raw->Query(s.Sql->Children, {kUsersId}))
      values += s.Raw->Query(s.Sql->Values, {user.at(0)}).size();
    if (values != 3 * kUsers) state.SkipWithError("not every user was read");
  }
  PerNode(state);
}

// The engine is passed as a function, not as a Setup, so its database is made only when one of its
// benchmarks runs.
BENCHMARK_CAPTURE(GetCached_Ours, SQLite, &Sqlite);
BENCHMARK_CAPTURE(GetCached_Raw, SQLite, &Sqlite);
BENCHMARK_CAPTURE(GetUncached_Ours, SQLite, &Sqlite);
BENCHMARK_CAPTURE(GetUncached_Raw, SQLite, &Sqlite);
BENCHMARK_CAPTURE(Set_Ours, SQLite, &Sqlite);
BENCHMARK_CAPTURE(Set_Raw, SQLite, &Sqlite);
// The fixed count replaces the library's own choice of iterations; two passes already read 20,000
// users.
BENCHMARK_CAPTURE(ReadUsers_Ours, SQLite, &Sqlite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(ReadUsers_Raw, SQLite, &Sqlite)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_CAPTURE(GetCached_Ours, PostgreSQL, &Postgres);
BENCHMARK_CAPTURE(GetCached_Raw, PostgreSQL, &Postgres);
BENCHMARK_CAPTURE(GetUncached_Ours, PostgreSQL, &Postgres);
BENCHMARK_CAPTURE(GetUncached_Raw, PostgreSQL, &Postgres);
BENCHMARK_CAPTURE(Set_Ours, PostgreSQL, &Postgres);
BENCHMARK_CAPTURE(Set_Raw, PostgreSQL, &Postgres);
BENCHMARK_CAPTURE(ReadUsers_Ours, PostgreSQL, &Postgres)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(ReadUsers_Raw, PostgreSQL, &Postgres)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
