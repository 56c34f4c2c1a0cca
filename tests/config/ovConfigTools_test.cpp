/*
 * Checks an in-memory list of configuration entries addressed by slash-separated paths. An add
 * turns the path into a kept spelling (Param) and a folded lookup key (SORTL), then returns the
 * slot it wrote, or -1 when it refuses the path. Lookups and deletes go by the key, so the tests
 * write with one spelling and read with another. AllowMultiParams decides whether a repeated path
 * takes a new slot or overwrites the first match, so it has to be set before the adds it governs.
 * A deleted entry leaves an inactive slot that a later add refills.
 */
#include "config/ovConfigTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "base/system/ovFiles.h"
#include "base/text/ovVariantTypes.h"
#include "support/ovText.h"

namespace {

using ov::test::U8;

// Trimming works on both ends and leaves inner blanks alone: "a b" keeps its space while the DEL
// and U+0085 after it go. Text made of blanks alone ends up empty.
TEST(TovConfigToolsKeyTrim, TrimsControlsAndWhiteSpaceOnly) {
  const struct {
    String In;
    String Out;
  } cases[] = {
      {u" \t\r\na b\x7F\x85", u"a b"},
      {u"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u3000x\u3000", u"x"},
      {u"\x01\x1F\x9Fy", u"y"},
      // Not key white space: the trim stops there.
      {u"\u200Bz\u205F", u"\u200Bz\u205F"},
      {u"   ", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::KeyTrim(c.In), c.Out) << U8(c.In);
}

// Param loses outer white space and one leading slash but keeps its spelling. The key goes
// further: upper case, blank and colon become underscores, empty parts vanish, and a part starting
// with a digit or "xml" gets an underscore in front. So "1/xmlA" is found as "_1/_XMLA", and "//a"
// keeps Param "/a" but has the key "A".
TEST(TovConfigToolsPaths, NormalisedParamAndLookupKey) {
  const struct {
    String Path;
    String Param;
    String Key;
  } cases[] = {
      {u"/Colour", u"Colour", u"COLOUR"},
      {u"Colour ", u"Colour", u"COLOUR"},
      {u"Colour Name", u"Colour Name", u"COLOUR_NAME"},
      {u"1/xmlA", u"1/xmlA", u"_1/_XMLA"},
      {u"a//b", u"a//b", u"A/B"},
      {u"/Users/1st entry", u"Users/1st entry", u"USERS/_1ST_ENTRY"},
      {u"xml:lang", u"xml:lang", u"_XML_LANG"},
      {u"//a", u"/a", u"A"},
      {u" \u3000/a/b \t", u"a/b", u"A/B"},
      // Case folds unit by unit: "ß" stays one unit.
      {u"straße", u"straße", u"STRAßE"},
  };
  for (const auto& c : cases) {
    TovConfigTools t;
    const int i = t.AddConfigParam(c.Path, Variant(1), false, false);
    // Has to stop the test on failure, because -1 would be used as an index into ConfigList just
    // below.
    ASSERT_GE(i, 0) << U8(c.Path);
    EXPECT_EQ(t.ConfigList[i].Param, c.Param) << U8(c.Path);
    EXPECT_EQ(t.ConfigList[i].SORTL, c.Key) << U8(c.Path);
  }
}

// Two spellings are the same entry when their keys match, e.g. "user name" and "/User:Name" both
// give USER_NAME.
TEST(TovConfigToolsPaths, SpellingsOfOneEntry) {
  const struct {
    String Added;
    String Other;
    String Param;  // the spelling of the call that wrote the slot last
  } cases[] = {
      {u"/Colour", u"Colour ", u"Colour"},
      {u"/Colour", u"colour", u"colour"},
      {u"Colour Name", u"Colour_Name", u"Colour_Name"},
      {u"user name", u"USER_NAME", u"USER_NAME"},
      {u"user name", u"/User:Name", u"User:Name"},
      {u"a/b", u"/a//b/", u"a//b/"},
  };
  for (const auto& c : cases) {
    TovConfigTools t;
    // With repeats allowed the second add would take slot 1 instead of overwriting slot 0.
    t.AllowMultiParams = false;
    ASSERT_EQ(t.AddConfigParam(c.Added, Variant(String(u"first")), false, false), 0);
    EXPECT_TRUE(t.ConfigParamExists(c.Other)) << U8(c.Other);
    EXPECT_EQ(t.AddConfigParam(c.Other, Variant(String(u"second")), false, false), 0) << U8(c.Other);
    EXPECT_EQ(t.GetListSize(), 1);
    // Reads through the first spelling what the second one wrote, which shows that both reach one
    // slot.
    EXPECT_EQ(TovTypes::VarToStr(t.GetConfigParam(c.Added)), u"second");
    EXPECT_EQ(t.ConfigList[0].Param, c.Param);
  }
}

TEST(TovConfigToolsPaths, EmptyPathsAreRefused) {
  for (const String& path : {String(), String(u"/"), String(u"   "), String(u"\u00A0/\t"), String(u"//")}) {
    TovConfigTools t;
    // The member overload also refuses "//": one slash is stripped and "/" remains, but its key
    // has no parts.
    EXPECT_EQ(t.AddConfigParam(path, Variant(1), false, false), -1) << U8(path);
    // The list overload only refuses an empty normalised path: "//" is "/".
    if (path != u"//") {
      EXPECT_EQ(TovConfigTools::AddConfigParam(t.ConfigList, path, Variant(1), false), -1);
    }
    // A refused path must not even allocate slots, so the length stays 0 and not just the entry
    // count.
    EXPECT_EQ(t.ConfigList.Length(), 0);
  }
}

// Parts are trimmed, lose their own leading slash and are skipped when blank. Prepare drops the
// slash in front of the result, so without it a list of blank parts still gives "/".
TEST(TovConfigToolsPaths, GetPathStringJoinsNonEmptyParts) {
  const struct {
    TWideStringArray Parts;
    bool Prepare;
    String Out;
  } cases[] = {
      {{u"a", u"", u" b ", u"/c"}, false, u"/a/b/c"},
      {{u"a", u"", u" b ", u"/c"}, true, u"a/b/c"},
      {{}, true, u""},
      {{u"  "}, false, u"/"},
  };
  for (const auto& c : cases) EXPECT_EQ(TovConfigTools::GetPathString(c.Parts, c.Prepare), c.Out);

  TovConfigTools t;
  EXPECT_EQ(t.AddConfigParam(TWideStringArray{u"Users", u"1st entry"}, Variant(5), false, false), 0);
  // The empty middle part is skipped, so this gives the key USERS/_1ST_ENTRY, the same as the
  // two-part path added above.
  EXPECT_TRUE(t.ConfigParamExists(TWideStringArray{u"users", u"", u"1st_entry"}));
  EXPECT_EQ(TovTypes::VarToInteger(t.GetConfigParam(TWideStringArray{u"USERS", u"1st entry"}, Variant(0))), 5);
  EXPECT_TRUE(t.DeleteConfigParam(TWideStringArray{u"/Users", u"1st entry"}));
  EXPECT_EQ(t.GetListSize(), 0);
}

// A repeated path gets a new slot only if repeats are allowed and the call does not ask to
// replace; the other three combinations write slot 0 again.
TEST(TovConfigToolsMultiParams, RepeatedPathByMode) {
  const struct {
    bool Multi;
    bool Replace;
    int Count;
    int Indexes[3];
  } cases[] = {
      {true, false, 3, {0, 1, 2}},
      {false, false, 1, {0, 0, 0}},
      {true, true, 1, {0, 0, 0}},
      {false, true, 1, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    TovConfigTools t;
    t.AllowMultiParams = c.Multi;
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(t.AddConfigParam(u"Node", Variant(n), false, c.Replace), c.Indexes[n]);
    }
    EXPECT_EQ(t.GetListSize(), c.Count);
    // The first entry answers lookups; overwriting leaves the last value.
    EXPECT_EQ(TovTypes::VarToInteger(t.GetConfigParam(u"node")), c.Count == 3 ? 0 : 2);
  }
}

// Overwriting replaces the value and the Binary flag in place, but attributes stay with the slot,
// unlike after a delete.
TEST(TovConfigToolsMultiParams, OverwriteKeepsAttributes) {
  TovConfigTools t;
  t.AllowMultiParams = false;
  const int i = t.AddConfigParam(u"Node", Variant(1), false, false);
  ASSERT_TRUE(t.AddAttribute(i, u"eMail", Variant(String(u"a@b"))));
  EXPECT_EQ(t.AddConfigParam(u"node", Variant(2), true, false), i);
  EXPECT_TRUE(t.ConfigList[i].Binary);
  EXPECT_EQ(TovTypes::VarToStr(t.GetAttribute(i, u"eMail", Variant(), false)), u"a@b");
}

TEST(TovConfigToolsValues, GetConfigParamDefaults) {
  TovConfigTools t;
  // An empty string and the empty Variant stored under "Nothing" below are different cases: the
  // first can give way to a default, the second is returned as it is even when a default is
  // passed.
  t.AddConfigParam(u"Count", Variant(String()), false, false);
  t.AddConfigParam(u"Name", Variant(String(u"x")), false, false);
  t.AddConfigParam(u"Nothing", Variant(), false, false);
  const struct {
    String Param;
    Variant Default;
    Variant Expected;
  } cases[] = {
      {u"Count", Variant(0), Variant(0)},
      {u"Count", Variant(2.5), Variant(2.5)},
      {u"Count", Variant(true), Variant(true)},
      {u"Count", Variant::FromDateTime(1.0), Variant::FromDateTime(1.0)},
      {u"Count", Variant(String(u"x")), Variant(String())},
      // A short integer is not among the types whose default wins.
      {u"Count", Variant(std::int8_t{4}), Variant(String())},
      {u"Nothing", Variant(String(u"d")), Variant()},
      {u"Missing", Variant(7), Variant(7)},
      {u"Name", Variant(7), Variant(String(u"x"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.GetConfigParam(c.Param, c.Default), c.Expected) << U8(c.Param);
  }
  // Without a default argument, a missing entry reads as an empty string, not as an empty Variant.
  EXPECT_EQ(t.GetConfigParam(u"Missing"), Variant(String()));
}

// "name" is reserved in whatever case unless AllowNameAttribute is set, while "type" stays refused
// even then. The match is on the whole name, so "Typ" and "Names" pass.
TEST(TovConfigToolsAttributes, ReservedNamesAndDuplicates) {
  const struct {
    String Name;
    bool AllowName;
    bool Added;
  } cases[] = {
      {u"name", false, false}, {u"Name", false, false}, {u"NAME", false, false}, {u"Name", true, true},
      {u"type", true, false},  {u"TYPE", false, false}, {u"Typ", false, true},   {u"Names", false, true},
  };
  for (const auto& c : cases) {
    TovConfigTools t;
    t.AllowNameAttribute = c.AllowName;
    const int i = t.AddConfigParam(u"A", Variant(1), false, false);
    EXPECT_EQ(t.AddAttribute(i, c.Name, Variant(1)), c.Added) << U8(c.Name);
    EXPECT_EQ(t.ConfigList[i].Attributes.size(), c.Added ? 1u : 0u);
  }

  TovConfigTools t;
  const int i = t.AddConfigParam(u"A", Variant(1), false, false);
  EXPECT_TRUE(t.AddAttribute(i, u"eMail", Variant(String(u"first"))));
  // Adding an existing name reports success but keeps the first value, so a true result does not
  // mean that the new value was stored.
  EXPECT_TRUE(t.AddAttribute(i, u"eMail", Variant(String(u"second"))));
  // Attribute names are case-sensitive, unlike paths: "email" becomes a second attribute next to
  // "eMail".
  EXPECT_TRUE(t.AddAttribute(i, u"email", Variant(String(u"other"))));
  EXPECT_EQ(TovTypes::VarToStr(t.GetAttribute(u"a", u"eMail", Variant(), false)), u"first");
  EXPECT_EQ(t.ConfigList[i].Attributes.size(), 2u);
}

TEST(TovConfigToolsAttributes, BadIndexesAndFreeSlotsAreRefused) {
  TovConfigTools t;
  const int a = t.AddConfigParam(u"A", Variant(1), false, false);
  const int b = t.AddConfigParam(u"B", Variant(2), false, false);
  ASSERT_TRUE(t.AddAttribute(b, u"x", Variant(String(u"kept"))));
  ASSERT_TRUE(t.DeleteConfigParam(u"B"));
  // Covers a negative index, the slot just freed, a high index with no entry in it, and the index
  // one past the end. Reads must hand back the default for these and writes must report false.
  for (const int id : {-1, b, 99, t.ConfigList.Length()}) {
    EXPECT_FALSE(t.AddAttribute(id, u"x", Variant(1))) << id;
    EXPECT_EQ(t.GetAttribute(id, u"x", Variant(String(u"dflt")), true), Variant(String(u"dflt"))) << id;
  }
  // The next entry in the freed slot starts without attributes.
  EXPECT_EQ(t.AddConfigParam(u"C", Variant(3), false, false), b);
  EXPECT_TRUE(t.ConfigList[b].Attributes.empty());
  EXPECT_TRUE(t.AddAttribute(a, u"x", Variant(String())));
  // The last argument decides whether a stored empty string counts as a value: false yields the
  // default 9, true yields the empty string.
  EXPECT_EQ(t.GetAttribute(a, u"x", Variant(9), false), Variant(9));
  EXPECT_EQ(t.GetAttribute(a, u"x", Variant(9), true), Variant(String()));
  EXPECT_EQ(t.GetAttribute(u"Missing", u"x", Variant(9), true), Variant(9));
}

TEST(TovConfigToolsDelete, FreesSlotsForReuse) {
  TovConfigTools t;
  for (const char16_t* p : {u"A", u"B", u"A", u"C"}) t.AddConfigParam(p, Variant(String(p)), false, false);
  // Gives slot 1 an attribute so that the checks below can tell whether deleting and refilling the
  // slot really clears it.
  t.AddAttribute(1, u"x", Variant(1));

  t.AllowMultiParams = false;
  // Two "A" entries exist, in slots 0 and 2. One call removes just the first, even with repeats
  // switched off, and the lookup then moves on to slot 2.
  EXPECT_TRUE(t.DeleteConfigParam(u"a"));
  EXPECT_EQ(t.GetListSize(), 3);
  EXPECT_EQ(t.GetConfigParamListId(u"A"), 2);
  t.AllowMultiParams = true;
  EXPECT_TRUE(t.DeleteConfigParam(u"B"));
  EXPECT_FALSE(t.DeleteConfigParam(u"B"));
  // Slots 0 and 1 are both free now; the lowest one is offered, not the one freed last.
  EXPECT_EQ(t.GetEmptyConfigParam(), 0);

  // These checks have to come before the adds below, since "E" refills this very slot.
  const TovConfigPart& freed = t.ConfigList[1];
  EXPECT_FALSE(freed.Active);
  EXPECT_TRUE(freed.Param.empty() && freed.SORTL.empty() && freed.Value.IsEmpty() && freed.Attributes.empty());
  EXPECT_EQ(t.AddConfigParam(u"D", Variant(1), false, false), 0);
  EXPECT_EQ(t.AddConfigParam(u"E", Variant(1), false, false), 1);
  EXPECT_TRUE(t.ConfigList[1].Attributes.empty());
  // With both holes refilled, slots 0 to 3 are taken and the entry goes behind them.
  EXPECT_EQ(t.AddConfigParam(u"F", Variant(1), false, false), 4);
}

TEST(TovConfigToolsList, GrowsByDoublingFromHundred) {
  TovConfigTools t;
  // The same path a hundred times works because a new object allows repeats, so the adds return 0
  // to 99.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(t.AddConfigParam(u"N", Variant(i), false, false), i);
  EXPECT_EQ(t.ConfigList.Length(), 100);
  EXPECT_EQ(t.AddConfigParam(u"N", Variant(100), false, false), 100);
  EXPECT_EQ(t.ConfigList.Length(), 200);
  EXPECT_EQ(t.GetListSize(), 101);

  // InitList resizes and keeps what still fits: 101 entries are cut to the first 3, and growing to
  // 5 then adds free slots from index 3 on.
  EXPECT_TRUE(t.InitList(3));
  EXPECT_EQ(t.ConfigList.Length(), 3);
  EXPECT_EQ(t.GetConfigParamListId(u"N"), 0);
  EXPECT_TRUE(t.InitList(5));
  EXPECT_EQ(t.GetEmptyConfigParam(), 3);
  EXPECT_TRUE(t.ClearConfig());
  EXPECT_EQ(t.ConfigList.Length(), 0);
  EXPECT_FALSE(t.ConfigParamExists(u"N"));
}

// The key index must answer exactly what a scan of the slots answers, through
// any sequence of adds, overwrites, deletes and resizes.
TEST(TovConfigToolsList, IndexAgreesWithScan) {
  // The fixed seed makes the sequence the same on each run, so a failing step number can be
  // reproduced.
  std::mt19937 rng(7);
  const String keys[] = {u"a", u"B", u"a/b", u"A/C", u"d e", u"1x"};
  // The expected keys are spelled out by hand, in the order of the paths above, so that the scan
  // does not depend on the key building under test.
  const String sortls[] = {u"A", u"B", u"A/B", u"A/C", u"D_E", u"_1X"};
  TovConfigTools t;
  for (int step = 0; step < 4000; ++step) {
    const String& key = keys[rng() % 6];
    switch (rng() % 6) {
      case 0:
      case 1:
        t.AddConfigParam(key, Variant(step), false, rng() % 4 == 0);
        break;
      case 2:
        t.AllowMultiParams = rng() % 2 == 0;
        break;
      case 3:
        t.DeleteConfigParam(key);
        break;
      case 4:
        // Runs in about one step of 120, so the list has time to fill up between cuts. A size of 0
        // to 7 can drop slots the index still refers to.
        if (rng() % 20 == 0) t.InitList(static_cast<int>(rng() % 8));
        break;
      default:
        // This overload gets just the list and not the object, so lookups through the object must
        // still see entries added this way.
        TovConfigTools::AddConfigParam(t.ConfigList, key, Variant(step), false);
    }
    for (int n = 0; n < 6; ++n) {
      const String& k = keys[n];
      const String& sortl = sortls[n];
      int scan = -1;
      for (int i = 0; i < t.ConfigList.Length(); ++i) {
        // Freed slots are skipped and the first match wins; -1 remains if there is none, as the
        // lookup is expected to return.
        if (t.ConfigList[i].Active && t.ConfigList[i].SORTL == sortl) {
          scan = i;
          break;
        }
      }
      ASSERT_EQ(t.GetConfigParamListId(k), scan) << "step " << step << " key " << U8(k);
    }
  }
}

TEST(TovConfigToolsSubLists, GetConfigListCopiesBelowPath) {
  TovConfigTools t;
  t.AddConfigParam(u"A/B", Variant(1), false, false);
  t.AddConfigParam(u"A/B/C", Variant(2), false, false);
  t.AddConfigParam(u"A/BC/D", Variant(3), false, false);
  // Spelled in lower case to show that the sub-list is chosen by key, while the copy keeps this
  // spelling in Param.
  const int e = t.AddConfigParam(u"a/b/x y/z", Variant(4), false, false);
  t.AddAttribute(e, u"k", Variant(String(u"v")));

  TovConfigList sub;
  EXPECT_TRUE(t.GetConfigList(u"/A/B", sub, false));
  // 'A/BC/D' is no child of 'A/B'.
  ASSERT_EQ(sub.Length(), 3);
  // The entry at the path itself is copied too; relative to the path, nothing is left of its name.
  EXPECT_EQ(sub[0].Param, u"");
  EXPECT_EQ(sub[1].Param, u"C");
  EXPECT_EQ(sub[2].Param, u"x y/z");
  EXPECT_EQ(sub[2].SORTL, u"X_Y/Z");
  EXPECT_EQ(sub[2].Attributes.size(), 1u);

  // The target still holds three entries from the call before. Three again, not six, shows that it
  // is replaced and not appended to.
  EXPECT_TRUE(t.GetConfigList(TWideStringArray{u"A", u"B"}, sub, true));
  ASSERT_EQ(sub.Length(), 3);
  EXPECT_EQ(sub[2].Param, u"a/b/x y/z");

  EXPECT_TRUE(t.GetConfigList(u"", sub, false));
  EXPECT_EQ(sub.Length(), 4);

  // Into the own list: the source must survive being emptied.
  EXPECT_TRUE(t.GetConfigList(u"A/B/C", t.ConfigList, false));
  ASSERT_EQ(t.ConfigList.Length(), 1);
  EXPECT_EQ(TovTypes::VarToInteger(t.ConfigList[0].Value), 2);
}

// Names one level down come back sorted and merged without regard to case: "Users/bob/Mail" and
// "Users/Bob" give a single "bob", in the spelling added first. The node's own entry shows up as
// an empty name, and "UsersX/eve" is not below "Users".
TEST(TovConfigToolsSubLists, GetNodeElementsOneLevelDown) {
  TovConfigTools t;
  for (const char16_t* p : {u"Users/bob/Mail", u"Users/Bob", u"Users/alice", u"Users", u"UsersX/eve", u"Other/x"}) {
    t.AddConfigParam(p, Variant(1), false, false);
  }
  TStringList names;
  EXPECT_TRUE(t.GetNodeElements(u"/Users", names, false));
  ASSERT_EQ(names.Count(), 3);
  EXPECT_EQ(names[0], u"");
  EXPECT_EQ(names[1], u"alice");
  EXPECT_EQ(names[2], u"bob");

  TStringList full;
  EXPECT_TRUE(t.GetNodeElements(u"users", full, true));
  ASSERT_EQ(full.Count(), 3);
  // The prefix is spelled as the caller passed it, "users", not as stored.
  EXPECT_EQ(full[1], u"users/alice");

  // An empty path lists the top level, here without an empty name because no entry sits at the
  // root.
  const auto top = t.GetNodeElements(TWideStringArray{});
  ASSERT_EQ(top->Count(), 3);
  EXPECT_EQ((*top)[0], u"Other");
  EXPECT_EQ((*top)[1], u"Users");
  EXPECT_EQ((*top)[2], u"UsersX");
}

TEST(TovConfigToolsBlob, ReadsFileBytes) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("ovcfg_blob_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const String file = ov::Utf8ToString((dir / "blob.bin").string());
  AnsiString bytes;
  // Covers all 256 byte values, zero included, so cutting at a zero byte or converting the text
  // would show up in the comparison.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  ASSERT_TRUE(TovFiles::SaveStringToFile(file, bytes, false, false, ""));

  TovConfigTools t;
  t.AllowMultiParams = false;
  t.AddConfigParam(u"Blob", Variant(1), false, false);
  EXPECT_TRUE(t.AddBlobConfigParam(u"/Blob", file));
  // No key check: a second entry of the same path.
  ASSERT_EQ(t.GetListSize(), 2);
  EXPECT_TRUE(t.ConfigList[1].Binary);
  EXPECT_EQ(t.ConfigList[1].Value.VarType(), varString);
  EXPECT_EQ(t.ConfigList[1].Value.AsAnsiString(), bytes);
  EXPECT_FALSE(t.AddBlobConfigParam(u"Blob", ov::Utf8ToString((dir / "missing").string())));
  // The file exists here, so it is the path, blank once normalised, that causes the refusal.
  EXPECT_FALSE(t.AddBlobConfigParam(u" / ", file));
  std::filesystem::remove_all(dir);
}

}  // namespace
