#include "platform/ovLdapClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ovLdapTestServer.h"

namespace ov::platform {
namespace {

using namespace std::string_literals;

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

}  // namespace
}  // namespace ov::platform
