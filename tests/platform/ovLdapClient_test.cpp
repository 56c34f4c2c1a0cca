#include "platform/ovLdapClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/ovLdapTestServer.h"

namespace ov::platform {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using Cause = LdapError::Cause;

// The cause of the error Call raises; Answer with a failure when it raises none.
Cause CauseOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const LdapError& e) {
    return e.Why();
  }
  ADD_FAILURE() << "no error raised";
  return Cause::Answer;
}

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
  c.Bind(FServer.User, FServer.Password);
  int count = 0;
  c.Search(
      "DC=alpha,DC=test", "(objectClass=*)", {"cn"}, 0, [&](const LdapEntry&) { ++count; }, 2);
  EXPECT_EQ(count, 2);
}

TEST_F(LdapClientServer, BindFailures) {
  LdapConnection c(Settings());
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
  EXPECT_THROW(anonymous.Search("DC=alpha,DC=test", "(objectClass=*)", {"cn"}, 10, [](const LdapEntry&) {}), LdapError);
}

TEST_F(LdapClientServer, ServerDownRaisesAtOnce) {
  LdapSettings s = Settings();
  s.Port = 1;  // nothing listens on loopback port 1
  try {
    LdapConnection c(s);
    FAIL() << "connected to a closed port";
  } catch (const LdapError& e) {
    EXPECT_NE(std::string(e.what()).find("Can't contact LDAP server"), std::string::npos) << e.what();
  }
}

TEST_F(LdapClientServer, StartTlsRefusedByAServerWithoutTls) {
  LdapSettings s = Settings();
  s.StartTls = true;
  try {
    LdapConnection c(s);
    FAIL() << "StartTLS passed on a server without TLS";
  } catch (const LdapError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("StartTLS: ", 0), 0u) << e.what();
  }
}

TEST_F(LdapClientServer, SearchErrorsRaise) {
  LdapConnection c(Settings());
  c.Bind(FServer.User, FServer.Password);
  EXPECT_THROW(c.Search("DC=alpha,DC=test", "(broken", {"cn"}, 10, [](const LdapEntry&) {}), LdapError);
  EXPECT_THROW(c.Search("DC=nowhere,DC=test", "(cn=*)", {"cn"}, 10, [](const LdapEntry&) {}), LdapError);
}

// What a caller may conclude from an error: whether the server answered.
TEST_F(LdapClientServer, ErrorsTellWhetherTheServerAnswered) {
  LdapConnection c(Settings());
  LdapSettings closed = Settings();
  closed.Port = 1;
  const auto search = [&](const std::string& base, const std::string& filter) {
    return [&c, base, filter] { c.Search(base, filter, {"cn"}, 10, [](const LdapEntry&) {}); };
  };
  const std::pair<std::function<void()>, Cause> cases[] = {
      {[&] { c.Bind(FServer.User, "wrong"); }, Cause::Answer},
      {[&] { c.Bind(FServer.User, ""); }, Cause::Local},  // never sent
      {[&] { LdapConnection down(closed); }, Cause::Local},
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
  bound.Bind(server.User, server.Password);
  ov::test::PausedLdapServer paused(own);

  // The kernel still accepts connections for it: the first request hangs.
  LdapConnection fresh(quick);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(CauseOf([&] { fresh.Bind(server.User, server.Password); }), Cause::TimedOut);
  EXPECT_EQ(CauseOf([&] {
              bound.Search("DC=alpha,DC=test", "(objectClass=user)", {"sAMAccountName"}, 10, [](const LdapEntry&) {});
            }),
            Cause::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // two time-outs of a second, not minutes

  LdapConnection waiting(patient);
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

}  // namespace
}  // namespace ov::platform
