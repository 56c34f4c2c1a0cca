#include "platform/ovOwnerClaim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "support/ovHttpTestClient.h"
#include "support/ovTempFolder.h"
#include "support/ovTestDatabase.h"

namespace {

using namespace ov::platform;
using ov::test::TestDatabase;
using ov::test::TestEngine;
using State = OwnerClaimState;
using namespace std::chrono_literals;

DbSettings SettingsOf(const TestDatabase& db) { return ParseConnectionString(db.ConnectionString()); }

class OwnerClaimOnBoth : public ::testing::TestWithParam<TestEngine> {
 protected:
  TestDatabase Db{GetParam()};
};

TEST_P(OwnerClaimOnBoth, ANumberHasOneHolderUntilItIsLetGo) {
  auto first = std::make_unique<OwnerClaim>(SettingsOf(Db), "owners", 7);
  OwnerClaim second(SettingsOf(Db), "owners", 7), otherNumber(SettingsOf(Db), "owners", 8),
      otherSpace(SettingsOf(Db), "others", 7);
  ASSERT_EQ(first->Keep(), State::Held) << first->Error();
  EXPECT_EQ(first->Keep(), State::Held);
  EXPECT_EQ(second.Keep(), State::Taken);
  EXPECT_EQ(otherNumber.Keep(), State::Held);
  EXPECT_EQ(otherSpace.Keep(), State::Held);

  first->Release();
  EXPECT_EQ(second.Keep(), State::Held);
  EXPECT_EQ(first->Keep(), State::Taken);
  // A claim that ends lets go as well; up to the largest number.
  auto largest = std::make_unique<OwnerClaim>(SettingsOf(Db), "owners", 65535);
  ASSERT_EQ(largest->Keep(), State::Held);
  first = std::make_unique<OwnerClaim>(SettingsOf(Db), "owners", 65535);
  EXPECT_EQ(first->Keep(), State::Taken);
  largest.reset();
  EXPECT_EQ(first->Keep(), State::Held);
}

TEST(OwnerClaimFile, LiesBesideTheFileTheDatabasePathLeadsToWithItsMode) {
  ov::test::TempFolder folder;
  std::filesystem::create_directories(folder.File("real"));
  const std::string database = folder.Write("real/config.db", "");
  ASSERT_EQ(::chmod(database.c_str(), 0600), 0);
  std::filesystem::create_symlink(database, folder.File("link.db"));
  const mode_t oldMask = ::umask(0);
  DbSettings settings;
  settings.DataSource = folder.File("link.db");
  OwnerClaim byLink(settings, "owners", 1);
  settings.DataSource = database;
  OwnerClaim byFile(settings, "owners", 1);
  // A database not made yet: the mode its files get.
  settings.DataSource = folder.File("new.db");
  OwnerClaim beforeDatabase(settings, "owners", 1);
  settings.DataSource = folder.File("no/such/folder/config.db");
  OwnerClaim nowhere(settings, "owners", 1);
  const State byLinkState = byLink.Keep(), byFileState = byFile.Keep(), beforeState = beforeDatabase.Keep(),
              nowhereState = nowhere.Keep();
  ::umask(oldMask);

  EXPECT_EQ(byLinkState, State::Held) << byLink.Error();
  EXPECT_EQ(byFileState, State::Taken);
  EXPECT_EQ(OwnerClaim::LockFilePath(folder.File("link.db")), database + "-owners.lock");
  struct stat info {};
  ASSERT_EQ(::stat((database + "-owners.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(beforeState, State::Held) << beforeDatabase.Error();
  ASSERT_EQ(::stat(folder.File("new.db-owners.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_FALSE(folder.Exists("new.db"));
  EXPECT_EQ(nowhereState, State::Unreachable);
  EXPECT_EQ(nowhere.Error(), "cannot open " + folder.File("no/such/folder/config.db-owners.lock") +
                                 " (No such file or directory)");
}

// --- PostgreSQL: the claim's connection lost ----------------------------------

// The server processes that hold an advisory lock in the test's database.
std::vector<std::int64_t> Holders(DbConnection& admin) {
  const DbResult r = admin.Query(
      "SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND granted "
      "AND database = (SELECT oid FROM pg_database WHERE datname = current_database()) ORDER BY pid");
  std::vector<std::int64_t> pids;
  for (std::size_t i = 0; i < r.Rows.size(); ++i) pids.push_back(r.Int(i, "pid"));
  return pids;
}

// Ends the server process Pid, as a server restart or an administrator
// would, and waits until its locks are gone.
void EndBackend(DbConnection& admin, std::int64_t pid) {
  const DbParam params[] = {{"P", pid}};
  admin.Query("SELECT pg_terminate_backend(CAST(:P AS integer))", params);
  for (int i = 0; i < 1000 && !Holders(admin).empty(); ++i) std::this_thread::sleep_for(10ms);
}

TEST(OwnerClaimServer, ALostConnectionClaimsAgainUnlessAnotherTookTheNumberMeanwhile) {
  const TestDatabase db(TestEngine::PostgreSQL);
  const auto admin = db.Connect();
  OwnerClaim claim(SettingsOf(db), "owners", 3), other(SettingsOf(db), "owners", 3);
  ASSERT_EQ(claim.Keep(), State::Held) << claim.Error();
  const std::vector<std::int64_t> first = Holders(*admin);
  ASSERT_EQ(first.size(), 1u);

  EndBackend(*admin, first[0]);
  ASSERT_TRUE(Holders(*admin).empty());
  EXPECT_EQ(claim.Keep(), State::Held) << claim.Error();
  const std::vector<std::int64_t> second = Holders(*admin);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);

  EndBackend(*admin, second[0]);
  EXPECT_EQ(other.Keep(), State::Held);
  EXPECT_EQ(claim.Keep(), State::Taken);

  DbSettings nowhere = SettingsOf(db);
  nowhere.Port = std::to_string(ov::test::FreeLoopbackPort());
  OwnerClaim unreachable(nowhere, "owners", 3);
  EXPECT_EQ(unreachable.Keep(), State::Unreachable);
  EXPECT_NE(unreachable.Error().find("PostgreSQL: cannot connect to "), std::string::npos) << unreachable.Error();
}

// A TCP relay to the test server whose client ends can be cut while the
// server ends stay open: a network that went away, as the client sees it,
// before the server has noticed.
class Relay {
 public:
  explicit Relay(int serverPort) : FServerPort(serverPort) {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListener, 8) != 0 || ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(FWake, O_CLOEXEC) != 0)
      throw std::runtime_error("relay: no socket");
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~Relay() {
    Ask(Request::Stop);
    FThread.join();
    for (const auto& [client, server] : FPairs) ::close(client), ::close(server);
    for (int server : FKept) ::close(server);
    ::close(FListener);
    ::close(FWake[0]);
    ::close(FWake[1]);
  }
  int Port() const { return FPort; }
  // Closes the client ends of the connections relayed so far; their server
  // ends stay open, unread.
  void CutClients() { Ask(Request::Cut); }
  // Closes those server ends.
  void CloseServers() { Ask(Request::Close); }

 private:
  enum class Request { None, Cut, Close, Stop };

  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }
  void Ask(Request request) {
    std::unique_lock lock(FLock);
    FRequest = request;
    (void)!::write(FWake[1], "x", 1);
    FDone.wait(lock, [&] { return FRequest == Request::None; });
  }
  void Run() {
    for (;;) {
      std::vector<pollfd> fds = {{FListener, POLLIN, 0}, {FWake[0], POLLIN, 0}};
      for (const auto& [client, server] : FPairs) fds.push_back({client, POLLIN, 0}), fds.push_back({server, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      std::vector<std::size_t> ended;
      for (std::size_t i = 0; i < FPairs.size(); ++i)
        for (int side = 0; side < 2; ++side)
          if (fds[2 + 2 * i + side].revents != 0 && !Forward(side == 0 ? FPairs[i].first : FPairs[i].second,
                                                               side == 0 ? FPairs[i].second : FPairs[i].first)) {
            ended.push_back(i);
            break;
          }
      for (auto i = ended.rbegin(); i != ended.rend(); ++i) {
        ::close(FPairs[*i].first);
        ::close(FPairs[*i].second);
        FPairs.erase(FPairs.begin() + static_cast<std::ptrdiff_t>(*i));
      }
      if (fds[0].revents & POLLIN) Accept();
      if (fds[1].revents & POLLIN) {
        char byte;
        (void)!::read(FWake[0], &byte, 1);
        std::lock_guard lock(FLock);
        const Request request = FRequest;
        if (request == Request::Cut) {
          for (const auto& [client, server] : FPairs) ::close(client), FKept.push_back(server);
          FPairs.clear();
        } else if (request == Request::Close) {
          for (int server : FKept) ::close(server);
          FKept.clear();
        }
        FRequest = Request::None;
        FDone.notify_all();
        if (request == Request::Stop) return;
      }
    }
  }
  bool Forward(int from, int to) {
    char buffer[16384];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    return n > 0 && ::write(to, buffer, static_cast<std::size_t>(n)) == n;
  }
  void Accept() {
    const int client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(FServerPort);
    if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    FPairs.emplace_back(client, server);
  }

  int FServerPort, FPort = 0, FListener = -1, FWake[2] = {-1, -1};
  std::vector<std::pair<int, int>> FPairs;  // the relay's thread only
  std::vector<int> FKept;
  std::mutex FLock;
  std::condition_variable FDone;
  Request FRequest = Request::None;
  std::thread FThread;
};

TEST(OwnerClaimServer, TheLostConnectionThatTheServerStillKeepsHoldsTheNumberForTheClaim) {
  const TestDatabase db(TestEngine::PostgreSQL);
  const auto admin = db.Connect();
  DbSettings settings = SettingsOf(db);
  Relay relay(std::stoi(settings.Port));
  settings.DataSource = "127.0.0.1";
  settings.Port = std::to_string(relay.Port());
  OwnerClaim claim(settings, "owners", 9), other(SettingsOf(db), "owners", 9);
  ASSERT_EQ(claim.Keep(), State::Held) << claim.Error();
  const std::vector<std::int64_t> lost = Holders(*admin);

  relay.CutClients();
  EXPECT_EQ(claim.Keep(), State::Held) << claim.Error();
  EXPECT_EQ(Holders(*admin), lost);
  EXPECT_EQ(other.Keep(), State::Taken);

  // Once the server has ended that connection, the claim's new one takes
  // the number over before anyone else can.
  relay.CloseServers();
  for (int i = 0; i < 1000 && !Holders(*admin).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(claim.Keep(), State::Held) << claim.Error();
  const std::vector<std::int64_t> now = Holders(*admin);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now, lost);
  EXPECT_EQ(other.Keep(), State::Taken);
}

INSTANTIATE_TEST_SUITE_P(Engines, OwnerClaimOnBoth, ::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                         [](const auto& info) { return std::string(ov::test::TestEngineName(info.param)); });

}  // namespace
