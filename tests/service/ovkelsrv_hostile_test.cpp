// Raw-socket abuse against a running daemon: floods, oversized and malformed
// requests, truncated and slow clients, thousands of connections at once.
// After each abuse the daemon still answers "/" and the heartbeats of the
// sessions registered before it.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ovDaemonInstance.h"
#include "support/ovHttpTestClient.h"

namespace {

using namespace std::chrono_literals;
using ov::test::DaemonInstance;
using ov::test::HttpExchange;
using ov::test::HttpResult;
using ov::test::TestEngine;

using Clock = std::chrono::steady_clock;

// A connected loopback socket, closed with the object.
class Socket {
 public:
  explicit Socket(std::uint16_t port, bool nonBlocking = false) {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (Fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) Close();
  }
  ~Socket() { Close(); }
  Socket(Socket&& o) noexcept : Fd(std::exchange(o.Fd, -1)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool Send(std::string_view bytes) const {
    return Fd >= 0 && ::send(Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Everything until the peer closes or Timeout passes.
  std::string ReadAll(std::chrono::milliseconds timeout) const {
    std::string out;
    const auto deadline = Clock::now() + timeout;
    char buf[4096];
    while (Fd >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{Fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      const ssize_t n = ::recv(Fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  void Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
  int Fd = -1;
};

int StatusOf(std::string_view raw) {
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || raw.size() < 12) return 0;
  return std::stoi(std::string(raw.substr(9, 3)));
}

std::size_t OpenDescriptors(pid_t pid) {
  std::size_t n = 0;
  if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}

// The value of <Name>...</Name> in an answer document, or empty.
std::string Element(const std::string& body, const std::string& name) {
  const auto start = body.find("<" + name + ">");
  const auto end = body.find("</" + name + ">");
  if (start == std::string::npos || end == std::string::npos || end < start) return {};
  return body.substr(start + name.size() + 2, end - start - name.size() - 2);
}

class Hostile : public ::testing::TestWithParam<TestEngine> {
 protected:
  void SetUp() override {
    Daemon = std::make_unique<DaemonInstance>(GetParam());
    Daemon->LoadSampleTree();
    Daemon->Start();
    // Sessions registered before the abuse must outlive it.
    for (const char* object : {"/Reports", "/Sales/Orders", "/Editor"}) {
      const HttpResult r = Daemon->Get(std::string("/OVREGISTERSESSION?Object=") + object + "&User=alice&Host=pc1");
      ASSERT_EQ(r.Status, 200) << r.Raw;
      ASSERT_EQ(Element(r.Body, "Result"), "true") << r.Body;
      Tokens.push_back(Element(r.Body, "Token"));
      ASSERT_EQ(Tokens.back().size(), 32u) << r.Body;
    }
  }

  // The daemon runs, answers "/" and keeps every registered session.
  void ExpectHealthy() {
    ASSERT_TRUE(Daemon->Running());
    ASSERT_EQ(::kill(Daemon->Pid(), 0), 0) << "daemon is gone";
    const HttpResult root = Daemon->Get("/");
    EXPECT_EQ(root.Status, 200) << root.Raw.substr(0, 200);
    for (const std::string& token : Tokens) {
      const HttpResult beat = Daemon->Get("/OVSESSIONHEARTBEAT?Token=" + token);
      EXPECT_EQ(beat.Status, 200);
      EXPECT_EQ(Element(beat.Body, "Result"), "true") << beat.Body;
    }
  }

  std::uint16_t Port() const { return Daemon->Port(); }

  std::unique_ptr<DaemonInstance> Daemon;
  std::vector<std::string> Tokens;
};

struct Abuse {
  const char* Name;
  std::string Raw;
  std::initializer_list<int> Statuses;  // any of them is a sound answer
  const char* ResultText = nullptr;     // the body's <Result> or plain text, when the command ran
};

std::string Get(std::string_view target, std::string_view headers = {}) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(headers) + "\r\n";
}

TEST_P(Hostile, FloodsOversizedAndMalformedRequestsGetAClearAnswer) {
  std::string manyHeaders;
  for (int i = 0; i < 2000; ++i) manyHeaders += "X-" + std::to_string(i) + ": v\r\n";  // about 17 KB: allowed
  std::string tooManyHeaders;
  for (int i = 0; i < 20000; ++i) tooManyHeaders += "X-" + std::to_string(i) + ": v\r\n";
  const Abuse cases[] = {
      {"many small headers", Get("/", manyHeaders), {200}},
      {"header flood", Get("/", tooManyHeaders), {431}},
      {"one huge header", Get("/", "X-Huge: " + std::string(1 << 20, 'h') + "\r\n"), {431}},
      {"1 MB request line", Get("/" + std::string(1 << 20, 'a')), {414}},
      {"NUL escaped in the query", Get("/OVAUTHENTICATE?User=ad%00min&Password=admin-secret"), {200}, "False"},
      {"NUL escaped in a password", Get("/OVAUTHENTICATE?User=admin&Password=admin%00-secret"), {200}, "False"},
      {"raw NUL in the request line", Get(std::string("/OVSESSIONHEARTBEAT?Token=\0x", 28)), {400}},
      {"invalid UTF-8 escaped in the query", Get("/OVGETUSERINFO?User=%C3%28%FF%FE"), {404}},
      {"raw invalid UTF-8 in the query", Get("/OVGETUSERINFO?User=\xC3\x28\xFF\xFE"), {400, 404}},
      {"invalid UTF-8 in a session host", Get("/OVREGISTERSESSION?Object=/Reports&User=admin&Host=%FF%C0%80"), {200},
       "true"},
      {"NUL in an object name", Get("/OVREGISTERSESSION?Object=/Rep%00orts&User=alice&Host=pc2"), {200}, "false"},
      {"line break in a token", Get("/OVREGISTERSESSION?Object=/Reports&User=alice&Token=a%0D%0Ab"), {200}, "false"},
      {"overlong percent escapes", Get("/OVSESSIONHEARTBEAT?Token=%%%25%2%zz%"), {200}, "false"},
      {"NUL in the document", Get("/OVSESSION%00HEARTBEAT"), {200}},
      {"a published file's folder left upwards", Get("/pub/../../cfg/ovsyscfg.udl"), {404}},
      {"the same with escaped dots", Get("/pub/%2e%2e/%2e%2e/cfg/ovsyscfg.udl"), {404}},
      {"unknown method", "BREW / HTTP/1.1\r\nHost: x\r\n\r\n", {405}},
      {"not HTTP at all", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", {400}},
      {"body larger than announced limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n", {413}},
      {"bad content length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", {400}},
  };
  for (const Abuse& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto started = Clock::now();
    const HttpResult r = HttpExchange("127.0.0.1", Port(), c.Raw, 10s);
    EXPECT_LT(Clock::now() - started, 5s) << "the answer took too long";
    EXPECT_NE(std::find(c.Statuses.begin(), c.Statuses.end(), r.Status), c.Statuses.end())
        << "status " << r.Status << ": " << r.Raw.substr(0, 300);
    if (c.ResultText) {
      const std::string result = r.Header("Content-Type").rfind("text/xml", 0) == 0 ? Element(r.Body, "Result") : r.Body;
      EXPECT_EQ(result, c.ResultText) << r.Body;
    }
    ExpectHealthy();
  }
}

TEST_P(Hostile, TruncatedRequestsLeaveNothingBehind) {
  const std::string cases[] = {
      "GET /OVSESSIONHEARTBEAT?To",
      "GET / HTTP/1.1\r\nHost: localhost\r\n",
      "POST /OVAUTHENTICATE HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 100\r\n\r\nUser=admin&Pass",
      "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
  };
  ExpectHealthy();
  const std::size_t before = OpenDescriptors(Daemon->Pid());
  for (int round = 0; round < 50; ++round) {
    for (const std::string& raw : cases) {
      Socket s(Port());
      ASSERT_GE(s.Fd, 0);
      ASSERT_TRUE(s.Send(raw));
      ::shutdown(s.Fd, SHUT_WR);
      // Nobody is left to answer a request that never ended.
      EXPECT_EQ(StatusOf(s.ReadAll(5s)), 0) << raw;
    }
    // And the same, closed without a word.
    Socket s(Port());
    ASSERT_TRUE(s.Send(cases[round % 4]));
  }
  ExpectHealthy();
  // Every connection is given up: the daemon holds no more descriptors than before.
  std::size_t after = 0;
  for (int i = 0; i < 100 && (after = OpenDescriptors(Daemon->Pid())) > before; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_LE(after, before);
}

TEST_P(Hostile, SlowClientDoesNotHoldUpOthers) {
  // One byte a second: the read time-out (30 s) is far away, so the request
  // is answered once it is whole; meanwhile everyone else is served at once.
  const std::string request = "GET /OVSESSIONHEARTBEAT?Token=" + Tokens[0] + " HTTP/1.1\r\nHost: x\r\n\r\n";
  constexpr std::size_t kSlowBytes = 6;
  Socket slow(Port());
  ASSERT_GE(slow.Fd, 0);
  std::atomic<bool> sent{true};
  std::thread dripper([&] {
    for (std::size_t i = 0; i < kSlowBytes; ++i) {
      if (!slow.Send(request.substr(i, 1))) sent = false;
      std::this_thread::sleep_for(1s);
    }
  });
  const auto until = Clock::now() + std::chrono::seconds(kSlowBytes);
  int served = 0;
  while (Clock::now() < until) {
    const auto started = Clock::now();
    const HttpResult r = Daemon->Get("/OVSESSIONHEARTBEAT?Token=" + Tokens[1]);
    EXPECT_EQ(Element(r.Body, "Result"), "true");
    EXPECT_LT(Clock::now() - started, 1s) << "another client waited for the slow one";
    ++served;
    std::this_thread::sleep_for(200ms);
  }
  dripper.join();
  EXPECT_GT(served, 10);
  ASSERT_TRUE(sent.load()) << "the daemon cut the slow client before its read time-out";
  ASSERT_TRUE(slow.Send(request.substr(kSlowBytes)));
  const std::string answer = slow.ReadAll(5s);
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_EQ(Element(answer, "Result"), "true") << answer;
  ExpectHealthy();
}

TEST_P(Hostile, TwoThousandConnectionsAtOnce) {
  constexpr std::size_t kConnections = 2000;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < kConnections + 200) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kConnections + 200);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  ASSERT_GE(limit.rlim_cur, kConnections + 200) << "this test needs " << kConnections + 200 << " descriptors";

  std::vector<Socket> sockets;
  sockets.reserve(kConnections);
  for (std::size_t i = 0; i < kConnections; ++i) sockets.emplace_back(Port(), true);
  const std::string request = "GET /OVSESSIONHEARTBEAT?Token=" + Tokens[0] + " HTTP/1.1\r\nHost: x\r\n\r\n";

  // All of them stand idle at once for a moment (the daemon accepts what it
  // takes), then each sends its request and reads to the end.
  std::this_thread::sleep_for(500ms);
  std::vector<std::string> answers(kConnections);
  std::vector<bool> sent(kConnections, false), done(kConnections, false);
  std::size_t open = 0;
  for (std::size_t i = 0; i < kConnections; ++i) {
    if (sockets[i].Fd < 0) done[i] = true;
    else ++open;
  }
  const auto deadline = Clock::now() + 30s;
  while (open > 0 && Clock::now() < deadline) {
    std::vector<pollfd> polls;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < kConnections; ++i) {
      if (done[i]) continue;
      polls.push_back({sockets[i].Fd, static_cast<short>(sent[i] ? POLLIN : POLLOUT), 0});
      index.push_back(i);
    }
    if (::poll(polls.data(), polls.size(), 200) < 0) break;
    for (std::size_t k = 0; k < polls.size(); ++k) {
      const std::size_t i = index[k];
      if (polls[k].revents == 0) continue;
      if (!sent[i]) {
        sent[i] = true;
        if (!sockets[i].Send(request)) {
          done[i] = true;
          --open;
        }
        continue;
      }
      char buf[4096];
      const ssize_t n = ::recv(sockets[i].Fd, buf, sizeof buf, 0);
      if (n > 0) {
        answers[i].append(buf, static_cast<std::size_t>(n));
      } else {
        done[i] = true;
        --open;
      }
    }
  }
  EXPECT_EQ(open, 0u) << "connections neither served nor refused within 30 s";
  std::size_t served = 0, refused = 0;
  for (const std::string& answer : answers) {
    if (answer.empty()) {
      ++refused;
      continue;
    }
    EXPECT_EQ(StatusOf(answer), 200) << answer.substr(0, 200);
    EXPECT_EQ(Element(answer, "Result"), "true") << answer.substr(0, 300);
    ++served;
  }
  sockets.clear();
  RecordProperty("served", static_cast<int>(served));
  RecordProperty("refused", static_cast<int>(refused));
  EXPECT_GT(served, 0u);
  ExpectHealthy();
}

INSTANTIATE_TEST_SUITE_P(Engines, Hostile, ::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                         [](const auto& info) { return std::string(ov::test::TestEngineName(info.param)); });

}  // namespace
