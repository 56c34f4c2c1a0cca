#include "service/ovkelsrv.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/system/ovRegistry.h"
#include "platform/ovConfigurationSchema.h"
#include "platform/ovDatabase.h"
#include "service/ovReplyDocument.h"
#include "support/ovChildProcess.h"
#include "support/ovDaemonInstance.h"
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
  Daemon() : FRoot("ORVENSYS", Root.Path()), FLocks("XDG_RUNTIME_DIR", Root.Path()) { MakeInstallation(Root); }

  // An embedded database with an empty tree in Folder, as a fresh
  // installation has.
  static void MakeInstallation(const TempFolder& folder) {
    std::filesystem::create_directories(folder.File("cfg"));
    folder.Write("cfg/ovsyscfg.udl",
                 "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                 "Provider=SQLite;Data Source=ovkelsrv.db\r\n");
    ov::platform::DbSettings settings;
    settings.Engine = ov::platform::DbEngine::SQLite;
    settings.DataSource = folder.File("cfg/ovkelsrv.db");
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

// A lock that no daemon of this installation holds ends the start with
// exit code 1, naming the lock file and its holder's pid: a program that
// took it, or the daemon of another installation with the same id and
// runtime folder.
TEST_F(Ovkelsrv, ALockHeldByAnotherProgramOrInstallationEndsTheStartWithItsPid) {
  const std::string lock = Root.Write("ovkelsrv-5.lock", "");
  ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
  const auto refused = [&](pid_t pid) {
    return "unable to register instance mutex (the lock file " + lock + " is held by another program (pid " +
           std::to_string(pid) + "), not by one of this installation: end it, or start this one with another "
           "instance id)\n";
  };
  {
    SCOPED_TRACE("another program");
    ChildProcess program("/usr/bin/flock", {"--nonblock", "--no-fork", lock, "--command", "echo locked; exec sleep 60"},
                         ChildProcess::Output::PipeAll);
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         program.ReadOutput().empty() && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(program.ReadOutput(), "locked\n");
    auto daemon = Start({"--instanceid=5"});
    EXPECT_EQ(daemon->Wait(10s), 1);
    EXPECT_EQ(daemon->ReadOutput(), refused(program.Pid()));
  }
  {
    SCOPED_TRACE("the daemon of another installation");
    TempFolder other;
    MakeInstallation(other);
    std::unique_ptr<ChildProcess> first;
    {
      const ScopedEnv root("ORVENSYS", other.Path());
      first = Start({"--instanceid=5"});
    }
    std::string log;
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         log.find("waiting for some work") == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(20ms);
      log.clear();
      if (std::filesystem::exists(other.File("log")))
        for (const auto& e : std::filesystem::directory_iterator(other.File("log")))
          log += ov::test::ReadFileBytes(e.path().string());
    }
    ASSERT_NE(log.find("waiting for some work"), std::string::npos) << first->ReadOutput();
    auto second = Start({"--instanceid=5"});
    EXPECT_EQ(second->Wait(10s), 1);
    EXPECT_EQ(second->ReadOutput(), refused(first->Pid()));
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait(10s), 0);
  }
  EXPECT_EQ(DayFile("ovkelsrv-5"), "");
}

TEST_F(Ovkelsrv, RefusesBadSwitches) {
  const struct {
    const char* arg;
    const char* message;
  } cases[] = {
      {"--port=0", "invalid port (0), expected 1 to 65535"},
      {"--port=65536", "invalid port (65536), expected 1 to 65535"},
      {"--port=abc", "invalid port (-1), expected 1 to 65535"},
      {"--instanceid=-2", "invalid instance id (-2), expected 0 to 1023"},
      {"--instanceid=x", "invalid instance id (-1), expected 0 to 1023"},
      {"--instanceid=1024", "invalid instance id (1024), expected 0 to 1023"},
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

// --- Daemons on one database: one owner number, one daemon ---

using ov::test::DaemonInstance;
using ov::test::TestEngine;

bool Beats(const DaemonInstance& daemon, const std::string& token) {
  const ov::test::Entries reply = ov::test::ReadReply(daemon.Get("/OVSESSIONHEARTBEAT?Token=" + token).Body);
  return ov::test::ReplyValue(reply, u"Result") == u"true";
}

std::string Register(const DaemonInstance& daemon, const std::string& host) {
  const ov::test::Entries reply =
      ov::test::ReadReply(daemon.Get("/OVREGISTERSESSION?Object=/Reports&User=alice&Host=" + host).Body);
  EXPECT_EQ(ov::test::ReplyValue(reply, u"Result"), u"true");
  return ov::StringToUtf8(ov::test::ReplyValue(reply, u"Token"));
}

// Whether the tree holds a session line with Token.
bool Stored(DaemonInstance& daemon, const std::string& token) {
  const ov::platform::DbParam params[] = {{"T", "%" + token + "%"}};
  return daemon.Database()
             .Connect()
             ->Query("SELECT COUNT(*) AS n FROM ov_configuration WHERE KEYNAME = 'SessionToken' AND KEYVALUE LIKE :T",
                     params)
             .Int(0, "n") == 1;
}

// A daemon on the database ConnectionString names, with an installation
// root, registry and runtime folder of its own.
std::unique_ptr<DaemonInstance> On(const std::string& connectionString) {
  auto daemon = std::make_unique<DaemonInstance>(TestEngine::SQLite);
  ov::test::WriteFileBytes(daemon->Root() + "/cfg/ovsyscfg.udl",
                           "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" + connectionString +
                               "\r\n");
  return daemon;
}

// A daemon on Shared's database.
std::unique_ptr<DaemonInstance> Beside(DaemonInstance& shared) { return On(shared.Database().ConnectionString()); }

// What Daemon wrote to its console (standard output and error) since the
// first Skip bytes.
std::string Console(const DaemonInstance& daemon, std::size_t skip = 0) {
  const std::string text = ov::test::ReadFileBytes(daemon.Root() + "/console.txt");
  return text.size() > skip ? text.substr(skip) : std::string();
}

// The database as the daemon names it.
std::string Where(DaemonInstance& daemon) {
  const auto settings = ov::platform::ParseConnectionString(daemon.Database().ConnectionString());
  if (settings.Engine == ov::platform::DbEngine::SQLite)
    return std::filesystem::canonical(settings.DataSource).string();
  return ov::platform::DbLocation(settings);
}

class OwnerNumbers : public ::testing::TestWithParam<TestEngine> {};

TEST_P(OwnerNumbers, OneIdStartedTwiceOnOneDatabaseRefusesTheSecondAndLosesNothing) {
  DaemonInstance first(GetParam());
  first.LoadSampleTree();
  first.Start({"--instanceid=1"});
  const std::vector<std::string> tokens = {Register(first, "pc1"), Register(first, "pc2")};

  // Another root and runtime folder, as a daemon started by hand beside the
  // service has: the instance lock does not meet, the database's claim does.
  const auto second = Beside(first);
  second->Start({"--instanceid=1"}, false);
  EXPECT_EQ(second->Wait(20s), 1);
  const std::string refusal = "another daemon with instance id 1 on cluster node 0 runs on the database " +
                              Where(first) + ": start this one with another --instanceid";
  EXPECT_NE(Console(*second).find("ovkelsrv: " + refusal + "\n"), std::string::npos) << Console(*second);
  const std::string log = second->LogText();
  EXPECT_NE(log.find("error.....: " + refusal + "\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("publishing instance token"), std::string::npos) << log;
  EXPECT_EQ(log.find("server exception"), std::string::npos) << log;
  for (const std::string& token : tokens) {
    EXPECT_TRUE(Beats(first, token)) << token;
    EXPECT_TRUE(Stored(first, token)) << token;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, OwnerNumbers, ::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                         [](const auto& info) { return std::string(ov::test::TestEngineName(info.param)); });

TEST(OwnerNumbers, IdsThatTokensCannotTellApartAreRefusedAtStart) {
  DaemonInstance first(TestEngine::PostgreSQL);
  first.LoadSampleTree();
  first.Start({"--instanceid=1"});
  const std::string token = Register(first, "pc1");
  const auto second = Beside(first);
  const struct {
    int ClusterNode;
    const char* Arg;
    const char* Refusal;
  } cases[] = {
      {0, "--instanceid=1025", "invalid instance id (1025), expected 0 to 1023"},
      {64, "--instanceid=1", "invalid cluster node (64) in the registry value \"ClusterNode\", expected 0 to 63"},
  };
  for (const auto& c : cases) {
    {
      const ScopedEnv registry("ORVENREG", second->Registry());
      TovRegistry::SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\orven\\System\\", u"ClusterNode", Variant(c.ClusterNode),
                            false);
    }
    const std::size_t before = Console(*second).size();
    second->Start({c.Arg}, false);
    EXPECT_EQ(second->Wait(20s), 1) << c.Arg;
    EXPECT_EQ(Console(*second, before), std::string(c.Refusal) + "\n");
  }
  EXPECT_TRUE(Beats(first, token));
}

// The claim's connection lost while the daemon runs (a server restart, an
// administrator): it is taken again; when another took the number meanwhile,
// the daemon ends, and its sessions stay in the tree for its next start.
TEST(OwnerNumbers, AClaimLostWhileRunningIsTakenAgainOrEndsTheDaemon) {
  DaemonInstance daemon(TestEngine::PostgreSQL);
  daemon.LoadSampleTree();
  daemon.Start({"--instanceid=2"});
  const std::string token = Register(daemon, "pc1");
  const auto admin = daemon.Database().Connect();
  const auto holder = [&] {
    const auto r = admin->Query(
        "SELECT pid, CAST(classid AS bigint) AS k, CAST(objid AS bigint) AS n FROM pg_locks "
        "WHERE locktype = 'advisory' AND granted AND objsubid = 2 "
        "AND database = (SELECT oid FROM pg_database WHERE datname = current_database())");
    return r.Rows.empty() ? std::vector<std::int64_t>{} : std::vector{r.Int(0, "pid"), r.Int(0, "k"), r.Int(0, "n")};
  };
  const auto end = [&](std::int64_t pid) {
    const ov::platform::DbParam params[] = {{"P", pid}};
    admin->Query("SELECT pg_terminate_backend(CAST(:P AS integer))", params);
  };
  const auto await = [](const auto& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  };

  const std::vector<std::int64_t> lost = holder();
  ASSERT_EQ(lost.size(), 3u);
  end(lost[0]);
  EXPECT_TRUE(await([&] {
    const auto now = holder();
    return !now.empty() && now[0] != lost[0];
  }));
  EXPECT_TRUE(Beats(daemon, token));

  // This test takes the number the moment the daemon's connection ends; when
  // the daemon was quicker, again.
  const auto take = [&] {
    const ov::platform::DbParam params[] = {{"K", lost[1]}, {"N", lost[2]}};
    return admin->Query("SELECT CASE WHEN pg_try_advisory_lock(CAST(:K AS integer), CAST(:N AS integer)) "
                        "THEN 1 ELSE 0 END AS got",
                        params)
               .Int(0, "got") == 1;
  };
  std::int64_t daemonPid = holder().at(0);
  bool took = false;
  for (int round = 0; round < 20 && !took; ++round) {
    end(daemonPid);
    await([&] {
      if ((took = take())) return true;
      const auto now = holder();
      if (now.empty() || now[0] == daemonPid) return false;
      daemonPid = now[0];
      return true;
    });
  }
  ASSERT_TRUE(took);
  EXPECT_EQ(daemon.Wait(20s), 1);
  EXPECT_NE(daemon.LogText().find("error.....: another daemon with instance id 2 on cluster node 0 runs on the "
                                  "database " + Where(daemon) + " since this one lost its connection: ending"),
            std::string::npos)
      << daemon.LogText();

  EXPECT_TRUE(Stored(daemon, token));
}

// The SQLite file of Daemon's database.
std::string DatabaseFile(DaemonInstance& daemon) {
  return ov::platform::ParseConnectionString(daemon.Database().ConnectionString()).DataSource;
}

// A clean-up job or a restore from a backup under a running daemon: a second
// daemon with its id, started beside it, ends at its start, or the first
// ends at its next pass once the second holds the file now at the path.
TEST(OwnerNumbers, FilesDeletedOrReplacedUnderARunningDaemonLeaveOneDaemonPerNumber) {
  const struct {
    const char* Name;
    bool ReplaceDatabase;  // else delete the lock file an older version kept beside it
  } cases[] = {{"an old lock file deleted", false}, {"the database file replaced by a copy", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    DaemonInstance first(TestEngine::SQLite);
    const std::string file = DatabaseFile(first);
    if (!c.ReplaceDatabase) ov::test::WriteFileBytes(file + "-owners.lock", "");
    first.Start({"--instanceid=7"});
    // Replaced under a running daemon, not during its start, which writes
    // after its port is open.
    ASSERT_TRUE(first.WaitForLog("waiting for some work")) << first.LogText();
    if (c.ReplaceDatabase) {
      first.Database().Connect()->Exec("VACUUM INTO '" + file + ".copy'");
      std::filesystem::rename(file + ".copy", file);
    } else {
      std::filesystem::remove(file + "-owners.lock");
    }
    const auto second = Beside(first);
    second->Start({"--instanceid=7"}, false);
    int firstEnd = -1, secondEnd = -1;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (firstEnd == -1 && secondEnd == -1 && std::chrono::steady_clock::now() < deadline) {
      secondEnd = second->Wait(20ms);
      if (secondEnd == -1) firstEnd = first.Wait(20ms);
    }
    ASSERT_TRUE(firstEnd != -1 || secondEnd != -1) << "both daemons with instance id 7 ran side by side";
    const std::string clash = "another daemon with instance id 7 on cluster node 0 runs on the database " + Where(first);
    DaemonInstance& survivor = secondEnd != -1 ? first : *second;
    if (secondEnd != -1) {
      EXPECT_EQ(secondEnd, 1);
      EXPECT_NE(Console(*second).find("ovkelsrv: " + clash + ": start this one with another --instanceid\n"),
                std::string::npos)
          << Console(*second);
    } else {
      EXPECT_EQ(firstEnd, 1);
      EXPECT_NE(first.LogText().find("error.....: " + clash + " since this one lost its connection: ending"),
                std::string::npos)
          << first.LogText();
    }
    ASSERT_TRUE(survivor.WaitForLog("waiting for some work")) << survivor.LogText();
    EXPECT_EQ(survivor.Get("/").Status, 200);
    EXPECT_EQ(survivor.Stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(file + "-owners.lock"));
  }
}

// A second name of the database file (a hard link named by another root)
// is no second database: no daemon opens the file under it, whatever its id,
// and setup refuses it too. The daemon on the first name goes on.
TEST(OwnerNumbers, AHardLinkOfTheDatabaseIsRefusedByEveryDaemonAndBySetup) {
  DaemonInstance first(TestEngine::SQLite);
  first.LoadSampleTree();
  first.Start({"--instanceid=3"});
  const std::string token = Register(first, "pc1");
  TempFolder other;
  const std::string link = other.File("same.db");
  std::filesystem::create_hard_link(DatabaseFile(first), link);
  const auto sameId = On("Provider=SQLite;Data Source=" + link), otherId = On("Provider=SQLite;Data Source=" + link);
  sameId->Start({"--instanceid=3"}, false);
  otherId->Start({"--instanceid=4"}, false);
  const std::string refusal = "the database file " + link +
                              " has 2 names (hard links); SQLite corrupts a file opened under two names: keep one";
  for (DaemonInstance* daemon : {sameId.get(), otherId.get()}) {
    EXPECT_EQ(daemon->Wait(20s), 1);
    EXPECT_NE(daemon->LogText().find("configmanager is not connected to database (" + refusal + ")"),
              std::string::npos)
        << daemon->LogText();
    EXPECT_EQ(daemon->LogText().find("waiting for some work"), std::string::npos) << daemon->LogText();
  }
  try {
    sameId->LoadSampleTree();
    ADD_FAILURE() << "setup opened the database under its second name";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("ovkelsrv-setup: " + refusal + "\n"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(link + "-wal"));
  EXPECT_TRUE(Beats(first, token));
  std::filesystem::remove(link);
  EXPECT_TRUE(Stored(first, token));
}

// The session lines in Daemon's database whose host is like Like.
std::int64_t SessionsOfHosts(DaemonInstance& daemon, const std::string& like) {
  const ov::platform::DbParam params[] = {{"H", like}};
  return daemon.Database()
      .Connect()
      ->Query("SELECT COUNT(*) AS n FROM ov_configuration WHERE KEYNAME = 'SessionHost' AND KEYVALUE LIKE :H", params)
      .Int(0, "n");
}

// Two daemons with one id on databases of their own, and the second's
// database path made to name the first's file (a link renamed over its file,
// or its folder swapped for a link to the first's): the second takes that
// other database for none of its own and writes nothing into it, and every
// session the first acknowledged meanwhile survives its restart.
TEST(OwnerNumbers, ADatabasePathSwappedToAnotherDaemonsFileTakesNothingOfItsSessions) {
  const struct {
    const char* Name;
    bool SwapFolder;  // else a link renamed over the file
  } cases[] = {{"a link renamed over the file", false}, {"the folder swapped for a link", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    DaemonInstance first(TestEngine::SQLite), second(TestEngine::SQLite);
    first.LoadSampleTree();
    second.LoadSampleTree();
    first.Start({"--instanceid=5"});
    second.Start({"--instanceid=5"});
    for (DaemonInstance* daemon : {&first, &second})
      ASSERT_TRUE(daemon->WaitForLog("waiting for some work")) << daemon->LogText();
    std::mutex lock;
    std::vector<std::string> acknowledged;  // by the first
    std::atomic<bool> stop{false};
    const auto traffic = [&](DaemonInstance& daemon, const std::string& prefix) {
      for (int i = 0; !stop; ++i) {
        try {
          const ov::test::Entries reply = ov::test::ReadReply(
              daemon.Get("/OVREGISTERSESSION?Object=/Reports&User=alice&Host=" + prefix + std::to_string(i)).Body);
          if (&daemon == &first && ov::test::ReplyValue(reply, u"Result") == u"true") {
            std::lock_guard guard(lock);
            acknowledged.push_back(ov::StringToUtf8(ov::test::ReplyValue(reply, u"Token")));
          }
        } catch (const std::runtime_error&) {  // the second has ended
          std::this_thread::sleep_for(10ms);
        }
      }
    };
    std::thread toFirst(traffic, std::ref(first), "first-"), toSecond(traffic, std::ref(second), "second-");
    std::this_thread::sleep_for(500ms);

    const std::string theirs = DatabaseFile(first), mine = DatabaseFile(second);
    if (c.SwapFolder) {
      const std::string folder = second.Database().Folder();
      std::filesystem::rename(folder, folder + ".old");
      std::filesystem::create_directory_symlink(first.Database().Folder(), folder);
    } else {
      std::filesystem::create_symlink(theirs, mine + ".link");
      std::filesystem::rename(mine + ".link", mine);
    }
    const bool noticed =
        second.WaitForLog("error.....: database file not taken up (the file now at " + mine +
                              " is not taken up: it is another database (identity ",
                          30s);
    stop = true;
    toFirst.join();
    toSecond.join();
    EXPECT_TRUE(noticed) << second.LogText();
    EXPECT_EQ(second.Stop(), 0) << second.LogText();

    EXPECT_EQ(SessionsOfHosts(first, "%second-%"), 0) << "the second daemon wrote into the first's file";
    ASSERT_EQ(first.Stop(), 0);
    first.Start({"--instanceid=5"});
    ASSERT_FALSE(acknowledged.empty());
    std::size_t alive = 0;
    for (const std::string& token : acknowledged) alive += Beats(first, token) ? 1 : 0;
    EXPECT_EQ(alive, acknowledged.size()) << "of the sessions the first acknowledged";
    EXPECT_EQ(first.Stop(), 0);
    if (c.SwapFolder) {
      const std::string folder = second.Database().Folder();
      std::filesystem::remove(folder);
      std::filesystem::rename(folder + ".old", folder);
    }
  }
}

// Two daemons with one id on files of their own, under traffic, and the
// second's file moved to the first's path once the first's is moved aside,
// so that the second's path names nothing: the second keeps its claim on its
// file, the first takes it for none of its own and writes nothing into it,
// and every session the second acknowledged stays there. The second is let
// find its file gone before the first meets it, the order in which a claim
// that let go would let the first in.
TEST(OwnerNumbers, ADaemonsFileMovedToAnotherDaemonsPathKeepsItsSessionsFromTheOther) {
  DaemonInstance first(TestEngine::SQLite), second(TestEngine::SQLite);
  first.LoadSampleTree();
  second.LoadSampleTree();
  first.Start({"--instanceid=7"});
  second.Start({"--instanceid=7"});
  for (DaemonInstance* daemon : {&first, &second})
    ASSERT_TRUE(daemon->WaitForLog("waiting for some work")) << daemon->LogText();
  std::mutex lock;
  std::set<std::string> held;  // acknowledged by the second and not released
  std::atomic<int> registered[2] = {0, 0};
  std::atomic<bool> stop{false};
  const auto traffic = [&](DaemonInstance& daemon, int which) {
    const std::string prefix = which == 0 ? "first-" : "second-";
    std::vector<std::string> tokens;
    for (int i = 0; !stop; ++i) {
      try {
        const auto call = [&](const std::string& command) {
          return ov::test::ReplyValue(ov::test::ReadReply(daemon.Get(command).Body), u"Result") == u"true";
        };
        const ov::test::Entries reply = ov::test::ReadReply(
            daemon.Get("/OVREGISTERSESSION?Object=/Reports&User=alice&Host=" + prefix + std::to_string(i)).Body);
        if (ov::test::ReplyValue(reply, u"Result") == u"true") {
          tokens.push_back(ov::StringToUtf8(ov::test::ReplyValue(reply, u"Token")));
          ++registered[which];
          std::lock_guard guard(lock);
          if (which == 1) held.insert(tokens.back());
        }
        if (!tokens.empty()) call("/OVSESSIONHEARTBEAT?Token=" + tokens.back());
        if (i % 3 == 2 && !tokens.empty() &&
            call("/OVRELEASESESSION?Object=/Reports&User=alice&Token=" + tokens.front())) {
          std::lock_guard guard(lock);
          held.erase(tokens.front());
          tokens.erase(tokens.begin());
        }
      } catch (const std::runtime_error&) {  // the first has ended
        std::this_thread::sleep_for(10ms);
      }
    }
  };
  std::thread toFirst(traffic, std::ref(first), 0), toSecond(traffic, std::ref(second), 1);
  for (int i = 0; i < 2000 && (registered[0] < 5 || registered[1] < 5); ++i) std::this_thread::sleep_for(10ms);

  const std::string path = DatabaseFile(first), theirs = DatabaseFile(second);
  std::filesystem::rename(path, path + ".aside");
  std::filesystem::rename(theirs, theirs + ".moving");
  const bool noticed = second.WaitForLog("error.....: database connection lost (", 30s);
  std::filesystem::rename(theirs + ".moving", path);
  const bool refused = first.WaitForLog(
      "error.....: database file not taken up (the file now at " + path + " is not taken up: it is another database",
      30s);
  stop = true;
  toFirst.join();
  toSecond.join();
  ASSERT_TRUE(noticed) << second.LogText();
  EXPECT_TRUE(refused) << first.LogText();
  EXPECT_EQ(first.Stop(), 0) << first.LogText();

  // Read once the second has let go of its file: what it wrote is in it then.
  ASSERT_EQ(second.Stop(), 0);
  EXPECT_EQ(SessionsOfHosts(first, "first-%"), 0) << "the first daemon wrote into the second's file";
  ASSERT_GE(registered[1], 5);
  for (const std::string& token : held) EXPECT_TRUE(Stored(first, token)) << token;
}

// How often Text stands in Daemon's day files.
std::size_t LogCount(const DaemonInstance& daemon, const std::string& text) {
  const std::string log = daemon.LogText();
  std::size_t count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

// Waits until Text stands Count times in Daemon's day files, as long as a
// loaded machine may need.
bool WaitForLogCount(const DaemonInstance& daemon, const std::string& text, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (LogCount(daemon, text) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Renames A to B and B to A, as an operator's three renames do.
void Exchange(const std::string& a, const std::string& b) {
  std::filesystem::rename(a, a + ".exchanging");
  std::filesystem::rename(b, a);
  std::filesystem::rename(a + ".exchanging", b);
}

// Two daemons with one id, each on its own installation and under traffic,
// whose database files (or the folders that hold them) are exchanged and put
// back, with either daemon looking at its path first (the other held
// stopped meanwhile): neither takes up the other's database nor ends, both
// carry on once their own is back, and every session each acknowledged
// answers on it alone, also after a restart.
TEST(OwnerNumbers, TwoDaemonsWhoseDatabasesAreExchangedTakeNothingOfEachOtherAndLoseNoSession) {
  DaemonInstance daemons[2] = {DaemonInstance(TestEngine::SQLite), DaemonInstance(TestEngine::SQLite)};
  for (DaemonInstance& daemon : daemons) {
    daemon.LoadSampleTree();
    daemon.Start({"--instanceid=6"});
    ASSERT_TRUE(daemon.WaitForLog("waiting for some work")) << daemon.LogText();
  }
  std::mutex lock;
  std::set<std::string> held[2];  // acknowledged and not released, by daemon
  std::atomic<int> registered[2] = {0, 0};
  std::atomic<bool> stop{false};
  const auto traffic = [&](int which) {
    const std::string prefix = which == 0 ? "first-" : "second-";
    std::vector<std::string> tokens;
    const auto call = [&](const std::string& command) {
      return ov::test::ReadReply(daemons[which].Get(command).Body);
    };
    for (int i = 0; !stop; ++i) {
      std::string releasing;
      try {
        const ov::test::Entries reply =
            call("/OVREGISTERSESSION?Object=/Reports&User=alice&Host=" + prefix + std::to_string(i));
        if (ov::test::ReplyValue(reply, u"Result") == u"true") {
          tokens.push_back(ov::StringToUtf8(ov::test::ReplyValue(reply, u"Token")));
          ++registered[which];
          std::lock_guard guard(lock);
          held[which].insert(tokens.back());
        }
        if (i % 3 == 2 && !tokens.empty()) {
          releasing = tokens.front();
          if (ov::test::ReplyValue(call("/OVRELEASESESSION?Object=/Reports&User=alice&Token=" + releasing),
                                   u"Result") == u"true") {
            std::lock_guard guard(lock);
            held[which].erase(releasing);
            tokens.erase(tokens.begin());
          }
        }
      } catch (const std::runtime_error&) {
        // An answer that did not come while the daemon was held stopped: a
        // release that may have been written is counted neither way.
        if (!releasing.empty()) {
          std::lock_guard guard(lock);
          held[which].erase(releasing);
          tokens.erase(tokens.begin());
        }
      }
    }
  };
  std::thread traffics[2] = {std::thread(traffic, 0), std::thread(traffic, 1)};
  // Also when an assertion leaves the test early.
  struct Joiner {
    std::atomic<bool>& Stop;
    std::thread* Threads;
    ~Joiner() {
      Stop = true;
      for (int i = 0; i < 2; ++i)
        if (Threads[i].joinable()) Threads[i].join();
    }
  } joiner{stop, traffics};
  const auto registrations = [&](int more) {
    const int goal[2] = {registered[0] + more, registered[1] + more};
    for (int i = 0; i < 3000 && (registered[0] < goal[0] || registered[1] < goal[1]); ++i)
      std::this_thread::sleep_for(10ms);
    return registered[0] >= goal[0] && registered[1] >= goal[1];
  };

  const std::string refusal = "error.....: database file not taken up (the file now at ";
  const struct {
    const char* Name;
    bool Folders;  // else the database files
    int LooksFirst;
  } rounds[] = {{"the files exchanged, the first looks first", false, 0},
                {"the folders exchanged, the second looks first", true, 1}};
  std::size_t round = 0;
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.Name);
    ++round;
    ASSERT_TRUE(registrations(5));
    const auto path = [&](DaemonInstance& daemon) {
      return r.Folders ? daemon.Database().Folder() : DatabaseFile(daemon);
    };
    DaemonInstance& first = daemons[r.LooksFirst];
    DaemonInstance& later = daemons[1 - r.LooksFirst];
    ASSERT_EQ(::kill(later.Pid(), SIGSTOP), 0);
    Exchange(path(daemons[0]), path(daemons[1]));
    const bool firstNoticed = WaitForLogCount(first, refusal, round);
    ::kill(later.Pid(), SIGCONT);
    ASSERT_TRUE(firstNoticed) << first.LogText();
    ASSERT_TRUE(WaitForLogCount(later, refusal, round)) << later.LogText();
    for (DaemonInstance& daemon : daemons) {
      EXPECT_NE(daemon.LogText().find(refusal + DatabaseFile(daemon) + " is not taken up: it is another database"),
                std::string::npos)
          << daemon.LogText();
      EXPECT_EQ(daemon.Wait(0ms), -1) << "a daemon ended";
    }
    Exchange(path(daemons[0]), path(daemons[1]));
    for (DaemonInstance& daemon : daemons) {
      const std::string back =
          "info......: database file taken up again: the database this daemon opened is back at " + Where(daemon);
      ASSERT_TRUE(WaitForLogCount(daemon, back + "\r\n", round)) << daemon.LogText();
    }
    ASSERT_TRUE(registrations(3)) << "the daemons did not carry on";
  }
  stop = true;
  for (std::thread& t : traffics) t.join();

  for (int which = 0; which < 2; ++which) {
    DaemonInstance& daemon = daemons[which];
    EXPECT_EQ(SessionsOfHosts(daemon, which == 0 ? "second-%" : "first-%"), 0) << "written into the other's file";
    ASSERT_EQ(daemon.Stop(), 0);
    daemon.Start({"--instanceid=6"});
    for (const std::string& token : held[which]) EXPECT_TRUE(Beats(daemon, token)) << token;
    for (const std::string& token : held[1 - which]) EXPECT_FALSE(Beats(daemon, token)) << token;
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
