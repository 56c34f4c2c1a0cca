/*
 * Exercises TovRegistry against JSON hive files in a temporary folder that the ORVENREG variable
 * points to. A test puts data there either through the class itself or as raw JSON text, then
 * checks it through the class's readers, through the parsed file, or byte for byte. The calls
 * report refusal by returning false, and reads fall back to the caller's default, so the tests
 * look at return values and then at what is left on disk. Format settings are pinned for the
 * fixture, because date and number texts are converted by them.
 */
#include "base/system/ovRegistry.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "base/system/ovDateTime.h"
#include "base/text/ovFormatSettings.h"
#include "support/ovScopedEnv.h"
#include "support/ovTempFolder.h"

// gtest prints Variants by code and text.
static void PrintTo(const Variant& v, std::ostream* os) {
  *os << "Variant(" << v.VarType() << ", \"";
  // A variant whose text cannot be made must not throw out of the printer, or the message about
  // the failed comparison would be lost; it prints as a question mark.
  try {
    *os << ov::StringToUtf8(v.AsString());
  } catch (...) {
    *os << '?';
  }
  *os << "\")";
}

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The hive of this root is machine.json, which is why the fixture's helpers take that file as
// their default.
constexpr HKEY HKLM = HKEY_LOCAL_MACHINE;

using ov::test::ReadFileBytes;

// gtest builds a new fixture object for each test, so every test starts with an empty folder and
// no hive file, and cannot see what another one stored.
class TovRegistryTest : public ::testing::Test {
 protected:
  std::string Hive(const char* file = "machine.json") const { return FDir.File(file); }
  // Parses the file anew at each call, so it shows the disk and not any state TovRegistry may
  // hold. Text that is not valid JSON makes parse throw, which fails the test.
  Json HiveJson(const char* file = "machine.json") const { return Json::parse(ReadFileBytes(Hive(file))); }
  // Needs the exact spelling used in the file, unlike the registry's own lookups, and goes down
  // one key level, so a path with a backslash does not work here. A missing name comes back as
  // JSON null, because operator[] adds it to the parsed copy.
  Json StoredValue(const char* key, const char* name) const {
    return HiveJson()["keys"][key]["values"][name];
  }

  // Replaces the hive by Text the way an editor would (new file, new inode).
  void WriteHive(const std::string& text, const char* file = "machine.json") const {
    // The draft lies in the hive's own folder, so the rename stays within one file system and
    // swaps the whole file in one step.
    const std::string tmp = Hive(file) + ".edit";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // rename below moves the file.
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
    fs::rename(tmp, Hive(file));
  }

  // Declared before FEnv, which takes its path. Destruction runs the other way round, so the
  // variable is restored while the folder still exists.
  ov::test::TempFolder FDir;
  ov::test::ScopedEnv FEnv{"ORVENREG", FDir.Path()};
  // German conventions, with a short date picture the fixed pictures do not cover.
  ov::ScopedFormatSettings FPinned{[] {
    ov::FormatSettings s;
    // With this picture 03/25/2024 reads as 25 March, while 2024-03-05 and 05.03.2024 have to be
    // recognised without its help.
    s.ShortDateFormat = u"mm/dd/yyyy";
    s.DateSeparator = u'/';
    return s;
  }()};
};

// Copies the list into a vector, so that one comparison covers count, order and spelling, and
// gtest can print both sides.
std::vector<String> Items(const TStrings& list) {
  std::vector<String> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

// The small numbers 1, 2, 4, 8 and 15 stand for roots. Real root handles and numbers outside that
// set, such as 3 and 0, come back unchanged.
TEST_F(TovRegistryTest, GetHKEYMapsCodesAndPassesRootsThrough) {
  const struct {
    HKEY code, want;
  } cases[] = {
      {1, HKEY_CLASSES_ROOT},     {2, HKEY_LOCAL_MACHINE},  {4, HKEY_CURRENT_USER},
      {8, HKEY_USERS},            {15, HKEY_CURRENT_CONFIG}, {HKEY_LOCAL_MACHINE, HKEY_LOCAL_MACHINE},
      {HKEY_USERS, HKEY_USERS},   {3, 3},                    {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TovRegistry::GetHKEY(c.code), c.want) << c.code;

  // Codes and roots reach the same hive; a root without a hive fails.
  ASSERT_TRUE(TovRegistry::SetValue(2, u"K", u"v", Variant(u"x"), true));
  // Written through code 2 and read through the root itself, so both must end in the same hive.
  EXPECT_EQ(TovRegistry::GetValue(HKLM, u"K", u"v", Variant(u""), false), Variant(u"x"));
  EXPECT_FALSE(TovRegistry::SetValue(HKEY_PERFORMANCE_DATA, u"K", u"v", Variant(u"x"), false));
  // 3 passes through GetHKEY as it is and has no hive: the write reports failure, and the read
  // below hands back its default of 7.
  EXPECT_FALSE(TovRegistry::SetValue(3, u"K", u"v", Variant(u"x"), false));
  EXPECT_EQ(TovRegistry::GetValue(3, u"K", u"v", Variant(7), false), Variant(7));
}

TEST_F(TovRegistryTest, GetValueConvertsByTheStoredAndTheDefaultType) {
  // Written as raw text to reach forms SetValue does not produce in these tests. In a multi_sz
  // each item ends with CR LF and an empty item ends the list: a, empty, b reads as a alone. A
  // list that starts with an empty item gives the empty text, but a list without items gives the
  // default.
  WriteHive(R"({"keys":{"K":{"values":{
    "abc": "abc", "three": "3", "real": "2.5", "realForm": " 1.50000000000000E+0000", "comma": "1,5",
    "empty": "", "iso": "2024-03-05", "german": "05.03.2024", "locale": "03/25/2024", "badDate": "31.02.2024",
    "expand": {"type":"expand_sz","data":"%HOME%/x"},
    "expandReal": {"type":"expand_sz","data":"2.5"}, "expandDate": {"type":"expand_sz","data":"2024-03-05"},
    "five": 5, "zero": 0, "minus": -1, "big": 5000000000,
    "bin": {"type":"binary","data":"AAE="}, "binEmpty": {"type":"binary","data":""},
    "multi": {"type":"multi_sz","data":["a","b"]}, "multiGap": {"type":"multi_sz","data":["a","","b"]},
    "multiEmpty": {"type":"multi_sz","data":[]}, "multiLeadingGap": {"type":"multi_sz","data":["","b"]},
    "none": {"type":"none","data":"YQBiAAAAAABjAA=="}, "noneEmpty": {"type":"none"}
  }}}})");
  // 3.5 is stored nowhere in the hive above, so a result of 3.5 can only be the default coming
  // back.
  const Variant dflt = Variant(2.5 + 1);
  const Variant day = Variant::FromDateTime(EncodeDate(2000, 1, 1));
  // The outcome depends on the stored form and on the type of the default. The text "3" stays a
  // text for the integer default 7, while "2.5" becomes 2.5 for a double, single or currency
  // default. A Boolean default turns the number 5 into true and 0 into false. Binary data ignores
  // the default's type.
  const struct {
    const char* name;
    Variant Default;
    Variant want;
  } cases[] = {
      {"abc", dflt, dflt},  // no number
      {"three", Variant(7), Variant(u"3")},  // only reals and dates convert texts
      {"three", Variant(true), Variant(u"3")},
      {"real", dflt, Variant(2.5)},
      {"real", Variant(1.0f), Variant(2.5)},
      {"real", Variant(Currency::FromScaled(10000)), Variant(2.5)},
      {"realForm", dflt, Variant(1.5)},
      {"comma", dflt, Variant(1.5)},
      {"empty", dflt, dflt},
      {"empty", Variant(u"d"), Variant(u"")},
      {"iso", day, Variant::FromDateTime(EncodeDate(2024, 3, 5))},
      {"german", day, Variant::FromDateTime(EncodeDate(2024, 3, 5))},
      {"locale", day, Variant::FromDateTime(EncodeDate(2024, 3, 25))},
      {"badDate", day, day},  // the caller's default, not 1899-12-30
      {"abc", day, day},
      {"expand", Variant(u""), Variant(u"%HOME%/x")},
      {"expand", dflt, dflt},  // expandable texts convert like plain ones
      {"expandReal", dflt, Variant(2.5)},
      {"expandDate", day, Variant::FromDateTime(EncodeDate(2024, 3, 5))},
      {"expand", day, day},
      {"five", Variant(u""), Variant(5)},
      {"five", dflt, Variant(5)},
      {"five", Variant(false), Variant(true)},
      {"zero", Variant(true), Variant(false)},
      {"minus", Variant(0), Variant(-1)},
      {"big", Variant(0), Variant(std::int64_t{5000000000})},
      {"big", Variant(false), Variant(true)},
      {"bin", Variant(u""), Variant::FromAnsiString(AnsiString("\x00\x01", 2))},
      {"bin", dflt, Variant::FromAnsiString(AnsiString("\x00\x01", 2))},
      {"binEmpty", dflt, Variant::FromAnsiString("")},
      {"multi", Variant(u""), Variant(u"a\r\nb\r\n")},
      {"multiGap", Variant(u""), Variant(u"a\r\n")},
      {"multiLeadingGap", Variant(u"d"), Variant(u"")},
      {"multiEmpty", Variant(u"d"), Variant(u"d")},
      // "ab", "" and an unterminated "c": read up to the end of the data and no further.
      {"none", Variant(u""), Variant(u"ab\r\n")},
      {"noneEmpty", Variant(u"d"), Variant(u"d")},
      {"missing", Variant(42), Variant(42)},
  };
  // The file says K and the lookup says k, so every row also depends on key names being matched
  // without regard to case.
  for (const auto& c : cases)
    EXPECT_EQ(TovRegistry::GetValue(HKLM, u"k", ov::Utf8ToString(c.name), c.Default, false), c.want)
        << c.name << " with default " << testing::PrintToString(c.Default);
}

TEST_F(TovRegistryTest, NoneDataWithoutTerminatorEndsWithTheData) {
  // "ab" with no terminator at all, then an odd trailing byte.
  WriteHive(R"({"keys":{"K":{"values":{"v": {"type":"none","data":"YQBiAGM="}}}}})");
  // The odd byte does not fill a 16-bit character and is dropped, and the text before it gets its
  // line end as if it had been terminated.
  EXPECT_EQ(TovRegistry::GetValue(HKLM, u"K", u"v", Variant(u""), false), Variant(u"ab\r\n"));
}

TEST_F(TovRegistryTest, GetValueCreatesOnlyAMissingValueOfAnExistingKey) {
  const Variant d(17);
  // Even with the create flag set, a missing key is not made: the default comes back and no hive
  // file appears.
  EXPECT_EQ(TovRegistry::GetValue(HKLM, u"Missing", u"v", d, true), d);
  EXPECT_FALSE(TovRegistry::KeyExists(HKLM, u"Missing"));
  EXPECT_FALSE(fs::exists(Hive()));

  // Another value brings the key into being, so the next reads differ from the one above just in
  // that the key now exists.
  ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"K", u"other", Variant(u"x"), false));
  EXPECT_EQ(TovRegistry::GetValue(HKLM, u"K", u"v", d, false), d);
  EXPECT_FALSE(TovRegistry::ValueExists(HKLM, u"K", u"v"));
  EXPECT_EQ(TovRegistry::GetValue(HKLM, u"K", u"v", d, true), d);
  EXPECT_EQ(StoredValue("K", "v"), 17);
  // The caller gets its default back unchanged, while the file receives the text form that
  // SetValue uses for doubles.
  EXPECT_EQ(TovRegistry::GetValue(HKLM, u"K", u"w", Variant(1.5), true), Variant(1.5));
  EXPECT_EQ(StoredValue("K", "w"), " 1.50000000000000E+0000");

  // An existing value is read, never overwritten.
  EXPECT_EQ(TovRegistry::GetValue(HKLM, u"K", u"v", Variant(99), true), Variant(17));
  EXPECT_EQ(StoredValue("K", "v"), 17);
}

// Each row is written with verification and read back at once; the file is examined in a second
// pass.
TEST_F(TovRegistryTest, SetValueStoresByTheValueType) {
  // A date is stored without its time of day: 13:45 is dropped, and the value reads back as
  // midnight of 5 March 2024.
  const TDateTime when = EncodeDateTime(2024, 3, 5, 13, 45, 0, 0);
  // The stored member is the JSON expected in the file. The readDefault member steers the
  // conversion on the way back, which is why 1.5 appears twice: as a number for a real default and
  // as its text for a text default. An unsigned 64-bit value beyond the signed range is kept as a
  // decimal text.
  const struct {
    const char* name;
    Variant value;
    Json stored;
    Variant readDefault;
    Variant readBack;
  } cases[] = {
      {"int", Variant(5), 5, Variant(0), Variant(5)},
      {"int16", Variant(std::int16_t{-7}), -7, Variant(0), Variant(-7)},
      {"int8", Variant(std::int8_t{-8}), -8, Variant(0), Variant(-8)},
      {"byte", Variant(std::uint8_t{200}), 200, Variant(0), Variant(200)},
      {"word", Variant(std::uint16_t{60000}), 60000, Variant(0), Variant(60000)},
      {"int64small", Variant(std::int64_t{-5}), -5, Variant(0), Variant(-5)},
      // Too wide for 32 signed bits: kept whole rather than cut.
      {"uint32", Variant(std::uint32_t{4000000000u}), {{"type", "qword"}, {"data", 4000000000u}}, Variant(0),
       Variant(std::int64_t{4000000000})},
      {"int64", Variant(std::int64_t{5000000000}), 5000000000, Variant(0), Variant(std::int64_t{5000000000})},
      {"double", Variant(1.5), " 1.50000000000000E+0000", Variant(0.0), Variant(1.5)},
      {"doubleAsText", Variant(1.5), " 1.50000000000000E+0000", Variant(u""),
       Variant(u" 1.50000000000000E+0000")},
      {"single", Variant(0.25f), " 2.50000000000000E-0001", Variant(0.0), Variant(0.25)},
      {"currency", Variant(Currency::FromScaled(25000)), " 2.50000000000000E+0000", Variant(0.0), Variant(2.5)},
      {"date", Variant::FromDateTime(when), "2024-03-05", Variant::FromDateTime(0),
       Variant::FromDateTime(EncodeDate(2024, 3, 5))},
      {"true", Variant(true), 1, Variant(false), Variant(true)},
      {"false", Variant(false), 0, Variant(true), Variant(false)},
      {"text", Variant(u"h\u00E9llo"), "h\xC3\xA9llo", Variant(u""), Variant(u"h\u00E9llo")},
      {"ansi", Variant::FromAnsiString("caf\xE9"), "caf\xC3\xA9", Variant(u""), Variant(u"caf\u00E9")},
      {"empty", Variant(), "", Variant(u"d"), Variant(u"")},
      // Null is written as its text form, the empty text.
      {"null", Variant::Null(), "", Variant(u"d"), Variant(u"")},
      {"uint64", Variant(std::uint64_t{18446744073709551615u}), "18446744073709551615", Variant(u""),
       Variant(u"18446744073709551615")},
  };
  for (const auto& c : cases) {
    const String name = ov::Utf8ToString(c.name);
    ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"K", name, c.value, true)) << c.name;
    EXPECT_EQ(TovRegistry::GetValue(HKLM, u"K", name, c.readDefault, false), c.readBack) << c.name;
  }
  // Runs after all writes, so a later write that disturbed an earlier value would show here.
  for (const auto& c : cases) {
    EXPECT_EQ(StoredValue("K", c.name), c.stored) << c.name;
  }
}

TEST_F(TovRegistryTest, SetValueFailsWhereNothingCanBeStored) {
  // The current user's console settings are accepted but not kept, so only an
  // unverified write reports success.
  const HKEY hkcu = HKEY_CURRENT_USER;
  EXPECT_TRUE(TovRegistry::SetValue(hkcu, u"Console\\_usr_bin_ovkelsrv", u"CodePage", Variant(65001), false));
  EXPECT_FALSE(TovRegistry::SetValue(hkcu, u"Console\\_usr_bin_ovkelsrv", u"CodePage", Variant(65001), true));
  // The write that reported success left no file behind either.
  EXPECT_FALSE(fs::exists(Hive("user.json")));

  // A folder where the hive should be: nothing can be written there.
  fs::create_directory(Hive("classes.json"));
  EXPECT_FALSE(TovRegistry::SetValue(HKEY_CLASSES_ROOT, u"K", u"v", Variant(1), false));
}

TEST_F(TovRegistryTest, NamesIgnoreCaseKeepCaseAndOrder) {
  // This first write fixes how the key and value names are spelled from then on; the writes below
  // use other spellings and must land in the same places.
  ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"Soft\\\u00C4rger", u"Zeta", Variant(1), false));
  ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"SOFT\\\u00E4rger", u"\u00E9t\u00E9", Variant(2), false));
  ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"soft\\\u00C4RGER", u"", Variant(u"default"), false));
  // Overwrites the 1 under Zeta with 3. The name keeps its first spelling and its first position
  // in the listing.
  ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"Soft\\\u00E4rger", u"ZETA", Variant(3), false));
  // Sub2 is made before Sub1 so that a listing sorted by name would differ from the expected order
  // of creation.
  ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"Soft\\\u00E4rger\\Sub2", u"x", Variant(1), false));
  ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"Soft\\\u00E4rger\\Sub1", u"x", Variant(1), false));

  TStringList list;
  ASSERT_TRUE(TovRegistry::GetAttributes(HKLM, u"soft\\\u00E4RGER", list, false));
  EXPECT_EQ(Items(list), (std::vector<String>{u"Zeta", u"\u00E9t\u00E9", u""}));
  ASSERT_TRUE(TovRegistry::GetSubKeys(HKLM, u"soft\\\u00E4RGER", list, false));
  EXPECT_EQ(Items(list), (std::vector<String>{u"Sub2", u"Sub1"}));
  // The empty path means the root of the hive, so this lists the top-level keys.
  ASSERT_TRUE(TovRegistry::GetSubKeys(HKLM, u"", list, false));
  EXPECT_EQ(Items(list), (std::vector<String>{u"Soft"}));
  ASSERT_TRUE(TovRegistry::GetSubKeys(HKLM, u"Soft", list, false));
  EXPECT_EQ(Items(list), (std::vector<String>{u"\u00C4rger"}));
  EXPECT_EQ(TovRegistry::GetValue(HKLM, u"SOFT\\\u00C4RGER", u"\u00C9T\u00C9", Variant(0), false), Variant(2));
  EXPECT_EQ(TovRegistry::GetValue(HKLM, u"SOFT\\\u00C4RGER", u"zeta", Variant(0), false), Variant(3));
  // Leading and trailing backslashes do not count as part of the path, and the empty name is that
  // of the default value set above.
  EXPECT_TRUE(TovRegistry::ValueExists(HKLM, u"\\Soft\\\u00E4rger\\", u""));
}

TEST_F(TovRegistryTest, ListingAMissingKeyClearsTheList) {
  TStringList list;
  list.Add(u"stale");
  // A missing key counts as an empty one: the call succeeds, and the stale entry must go so that
  // it is not taken for a result.
  EXPECT_TRUE(TovRegistry::GetAttributes(HKLM, u"Missing", list, false));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(TovRegistry::KeyExists(HKLM, u"Missing"));

  list.Add(u"stale");
  EXPECT_TRUE(TovRegistry::GetSubKeys(HKLM, u"Missing", list, false));
  EXPECT_EQ(list.Count(), 0);

  list.Add(u"stale");
  // With the create flag the key is made along with its missing parent, and the new key lists as
  // empty.
  EXPECT_TRUE(TovRegistry::GetAttributes(HKLM, u"Created\\Here", list, true));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(TovRegistry::KeyExists(HKLM, u"Created\\Here"));

  // Creation that fails is reported.
  fs::create_directory(Hive("users.json"));
  EXPECT_FALSE(TovRegistry::GetSubKeys(HKEY_USERS, u"New", list, true));
}

// The last argument decides about a value that is not there: false reports that nothing was
// deleted, true accepts that it is gone. A missing key gives true either way.
TEST_F(TovRegistryTest, DeleteValueReportsWhetherTheValueIsGone) {
  ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"K", u"a", Variant(1), false));
  ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"K", u"b", Variant(2), false));
  EXPECT_TRUE(TovRegistry::DeleteValue(HKLM, u"Missing", u"a", false));
  EXPECT_TRUE(TovRegistry::DeleteValue(HKLM, u"Missing", u"a", true));
  EXPECT_TRUE(TovRegistry::DeleteValue(HKLM, u"K", u"A", false));
  EXPECT_FALSE(TovRegistry::ValueExists(HKLM, u"K", u"a"));
  EXPECT_FALSE(TovRegistry::DeleteValue(HKLM, u"K", u"a", false));  // no such value
  EXPECT_TRUE(TovRegistry::DeleteValue(HKLM, u"K", u"a", true));    // but it is gone
  EXPECT_TRUE(TovRegistry::DeleteValue(HKLM, u"K", u"b", true));
  // Deleting the last value leaves the key itself in place.
  EXPECT_TRUE(TovRegistry::KeyExists(HKLM, u"K"));
}

TEST_F(TovRegistryTest, DeleteKeyRemovesTheSubtreeButNeverTheRoot) {
  ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"A\\B\\C", u"v", Variant(1), false));
  ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"A", u"keep", Variant(1), false));
  // Paths made of nothing but backslashes come down to the root, and deleting that would take the
  // whole hive with it.
  for (const String root : {u"", u"\\", u"\\\\"}) EXPECT_FALSE(TovRegistry::DeleteKey(HKLM, root));
  EXPECT_TRUE(TovRegistry::KeyExists(HKLM, u"A\\B\\C"));

  // Takes B with everything below it, while the parent A keeps its own value. A second attempt
  // fails because the key is gone.
  EXPECT_TRUE(TovRegistry::DeleteKey(HKLM, u"a\\b"));
  EXPECT_FALSE(TovRegistry::KeyExists(HKLM, u"A\\B\\C"));
  EXPECT_FALSE(TovRegistry::KeyExists(HKLM, u"A\\B"));
  EXPECT_TRUE(TovRegistry::ValueExists(HKLM, u"A", u"keep"));
  EXPECT_FALSE(TovRegistry::DeleteKey(HKLM, u"A\\B"));
}

TEST_F(TovRegistryTest, RenameKeyMovesOrRefuses) {
  ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"Old", u"v", Variant(1), false));
  ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"Old\\Sub", u"w", Variant(u"x"), false));
  ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"Taken", u"t", Variant(1), false));
  // The raw bytes are kept so that a refused rename can be shown to leave the file exactly as it
  // was.
  const std::string before = ReadFileBytes(Hive());

  // Refused are a missing source, a target that exists in whatever case, a target inside the key
  // being moved, which would cut the subtree off from the root, and an empty path on either side.
  const struct {
    const char16_t* from;
    const char16_t* to;
  } refused[] = {
      {u"Missing", u"New"}, {u"Old", u"Taken"}, {u"Old", u"TAKEN"}, {u"Old", u"Old\\Sub\\New"},
      {u"", u"New"},        {u"Old", u""},
  };
  for (const auto& c : refused)
    EXPECT_FALSE(TovRegistry::RenameKey(HKLM, c.from, c.to)) << ov::StringToUtf8(c.from) << " -> "
                                                             << ov::StringToUtf8(c.to);
  EXPECT_EQ(ReadFileBytes(Hive()), before);

  // The source is found in another case, the missing parent Moved is made on the way, and the
  // sub-key travels along with its values.
  EXPECT_TRUE(TovRegistry::RenameKey(HKLM, u"old", u"Moved\\New"));
  EXPECT_FALSE(TovRegistry::KeyExists(HKLM, u"Old"));
  EXPECT_EQ(TovRegistry::GetValue(HKLM, u"Moved\\New", u"v", Variant(0), false), Variant(1));
  EXPECT_EQ(TovRegistry::GetValue(HKLM, u"Moved\\New\\Sub", u"w", Variant(u""), false), Variant(u"x"));
  TStringList list;
  ASSERT_TRUE(TovRegistry::GetSubKeys(HKLM, u"Moved", list, false));
  EXPECT_EQ(Items(list), std::vector<String>{u"New"});
}

TEST_F(TovRegistryTest, ClassIDAvailableLooksUnderClassesRoot) {
  WriteHive(R"({"keys":{"CLSID":{"keys":{"{0002DF01-0000-0000-C000-000000000046}":{}}}}})", "classes.json");
  EXPECT_TRUE(TovRegistry::ClassIDAvailable(AnsiString("{0002DF01-0000-0000-C000-000000000046}")));
  EXPECT_TRUE(TovRegistry::ClassIDAvailable(AnsiString("{0002df01-0000-0000-c000-000000000046}")));
  // The text is looked up as given: without its braces the id is not found.
  EXPECT_FALSE(TovRegistry::ClassIDAvailable(AnsiString("0002DF01-0000-0000-C000-000000000046")));
  // The binary form of the id in the hive, so this overload must produce the same braced text. The
  // id in the last check differs from it in the first field alone.
  const TGUID guid{0x0002DF01, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  EXPECT_TRUE(TovRegistry::ClassIDAvailable(guid));
  EXPECT_FALSE(TovRegistry::ClassIDAvailable(TGUID{0x0002DF02, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}));
}

TEST_F(TovRegistryTest, ReadersSeeOtherWritersAndBrokenHivesStayUntouched) {
  ASSERT_TRUE(TovRegistry::SetValue(HKLM, u"K", u"v", Variant(u"ours"), false));
  ASSERT_EQ(TovRegistry::GetValue(HKLM, u"K", u"v", Variant(u""), false), Variant(u"ours"));
  // The file changes after a successful read, so a reader that kept its earlier copy would still
  // answer "ours".
  WriteHive(R"({"keys":{"K":{"values":{"v":"theirs"}}}})");
  EXPECT_EQ(TovRegistry::GetValue(HKLM, u"K", u"v", Variant(u""), false), Variant(u"theirs"));

  // The comma after the last member makes this invalid JSON.
  const std::string broken = R"({"keys":{"K":{"values":{"v":"theirs",}}}})";
  WriteHive(broken);
  // The create flag is set, yet the default must not be written: that would replace a file whose
  // contents could not be read.
  EXPECT_EQ(TovRegistry::GetValue(HKLM, u"K", u"v", Variant(u"d"), true), Variant(u"d"));
  EXPECT_FALSE(TovRegistry::SetValue(HKLM, u"K", u"v", Variant(u"new"), false));
  EXPECT_FALSE(TovRegistry::DeleteKey(HKLM, u"K"));
  EXPECT_EQ(ReadFileBytes(Hive()), broken);
}

}  // namespace
