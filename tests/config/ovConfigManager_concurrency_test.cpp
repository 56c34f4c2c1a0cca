// TovConfigManager under several writers at once and with a database server
// that goes away and comes back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/text/ovVariantTypes.h"
#include "config/ovConfigManager.h"
#include "config/ovConfigManagerFixture.h"
#include "platform/ovClock.h"
#include "platform/ovConfigurationSchema.h"
#include "support/ovChildProcess.h"

namespace {

using ov::test::ConfigManagerTest;
using ov::test::TestEngine;

constexpr const char* kChildConnection = "OV_CM_CHILD_CONNECTION";
constexpr const char* kChildStart = "OV_CM_CHILD_START";

std::int64_t EpochMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

String PathKey(int i) { return u"/conc/g" + ov::IntToStr(i % 10) + u"/n" + ov::IntToStr(i); }

// Writes and reads (creating) the paths 0..Paths-1 through Cm in an order of
// Seed's, starting at StartAt (milliseconds since the epoch). Returns the
// number of operations that failed.
int WritePaths(TovConfigManager& cm, int paths, unsigned seed, std::int64_t startAt) {
  std::vector<int> order(static_cast<std::size_t>(paths));
  for (int i = 0; i < paths; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  while (EpochMilliseconds() < startAt) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int failures = 0;
  for (int i : order) {
    if (!cm.SetConfigValue(PathKey(i), u"Value", i)) ++failures;
    if (TovTypes::VarToInt64(cm.GetConfigValue(PathKey(i), u"Default", 2 * i, true)) != 2 * i) ++failures;
  }
  return failures;
}

// Threads with an object each write the same paths in orders of their own,
// starting together at StartAt. Returns the number of operations that failed.
int WriteSharedPaths(const String& connection, int threads, int paths, unsigned seed, std::int64_t startAt) {
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      TovConfigManager cm(false, connection, u"ov_configuration");
      failures += WritePaths(cm, paths, seed * 131 + static_cast<unsigned>(t), startAt);
    });
  }
  for (std::thread& w : workers) w.join();
  return failures.load();
}

template <typename Tag>
using ConfigConcurrency = ConfigManagerTest<Tag>;
TYPED_TEST_SUITE(ConfigConcurrency, ov::test::BothEngines, ov::test::EngineNames);

TYPED_TEST(ConfigConcurrency, ThreadsCreateEachPathOnce) {
  constexpr int kPaths = 50;
  EXPECT_EQ(WriteSharedPaths(this->FDatabase.ConnectionStringW(), 8, kPaths, 1, EpochMilliseconds() + 200), 0);
  EXPECT_EQ(this->DuplicateNames(), 0);
  EXPECT_EQ(this->Orphans(), 0);
  EXPECT_EQ(this->Count("KEYNAME = 'Value'"), kPaths);
  EXPECT_EQ(this->Count("KEYNAME = 'Default'"), kPaths);
}

// The daemon's threads share one object: its statements are serialised, and a
// failure on one thread stays in that thread's Message.
TYPED_TEST(ConfigConcurrency, ThreadsShareOneObject) {
  constexpr int kThreads = 8;
  constexpr int kPaths = 50;
  const auto loopId = [](int t) { return u"LOOP" + ov::IntToStr(t); };
  for (int t = 0; t < kThreads; t += 2) {
    // Two nodes that are each other's parent: their keys cannot be resolved.
    const std::string id = ov::StringToUtf8(loopId(t));
    this->Raw().Exec("INSERT INTO ov_configuration (ID, PARENTID, KEYNAME, DATATYPE, KEYVALUE) VALUES ('" + id +
                     "A', '" + id + "B', 'a', 'TREE', ''), ('" + id + "B', '" + id + "A', 'b', 'TREE', '')");
  }
  auto cm = this->Open();
  const std::int64_t startAt = EpochMilliseconds() + 200;
  std::atomic<int> failures{0};
  std::barrier done(kThreads);
  std::vector<String> messages(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      failures += WritePaths(*cm, kPaths, static_cast<unsigned>(t), startAt);
      if (t % 2 == 0 && cm->GetKeyNameByNodeId(loopId(t) + u"A") != u"") ++failures;
      done.arrive_and_wait();
      messages[static_cast<std::size_t>(t)] = cm->Message();
    });
  }
  for (std::thread& w : workers) w.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(this->DuplicateNames(), 0);
  EXPECT_EQ(this->Orphans(), 0);
  EXPECT_EQ(this->Count("KEYNAME = 'Value'"), kPaths);
  EXPECT_EQ(this->Count("KEYNAME = 'Default'"), kPaths);
  for (int t = 0; t < kThreads; ++t) {
    const String& message = messages[static_cast<std::size_t>(t)];
    if (t % 2 == 0) {
      EXPECT_TRUE(message.starts_with(u"the parent links of node " + loopId(t) + u"A run in a circle"))
          << t << ": " << ov::StringToUtf8(message);
    } else {
      EXPECT_EQ(message, u"") << t;
    }
  }
}

// Run only as the child of the test below.
TEST(ConfigManagerChild, DISABLED_WritePaths) {
  const char* connection = std::getenv(kChildConnection);
  const char* start = std::getenv(kChildStart);
  ASSERT_NE(connection, nullptr);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(WriteSharedPaths(ov::Utf8ToString(connection), 8, 200, static_cast<unsigned>(getpid()), std::atoll(start)),
            0);
}

// Several daemons share one database.
TYPED_TEST(ConfigConcurrency, TwoProcessesCreateEachPathOnce) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  const ov::test::ScopedEnv connection(kChildConnection, this->FDatabase.ConnectionString());
  const ov::test::ScopedEnv start(kChildStart, std::to_string(EpochMilliseconds() + 1500));
  const std::vector<std::string> args{"--gtest_filter=ConfigManagerChild.DISABLED_WritePaths",
                                      "--gtest_also_run_disabled_tests"};
  ov::test::ChildProcess first(self, args, ov::test::ChildProcess::Output::Pipe);
  ov::test::ChildProcess second(self, args, ov::test::ChildProcess::Output::Pipe);
  EXPECT_EQ(first.Wait(std::chrono::seconds(200)), 0) << first.ReadOutput();
  EXPECT_EQ(second.Wait(std::chrono::seconds(200)), 0) << second.ReadOutput();

  EXPECT_EQ(this->DuplicateNames(), 0);
  EXPECT_EQ(this->Orphans(), 0);
  EXPECT_EQ(this->Count("KEYNAME = 'Value'"), 200);
  EXPECT_EQ(this->Count("KEYNAME = 'Default'"), 200);
  EXPECT_EQ(this->Count("KEYNAME = 'conc'"), 1);
}

// A writer that finds no row of a name while another connection creates it:
// the writer waits for the parent node, which the other holds as every
// creator of a row below it does, looks again and keeps to the row the other
// made. One row per name, whichever writer.
using ConfigConcurrencyOnPostgres = ConfigManagerTest<ov::test::EngineTag<TestEngine::PostgreSQL>>;

TEST_F(ConfigConcurrencyOnPostgres, AWriterOfANameAnotherCreatesMeanwhileMakesNoSecondRow) {
  auto cm = Open();
  const Variant mine(String(u"mine"));
  const struct {
    const char* Name;
    const char* DataType;  // of the row the other connection makes
    std::function<bool(const String& Key)> Write;
    bool Written;
    std::string Text;  // X at the end; "" for a node
  } cases[] = {
      {"one value", "UCS2STR", [&](const String& key) { return cm->SetConfigValue(key, u"X", mine); }, true, "mine"},
      {"values of one node", "UCS2STR",
       [&](const String& key) { return cm->SetConfigValues(key, {{u"X", mine}, {u"Y", mine}}); }, true, "mine"},
      {"values of several nodes", "UCS2STR",
       [&](const String& key) {
         return cm->SetNodesValues(std::vector<TConfigNodeValues>{{key, {{u"X", mine}}}, {key + u"/Sub", {{u"X", mine}}}});
       },
       true, "mine"},
      {"a merge", "UCS2STR",
       [&](const String& key) {
         const std::vector<String> keys = {key};
         const std::vector<StringView> names = {u"X"};
         return cm->MergeNodesValues(keys, names, [](std::size_t, std::vector<std::optional<String>>& stored) {
           return std::vector<String>{stored[0].value_or(u"") + u"+mine"};
         });
       },
       true, "theirs+mine"},
      {"a node", "TREE", [&](const String& key) { return !cm->GetParentTreeId(key + u"/X", true, false).empty(); },
       true, ""},
      // The name is taken once the rename looks.
      {"a rename", "UCS2STR", [&](const String& key) { return cm->RenameKey(key + u"/Old", u"X"); }, false, "theirs"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const String key = u"/race/c" + ov::IntToStr(n++);
    ASSERT_TRUE(cm->SetConfigValue(key, u"Other", Variant(1)));
    ASSERT_NE(cm->GetParentTreeId(key + u"/Old", true, false), u"");
    const std::string node = ov::StringToUtf8(cm->GetParentTreeId(key, false, false));
    bool written = !c.Written;
    std::string message;  // kept per thread
    ASSERT_TRUE(AddRowWhileWaitedFor(
        node, "X", c.DataType == std::string("TREE") ? "" : "theirs",
        [&] {
          written = c.Write(key);
          message = ov::StringToUtf8(cm->Message());
        },
        c.DataType));
    EXPECT_EQ(written, c.Written) << message;
    EXPECT_EQ(Count("PARENTID = '" + node + "' AND KEYNAME = 'X'"), 1);
    if (!c.Text.empty()) {
      EXPECT_EQ(ov::StringToUtf8(cm->GetConfigValue(key, u"X", Variant(u""), false).AsString()), c.Text);
    }
  }
  EXPECT_EQ(DuplicateNames(), 0);
  EXPECT_EQ(Orphans(), 0);
}

// A server of the test's own, stopped and started under the object.
TEST(ConfigManagerReconnect, WatchdogRebuildsTheConnectionAndProbesTheLayoutAgain) {
  const ov::test::ScopedRegistry registry({{u"DbConCheckInterval", 1}, {u"DbConReadRetries", 1}});
  // The watchdog checks once a second on the tick count: the test moves the
  // clock instead of waiting for it.
  ov::platform::ScopedFakeClock clock(ov::platform::WallClockUtc());
  ov::test::PrivatePostgresCluster cluster;
  ov::platform::ApplyConfigurationSchema(
      *ov::platform::DbConnection::Open(ov::platform::ParseConnectionString(cluster.ConnectionString())));
  const String connection = ov::Utf8ToString(cluster.ConnectionString());
  const auto waitUntil = [&](const std::function<bool()>& condition) {
    for (int second = 0; second < 600; ++second) {
      if (condition()) return true;
      clock.Advance(std::chrono::seconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
  };

  TovConfigManager cm(false, connection, u"ov_configuration");
  ASSERT_TRUE(cm.SetConfigValue(u"/w", u"A", 1));
  ASSERT_NE(cm.GetParentTreeId(u"/empty", true, false), u"");
  cluster.Stop();
  EXPECT_FALSE(cm.IsConnected());
  EXPECT_TRUE(cm.Message().starts_with(u"database connection to PostgreSQL is offline (state = ")) << ov::StringToUtf8(cm.Message());
  // The check's new connection is refused: the text says why.
  EXPECT_FALSE(cm.CheckADOConnection());
  EXPECT_TRUE(cm.Message().starts_with(u"error during database connection check (PostgreSQL: cannot connect to "))
      << ov::StringToUtf8(cm.Message());
  EXPECT_TRUE(cm.Message().ends_with(u")")) << ov::StringToUtf8(cm.Message());
  EXPECT_FALSE(cm.IsNodeEmpty(u"/empty"));  // a failed count is not an empty node
  EXPECT_NE(cm.Message(), u"");
  cluster.Start();
  EXPECT_TRUE(waitUntil([&] { return cm.IsConnected(); }));
  EXPECT_EQ(cm.GetConfigValue(u"/w", u"A", 0, false), Variant(std::int64_t{1})) << ov::StringToUtf8(cm.Message());
  EXPECT_TRUE(cm.IsNodeEmpty(u"/empty"));

  // Created while the server is down, the object sees the old layout until a
  // rebuilt connection lets it look again.
  cluster.Stop();
  TovConfigManager late(false, connection, u"ov_configuration");
  EXPECT_TRUE(late.Message().starts_with(u"ado connection exception (")) << ov::StringToUtf8(late.Message());
  EXPECT_EQ(late.TableStructureType(), TST_V1);
  cluster.Start();
  EXPECT_TRUE(waitUntil([&] { return late.TableStructureType() == TST_V2; }));
  EXPECT_TRUE(late.IsConnected());
}

// The rebuild of every fifth check waits a second and opens a new connection
// without holding the database lock: the other threads' work goes on through
// the connection that still answers. The new connection is held open here
// for as long as the test likes, by a server that takes it and never answers
// (the rebuild reads the data-link file again, which now names that server).
TEST(ConfigManagerReconnect, WorkGoesOnWhileTheCheckRebuildsTheConnection) {
  const ov::test::ScopedRegistry registry({{u"DbConTimeout", 600}});
  ov::test::TestDatabase database(TestEngine::SQLite);
  database.ApplyConfigurationSchema();
  const std::string udl = database.Folder() + "/ovsyscfg.udl";
  ov::test::WriteFileBytes(udl, "[oledb]\r\n; comment\r\n" + database.ConnectionString() + "\r\n");
  TovConfigManager cm(false, u"FILE NAME=" + ov::Utf8ToString(udl), u"ov_configuration");
  ASSERT_TRUE(cm.IsConnected());

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ov::test::WriteFileBytes(udl, "[oledb]\r\n; comment\r\nProvider=PostgreSQL;Data Source=127.0.0.1;Port=" +
                                    std::to_string(ntohs(address.sin_port)) + ";Initial Catalog=x;User ID=u\r\n");

  for (int i = 0; i < 4; ++i) ASSERT_TRUE(cm.CheckADOConnection());
  std::future<bool> check = std::async(std::launch::async, [&] { return cm.CheckADOConnection(); });
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 60000), 1) << "the rebuild did not open its connection";
  const int opening = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  std::future<bool> write = std::async(std::launch::async, [&] { return cm.SetConfigValue(u"/w", u"During", 1); });
  const bool written = write.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(written) << "a write waited for the rebuild's opening";
  EXPECT_EQ(check.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ::close(opening);  // the opening fails; the old connection still answers and stays
  ::close(listener);
  EXPECT_TRUE(check.get());
  EXPECT_TRUE(write.get());
  EXPECT_EQ(cm.GetConfigValue(u"/w", u"During", 0, false), Variant(std::int64_t{1}));
  EXPECT_TRUE(cm.IsConnected());
}

}  // namespace
