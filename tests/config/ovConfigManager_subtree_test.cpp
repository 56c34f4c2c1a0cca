// Bulk reading of a subtree: the same nodes, order and values as the node-by-node readers.
#include <gtest/gtest.h>

#include "config/ovConfigManager.h"
#include "config/ovConfigManagerFixture.h"

namespace {

using ov::test::ConfigManagerTest;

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

}  // namespace
