// The daemon as a process on a loopback port with the sample tree, on each
// engine: every command over HTTP, start-up and shutdown, restart, refresh,
// the directory and bad input.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/ovMD5.h"
#include "base/system/ovRegistry.h"
#include "service/ovReplyDocument.h"
#include "support/ovChildProcess.h"
#include "support/ovDaemonInstance.h"
#include "support/ovHttpTestClient.h"
#include "support/ovLdapTestServer.h"
#include "support/ovScopedEnv.h"
#include "support/ovTempFolder.h"

namespace {

using namespace std::chrono_literals;
using ov::test::DaemonInstance;
using ov::test::HttpResult;
using ov::test::ReadReply;
using ov::test::ReplyValue;
using ov::test::TestEngine;

constexpr char kE2EToken[] = "E2E0TOKEN0E2E0TOKEN0E2E0TOKEN0AB";
const std::string kE2EAuth = std::string("AuthCode=") + kE2EToken;
using ov::test::kHtml;
using ov::test::kPlain;
using ov::test::kXml;

// Every line of Text that holds Needle, in order; Wanted must appear as
// lines in that order.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& wanted) {
  // The search position moves on past each line found, so a line that occurs only before its
  // predecessor counts as missing.
  std::size_t at = 0;
  for (const std::string& line : wanted) {
    // The colon and blank tie the wanted text to the start of a message, but nothing ties its end:
    // "version " is enough for a line that goes on with a number.
    const std::size_t found = text.find(": " + line, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: " << line;
    at = found + line.size();
  }
  return ::testing::AssertionSuccess();
}

// Milliseconds of the day of the first log line ending in Text.
long LineTime(const std::string& log, const std::string& text) {
  // Unlike InOrder this wants the whole message up to the line end, so "threads finished" does not
  // match a longer line that begins the same way.
  const std::size_t end = log.find(": " + text + "\r\n");
  if (end == std::string::npos) return -1;
  // On the first line of the log rfind finds no line feed and returns npos; adding one wraps to 0,
  // which is the start of the text.
  const std::size_t start = log.rfind('\n', end) + 1;
  std::smatch m;
  const std::string line = log.substr(start, end - start);
  if (!std::regex_search(line, m, std::regex(R"(^\d\d\.\d\d\.\d\d (\d\d):(\d\d):(\d\d)-(\d\d\d))"))) return -1;
  // The date is matched but not counted. For 01:02:03-004 this gives ((1 * 60 + 2) * 60 + 3) *
  // 1000 + 4 = 3723004.
  return ((std::stol(m[1]) * 60 + std::stol(m[2])) * 60 + std::stol(m[3])) * 1000 + std::stol(m[4]);
}

// One daemon with its own tree for each test. The constructor loads the sample tree but starts
// nothing, so a test can add rows or occupy the port first.
class Ovkelsrv : public ::testing::TestWithParam<TestEngine> {
 protected:
  Ovkelsrv() : Daemon(GetParam()) { Daemon.LoadSampleTree(); }

  // Adds the known token to the arguments, so kE2EAuth is valid for each daemon started this way.
  // Tests about the token or a failing start call Daemon.Start themselves.
  void Start(std::vector<std::string> args = {}) {
    args.push_back("--instancetoken=" + std::string(kE2EToken));
    Daemon.Start(args);
  }
  // Loads tab-separated values "path, name, type, value" into the tree.
  void Load(const std::vector<std::vector<std::string>>& rows) {
    // Each row needs four fields, as at() throws on a shorter one, and no field may hold a tab or
    // a line feed, which separate fields and rows here.
    std::string text;
    for (const auto& r : rows) text += r.at(0) + "\t" + r.at(1) + "\t" + r.at(2) + "\t" + r.at(3) + "\n";
    Files.Write("rows.tsv", text);
    Daemon.LoadTree(Files.File("rows.tsv"));
  }
  HttpResult Get(const std::string& target) { return Daemon.Get(target); }
  std::string Authenticate(const std::string& user, const std::string& password) {
    return Get("/OVAUTHENTICATE?User=" + ov::test::UrlEncode(user) + "&Password=" + ov::test::UrlEncode(password)).Body;
  }
  std::string Register(const std::string& object, const std::string& user) {
    const HttpResult r = Get("/OVREGISTERSESSION?Object=" + object + "&User=" + user);
    // The body is shown on failure because it is the daemon's own account of why it refused.
    EXPECT_EQ(ReplyValue(ReadReply(r.Body), u"Result"), u"true") << r.Body;
    return ov::StringToUtf8(ReplyValue(ReadReply(r.Body), u"Token"));
  }
  bool Heartbeat(const std::string& token) {
    return ReplyValue(ReadReply(Get("/OVSESSIONHEARTBEAT?Token=" + token).Body), u"Result") == u"true";
  }

  DaemonInstance Daemon;
  ov::test::TempFolder Files;
};

// Walks through the commands on a single daemon, good and bad requests mixed, and then looks at
// what the log kept of them.
TEST_P(Ovkelsrv, EveryCommandAnswersOverHttp) {
  Start();
  // This session is used by the heartbeat row and ended by the release in the last row, which
  // therefore has to stay behind the heartbeat.
  const std::string token = Register("/Reports", "admin");
  // The order of the rows matters, since each leaves its effect for the next: the first lock of
  // Doc gets 200 and the second 409, the first unlock 200 and the second 404.
  const struct {
    std::string target;
    int status;
    // A "*" leaves the content type unchecked, as for the missing style sheet.
    const char* type;  // "" for the server's default answer
    const char* root;  // document root; "" none; "=" the body follows
    // Looked at only where root is "="; for an XML answer the name of the root is compared
    // instead.
    const char* body;
  } cases[] = {
      {"/", 200, kHtml, "=", ""},
      {"/OVREGISTERSESSION?Object=/Reports/Monthly&User=alice", 200, kXml, "ovResult", ""},
      {"/OVSESSIONHEARTBEAT?Token=" + token, 200, kXml, "ovResult", ""},
      {"/OVGETPERMOBJECTS?User=alice&RootNode=Reports", 200, kXml, "ovPermissionObjects", ""},
      {"/OVGETROLEMEMBERS?Role=/Users", 200, kXml, "ovRoleMembers", ""},
      {"/OVAUTHENTICATE?User=admin&Password=admin-secret", 200, kPlain, "=", "True"},
      {"/OVAUTHENTICATE?User=bob&Password=x", 200, kPlain, "=", "False"},
      {"/OVLOCKOBJECT?User=alice&Object=Doc", 200, kPlain, "=", ""},
      {"/OVLOCKOBJECT?User=alice&Object=Doc", 409, kPlain, "=", ""},
      {"/OVUNLOCKOBJECT?Object=Doc", 200, kPlain, "=", ""},
      {"/OVUNLOCKOBJECT?Object=Doc", 404, kPlain, "=", ""},
      {"/OVGETUSERINFO?User=alice", 200, kXml, "ovUser", ""},
      {"/OVGETUSERINFO?User=nobody", 404, kHtml, "=", ""},
      {"/OVGETSTATUSXML?" + kE2EAuth, 200, kXml, "ovStatus", ""},
      {"/ovgetstatusxml?" + kE2EAuth, 200, kXml, "ovStatus", ""},
      {"/OVGETSTATUSXML?AuthCode=wrong", 401, kHtml, "=", ""},
      {"/OVGETLOGXML?" + kE2EAuth, 200, kXml, "ovStatusLog", ""},
      {"/OVGETLOGXML", 401, kHtml, "=", ""},
      {"/OVREFRESH?AuthCode=", 200, "", "=", ""},
      {"/OVREFRESH?Application=e2e&" + kE2EAuth, 200, kHtml, "=", ""},
      {"/OVGETLDAPSTRUCTURE", 200, "", "=", ""},
      {"/OVSHUTDOWN?AuthCode=wrong", 401, kHtml, "=", ""},
      {"/NOSUCHCOMMAND", 200, "", "=", ""},
      {"/pub/missing.css", 404, "*", "=", ""},
      {"/OVRELEASESESSION?Object=/Reports&User=admin&Token=" + token, 200, kXml, "ovResult", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResult r = Get(c.target);
    EXPECT_EQ(r.Status, c.status);
    if (std::string(c.type) != "*") {
      EXPECT_EQ(r.Header("Content-Type"), c.type);
    }
    if (std::string(c.root) == "=") {
      // The start page is too long to spell out, so a word it must contain stands for it; the
      // other rows compare the whole body.
      if (c.target == "/") {
        EXPECT_NE(r.Body.find("ORVEN"), std::string::npos) << r.Body;
      } else {
        EXPECT_EQ(r.Body, c.body);
      }
    } else {
      String root;
      ReadReply(r.Body, &root);
      EXPECT_EQ(ov::StringToUtf8(root), c.root);
    }
  }
  // Each line is waited for: the log thread writes its queue every 100 ms.
  for (const char* line : {"refreshing cached objects - external trigger from e2e", "debug.....: /OVAUTHENTICATE?*****",
                           "localhost       warning...: unauthorized request",
                           "localhost       warning...: unauthorized shutdown request"})
    EXPECT_TRUE(Daemon.WaitForLog(line)) << line;
  // Stopping comes before the two searches below: they look for text that must be absent, which
  // proves something only once the log is complete.
  EXPECT_EQ(Daemon.Stop(), 0);
  // Stopped, the daemon has written every line it had.
  const std::string log = Daemon.LogText();
  // The password was sent in a login above; the request line waited for earlier shows stars in the
  // place of its parameters.
  EXPECT_EQ(log.find("admin-secret"), std::string::npos);
  // The token shows only in its start-up line, never in a request line.
  EXPECT_EQ(log.find(kE2EToken), log.rfind(kE2EToken));
}

TEST_P(Ovkelsrv, StartsServesRestartsAndShutsDownInOrder) {
  Start();
  // Left open across the shutdown: after the restart it must still answer its heartbeat and still
  // keep others off /Editor.
  const std::string token = Register("/Editor", "alice");

  // A second instance with the same id leaves at once, silently.
  {
    // The second process inherits the first one's root, registry and runtime folder, so the two
    // meet as they would on one machine. It gets a free port of its own, so a clash of ports
    // cannot be what ends it.
    ov::test::ScopedEnv root("ORVENSYS", Daemon.Root()), registry("ORVENREG", Daemon.Registry()),
        locks("XDG_RUNTIME_DIR", Daemon.Root());
    ov::test::ChildProcess second(ov::test::DaemonProgram(), {"--port=" + std::to_string(ov::test::FreeLoopbackPort())},
                                  ov::test::ChildProcess::Output::PipeAll);
    EXPECT_EQ(second.Wait(10s), 0);
    EXPECT_EQ(second.ReadOutput(), "");
  }
  // First and last occurrence are the same place only if the greeting is there once: the second
  // instance wrote nothing to the log they share.
  EXPECT_EQ(Daemon.LogText().find("welcome to ORVEN KEL DAEMON"), Daemon.LogText().rfind("welcome to ORVEN KEL DAEMON"));

  // HEAD never shuts the daemon down, since its answer shows nothing; GET
  // with the token does, while failed logins wait out their delay.
  EXPECT_EQ(Daemon.Request("GET", "/OVSHUTDOWN?AuthCode=nope").Status, 401);
  EXPECT_EQ(Daemon.Request("HEAD", "/OVSHUTDOWN?" + kE2EAuth).Status, 405);
  // Four callers keep failed logins under way during the shutdown. They are told to stop only
  // after the daemon has ended, so it has to finish while requests still come in.
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      while (!stop) {
        // Once the port is closed the client throws, and an exception that leaves a thread's
        // function would end the whole test program.
        try {
          Get("/OVAUTHENTICATE?User=alice&Password=wrong");
        } catch (const std::exception&) {
          // refused once the server has stopped
        }
      }
    });
  // Gives the callers time to have logins waiting in the daemon before the shutdown arrives.
  std::this_thread::sleep_for(200ms);
  const HttpResult shutdown = Daemon.Request("GET", "/OVSHUTDOWN?" + kE2EAuth);
  EXPECT_EQ(shutdown.Status, 200);
  EXPECT_EQ(shutdown.Body, "");
  EXPECT_EQ(Daemon.Wait(15s), 0);
  stop = true;
  for (auto& t : callers) t.join();

  const std::string log = Daemon.LogText();
  const std::string port = std::to_string(Daemon.Port());
  EXPECT_TRUE(InOrder(log, {"welcome to ORVEN KEL DAEMON", "version ", "instance id is 0",
                            "instance token is " + std::string(kE2EToken), "starting config manager version 5.4.0",
                            "publishing instance token", "starting ldap manager version 2.3.0", "loading configuration",
                            "loading base service configuration", "starting client manager",
                            "starting http server on port " + port, "starting threads", "waiting for some work",
                            "external shutdown request", "waiting for threads", "thread TWorkThread finished",
                            "threads finished", "deallocating interfaces und buffers", "done"}))
      << log;
  // The daemon pauses for about a second between these two lines, and 950 ms leaves a little room
  // for rounding. LineTime gives -1 for a line it cannot find; the order check above already
  // reports that case.
  const long finished = LineTime(log, "threads finished"), freeing = LineTime(log, "deallocating interfaces und buffers");
  EXPECT_GE(freeing - finished, 950) << log;
  EXPECT_EQ(log.find("exception"), std::string::npos) << log;

  // The session came back from the tree; the single instance is still held.
  Start();
  EXPECT_TRUE(Heartbeat(token));
  const HttpResult other = Get("/OVREGISTERSESSION?Object=/Editor&User=admin");
  EXPECT_EQ(ReplyValue(ReadReply(other.Body), u"Result"), u"false") << other.Body;
  EXPECT_EQ(Get("/OVSHUTDOWN?" + kE2EAuth).Status, 200);
  EXPECT_EQ(Daemon.Wait(15s), 0);
}

// A user written into the tree is unknown until a refresh is asked for, and can log in after it
// without a restart.
TEST_P(Ovkelsrv, RefreshPicksUpANewUser) {
  Start();
  EXPECT_EQ(Authenticate("carl", "carl-secret"), "False");
  // The stored digest is the MD5 of the password directly followed by the salt, here "carl-secret"
  // and "cumin"; the Salt row below must hold the same word.
  const std::string digest = TovMD5::GetMD5FromString("carl-secretcumin");
  Load({{"/orven/Permissions/Users/carl", "Locked", "BOOLEAN", "False"},
        {"/orven/Permissions/Users/carl", "Roles", "STRING", "/Users"},
        {"/orven/Permissions/Users/carl", "Salt", "STRING", "cumin"},
        {"/orven/Permissions/Users/carl", "Password", "STRING", digest}});
  // Not before the refresh: users are reloaded hourly.
  EXPECT_EQ(Authenticate("carl", "carl-secret"), "False");
  // The 200 says only that the refresh was accepted. The reload happens afterwards, which is why
  // the answer is polled for below.
  EXPECT_EQ(Get("/OVREFRESH?Application=e2e&" + kE2EAuth).Status, 200);
  std::string answer;
  // Up to 50 attempts with 100 ms between them, so at least 5 s in all, and more because each
  // refused login is delayed by the daemon. The first "True" ends the loop.
  for (int i = 0; i < 50 && answer != "True"; ++i) {
    std::this_thread::sleep_for(100ms);
    answer = Authenticate("carl", "carl-secret");
  }
  EXPECT_EQ(answer, "True");
  // Shows that the login above passed because of its password and not merely because the user now
  // exists.
  EXPECT_EQ(Authenticate("carl", "wrong"), "False");
  EXPECT_EQ(Daemon.Stop(), 0);
}

// Broken requests of many kinds must each get an orderly answer, and a session opened before them
// must outlive them all.
TEST_P(Ovkelsrv, BadInputIsAnsweredAndSessionsStay) {
  Start();
  const std::string token = Register("/Reports", "alice");
  // A control character, DEL and two bytes that cannot begin a UTF-8 character. They are sent
  // twice: percent-encoded in the list below, and raw further down, where the server answers 400.
  const std::string binary("\x01\x7f\x80\xff", 4);
  // Missing, empty and repeated parameters, overlong values, broken percent escapes, encoded zero
  // bytes, invalid UTF-8 and empty pairs. What matters is that an answer comes, so the loop
  // accepts several statuses.
  const std::vector<std::string> targets = {
      "/OVREGISTERSESSION",
      "/OVRELEASESESSION?Object=&User=&Token=",
      "/OVAUTHENTICATE?User=admin&User=alice&Password=admin-secret&Password=x",
      "/OVGETUSERINFO?User=" + std::string(7000, 'u'),
      "/OVSESSIONHEARTBEAT?Token=%ZZ%4",
      "/OVGETPERMOBJECTS?User=%&RootNode=%%%",
      "/OVAUTHENTICATE?User=%00admin&Password=admin-secret%00",
      "/OVGETUSERINFO?User=" + ov::test::UrlEncode(binary),
      "/%FF%FE?%C3%28=%E2%82",
      "/OVLOCKOBJECT?" + std::string(500, '&'),
      "/OVGETSTATUSXML?AuthCode=" + std::string(5000, 'A'),
  };
  for (const std::string& target : targets) {
    const HttpResult r = Get(target);
    // 400: a lock without an object name.
    EXPECT_TRUE(r.Status == 200 || r.Status == 400 || r.Status == 401 || r.Status == 404)
        << target.substr(0, 80) << " " << r.Status;
  }
  // Raw requests the server refuses: a method other than GET, HEAD and POST
  // gets 405, not an empty 200 that would report success for nothing done.
  const struct {
    std::string raw;
    int status;  // 0: the connection is closed without an answer
  } raws[] = {
      {"GET /OVGETUSERINFO?User=" + binary + " HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"DELETE /OVSHUTDOWN?" + kE2EAuth + " HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"BREW /OVSHUTDOWN?" + kE2EAuth + " HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405},
      {"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"POST /OVAUTHENTICATE HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n", 413},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400},
      {"GET\r\n\r\n", 400},
  };
  for (const auto& c : raws) {
    // Each goes over a connection of its own and has 10 s. The POST that announces 99999999999
    // bytes sends none of them, so its 413 has to come from the header alone.
    const HttpResult r = ov::test::HttpExchange("127.0.0.1", Daemon.Port(), c.raw, 10s);
    EXPECT_EQ(r.Status, c.status) << c.raw.substr(0, 60);
  }
  // Form bodies carry the parameters of a POST; HEAD sends no body.
  const HttpResult post = Daemon.Request("POST", "/OVAUTHENTICATE", "User=admin&Password=admin-secret",
                                         "application/x-www-form-urlencoded");
  EXPECT_EQ(post.Status, 200);
  EXPECT_EQ(post.Body, "True");
  // The object is in the query and the user in the body: the registration succeeds only if the
  // parameters of both are taken together.
  const HttpResult postRegister = Daemon.Request("POST", "/OVREGISTERSESSION?Object=/Reports", "User=admin",
                                                 "application/x-www-form-urlencoded");
  EXPECT_EQ(ReplyValue(ReadReply(postRegister.Body), u"Result"), u"true") << postRegister.Body;
  const HttpResult head = Daemon.Request("HEAD", "/OVGETUSERINFO?User=alice");
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.Body, "");
  // HEAD must announce the length that GET would send, although its own body is empty; the GET
  // here supplies the number.
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(Get("/OVGETUSERINFO?User=alice").Body.size()));

  EXPECT_TRUE(Heartbeat(token));
  EXPECT_EQ(Get("/OVGETSTATUSXML?" + kE2EAuth).Status, 200);
  EXPECT_EQ(Daemon.Stop(), 0);
  // Searched after the stop, when the log is complete: none of the requests above may have ended
  // in an unhandled error.
  EXPECT_EQ(Daemon.LogText().find("internal server error"), std::string::npos);
}

// Runs the daemon against an LDAP server: the directory is loaded at the start, its users can log
// in, and its structure and counts show in the replies.
TEST_P(Ovkelsrv, DirectoryLoginsAndStructure) {
  const ov::test::LdapTestServer ldap = ov::test::ReadLdapTestServer();
  const std::string node = "/orven/Software/Basics/LDAP";
  // These rows are in the tree before the start, so the first load already uses the directory. The
  // password goes in as it is, with EncryptPassword set to False.
  Load({{node, "Active", "BOOLEAN", "True"},
        {node, "Server", "STRING", ldap.Host},
        {node, "Port", "INT", std::to_string(ldap.Port)},
        {node, "Username", "STRING", ldap.User},
        {node, "Password", "STRING", ldap.Password},
        {node, "EncryptPassword", "BOOLEAN", "False"},
        {node, "DomainContent1", "STRING", "alpha.test"},
        {node, "DomainContent2", "STRING", "beta.example"}});
  Start();
  // The daemon serves before the directory has been read, so this has to be waited for. The rest
  // would fail for lack of data, hence an assertion that ends the test.
  ASSERT_TRUE(Daemon.WaitForLog("ldap structure successfully loaded (")) << Daemon.LogText();
  EXPECT_TRUE(Daemon.WaitForLog("6 ldap groups loaded"));
  EXPECT_TRUE(Daemon.WaitForLog("4 ldap users loaded"));
  EXPECT_TRUE(Daemon.WaitForLog("refreshing ldap structure from " + ldap.Host));

  // The part after the @ is the domain given as DomainContent1 above.
  EXPECT_EQ(Authenticate("alice@alpha.test", "Secret-1"), "True");
  EXPECT_EQ(Authenticate("alice@alpha.test", "wrong"), "False");
  EXPECT_EQ(Authenticate("admin", "admin-secret"), "True");  // internal users still first

  for (const char* target : {"/OVGETLDAPSTRUCTURE", "/OVGETLDAPSTRUCTURE?Advanced=true"}) {
    const HttpResult r = Get(target);
    EXPECT_EQ(r.Status, 200) << target;
    EXPECT_EQ(r.Header("Content-Type"), kXml) << target;
    String root;
    const auto entries = ReadReply(r.Body, &root);
    EXPECT_EQ(root, u"ovLDAPStructure");
    EXPECT_FALSE(entries.empty()) << r.Body;
    // A name with a comma, the character that separates the parts of an LDAP name, has to come
    // through in one piece.
    EXPECT_NE(r.Body.find("Sales, East"), std::string::npos) << target;
  }
  const auto status = ReadReply(Get("/OVGETSTATUSXML?" + kE2EAuth).Body);
  // The same totals as in the log lines awaited above, now from the status document.
  EXPECT_EQ(ReplyValue(status, u"LDAPGroups"), u"6");
  EXPECT_EQ(ReplyValue(status, u"LDAPUsers"), u"4");
  EXPECT_EQ(ReplyValue(status, u"LDAPTimerInterval"), u"3600sec");
  EXPECT_EQ(Daemon.Stop(), 0);
}

// Starts without the usual token, so the only way to the protected commands is the one the daemon
// makes for itself and writes to its log.
TEST_P(Ovkelsrv, EmergencyModeAndAGeneratedToken) {
  // An empty --instancetoken= gets a new identifier, never an empty credential.
  Daemon.Start({"--mode=Emergency", "--instancetoken="});
  EXPECT_EQ(Get("/OVAUTHENTICATE?User=admin&Password=admin-secret").Body, "True");
  // An empty code and a missing one are both refused. Had the empty argument been taken as the
  // token, these requests would match it.
  EXPECT_EQ(Get("/OVGETSTATUSXML?AuthCode=").Status, 401);
  EXPECT_EQ(Get("/OVGETSTATUSXML").Status, 401);
  EXPECT_EQ(Get("/OVSHUTDOWN?AuthCode=").Status, 401);
  EXPECT_EQ(Get("/OVGETSTATUSXML").Header("Server"), "");
  // The port can answer before the start-up lines are in the file, since the log is written with a
  // delay; the token is read from it next.
  ASSERT_TRUE(Daemon.WaitForLog("waiting for some work"));
  const std::string log = Daemon.LogText();
  std::smatch m;
  // Must be found for the test to go on: the captured 32 digits are the code that ends the daemon
  // below.
  ASSERT_TRUE(std::regex_search(log, m, std::regex("instance token is ([0-9A-F]{32})\r\n"))) << log;
  EXPECT_TRUE(InOrder(log, {"starting client manager", "running in emergency mode",
                            "starting http server on port " + std::to_string(Daemon.Port()), "starting threads"}));
  EXPECT_EQ(Get("/OVSHUTDOWN?AuthCode=" + m[1].str()).Status, 200);
  EXPECT_EQ(Daemon.Wait(15s), 0);
}

TEST_P(Ovkelsrv, AStopAskedForDuringStartUpIsHonoured) {
  // With false, Start does not wait for the daemon to serve, so the signal can reach it while it
  // is still starting.
  Daemon.Start({}, false);
  // Until the daemon has its own handler, SIGTERM would kill the process outright, and neither the
  // exit code 0 nor the closing lines could be expected.
  ASSERT_TRUE(Daemon.WaitUntilHandles(SIGTERM, 10s));
  EXPECT_EQ(Daemon.Stop(15s), 0);
  // The line about waiting for work is left out on purpose, as the stop may come before that
  // point; the orderly end must show either way.
  EXPECT_TRUE(InOrder(Daemon.LogText(), {"welcome to ORVEN KEL DAEMON", "waiting for threads", "done"}))
      << Daemon.LogText();
}

// The start goes on to the publication of the instance token, whose access
// to the tree ends it: with the database's own reason, not the claim on the
// owner number's (the claim is taken first, and cannot be either).
TEST_P(Ovkelsrv, DatabaseDownAtStartUpEndsWithAServerException) {
  {
    // Give up connecting after a second.
    const ov::test::ScopedEnv registry("ORVENREG", Daemon.Registry());
    // Goes into the daemon's registry, which ORVENREG names only inside this block; the daemon
    // reads it when it starts.
    TovRegistry::SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\orven\\System\\", u"DbConTimeout", Variant(1), false);
  }
  // Relative data sources are resolved against this folder, as the expected messages show. A plain
  // file in it serves as the parent of a database path, which fails for another reason than a
  // missing folder.
  const std::string cfg = Daemon.Root() + "/cfg/";
  ov::test::WriteFileBytes(cfg + "somefile", "a file, no folder");
  // A port that was just found free, so nothing listens there and the PostgreSQL connection fails.
  const int port = ov::test::FreeLoopbackPort();
  struct Case {
    std::string ConnectionString;
    // Only the beginning is compared: for PostgreSQL the text after the database name comes from
    // further down and is left open.
    std::string Reason;  // how the database's reason begins
  };
  const std::vector<Case> cases =
      GetParam() == TestEngine::SQLite
          ? std::vector<Case>{{"Provider=SQLite;Data Source=no/such/folder/x.db",
                               "SQLite: cannot open the database file " + cfg + "no/such/folder/x.db: it does not exist"},
                              {"Provider=SQLite;Data Source=somefile/x.db",
                               "SQLite: cannot open the database file " + cfg + "somefile/x.db: unable to open database file"}}
          : std::vector<Case>{{"Provider=PostgreSQL;Data Source=127.0.0.1;Port=" + std::to_string(port) +
                                   ";Initial Catalog=none;User ID=postgres;Password=x;SSL Mode=disable",
                               "PostgreSQL: cannot connect to 127.0.0.1:" + std::to_string(port) + "/none: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ConnectionString);
    // Replaces the data-link file that pointed at the working database, anew for each case.
    ov::test::WriteFileBytes(cfg + "ovsyscfg.udl",
                             "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" + c.ConnectionString +
                                 "\r\n");
    // All cases write to the same log, so its length before the start is kept and only what this
    // run adds is examined. Before the first run there is no log folder yet, and the offset is 0.
    const std::size_t before = std::filesystem::exists(Daemon.Root() + "/log") ? Daemon.LogText().size() : 0;
    Daemon.Start({}, false);
    // The daemon ends by itself with 1, unlike the 0 of a requested stop.
    EXPECT_EQ(Daemon.Wait(30s), 1);
    const std::string log = Daemon.LogText().substr(before);
    // The reason has to show twice: first in the warning of the config manager, then in the
    // exception that ends the start.
    EXPECT_TRUE(InOrder(log, {"starting config manager version 5.4.0",
                              "configmanager is not connected to database (" + c.Reason, "publishing instance token",
                              "server exception (" + c.Reason, "done"}))
        << log;
    EXPECT_EQ(log.find("claim"), std::string::npos) << log;
    EXPECT_EQ(log.find("starting http server"), std::string::npos) << log;
  }
}

// A failure to open the port does not end the daemon: it logs the reason, starts its threads and
// can still be stopped in order.
TEST_P(Ovkelsrv, APortInUseIsLoggedAndTheDaemonRunsOn) {
  // Someone else listens on the daemon's port.
  const ov::test::OpenSocket holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Takes the port on all IPv4 addresses, so the daemon meets the clash whichever of them it tries
  // to use.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(Daemon.Port());
  ASSERT_EQ(::bind(holder.Fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder.Fd, 1), 0);
  // Must not wait for an HTTP answer, as this daemon never gets its port; the log tells when it is
  // ready.
  Daemon.Start({}, false);
  EXPECT_TRUE(Daemon.WaitForLog("waiting for some work"));
  EXPECT_TRUE(InOrder(Daemon.LogText(), {"starting http server on port " + std::to_string(Daemon.Port()),
                                         "unable to start http server (", "starting threads", "waiting for some work"}))
      << Daemon.LogText();
  EXPECT_EQ(Daemon.Stop(), 0);
}

// The start-up line counts the users that may log in; the status document
// counts the entries of the user table, the locked bob among them. Roles are
// counted alike in both, locked ones included.
TEST_P(Ovkelsrv, TheStartUpCountsAndTheStatusCounts) {
  Start();
  // The numbers are those of the sample tree and change with it: an object, role or user added
  // there has to be counted here too.
  for (const char* line : {"6 permission objects and 0 sessions loaded (", "5 roles loaded (", "2 users loaded ("})
    EXPECT_TRUE(Daemon.WaitForLog(line)) << line;
  const std::string body = Get("/OVGETSTATUSXML?" + kE2EAuth).Body;
  const auto status = ReadReply(body);
  // One more than the start-up line's 2 users, because this count includes the locked one.
  EXPECT_EQ(ReplyValue(status, u"q9Users"), u"3") << body;
  EXPECT_EQ(ReplyValue(status, u"q9Roles"), u"5") << body;
  EXPECT_EQ(Daemon.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, Ovkelsrv, ::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                         [](const auto& info) { return std::string(ov::test::TestEngineName(info.param)); });

}  // namespace
