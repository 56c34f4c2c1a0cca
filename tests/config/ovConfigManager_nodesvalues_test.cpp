// Writing the values of several nodes in one transaction (SetNodesValues).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "config/ovConfigManager.h"
#include "config/ovConfigManagerFixture.h"
#include "support/ovText.h"

namespace {

using ov::test::ConfigManagerTest;
using ov::test::TestEngine;

using ov::test::U8;

template <typename Tag>
using NodesValues = ConfigManagerTest<Tag>;
TYPED_TEST_SUITE(NodesValues, ov::test::BothEngines, ov::test::EngineNames);

TYPED_TEST(NodesValues, WritesEveryNodeAsSetConfigValuesWould) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetConfigValue(u"/n/a", u"Text", Variant(String(u"old"))));
  ASSERT_TRUE(cm->SetConfigValue(u"/n/a", u"kept", Variant(7)));
  ASSERT_TRUE(cm->SetConfigValue(u"/n/a", u"count", Variant(1)));
  const std::vector<TConfigNodeValues> nodes = {
      // A stored text, a name stored in other letters and with another type, a new value.
      {u"/n/a", {{u"Text", Variant(String(u"new\r\nlines"))}, {u"Count", Variant(String(u"2"))}, {u"Add", Variant(3)}}},
      // A node that does not exist yet; an empty name is skipped.
      {u"/n/b/c", {{u"Text", Variant(String(u""))}, {u" ", Variant(1)}}},
      {u"/n/empty", {}},
  };
  ASSERT_TRUE(cm->SetNodesValues(nodes)) << U8(cm->Message());
  auto fresh = this->Open();
  EXPECT_EQ(fresh->GetConfigValue(u"/n/a", u"Text", u"", false), Variant(String(u"new\r\nlines")));
  EXPECT_EQ(fresh->GetConfigValue(u"/n/a", u"kept", 0, false), Variant(std::int64_t{7}));
  EXPECT_EQ(fresh->GetConfigValue(u"/n/a", u"Add", 0, false), Variant(std::int64_t{3}));
  EXPECT_EQ(fresh->GetConfigValue(u"/n/b/c", u"Text", u"<none>", false), Variant(String(u"")));
  const auto count = this->Rows("SELECT KEYNAME, DATATYPE, KEYVALUE FROM ov_configuration WHERE upper(KEYNAME) = 'COUNT'");
  ASSERT_EQ(count.Rows.size(), 1u);
  EXPECT_EQ(count.Text(0, "KEYNAME"), "Count");  // the caller's letters and type
  EXPECT_EQ(count.Text(0, "KEYVALUE"), "2");
  EXPECT_EQ(this->Count("KEYNAME = ' ' OR KEYNAME = ''"), 0);
  EXPECT_FALSE(fresh->NodeExists(u"/n/empty", false));  // nothing to write, nothing made
  EXPECT_EQ(this->DuplicateNames(), 0);
  EXPECT_EQ(this->Orphans(), 0);

  // Change tracking marks the rows written.
  cm->TrackChanges = true;
  ASSERT_TRUE(cm->SetNodesValues(nodes)) << U8(cm->Message());
  EXPECT_EQ(this->Rows("SELECT CHANGEUSER FROM ov_configuration WHERE KEYNAME = 'Add'").Text(0, "CHANGEUSER"),
            U8(cm->Username));
}

TYPED_TEST(NodesValues, WritesAllNodesOrNone) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetConfigValue(u"/p/one", u"V", Variant(1)));
  ASSERT_TRUE(cm->SetConfigValue(u"/p/two", u"V", Variant(1)));
  if (TypeParam::kEngine == TestEngine::SQLite) {
    this->Raw().Exec("CREATE TRIGGER refuse BEFORE UPDATE ON ov_configuration WHEN NEW.KEYVALUE = 'bad' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  } else {
    this->Raw().Exec("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ "
                     "LANGUAGE plpgsql");
    this->Raw().Exec("CREATE TRIGGER refuse BEFORE UPDATE ON ov_configuration FOR EACH ROW "
                     "WHEN (NEW.KEYVALUE = 'bad') EXECUTE FUNCTION refuse()");
  }
  const std::vector<TConfigNodeValues> nodes = {{u"/p/one", {{u"V", Variant(2)}}},
                                                {u"/p/two", {{u"V", Variant(String(u"bad"))}}}};
  EXPECT_FALSE(cm->SetNodesValues(nodes));
  EXPECT_NE(U8(cm->Message()).find("refused"), std::string::npos) << U8(cm->Message());
  EXPECT_EQ(cm->GetConfigValue(u"/p/one", u"V", 0, false), Variant(std::int64_t{1}));
  EXPECT_EQ(cm->GetConfigValue(u"/p/two", u"V", 0, false), Variant(std::int64_t{1}));
}

// A node that another process deletes while this object still has its id
// (and its rows' ids) cached is made again, without leaving rows whose
// parent is gone; so is a value row deleted alone.
TYPED_TEST(NodesValues, ADeletedNodeIsMadeAgain) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetNodesValues(std::vector<TConfigNodeValues>{{u"/s/t", {{u"V", Variant(1)}}}}));
  this->Raw().Exec("DELETE FROM ov_configuration WHERE PARENTID IN (SELECT ID FROM ov_configuration WHERE "
                   "KEYNAME = 't')");
  this->Raw().Exec("DELETE FROM ov_configuration WHERE KEYNAME = 't'");
  ASSERT_TRUE(cm->SetNodesValues(std::vector<TConfigNodeValues>{{u"/s/u", {{u"W", Variant(1)}}},
                                                                {u"/s/t", {{u"V", Variant(2)}}}}))
      << U8(cm->Message());
  EXPECT_EQ(this->Orphans(), 0);
  auto fresh = this->Open();
  EXPECT_EQ(fresh->GetConfigValue(u"/s/t", u"V", 0, false), Variant(std::int64_t{2}));
  EXPECT_EQ(fresh->GetConfigValue(u"/s/u", u"W", 0, false), Variant(std::int64_t{1}));
  EXPECT_EQ(this->Count("KEYNAME = 't'"), 1);

  // A value row deleted under a node that stays: written anew.
  this->Raw().Exec("DELETE FROM ov_configuration WHERE KEYNAME = 'W'");
  ASSERT_TRUE(cm->SetNodesValues(std::vector<TConfigNodeValues>{{u"/s/u", {{u"W", Variant(3)}}}}))
      << U8(cm->Message());
  EXPECT_EQ(fresh->GetConfigValue(u"/s/u", u"W", 0, false), Variant(std::int64_t{3}));
  EXPECT_EQ(this->Count("KEYNAME = 'W'"), 1);
}

// Two writers of overlapping rows lock them in one order, id order, also
// when a group spans more rows than one statement takes: otherwise each may
// hold rows the other waits for. Here the row with the smallest id belongs
// to the node written last; while another transaction holds that row, the
// writer must wait for it before it has locked any other.
using PostgresNodesValues = ConfigManagerTest<ov::test::EngineTag<TestEngine::PostgreSQL>>;

TEST_F(PostgresNodesValues, ABigGroupLocksItsRowsInIdOrderAcrossStatements) {
  auto cm = this->Open();
  constexpr int kNodes = 60, kValues = 5;  // 300 rows, more than one statement's share
  std::vector<TConfigNodeValues> nodes;
  for (int n = 0; n < kNodes; ++n) {
    TConfigNodeValues node{u"/big/n" + ov::IntToStr(n), {}};
    for (int v = 0; v < kValues; ++v) node.Values.push_back({u"V" + ov::IntToStr(v), Variant(String(u"first"))});
    nodes.push_back(node);
  }
  // Twice: from the second write on, the rows are known by id and only
  // their texts are set.
  for (int round = 0; round < 2; ++round) ASSERT_TRUE(cm->SetNodesValues(nodes)) << U8(cm->Message());

  const auto smallest = this->Rows(
      "SELECT v.ID, p.KEYNAME FROM ov_configuration v JOIN ov_configuration p ON p.ID = v.PARENTID "
      "WHERE v.KEYNAME LIKE 'V%' ORDER BY v.ID LIMIT 1");
  const std::string first = smallest.Text(0, "ID");
  const String owner = ov::Utf8ToString(smallest.Text(0, "KEYNAME"));
  std::stable_partition(nodes.begin(), nodes.end(), [&](const TConfigNodeValues& node) {
    return node.Key != u"/big/" + owner;
  });
  ASSERT_EQ(nodes.back().Key, u"/big/" + owner);
  for (auto& node : nodes)
    for (auto& value : node.Values) value.second = Variant(String(u"second"));

  auto holder = this->FDatabase.Connect();
  holder->Exec("BEGIN");
  holder->Exec("SELECT ID FROM ov_configuration WHERE ID = '" + first + "' FOR UPDATE");
  const std::string waitsForHolder =
      "SELECT count(*) AS N FROM pg_stat_activity WHERE " +
      std::to_string(holder->Query("SELECT pg_backend_pid() AS P").Int(0, "P")) + " = ANY(pg_blocking_pids(pid))";
  auto written = std::async(std::launch::async, [&] { return cm->SetNodesValues(nodes); });
  // Until the writer waits for the held row.
  for (int i = 0; i < 4000 && this->Rows(waitsForHolder).Int(0, "N") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(this->Rows(waitsForHolder).Int(0, "N"), 1);
  auto probe = this->FDatabase.Connect();
  probe->Exec("BEGIN");
  const std::int64_t free =
      probe
          ->Query("SELECT count(*) AS N FROM (SELECT ID FROM ov_configuration WHERE KEYNAME LIKE 'V%' AND ID <> '" +
                  first + "' FOR UPDATE SKIP LOCKED) r")
          .Int(0, "N");
  probe->Exec("ROLLBACK");
  holder->Exec("COMMIT");
  EXPECT_TRUE(written.get()) << U8(cm->Message());
  EXPECT_EQ(free, kNodes * kValues - 1);  // the writer held none of them while it waited
  EXPECT_EQ(this->Count("KEYNAME LIKE 'V%' AND KEYVALUE = 'second'"), kNodes * kValues);
}

}  // namespace
