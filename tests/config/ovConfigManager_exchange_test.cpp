// Renaming, searching, the locale settings and the exchange of nodes as
// config-string documents, on both engines; the small key operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/system/ovDateTime.h"
#include "config/ovConfigManager.h"
#include "config/ovConfigManagerFixture.h"
#include "config/ovConfigTools.h"
#include "support/ovRaises.h"
#include "support/ovText.h"

namespace {

using ov::test::ConfigManagerTest;
using ov::test::TestEngine;

using ov::test::U8;

// Marks a node hit as "<name>", so that in the expected lists a node cannot be taken for a value
// of the same name.
String Bracketed(StringView s) {
  String out(1, u'<');
  out.append(s);
  out.push_back(u'>');
  return out;
}

// The shared fixture plus a look at the stored name of a row, for checking a rename in the table
// itself and not only through the object that made it.
template <typename Tag>
class ConfigExchange : public ConfigManagerTest<Tag> {
 protected:
  // Reads over the fixture's raw connection, so a key cached in the object under test cannot
  // colour the answer. The id goes into the SQL text unescaped and must not contain a quote; row 0
  // is read without a check, so the id must belong to an existing row.
  std::string NameOf(const TIdType& id) {
    return this->Raw().Query("SELECT KEYNAME FROM ov_configuration WHERE ID = '" + U8(id) + "'").Text(0, "KEYNAME");
  }
};
TYPED_TEST_SUITE(ConfigExchange, ov::test::BothEngines, ov::test::EngineNames);

// --- Rename ---------------------------------------------------------------------------------

TYPED_TEST(ConfigExchange, RenameDropsTheCachedKeysOfTheWholeSubtree) {
  auto cm = this->Open(true);
  // Writing the value also creates the nodes r, old, c and d, which the lookups below find without
  // being allowed to create them.
  ASSERT_TRUE(cm->SetConfigValue(u"/r/old/c/d", u"V", 1));
  const TIdType oldId = cm->GetParentTreeId(u"/r/old", false, false);
  const TIdType deep = cm->GetParentTreeId(u"/r/old/c/d", false, false);  // cached below the renamed node
  TIdType cached;
  // Cached keys have no leading slash but a trailing one. This must hold before the rename: had
  // the key never been cached, its absence afterwards would prove nothing.
  ASSERT_TRUE(cm->GetCacheKeyId(u"r/old/c/d/", cached, false));

  ASSERT_TRUE(cm->RenameKey(u"/r/old", u"new")) << U8(cm->Message());
  EXPECT_EQ(this->NameOf(oldId), "new");
  EXPECT_FALSE(cm->GetCacheKeyId(u"r/old/c/d/", cached, false));
  // A cached key that outlived the rename would still lead to the old id here.
  EXPECT_EQ(cm->GetParentTreeId(u"/r/old/c/d", false, false), u"");
  // The id is the same as before: the subtree hangs on its parents by PARENTID, so renaming one
  // row moves the whole path and no row below is made anew.
  EXPECT_EQ(cm->GetParentTreeId(u"/r/new/c/d", false, false), deep);
  EXPECT_EQ(cm->GetConfigValue(u"/r/new/c/d", u"V", 0, false), Variant(std::int64_t{1}));
  // Other processes learn of it through the change stamp.
  EXPECT_EQ(cm->GetConfigValue(u"/orven/Classes/Statuses", u"DatabaseChangeTicks", -1, false),
            Variant(static_cast<std::int64_t>(cm->LastDbChangeTicks.load())));
}

TYPED_TEST(ConfigExchange, RenameOntoATakenNameIsRefusedAndChangesNothing) {
  auto cm = this->Open();
  // The names that clash later are of both kinds: Value is a value row below p, Sibling a node row
  // below p. A node may take neither.
  ASSERT_TRUE(cm->SetConfigValue(u"/p", u"Value", 1));
  ASSERT_NE(cm->GetParentTreeId(u"/p/node", true, false), u"");
  ASSERT_NE(cm->GetParentTreeId(u"/p/Sibling", true, false), u"");
  ASSERT_NE(cm->GetParentTreeId(u"/Top", true, false), u"");
  ASSERT_NE(cm->GetParentTreeId(u"/Other", true, false), u"");
  // A top-level row written by another tool with a NULL parent.
  this->Raw().Exec("UPDATE ov_configuration SET PARENTID = NULL WHERE KEYNAME = 'Top'");
  const TIdType node = cm->GetParentTreeId(u"/p/node", false, false);
  const TIdType other = cm->GetParentTreeId(u"/Other", false, false);
  struct Case {
    TIdType Id;
    const char16_t* NewName;
    const char* Stored;
  };
  // Names are compared without regard to case and across both kinds of row. The third case differs
  // from the stored name only in case, and the row's own name counts as taken too.
  for (const Case& c : {Case{node, u"VALUE", "node"},      // a sibling value, in another case
                        Case{node, u"sibling", "node"},    // a sibling node
                        Case{node, u"Node", "node"},       // its own name
                        Case{other, u"top", "Other"}}) {   // a top-level row with a NULL parent
    SCOPED_TRACE(U8(c.NewName));
    EXPECT_FALSE(cm->RenameKeyById(c.Id, c.NewName));
    // The text quotes the name that was asked for, not the stored one: VALUE is reported as VALUE
    // although the row is called Value.
    EXPECT_EQ(U8(cm->Message()), "configuration node with name " + U8(c.NewName) + " already exists!");
    EXPECT_EQ(this->NameOf(c.Id), c.Stored);
  }
  TIdType cached;
  // The lookup puts the key into the cache again. Without it, the check after the next refused
  // rename could pass on a key that was not there to begin with.
  ASSERT_EQ(cm->GetParentTreeId(u"/p/node", false, false), node);
  ASSERT_TRUE(cm->GetCacheKeyId(u"p/node/", cached, false));
  cm->RaiseExceptions = true;  // a taken name is reported, never raised
  EXPECT_FALSE(cm->RenameKeyById(node, u"value"));
  EXPECT_FALSE(cm->GetCacheKeyId(u"p/node/", cached, false));  // the cached key is dropped all the same
  // This count keeps nodes and values apart, so a node named like its sibling value would not show
  // up in it; the stored names compared in the loop cover that case.
  EXPECT_EQ(this->DuplicateNames(), 0);
}

TYPED_TEST(ConfigExchange, RenameNamesTheEmptyUnknownAndEncoded) {
  auto cm = this->Open();
  ASSERT_NE(cm->GetParentTreeId(u"/e/n", true, false), u"");
  const TIdType id = cm->GetParentTreeId(u"/e/n", false, false);

  // A name of nothing but blanks and tabs counts as empty, while blanks around other characters
  // are kept, as the rename to " x%2Fy" shows.
  EXPECT_FALSE(cm->RenameKeyById(id, u"  \t "));
  EXPECT_EQ(U8(cm->Message()), "empty node names not allowed here!");
  EXPECT_FALSE(cm->RenameKeyById(u"NOSUCHID", u"x"));
  EXPECT_FALSE(cm->RenameKey(u"/e/missing", u"x"));

  // The new name is taken in its encoded form: %2F is stored as a plain slash, and GetChildNodes
  // encodes it again, so that the slash inside the name cannot be read as a separator of the path.
  ASSERT_TRUE(cm->RenameKeyById(id, u" x%2Fy"));
  EXPECT_EQ(this->NameOf(id), " x/y");  // surrounding blanks are part of the name
  TConfigNodes nodes;
  ASSERT_TRUE(cm->GetChildNodes(u"/e", nodes, false));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].Name, u" x%2Fy");

  // Unlike a taken name, an empty one is raised as an exception once RaiseExceptions is set;
  // before, the same text was only left in Message.
  cm->RaiseExceptions = true;
  EXPECT_EQ(ov::test::MessageOf<Exception>([&] { cm->RenameKeyById(id, u""); }),
            u"empty node names not allowed here!");
}

// --- Search --------------------------------------------------------------------------------

TYPED_TEST(ConfigExchange, SearchFindsNamesAndTextsWithoutRegardToCase) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetConfigValue(u"/s/Alpha", u"Colour", Variant(u"dark ABC red")));
  ASSERT_TRUE(cm->SetConfigValue(u"/s/Alpha", u"Plain", Variant(u"nothing")));
  ASSERT_TRUE(cm->SetConfigValue(u"/s/Alpha", u"Girl", Variant(u"M\u00E4dchen")));
  ASSERT_TRUE(cm->SetConfigValue(u"/s/Alpha", u"Arc", Variant(u"x")));
  ASSERT_NE(cm->GetParentTreeId(u"/s/abcdef", true, false), u"");
  // The binary row also holds abc, yet it must stay out of the hits: the queries for abc below
  // expect only the node abcdef and the value Colour.
  ASSERT_TRUE(cm->SetConfigValue(u"/s/Alpha", u"blob", Variant(u"abc"), u"BINARY"));
  struct Case {
    const char16_t* Query;
    std::vector<std::u16string> Names;  // "<node>" for a node hit
  };
  // A query without "*" may match anywhere in a name or text, and "_" stands for one character:
  // a_c finds abcdef, Arc and the ABC in "dark ABC red". With "*" the pattern has to cover the
  // whole: a*c fits Arc, but not abcdef, which goes on after the c. The lists are compared in
  // order, so the order of the hits is checked as well.
  for (const Case& c : {Case{u"abc", {u"<abcdef>", u"Colour"}},
                        Case{u"ABC", {u"<abcdef>", u"Colour"}},
                        Case{u"a*c", {u"Arc"}},  // the whole name or text
                        Case{u"a_c", {u"<abcdef>", u"Arc", u"Colour"}},
                        Case{u"m\u00C4D", {u"Girl"}},
                        Case{u"nothing", {u"Plain"}},
                        Case{u"zzz", {}}}) {
    SCOPED_TRACE(U8(c.Query));
    TSearchResults hits;
    ASSERT_TRUE(cm->Search(c.Query, 0, hits)) << U8(cm->Message());
    std::vector<std::u16string> names;
    // A node hit has an empty Name, so its name is cut from the key: "/s/abcdef" without its first
    // three characters gives <abcdef>. A query added to the list must not hit the node s itself,
    // as its key "/s" is too short for substr(3).
    for (const TSearchResult& h : hits) names.push_back(h.Name.empty() ? Bracketed(h.Key.substr(3)) : h.Name);
    EXPECT_EQ(names, c.Names);
  }
  TSearchResults hits;
  ASSERT_TRUE(cm->Search(u"abc", 0, hits));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].Key, u"/s/abcdef");
  EXPECT_EQ(hits[0].Id, cm->GetParentTreeId(u"/s/abcdef", false, false));
  EXPECT_EQ(hits[1].Key, u"/s/Alpha");  // a value's key is its node's
  EXPECT_EQ(hits[1].Value, u"dark ABC red");

  ASSERT_TRUE(cm->Search(u"", 0, hits));  // every row but the binary one
  EXPECT_EQ(static_cast<std::int64_t>(hits.size()), this->Count("DATATYPE <> 'BINARY'"));
  // The second argument limits the number of hits; 0, as in the searches above, sets no limit.
  ASSERT_TRUE(cm->Search(u"*", 2, hits));
  EXPECT_EQ(hits.size(), 2u);
}

TYPED_TEST(ConfigExchange, SearchShowsTheTextAroundTheMatch) {
  auto cm = this->Open();
  String around(200, u'x');
  // The running alphabet makes neighbouring characters differ, so an excerpt that starts one
  // character too early or too late does not compare equal.
  for (int i = 0; i < 200; ++i) around[static_cast<std::size_t>(i)] = static_cast<Char>(u'A' + i % 26);
  // The six characters at indexes 99 to 104 are replaced, so the length stays 200 (99 + 6 + 95).
  around = around.substr(0, 99) + String(u"needle") + around.substr(105);  // positions 100 to 105
  // 60 characters with the match starting at the 11th: too long to be shown whole, but with the
  // match close to the start.
  const String longText = String(10, u'y') + String(u"needle") + String(44, u'y');
  ASSERT_TRUE(cm->SetConfigValue(u"/t", u"Around", Variant(around)));
  ASSERT_TRUE(cm->SetConfigValue(u"/t", u"Long", Variant(longText)));
  ASSERT_TRUE(cm->SetConfigValue(u"/t", u"Short", Variant(u"a needle")));
  TSearchResults hits;
  ASSERT_TRUE(cm->Search(u"NEEDLE", 0, hits));
  ASSERT_EQ(hits.size(), 3u);
  // The excerpt is 50 characters long: 20 before the match, the 6 of the match and 24 after it.
  // Dots on both sides mark the cuts.
  EXPECT_EQ(hits[0].Value, u"..." + around.substr(79, 50) + u"...");  // characters 80 to 129
  // Only 10 characters precede the match, fewer than the 20 wanted, so the excerpt begins with the
  // text itself and gets dots at its end only.
  EXPECT_EQ(hits[1].Value, longText.substr(0, 50) + u"...");
  EXPECT_EQ(hits[2].Value, u"a needle");
}

// --- Locale settings ---------------------------------------------------------------------------

TYPED_TEST(ConfigExchange, LocaleSettingsAreWrittenAndRead) {
  const ov::ScopedFormatSettings german{ov::FormatSettings{}};
  auto cm = this->Open();
  // The test has stored no locale settings up to here, so the rows checked in the loop below were
  // written by the object itself.
  const TFormatSettings fresh = cm->GetQ9FormatSettings();
  EXPECT_EQ(fresh.ShortDateFormat, u"dd.MM.yyyy");
  EXPECT_EQ(fresh.LongDateFormat, u"dddd, d. MMMM yyyy");
  EXPECT_EQ(fresh.DecimalSeparator, u',');
  const StringView local = u"/orven/Classes/Behaviour/Local";
  struct Stored {
    const char16_t* Name;
    const char16_t* Text;
    const char16_t* Type;
  };
  // The formats are stored as UCS4STR, the one-character separators as STRING.
  for (const Stored& s : {Stored{u"ShortDateFormat", u"dd.MM.yyyy", u"UCS4STR"},
                          Stored{u"LongDateFormat", u"dddd, d. MMMM yyyy", u"UCS4STR"},
                          Stored{u"ShortTimeFormat", u"hh:nn", u"UCS4STR"},
                          Stored{u"LongTimeFormat", u"hh:nn:ss", u"UCS4STR"},
                          Stored{u"DecimalSeparator", u",", u"STRING"},
                          Stored{u"ThousandSeparator", u".", u"STRING"},
                          Stored{u"DateSeparator", u".", u"STRING"},
                          Stored{u"TimeSeparator", u":", u"STRING"}}) {
    SCOPED_TRACE(U8(s.Name));
    TProperties props;
    ASSERT_TRUE(cm->GetNodeProperties(local, props, true, true, false, s.Name, "", false, true, false));
    // The name passed to GetNodeProperties narrows the result to one entry; props[0] is read next,
    // so a wrong size has to end the test here.
    ASSERT_EQ(props.size(), 1u);
    EXPECT_EQ(props[0].Value, Variant(String(s.Text)));
    EXPECT_EQ(props[0].DataType, s.Type);
  }
  ASSERT_TRUE(cm->SetConfigValue(local, u"DecimalSeparator", Variant(u".")));
  ASSERT_TRUE(cm->SetConfigValue(local, u"ThousandSeparator", Variant(u"")));
  ASSERT_TRUE(cm->SetConfigValue(local, u"ShortDateFormat", Variant(u"yyyy-MM-dd \u20AC \u0416")));
  const TFormatSettings read = cm->GetQ9FormatSettings();
  EXPECT_EQ(read.DecimalSeparator, u'.');
  EXPECT_EQ(read.ThousandSeparator, u'.');  // empty: the process's stays
  EXPECT_EQ(read.ShortDateFormat, u"yyyy-MM-dd \u20AC ?");  // through the 8-bit code page
}

// --- Node exchange -------------------------------------------------------------------------------

TYPED_TEST(ConfigExchange, NodeXmlGoesOutAndComesBackIn) {
  auto cm = this->Open();
  // One value each of integer, text, boolean and date. The text holds a non-ASCII letter as well
  // as & and <, which have to be escaped in the document to survive the way out and back.
  ASSERT_TRUE(cm->SetConfigValues(u"/x/src", {{u"Count", Variant(7)},
                                              {u"Name", Variant(u"\u00C4rger & <Co>")},
                                              {u"On", Variant(true)},
                                              {u"When", Variant::FromDateTime(EncodeDate(2024, 2, 29))}}));
  ASSERT_NE(cm->GetParentTreeId(u"/x/src/child", true, false), u"");  // nodes are no entries
  const AnsiString xml = cm->GetNodeXML(u"/x/src");
  TovConfigTools doc;
  String root;
  ASSERT_TRUE(doc.ParseConfigString(xml, root, false)) << xml;
  EXPECT_EQ(root, u"ovConfig");
  EXPECT_EQ(doc.GetListSize(), 4);
  EXPECT_EQ(TovTypes::VarToInteger(doc.GetConfigParam(u"Count")), 7);
  EXPECT_NE(xml.find("Type="), AnsiString::npos);

  ASSERT_TRUE(cm->SaveNodeXML(u"/x/dst", xml)) << U8(cm->Message());
  TProperties src, dst;
  ASSERT_TRUE(cm->GetNodeProperties(u"/x/src", src, true, false, false, u"", "", false, true, false));
  ASSERT_TRUE(cm->GetNodeProperties(u"/x/dst", dst, true, false, false, u"", "", false, true, false));
  // The loop indexes dst with the positions of src, so the sizes must agree first. Comparing by
  // position checks the order of the entries too.
  ASSERT_EQ(src.size(), dst.size());
  for (std::size_t i = 0; i < src.size(); ++i) {
    EXPECT_EQ(dst[i].Name, src[i].Name);
    EXPECT_EQ(dst[i].Value, src[i].Value) << U8(src[i].Name);
  }
  // A missing node yields a well-formed document without entries, and asking for it does not
  // create the node.
  ASSERT_TRUE(doc.ParseConfigString(cm->GetNodeXML(u"/x/missing"), root, false));
  EXPECT_EQ(doc.GetListSize(), 0);
  EXPECT_EQ(cm->GetParentTreeId(u"/x/missing", false, false), u"");
}

TYPED_TEST(ConfigExchange, SaveNodeXmlReportsItsFailuresAndWritesAllOrNothing) {
  auto cm = this->Open();
  // A document that cannot be parsed is refused before the target node is created.
  EXPECT_FALSE(cm->SaveNodeXML(u"/y", "<ovConfig><broken"));
  EXPECT_FALSE(cm->Message().empty());
  EXPECT_EQ(cm->GetParentTreeId(u"/y", false, false), u"");

  // The database turns down only the row named Bad. Good could be stored by itself, so its absence
  // afterwards shows that the save is undone as a whole. The trigger stays in place for the rest
  // of the test, which inserts no other row of that name.
  this->RefuseInsertsNamed("Bad", "refused");
  TovConfigTools doc;
  doc.AddConfigParam(u"Good", Variant(1), false, false);
  doc.AddConfigParam(u"Bad", Variant(2), false, false);
  EXPECT_FALSE(cm->SaveNodeXML(u"/y", doc.BuiltConfigString(u"ovConfig", false, true, false)));
  EXPECT_NE(U8(cm->Message()).find("refused"), std::string::npos) << U8(cm->Message());
  EXPECT_EQ(this->Count("KEYNAME = 'Good'"), 0);

  TovConfigTools nested;
  nested.AddConfigParam(u"a/b", Variant(u"deep"), false, false);
  ASSERT_TRUE(cm->SaveNodeXML(u"/y", nested.BuiltConfigString(u"ovConfig", false, true, false)));
  EXPECT_EQ(cm->GetConfigValue(u"/y", u"a/b", u"", false), Variant(u"deep"));  // a value, not a node
  EXPECT_EQ(cm->GetParentTreeId(u"/y/a", false, false), u"");
}

TYPED_TEST(ConfigExchange, NodesXmlListsKeysInTheirThreeForms) {
  auto cm = this->Open();
  for (StringView key : {u"/n/a/deep", u"/n/b"}) ASSERT_NE(cm->GetParentTreeId(key, true, false), u"");
  // Returns the values of the active entries in document order. The checks inside are EXPECTs
  // because a fatal ASSERT needs a function returning void.
  const auto entries = [&](bool recursive, bool relative, bool justNames) {
    TovConfigTools doc;
    String root;
    EXPECT_TRUE(doc.ParseConfigString(cm->GetNodesXML(u"/n", recursive, relative, justNames), root, false));
    EXPECT_EQ(root, u"ovNodes");
    std::vector<String> values;
    for (const TovConfigPart& part : doc.ConfigList)
      if (part.Active) {
        EXPECT_EQ(part.Param, u"Node");
        values.push_back(TovTypes::VarToStr(part.Value));
      }
    return values;
  };
  EXPECT_EQ(entries(false, false, false), (std::vector<String>{u"n/a/", u"n/b/"}));
  // A node comes before the nodes below it, and its subtree before its next sibling. The full form
  // has no leading slash but a trailing one; the relative form below leaves out "n/" and the
  // trailing slash.
  EXPECT_EQ(entries(true, false, false), (std::vector<String>{u"n/a/", u"n/a/deep/", u"n/b/"}));
  EXPECT_EQ(entries(true, true, false), (std::vector<String>{u"a", u"a/deep", u"b"}));
  // Bare names drop the parents, so "deep" no longer tells that it lies below a.
  EXPECT_EQ(entries(true, true, true), (std::vector<String>{u"a", u"deep", u"b"}));
  EXPECT_EQ(entries(false, false, false).size(), 2u);
}

// --- Key operations ---------------------------------------------------------------------------------

TEST(ConfigKeyOperations, NodePartsAndTopNodeName) {
  TStringList parts;
  // The old entry must be gone afterwards: GetNodeParts replaces the contents of the list instead
  // of adding to them.
  parts.Add(u"stale");
  // The leading slash makes no part, but a doubled slash leaves an empty one between its
  // neighbours. Parts stay encoded, so %2F is not mistaken for a separator.
  EXPECT_TRUE(TovConfigManager::GetNodeParts(u"/a//b%2Fc", parts));
  ASSERT_EQ(parts.Count(), 3);
  EXPECT_EQ(parts[0], u"a");
  EXPECT_EQ(parts[1], u"");
  EXPECT_EQ(parts[2], u"b%2Fc");
  EXPECT_TRUE(TovConfigManager::GetNodeParts(u"/", parts));
  EXPECT_EQ(parts.Count(), 0);

  EXPECT_EQ(TovConfigManager::GetTopNodeName(u"/a/b/"), u"b");
  EXPECT_EQ(TovConfigManager::GetTopNodeName(u"a"), u"a");
  EXPECT_EQ(TovConfigManager::GetTopNodeName(u"/"), u"");
}

TEST(ConfigKeyOperations, NameSpaceNodesAndTheirAncestors) {
  struct Case {
    const char16_t* Key;
    bool Expected;
  };
  // A name space node and its ancestors count, a node below it does not. Case and slashes at the
  // ends do not matter, and names are compared whole: "fie" is only the beginning of "fields" and
  // fails.
  for (const Case& c : {Case{u"/orven/scripts/fields", true}, Case{u"/orven/scripts", true},
                        Case{u"ORVEN/RESOURCES/", true}, Case{u"/orven", true},
                        Case{u"/orven/scripts/fields/x", false}, Case{u"/orven/scripts/fie", false},
                        Case{u"/other", false}, Case{u"", false}, Case{u"/", false}}) {
    EXPECT_EQ(TovConfigManager::IsNameSpaceNode(c.Key), c.Expected) << U8(c.Key);
  }
}

TEST(ConfigKeyOperations, ShortPath) {
  struct Case {
    const char16_t* Path;
    int MaxLen;
    const char16_t* Expected;
  };
  // The full path has 16 characters and is kept from a limit of 16 up. At 15, replacing only eee
  // would give 16 characters again, so bbb goes too. The last name is never cut, so with a limit
  // of 5 the result ".../longname" is longer than the limit.
  for (const Case& c : {Case{u"/aaa/bbb/eee/ddd", 12, u"/.../ddd"}, Case{u"/aaa/bbb/eee/ddd", 16, u"/aaa/bbb/eee/ddd"},
                        Case{u"/aaa/bbb/eee/ddd", 99, u"/aaa/bbb/eee/ddd"},
                        Case{u"/aaa/bbb/eee/ddd", 15, u"/aaa/.../ddd"},
                        Case{u"/aaa/bbb/longname", 5, u".../longname"},
                        Case{u"x/y        ", 10, u"x/.../y"}}) {  // no "/" left: the loop ends
    EXPECT_EQ(TovConfigManager::GetShortPath(c.Path, c.MaxLen), c.Expected) << U8(c.Path) << " " << c.MaxLen;
  }
}

}  // namespace
