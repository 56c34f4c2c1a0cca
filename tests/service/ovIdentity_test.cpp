// The identity model: loaders, lookups and role lists.
#include "service/ovIdentity.h"

#include <gtest/gtest.h>

#include "service/ovServiceFixture.h"
#include "service/ovSessionManager.h"

namespace {

using ov::test::ServiceTest;

// Gives the shared fixture the suite name used here. Each TYPED_TEST below runs once for every
// type in BothEngines, with the members reached through this-> because the base depends on the
// type.
template <typename Tag>
using Identity = ServiceTest<Tag>;
TYPED_TEST_SUITE(Identity, ov::test::BothEngines, ov::test::EngineNames);

TEST(RoleList, ComparesWholeEntriesWithCase) {
  struct Case {
    StringView List, Entry;
    bool Has;
  };
  // Blanks around an entry are ignored, and a list without a closing comma works too. A longer
  // path that ends in the entry is no match, and an empty entry is not found even in ",".
  for (const Case& c : {Case{u"/Admins,/Users,", u"/Users", true}, Case{u"/Sales/Users,", u"/Users", false},
                        Case{u"/Admins, /Users ,", u"/Users", true}, Case{u"/users,", u"/Users", false},
                        Case{u"/Sales/Admins,", u"Sales/Admins", false}, Case{u",", u"", false},
                        Case{u"/A", u"/A", true}})
    EXPECT_EQ(ov::RoleListHasEntry(c.List, c.Entry), c.Has) << ov::StringToUtf8(c.List) << " " << ov::StringToUtf8(c.Entry);
}

TEST(RoleList, SortsIgnoringCaseAndDropsCaseDuplicates) {
  // The closing comma leaves an empty entry, which sorts first. "B" equals "b" without case, so
  // one of them stays. An empty list gives no entry at all.
  EXPECT_EQ(ov::SortedRoleList(u"b,a,B,"), (std::vector<String>{u"", u"a", u"b"}));
  EXPECT_EQ(ov::SortedRoleList(u""), std::vector<String>{});
}

TYPED_TEST(Identity, LoadsObjectsRolesAndUsers) {
  this->Object(u"/Sales/Reports", u"/Admins");
  this->Put(u"/orven/Permissions/Objects/Bare", {});
  this->Role(u"/Admins", {{u"BossOf", Variant(u"/Users,/Guests")}, {u"LoginDelay", Variant(3000)}});
  this->Put(u"/orven/Permissions/Roles/LockedByDefault", {});
  this->Role(u"/Users");
  this->User(u"Alice", u"b,a,B,/Admins", {{u"eMail", Variant(u"Alice@Example.ORG")}, {u"Password", Variant(u"X")}});
  this->User(u"Folder/Bob", u"/Users");
  this->Put(u"/orven/Permissions/Users/Folder", {{u"Locked", Variant(false)}});
  this->LoadAll();
  auto& s = *this->State;

  // Intermediate nodes are objects of their own; a missing "Roles" gives ",".
  const int bare = s.Model.FindPermissionObject(u"/Bare");
  ASSERT_GE(bare, 0);
  EXPECT_EQ(s.Model.PermissionObjects[bare].Roles, u",");
  EXPECT_GE(s.Model.FindPermissionObject(u"/Sales"), 0);
  EXPECT_EQ(s.Model.FindPermissionObject(u"/sales/reports"), -1);  // exact, with case
  EXPECT_EQ(s.Model.PermissionObjects[s.Model.FindPermissionObject(u"/Sales/Reports")].Roles, u"/Admins,");

  // Role lookups ignore case and a missing or additional slash at the ends, unlike the object
  // lookups above.
  EXPECT_EQ(s.Model.FindRole(u"admins/"), s.Model.FindRole(u"/Admins"));
  EXPECT_GE(s.Model.FindRole(u"/admins"), 0);
  EXPECT_EQ(s.Model.FindRole(u"/LockedByDefault"), -1);
  EXPECT_EQ(s.Model.RoleTable().size(), 3u);
  EXPECT_EQ(s.Model.RoleTable()[s.Model.FindRole(u"Admins")].LoginDelay, 3000u);

  // A user is found by name or by mail address, both without regard to case. A name of blanks
  // finds nobody.
  const int alice = s.Model.FindUser(u"aLiCe");
  ASSERT_GE(alice, 0);
  EXPECT_EQ(s.Model.FindUser(u"ALICE@example.org"), alice);
  EXPECT_EQ(s.Model.FindUser(u"   "), -1);
  const TovUser& a = s.Model.UserTable()[alice];
  // Both lists come out sorted. The role list holds the empty entry that a closing comma leaves,
  // the other one does not.
  EXPECT_EQ(a.Roles, (std::vector<String>{u"", u"/Admins", u"a", u"b"}));
  EXPECT_EQ(a.BossOfRoles, (std::vector<String>{u"/Guests", u"/Users"}));
  EXPECT_EQ(a.eMail, u"alice@example.org");
  EXPECT_EQ(a.Password, u"X");
  // A node with child nodes is an inactive folder, whatever its own values.
  EXPECT_EQ(s.Model.FindUser(u"Folder"), -1);
  EXPECT_GE(s.Model.FindUser(u"Bob"), 0);
}

TYPED_TEST(Identity, ObjectsDeactivateAndComeBackWithTheirPersistedSessionsOnly) {
  this->Object(u"/One", u"");
  this->Object(u"/Two", u"");
  this->LoadAll();
  auto& s = *this->State;
  const int one = s.Model.FindPermissionObject(u"/One");
  // This session is set by hand and was never stored, so nothing may bring it back when the object
  // returns.
  s.Model.PermissionObjects[one].Sessions.resize(1);
  s.Model.PermissionObjects[one].Sessions[0].Active = true;  // a session only in memory

  this->Raw().Exec("DELETE FROM ov_configuration WHERE KEYNAME = 'One'");
  // The statement above goes past the configuration manager, so its cache has to be emptied before
  // the next load can see the change.
  this->Cm->ResetCache();
  ASSERT_TRUE(LoadPermissionObjects(s));
  EXPECT_EQ(s.Model.FindPermissionObject(u"/One"), -1);
  EXPECT_GE(s.Model.FindPermissionObject(u"/Two"), 0);

  this->Object(u"/One", u"");
  ASSERT_TRUE(LoadPermissionObjects(s));
  const int again = s.Model.FindPermissionObject(u"/One");
  ASSERT_GE(again, 0);
  EXPECT_EQ(CountActiveSessions(s, again), 0);
  // Counts the entries directly. FindPermissionObject returns a single index and would not show a
  // second active entry with the same key.
  int active = 0;
  for (const auto& o : s.Model.PermissionObjects) active += o.Active && o.Key == u"/One";
  EXPECT_EQ(active, 1);
}

TYPED_TEST(Identity, ARenameInLetterCaseOnlyIsANewObject) {
  this->Object(u"/Case", u"");
  ASSERT_TRUE(LoadPermissionObjects(*this->State));
  // The name changes only from "Case" to "CASE". Because object keys are compared exactly, the old
  // key must vanish and the new one appear.
  this->Raw().Exec("UPDATE ov_configuration SET KEYNAME = 'CASE' WHERE KEYNAME = 'Case'");
  this->Cm->ResetCache();
  ASSERT_TRUE(LoadPermissionObjects(*this->State));
  EXPECT_EQ(this->State->Model.FindPermissionObject(u"/Case"), -1);
  EXPECT_GE(this->State->Model.FindPermissionObject(u"/CASE"), 0);
}

TYPED_TEST(Identity, AFailingLoadKeepsThePreviousTables) {
  this->Role(u"/Users");
  this->User(u"carol", u"/Users");
  this->LoadAll();
  // "perhaps" is no boolean value, so reading it makes the load fail. One such node is enough to
  // reject the whole table.
  this->Put(u"/orven/Permissions/Users/dave", {{u"Locked", Variant(u"perhaps")}});
  this->Put(u"/orven/Permissions/Roles/Broken", {{u"Administrator", Variant(u"perhaps")}});
  EXPECT_FALSE(LoadUsers(*this->State));
  EXPECT_FALSE(LoadRoles(*this->State));
  // The entries from the successful load must still be there, so a failed load has not emptied or
  // half replaced them.
  EXPECT_GE(this->State->Model.FindUser(u"carol"), 0);
  EXPECT_GE(this->State->Model.FindRole(u"/Users"), 0);
}

}  // namespace
