#include <gtest/gtest.h>

#include <filesystem>

#include "support/ovChildProcess.h"
#include "support/ovDaemonInstance.h"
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
  int Run(const std::vector<std::string>& args, std::string* output = nullptr) {
    ChildProcess setup(ov::test::SetupProgram(), args, ChildProcess::Output::PipeAll);
    const int rc = setup.Wait(60s);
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
    EXPECT_EQ(out.rfind("usage: ovkelsrv-setup [--root=<folder>] [--load=<file>]\n", 0), 0u) << out;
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

}  // namespace
