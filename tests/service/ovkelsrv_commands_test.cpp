// Every command of the command table through the running daemon, on each
// engine: its answer by GET, by HEAD and, where it needs the instance token,
// without it. A command added to the table without a case here fails.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "service/ovCommands.h"
#include "service/ovReplyDocument.h"
#include "support/ovDaemonInstance.h"

namespace {

using namespace std::chrono_literals;
using ov::test::DaemonInstance;
using ov::test::HttpResult;
using ov::test::ReadReply;
using ov::test::ReplyValue;
using ov::test::TestEngine;

// The token is fixed here and handed to the daemon at its start, so the queries in the table below
// can be written out before any reply is seen.
constexpr char kCommandToken[] = "C0MMANDTABLE0TOKEN0C0MMANDTABLE0";
const std::string kCommandAuth = std::string("AuthCode=") + kCommandToken;
using ov::test::kHtml;
using ov::test::kPlain;
using ov::test::kXml;

std::string Text(StringView s) { return ov::StringToUtf8(s); }

// The root of an XML answer.
std::string Root(const HttpResult& r) {
  // ReadReply gives back the entries and fills the root name through its second argument; only the
  // name is wanted here, so the entries are dropped.
  String root;
  ReadReply(r.Body, &root);
  return Text(root);
}

// What one command is asked and what it has to answer; the path itself is the key of the map that
// holds the case.
struct Case {
  std::string Query;
  // Expected from GET, and from HEAD too where the command runs for it.
  int Status;
  std::string ContentType;  // "" for the server's default answer
  // Runs on the GET reply only, since a HEAD reply has no body to look into.
  std::function<void(const HttpResult&)> Check;
};

class Commands : public ::testing::TestWithParam<TestEngine> {
 protected:
  Commands() : Daemon(GetParam()) {
    // The tree goes in before the start, so the daemon finds its users and objects when it first
    // loads them.
    Daemon.LoadSampleTree();
    Daemon.Start({"--instancetoken=" + std::string(kCommandToken)});
  }

  // Object and user go into the query as they are, so they must need no URL escaping. A refused
  // registration is reported, but the test goes on with whatever token the reply held.
  std::string Register(const std::string& object, const std::string& user) {
    const auto entries = ReadReply(Daemon.Get("/OVREGISTERSESSION?Object=" + object + "&User=" + user).Body);
    EXPECT_EQ(ReplyValue(entries, u"Result"), u"true");
    return Text(ReplyValue(entries, u"Token"));
  }

  DaemonInstance Daemon;
};

TEST_P(Commands, EveryCommandOfTheTableAnswersThroughTheDaemon) {
  // Two sessions on different objects: the release ends one of them, and the heartbeat must still
  // find the other, whichever command the table lists first. Both are needed before the map, whose
  // queries contain their tokens.
  const std::string beating = Register("/Reports", "alice");
  const std::string releasing = Register("/Sales/Orders", "alice");
  // These three build a Check from the wanted text. They capture the pointer, not a copy, so they
  // must be given string literals.
  const auto result = [](const char* wanted) {
    return
        [wanted](const HttpResult& r) { EXPECT_EQ(Text(ReplyValue(ReadReply(r.Body), u"Result")), wanted) << r.Body; };
  };
  const auto root = [](const char* wanted) {
    return [wanted](const HttpResult& r) { EXPECT_EQ(Root(r), wanted) << r.Body; };
  };
  const auto body = [](const char* wanted) { return [wanted](const HttpResult& r) { EXPECT_EQ(r.Body, wanted); }; };
  // The keys are compared exactly with the names in the command table, so they must be spelled as
  // there, in capitals and with the slash.
  const std::map<std::string, Case> cases = {
      {"/", {"", 200, kHtml, [](const HttpResult& r) { EXPECT_NE(r.Body.find("KEL DAEMON"), std::string::npos); }}},
      {"/OVREGISTERSESSION",
       {"Object=/Reports/Monthly&User=admin", 200, kXml,
        [](const HttpResult& r) {
          const auto entries = ReadReply(r.Body);
          EXPECT_EQ(ReplyValue(entries, u"Result"), u"true") << r.Body;
          EXPECT_EQ(ReplyValue(entries, u"Token").size(), 32u) << r.Body;
        }}},
      {"/OVRELEASESESSION", {"Object=/Sales/Orders&Token=" + releasing, 200, kXml, result("true")}},
      {"/OVSESSIONHEARTBEAT", {"Token=" + beating, 200, kXml, result("true")}},
      {"/OVGETPERMOBJECTS", {"User=alice&RootNode=Reports", 200, kXml, root("ovPermissionObjects")}},
      {"/OVGETROLEMEMBERS", {"Role=/Users", 200, kXml, root("ovRoleMembers")}},
      {"/OVAUTHENTICATE", {"User=admin&Password=admin-secret", 200, kPlain, body("True")}},
      {"/OVLOCKOBJECT", {"User=alice&Object=Doc", 200, kPlain, body("")}},
      {"/OVUNLOCKOBJECT", {"Object=Doc", 200, kPlain, body("")}},
      {"/OVGETUSERINFO", {"User=alice", 200, kXml, root("ovUser")}},
      {"/OVREFRESH", {"Application=commands&" + kCommandAuth, 200, kHtml, body("")}},
      {"/OVGETSTATUSXML", {kCommandAuth, 200, kXml, root("ovStatus")}},
      {"/OVGETLOGXML", {kCommandAuth, 200, kXml, root("ovStatusLog")}},
      {"/OVGETLDAPSTRUCTURE", {"Advanced=true", 200, "", body("")}},  // the directory is off
      {"/OVSHUTDOWN", {kCommandAuth, 200, kHtml, body("")}},
  };

  // The names met in the table, held against the cases at the end to find a case whose command is
  // gone.
  std::set<std::string> seen;
  const ov::TovCommand* shutdown = nullptr;
  const auto run = [&](const ov::TovCommand& command) {
    const std::string name = Text(command.Name);
    SCOPED_TRACE(name);
    seen.insert(name);
    const auto found = cases.find(name);
    // Reported without ending the test, so one run names every command that lacks a case.
    if (found == cases.end()) {
      ADD_FAILURE() << "a command of the table without a case here";
      return;
    }
    const Case& c = found->second;
    const std::string target = name + (c.Query.empty() ? "" : "?" + c.Query);
    if (command.NeedsToken) {
      // Without the token: 401, or for a refused refresh the default answer.
      const HttpResult refused = Daemon.Get(name + "?AuthCode=wrong");
      EXPECT_EQ(refused.Status, command.Refusal.empty() ? 200 : 401);
      EXPECT_EQ(refused.Body, "");
    }
    // HEAD goes first on purpose. A command that changes something must refuse it: had HEAD taken
    // the lock on Doc, the GET after it would get 409 instead of 200.
    const HttpResult head = Daemon.Request("HEAD", target);
    if (command.RunsForHead) {
      EXPECT_EQ(head.Status, c.Status);
      EXPECT_EQ(head.Body, "");
    } else {
      EXPECT_EQ(head.Status, 405);
      EXPECT_EQ(head.Header("Allow"), ov::kAllowWithoutHead);
    }
    const HttpResult r = Daemon.Get(target);
    EXPECT_EQ(r.Status, c.Status) << r.Raw.substr(0, 300);
    EXPECT_EQ(r.Header("Content-Type"), c.ContentType);
    c.Check(r);
  };
  // Commands run in the order of the table, and the unlock relies on it: it answers 200 only while
  // the lock taken by the earlier command is held.
  for (const ov::TovCommand& command : ov::Commands()) {
    // Held back until the rest have run, as it ends the daemon they all need.
    if (command.Name == u"/OVSHUTDOWN")
      shutdown = &command;
    else
      run(command);
  }
  ASSERT_NE(shutdown, nullptr);
  run(*shutdown);
  // Nobody signals the daemon here: it has to end by itself, with exit code 0, because of the GET
  // just sent.
  EXPECT_EQ(Daemon.Wait(15s), 0);
  for (const auto& [name, c] : cases) EXPECT_TRUE(seen.count(name)) << name << " is no longer in the table";
  // The last word is the Application parameter of the refresh case, so this shows that the
  // parameter reached the log.
  EXPECT_TRUE(Daemon.WaitForLog("refreshing cached objects - external trigger from commands"));
}

INSTANTIATE_TEST_SUITE_P(Engines, Commands, ::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                         [](const auto& info) { return std::string(ov::test::TestEngineName(info.param)); });

}  // namespace
