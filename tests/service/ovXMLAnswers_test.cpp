// The three XML answers: permission objects, role members, user information.
#include "service/ovXMLAnswers.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "config/ovConfigTools.h"
#include "service/ovServiceFixture.h"

namespace {

using ov::test::ServiceTest;
using Entries = std::vector<std::pair<String, String>>;

// The entries of a reply in order, values as text; the root name in Root.
Entries Read(const AnsiString& xml, String* Root = nullptr, TovConfigTools* Into = nullptr) {
  TovConfigTools own;
  // With Into given, the parsed document outlives the call, so a test can go on to ask for
  // attributes that the returned pairs don't carry.
  TovConfigTools& doc = Into ? *Into : own;
  String root;
  EXPECT_TRUE(doc.ParseConfigString(xml, root, false)) << xml;
  if (Root) *Root = root;
  Entries entries;
  // Inactive parts are dropped, so a position in the result can differ from the position in
  // ConfigList.
  for (const TovConfigPart& part : doc.ConfigList)
    if (part.Active) entries.emplace_back(part.Param, part.Value.AsString());
  return entries;
}

// The base class depends on Tag, so its members have to be reached through this->; plain names
// would not be looked up there.
template <typename Tag>
class XMLAnswers : public ServiceTest<Tag> {
 protected:
  XMLAnswers() {
    const StringView definitions = u"/orven/Classes/Behaviour/Properties/Roles";
    EXPECT_TRUE(this->Cm->SetConfigValue(definitions, u"CanExport", Variant(false), u"BOOLEAN"));
    EXPECT_TRUE(this->Cm->SetConfigValue(definitions, u"Department", Variant(u"none"), u"STRING"));
    // No role below sets Limit, so the 5 expected for ann comes from this definition.
    EXPECT_TRUE(this->Cm->SetConfigValue(definitions, u"Limit", Variant(5), u"INT"));
    this->Role(u"/Users", {{u"CanExport", Variant(false)}, {u"Department", Variant(u"users")}});
    this->Role(u"/Exporters", {{u"CanExport", Variant(true)}, {u"System", Variant(true)}});
    this->Role(u"/Admins", {{u"Administrator", Variant(true)}, {u"Department", Variant(u"it")},
                            {u"BossOf", Variant(u"/Users")}});
    // Ends in the same segment as /Users, which shows that roles are matched by their full path.
    this->Role(u"/Sales/Users");
    // /SalesReports begins with the text /Sales without lying under it, and /Finance stays outside
    // that prefix.
    for (StringView key : {u"/Sales", u"/Sales/Reports", u"/SalesReports", u"/Finance"}) this->Object(key, u"/Users");
    this->User(u"ann", u"/Users,/Exporters", {{u"eMail", Variant(u"ann@x.org")}, {u"Department", Variant(u"own")},
                                              {u"PASSWORD", Variant(u"DIGEST")}, {u"Salt", Variant(u"s1")}});
    this->User(u"bea", u"/Sales/Users");
    this->User(u"cid", u"/Admins", {{u"Department", Variant(u"own")}});
    // Written with Locked alone, so dee has neither a role list nor properties of its own.
    this->Put(u"/orven/Permissions/Users/dee", {{u"Locked", Variant(false)}});
    // Has to come last: the answers are compiled from State, which takes in the records written
    // above only when they are loaded.
    this->LoadAll();
  }
};
TYPED_TEST_SUITE(XMLAnswers, ov::test::BothEngines, ov::test::EngineNames);

TYPED_TEST(XMLAnswers, PermissionObjectsByPrefix) {
  String root;
  // The prefix is compared as text, not by path segment, so /SalesReports counts too. Blanks
  // around the user name do no harm.
  EXPECT_EQ(Read(CompilePermissionObjects(*this->State, u"/Sales", u" ann "), &root),
            (Entries{{u"Node", u"/Sales"}, {u"Node", u"/Sales/Reports"}, {u"Node", u"/SalesReports"}}));
  EXPECT_EQ(root, u"ovPermissionObjects");
  EXPECT_EQ(Read(CompilePermissionObjects(*this->State, u"", u"ann")).size(), 4u);
  EXPECT_TRUE(Read(CompilePermissionObjects(*this->State, u"", u"")).empty());
  EXPECT_TRUE(Read(CompilePermissionObjects(*this->State, u"", u"bea")).empty());  // /Sales/Users is not /Users
}

TYPED_TEST(XMLAnswers, RoleMembersOfTheSelectedKinds) {
  TovConfigTools doc;
  String root;
  // Of the two spellings tried here, only the second, with its trailing slash and no leading one,
  // finds /Users.
  EXPECT_EQ(Read(CompileRoleMembers(*this->State, u" users ", true, true, true), &root, &doc), (Entries{}));
  EXPECT_EQ(Read(CompileRoleMembers(*this->State, u"Users/", true, true, true), &root, &doc),
            (Entries{{u"User", u"ann"}}));
  EXPECT_EQ(root, u"ovRoleMembers");
  // The reply before this one had no entries, so index 0 in doc is ann.
  EXPECT_EQ(doc.GetAttribute(0, u"eMail", Variant(u""), true).AsString(), u"ann@x.org");
  EXPECT_EQ(doc.GetAttribute(0, u"Origin", Variant(u""), true).AsString(), u"internal");
  // cid depends on the second flag: missing when only that one is off, listed when only that one
  // is on. ann, the member of /Exporters, is missing once the third is off.
  EXPECT_TRUE(Read(CompileRoleMembers(*this->State, u"/Admins", true, false, true)).empty());
  EXPECT_EQ(Read(CompileRoleMembers(*this->State, u"/Admins", false, true, false)), (Entries{{u"User", u"cid"}}));
  EXPECT_TRUE(Read(CompileRoleMembers(*this->State, u"/Exporters", true, true, false)).empty());
  EXPECT_TRUE(Read(CompileRoleMembers(*this->State, u"/Nothing", true, true, true)).empty());
}

TYPED_TEST(XMLAnswers, UserInformationMergesRoles) {
  bool found = false;
  String root;
  const Entries ann = Read(CompileUserInformations(*this->State, u"ANN", found), &root);
  EXPECT_TRUE(found);
  EXPECT_EQ(root, u"ovUser");
  // The whole list is compared, so order and absence count as well: ann's stored PASSWORD must not
  // appear. CanExport is False in /Users and True in /Exporters and merges to True; ann's own
  // Department, "own", wins over "users" from /Users.
  EXPECT_EQ(ann, (Entries{{u"User", u"ann"},
                          {u"Roles", u"/Users,/Exporters"},  // the stored text
                          {u"BossOfRoles", u""},
                          {u"BossOfUsers", u""},
                          {u"Administrator", u"False"},
                          {u"LimitedAdmin", u"False"},
                          {u"System", u"False"},  // one of two roles is a system role
                          {u"eMail", u"ann@x.org"},
                          {u"Key", u"ann"},
                          {u"Locked", u"False"},
                          {u"Department", u"own"},
                          {u"Salt", u"s1"},
                          {u"CanExport", u"True"},
                          {u"Limit", u"5"}}));

  const Entries cid = Read(CompileUserInformations(*this->State, u"cid", found));
  const auto value = [](const Entries& e, StringView name) {
    for (const auto& [n, v] : e)
      if (n == name) return v;
    // Keeps a missing entry apart from one that is present but empty, as dee's Department must be.
    return String(u"<absent>");
  };
  EXPECT_EQ(value(cid, u"Department"), u"it");  // an administrator role's value wins
  EXPECT_EQ(value(cid, u"Administrator"), u"True");
  EXPECT_EQ(value(cid, u"BossOfRoles"), u"/Users");
  // cid's role is boss of /Users, whose member is ann; bea, in /Sales/Users, is not included.
  EXPECT_EQ(value(cid, u"BossOfUsers"), u"ann");

  const Entries dee = Read(CompileUserInformations(*this->State, u"dee", found));
  EXPECT_TRUE(found);
  EXPECT_EQ(value(dee, u"Roles"), u",");
  EXPECT_EQ(value(dee, u"System"), u"False");
  // Without any role the value is empty, not the "none" of the definition.
  EXPECT_EQ(value(dee, u"Department"), u"");
  EXPECT_EQ(value(dee, u"CanExport"), u"False");

  const Entries none = Read(CompileUserInformations(*this->State, u"zed", found));
  EXPECT_FALSE(found);
  // Seven head entries, User to System, plus CanExport, Department and Limit make ten; an unknown
  // user still gets a well-formed reply, and only found tells the difference.
  EXPECT_EQ(none.size(), 10u);  // the head entries and the role property defaults
}

}  // namespace
