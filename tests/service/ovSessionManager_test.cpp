// Sessions: register, heartbeat, release, expiry, persistence and restore.
#include "service/ovSessionManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "base/crypto/ovMD5.h"
#include "base/system/ovDateTime.h"
#include "base/system/ovToolsEvo2.h"
#include "platform/ovClock.h"
#include "service/ovServiceFixture.h"
#include "support/ovTestTime.h"

namespace {

using namespace std::chrono_literals;
using ov::test::ServiceTest;
using ov::test::TestEngine;

constexpr StringView kNode = u"/orven/Permissions/Objects/Obj";

// The hash a persisted line must carry: MD5 over user, host and token, joined without separators,
// plus a fixed suffix. The expected lines below are built with it, so it has to stay in step with
// what the daemon writes.
String Hash(StringView text) {
  return ov::AnsiToString(
      TovMD5::GetMD5FromString(ov::StringToAnsi(text) + "q7x2kmwp0trn4zjd8hcy5lav1esg6uob3fi9nqx7wk2pmt0rzjd"));
}

// Lines joined as the persisted values join them.
String Joined(const std::vector<String>& lines) {
  String text;
  // The break goes between lines and never after the last. {"a", ""} gives "a" and a break, which
  // reads back as two lines, while an empty list and a list of one empty line both give an empty
  // text.
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? u"\r\n" : u"") + lines[i];
  return text;
}

// Sessions on a small model: one ordinary object, one single-instance object and two users, with
// the clock under the test's control. FakeClockFirst is the first base because bases are built in
// the order they are listed: the clock must be in place before ServiceTest sets up anything that
// reads the time.
template <typename Tag>
class Sessions : protected ov::test::FakeClockFirst, public ServiceTest<Tag> {
 protected:
  // The tick count starts 500,000 milliseconds below its 32-bit maximum, so a test that advances
  // by a little more than 500 seconds crosses the wrap.
  Sessions() : FakeClockFirst(ov::test::Utc(2026, 3, 1, 12), 0xFFFFFFFFu - 500000u) {
    this->Role(u"/Users");
    this->Object(u"/Obj", u"/Users");
    this->Object(u"/Single", u"/Users", true);
    this->User(u"u", u"/Users");
    this->User(u"v", u"/Users");
    this->LoadAll();
  }
  // The token goes in and out: the caller's token, or an empty one, goes in, and the one in force
  // comes out. The outcome text lands in Message.
  bool Register(StringView object, StringView user, StringView host, StringView peer, String& token) {
    return RegisterSession(*this->State, object, user, host, peer, token, Message);
  }
  // The peer address also serves as the host. A refusal is reported with EXPECT and not ASSERT,
  // because the ASSERT macros cannot be used in a function that returns a value.
  String Register(StringView user, StringView peer = u"10.0.0.1", String token = u"") {
    EXPECT_TRUE(Register(u"/Obj", user, peer, peer, token)) << ov::StringToUtf8(Message);
    return token;
  }
  int Active(StringView object = u"/Obj") { return Active(*this->State, object); }
  static int Active(TovDaemonState& state, StringView object) {
    // The index is looked up and used under one read lock, so that no reload can change the model
    // in between.
    TovReadLock lock(state.Model.DataLock);
    return CountActiveSessions(state, state.Model.FindPermissionObjectLocked(object));
  }
  // The tokens the tree holds for the object Key, in their order.
  std::vector<String> StoredTokens(StringView key = u"/Obj") {
    return ov::SplitLines(this->Stored(u"/orven/Permissions/Objects" + String(key), u"SessionToken"));
  }
  // Writes the five values of the object Key by hand: one line per entry of
  // Lines (user, host, token), each with its hash unless Hashes says otherwise.
  void StoreLines(StringView key, const std::vector<std::array<String, 3>>& lines, std::vector<String> hashes = {}) {
    std::vector<String> users, hosts, dates, tokens;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      users.push_back(lines[i][0]);
      hosts.push_back(lines[i][1]);
      // A month before the start of the fake clock. Restored sessions count their idle time from
      // the restore, so the old date does not make them expire.
      dates.push_back(u"2026-02-01 08:00:00");
      tokens.push_back(lines[i][2]);
      // Given hashes cover the first lines and the others are computed. With one given hash and
      // three lines, i = 0 keeps it, and i = 1 and i = 2 each append one. The size equals i
      // whenever a hash is appended, so it lands on its own line.
      if (hashes.size() <= i) hashes.push_back(Hash(lines[i][0] + lines[i][1] + lines[i][2]));
    }
    // The five values belong together by line number, so each must be written with the same number
    // of lines.
    this->Put(u"/orven/Permissions/Objects" + String(key), {{u"SessionUser", Variant(Joined(users))},
                                                            {u"SessionHost", Variant(Joined(hosts))},
                                                            {u"SessionDate", Variant(Joined(dates))},
                                                            {u"SessionToken", Variant(Joined(tokens))},
                                                            {u"SessionHash", Variant(Joined(hashes))}});
  }
  // A second daemon on the same database with the owner number Owner, its
  // model loaded.
  struct Peer {
    std::unique_ptr<TovConfigManager> Cm;
    // Declared after Cm and therefore destroyed before it, since the state holds a plain pointer
    // to the manager.
    std::unique_ptr<TovDaemonState> State;
  };
  Peer OtherDaemon(std::uint16_t owner) {
    Peer peer{this->Open(), std::make_unique<TovDaemonState>()};
    peer.Cm->RaiseExceptions = true;
    // The console and the directory are those of the first daemon, so Logged counts the lines of
    // both.
    peer.State->ConsoleTools = &this->Console;
    peer.State->ConfigManager = peer.Cm.get();
    peer.State->LDAPManager = &this->Directory;
    // Set before the objects are loaded, because that load restores only the sessions belonging to
    // this owner.
    peer.State->SessionOwner = owner;
    LoadServiceConfiguration(*peer.State);
    EXPECT_TRUE(LoadPermissionObjects(*peer.State));
    EXPECT_TRUE(LoadRoles(*peer.State));
    EXPECT_TRUE(LoadUsers(*peer.State));
    return peer;
  }
  // The log lines so far that hold Text.
  long Logged(const std::string& text) {
    const auto lines = this->Console.GetIntLog();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const String& l) { return ov::StringToUtf8(l).find(text) != std::string::npos; });
  }
  // The text of the last call, overwritten by each one; the tests pass it to the update and
  // release calls too.
  String Message;
};
TYPED_TEST_SUITE(Sessions, ov::test::BothEngines, ov::test::EngineNames);

// Without a token, a slot is found by user and address. The second registration takes over the
// slot of the first, and the first token is dead from then on.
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
  // An active token identifies its session on its own: it is kept although the address is new, and
  // the session takes over the new host and a fresh date.
  EXPECT_EQ(this->Register(u"u", u"10.9.9.9", token), token);
  EXPECT_EQ(this->Active(), 1);
  {
    // The block ends the read lock before the release below, which has to change the model.
    TovReadLock lock(this->State->Model.DataLock);
    const auto& object = this->State->Model.PermissionObjects[this->State->Model.FindPermissionObjectLocked(u"/Obj")];
    // Dates count in days, so 1.0 / 86400 is one second. The clock moved 60 seconds since the
    // registration, so a date that was not renewed would fail.
    EXPECT_NEAR(object.Sessions[0].Date, Now(), 1.0 / 86400);
    EXPECT_EQ(object.Sessions[0].Host, u"10.9.9.9");
  }
  ASSERT_TRUE(ReleaseSession(*this->State, u"/Obj", u"", token, this->Message));
  // A token that has been released is not brought back to life: the caller is registered, but
  // under a new one.
  EXPECT_NE(this->Register(u"u", u"10.0.0.1", token), token);
}

// Line breaks are refused because users, hosts and tokens are persisted one per line; a break
// inside one would shift the lines after it against the other values. The second case names the
// object without its slash, and the message shows the completed key.
TYPED_TEST(Sessions, RefusalsGiveTheirMessages) {
  String token;
  struct Case {
    StringView Object, User, Host, Message;
  };
  for (const Case& c : {Case{u"/Nowhere", u"u", u"h", u"requested permission object /Nowhere not found"},
                        Case{u"Obj", u"nobody", u"h", u"user nobody has no permission for requested object /Obj"},
                        Case{u"/Obj", u"u\r\nx", u"h", u"line breaks are not allowed in user, host or token"},
                        Case{u"/Obj", u"u", u"h\n", u"line breaks are not allowed in user, host or token"}}) {
    // A token left over from the case before would go into the next registration as the caller's
    // own.
    token.clear();
    EXPECT_FALSE(this->Register(c.Object, c.User, c.Host, u"10.0.0.1", token));
    EXPECT_EQ(this->Message, c.Message);
  }
  // A carriage return alone is enough to be refused, since it ends a line when the stored values
  // are split.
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
  // A copy, because the call may overwrite the token it is given and holder is needed for the
  // comparison.
  String again = holder;
  EXPECT_TRUE(this->Register(u"/Single", u"u", u"h1", u"10.0.0.1", again));
  EXPECT_EQ(again, holder);
  EXPECT_EQ(this->Active(u"/Single"), 1);
}

// The session was registered by u and is released in the name of v, so the user is not compared.
// The key may also lack its leading slash or carry a trailing one.
TYPED_TEST(Sessions, ReleaseNeedsOnlyTheToken) {
  const String token = this->Register(u"u");
  EXPECT_TRUE(ReleaseSession(*this->State, u"Obj/", u"v", token, this->Message));
  EXPECT_EQ(this->Message, u"permission object /Obj successfully released");
  EXPECT_EQ(this->Active(), 0);
  // Empty, not absent: the last release writes the values with no lines in them.
  EXPECT_EQ(this->Stored(kNode, u"SessionToken"), u"");
}

// Tokens are compared over their full length, so a valid token with one more character matches
// nothing.
TYPED_TEST(Sessions, ALongerTokenIsRefusedEverywhere) {
  const String token = this->Register(u"u");
  const String longer = token + u"X";
  EXPECT_FALSE(UpdateSession(*this->State, longer, this->Message));
  EXPECT_EQ(this->Message, u"session " + longer + u" not found");
  String again = longer;
  // Unlike a stale token, which is replaced by a new one, a token of the wrong length makes the
  // registration fail.
  EXPECT_FALSE(this->Register(u"/Obj", u"u", u"10.0.0.5", u"10.0.0.5", again));
  EXPECT_EQ(this->Message, u"session " + longer + u" not found");
  EXPECT_FALSE(ReleaseSession(*this->State, u"/Obj", u"u", longer, this->Message));
  EXPECT_EQ(this->Message, u"session " + longer + u" not found");
  // The session itself is untouched.
  EXPECT_EQ(this->Active(), 1);
  EXPECT_TRUE(UpdateSession(*this->State, token, this->Message));
}

// A session expires once more than 1860 whole seconds have passed since its last sign of life. The
// tick count starts at 4294467295 and stands at 499999 after the first 1000 seconds, so the idle
// time must be taken as an unsigned difference. At 1860.999 seconds the idle session still stands,
// and one millisecond later it goes. The other one is then only 861 seconds idle.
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
  // The trailing break is the empty host of the second session. Without it the values would no
  // longer have the same number of lines.
  EXPECT_EQ(this->Stored(kNode, u"SessionHost"), u"10.0.0.1\r\n");
  EXPECT_EQ(this->Stored(kNode, u"SessionToken"), a + u"\r\n" + b);
  // The date of the first line is spelled out and only its time of day, from position 11 on, comes
  // from the formatter. A wrong day in the stored text is thus noticed.
  EXPECT_EQ(this->Stored(kNode, u"SessionDate"), u"2026-03-01 " + TovDateTime::DateTimeToISOStr(Now()).substr(11) +
                                                     u"\r\n" + TovDateTime::DateTimeToISOStr(Now()));
  EXPECT_EQ(this->Stored(kNode, u"SessionHash"), Hash(u"u10.0.0.1" + a) + u"\r\n" + Hash(u"v" + b));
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
  // Only the third name changes. Its stored hash was made over v, the host and the token, so it no
  // longer fits and that session alone is discarded.
  ASSERT_TRUE(this->Cm->SetConfigValue(kNode, u"SessionUser", Variant(u"u\r\nv\r\nmallory")));
  this->Start();
  // Longer than the idle limit and placed before the load, so sessions counted from their
  // registration would already be due.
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

// A change counts only once the tree holds it. When the write fails, the new session is taken out
// of memory again and the released one is put back, so memory and tree still agree and the same
// release succeeds later.
TYPED_TEST(Sessions, AFailedWriteUndoesTheChange) {
  const String kept = this->Register(u"u");
  this->PoisonSessionWrites();
  String token;
  EXPECT_FALSE(this->Register(u"/Obj", u"v", u"h", u"10.0.0.7", token));
  EXPECT_NE(this->Message.find(u"disk full"), String::npos) << ov::StringToUtf8(this->Message);
  EXPECT_EQ(this->Active(), 1);
  // Whatever the failed call left in token, no session may answer to it.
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
    // The index is found and the sessions are restored under one write lock, as the restore
    // changes the object.
    TovWriteLock lock(this->State->Model.DataLock);
    RestoreSessions(*this->State, this->State->Model.FindPermissionObjectLocked(u"/Obj"), values, stamp);
  }
  EXPECT_EQ(this->Active(), 0);
  // Read after the release, the tree agrees and nothing comes back either.
  ASSERT_TRUE(LoadPermissionObjects(*this->State));
  EXPECT_EQ(this->Active(), 0);
}

TYPED_TEST(Sessions, FreedSlotsAreTakenLowestFirst) {
  std::vector<String> tokens;
  for (int i = 0; i < 6; ++i) tokens.push_back(this->Register(u"u", u"10.0.1." + ov::IntToStr(i)));
  // Slot 4 is freed first, yet the next registration takes slot 2 and only the one after it slot
  // 4.
  for (const int i : {4, 2}) ASSERT_TRUE(ReleaseSession(*this->State, u"/Obj", u"u", tokens[i], this->Message));
  tokens[2] = this->Register(u"v", u"10.0.2.1");
  tokens[4] = this->Register(u"v", u"10.0.2.2");
  // The tree holds the slots in order: the new sessions where the released ones were.
  EXPECT_EQ(this->StoredTokens(), tokens);
  // Found again by user and address: that slot, not a new one.
  const String again = this->Register(u"v", u"10.0.2.1");
  // The token at position 2 has changed while the number of sessions has not, so the slot was
  // taken over in place.
  EXPECT_EQ(this->StoredTokens()[2], again);
  EXPECT_EQ(this->Active(), 6);
}

TYPED_TEST(Sessions, AUserOrHostAbove1024CharactersIsRefusedAndNothingStored) {
  const String longest(ov::kMaxSessionTextLength, u'x'), longer = longest + u"x";
  struct Case {
    String User, Host;
    bool Ok;
  };
  // The limit is inclusive: 1025 characters are refused, for the user as for the host, and 1024
  // are accepted for both at once.
  for (const Case& c : {Case{longer, u"h", false}, Case{u"u", longer, false}, Case{longest, longest, true}}) {
    String token;
    this->Role(u"/Users");
    // The long name is made a real user with the right role first, so that only the length can be
    // the reason for a refusal.
    this->User(c.User, u"/Users");
    ASSERT_TRUE(LoadUsers(*this->State));
    EXPECT_EQ(this->Register(u"/Obj", c.User, c.Host, u"10.0.0.9", token), c.Ok) << ov::StringToUtf8(this->Message);
    if (!c.Ok) {
      EXPECT_EQ(this->Message, u"user or host above 1024 characters");
    }
  }
  EXPECT_EQ(this->Active(), 1);
  EXPECT_EQ(this->StoredTokens().size(), 1u);
  EXPECT_EQ(this->Stored(kNode, u"SessionHost"), longest);
}

// A deactivated object's sessions are freed with it: they no longer count
// toward the daemon's bound, answer no heartbeat, and are not written; the
// node made again starts without them.
TYPED_TEST(Sessions, ADeactivatedObjectsSessionsNoLongerCountTowardTheBound) {
  this->Object(u"/Gone", u"/Users");
  ASSERT_TRUE(LoadPermissionObjects(*this->State));
  // Both places are then taken on /Gone, so the refusal on /Obj comes from the daemon-wide bound
  // and not from that of an object.
  this->State->MaxSessions = 2;
  String gone[2], token;
  ASSERT_TRUE(this->Register(u"/Gone", u"u", u"h1", u"10.0.0.1", gone[0])) << ov::StringToUtf8(this->Message);
  ASSERT_TRUE(this->Register(u"/Gone", u"v", u"h2", u"10.0.0.2", gone[1])) << ov::StringToUtf8(this->Message);
  EXPECT_FALSE(this->Register(u"/Obj", u"u", u"h3", u"10.0.0.3", token));
  EXPECT_EQ(this->Message, u"the server holds 2 sessions - no more are allowed");

  ASSERT_TRUE(this->Cm->DeleteConfigTree(u"/orven/Permissions/Objects/Gone"));
  ASSERT_TRUE(LoadPermissionObjects(*this->State));
  EXPECT_EQ(this->State->Model.FindPermissionObject(u"/Gone"), -1);
  {
    TovReadLock lock(this->State->Model.DataLock);
    // The daemon-wide count has to drop with the object. If it stayed at 2, the next two
    // registrations would be refused.
    EXPECT_EQ(this->State->Model.ActiveSessions, 0u);
  }
  for (const String& t : gone) EXPECT_FALSE(UpdateSession(*this->State, t, this->Message));
  const String first = this->Register(u"u", u"10.0.0.3");
  this->Register(u"v", u"10.0.0.4");
  EXPECT_EQ(this->StoredTokens().size(), 2u);
  // The write for /Obj did not bring the deleted node back.
  EXPECT_EQ(this->Stored(u"/orven/Permissions/Objects/Gone", u"SessionToken"), u"<none>");

  this->Object(u"/Gone", u"/Users");
  ASSERT_TRUE(LoadPermissionObjects(*this->State));
  // The key is the same, but the sessions held before the deletion must not reappear under it.
  EXPECT_EQ(this->Active(u"/Gone"), 0);
  EXPECT_TRUE(UpdateSession(*this->State, first, this->Message)) << ov::StringToUtf8(this->Message);
}

TYPED_TEST(Sessions, BoundsOfSessionsRefuseWithAWarningAMinute) {
  this->Object(u"/Third", u"/Users");
  ASSERT_TRUE(LoadPermissionObjects(*this->State));
  // The object bound is the lower one, so /Obj fills up first; a third session on /Single then
  // reaches the daemon-wide bound.
  this->State->MaxObjectSessions = 2;
  this->State->MaxSessions = 3;
  const String a = this->Register(u"u", u"10.0.0.1");
  this->Register(u"u", u"10.0.0.2");
  const std::string objectFull =
      "session table of permission object /Obj is full (2 sessions) - further sessions are refused";
  String token;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(this->Register(u"/Obj", u"v", u"h", u"10.0.0.3", token));
    EXPECT_EQ(this->Message, u"requested permission object /Obj holds 2 sessions - no more are allowed");
  }
  // Three refusals, one warning: the log line is limited by time, while each caller still gets its
  // message.
  EXPECT_EQ(this->Logged(objectFull), 1);
  // Taking over a slot of the same user and address needs no room.
  EXPECT_NE(this->Register(u"u", u"10.0.0.1"), a);
  ASSERT_TRUE(this->Register(u"/Single", u"u", u"h", u"10.0.0.3", token));
  // Token holds the session on /Single here and is passed in on purpose: the refusal must leave it
  // unchanged, which the heartbeat further down relies on.
  EXPECT_FALSE(this->Register(u"/Third", u"u", u"h", u"10.0.0.3", token));
  EXPECT_EQ(this->Message, u"the server holds 3 sessions - no more are allowed");
  // One warning a minute, whichever bound.
  EXPECT_EQ(this->Logged("session table is full"), 0);
  this->Clock.Advance(60s);
  EXPECT_FALSE(this->Register(u"/Third", u"u", u"h", u"10.0.0.3", token));
  // A full minute after the first warning the next refusal logs again, now naming the daemon-wide
  // bound.
  EXPECT_EQ(this->Logged("session table is full (3 sessions) - further sessions are refused"), 1);
  // Refusals are told, not logged one by one.
  EXPECT_EQ(this->Logged("no more are allowed"), 0);
  EXPECT_EQ(this->Stored(u"/orven/Permissions/Objects/Third", u"SessionToken"), u"<none>");
  // A refused caller keeps its token: here the one of its session on /Single.
  EXPECT_TRUE(UpdateSession(*this->State, token, this->Message));
  // A release makes room again.
  ASSERT_TRUE(ReleaseSession(*this->State, u"/Single", u"u", token, this->Message));
  EXPECT_TRUE(this->Register(u"/Third", u"u", u"h", u"10.0.0.3", token)) << ov::StringToUtf8(this->Message);

  // A restart restores up to the bound; the rest is dropped at the next write.
  this->Start();
  // Set between the restart and the load, because the load is what restores the sessions and
  // applies the bound.
  this->State->MaxObjectSessions = 1;
  this->LoadAll();
  EXPECT_EQ(this->Active(), 1);
  EXPECT_EQ(this->Active(u"/Third"), 1);
  const std::vector<String> before = this->StoredTokens();
  // The tree still has both lines: a load only reads, so the line left out is still stored until
  // the object is next written.
  ASSERT_EQ(before.size(), 2u);
  this->State->MaxObjectSessions = 2;
  const String added = this->Register(u"v", u"10.0.0.4");
  const std::vector<String> after = this->StoredTokens();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1], added);
  // Which of the two stored sessions was restored is left open; the new one must follow it.
  EXPECT_TRUE(after[0] == before[0] || after[0] == before[1]);
}

// Two daemons on one database, with sessions on one object: each keeps the
// other's lines when it writes, restores only its own, and drops only what
// it released or expired.
TYPED_TEST(Sessions, DaemonsSharingADatabaseKeepEachOthersSessions) {
  // The owner may still change here, as no session has been registered yet.
  this->State->SessionOwner = ov::SessionOwnerOf(0, 1);
  auto other = this->OtherDaemon(ov::SessionOwnerOf(0, 2));
  TovDaemonState& second = *other.State;
  // Each session gets a host of its own, since the same user from the same address would take over
  // a slot.
  const auto registerAt = [&](TovDaemonState& state, StringView host) {
    String token;
    EXPECT_TRUE(RegisterSession(state, u"/Obj", u"u", host, host, token, this->Message))
        << ov::StringToUtf8(this->Message);
    return token;
  };
  // Compared as a set, because each daemon writes its own lines first and the order therefore
  // depends on who wrote last.
  const auto stored = [&] {
    const std::vector<String> tokens = this->StoredTokens();
    return std::set<String>(tokens.begin(), tokens.end());
  };
  const auto beats = [&](TovDaemonState& state, const String& token) {
    return UpdateSession(state, token, this->Message);
  };
  const String a1 = registerAt(*this->State, u"a1");
  const String b1 = registerAt(second, u"b1"), b2 = registerAt(second, u"b2");
  // The first daemon writes again after the second one did. Had it written only what it holds in
  // memory, b1 and b2 would be gone.
  const String a2 = registerAt(*this->State, u"a2");
  EXPECT_EQ(stored(), (std::set<String>{a1, a2, b1, b2}));
  // Every line keeps its hash: the lines of the two daemons are whole.
  const auto users = ov::SplitLines(this->Stored(kNode, u"SessionHost"));
  const auto hashes = ov::SplitLines(this->Stored(kNode, u"SessionHash"));
  const auto tokens = this->StoredTokens();
  ASSERT_EQ(users.size(), 4u);
  // The variable users holds the hosts, as each session belongs to u. The check covers lines
  // carried over from the other daemon as well as the writer's own.
  for (std::size_t n = 0; n < 4; ++n) EXPECT_EQ(hashes[n], Hash(u"u" + users[n] + tokens[n])) << n;

  ASSERT_TRUE(ReleaseSession(*this->State, u"/Obj", u"u", a1, this->Message));
  ASSERT_TRUE(ReleaseSession(second, u"/Obj", u"u", b2, this->Message));
  EXPECT_EQ(stored(), (std::set<String>{a2, b1}));
  // Each daemon answers for its own sessions only.
  EXPECT_FALSE(beats(*this->State, b1));
  EXPECT_FALSE(beats(second, a2));

  // A restart of either brings back its own and leaves the other's alone.
  const std::uint16_t owner = this->State->SessionOwner;
  this->Start();
  // The owner has to be back before the load. Under another number a2 would count as a stranger's
  // line and not be restored.
  this->State->SessionOwner = owner;
  this->LoadAll();
  EXPECT_EQ(this->Active(), 1);
  EXPECT_TRUE(beats(*this->State, a2));
  const String a3 = registerAt(*this->State, u"a3");
  EXPECT_EQ(stored(), (std::set<String>{a2, a3, b1}));
  // A new state with the same owner number stands in for the restarted second daemon; the earlier
  // one is not used again.
  auto restarted = this->OtherDaemon(ov::SessionOwnerOf(0, 2));
  EXPECT_EQ(this->Active(*restarted.State, u"/Obj"), 1);
  EXPECT_TRUE(beats(*restarted.State, b1));

  // Expiry is each daemon's own: the idle sessions of the one that expires.
  this->Clock.Advance(1000s);
  // This beat restarts the idle time of b1. After the further 861 seconds a2 and a3 have been idle
  // for 1861 seconds and expire, while b1 has been idle for only 861.
  EXPECT_TRUE(beats(*restarted.State, b1));
  this->Clock.Advance(861s);
  CheckSessionTimeOuts(*this->State);
  // Expiring a2 and a3 rewrites the node, and the line of the other daemon has to survive that
  // write.
  EXPECT_EQ(stored(), (std::set<String>{b1}));
  EXPECT_TRUE(beats(*restarted.State, b1));
}

// Both daemons register and release on one object at once: each write reads
// and writes the node in one transaction (on PostgreSQL under the node's row
// lock), so none is written over by the other.
TYPED_TEST(Sessions, TwoDaemonsWritingOneObjectAtOnceLoseNothing) {
  this->State->SessionOwner = ov::SessionOwnerOf(0, 1);
  auto other = this->OtherDaemon(ov::SessionOwnerOf(0, 2));
  constexpr int kThreads = 4, kRounds = 12;
  // One list per thread, made before the threads start, so each thread appends to its own without
  // a lock.
  std::vector<std::vector<String>> kept(2 * kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2 * kThreads; ++t)
    threads.emplace_back([&, t] {
      // Even threads use the first daemon and odd ones the second, so each daemon also has four
      // threads of its own competing.
      TovDaemonState& state = t % 2 == 0 ? *this->State : *other.State;
      String message;
      for (int i = 0; i < kRounds; ++i) {
        // Unique per thread and round, so no registration takes over the slot of another.
        const String host = u"t" + ov::IntToStr(t) + u"-" + ov::IntToStr(i);
        String token;
        if (!RegisterSession(state, u"/Obj", u"u", host, host, token, message))
          ++failures;
        else if (i % 3 != 2)
          kept[t].push_back(token);
        else if (!ReleaseSession(state, u"/Obj", u"u", token, message))
          ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::multiset<String> expected;
  for (const auto& tokens : kept) expected.insert(tokens.begin(), tokens.end());
  const std::vector<String> stored = this->StoredTokens();
  // A multiset shows a line that was lost as well as one that was written twice.
  EXPECT_EQ(std::multiset<String>(stored.begin(), stored.end()), expected);
}

// Sessions persisted before tokens named their owner are every daemon's:
// restored, and dropped from the tree when released; lines of another
// owner are neither restored nor dropped; a line whose hash fails is
// dropped at the next write.
TYPED_TEST(Sessions, StoredLinesOfNoOwnerAndOfAnotherOwner) {
  // Both have the length and the digits of a real token and still name no owner, which the two
  // checks below make sure of before the test relies on it.
  const String legacy = u"0123456789ABCDEF0123456789ABCDEF", edited = u"FEDCBA9876543210FEDCBA9876543210";
  const String foreign = ov::NewSessionToken(ov::SessionOwnerOf(1, 7));
  ASSERT_FALSE(ov::SessionTokenOwner(legacy));
  ASSERT_FALSE(ov::SessionTokenOwner(edited));
  // The third hash is made over a different text and does not fit its line; the first two are
  // correct, so only ownership tells those apart.
  this->StoreLines(u"/Obj", {{u"u", u"old", legacy}, {u"v", u"far", foreign}, {u"v", u"bad", edited}},
                   {Hash(u"uold" + legacy), Hash(u"vfar" + foreign), Hash(u"mallory")});
  this->Start();
  this->LoadAll();
  EXPECT_EQ(this->Active(), 1);
  EXPECT_TRUE(UpdateSession(*this->State, legacy, this->Message));
  EXPECT_FALSE(UpdateSession(*this->State, foreign, this->Message));
  EXPECT_EQ(this->Logged("invalid hash for session " + ov::StringToUtf8(edited) + " - session discarded"), 1);
  const String mine = this->Register(u"u");
  // The write puts the daemon's own lines first, in slot order, and the foreign one after them.
  // The foreign line thus moves from second to third place, and the edited one is gone.
  EXPECT_EQ(this->StoredTokens(), (std::vector<String>{legacy, mine, foreign}));
  ASSERT_TRUE(ReleaseSession(*this->State, u"/Obj", u"u", legacy, this->Message));
  EXPECT_EQ(this->StoredTokens(), (std::vector<String>{mine, foreign}));
  // The hosts moved together with their tokens, so the values still match line by line.
  EXPECT_EQ(this->Stored(kNode, u"SessionHost"), u"10.0.0.1\r\nfar");
}

// The object's values copied while two sessions were held and put back
// after one of them was released (a backup restored under the running
// daemon): a reload does not take the released one up again, the next
// write of the object drops its line, and a restart finds it gone too.
TYPED_TEST(Sessions, AReleasedSessionPutBackFromACopyStaysReleased) {
  const String released = this->Register(u"u", u"10.0.0.1"), held = this->Register(u"v", u"10.0.0.2");
  std::vector<std::pair<StringView, Variant>> copy;
  // All five values are copied, so the lines put back carry valid hashes and cannot be turned away
  // for that reason.
  for (StringView name : ov::kSessionValues) copy.emplace_back(name, Variant(this->Stored(kNode, name)));
  ASSERT_TRUE(ReleaseSession(*this->State, u"/Obj", u"u", released, this->Message));
  for (const auto& [name, value] : copy) ASSERT_TRUE(this->Cm->SetConfigValue(kNode, name, value));
  // Makes sure that the released line really is back in the tree before the reload is tested
  // against it.
  ASSERT_EQ(this->StoredTokens().size(), 2u);

  ASSERT_TRUE(LoadPermissionObjects(*this->State));
  EXPECT_FALSE(UpdateSession(*this->State, released, this->Message));
  EXPECT_EQ(this->Active(), 1);
  // This registration also writes the object, which removes the released line. It has to come
  // before the restart, so that the new state finds nothing left to restore.
  const String later = this->Register(u"u", u"10.0.0.3");
  const std::vector<String> stored = this->StoredTokens();
  EXPECT_EQ(std::set<String>(stored.begin(), stored.end()), (std::set<String>{held, later}));

  this->Start();
  this->LoadAll();
  EXPECT_FALSE(UpdateSession(*this->State, released, this->Message));
  EXPECT_TRUE(UpdateSession(*this->State, held, this->Message));
  EXPECT_TRUE(UpdateSession(*this->State, later, this->Message));
}

TEST(SessionTokens, NameTheirOwnerAndNoOtherTextDoes) {
  std::set<String> seen;
  for (const std::uint16_t owner : {ov::SessionOwnerOf(0, 0), ov::SessionOwnerOf(0, 1), ov::SessionOwnerOf(1, 0),
                                    ov::SessionOwnerOf(63, 1023), ov::SessionOwnerOf(2, 7)}) {
    // The pairs must give distinct numbers. 64 values for the first part and 1024 for the second
    // fill the 16 bits exactly, and (63, 1023) is the upper end.
    EXPECT_TRUE(seen.insert(ov::IntToStr(owner)).second) << owner;
    const String token = ov::NewSessionToken(owner);
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of(u"0123456789ABCDEF"), String::npos) << ov::StringToUtf8(token);
    EXPECT_EQ(ov::SessionTokenOwner(token), owner);
    EXPECT_NE(ov::NewSessionToken(owner), token);
    // One digit changed anywhere, random part, owner or check: no owner.
    for (const std::size_t at : {0u, 19u, 20u, 23u, 24u, 31u}) {
      String changed = token;
      // A zero becomes a one and anything else a zero, so the digit always differs from the
      // original.
      changed[at] = changed[at] == u'0' ? u'1' : u'0';
      EXPECT_FALSE(ov::SessionTokenOwner(changed)) << at;
    }
    EXPECT_FALSE(ov::SessionTokenOwner(LowerCaseStr(token)));
    // One digit too few and, below, one too many: the length has to be exactly 32.
    EXPECT_FALSE(ov::SessionTokenOwner(token.substr(1)));
    EXPECT_FALSE(ov::SessionTokenOwner(token + u"0"));
  }
  EXPECT_FALSE(ov::SessionTokenOwner(u""));
}

TEST(PersistedSessions, AWriteKeepsTheStoredLinesItDoesNotOwn) {
  // Stands in for the ownership test: tokens starting with M belong to the writing daemon. Stored
  // lines with such a token are dropped in the merge, because what the daemon holds in memory
  // decides about them.
  const auto mine = [](StringView token) { return token.starts_with(u"M"); };
  // Builds the daemon's own lines from rows of user, host, date, token and hash, going through
  // TovSession as real sessions do. The date is parsed here and formatted again, so it must be a
  // valid ISO text.
  const auto own = [](std::vector<std::array<String, 5>> lines) {
    ov::TovSessionTexts texts;
    for (const auto& l : lines) {
      TovSession s;
      s.User = l[0];
      s.Host = l[1];
      s.Date = TovDateTime::StrToDateTime_ISO(l[2]);
      s.Token = l[3];
      s.Hash = l[4];
      texts.Append(ov::TovSessionLine(s));
    }
    return texts;
  };
  using Stored = std::vector<std::optional<String>>;
  const String date = u"2026-01-02 03:04:05";
  struct Case {
    const char* Name;
    ov::TovSessionTexts Own;
    Stored Values;
    std::array<String, 5> Expected;
  };
  // In the third case M1 is held, so its stored line with h2 gives way to the own line with H1,
  // and O1 and O2 follow in their stored order. In the fifth the two tokens set the number of
  // lines: the single user x is filled up with an empty second line, and the absent hosts and
  // hashes become two empty lines, written as one break.
  const Case cases[] = {
      {"nothing stored, nothing held", own({}), Stored(5), {u"", u"", u"", u"", u""}},
      {"stored lines all held or dropped here",
       own({{u"u", u"h", date, u"M1", u"H1"}}),
       Stored{u"x\r\ny", u"a\r\nb", date + u"\r\n" + date, String(u"M1\r\nM2"), u"H\r\nH"},
       {u"u", u"h", date, u"M1", u"H1"}},
      {"another's lines after the own",
       own({{u"u", u"h", date, u"M1", u"H1"}}),
       Stored{u"x\r\ny\r\nz", u"a\r\nb\r\nc", u"d1\r\nd2\r\nd3", String(u"O1\r\nM1\r\nO2"), u"h1\r\nh2\r\nh3"},
       {u"u\r\nx\r\nz", u"h\r\na\r\nc", date + u"\r\nd1\r\nd3", u"M1\r\nO1\r\nO2", u"H1\r\nh1\r\nh3"}},
      {"no own lines: no leading break; an empty host stays a line",
       own({}),
       Stored{u"x", u"", u"d", String(u"O1"), u"h"},
       {u"x", u"", u"d", u"O1", u"h"}},
      {"values with fewer lines give empty pieces",
       own({}),
       Stored{u"x", std::nullopt, u"d1\r\nd2", String(u"O1\r\nO2"), std::nullopt},
       {u"x\r\n", u"\r\n", u"d1\r\nd2", u"O1\r\nO2", u"\r\n"}},
      {"LF and CR alone end lines too",
       own({}),
       Stored{u"x\ny", u"a\rb", u"d\ne", String(u"O1\nO2"), u"h\ni"},
       {u"x\r\ny", u"a\r\nb", u"d\r\ne", u"O1\r\nO2", u"h\r\ni"}},
  };
  // The cases list the values as a node shows them: user, host, date, token, hash.
  const std::array<std::size_t, 5> value = {ov::kUserValue, ov::kHostValue, ov::kDateValue, ov::kTokenValue,
                                            ov::kHashValue};
  for (const Case& c : cases) {
    Stored stored(5);
    // Moves each value from its place in the case to the index the merge expects; the results are
    // read back below through the same table.
    for (std::size_t v = 0; v < 5; ++v) stored[value[v]] = c.Values[v];
    const ov::TovSessionTexts merged = ov::MergePersistedSessions(c.Own, stored, mine);
    for (std::size_t v = 0; v < 5; ++v)
      EXPECT_EQ(ov::StringToUtf8(merged.Texts[value[v]]), ov::StringToUtf8(c.Expected[v])) << c.Name << ", value " << v;
  }
}

}  // namespace
