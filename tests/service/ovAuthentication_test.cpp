// Permission checks, password digests, login delays and the login decision.
#include "service/ovAuthentication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/crypto/ovMD5.h"
#include "config/ovConfigTools.h"
#include "service/ovServiceFixture.h"
#include "service/ovXMLAnswers.h"
#include "support/ovLdapTestServer.h"
#include "support/ovPgTestCluster.h"

namespace {

using ov::test::ServiceTest;

// Runs each TYPED_TEST below once per database engine in BothEngines. A test writes roles, objects
// and users into the tree through the fixture, calls LoadAll, and then asks the free functions,
// which work on the loaded State. A later change to the tree is followed by the loader that reads
// it, such as LoadPermissionObjects or LoadServiceConfiguration. Digest and SharedKeysLdif build
// the stored passwords and the directory branch that the tests need.
template <typename Tag>
using Authentication = ServiceTest<Tag>;
TYPED_TEST_SUITE(Authentication, ov::test::BothEngines, ov::test::EngineNames);

// Hashes password and salt once, then hashes the resulting text again until the count is reached:
// 3 rounds are MD5(MD5(MD5(password + salt))). The loop starts at 1, so a count of 1 or less gives
// the single hash.
String Digest(StringView password, AnsiStringView salt, int rounds) {
  AnsiString d = TovMD5::GetMD5FromString(ov::StringToAnsi(password) + AnsiString(salt));
  for (int i = 1; i < rounds; ++i) d = TovMD5::GetMD5FromString(d);
  return ov::AnsiToString(d);
}

TEST(DigestMatches, RoundsUpToMaxHashDepth) {
  struct Case {
    int Rounds, MaxHashDepth;
    bool Match;
  };
  // The depth counts the extra hashes allowed on top of the first, so depth 2 matches 3 rounds and
  // refuses 4. A negative depth acts as 0: -5 matches 1 round and not 2. Large depths are bounded
  // at 10000, which is why 2000000000 still finds 10001 rounds but not 10002.
  for (const Case& c : {Case{1, 0, true}, Case{2, 0, false}, Case{1, 2, true}, Case{3, 2, true}, Case{4, 2, false},
                        Case{101, 100, true}, Case{102, 100, false}, Case{1, -5, true}, Case{2, -5, false},
                        Case{10001, 2000000000, true}, Case{10002, 2000000000, false}})
    EXPECT_EQ(ov::DigestMatches(u"secret", "salt", Digest(u"secret", "salt", c.Rounds), c.MaxHashDepth), c.Match)
        << c.Rounds << " rounds, depth " << c.MaxHashDepth;
  // The right digest with its capitals lowered, 32 being the distance from A to a. It must not
  // match, so digests have to be stored in upper case.
  String tolower;
  for (Char c : Digest(u"secret", "salt", 1)) tolower += (c >= u'A' && c <= u'Z') ? Char(c + 32) : c;
  EXPECT_FALSE(ov::DigestMatches(u"secret", "salt", tolower, 100));
  // A user stored without a password is compared against "nil", so an empty password with an empty
  // salt must not match that text.
  EXPECT_FALSE(ov::DigestMatches(u"", "", u"nil", 100));
}

TYPED_TEST(Authentication, PermissionThroughActiveRolesAndWholeEntries) {
  this->Role(u"/Users");
  this->Role(u"/Admins");
  this->Put(u"/orven/Permissions/Roles/Frozen", {{u"Locked", Variant(true)}});
  this->Object(u"/Both", u"/Admins,/Users");
  // /PowerUsers is never created as a role in this test. An object may list such an entry; it
  // grants the user u nothing.
  this->Object(u"/Admin", u"/Admins,/PowerUsers");
  this->Object(u"/SalesOnly", u"/Sales/Users");
  this->Object(u"/FrozenObject", u"/Frozen");
  this->User(u"u", u"/Users");
  this->User(u"f", u"/Frozen");
  this->LoadAll();
  auto& s = *this->State;
  const auto may = [&](StringView user, StringView object) {
    return HasObjectPermission(s, user, s.Model.FindPermissionObject(object));
  };
  EXPECT_TRUE(may(u"u", u"/Both"));
  // User names are matched without surrounding blanks and without regard to case, so " U " is the
  // user u.
  EXPECT_TRUE(may(u" U ", u"/Both"));
  EXPECT_FALSE(may(u"u", u"/Admin"));
  EXPECT_FALSE(may(u"u", u"/SalesOnly"));  // /Users is no entry of /Sales/Users
  EXPECT_FALSE(may(u"f", u"/FrozenObject"));  // a locked role grants nothing
  EXPECT_FALSE(may(u"", u"/Both"));
  EXPECT_FALSE(may(u"nobody", u"/Both"));
  // A negative object index is answered with false.
  EXPECT_FALSE(HasObjectPermission(s, u"u", -1));
}

// Permits compares ids given when an object's roles were set; it must
// answer exactly as the comma-list comparison does, also after a reload.
TYPED_TEST(Authentication, PermitsAsTheRoleListDoes) {
  this->Role(u"/Users");
  this->Role(u"/Sales/Users");
  this->Role(u"/Admins");
  // 100 entries of one list take 100 ids in a row: every bit of the quick
  // mask is set, so only the exact comparison tells.
  String hundred;
  for (int i = 0; i < 100; ++i) hundred += u"/R" + ov::IntToStr(i) + u",";
  // The position in this list names the object: lists[4] becomes /T4. The spellings differ in
  // blanks, empty entries, case and slashes, where an id comparison could part from a text
  // comparison. Inserting an entry shifts the names /T0, /T1 and /T4 used further down.
  const std::vector<StringView> lists = {
      u"/Users",      u" /Users ,",  u"\t/Users",      u",,/Users,,", u"/Sales/Users", u"/users",
      u"/Admins, ,/Users", u"",     u",",              u"/Users/",    u"Users",        u"/Us ers",
      u"/Users\u00A0", u"/SALES/USERS", u"/Sales/Users,/Admins", hundred};
  for (std::size_t i = 0; i < lists.size(); ++i) this->Object(u"/T" + ov::IntToStr(int(i)), lists[i]);
  const std::vector<StringView> users = {u"plain", u"lower", u"sales", u"padded", u"slashed", u"both", u"none"};
  // Matched to users by position. The loop below runs to the size of users and indexes both, so
  // the two vectors must keep the same length.
  const std::vector<StringView> userRoles = {u"/Users", u"/users", u"/Sales/Users", u" /Users",
                                             u"Users/", u"/Admins,/Users", u""};
  for (std::size_t i = 0; i < users.size(); ++i) this->User(users[i], userRoles[i]);
  this->LoadAll();
  auto& s = *this->State;

  const auto check = [&] {
    int granted = 0;
    for (StringView user : users)
      for (std::size_t i = 0; i < lists.size(); ++i) {
        const int object = s.Model.FindPermissionObject(u"/T" + ov::IntToStr(int(i)));
        // The answer by the slow rule: one of the user's roles must exist as a loaded role and
        // also be an entry in the role text of the object.
        bool expected = false;
        {
          // Held for the user table and the Locked lookups. The inner block ends before
          // HasObjectPermission is called, so the lock is released by then.
          TovReadLock lock(s.Model.DataLock);
          for (const String& role : s.Model.UserTable()[static_cast<std::size_t>(s.Model.FindUserLocked(user))].Roles)
            expected = expected || (s.Model.FindRoleLocked(role) >= 0 &&
                                    ov::RoleListHasEntry(s.Model.PermissionObjects[object].Roles, role));
        }
        const bool permits = HasObjectPermission(s, user, object);
        EXPECT_EQ(permits, expected) << ov::StringToUtf8(user) << " on \"" << ov::StringToUtf8(lists[i]) << "\"";
        granted += permits;
      }
    return granted;
  };
  // The users padded, slashed and none add nothing: 5 + 1 + 2 + 6 already makes 14. The total
  // guards against a check in which both sides agree on refusing everything.
  EXPECT_EQ(check(), 14);  // plain 5, lower 1, sales 2, both 6
  EXPECT_TRUE(HasObjectPermission(s, u"plain", s.Model.FindPermissionObject(u"/T1")));
  EXPECT_FALSE(HasObjectPermission(s, u"plain", s.Model.FindPermissionObject(u"/T4")));

  // Lists changed and reloaded: the old entries grant nothing any more.
  this->Object(u"/T0", u"/Admins");
  this->Object(u"/T4", u" /Users");
  // Reloads the objects alone. The ids given to the new lists must still fit the users, whose
  // roles were loaded before.
  ASSERT_TRUE(LoadPermissionObjects(s));
  EXPECT_FALSE(HasObjectPermission(s, u"plain", s.Model.FindPermissionObject(u"/T0")));
  EXPECT_TRUE(HasObjectPermission(s, u"plain", s.Model.FindPermissionObject(u"/T4")));
  // The user both keeps /T0, because the new entry /Admins is among its roles as well. The sum is
  // now 5 + 1 + 1 + 7.
  EXPECT_EQ(check(), 14);  // plain and sales lose one each, plain and both gain /T4
}

TYPED_TEST(Authentication, PasswordsAndDelays) {
  this->Role(u"/Slow", {{u"LoginDelay", Variant(3000)}});
  this->Role(u"/Slower", {{u"LoginDelay", Variant(-1)}});
  this->Role(u"/Quick", {{u"LoginDelay", Variant(1000)}});
  // The password is hashed in 2 rounds, which the MaxHashDepth of 1 set below just admits. With
  // two roles, the longer delay counts: 3000 of /Slow, not 1000 of /Quick.
  this->User(u"erin", u"/Slow,/Quick",
             {{u"Password", Variant(Digest(u"pw", "NaCl", 2))}, {u"Salt", Variant(u"NaCl")}, {u"eMail", Variant(u"e@x.org")}});
  this->User(u"frank", u"/Slower");
  this->Put(u"/orven/Software/Basics/LDAP", {{u"MaxHashDepth", Variant(1)}});
  this->LoadAll();
  auto& s = *this->State;
  EXPECT_TRUE(CheckPassword(s, u"erin", u"pw"));
  // The eMail value identifies the user too, in any case, while the password on the next line has
  // to match in case.
  EXPECT_TRUE(CheckPassword(s, u"E@X.ORG", u"pw"));
  EXPECT_FALSE(CheckPassword(s, u"erin", u"PW"));
  EXPECT_FALSE(CheckPassword(s, u"frank", u""));  // no "Password": "nil"
  EXPECT_EQ(GetLoginDelay(s, u"erin"), 3000u);
  // The delay is unsigned, so a configured -1 comes back as the largest 32-bit value.
  // GetLoginDelay does not bound it; AuthenticateUser does, as a later test shows.
  EXPECT_EQ(GetLoginDelay(s, u"frank"), 0xFFFFFFFFu);
  EXPECT_EQ(GetLoginDelay(s, u"nobody"), 0u);
}

TYPED_TEST(Authentication, LoginDecisions) {
  this->Role(u"/Users");
  this->User(u"gina", u"/Users", {{u"Password", Variant(Digest(u"pw", "", 1))}});
  this->LoadAll();
  auto& s = *this->State;
  String reason;
  // Starts at a value other than 0, so that the 0 expected below proves that AuthenticateUser
  // wrote it.
  std::uint32_t delay = 1;
  // Blanks around the name and the tab after the password are trimmed before the comparison.
  EXPECT_TRUE(AuthenticateUser(s, u" gina ", u"pw\t", false, u"127.0.0.1", reason, delay));
  EXPECT_EQ(delay, 0u);
  EXPECT_TRUE(AuthenticateUser(s, u"gina", u"", true, u"127.0.0.1", reason, delay));
  struct Case {
    StringView User, Password;
    bool AutoLogin;
    StringView Reason;
  };
  // An empty name is refused before any lookup result is quoted. An unknown user gets the same
  // reason for a password login and an automatic one.
  for (const Case& c : {Case{u"", u"pw", false, u"bad user name"}, Case{u"gina", u"wrong", false, u"access denied for user gina"},
                        Case{u"hal", u"pw", false, u"user hal not found"}, Case{u"hal", u"", true, u"user hal not found"}}) {
    EXPECT_FALSE(AuthenticateUser(s, c.User, c.Password, c.AutoLogin, u"127.0.0.1", reason, delay));
    EXPECT_EQ(reason, c.Reason);
  }
  this->Put(u"/orven/Software/orven kel daemon/Basics", {{u"AutoLoginEnabled", Variant(false)}});
  LoadServiceConfiguration(s);
  // Unlike a wrong password, an automatic login on a server that has it switched off raises an
  // exception instead of returning false with a reason.
  try {
    AuthenticateUser(s, u"gina", u"", true, u"127.0.0.1", reason, delay);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"autologin is disabled on this server");
  }
}

TYPED_TEST(Authentication, AFailedLoginIsAnsweredAtOnceWithItsBoundedDelay) {
  this->Role(u"/Slow", {{u"LoginDelay", Variant(3000)}});
  this->Role(u"/Slower", {{u"LoginDelay", Variant(-1)}});
  this->User(u"ivy", u"/Slower");
  this->User(u"jay", u"/Slow", {{u"Password", Variant(Digest(u"pw", "", 1))}});
  this->LoadAll();
  const struct {
    StringView User, Password;
    bool AutoLogin;
    std::uint32_t Delay;
  } cases[] = {
      {u"ivy", u"wrong", false, ov::kMaxLoginDelayMs},  // a configured -1 is bounded
      {u"jay", u"wrong", false, 3000},
      {u"jay", u"pw", false, 0},
      {u"nobody", u"", true, 0},  // an automatic login is never held back
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    String reason;
    // A value that no case expects, so a delay left unwritten would fail the comparison, also in
    // the cases that want 0.
    std::uint32_t delay = 12345;
    AuthenticateUser(*this->State, c.User, c.Password, c.AutoLogin, u"127.0.0.1", reason, delay);
    // The delay is the caller's to wait out on a timer: no thread sleeps here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(delay, c.Delay) << ov::StringToUtf8(c.User);
  }
}

// A directory branch where a "\" and an escaped ",OU=" give crafted groups
// the keys of real ones: B\ig beside Big, and "Big,OU=Inner" beside the Big
// inside OU=Inner. Each user is in one group; only Own has a key of its own.
std::string SharedKeysLdif(const std::string& ou) {
  // Cuts the plain name out of the first component: for "OU=keys1,DC=x" the comma is at 8, so 8 -
  // 3 = 5 characters from position 3 give "keys1".
  std::string r = "dn: " + ou + "\nobjectClass: organizationalUnit\nou: " + ou.substr(3, ou.find(',') - 3) +
                  "\n\ndn: OU=Inner," + ou + "\nobjectClass: organizationalUnit\nou: Inner\n\n";
  // Pairs each user with the first part of its group's DN. In the resulting text \5C is an escaped
  // backslash and \, an escaped comma, so both stay inside the name instead of ending it.
  const std::pair<const char*, const char*> members[] = {{"real", "CN=Big,"},
                                                         {"crafted", "CN=B\\5Cig,"},
                                                         {"inner", "CN=Big,OU=Inner,"},
                                                         {"escaped", "CN=Big\\,OU=Inner,"},
                                                         {"solo", "CN=Own,"}};
  for (const auto& [user, group] : members)
    r += "dn: CN=" + std::string(user) + "," + ou + "\nobjectClass: user\ncn: " + user + "\nsn: " + user +
         "\nobjectCategory: person\nsAMAccountName: " + user + "\nuserPrincipalName: " + user +
         "@bulk.test\nprimaryGroupID: 1\n\n";
  // The same DN parts with the group's cn, which is written without DN escaping. The first strings
  // must equal those in members, since the loop below finds a group's users by comparing them.
  const std::pair<const char*, const char*> groups[] = {
      {"CN=Big,", "Big"}, {"CN=B\\5Cig,", "B\\ig"}, {"CN=Big,OU=Inner,", "Big"},
      {"CN=Big\\,OU=Inner,", "Big,OU=Inner"}, {"CN=Own,", "Own"}};
  for (const auto& [rdn, cn] : groups) {
    r += "dn: " + std::string(rdn) + ou + "\nobjectClass: group\ncn: " + cn + "\nobjectCategory: group\n";
    for (const auto& [user, group] : members)
      if (std::string(group) == rdn) r += "member: CN=" + std::string(user) + "," + ou + "\n";
    r += "\n";
  }
  return r;
}

// A role is never granted through a key that two groups share, whichever
// of them is the real one; once the key is unique again, it maps again.
TYPED_TEST(Authentication, GroupsSharingAKeyMapNoRole) {
  // Builds two pairs of groups with equal keys and one group with its own, maps roles to the three
  // keys, and checks permissions, role lists, delays and member lists. Then one group of the first
  // pair is deleted and the directory loaded again.
  const ov::test::LdapTestServer server = ov::test::ReadLdapTestServer();
  const std::string run = ov::test::UniqueTestName("keys");
  const std::string ou = "OU=" + run + "," + server.BulkBase;
  ov::test::LdapAdd(server, SharedKeysLdif(ou));
  this->PutTestDirectory(server, ou);
  const String base = u"/test/bulk/" + ov::Utf8ToString(run);
  this->Role(u"/Big", {{u"LDAPRole", Variant(base + u"/Big")}, {u"LoginDelay", Variant(3000)}});
  this->Role(u"/InnerBig", {{u"LDAPRole", Variant(base + u"/Inner/Big")}});
  this->Role(u"/Solo", {{u"LDAPRole", Variant(base + u"/Own")}});
  this->Object(u"/ForBig", u"/Big");
  this->Object(u"/ForInnerBig", u"/InnerBig");
  this->Object(u"/ForSolo", u"/Solo");
  this->LoadAll();
  auto& s = *this->State;
  // Loads the directory; the warnings of every load so far.
  const auto load = [&] {
    EXPECT_TRUE(this->Directory.LoadLDAPStructure(true)) << ov::StringToUtf8(this->Directory.GetMessage());
    std::vector<std::string> warnings;
    for (const String& line : this->Console.GetIntLog())
      if (line.find(u"share the key") != String::npos) warnings.push_back(ov::StringToUtf8(line));
    return warnings;
  };
  // Reads the roles out of the user document that CompileUserInformations builds, so the test sees
  // what a client would be told.
  const auto roles = [&](StringView user) {
    bool found = false;
    TovConfigTools doc;
    String root;
    EXPECT_TRUE(doc.ParseConfigString(CompileUserInformations(s, user, found), root, false));
    EXPECT_TRUE(found) << ov::StringToUtf8(user);
    return ov::StringToUtf8(doc.GetConfigParam(u"Roles").AsString());
  };
  const auto members = [&](StringView role) {
    TovConfigTools doc;
    String root;
    EXPECT_TRUE(doc.ParseConfigString(CompileRoleMembers(s, role, true, true, true), root, false));
    std::string names;
    for (const TovConfigPart& part : doc.ConfigList) names += ov::StringToUtf8(part.Value.AsString()) + ";";
    return names;
  };
  const auto may = [&](StringView user, StringView object) {
    return HasObjectPermission(s, user, s.Model.FindPermissionObject(object));
  };

  std::vector<std::string> warnings = load();
  ASSERT_EQ(warnings.size(), 2u) << ::testing::PrintToString(warnings);
  // One line per key, naming every group that has it.
  const std::string tail = "," + ou + "\"";
  const std::string key = ov::StringToUtf8(base);
  // The backslash that the LDIF wrote as \5C appears in the warning as a doubled backslash, which
  // takes four in the C++ literal.
  for (const std::string& part :
       {std::string("ldap groups \""), "\"CN=Big" + tail, "\"CN=B\\\\ig" + tail,
        " share the key \"" + key + "/Big\": no role is mapped through it until it is unique"})
    EXPECT_NE(warnings[0].find(part), std::string::npos) << part << " in " << warnings[0];
  for (const std::string& part :
       {"\"CN=Big,OU=Inner" + tail, "\"CN=Big\\,OU=Inner" + tail, " share the key \"" + key + "/Inner/Big\""})
    EXPECT_NE(warnings[1].find(part), std::string::npos) << part << " in " << warnings[1];
  const std::pair<StringView, StringView> ambiguous[] = {
      {u"real", u"/ForBig"}, {u"crafted", u"/ForBig"}, {u"inner", u"/ForInnerBig"}, {u"escaped", u"/ForInnerBig"}};
  for (const auto& [user, object] : ambiguous) {
    SCOPED_TRACE(ov::StringToUtf8(user));
    EXPECT_FALSE(may(user, object));
    EXPECT_EQ(roles(user), "");
    // The role's LoginDelay of 3000 must not reach the user either: an ambiguous mapping gives no
    // role, for good or ill.
    EXPECT_EQ(GetLoginDelay(s, user), 0u);
  }
  EXPECT_TRUE(may(u"solo", u"/ForSolo"));
  EXPECT_EQ(roles(u"solo"), "/Solo");
  EXPECT_EQ(members(u"/Big"), "");
  EXPECT_EQ(members(u"/InnerBig"), "");
  EXPECT_EQ(members(u"/Solo"), "solo@bulk.test;");
  // Warned of by the load, not by each look at the mapping.
  EXPECT_EQ(load().size(), 4u);

  // The crafted group gone, its key maps again; the other stays ambiguous.
  ov::test::LdapAdd(server, "dn: CN=B\\5Cig," + ou + "\nchangetype: delete\n\n");
  warnings = load();
  // The 4 from before plus one new warning, for the key that is still shared.
  ASSERT_EQ(warnings.size(), 5u) << ::testing::PrintToString(warnings);
  EXPECT_NE(warnings[4].find("/Inner/Big\""), std::string::npos) << warnings[4];
  EXPECT_TRUE(may(u"real", u"/ForBig"));
  EXPECT_EQ(roles(u"real"), "/Big");
  EXPECT_EQ(GetLoginDelay(s, u"real"), 3000u);
  EXPECT_EQ(members(u"/Big"), "real@bulk.test;");
  // The user crafted is still there, but the group that listed it is gone, so the now unique key
  // does not help it.
  EXPECT_FALSE(may(u"crafted", u"/ForBig"));
  EXPECT_FALSE(may(u"escaped", u"/ForInnerBig"));
}

}  // namespace
