// Property arrays and node listings of TovConfigManager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ovConfigManager.h"
#include "config/ovConfigManagerFixture.h"
#include "support/ovText.h"

namespace {

using ov::test::ConfigManagerTest;
using ov::test::TestEngine;

using ov::test::U8;

// Exercises how TovConfigManager reads, saves and lists a configuration tree kept as rows of one
// table, where a row with DATATYPE TREE is a node and other rows are values hanging below it. A
// typical test opens a manager through the fixture, builds nodes with GetParentTreeId and values
// with SetConfigValue, then compares the arrays it gets back by name or key. Property arrays also
// work purely in memory, and SaveNodeProperties carries them to the table. The fixture's raw
// connection and row counts look at the table directly, so a test can plant rows the manager did
// not write or prove that a read created nothing.
std::vector<String> NamesOf(const TProperties& properties) {
  std::vector<String> names;
  for (const TProperty& p : properties) names.push_back(p.Name);
  return names;
}

std::vector<String> KeysOf(const TConfigNodes& nodes) {
  std::vector<String> keys;
  for (const TConfigNode& n : nodes) keys.push_back(n.Key);
  return keys;
}

// The base class depends on Tag, so its members are reachable only through this->; an unqualified
// call would not be looked up there.
template <typename Tag>
class ConfigProperties : public ConfigManagerTest<Tag> {
 protected:
  // The database refuses to insert a row named Poison ("poisoned value").
  void PoisonInserts() { this->RefuseInsertsNamed("Poison", "poisoned value"); }
  // Good, Poison and Late, valued 1, 2 and 3.
  TProperties ThreeEntries(TovConfigManager& cm) {
    // Poison sits between two good entries on purpose: whether Late arrives in the table tells if
    // a save went on after the failure or stopped at it.
    TProperties props;
    cm.SetPropertyValueByName(u"Good", Variant(1), props);
    cm.SetPropertyValueByName(u"Poison", Variant(2), props);
    cm.SetPropertyValueByName(u"Late", Variant(3), props);
    return props;
  }
};
TYPED_TEST_SUITE(ConfigProperties, ov::test::BothEngines, ov::test::EngineNames);

// An alias is enough here because these tests add no helpers to the fixture.
template <typename Tag>
using ConfigNodes = ConfigManagerTest<Tag>;
TYPED_TEST_SUITE(ConfigNodes, ov::test::BothEngines, ov::test::EngineNames);

// The daemon's way to read a node: every value, typed.
bool ReadNode(TovConfigManager& cm, StringView key, TProperties& properties, bool canCreate = false,
              bool extend = false, bool duplicates = false) {
  // The third argument asks for values, the fourth for their raw stored text and the ninth for
  // BINARY entries. Tests that vary one of these call GetNodeProperties directly.
  return cm.GetNodeProperties(key, properties, true, false, canCreate, u"", "", extend, true, duplicates);
}

// --- Reading ------------------------------------------------------------------------------

TYPED_TEST(ConfigProperties, ReadsAllValuesOfANodeInNameOrder) {
  auto cm = this->Open();
  cm->TrackChanges = true;
  // Written out of order and in mixed case, so the sorted result below cannot come from insertion
  // order.
  for (StringView name : {u"b", u"x", u"A", u"12", u"c"}) ASSERT_TRUE(cm->SetConfigValue(u"/p", name, 1));
  ASSERT_TRUE(cm->SetConfigValue(u"/p", u"S", Variant(u" text ")));
  ASSERT_NE(cm->GetParentTreeId(u"/p/child", true, false), u"");  // nodes are no properties

  TProperties props;
  // The key lacks its leading slash and has a trailing one, yet it names the same node; Path comes
  // back as "/p".
  ASSERT_TRUE(ReadNode(*cm, u"p/", props));
  // The order ignores case: S stands between c and x, while plain code unit order would put it
  // before b.
  EXPECT_EQ(NamesOf(props), (std::vector<String>{u"12", u"A", u"b", u"c", u"S", u"x"}));
  // SORTLN holds the number found in the name, 12 here, and 0 for a name without one such as b.
  // SORTL is the name in upper case.
  EXPECT_EQ(props[0].SORTLN, 12u);
  EXPECT_EQ(props[2].SORTL, u"B");
  EXPECT_EQ(props[2].SORTLN, 0u);
  EXPECT_EQ(props[2].Path, u"/p");
  EXPECT_EQ(props[2].DataType, u"INT");
  EXPECT_EQ(props[2].Id.size(), 32u);
  EXPECT_EQ(props[2].User, cm->Username);
  EXPECT_GT(props[2].Changed, 0.0);
  EXPECT_EQ(props[4].Value, Variant(u" text "));
  // Lookup by name ignores case, so "a" finds A. Integers come back from the table as 64-bit
  // values, hence the explicit type in the comparison.
  EXPECT_EQ(cm->GetPropertyValueByName(u"a", 0, props, false), Variant(std::int64_t{1}));
  // The result is the zero-based position in the array: 12, A, b, c gives 3 for c.
  EXPECT_EQ(cm->GetPropertyIdByName(u"C", props), 3);

  ASSERT_TRUE(cm->GetNodeProperties(u"/p", props, true, true, false, u"", "", false, true, false));
  EXPECT_EQ(props[0].Value, Variant(u"1"));  // raw: the stored text
}

TYPED_TEST(ConfigProperties, MissingNodeAndCreation) {
  auto cm = this->Open();
  TProperties props(1);
  props[0].Name = u"keep";
  // A missing node is no failure. With extend the array keeps what it held; the same read without
  // extend empties it.
  ASSERT_TRUE(ReadNode(*cm, u"/missing", props, false, true));
  EXPECT_EQ(props.size(), 1u);
  ASSERT_TRUE(ReadNode(*cm, u"/missing", props, false));
  EXPECT_TRUE(props.empty());
  EXPECT_EQ(this->Count("KEYNAME = 'missing'"), 0);

  // With canCreate the read makes the missing node, which then exists with no values, so the
  // result is still empty.
  ASSERT_TRUE(ReadNode(*cm, u"/made/here", props, true));
  EXPECT_TRUE(props.empty());
  EXPECT_EQ(this->Count("KEYNAME = 'here' AND DATATYPE = 'TREE'"), 1);
  EXPECT_FALSE(ReadNode(*cm, u"/", props, true));  // the root has no values
}

TYPED_TEST(ConfigProperties, ExtendingReadsOverwriteOrAppend) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetConfigValue(u"/p1", u"N", 1));
  ASSERT_TRUE(cm->SetConfigValue(u"/p1", u"M", 2));
  ASSERT_TRUE(cm->SetConfigValue(u"/p2", u"N", 3));
  TProperties props;
  ASSERT_TRUE(ReadNode(*cm, u"/p1", props));
  // Extending without duplicates matches by name: N from /p1 is replaced in its place by value 3
  // and path /p2, and M stays, so the size remains 2.
  ASSERT_TRUE(ReadNode(*cm, u"/p2", props, false, true, false));
  ASSERT_EQ(NamesOf(props), (std::vector<String>{u"M", u"N"}));
  EXPECT_EQ(props[1].Value, Variant(std::int64_t{3}));
  EXPECT_EQ(props[1].Path, u"/p2");
  // With duplicates allowed the same N is appended instead, giving 3 entries.
  ASSERT_TRUE(ReadNode(*cm, u"/p2", props, false, true, true));
  EXPECT_EQ(props.size(), 3u);
}

TYPED_TEST(ConfigProperties, ValuesBinariesAndPrefix) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetConfigValue(u"/v", u"Bin", Variant(u"AAEC"), u"BINARY"));
  ASSERT_TRUE(cm->SetConfigValue(u"/v", u"Binding1", 1));
  ASSERT_TRUE(cm->SetConfigValue(u"/v", u"Plain", 2));
  TProperties props;
  // Binaries are switched off while values are requested, so Bin is left out.
  ASSERT_TRUE(cm->GetNodeProperties(u"/v", props, true, false, false, u"", "", false, false, false));
  EXPECT_EQ(NamesOf(props), (std::vector<String>{u"Binding1", u"Plain"}));
  ASSERT_TRUE(cm->GetNodeProperties(u"/v", props, false, false, false, u"", "", false, false, false));
  ASSERT_EQ(props.size(), 3u);  // without values binaries are listed
  EXPECT_TRUE(props[0].Value.IsNull());
  // The prefix ignores case: "bin" matches both Bin and Binding1.
  ASSERT_TRUE(cm->GetNodeProperties(u"/v", props, true, false, false, u"bin", "", false, true, false));
  EXPECT_EQ(NamesOf(props), (std::vector<String>{u"Bin", u"Binding1"}));
  ASSERT_TRUE(cm->GetNodeProperties(u"/v", props, true, false, false, u"P_a", "", false, true, false));
  EXPECT_EQ(NamesOf(props), (std::vector<String>{u"Plain"}));  // "_" is a wildcard of the prefix
}

TYPED_TEST(ConfigProperties, SubPropertiesByPrefix) {
  auto cm = this->Open();
  for (StringView name : {u"Binding1", u"Binding 2", u"Binding_A", u"BindingX", u"Binding", u"Other"})
    ASSERT_TRUE(cm->SetConfigValue(u"/s", name, 1));
  TProperties props;
  ASSERT_TRUE(cm->GetNodeSubProperties(u"/s", props, u"Binding", true, false));
  // Of these names, the ones kept have a digit, a space or an underscore right after the prefix.
  // The bare Binding and BindingX drop out. A separator is not part of SubName, so "Binding 2"
  // yields "2" and "Binding_A" yields "A".
  ASSERT_EQ(NamesOf(props), (std::vector<String>{u"Binding 2", u"Binding1", u"Binding_A"}));
  EXPECT_EQ(props[0].SubName, u"2");
  EXPECT_EQ(props[1].SubName, u"1");
  EXPECT_EQ(props[1].SORTLN, 1u);
  EXPECT_EQ(props[2].SubName, u"A");

  for (StringView name : {u"N10", u"N9", u"N1"}) ASSERT_TRUE(cm->SetConfigValue(u"/n", name, 1));
  // The last argument orders by number: N9 comes before N10, which text order would reverse.
  ASSERT_TRUE(cm->GetNodeSubProperties(u"/n", props, u"N", true, true));
  EXPECT_EQ(NamesOf(props), (std::vector<String>{u"N1", u"N9", u"N10"}));
}

TYPED_TEST(ConfigProperties, RecursiveReadWithRelativePaths) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetConfigValue(u"/r", u"Top", 1));
  ASSERT_TRUE(cm->SetConfigValue(u"/r/b", u"Mid", 2));
  ASSERT_TRUE(cm->SetConfigValue(u"/r/b/c", u"Low", 3));
  TProperties props;
  ASSERT_TRUE(cm->GetRecursiveNodeProperties(u"/r", props, true, true));
  // The values of the start node come first, then those of deeper nodes. Path is relative to the
  // start node, so it is empty for Top.
  ASSERT_EQ(NamesOf(props), (std::vector<String>{u"Top", u"Mid", u"Low"}));
  EXPECT_EQ(props[0].Path, u"");
  EXPECT_EQ(props[1].Path, u"/b");
  EXPECT_EQ(props[2].Path, u"/b/c");
}

// --- Writing ------------------------------------------------------------------------------

TYPED_TEST(ConfigProperties, SaveWritesEveryEntryAndReportsAFailedOne) {
  auto cm = this->Open();
  TProperties props = this->ThreeEntries(*cm);
  // The entry's own path is added to the node key, so Late is saved under /save/sub.
  props[2].Path = u"/sub";
  std::vector<String> progress;
  // Nothing is refused yet, so all three entries are written, and the callback receives the full
  // key of each in array order.
  ASSERT_TRUE(cm->SaveNodeProperties(u"/save", props, false, true, [&](const String& item) { progress.push_back(item); }));
  EXPECT_EQ(progress, (std::vector<String>{u"/save/Good", u"/save/Poison", u"/save/sub/Late"}));
  EXPECT_EQ(cm->GetConfigValue(u"/save/sub", u"Late", 0, false), Variant(std::int64_t{3}));

  // A database that refuses one row: the others are written all the same, and
  // the save says it failed.
  this->PoisonInserts();
  // A fresh node is needed: the refusal acts on inserts, and Poison already has a row under /save.
  EXPECT_FALSE(cm->SaveNodeProperties(u"/other", props, true, false, nullptr));
  EXPECT_NE(cm->Message().find(u"poisoned value"), String::npos) << U8(cm->Message());
  EXPECT_EQ(cm->GetConfigValue(u"/other", u"Good", 0, false), Variant(std::int64_t{1}));
  // With the flags of this save Late lands in /other itself, although its Path was set to /sub.
  EXPECT_EQ(cm->GetConfigValue(u"/other", u"Late", 0, false), Variant(std::int64_t{3}));
  TProperties none;
  EXPECT_TRUE(cm->SaveNodeProperties(u"/none", none, false, false, nullptr));
}

// With RaiseExceptions the first failed write ends the save, which raises the
// failure as the write handled it: one connection check, one report.
TYPED_TEST(ConfigProperties, SaveRaisesAWriteFailureHandledOnce) {
  auto cm = this->Open();
  TProperties props = this->ThreeEntries(*cm);
  this->PoisonInserts();
  cm->RaiseExceptions = true;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(cm->CheckADOConnection());  // the failure's check is the fifth, which rebuilds
  try {
    cm->SaveNodeProperties(u"/raised", props, false, false, nullptr);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The exception carries the same text that the manager keeps as its message.
    EXPECT_EQ(e.Message(), cm->Message());
  }
  EXPECT_EQ(cm->ADOConCheckCount(), 5);  // one check, which rebuilt
  const String message = cm->Message();
  EXPECT_NE(message.find(u"poisoned value"), String::npos) << U8(message);
  EXPECT_EQ(message.find(u"restored"), String::npos) << U8(message);
  // Switched off again so that the lookups below report through their results.
  cm->RaiseExceptions = false;
  EXPECT_EQ(cm->GetConfigValue(u"/raised", u"Good", 0, false), Variant(std::int64_t{1}));
  // Late was never written because the save ended at Poison, so the lookup returns the default 0.
  EXPECT_EQ(cm->GetConfigValue(u"/raised", u"Late", 0, false), Variant(0));
}

TYPED_TEST(ConfigProperties, InMemoryLookupsAndEdits) {
  auto cm = this->Open();
  TProperties props;
  // False means the name was new and an entry was appended; true, as in the second call, means an
  // existing entry was replaced.
  EXPECT_FALSE(cm->SetPropertyValueByName(u"Alpha", u"sub", Variant(1), props));
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].Id, u"");
  EXPECT_EQ(props[0].SORTL, u"ALPHA");
  EXPECT_EQ(props[0].DataType, u"INT");
  EXPECT_EQ(props[0].User, cm->Username);
  // A value that the name alpha would not produce, so the check after the next call shows that
  // replacing an entry leaves SORTLN alone, while name and data type follow the new call.
  props[0].SORTLN = 7;
  EXPECT_TRUE(cm->SetPropertyValueByName(u"alpha", Variant(u"two"), props));
  EXPECT_EQ(props[0].Name, u"alpha");
  EXPECT_EQ(props[0].SORTLN, 7u);
  EXPECT_EQ(props[0].DataType, u"UCS4STR");

  // With false as last argument a missing name only yields the default, and the array stays as it
  // was.
  EXPECT_EQ(cm->GetPropertyValueByName(u"beta", 5, props, false), Variant(5));
  EXPECT_EQ(props.size(), 1u);
  // With true the missing name is also added with the default as value, and this entry gets a
  // 32-character id, unlike one made by SetPropertyValueByName.
  EXPECT_EQ(cm->GetPropertyValueByName(u"42", 6, props, true), Variant(6));
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[1].Id.size(), 32u);
  EXPECT_EQ(props[1].SORTLN, 42u);

  TProperties defaults;
  cm->SetPropertyValueByName(u"alpha", Variant(u"default"), defaults);
  cm->SetPropertyValueByName(u"gamma", Variant(u"only default"), defaults);
  // This overload searches the array first, then the defaults, and falls back to the given value
  // last: alpha is in both and yields "two".
  EXPECT_EQ(cm->GetPropertyValueByName(u"ALPHA", 0, props, defaults), Variant(u"two"));
  EXPECT_EQ(cm->GetPropertyValueByName(u"gamma", 0, props, defaults), Variant(u"only default"));
  EXPECT_EQ(cm->GetPropertyValueByName(u"delta", 0, props, defaults), Variant(0));

  EXPECT_FALSE(cm->DeletePropertyValueByName(u"nothing", props));
  EXPECT_EQ(props.size(), 2u);
  EXPECT_TRUE(cm->DeletePropertyValueByName(u"ALPHA", props));
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].Name, u"42");
}

TYPED_TEST(ConfigProperties, ContextHelpPrefersTheSystemText) {
  auto cm = this->Open();
  String help;
  // Starts with a value other than CH_None, so the check below proves that a failed search resets
  // it.
  TContextHelpArea area = CH_System;
  EXPECT_FALSE(cm->Check4ContextHelp(u"Topic", help, area));
  EXPECT_EQ(area, CH_None);
  EXPECT_EQ(help, u"");
  ASSERT_TRUE(cm->SetConfigValue(u"/orven/Classes/Help/Context/Customer", u"Topic", Variant(u"customer")));
  EXPECT_TRUE(cm->Check4ContextHelp(u"Topic", help, area));
  EXPECT_EQ(area, CH_Customer);
  // The customer text is still stored, so this shows which of the two wins when both exist.
  ASSERT_TRUE(cm->SetConfigValue(u"/orven/Classes/Help/Context/System", u"Topic", Variant(u"system")));
  EXPECT_TRUE(cm->Check4ContextHelp(u"topic", help, area));
  EXPECT_EQ(help, u"system");
  EXPECT_EQ(area, CH_System);
}

// --- Listings -----------------------------------------------------------------------------

TYPED_TEST(ConfigNodes, ChildNodesOfAKey) {
  auto cm = this->Open();
  TConfigNodes nodes;
  ASSERT_TRUE(cm->GetChildNodes(u"/l/missing", nodes, false));
  EXPECT_TRUE(nodes.empty());
  EXPECT_EQ(this->Count("KEYNAME = 'missing'"), 0);
  ASSERT_TRUE(cm->GetChildNodes(u"/l/missing", nodes, true));
  EXPECT_TRUE(nodes.empty());
  EXPECT_EQ(this->Count("KEYNAME = 'missing'"), 1);

  // The %2F is an escaped slash inside a name: x%2Fy is one node, not a node y below x.
  for (StringView key : {u"/l/b", u"/l/A", u"/l/x%2Fy"}) ASSERT_NE(cm->GetParentTreeId(key, true, false), u"");
  ASSERT_TRUE(cm->SetConfigValue(u"/l", u"value", 1));
  // Empties the cache, so the id found for x%2Fy further down must have been put there by the
  // listing.
  cm->InitCache();
  ASSERT_TRUE(cm->GetChildNodes(u"l", nodes, false));
  // Keys in a listing have no leading slash but a trailing one. The property named value is absent
  // because only nodes are listed.
  ASSERT_EQ(KeysOf(nodes), (std::vector<String>{u"l/A/", u"l/b/", u"l/missing/", u"l/x%2Fy/"}));
  EXPECT_EQ(nodes[3].Name, u"x%2Fy");
  EXPECT_EQ(nodes[3].RelKey, u"x%2Fy");
  TIdType cached;
  ASSERT_TRUE(cm->GetCacheKeyId(u"l/x%2Fy/", cached, false));
  EXPECT_EQ(cached, nodes[3].Id);
}

TYPED_TEST(ConfigNodes, RootKeyListsTheTopLevel) {
  auto cm = this->Open();
  ASSERT_NE(cm->GetParentTreeId(u"/zeta", true, false), u"");
  // Inserted directly to get a top-level row whose PARENTID is NULL.
  this->Raw().Exec("INSERT INTO ov_configuration (ID, PARENTID, KEYNAME, DATATYPE, KEYVALUE) VALUES "
                   "('NULLPARENT', NULL, 'alpha', 'TREE', '')");
  TConfigNodes root, top;
  ASSERT_TRUE(cm->GetRootNodes(root));
  ASSERT_TRUE(cm->GetChildNodes(u"/", top, true));
  EXPECT_EQ(KeysOf(root), KeysOf(top));
  // The test does not make orven itself; it is already in the opened tree.
  EXPECT_EQ(KeysOf(root), (std::vector<String>{u"alpha/", u"orven/", u"zeta/"}));
  EXPECT_EQ(cm->GetParentTreeId(u"/alpha", false, true), u"NULLPARENT");  // NULL counts as the top

  TConfigNodes all;
  // An empty key also stands for the root. The walk goes below the three top-level nodes, hence
  // more than 3 entries.
  ASSERT_TRUE(cm->GetRecursiveChildNodes(u"", all, true, true, false));
  EXPECT_GT(all.size(), 3u);
  EXPECT_EQ(all.front().Key, u"alpha/");
}

TYPED_TEST(ConfigNodes, RecursiveListingByFlags) {
  auto cm = this->Open();
  for (StringView key : {u"/t/a/a1", u"/t/a/a2/deep", u"/t/b"}) ASSERT_NE(cm->GetParentTreeId(key, true, false), u"");
  struct Case {
    bool Parents, RootLevel;
    std::vector<String> RelKeys;
  };
  // Without Parents, nodes that have children are dropped, here a and a/a2. Without RootLevel,
  // direct children of the start node are dropped too, so the leaf b appears only in the cases
  // where that flag is set.
  const Case cases[] = {
      {true, true, {u"a", u"a/a1", u"a/a2", u"a/a2/deep", u"b"}},
      {false, false, {u"a/a1", u"a/a2/deep"}},
      {false, true, {u"a/a1", u"a/a2/deep", u"b"}},
  };
  for (const Case& c : cases) {
    TConfigNodes nodes;
    ASSERT_TRUE(cm->GetRecursiveChildNodes(u"/t", nodes, c.Parents, c.RootLevel, false));
    std::vector<String> rel;
    for (const TConfigNode& n : nodes) rel.push_back(n.RelKey);
    EXPECT_EQ(rel, c.RelKeys);
  }
  TConfigNodes nodes;
  // The last flag puts the start node itself in front, which moves the others by one: t/, t/a/,
  // t/a/a1/ and so on.
  ASSERT_TRUE(cm->GetRecursiveChildNodes(u"/t", nodes, true, true, true));
  EXPECT_EQ(nodes.front().Key, u"t/");
  EXPECT_EQ(nodes.front().Id, cm->GetParentTreeId(u"/t", false, false));
  EXPECT_EQ(nodes[2].Key, u"t/a/a1/");
  EXPECT_EQ(nodes[2].Name, u"a1");

  ASSERT_TRUE(cm->GetRecursiveChildNodes(u"/new/root", nodes, true, true, true));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].Id, u"");  // resolved before the listing made it
  EXPECT_NE(cm->GetParentTreeId(u"/new/root", false, false), u"");
}

// Rows from another tool may link in a circle: the listing must still end.
TYPED_TEST(ConfigNodes, RecursiveListingEndsOnALoop) {
  // The table has no primary key, so the id A can occur twice, which the loop needs.
  this->Raw().Exec("CREATE TABLE ov_nokey (ID varchar(32), PARENTID varchar(32), KEYNAME text, DATATYPE varchar(8), "
                   "KEYVALUE text, DIMENSION text, CHANGEUSER text, CHANGEDATE timestamp)");
  this->Raw().Exec("INSERT INTO ov_nokey (ID, PARENTID, KEYNAME, DATATYPE, KEYVALUE) VALUES "
                   "('A', '', 'top', 'TREE', ''), ('B', 'A', 'child', 'TREE', ''), ('A', 'B', 'loop', 'TREE', '')");
  auto cm = this->Open(false, u"ov_nokey");
  TConfigNodes nodes;
  ASSERT_TRUE(cm->GetRecursiveChildNodes(u"/top", nodes, true, true, false)) << U8(cm->Message());
  // The walk goes from top (A) to child (B) and there meets a row with id A again, which is the
  // start node, so only child is listed.
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].Key, u"top/child/");
}

// A listing that fails (here: the table is missing) ends the walk with an
// empty list and its text wrapped.
TYPED_TEST(ConfigNodes, RecursiveListingReportsAFailedListing) {
  auto cm = this->Open(false, u"ov_missing");
  // Holds a stale entry to prove that a failed listing clears the array.
  TConfigNodes nodes{{u"ID", u"stale", u"stale/", u"stale"}};
  EXPECT_FALSE(cm->GetRecursiveChildNodes(u"/t", nodes, true, true, false));
  EXPECT_TRUE(nodes.empty());
  const String message = cm->Message();
  EXPECT_TRUE(message.starts_with(u"getchildnodes operation failed (")) << U8(message);
  EXPECT_NE(message.find(u"ov_missing"), String::npos) << U8(message);
  EXPECT_TRUE(message.ends_with(u")")) << U8(message);
}

TYPED_TEST(ConfigNodes, ExistenceAndEmptiness) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetConfigValue(u"/e/values", u"V", 1));
  ASSERT_NE(cm->GetParentTreeId(u"/e/nodes/child", true, false), u"");
  EXPECT_FALSE(cm->ChildNodesExists(u"/e/values"));
  EXPECT_TRUE(cm->ChildNodesExists(u"/e/nodes"));
  // Asking for the children of a missing node creates that node, as the next line confirms.
  EXPECT_FALSE(cm->ChildNodesExists(u"/e/made"));
  EXPECT_TRUE(cm->NodeExists(u"/e/made", false));
  EXPECT_FALSE(cm->NodeExists(u"/e/absent", false));
  // With true the missing node is made, so the answer is true where the call before gave false.
  EXPECT_TRUE(cm->NodeExists(u"/e/absent", true));

  EXPECT_TRUE(cm->IsNodeEmpty(u"/e/nodes"));  // child nodes do not count
  EXPECT_FALSE(cm->IsNodeEmpty(u"/e/values"));
  // A node that does not exist counts as empty.
  EXPECT_TRUE(cm->IsNodeEmpty(u"/e/nowhere"));
}

TYPED_TEST(ConfigNodes, FastChildTestNeedsAKeyBelowTheNode) {
  auto cm = this->Open();
  const TIdType a = cm->GetParentTreeId(u"/a", true, false);
  ASSERT_TRUE(cm->SetCacheKeyId(u"/xa/b", u"OTHER"));  // holds "a/" but not at its start
  EXPECT_FALSE(cm->ChildNodesExistsFast(a));
  ASSERT_NE(cm->GetParentTreeId(u"/a/c", true, false), u"");
  // The child just created is known to the cache, so the answer changes without the cache being
  // rebuilt.
  EXPECT_TRUE(cm->ChildNodesExistsFast(a));
  cm->InitCache();
  EXPECT_TRUE(cm->ChildNodesExistsFast(a));  // answered by the database
  EXPECT_FALSE(cm->ChildNodesExistsFast(u""));
}

TEST(ConfigNodesSort, SortsByNameInCodeUnitOrder) {
  // Upper case sorts before lower case in code unit order, so B precedes a. The two entries named
  // B stay in their given order, ids 2 and 3.
  TConfigNodes nodes{{u"1", u"a", u"a/", u"a"}, {u"2", u"B", u"B/", u"B"}, {u"3", u"B", u"B2/", u"B"}};
  EXPECT_TRUE(TovConfigManager::SortNodes(nodes));
  EXPECT_EQ(nodes[0].Id, u"2");
  EXPECT_EQ(nodes[1].Id, u"3");
  EXPECT_EQ(nodes[2].Id, u"1");
}

}  // namespace
