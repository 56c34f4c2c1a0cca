// The daemon's transport against callers without credentials, on the running
// process: the parameter cap and form bodies of a million parameters, the
// share of connection slots one address may hold, the head deadline and the
// stalled heads that give way when the slots are full, RFC 9112 framing,
// published files streamed to clients that do not read, and what reaches the
// log outputs (file modes, one-line syslog texts, the instance token kept to
// the day file and the console); HTTPS as the tree configures it.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/internal/ovCipherToolsEvo3.h"
#include "runtime/ovLogTestSupport.h"
#include "support/ovDaemonInstance.h"
#include "support/ovHttpTestClient.h"
#include "support/ovProcessStats.h"
#include "support/ovTempFolder.h"

namespace {

using namespace std::chrono_literals;
using ov::test::DaemonInstance;
using ov::test::HttpResult;
using ov::test::TestEngine;
using Clock = std::chrono::steady_clock;

constexpr int kMaxConnections = 40;  // a share of 10 per address
const std::string kOtherPeer = "127.0.0.2";

std::string Get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon = std::make_unique<DaemonInstance>(TestEngine::SQLite);
    Daemon->LoadSampleTree();
    Daemon->LoadTree(Files.Write("transport.tsv",
                                 "/orven/Software/Basics/HTTP\tMaxConnections\tINT\t" +
                                     std::to_string(kMaxConnections) +
                                     "\n"
                                     "/orven/Software/Basics/HTTP/SSL\tActive\tBOOLEAN\tFalse\n"
                                     "/orven/Software/Basics/SysLog\tActive\tBOOLEAN\tTrue\n"
                                     "/orven/Software/Basics/SysLog\tServer\tSTRING\t127.0.0.1\n"
                                     "/orven/Software/Basics/SysLog\tPort\tINT\t" +
                                     std::to_string(Syslog.Port()) +
                                     "\n"
                                     "/orven/Software/Basics/SysLog\tLogLevel\tINT\t5\n"));
    // The daemon makes its log folder itself.
    std::filesystem::remove(LogFolder());
    Daemon->Start();
  }

  std::string LogFolder() const { return Daemon->Root() + "/log"; }
  std::uint16_t Port() const { return Daemon->Port(); }
  HttpResult Send(const std::string& raw, const std::string& source = {}) const {
    return ov::test::SendOn(ov::test::Connect("127.0.0.1", Port(), source), raw, 20s);
  }

  ov::test::TempFolder Files;
  ov::test::UdpReceiver Syslog;
  std::unique_ptr<DaemonInstance> Daemon;
};

TEST_F(Transport, ParametersAboveTheCapAndAMillionInAFormBodyGet400) {
  auto pairs = [](int n) {
    std::string q = "User=alice";
    for (int i = 1; i < n; ++i) q += "&p" + std::to_string(i) + "=v";
    return q;
  };
  EXPECT_EQ(Send(Get("/OVGETUSERINFO?" + pairs(1000))).Status, 200);
  EXPECT_EQ(Send(Get("/OVGETUSERINFO?" + pairs(1001))).Status, 400);

  std::string body = "User=alice";
  body.resize(1024 * 1024, '&');
  const std::string hostile =
      "POST /OVGETPERMOBJECTS HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  // Twelve such clients at once, while lookups go on.
  std::vector<std::future<std::vector<int>>> clients;
  for (int c = 0; c < 12; ++c)
    clients.push_back(std::async(std::launch::async, [&] {
      std::vector<int> statuses;
      for (int i = 0; i < 5; ++i) statuses.push_back(Send(hostile).Status);
      return statuses;
    }));
  for (int i = 0; i < 20; ++i) {
    const HttpResult lookup = Daemon->Get("/OVGETUSERINFO?User=alice");
    EXPECT_EQ(lookup.Status, 200);
    EXPECT_NE(lookup.Body.find("alice"), std::string::npos);
  }
  for (auto& client : clients)
    for (const int status : client.get()) EXPECT_EQ(status, 400);
  // A form body within the cap still reaches its command.
  const HttpResult form = Daemon->Request("POST", "/OVGETUSERINFO", "User=alice", "application/x-www-form-urlencoded");
  EXPECT_EQ(form.Status, 200);
  EXPECT_NE(form.Body.find("alice"), std::string::npos);
}

TEST_F(Transport, OneAddressHoldsItsShareOfStalledHeadsWhileAnotherIsServed) {
  // A request line and one field, then nothing: ten of them, a quarter of the cap.
  const auto start = Clock::now();
  std::vector<ov::test::OpenSocket> stalled;
  for (int i = 0; i < kMaxConnections / 4; ++i) {
    stalled.push_back(ov::test::Connect("127.0.0.1", Port(), kOtherPeer));
    ASSERT_GE(stalled.back().Fd, 0);
    const std::string head = "GET /OVGETUSERINFO?User=alice HTTP/1.1\r\nHost: x\r\n";
    ASSERT_EQ(::send(stalled.back().Fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  }
  // All of them taken by the daemon, none refused.
  std::size_t accepted = 0;
  for (int wait = 0; wait < 2000 && (accepted = ov::test::AcceptedConnections(Port())) != stalled.size(); ++wait)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(accepted, stalled.size());
  for (const auto& s : stalled) {
    char byte;
    EXPECT_EQ(::recv(s.Fd, &byte, 1, MSG_DONTWAIT), -1);
  }

  // That address gets no more, at once; another is served at once.
  const auto refusedAt = Clock::now();
  EXPECT_EQ(Send(Get("/OVGETUSERINFO?User=alice"), kOtherPeer).Status, 0);
  EXPECT_LT(Clock::now() - refusedAt, 5s);
  for (int i = 0; i < 5; ++i) {
    const HttpResult r = Send(Get("/OVGETUSERINFO?User=alice"));
    EXPECT_EQ(r.Status, 200);
  }

  // The head deadline (10 s) closes the stalled heads, long before the read time-out.
  for (const auto& s : stalled) EXPECT_EQ(ov::test::ReadAll(s.Fd, 40s), "");
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 9s);
  EXPECT_LT(elapsed, 25s);
  // Its slots are its own again, once the daemon has let the closed ones go.
  int status = 0;
  for (int i = 0; i < 50 && status == 0; ++i) {
    status = Send(Get("/"), kOtherPeer).Status;
    if (status == 0) std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(status, 0);
}

TEST_F(Transport, SlotsFullOfStalledHeadsStillServeAWholeRequest) {
  // Five addresses fill all 40 slots with heads that never end, one after
  // the other; the head deadline (10 s) is far away.
  std::vector<ov::test::OpenSocket> stalled;
  for (std::size_t i = 0; i < static_cast<std::size_t>(kMaxConnections); ++i) {
    stalled.push_back(ov::test::Connect("127.0.0.1", Port(), "127.0.0." + std::to_string(2 + i % 5)));
    const std::string head = "GET /OVGETUSERINFO?User=alice HTTP/1.1\r\nHost: x\r\n";
    ASSERT_EQ(::send(stalled.back().Fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // Taken by the daemon before the next one comes; a read of the kernel's
    // table may miss a line that others' sockets moved, so read until it agrees.
    std::size_t accepted = 0;
    for (int wait = 0; wait < 1000 && (accepted = ov::test::AcceptedConnections(Port())) != i + 1; ++wait)
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(accepted, i + 1);
  }

  // A client with a whole request is answered, the oldest head made room.
  const auto start = Clock::now();
  const HttpResult r = Send(Get("/OVGETUSERINFO?User=alice"));
  const auto took = Clock::now() - start;
  EXPECT_EQ(r.Status, 200);
  EXPECT_NE(r.Body.find("alice"), std::string::npos);
  EXPECT_LT(took, 5s);
  RecordProperty("answered_us", static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  pollfd oldest{stalled[0].Fd, POLLIN, 0};
  EXPECT_EQ(::poll(&oldest, 1, 5000), 1);  // reset, not left to its deadline
  char byte;
  EXPECT_EQ(::recv(stalled[1].Fd, &byte, 1, MSG_DONTWAIT), -1);  // the next one is still held
  EXPECT_EQ(errno, EAGAIN);
  // And so again, as long as heads wait.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Send(Get("/OVGETUSERINFO?User=alice")).Status, 200);
}

TEST_F(Transport, PublishedFilesAreStreamedToClientsThatDoNotRead) {
  constexpr std::size_t kFileSize = 64 * 1024 * 1024;
  constexpr int kClients = 16;  // two addresses, within their shares
  const std::string pub = Daemon->Root() + "/sys/pub/";
  std::filesystem::create_directories(pub);
  ov::test::WriteFileBytes(pub + "big.bin", "");
  std::filesystem::resize_file(pub + "big.bin", kFileSize);  // sparse: no disk needed
  std::string pattern(3 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 31 + i / 65536) & 0xFF);
  ov::test::WriteFileBytes(pub + "pattern.bin", pattern);

  const HttpResult whole = Send(Get("/pub/pattern.bin"));
  EXPECT_EQ(whole.Status, 200);
  EXPECT_EQ(whole.Header("Content-Length"), std::to_string(pattern.size()));
  EXPECT_TRUE(whole.Body == pattern) << whole.Body.size() << " bytes";
  const std::size_t before = ov::test::ResidentKiB(Daemon->Pid());

  std::vector<ov::test::OpenSocket> deaf;
  for (int i = 0; i < kClients; ++i) {
    deaf.push_back(ov::test::Connect("127.0.0.1", Port(), i % 2 ? kOtherPeer : std::string()));
    const std::string request = Get("/pub/big.bin");
    ASSERT_EQ(::send(deaf.back().Fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  // Every one of them is being sent the file.
  const auto sending = [](int fd) {
    int pending = 0;
    return ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
  };
  bool all = false;
  for (int wait = 0; wait < 2000 && !all; ++wait) {
    all = std::all_of(deaf.begin(), deaf.end(), [&](const auto& s) { return sending(s.Fd); });
    if (!all) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(all);
  // Held whole per connection that would be 1 GiB.
  const std::size_t after = ov::test::ResidentKiB(Daemon->Pid());
  const std::size_t grown = after > before ? after - before : 0;
  EXPECT_LT(grown, 48u * 1024) << grown << " KiB";
  RecordProperty("resident_growth_kib", static_cast<int>(grown));
  // The rest are still served meanwhile.
  EXPECT_EQ(Send(Get("/OVGETUSERINFO?User=alice")).Status, 200);
}

TEST_F(Transport, FramingAsRfc9112Says) {
  const struct {
    const char* Name;
    std::string Raw;
    int Status;
  } cases[] = {
      {"HTTP/1.1 without Host", "GET /OVGETUSERINFO?User=alice HTTP/1.1\r\n\r\n", 400},
      {"NUL in Host", std::string("GET /OVGETUSERINFO?User=alice HTTP/1.1\r\nHost: local") + '\0' + "host\r\n\r\n", 400},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"two hosts in one Host field", "GET /OVGETUSERINFO?User=alice HTTP/1.1\r\nHost: a, b\r\n\r\n", 400},
      {"a blank inside Host", "GET /OVGETUSERINFO?User=alice HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"an empty transfer coding beside a length",
       "POST /OVGETUSERINFO HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Transfer-Encoding:\r\nContent-Length: 10\r\n\r\nUser=alice",
       400},
      {"chunk lines ended by LF",
       "POST /OVGETUSERINFO HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Transfer-Encoding: chunked\r\n\r\na\nUser=alice\n0\n\n",
       400},
      {"unknown transfer coding",
       "POST /OVGETUSERINFO HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Transfer-Encoding: xchunked\r\n\r\na\r\nUser=alice\r\n0\r\n\r\n",
       501},
      {"absolute-form target", "GET http://host/OVGETUSERINFO?User=alice HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"HTTP/1.0 without Host", "GET /OVGETUSERINFO?User=alice HTTP/1.0\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto start = Clock::now();
    const HttpResult r = Send(c.Raw);
    EXPECT_LT(Clock::now() - start, 5s);  // at once, not at the read time-out
    EXPECT_EQ(r.Status, c.Status) << r.Raw.substr(0, 200);
    if (c.Status == 200) {
      EXPECT_NE(r.Body.find("alice"), std::string::npos) << r.Body;
    } else {
      EXPECT_EQ(r.Body, "");
    }
  }
}

TEST_F(Transport, LogOutputsKeepSecretsAndLines) {
  ASSERT_EQ(Daemon->Get("/OVLOCKOBJECT?User=eve%0aFORGED&Object=x").Status, 200);
  // The syslog messages up to that line: all on one line, none with the token.
  std::vector<std::string> messages;
  bool locked = false;
  for (const auto until = Clock::now() + 20s; !locked && Clock::now() < until;) {
    const auto message = Syslog.Receive(1000);
    if (!message) continue;
    messages.push_back(*message);
    locked = message->find("object x locked for user eve") != std::string::npos;
  }
  ASSERT_TRUE(locked) << messages.size() << " messages";
  EXPECT_NE(messages.back().find("object x locked for user eve FORGED"), std::string::npos) << messages.back();

  // The day file is flushed after the batch whose syslog messages came in.
  ASSERT_TRUE(Daemon->WaitForLog("instance token is "));
  const std::string log = Daemon->LogText();
  const auto at = log.find("instance token is ");
  ASSERT_NE(at, std::string::npos);
  const std::string token = log.substr(at + 18, log.find_first_of("\r\n", at) - at - 18);
  ASSERT_GE(token.size(), 16u) << token;
  for (const std::string& m : messages) {
    EXPECT_EQ(m.find_first_of("\r\n"), std::string::npos) << m;
    EXPECT_EQ(m.find(token), std::string::npos) << m;
  }

  struct stat folder {};
  ASSERT_EQ(::stat(LogFolder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0750u);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(LogFolder())) {
    struct stat file {};
    ASSERT_EQ(::stat(e.path().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0640u) << e.path();
    ++files;
  }
  EXPECT_GT(files, 0);
}

// The daemon serves HTTPS when its tree says so, with a self-signed
// certificate and a key under a password: a login answers over TLS, a plain
// request gets no HTTP answer, and by default only TLS 1.2 is spoken.
// "SSLVersions" widens the range (with a cipher list that lets OpenSSL
// speak TLS 1.1 at all), and the key's password may be stored encoded; a
// wrong password keeps the port closed.
TEST(TransportTls, ServesHttpsAsTheTreeSays) {
  const std::string keyPassword = "Key secret!";
  const std::string encodedPassword = ovInternal::TovCipher::EncodeLogon(keyPassword);
  ov::test::TempFolder files;
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -keyout " +
                              files.File("key.pem") + " -passout 'pass:" + keyPassword + "' -out " +
                              files.File("cert.pem") + " -days 2 -subj /CN=localhost >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  DaemonInstance daemon(TestEngine::SQLite);
  daemon.LoadSampleTree();
  const auto ssl = [](const std::string& name, const std::string& type, const std::string& value) {
    return "/orven/Software/Basics/HTTP/SSL\t" + name + "\t" + type + "\t" + value + "\n";
  };
  daemon.LoadTree(files.Write("ssl.tsv", ssl("Active", "BOOLEAN", "True") +
                                             ssl("CertFile", "STRING", files.File("cert.pem")) +
                                             ssl("KeyFile", "STRING", files.File("key.pem")) +
                                             ssl("Password", "STRING", keyPassword)));
  const std::string login = "GET /OVAUTHENTICATE?User=admin&Password=admin-secret HTTP/1.1\r\nHost: localhost\r\n"
                            "Connection: close\r\n\r\n";
  // A client of one protocol version that offers every cipher it knows.
  const auto with = [&](int version) {
    return ov::test::TlsClientSide{.CaFile = files.File("cert.pem"),
                                   .MinVersion = version,
                                   .MaxVersion = version,
                                   .CipherList = "DEFAULT:@SECLEVEL=0"};
  };
  const struct {
    const char* Name;
    std::string Rows;  // loaded before the start, on top of the ones before
    ov::test::TlsClientSide Client;
    bool Served;
  } cases[] = {
      {"TLS 1.2 by default", "", with(TLS1_2_VERSION), true},
      {"TLS 1.1 by default", "", with(TLS1_1_VERSION), false},
      {"TLS 1.3 by default", "", with(TLS1_3_VERSION), false},
      {"TLS 1.1 allowed, the password encoded",
       ssl("SSLVersions", "STRING", "[TLSv1_1,TLSv1_2]") + ssl("CipherList", "STRING", "DEFAULT:@SECLEVEL=0") +
           ssl("Password", "STRING", encodedPassword),
       with(TLS1_1_VERSION), true},
  };
  std::string loaded = "none";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!daemon.Running() || c.Rows != loaded) {
      if (daemon.Running()) {
        EXPECT_EQ(daemon.Stop(), 0);
      }
      if (!c.Rows.empty()) daemon.LoadTree(files.Write("more.tsv", c.Rows));
      loaded = c.Rows;
      daemon.Start();
      // No HTTP answer to a plain request on the TLS port.
      const HttpResult plain = ov::test::SendRaw("127.0.0.1", daemon.Port(), login, 20s);
      EXPECT_EQ(plain.Status, 0) << plain.Raw;
      EXPECT_EQ(plain.Raw.find("HTTP/"), std::string::npos) << plain.Raw;
    }
    const ov::test::TlsOutcome o = ov::test::TlsExchange(daemon.Port(), c.Client, login);
    EXPECT_EQ(o.Handshake, c.Served);
    EXPECT_EQ(o.Reply.Status, c.Served ? 200 : 0);
    EXPECT_EQ(o.Reply.Body, c.Served ? "True" : "");
  }
  EXPECT_EQ(daemon.Stop(), 0);
  // A wrong password leaves the daemon without its HTTP server, and says why.
  const std::string wrongPassword = "Not the key's password!";
  daemon.LoadTree(files.Write("wrong.tsv", ssl("Password", "STRING", wrongPassword)));
  daemon.Start({}, false);
  EXPECT_TRUE(daemon.WaitForLog("unable to start http server (HTTP server TLS: the key \"" + files.File("key.pem") +
                                "\" cannot be read (wrong password or no PEM key)"))
      << daemon.LogText();
  EXPECT_LT(ov::test::Connect("127.0.0.1", daemon.Port()).Fd, 0);
  EXPECT_EQ(daemon.Stop(), 0);
  const std::string log = daemon.LogText();
  for (const std::string& secret : {keyPassword, encodedPassword, wrongPassword})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
}

}  // namespace
