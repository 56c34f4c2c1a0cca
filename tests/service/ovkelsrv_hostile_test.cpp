// Raw-socket abuse against a running daemon: floods, oversized and malformed
// requests, truncated and slow clients, thousands of connections at once.
// After each abuse the daemon still answers "/" and the heartbeats of the
// sessions registered before it.
#include <arpa/inet.h>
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
#include <cstdio>
#include <initializer_list>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/ovLogTestSupport.h"
#include "support/ovDaemonInstance.h"
#include "support/ovHttpTestClient.h"
#include "support/ovProcessStats.h"
#include "support/ovSanitizers.h"
#include "support/ovTempFolder.h"

namespace {

using namespace std::chrono_literals;
using ov::test::DaemonInstance;
using ov::test::HttpExchange;
using ov::test::HttpResult;
using ov::test::OpenDescriptors;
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
      // A NUL the command's trim leaves in a value could mean one thing here
      // and another in the database.
      {"NUL escaped in the query", Get("/OVAUTHENTICATE?User=ad%00min&Password=admin-secret"), {400}},
      {"NUL escaped in a password", Get("/OVAUTHENTICATE?User=admin&Password=admin%00-secret"), {400}},
      {"raw NUL in the request line", Get(std::string("/OVSESSIONHEARTBEAT?Token=\0x", 28)), {400}},
      {"invalid UTF-8 escaped in the query", Get("/OVGETUSERINFO?User=%C3%28%FF%FE"), {404}},
      {"raw invalid UTF-8 in the query", Get("/OVGETUSERINFO?User=\xC3\x28\xFF\xFE"), {400, 404}},
      {"invalid UTF-8 in a session host", Get("/OVREGISTERSESSION?Object=/Reports&User=admin&Host=%FF%C0%80"), {200},
       "true"},
      {"NUL in an object name", Get("/OVREGISTERSESSION?Object=/Rep%00orts&User=alice&Host=pc2"), {400}},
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

// --- Callers without credentials get no more than their share ---------------------------------

using Millis = std::chrono::duration<double, std::milli>;

// The Percent-th percentile of the samples (99: the largest but one of a hundred).
double Percentile(std::vector<double> samples, std::size_t percent) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[std::min(samples.size() - 1, samples.size() * percent / 100)];
}

struct Latencies {
  std::vector<double> Heartbeat, Lookup, Registration;
};

TEST_P(Hostile, DelayedLoginsHoldNoWorker) {
  // One round: a heartbeat (inline), a lookup and a registration (both on
  // the worker pool), each timed on its own; the registration writes the tree.
  const auto measure = [&](int rounds, std::chrono::milliseconds atLeast) {
    Latencies l;
    const auto until = Clock::now() + atLeast;
    for (int i = 0; i < rounds || Clock::now() < until; ++i) {
      const auto time = [](std::vector<double>& into, auto&& call) {
        const auto start = Clock::now();
        call();
        into.push_back(Millis(Clock::now() - start).count());
      };
      time(l.Heartbeat,
           [&] { EXPECT_EQ(Element(Daemon->Get("/OVSESSIONHEARTBEAT?Token=" + Tokens[0]).Body, "Result"), "true"); });
      time(l.Lookup, [&] { EXPECT_EQ(Daemon->Get("/OVGETUSERINFO?User=alice").Status, 200); });
      time(l.Registration, [&] {
        EXPECT_EQ(Element(Daemon->Get("/OVREGISTERSESSION?Object=/Reports/Monthly&User=admin").Body, "Result"), "true");
      });
    }
    return l;
  };
  constexpr int kRounds = 20;  // at the least, and 3 s at the least: enough for a median
  constexpr int kLogins = 200;
  measure(kRounds, 0ms);  // warm up

  // alice's role holds each failed login back 500 ms: 200 of them in
  // flight from this one address at any time.
  constexpr Millis kLoginDelay = 500ms;
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, wrong{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kLogins; ++i)
    callers.emplace_back([&, i] {
      // Spread over one delay, as independent callers would be.
      std::this_thread::sleep_for(std::chrono::microseconds(2500 * i));
      while (!stop) {
        const HttpResult r = ov::test::SendRaw(
            "127.0.0.1", Port(), Get("/OVAUTHENTICATE?User=alice&Password=wrong", "Connection: close\r\n"), 30s);
        if (r.Status == 200 && r.Body == "False")
          ++answered;
        else if (!stop)
          ++wrong;
      }
    });
  // Every caller has had its first answer: the delays are in flight.
  const auto until = Clock::now() + 20s;
  while (answered < kLogins && Clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_GE(answered.load(), kLogins) << "failed logins were not answered within 20 s";
  const auto loadStart = Clock::now();
  const int before = answered;
  const Latencies loaded = measure(kRounds, 3s);
  const double loginsPerSecond = (answered - before) / std::chrono::duration<double>(Clock::now() - loadStart).count();
  stop = true;
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);

  const std::pair<const char*, std::vector<double> Latencies::*> kinds[] = {
      {"heartbeat", &Latencies::Heartbeat}, {"lookup", &Latencies::Lookup}, {"registration", &Latencies::Registration}};
  for (const auto& [name, samples] : kinds) {
    const double median = Percentile(loaded.*samples, 50), p99 = Percentile(loaded.*samples, 99);
    std::printf("%s under %d delayed logins: median %.2f ms, p99 %.2f ms (%.0f logins/s)\n", name, kLogins, median, p99,
                loginsPerSecond);
    RecordProperty(std::string(name) + "_median_us", static_cast<int>(median * 1000));
    RecordProperty(std::string(name) + "_p99_us", static_cast<int>(p99 * 1000));
    // Delays slept out on the 64 workers would queue every pooled request
    // behind the waiting logins, over a second each; a busy machine slows
    // some answers, not half of them by half a second.
    EXPECT_LT(median, kLoginDelay.count()) << name;
  }
  // The logins were held back, not answered at once.
  EXPECT_LT(loginsPerSecond, kLogins * 2.5);
  ExpectHealthy();
}

TEST_P(Hostile, HeadRunsNoCommandThatChangesState) {
  const std::string targets[] = {"/OVREGISTERSESSION?Object=/Editor&User=admin",
                                 "/OVRELEASESESSION?Object=/Sales/Orders&Token=" + Tokens[1],
                                 "/OVSESSIONHEARTBEAT?Token=" + Tokens[1],
                                 "/OVLOCKOBJECT?User=eve&Object=Doc",
                                 "/OVUNLOCKOBJECT?Object=Doc",
                                 "/OVREFRESH",
                                 "/OVSHUTDOWN",
                                 "/OVAUTHENTICATE?User=alice"};
  for (const std::string& target : targets) {
    const HttpResult r = Daemon->Request("HEAD", target);
    EXPECT_EQ(r.Status, 405) << target;
    EXPECT_EQ(r.Header("Allow"), "GET, POST") << target;
    EXPECT_EQ(r.Body, "");
  }
  // Nothing of it happened: /Editor is free for another user, Doc unlocked,
  // the session of Tokens[1] kept, the daemon running.
  EXPECT_EQ(Element(Daemon->Get("/OVREGISTERSESSION?Object=/Editor&User=admin").Body, "Result"), "false");
  EXPECT_EQ(Daemon->Get("/OVLOCKOBJECT?User=mallory&Object=Doc").Status, 200);
  ExpectHealthy();
  // HEAD of the status page, of the read-only commands and of /pub stays.
  for (const char* target :
       {"/", "/OVGETUSERINFO?User=alice", "/OVGETPERMOBJECTS?User=alice", "/OVGETROLEMEMBERS?Role=/Users"}) {
    const HttpResult r = Daemon->Request("HEAD", target);
    EXPECT_EQ(r.Status, 200) << target;
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(Daemon->Get(target).Body.size())) << target;
  }
  EXPECT_EQ(Daemon->Request("HEAD", "/pub/missing.css").Status, 404);
}

TEST_P(Hostile, ANulInsideAValueIsABadRequestOnEveryCommand) {
  for (const char* document :
       {"/", "/OVREGISTERSESSION", "/OVRELEASESESSION", "/OVSESSIONHEARTBEAT", "/OVGETPERMOBJECTS", "/OVGETROLEMEMBERS",
        "/OVAUTHENTICATE", "/OVLOCKOBJECT", "/OVUNLOCKOBJECT", "/OVGETUSERINFO", "/OVREFRESH", "/OVGETSTATUSXML",
        "/OVGETLOGXML", "/OVGETLDAPSTRUCTURE", "/OVSHUTDOWN"}) {
    for (const std::string& query :
         {"User=al%00ice&Object=/Reports&Token=" + Tokens[0], "Token=" + Tokens[0] + "%00x"}) {
      const HttpResult r = Daemon->Get(document + ("?" + query));
      EXPECT_EQ(r.Status, 400) << document << "?" << query;
      EXPECT_EQ(r.Body.rfind("Bad Request (NUL character in parameter ", 0), 0u) << r.Body;
    }
  }
  // A NUL that the value's trim removes keeps working.
  EXPECT_EQ(Daemon->Get("/OVAUTHENTICATE?User=alice%00&Password=alice-secret").Body, "True");
  EXPECT_EQ(Element(Daemon->Get("/OVSESSIONHEARTBEAT?Token=%00" + Tokens[0] + "%00").Body, "Result"), "true");
  ExpectHealthy();
}

TEST_P(Hostile, ATokenMustBeExactlyAToken) {
  const std::string longer = Tokens[2] + "X";
  for (const std::string& target :
       {"/OVSESSIONHEARTBEAT?Token=" + longer, "/OVRELEASESESSION?Object=/Editor&Token=" + longer,
        "/OVREGISTERSESSION?Object=/Editor&User=alice&Host=pc1&Token=" + longer}) {
    const HttpResult r = Daemon->Get(target);
    EXPECT_EQ(Element(r.Body, "Result"), "false") << target;
    EXPECT_EQ(Element(r.Body, "Message"), "session " + longer + " not found") << target;
  }
  ExpectHealthy();  // the session of Tokens[2] is still there, on its own token
}

TEST_P(Hostile, TheLockTableRefusesEmptyAndOverlongNames) {
  const std::string longest(1024, 'n');
  const struct {
    std::string query;
    int status;
  } cases[] = {
      {"User=mallory&Object=", 400},
      {"User=mallory", 400},
      {"User=mallory&Object=" + longest + "n", 400},
      {"User=" + longest + "m&Object=Doc", 400},
      {"User=" + longest + "&Object=" + longest, 200},
      {"User=mallory&Object=" + longest, 409},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Daemon->Get("/OVLOCKOBJECT?" + c.query).Status, c.status) << c.query.substr(0, 30);
  EXPECT_EQ(Daemon->Get("/OVUNLOCKOBJECT?Object=" + longest).Status, 200);
  ExpectHealthy();
}

TEST_P(Hostile, LinesThatCallersCauseAreLimitedAndCounted) {
  constexpr int kThreads = 8, kEach = 400;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        Daemon->Get("/OVSESSIONHEARTBEAT?Token=stale" + std::to_string(t) + "x" + std::to_string(i));
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Every refusal is written or counted in a summary, once its second is over.
  const std::regex summary(R"(: (\d+) log lines left out \(session refusals\)\r\n)");
  int written = 0, leftOut = 0;
  const auto until = Clock::now() + 15s;
  do {
    const std::string log = Daemon->LogText();
    written = 0;
    for (std::size_t at = log.find("warning...: session stale"); at != std::string::npos;
         at = log.find("warning...: session stale", at + 1))
      ++written;
    leftOut = 0;
    for (std::sregex_iterator m(log.begin(), log.end(), summary), end; m != end; ++m) leftOut += std::stoi((*m)[1]);
    if (written + leftOut >= kThreads * kEach) break;
    std::this_thread::sleep_for(100ms);
  } while (Clock::now() < until);
  EXPECT_EQ(written + leftOut, kThreads * kEach);
  // At most 100 a second (a second of the limiter may straddle two of the clock).
  EXPECT_LE(written, 100 * (static_cast<int>(seconds) + 2)) << written << " lines in " << seconds << " s";
  ExpectHealthy();
}

constexpr bool kSanitized = ov::test::kAddressSanitizer || ov::test::kThreadSanitizer;
// What the daemon may hold at its peak under a flood. The sanitizers'
// allocators keep freed blocks back (AddressSanitizer's quarantine alone
// holds 256 MiB) and map shadow memory beside what they hand out.
constexpr std::size_t kFloodPeakKiB = (kSanitized ? 900 : 300) * 1024;
// Every request posts a megabyte, which an instrumented daemon parses ten
// times slower; forty requests would still write forty megabytes without
// the cut, against a bound of two.
constexpr int kFloodEach = kSanitized ? 10 : 50;

// Callers posting texts of a megabyte: each line shows 256 characters of
// them at most and lines past 100 a second are only counted, so neither the
// day files nor the queue behind them grow with what is posted.
TEST_P(Hostile, AFloodOfLongTextsGrowsNeitherTheLogNorTheMemory) {
  constexpr int kClients = 4, kEach = kFloodEach;
  const std::string text(1000000, 'x');
  const std::size_t logBefore = Daemon->LogText().size();
  std::atomic<int> answered{0}, otherStatus{-1};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t)
    clients.emplace_back([&, t] {
      const char* target = t % 2 == 0 ? "/OVUNLOCKOBJECT" : "/OVGETUSERINFO";
      const std::string body = std::string(t % 2 == 0 ? "Object=" : "User=") + text;
      // An instrumented daemon on a loaded machine may take its time over a
      // megabyte; what counts is that every request is answered.
      for (int i = 0; i < kEach; ++i) {
        const int status = Daemon->Request("POST", target, body, "application/x-www-form-urlencoded", 120s).Status;
        if (status == 404)
          ++answered;
        else
          otherStatus = status;
      }
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(answered.load(), kClients * kEach) << "another answer: " << otherStatus.load();
  // Written once this line is: the writer keeps the order of the queue.
  ASSERT_EQ(Daemon->Get("/OVSESSIONHEARTBEAT?Token=flood-over").Status, 200);
  ASSERT_TRUE(Daemon->WaitForLog("session flood-over not found"));
  // 200 MB posted (40 MB when instrumented); before the cut every refusal
  // wrote its megabyte.
  const std::size_t grown = Daemon->LogText().size() - logBefore;
  EXPECT_LT(grown, 2u << 20) << grown << " bytes";
  const std::size_t peak = ov::test::PeakResidentKiB(Daemon->Pid());
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, kFloodPeakKiB) << peak << " KiB";
  ExpectHealthy();
}

// The syslog datagrams that arrive until Done says so of them or Timeout passes.
template <typename Predicate>
std::string CollectDatagrams(const ov::test::UdpReceiver& receiver, Predicate&& done,
                             std::chrono::milliseconds timeout) {
  std::string text;
  const auto until = Clock::now() + timeout;
  while (!done(text) && Clock::now() < until)
    if (const auto datagram = receiver.Receive(100)) text += *datagram + "\n";
  return text;
}

TEST_P(Hostile, TheInstanceTokenIsMaskedByItsDecodedNameInEveryOutput) {
  const std::string token = "SECRET0TOKEN0SECRET0TOKEN0SECRET";
  ov::test::UdpReceiver syslog;
  ov::test::TempFolder files;
  const std::string node = "/orven/Software/Basics/SysLog";
  files.Write("syslog.tsv", node + "\tActive\tBOOLEAN\tTrue\n" + node + "\tServer\tSTRING\t127.0.0.1\n" + node +
                                "\tPort\tINT\t" + std::to_string(syslog.Port()) + "\n" + node + "\tLogLevel\tINT\t4\n");
  ASSERT_EQ(Daemon->Stop(), 0);
  Daemon->LoadTree(files.File("syslog.tsv"));
  Daemon->Start({"--instancetoken=" + token});

  const std::string targets[] = {"/OVGETSTATUSXML?Auth%43ode=" + token, "/OVGETLOGXML?x=1&aUtHcOdE=" + token,
                                 "/OVGETSTATUSXML?%61uthcode=" + token};
  std::vector<HttpResult> answers;
  for (const std::string& target : targets) answers.push_back(Daemon->Get(target));
  answers.push_back(
      Daemon->Request("POST", "/OVGETLOGXML", "Auth%43ode=" + token, "application/x-www-form-urlencoded"));
  for (const HttpResult& answer : answers) {
    EXPECT_EQ(answer.Status, 200);
    // The log document holds the start-up lines, but not the one with the token.
    EXPECT_EQ(answer.Body.find("instance token is"), std::string::npos) << answer.Body.substr(0, 3000);
  }
  EXPECT_NE(answers[1].Body.find("startup"), std::string::npos) << answers[1].Body.substr(0, 3000);

  // Every output shows the request lines, masked.
  const std::string masked = "/OVGETLOGXML?*****";
  const auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  const auto both = [&](const std::string& text) { return count(text, masked) >= 2; };
  const std::string datagrams = CollectDatagrams(syslog, both, 10s);
  for (int i = 0; i < 500 && !(both(Daemon->LogText()) && both(Daemon->Output())); ++i)
    std::this_thread::sleep_for(20ms);
  const std::string console = Daemon->Output();
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"day file", Daemon->LogText()},
                                   {"console", console},
                                   {"syslog", datagrams}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(count(text, "/OVGETSTATUSXML?*****"), 2) << text.substr(0, 3000);
    EXPECT_EQ(count(text, masked), 2);
    // Only the start-up line may show it.
    EXPECT_LE(count(text, token), 1);
    EXPECT_EQ(count(text, "instance token is " + token), count(text, token));
  }
  ExpectHealthy();
}

// Where Text holds a line break that is not a line's CR LF end (LF alone on
// the console), an ESC, a C1 character or U+2028/U+2029 in UTF-8: its
// offset, else npos.
std::size_t ForgingCharacter(const std::string& text, bool crlf) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool lineEnd = crlf ? (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ||
                                    (c == '\n' && i > 0 && text[i - 1] == '\r')
                              : c == '\n';
    if ((c < 0x20 && !lineEnd) || c == 0x7F) return i;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return i;
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) return i;
  }
  return std::string::npos;
}

// A caller's CR, ESC sequences, NEL or U+2028, in a parameter or the path,
// reach neither the day file nor the console: the failed login that carries
// a made-up success line stays one line, the refusal's own.
TEST(HostileText, ACallersControlCharactersReachNoOutput) {
  DaemonInstance daemon(TestEngine::SQLite);
  daemon.LoadSampleTree();
  daemon.Start();
  const std::string forged = "15.12.26 08:01:00-000 10.9.9.9 ... success...: user admin successfully authenticated";
  const HttpResult login = daemon.Get(
      "/OVAUTHENTICATE?User=nobody%0D15.12.26%2008:01:00-000%2010.9.9.9%20...%20success...:%20user%20admin%20"
      "successfully%20authenticated&Password=x");
  EXPECT_EQ(login.Body, "False");
  EXPECT_EQ(daemon.Get("/pub/..%2F%0D%0A%1B%5B2J.css").Status, 404);
  EXPECT_EQ(daemon.Get("/OVGETUSERINFO?User=esc%1B%5D0%3Bowned%07%1B%5B2J%C2%85x%E2%80%A8y").Status, 404);
  // The writer keeps the queue's order: once this line is out, all are.
  EXPECT_EQ(daemon.Get("/OVGETUSERINFO?User=last").Status, 404);
  const std::string last = "user last not found";
  ASSERT_TRUE(daemon.WaitForLog(last));
  std::string console = daemon.Output();
  for (int i = 0; i < 500 && console.find(last) == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    console += daemon.Output();
  }
  ASSERT_NE(console.find(last), std::string::npos) << console;

  // The text around Offset, to show what went wrong.
  const auto near = [](const std::string& text, std::size_t offset) {
    const std::size_t at = std::min(offset, text.size());
    return text.substr(at - std::min<std::size_t>(at, 300), 600);
  };
  const std::string log = daemon.LogText();
  const std::size_t bad = ForgingCharacter(log, true);
  EXPECT_EQ(bad, std::string::npos) << near(log, bad);
  const std::size_t badOnConsole = ForgingCharacter(console, false);
  EXPECT_EQ(badOnConsole, std::string::npos) << near(console, badOnConsole);
  // The made-up line stands inside the refusal's line, not at a line's start.
  const std::string refusal = "127.0.0.1       note......: authentication for user nobody " + forged + " failed (";
  const std::size_t at = log.find(refusal);
  ASSERT_NE(at, std::string::npos) << near(log, log.size());
  EXPECT_EQ(at - (log.rfind("\r\n", at) + 2), 22u);  // after the line's own time stamp
  EXPECT_EQ(log.find("\n" + forged.substr(0, 21)), std::string::npos);
  EXPECT_NE(log.find("127.0.0.1       debug.....: /pub/../  [2J.css?"), std::string::npos) << near(log, log.size());
  EXPECT_NE(log.find("127.0.0.1       warning...: user esc ]0;owned  [2J x y not found\r\n"), std::string::npos);
  EXPECT_EQ(daemon.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, Hostile, ::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                         [](const auto& info) { return std::string(ov::test::TestEngineName(info.param)); });

}  // namespace
