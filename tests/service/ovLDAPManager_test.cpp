/*
 * Runs TovLDAPManager against real test directories: first its text functions, then loading,
 * searching and logging in, and last its behaviour when the directory stops answering. The usual
 * path is SetSettings, then LoadLDAPStructure, which fills the group and user tables that the
 * lookups and XML documents read; logins need only the settings. Users refer to groups by index,
 * so such an index is good only for the tables of the same load. TovLDAPManagerDirectory uses the
 * shared server, while TovLDAPManagerHung starts its own because it pauses it.
 */
#include "service/ovLDAPManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/crypto/ovBase64.h"
#include "base/text/ovVariantTypes.h"
#include "config/ovConfigTools.h"
#include "platform/ovLdapClient.h"
#include "runtime/ovConsoleTools.h"
#include "support/ovLdapTestServer.h"
#include "support/ovPgTestCluster.h"

namespace {

using ov::test::LdapTestServer;
using namespace std::string_literals;

TEST(TovLDAPManagerText, GetDCString) {
  // Each dotted part becomes a DC component, while text that is already a distinguished name
  // passes unchanged. This lets the settings hold either a domain or a search base. An empty name
  // still gives "DC=".
  const std::pair<String, String> cases[] = {
      {u"a.b.c", u"DC=a,DC=b,DC=c"}, {u"a.b", u"DC=a,DC=b"},    {u"DC=a,DC=b", u"DC=a,DC=b"},
      {u"OU=x,DC=a", u"OU=x,DC=a"},  {u"single", u"DC=single"}, {u"", u"DC="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TovLDAPManager::GetDCString(in), out);
}

TEST(TovLDAPManagerText, KeyFromDN) {
  // The key reverses the name so that the top of the tree comes first:
  // "CN=Sales,OU=Groups,DC=a,DC=b" turns into /b/a/Groups/Sales. Escaped commas do not split a
  // component, backslashes drop out, and blanks around a part are trimmed. The component names are
  // recognised in capitals only, so a name in lower case has an empty key.
  const std::pair<String, String> cases[] = {
      {u"CN=Sales,OU=Groups,DC=a,DC=b", u"/b/a/Groups/Sales"},
      {u"CN=Sales\\, East,OU=Groups,DC=a,DC=b", u"/b/a/Groups/Sales, East"},
      {u"CN= Padded ,OU=Groups,DC=a", u"/a/Groups/Padded"},
      {u"CN=x,O=Org,DC=a", u"/a/x,O=Org"},  // other component types stay in their neighbour
      {u"CN=Lab (R\\\\D) *,DC=a", u"/a/Lab (RD) *"},
      {u"cn=lower,dc=a", u""},
      {u"", u""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TovLDAPManager::KeyFromDN(in), out) << ov::StringToUtf8(in);
}

TEST(TovLDAPManagerText, MapsRoleOnlyThroughAKeyOfItsOwn) {
  TovLDAPGroup group;
  group.Key = u"/b/a/Groups/Sales";
  // Only an exact match counts, so a different case or a trailing blank does not map. A key shared
  // by several groups maps nothing at all, because it no longer says which group is meant.
  const struct {
    const char16_t* LDAPRole;
    bool SharedKey, Maps;
  } cases[] = {
      {u"/b/a/Groups/Sales", false, true},  {u"/b/a/Groups/Sales", true, false},
      {u"/b/a/groups/sales", false, false}, {u"/b/a/Groups/Sales ", false, false},
      {u"", false, false},
  };
  for (const auto& c : cases) {
    group.SharedKey = c.SharedKey;
    EXPECT_EQ(TovLDAPManager::MapsRole(group, c.LDAPRole), c.Maps) << ov::StringToUtf8(c.LDAPRole) << c.SharedKey;
  }
  // Without this rule, a role with no directory name set would match each group with an empty key.
  TovLDAPGroup unnamed;  // a name without CN=, OU= or DC= parts has an empty key
  EXPECT_FALSE(TovLDAPManager::MapsRole(unnamed, u""));
}

TEST(TovLDAPManagerText, EmptyDirectoryGivesAnEmptyStructure) {
  TovLDAPManager m;
  TovConfigTools doc;
  String root;
  // Without any load the document is still well formed: the root element is there and has no
  // nodes.
  ASSERT_TRUE(doc.ParseConfigString(m.CreateLDAPStructureXML(false), root, false));
  EXPECT_EQ(root, u"ovLDAPStructure");
  EXPECT_EQ(doc.GetListSize(), 0);
  EXPECT_EQ(m.CreateUserXML(0), "");
  EXPECT_TRUE(m.LoadLDAPStructure(true));  // no domains: reads nothing, succeeds
}

// Each test gets a fresh manager with settings for two domains on the shared server. Nothing is
// loaded yet; a test that needs the tables calls LoadLDAPStructure itself.
class TovLDAPManagerDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    FServer = ov::test::ReadLdapTestServer();
    FManager.SetSettings(Settings({u"alpha.test", u"beta.example"}));
  }
  // Default domain and page size keep their initial values here; tests that depend on them change
  // the returned copy before passing it on.
  TovLDAPSettings Settings(std::vector<String> domains) const {
    TovLDAPSettings s;
    s.LDAPUsername = ov::Utf8ToString(FServer.User);
    s.LDAPPassword = ov::Utf8ToString(FServer.Password);
    s.LDAPServer = ov::Utf8ToString(FServer.Host);
    s.LDAPPort = FServer.Port;
    s.LDAPDC = std::move(domains);
    return s;
  }
  std::vector<String> GroupKeys() {
    std::vector<String> r;
    for (const auto& g : FManager.ovLDAPGroups) r.push_back(g.Key);
    return r;
  }
  // A missing name is reported but does not stop the test, so index 0 stands in for -1. With an
  // empty table, at() then throws instead of reading outside it.
  const TovLDAPUser& User(StringView name) {
    const int id = FManager.GetUserIntId(name, false);
    EXPECT_GE(id, 0) << ov::StringToUtf8(name);
    return FManager.ovLDAPUsers.at(static_cast<std::size_t>(id < 0 ? 0 : id));
  }
  // MemberOf holds positions in ovLDAPGroups, which are turned into keys here so that the
  // expectations do not depend on the sorting.
  std::vector<String> GroupsOf(StringView name) {
    std::vector<String> r;
    for (int g : User(name).MemberOf) r.push_back(FManager.ovLDAPGroups.at(static_cast<std::size_t>(g)).Key);
    return r;
  }
  LdapTestServer FServer;
  TovLDAPManager FManager;
};

TEST_F(TovLDAPManagerDirectory, LoadsGroupsInDirectoryOrderOrSorted) {
  ASSERT_TRUE(FManager.LoadLDAPStructure(false)) << ov::StringToUtf8(FManager.GetMessage());
  // Without sorting, the groups follow the order of the configured domains, alpha before beta, and
  // within a domain the order the server gives.
  const std::vector<String> unsorted = {u"/test/alpha/Groups/Domain Users", u"/test/alpha/Groups/Sales, East",
                                        u"/test/alpha/Groups/Sales",        u"/test/alpha/Groups/Admins",
                                        u"/test/alpha/Groups/Lab (RD) *",   u"/example/beta/Groups/Staff"};
  EXPECT_EQ(GroupKeys(), unsorted);
  ASSERT_TRUE(FManager.LoadLDAPStructure(true));
  // Sorted by key, beta moves to the front because "/example" comes before "/test". "Sales" comes
  // before "Sales, East", being its beginning.
  const std::vector<String> sorted = {u"/example/beta/Groups/Staff",      u"/test/alpha/Groups/Admins",
                                      u"/test/alpha/Groups/Domain Users", u"/test/alpha/Groups/Lab (RD) *",
                                      u"/test/alpha/Groups/Sales",        u"/test/alpha/Groups/Sales, East"};
  EXPECT_EQ(GroupKeys(), sorted);
  // Position 5 is "Sales, East" only in the sorted order. The distinguished name keeps the
  // backslash that the key has lost.
  EXPECT_EQ(FManager.ovLDAPGroups[5].DistinguishedName, u"CN=Sales\\, East,OU=Groups,DC=alpha,DC=test");
  EXPECT_EQ(FManager.ovLDAPGroups[5].SORTL_Key, u"/TEST/ALPHA/GROUPS/SALES, EAST");
  EXPECT_EQ(FManager.ovLDAPGroups[5].PrimaryGroupToken, 1101);
  EXPECT_EQ(FManager.ovLDAPGroups[5].ObjectCategory, u"group");
  EXPECT_EQ(FManager.GetMessage(), u"");
}

TEST_F(TovLDAPManagerDirectory, LoadsUsersWithTheirFieldsAndGroups) {
  ASSERT_TRUE(FManager.LoadLDAPStructure(true)) << ov::StringToUtf8(FManager.GetMessage());
  ASSERT_EQ(FManager.ovLDAPUsers.size(), 4u);  // no service account (not a user), no computer
  const TovLDAPUser& alice = User(u"alice");
  EXPECT_EQ(alice.Key, u"/test/alpha/Users/Alice Archer");
  // The account name keeps its spelling from the directory, while the SORTL_ fields hold capitals
  // for comparisons without case.
  EXPECT_EQ(alice.SAMAccountName, u"ALICE");
  EXPECT_EQ(alice.SORTL_UserPrincipalName, u"ALICE@ALPHA.TEST");
  EXPECT_EQ(alice.Mail, u"alice.archer@alpha.test");
  EXPECT_EQ(alice.Description, u"");  // selected, not kept
  EXPECT_EQ(alice.Country, u"DE");
  EXPECT_EQ(alice.Company, u"Orven");
  EXPECT_EQ(alice.Department, u"Sales");
  EXPECT_EQ(alice.Homephone, u"+49 30 1");
  EXPECT_EQ(alice.Mobilephone, u"+49 170 2");
  EXPECT_EQ(alice.Officephone, u"+49 30 3");
  EXPECT_EQ(alice.PostalCode, u"10115");
  EXPECT_EQ(alice.State, u"Berlin");
  EXPECT_EQ(alice.StreetAddress, u"Main Street 1");
  EXPECT_EQ(alice.Location, u"Berlin");
  EXPECT_EQ(alice.ObjectCategory, u"person");
  EXPECT_EQ(alice.PrimaryGroupId, 513);
  EXPECT_EQ(User(u"bob").Boss, u"cn=Alice Archer,ou=Users,dc=alpha,dc=test");  // as the server stores it
  // Primary group first, then direct memberships; nested groups do not pass members on.
  EXPECT_EQ(GroupsOf(u"alice"), (std::vector<String>{u"/test/alpha/Groups/Domain Users", u"/test/alpha/Groups/Admins",
                                                     u"/test/alpha/Groups/Sales, East"}));
  EXPECT_EQ(GroupsOf(u"bob"), std::vector<String>{u"/test/alpha/Groups/Sales"});  // primary and member: once
  EXPECT_EQ(GroupsOf(u"carol*(ops)"), std::vector<String>{u"/test/alpha/Groups/Lab (RD) *"});  // escaped filter
  EXPECT_EQ(User(u"carol*(ops)").PrimaryGroupId, 9999);                                        // matches no group
  EXPECT_EQ(GroupsOf(u"dave"), std::vector<String>{u"/example/beta/Groups/Staff"});
}

TEST_F(TovLDAPManagerDirectory, FindsUsers) {
  ASSERT_TRUE(FManager.LoadLDAPStructure(true));
  struct Case {
    const char16_t* Name;
    bool Fuzzy;
    const char16_t* Expected;  // sAMAccountName, or nullptr for none
  };
  // An exact search compares the account name, principal name and mail address without case, but
  // the distinguished name with case. A fuzzy search also accepts a part of a field, so "bo" finds
  // bob and "OU=People" finds dave. The "*" is an ordinary character, and an empty name finds
  // nobody in either mode.
  const Case cases[] = {
      {u"alice", false, u"ALICE"},
      {u"Alice@Alpha.Test", false, u"ALICE"},
      {u"ALICE.ARCHER@ALPHA.TEST", false, u"ALICE"},
      {u"CN=Bob Baker,OU=Users,DC=alpha,DC=test", false, u"bob"},
      {u"cn=bob baker,ou=users,dc=alpha,dc=test", false, nullptr},
      {u"Bob", false, u"bob"},
      {u"bo", false, nullptr},
      {u"*", false, nullptr},
      {u"", false, nullptr},
      {u"", true, nullptr},
      {u"bo", true, u"bob"},
      {u"Dunn", true, u"dave"},
      {u"OU=People", true, u"dave"},
      {u"nobody", true, nullptr},
  };
  for (const Case& c : cases) {
    const int id = FManager.GetUserIntId(c.Name, c.Fuzzy);
    // For rows that expect nobody, the result has to be exactly -1, the value callers test for.
    if (!c.Expected) {
      EXPECT_EQ(id, -1) << ov::StringToUtf8(c.Name);
    } else {
      ASSERT_GE(id, 0) << ov::StringToUtf8(c.Name);
      EXPECT_EQ(FManager.ovLDAPUsers[static_cast<std::size_t>(id)].SAMAccountName, c.Expected);
    }
  }
  // The home key goes through the same lookup by principal name, ignoring case. An unknown user
  // gives an empty text and no error.
  EXPECT_EQ(FManager.GetLDAPHomeKeyByUser(u"BOB@alpha.test"), u"/test/alpha/Users/Bob Baker");
  EXPECT_EQ(FManager.GetLDAPHomeKeyByUser(u"nobody"), u"");
}

TEST_F(TovLDAPManagerDirectory, StructureAndUserDocuments) {
  ASSERT_TRUE(FManager.LoadLDAPStructure(true));
  // Both forms list the same six groups; the advanced one adds the distinguished name as an
  // attribute. In the plain form the attribute is missing, so the empty default comes back.
  for (const bool advanced : {false, true}) {
    TovConfigTools doc;
    String root;
    ASSERT_TRUE(doc.ParseConfigString(FManager.CreateLDAPStructureXML(advanced), root, false));
    EXPECT_EQ(root, u"ovLDAPStructure");
    ASSERT_EQ(doc.GetListSize(), 6);
    // The last node is "Sales, East" because the structure was loaded sorted.
    EXPECT_EQ(doc.ConfigList[5].Param, u"Node");
    EXPECT_EQ(TovTypes::VarToStr(doc.ConfigList[5].Value), u"/test/alpha/Groups/Sales, East");
    EXPECT_EQ(TovTypes::VarToStr(doc.GetAttribute(5, u"distinguishedName", Variant(), false)),
              advanced ? u"CN=Sales\\, East,OU=Groups,DC=alpha,DC=test" : u"");
  }
  TovConfigTools user;
  String root;
  ASSERT_TRUE(user.ParseConfigString(FManager.CreateUserXML(FManager.GetUserIntId(u"alice", false)), root, false));
  EXPECT_EQ(root, u"ovLDAPUser");
  // The number of parameters and the first and last name pin the layout of the user document, so
  // an added or moved field shows up here.
  ASSERT_EQ(user.GetListSize(), 18);
  EXPECT_EQ(user.ConfigList[0].Param, u"Key");
  EXPECT_EQ(user.ConfigList[17].Param, u"Boss");
  EXPECT_EQ(TovTypes::VarToStr(user.GetConfigParam(u"Mail")), u"alice.archer@alpha.test");
  EXPECT_EQ(TovTypes::VarToStr(user.GetConfigParam(u"StreetAddress")), u"Main Street 1");
  // Indexes outside the table give an empty document. With four users loaded, 4 is the first
  // position past the end.
  EXPECT_EQ(FManager.CreateUserXML(-1), "");
  EXPECT_EQ(FManager.CreateUserXML(4), "");
}

TEST_F(TovLDAPManagerDirectory, Logins) {
  struct Case {
    // A String and not a pointer, because one name contains a zero character. A pointer would end
    // there and turn the name into plain "bob", who is accepted.
    String Name;
    const char16_t* Password;
    const char16_t* DefaultDomain;
    bool Accepted;
    const char16_t* Reason;  // start of the reason of a refusal
  };
  const Case cases[] = {
      {u"alice", u"Secret-1", u"alpha.test", true, u""},
      {u"alice@alpha.test", u"Secret-1", u"", true, u""},
      {u"ALICE@ALPHA.TEST", u"Secret-1", u"beta.example", true, u""},
      {u"bob", u"Secret-1", u"", true, u""},  // by sAMAccountName
      {u"carol*(ops)", u"Secret-1", u"", true, u""},
      {u"alice", u"Secret-1", u"", true, u""},  // sAMAccountName ALICE, case ignored by the directory
      {u"alice", u"wrong", u"alpha.test", false, u"authentication failed (bind: Invalid credentials"},
      {u"alice", u"", u"alpha.test", false, u"authentication failed (empty user name or password)"},
      {u"", u"Secret-1", u"alpha.test", false, u"authentication failed (empty user name or password)"},
      {u"*", u"Secret-1", u"", false, u"authentication failed (Invalid credentials)"},
      {u"*)(sAMAccountName=bob", u"Secret-1", u"", false, u"authentication failed (Invalid credentials)"},
      {u"bob\0x"s, u"Secret-1", u"", false, u"authentication failed (Invalid credentials)"},
      {u"dave", u"Secret-1", u"", false, u"authentication failed (Invalid credentials)"},          // first domain only
      {u"svc-reader", u"Reader-pw1", u"", false, u"authentication failed (Invalid credentials)"},  // not a user
  };
  for (const Case& c : cases) {
    TovLDAPSettings s = Settings({u"alpha.test", u"beta.example"});
    s.DefaultDomain = c.DefaultDomain;
    FManager.SetSettings(s);
    String reason = u"unset";
    // The return value decides the login; the reason is passed out separately for the check below.
    EXPECT_EQ(FManager.Authenticate(c.Name, c.Password, &reason), c.Accepted) << ov::StringToUtf8(c.Name);
    // Compares only as many characters as the expected start has, since the bind refusal continues
    // after "Invalid credentials". Rows that expect success have an empty start and so ask nothing
    // of the reason.
    EXPECT_EQ(reason.substr(0, std::char_traits<char16_t>::length(c.Reason)), c.Reason)
        << ov::StringToUtf8(c.Name) << ": " << ov::StringToUtf8(reason);
  }
}

TEST_F(TovLDAPManagerDirectory, EmptyPasswordLeavesTheMessage) {
  EXPECT_FALSE(FManager.Authenticate(u"alice@alpha.test", u"wrong"));
  // Kept as a copy to show that the two attempts below leave the stored message as it was.
  const String failed = FManager.GetMessage();
  EXPECT_EQ(failed.rfind(u"authentication failed (", 0), 0u);
  // An empty password is refused before it reaches the directory. Many LDAP servers treat a bind
  // with a name and no password as anonymous and report success, which would let anyone in.
  EXPECT_FALSE(FManager.Authenticate(u"alice@alpha.test", u""));
  EXPECT_EQ(FManager.GetMessage(), failed);
  // With no domain configured there is nothing to ask, so the login is refused and the message
  // stays as well.
  FManager.SetSettings(Settings({}));
  EXPECT_FALSE(FManager.Authenticate(u"alice@alpha.test", u"Secret-1"));
  EXPECT_EQ(FManager.GetMessage(), failed);
  FManager.SetSettings(Settings({u"alpha.test"}));
  // A successful login clears the message that the failed one left.
  EXPECT_TRUE(FManager.Authenticate(u"alice@alpha.test", u"Secret-1"));
  EXPECT_EQ(FManager.GetMessage(), u"");
}

TEST_F(TovLDAPManagerDirectory, EachLoginGetsItsOwnReason) {
  // The threads share one manager, whose GetMessage holds only one text for all of them. The
  // reason therefore comes back through the parameter, where another login cannot overwrite it.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Neighbouring threads start with opposite passwords and each one alternates, so good and
        // bad logins overlap.
        const bool good = (t + i) % 2 == 0;
        String reason;
        const bool ok = FManager.Authenticate(u"bob@alpha.test", good ? u"Secret-1" : u"bad", &reason);
        // A login counts as wrong if its result does not fit the password, if a success carries a
        // reason, or if a refusal has none.
        if (ok != good || reason.empty() == !good) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(TovLDAPManagerDirectory, FailedLoadsKeepTheOldStructure) {
  ASSERT_TRUE(FManager.LoadLDAPStructure(true));
  // A copy of the keys in sorted order, taken before the settings change.
  const auto before = GroupKeys();
  TovLDAPSettings down = Settings({u"alpha.test"});
  down.LDAPPort = 1;  // nothing listens there
  FManager.SetSettings(down);
  EXPECT_FALSE(FManager.LoadLDAPStructure(true));
  // rfind with position 0 tests only the beginning, so text after it does not matter. The first
  // pair of parentheses names the step that failed and is empty while connecting or binding.
  EXPECT_EQ(
      FManager.GetMessage().rfind(u"exception during compile ldap structure () (connect: Can't contact LDAP server", 0),
      0u)
      << ov::StringToUtf8(FManager.GetMessage());
  EXPECT_EQ(GroupKeys(), before);
  EXPECT_EQ(FManager.ovLDAPUsers.size(), 4u);

  TovLDAPSettings badAccount = Settings({u"alpha.test"});
  badAccount.LDAPPassword = u"wrong";
  FManager.SetSettings(badAccount);
  EXPECT_FALSE(FManager.LoadLDAPStructure(true));
  // The connection works here but the bind of the reading account fails, so the step is still
  // empty and only the second part of the message differs.
  EXPECT_EQ(FManager.GetMessage(), u"exception during compile ldap structure () (bind: Invalid credentials)");

  // A domain the directory does not hold, after one it does.
  FManager.SetSettings(Settings({u"alpha.test", u"missing.test"}));
  // The first domain loads and the second fails, so this load stops half way. It asked for
  // unsorted groups and had no beta, so even a partial replacement would change the keys compared
  // below.
  EXPECT_FALSE(FManager.LoadLDAPStructure(false));
  EXPECT_EQ(FManager.GetMessage(),
            u"exception during compile ldap structure (loading groups) (search: No such object)");
  EXPECT_EQ(GroupKeys(), before);
}

TEST_F(TovLDAPManagerDirectory, LoadsFiveThousandUsersInPages) {
  // A unique unit per run keeps these entries apart from those that other tests or earlier runs
  // left on the shared server.
  const std::string ou = "OU=" + ov::test::UniqueTestName("run") + "," + FServer.BulkBase;
  ov::test::LdapAdd(FServer, ov::test::DirectoryLdif(ou, 5000, 500));
  // The server answers unpaged searches with at most 1,000 entries.
  ov::platform::LdapConnection probe({.Server = FServer.Host, .Port = FServer.Port});
  probe.Connect();
  probe.Bind(FServer.User, FServer.Password);
  // Proves that the server's limit applies to this account. Without it, the load below could
  // succeed without paging and would show nothing.
  EXPECT_THROW(probe.Search(ou, "(objectClass=user)", {"cn"}, 0, [](const ov::platform::LdapEntry&) {}),
               ov::platform::LdapError);

  // The search base takes the place of a domain name, which works because GetDCString leaves
  // distinguished names unchanged.
  TovLDAPSettings s = Settings({ov::Utf8ToString(ou)});
  // At 250 entries a page, the 5000 users alone take 20 pages, so the manager has to keep
  // following the paging to the end.
  s.PageSize = 250;
  FManager.SetSettings(s);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(FManager.LoadLDAPStructure(true)) << ov::StringToUtf8(FManager.GetMessage());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(15));
  ASSERT_EQ(FManager.ovLDAPUsers.size(), 5000u);
  ASSERT_EQ(FManager.ovLDAPGroups.size(), 500u);
  for (int i : {0, 1, 2499, 4999}) {
    const TovLDAPUser& u = User(ov::Utf8ToString("user" + std::to_string(i)));
    // Every user has Group0, and user i also has group i % 500. User 2499 and user 4999 both get
    // Group499, while user 0 gets Group0 once and not twice.
    std::vector<String> expected = {u"Group0"};
    if (i % 500 != 0) expected.push_back(ov::Utf8ToString("Group" + std::to_string(i % 500)));
    std::vector<String> got;
    for (int g : u.MemberOf) {
      const String& key = FManager.ovLDAPGroups[static_cast<std::size_t>(g)].Key;
      // Takes the part of the key after the last slash, which is the group's own name.
      got.push_back(key.substr(key.rfind(u'/') + 1));
    }
    EXPECT_EQ(got, expected) << i;
  }
}

// A directory entry's name is outside text: two groups whose names hold a CR
// and share a key are named in one warning line, each CR a blank.
TEST_F(TovLDAPManagerDirectory, AnEntrysControlCharactersForgeNoLine) {
  const std::string ou = "OU=" + ov::test::UniqueTestName("ctl") + "," + FServer.BulkBase;
  // After the CR the name continues like the start of a separate log line, and the escape
  // character introduces a terminal sequence. Printed raw, either could change what a reader of
  // the log sees.
  const std::string name = "Ev\r15.12.26 08:01:00-000 x\x1B[2J";
  // Cuts the value of the unit out of its name, between "OU=" and the first comma. The group
  // entries below use the "::" form, which LDIF reads as Base64, because a raw CR cannot stand in
  // an LDIF line.
  std::string ldif = "dn: " + ou + "\nobjectClass: organizationalUnit\nou: " + ou.substr(3, ou.find(',') - 3) + "\n\n";
  // The second name's escaped backslash drops out of the key, so both have one.
  for (const std::string& rdn : {"CN=" + name, "CN=Ev\\5C" + name.substr(2)})
    ldif += "dn:: " + TovBase64::StrToBase64(rdn + "," + ou, false) + "\nobjectClass: group\ncn:: " +
            TovBase64::StrToBase64(name, false) + "\nobjectCategory: group\n\n";
  ov::test::LdapAdd(FServer, ldif);
  TovConsoleTools console;
  // The lines are read back through GetIntLog, so no log file is needed.
  console.LogToFile = false;
  TovLDAPManager manager(&console);
  manager.SetSettings(Settings({ov::Utf8ToString(ou)}));
  ASSERT_TRUE(manager.LoadLDAPStructure(true)) << ov::StringToUtf8(manager.GetMessage());
  ASSERT_EQ(manager.ovLDAPGroups.size(), 2u);
  // Only the log line is changed for display. If the stored key were changed as well, it would no
  // longer be the one derived from the directory name.
  EXPECT_NE(manager.ovLDAPGroups[0].Key.find(u'\r'), String::npos);  // the key keeps the entry's text
  std::vector<std::string> warnings;
  for (const String& line : console.GetIntLog()) {
    const std::string text = ov::StringToUtf8(line);
    if (text.find("share the key") != std::string::npos) warnings.push_back(text);
  }
  // The two groups that share the key cause one warning together, not one each.
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  // CR and escape each become one blank, and the harmless rest "[2J" stays readable.
  const std::string shown = "Ev 15.12.26 08:01:00-000 x [2J";
  EXPECT_NE(warnings[0].find("\"CN=" + shown + "," + ou + "\""), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("/" + shown + "\": no role is mapped"), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[0].find_first_of("\r\n\x1B"), std::string::npos) << warnings[0];
}

// The ends of directory logins handed to AuthenticateThen, as they come.
class LoginResults {
 public:
  // The returned function refers to this object, so the object has to outlive each login it was
  // handed to.
  TovLDAPLoginDone Done() {
    return [this](bool accepted, const String& reason) {
      // Woken under the lock: the waiter may destroy this once it has the last result.
      const std::lock_guard lock(FLock);
      FResults.emplace_back(accepted, ov::StringToUtf8(reason));
      FWake.notify_all();
    };
  }
  // The results once Count have come; fewer after 30 s.
  std::vector<std::pair<bool, std::string>> WaitFor(std::size_t count) {
    std::unique_lock lock(FLock);
    // Returns at once if enough results are already there. The condition is checked again after
    // each wake-up, so results that came before the call are not missed. After the time limit the
    // list can be short, so callers check its size before using an element.
    FWake.wait_for(lock, std::chrono::seconds(30), [&] { return FResults.size() >= count; });
    return FResults;
  }
  // Looks without waiting, which lets a test show that a login is still open.
  std::size_t Count() {
    const std::lock_guard lock(FLock);
    return FResults.size();
  }

 private:
  std::mutex FLock;
  std::condition_variable FWake;
  std::vector<std::pair<bool, std::string>> FResults;
};

// A directory that stops answering, with small bounds: logins beyond the
// share are refused at once; after a time-out one login at a time asks it
// and the others are refused at once, until it answers; Stop ends the
// logins that wait for it.
class TovLDAPManagerHung : public ::testing::Test {
 protected:
  // Sets up a single domain on the test's own server, since pausing the shared one would hold up
  // other tests.
  TovLDAPManagerHung() {
    Console.LogToFile = false;
    TovLDAPSettings s;
    s.LDAPUsername = ov::Utf8ToString(Own.Server().User);
    s.LDAPPassword = ov::Utf8ToString(Own.Server().Password);
    s.LDAPServer = ov::Utf8ToString(Own.Server().Host);
    s.LDAPPort = Own.Server().Port;
    s.LDAPDC = {u"alpha.test"};
    Manager.SetSettings(s);
  }
  // How many lines of the log hold Text.
  int Lines(const std::string& text) {
    int n = 0;
    for (const String& line : Console.GetIntLog()) n += ov::StringToUtf8(line).find(text) != std::string::npos;
    return n;
  }

  // Members are destroyed in reverse order, so the manager goes first, while the console it writes
  // to and the server still exist.
  const ov::test::OwnLdapServer Own;
  TovConsoleTools Console;
  // Logins wait for the test's resume, loads give up after a second.
  static constexpr TovLDAPLimits kLimits{
      .ConnectSeconds = 1, .LoginSeconds = 60, .LoadSeconds = 1, .LoginThreads = 2, .MaxLogins = 3};
  // Two threads and a share of three mean that two logins can run while one more waits; a fourth
  // is too many.
  TovLDAPManager Manager{&Console, kLimits};
};

TEST_F(TovLDAPManagerHung, LoginsBeyondTheShareAreRefusedAtOnce) {
  // Loaded while the server still answers, so the refusal below comes from the share and not from
  // an earlier time-out.
  ASSERT_TRUE(Manager.LoadLDAPStructure(true)) << ov::StringToUtf8(Manager.GetMessage());
  LoginResults results;
  {
    // The server stands still until the end of this block, where the destructor lets it go on and
    // the waiting logins finish.
    ov::test::PausedLdapServer paused(Own);
    // Fills the share: two of these occupy the threads and the third is queued.
    for (int i = 0; i < 3; ++i) Manager.AuthenticateThen(u"alice@alpha.test", u"Secret-1", results.Done());
    Manager.AuthenticateThen(u"alice@alpha.test", u"Secret-1", results.Done());
    // None of the first three can finish while the server is paused, so the first result must
    // belong to the fourth login.
    const auto refused = results.WaitFor(1);  // answered before the call returned
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0],
              std::make_pair(false, std::string("authentication failed (too many directory logins at once)")));
    EXPECT_EQ(Lines("directory logins reach their share (3 running or waiting) - further logins are refused"), 1);
  }
  const auto all = results.WaitFor(4);
  ASSERT_EQ(all.size(), 4u);
  // Starts at 1 because entry 0 is the refusal. The other three were only delayed and must
  // succeed.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_TRUE(all[i].first) << all[i].second;
  EXPECT_FALSE(Manager.NotAnswering());
}

TEST_F(TovLDAPManagerHung, AfterATimeOutOneLoginAtATimeAsksUntilItAnswers) {
  LoginResults results;
  {
    ov::test::PausedLdapServer paused(Own);
    // The load gives up after its one second, and this time-out is what marks the directory as not
    // answering.
    EXPECT_FALSE(Manager.LoadLDAPStructure(true));
    EXPECT_NE(Manager.GetMessage().find(u"Timed out"), String::npos) << ov::StringToUtf8(Manager.GetMessage());
    EXPECT_TRUE(Manager.NotAnswering());
    EXPECT_EQ(Lines("directory not answering ("), 1);
    // One of them asks the directory and waits; the others are refused.
    for (int i = 0; i < 3; ++i) Manager.AuthenticateThen(u"alice@alpha.test", u"Secret-1", results.Done());
    // Two of the three are turned away without asking, so their results come while the server is
    // still paused.
    const auto refused = results.WaitFor(2);
    ASSERT_EQ(refused.size(), 2u);
    for (const auto& r : refused)
      EXPECT_EQ(r, std::make_pair(false, std::string("authentication failed (directory not answering)")));
    String reason;
    // The blocking form follows the same rule: one login is already asking, so this one is refused
    // and does not wait.
    EXPECT_FALSE(Manager.Authenticate(u"bob@alpha.test", u"Secret-1", &reason));
    EXPECT_EQ(reason, u"authentication failed (directory not answering)");
    EXPECT_EQ(results.Count(), 2u);  // the one that asks still waits
  }
  const auto all = results.WaitFor(3);
  ASSERT_EQ(all.size(), 3u);
  // Results are kept in order of arrival, so the login that was asking is the last. Its answer
  // ends the state, and the next login is let through normally.
  EXPECT_TRUE(all[2].first) << all[2].second;
  EXPECT_FALSE(Manager.NotAnswering());
  EXPECT_EQ(Lines("directory answers again"), 1);
  EXPECT_TRUE(Manager.Authenticate(u"bob@alpha.test", u"Secret-1"));
}

// With StartTLS the logins wait for its answer, in the connect; Stop ends
// them all the same.
TEST_F(TovLDAPManagerHung, StopEndsTheLoginsThatWait) {
  for (const bool startTls : {false, true}) {
    SCOPED_TRACE(startTls ? "StartTLS" : "no TLS");
    // Each round needs a manager of its own, because Stop is final. The fixture's manager only
    // supplies the settings.
    TovLDAPManager manager{&Console, kLimits};
    TovLDAPSettings s = Manager.GetSettings();
    s.EncryptPassword = startTls;
    manager.SetSettings(s);
    LoginResults results;
    ov::test::PausedLdapServer paused(Own);
    manager.AuthenticateThen(u"alice@alpha.test", u"Secret-1", results.Done());
    manager.AuthenticateThen(u"bob@alpha.test", u"Secret-1", results.Done());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // mostly connected; if not, refused alike
    const auto stopped = std::chrono::steady_clock::now();
    manager.Stop();
    const auto ended = results.WaitFor(2);
    // Well below the 60 seconds a login may take, so logins that merely ran out their time would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(20));  // not the login time-out
    ASSERT_EQ(ended.size(), 2u);
    for (const auto& r : ended) {
      EXPECT_FALSE(r.first);
      // A login already talking to the directory is aborted, while one that had not got that far
      // finds the connections closed. Which of the two happens depends on timing, so both are
      // accepted.
      const bool aborted = r.second.find("aborted") != std::string::npos;
      EXPECT_TRUE(aborted || r.second.find("closed for shutdown") != std::string::npos) << r.second;
    }
    // After Stop a new login still gets its callback, with a refusal. Nobody who waits for a
    // result is left hanging.
    manager.AuthenticateThen(u"alice@alpha.test", u"Secret-1", results.Done());
    EXPECT_EQ(results.WaitFor(3).back().second,
              "authentication failed (directory connections are closed for shutdown)");
  }
}

}  // namespace
