// The command handler without sockets: requests in, replies and log lines out,
// on a daemon state with its own tree.
#include "service/ovClientManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto/ovMD5.h"
#include "platform/ovClock.h"
#include "service/ovCommands.h"
#include "service/ovLockObjects.h"
#include "service/ovReplyDocument.h"
#include "service/ovServiceFixture.h"
#include "support/ovHttpTestClient.h"
#include "support/ovScopedEnv.h"
#include "support/ovTempFolder.h"

namespace {

using ov::test::EngineTag;
using ov::test::TestEngine;
using ov::test::Entries;

// Tree nodes that Configure writes settings to: the daemon's own, and those of the directory.
constexpr StringView kDaemonNode = u"/orven/Software/orven kel daemon/Basics";
constexpr StringView kLDAPNode = u"/orven/Software/Basics/LDAP";
// The fixture sets this as Console.InstanceToken, so a request whose AuthCode equals it is
// authorised.
constexpr char kToken[] = "0123456789ABCDEF0123456789ABCDEF";
// A caller other than the local host, for requests that must not pass because of where they come
// from.
constexpr char kStranger[] = "10.1.2.3";

Entries Read(const std::string& xml, String* Root = nullptr) { return ov::test::ReadReply(xml, Root); }
String Value(const Entries& entries, StringView name) { return ov::test::ReplyValue(entries, name); }

// A base before the service's: the service's log closes its day file into the
// folder as it goes, so the folder must go after it.
struct RootFolder {
  ov::test::TempFolder Root;
};

// Runs the command handler on an SQLite state with a small fixed set of data: the user ann in
// /Users, the role /Admins without members, and three permission objects. Call sends a request,
// Lines and Logged read the in-memory log, Configure changes settings. The environment variable is
// set from Root after the bases exist, and the files are written before LoadAll. A test that
// points State->LockObjects at its own table must set it back to Locks before that table is
// destroyed.
class Handler : protected RootFolder, public ov::test::ServiceTest<EngineTag<TestEngine::SQLite>> {
 protected:
  Handler() : FRootEnv("ORVENSYS", Root.Path()) {
    std::filesystem::create_directories(Root.File("sys/pub/css"));
    std::filesystem::create_directories(Root.File("log"));
    Root.Write("sys/pub/css/site.css", "body{}");
    Root.Write("sys/pub/readme", "no extension");
    Console.InstanceId = 3;
    Console.InstanceToken = kToken;
    // The day files of the test go to its own folder.
    State->LogFile = ov::Utf8ToString(Root.File("log/handler"));
    State->LockObjects = &Locks;
    Role(u"/Users");
    Role(u"/Admins", {{u"Administrator", Variant(true)}});
    Object(u"/Reports", u"/Users");
    Object(u"/Reports/Monthly", u"/Admins");
    Object(u"/Editor", u"/Users", true);
    // One round of MD5 over the password "pw-ann" followed by the salt "salt", in the order in
    // which the login check joins them.
    const AnsiString digest = TovMD5::GetMD5FromString("pw-annsalt");
    User(u"ann", u"/Users", {{u"Salt", Variant(u"salt")}, {u"Password", Variant(ov::AnsiToString(digest))},
                             {u"eMail", Variant(u"ann@example.org")}});
    LoadAll();
  }

  // Passes the query as it would arrive, still percent-encoded, and gives back the finished reply.
  // By default the caller is the local host and the method GET.
  ov::http::Reply Call(const std::string& document, const std::string& query = "",
                       const std::string& peer = "127.0.0.1", const std::string& method = "GET") {
    ov::http::Request request;
    request.Method = method;
    request.Uri = document;
    request.Document = document;
    request.Query = query;
    request.PeerAddress = peer;
    ov::http::Reply reply;
    HttpServerCommandGet(*State, request, reply);
    if (!reply.Defer) return reply;
    // As the server does: the reply is the one its completion gets.
    std::promise<ov::http::Reply> answer;
    // The callback refers to the local promise. The get below blocks until the completion has
    // delivered its reply, so the function does not return before that.
    reply.Defer([&answer](ov::http::Reply done) { answer.set_value(std::move(done)); });
    return answer.get_future().get();
  }
  // Daemon settings written to the tree and read as a reload reads them.
  void Configure(StringView node, ov::test::TValues values) {
    Put(node, values);
    LoadServiceConfiguration(*State);
  }
  // The text of every in-memory log line of kind Kind and address Address.
  std::vector<std::string> Lines(const std::string& kind, const std::string& address = "127.0.0.1") {
    std::string padded = address;
    padded.resize(std::max<std::size_t>(15, padded.size()), ' ');
    std::string head = kind;
    head.resize(10, '.');
    const std::string marker = " " + padded + " " + head + ": ";
    std::vector<std::string> found;
    for (const String& line : Console.GetIntLog()) {
      const std::string text = ov::StringToUtf8(line);
      const std::size_t at = text.find(marker);
      if (at != std::string::npos) found.push_back(text.substr(at + marker.size()));
    }
    return found;
  }
  // Compares the whole text of a line, not a part of it, so a line with anything added at its end
  // does not count.
  bool Logged(const std::string& kind, const std::string& text, const std::string& address = "127.0.0.1") {
    const auto lines = Lines(kind, address);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  std::size_t LogSize() { return Console.GetIntLog().size(); }

  TovLockObjects Locks;

 private:
  ov::test::ScopedEnv FRootEnv;
};

const char kXml[] = "text/xml; charset=UTF-8";
const char kHtml[] = "text/html; charset=UTF-8";
const char kPlain[] = "text/plain; charset=UTF-8";

// Sends the requests in order to one shared state: the unlock needs the lock before it. The caller
// is a stranger, so the administrative commands pass by their AuthCode alone. An empty type
// together with status 200 means that no command answered.
TEST_F(Handler, EveryCommandAnswersWithItsStatusAndType) {
  const struct {
    const char* document;
    std::string query;
    int status;
    const char* type;  // "" for the server's default answer
    const char* root;  // document root, "" for no XML, "*" for any body
  } cases[] = {
      {"/", "", 200, kHtml, "*"},
      {"/OVREGISTERSESSION", "Object=/Reports&User=ann", 200, kXml, "ovResult"},
      {"/OVSESSIONHEARTBEAT", "Token=nobody", 200, kXml, "ovResult"},
      {"/OVRELEASESESSION", "Object=/Reports&User=ann&Token=nobody", 200, kXml, "ovResult"},
      {"/OVGETPERMOBJECTS", "User=ann", 200, kXml, "ovPermissionObjects"},
      {"/OVGETROLEMEMBERS", "Role=/Users", 200, kXml, "ovRoleMembers"},
      {"/OVAUTHENTICATE", "User=ann&Password=pw-ann", 200, kPlain, ""},
      {"/OVLOCKOBJECT", "User=ann&Object=doc1", 200, kPlain, ""},
      {"/OVUNLOCKOBJECT", "Object=doc1", 200, kPlain, ""},
      {"/OVGETUSERINFO", "User=ann", 200, kXml, "ovUser"},
      {"/OVGETUSERINFO", "User=nobody", 404, kHtml, ""},
      {"/OVREFRESH", "AuthCode=" + std::string(kToken), 200, kHtml, ""},
      {"/OVGETSTATUSXML", "AuthCode=" + std::string(kToken), 200, kXml, "ovStatus"},
      {"/ovgetstatusxml", "AuthCode=" + std::string(kToken), 200, kXml, "ovStatus"},
      {"/OVGETLOGXML", "AuthCode=" + std::string(kToken), 200, kXml, "ovStatusLog"},
      {"/OVGETLDAPSTRUCTURE", "", 200, "", ""},  // the directory is off
      {"/NOSUCHCOMMAND", "a=b", 200, "", ""},
      {"/OVSHUTDOWN", "AuthCode=" + std::string(kToken), 200, kHtml, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.document) + "?" + c.query);
    const ov::http::Reply reply = Call(c.document, c.query, kStranger);
    EXPECT_EQ(reply.Status, c.status);
    EXPECT_EQ(reply.ContentType, c.type);
    EXPECT_EQ(reply.ContentEncoding, "");
    if (std::string(c.root) == "*") {
      EXPECT_NE(reply.Body.find("ORVEN"), std::string::npos) << reply.Body;
    } else if (*c.root) {
      String root;
      Read(reply.Body, &root);
      EXPECT_EQ(ov::StringToUtf8(root), c.root);
    } else if (std::string(c.document) != "/OVAUTHENTICATE") {
      EXPECT_EQ(reply.Body, "");
    }
  }
  // One count for each request, including the 404, the unknown command and the refused directory
  // query.
  EXPECT_EQ(State->RequestCount.load(), std::size(cases));
  // The handler just sets these two flags. Nothing in the test acts on them, so requests after a
  // refresh or shutdown are still answered.
  EXPECT_TRUE(State->RefreshRequested.load());
  EXPECT_TRUE(State->ShutdownRequested.load());
}

// Follows one session through its life: registered, kept alive, released, and then unknown to the
// heartbeat. The token of the first reply is used in the later requests.
TEST_F(Handler, SessionCommandsRoundTrip) {
  const Entries registered = Read(Call("/OVREGISTERSESSION", "Object=/Reports&User=ann", "10.9.8.7").Body);
  const String token = Value(registered, u"Token");
  EXPECT_EQ(registered,
            (Entries{{u"Result", u"true"},
                     {u"Token", token},
                     {u"Message", u"session successfully registered for user ann and permission object /Reports"}}));
  EXPECT_EQ(token.size(), 32u);
  // No Host: the caller's address is the session's host.
  EXPECT_EQ(Stored(u"/orven/Permissions/Objects/Reports", u"SessionHost"), u"10.9.8.7");
  // The line ends after "and token ": the request sent no token, and the one just issued does not
  // appear in the log.
  EXPECT_TRUE(Logged("info", "registering permission object /Reports for user ann and token ", "10.9.8.7"));

  // The heartbeat takes its token trimmed of blanks and controls.
  EXPECT_EQ(Read(Call("/OVSESSIONHEARTBEAT", "Token=%20%09" + ov::StringToUtf8(token) + "%C2%A0").Body),
            (Entries{{u"Result", u"true"}, {u"Token", token}, {u"Message", u"session " + token + u" successfully updated"}}));

  // Refusals are answers, not failures.
  const Entries refused = Read(Call("/OVREGISTERSESSION", "Object=/Reports/Monthly&User=ann").Body);
  EXPECT_EQ(Value(refused, u"Result"), u"false");
  EXPECT_NE(Value(refused, u"Message"), u"");

  const Entries released =
      Read(Call("/OVRELEASESESSION", "Object=/Reports&User=ann&Token=" + ov::StringToUtf8(token)).Body);
  EXPECT_EQ(released, (Entries{{u"Result", u"true"}, {u"Message", u"permission object /Reports successfully released"}}));
  EXPECT_TRUE(Logged("info", "releasing permission object /Reports for user ann"));
  // The released token no longer names a session.
  EXPECT_EQ(Value(Read(Call("/OVSESSIONHEARTBEAT", "Token=" + ov::StringToUtf8(token)).Body), u"Result"), u"false");
}

TEST_F(Handler, ReadingCommandsTrimAndLog) {
  // The root node " Reports/ " is trimmed, gets its leading slash and loses the trailing one,
  // which makes /Reports. The reply has one node, since /Reports/Monthly below it needs /Admins.
  EXPECT_EQ(Read(Call("/OVGETPERMOBJECTS", "RootNode=%20Reports/%20&User=%20ann%0A").Body),
            (Entries{{u"Node", u"/Reports"}}));
  EXPECT_TRUE(Logged("info", "compiling permission objects for user ann at rootnode /Reports"));
  EXPECT_NE(Value(Read(Call("/OVGETROLEMEMBERS", "Role=%20/Users%20&Admins=false").Body), u"User"), u"<none>");
  EXPECT_TRUE(Logged("info", "compiling role members of /Users"));
  EXPECT_EQ(Value(Read(Call("/OVGETUSERINFO", "User=ann").Body), u"eMail"), u"ann@example.org");
  EXPECT_TRUE(Logged("info", "compiling informations for user ann"));
  // An unknown user is logged as a warning with the caller's own address, not with localhost.
  Call("/OVGETUSERINFO", "User=nobody");
  EXPECT_TRUE(Logged("warning", "user nobody not found"));
}

// Either outcome is status 200; the body alone tells them apart. Parameter names are taken in any
// case, and the blanks and the tab around the values are trimmed.
TEST_F(Handler, AuthenticationAnswersTrueOrFalse) {
  const struct {
    std::string query;
    const char* body;
    const char* outcome;  // the line after the decision
  } cases[] = {
      {"User=ann&Password=pw-ann", "True", "success...: user ann successfully authenticated"},
      {"user=%20ann&password=pw-ann%09", "True", "success...: user ann successfully authenticated"},
      {"User=ann&Password=wrong", "False", "note......: authentication for user ann failed (access denied for user ann)"},
      {"User=ann&AutoLogin=yes", "True", "success...: user ann successfully authenticated"},
      {"User=nobody&Password=x", "False", "note......: authentication for user nobody failed (user nobody not found)"},
  };
  for (const auto& c : cases) {
    const std::size_t before = LogSize();
    const ov::http::Reply reply = Call("/OVAUTHENTICATE", c.query);
    EXPECT_EQ(reply.Status, 200) << c.query;
    EXPECT_EQ(reply.Body, c.body) << c.query;
    // The decision must be the last line of the log. Each outcome starts with the kind filled up
    // with dots, so ends_with checks the kind and the text together.
    const String last = Console.GetIntLog().back();
    EXPECT_TRUE(ov::StringToUtf8(last).ends_with(c.outcome)) << ov::StringToUtf8(last);
    EXPECT_GT(LogSize(), before);
  }
}

TEST_F(Handler, AutoLoginWhileDisabledIsAnInternalServerError) {
  // With automatic logins off, AuthenticateUser raises an exception. The handler turns it into
  // status 500 with the message in the body and logs it as an error under localhost instead of the
  // caller's address.
  Configure(kDaemonNode, {{u"AutoLoginEnabled", Variant(false)}});
  const ov::http::Reply reply = Call("/OVAUTHENTICATE", "User=ann&AutoLogin=true");
  EXPECT_EQ(reply.Status, 500);
  EXPECT_EQ(reply.ContentType, kPlain);
  EXPECT_EQ(reply.Body, "Internal Server Error (autologin is disabled on this server)");
  EXPECT_TRUE(Logged("error", "internal server error (autologin is disabled on this server)", "localhost"));
  // A password login still works.
  EXPECT_EQ(Call("/OVAUTHENTICATE", "User=ann&Password=pw-ann").Body, "True");
}

// The steps share one lock table, so their order matters. A second lock is refused with 409 even
// for the user who holds it, an unlock needs no user name, and unlocking a free object is a 404.
TEST_F(Handler, ObjectLocks) {
  const struct {
    const char* document;
    const char* query;
    int status;
    const char* line;
  } steps[] = {
      {"/OVLOCKOBJECT", "User=ann&Object=doc", 200, "object doc locked for user ann"},
      {"/OVLOCKOBJECT", "User=ann&Object=doc", 409, "cannot lock object doc for user ann"},
      {"/OVLOCKOBJECT", "User=bea&Object=doc", 409, "cannot lock object doc for user bea"},
      {"/OVUNLOCKOBJECT", "Object=doc", 200, "object doc unlocked"},
      {"/OVUNLOCKOBJECT", "Object=doc", 404, "cannot unlock object doc"},
  };
  for (const auto& s : steps) {
    const ov::http::Reply reply = Call(s.document, s.query);
    EXPECT_EQ(reply.Status, s.status) << s.line;
    EXPECT_EQ(reply.ContentType, kPlain) << s.line;
    EXPECT_EQ(Lines("info").back(), s.line);
  }
}

// One request to an administrative command and what must come of it. Status 200 with an empty type
// is the server's default answer, which is how a refused refresh looks.
struct AdminCase {
  const char* document;
  const char* authCode;  // nullptr: no parameter
  int status;
  const char* type;
  const char* warning;  // logged with "localhost"; "" for none
};

TEST_F(Handler, AdministrativeCommandsNeedTheTokenOrATrustedAddress) {
  // Differs from the token in the case of its last letter, so it is refused just if the comparison
  // covers the full length and respects case.
  const std::string wrong = "0123456789ABCDEF0123456789ABCDEf";
  const AdminCase cases[] = {
      {"/OVGETSTATUSXML", kToken, 200, kXml, ""},
      {"/OVGETSTATUSXML", "wrong", 401, kHtml, "unauthorized request"},
      {"/OVGETSTATUSXML", "", 401, kHtml, "unauthorized request"},
      {"/OVGETSTATUSXML", nullptr, 401, kHtml, "unauthorized request"},
      {"/OVGETLOGXML", kToken, 200, kXml, ""},
      {"/OVGETLOGXML", wrong.c_str(), 401, kHtml, "unauthorized request"},
      {"/OVGETLOGXML", "", 401, kHtml, "unauthorized request"},
      {"/OVREFRESH", "wrong", 200, "", ""},
      {"/OVREFRESH", "", 200, "", ""},
      {"/OVREFRESH", nullptr, 200, "", ""},
      {"/OVSHUTDOWN", "wrong", 401, kHtml, "unauthorized shutdown request"},
      {"/OVSHUTDOWN", "", 401, kHtml, "unauthorized shutdown request"},
      {"/OVSHUTDOWN", nullptr, 401, kHtml, "unauthorized shutdown request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.document) + " " + (c.authCode ? c.authCode : "(none)"));
    const std::size_t before = LogSize();
    // A null authCode sends an empty query, which differs from "AuthCode=" with an empty value.
    // Both must be refused.
    const ov::http::Reply reply = Call(c.document, c.authCode ? "AuthCode=" + std::string(c.authCode) : "", kStranger);
    EXPECT_EQ(reply.Status, c.status);
    EXPECT_EQ(reply.ContentType, c.type);
    if (c.status == 401) {
      EXPECT_EQ(reply.Body, "");
    }
    const auto log = Console.GetIntLog();
    if (*c.warning) {
      ASSERT_EQ(log.size(), before + 2);  // the request line, then the warning
      EXPECT_EQ(Lines("warning", "localhost").back(), c.warning);
    } else if (c.status == 200 && !*c.type) {
      EXPECT_EQ(log.size(), before + 1);  // a refused refresh: nothing after the request line
    }
  }
  // The table holds no authorised refresh or shutdown, so a flag set here would mean that a
  // refused request had taken effect.
  EXPECT_FALSE(State->RefreshRequested.load());
  EXPECT_FALSE(State->ShutdownRequested.load());

  // An authorised refresh and shutdown; HEAD may not run a command that
  // changes something, since its answer shows nothing.
  EXPECT_EQ(Call("/OVREFRESH", "Application=tests&AuthCode=" + std::string(kToken), kStranger).ContentType, kHtml);
  EXPECT_TRUE(Logged("info", "refreshing cached objects - external trigger from tests", kStranger));
  EXPECT_TRUE(State->RefreshRequested.load());
  // The token is right, so the 405 is due to the method alone, and the flag checked next shows
  // that the command did not run. The POST after it does the same request for real.
  EXPECT_EQ(Call("/OVSHUTDOWN", "AuthCode=" + std::string(kToken), kStranger, "HEAD").Status, 405);
  EXPECT_FALSE(State->ShutdownRequested.load());
  EXPECT_EQ(Call("/OVSHUTDOWN", "AuthCode=" + std::string(kToken), kStranger, "POST").Status, 200);
  EXPECT_TRUE(Logged("shutdown", "external shutdown request", kStranger));
  EXPECT_TRUE(State->ShutdownRequested.load());
}

// Listed addresses may use the administrative commands without an AuthCode. The list names ::1,
// and the written-out 0:0:0:0:0:0:0:1 is accepted as the same address.
TEST_F(Handler, TrustedAddressesNeedNoToken) {
  Configure(kDaemonNode, {{u"UseTrustedIpList", Variant(true)}, {u"TrustedIpList", Variant(u"10.0.0.7, ::1")}});
  for (const char* peer : {"10.0.0.7", "::1", "0:0:0:0:0:0:0:1"}) {
    EXPECT_EQ(Call("/OVGETSTATUSXML", "", peer).Status, 200) << peer;
    EXPECT_EQ(Call("/OVGETLOGXML", "", peer).Status, 200) << peer;
  }
  EXPECT_EQ(Call("/OVGETSTATUSXML", "", "10.0.0.8").Status, 401);
  // A refused refresh is also status 200, so the HTML type is what shows that this one was
  // accepted.
  EXPECT_EQ(Call("/OVREFRESH", "", "::1").ContentType, kHtml);
  EXPECT_TRUE(State->RefreshRequested.load());
  EXPECT_EQ(Call("/OVSHUTDOWN", "", "10.0.0.7", "POST").Status, 200);
  EXPECT_TRUE(State->ShutdownRequested.load());
}

// With external requests off, the address gate comes first: the token opens
// nothing for an address outside the list, and a listed one needs no token.
TEST_F(Handler, TheTokenDoesNotOpenTheAddressGate) {
  Configure(kDaemonNode, {{u"AcceptExternalRequests", Variant(false)},
                          {u"UseTrustedIpList", Variant(true)},
                          {u"TrustedIpList", Variant(u"::1")}});
  const std::string withToken = "AuthCode=" + std::string(kToken);
  EXPECT_EQ(Call("/OVREFRESH", withToken, "127.0.0.1").Status, 401);
  EXPECT_EQ(Call("/OVGETSTATUSXML", withToken, "127.0.0.1").Status, 401);
  EXPECT_EQ(Call("/OVSHUTDOWN", withToken, "127.0.0.1", "POST").Status, 401);
  // The refusal is the gate's debug line, not the "unauthorized request" warning of a wrong
  // AuthCode: the request ended before the token was looked at.
  EXPECT_EQ(Lines("debug").back(), "source is not trustworthy - request denied");
  EXPECT_FALSE(State->RefreshRequested.load());
  EXPECT_FALSE(State->ShutdownRequested.load());

  EXPECT_EQ(Call("/OVGETSTATUSXML", "", "::1").Status, 200);
  EXPECT_EQ(Call("/OVREFRESH", "", "::1").ContentType, kHtml);
  EXPECT_TRUE(State->RefreshRequested.load());
}

TEST_F(Handler, AnEmptyInstanceTokenNeverAuthorises) {
  // With no token set, an AuthCode that is missing or empty would equal it in a plain comparison.
  // The three queries cover no parameter, an empty value and a name without "=".
  Console.InstanceToken.clear();
  for (const char* query : {"", "AuthCode=", "AuthCode"}) {
    EXPECT_EQ(Call("/OVGETSTATUSXML", query, kStranger).Status, 401) << query;
    EXPECT_EQ(Call("/OVSHUTDOWN", query, kStranger).Status, 401) << query;
    // The status says nothing here, since a refused refresh is a 200 as well. The flag checked
    // after the loop does.
    Call("/OVREFRESH", query, kStranger);
  }
  EXPECT_FALSE(State->RefreshRequested.load());
  EXPECT_FALSE(State->ShutdownRequested.load());
}

TEST_F(Handler, TrustedAddressGate) {
  const struct {
    bool useList;
    const char* list;
    const char* peer;
    bool admitted;
  } cases[] = {
      {true, "127.0.0.1, ::1 ,10.0.0.7", "127.0.0.1", true},
      {true, "127.0.0.1, ::1 ,10.0.0.7", "::1", true},
      {true, "127.0.0.1, ::1 ,10.0.0.7", "0:0:0:0:0:0:0:1", true},
      {true, "127.0.0.1, ::1 ,10.0.0.7", "::ffff:10.0.0.7", true},
      {true, "127.0.0.1,0:0:0:0:0:0:0:1", "::1", true},
      {true, "fe80::AB", "FE80::ab", true},
      {true, "127.0.0.1, ::1 ,10.0.0.7", "10.0.0.8", false},
      {true, "127.0.0.1,,", "", false},
      {true, "", "127.0.0.1", false},
      {false, "127.0.0.1", "127.0.0.1", false},  // the list is read only while it is used
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.peer);
    // Set anew for each row, so no row depends on the list of the one before.
    Configure(kDaemonNode, {{u"AcceptExternalRequests", Variant(false)},
                            {u"UseTrustedIpList", Variant(c.useList)},
                            {u"TrustedIpList", Variant(ov::Utf8ToString(c.list))}});
    const std::size_t before = LogSize();
    const ov::http::Reply reply = Call("/OVGETUSERINFO", "User=ann", c.peer);
    if (c.admitted) {
      EXPECT_EQ(reply.Status, 200);
      EXPECT_EQ(reply.ContentType, kXml);
    } else {
      EXPECT_EQ(reply.Status, 401);
      EXPECT_EQ(reply.ContentType, kHtml);
      EXPECT_EQ(reply.Body, "");
      // The request line, then the refusal, both with the caller's address.
      ASSERT_EQ(LogSize(), before + 2);
      EXPECT_EQ(Lines("debug", c.peer).back(), "source is not trustworthy - request denied");
    }
  }
}

// A query is hidden as a whole as soon as one of its names is secret, whatever the command.
// /OVAUTHENTICATE is hidden even with an empty query or a user name alone. Names and commands are
// matched in any case.
TEST_F(Handler, RequestLogLineHidesSecretsAndIsCut) {
  // With the 20 characters of "/OVGETUSERINFO?User=" this makes 170, so the line keeps the first
  // 100 and adds "...". The last row has 20 + 80 = 100 and stays whole.
  const std::string longValue(150, 'x');
  const struct {
    std::string document, query, line;
  } cases[] = {
      {"/OVGETUSERINFO", "User=ann", "/OVGETUSERINFO?User=ann"},
      {"/OVGETUSERINFO", "", "/OVGETUSERINFO?"},
      {"/OVAUTHENTICATE", "User=ann&Password=pw-ann", "/OVAUTHENTICATE?*****"},
      {"/ovauthenticate", "user=ann&password=pw-ann", "/ovauthenticate?*****"},
      {"/OVAUTHENTICATE", "", "/OVAUTHENTICATE?*****"},
      {"/OVAUTHENTICATE", "User=ann", "/OVAUTHENTICATE?*****"},
      {"/OVGETPERMOBJECTS", "User=ann&Password=x", "/OVGETPERMOBJECTS?*****"},
      {"/anything", "pwd=1", "/anything?*****"},
      {"/OVGETSTATUSXML", "AuthCode=" + std::string(kToken), "/OVGETSTATUSXML?*****"},
      {"/OVSHUTDOWN", "authcode=x", "/OVSHUTDOWN?*****"},
      {"/OVGETUSERINFO", "User=" + longValue, ("/OVGETUSERINFO?User=" + longValue).substr(0, 100) + "..."},
      // exactly 100 characters stay whole
      {"/OVGETUSERINFO", "User=" + std::string(80, 'y'), "/OVGETUSERINFO?User=" + std::string(80, 'y')},
  };
  for (const auto& c : cases) {
    Call(c.document, c.query, kStranger);
    const auto lines = Lines("debug", kStranger);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line;
  }
  // Looks through the lines of every kind, not just the request lines: a login or refusal message
  // must not repeat the password or the token either.
  for (const String& line : Console.GetIntLog()) {
    const std::string text = ov::StringToUtf8(line);
    EXPECT_EQ(text.find("pw-ann"), std::string::npos) << text;
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  }
}

// At level 3 the debug line of the request is left out and the info line of the command stays, so
// the log grows by 1 instead of 2.
TEST_F(Handler, RequestLineOnlyFromLogLevelFour) {
  Configure(kDaemonNode, {{u"LogLevel", Variant(3)}});
  const std::size_t before = LogSize();
  Call("/OVGETUSERINFO", "User=ann");
  ASSERT_EQ(LogSize(), before + 1);
  EXPECT_EQ(Lines("info").back(), "compiling informations for user ann");
}

// A path counts as a published file if it starts with "/pub/" and contains a dot. Such a path gets
// the file or a 404; other paths fall through to the default answer. A path that leaves the folder
// through ".." is a 404 like a missing file, so the answer does not tell them apart.
TEST_F(Handler, PublishedFiles) {
  const struct {
    const char* document;
    int status;
    const char* type;
    const char* body;
  } cases[] = {
      {"/pub/css/site.css", 200, "text/css; charset=ISO-8859-1", "body{}"},
      {"/pub/css/missing.css", 404, "*", ""},
      {"/pub/../cfg/ovsyscfg.udl", 404, "*", ""},
      {"/PUB/css/site.css", 200, "", ""},  // case-sensitive prefix: no file, the default answer
      {"/pub/readme", 200, "", ""},        // no "." : not a published file
  };
  for (const auto& c : cases) {
    const ov::http::Reply reply = Call(c.document, "", kStranger);
    EXPECT_EQ(reply.Status, c.status) << c.document;
    if (std::string(c.type) != "*") {
      EXPECT_EQ(reply.ContentType, c.type) << c.document;
    }
    EXPECT_EQ(ov::test::ReplyBody(reply), c.body) << c.document;
  }
  const ov::http::Reply file = Call("/pub/css/site.css");
  // Published files carry an Expires header, which lets browsers keep them for a while.
  EXPECT_TRUE(std::any_of(file.Headers.begin(), file.Headers.end(), [](const auto& h) { return h.first == "Expires"; }));
}

TEST_F(Handler, StatusDocument) {
  // The request counts itself before the document is built, so 41 becomes the 42 expected below.
  State->RequestCount = 41;
  const ov::http::Reply reply = Call("/OVGETSTATUSXML", "AuthCode=" + std::string(kToken));
  String root;
  const Entries entries = Read(reply.Body, &root);
  EXPECT_EQ(root, u"ovStatus");
  std::vector<String> names;
  for (const auto& e : entries) names.push_back(e.first);
  // Compares names and order. A new status entry has to be added here at its place, and one put
  // before the directory entries also moves the positions 11 to 14 used further down.
  EXPECT_EQ(names, (std::vector<String>{u"ServerName", u"ServerVersion", u"InstanceId", u"InstanceToken", u"StartDate",
                                        u"UpTime", u"HttpRequests", u"WorkThreadStatus", u"WorkThreadPriority",
                                        u"q9Roles", u"q9Users", u"PermissionObjectsTimerInterval",
                                        u"RolesRefreshInterval", u"UsersRefreshInterval", u"LogFile", u"LogLevel",
                                        u"LogCount", u"CurrentWarnings", u"CurrentErrors", u"CurrentCriticals",
                                        u"OverallWarnings", u"OverallErrors", u"OverallCriticals"}));
  EXPECT_EQ(Value(entries, u"ServerName"), u"ORVEN KEL DAEMON");
  EXPECT_EQ(Value(entries, u"InstanceId"), u"3");
  EXPECT_EQ(Value(entries, u"InstanceToken"), ov::Utf8ToString(kToken));
  EXPECT_EQ(Value(entries, u"HttpRequests"), u"42");
  EXPECT_EQ(Value(entries, u"WorkThreadStatus"), u"Idle");
  EXPECT_EQ(Value(entries, u"q9Roles"), u"2");
  EXPECT_EQ(Value(entries, u"q9Users"), u"1");
  EXPECT_EQ(Value(entries, u"PermissionObjectsTimerInterval"), u"3600sec");
  EXPECT_EQ(Value(entries, u"RolesRefreshInterval"), u"3600sec");
  EXPECT_EQ(Value(entries, u"UsersRefreshInterval"), u"3600sec");
  EXPECT_EQ(Value(entries, u"LogLevel"), u"4");

  // With the directory on, its four entries follow the user count.
  Configure(kLDAPNode, {{u"Active", Variant(true)}});
  // The interval is configured in minutes and shown in seconds: 2 becomes 120sec. A users interval
  // of 0 is shown as 0sec and not replaced by the default of 3600.
  Configure(kDaemonNode, {{u"LDAPRefreshInterval", Variant(2)}, {u"UsersRefreshInterval", Variant(0)}});
  // Kept in milliseconds and shown in seconds with a fraction: 1500 becomes 1.5sec.
  State->LDAPLoadMilliseconds = 1500;
  const Entries on = Read(Call("/OVGETSTATUSXML", "AuthCode=" + std::string(kToken)).Body);
  // Stops the test before the fixed positions below are read from a document that is too short.
  // The user count is at 10, so the directory entries start at 11.
  ASSERT_GE(on.size(), 15u);
  EXPECT_EQ(on[11], std::make_pair(String(u"LDAPGroups"), String(u"0")));
  EXPECT_EQ(on[12], std::make_pair(String(u"LDAPUsers"), String(u"0")));
  EXPECT_EQ(on[13], std::make_pair(String(u"LDAPTimerInterval"), String(u"120sec")));
  EXPECT_EQ(on[14], std::make_pair(String(u"LDAPLoadTime"), String(u"1.5sec")));
  EXPECT_EQ(Value(on, u"UsersRefreshInterval"), u"0sec");
  // The directory is on but holds nothing: an empty structure, not the default answer.
  const ov::http::Reply ldap = Call("/OVGETLDAPSTRUCTURE", "Advanced=true");
  EXPECT_EQ(ldap.ContentType, kXml);
  Read(ldap.Body, &root);
  EXPECT_EQ(root, u"ovLDAPStructure");
  EXPECT_TRUE(Logged("info", "sending ldap structure xml"));
}

TEST_F(Handler, LogDocumentHoldsTheInMemoryLines) {
  // Characters that mean something in XML, so the text has to be escaped in the reply and come
  // back unchanged when it is read.
  Console.Log(ovLog_Info, u"a line with 'quotes', <brackets> & \"more\"", u"localhost");
  const ov::http::Reply reply = Call("/OVGETLOGXML", "AuthCode=" + std::string(kToken));
  EXPECT_EQ(reply.Body.find("&squo;"), std::string::npos);
  String root;
  const Entries entries = Read(reply.Body, &root);
  EXPECT_EQ(root, u"ovStatusLog");
  // Read after the reply, yet it must equal the document line by line. That holds because "sending
  // log xml" is logged before the document is built and nothing is logged afterwards.
  const std::vector<String> lines = Console.GetIntLog();
  ASSERT_EQ(entries.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(entries[i].first, u"Log");
    EXPECT_EQ(entries[i].second, lines[i]);
  }
  EXPECT_TRUE(ov::StringToUtf8(lines.back()).ends_with("debug.....: sending log xml"));
}

TEST_F(Handler, BadInputIsAnsweredAndKeepsSessions) {
  // From another host, so that a repeated registration below gets a slot of its own.
  const String token = Value(Read(Call("/OVREGISTERSESSION", "Object=/Reports&User=ann", "10.5.5.5").Body), u"Token");
  ASSERT_EQ(token.size(), 32u);
  // The length is given because the first byte is NUL; without it the string would end there and
  // be empty.
  const std::string binary("\x00\xff\xfe\x01\x80", 5);
  // Broken percent escapes, the same name twice, a value of 100000 characters, raw bytes in a
  // value, empty names and values, and raw bytes as the whole query.
  const std::string cases[] = {
      "User=%ZZ&Password=%",
      "Object=/Reports&Object=/Editor&User=ann&User=bob",
      "Token=" + std::string(100000, 'A'),
      "User=" + binary,
      "%00=%00&&&=&==",
      binary,
  };
  for (const char* document : {"/OVREGISTERSESSION", "/OVAUTHENTICATE", "/OVSESSIONHEARTBEAT", "/OVGETUSERINFO",
                               "/OVLOCKOBJECT", "/OVGETPERMOBJECTS"}) {
    for (const std::string& query : cases) {
      // The exact status depends on the command. What counts is that the handler answers with one
      // of its ordinary refusals and not with a 500.
      const ov::http::Reply reply = Call(document, query);
      // 400: a NUL left in a value after the command's trim.
      EXPECT_TRUE(reply.Status == 200 || reply.Status == 400 || reply.Status == 404 || reply.Status == 409)
          << document << " " << reply.Status << " " << reply.Body;
    }
  }
  // A document with binary bytes names no command.
  EXPECT_EQ(Call("/OV" + binary, "").Status, 200);
  // The session registered at the start must have survived the malformed requests. Its Result is
  // the first entry of the document.
  EXPECT_EQ(Read(Call("/OVSESSIONHEARTBEAT", "Token=" + ov::StringToUtf8(token)).Body)[0].second, u"true");
}

// Gives the value of the first Allow header, or "" if the reply has none.
std::string AllowHeader(const ov::http::Reply& reply) {
  for (const auto& [name, value] : reply.Headers)
    if (name == "Allow") return value;
  return "";
}

// Walks the real command table, so a new command is covered without being named here. One that
// changes something has to be added to the list below and to have RunsForHead off, or the
// comparison of the two fails.
TEST_F(Handler, HeadRunsOnlyCommandsThatChangeNothing) {
  const std::string auth = "AuthCode=" + std::string(kToken);
  // What HEAD of each command would change, were it run.
  const std::vector<std::string> changing = {"/OVREGISTERSESSION", "/OVRELEASESESSION", "/OVSESSIONHEARTBEAT",
                                             "/OVLOCKOBJECT",      "/OVUNLOCKOBJECT",   "/OVREFRESH",
                                             "/OVSHUTDOWN",        "/OVAUTHENTICATE"};
  for (const ov::TovCommand& command : ov::Commands()) {
    const std::string name = ov::StringToUtf8(command.Name);
    SCOPED_TRACE(name);
    const bool changes = std::find(changing.begin(), changing.end(), name) != changing.end();
    EXPECT_EQ(command.RunsForHead, !changes);
    // One query that serves the whole table: object, user, password and AuthCode. It would let the
    // commands succeed, so a HEAD that ran by mistake would leave a trace.
    const std::string query = "Object=/Reports&User=ann&Password=pw-ann&" + auth;
    const ov::http::Reply head = Call(name, query, kStranger, "HEAD");
    if (changes) {
      EXPECT_EQ(head.Status, 405);
      EXPECT_EQ(AllowHeader(head), "GET, POST");
    } else {
      // HEAD must have the status of the same GET. The GET is sent for commands that change
      // nothing, so the locks and flags checked after the loop can come from HEAD requests alone.
      EXPECT_EQ(head.Status, Call(name, query, kStranger).Status);
      EXPECT_EQ(AllowHeader(head), "");
    }
  }
  EXPECT_FALSE(Locks.IsObjectLocked(u"/Reports"));
  EXPECT_FALSE(State->ShutdownRequested.load());
  EXPECT_FALSE(State->RefreshRequested.load());
  // Published files and the default answer are no commands: HEAD stays.
  EXPECT_EQ(Call("/pub/css/site.css", "", kStranger, "HEAD").Status, 200);
  EXPECT_EQ(Call("/NOSUCHCOMMAND", "", kStranger, "HEAD").Status, 200);
}

TEST_F(Handler, ANulLeftAfterTheCommandsTrimIsABadRequest) {
  for (const ov::TovCommand& command : ov::Commands()) {
    const std::string name = ov::StringToUtf8(command.Name);
    // A NUL inside a value survives the trim. The second query shows that the name of the
    // parameter does not matter, the third that the right token behind a NUL is of no use.
    for (const std::string& query : std::vector<std::string>{"Object=/Rep%00orts&User=ann", "Zz=a%00b",
                                                             "AuthCode=0123%00" + std::string(kToken)}) {
      const ov::http::Reply reply = Call(name, query, kStranger);
      EXPECT_EQ(reply.Status, 400) << name << "?" << query;
      // Finding the text at position 0 means that the body starts with it; the name of the
      // parameter follows.
      EXPECT_EQ(reply.Body.rfind("Bad Request (NUL character in parameter ", 0), 0u) << reply.Body;
    }
  }
  // The bad requests were refused before their commands ran: no lock was taken and no shutdown
  // requested.
  EXPECT_EQ(Locks.Count(), 0u);
  EXPECT_FALSE(State->ShutdownRequested.load());
  // A NUL the command's own trim removes changes nothing.
  EXPECT_EQ(Call("/OVAUTHENTICATE", "User=ann%00&Password=%00pw-ann").Body, "True");
  const String token = Value(Read(Call("/OVREGISTERSESSION", "Object=/Reports&User=ann").Body), u"Token");
  EXPECT_EQ(Value(Read(Call("/OVSESSIONHEARTBEAT", "Token=" + ov::StringToUtf8(token) + "%00").Body), u"Result"),
            u"true");
  // NULs at both ends go with the blanks, which leaves ann, a known user.
  EXPECT_EQ(Call("/OVGETUSERINFO", "User=%00ann%00").Status, 200);
}

// The login delay is put on the reply for the server to wait out. The handler itself returns at
// once with the final body, so a series of failed logins does not tie up its threads.
TEST_F(Handler, AFailedLoginIsHeldBackByTheReplyNotByAThread) {
  Put(u"/orven/Permissions/Roles/Users", {{u"LoginDelay", Variant(2500)}});
  LoadAll();
  const struct {
    const char* query;
    const char* body;
    int delay;
  } cases[] = {
      {"User=ann&Password=wrong", "False", 2500},
      {"User=nobody&Password=x", "False", 0},  // no roles, no delay
      {"User=ann&Password=pw-ann", "True", 0},
      {"User=nobody&AutoLogin=true", "False", 0},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const ov::http::Reply reply = Call("/OVAUTHENTICATE", c.query);
    // Below the configured 2500, so a handler that slept through the delay would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000)) << c.query;
    EXPECT_EQ(reply.Body, c.body) << c.query;
    // The delay of /Users applies to ann's wrong password alone. A successful login and an
    // automatic one carry none.
    EXPECT_EQ(reply.Delay, std::chrono::milliseconds(c.delay)) << c.query;
  }
}

// The name is percent-decoded before it is compared: "Auth%43ode" is AuthCode, and the second row
// spells out the whole name in escapes. "Auth" alone is a different name, so its query is shown.
TEST_F(Handler, TheInstanceTokenIsMaskedByItsDecodedName) {
  const std::string token = kToken;
  const struct {
    std::string document, query, line;
  } cases[] = {
      {"/OVGETSTATUSXML", "Auth%43ode=" + token, "/OVGETSTATUSXML?*****"},
      {"/OVGETSTATUSXML", "%61%75%74%68%63%6f%64%65=" + token, "/OVGETSTATUSXML?*****"},
      {"/OVGETLOGXML", "x=1&aUtHcOdE=" + token, "/OVGETLOGXML?*****"},
      {"/OVGETUSERINFO", "User=ann&Pass%77ord=" + token, "/OVGETUSERINFO?*****"},
      {"/OVGETUSERINFO", "User=ann&Auth=" + token.substr(0, 4), "/OVGETUSERINFO?User=ann&Auth=" + token.substr(0, 4)},
  };
  for (const auto& c : cases) {
    // The number of debug lines so far is the index of the next one. That is the request's own
    // line, since the command's debug line, such as "sending status xml", comes after it.
    const std::size_t before = Lines("debug", kStranger).size();
    Call(c.document, c.query, kStranger);
    EXPECT_EQ(Lines("debug", kStranger).at(before), c.line) << c.query;
  }
  for (const String& line : Console.GetIntLog()) EXPECT_EQ(ov::StringToUtf8(line).find(token), std::string::npos);
}

TEST_F(Handler, CallerCausedLinesAreLimitedPerKindAndCounted) {
  // Makes room for the lines of all the requests below, so that a missing line is due to the limit
  // per second and not to the size of the log.
  Configure(kDaemonNode, {{u"MaxIntLog", Variant(2000)}});
  // Holds the time still, so that the requests fall into one second however long the test takes.
  ov::platform::ScopedFakeClock clock(ov::platform::WallClockUtc(), ov::platform::TickCount32());
  for (int i = 0; i < 150; ++i) Call("/OVSESSIONHEARTBEAT", "Token=stale" + std::to_string(i));
  for (int i = 0; i < 3; ++i) Call("/OVAUTHENTICATE", "User=nobody&Password=x");
  for (int i = 0; i < 120; ++i) Call("/OVGETSTATUSXML", "AuthCode=wrong", kStranger);
  const auto count = [&](const std::string& kind, const std::string& address, const std::string& part) {
    const auto lines = Lines(kind, address);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  // 150 stale tokens give 100 lines and 50 left out. The 120 unauthorised requests give 100 and
  // 20, counted apart from the first although both are warnings. The 3 failed logins stay below
  // the limit.
  EXPECT_EQ(count("warning", "localhost", "not found"), 100);
  EXPECT_EQ(count("note", "127.0.0.1", "authentication for user nobody failed"), 3);
  EXPECT_EQ(count("warning", "localhost", "unauthorized request"), 100);
  EXPECT_EQ(count("warning", "localhost", "left out"), 0);

  clock.Advance(std::chrono::milliseconds(1000));
  State->FlushCallerLines();
  // The second call must add nothing: the counts are cleared once they have been reported, so the
  // log holds 2 summaries and not 4.
  State->FlushCallerLines();
  EXPECT_TRUE(Logged("warning", "50 log lines left out (session refusals)", "localhost"));
  EXPECT_TRUE(Logged("warning", "20 log lines left out (unauthorized requests)", "localhost"));
  EXPECT_EQ(count("warning", "localhost", "left out"), 2);
  // Nothing was left out of the failed logins, so they get no summary.
  EXPECT_EQ(count("note", "localhost", "left out"), 0);
  // A new second lets lines through again.
  Call("/OVSESSIONHEARTBEAT", "Token=stale-again");
  EXPECT_TRUE(Logged("warning", "session stale-again not found", "localhost"));
}

// Every line that shows a caller's text shows at most 256 characters of it.
TEST_F(Handler, ACallersTextIsCutTo256CharactersInEveryLine) {
  Configure(kDaemonNode, {{u"MaxIntLog", Variant(2000)}});
  const std::string q(1000, 'q');
  // The limit of 256 includes the dots: 253 + 3.
  const std::string cut = std::string(253, 'q') + "...";
  // Again 256 in all: the slash, 252 letters and the dots. The slash is added before the cut and
  // takes the place of a letter.
  const std::string key = "/" + std::string(252, 'q') + "...";  // the key form adds a "/"
  const std::string token = kToken;
  // The rows run in order on one state, so the same lock request succeeds once and is then
  // refused, and likewise the unlock. In the reason of a failed login, "user " takes 5 characters
  // and leaves 248 for the name; in the refused path, "/pub/../" takes 8 and leaves 245.
  const struct {
    std::string document, query;
    std::vector<std::pair<std::string, std::string>> lines;  // kind and text, address 127.0.0.1 unless "@"
  } cases[] = {
      {"/OVREGISTERSESSION", "Object=" + q + "&User=" + q + "&Host=h",
       {{"info", "registering permission object " + cut + " for user " + cut + " and token "},
        {"warning@", "requested permission object " + key + " not found"}}},
      {"/OVRELEASESESSION", "Object=/Reports&User=" + q + "&Token=" + q,
       {{"info", "releasing permission object /Reports for user " + cut},
        {"warning@", "session " + cut + " not found"}}},
      {"/OVSESSIONHEARTBEAT", "Token=" + q, {{"warning@", "session " + cut + " not found"}}},
      {"/OVGETPERMOBJECTS", "RootNode=" + q + "&User=" + q,
       {{"info", "compiling permission objects for user " + cut + " at rootnode " + key}}},
      {"/OVGETROLEMEMBERS", "Role=" + q, {{"info", "compiling role members of " + cut}}},
      {"/OVAUTHENTICATE", "User=" + q + "&Password=x",
       {{"info", "authentication request for user " + cut},
        // The reason, which quotes the name, is cut as a whole.
        {"note", "authentication for user " + cut + " failed (user " + std::string(248, 'q') + "...)"}}},
      {"/OVLOCKOBJECT", "User=" + q + "&Object=" + q, {{"info", "object " + cut + " locked for user " + cut}}},
      {"/OVLOCKOBJECT", "User=" + q + "&Object=" + q, {{"info", "cannot lock object " + cut + " for user " + cut}}},
      {"/OVUNLOCKOBJECT", "Object=" + q, {{"info", "object " + cut + " unlocked"}}},
      {"/OVUNLOCKOBJECT", "Object=" + q, {{"info", "cannot unlock object " + cut}}},
      {"/OVGETUSERINFO", "User=" + q,
       {{"info", "compiling informations for user " + cut}, {"warning", "user " + cut + " not found"}}},
      {"/OVREFRESH", "AuthCode=" + token + "&Application=" + q,
       {{"info", "refreshing cached objects - external trigger from " + cut}}},
      {"/pub/../" + q + ".css", "",
       {{"warning", "file request outside the published folder refused (/pub/../" + std::string(245, 'q') + "...)"}}},
  };
  for (const auto& c : cases) {
    Call(c.document, c.query);
    for (const auto& [kind, text] : c.lines) {
      // The "@" is a mark of the table, not part of the kind, so it is taken off before Logged
      // builds the column.
      const bool local = kind.back() == '@';
      EXPECT_TRUE(Logged(local ? kind.substr(0, kind.size() - 1) : kind, text, local ? "localhost" : "127.0.0.1"))
          << c.document << ": " << text.substr(0, 40);
    }
  }
  // A cut text holds at most 253 of the letters in a row, so 254 anywhere means that some line
  // shows the value uncut.
  for (const String& line : Console.GetIntLog())
    EXPECT_EQ(ov::StringToUtf8(line).find(std::string(254, 'q')), std::string::npos) << ov::StringToUtf8(line);
}

// A caller's control characters forge no line and steer no terminal, in
// whatever parameter or path they come: each is a blank in the line.
TEST_F(Handler, ACallersControlCharactersForgeNoLine) {
  Configure(kDaemonNode, {{u"MaxIntLog", Variant(2000)}});
  // CR, CR LF, the escapes for a window title and a cleared screen, NEL,
  // U+2028, U+2029, DEL and TAB, between letters (a value's ends are trimmed).
  const std::string h = "a%0Db%0D%0Ac%1B%5D0%3Bowned%07%1B%5B2Jd%C2%85e%E2%80%A8f%E2%80%A9g%7Fh%09i";
  // CR LF together give one blank, other neighbours one each: BEL and ESC after "owned" leave two.
  // The printable rest of an escape sequence, such as "[2J", stays as plain text.
  const std::string shown = "a b c ]0;owned  [2Jd e f g h i";
  // The user name imitates a complete log entry after a CR. With the CR turned into a blank, it
  // stays inside the line that quotes it.
  const std::string forged =
      "nobody 15.12.26 08:01:00-000 10.9.9.9 ... success...: user admin successfully authenticated";
  const std::string token = kToken;
  const struct {
    std::string document, query;
    std::vector<std::pair<std::string, std::string>> lines;  // kind and text, address 127.0.0.1 unless "@"
  } cases[] = {
      {"/OVAUTHENTICATE",
       "User=nobody%0D15.12.26%2008:01:00-000%2010.9.9.9%20...%20success...:%20user%20admin%20successfully%20"
       "authenticated&Password=x",
       {{"info", "authentication request for user " + forged},
        {"note", "authentication for user " + forged + " failed (user " + forged + " not found)"}}},
      {"/OVAUTHENTICATE", "User=" + h + "&Password=x", {{"info", "authentication request for user " + shown}}},
      {"/OVREGISTERSESSION", "Object=" + h + "&User=" + h + "&Host=" + h,
       {{"info", "registering permission object " + shown + " for user " + shown + " and token "}}},
      {"/OVRELEASESESSION", "Object=/Reports&User=" + h + "&Token=" + h,
       {{"info", "releasing permission object /Reports for user " + shown},
        {"warning@", "session " + shown + " not found"}}},
      {"/OVSESSIONHEARTBEAT", "Token=" + h, {{"warning@", "session " + shown + " not found"}}},
      {"/OVGETPERMOBJECTS", "RootNode=/Reports&User=" + h,
       {{"info", "compiling permission objects for user " + shown + " at rootnode /Reports"}}},
      {"/OVGETROLEMEMBERS", "Role=" + h, {{"info", "compiling role members of " + shown}}},
      {"/OVLOCKOBJECT", "User=" + h + "&Object=" + h, {{"info", "object " + shown + " locked for user " + shown}}},
      {"/OVUNLOCKOBJECT", "Object=" + h, {{"info", "object " + shown + " unlocked"}}},
      {"/OVGETUSERINFO", "User=" + h,
       {{"info", "compiling informations for user " + shown}, {"warning", "user " + shown + " not found"}}},
      {"/OVREFRESH", "AuthCode=" + token + "&Application=" + h,
       {{"info", "refreshing cached objects - external trigger from " + shown}}},
      // The path comes decoded.
      {"/pub/../\r\x1B[2J.css", "",
       {{"warning", "file request outside the published folder refused (/pub/../  [2J.css)"}}},
      {"/OVREFRESH\r\n\x1B]0;x\x07&Application=y", "", {{"debug", "/OVREFRESH  ]0;x &Application=y?"}}},
  };
  for (const auto& c : cases) {
    Call(c.document, c.query);
    for (const auto& [kind, text] : c.lines) {
      const bool local = kind.back() == '@';
      EXPECT_TRUE(Logged(local ? kind.substr(0, kind.size() - 1) : kind, text, local ? "localhost" : "127.0.0.1"))
          << c.document << ": " << text;
    }
  }
  for (const String& line : Console.GetIntLog()) {
    // Control characters up to 0x1F, DEL with the range up to 0x9F, and the two Unicode line
    // separators. The last two lie far above the others and need their own comparison.
    const auto control = std::find_if(line.begin(), line.end(), [](Char u) {
      return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
    });
    EXPECT_EQ(control, line.end()) << ov::StringToUtf8(line);
  }
}

// Every line a caller can cause at will is limited as its kind: 100 a second,
// the rest counted and told of once the second is over.
TEST_F(Handler, EveryLineACallerCausesIsLimited) {
  // Six rounds of 150 requests, with up to three lines each, must fit into the log, or old lines
  // would be dropped and the counts below would be wrong.
  Configure(kDaemonNode, {{u"MaxIntLog", Variant(20000)}});
  ov::platform::ScopedFakeClock clock(ov::platform::WallClockUtc(), ov::platform::TickCount32());
  const std::string token = kToken;
  // The limit belongs to a group of lines, not to a single text. A login writes its request and
  // its success in turn into one group, so 100 lines are used up after 50 logins, and 300 - 100 =
  // 200 are left out. Registering a session works the same way.
  const struct {
    std::string document, query;
    const char* kind;
    std::string part;  // in each line of the kind
    int written;       // of 150 requests' lines
    std::string summary;
  } cases[] = {
      {"/OVUNLOCKOBJECT", "Object=a", "info", "cannot unlock object a", 100, "50 log lines left out (object locks)"},
      {"/OVGETUSERINFO", "User=ann", "info", "compiling informations for user ann", 100,
       "50 log lines left out (lookups)"},
      // A request line and a success line a login: 300 lines, 100 written.
      {"/OVAUTHENTICATE", "User=ann&AutoLogin=true", "info", "authentication request for user ann (sso)", 50,
       "200 log lines left out (login requests)"},
      {"/OVREGISTERSESSION", "Object=/Reports&User=ann&Host=h", "info", "registering permission object /Reports", 50,
       "200 log lines left out (session commands)"},
      {"/OVGETSTATUSXML", "AuthCode=" + token, "debug", "sending status xml", 100,
       "50 log lines left out (administrative requests)"},
      {"/pub/../x.css", "", "warning", "file request outside the published folder refused", 100,
       "50 log lines left out (refused file requests)"},
  };
  for (const auto& c : cases) {
    // Starts each row in a fresh second and reports what the row before left over, so that its
    // lines do not use up this row's 100.
    clock.Advance(std::chrono::seconds(1));
    State->FlushCallerLines();
    const std::size_t before = Lines(c.kind).size();
    for (int i = 0; i < 150; ++i) Call(c.document, c.query);
    const auto lines = Lines(c.kind);
    // Counts from the old end of the list, since earlier rows may have written lines of the same
    // kind.
    EXPECT_EQ(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                            [&](const std::string& l) { return l.find(c.part) != std::string::npos; }),
              c.written)
        << c.document;
    clock.Advance(std::chrono::seconds(1));
    State->FlushCallerLines();
    // The summary of a debug group is written as info. Other groups keep their own kind.
    const std::string kind = c.kind == std::string("debug") ? "info" : c.kind;
    EXPECT_TRUE(Logged(kind, c.summary, "localhost")) << c.summary;
    // And each request's own line, at debug level.
    EXPECT_TRUE(Logged("debug", "50 log lines left out (requests)", "localhost")) << c.document;
  }
}

TEST_F(Handler, LocksRefuseEmptyAndOverlongNames) {
  // Exactly as long as a name may be: the last row takes it for both user and object, while one
  // character more in either is refused.
  const std::string longest(ov::kMaxLockNameLength, 'n');
  const struct {
    std::string query;
    int status;
    const char* body;
  } cases[] = {
      {"User=ann", 400, "Bad Request (empty object name)"},
      {"User=ann&Object=", 400, "Bad Request (empty object name)"},
      {"User=ann&Object=" + longest + "n", 400, "Bad Request (object name or user above 1024 characters)"},
      {"User=" + longest + "u&Object=doc", 400, "Bad Request (object name or user above 1024 characters)"},
      {"User=" + longest + "&Object=" + longest, 200, ""},
  };
  for (const auto& c : cases) {
    const ov::http::Reply reply = Call("/OVLOCKOBJECT", c.query);
    EXPECT_EQ(reply.Status, c.status) << c.query.substr(0, 40);
    EXPECT_EQ(reply.Body, c.body);
  }
  // The last row alone took a lock. The refused requests left nothing in the table.
  EXPECT_EQ(Locks.Count(), 1u);
}

TEST_F(Handler, AFullLockTableIsRefusedWithAWarningAMinute) {
  ov::platform::ScopedFakeClock clock(ov::platform::WallClockUtc(), ov::platform::TickCount32());
  // A table of two locks, where one address may hold one. The second lock therefore comes from
  // another address, which fills the table instead of reaching the first address's share.
  TovLockObjects small(2);
  State->LockObjects = &small;
  EXPECT_EQ(Call("/OVLOCKOBJECT", "User=ann&Object=a").Status, 200);
  EXPECT_EQ(Call("/OVLOCKOBJECT", "User=ann&Object=b", "127.0.0.2").Status, 200);  // one each: the share of 2
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Call("/OVLOCKOBJECT", "User=ann&Object=c").Status, 409);
  const std::string warning = "object lock table is full (2 locks) - further locks are refused";
  const auto warnings = [&] {
    const auto lines = Lines("warning", "localhost");
    return std::count(lines.begin(), lines.end(), warning);
  };
  // Five refusals within one minute of the fake clock give one warning. The info line about the
  // refused lock is still written.
  EXPECT_EQ(warnings(), 1);
  EXPECT_EQ(Lines("info").back(), "cannot lock object c for user ann");
  // After a full minute, the next refusal may warn again.
  clock.Advance(std::chrono::minutes(1));
  EXPECT_EQ(Call("/OVLOCKOBJECT", "User=ann&Object=c").Status, 409);
  EXPECT_EQ(warnings(), 2);
  // Freeing one lock is enough for the request that was refused before to succeed.
  EXPECT_EQ(Call("/OVUNLOCKOBJECT", "Object=a").Status, 200);
  EXPECT_EQ(Call("/OVLOCKOBJECT", "User=ann&Object=c").Status, 200);
  // The local table ends with this test while State lives on in the fixture, so the pointer must
  // go back to the fixture's table.
  State->LockObjects = &Locks;
}

// Addresses are grouped before they are counted: an IPv4 address and its ::ffff: form are one
// caller, and IPv6 addresses that share their first 64 bits are one as well. In the last rows
// 2001:db8:1:2 has used its 2, while 2001:db8:1:3 still gets a lock.
TEST_F(Handler, OneAddressHoldsAQuarterOfTheLockTable) {
  TovLockObjects small(8);  // a share of 2
  State->LockObjects = &small;
  const struct {
    const char* Peer;
    const char* Object;
    int Status;
  } cases[] = {
      {"10.0.0.1", "a", 200},
      {"10.0.0.1", "b", 200},
      {"10.0.0.1", "c", 409},          // its share is taken
      {"::ffff:10.0.0.1", "c", 409},   // the same machine
      {"10.0.0.2", "c", 200},          // others still lock
      {"2001:db8:1:2::1", "d", 200},
      {"2001:db8:1:2::99", "e", 200},
      {"2001:db8:1:2:ab::1", "f", 409},  // one /64
      {"2001:db8:1:3::1", "f", 200},
  };
  for (const auto& c : cases) EXPECT_EQ(Call("/OVLOCKOBJECT", std::string("User=ann&Object=") + c.Object, c.Peer).Status, c.Status)
      << c.Peer << " " << c.Object;
  EXPECT_EQ(Lines("info", "10.0.0.1").back(), "cannot lock object c for user ann");
  // Comparing the whole list means exactly one warning. It carries the caller's address, unlike
  // the warning about a full table, which is logged under localhost.
  EXPECT_EQ(Lines("warning", "10.0.0.1"),
            std::vector<std::string>{"object locks of one address reach its share (2 locks) - further locks from it are refused"});
  // Whoever unlocks one of its locks gives the address its room back.
  EXPECT_EQ(Call("/OVUNLOCKOBJECT", "Object=a", "10.0.0.9").Status, 200);
  EXPECT_EQ(Call("/OVLOCKOBJECT", "User=ann&Object=g", "10.0.0.1").Status, 200);
  // Six locks were granted in the table, then one was released and one added.
  EXPECT_EQ(small.Count(), 6u);
  State->LockObjects = &Locks;
}

// The inline answer and RequestCommand must agree on which command a path names. If a path were
// taken for unknown here but dispatched as a command, one that waits could run inline. Unknown
// paths count as inline, since the default answer does not wait; a published file does not,
// although it is no command. A trailing letter, slash or no-break space makes a path unknown, as
// nothing is trimmed. The long s takes two bytes: the first such path has 18 characters but 20
// bytes, so its length in bytes cannot rule out a command.
TEST(CommandRunsInline, OnlyCommandsThatNeverWait) {
  const struct {
    const char* document;
    bool inline_;
    const char* command;  // what dispatch runs, null for the default answer
  } cases[] = {
      {"/", true, "/"},
      {"/OVSESSIONHEARTBEAT", true, "/OVSESSIONHEARTBEAT"},
      {"/ovgetstatusxml", true, "/OVGETSTATUSXML"},
      {"/OVLOCKOBJECT", true, "/OVLOCKOBJECT"},
      {"/OVGETPERMOBJECTS", true, "/OVGETPERMOBJECTS"},
      {"/OVREGISTERSESSION", false, "/OVREGISTERSESSION"},
      {"/ovreleasesession", false, "/OVRELEASESESSION"},
      {"/OVAUTHENTICATE", false, "/OVAUTHENTICATE"},
      {"/OVREFRESH", false, "/OVREFRESH"},
      {"/OVGETLDAPSTRUCTURE", false, "/OVGETLDAPSTRUCTURE"},
      {"/OVGETUSERINFO", false, "/OVGETUSERINFO"},
      {"/pub/a.css", false, nullptr},
      // Letters that upper-case to ASCII: longer in UTF-8 than any command
      // name, yet they name one.
      {"/OVREGIſTERſESSION", false, "/OVREGISTERSESSION"},  // U+017F long s
      {"/OVRELEAſEſEſſION", false, "/OVRELEASESESSION"},
      {"/OVGETLDAPſTRUCTURE", false, "/OVGETLDAPSTRUCTURE"},
      {"/ovauthentıcate", false, "/OVAUTHENTICATE"},  // U+0131 dotless i
      {"/ovgetuſerınfo", false, "/OVGETUSERINFO"},
      {"/ovſeſſionheartbeat", true, "/OVSESSIONHEARTBEAT"},
      {"/OVREGISTERSESSIONS", true, nullptr},
      {"/OVREGISTERSESSION/", true, nullptr},
      {"/OVREGISTERSESSION\u00A0", true, nullptr},
  };
  for (const auto& c : cases) {
    ov::http::Request request;
    request.Method = "GET";
    request.Document = c.document;
    EXPECT_EQ(CommandRunsInline(request), c.inline_) << c.document;
    const ov::TovCommand* command = RequestCommand(request);
    EXPECT_EQ(command ? ov::StringToUtf8(command->Name) : "<none>", c.command ? c.command : "<none>") << c.document;
  }
}

}  // namespace
