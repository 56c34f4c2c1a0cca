#include "platform/ovLdapClient.h"

#include <gtest/gtest.h>
#include <ldap.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/ovLdapTestServer.h"
#include "support/ovTempFolder.h"

namespace ov::platform {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using Cause = LdapError::Cause;

// The error Call raises; one of cause Answer, with a failure, when it
// raises none.
LdapError ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const LdapError& e) {
    return e;
  }
  ADD_FAILURE() << "no error raised";
  return LdapError("no error raised");
}

Cause CauseOf(const std::function<void()>& call) { return ErrorOf(call).Why(); }

TEST(LdapClient, EscapesEveryFilterSpecial) {
  const std::pair<std::string, std::string> cases[] = {
      {"alice", "alice"},          {"a*b", "a\\2ab"},
      {"(x)", "\\28x\\29"},        {"back\\slash", "back\\5cslash"},
      {"nul\0end"s, "nul\\00end"}, {"*)(objectClass=*", "\\2a\\29\\28objectClass=\\2a"},
      {"Jürgen", "Jürgen"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EscapeFilterValue(in), out) << in;
}

TEST(LdapClient, NormalizesNamesToTheDomainControllerForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"cn=Sales\\2C East,ou=Groups,dc=a,dc=b", "CN=Sales\\, East,OU=Groups,DC=a,DC=b"},
      {"cn=Lab (R\\5CD) *,dc=a", "CN=Lab (R\\\\D) *,DC=a"},
      {"CN=Already,DC=a", "CN=Already,DC=a"},
      {"cn=x+sn=y,o=Org", "CN=x+SN=y,O=Org"},
      {"cn=\\23hash,dc=a", "CN=\\#hash,DC=a"},
      {"not a name", "not a name"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeDn(in), out) << in;
}

TEST(LdapClient, BuildsTheUriFromServerAndPort) {
  EXPECT_EQ(LdapUri({.Server = "dc1", .Port = 389}), "ldap://dc1:389/");
  EXPECT_EQ(LdapUri({.Server = "dc1", .Port = 0}), "ldap://dc1/");
  EXPECT_EQ(LdapUri({.Server = "", .Port = 389}), "");
}

class LdapClientServer : public ::testing::Test {
 protected:
  void SetUp() override { FServer = ov::test::ReadLdapTestServer(); }
  LdapSettings Settings() const { return {.Server = FServer.Host, .Port = FServer.Port}; }
  ov::test::LdapTestServer FServer;
};

TEST_F(LdapClientServer, PagesThroughTheSubtreeAndReadsByTheAskedName) {
  LdapConnection c(Settings());
  c.Connect();
  c.Bind(FServer.User, FServer.Password);
  std::vector<LdapEntry> entries;
  c.Search("DC=alpha,DC=test", "(objectClass=user)", {"sAMAccountName", "streetAddress", "distinguishedName"}, 1,
           [&](const LdapEntry& e) { entries.push_back(e); });
  ASSERT_EQ(entries.size(), 4u);  // three users and the computer, one per page
  const LdapEntry& alice = entries[0];
  EXPECT_EQ(alice.Dn, "CN=Alice Archer,OU=Users,DC=alpha,DC=test");
  EXPECT_EQ(alice.Value("distinguishedName"), alice.Dn);
  EXPECT_EQ(alice.Value("SAMACCOUNTNAME"), "ALICE");
  EXPECT_EQ(alice.Value("streetAddress"), "Main Street 1");  // slapd answers it as "street"
  EXPECT_EQ(alice.Value("mobile"), "");
}

TEST_F(LdapClientServer, EscapedValuesMatchLiterally) {
  LdapConnection c(Settings());
  c.Connect();
  c.Bind(FServer.User, FServer.Password);
  std::vector<std::string> found;
  c.Search("DC=alpha,DC=test", "(sAMAccountName=" + EscapeFilterValue("carol*(ops)") + ")", {"cn"}, 10,
           [&](const LdapEntry& e) { found.push_back(e.Dn); });
  EXPECT_EQ(found, std::vector<std::string>{"CN=Carol (Ops)*,OU=Users,DC=alpha,DC=test"});
  found.clear();
  c.Search("DC=alpha,DC=test", "(sAMAccountName=" + EscapeFilterValue("*") + ")", {"cn"}, 10,
           [&](const LdapEntry& e) { found.push_back(e.Dn); });
  EXPECT_TRUE(found.empty());
}

TEST_F(LdapClientServer, SizeLimitEndsTheSearchWithoutError) {
  LdapConnection c(Settings());
  c.Connect();
  c.Bind(FServer.User, FServer.Password);
  int count = 0;
  c.Search(
      "DC=alpha,DC=test", "(objectClass=*)", {"cn"}, 0, [&](const LdapEntry&) { ++count; }, 2);
  EXPECT_EQ(count, 2);
}

TEST_F(LdapClientServer, BindFailures) {
  LdapConnection c(Settings());
  c.Connect();
  try {
    c.Bind(FServer.User, "wrong");
    FAIL() << "wrong password accepted";
  } catch (const LdapError& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid credentials"), std::string::npos) << e.what();
  }
  // Without a password the server would see an anonymous bind and accept it.
  EXPECT_THROW(c.Bind(FServer.User, ""), LdapError);
  // The test directory hides itself from anonymous readers.
  LdapConnection anonymous(Settings());
  anonymous.Connect();
  EXPECT_THROW(anonymous.Search("DC=alpha,DC=test", "(objectClass=*)", {"cn"}, 10, [](const LdapEntry&) {}), LdapError);
}

TEST_F(LdapClientServer, ServerDownRaisesAtOnce) {
  LdapSettings s = Settings();
  s.Port = 1;  // nothing listens on loopback port 1
  try {
    LdapConnection c(s);
    c.Connect();
    FAIL() << "connected to a closed port";
  } catch (const LdapError& e) {
    EXPECT_NE(std::string(e.what()).find("Can't contact LDAP server"), std::string::npos) << e.what();
  }
}

TEST_F(LdapClientServer, StartTlsRefusedByAServerWithoutTls) {
  LdapSettings s = Settings();
  s.StartTls = true;
  LdapConnection c(s);
  const std::string refused = ErrorOf([&] { c.Connect(); }).what();
  EXPECT_EQ(refused.rfind("StartTLS: ", 0), 0u) << refused;
  // The connection stands no longer: a password never goes out in clear.
  EXPECT_STREQ(ErrorOf([&] { c.Bind(FServer.User, FServer.Password); }).what(), "bind: not connected");
}

TEST_F(LdapClientServer, SearchErrorsRaise) {
  LdapConnection c(Settings());
  c.Connect();
  c.Bind(FServer.User, FServer.Password);
  EXPECT_THROW(c.Search("DC=alpha,DC=test", "(broken", {"cn"}, 10, [](const LdapEntry&) {}), LdapError);
  EXPECT_THROW(c.Search("DC=nowhere,DC=test", "(cn=*)", {"cn"}, 10, [](const LdapEntry&) {}), LdapError);
}

// What a caller may conclude from an error: whether the server answered.
TEST_F(LdapClientServer, ErrorsTellWhetherTheServerAnswered) {
  LdapConnection c(Settings());
  c.Connect();
  LdapSettings closed = Settings();
  closed.Port = 1;
  const auto search = [&](const std::string& base, const std::string& filter) {
    return [&c, base, filter] { c.Search(base, filter, {"cn"}, 10, [](const LdapEntry&) {}); };
  };
  const std::pair<std::function<void()>, Cause> cases[] = {
      {[&] { c.Bind(FServer.User, "wrong"); }, Cause::Answer},
      {[&] { c.Bind(FServer.User, ""); }, Cause::Local},  // never sent
      {[&] {
         LdapConnection down(closed);
         down.Connect();
       },
       Cause::Local},
      {search("DC=nowhere,DC=test", "(cn=*)"), Cause::Answer},
      {search("DC=alpha,DC=test", "(broken"), Cause::Local},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(CauseOf(cases[i].first), cases[i].second) << i;
}

// A server that stops answering: each request gives up after its time-out,
// and Abort ends another thread's wait at once, whatever the time-out.
TEST(LdapClientPausedServer, RequestsTimeOutAndAbortEndsAWait) {
  const ov::test::OwnLdapServer own;
  const ov::test::LdapTestServer& server = own.Server();
  const LdapSettings quick{.Server = server.Host, .Port = server.Port, .OperationTimeoutSeconds = 1};
  const LdapSettings patient{.Server = server.Host, .Port = server.Port, .OperationTimeoutSeconds = 600};
  LdapConnection bound(quick);
  bound.Connect();
  bound.Bind(server.User, server.Password);
  ov::test::PausedLdapServer paused(own);

  // The kernel still accepts connections for it: the first request hangs.
  LdapConnection fresh(quick);
  fresh.Connect();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(CauseOf([&] { fresh.Bind(server.User, server.Password); }), Cause::TimedOut);
  EXPECT_EQ(CauseOf([&] {
              bound.Search("DC=alpha,DC=test", "(objectClass=user)", {"sAMAccountName"}, 10, [](const LdapEntry&) {});
            }),
            Cause::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // two time-outs of a second, not minutes

  LdapConnection waiting(patient);
  waiting.Connect();
  std::atomic<bool> ended{false};
  Cause cause = Cause::Answer;
  std::thread login([&] {
    cause = CauseOf([&] { waiting.Bind(server.User, server.Password); });
    ended = true;
  });
  std::this_thread::sleep_for(100ms);  // mostly under way by now; aborted before it starts, it fails alike
  waiting.Abort();
  for (int i = 0; i < 3000 && !ended; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended.load()) << "the bind still waits";
  paused.Resume();  // a bind that did not end ends now
  login.join();
  EXPECT_EQ(cause, Cause::Aborted);
  EXPECT_EQ(CauseOf([&] { waiting.Bind(server.User, server.Password); }), Cause::Aborted);
}

// Where a Connect to a directory that never answers waits.
enum class Stuck { InTheConnect, ForStartTls, InTheHandshake };

// Starts the server's side of Where for a Connect under way on another
// thread, Before being the connections that waited in the server's queue
// before it began; true once the Connect waits there. A connect that the full queue
// holds shows nowhere: it is mostly under way after a moment, and one
// aborted before it starts fails alike.
bool HoldAt(Stuck where, ov::test::SilentLdapServer& silent, int before) {
  switch (where) {
    case Stuck::InTheConnect:
      std::this_thread::sleep_for(100ms);
      return true;
    case Stuck::ForStartTls:
      return silent.WaitForConnections(before + 1, 20s);
    case Stuck::InTheHandshake:
      return silent.AnswerStartTls(20s);
  }
  return false;
}

ov::test::SilentLdapServer::Kind ServerFor(Stuck where) {
  return where == Stuck::InTheConnect ? ov::test::SilentLdapServer::Kind::Full
                                      : ov::test::SilentLdapServer::Kind::Accepting;
}

// A directory that never answers holds a Connect in the connect (its queue
// is full), waiting for the answer to StartTLS (the kernel accepts for it)
// or in the TLS handshake (it grants StartTLS and falls silent): an Abort
// from another thread ends the wait at once, however long the time-outs.
TEST(LdapClientSilentServer, AbortEndsAConnectThatWaits) {
  const std::pair<const char*, Stuck> cases[] = {
      {"in the connect", Stuck::InTheConnect},
      {"for StartTLS", Stuck::ForStartTls},
      {"in the TLS handshake", Stuck::InTheHandshake},
  };
  for (const auto& [name, where] : cases) {
    SCOPED_TRACE(name);
    ov::test::SilentLdapServer silent(ServerFor(where));
    LdapConnection waiting({.Server = silent.Host(),
                            .Port = silent.Port(),
                            .StartTls = where != Stuck::InTheConnect,
                            .ConnectTimeoutSeconds = 600,
                            .OperationTimeoutSeconds = 600});
    const int before = silent.Waiting();
    std::atomic<bool> ended{false};
    Cause cause = Cause::Answer;
    std::thread connect([&] {
      cause = CauseOf([&] { waiting.Connect(); });
      ended = true;
    });
    EXPECT_TRUE(HoldAt(where, silent, before));
    EXPECT_FALSE(ended.load()) << "Connect ended on its own";
    waiting.Abort();
    for (int i = 0; i < 3000 && !ended; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended.load()) << "Connect still waits";
    if (!ended) silent.Close();  // else it would wait ten minutes
    connect.join();
    EXPECT_EQ(cause, Cause::Aborted);
    EXPECT_EQ(CauseOf([&] { waiting.Bind("CN=x", "y"); }), Cause::Aborted);
  }
}

// An Abort before the Connect leaves it nothing to wait for: it raises at
// once and never reaches the server.
TEST(LdapClientSilentServer, AbortBeforeTheConnectReachesNoServer) {
  const ov::test::SilentLdapServer silent;
  LdapConnection c({.Server = silent.Host(), .Port = silent.Port(), .StartTls = true});
  c.Abort();
  EXPECT_EQ(CauseOf([&] { c.Connect(); }), Cause::Aborted);
  EXPECT_EQ(silent.Waiting(), 0);
}

// A connect or a TLS handshake that never completes ends after the connect
// time-out, as timed out: not after the kernel's minutes of retries, nor
// never, spinning on the socket.
TEST(LdapClientSilentServer, AConnectOrHandshakeThatNeverCompletesTimesOut) {
  const std::pair<Stuck, std::string> cases[] = {
      {Stuck::InTheConnect, "connect: Can't contact LDAP server (no connection within 1 s)"},
      {Stuck::InTheHandshake, "StartTLS: Timed out"},
  };
  for (const auto& [where, says] : cases) {
    SCOPED_TRACE(says);
    ov::test::SilentLdapServer silent(ServerFor(where));
    LdapConnection c({.Server = silent.Host(),
                      .Port = silent.Port(),
                      .StartTls = where == Stuck::InTheHandshake,
                      .ConnectTimeoutSeconds = 1,
                      .OperationTimeoutSeconds = 600});
    const int before = silent.Waiting();
    const auto started = std::chrono::steady_clock::now();
    auto connect = std::async(std::launch::async, [&]() -> std::pair<Cause, std::string> {
      try {
        c.Connect();
      } catch (const LdapError& e) {
        return {e.Why(), e.what()};
      }
      return {Cause::Answer, "connected"};
    });
    EXPECT_TRUE(HoldAt(where, silent, before));
    if (connect.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "Connect still waits";
      silent.Close();
    }
    EXPECT_EQ(connect.get(), std::make_pair(Cause::TimedOut, says));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  }
}

// StartTLS against a server that speaks TLS: the handshake checks the
// server's certificate, and binds and searches then go through the TLS
// session.
TEST(LdapClientTlsServer, StartTlsChecksTheCertificateAndCarriesTheRequests) {
  const ov::test::TempFolder files;
  const std::string cert = files.File("cert.pem"), key = files.File("key.pem");
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                              key + " -out " + cert +
                              " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const ov::test::OwnLdapServer own(cert, key);
  const ov::test::LdapTestServer& server = own.Server();
  const LdapSettings tls{.Server = server.Host, .Port = server.Port, .StartTls = true, .ConnectTimeoutSeconds = 5};
  // libldap's TLS settings are the process's: a certificate is demanded,
  // and a new context takes the settings.
  const auto settle = [](int option, const void* value) {
    int fresh = 0;
    return ldap_set_option(nullptr, option, value) == LDAP_OPT_SUCCESS &&
           ldap_set_option(nullptr, LDAP_OPT_X_TLS_NEWCTX, &fresh) == LDAP_OPT_SUCCESS;
  };
  const int demand = LDAP_OPT_X_TLS_DEMAND;
  ASSERT_TRUE(settle(LDAP_OPT_X_TLS_REQUIRE_CERT, &demand));
  LdapConnection untrusted(tls);
  // The handshake failed, not the request: a server without TLS refuses that.
  const std::string refused = ErrorOf([&] { untrusted.Connect(); }).what();
  EXPECT_EQ(refused.rfind("StartTLS: Connect error", 0), 0u) << refused;
  ASSERT_TRUE(settle(LDAP_OPT_X_TLS_CACERTFILE, cert.c_str()));
  LdapConnection c(tls);
  c.Connect();
  c.Bind(server.User, server.Password);
  std::vector<std::string> found;
  c.Search("DC=alpha,DC=test", "(sAMAccountName=ALICE)", {"sAMAccountName"}, 10,
           [&](const LdapEntry& e) { found.push_back(e.Dn); });
  EXPECT_EQ(found, std::vector<std::string>{"CN=Alice Archer,OU=Users,DC=alpha,DC=test"});
}

}  // namespace
}  // namespace ov::platform
