#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/ovChildProcess.h"
#include "support/ovDaemonInstance.h"
#include "support/ovHttpTestClient.h"
#include "support/ovLargeTree.h"
#include "support/ovScopedEnv.h"

namespace {

using namespace ov::test;
using namespace std::chrono_literals;

class SetupProgram : public ::testing::TestWithParam<TestEngine> {};

TEST_P(SetupProgram, LoadsValuesIntoTheTreeAndRefusesMalformedLines) {
  DaemonInstance instance(GetParam());
  TempFolder files;
  const auto good = files.Write("good.tsv",
                                "# comment\n\n/orven/Permissions/Users/alice\teMail\tSTRING\talice@example.org\r\n"
                                "/orven/Permissions/Users/alice\tLocked\tBOOLEAN\tFalse\n");
  instance.LoadTree(good);
  auto db = instance.Database().Connect();
  const auto rows = db->Query("SELECT KEYNAME, DATATYPE, KEYVALUE FROM ov_configuration WHERE KEYNAME = 'eMail'");
  ASSERT_EQ(rows.Rows.size(), 1u);
  EXPECT_EQ(rows.Text(0, "KEYVALUE"), "alice@example.org");
  EXPECT_EQ(rows.Text(0, "DATATYPE"), "STRING");

  const auto bad = files.Write("bad.tsv", "/orven/x\tonly-two-fields\n");
  try {
    instance.LoadTree(bad);
    FAIL() << "a malformed line was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("bad.tsv:1: expected 4 tab-separated fields"), std::string::npos) << e.what();
  }
}

// Runs the load of File on Instance; the exit code, Output gets what the
// program printed.
int LoadExitCode(DaemonInstance& instance, const std::string& file, std::string& output) {
  try {
    instance.LoadTree(file);
    return 0;
  } catch (const std::runtime_error& e) {
    output = e.what();
    return output.rfind("ovkelsrv-setup failed (1)", 0) == 0 ? 1 : -1;
  }
}

std::int64_t ValueRows(DaemonInstance& instance) {
  return instance.Database().Connect()->Query("SELECT count(*) AS n FROM ov_configuration WHERE DATATYPE <> 'TREE'").Int(0, "N");
}

TEST_P(SetupProgram, AFileWithABadLineIsRefusedWholeWithEveryBadLineNamed) {
  DaemonInstance instance(GetParam());
  const std::int64_t before = ValueRows(instance);
  const struct {
    const char* Line;
    const char* Message;
  } cases[] = {
      {"/orven/T\tA\tNOTYPE\t1", "unknown type word \"NOTYPE\""},
      {"/orven/T\tA\tINT\tabc", "the value \"abc\" is no INT"},
      {"/orven/T\tA\tINT\t2147483648", "the value \"2147483648\" is no INT"},
      {"/orven/T\tA\tBYTE\t-1", "the value \"-1\" is no BYTE"},
      {"/orven/Permissions/Users/bob\tLocked\tBOOLEAN\tTure", "the value \"Ture\" is no BOOLEAN (True or False)"},
      {"/orven/T\tA\tDOUBLE\t1,5", "the value \"1,5\" is no DOUBLE"},
      {"/orven/T\tA\tDATE\t2023-02-29", "the value \"2023-02-29\" is no DATE"},
      {"/orven/T\tA\tDATE\t29.02.2024", "the value \"29.02.2024\" is no DATE"},
      {"/orven/T\tA\tBINARY\tnot base64!", "the value \"not base64!\" is no Base64 text"},
      {"/orven/T\tA\tNULL\t", "unknown type word \"NULL\""},
      {"/\tA\tSTRING\tx", "the root of the tree holds no values"},
      {"/orven//T\tA\tSTRING\tx", "the node path \"/orven//T\" has an empty name in it"},
      {"/orven/T\t \tSTRING\tx", "the value name is empty"},
      {"/orven/T\tA\tSTRING", "expected 4 tab-separated fields"},
      {"/orven/T\tA\tSTRING\tbroken \xC3(", "the line is not UTF-8 text"},
  };
  TempFolder files;
  // A good line first: it must not be written either.
  std::string text = "/orven/Good\tA\tSTRING\tkept out\n";
  for (const auto& c : cases) text += std::string(c.Line) + "\n";
  const std::string file = files.Write("bad.tsv", text);
  std::string output;
  ASSERT_EQ(LoadExitCode(instance, file, output), 1) << output;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_NE(output.find("bad.tsv:" + std::to_string(i + 2) + ": " + cases[i].Message), std::string::npos)
        << cases[i].Line << "\n" << output;
  EXPECT_NE(output.find("bad.tsv: " + std::to_string(std::size(cases)) + " lines refused, nothing loaded"),
            std::string::npos)
      << output;
  EXPECT_EQ(ValueRows(instance), before);
}

TEST_P(SetupProgram, ALineTheDatabaseRefusesLeavesNothingOfTheFile) {
  DaemonInstance instance(GetParam());
  const std::int64_t before = ValueRows(instance);
  {
    auto db = instance.Database().Connect();
    if (GetParam() == TestEngine::SQLite) {
      db->Exec("CREATE TRIGGER refuse BEFORE INSERT ON ov_configuration WHEN NEW.KEYNAME = 'Poison' "
               "BEGIN SELECT RAISE(ABORT, 'poisoned value'); END");
    } else {
      db->Exec("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'poisoned value'; END $$ "
               "LANGUAGE plpgsql");
      db->Exec("CREATE TRIGGER refuse BEFORE INSERT ON ov_configuration FOR EACH ROW WHEN (NEW.KEYNAME = 'Poison') "
               "EXECUTE FUNCTION refuse()");
    }
  }
  TempFolder files;
  const std::string file = files.Write("load.tsv",
                                       "/orven/Load/A\tOne\tINT\t1\n"
                                       "/orven/Load/B\tTwo\tSTRING\ttwo\n"
                                       "/orven/Load/B\tPoison\tSTRING\tp\n"
                                       "/orven/Load/C\tThree\tSTRING\tthree\n");
  std::string output;
  ASSERT_EQ(LoadExitCode(instance, file, output), 1) << output;
  EXPECT_NE(output.find("load.tsv:3: "), std::string::npos) << output;
  EXPECT_NE(output.find("poisoned value"), std::string::npos) << output;
  EXPECT_NE(output.find("nothing loaded"), std::string::npos) << output;
  EXPECT_EQ(ValueRows(instance), before);
  EXPECT_EQ(instance.Database().Connect()->Query("SELECT count(*) AS n FROM ov_configuration WHERE KEYNAME = 'Load'").Int(0, "N"), 0);
}

TEST_P(SetupProgram, LoadsEveryTypeWordAsTheDaemonReadsIt) {
  DaemonInstance instance(GetParam());
  const struct {
    const char* Name;
    const char* Word;
    const char* Value;
    const char* Stored;  // the type word in the row
  } cases[] = {
      {"S", "STRING", "any text, even \"Ture\"", "STRING"},
      {"W", "ucs2str", "", "UCS2STR"},
      {"B1", "BOOLEAN", "True", "BOOLEAN"},
      {"B2", "Bool", "false", "BOOLEAN"},
      {"I1", "INT", "-2147483648", "INT"},
      {"I2", "SHORTINT", "-128", "SHORTINT"},
      {"I3", "WORD", "65535", "WORD"},
      {"I4", "LONGWORD", "4294967295", "LONGWORD"},
      {"I5", "INT64", "9223372036854775807", "INT64"},
      {"R1", "DOUBLE", "-1.5", "DOUBLE"},
      {"R2", "CURRENCY", "12.3456", "CURRENCY"},
      {"R3", "FLOAT", "2.5e3", "FLOAT"},
      {"D1", "DATE", "2024-02-29", "DATE"},
      {"D2", "DATE", "2024-02-29 23:59:59", "DATE"},
      {"D3", "TIME", "12:30:00", "TIME"},
      {"X", "BINARY", "QUJD", "BINARY"},
  };
  TempFolder files;
  std::string text;
  for (const auto& c : cases) text += std::string("/orven/Types\t") + c.Name + "\t" + c.Word + "\t" + c.Value + "\n";
  std::string output;
  ASSERT_EQ(LoadExitCode(instance, files.Write("types.tsv", text), output), 0) << output;
  auto db = instance.Database().Connect();
  for (const auto& c : cases) {
    const ov::platform::DbParam name[] = {{"N", std::string(c.Name)}};
    const auto row = db->Query("SELECT DATATYPE, KEYVALUE FROM ov_configuration WHERE KEYNAME = :N", name);
    ASSERT_EQ(row.Rows.size(), 1u) << c.Name;
    EXPECT_EQ(row.Text(0, "DATATYPE"), c.Stored) << c.Name;
    EXPECT_EQ(row.Text(0, "KEYVALUE"), c.Value) << c.Name;
  }
}

// The status page's style sheet comes from the root the program prepared.
TEST_P(SetupProgram, TheStatusPageFindsItsStyleSheet) {
  DaemonInstance instance(GetParam());
  const std::string css = ReadFileBytes(instance.Root() + "/sys/pub/ovquentarsrv.css");
  EXPECT_NE(css.find("#splashbox"), std::string::npos) << css;
  instance.Start();
  EXPECT_NE(instance.Get("/").Body.find("href=\"/pub/ovquentarsrv.css\""), std::string::npos);
  const HttpResult r = instance.Get("/pub/ovquentarsrv.css");
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Body, css);
  EXPECT_EQ(instance.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, SetupProgram, ::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                         [](const auto& info) { return std::string(TestEngineName(info.param)); });

// The program on a root of the test's own, without a database of the tests.
class SetupCommandLine : public ::testing::Test {
 protected:
  SetupCommandLine() : FRoot("ORVENSYS", Root.File("root")), FRegistry("ORVENREG", Root.File("registry")) {
    std::filesystem::create_directories(Root.File("registry"));
  }
  // The exit code; Output gets standard output and error.
  int Run(const std::vector<std::string>& args, std::string* output = nullptr,
          std::chrono::milliseconds timeout = 60s) {
    ChildProcess setup(ov::test::SetupProgram(), args, ChildProcess::Output::PipeAll);
    const int rc = setup.Wait(timeout);
    if (output) *output = setup.ReadOutput();
    return rc;
  }

  TempFolder Root;

 private:
  ScopedEnv FRoot, FRegistry;
};

TEST_F(SetupCommandLine, HelpPrintsTheUsageAndTouchesNothing) {
  for (const char* help : {"--help", "-h"}) {
    std::string out;
    EXPECT_EQ(Run({help}, &out), 0) << help;
    EXPECT_EQ(out.rfind("usage: ovkelsrv-setup [--root=<folder>] [--new-database] [--load=<file>]\n", 0), 0u) << out;
    EXPECT_NE(out.find("--load=<file>"), std::string::npos) << out;
  }
  EXPECT_EQ(Run({"--help", "--root=" + Root.File("other")}), 0);
  EXPECT_FALSE(Root.Exists("root"));
  EXPECT_FALSE(Root.Exists("other"));
}

TEST_F(SetupCommandLine, AWrongCommandLineEndsWithCodeTwoBeforeAnyWork) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--hepl"}, "unknown argument --hepl"},
      {{"file.tsv"}, "unknown argument file.tsv"},
      {{"--root"}, "unknown argument --root"},
      {{"--root="}, "--root= needs a value"},
      {{"--load=a.tsv", "--load=b.tsv"}, "--load= given twice"},
      {{"--load=x.tsv", "--port=4410"}, "unknown argument --port=4410"},
  };
  for (const auto& c : cases) {
    std::string errors;
    EXPECT_EQ(Run(c.args, &errors), 2) << c.message;
    EXPECT_EQ(errors.rfind("ovkelsrv-setup: " + std::string(c.message) + "\n\nusage: ", 0), 0u) << errors;
  }
  EXPECT_FALSE(Root.Exists("root"));
}

TEST_F(SetupCommandLine, PreparesARootAndKeepsWhatItFinds) {
  std::string out;
  ASSERT_EQ(Run({}, &out), 0) << out;
  EXPECT_NE(out.find("installation root " + Root.File("root") + "/ ready (SQLite)"), std::string::npos) << out;
  for (const char* sub : {"cfg/ovsyscfg.udl", "cfg/ovkelsrv.db", "log", "sys/pub/ovquentarsrv.css", "sys/temp",
                          "sys/backup"})
    EXPECT_TRUE(Root.Exists("root/" + std::string(sub))) << sub;
  // A second run keeps a style sheet and a data-link file of the user's.
  Root.Write("root/sys/pub/ovquentarsrv.css", "body{}");
  ASSERT_EQ(Run({}, &out), 0) << out;
  EXPECT_EQ(Root.Read("root/sys/pub/ovquentarsrv.css"), "body{}");
}

// The daemon's service runs setup before each start: a database deleted from
// a root in use must not come back empty unasked, with every user gone.
TEST_F(SetupCommandLine, MakesADatabaseForANewRootOrWhenAskedOnly) {
  std::string out;
  ASSERT_EQ(Run({}, &out), 0) << out;
  const std::string file = Root.File("root/cfg/ovkelsrv.db");
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
  EXPECT_EQ(Run({}, &out), 1);
  EXPECT_EQ(out, "ovkelsrv-setup: SQLite: cannot open the database file " + file +
                     ": it does not exist (put it back from a backup, or make a new, empty one with --new-database)\n");
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_EQ(Run({"--new-database"}, &out), 0) << out;
  EXPECT_TRUE(std::filesystem::exists(file));
}

// The folders and files that hold password digests, session tokens, callers'
// addresses and tree backups are for the daemon's owner and group, whoever
// makes them and whatever the umask.
TEST_F(SetupCommandLine, PrivateFoldersAndFilesWhateverTheUmask) {
  for (const unsigned mask : {0000u, 0022u, 0077u}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    std::filesystem::remove_all(Root.File("root"));
    std::string out;
    int rc = -1;
    {
      const ScopedUmask umask(mask);
      rc = Run({}, &out);
    }
    ASSERT_EQ(rc, 0) << out;
    for (const char* folder : {"cfg", "log", "sys/backup"}) EXPECT_EQ(ModeOf(Root.File("root/") + folder), 0750u) << folder;
    for (const char* file : {"cfg/ovsyscfg.udl", "cfg/ovkelsrv.db"}) EXPECT_EQ(ModeOf(Root.File("root/") + file), 0640u) << file;
    // What others may read keeps the umask's say.
    EXPECT_EQ(ModeOf(Root.File("root/sys/pub/ovquentarsrv.css")), 0666u & ~mask);
  }
}

// A load far larger than a PostgreSQL server's shared lock table with
// default settings (a lock per value written would fill it after some
// thousands) runs in one transaction, and every value is stored.
class SetupLargeLoad : public SetupCommandLine, public ::testing::WithParamInterface<TestEngine> {};

TEST_P(SetupLargeLoad, SixtyThousandValuesUnderThirtyThousandNodesLoadInOneTransaction) {
  std::optional<PrivatePostgresCluster> cluster;
  std::filesystem::create_directories(Root.File("root/cfg"));
  if (GetParam() == TestEngine::PostgreSQL) {
    cluster.emplace();
    const auto settings = ReadLockTableSettings(
        *ov::platform::DbConnection::Open(ov::platform::ParseConnectionString(cluster->ConnectionString())));
    ASSERT_EQ(settings.LocksPerTransaction, 64);
    ASSERT_LE(settings.Connections, 100);
    Root.Write("root/cfg/ovsyscfg.udl", "[oledb]\r\n; test\r\n" + cluster->ConnectionString() + "\r\n");
  }
  const std::string file = Root.Write("large.tsv", LargeTreeLoadLines("/orven/Load"));
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  // A load that hangs: many minutes.
  ASSERT_EQ(Run({"--load=" + file}, &out, 30min), 0) << out;
  RecordProperty("load_seconds", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                    std::chrono::steady_clock::now() - start)
                                                    .count()));
  EXPECT_NE(out.find(std::to_string(kLargeTreeValues) + " values loaded"), std::string::npos) << out;
  const auto db = ov::platform::DbConnection::Open(ov::platform::ParseConnectionString(
      ov::platform::ReadDataLinkFile(Root.File("root/cfg/ovsyscfg.udl")), Root.File("root/cfg")));
  EXPECT_EQ(LargeTreeValuesStored(*db, LargeTreeNodeId(*db, "Load")), kLargeTreeValues);
}

// The PostgreSQL case is a suite of its own, which the sanitizer runs leave
// out: a minute of round trips to the server, with nothing there for them
// that the SQLite case and the driver's own tests do not run.
INSTANTIATE_TEST_SUITE_P(Engines, SetupLargeLoad, ::testing::Values(TestEngine::SQLite),
                         [](const auto& info) { return std::string(TestEngineName(info.param)); });
INSTANTIATE_TEST_SUITE_P(DefaultLockTable, SetupLargeLoad, ::testing::Values(TestEngine::PostgreSQL),
                         [](const auto& info) { return std::string(TestEngineName(info.param)); });

// The service runs setup before each start. While a load holds its open
// transaction on the table, setup finds the table and its indexes in the
// catalogue and waits for none of the load's locks (waiting would cost it
// its statement time-out, then exit code 1, and the service its start); a
// missing table or index it makes.
class SetupOnATableInUse : public SetupCommandLine, public ::testing::WithParamInterface<TestEngine> {
 protected:
  // The table's name, its indexes' and its rows, as another connection sees them.
  static std::string Schema(ov::platform::DbConnection& db) {
    const std::string names =
        GetParam() == TestEngine::SQLite
            ? "SELECT name AS N FROM sqlite_master WHERE tbl_name = 'ov_configuration' AND name NOT LIKE "
              "'sqlite_autoindex%' ORDER BY name"
            : "SELECT tablename AS N FROM pg_tables WHERE tablename = 'ov_configuration' UNION ALL "
              "SELECT indexname FROM pg_indexes WHERE tablename = 'ov_configuration' AND indexname NOT LIKE "
              "'%_pkey' ORDER BY 1";
    std::string schema;
    const auto rows = db.Query(names);
    for (std::size_t i = 0; i < rows.Rows.size(); ++i) schema += rows.Text(i, "N") + " ";
    if (!rows.Rows.empty())
      for (const auto& row : db.Query("SELECT ID, KEYNAME FROM ov_configuration ORDER BY ID").Rows)
        schema += row[0].AsText() + "=" + row[1].AsText() + " ";
    return schema;
  }
};

TEST_P(SetupOnATableInUse, SetupWaitsForNoLoadAndMakesWhatIsMissing) {
  const TestDatabase database(GetParam());
  database.ApplyConfigurationSchema();
  std::filesystem::create_directories(Root.File("root/cfg"));
  Root.Write("root/cfg/ovsyscfg.udl", "[oledb]\r\n; test\r\n" + database.ConnectionString() + "\r\n");
  const auto db = database.Connect();
  db->Exec("INSERT INTO ov_configuration (ID, PARENTID, KEYNAME, DATATYPE) VALUES ('A1', '', 'orven', 'TREE')");
  const std::string whole = Schema(*db);
  ASSERT_EQ(whole,
            "ov_configuration ov_configuration_parent_name ov_configuration_parent_type A1=orven ");
  const struct {
    const char* Name;
    const char* Drop;  // what is missing, if anything
    const char* Made;  // the schema once setup has run
  } cases[] = {
      {"everything there, a load holds the table", nullptr, nullptr},
      {"an index missing", "DROP INDEX ov_configuration_parent_name", nullptr},
      {"the table missing", "DROP TABLE ov_configuration",
       "ov_configuration ov_configuration_parent_name ov_configuration_parent_type "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<ov::platform::DbConnection> loader;
    std::optional<ov::platform::DbTransaction> load;
    if (c.Drop) {
      db->Exec(c.Drop);
    } else {
      // As a load does: rows written, the transaction open.
      loader = database.Connect();
      load.emplace(*loader, ov::platform::DbTransactionMode::Write);
      loader->Exec("INSERT INTO ov_configuration (ID, PARENTID, KEYNAME, DATATYPE) VALUES ('L1', 'A1', 'Load', 'TREE')");
    }
    std::string out;
    EXPECT_EQ(Run({}, &out), 0) << out;
    EXPECT_NE(out.find("installation root " + Root.File("root") + "/ ready"), std::string::npos) << out;
    EXPECT_EQ(Schema(*db), c.Made ? c.Made : whole);
    if (load) {
      load->Rollback();
      EXPECT_EQ(Schema(*db), whole);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, SetupOnATableInUse, ::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                         [](const auto& info) { return std::string(TestEngineName(info.param)); });

TEST(DaemonFiles, TheDaemonMakesItsLogFolderDayFilesAndDatabaseFilesPrivate) {
  DaemonInstance instance(TestEngine::SQLite);
  // The embedded database of the installation, made anew by setup for a
  // root without a data-link file.
  std::filesystem::remove(instance.Root() + "/cfg/ovsyscfg.udl");
  instance.LoadSampleTree();
  std::filesystem::remove_all(instance.Root() + "/log");
  {
    const ScopedUmask umask(0);
    instance.Start();
  }
  // The log folder appears with the first batch of the log writer.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(instance.Root() + "/log") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(instance.WaitForLog("waiting for some work")) << instance.Output();
  EXPECT_EQ(ModeOf(instance.Root() + "/log"), 0750u);
  int dayFiles = 0;
  for (const auto& e : std::filesystem::directory_iterator(instance.Root() + "/log")) {
    EXPECT_EQ(ModeOf(e.path().string()), 0640u) << e.path();
    ++dayFiles;
  }
  EXPECT_GT(dayFiles, 0);
  // The daemon's connection keeps the write-ahead log and its index open; its
  // claim on its owner number lies in the database file and makes no file.
  for (const char* file : {"ovkelsrv.db", "ovkelsrv.db-wal", "ovkelsrv.db-shm"})
    EXPECT_EQ(ModeOf(instance.Root() + "/cfg/" + file), 0640u) << file;
  EXPECT_FALSE(std::filesystem::exists(instance.Root() + "/cfg/ovkelsrv.db-owners.lock"));
  EXPECT_EQ(instance.Stop(), 0);
}

// --- A run as root in an installation of the service's user ----------------------

// An operator runs the daemon once as root in a root that the service's user
// set up, and makes a new database there with sudo, as the README says for a
// lost one: what root made goes to that user, who then starts and is served.
TEST(RootRuns, TheServiceUserStartsAfterADaemonAndANewDatabaseOfRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs only as root: it runs the daemon as root and as nobody";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempFolder temp;
  ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);
  for (const char* folder : {"root", "registry", "run-nobody", "run-root"}) {
    std::filesystem::create_directories(temp.File(folder));
    if (std::string(folder) != "run-root") {
      ASSERT_EQ(::chown(temp.File(folder).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
  }
  const std::string root = temp.File("root");
  const ScopedEnv sys("ORVENSYS", root), registry("ORVENREG", temp.File("registry"));
  const std::uint16_t port = FreeLoopbackPort();
  // Program with Args as nobody or as root, its output into a file beside the root.
  const auto run = [&](bool asNobody, const std::string& program, std::vector<std::string> args) {
    const ScopedEnv runtime("XDG_RUNTIME_DIR", temp.File(asNobody ? "run-nobody" : "run-root"));
    std::string path = program;
    if (asNobody) {
      args.insert(args.begin(), {"--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                                 "--clear-groups", program});
      path = "/usr/bin/setpriv";
    }
    return std::make_unique<ChildProcess>(path, args, ChildProcess::Output::File, temp.File("console.txt"));
  };
  // The daemon started, answering, and stopped.
  const auto serve = [&](bool asNobody) {
    auto daemon = run(asNobody, DaemonProgram(), {"--port=" + std::to_string(port)});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int status = -1;
    while (status != 200 && daemon->Wait(20ms) == -1 && std::chrono::steady_clock::now() < deadline) {
      try {
        status = HttpGet(port, "/").Status;
      } catch (const std::runtime_error&) {
      }
    }
    EXPECT_EQ(status, 200) << (asNobody ? "nobody's" : "root's") << " daemon\n" << temp.Read("console.txt");
    daemon->Signal(SIGTERM);
    EXPECT_EQ(daemon->Wait(20s), 0) << temp.Read("console.txt");
  };
  // Every entry below the root belongs to nobody.
  const auto allNobodys = [&](const char* after) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      struct stat st {};
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, nobody->pw_uid) << e.path() << " after " << after;
      EXPECT_EQ(st.st_gid, nobody->pw_gid) << e.path() << " after " << after;
    }
  };

  ASSERT_EQ(run(true, ov::test::SetupProgram(), {})->Wait(60s), 0) << temp.Read("console.txt");
  serve(false);
  allNobodys("the daemon's run as root");

  const std::string database = root + "/cfg/ovkelsrv.db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database + suffix);
  ASSERT_EQ(run(false, ov::test::SetupProgram(), {"--root=" + root, "--new-database"})->Wait(60s), 0)
      << temp.Read("console.txt");
  allNobodys("the new database made as root");
  EXPECT_EQ(ModeOf(database), 0640u);

  serve(true);
  // Nobody's daemon wrote on in the day file that root's run made.
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(root + "/log")) log += ReadFileBytes(e.path().string());
  std::size_t starts = 0;
  for (std::size_t at = log.find("waiting for some work"); at != std::string::npos;
       at = log.find("waiting for some work", at + 1))
    ++starts;
  EXPECT_EQ(starts, 2u) << log;
  EXPECT_EQ(log.find("could not append"), std::string::npos) << log;
}

}  // namespace
