#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "platform/ovInstanceLock.h"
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

// The folder a test's programs start in, for its scope.
class StartFolder {
 public:
  explicit StartFolder(const std::string& folder) : FOld(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~StartFolder() {
    std::error_code ignored;
    std::filesystem::current_path(FOld, ignored);
  }
  StartFolder(const StartFolder&) = delete;
  StartFolder& operator=(const StartFolder&) = delete;

 private:
  std::filesystem::path FOld;
};

// ORVENSYS relative to the folder the programs start in: setup prepares and
// loads there, and the daemon serves from there.
TEST_F(SetupCommandLine, ARelativeRootIsTakenFromTheFolderTheProgramsStartIn) {
  const ScopedEnv relative("ORVENSYS", "inst"), runtime("XDG_RUNTIME_DIR", Root.File(""));
  Root.Write("values.tsv", "/orven/Test\tRelative\tSTRING\tloaded\n");
  const std::string setupProgram = std::filesystem::absolute(ov::test::SetupProgram());
  const std::string daemonProgram = std::filesystem::absolute(DaemonProgram());
  const StartFolder here(Root.Path());
  ChildProcess setup(setupProgram, {"--load=values.tsv"}, ChildProcess::Output::PipeAll);
  ASSERT_EQ(setup.Wait(60s), 0) << setup.ReadOutput();
  const std::string out = setup.ReadOutput();
  EXPECT_NE(out.find("installation root " + Root.File("inst") + "/ ready (SQLite)\n1 values loaded from values.tsv\n"),
            std::string::npos)
      << out;
  const std::uint16_t port = FreeLoopbackPort();
  ChildProcess daemon(daemonProgram, {"--port=" + std::to_string(port), "--instanceid=5"},
                      ChildProcess::Output::PipeAll);
  int status = 0;
  // A start that never answers: what a failed start would cost.
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       status != 200 && daemon.Wait(20ms) == -1 && std::chrono::steady_clock::now() < deadline;) {
    try {
      status = HttpGet(port, "/").Status;
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_EQ(status, 200) << daemon.ReadOutput();
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(20s), 0) << daemon.ReadOutput();
  EXPECT_FALSE(std::filesystem::is_empty(Root.File("inst/log")));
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

// Every value of the tree in the SQLite database File, "<node path>/<value
// name>=<value>", sorted: where each value was stored.
std::vector<std::string> StoredValues(const std::string& file) {
  ov::platform::DbSettings settings;
  settings.DataSource = file;
  const auto rows = ov::platform::DbConnection::Open(settings)->Query(
      "SELECT ID, PARENTID, KEYNAME, DATATYPE, KEYVALUE FROM ov_configuration");
  std::map<std::string, std::pair<std::string, std::string>> nodes;  // ID: parent, name
  for (std::size_t i = 0; i < rows.Rows.size(); ++i)
    nodes[rows.Text(i, "ID")] = {rows.IsNull(i, "PARENTID") ? "" : rows.Text(i, "PARENTID"), rows.Text(i, "KEYNAME")};
  std::vector<std::string> values;
  for (std::size_t i = 0; i < rows.Rows.size(); ++i) {
    if (rows.Text(i, "DATATYPE") == "TREE") continue;
    std::string path = "/" + rows.Text(i, "KEYNAME") + "=" + rows.Text(i, "KEYVALUE");
    for (std::string id = rows.Text(i, "PARENTID"); !id.empty() && nodes.count(id); id = nodes[id].first)
      path = "/" + nodes[id].second + path;
    values.push_back(path);
  }
  std::sort(values.begin(), values.end());
  return values;
}

// Files that are not what they seem are taken as meant or refused, never
// stored elsewhere as a success: a load file saved with a byte-order mark or
// CR LF line ends, a node path without its leading "/", a carriage return
// inside a line, a long node name; a registry hive that does not parse or
// is a FIFO (also for the daemon); a "Path" in the registry beside --root.
TEST_F(SetupCommandLine, FilesThatAreNotWhatTheySeemAreTakenAsMeantOrRefused) {
  const std::string longName(300, 'n');
  const std::string hive = Root.File("registry/machine.json"), other = Root.File("other");
  const std::string pathKey = R"({"keys":{"SOFTWARE":{"keys":{"orven":{"keys":{"System":{"values":{"Path":")" + other;
  const std::string pathValue = pathKey + R"("}}}}}}}})", trailingComma = pathKey + R"(",}}}}}}}})";
  const struct {
    const char* name;
    std::string load;  // the load file; none when empty
    std::string hive;  // machine.json; none when empty, "fifo" for a FIFO
    int code;
    std::string said;  // in the output
    std::vector<std::string> stored;
  } cases[] = {
      {"a byte-order mark", "\xEF\xBB\xBF/orven/Test\tA\tSTRING\tbom\n", "", 0, "1 values loaded",
       {"/orven/Test/A=bom"}},
      {"CR LF line ends", "/orven/Test\tA\tSTRING\tone\r\n/orven/Test\tB\tSTRING\ttwo\r\n", "", 0, "2 values loaded",
       {"/orven/Test/A=one", "/orven/Test/B=two"}},
      {"a path without its /", "/orven/Test\tA\tSTRING\tkept out\norven/Test\tB\tSTRING\tx\n", "", 1,
       "load.tsv:2: the node path \"orven/Test\" does not begin with \"/\"", {}},
      {"a byte-order mark inside", "/orven/Test\tA\tSTRING\tx\n\xEF\xBB\xBF/orven/Test\tB\tSTRING\ty\n", "", 1,
       "load.tsv:2: the node path \"\xEF\xBB\xBF/orven/Test\" does not begin with \"/\"", {}},
      {"a carriage return inside a line", "/orven/Test\tA\tSTRING\tone\rtwo\n", "", 1,
       "load.tsv:1: the line holds a carriage return before its end", {}},
      {"a node name of 300 characters", "/orven/" + longName + "\tA\tSTRING\tlong\n", "", 0, "1 values loaded",
       {"/orven/" + longName + "/A=long"}},
      {"a registry file with a trailing comma", "", trailingComma, 1,
       "ovkelsrv-setup: " + hive + " does not parse near line 1, column ", {}},
      {"a registry file that is a FIFO", "", "fifo", 1,
       // Root's judgement of the hive's path sees it before any open.
       ::geteuid() == 0 ? "cannot run as root with the registry hive " + hive + ": " + hive + " is no regular file\n"
                        : hive + " is not a regular file\n",
       {}},
      {"--root beside \"Path\"", "", pathValue, 0,
       "ovkelsrv-setup: note: the registry value \"Path\" names " + other +
           "/, where the daemon runs while it is set, not " + Root.File("root") + "/\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* made : {"root", "other", "registry/machine.json"}) std::filesystem::remove_all(Root.File(made));
    if (c.hive == "fifo") {
      ASSERT_EQ(::mkfifo(hive.c_str(), 0644), 0);
    } else if (!c.hive.empty()) {
      Root.Write("registry/machine.json", c.hive);
    }
    std::vector<std::string> args{"--root=" + Root.File("root")};
    // A broken registry file must not hand setup a root: it names none here.
    if (c.code == 1 && c.load.empty()) args.clear();
    if (!c.load.empty()) args.push_back("--load=" + Root.Write("load.tsv", c.load));
    std::string out;
    // A start that waits on the FIFO: what the fault would cost.
    EXPECT_EQ(Run(args, &out, 20s), c.code) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_FALSE(Root.Exists("other")) << out;
    if (c.code == 0) {
      EXPECT_EQ(StoredValues(Root.File("root/cfg/ovkelsrv.db")), c.stored);
    } else if (c.load.empty()) {
      EXPECT_FALSE(Root.Exists("root")) << out;
      // The daemon ends as well, before it makes anything.
      ChildProcess daemon(DaemonProgram(), {"--port=" + std::to_string(FreeLoopbackPort())},
                          ChildProcess::Output::PipeAll);
      EXPECT_EQ(daemon.Wait(20s), 1);
      const std::string setup = "ovkelsrv-setup: ";
      EXPECT_EQ(daemon.ReadOutput(), "ovkelsrv: " + (out.starts_with(setup) ? out.substr(setup.size()) : out));
      EXPECT_FALSE(Root.Exists("root"));
    }
  }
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
    // What others may read is never theirs to write; the umask may narrow it.
    for (const char* folder : {"", "sys", "sys/pub", "sys/temp"})
      EXPECT_EQ(ModeOf(Root.File("root/") + folder), 0755u & ~mask) << folder;
    EXPECT_EQ(ModeOf(Root.File("root/sys/pub/ovquentarsrv.css")), 0644u & ~mask);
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

// Installations of a throwaway user (nobody) beside files of root's, a
// registry folder, and the two programs run as root or as that user on a
// free port with instance id 3. Each program's output goes to console.txt.
class RootRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "runs only as root: it runs the programs as root and as nobody";
    FNobody = ::getpwnam("nobody");
    ASSERT_NE(FNobody, nullptr);
    ASSERT_EQ(::chmod(Temp.Path().c_str(), 0755), 0);
    FRegistry.emplace("ORVENREG", NobodysFolder("registry"));
  }

  uid_t Uid() const { return FNobody->pw_uid; }
  gid_t Gid() const { return FNobody->pw_gid; }

  // Temp's folder Name (and its missing parents), made as root and given to nobody.
  std::string NobodysFolder(const std::string& name) {
    const std::string folder = Temp.File(name);
    std::filesystem::create_directories(folder);
    if (::chown(folder.c_str(), Uid(), Gid()) != 0) ADD_FAILURE() << "cannot give " << folder << " to nobody";
    return folder;
  }
  // Temp's folder Name, root's with Mode.
  std::string RootsFolder(const std::string& name, unsigned mode) {
    const std::string folder = Temp.File(name);
    std::filesystem::create_directories(folder);
    if (::chmod(folder.c_str(), mode) != 0) ADD_FAILURE() << "cannot set the mode of " << folder;
    return folder;
  }

  // Program with Args as nobody or as root, on the installation root Root
  // (ORVENSYS) with the runtime folder Runtime.
  std::unique_ptr<ChildProcess> Start(bool asNobody, const std::string& program, std::vector<std::string> args,
                                      const std::string& root, const std::string& runtime) {
    const ScopedEnv sys("ORVENSYS", root), run("XDG_RUNTIME_DIR", runtime);
    std::string path = program;
    if (asNobody) {
      args.insert(args.begin(), {"--reuid=" + std::to_string(Uid()), "--regid=" + std::to_string(Gid()),
                                 "--clear-groups", program});
      path = "/usr/bin/setpriv";
    }
    return std::make_unique<ChildProcess>(path, args, ChildProcess::Output::File, Temp.File("console.txt"));
  }
  // The setup program's exit code.
  int Setup(bool asNobody, const std::vector<std::string>& args, const std::string& root) {
    return Start(asNobody, ov::test::SetupProgram(), args, root, NobodysFolder("run-setup"))->Wait(60s);
  }

  // The daemon's answer to "/" (0 when it never answered) and its exit code,
  // once it has answered or ended by itself and then got SIGTERM.
  struct Served {
    int Status = 0;
    int ExitCode = -1;
    bool Stopped = false;  // it got SIGTERM
  };
  Served Serve(bool asNobody, const std::string& root, const std::string& runtime) {
    const std::uint16_t port = FreeLoopbackPort();
    auto daemon = Start(asNobody, DaemonProgram(), {"--port=" + std::to_string(port), "--instanceid=3"}, root, runtime);
    Served served;
    // A start that never answers: what a hung start would cost.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (served.Status != 200 && (served.ExitCode = daemon->Wait(20ms)) == -1 &&
           std::chrono::steady_clock::now() < deadline) {
      try {
        served.Status = HttpGet(port, "/").Status;
      } catch (const std::runtime_error&) {
      }
    }
    if (served.ExitCode == -1) {
      served.Stopped = true;
      daemon->Signal(SIGTERM);
      served.ExitCode = daemon->Wait(20s);
    }
    return served;
  }

  // Every entry below Folder, and Folder, belongs to nobody.
  void ExpectNobodys(const std::string& folder, const std::string& after) {
    const auto nobodys = [&](const std::string& path) {
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_uid, Uid()) << path << " after " << after;
      EXPECT_EQ(st.st_gid, Gid()) << path << " after " << after;
    };
    nobodys(folder);
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) nobodys(e.path().string());
  }

  // Every day file below Root, whole.
  std::string DayFiles(const std::string& root) {
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(root + "/log")) log += ReadFileBytes(e.path().string());
    return log;
  }

  std::string Console() { return Temp.Read("console.txt"); }

  TempFolder Temp;

 private:
  const passwd* FNobody = nullptr;
  std::optional<ScopedEnv> FRegistry;
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// An operator runs the daemon once as root in a root that the service's user
// set up, and makes a new database there with sudo, as the README says for a
// lost one: both run as that user, who then starts and is served, also when
// the runs share a runtime folder, and also past a lock file that a run of
// root's of an older build left there.
TEST_F(RootRuns, TheServiceUserStartsAfterADaemonAndANewDatabaseOfRoots) {
  const struct {
    const char* name;
    bool shared;   // one runtime folder for root's runs and the user's
    bool oldLock;  // root's ovkelsrv-3.lock (0644) in it from the start
  } cases[] = {
      {"runtime folders of their own", false, false},
      {"one runtime folder", true, false},
      {"one runtime folder with root's lock file of an older build", true, true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(++index);
    const std::string root = NobodysFolder("root-" + tag), users = NobodysFolder("run-nobody-" + tag);
    // Root's own stands for /run/lock: writable for everyone.
    const std::string roots = c.shared ? users : RootsFolder("run-root-" + tag, 01777);
    const std::string lock = roots + "/ovkelsrv-3.lock";
    if (c.oldLock) {
      WriteFileBytes(lock, "");
      ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
    }
    ASSERT_EQ(Setup(true, {}, root), 0) << Console();

    const Served byRoot = Serve(false, root, roots);
    EXPECT_EQ(byRoot.Status, 200) << "root's daemon\n" << Console();
    EXPECT_EQ(byRoot.ExitCode, 0) << Console();
    ExpectNobodys(root, "the daemon's run as root");
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.oldLock ? 0u : Uid()) << "the lock file of root's run";

    const std::string database = root + "/cfg/ovkelsrv.db";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database + suffix);
    ASSERT_EQ(Setup(false, {"--root=" + root, "--new-database"}, root), 0) << Console();
    ExpectNobodys(root, "the new database made as root");
    EXPECT_EQ(ModeOf(database), 0640u);

    const Served byUser = Serve(true, root, users);
    EXPECT_EQ(byUser.Status, 200) << "nobody's daemon\n" << Console();
    EXPECT_EQ(byUser.ExitCode, 0) << Console();
    // Nobody's daemon wrote on in the day file that root's run made.
    const std::string log = DayFiles(root);
    EXPECT_EQ(Count(log, "waiting for some work"), 2u) << log;
    EXPECT_EQ(log.find("could not append"), std::string::npos) << log;
  }
}

// What the user can plant in the installation (a link at the day file's
// name, log/, sys/temp or cfg/ made links to files and folders of root's)
// leaves those unchanged through every run as root: they run as the user.
TEST_F(RootRuns, PlantedLinksLeaveWhatLiesOutsideTheRootUnchanged) {
  const std::string file = Temp.File("outside-file"), folder = Temp.File("outside-folder");
  // Made anew for each case, so that a case that changes them shows alone.
  const auto makeOutside = [&] {
    std::filesystem::remove_all(folder);
    Temp.Write("outside-file", "root's only\n");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    RootsFolder("outside-folder", 0700);
    Temp.Write("outside-folder/kept", "kept\n");
  };
  makeOutside();
  // Owner, mode and contents of the file, and of the folder and each entry in it.
  const auto outside = [&] {
    std::string state;
    const auto describe = [&](const std::string& path) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) return state += path + " missing\n";
      state += path + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
               std::to_string(st.st_mode & 07777) + "\n";
      return state += S_ISREG(st.st_mode) ? ReadFileBytes(path) : std::string();
    };
    describe(file);
    describe(folder);
    for (const auto& e : std::filesystem::directory_iterator(folder)) describe(e.path().string());
    return state;
  };
  const std::string before = outside();
  // The day file's name today and tomorrow, so that a run across midnight meets a link too.
  std::vector<std::string> dayFiles;
  for (const std::time_t at : {std::time(nullptr), std::time(nullptr) + 86400}) {
    std::tm local {};
    ::localtime_r(&at, &local);
    char name[64];
    std::strftime(name, sizeof name, "log/ovkelsrv-3-%Y%m%d.txt", &local);
    dayFiles.push_back(name);
  }
  const struct {
    const char* name;
    std::vector<std::string> links;  // below the root
    std::string target;
    bool served;          // root's daemon answers all the same
    const char* console;  // what root's daemon says on the way
    int setupCode;        // root's setup runs
  } cases[] = {
      {"the day file", dayFiles, file, true, "Too many levels of symbolic links", 0},
      {"log/", {"log"}, folder, true, "Permission denied", 0},
      {"sys/temp", {"sys/temp"}, folder, true, "waiting for some work", 0},
      {"cfg/", {"cfg"}, folder, false, "configuration database not reachable", 1},
  };
  int index = 0;
  for (const auto& c : cases) {
    for (const char* run : {"daemon", "setup", "setup --new-database"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + run);
      const std::string root = NobodysFolder("root-" + std::to_string(++index));
      makeOutside();
      ASSERT_EQ(Setup(true, {}, root), 0) << Console();
      for (const std::string& link : c.links) {
        std::filesystem::remove_all(root + "/" + link);
        ASSERT_EQ(::symlink(c.target.c_str(), (root + "/" + link).c_str()), 0) << link;
        ASSERT_EQ(::lchown((root + "/" + link).c_str(), Uid(), Gid()), 0);
      }
      std::filesystem::remove(Temp.File("console.txt"));
      if (std::string(run) == "daemon") {
        const Served served = Serve(false, root, NobodysFolder("run-" + std::to_string(index)));
        EXPECT_EQ(served.Status, c.served ? 200 : 0) << Console();
        EXPECT_EQ(served.ExitCode, c.served ? 0 : 1) << Console();
        EXPECT_NE(Console().find(c.console), std::string::npos) << Console();
      } else {
        std::vector<std::string> args{"--root=" + root};
        if (std::string(run) != "setup") args.push_back("--new-database");
        EXPECT_EQ(Setup(false, args, root), c.setupCode) << Console();
      }
      EXPECT_EQ(outside(), before);
    }
  }
}

// A load file only root may read, in a folder only root may pass, loads:
// setup reads it before it becomes the installation's owner.
TEST_F(RootRuns, ALoadFileOnlyRootCanReadStillLoads) {
  const std::string root = NobodysFolder("root");
  ASSERT_EQ(Setup(true, {}, root), 0) << Console();
  RootsFolder("secret", 0700);
  const std::string load = Temp.Write("secret/values.tsv", "/orven/Test\tRootOnly\tSTRING\tread before the switch\n");
  ASSERT_EQ(::chmod(load.c_str(), 0600), 0);
  ASSERT_EQ(Setup(false, {"--root=" + root, "--load=" + load}, root), 0) << Console();
  EXPECT_NE(Console().find("running as nobody (uid " + std::to_string(Uid()) + "), the owner of " + root + "/\n"),
            std::string::npos)
      << Console();
  EXPECT_NE(Console().find("1 values loaded from " + load), std::string::npos) << Console();
  ov::platform::DbSettings settings;
  settings.DataSource = root + "/cfg/ovkelsrv.db";
  const auto stored = ov::platform::DbConnection::Open(settings)->Query(
      "SELECT KEYVALUE FROM ov_configuration WHERE KEYNAME = 'RootOnly'");
  ASSERT_EQ(stored.Rows.size(), 1u);
  EXPECT_EQ(stored.Text(0, "KEYVALUE"), "read before the switch");
  ExpectNobodys(root, "the load as root");
}

// systemd's DynamicUser= layout seen from outside the unit: the state folder
// is a link of root's to the user's folder inside /var/lib/private, which
// only root may pass. The README's commands with sudo work there all the
// same, and the unit's user then starts on what they made.
TEST_F(RootRuns, TheReadmesCommandsWorkOnADynamicUsersStateFolder) {
  const std::string privateFolder = RootsFolder("private", 0700);
  const std::string inside = NobodysFolder("private/ovkelsrv");
  const std::string state = Temp.File("state");
  ASSERT_EQ(::symlink("private/ovkelsrv", state.c_str()), 0);
  const std::string load = Temp.Write("values.tsv", "/orven/Test\tUnit\tSTRING\tloaded\n");
  ASSERT_EQ(::chmod(load.c_str(), 0600), 0);

  ASSERT_EQ(Setup(false, {"--root=" + state}, state), 0) << Console();
  // The line names the folder that decided, where the link leads.
  EXPECT_NE(Console().find("running as nobody (uid " + std::to_string(Uid()) + "), the owner of " + inside +
                           "/\ninstallation root " + state + "/ ready (SQLite)\n"),
            std::string::npos)
      << Console();
  ASSERT_EQ(Setup(false, {"--root=" + state, "--load=" + load}, state), 0) << Console();
  const Served byRoot = Serve(false, state, NobodysFolder("run-root"));
  EXPECT_EQ(byRoot.Status, 200) << Console();
  EXPECT_EQ(byRoot.ExitCode, 0) << Console();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(inside + "/cfg/ovkelsrv.db" + suffix);
  // The advice names the folder the operator knows.
  const Served missing = Serve(false, state, NobodysFolder("run-root"));
  EXPECT_EQ(missing.ExitCode, 1) << Console();
  EXPECT_NE(Console().find("make a new, empty one with: ovkelsrv-setup --root=" + state + " --new-database)"),
            std::string::npos)
      << Console();
  ASSERT_EQ(Setup(false, {"--root=" + state, "--new-database"}, state), 0) << Console();
  ExpectNobodys(inside, "the runs as root");

  // Inside the unit the user reaches the folder.
  ASSERT_EQ(::chmod(privateFolder.c_str(), 0755), 0);
  const Served byUser = Serve(true, inside, NobodysFolder("run-nobody"));
  EXPECT_EQ(byUser.Status, 200) << Console();
  EXPECT_EQ(byUser.ExitCode, 0) << Console();
  EXPECT_EQ(Count(DayFiles(inside), "waiting for some work"), 2u) << DayFiles(inside);
}

// Under umask 000, what the runs of root's make (a new root inside the
// user's folder, then the daemon's files) is the user's and writable by
// nobody else; the private folders and files keep their exact modes.
TEST_F(RootRuns, UnderUmaskZeroNothingMadeIsWritableByOthers) {
  const std::string root = NobodysFolder("home") + "/inst";
  {
    const ScopedUmask umask(0);
    ASSERT_EQ(Setup(false, {"--root=" + root}, root), 0) << Console();
    const Served served = Serve(false, root, NobodysFolder("run"));
    EXPECT_EQ(served.Status, 200) << Console();
    EXPECT_EQ(served.ExitCode, 0) << Console();
  }
  ExpectNobodys(root, "the runs as root");
  ASSERT_TRUE(std::filesystem::exists(root + "/log"));
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    EXPECT_EQ(ModeOf(e.path().string()) & 022u, 0u) << e.path();
  const struct {
    const char* path;
    unsigned mode;
  } exact[] = {
      {"", 0755},         {"sys", 0755},         {"sys/pub", 0755},          {"sys/temp", 0755},
      {"cfg", 0750},      {"log", 0750},         {"sys/backup", 0750},       {"sys/pub/ovquentarsrv.css", 0644},
      {"cfg/ovsyscfg.udl", 0640}, {"cfg/ovkelsrv.db", 0640},
  };
  for (const auto& e : exact) EXPECT_EQ(ModeOf(root + "/" + e.path), e.mode) << e.path;
  for (const auto& e : std::filesystem::directory_iterator(root + "/log")) EXPECT_EQ(ModeOf(e.path().string()), 0640u);
}

// The first uid from From on that the user database does not know: another
// user beside nobody.
uid_t StrangerFrom(uid_t from) {
  while (::getpwuid(from) != nullptr) ++from;
  return from;
}

// `chown <user> <root>` leaves the root in root's group; another root may
// be in a group the user is not in. Either is set up as the user, with his
// own group, as the line says.
TEST_F(RootRuns, ARootOfTheUsersInAGroupNotHisIsSetUpWithHisOwn) {
  const struct {
    const char* name;
    gid_t group;
  } cases[] = {{"root's group", 0}, {"a group he is not in", 62000}};
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = NobodysFolder("group-" + std::to_string(++index));
    ASSERT_EQ(::chown(root.c_str(), Uid(), c.group), 0);
    std::filesystem::remove(Temp.File("console.txt"));
    ASSERT_EQ(Setup(false, {"--root=" + root}, root), 0) << Console();
    EXPECT_NE(Console().find("running as nobody (uid " + std::to_string(Uid()) + "), the owner of " + root + "/\n"),
              std::string::npos)
        << Console();
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      struct stat st {};
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, Uid()) << e.path();
      EXPECT_EQ(st.st_gid, Gid()) << e.path();
    }
  }
}

// The user swaps his root with a file of his over and over, its sys/pub a
// link of his to a folder only root may write: every run of root's either
// becomes him or refuses, so nothing ever lands in that folder.
TEST_F(RootRuns, ARootSwappedWithAFileNeverGetsARunAsRoot) {
  const std::string home = NobodysFolder("home"), root = home + "/inst";
  const std::string target = RootsFolder("root-only", 0700);
  ASSERT_EQ(Setup(true, {}, root), 0) << Console();
  std::filesystem::remove_all(root + "/sys/pub");
  ASSERT_EQ(::symlink(target.c_str(), (root + "/sys/pub").c_str()), 0);
  ASSERT_EQ(::lchown((root + "/sys/pub").c_str(), Uid(), Gid()), 0);
  ASSERT_EQ(::chown(Temp.Write("home/decoy", "").c_str(), Uid(), Gid()), 0);
  const auto swapper = StartSwapping(Uid(), Gid(), home, "inst", "decoy");
  ASSERT_TRUE(swapper->Ready());
  for (int run = 0; run < 12; ++run) {
    std::filesystem::remove(Temp.File("console.txt"));
    Setup(false, {"--root=" + root}, root);
    const std::string console = Console();
    EXPECT_TRUE(console.find("running as nobody (uid " + std::to_string(Uid()) + "), the owner of " + home + "/\n") !=
                    std::string::npos ||
                console == "ovkelsrv-setup: cannot run as root on the installation root " + root + ": " + root +
                               " is no folder: give a path of folders and links to folders\n")
        << "run " << run << ": " << console;
  }
  EXPECT_TRUE(std::filesystem::is_empty(target));
}

// A --load file that the user linked to a file only root may read: read as
// the user it is refused; a run that stays root (on a root of root's) does
// not read it at all. Either says why, and nothing of it is loaded.
TEST_F(RootRuns, ALoadFileLinkedByTheUserToAFileOnlyRootMayReadIsNotRead) {
  RootsFolder("secret", 0700);
  const std::string secret = Temp.Write("secret/values.tsv", "/orven/Test\tSecret\tSTRING\tstolen\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string users = NobodysFolder("root");
  ASSERT_EQ(Setup(true, {}, users), 0) << Console();
  const std::string link = users + "/import.tsv";
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), Uid(), Gid()), 0);
  const std::string nobody = "nobody (uid " + std::to_string(Uid()) + ")";
  // The user's root: the run reads the file as the user.
  ASSERT_EQ(Setup(false, {"--root=" + users, "--load=" + link}, users), 1) << Console();
  EXPECT_NE(Console().find("ovkelsrv-setup: cannot read " + link + " as " + nobody + ": Permission denied\n"),
            std::string::npos)
      << Console();
  ov::platform::DbSettings settings;
  settings.DataSource = users + "/cfg/ovkelsrv.db";
  EXPECT_TRUE(ov::platform::DbConnection::Open(settings)
                  ->Query("SELECT KEYVALUE FROM ov_configuration WHERE KEYNAME = 'Secret'")
                  .Rows.empty());

  // A root and a registry of root's: the run stays root and reads nothing
  // that the user could have led it to.
  const ScopedEnv registry("ORVENREG", RootsFolder("roots-registry", 0755));
  const std::string roots = RootsFolder("roots-root", 0755);
  std::filesystem::remove(Temp.File("console.txt"));
  ASSERT_EQ(Setup(false, {"--root=" + roots, "--load=" + link}, roots), 1) << Console();
  EXPECT_EQ(Console(), "ovkelsrv-setup: cannot read " + link + " as root: " + users + "/ belongs to " + nobody +
                           ", who could change what it leads to (give a file of root's on a path that only root may "
                           "change, or run as the installation's owner)\n");
  EXPECT_FALSE(std::filesystem::exists(roots + "/cfg"));
}

// Another user's FIFO at the lock's name in the shared lock folder (what
// /run/lock is to a run as root without XDG_RUNTIME_DIR), or his own lock
// file that he holds: the start ends at once with the reason and the fix,
// and a SIGTERM during it ends it too, whatever it was doing.
TEST_F(RootRuns, AFifoOrAnotherUsersLockFileEndsTheStartWithTheReason) {
  const std::string root = NobodysFolder("root");
  ASSERT_EQ(Setup(true, {}, root), 0) << Console();
  const std::string shared = RootsFolder("lock", 01777), lock = shared + "/ovkelsrv-3.lock";
  const uid_t stranger = StrangerFrom(61000);
  const std::string fix = ": remove it (rm " + lock + "), or set XDG_RUNTIME_DIR to a folder of this user's own)";
  {
    SCOPED_TRACE("a FIFO");
    ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0);
    ASSERT_EQ(::lchown(lock.c_str(), stranger, stranger), 0);
    const Served served = Serve(false, root, shared);
    EXPECT_FALSE(served.Stopped) << "the start waited\n" << Console();
    EXPECT_EQ(served.ExitCode, 1) << Console();
    EXPECT_NE(Console().find("unable to register instance mutex (" + lock + " is a FIFO, not a lock file" + fix),
              std::string::npos)
        << Console();
    // A stop as soon as the daemon takes one, unless it has ended by then.
    auto daemon = Start(false, DaemonProgram(), {"--port=" + std::to_string(FreeLoopbackPort()), "--instanceid=3"},
                        root, shared);
    int code = -1;
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         (code = daemon->Wait(0ms)) == -1 && !daemon->WaitUntilHandles(SIGTERM, 10ms) &&
         std::chrono::steady_clock::now() < deadline;) {
    }
    if (code == -1) {
      daemon->Signal(SIGTERM);
      code = daemon->Wait(10s);
    }
    EXPECT_TRUE(code == 0 || code == 1) << code << "\n" << Console();
    EXPECT_EQ(Console().find("server exception"), std::string::npos) << Console();
    std::filesystem::remove(lock);
  }
  {
    SCOPED_TRACE("another user's lock file, held");
    const OtherUsersProcess holder(stranger, stranger, [&](int ready) {
      const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) (void)!::write(ready, "1", 1);
    });
    ASSERT_TRUE(holder.Ready());
    std::filesystem::remove(Temp.File("console.txt"));
    const Served served = Serve(false, root, shared);
    EXPECT_FALSE(served.Stopped) << Console();
    EXPECT_EQ(served.ExitCode, 1) << Console();
    EXPECT_NE(Console().find("unable to register instance mutex (the lock file " + lock +
                             " belongs to another user, uid " + std::to_string(stranger) + fix),
              std::string::npos)
        << Console();
  }
}

// The registry's machine hive is read by a run as root only with the rights
// of whoever could change it, and not at all when every user could: a FIFO
// of the user's ends the start at once, his link to a file only root may
// read is not read, nor a file of root's in his folder. The daemon and setup
// end with exit code 1 and a line that names the hive, never its text.
TEST_F(RootRuns, TheRegistryHiveIsReadWithTheRightsOfWhoeverCouldChangeIt) {
  const std::string root = NobodysFolder("root");
  ASSERT_EQ(Setup(true, {}, root), 0) << Console();
  RootsFolder("secret", 0700);
  const std::string secret = Temp.Write("secret/machine.json", R"({"TOPSECRET-key":"TOPSECRET-string-value"})");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string users = Temp.File("registry/machine.json");
  const std::string open = RootsFolder("open-registry", 0777), opens = open + "/machine.json";
  const struct {
    const char* name;
    std::function<void()> make;
    std::string registry;
    std::string said;
  } cases[] = {
      {"a FIFO of the user's",
       [&] {
         ASSERT_EQ(::mkfifo(users.c_str(), 0644), 0);
         ASSERT_EQ(::lchown(users.c_str(), Uid(), Gid()), 0);
       },
       Temp.File("registry"),
       "cannot run as root with the registry hive " + users + ": " + users + " is no regular file\n"},
      {"the user's link to a file only root may read",
       [&] {
         ASSERT_EQ(::symlink(secret.c_str(), users.c_str()), 0);
         ASSERT_EQ(::lchown(users.c_str(), Uid(), Gid()), 0);
       },
       Temp.File("registry"), users + " cannot be opened: Permission denied\n"},
      {"a file of root's that only root may read, in the user's folder",
       [&] { std::filesystem::copy_file(secret, users); }, Temp.File("registry"),
       users + " cannot be opened: Permission denied\n"},
      {"a folder every user may write", [&] { Temp.Write("open-registry/machine.json", "{}"); }, open,
       "cannot run as root with the registry hive " + opens + ": " + open +
           "/ may be changed by every user, who could put something else in place of " + opens +
           ": make it writable by its owner alone (chmod go-w " + open + ")\n"},
  };
  int index = 0;
  for (const auto& c : cases) {
    std::filesystem::remove(users);
    c.make();
    const ScopedEnv registry("ORVENREG", c.registry);
    for (const char* run : {"daemon", "setup"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + run);
      std::filesystem::remove(Temp.File("console.txt"));
      if (std::string(run) == "daemon") {
        const Served served = Serve(false, root, NobodysFolder("run-" + std::to_string(++index)));
        EXPECT_FALSE(served.Stopped) << "the start waited\n" << Console();
        EXPECT_EQ(served.ExitCode, 1) << Console();
        EXPECT_EQ(Console(), "ovkelsrv: " + c.said);
      } else {
        EXPECT_EQ(Setup(false, {"--root=" + root}, root), 1) << Console();
        EXPECT_EQ(Console(), "ovkelsrv-setup: " + c.said);
      }
    }
  }
}

// Another user who opened a lock file of an older version (0644) and holds
// its lock stops no start: root's daemon on an installation of root's and
// the user's daemon each replace their lock file by one nobody else may
// open. A run as root given another user's link as its runtime folder makes
// nothing where the link leads.
TEST_F(RootRuns, AnotherUserHoldingAnOldLockFileStopsNoStart) {
  const ScopedEnv registry("ORVENREG", RootsFolder("roots-registry", 0755));
  const std::string roots = RootsFolder("roots-root", 0755), users = NobodysFolder("root");
  ASSERT_EQ(Setup(false, {"--root=" + roots}, roots), 0) << Console();
  ASSERT_EQ(Setup(true, {}, users), 0) << Console();
  const uid_t stranger = StrangerFrom(61000);
  const struct {
    const char* name;
    bool asNobody;
    std::string root, runtime;
  } cases[] = {
      {"root's daemon", false, roots, RootsFolder("run-root", 0755)},
      {"the user's daemon", true, users, NobodysFolder("run-nobody")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lock = c.runtime + "/ovkelsrv-3.lock";
    WriteFileBytes(lock, "");
    const uid_t owner = c.asNobody ? Uid() : 0;
    ASSERT_EQ(::chown(lock.c_str(), owner, c.asNobody ? Gid() : 0), 0);
    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(c.runtime.c_str(), 0755), 0);
    const OtherUsersProcess holder(stranger, stranger, [&](int ready) {
      const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) (void)!::write(ready, "1", 1);
    });
    ASSERT_TRUE(holder.Ready());
    std::filesystem::remove(Temp.File("console.txt"));
    const Served served = Serve(c.asNobody, c.root, c.runtime);
    EXPECT_EQ(served.Status, 200) << Console();
    EXPECT_EQ(served.ExitCode, 0) << Console();
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, owner);
  }
  {
    SCOPED_TRACE("the user's link as root's runtime folder");
    const std::string target = RootsFolder("root-only", 0700), link = Temp.File("run-link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), Uid(), Gid()), 0);
    std::filesystem::remove(Temp.File("console.txt"));
    const Served served = Serve(false, roots, link);
    EXPECT_EQ(served.Status, 200) << Console();
    EXPECT_EQ(served.ExitCode, 0) << Console();
    EXPECT_TRUE(std::filesystem::is_empty(target));
    // Where it went instead: a folder of root's alone, outside the test's.
    const ScopedEnv runtime("XDG_RUNTIME_DIR", link);
    std::filesystem::remove(ov::platform::InstanceLockPath("ovkelsrv-3"));
  }
}

}  // namespace
