#include "service/ovkelsrv.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/ovConfigurationSchema.h"
#include "platform/ovDatabase.h"
#include "support/ovChildProcess.h"
#include "support/ovHttpTestClient.h"
#include "support/ovScopedEnv.h"
#include "support/ovTempFolder.h"

namespace {

using ov::test::ChildProcess;
using ov::test::ScopedEnv;
using ov::test::TempFolder;
using namespace std::chrono_literals;

std::string DaemonPath() {
  const char* p = std::getenv("OVKELSRV_BIN");
  return p ? p : "./ovkelsrv";
}

// Each daemon of a test gets its own installation root and lock folder, so
// tests running side by side never meet.
class Daemon : public ::testing::Test {
 protected:
  // An embedded database with an empty tree, as a fresh installation has.
  Daemon() : FRoot("ORVENSYS", Root.Path()), FLocks("XDG_RUNTIME_DIR", Root.Path()) {
    std::filesystem::create_directories(Root.File("cfg"));
    Root.Write("cfg/ovsyscfg.udl",
               "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
               "Provider=SQLite;Data Source=ovkelsrv.db\r\n");
    ov::platform::DbSettings settings;
    settings.Engine = ov::platform::DbEngine::SQLite;
    settings.DataSource = Root.File("cfg/ovkelsrv.db");
    settings.CreateDatabase = true;
    ov::platform::ApplyConfigurationSchema(*ov::platform::DbConnection::Open(settings));
  }

  // The daemon with its standard error joined to its standard output, on a
  // port of its own unless Args name one. Started directly, not through a
  // shell: a shell catches SIGINT itself until it has run the daemon.
  std::unique_ptr<ChildProcess> Start(std::vector<std::string> args,
                                      ChildProcess::Output output = ChildProcess::Output::PipeAll) const {
    if (std::none_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("--port=", 0) == 0; }))
      args.push_back("--port=" + std::to_string(ov::test::FreeLoopbackPort()));
    return std::make_unique<ChildProcess>(DaemonPath(), args, output);
  }

  // The text of the only day file of InstanceName ("ovkelsrv-0"); empty when none.
  std::string DayFile(const std::string& instanceName) const {
    std::string text;
    if (DIR* dir = ::opendir(Root.File("log").c_str())) {
      while (const dirent* e = ::readdir(dir))
        if (std::string(e->d_name).rfind(instanceName + "-", 0) == 0)
          text += ov::test::ReadFileBytes(Root.File("log/" + std::string(e->d_name)));
      ::closedir(dir);
    }
    return text;
  }

  // The day file once it holds Text (the writer runs every 100 ms).
  std::string WaitForDayFile(const std::string& instanceName, const std::string& text) const {
    for (int i = 0; i < 200; ++i) {
      const std::string file = DayFile(instanceName);
      if (file.find(text) != std::string::npos) return file;
      std::this_thread::sleep_for(50ms);
    }
    return DayFile(instanceName);
  }

  TempFolder Root;

 private:
  ScopedEnv FRoot;
  ScopedEnv FLocks;
};

struct StopCase {
  int signal;
  const char* name;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class OvkelsrvStop : public Daemon, public ::testing::WithParamInterface<StopCase> {};

TEST_P(OvkelsrvStop, EndsCleanlyOnControlSignal) {
  auto daemon = Start({});
  ASSERT_TRUE(daemon->WaitUntilHandles(GetParam().signal, 10s)) << "daemon never installed its handler";
  daemon->Signal(GetParam().signal);
  EXPECT_EQ(daemon->Wait(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, OvkelsrvStop,
                         ::testing::Values(StopCase{SIGTERM, "SIGTERM"}, StopCase{SIGINT, "SIGINT"},
                                           StopCase{SIGHUP, "SIGHUP"}, StopCase{SIGQUIT, "SIGQUIT"}),
                         [](const auto& info) { return std::string(info.param.name); });

using Ovkelsrv = Daemon;

TEST_F(Ovkelsrv, LogsItsStartToTheDayFileAndTheConsole) {
  auto daemon = Start({"--instanceid=4", "--instancetoken=TOKEN4"});
  ASSERT_TRUE(daemon->WaitUntilHandles(SIGTERM, 10s));
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->Wait(10s), 0);
  const std::string file = DayFile("ovkelsrv-4");
  const char* lines[] = {"localhost       startup...: welcome to ORVEN KEL DAEMON\r\n",
                         "localhost       startup...: version ", "localhost       startup...: instance id is 4\r\n",
                         "localhost       startup...: instance token is TOKEN4\r\n",
                         "localhost       shutdown..: done\r\n"};
  size_t at = 0;
  for (const char* line : lines) {
    at = file.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << file;
  }
  // The console shows the same lines (no colours on a pipe).
  const std::string console = daemon->ReadOutput();
  EXPECT_NE(console.find("startup...: welcome to ORVEN KEL DAEMON\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("\x1b"), std::string::npos) << console;
}

TEST_F(Ovkelsrv, SecondInstanceWithTheSameIdLeavesSilently) {
  auto first = Start({"--instanceid=5"});
  ASSERT_TRUE(first->WaitUntilHandles(SIGTERM, 10s));
  // Its start-up must be over, or its own later lines would differ from Before.
  const std::string before = WaitForDayFile("ovkelsrv-5", "waiting for some work");
  ASSERT_NE(before.find("waiting for some work"), std::string::npos) << before;

  auto second = Start({"--instanceid=5"});
  EXPECT_EQ(second->Wait(10s), 0);
  EXPECT_EQ(second->ReadOutput(), "");  // standard output and error
  EXPECT_EQ(DayFile("ovkelsrv-5"), before);

  // Another id runs beside it.
  auto other = Start({"--instanceid=6"});
  EXPECT_TRUE(other->WaitUntilHandles(SIGTERM, 10s));
  other->Signal(SIGTERM);
  EXPECT_EQ(other->Wait(10s), 0);

  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(10s), 0);
}

TEST_F(Ovkelsrv, RefusesBadSwitches) {
  const struct {
    const char* arg;
    const char* message;
  } cases[] = {
      {"--port=0", "invalid port (0), expected 1 to 65535"},
      {"--port=65536", "invalid port (65536), expected 1 to 65535"},
      {"--port=abc", "invalid port (-1), expected 1 to 65535"},
      {"--instanceid=-2", "invalid instance id (-2), expected 0 or more"},
      {"--instanceid=x", "invalid instance id (-1), expected 0 or more"},
  };
  for (const auto& c : cases) {
    auto daemon = Start({c.arg});
    EXPECT_EQ(daemon->Wait(10s), 1) << c.arg;
    EXPECT_EQ(daemon->ReadOutput(), std::string(c.message) + "\n");
  }
  EXPECT_EQ(DayFile("ovkelsrv"), "");
}

TEST_F(Ovkelsrv, ALockThatCannotBeMadeIsAnError) {
  const ScopedEnv locks("XDG_RUNTIME_DIR", Root.File("no/such/folder"));
  auto daemon = Start({});
  EXPECT_EQ(daemon->Wait(10s), 1);
  EXPECT_NE(daemon->ReadOutput().find("unable to register instance mutex (cannot open "), std::string::npos)
      << daemon->ReadOutput();
}

TEST_F(Ovkelsrv, TitleAndColoursOnlyOnTerminal) {
  {
    auto daemon = Start({"--instanceid=2"}, ChildProcess::Output::Terminal);
    ASSERT_TRUE(daemon->WaitUntilHandles(SIGTERM, 10s));
    daemon->Signal(SIGTERM);
    EXPECT_EQ(daemon->Wait(10s), 0);
    const std::string out = daemon->ReadOutput();
    EXPECT_NE(out.find("\x1b]0;ORVEN KEL DAEMON (instance id 2)\x07"), std::string::npos) << out;
    // Start-up lines in white, the colour reset before the line ends.
    EXPECT_NE(out.find("\x1b[97m"), std::string::npos) << out;
    EXPECT_NE(out.find("welcome to ORVEN KEL DAEMON\x1b[0m"), std::string::npos) << out;
  }
  {
    auto daemon = Start({"--instanceid=3"});
    ASSERT_TRUE(daemon->WaitUntilHandles(SIGTERM, 10s));
    daemon->Signal(SIGTERM);
    EXPECT_EQ(daemon->Wait(10s), 0);
    EXPECT_EQ(daemon->ReadOutput().find("\x1b"), std::string::npos) << daemon->ReadOutput();
  }
}

// The handler itself, as the signal calls it: only the four control
// signals ask for a shutdown. (This test process runs no daemon of its own.)
TEST(ConsoleCtrlHandler, TheFourControlSignalsAskForAShutdownAndNothingElseDoes) {
  for (const int other : {0, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD}) EXPECT_FALSE(ConsoleCtrlHandler(other)) << other;
  EXPECT_FALSE(ov::ConsoleShutdownRequested());
  for (const int control : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) EXPECT_TRUE(ConsoleCtrlHandler(control)) << control;
  EXPECT_TRUE(ov::ConsoleShutdownRequested());
}

}  // namespace
