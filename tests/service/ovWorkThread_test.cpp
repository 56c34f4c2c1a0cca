// The work thread's passes: the full reload, session expiry, the intervals and
// the directory step, and the loop that survives a failing pass.
#include "service/ovWorkThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/system/ovToolsEvo2.h"
#include "platform/ovClock.h"
#include "service/ovLDAPManager.h"
#include "service/ovServiceFixture.h"
#include "service/ovSessionManager.h"
#include "support/ovHttpTestClient.h"
#include "support/ovLdapTestServer.h"
#include "support/ovPgTestCluster.h"
#include "support/ovTempFolder.h"
#include "support/ovTestTime.h"

namespace {

using namespace std::chrono_literals;
using ov::test::EngineTag;
using ov::test::TestEngine;

constexpr StringView kDaemonNode = u"/orven/Software/orven kel daemon/Basics";
constexpr StringView kLDAPNode = u"/orven/Software/Basics/LDAP";

// The clock stands still unless a test moves it; the tick count starts 20
// minutes before its wrap, so session ages are taken across it.
// A base before the service's: the service's log closes its day file into the
// folder as it goes, so the folder must go after it.
struct LogFolder {
  ov::test::TempFolder Logs;
};

class WorkThreadTest : protected ov::test::FakeClockFirst,
                       protected LogFolder,
                       public ov::test::ServiceTest<EngineTag<TestEngine::SQLite>> {
 protected:
  WorkThreadTest() : FakeClockFirst(ov::test::Utc(2026, 5, 4, 10), 0xFFFFFFFFu - 1200000u) {
    State->LogFile = ov::Utf8ToString(Logs.File("work"));
    Role(u"/Users");
    Object(u"/Reports", u"/Users");
    User(u"ann", u"/Users");
    LoadAll();
  }

  bool HasUser(StringView name) {
    TovReadLock lock(State->Model.DataLock);
    return std::any_of(State->Model.UserTable().begin(), State->Model.UserTable().end(),
                       [&](const auto& u) { return UpperCaseStr(u.Name) == UpperCaseStr(name); });
  }
  // Active entries of one identity array: "users", "roles" or "objects".
  std::size_t Count(const std::string& what) {
    TovReadLock lock(State->Model.DataLock);
    const auto active = [](const auto& table) {
      return static_cast<std::size_t>(std::count_if(table.begin(), table.end(), [](const auto& e) { return e.Active; }));
    };
    if (what == "users") return active(State->Model.UserTable());
    if (what == "roles") return active(State->Model.RoleTable());
    return active(State->Model.PermissionObjects);
  }
  int ActiveSessions() {
    TovReadLock lock(State->Model.DataLock);
    return CountActiveSessions(*State, State->Model.FindPermissionObjectLocked(u"/Reports"));
  }
  String Register() {
    String token, message;
    EXPECT_TRUE(RegisterSession(*State, u"/Reports", u"ann", u"h", u"10.0.0.1", token, message))
        << ov::StringToUtf8(message);
    return token;
  }
  // The texts of the in-memory lines written with "localhost", in order.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const String& line : Console.GetIntLog()) {
      const std::string text = ov::StringToUtf8(line);
      const std::size_t at = text.find(": ");
      if (text.find(" localhost ") != std::string::npos && at != std::string::npos) texts.push_back(text.substr(at + 2));
    }
    return texts;
  }
  std::vector<std::string> TextsSince(std::size_t before) {
    const auto all = Texts();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
  }
  // Every read of the tree fails while the table has another name.
  void HideTable() { Raw().Exec("ALTER TABLE ov_configuration RENAME TO ov_hidden"); }
  void ShowTable() { Raw().Exec("ALTER TABLE ov_hidden RENAME TO ov_configuration"); }

  TWorkThread Thread{*State, {}};
};

TEST(IntervalDue, MultiplesOfTheIntervalAndNeverForZero) {
  const struct {
    std::uint32_t ticks, seconds;
    bool due;
  } cases[] = {
      {60, 60, true},  {59, 60, false},         {120, 60, true},          {1, 1, true},
      {0, 0, false},   {3600, 0, false},        {4294967295u, 1, true},   {4294967295u, 0, false},
      {1, 3600, false}, {3600, 3600, true},     {4294967295u, 4294967295u, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::IntervalDue(c.ticks, c.seconds), c.due) << c.ticks << " / " << c.seconds;
}

TEST_F(WorkThreadTest, FullReloadOnRequestThenTheDirectoryFlag) {
  Register();
  User(u"bob", u"/Users");
  Object(u"/Archive", u"/Users");
  Clock.Advance(1861s);
  State->LDAPRefreshRequested = false;

  Thread.RunPass(2);  // nothing requested, nothing due
  EXPECT_FALSE(HasUser(u"bob"));
  EXPECT_EQ(ActiveSessions(), 1);

  State->RefreshRequested = true;
  const std::size_t before = Texts().size();
  Thread.RunPass(3);
  EXPECT_TRUE(HasUser(u"bob"));
  EXPECT_EQ(Count("objects"), 2u);
  EXPECT_EQ(ActiveSessions(), 0);  // the reload expires idle sessions too
  EXPECT_FALSE(State->RefreshRequested.load());
  // The reload asked for the directory, whose step ran (and did nothing, the
  // directory being off) in the same pass.
  EXPECT_FALSE(State->LDAPRefreshRequested.load());
  const auto lines = TextsSince(before);
  EXPECT_EQ(lines.front(), "loading base service configuration");
  for (const std::string& line : lines) EXPECT_EQ(line.find("ldap"), std::string::npos) << line;
}

TEST_F(WorkThreadTest, AFailingReloadStillClearsTheRequest) {
  User(u"bob", u"/Users");
  State->RefreshRequested = true;
  State->LDAPRefreshRequested = false;
  HideTable();
  EXPECT_ANY_THROW(Thread.RunPass(5));
  ShowTable();
  EXPECT_FALSE(State->RefreshRequested.load());
  EXPECT_TRUE(State->LDAPRefreshRequested.load());  // the directory follows on the next pass
  EXPECT_FALSE(HasUser(u"bob"));                     // the old data stays
  EXPECT_EQ(Count("users"), 1u);
}

TEST_F(WorkThreadTest, AShutdownSkipsEveryStep) {
  State->RefreshRequested = true;
  State->ShutdownRequested = true;
  User(u"bob", u"/Users");
  Thread.RunPass(3600);
  EXPECT_TRUE(State->RefreshRequested.load());
  EXPECT_TRUE(State->LDAPRefreshRequested.load());
  EXPECT_FALSE(HasUser(u"bob"));
}

TEST_F(WorkThreadTest, SessionsExpireEverySixtyTicks) {
  Register();
  Clock.Advance(1860s);
  Thread.RunPass(60);
  EXPECT_EQ(ActiveSessions(), 1);  // idle for exactly 1,860 seconds: kept
  Clock.Advance(1s);
  for (std::uint32_t tick : {61u, 119u, 1u}) {
    Thread.RunPass(tick);
    EXPECT_EQ(ActiveSessions(), 1) << tick;
  }
  Thread.RunPass(120);
  EXPECT_EQ(ActiveSessions(), 0);
}

TEST_F(WorkThreadTest, ReloadsAtTheirIntervals) {
  // Minutes in the tree, passes in the thread: users every 60, objects every
  // 120, roles never.
  Put(kDaemonNode, {{u"UsersRefreshInterval", Variant(1)},
                    {u"PermissionObjectsRefreshInterval", Variant(2)},
                    {u"RolesRefreshInterval", Variant(0)},
                    {u"LDAPRefreshInterval", Variant(0)}});
  LoadServiceConfiguration(*State);
  State->LDAPRefreshRequested = false;
  User(u"bob", u"/Users");
  Object(u"/Archive", u"/Users");
  Role(u"/Extra");

  const struct {
    std::uint32_t tick;
    std::size_t users, objects;
  } passes[] = {{1, 1, 1}, {59, 1, 1}, {60, 2, 1}, {61, 2, 1}, {120, 2, 2}, {3600, 2, 2}, {0, 2, 2}};
  for (const auto& p : passes) {
    Thread.RunPass(p.tick);
    EXPECT_EQ(Count("users"), p.users) << p.tick;
    EXPECT_EQ(Count("objects"), p.objects) << p.tick;
    EXPECT_EQ(Count("roles"), 1u) << p.tick;
  }
}

TEST_F(WorkThreadTest, DirectoryOffLogsNothing) {
  ASSERT_TRUE(State->LDAPRefreshRequested.load());
  const std::size_t before = Texts().size();
  EXPECT_FALSE(RefreshLDAPStructure(*State));
  Thread.RunPass(1);
  Thread.WaitForDirectoryRefresh();
  EXPECT_FALSE(State->LDAPRefreshRequested.load());
  EXPECT_EQ(State->LDAPLoadMilliseconds.load(), 0u);
  EXPECT_EQ(TextsSince(before), std::vector<std::string>{});
}

TEST_F(WorkThreadTest, DirectoryStepAgainstTheTestServer) {
  const ov::test::LdapTestServer server = ov::test::ReadLdapTestServer();
  // A branch of one user and one group, so the counts show the singular.
  const std::string ou = "OU=" + ov::test::UniqueTestName("work") + "," + server.BulkBase;
  ov::test::LdapAdd(server, ov::test::DirectoryLdif(ou, 1, 1));
  PutTestDirectory(server, ou);
  LoadServiceConfiguration(*State);

  std::size_t before = Texts().size();
  Thread.RunPass(1);  // start-up asked for the directory
  Thread.WaitForDirectoryRefresh();
  EXPECT_FALSE(State->LDAPRefreshRequested.load());
  auto lines = TextsSince(before);
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "refreshing ldap structure from " + server.Host);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, std::regex(R"(ldap structure successfully loaded \((\d+)ms\))")))
      << lines[1];
  EXPECT_EQ(std::stoul(m[1]), State->LDAPLoadMilliseconds.load());
  EXPECT_EQ(lines[2], "1 ldap group loaded");
  EXPECT_EQ(lines[3], "1 ldap user loaded");

  // Both domains of the fixture: plural counts, on the interval.
  Put(kLDAPNode, {{u"DomainContent1", Variant(u"alpha.test")}, {u"DomainContent2", Variant(u"beta.example")}});
  Put(kDaemonNode, {{u"LDAPRefreshInterval", Variant(1)}});
  LoadServiceConfiguration(*State);
  before = Texts().size();
  Thread.RunPass(59);
  Thread.WaitForDirectoryRefresh();
  EXPECT_EQ(TextsSince(before), std::vector<std::string>{});
  Thread.RunPass(60);
  Thread.WaitForDirectoryRefresh();
  lines = TextsSince(before);
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[2], "6 ldap groups loaded");
  EXPECT_EQ(lines[3], "4 ldap users loaded");

  // An unreachable server: an error line, the last structure and time kept.
  State->LDAPLoadMilliseconds = 4321;
  Put(kLDAPNode, {{u"Port", Variant(ov::test::FreeLoopbackPort())}});
  LoadServiceConfiguration(*State);
  before = Texts().size();
  State->LDAPRefreshRequested = true;
  Thread.RunPass(7);
  Thread.WaitForDirectoryRefresh();
  lines = TextsSince(before);
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[1].starts_with("error loading ldap structure (")) << lines[1];
  EXPECT_EQ(State->LDAPLoadMilliseconds.load(), 4321u);
  EXPECT_EQ(Directory.ovLDAPUsers.size(), 4u);
  EXPECT_FALSE(State->LDAPRefreshRequested.load());
}

TEST_F(WorkThreadTest, TheLoopLogsAFailingPassAndGoesOn) {
  std::atomic<bool> ended{false};
  TWorkThread thread(*State, [&](TWorkThread&) { ended = true; });
  const auto waitFor = [&](auto condition) {
    for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(10ms);
    return condition();
  };
  const auto failures = [&] {
    const auto texts = Texts();
    return std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
      return t.starts_with("work thread processing exception (") && t.ends_with(")!");
    });
  };
  HideTable();
  State->RefreshRequested = true;
  thread.Start(3);
  EXPECT_TRUE(thread.Running());
  EXPECT_TRUE(waitFor([&] { return failures() == 1; }));
  ShowTable();
  // The loop still runs: the next request reloads.
  User(u"bob", u"/Users");
  State->RefreshRequested = true;
  EXPECT_TRUE(waitFor([&] { return HasUser(u"bob"); }));
  EXPECT_EQ(failures(), 1);

  State->RequestShutdown();
  EXPECT_TRUE(waitFor([&] { return ended.load(); }));
  thread.WaitFor();
  EXPECT_FALSE(thread.Running());
}

}  // namespace
