// Permission checks, password digests, login delays and the login decision.
#include "service/ovAuthentication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/crypto/ovMD5.h"
#include "service/ovServiceFixture.h"

namespace {

using ov::test::ServiceTest;

template <typename Tag>
using Authentication = ServiceTest<Tag>;
TYPED_TEST_SUITE(Authentication, ov::test::BothEngines, ov::test::EngineNames);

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
  for (const Case& c : {Case{1, 0, true}, Case{2, 0, false}, Case{1, 2, true}, Case{3, 2, true}, Case{4, 2, false},
                        Case{101, 100, true}, Case{102, 100, false}, Case{1, -5, true}, Case{2, -5, false},
                        Case{10001, 2000000000, true}, Case{10002, 2000000000, false}})
    EXPECT_EQ(ov::DigestMatches(u"secret", "salt", Digest(u"secret", "salt", c.Rounds), c.MaxHashDepth), c.Match)
        << c.Rounds << " rounds, depth " << c.MaxHashDepth;
  String tolower;
  for (Char c : Digest(u"secret", "salt", 1)) tolower += (c >= u'A' && c <= u'Z') ? Char(c + 32) : c;
  EXPECT_FALSE(ov::DigestMatches(u"secret", "salt", tolower, 100));
  EXPECT_FALSE(ov::DigestMatches(u"", "", u"nil", 100));
}

TYPED_TEST(Authentication, PermissionThroughActiveRolesAndWholeEntries) {
  this->Role(u"/Users");
  this->Role(u"/Admins");
  this->Put(u"/orven/Permissions/Roles/Frozen", {{u"Locked", Variant(true)}});
  this->Object(u"/Both", u"/Admins,/Users");
  this->Object(u"/Admin", u"/Admins,/PowerUsers");
  this->Object(u"/SalesOnly", u"/Sales/Users");
  this->Object(u"/FrozenObject", u"/Frozen");
  this->User(u"u", u"/Users");
  this->User(u"f", u"/Frozen");
  this->LoadAll();
  auto& s = *this->State;
  const auto may = [&](StringView user, StringView object) {
    return HasObjectPermission(s, user, FindPermissionObject(s, object));
  };
  EXPECT_TRUE(may(u"u", u"/Both"));
  EXPECT_TRUE(may(u" U ", u"/Both"));
  EXPECT_FALSE(may(u"u", u"/Admin"));
  EXPECT_FALSE(may(u"u", u"/SalesOnly"));  // /Users is no entry of /Sales/Users
  EXPECT_FALSE(may(u"f", u"/FrozenObject"));  // a locked role grants nothing
  EXPECT_FALSE(may(u"", u"/Both"));
  EXPECT_FALSE(may(u"nobody", u"/Both"));
  EXPECT_FALSE(HasObjectPermission(s, u"u", -1));
}

TYPED_TEST(Authentication, PasswordsAndDelays) {
  this->Role(u"/Slow", {{u"LoginDelay", Variant(3000)}});
  this->Role(u"/Slower", {{u"LoginDelay", Variant(-1)}});
  this->Role(u"/Quick", {{u"LoginDelay", Variant(1000)}});
  this->User(u"erin", u"/Slow,/Quick",
             {{u"Password", Variant(Digest(u"pw", "NaCl", 2))}, {u"Salt", Variant(u"NaCl")}, {u"eMail", Variant(u"e@x.org")}});
  this->User(u"frank", u"/Slower");
  this->Put(u"/orven/Software/Basics/LDAP", {{u"MaxHashDepth", Variant(1)}});
  this->LoadAll();
  auto& s = *this->State;
  EXPECT_TRUE(CheckPassword(s, u"erin", u"pw"));
  EXPECT_TRUE(CheckPassword(s, u"E@X.ORG", u"pw"));
  EXPECT_FALSE(CheckPassword(s, u"erin", u"PW"));
  EXPECT_FALSE(CheckPassword(s, u"frank", u""));  // no "Password": "nil"
  EXPECT_EQ(GetLoginDelay(s, u"erin"), 3000u);
  EXPECT_EQ(GetLoginDelay(s, u"frank"), 0xFFFFFFFFu);
  EXPECT_EQ(GetLoginDelay(s, u"nobody"), 0u);
}

TYPED_TEST(Authentication, LoginDecisions) {
  this->Role(u"/Users");
  this->User(u"gina", u"/Users", {{u"Password", Variant(Digest(u"pw", "", 1))}});
  this->LoadAll();
  auto& s = *this->State;
  String reason;
  std::uint32_t delay = 1;
  EXPECT_TRUE(AuthenticateUser(s, u" gina ", u"pw\t", false, u"127.0.0.1", reason, delay));
  EXPECT_EQ(delay, 0u);
  EXPECT_TRUE(AuthenticateUser(s, u"gina", u"", true, u"127.0.0.1", reason, delay));
  struct Case {
    StringView User, Password;
    bool AutoLogin;
    StringView Reason;
  };
  for (const Case& c : {Case{u"", u"pw", false, u"bad user name"}, Case{u"gina", u"wrong", false, u"access denied for user gina"},
                        Case{u"hal", u"pw", false, u"user hal not found"}, Case{u"hal", u"", true, u"user hal not found"}}) {
    EXPECT_FALSE(AuthenticateUser(s, c.User, c.Password, c.AutoLogin, u"127.0.0.1", reason, delay));
    EXPECT_EQ(reason, c.Reason);
  }
  this->Put(u"/orven/Software/orven kel daemon/Basics", {{u"AutoLoginEnabled", Variant(false)}});
  LoadServiceConfiguration(s);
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
    std::uint32_t delay = 12345;
    AuthenticateUser(*this->State, c.User, c.Password, c.AutoLogin, u"127.0.0.1", reason, delay);
    // The delay is the caller's to wait out on a timer: no thread sleeps here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(delay, c.Delay) << ov::StringToUtf8(c.User);
  }
}

}  // namespace
