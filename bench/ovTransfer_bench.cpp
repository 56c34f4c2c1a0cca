// Export and import of a subtree of 10,000 values (1,000 nodes of ten values
// each) against raw sqlite3 and libpq statements of the same shape: for the
// export the one recursive query of the subtree and its rows written to a
// file; for the import one transaction inserting the same node and value
// rows under random ids, as ours are. Reported per value. SQLite works on a temporary file; the PostgreSQL
// benchmarks need OV_TEST_PG (a database of their own is made there) and are
// skipped without it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ovBenchDatabase.h"
#include "config/ovConfigManager.h"
#include "platform/ovConfigurationSchema.h"
#include "platform/ovDatabase.h"
#include "tests/transfer/ovExchangeSamples.h"

namespace {

namespace fs = std::filesystem;
using namespace ov::platform;

// The subtree has 1,000 node rows and 10,000 value rows, 11,000 in all, which is the count
// Export_Raw checks for. The reported time is divided by the 10,000 values only, so the cost of
// the node rows is spread over them.
constexpr int kNodes = 1000;
constexpr int kValuesPerNode = 10;
constexpr int kValues = kNodes * kValuesPerNode;

using ov::bench::Id;

// Fill stores the tree under these ids, and the raw statements start from them without looking up
// a path: Export_Raw binds kSourceId as the subtree's top, Import_Raw hangs its new roots below
// kRootId.
const std::string kRootId = Id("XBENCH", 0);
const std::string kSourceId = Id("XSOURCE", 0);

// The value rows of one node: ten values of the kinds a configuration holds.
std::vector<std::array<std::string, 3>> NodeValues(int node) {
  std::vector<std::array<std::string, 3>> values;
  for (int v = 0; v < kValuesPerNode; ++v) {
    const std::string name = "Value" + std::to_string(v);
    // The ten values cycle through three types: 0, 3, 6 and 9 are texts, 1, 4 and 7 integers, 2, 5
    // and 8 booleans. Value 4 of node 12 is the integer 12 * 100 + 4 = 1204; of the booleans, 2
    // and 8 are "True" and 5 is "False".
    switch (v % 3) {
      case 0: values.push_back({name, "UCS4STR", "text of node " + std::to_string(node) + " value " + std::to_string(v)}); break;
      case 1: values.push_back({name, "INT", std::to_string(node * 100 + v)}); break;
      default: values.push_back({name, "BOOLEAN", v % 2 == 0 ? "True" : "False"}); break;
    }
  }
  return values;
}

// Lays down the schema, then writes the source tree in one write transaction, each parent before
// its children. The rows become the paths /xbench/Src/node0 to node999 that the benchmarks export.
void Fill(DbConnection& c) {
  ApplyConfigurationSchema(c);
  DbTransaction tx(c, DbTransactionMode::Write);
  const auto insert = [&](const std::string& id, const std::string& parent, const std::string& name,
                          const std::string& type, const std::string& value) {
    ov::bench::InsertConfigRow(c, id, parent, name, type, value);
  };
  insert(kRootId, "", "xbench", "TREE", "");
  insert(kSourceId, kRootId, "Src", "TREE", "");
  for (int n = 0; n < kNodes; ++n) {
    const std::string node = Id("XNODE", n);
    insert(node, kSourceId, "node" + std::to_string(n), "TREE", "");
    int v = 0;
    // The value's index goes into the id's prefix and the node's number into its counter, so value
    // 3 of node 12 is Id("XVAL3_", 12). The underscore marks where the index ends.
    for (const auto& [name, type, text] : NodeValues(n)) insert(Id("XVAL" + std::to_string(v++) + "_", n), node, name, type, text);
  }
  tx.Commit();
}

// The statements of the same shape, written once for each engine.
struct Shapes {
  // The two constants below fill these members by position, so a new statement has to be added at
  // the same place in both.
  std::string Subtree, InsertNode, InsertValue, Begin, Commit;
};

// The recursive part collects the nodes below the bound root; UNION drops ids already found, so it
// would end even on a cycle of parents. The outer query then takes the children of the root and of
// each collected node, which leaves out the root's own row. Export_Raw reads the columns by
// position: 2 is the type, 3 the name, 4 the value. BEGIN IMMEDIATE takes SQLite's write lock at
// the start instead of at the first insert.
const Shapes kSqliteShapes{
    "WITH RECURSIVE sub(ID) AS (SELECT ID FROM ov_configuration WHERE PARENTID = ?1 AND DATATYPE = 'TREE' UNION "
    "SELECT c.ID FROM ov_configuration c JOIN sub s ON c.PARENTID = s.ID WHERE c.DATATYPE = 'TREE') SELECT "
    "ID,PARENTID,DATATYPE,KEYNAME,KEYVALUE,DIMENSION,CHANGEUSER,CHANGEDATE FROM ov_configuration WHERE (PARENTID = ?1 "
    "OR PARENTID IN (SELECT ID FROM sub))",
    "INSERT INTO ov_configuration (ID,PARENTID,KEYNAME,DATATYPE,KEYVALUE,CHANGEUSER,CHANGEDATE) VALUES "
    "(?1,?2,?3,'TREE','','',?4)",
    "INSERT INTO ov_configuration (ID,PARENTID,KEYNAME,DATATYPE,KEYVALUE) VALUES (?1,?2,?3,?4,?5)",
    "BEGIN IMMEDIATE", "COMMIT"};

// Same statements with PostgreSQL's numbered parameters. The change date is bound as a string,
// hence the cast to timestamp, and the transaction starts with a plain BEGIN, since IMMEDIATE is
// SQLite's word.
const Shapes kPostgresShapes{
    "WITH RECURSIVE sub(ID) AS (SELECT ID FROM ov_configuration WHERE PARENTID = $1 AND DATATYPE = 'TREE' UNION "
    "SELECT c.ID FROM ov_configuration c JOIN sub s ON c.PARENTID = s.ID WHERE c.DATATYPE = 'TREE') SELECT "
    "ID,PARENTID,DATATYPE,KEYNAME,KEYVALUE,DIMENSION,CHANGEUSER,CHANGEDATE FROM ov_configuration WHERE (PARENTID = $1 "
    "OR PARENTID IN (SELECT ID FROM sub))",
    "INSERT INTO ov_configuration (ID,PARENTID,KEYNAME,DATATYPE,KEYVALUE,CHANGEUSER,CHANGEDATE) VALUES "
    "($1,$2,$3,'TREE','',''," "CAST($4 AS timestamp))",
    "INSERT INTO ov_configuration (ID,PARENTID,KEYNAME,DATATYPE,KEYVALUE) VALUES ($1,$2,$3,$4,$5)", "BEGIN",
    "COMMIT"};

// Everything one engine's benchmarks share: a filled database, opened once through the
// configuration manager and once through the raw client, and the exported document that the
// imports read.
struct Setup {
  std::string Folder;  // the documents
  std::unique_ptr<TovConfigManager> Manager;
  std::unique_ptr<ov::bench::RawDb> Raw;
  const Shapes* Sql = nullptr;
  // Why this engine cannot be measured, empty when the set-up went through. Each benchmark passes
  // it to Usable before it touches the other members.
  std::string Skip;
  std::function<void()> CleanUp;
  // Counts on across benchmarks, as Import_Ours and Import_Raw both raise it. Run one after the
  // other with five iterations each, they use 1 to 5 and 6 to 10.
  long Round = 0;  // each import goes to a root of its own

  // Both connections must be closed before CleanUp runs, because PostgreSQL refuses to drop a
  // database that still has sessions. CleanUp is empty when the set-up stopped early.
  ~Setup() {
    Raw.reset();
    Manager.reset();
    if (CleanUp) CleanUp();
  }
  String Document() const { return ov::Utf8ToString(Folder + "/subtree.xml"); }
  // Needs a database that Fill has already written. The export here is not timed: it produces the
  // document for Import_Ours, and a failure is kept in Skip.
  void Open(const std::string& connection) {
    Manager = std::make_unique<TovConfigManager>(false, ov::Utf8ToString(connection), u"ov_configuration");
    Manager->BackupChanges = false;
    if (!Manager->Export(u"/xbench/Src", Document(), true, false, u"", u"", u"", false, ovCE_UTF8, nullptr, nullptr,
                         ovPDT_PlainText, false, "", false, u"", ovEFV_V1_5))
      Skip = "export failed: " + ov::StringToUtf8(Manager->Message());
  }
};

std::string TempFolder() {
  // mkdtemp writes the unique name over the six X characters in place, so it needs this writable
  // string. Without a folder there is nothing to measure, so failure ends the process.
  std::string pattern = (fs::temp_directory_path() / "ovxferbench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// The order matters: the folder first, then the filled database file, then the raw and the
// manager's connections to that same file, and the exporting Open last.
std::unique_ptr<Setup> MakeSqlite() {
  auto s = std::make_unique<Setup>();
  s->Folder = TempFolder();
  const std::string connection = "Provider=SQLite;Data Source=" + s->Folder + "/config.db";
  Fill(*DbConnection::Open(ov::bench::NewSqlite(connection)));
  s->Raw = std::make_unique<ov::bench::RawSqlite>(s->Folder + "/config.db");
  s->Sql = &kSqliteShapes;
  s->CleanUp = [folder = s->Folder] { fs::remove_all(folder); };
  s->Open(connection);
  return s;
}

std::unique_ptr<Setup> MakePostgres() {
  auto s = std::make_unique<Setup>();
  DbSettings admin;
  // An early return leaves only Skip to go by: Manager, Raw and Sql are still null and there is no
  // folder to remove.
  if (!ov::bench::ReadPgAdmin(admin, s->Skip)) return s;
  s->Folder = TempFolder();
  // The process id in the name keeps two runs at the same time out of each other's database.
  const std::string database = "ovxferbench_" + std::to_string(getpid());
  const std::function<void()> drop = ov::bench::CreatePgDatabase(admin, database);
  DbSettings own = admin;
  own.Database = database;
  Fill(*DbConnection::Open(own));
  // The database name is appended as one more keyword, so OV_TEST_PG has to be a keyword=value
  // connection string and not a URI.
  s->Raw = std::make_unique<ov::bench::RawPostgres>(std::string(std::getenv("OV_TEST_PG")) + " dbname=" + database);
  s->Sql = &kPostgresShapes;
  s->CleanUp = [drop, folder = s->Folder] {
    drop();
    fs::remove_all(folder);
  };
  s->Open(ov::bench::PgConnectionString(admin, database));
  return s;
}

// Built on the first call and shared by the SQLite benchmarks that follow; its destructor cleans
// up at process exit. A run filtered to one engine never sets up the other.
Setup& Sqlite() {
  static const std::unique_ptr<Setup> setup = MakeSqlite();
  return *setup;
}

Setup& Postgres() {
  static const std::unique_ptr<Setup> setup = MakePostgres();
  return *setup;
}

void PerValue(benchmark::State& state) {
  // The counter is multiplied by the iterations, divided by the time and then inverted, which
  // gives seconds per value. Five iterations in 0.5 s are 50,000 values at 100,000 a second, shown
  // as 10 microseconds.
  state.counters["per_value"] =
      benchmark::Counter(kValues, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// --- Export ------------------------------------------------------------------------

void Export_Ours(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!ov::bench::Usable(state, s.Skip)) return;
  // A file apart from Document(), so the export being timed does not overwrite what Import_Ours
  // reads.
  const String file = ov::Utf8ToString(s.Folder + "/ours.xml");
  for (auto _ : state) {
    if (!s.Manager->Export(u"/xbench/Src", file, true, false, u"", u"", u"", false, ovCE_UTF8, nullptr, nullptr,
                           ovPDT_PlainText, false, "", false, u"", ovEFV_V1_5))
      state.SkipWithError("export failed");
  }
  PerValue(state);
}

// What the export reads, without a document: the shared subtree reader.
void Export_ReadOnly(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!ov::bench::Usable(state, s.Skip)) return;
  for (auto _ : state) {
    // Declared inside the loop so that each pass starts from an empty result and also pays for
    // releasing it.
    TConfigSubtreeNodes nodes;
    if (!s.Manager->GetSubtreeNodes(u"/xbench/Src", nodes, true)) state.SkipWithError("read failed");
  }
  PerValue(state);
}

void Export_Raw(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!ov::bench::Usable(state, s.Skip)) return;
  const std::string file = s.Folder + "/raw.txt";
  for (auto _ : state) {
    const auto rows = s.Raw->Query(s.Sql->Subtree, {kSourceId});
    std::string text;
    for (const auto& row : rows) text += row[3] + '\t' + row[2] + '\t' + row[4] + '\n';
    // The temporary stream is closed at the end of the statement, so flushing to the file counts
    // in the time.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    if (rows.size() != kNodes + kValues) state.SkipWithError("not every row was read");
  }
  PerValue(state);
}

// --- Import ------------------------------------------------------------------------

void Import_Ours(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!ov::bench::Usable(state, s.Skip)) return;
  for (auto _ : state) {
    String info;
    // A fresh root such as /xbench/Ours1 makes each pass insert new nodes rather than meet those
    // of the pass before.
    const String root = u"/xbench/Ours" + ov::IntToStr(++s.Round);
    if (!s.Manager->Import(root, s.Document(), info, nullptr, false, false, true, false, false))
      state.SkipWithError("import failed");
  }
  PerValue(state);
}

// Ids like ours: 32 random hexadecimal digits, so that the rows land all
// over the key's index as ours do.
class RandomIds {
 public:
  std::string Next() {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string id(32, '0');
    for (int half = 0; half < 2; ++half) {
      // One 64-bit draw gives 16 digits, lowest four bits first, so a number ending in hexadecimal
      // A3 starts its half with "3A". Two draws fill the 32 digits.
      std::uint64_t bits = FEngine();
      for (int i = 0; i < 16; ++i, bits >>= 4) id[static_cast<std::size_t>(half * 16 + i)] = kHex[bits & 0xF];
    }
    return id;
  }

 private:
  // Seeded anew for each object: a fixed seed would repeat the same ids in the next benchmark call
  // and collide with the rows already in the table.
  std::mt19937_64 FEngine{std::random_device{}()};
};

void Import_Raw(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!ov::bench::Usable(state, s.Skip)) return;
  RandomIds ids;
  for (auto _ : state) {
    const long round = ++s.Round;
    const std::string root = ids.Next();
    // One transaction holds 11,001 inserts: the round's root, 1,000 nodes and 10,000 values.
    // Making the ids and value texts is timed along with them.
    s.Raw->Exec(s.Sql->Begin, {});
    s.Raw->Exec(s.Sql->InsertNode, {root, kRootId, "Raw" + std::to_string(round), "2024-01-01 12:00:00"});
    for (int n = 0; n < kNodes; ++n) {
      const std::string node = ids.Next();
      s.Raw->Exec(s.Sql->InsertNode, {node, root, "node" + std::to_string(n), "2024-01-01 12:00:00"});
      for (const auto& [name, type, text] : NodeValues(n))
        s.Raw->Exec(s.Sql->InsertValue, {ids.Next(), node, name, type, text});
    }
    s.Raw->Exec(s.Sql->Commit, {});
  }
  PerValue(state);
}

// --- Hostile documents -----------------------------------------------------------

// One call on a hostile document against an empty SQLite tree; the label
// tells whether it was refused and why. Run each alone (bench/README.md):
// peak_MiB is the process's peak resident memory after the call,
// built_MiB the peak before it, from building the document.
enum class Hostile { Bundle, Values, Nested, Details, NearBudget };

// The peak resident memory of this process so far, in MiB.
double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

// Builds the document and an empty tree of its own, then times a single call. The peak never falls
// during a process, so a case run after a larger one would report the larger one's memory.
void Hostile_Call(benchmark::State& state, Hostile Case) {
  const std::string folder = TempFolder();
  const std::string connection = "Provider=SQLite;Data Source=" + folder + "/config.db";
  ApplyConfigurationSchema(*DbConnection::Open(ov::bench::NewSqlite(connection)));
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  std::string bytes, name = "hostile.xml";
  switch (Case) {
    // The comma makes both assignments part of this case: the bundle is the one document saved
    // under a .zip name.
    case Hostile::Bundle: bytes = ov::test::PackedValuesBundle("/xbench/Evil", 10, 4, 64 * kMiB), name = "hostile.zip"; break;
    case Hostile::Values: bytes = ov::test::PackedValuesDocument("/xbench/Evil", 4, 64 * kMiB); break;
    case Hostile::Nested:
    case Hostile::Details: bytes = Case == Hostile::Nested ? ov::test::NestedNodesDocument("/xbench/Evil", 255, 120, 200000)
                                                        : ov::test::NestedNodesDocument("/xbench/Evil", 20000, 10, 0);
      break;
    case Hostile::NearBudget: bytes = ov::test::PackedValuesDocument("/xbench/Big", 3, 64 * kMiB); break;
  }
  const String file = ov::Utf8ToString(folder + "/" + name);
  // The temporary stream closes here, so the whole document is in the file before the manager
  // opens it. The string itself stays in memory and is part of both peaks.
  std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
  TovConfigManager cm(false, ov::Utf8ToString(connection), u"ov_configuration");
  state.counters["built_MiB"] = PeakMiB();
  bool done = false;
  for (auto _ : state) {
    String info;
    // For Details the call's own result is dropped and an empty message counts as accepted; the
    // other cases go by what Import returns.
    done = Case == Hostile::Details ? (cm.GetPackageDetails(file, true), cm.Message().empty())
                                    : cm.Import(u"", file, info, nullptr, false, false, true, false, false);
  }
  state.counters["peak_MiB"] = PeakMiB();
  state.counters["document_KB"] = static_cast<double>(bytes.size()) / 1024;
  state.SetLabel(done ? "accepted" : "refused: " + ov::StringToUtf8(ov::Copy(cm.Message(), 1, 60)));
  fs::remove_all(folder);
}

// The engine is passed as a function, so registering creates no database. Exports are registered
// before imports and so read the table before the imports enlarge it. Real time is used because
// waiting for the disk does not show as CPU time.
BENCHMARK_CAPTURE(Export_Ours, SQLite, &Sqlite)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(Export_ReadOnly, SQLite, &Sqlite)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(Export_Raw, SQLite, &Sqlite)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(Import_Ours, SQLite, &Sqlite)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(Import_Raw, SQLite, &Sqlite)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Here much of the work happens in the server's process, which this process's CPU time would miss
// altogether.
BENCHMARK_CAPTURE(Export_Ours, PostgreSQL, &Postgres)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(Export_ReadOnly, PostgreSQL, &Postgres)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(Export_Raw, PostgreSQL, &Postgres)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(Import_Ours, PostgreSQL, &Postgres)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(Import_Raw, PostgreSQL, &Postgres)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One iteration only: a second import would find the first one's nodes in the tree, and the memory
// peak belongs to a single call.
BENCHMARK_CAPTURE(Hostile_Call, Bundle, Hostile::Bundle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(Hostile_Call, Values, Hostile::Values)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(Hostile_Call, Nested, Hostile::Nested)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(Hostile_Call, Details, Hostile::Details)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(Hostile_Call, NearBudget, Hostile::NearBudget)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
