#include "service/ovkelsrv.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "support/ovChildProcess.h"

namespace {

using ov::test::ChildProcess;
using namespace std::chrono_literals;

std::string DaemonPath() {
  const char* p = std::getenv("OVKELSRV_BIN");
  return p ? p : "./ovkelsrv";
}

struct StopCase {
  int signal;
  const char* name;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class OvkelsrvStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(OvkelsrvStop, EndsCleanlyOnControlSignal) {
  ChildProcess daemon(DaemonPath(), {}, ChildProcess::Output::Pipe);
  ASSERT_TRUE(daemon.WaitUntilHandles(GetParam().signal, 10s)) << "daemon never installed its handler";
  daemon.Signal(GetParam().signal);
  EXPECT_EQ(daemon.Wait(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, OvkelsrvStop,
                         ::testing::Values(StopCase{SIGTERM, "SIGTERM"}, StopCase{SIGINT, "SIGINT"},
                                           StopCase{SIGHUP, "SIGHUP"}, StopCase{SIGQUIT, "SIGQUIT"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ovkelsrv, SetsTitleOnlyOnTerminal) {
  const std::string title = "\x1b]0;ORVEN KEL DAEMON\x07";
  {
    ChildProcess daemon(DaemonPath(), {}, ChildProcess::Output::Terminal);
    ASSERT_TRUE(daemon.WaitUntilHandles(SIGTERM, 10s));
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Wait(10s), 0);
    EXPECT_NE(daemon.ReadOutput().find(title), std::string::npos) << daemon.ReadOutput();
  }
  {
    ChildProcess daemon(DaemonPath(), {}, ChildProcess::Output::Pipe);
    ASSERT_TRUE(daemon.WaitUntilHandles(SIGTERM, 10s));
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Wait(10s), 0);
    EXPECT_EQ(daemon.ReadOutput().find("\x1b]"), std::string::npos) << daemon.ReadOutput();
  }
}

}  // namespace
