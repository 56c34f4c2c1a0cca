/*
 * Gives tests a database of their own: a SQLite file, or a new database on the shared PostgreSQL
 * cluster that is created and dropped over a connection to its postgres database. Connect and
 * ApplyConfigurationSchema both start from ConnectionString, so they reach the same one.
 * PrivatePostgresCluster runs a whole server instead, which a test can stop, start again on the
 * same data and port, or freeze with signals. FRunning and FPaused hold its state, and they make a
 * repeated Start, Stop or Pause do nothing.
 */
#include "support/ovTestDatabase.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/ovConfigurationSchema.h"
#include "support/ovPgTestCluster.h"
#include "support/ovProcessStats.h"

namespace ov::test {

namespace {

namespace fs = std::filesystem;

// Doubles the quotes inside the value and puts quotes around it: pa"ss becomes "pa""ss", and an
// empty value becomes "".
std::string Quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

bool RunningAsRoot() { return geteuid() == 0; }

// A command run as the cluster's owner: initdb refuses root.
std::string AsOwner(const std::string& command) {
  return RunningAsRoot() ? "runuser -u postgres -- " + command : command;
}

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose. The socket is closed again before the number is given, since
  // the server has to bind the port itself.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("no free loopback port");
  return ntohs(address.sin_port);
}

std::string PostgresBin() {
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql")) {
    // Takes the first version folder that has pg_ctl, in whatever order the file system lists
    // them.
    const fs::path bin = entry.path() / "bin";
    if (fs::exists(bin / "pg_ctl")) return bin.string();
  }
  throw std::runtime_error("PostgreSQL server binaries not found");
}

}  // namespace

const char* TestEngineName(TestEngine engine) { return engine == TestEngine::SQLite ? "SQLite" : "PostgreSQL"; }

void CreateSqliteDatabase(const std::string& file) {
  ov::platform::DbSettings settings;
  settings.DataSource = file;
  settings.CreateDatabase = true;
  ov::platform::DbConnection::Open(settings);
}

TestDatabase::TestDatabase(TestEngine engine) : FEngine(engine) {
  if (engine == TestEngine::SQLite) {
    // FDatabase stays empty on this path, which tells the destructor that there is no database to
    // drop.
    CreateSqliteDatabase(Folder() + "/config.db");
    return;
  }
  const PgTestCluster cluster = ReadPgTestCluster();
  FHost = cluster.Host;
  FPort = cluster.Port;
  FUser = cluster.User;
  FPassword = cluster.Password;
  // The name goes into the SQL unquoted, which works because it is made of lower-case letters,
  // digits and underscores.
  FDatabase = UniqueTestName("ovtest_");
  // The new database does not exist yet, so the statement runs from postgres. It copies template0
  // because PostgreSQL refuses an encoding or locale that differs from any other template's.
  ov::platform::DbSettings admin = ov::platform::ParseConnectionString(
      "Provider=PostgreSQL;Data Source=" + FHost + ";Port=" + FPort + ";Initial Catalog=postgres;User ID=" + FUser +
      ";Password=" + Quoted(FPassword));
  // The plain C character class, as many servers have it: nothing may rest on
  // upper() or lower() of the server knowing more than ASCII.
  ov::platform::DbConnection::Open(admin)->Exec("CREATE DATABASE " + FDatabase +
                                                " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
}

TestDatabase::~TestDatabase() {
  if (FDatabase.empty()) return;
  try {
    ov::platform::DbSettings admin = ov::platform::ParseConnectionString(
        "Provider=PostgreSQL;Data Source=" + FHost + ";Port=" + FPort + ";Initial Catalog=postgres;User ID=" + FUser +
        ";Password=" + Quoted(FPassword));
    // FORCE ends connections a test still holds, which would otherwise make the drop fail. The
    // connection is to postgres, as a session cannot drop its own database.
    ov::platform::DbConnection::Open(admin)->Exec("DROP DATABASE IF EXISTS " + FDatabase + " WITH (FORCE)");
  } catch (const std::exception&) {  // the cluster is thrown away anyway
  }
}

std::string TestDatabase::ConnectionString() const {
  if (FEngine == TestEngine::SQLite) return "Provider=SQLite;Data Source=" + Folder() + "/config.db";
  return "Provider=PostgreSQL;Data Source=" + FHost + ";Port=" + FPort + ";Initial Catalog=" + FDatabase +
         ";User ID=" + FUser + ";Password=" + Quoted(FPassword);
}

String TestDatabase::ConnectionStringW() const { return ov::Utf8ToString(ConnectionString()); }

std::unique_ptr<ov::platform::DbConnection> TestDatabase::Connect() const {
  return ov::platform::DbConnection::Open(ov::platform::ParseConnectionString(ConnectionString()));
}

void TestDatabase::ApplyConfigurationSchema(const std::string& table) const {
  // The temporary connection lives until the end of the full expression, so it stays open through
  // the call.
  ov::platform::ApplyConfigurationSchema(*Connect(), table);
}

// --- PrivatePostgresCluster ----------------------------------------------------------

PrivatePostgresCluster::PrivatePostgresCluster() : FBin(PostgresBin()), FPort(FreeLoopbackPort()) {
  // As root, the folder must change hands before initdb, which runs as postgres and creates data
  // inside it.
  if (RunningAsRoot()) Run("chown postgres: " + FFolder.Path());
  // A throwaway cluster: nothing is flushed to disk (-N, fsync off).
  Run(AsOwner(FBin + "/initdb -N -D " + FFolder.Path() + "/data -E UTF8 --locale=C.UTF-8 -A trust -U postgres >" +
              FFolder.Path() + "/initdb.log 2>&1"));
  Start();
}

PrivatePostgresCluster::~PrivatePostgresCluster() {
  try {
    // Stop raises when pg_ctl fails, and an exception leaving a destructor would end the process.
    Stop();
  } catch (const std::exception&) {  // the folder goes anyway
  }
}

void PrivatePostgresCluster::Start() {
  if (FRunning) return;
  Run(AsOwner(FBin + "/pg_ctl -D " + FFolder.Path() + "/data -l " + FFolder.Path() +
              "/server.log -w -t 60 -o \"-c listen_addresses=127.0.0.1 -c port=" + std::to_string(FPort) +
              " -c unix_socket_directories=" + FFolder.Path() + " -c fsync=off\" start >/dev/null"));
  // Reached only when pg_ctl, which waits up to 60 seconds, reports the server started; otherwise
  // Run raises and FRunning stays false.
  FRunning = true;
}

void PrivatePostgresCluster::Stop() {
  if (!FRunning) return;
  // A stopped process does not act on the shutdown signal until it is continued, so pg_ctl would
  // wait in vain for a paused server.
  Resume();
  Run(AsOwner(FBin + "/pg_ctl -D " + FFolder.Path() + "/data -m immediate -w stop >/dev/null 2>&1"));
  FRunning = false;
}

void PrivatePostgresCluster::Pause() {
  if (!FRunning || !FPaused.empty()) return;
  std::ifstream pidFile(FFolder.Path() + "/data/postmaster.pid");
  pid_t postmaster = 0;
  // The first line of postmaster.pid is the process id. Zero and negative numbers must not reach
  // kill, which would take them as process groups: 0 would stop the test itself.
  if (!(pidFile >> postmaster) || postmaster <= 0 || ::kill(postmaster, SIGSTOP) != 0)
    throw std::runtime_error("cannot stop the postmaster of " + FFolder.Path());
  // Recorded at once, so that Resume continues it on the error path below too.
  FPaused.push_back(postmaster);
  // Stopped, the postmaster starts no more children; those it has are
  // stopped until every one of them shows it.
  for (int i = 0;; ++i) {
    // The signal takes effect after kill returns, and until then the postmaster may still start a
    // child. So the children are listed anew each round, and the loop ends only on a round that
    // finds everything stopped.
    bool all = AllThreadsStopped(postmaster);
    for (const pid_t child : ChildProcesses(postmaster)) {
      // A child is signalled once, in the round that first lists it; later rounds only check its
      // state.
      if (std::find(FPaused.begin(), FPaused.end(), child) == FPaused.end()) {
        ::kill(child, SIGSTOP);
        FPaused.push_back(child);
      }
      // One that ended just before waits for the stopped postmaster to reap it.
      const char state = ProcessState(child);
      // Zombies and vanished children count as stopped, because AllThreadsStopped could stay false
      // for them and the loop would run to its limit.
      all = all && (state == 'Z' || state == '\0' || AllThreadsStopped(child));
    }
    if (all) return;
    // 6000 rounds with a sleep of 10 ms make 60 seconds, plus the time the checks take. Resume
    // comes before the throw, so no server is left half paused.
    if (i == 6000) {
      Resume();
      throw std::runtime_error("the server of " + FFolder.Path() + " did not stop within a minute of SIGSTOP");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void PrivatePostgresCluster::Resume() {
  // The postmaster was recorded first and so continues first. Clearing the list is what lets a
  // later Pause act again.
  for (const pid_t pid : FPaused) ::kill(pid, SIGCONT);
  FPaused.clear();
}

std::string PrivatePostgresCluster::ConnectionString(const std::string& database) const {
  // No password is given, because initdb set the cluster up with trust authentication.
  return "Provider=PostgreSQL;Data Source=127.0.0.1;Port=" + std::to_string(FPort) + ";Initial Catalog=" + database +
         ";User ID=postgres";
}

}  // namespace ov::test
