// Sessions: register, heartbeat, release, expiry, persistence and restore.
#include "service/ovSessionManager.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/crypto/ovMD5.h"
#include "platform/ovClock.h"
#include "service/ovServiceFixture.h"
#include "support/ovTestTime.h"

namespace {

using namespace std::chrono_literals;
using ov::test::ServiceTest;
using ov::test::TestEngine;

constexpr StringView kNode = u"/orven/Permissions/Objects/Obj";

template <typename Tag>
class Sessions : protected ov::test::FakeClockFirst, public ServiceTest<Tag> {
 protected:
  Sessions() : FakeClockFirst(ov::test::Utc(2026, 3, 1, 12), 0xFFFFFFFFu - 500000u) {
    this->Role(u"/Users");
    this->Object(u"/Obj", u"/Users");
    this->Object(u"/Single", u"/Users", true);
    this->User(u"u", u"/Users");
    this->User(u"v", u"/Users");
    this->LoadAll();
  }
  bool Register(StringView object, StringView user, StringView host, StringView peer, String& token) {
    return RegisterSession(*this->State, object, user, host, peer, token, Message);
  }
  String Register(StringView user, StringView peer = u"10.0.0.1", String token = u"") {
    EXPECT_TRUE(Register(u"/Obj", user, peer, peer, token)) << ov::StringToUtf8(Message);
    return token;
  }
  int Active(StringView object = u"/Obj") {
    TovReadLock lock(this->State->Model.DataLock);
    return CountActiveSessions(*this->State, this->State->Model.FindPermissionObjectLocked(object));
  }
  String Message;
};
TYPED_TEST_SUITE(Sessions, ov::test::BothEngines, ov::test::EngineNames);

TYPED_TEST(Sessions, TheSameUserFromTheSameAddressReusesTheSlotWithANewToken) {
  const String first = this->Register(u"u");
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(this->Message, u"session successfully registered for user u and permission object /Obj");
  const String second = this->Register(u"u");
  EXPECT_NE(first, second);
  EXPECT_EQ(this->Active(), 1);
  EXPECT_FALSE(UpdateSession(*this->State, first, this->Message));
  EXPECT_EQ(this->Message, u"session " + first + u" not found");
  EXPECT_TRUE(UpdateSession(*this->State, second, this->Message));
  EXPECT_EQ(this->Message, u"session " + second + u" successfully updated");
  // From another address the same user gets a second session.
  this->Register(u"u", u"10.0.0.2");
  EXPECT_EQ(this->Active(), 2);
}

TYPED_TEST(Sessions, AnActiveTokenIsKeptAndAStaleOneReplaced) {
  const String token = this->Register(u"u");
  this->Clock.Advance(60s);
  EXPECT_EQ(this->Register(u"u", u"10.9.9.9", token), token);
  EXPECT_EQ(this->Active(), 1);
  {
    TovReadLock lock(this->State->Model.DataLock);
    const auto& object = this->State->Model.PermissionObjects[this->State->Model.FindPermissionObjectLocked(u"/Obj")];
    EXPECT_NEAR(object.Sessions[0].Date, Now(), 1.0 / 86400);
    EXPECT_EQ(object.Sessions[0].Host, u"10.9.9.9");
  }
  ASSERT_TRUE(ReleaseSession(*this->State, u"/Obj", u"", token, this->Message));
  EXPECT_NE(this->Register(u"u", u"10.0.0.1", token), token);
}

TYPED_TEST(Sessions, RefusalsGiveTheirMessages) {
  String token;
  struct Case {
    StringView Object, User, Host, Message;
  };
  for (const Case& c : {Case{u"/Nowhere", u"u", u"h", u"requested permission object /Nowhere not found"},
                        Case{u"Obj", u"nobody", u"h", u"user nobody has no permission for requested object /Obj"},
                        Case{u"/Obj", u"u\r\nx", u"h", u"line breaks are not allowed in user, host or token"},
                        Case{u"/Obj", u"u", u"h\n", u"line breaks are not allowed in user, host or token"}}) {
    token.clear();
    EXPECT_FALSE(this->Register(c.Object, c.User, c.Host, u"10.0.0.1", token));
    EXPECT_EQ(this->Message, c.Message);
  }
  token = u"AB\rCD";
  EXPECT_FALSE(this->Register(u"/Obj", u"u", u"h", u"10.0.0.1", token));
  EXPECT_EQ(this->Active(), 0);
  EXPECT_FALSE(ReleaseSession(*this->State, u"/Obj", u"u", u"NOSUCHTOKEN", this->Message));
  EXPECT_EQ(this->Message, u"session NOSUCHTOKEN not found");
}

TYPED_TEST(Sessions, ASingleInstanceObjectHasOneHolder) {
  String holder;
  ASSERT_TRUE(this->Register(u"/Single", u"u", u"h1", u"10.0.0.1", holder));
  String other;
  EXPECT_FALSE(this->Register(u"/Single", u"v", u"h2", u"10.0.0.2", other));
  EXPECT_EQ(this->Message, u"requested permission object /Single is in use");
  String again = holder;
  EXPECT_TRUE(this->Register(u"/Single", u"u", u"h1", u"10.0.0.1", again));
  EXPECT_EQ(again, holder);
  EXPECT_EQ(this->Active(u"/Single"), 1);
}

TYPED_TEST(Sessions, ReleaseNeedsOnlyTheToken) {
  const String token = this->Register(u"u");
  EXPECT_TRUE(ReleaseSession(*this->State, u"Obj/", u"v", token, this->Message));
  EXPECT_EQ(this->Message, u"permission object /Obj successfully released");
  EXPECT_EQ(this->Active(), 0);
  EXPECT_EQ(this->Stored(kNode, u"SessionToken"), u"");
}

TYPED_TEST(Sessions, ALongerTokenIsRefusedEverywhere) {
  const String token = this->Register(u"u");
  const String longer = token + u"X";
  EXPECT_FALSE(UpdateSession(*this->State, longer, this->Message));
  EXPECT_EQ(this->Message, u"session " + longer + u" not found");
  String again = longer;
  EXPECT_FALSE(this->Register(u"/Obj", u"u", u"10.0.0.5", u"10.0.0.5", again));
  EXPECT_EQ(this->Message, u"session " + longer + u" not found");
  EXPECT_FALSE(ReleaseSession(*this->State, u"/Obj", u"u", longer, this->Message));
  EXPECT_EQ(this->Message, u"session " + longer + u" not found");
  // The session itself is untouched.
  EXPECT_EQ(this->Active(), 1);
  EXPECT_TRUE(UpdateSession(*this->State, token, this->Message));
}

TYPED_TEST(Sessions, ExpiryAfter1860IdleSecondsAcrossATickWrap) {
  const String kept = this->Register(u"u");
  const String idle = this->Register(u"v");
  this->Clock.Advance(1000s);  // the tick count wraps past zero here
  ASSERT_TRUE(UpdateSession(*this->State, kept, this->Message));
  this->Clock.Advance(860s + 999ms);  // idle: 1,860.999 s
  CheckSessionTimeOuts(*this->State);
  EXPECT_EQ(this->Active(), 2);
  this->Clock.Advance(1ms);  // idle: 1,861 s
  CheckSessionTimeOuts(*this->State);
  EXPECT_EQ(this->Active(), 1);
  EXPECT_EQ(this->Stored(kNode, u"SessionToken"), kept);
  EXPECT_FALSE(UpdateSession(*this->State, idle, this->Message));
}

TYPED_TEST(Sessions, PersistedLinesWithTheirHash) {
  const String a = this->Register(u"u", u"10.0.0.1");
  String b;
  ASSERT_TRUE(this->Register(u"/Obj", u"v", u"", u"10.0.0.2", b));  // an empty host
  EXPECT_EQ(this->Stored(kNode, u"SessionUser"), u"u\r\nv");
  EXPECT_EQ(this->Stored(kNode, u"SessionHost"), u"10.0.0.1\r\n");
  EXPECT_EQ(this->Stored(kNode, u"SessionToken"), a + u"\r\n" + b);
  EXPECT_EQ(this->Stored(kNode, u"SessionDate"), u"2026-03-01 " + TovDateTime::DateTimeToISOStr(Now()).substr(11) +
                                                     u"\r\n" + TovDateTime::DateTimeToISOStr(Now()));
  const auto hash = [](StringView text) {
    return ov::AnsiToString(
        TovMD5::GetMD5FromString(ov::StringToAnsi(text) + "q7x2kmwp0trn4zjd8hcy5lav1esg6uob3fi9nqx7wk2pmt0rzjd"));
  };
  EXPECT_EQ(this->Stored(kNode, u"SessionHash"), hash(u"u10.0.0.1" + a) + u"\r\n" + hash(u"v" + b));
  // The other object holds the five values empty once it was written.
  String t = a;
  ASSERT_TRUE(this->Register(u"/Single", u"u", u"h", u"h", t));
  ASSERT_TRUE(ReleaseSession(*this->State, u"/Single", u"u", t, this->Message));
  EXPECT_EQ(this->Stored(u"/orven/Permissions/Objects/Single", u"SessionHash"), u"");
}

TYPED_TEST(Sessions, ARestartRestoresSessionsAndDiscardsEditedOnes) {
  const String a = this->Register(u"u", u"10.0.0.1");
  String b;
  ASSERT_TRUE(this->Register(u"/Obj", u"v", u"", u"10.0.0.2", b));
  const String c = this->Register(u"v", u"10.0.0.3");
  ASSERT_TRUE(this->Cm->SetConfigValue(kNode, u"SessionUser", Variant(u"u\r\nv\r\nmallory")));
  this->Start();
  this->Clock.Advance(3000s);
  this->LoadAll();
  EXPECT_EQ(this->Active(), 2);
  EXPECT_TRUE(UpdateSession(*this->State, a, this->Message));
  EXPECT_TRUE(UpdateSession(*this->State, b, this->Message));  // restored with its empty host
  EXPECT_FALSE(UpdateSession(*this->State, c, this->Message));
  // Restored sessions count from the restart, not from their registration.
  this->Clock.Advance(1861s);
  CheckSessionTimeOuts(*this->State);
  EXPECT_EQ(this->Active(), 0);
}

TYPED_TEST(Sessions, AFailedWriteUndoesTheChange) {
  const String kept = this->Register(u"u");
  this->PoisonSessionWrites();
  String token;
  EXPECT_FALSE(this->Register(u"/Obj", u"v", u"h", u"10.0.0.7", token));
  EXPECT_NE(this->Message.find(u"disk full"), String::npos) << ov::StringToUtf8(this->Message);
  EXPECT_EQ(this->Active(), 1);
  EXPECT_FALSE(UpdateSession(*this->State, token, this->Message));
  EXPECT_FALSE(ReleaseSession(*this->State, u"/Obj", u"u", kept, this->Message));
  EXPECT_EQ(this->Active(), 1);
  EXPECT_TRUE(UpdateSession(*this->State, kept, this->Message));
  this->Unpoison();
  EXPECT_TRUE(ReleaseSession(*this->State, u"/Obj", u"u", kept, this->Message));
  EXPECT_EQ(this->Stored(kNode, u"SessionToken"), u"");
}

TYPED_TEST(Sessions, ASessionReleasedWhileALoadReadsStaysReleased) {
  const String token = this->Register(u"u");
  // The loader's read, stamped, before the release reaches the tree.
  const std::uint64_t stamp = this->State->NextSessionStamp();
  TProperties values;
  ASSERT_TRUE(this->Cm->GetNodeProperties(kNode, values, true, false, false, u"", "", false, true, false));
  ASSERT_TRUE(ReleaseSession(*this->State, u"/Obj", u"u", token, this->Message));
  {
    TovWriteLock lock(this->State->Model.DataLock);
    RestoreSessions(*this->State, this->State->Model.FindPermissionObjectLocked(u"/Obj"), values, stamp);
  }
  EXPECT_EQ(this->Active(), 0);
  // Read after the release, the tree agrees and nothing comes back either.
  ASSERT_TRUE(LoadPermissionObjects(*this->State));
  EXPECT_EQ(this->Active(), 0);
}

}  // namespace
