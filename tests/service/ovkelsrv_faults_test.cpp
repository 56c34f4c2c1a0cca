// The daemon under faults, as a process: killed at random moments while
// clients register, heartbeat and release (a few clients, and 64 at once so
// that its transactions carry many objects); its PostgreSQL server stopped
// under it, frozen, or closing idle sessions; its SQLite file deleted under
// it or put back from a backup; a database it cannot reach at start-up; two
// daemons writing one PostgreSQL database; an object's node deleted under it
// by another program; a directory that stops answering.
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/internal/ovFixedKeys.h"
#include "base/crypto/ovMD5.h"
#include "base/system/ovRegistry.h"
#include "config/ovConfigManager.h"
#include "platform/ovConfigurationSchema.h"
#include "platform/ovDatabase.h"
#include "support/ovDaemonInstance.h"
#include "support/ovLdapTestServer.h"
#include "support/ovSanitizers.h"
#include "support/ovScopedEnv.h"
#include "support/ovTestDatabase.h"

namespace {

using namespace ov::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// --- Talking to the daemon ------------------------------------------------------------

// The text of the element Name in an ovResult reply, "" when absent.
std::string Element(const std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  const std::size_t from = xml.find(open);
  if (from == std::string::npos) return {};
  const std::size_t to = xml.find(close, from);
  return to == std::string::npos ? std::string() : xml.substr(from + open.size(), to - from - open.size());
}

// One session command's answer; Answered is false when the connection was
// refused or cut before a reply came.
struct Answer {
  bool Answered = false;
  bool Result = false;
  std::string Token, Message;
};

Answer Ask(std::uint16_t port, const std::string& target, std::chrono::milliseconds timeout = 15s) {
  Answer a;
  try {
    const HttpResult r = HttpRequest(port, "GET", target, {}, {}, "127.0.0.1", timeout);
    if (r.Status != 200) return a;
    a.Answered = true;
    a.Result = Element(r.Body, "Result") == "true";
    a.Token = Element(r.Body, "Token");
    a.Message = Element(r.Body, "Message");
  } catch (const std::runtime_error&) {  // refused: the daemon is down
  }
  return a;
}

Answer Register(std::uint16_t port, const std::string& object, const std::string& user, const std::string& host,
                std::chrono::milliseconds timeout = 15s) {
  return Ask(port, "/OVREGISTERSESSION?Object=" + UrlEncode(object) + "&User=" + user + "&Host=" + UrlEncode(host),
             timeout);
}
Answer Release(std::uint16_t port, const std::string& object, const std::string& token) {
  return Ask(port, "/OVRELEASESESSION?Object=" + UrlEncode(object) + "&Token=" + token);
}
Answer Heartbeat(std::uint16_t port, const std::string& token) {
  return Ask(port, "/OVSESSIONHEARTBEAT?Token=" + token);
}

// --- Reading the table --------------------------------------------------------------------

// Node or value names that occur twice under one parent, folded as the store
// folds them (all names here are ASCII), and rows whose parent is missing.
void ExpectTableIsSound(ov::platform::DbConnection& db) {
  const auto duplicates = db.Query(
      "SELECT COALESCE(PARENTID, '') AS P, upper(KEYNAME) AS N, COUNT(*) AS C FROM ov_configuration "
      "GROUP BY COALESCE(PARENTID, ''), upper(KEYNAME), CASE WHEN DATATYPE = 'TREE' THEN 1 ELSE 0 END "
      "HAVING COUNT(*) > 1");
  for (std::size_t i = 0; i < duplicates.Rows.size(); ++i)
    ADD_FAILURE() << "duplicate name " << duplicates.Text(i, "N") << " under " << duplicates.Text(i, "P") << " ("
                  << duplicates.Text(i, "C") << " rows)";
  const auto orphans = db.Query(
      "SELECT ID, KEYNAME FROM ov_configuration c WHERE COALESCE(c.PARENTID, '') <> '' AND NOT EXISTS "
      "(SELECT 1 FROM ov_configuration p WHERE p.ID = c.PARENTID)");
  for (std::size_t i = 0; i < orphans.Rows.size(); ++i)
    ADD_FAILURE() << "orphan row " << orphans.Text(i, "ID") << " (" << orphans.Text(i, "KEYNAME") << ")";
}

// The lines of a persisted session value (CR LF between them).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Every line of every "SessionToken" value in the table.
std::set<std::string> PersistedTokens(ov::platform::DbConnection& db) {
  std::set<std::string> tokens;
  const auto rows = db.Query("SELECT KEYVALUE FROM ov_configuration WHERE upper(KEYNAME) = 'SESSIONTOKEN'");
  for (std::size_t i = 0; i < rows.Rows.size(); ++i)
    for (const std::string& token : Lines(rows.Text(i, "KEYVALUE")))
      if (!token.empty()) tokens.insert(token);
  return tokens;
}

// Every node that holds persisted sessions holds all five values, with as
// many lines each, and every line set carries the hash of its user, host and
// token: no object was written in part. Returns the number of sessions.
std::size_t ExpectObjectsWhole(ov::platform::DbConnection& db) {
  static const char* const kNames[] = {"SESSIONUSER", "SESSIONHOST", "SESSIONDATE", "SESSIONTOKEN", "SESSIONHASH"};
  const auto rows = db.Query(
      "SELECT PARENTID, upper(KEYNAME) AS N, KEYVALUE FROM ov_configuration WHERE upper(KEYNAME) IN "
      "('SESSIONUSER', 'SESSIONHOST', 'SESSIONDATE', 'SESSIONTOKEN', 'SESSIONHASH')");
  std::map<std::string, std::map<std::string, std::vector<std::string>>> nodes;  // parent -> name -> lines
  for (std::size_t i = 0; i < rows.Rows.size(); ++i)
    nodes[rows.Text(i, "PARENTID")][rows.Text(i, "N")] = Lines(rows.Text(i, "KEYVALUE"));
  std::size_t sessions = 0;
  for (auto& [parent, values] : nodes) {
    if (values.size() != 5) {
      ADD_FAILURE() << "node " << parent << " holds " << values.size() << " of the five session values";
      continue;
    }
    const std::size_t count = values["SESSIONTOKEN"].size();
    bool inStep = true;
    for (const char* name : kNames) {
      EXPECT_EQ(values[name].size(), count) << name << " of node " << parent << " is out of step";
      inStep = inStep && values[name].size() == count;
    }
    if (!inStep) continue;
    for (std::size_t n = 0; n < count; ++n) {
      const std::string& user = values["SESSIONUSER"][n];
      const std::string& host = values["SESSIONHOST"][n];
      const std::string& token = values["SESSIONTOKEN"][n];
      EXPECT_EQ(values["SESSIONHASH"][n], TovMD5::GetMD5FromString(user + host + token + ov::fixedkeys::SessionHashSalt()))
          << "line " << n << " of node " << parent;
    }
    sessions += count;
  }
  return sessions;
}

// Points the instance's data-link file at another database.
void UseDatabase(DaemonInstance& instance, const std::string& connectionString) {
  WriteFileBytes(instance.Root() + "/cfg/ovsyscfg.udl",
                        "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" + connectionString + "\r\n");
}

// Waits while reading what the daemons write to their standard output: a
// pipe nobody reads would stall their log writers once full.
void Drain(std::chrono::milliseconds wait, std::initializer_list<DaemonInstance*> daemons) {
  const auto end = Clock::now() + wait;
  do {
    for (DaemonInstance* daemon : daemons) daemon->Output();
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
        50ms, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())));
  } while (Clock::now() < end);
}
void Drain(DaemonInstance& daemon, std::chrono::milliseconds wait) { Drain(wait, {&daemon}); }

// Until the daemon answers HTTP; raises after 20 s.
void WaitUntilServing(DaemonInstance& daemon) {
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    try {
      if (HttpGet(daemon.Port(), "/").Status == 200) return;
    } catch (const std::runtime_error&) {  // not listening yet
    }
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error("daemon did not answer within 20 s");
}

std::string InstanceId(int id) { return "--instanceid=" + std::to_string(id); }

// The sample tree and a few more objects the administrators may use.
void LoadTrees(DaemonInstance& instance) {
  instance.LoadSampleTree();
  TempFolder files;
  instance.LoadTree(files.Write("more.tsv",
                                "/orven/Permissions/Objects/Load/One\tRoles\tSTRING\t/Admins\n"
                                "/orven/Permissions/Objects/Load/Two\tRoles\tSTRING\t/Admins\n"
                                "/orven/Permissions/Objects/Load/Three\tRoles\tSTRING\t/Admins\n"));
}

// --- Crash consistency --------------------------------------------------------------------

// What a client knows of one of its sessions.
struct KnownSession {
  enum State { Active, Released, Unknown };
  std::string Object, Token;
  State Is = Active;
};

// Clients that register, heartbeat and release on a few objects until
// stopped, and can be held still between requests.
class SessionClients {
 public:
  SessionClients(std::uint16_t port, std::vector<std::string> objects, int count) : FPort(port), FObjects(objects) {
    for (int i = 0; i < count; ++i) FThreads.emplace_back([this, i] { Run(i); });
  }
  ~SessionClients() { Stop(); }

  void Resume() { FRunning = true; }
  // Returns once no request is under way and none will start.
  void Hold() {
    FRunning = false;
    while (FBusy.load() > 0) std::this_thread::sleep_for(1ms);
  }
  void Stop() {
    FStop = true;
    for (auto& t : FThreads)
      if (t.joinable()) t.join();
  }
  std::vector<KnownSession> Sessions() {
    std::lock_guard lock(FLock);
    return FSessions;
  }
  std::vector<std::string> Faults() {
    std::lock_guard lock(FLock);
    return FFaults;
  }
  int Acknowledged() const { return FAcknowledged.load(); }

 private:
  void Run(int client) {
    std::mt19937 random(static_cast<unsigned>(client * 7919 + 17));
    std::vector<std::size_t> mine;  // indexes into FSessions of this client's active sessions
    int serial = 0;
    while (!FStop) {
      ++FBusy;
      if (!FRunning) {
        --FBusy;
        std::this_thread::sleep_for(2ms);
        continue;
      }
      const int dice = static_cast<int>(random() % 10);
      if (mine.size() < 3 || dice < 4) {
        const std::string object = FObjects[random() % FObjects.size()];
        // A host of its own: a session is found again by its token only.
        const std::string host = "client" + std::to_string(client) + "-" + std::to_string(++serial);
        const Answer a = Register(FPort, object, "admin", host);
        if (a.Answered && a.Result) {
          ++FAcknowledged;
          std::lock_guard lock(FLock);
          mine.push_back(FSessions.size());
          FSessions.push_back({object, a.Token, KnownSession::Active});
        }
      } else {
        const std::size_t pick = random() % mine.size();
        KnownSession session;
        {
          std::lock_guard lock(FLock);
          session = FSessions[mine[pick]];
        }
        if (dice < 7) {
          const Answer a = Heartbeat(FPort, session.Token);
          if (a.Answered && !a.Result) Fault("heartbeat of acknowledged session " + session.Token + ": " + a.Message);
        } else {
          const Answer a = Release(FPort, session.Object, session.Token);
          if (a.Answered && !a.Result) Fault("release of acknowledged session " + session.Token + ": " + a.Message);
          std::lock_guard lock(FLock);
          FSessions[mine[pick]].Is = a.Answered ? KnownSession::Released : KnownSession::Unknown;
          mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(pick));
        }
      }
      --FBusy;
    }
  }
  void Fault(const std::string& text) {
    std::lock_guard lock(FLock);
    FFaults.push_back(text);
  }

  const std::uint16_t FPort;
  const std::vector<std::string> FObjects;
  std::atomic<bool> FRunning{false}, FStop{false};
  std::atomic<int> FBusy{0}, FAcknowledged{0};
  std::mutex FLock;
  std::vector<KnownSession> FSessions;
  std::vector<std::string> FFaults;
  std::vector<std::thread> FThreads;
};

// Drains until each of Clients has had More registrations acknowledged,
// however slow or loaded the machine, then for Further: a kill then falls
// after a set amount of work and at a random moment within it.
void DrainUntilAcknowledged(std::initializer_list<DaemonInstance*> daemons, std::initializer_list<SessionClients*> clients,
                            int more, std::chrono::milliseconds further) {
  std::vector<int> targets;
  for (SessionClients* c : clients) targets.push_back(c->Acknowledged() + more);
  const auto deadline = Clock::now() + 120s;
  const auto reached = [&] {
    std::size_t i = 0;
    for (SessionClients* c : clients)
      if (c->Acknowledged() < targets[i++]) return false;
    return true;
  };
  while (!reached()) {
    if (Clock::now() > deadline) {
      ADD_FAILURE() << more << " registrations were not acknowledged within 120 s";
      return;
    }
    Drain(50ms, daemons);
  }
  Drain(further, daemons);
}

// Every acknowledged, unreleased session answers its heartbeat; no released one does.
void ExpectSessionsAsKnown(std::uint16_t port, const std::vector<KnownSession>& sessions, int round) {
  for (const KnownSession& s : sessions) {
    if (s.Is == KnownSession::Unknown) continue;
    const Answer a = Heartbeat(port, s.Token);
    ASSERT_TRUE(a.Answered) << "round " << round;
    if (s.Is == KnownSession::Active)
      EXPECT_TRUE(a.Result) << "round " << round << ": acknowledged session " << s.Token << " on " << s.Object
                            << " lost: " << a.Message;
    else
      EXPECT_FALSE(a.Result) << "round " << round << ": released session " << s.Token << " on " << s.Object
                             << " came back";
  }
}

class CrashConsistency : public ::testing::TestWithParam<TestEngine> {};

TEST_P(CrashConsistency, AcknowledgedSessionsSurviveSigkill) {
  DaemonInstance daemon(GetParam());
  LoadTrees(daemon);
  daemon.Start({InstanceId(1)});
  SessionClients clients(daemon.Port(), {"/Reports", "/Load/One", "/Load/Two"}, 4);
  std::mt19937 random(42);
  constexpr int kRounds = 4;
  for (int round = 1; round <= kRounds; ++round) {
    clients.Resume();
    DrainUntilAcknowledged({&daemon}, {&clients}, 6, std::chrono::milliseconds(random() % 2000));
    daemon.Kill();
    clients.Hold();
    daemon.Start({InstanceId(1)});
    ExpectSessionsAsKnown(daemon.Port(), clients.Sessions(), round);
  }
  clients.Stop();
  for (const std::string& fault : clients.Faults()) ADD_FAILURE() << fault;
  // Enough happened for the rounds to mean something.
  EXPECT_GT(clients.Acknowledged(), 20);

  daemon.Kill();
  auto db = daemon.Database().Connect();
  const std::set<std::string> persisted = PersistedTokens(*db);
  for (const KnownSession& s : clients.Sessions()) {
    if (s.Is == KnownSession::Active) {
      EXPECT_TRUE(persisted.contains(s.Token)) << "acknowledged session " << s.Token << " missing from the tree";
    } else if (s.Is == KnownSession::Released) {
      EXPECT_FALSE(persisted.contains(s.Token)) << "released session " << s.Token << " still in the tree";
    }
  }
  ExpectTableIsSound(*db);
}

INSTANTIATE_TEST_SUITE_P(Engines, CrashConsistency, ::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                         [](const auto& info) { return std::string(TestEngineName(info.param)); });

// --- Database outage --------------------------------------------------------------------------

struct Timed {
  HttpResult Reply;
  std::chrono::milliseconds Took{0};
};

Timed TimedGet(std::uint16_t port, const std::string& target) {
  const auto start = Clock::now();
  Timed t{HttpGet(port, target)};
  t.Took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return t;
}

TEST(DatabaseOutage, DaemonAnswersFromMemoryRefusesWritesAndReconnects) {
  PrivatePostgresCluster cluster;
  const std::string connection = cluster.ConnectionString();
  ov::platform::ApplyConfigurationSchema(*ov::platform::DbConnection::Open(ov::platform::ParseConnectionString(connection)));
  DaemonInstance daemon(TestEngine::SQLite);
  UseDatabase(daemon, connection);
  LoadTrees(daemon);
  daemon.Start({InstanceId(2), "--instancetoken=OUTAGE"});
  const std::uint16_t port = daemon.Port();
  const Answer before = Register(port, "/Reports", "admin", "before");
  ASSERT_TRUE(before.Result) << before.Message;

  cluster.Stop();
  // Registrations keep coming while the server is down.
  std::atomic<bool> down{true};
  std::vector<std::pair<Answer, std::chrono::milliseconds>> during;
  std::thread registrar([&] {
    while (down) {
      const auto start = Clock::now();
      const Answer a = Register(port, "/Load/One", "admin", "during");
      during.emplace_back(a, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
    }
  });
  // Reads are answered from memory, never after a wait for the database.
  const std::string reads[] = {"/OVSESSIONHEARTBEAT?Token=" + before.Token, "/OVGETPERMOBJECTS?User=admin",
                               "/OVGETSTATUSXML?AuthCode=OUTAGE"};
  std::chrono::milliseconds slowest{0};
  int answered = 0, late = 0;
  const auto outageEnd = Clock::now() + 15s;
  while (Clock::now() < outageEnd) {
    for (const std::string& target : reads) {
      const Timed t = TimedGet(port, target);
      EXPECT_EQ(t.Reply.Status, 200) << target;
      // A read that waited for the database would wait out a reconnect's
      // pause of a second, or what is left of one that a registration began;
      // a rare slower answer on a loaded machine is the scheduler's.
      if (t.Took >= 500ms) ++late;
      slowest = std::max(slowest, t.Took);
      ++answered;
    }
    EXPECT_EQ(Element(TimedGet(port, reads[0]).Reply.Body, "Result"), "true");
    Drain(daemon, 50ms);
  }
  down = false;
  registrar.join();
  RecordProperty("SlowestReadMs", static_cast<int>(slowest.count()));
  EXPECT_GT(answered, 100);
  RecordProperty("ReadsOverHalfASecond", late);
  EXPECT_LE(late * 50, answered) << late << " of " << answered << " reads took half a second or more";
  ASSERT_FALSE(during.empty());
  for (const auto& [a, took] : during) {
    EXPECT_TRUE(a.Answered);
    EXPECT_FALSE(a.Result) << "a registration answered True while the database was down";
    EXPECT_FALSE(a.Message.empty());
    EXPECT_LT(took.count(), 10000) << a.Message;
  }

  // The daemon reconnects by itself; writes succeed again.
  cluster.Start();
  Answer after;
  const auto deadline = Clock::now() + 20s;
  while (!after.Result && Clock::now() < deadline) {
    after = Register(port, "/Load/Two", "admin", "after");
    if (!after.Result) Drain(daemon, 200ms);
  }
  ASSERT_TRUE(after.Result) << after.Message;
  auto db = ov::platform::DbConnection::Open(ov::platform::ParseConnectionString(connection));
  const std::set<std::string> persisted = PersistedTokens(*db);
  EXPECT_TRUE(persisted.contains(before.Token));
  EXPECT_TRUE(persisted.contains(after.Token));
  // Refused registrations left nothing behind, in memory or in the tree.
  for (const auto& [a, took] : during) {
    EXPECT_FALSE(persisted.contains(a.Token)) << a.Token;
    EXPECT_FALSE(Heartbeat(port, a.Token).Result) << a.Token;
  }
  EXPECT_TRUE(Heartbeat(port, before.Token).Result);
  Drain(daemon, 200ms);
  EXPECT_TRUE(daemon.WaitForLog("error.....: database connection lost (")) << daemon.LogText();
  EXPECT_TRUE(daemon.WaitForLog("info......: database connection restored")) << daemon.LogText();
}

// --- A database that cannot be reached at start-up ---------------------------------------

// The console cuts a long line to 146 characters and "...", which would drop
// the cause of a failed start: the cause gets a line of its own, whole, and
// the day file holds it in the warning too. No password shows anywhere.
TEST(StartUpFailure, TheConsoleSaysWhyTheDatabaseCannotBeReached) {
  const struct {
    const char* Name;
    const char* ConnectionString;  // nullptr: no data-link file at all
    const char* Cause;             // where the line's cause begins
    const char* Ending;            // how the line ends
  } cases[] = {
      {"missing data-link file", nullptr, "cannot read the data-link file ", "/cfg/ovsyscfg.udl: No such file or directory"},
      {"unknown provider", "Provider=Oracle;Data Source=orcl;User ID=kel;Password=s3cret-word",
       "unsupported database provider \"Oracle\"", "(SQLite and PostgreSQL are supported)"},
      {"connection refused",
       "Provider=PostgreSQL;Data Source=127.0.0.1;Port=1;Initial Catalog=orven;User ID=kel;Password=s3cret-word",
       "PostgreSQL: cannot connect to 127.0.0.1:1/orven: ", "accepting TCP/IP connections?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    DaemonInstance daemon(TestEngine::SQLite);
    if (c.ConnectionString == nullptr) {
      std::filesystem::remove(daemon.Root() + "/cfg/ovsyscfg.udl");
    } else {
      UseDatabase(daemon, c.ConnectionString);
    }
    daemon.Start({}, false);
    EXPECT_NE(daemon.Wait(60s), -1) << "the daemon did not end";
    const std::string console = ReadFileBytes(daemon.Root() + "/console.txt");
    std::string line;
    std::size_t longest = 0;
    std::istringstream lines(console);
    for (std::string one; std::getline(lines, one);) {
      if (!one.empty() && one.back() == '\r') one.pop_back();
      if (one.rfind("ovkelsrv: ", 0) == 0) {
        line = one;
      } else {
        longest = std::max(longest, one.size());
      }
    }
    const std::string head = "ovkelsrv: configuration database not reachable: ";
    EXPECT_EQ(line.rfind(head + c.Cause, 0), 0u) << console;
    EXPECT_TRUE(line.ends_with(c.Ending)) << line;
    // Ordinary lines keep the console's rule.
    EXPECT_LE(longest, 149u) << console;
    EXPECT_NE(console.find("warning...: configmanager is not connected to database ("), std::string::npos) << console;
    const std::string log = daemon.LogText();
    EXPECT_NE(log.find("configmanager is not connected to database (" + line.substr(head.size()) + ")"),
              std::string::npos)
        << log;
    EXPECT_EQ(console.find("s3cret-word"), std::string::npos) << console;
    EXPECT_EQ(log.find("s3cret-word"), std::string::npos) << log;
  }
}

// --- The SQLite file deleted under the daemon ------------------------------------------

// The daemon's writes would go on into the deleted file it holds open, lost
// at the next start, and a reconnect would make an empty file in its place.
// Instead no write is acknowledged, nothing is made at the path (each failing
// write's check tries to open it again), one line says where the file was,
// and a start without it ends naming the file and the setup command.
TEST(DatabaseFileGone, NoWriteIsAcknowledgedAndNoEmptyFileTakesItsPlace) {
  DaemonInstance daemon(TestEngine::SQLite);
  // The installation's own database: setup writes the data-link file anew.
  std::filesystem::remove(daemon.Root() + "/cfg/ovsyscfg.udl");
  daemon.LoadSampleTree();
  daemon.Start({InstanceId(3)});
  const std::string file = daemon.Root() + "/cfg/ovkelsrv.db";
  ASSERT_TRUE(Register(daemon.Port(), "/Reports", "admin", "before").Result);

  std::filesystem::remove(file);
  const std::string missing = "SQLite: cannot open the database file " + file + ": it does not exist";
  for (int i = 0; i < 3; ++i) {
    const Answer a = Register(daemon.Port(), "/Reports", "admin", "after" + std::to_string(i));
    ASSERT_TRUE(a.Answered);
    EXPECT_FALSE(a.Result) << "a registration answered True into the deleted file";
    // The failure's check has tried to open the file again by the time it answers.
    EXPECT_NE(a.Message.find(missing), std::string::npos) << a.Message;
    EXPECT_FALSE(std::filesystem::exists(file)) << i;
  }
  const std::string lost = "database connection lost (error during database connection check (" + missing + "))";
  ASSERT_TRUE(daemon.WaitForLog(lost)) << daemon.LogText();
  const std::string log = daemon.LogText();
  EXPECT_EQ(log.find("database connection lost"), log.rfind("database connection lost")) << log;
  EXPECT_EQ(log.find("restored"), std::string::npos) << log;
  daemon.Stop();
  EXPECT_FALSE(std::filesystem::exists(file));

  daemon.Start({InstanceId(3)}, false);
  EXPECT_EQ(daemon.Wait(60s), 1);
  EXPECT_FALSE(std::filesystem::exists(file));
  const std::string console = ReadFileBytes(daemon.Root() + "/console.txt");
  EXPECT_NE(console.find("ovkelsrv: configuration database not reachable: " + missing +
                         " (put it back from a backup, or make a new, empty one with: ovkelsrv-setup --root=" +
                         daemon.Root() + " --new-database)\n"),
            std::string::npos)
      << console;
}

// --- A database file put back from a backup -------------------------------------------

// Below, with the tests of deleted object nodes.
std::string DeletionArg();
void Refresh(DaemonInstance& daemon);

// A daemon on a SQLite file of its own, with the trees loaded.
class DatabaseFilePutBack : public ::testing::Test {
 protected:
  DatabaseFilePutBack() {
    LoadTrees(daemon);
    daemon.Start({InstanceId(5), DeletionArg()});
    port = daemon.Port();
  }
  // A copy of the file as it is now, at backup.
  void TakeBackup() {
    const ov::platform::DbParam into{"FILE", backup};
    daemon.Database().Connect()->Exec("VACUUM INTO :FILE", std::span(&into, 1));
  }
  // The same through SQLite's backup API, page by page, as a database in
  // use is copied: the copy keeps the file's pages where they were.
  void TakeBackupPageByPage() {
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    const bool opened = sqlite3_open_v2(file.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                        sqlite3_open(backup.c_str(), &to) == SQLITE_OK;
    sqlite3_backup* copy = opened ? sqlite3_backup_init(to, "main", from, "main") : nullptr;
    EXPECT_NE(copy, nullptr) << (to ? sqlite3_errmsg(to) : "cannot open the database");
    if (copy) {
      EXPECT_EQ(sqlite3_backup_step(copy, -1), SQLITE_DONE);
      EXPECT_EQ(sqlite3_backup_finish(copy), SQLITE_OK);
    }
    sqlite3_close(to);
    sqlite3_close(from);
  }

  DaemonInstance daemon{TestEngine::SQLite};
  std::uint16_t port = 0;
  const std::string file = daemon.Database().Folder() + "/config.db";
  const std::string backup = daemon.Database().Folder() + "/backup.db";
};

// A backup renamed over the open SQLite file (the usual way to put one back):
// registrations answer true again within seconds, one refused meanwhile says
// what is going on, and the daemon makes no file: the one at the path stays
// the backup, and holds what is registered after.
TEST_F(DatabaseFilePutBack, RegistrationsAnswerTrueAgainWithinSecondsAndNoFileIsMade) {
  const Answer before = Register(port, "/Reports", "admin", "before");
  ASSERT_TRUE(before.Result) << before.Message;
  TakeBackup();
  struct stat put {};
  ASSERT_EQ(::stat(backup.c_str(), &put), 0);
  std::filesystem::rename(backup, file);

  Answer after;
  const auto deadline = Clock::now() + 30s;
  while (!after.Result && Clock::now() < deadline) {
    after = Register(port, "/Load/One", "admin", "after");
    ASSERT_TRUE(after.Answered);
    if (!after.Result) {
      EXPECT_NE(after.Message.find("the database file " + file + " was replaced while open: reopening it"),
                std::string::npos)
          << after.Message;
      Drain(daemon, 100ms);
    }
    struct stat now {};
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    ASSERT_EQ(now.st_ino, put.st_ino) << "a file was made at the path";
  }
  ASSERT_TRUE(after.Result) << after.Message;
  const std::set<std::string> persisted = PersistedTokens(*daemon.Database().Connect());
  EXPECT_TRUE(persisted.contains(before.Token));
  EXPECT_TRUE(persisted.contains(after.Token));
  EXPECT_TRUE(Heartbeat(port, before.Token).Result);
}

// Releases that answer False while the file is gone, among registrations on
// the same object from other clients: once the file is back each released
// session is still there - it answers its heartbeat, and the next write of
// its object keeps it in the file - and every registration that answered
// True is kept.
TEST_F(DatabaseFilePutBack, ReleasesThatAnsweredFalseLeaveTheirSessions) {
  constexpr int kHeld = 24, kClients = 6;
  std::vector<std::string> held;
  for (int i = 0; i < kHeld; ++i) {
    const Answer a = Register(port, "/Reports", "admin", "held" + std::to_string(i));
    ASSERT_TRUE(a.Result) << a.Message;
    held.push_back(a.Token);
  }
  TakeBackup();
  std::filesystem::remove(file);

  // Each client registers on the object, one request after the other, until stopped.
  std::atomic<bool> stop{false};
  std::atomic<int> asked{0};
  std::mutex lock;
  std::vector<std::string> acknowledged;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      for (int n = 0; !stop; ++n) {
        const Answer a = Register(port, "/Reports", "admin", "client" + std::to_string(c) + "-" + std::to_string(n));
        ++asked;
        std::lock_guard hold(lock);
        if (a.Result) acknowledged.push_back(a.Token);
      }
    });
  const auto waitUntil = [&](const std::function<bool()>& Ready) {
    for (const auto deadline = Clock::now() + 60s; !Ready(); Drain(daemon, 20ms))
      if (Clock::now() > deadline) return false;
    return true;
  };
  ASSERT_TRUE(waitUntil([&] { return asked >= kClients; }));
  // Every release at once, among the registrations.
  std::vector<Answer> released(kHeld);
  std::atomic<int> told{0};
  std::vector<std::thread> releases;
  for (int i = 0; i < kHeld; ++i)
    releases.emplace_back([&, i] {
      released[static_cast<std::size_t>(i)] = Release(port, "/Reports", held[static_cast<std::size_t>(i)]);
      ++told;
    });
  const bool allTold = waitUntil([&] { return told == kHeld; });
  for (std::thread& t : releases) t.join();
  ASSERT_TRUE(allTold);

  std::filesystem::rename(backup, file);
  Answer after;
  ASSERT_TRUE(waitUntil([&] { return (after = Register(port, "/Load/One", "admin", "after")).Result; }))
      << after.Message;
  stop = true;
  for (std::thread& t : clients) t.join();

  int refused = 0;
  for (int i = 0; i < kHeld; ++i) {
    const Answer& r = released[static_cast<std::size_t>(i)];
    ASSERT_TRUE(r.Answered) << i;
    refused += r.Result ? 0 : 1;
    EXPECT_EQ(Heartbeat(port, held[static_cast<std::size_t>(i)]).Result, !r.Result)
        << "session " << i << ", whose release answered " << r.Result << ": " << r.Message;
  }
  // The file went before the releases: none of them can have been written.
  EXPECT_EQ(refused, kHeld);
  // The object written again, from memory.
  const Answer last = Register(port, "/Reports", "admin", "last");
  ASSERT_TRUE(last.Result) << last.Message;
  const std::set<std::string> persisted = PersistedTokens(*daemon.Database().Connect());
  for (int i = 0; i < kHeld; ++i)
    EXPECT_EQ(persisted.contains(held[static_cast<std::size_t>(i)]), !released[static_cast<std::size_t>(i)].Result)
        << "session " << i;
  for (const std::string& token : acknowledged) {
    EXPECT_TRUE(persisted.contains(token)) << token;
    EXPECT_TRUE(Heartbeat(port, token).Result) << token;
  }
}

// A backup copied while sessions are held and renamed over the file after
// some of them were released: a reload once the daemon has taken the file up
// (a periodic one, or "/OVREFRESH" as here) brings none of the released ones
// back, the next write of each object drops their lines, and after a
// restart they stay released while the held ones answer.
TEST_F(DatabaseFilePutBack, SessionsReleasedAfterTheBackupStayReleased) {
  const std::vector<std::string> objects = {"/Reports", "/Load/One", "/Load/Two", "/Load/Three"};
  constexpr std::size_t kSessions = 16;
  const auto objectOf = [&](std::size_t i) { return objects[i % objects.size()]; };
  // Two of each object's four sessions.
  const auto released = [&](std::size_t i) { return i / objects.size() % 2 == 0; };
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < kSessions; ++i) {
    const Answer a = Register(port, objectOf(i), "admin", "s" + std::to_string(i));
    ASSERT_TRUE(a.Result) << a.Message;
    tokens.push_back(a.Token);
  }
  TakeBackupPageByPage();
  for (std::size_t i = 0; i < kSessions; ++i)
    if (released(i)) {
      const Answer r = Release(port, objectOf(i), tokens[i]);
      ASSERT_TRUE(r.Result) << r.Message;
    }
  std::filesystem::rename(backup, file);
  // Taken up once a registration answers True again.
  Answer probe;
  for (const auto deadline = Clock::now() + 30s; !probe.Result && Clock::now() < deadline; Drain(daemon, 50ms))
    probe = Register(port, "/Load/One", "admin", "probe");
  ASSERT_TRUE(probe.Result) << probe.Message;
  Refresh(daemon);
  for (std::size_t i = 0; i < kSessions; ++i)
    EXPECT_EQ(Heartbeat(port, tokens[i]).Result, !released(i)) << "session " << i << " after the reload";
  for (const std::string& object : objects) {
    const Answer a = Register(port, object, "admin", "after");
    ASSERT_TRUE(a.Result) << a.Message;
  }
  const std::set<std::string> persisted = PersistedTokens(*daemon.Database().Connect());
  for (std::size_t i = 0; i < kSessions; ++i)
    EXPECT_EQ(persisted.contains(tokens[i]), !released(i)) << "session " << i << " in the file";

  ASSERT_EQ(daemon.Stop(), 0);
  daemon.Start({InstanceId(5)});
  for (std::size_t i = 0; i < kSessions; ++i)
    EXPECT_EQ(Heartbeat(daemon.Port(), tokens[i]).Result, !released(i)) << "session " << i << " after a restart";
}

// A fault of the database, begun and ended while clients register on
// /Reports; Begin returns once it stands. Refusals: how many registrations
// it is to refuse before it ends. Told: whether its loss shows in the log
// before it ends.
struct DatabaseFault {
  const char* Name;
  std::function<void()> Begin, End;
  std::size_t Refusals = 2;
  bool Told = true;
};

// Each fault shows its reason once among the warnings (the first refusal's,
// which holds Reason), and its loss and return once each; every
// registration refused meanwhile keeps its line, at debug level after the
// first (those beyond a hundred in a second counted by the limiter's own
// line). The claim on the owner number tells of itself on its own lines.
// Stops the daemon.
void ExpectEachFaultToldOnce(DaemonInstance& daemon, const std::vector<DatabaseFault>& faults,
                             const std::string& Reason) {
  constexpr int kClients = 8;
  const std::uint16_t port = daemon.Port();
  std::mutex lock;
  std::vector<std::string> refusals;
  // Whether a registration answered True; a refusal's message is kept.
  const auto registered = [&](const std::string& host) {
    const Answer a = Register(port, "/Reports", "admin", host);
    if (a.Result) return true;
    std::lock_guard hold(lock);
    refusals.push_back(a.Message);
    return false;
  };
  const auto lines = [&](const std::string& kind, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream log(daemon.LogText());
    for (std::string line; std::getline(log, line);)
      if (line.find(kind + ": ") != std::string::npos && line.find(part) != std::string::npos) found.push_back(line);
    return found;
  };
  const auto waitUntil = [&](const std::function<bool()>& Ready) {
    for (const auto deadline = Clock::now() + 60s; !Ready(); Drain(daemon, 50ms))
      if (Clock::now() > deadline) return false;
    return true;
  };
  for (std::size_t fault = 1; fault <= faults.size(); ++fault) {
    const DatabaseFault& f = faults[fault - 1];
    SCOPED_TRACE(f.Name);
    // Clients register until enough were refused (and the loss is seen,
    // where it shows meanwhile); they have ended, and their refusals are
    // logged, before the fault ends.
    std::atomic<std::size_t> refused{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] {
        while (!stop)
          if (!registered("client" + std::to_string(c))) ++refused;
      });
    f.Begin();
    const bool seen = waitUntil([&] {
      return refused >= f.Refusals && (!f.Told || lines("error.....", "database connection lost (").size() >= fault);
    });
    stop = true;
    for (std::thread& t : clients) t.join();
    f.End();
    ASSERT_TRUE(seen) << refused << " refused\n" << daemon.LogText();
    ASSERT_TRUE(waitUntil([&] { return registered("back"); }));
    ASSERT_TRUE(waitUntil([&] {
      return lines("error.....", "database connection lost (").size() >= fault &&
             lines("info......", "database connection restored").size() >= fault;
    }));
  }
  // The warnings but the claim's, and the refusals the limiter left out.
  std::vector<std::string> warnings;
  std::size_t leftOut = 0;
  const auto count = [&] {
    warnings.clear();
    leftOut = 0;
    for (const std::string& line : lines("warning...", "")) {
      if (line.find("claim on the owner number") != std::string::npos) continue;
      if (const auto at = line.find(" log lines left out (session refusals)"); at != std::string::npos) {
        leftOut += std::stoul(line.substr(line.rfind(' ', at - 1) + 1));
        continue;
      }
      warnings.push_back(line);
    }
    return lines("debug.....", Reason).size() + warnings.size() + leftOut;
  };
  const auto naming = std::count_if(refusals.begin(), refusals.end(),
                                    [&](const std::string& m) { return m.find(Reason) != std::string::npos; });
  // The limiter tells of the lines it left out a second later.
  EXPECT_TRUE(waitUntil([&] { return static_cast<std::ptrdiff_t>(count()) >= naming; }));
  ASSERT_EQ(daemon.Stop(), 0);
  EXPECT_EQ(static_cast<std::ptrdiff_t>(count()), naming);
  ASSERT_EQ(warnings.size(), faults.size()) << daemon.LogText();
  for (const std::string& warning : warnings) EXPECT_NE(warning.find(Reason), std::string::npos) << warning;
  EXPECT_EQ(lines("error.....", "database connection lost (").size(), faults.size());
  EXPECT_EQ(lines("info......", "database connection restored").size(), faults.size());
  std::size_t least = 0;
  for (const DatabaseFault& f : faults) least += f.Refusals;
  EXPECT_GE(naming, static_cast<std::ptrdiff_t>(least));
}

// A database fault under load (the file renamed away and back, twice).
// (Each refusal used to be a warning of its own: 16 identical lines within
// a millisecond for 16 clients.)
TEST_F(DatabaseFilePutBack, EachFaultShowsItsReasonOnceAmongTheWarnings) {
  const DatabaseFault renamed{"renamed away and back", [&] { std::filesystem::rename(file, file + ".away"); },
                              [&] { std::filesystem::rename(file + ".away", file); }};
  ExpectEachFaultToldOnce(daemon, {renamed, renamed}, "database file " + file);
}

// --- A database server that stops answering ------------------------------------------------

// Registry values of the daemon's own, under HKLM "SOFTWARE\orven\System\".
void SetSystemValues(DaemonInstance& daemon, std::initializer_list<std::pair<const char16_t*, int>> values) {
  const ScopedEnv registry("ORVENREG", daemon.Registry());
  for (const auto& [name, value] : values)
    TovRegistry::SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\orven\\System\\", name, Variant(value), false);
}

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Daemon on Cluster's database, with the configuration table and the test's
// trees; a connection of the test's own to it.
std::unique_ptr<ov::platform::DbConnection> OnCluster(PrivatePostgresCluster& cluster, DaemonInstance& daemon) {
  auto db = ov::platform::DbConnection::Open(ov::platform::ParseConnectionString(cluster.ConnectionString()));
  ov::platform::ApplyConfigurationSchema(*db);
  UseDatabase(daemon, cluster.ConnectionString());
  LoadTrees(daemon);
  return db;
}

// A SIGTERM while a registration waits for the database: the daemon ends
// within seconds (a hang would cost the whole wait), and the registration
// is not acknowledged.
void ExpectATermEndsTheDaemonWhileARegistrationWaits(DaemonInstance& daemon) {
  Answer late;
  std::thread waiting([&] { late = Register(daemon.Port(), "/Load/Two", "admin", "late", 120s); });
  EXPECT_TRUE(daemon.WaitForLog("registering permission object /Load/Two for user admin", 30s)) << daemon.LogText();
  const auto start = Clock::now();
  const int ended = daemon.Stop(60s);
  const std::chrono::milliseconds term = Since(start);
  waiting.join();
  ::testing::Test::RecordProperty("TermMs", static_cast<int>(term.count()));
  EXPECT_NE(ended, -1) << "the daemon ignored SIGTERM";
  EXPECT_LT(term, 15s);
  EXPECT_FALSE(late.Result) << "a registration answered True while the database could not take it";
}

// The server's processes stopped (a frozen host, whose kernel still takes
// what is sent): a registration answers within its time-outs (short here, to
// keep the test quick), a SIGTERM ends the daemon within seconds - also one
// that is still starting against the server, with the default time-outs of
// two minutes - and once the server goes on nothing acknowledged is missing
// and work goes on.
TEST(HungDatabase, RegistrationsAnswerAndATermEndsTheDaemonWhateverTheServerDoes) {
  PrivatePostgresCluster cluster;
  const std::string connection = cluster.ConnectionString();
  DaemonInstance daemon(TestEngine::SQLite);
  auto db = OnCluster(cluster, daemon);
  SetSystemValues(daemon, {{u"DbConCmdTimeout", 2}, {u"DbConTimeout", 2}, {u"DbConReadRetries", 1}});
  DaemonInstance starting(TestEngine::SQLite);
  UseDatabase(starting, connection);
  daemon.Start({InstanceId(2)});
  const std::uint16_t port = daemon.Port();
  const Answer before = Register(port, "/Reports", "admin", "before");
  ASSERT_TRUE(before.Result) << before.Message;

  cluster.Pause();
  starting.Start({InstanceId(3)}, false);
  int startingEnded = -1;
  std::chrono::milliseconds startingStop{-1};
  std::thread stopStarting([&] {
    if (!starting.WaitUntilHandles(SIGTERM, 20s)) return;
    const auto start = Clock::now();
    startingEnded = starting.Stop(60s);
    startingStop = Since(start);
  });
  const auto start = Clock::now();
  // The client waits longer than the daemon may take.
  const Answer during = Register(port, "/Load/One", "admin", "during", 120s);
  const std::chrono::milliseconds registration = Since(start);
  stopStarting.join();
  RecordProperty("RegistrationMs", static_cast<int>(registration.count()));
  RecordProperty("StartingTermMs", static_cast<int>(startingStop.count()));
  EXPECT_TRUE(during.Answered);
  EXPECT_FALSE(during.Result);
  // The statement's time-out, or the reconnect's after it.
  EXPECT_NE(during.Message.find("no answer"), std::string::npos) << during.Message;
  EXPECT_LT(registration, 60s);
  EXPECT_NE(startingEnded, -1) << "a daemon starting against the server ignored SIGTERM";
  EXPECT_LT(startingStop, 15s);
  // The start's wait was given up for the stop: that is the stop, not a failure.
  EXPECT_EQ(startingEnded, 0);
  const std::string startingLog = starting.LogText();
  const std::size_t cut = startingLog.find("start-up ended by the stop (");
  EXPECT_NE(cut, std::string::npos) << startingLog;
  EXPECT_NE(startingLog.find("waiting for threads", cut), std::string::npos) << startingLog;
  EXPECT_EQ(startingLog.find("server exception"), std::string::npos) << startingLog;

  ExpectATermEndsTheDaemonWhileARegistrationWaits(daemon);

  cluster.Resume();
  EXPECT_TRUE(PersistedTokens(*db).contains(before.Token));
  daemon.Start({InstanceId(2)});
  EXPECT_TRUE(Heartbeat(port, before.Token).Result);
  const Answer after = Register(port, "/Load/Two", "admin", "after");
  ASSERT_TRUE(after.Result) << after.Message;
  EXPECT_TRUE(PersistedTokens(*db).contains(after.Token));
  ExpectTableIsSound(*db);
}

// The server's processes stopped under a daemon with time-outs of 2 s, so
// that one cycle (a statement's deadline of 2 + 2 s, the check's pause of a
// second, a connect's 2 s) is 7 s: every write answers within one cycle of
// its own arrival, also one sent while a connection check waits for the
// server and those queued behind a write that waits, since once one wait
// ran out the others answer at once. (Before, each waited for the waits
// ahead of it: 15 s and more.) Once the server answers, writes do too.
TEST(HungDatabase, EveryWriteAnswersWithinOneCycleOfItsOwnArrival) {
  PrivatePostgresCluster cluster;
  DaemonInstance daemon(TestEngine::SQLite);
  auto db = OnCluster(cluster, daemon);
  // A connection check every 2 s: the first after the stop waits for the server.
  SetSystemValues(daemon,
                  {{u"DbConCmdTimeout", 2}, {u"DbConTimeout", 2}, {u"DbConReadRetries", 1}, {u"DbConCheckInterval", 2}});
  daemon.Start({InstanceId(2)});
  const std::uint16_t port = daemon.Port();
  std::vector<std::string> acknowledged;
  const auto registered = [&](const std::string& host) {
    const Answer a = Register(port, "/Reports", "admin", host);
    if (a.Result) acknowledged.push_back(a.Token);
    return a.Result;
  };
  ASSERT_TRUE(registered("before"));
  constexpr auto kCycle = 7s;
  // What the fault cost is a cycle and more on top: 2 s to spare for the
  // answer's own way on a loaded machine.
  constexpr auto kBound = kCycle + 2s;
  // Writes sent Gap apart, each timed from its own sending.
  const auto send = [&](int writes, std::chrono::milliseconds gap, const std::string& phase) {
    std::vector<Answer> answers(static_cast<std::size_t>(writes));
    std::vector<std::chrono::milliseconds> took(answers.size());
    std::vector<std::thread> senders;
    for (int i = 0; i < writes; ++i) {
      if (i > 0) std::this_thread::sleep_for(gap);
      senders.emplace_back([&, i] {
        const auto start = Clock::now();
        answers[static_cast<std::size_t>(i)] = Register(port, "/Reports", "admin", phase + std::to_string(i), 120s);
        took[static_cast<std::size_t>(i)] = Since(start);
      });
    }
    for (std::thread& sender : senders) sender.join();
    for (std::size_t i = 0; i < answers.size(); ++i) {
      SCOPED_TRACE(phase + std::to_string(i));
      RecordProperty(phase + std::to_string(i) + "Ms", static_cast<int>(took[i].count()));
      EXPECT_TRUE(answers[i].Answered);
      EXPECT_FALSE(answers[i].Result);
      EXPECT_LT(took[i], kBound);
    }
  };
  const auto answersAgain = [&](const std::string& host) {
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
      if (registered(host)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };

  cluster.Pause();
  // A check has begun within the interval and waits out its deadline of 4 s.
  std::this_thread::sleep_for(2500ms);
  send(1, 0ms, "whileTheCheckWaits");
  cluster.Resume();
  ASSERT_TRUE(answersAgain("between"));

  cluster.Pause();
  send(5, 500ms, "queued");
  cluster.Resume();
  ASSERT_TRUE(answersAgain("after"));
  ASSERT_EQ(daemon.Stop(), 0);
  const std::set<std::string> persisted = PersistedTokens(*db);
  for (const std::string& token : acknowledged) EXPECT_TRUE(persisted.contains(token)) << token;
  ExpectTableIsSound(*db);
}

// Faults of a PostgreSQL server under load, each told as a fault of a
// SQLite file is: the daemon's connections killed (pg_terminate_backend)
// while a session write waits for a lock, the server stopped and started
// again, and its processes frozen and let go on. (Before, a stop of 5 to 15
// s logged neither the loss nor the return in 12 of 13 runs, and a killed
// connection 2 to 3 warnings and no error.)
TEST(HungDatabase, EachFaultOfTheServerIsToldOnce) {
  PrivatePostgresCluster cluster;
  DaemonInstance daemon(TestEngine::SQLite);
  const auto db = OnCluster(cluster, daemon);
  SetSystemValues(daemon, {{u"DbConCmdTimeout", 2}, {u"DbConTimeout", 2}, {u"DbConReadRetries", 1}});
  daemon.Start({InstanceId(9)});
  // Its start writes to the table after the port opens.
  ASSERT_TRUE(daemon.WaitForLog("waiting for some work", 30s)) << daemon.LogText();
  const auto kill = [&] {
    // Outside a transaction: inside one, the activity reads as at its start.
    const auto watcher =
        ov::platform::DbConnection::Open(ov::platform::ParseConnectionString(cluster.ConnectionString()));
    const std::string holder = db->Query("SELECT pg_backend_pid() AS P").Text(0, "P");
    db->Begin(ov::platform::DbTransactionMode::Write);
    db->Exec("LOCK TABLE ov_configuration IN EXCLUSIVE MODE");
    // Killed inside its transaction, while it waits for the table.
    for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline; std::this_thread::sleep_for(5ms))
      if (watcher->Query("SELECT count(*) AS N FROM pg_stat_activity WHERE datname = current_database() AND "
                         "wait_event_type = 'Lock'")
              .Int(0, "N") > 0)
        break;
    watcher->Query("SELECT count(pg_terminate_backend(pid)) AS N FROM pg_stat_activity WHERE datname = "
                   "current_database() AND pid NOT IN (pg_backend_pid(), " + holder + ")");
    db->Rollback();
  };
  ExpectEachFaultToldOnce(daemon,
                          {{"connections killed", kill, [] {}, 1},
                           {"server stopped", [&] { cluster.Stop(); }, [&] { cluster.Start(); }},
                           // The watch's own look at the server waits for it too.
                           {"server frozen", [&] { cluster.Pause(); }, [&] { cluster.Resume(); }, 2, false}},
                          "PostgreSQL");
}

// Another program holding the SQLite file's write lock: a registration
// answers False within the command time-out (a short one here), and a
// SIGTERM while one waits for the lock (with the default time-out of two
// minutes) ends the daemon within seconds.
TEST(HeldDatabaseLock, ARegistrationAnswersAndATermEndsTheDaemonWhileOneWaits) {
  DaemonInstance daemon(TestEngine::SQLite);
  LoadTrees(daemon);
  SetSystemValues(daemon, {{u"DbConCmdTimeout", 2}, {u"DbConReadRetries", 1}});
  daemon.Start({InstanceId(6)});
  const std::uint16_t port = daemon.Port();
  ASSERT_TRUE(Register(port, "/Reports", "admin", "before").Result);
  auto holder = daemon.Database().Connect();
  holder->Begin(ov::platform::DbTransactionMode::Write);

  const auto start = Clock::now();
  const Answer during = Register(port, "/Load/One", "admin", "during", 120s);
  const std::chrono::milliseconds registration = Since(start);
  EXPECT_TRUE(during.Answered);
  EXPECT_FALSE(during.Result);
  EXPECT_NE(during.Message.find("database is locked"), std::string::npos) << during.Message;
  EXPECT_LT(registration, 60s);

  ASSERT_EQ(daemon.Stop(), 0);
  SetSystemValues(daemon, {{u"DbConCmdTimeout", 120}});
  daemon.Start({InstanceId(6)});
  ExpectATermEndsTheDaemonWhileARegistrationWaits(daemon);
  holder->Rollback();
}

// Registrations sent one after the other while another program holds the
// SQLite file's write lock: each answers False within about one command
// time-out of its own sending. Those that arrive while an earlier one waits
// answer with its failure once it has waited out its time-out, instead of
// waiting a time-out of their own behind it (what the fault costs: up to a
// second time-out).
TEST(HeldDatabaseLock, RegistrationsQueuedBehindAWaitAnswerWithinOneTimeOutOfTheirSending) {
  constexpr int kCommand = 4, kWrites = 5;
  DaemonInstance daemon(TestEngine::SQLite);
  LoadTrees(daemon);
  SetSystemValues(daemon, {{u"DbConCmdTimeout", kCommand}, {u"DbConReadRetries", 1}});
  daemon.Start({InstanceId(8)});
  const std::uint16_t port = daemon.Port();
  ASSERT_TRUE(Register(port, "/Reports", "admin", "before").Result);
  auto holder = daemon.Database().Connect();
  holder->Begin(ov::platform::DbTransactionMode::Write);

  // Half a time-out to spare for the answer's own way on a loaded machine.
  const auto bound = std::chrono::milliseconds(kCommand * 1500);
  std::vector<Answer> answers(kWrites);
  std::vector<std::chrono::milliseconds> took(kWrites);
  std::vector<std::thread> senders;
  for (int i = 0; i < kWrites; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kCommand * 1000 / kWrites));
    senders.emplace_back([&, i] {
      const auto start = Clock::now();
      answers[static_cast<std::size_t>(i)] = Register(port, "/Reports", "admin", "queued" + std::to_string(i), 120s);
      took[static_cast<std::size_t>(i)] = Since(start);
    });
  }
  for (std::thread& sender : senders) sender.join();
  holder->Rollback();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    RecordProperty("queued" + std::to_string(i) + "Ms", static_cast<int>(took[i].count()));
    EXPECT_TRUE(answers[i].Answered);
    EXPECT_FALSE(answers[i].Result);
    EXPECT_NE(answers[i].Message.find("database is locked"), std::string::npos) << answers[i].Message;
    EXPECT_LT(took[i], bound);
  }
  const Answer after = Register(port, "/Reports", "admin", "after");
  EXPECT_TRUE(after.Result) << after.Message;
}

// Another client holding the whole configuration table on PostgreSQL (LOCK
// TABLE ... ACCESS EXCLUSIVE) for longer than any request may wait: a
// registration on an object two levels deep, whose node the session writer
// walks to, answers False within what its time-outs allow - the configured
// read attempts, each a statement and the connection check after it -
// where the walk used to try ten times (39 s with these settings). A
// SIGTERM while one waits ends the daemon within seconds.
TEST(HeldDatabaseLock, ARegistrationOnANestedObjectAnswersWithinItsTimeOuts) {
  constexpr int kConnect = 2, kCommand = 2, kReadRetries = 1;
  DaemonInstance daemon(TestEngine::PostgreSQL);
  LoadTrees(daemon);
  SetSystemValues(daemon,
                  {{u"DbConTimeout", kConnect}, {u"DbConCmdTimeout", kCommand}, {u"DbConReadRetries", kReadRetries}});
  daemon.Start({InstanceId(7)});
  const std::uint16_t port = daemon.Port();
  // Another object: the one to register on is not in the writer's cache.
  ASSERT_TRUE(Register(port, "/Reports", "admin", "before").Result);
  auto holder = daemon.Database().Connect();
  holder->Begin(ov::platform::DbTransactionMode::Write);
  holder->Exec("LOCK TABLE ov_configuration IN ACCESS EXCLUSIVE MODE");

  // What the fault may cost: each attempt of the walk a statement (its
  // deadline is 2 s after the command time-out) and the connection check
  // after it, which may open a new connection after a pause of a second and
  // probe it with a statement; with the node found, the session write's
  // statement and its check instead. 4 s to spare for a loaded machine.
  const auto statement = std::chrono::seconds(kCommand + 2);
  const auto check = 1s + std::chrono::seconds(kConnect) + statement;
  const auto bound = (kReadRetries + 1) * (statement + check) + 4s;
  const auto start = Clock::now();
  const Answer during = Register(port, "/Load/One", "admin", "during", 120s);
  const std::chrono::milliseconds registration = Since(start);
  RecordProperty("RegistrationMs", static_cast<int>(registration.count()));
  EXPECT_TRUE(during.Answered);
  EXPECT_FALSE(during.Result);
  EXPECT_NE(during.Message.find("statement timeout"), std::string::npos) << during.Message;
  EXPECT_LT(registration, bound) << during.Message;

  ExpectATermEndsTheDaemonWhileARegistrationWaits(daemon);
  holder->Rollback();
}

// Behind another client's LOCK TABLE, the first registration after the
// start, whose session writer opens its connection for it, waits one
// command time-out: the new connection's look at the table's layout waits
// for no lock (what the fault cost: a second time-out, 8 s here).
TEST(HeldDatabaseLock, TheFirstRegistrationAfterTheStartWaitsOneTimeOut) {
  constexpr int kCommand = 4;
  DaemonInstance daemon(TestEngine::PostgreSQL);
  LoadTrees(daemon);
  SetSystemValues(daemon, {{u"DbConCmdTimeout", kCommand}, {u"DbConReadRetries", 1}});
  daemon.Start({InstanceId(10)});
  // Its start writes to the table after the port opens.
  ASSERT_TRUE(daemon.WaitForLog("waiting for some work", 30s)) << daemon.LogText();
  auto holder = daemon.Database().Connect();
  holder->Begin(ov::platform::DbTransactionMode::Write);
  holder->Exec("LOCK TABLE ov_configuration IN ACCESS EXCLUSIVE MODE");
  const auto start = Clock::now();
  const Answer first = Register(daemon.Port(), "/Load/One", "admin", "first", 120s);
  const std::chrono::milliseconds took = Since(start);
  RecordProperty("FirstRegistrationMs", static_cast<int>(took.count()));
  holder->Rollback();
  EXPECT_FALSE(first.Result);
  EXPECT_NE(first.Message.find("statement timeout"), std::string::npos) << first.Message;
  EXPECT_LT(took, std::chrono::seconds(2 * kCommand)) << first.Message;
  const Answer after = Register(daemon.Port(), "/Load/One", "admin", "after");
  EXPECT_TRUE(after.Result) << after.Message;
}

// --- A server that closes idle sessions ------------------------------------------------------

// PostgreSQL closing idle sessions (its idle-session time-out; poolers and
// firewalls do the same): registrations a while apart all answer true, on
// connections opened anew where the server closed the old ones.
TEST(IdleSessions, RegistrationsAfterTheServerClosedTheIdleConnectionsAnswerTrue) {
  DaemonInstance daemon(TestEngine::PostgreSQL);
  LoadTrees(daemon);
  auto db = daemon.Database().Connect();
  db->Exec("DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET idle_session_timeout = 1500', current_database()); "
           "END $$");
  const auto closedByTheServer = [&] {
    return db->Query("SELECT sessions_fatal AS N FROM pg_stat_database WHERE datname = current_database()")
        .Int(0, "N");
  };
  const std::int64_t closedBefore = closedByTheServer();
  daemon.Start({InstanceId(4)});
  constexpr int kRegistrations = 3;
  for (int i = 0; i < kRegistrations; ++i) {
    if (i > 0) Drain(daemon, 3s);  // idle for longer than the server allows
    const Answer a = Register(daemon.Port(), "/Reports", "admin", "idle" + std::to_string(i));
    EXPECT_TRUE(a.Result) << "registration " << i << ": " << a.Message;
  }
  // The server did close the daemon's idle connections meanwhile (its
  // counts reach the statistics when those sessions have ended).
  const auto deadline = Clock::now() + 20s;
  while (closedByTheServer() - closedBefore < kRegistrations - 1 && Clock::now() < deadline) Drain(daemon, 100ms);
  EXPECT_GE(closedByTheServer() - closedBefore, kRegistrations - 1);
}

// --- Two daemons on one PostgreSQL database ----------------------------------------------

TEST(TwoDaemons, ShareOnePostgresDatabase) {
  DaemonInstance first(TestEngine::PostgreSQL);
  DaemonInstance second(TestEngine::SQLite);
  UseDatabase(second, first.Database().ConnectionString());
  LoadTrees(first);
  // Started together, so their start-up writes meet too.
  first.Start({InstanceId(3)}, false);
  second.Start({InstanceId(4)}, false);
  WaitUntilServing(first);
  WaitUntilServing(second);

  SessionClients firstClients(first.Port(), {"/Load/One", "/Load/Two"}, 3);
  SessionClients secondClients(second.Port(), {"/Load/Three", "/Reports"}, 3);
  firstClients.Resume();
  secondClients.Resume();
  DrainUntilAcknowledged({&first, &second}, {&firstClients, &secondClients}, 6, 1s);
  firstClients.Hold();
  secondClients.Hold();

  // Each daemon's sessions survive its restart: one killed, one stopped in order.
  first.Kill();
  first.Start({InstanceId(3)});
  ExpectSessionsAsKnown(first.Port(), firstClients.Sessions(), 1);
  EXPECT_EQ(second.Stop(), 0);
  second.Start({InstanceId(4)});
  ExpectSessionsAsKnown(second.Port(), secondClients.Sessions(), 1);

  firstClients.Stop();
  secondClients.Stop();
  for (SessionClients* clients : {&firstClients, &secondClients}) {
    for (const std::string& fault : clients->Faults()) ADD_FAILURE() << fault;
    EXPECT_GT(clients->Acknowledged(), 5);
  }
  auto db = first.Database().Connect();
  const std::set<std::string> persisted = PersistedTokens(*db);
  for (SessionClients* clients : {&firstClients, &secondClients})
    for (const KnownSession& s : clients->Sessions()) {
      if (s.Is == KnownSession::Active) {
        EXPECT_TRUE(persisted.contains(s.Token)) << s.Token;
      }
    }
  ExpectTableIsSound(*db);
}

// --- Group commits under kill -9 ---------------------------------------------------------

class GroupCrash : public ::testing::TestWithParam<TestEngine> {};

// 64 clients register, beat and release on 64 objects, so that the daemon's
// transactions carry many objects at once; it is killed at random moments.
TEST_P(GroupCrash, SigkillWhile64ClientsRegisterLosesNothingAndHalvesNoObject) {
  constexpr int kObjects = 64, kClients = 64, kRounds = 2;
  DaemonInstance daemon(GetParam());
  daemon.LoadSampleTree();
  std::string tree;
  std::vector<std::string> objects;
  for (int i = 0; i < kObjects; ++i) {
    objects.push_back("/Group/G" + std::to_string(i));
    tree += "/orven/Permissions/Objects" + objects.back() + "\tRoles\tSTRING\t/Admins\n";
  }
  TempFolder files;
  daemon.LoadTree(files.Write("group.tsv", tree));
  daemon.Start({InstanceId(5)});
  SessionClients clients(daemon.Port(), objects, kClients);
  std::mt19937 random(7);
  for (int round = 1; round <= kRounds; ++round) {
    clients.Resume();
    DrainUntilAcknowledged({&daemon}, {&clients}, kClients + 1, std::chrono::milliseconds(random() % 1500));
    daemon.Kill();
    clients.Hold();
    {
      auto db = daemon.Database().Connect();
      EXPECT_GT(ExpectObjectsWhole(*db), 0u) << "round " << round;
      const std::set<std::string> persisted = PersistedTokens(*db);
      for (const KnownSession& s : clients.Sessions()) {
        if (s.Is == KnownSession::Active) {
          EXPECT_TRUE(persisted.contains(s.Token)) << "round " << round << ": acknowledged session " << s.Token
                                                   << " on " << s.Object << " missing from the tree";
        } else if (s.Is == KnownSession::Released) {
          EXPECT_FALSE(persisted.contains(s.Token)) << "round " << round << ": released session " << s.Token;
        }
      }
    }
    daemon.Start({InstanceId(5)});
    ExpectSessionsAsKnown(daemon.Port(), clients.Sessions(), round);
  }
  clients.Stop();
  for (const std::string& fault : clients.Faults()) ADD_FAILURE() << fault;
  EXPECT_GT(clients.Acknowledged(), 2 * kClients);
  EXPECT_EQ(daemon.LogText().find("invalid hash"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, GroupCrash, ::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                         [](const auto& info) { return std::string(TestEngineName(info.param)); });

// --- Waiting for lines of the log -------------------------------------------------------

// The occurrences of Part in Text.
int CountIn(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Waits until Done holds, reading the daemon's standard output meanwhile;
// false after 20 s.
bool WaitWhileDraining(DaemonInstance& daemon, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + 20s;
  for (;;) {
    daemon.Output();
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}
bool WaitForLogState(DaemonInstance& daemon, const std::function<bool(const std::string& Log)>& done) {
  return WaitWhileDraining(daemon, [&] { return done(daemon.LogText()); });
}
bool WaitForLogCount(DaemonInstance& daemon, const std::string& text, int count) {
  return WaitForLogState(daemon, [&](const std::string& log) { return CountIn(log, text) >= count; });
}

// --- A directory that stops answering --------------------------------------------------

// Loads the directory settings, "<name>\t<type>" and value each, into the
// daemon's tree.
void LoadDirectorySettings(DaemonInstance& daemon, TempFolder& files,
                           const std::vector<std::pair<std::string, std::string>>& values) {
  std::string rows;
  for (const auto& [name, value] : values) rows += "/orven/Software/Basics/LDAP\t" + name + "\t" + value + "\n";
  daemon.LoadTree(files.Write("ldap.tsv", rows));
}

// The daemon with the directory on, against a slapd of the test's own that
// the test pauses, so that every connection to it hangs.
class HungDirectory : public ::testing::Test {
 protected:
  HungDirectory() : Daemon(TestEngine::SQLite) {
    Daemon.LoadSampleTree();
    const ov::test::LdapTestServer& ldap = Own.Server();
    LoadDirectorySettings(Daemon, Files,
                          {{"Active\tBOOLEAN", "True"},
                           {"Server\tSTRING", ldap.Host},
                           {"Port\tINT", std::to_string(ldap.Port)},
                           {"Username\tSTRING", ldap.User},
                           {"Password\tSTRING", ldap.Password},
                           {"EncryptPassword\tBOOLEAN", "False"},
                           {"DomainContent1\tSTRING", "alpha.test"}});
    Daemon.Start({"--instancetoken=HUNG"});
    EXPECT_TRUE(Daemon.WaitForLog("ldap structure successfully loaded (")) << Daemon.LogText();
  }

  const ov::test::OwnLdapServer Own;
  TempFolder Files;
  DaemonInstance Daemon;
};

TEST_F(HungDirectory, LoginsHoldNoWorkerAndWorkAgainWhenItAnswers) {
  constexpr int kLogins = 100;  // more than the server has workers
  std::vector<OpenSocket> logins;
  {
    const ov::test::PausedLdapServer paused(Own);
    for (int i = 0; i < kLogins; ++i) {
      OpenSocket s = Connect("127.0.0.1", Daemon.Port());
      ASSERT_GE(s.Fd, 0);
      const std::string request = "GET /OVAUTHENTICATE?User=nobody" + std::to_string(i) +
                                  "&Password=x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      ASSERT_EQ(::send(s.Fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
      logins.push_back(std::move(s));
    }
    // Every one of them in the daemon's hands.
    const auto requests = [&] {
      return std::atoi(Element(HttpGet(Daemon.Port(), "/OVGETSTATUSXML?AuthCode=HUNG").Body, "HttpRequests").c_str());
    };
    const auto deadline = Clock::now() + 20s;
    while (requests() < kLogins && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_GE(requests(), kLogins);
    // Internal logins, registrations and lookups answer meanwhile.
    const struct {
      std::string Target, Expected;
    } others[] = {
        {"/OVAUTHENTICATE?User=admin&Password=admin-secret", "True"},
        {"/OVREGISTERSESSION?Object=/Reports&User=admin", "<Result>true</Result>"},
        {"/OVGETUSERINFO?User=alice", ">alice<"},
    };
    for (const auto& other : others) {
      const Timed t = TimedGet(Daemon.Port(), other.Target);
      EXPECT_EQ(t.Reply.Status, 200) << other.Target;
      EXPECT_NE(t.Reply.Body.find(other.Expected), std::string::npos) << other.Target << ": " << t.Reply.Body;
      EXPECT_LT(t.Took, 5s) << other.Target;  // a held worker: the login's 10 s time-out
    }
  }
  // Once it answers, every waiting login gets its answer, and the directory's
  // users log in again without a restart.
  for (OpenSocket& s : logins) {
    const HttpResult r = ParseReply(ReadAll(s.Fd, 30s));
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "False");
  }
  const HttpResult alice = HttpGet(Daemon.Port(), "/OVAUTHENTICATE?User=alice@alpha.test&Password=Secret-1");
  EXPECT_EQ(alice.Body, "True") << Daemon.LogText();
  EXPECT_EQ(Daemon.Stop(), 0);
}

TEST_F(HungDirectory, ATermEndsTheDaemonWhileARefreshHangs) {
  const ov::test::PausedLdapServer paused(Own);
  EXPECT_EQ(HttpGet(Daemon.Port(), "/OVREFRESH?AuthCode=HUNG").Status, 200);
  ASSERT_TRUE(WaitForLogCount(Daemon, "refreshing ldap structure from", 2)) << Daemon.LogText();
  // The refresh holds no other work: a full reload still runs.
  const int loads = CountIn(Daemon.LogText(), "users loaded (");
  EXPECT_EQ(HttpGet(Daemon.Port(), "/OVREFRESH?AuthCode=HUNG").Status, 200);
  EXPECT_TRUE(WaitForLogCount(Daemon, "users loaded (", loads + 1)) << Daemon.LogText();
  EXPECT_EQ(Daemon.Stop(30s), 0);
  const std::string log = Daemon.LogText();
  EXPECT_NE(log.find(": waiting for threads"), std::string::npos) << log;
  EXPECT_NE(log.find(": done"), std::string::npos) << log;
}

// A directory that accepts connections and never answers, with StartTLS on
// as it is by default: the refresh and the logins wait for the answer to
// StartTLS (a minute for the refresh), and a SIGTERM still ends the daemon
// within seconds.
TEST(SilentDirectory, ATermEndsTheDaemonWhileTheRefreshAndLoginsWaitForStartTls) {
  constexpr int kLogins = 4;
  const SilentLdapServer silent;
  TempFolder files;
  DaemonInstance daemon(TestEngine::SQLite);
  daemon.LoadSampleTree();
  LoadDirectorySettings(daemon, files,
                        {{"Active\tBOOLEAN", "True"},
                         {"Server\tSTRING", silent.Host()},
                         {"Port\tINT", std::to_string(silent.Port())},
                         {"Username\tSTRING", "CN=reader,DC=alpha,DC=test"},
                         {"Password\tSTRING", "reader-secret"},
                         {"DomainContent1\tSTRING", "alpha.test"}});
  daemon.Start({"--instancetoken=SILENT"});
  ASSERT_TRUE(daemon.WaitForLog("refreshing ldap structure from " + silent.Host())) << daemon.LogText();
  std::vector<OpenSocket> logins;
  for (int i = 0; i < kLogins; ++i) {
    logins.push_back(Connect("127.0.0.1", daemon.Port()));
    ASSERT_GE(logins.back().Fd, 0);
    const std::string request = "GET /OVAUTHENTICATE?User=nobody" + std::to_string(i) +
                                "&Password=x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(logins.back().Fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  // The refresh and every login hold a connection to it.
  ASSERT_TRUE(silent.WaitForConnections(1 + kLogins, 20s)) << silent.Waiting() << "\n" << daemon.LogText();
  const auto stopping = Clock::now();
  EXPECT_EQ(daemon.Stop(15s), 0) << daemon.LogText();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopping);
  RecordProperty("StopMilliseconds", static_cast<int>(took.count()));
  EXPECT_NE(daemon.LogText().find(": done"), std::string::npos) << daemon.LogText();
}

// --- An object's node deleted under the daemon -------------------------------------------

constexpr char kDeletionToken[] = "DELETION";

std::string DeletionArg() { return "--instancetoken=" + std::string(kDeletionToken); }

// A full reload through /OVREFRESH, waited for: the users' load after the
// request's own line.
void Refresh(DaemonInstance& daemon) {
  const std::string request = "refreshing cached objects - external trigger";
  const int before = CountIn(daemon.LogText(), request);
  ASSERT_EQ(HttpGet(daemon.Port(), "/OVREFRESH?AuthCode=" + std::string(kDeletionToken)).Status, 200);
  ASSERT_TRUE(WaitForLogState(daemon, [&](const std::string& log) {
    return CountIn(log, request) > before && log.find(" users loaded (", log.rfind(request)) != std::string::npos;
  })) << daemon.LogText();
}

// A repository object of the test's own on the daemon's database.
std::unique_ptr<TovConfigManager> OtherRepository(DaemonInstance& daemon) {
  auto cm = std::make_unique<TovConfigManager>(false, ov::Utf8ToString(daemon.Database().ConnectionString()),
                                               u"ov_configuration");
  cm->BackupChanges = false;
  return cm;
}

String ObjectNode(const std::string& object) { return u"/orven/Permissions/Objects" + ov::Utf8ToString(object); }

bool NodeInTree(DaemonInstance& daemon, const std::string& object) {
  return OtherRepository(daemon)->NodeExists(ObjectNode(object), false);
}

// Deletes the object's node and its values in SQL, as another program would,
// past the repository object.
void DeleteNodeInSql(DaemonInstance& daemon, const std::string& object) {
  const String id = OtherRepository(daemon)->GetParentTreeId(ObjectNode(object), false, false);
  ASSERT_FALSE(id.empty()) << object;
  const ov::platform::DbParam node[] = {{"ID", ov::StringToUtf8(id)}};
  daemon.Database().Connect()->Exec("DELETE FROM ov_configuration WHERE ID = :ID OR PARENTID = :ID", node);
}

std::string NoLongerExists(const std::string& object) { return "permission object " + object + " no longer exists"; }
std::string NotFound(const std::string& object) { return "requested permission object " + object + " not found"; }
std::string Deactivated(const std::string& object) { return "permission object " + object + " deactivated"; }

class DeletedObjectNode : public ::testing::TestWithParam<TestEngine> {};

// An object's node deleted on another connection while the daemon holds a
// session on it, through the repository object or in SQL: the next
// registration on it, before any refresh, answers False and deactivates the
// object, and the node is not made again; so it stays after the refresh and
// after a restart, and the other objects go on.
TEST_P(DeletedObjectNode, ARegistrationAfterTheDeletionAnswersFalseAndTheObjectStaysGone) {
  DaemonInstance daemon(GetParam());
  LoadTrees(daemon);
  const std::vector<std::string> args = {InstanceId(6), DeletionArg()};
  daemon.Start(args);
  const struct {
    std::string Object;
    std::function<void()> Delete;
  } ways[] = {
      {"/Load/One", [&] { ASSERT_TRUE(OtherRepository(daemon)->DeleteConfigTree(ObjectNode("/Load/One"))); }},
      {"/Load/Two", [&] { DeleteNodeInSql(daemon, "/Load/Two"); }},
  };
  const Answer kept = Register(daemon.Port(), "/Load/Three", "admin", "kept");
  ASSERT_TRUE(kept.Result) << kept.Message;
  std::vector<std::string> before;
  for (const auto& way : ways) {
    const Answer a = Register(daemon.Port(), way.Object, "admin", "before");
    ASSERT_TRUE(a.Result) << a.Message;
    before.push_back(a.Token);
    way.Delete();
  }
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Object);
    const Answer after = Register(daemon.Port(), way.Object, "admin", "after");
    EXPECT_TRUE(after.Answered);
    EXPECT_FALSE(after.Result);
    EXPECT_EQ(after.Message, NoLongerExists(way.Object));
    // Deactivated by then, as a refresh would have done.
    EXPECT_EQ(Register(daemon.Port(), way.Object, "admin", "again").Message, NotFound(way.Object));
    EXPECT_TRUE(WaitForLogCount(daemon, Deactivated(way.Object), 1)) << daemon.LogText();
  }
  const auto expectGone = [&](const char* when) {
    SCOPED_TRACE(when);
    for (std::size_t i = 0; i < std::size(ways); ++i) {
      EXPECT_FALSE(NodeInTree(daemon, ways[i].Object)) << ways[i].Object;
      EXPECT_FALSE(Heartbeat(daemon.Port(), before[i]).Result) << ways[i].Object;
      EXPECT_EQ(Register(daemon.Port(), ways[i].Object, "admin", "later").Message, NotFound(ways[i].Object));
    }
    EXPECT_TRUE(Heartbeat(daemon.Port(), kept.Token).Result);
  };
  expectGone("before the refresh");
  Refresh(daemon);
  expectGone("after the refresh");
  // The refresh found them deactivated already.
  for (const auto& way : ways) EXPECT_EQ(CountIn(daemon.LogText(), Deactivated(way.Object)), 1) << way.Object;
  EXPECT_EQ(daemon.Stop(), 0);
  daemon.Start(args);
  expectGone("after a restart");
  auto db = daemon.Database().Connect();
  ExpectTableIsSound(*db);
}

// Another program deletes objects' nodes one after the other, each while
// clients register on it: the daemon never makes a deleted node again nor
// writes below it. A registration answers True once its session is in the
// node, else False with the reason. The sessions of a node deleted after
// their write go with it; every other registration that answered True
// survives a restart, on an object nobody deletes and on one made anew and
// refreshed.
TEST_P(DeletedObjectNode, RegistrationsThatAnsweredTrueSurviveARestart) {
  const int kDeletions = kAddressSanitizer || kThreadSanitizer ? 8 : 20;
  const auto objectOf = [](int i) { return "/Deleted/D" + std::to_string(i); };
  DaemonInstance daemon(GetParam());
  LoadTrees(daemon);
  std::string tree;
  for (int i = 0; i < kDeletions; ++i) tree += "/orven/Permissions/Objects" + objectOf(i) + "\tRoles\tSTRING\t/Admins\n";
  TempFolder files;
  daemon.LoadTree(files.Write("deleted.tsv", tree));
  const std::vector<std::string> args = {InstanceId(6), DeletionArg()};
  daemon.Start(args);

  struct Registered {
    std::string Object;
    Answer Reply;
  };
  std::mutex lock;
  std::vector<Registered> answers;
  const auto registerOn = [&](const std::string& object, const std::string& host) {
    Registered r{object, Register(daemon.Port(), object, "admin", host)};
    std::lock_guard guard(lock);
    answers.push_back(std::move(r));
  };
  const auto acknowledged = [&](const std::string& object) {
    std::lock_guard guard(lock);
    return std::count_if(answers.begin(), answers.end(),
                         [&](const Registered& r) { return r.Object == object && r.Reply.Result; });
  };
  // Two clients register on the object to be deleted next, and beside it on
  // one nobody deletes.
  std::atomic<int> next{0};
  struct Clients {
    std::atomic<bool> Running{true};
    std::vector<std::thread> Threads;
    void Stop() {
      Running = false;
      for (std::thread& t : Threads)
        if (t.joinable()) t.join();
    }
    ~Clients() { Stop(); }
  } clients;
  for (int client = 0; client < 2; ++client)
    clients.Threads.emplace_back([&, client] {
      for (int serial = 0; clients.Running; ++serial) {
        const std::string host = "host" + std::to_string(client) + "-" + std::to_string(serial);
        registerOn(objectOf(std::min(next.load(), kDeletions - 1)), host);
        registerOn("/Load/Two", host);
      }
    });
  auto other = OtherRepository(daemon);
  for (int i = 0; i < kDeletions; ++i) {
    const std::string object = objectOf(i);
    // Deleted while its sessions are being written.
    ASSERT_TRUE(WaitWhileDraining(daemon, [&] { return acknowledged(object) > 0; })) << object;
    ASSERT_TRUE(other->DeleteConfigTree(ObjectNode(object))) << object << ": " << ov::StringToUtf8(other->Message());
    // A client's next registration finds it gone.
    ASSERT_TRUE(WaitForLogCount(daemon, Deactivated(object), 1)) << object;
    next = i + 1;
  }
  clients.Stop();
  for (const Registered& r : answers) {
    if (r.Object == "/Load/Two") {
      EXPECT_TRUE(r.Reply.Result) << r.Reply.Message;
    } else if (!r.Reply.Result) {
      EXPECT_TRUE(r.Reply.Message == NoLongerExists(r.Object) || r.Reply.Message == NotFound(r.Object))
          << r.Object << ": " << r.Reply.Message;
    }
  }
  for (int i = 0; i < kDeletions; ++i) EXPECT_FALSE(NodeInTree(daemon, objectOf(i))) << objectOf(i);

  // Made anew by its owner, the object is taken up at the refresh, without
  // the sessions it had.
  const std::string anew = objectOf(0);
  ASSERT_TRUE(other->SetConfigValue(ObjectNode(anew), u"Roles", Variant(String(u"/Admins"))));
  Refresh(daemon);
  const Answer last = Register(daemon.Port(), anew, "admin", "last");
  ASSERT_TRUE(last.Result) << last.Message;
  const std::string log = daemon.LogText();
  for (int i = 0; i < kDeletions; ++i) EXPECT_EQ(CountIn(log, Deactivated(objectOf(i))), 1) << objectOf(i);

  EXPECT_EQ(daemon.Stop(), 0);
  daemon.Start(args);
  EXPECT_TRUE(Heartbeat(daemon.Port(), last.Token).Result) << "session " << last.Token << " answered True and was lost";
  int kept = 0;
  for (const Registered& r : answers) {
    if (!r.Reply.Result) continue;
    const bool stays = r.Object == "/Load/Two";
    kept += stays;
    EXPECT_EQ(Heartbeat(daemon.Port(), r.Reply.Token).Result, stays)
        << "session " << r.Reply.Token << " on " << r.Object
        << (stays ? " answered True and was lost" : " came back with its deleted object");
  }
  EXPECT_GT(kept, kDeletions);
  for (int i = 1; i < kDeletions; ++i) EXPECT_FALSE(NodeInTree(daemon, objectOf(i))) << objectOf(i);
  auto db = daemon.Database().Connect();
  ExpectTableIsSound(*db);
}

INSTANTIATE_TEST_SUITE_P(Engines, DeletedObjectNode, ::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                         [](const auto& info) { return std::string(TestEngineName(info.param)); });

// Two daemons on one PostgreSQL database hold sessions on an object whose
// node is deleted. The one refreshed lets the object go; a registration on
// the other, not refreshed, answers False and does not put the node back,
// so the first one's next refresh does not take the object up again.
TEST(TwoDaemons, ADeletedObjectStaysDeletedForTheDaemonThatWasNotRefreshed) {
  const std::string object = "/Load/One";
  DaemonInstance first(TestEngine::PostgreSQL);
  DaemonInstance second(TestEngine::SQLite);
  UseDatabase(second, first.Database().ConnectionString());
  LoadTrees(first);
  first.Start({InstanceId(3), DeletionArg()}, false);
  second.Start({InstanceId(4), DeletionArg()}, false);
  WaitUntilServing(first);
  WaitUntilServing(second);
  const Answer ofFirst = Register(first.Port(), object, "admin", "first");
  const Answer ofSecond = Register(second.Port(), object, "admin", "second");
  ASSERT_TRUE(ofFirst.Result) << ofFirst.Message;
  ASSERT_TRUE(ofSecond.Result) << ofSecond.Message;

  ASSERT_TRUE(OtherRepository(first)->DeleteConfigTree(ObjectNode(object)));
  Refresh(first);
  EXPECT_TRUE(WaitForLogCount(first, Deactivated(object), 1)) << first.LogText();
  const Answer late = Register(second.Port(), object, "admin", "late");
  EXPECT_TRUE(late.Answered);
  EXPECT_FALSE(late.Result);
  EXPECT_EQ(late.Message, NoLongerExists(object));
  EXPECT_TRUE(WaitForLogCount(second, Deactivated(object), 1)) << second.LogText();
  EXPECT_FALSE(NodeInTree(first, object));

  Refresh(first);
  EXPECT_EQ(Register(first.Port(), object, "admin", "again").Message, NotFound(object));
  EXPECT_EQ(Register(second.Port(), object, "admin", "again").Message, NotFound(object));
  EXPECT_FALSE(NodeInTree(first, object));
  EXPECT_FALSE(Heartbeat(first.Port(), ofFirst.Token).Result);
  EXPECT_FALSE(Heartbeat(second.Port(), ofSecond.Token).Result);
  EXPECT_EQ(CountIn(first.LogText(), Deactivated(object)), 1);
  EXPECT_EQ(first.Stop(), 0);
  EXPECT_EQ(second.Stop(), 0);
  auto db = first.Database().Connect();
  ExpectTableIsSound(*db);
}

}  // namespace
