// Bulk reading of a subtree: the same nodes, order and values as the
// node-by-node readers, and a plan whose cost follows the subtree's rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "config/ovConfigManager.h"
#include "config/ovConfigManagerFixture.h"

namespace {

using ov::test::ConfigManagerTest;
using ov::test::TestEngine;

template <typename Tag>
using ConfigSubtree = ConfigManagerTest<Tag>;
TYPED_TEST_SUITE(ConfigSubtree, ov::test::BothEngines, ov::test::EngineNames);

void ExpectSameProperties(const TProperties& expected, const TProperties& actual, const String& key) {
  ASSERT_EQ(expected.size(), actual.size()) << ov::StringToUtf8(key);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].Name, actual[i].Name);
    EXPECT_EQ(expected[i].Id, actual[i].Id);
    EXPECT_EQ(expected[i].DataType, actual[i].DataType);
    EXPECT_EQ(expected[i].Path, actual[i].Path);
    EXPECT_TRUE(expected[i].Value == actual[i].Value) << ov::StringToUtf8(expected[i].Name);
  }
}

TYPED_TEST(ConfigSubtree, MatchesTheNodeByNodeReaders) {
  auto cm = this->Open();
  // Names in mixed case and order, a "/" inside a name, values of several types, a binary.
  for (StringView key : {u"/r/b/x", u"/r/A", u"/r/a2/deep/deeper", u"/r/c%2Fd", u"/r/b/Y", u"/other/z"})
    ASSERT_NE(cm->GetParentTreeId(key, true, false), u"");
  ASSERT_TRUE(cm->SetConfigValue(u"/r/b", u"zeta", Variant(u"text")));
  ASSERT_TRUE(cm->SetConfigValue(u"/r/b", u"Alpha", Variant(true)));
  ASSERT_TRUE(cm->SetConfigValue(u"/r/b", u"n", Variant(42)));
  ASSERT_TRUE(cm->SetConfigValue(u"/r/b", u"blob", Variant(u"AAAA"), u"BINARY"));
  ASSERT_TRUE(cm->SetConfigValue(u"/r/a2/deep/deeper", u"v", Variant(1.5)));
  ASSERT_TRUE(cm->SetConfigValue(u"/r", u"rootvalue", Variant(1)));
  ASSERT_TRUE(cm->SetConfigValue(u"/other/z", u"elsewhere", Variant(1)));
  // More values and children than a node usually holds, written out of order.
  for (int i = 19; i >= 0; --i) {
    const String n = ov::IntToStr(i * 7 % 20);
    ASSERT_TRUE(cm->SetConfigValue(u"/r/many", String(i % 2 ? u"v" : u"V") + n, Variant(n)));
    if (i < 18) {
      ASSERT_NE(cm->GetParentTreeId(String(u"/r/many/") + (i % 3 ? u"k" : u"K") + n, true, false), u"");
    }
  }

  for (bool withBinaries : {true, false}) {
    TConfigNodes listed;
    ASSERT_TRUE(cm->GetRecursiveChildNodes(u"/r", listed, true, true, false));
    TConfigSubtreeNodes bulk;
    ASSERT_TRUE(cm->GetSubtreeNodes(u"/r/", bulk, withBinaries));
    ASSERT_EQ(bulk.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(bulk[i].Node.Id, listed[i].Id);
      EXPECT_EQ(bulk[i].Node.Name, listed[i].Name);
      EXPECT_EQ(bulk[i].Node.Key, listed[i].Key);
      EXPECT_EQ(bulk[i].Node.RelKey, listed[i].RelKey);
      EXPECT_EQ(bulk[i].HasChildNodes, cm->ChildNodesExists(listed[i].Key)) << ov::StringToUtf8(listed[i].Key);
      TProperties props;
      ASSERT_TRUE(cm->GetNodeProperties(listed[i].Key, props, true, false, false, u"", "", false, withBinaries, false));
      ExpectSameProperties(props, bulk[i].Properties, listed[i].Key);
    }
  }
}

TYPED_TEST(ConfigSubtree, CreatesAMissingRootAndRefusesTheTreeRoot) {
  auto cm = this->Open();
  TConfigSubtreeNodes nodes{TConfigSubtreeNode{}};
  ASSERT_TRUE(cm->GetSubtreeNodes(u"/new/root", nodes, true));
  EXPECT_TRUE(nodes.empty());
  EXPECT_TRUE(cm->NodeExists(u"/new/root", false));

  nodes.resize(1);
  EXPECT_FALSE(cm->GetSubtreeNodes(u"/", nodes, true));
  EXPECT_TRUE(nodes.empty());
  EXPECT_EQ(cm->Message(), u"getsubtree operation failed (the root of the tree is no subtree)");
  cm->RaiseExceptions = true;
  EXPECT_THROW(cm->GetSubtreeNodes(u"", nodes, true), Exception);
}

TYPED_TEST(ConfigSubtree, ListsANodeOfALoopOnce) {
  auto cm = this->Open();
  const TIdType root = cm->GetParentTreeId(u"/loop", true, false);
  const TIdType x = cm->GetParentTreeId(u"/loop/x", true, false);
  ASSERT_FALSE(x.empty());
  // The root hangs below its own child: /loop -> x -> /loop (the key stays cached).
  this->Raw().Exec("UPDATE ov_configuration SET PARENTID = '" + ov::StringToUtf8(x) + "' WHERE ID = '" +
                   ov::StringToUtf8(root) + "'");
  TConfigNodes listed;
  ASSERT_TRUE(cm->GetRecursiveChildNodes(u"/loop", listed, true, true, false));
  TConfigSubtreeNodes nodes;
  ASSERT_TRUE(cm->GetSubtreeNodes(u"/loop", nodes, true));
  ASSERT_EQ(nodes.size(), 1u);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(nodes[0].Node.Key, listed[0].Key);
  EXPECT_TRUE(nodes[0].HasChildNodes);
}

// A root with Nodes child nodes of four values each, written directly.
void FillWide(ov::platform::DbConnection& db, const std::string& rootId, int nodes) {
  ov::platform::DbTransaction tx(db, ov::platform::DbTransactionMode::Write);
  const auto insert = [&](const std::string& id, const std::string& parent, const std::string& name,
                          const std::string& type) {
    const ov::platform::DbParam p[] = {{"I", id}, {"P", parent}, {"N", name}, {"T", type}};
    db.Exec("INSERT INTO ov_configuration (ID, PARENTID, KEYNAME, DATATYPE, KEYVALUE) VALUES (:I, :P, :N, :T, 'x')",
            p);
  };
  for (int n = 0; n < nodes; ++n) {
    const std::string number = std::to_string(1000000 + n);
    const std::string id = "WIDE" + number;
    insert(id, rootId, "u" + number, "TREE");
    for (const char* value : {"Locked", "Roles", "eMail", "Password"}) insert(id + value, id, value, "UCS4STR");
  }
  tx.Commit();
}

// The plan's nodes, depth first.
void EachPlanNode(const nlohmann::json& node, const std::function<void(const nlohmann::json&)>& visit) {
  visit(node);
  if (node.contains("Plans"))
    for (const nlohmann::json& child : node["Plans"]) EachPlanNode(child, visit);
}

// What would make the statement's cost grow faster than the rows it reads:
// on PostgreSQL a subplan, or the recursion's ids scanned more than once (a
// probe per row of the table); on SQLite a correlated subquery or a scan of
// the whole table instead of a search of the subtree's parents. Empty when
// there is none.
std::string NonLinearSteps(ov::platform::DbConnection& db, TestEngine engine, const std::string& sql,
                           const std::string& rootId) {
  const ov::platform::DbParam p[] = {{"ROOTID", rootId}, {"TREE", "TREE"}, {"BINDATATYPE", "BINARY"}};
  std::string found;
  if (engine == TestEngine::PostgreSQL) {
    const auto plan = nlohmann::json::parse(db.Query("EXPLAIN (ANALYZE, FORMAT JSON) " + sql, p).Rows.at(0).at(0).AsText());
    EachPlanNode(plan[0]["Plan"], [&](const nlohmann::json& node) {
      if (node.value("Parent Relationship", "") == "SubPlan") found += "a subplan; ";
      if (node.value("Node Type", "") == "CTE Scan" && node.value("Actual Loops", 0) > 1)
        found += "the ids scanned " + node["Actual Loops"].dump() + " times; ";
    });
  } else {
    const auto plan = db.Query("EXPLAIN QUERY PLAN " + sql, p);
    for (std::size_t i = 0; i < plan.Rows.size(); ++i) {
      const std::string detail = plan.Text(i, "detail");
      if (detail.find("CORRELATED") != std::string::npos ||
          (detail.rfind("SCAN ", 0) == 0 && detail.find("sub") == std::string::npos && detail != "SCAN s"))
        found += detail + "; ";
    }
  }
  return found;
}

TYPED_TEST(ConfigSubtree, ThePlanFollowsTheSubtreeWhateverTheStatistics) {
  auto cm = this->Open();
  const TIdType root = cm->GetParentTreeId(u"/wide", true, false);
  ASSERT_FALSE(root.empty());
  // Another subtree the statement must not read through.
  ASSERT_NE(cm->GetParentTreeId(u"/other/side", true, false), u"");
  FillWide(this->Raw(), ov::StringToUtf8(root), 1000);
  this->Raw().Exec("ANALYZE ov_configuration");
  // Too little memory to hash the recursion's ids: the planner's estimate
  // then decides, as on a big tree with the default work_mem.
  if (TypeParam::kEngine == TestEngine::PostgreSQL) this->Raw().Exec("SET work_mem = '64kB'");
  const std::string sql = ov::StringToUtf8(ov::SubtreeNodesStatement(u"ov_configuration", true, true));
  EXPECT_EQ(NonLinearSteps(this->Raw(), TypeParam::kEngine, sql, ov::StringToUtf8(root)), "");

  TConfigSubtreeNodes nodes;
  ASSERT_TRUE(cm->GetSubtreeNodes(u"/wide", nodes, true));
  ASSERT_EQ(nodes.size(), 1000u);
  EXPECT_EQ(nodes[0].Properties.size(), 4u);

  // The check sees what it is for: the form with "IN (SELECT ...)" beside
  // another condition probes the ids once per row on PostgreSQL.
  if (TypeParam::kEngine == TestEngine::PostgreSQL) {
    const std::string probing =
        "WITH RECURSIVE sub(ID) AS (SELECT ID FROM ov_configuration WHERE PARENTID = :ROOTID AND DATATYPE = :TREE "
        "UNION SELECT c.ID FROM ov_configuration c JOIN sub s ON c.PARENTID = s.ID WHERE c.DATATYPE = :TREE) "
        "SELECT ID FROM ov_configuration WHERE (PARENTID = :ROOTID OR PARENTID IN (SELECT ID FROM sub))";
    EXPECT_NE(NonLinearSteps(this->Raw(), TypeParam::kEngine, probing, ov::StringToUtf8(root)), "");
  }
}

}  // namespace
