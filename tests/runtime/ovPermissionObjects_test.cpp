// Mirroring object definitions into the permission objects, on both engines.
#include "runtime/ovPermissionObjects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/ovConfigManagerFixture.h"
#include "support/ovRaises.h"
#include "support/ovText.h"

namespace {

using ov::test::ConfigManagerTest;

using ov::test::U8;

const String kTarget = String(TovPermissionObjects::kObjectsKey) + u"/Docs";

template <typename Tag>
class PermissionMirror : public ConfigManagerTest<Tag> {
 protected:
  PermissionMirror() : cm(this->Open()) { cm->BackupChanges = false; }

  void Source(StringView rel, std::initializer_list<std::pair<StringView, Variant>> values = {}) {
    ASSERT_NE(cm->GetParentTreeId(u"/src/" + String(rel), true, false), u"");
    if (values.size() > 0) {
      ASSERT_TRUE(cm->SetConfigValues(u"/src/" + String(rel), values));
    }
  }
  void Mirrored(StringView rel, std::initializer_list<std::pair<StringView, Variant>> values = {}) {
    ASSERT_NE(cm->GetParentTreeId(kTarget + u"/" + String(rel), true, false), u"");
    if (values.size() > 0) {
      ASSERT_TRUE(cm->SetConfigValues(kTarget + u"/" + String(rel), values));
    }
  }
  // The relative keys below the target, in listing order.
  std::vector<String> Targets() {
    TConfigNodes nodes;
    EXPECT_TRUE(cm->GetRecursiveChildNodes(kTarget, nodes, true, true, false));
    std::vector<String> keys;
    for (const TConfigNode& n : nodes) keys.push_back(n.RelKey);
    return keys;
  }
  Variant Value(StringView rel, StringView name) {
    return cm->GetConfigValue(kTarget + u"/" + String(rel), name, Variant(u"<none>"), false);
  }

  std::unique_ptr<TovConfigManager> cm;
};
TYPED_TEST_SUITE(PermissionMirror, ov::test::BothEngines, ov::test::EngineNames);

TYPED_TEST(PermissionMirror, CopiesActiveSourcesAndRemovesTheRest) {
  this->Source(u"Reports", {{u"Roles", Variant(u"Admins,Sales")}});
  this->Source(u"Reports/Monthly", {{u"Roles", Variant(u"Sales")}, {u"SingleInstance", Variant(true)}});
  this->Source(u"Editor", {{u"Active", Variant(false)}, {u"Roles", Variant(u"Writers")}});
  this->Mirrored(u"Gone", {{u"Roles", Variant(u"x")}});
  this->Mirrored(u"Gone/Below");
  this->Mirrored(u"Editor", {{u"Roles", Variant(u"old")}});
  this->Mirrored(u"reports/Weekly");  // another case: no twin

  ASSERT_TRUE(TovPermissionObjects::PublishPermissionObjects(*this->cm, u"/src", u"Docs", false, true))
      << U8(this->cm->Message());
  EXPECT_EQ(this->Targets(), (std::vector<String>{u"Reports", u"Reports/Monthly"}));
  EXPECT_EQ(this->Value(u"Reports", u"Roles"), Variant(u"Admins,Sales"));
  EXPECT_EQ(this->Value(u"Reports", u"SingleInstance"), Variant(false));  // the argument's default
  EXPECT_EQ(this->Value(u"Reports/Monthly", u"SingleInstance"), Variant(true));
  EXPECT_EQ(this->Orphans(), 0);

  // Without the active test the inactive source is mirrored too.
  ASSERT_TRUE(TovPermissionObjects::PublishPermissionObjects(*this->cm, u"/src", u"Docs", true, false));
  EXPECT_EQ(this->Targets(), (std::vector<String>{u"Editor", u"Reports", u"Reports/Monthly"}));
  EXPECT_EQ(this->Value(u"Editor", u"Roles"), Variant(u"Writers"));
  EXPECT_EQ(this->Value(u"Editor", u"SingleInstance"), Variant(true));
}

TYPED_TEST(PermissionMirror, ObjectsWithSessionsStay) {
  this->Source(u"Kept");
  this->Mirrored(u"Held", {{u"SessionToken", Variant(u"ABC\r\n")}});
  this->Mirrored(u"Parent");
  this->Mirrored(u"Parent/Child", {{u"SessionToken", Variant(u"T1")}});
  this->Mirrored(u"Parent/Idle");
  this->Mirrored(u"Blank", {{u"SessionToken", Variant(u"  ")}});
  ASSERT_TRUE(TovPermissionObjects::PublishPermissionObjects(*this->cm, u"/src", u"Docs", false, true));
  // A parent stays while a node below it holds sessions; its idle children go.
  EXPECT_EQ(this->Targets(), (std::vector<String>{u"Held", u"Kept", u"Parent", u"Parent/Child"}));
}

TYPED_TEST(PermissionMirror, MissingSourceDeletesNothing) {
  this->Mirrored(u"A");
  this->Mirrored(u"B");
  EXPECT_FALSE(TovPermissionObjects::PublishPermissionObjects(*this->cm, u"/no/such/source", u"Docs", false, true));
  EXPECT_EQ(U8(this->cm->Message()), "source path /no/such/source not found");
  EXPECT_EQ(this->Targets(), (std::vector<String>{u"A", u"B"}));
  EXPECT_FALSE(this->cm->NodeExists(u"/no/such/source", false));  // and creates nothing

  // An existing but empty source mirrors emptiness.
  ASSERT_NE(this->cm->GetParentTreeId(u"/empty", true, false), u"");
  ASSERT_TRUE(TovPermissionObjects::PublishPermissionObjects(*this->cm, u"/empty", u"Docs", false, true));
  EXPECT_TRUE(this->Targets().empty());
}

// A session registered on another connection while the mirroring is about
// to delete its object, after the listing found none there: the object stays.
// The registering writer holds the node, as every writer holds the node it
// adds a row below, until the deletion waits for it.
class PermissionMirrorOnPostgres : public PermissionMirror<ov::test::EngineTag<ov::test::TestEngine::PostgreSQL>> {};

TEST_F(PermissionMirrorOnPostgres, ASessionRegisteredWhileTheDeletionWaitsKeepsTheObject) {
  Source(u"Kept");
  Mirrored(u"Gone", {{u"Roles", Variant(u"x")}});
  const std::string node = Raw().Query("SELECT ID FROM ov_configuration WHERE KEYNAME = 'Gone'").Text(0, "ID");
  bool published = false;
  ASSERT_TRUE(AddRowWhileWaitedFor(node, "SessionToken", "T1", [&] {
    published = TovPermissionObjects::PublishPermissionObjects(*cm, u"/src", u"Docs", false, true);
  }));
  ASSERT_TRUE(published) << U8(cm->Message());
  EXPECT_EQ(Targets(), (std::vector<String>{u"Gone", u"Kept"}));
  EXPECT_EQ(TovTypes::VarToStr(Value(u"Gone", u"SessionToken")), u"T1");
  EXPECT_EQ(Orphans(), 0);
}

}  // namespace
