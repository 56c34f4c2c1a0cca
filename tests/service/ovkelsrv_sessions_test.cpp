// Sessions through the daemon as a process: two daemons on one PostgreSQL
// database registering on one object, each restarted in turn, and neither
// putting back a line of the other's that has changed since; and the bound
// on a session's user and host.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ovDatabase.h"
#include "service/ovReplyDocument.h"
#include "support/ovDaemonInstance.h"

namespace {

using namespace ov::test;

struct Answer {
  bool Result = false;
  std::string Token, Message;
};

Answer Ask(const DaemonInstance& daemon, const std::string& target) {
  const HttpResult r = daemon.Get(target);
  EXPECT_EQ(r.Status, 200) << target << ": " << r.Body;
  const Entries entries = ReadReply(r.Body);
  return {ReplyValue(entries, u"Result") == u"true", ov::StringToUtf8(ReplyValue(entries, u"Token")),
          ov::StringToUtf8(ReplyValue(entries, u"Message"))};
}

Answer Register(const DaemonInstance& daemon, const std::string& user, const std::string& host) {
  return Ask(daemon, "/OVREGISTERSESSION?Object=/Reports&User=" + user + "&Host=" + UrlEncode(host));
}

// The lines of the value Name the tree holds for the object /Reports.
std::vector<std::string> StoredLines(DaemonInstance& daemon, const std::string& name) {
  const auto db = daemon.Database().Connect();
  const auto rows = db->Query(
      "SELECT v.KEYVALUE FROM ov_configuration v JOIN ov_configuration n ON v.PARENTID = n.ID "
      "JOIN ov_configuration o ON n.PARENTID = o.ID "
      "WHERE o.KEYNAME = 'Objects' AND n.KEYNAME = 'Reports' AND v.KEYNAME = '" +
      name + "'");
  std::vector<std::string> lines;
  if (rows.Rows.empty()) return lines;
  const std::string text = rows.Text(0, "KEYVALUE");
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The tokens of the lines the tree holds for the object /Reports.
std::multiset<std::string> StoredTokens(DaemonInstance& daemon) {
  const std::vector<std::string> tokens = StoredLines(daemon, "SessionToken");
  return {tokens.begin(), tokens.end()};
}

// User and host of the line of Token the tree holds for /Reports; empty
// when there is none.
std::string StoredUserAndHost(DaemonInstance& daemon, const std::string& token) {
  const std::vector<std::string> tokens = StoredLines(daemon, "SessionToken"),
                                 users = StoredLines(daemon, "SessionUser"), hosts = StoredLines(daemon, "SessionHost");
  const auto at = std::find(tokens.begin(), tokens.end(), token);
  const std::size_t n = static_cast<std::size_t>(at - tokens.begin());
  return at == tokens.end() || n >= users.size() || n >= hosts.size() ? "" : users[n] + "/" + hosts[n];
}

// Daemons first (on PostgreSQL, with the sample tree) and second, made to
// share first's database, started with the instance ids 1 and 2.
void StartSharing(DaemonInstance& first, DaemonInstance& second) {
  WriteFileBytes(second.Root() + "/cfg/ovsyscfg.udl",
                 "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" +
                     first.Database().ConnectionString() + "\r\n");
  first.LoadSampleTree();
  first.Start({"--instanceid=1"});
  second.Start({"--instanceid=2"});
}

// A session as its client knows it: the daemon it registered with.
struct Known {
  const DaemonInstance* At;
  std::string Token;
  bool Released = false;
};

// Every acknowledged, unreleased session answers its heartbeat on its
// daemon, no released one does, and the tree holds exactly the unreleased.
void ExpectSessionsAsKnown(DaemonInstance& anyDaemon, const std::vector<Known>& sessions, const char* when) {
  SCOPED_TRACE(when);
  std::multiset<std::string> unreleased;
  for (const Known& s : sessions) {
    const Answer beat = Ask(*s.At, "/OVSESSIONHEARTBEAT?Token=" + s.Token);
    EXPECT_EQ(beat.Result, !s.Released) << s.Token << ": " << beat.Message;
    if (!s.Released) unreleased.insert(s.Token);
  }
  EXPECT_EQ(StoredTokens(anyDaemon), unreleased);
}

TEST(SharedDatabase, TwoDaemonsOnOneObjectKeepEachOthersSessionsThroughRestarts) {
  DaemonInstance first(TestEngine::PostgreSQL);
  DaemonInstance second(TestEngine::SQLite);
  StartSharing(first, second);

  // Clients of both daemons register on /Reports at the same time.
  std::vector<Known> sessions;
  std::mutex lock;
  std::vector<std::thread> clients;
  for (int c = 0; c < 6; ++c)
    clients.emplace_back([&, c] {
      const DaemonInstance& daemon = c % 2 == 0 ? first : second;
      for (int i = 0; i < 8; ++i) {
        const Answer a =
            Register(daemon, c % 4 < 2 ? "alice" : "admin", "pc" + std::to_string(c) + "-" + std::to_string(i));
        EXPECT_TRUE(a.Result) << a.Message;
        std::lock_guard hold(lock);
        if (a.Result) sessions.push_back({&daemon, a.Token});
      }
    });
  for (std::thread& t : clients) t.join();
  ASSERT_EQ(sessions.size(), 48u);
  ExpectSessionsAsKnown(first, sessions, "registered");

  // A release on one daemon removes its line and none of the other's.
  const auto release = [&](std::size_t n) {
    Known& s = sessions[n];
    const Answer a = Ask(*s.At, "/OVRELEASESESSION?Object=/Reports&Token=" + s.Token);
    EXPECT_TRUE(a.Result) << a.Message;
    s.Released = true;
  };
  for (std::size_t n = 0; n < sessions.size(); n += 5) release(n);
  ExpectSessionsAsKnown(first, sessions, "released");
  // Each daemon answers for its own sessions.
  const Known& ofFirst =
      *std::find_if(sessions.begin(), sessions.end(), [&](const Known& s) { return s.At == &first && !s.Released; });
  EXPECT_FALSE(Ask(second, "/OVSESSIONHEARTBEAT?Token=" + ofFirst.Token).Result);

  // Restarted in turn, one stopped in order and one killed, each brings back
  // its own sessions and the other keeps answering for its.
  ASSERT_EQ(first.Stop(), 0);
  first.Start({"--instanceid=1"});
  ExpectSessionsAsKnown(first, sessions, "first restarted");
  second.Kill();
  second.Start({"--instanceid=2"});
  ExpectSessionsAsKnown(first, sessions, "second restarted");

  // Written again by each after the restarts: still nobody's line lost.
  for (std::size_t n = 1; n < 4; ++n) release(n);
  sessions.push_back({&second, Register(second, "admin", "late").Token});
  ExpectSessionsAsKnown(first, sessions, "written after the restarts");
  ASSERT_EQ(first.Stop(), 0);
  first.Start({"--instanceid=1"});
  ExpectSessionsAsKnown(first, sessions, "first restarted again");
}

// A session registered again with its token gets another user, host, date
// and hash, and the same token: the other daemon, which kept that session's
// line at its own last write, must not write the line it kept back.
TEST(SharedDatabase, ASessionRegisteredAgainIsNotPutBackByTheOtherDaemon) {
  DaemonInstance first(TestEngine::PostgreSQL);
  DaemonInstance second(TestEngine::SQLite);
  StartSharing(first, second);

  const Answer b = Register(second, "alice", "hostB");
  ASSERT_TRUE(b.Result) << b.Message;
  // The first daemon writes the object once and keeps no line of its own.
  const Answer a = Register(first, "alice", "hostA");
  ASSERT_TRUE(a.Result) << a.Message;
  ASSERT_TRUE(Ask(first, "/OVRELEASESESSION?Object=/Reports&Token=" + a.Token).Result);
  const Answer again = Ask(second, "/OVREGISTERSESSION?Object=/Reports&User=admin&Host=hostB2&Token=" + b.Token);
  ASSERT_TRUE(again.Result) << again.Message;
  ASSERT_EQ(again.Token, b.Token);
  EXPECT_EQ(StoredUserAndHost(first, b.Token), "admin/hostB2");
  // The first daemon writes again.
  const Answer late = Register(first, "alice", "hostA2");
  ASSERT_TRUE(late.Result) << late.Message;
  EXPECT_EQ(StoredUserAndHost(first, b.Token), "admin/hostB2");
  EXPECT_EQ(StoredTokens(first), (std::multiset<std::string>{b.Token, late.Token}));

  // Restarted, the second daemon restores the session as registered last
  // (its hash holds, so it answers) and writes it so at its next write.
  ASSERT_EQ(second.Stop(), 0);
  second.Start({"--instanceid=2"});
  EXPECT_TRUE(Ask(second, "/OVSESSIONHEARTBEAT?Token=" + b.Token).Result);
  const Answer next = Register(second, "admin", "hostB3");
  ASSERT_TRUE(next.Result) << next.Message;
  EXPECT_EQ(StoredUserAndHost(first, b.Token), "admin/hostB2");
  EXPECT_EQ(StoredTokens(first), (std::multiset<std::string>{b.Token, late.Token, next.Token}));
}

TEST(SessionBounds, AUserOrHostAbove1024CharactersGets400AndStoresNothing) {
  DaemonInstance daemon(TestEngine::SQLite);
  daemon.LoadSampleTree();
  daemon.Start();
  const std::string longest(1024, 'h');
  const struct {
    std::string Query;
    int Status;
    std::string Body;
  } cases[] = {
      {"User=alice&Host=" + longest + "h", 400, "Bad Request (user or host above 1024 characters)"},
      {"User=" + longest + "u&Host=pc", 400, "Bad Request (user or host above 1024 characters)"},
      {"User=alice&Host=" + longest, 200, ""},
  };
  std::string token;
  for (const auto& c : cases) {
    const HttpResult r = daemon.Get("/OVREGISTERSESSION?Object=/Reports&" + c.Query);
    EXPECT_EQ(r.Status, c.Status) << c.Query.substr(0, 40);
    if (c.Status == 400) {
      EXPECT_EQ(r.Body, c.Body);
    } else {
      const Entries entries = ReadReply(r.Body);
      EXPECT_EQ(ReplyValue(entries, u"Result"), u"true") << r.Body;
      token = ov::StringToUtf8(ReplyValue(entries, u"Token"));
    }
  }
  EXPECT_EQ(StoredTokens(daemon), std::multiset<std::string>{token});
}

}  // namespace
