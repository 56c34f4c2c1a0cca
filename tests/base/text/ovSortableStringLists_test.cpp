/*
 * Checks TovObjectHashList, a list of string keys with object pointers whose lookups ignore case.
 * The objects come from a Pool, whose Deaths count shows whether the list freed an object and how
 * often, so ownership is tested along with order and content. The first tests cover adding,
 * replacing, removing and finding entries; the later ones sort a list and read it back through
 * KeysOf. Number and date sorts depend on the format settings, so those tests pin a locale for the
 * lifetime of each sort.
 */
#include "base/text/ovSortableStringLists.h"

#include <gtest/gtest.h>

#include "support/ovObjectPool.h"

#include <map>
#include <memory>
#include <vector>

#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"

namespace {

using ov::test::Counted;
using ov::test::Pool;

// Prefix followed by N; appending sidesteps a false -Wrestrict of GCC 12 on
// literal + String.
String Numbered(StringView prefix, int n) {
  String key(prefix);
  key += ov::IntToStr(n);
  return key;
}

// Gives the keys in list order and in their stored spelling, so a comparison with it checks the
// order and the case of each key at once.
std::vector<String> KeysOf(const TovObjectHashList& list) {
  std::vector<String> keys;
  for (int i = 0; i < list.Count(); ++i) keys.push_back(list.Strings(i));
  return keys;
}

// Put without the destroy flag appends even if the key is already there, so both spellings stay.
// Remove takes only the first match, which uncovers the next entry of the same key.
TEST(TovObjectHashList, DuplicateKeysTheFirstInListOrderWins) {
  Pool pool;
  TObject* x = pool.Make();
  TObject* y = pool.Make();
  TovObjectHashList list;
  list.Put(u"abc", x, false);
  list.Put(u"ABC", y, false);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(u"Abc"), x);
  EXPECT_TRUE(list.Remove(u"abc"));
  EXPECT_EQ(list.Get(u"abc"), y);
  // A list made without an argument does not own its objects, so the removal left x alive.
  EXPECT_EQ(pool.Deaths(x), 0);
}

// With the destroy flag, Put drops the first entry of the key and appends the new one at the end.
// Later duplicates stay, so the list ABC, aBc remains out of abc, ABC.
TEST(TovObjectHashList, PutWithDestroyInstanceReplacesOnlyTheFirstEntry) {
  for (bool owning : {false, true}) {
    SCOPED_TRACE(owning ? "owning" : "not owning");
    Pool pool;
    TObject* x = pool.Make();
    TObject* y = pool.Make();
    TObject* z = pool.Make();
    {
      // The inner scope ends the list before the pool is asked again, so that frees by the
      // destructor are counted too.
      TovObjectHashList list(owning);
      list.Put(u"abc", x, false);
      list.Put(u"ABC", y, false);
      list.Put(u"aBc", z, true);
      EXPECT_EQ(KeysOf(list), (std::vector<String>{u"ABC", u"aBc"}));
      // With x gone, y is the first entry of this key and hides the newer z.
      EXPECT_EQ(list.Get(u"abc"), y);
      EXPECT_EQ(pool.Deaths(x), owning ? 1 : 0);
      EXPECT_EQ(pool.Deaths(y), 0);
      // Put with DestroyInstance of a missing key just appends.
      list.Put(u"new", nullptr, true);
      EXPECT_EQ(list.Count(), 3);
    }
    // Still one death for x: the destructor must not free again what the replacement already
    // freed. An object that was still in the list dies here, if the list owns it.
    EXPECT_EQ(pool.Deaths(x), owning ? 1 : 0);
    EXPECT_EQ(pool.Deaths(y), owning ? 1 : 0);
    EXPECT_EQ(pool.Deaths(z), owning ? 1 : 0);
  }
}

// Replacing an entry normally frees its object. Here the old and the new object are the same, and
// freeing it would leave the new entry pointing at a dead object.
TEST(TovObjectHashList, PuttingTheSameOwnedObjectAgainKeepsItAlive) {
  Pool pool;
  TObject* x = pool.Make();
  {
    TovObjectHashList list(true);
    list.Put(u"key", x, false);
    list.Put(u"KEY", x, true);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(pool.Deaths(x), 0);
    EXPECT_EQ(list.Get(u"key"), x);
  }
  EXPECT_EQ(pool.Deaths(x), 1);
}

// Remove answers whether it found the key. A miss leaves the list as it was, and a second removal
// of the same key is a miss as well.
TEST(TovObjectHashList, RemoveReportsAndFreesOnlyWhenOwning) {
  Pool pool;
  TObject* x = pool.Make();
  TObject* y = pool.Make();
  TovObjectHashList list;
  list.Put(u"x", x, false);
  list.Put(u"y", y, false);

  EXPECT_FALSE(list.Remove(u"missing"));
  EXPECT_EQ(KeysOf(list), (std::vector<String>{u"x", u"y"}));

  EXPECT_TRUE(list.Remove(u"X"));
  EXPECT_EQ(pool.Deaths(x), 0);
  // Ownership is a flag that may be switched just before a removal.
  list.FOwnObjects = true;
  EXPECT_TRUE(list.Remove(u"y"));
  EXPECT_EQ(pool.Deaths(y), 1);
  EXPECT_FALSE(list.Remove(u"y"));
  EXPECT_EQ(list.Count(), 0);
}

// Clear returns the number of entries it dropped, not of objects it freed: the entry with the null
// object counts, which makes 3.
TEST(TovObjectHashList, ClearCountsAndFreesEachOwnedObjectOnce) {
  for (bool owning : {false, true}) {
    SCOPED_TRACE(owning ? "owning" : "not owning");
    Pool pool;
    TObject* a = pool.Make();
    TObject* b = pool.Make();
    TovObjectHashList list(owning);
    EXPECT_EQ(list.Clear(), 0);
    list.Put(u"a", a, false);
    list.Put(u"nil", nullptr, false);
    list.Put(u"b", b, false);
    EXPECT_EQ(list.Clear(), 3);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.Contains(u"a"));
    EXPECT_EQ(pool.Deaths(a), owning ? 1 : 0);
    EXPECT_EQ(pool.Deaths(b), owning ? 1 : 0);
    // A second Clear finds nothing, so it returns 0 and the deaths below stay at one.
    EXPECT_EQ(list.Clear(), 0);
    EXPECT_EQ(pool.Deaths(a), owning ? 1 : 0);
  }
}

// Get returns null both for a missing key and for a key stored with a null object. Contains tells
// the two apart, while IsValueNotNil is false for both.
TEST(TovObjectHashList, ContainsAndIsValueNotNil) {
  Pool pool;
  TovObjectHashList list;
  list.Put(u"nil", nullptr, false);
  list.Put(u"set", pool.Make(), false);
  EXPECT_TRUE(list.Contains(u"NIL"));
  EXPECT_FALSE(list.IsValueNotNil(u"nil"));
  EXPECT_EQ(list.Get(u"nil"), nullptr);
  EXPECT_TRUE(list.IsValueNotNil(u"SET"));
  EXPECT_FALSE(list.Contains(u"other"));
  EXPECT_FALSE(list.IsValueNotNil(u"other"));
}

// The fold reaches beyond ASCII, to umlauts and Cyrillic, but a sharp s stays as it is. Blanks are
// part of the key, and the empty string is a key like others.
TEST(TovObjectHashList, KeysFoldAsUpperCaseStrDoes) {
  Pool pool;
  TObject* o = pool.Make();
  const struct {
    const char16_t* stored;
    const char16_t* asked;
    bool found;
  } cases[] = {
      {u"\u00e4bc", u"\u00c4BC", true},
      {u"\u043f\u0440\u0438\u0432\u0435\u0442", u"\u041f\u0420\u0418\u0412\u0415\u0422", true},
      {u"stra\u00dfe", u"STRA\u00dfE", true},
      {u"stra\u00dfe", u"STRASSE", false},  // the fold keeps lengths
      {u"key", u"key ", false},
      {u"", u"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ov::StringToUtf8(c.stored) + " / " + ov::StringToUtf8(c.asked));
    TovObjectHashList list;
    list.Put(c.stored, o, false);
    EXPECT_EQ(list.Get(c.asked), c.found ? o : nullptr);
    EXPECT_EQ(list.Contains(c.asked), c.found);
  }
}

// A hundred objects share ten keys, so k4 holds the objects 4, 14, 24 and so on. In round 3 the
// first three of them are gone, and the lookup must give object 3 * 10 + 4 = 34.
TEST(TovObjectHashList, LookupsFollowRemovalsAndAppends) {
  Pool pool;
  std::vector<TObject*> objects;
  TovObjectHashList list;
  for (int i = 0; i < 100; ++i) {
    objects.push_back(pool.Make());
    list.Put(Numbered(u"k", i % 10), objects.back(), false);
  }
  // The first entry of each key goes; the next one of that key takes its place.
  for (int round = 0; round < 10; ++round) {
    for (int k = 0; k < 10; ++k) {
      const String key = Numbered(u"K", k);
      // The asserts stop at the first mismatch, because every later round relies on the removals
      // before it.
      ASSERT_EQ(list.Get(key), objects[static_cast<std::size_t>(round * 10 + k)]) << round << " " << k;
      ASSERT_TRUE(list.Remove(key));
      // Each removal moves the entries behind it and each append adds a new one, so a position
      // remembered from an earlier lookup would no longer be right.
      list.Put(Numbered(u"other", round * 10 + k), nullptr, false);
    }
  }
  EXPECT_FALSE(list.Contains(u"k0"));
  EXPECT_EQ(list.Count(), 100);
}

// Despite its name, maxDistance is the least accuracy in percent that an entry must reach, and the
// first entry in list order that reaches it wins. One differing character out of three gives 100 -
// 1/3 * 100, about 66.7, which is enough for abx at 60 but not at 100. On a miss, realDistance
// holds the accuracy of the last entry compared.
TEST(TovObjectHashList, GetFirstAboutDistance) {
  Pool pool;
  TObject* abc = pool.Make();
  TObject* abd = pool.Make();
  TObject* umlaut = pool.Make();
  TovObjectHashList list;
  list.Put(u"abc", abc, false);
  list.Put(u" abd", abd, false);
  list.Put(u"\u00c4BC", umlaut, false);

  const struct {
    const char16_t* key;
    bool trim;
    bool ignoreCase;
    double maxDistance;
    TObject* found;
    double realDistance;
  } cases[] = {
      {u"abc", false, false, 100, abc, 100},
      {u"ABC", false, false, 100, nullptr, 100 - 1.0 / 3 * 100},  // accuracy of the last entry
      {u"ABC", false, true, 100, abc, 100},
      {u"zzz", false, false, 0, abc, 0},
      {u"abd", false, false, 100, nullptr, 0},
      {u"abd ", true, false, 100, abd, 100},
      {u"abx", false, false, 60, abc, 100 - 1.0 / 3 * 100},
      // Only a to z are upper-cased, so the umlauts stay apart.
      {u"\u00e4bc", false, true, 100, nullptr, 100 - 1.0 / 3 * 100},
      {u"\u00c4BC", false, false, 100, umlaut, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << ov::StringToUtf8(c.key) << " trim " << c.trim << " ignoreCase "
                                    << c.ignoreCase << " max " << c.maxDistance);
    // No accuracy is negative, so a value left unwritten would show.
    double realDistance = -1;
    EXPECT_EQ(list.GetFirstAboutDistance(c.key, c.trim, c.ignoreCase, c.maxDistance, realDistance), c.found);
    EXPECT_DOUBLE_EQ(realDistance, c.realDistance);
  }
  // Get finds either spelling of the umlaut.
  EXPECT_EQ(list.Get(u"\u00e4bc"), umlaut);

  TovObjectHashList empty;
  // An empty list has no entry to compare, so the caller's 42 must come back untouched.
  double realDistance = 42;
  EXPECT_EQ(empty.GetFirstAboutDistance(u"abc", true, true, 0, realDistance), nullptr);
  EXPECT_EQ(realDistance, 42);
}

// Sorted builds a list with null objects, requires SortW to report success and returns the keys in
// their new order. The sort is stable in the tables below: keys that compare equal stay in the
// order in which they were put.
class TovObjectHashListSort : public testing::Test {
 protected:
  static std::vector<String> Sorted(std::vector<String> keys, TSORT_TYPE sortType) {
    TovObjectHashList list;
    for (const String& key : keys) list.Put(key, nullptr, false);
    EXPECT_TRUE(list.SortW(sortType));
    return KeysOf(list);
  }
};

// Text sorts compare code units, not by language: B (0x42) comes before a (0x61), and the euro
// sign (0x20AC) after the umlaut (0xE4). Trimming and upper-casing affect only the comparison; the
// stored keys keep their blanks and case. The upper-casing covers a to z alone, so z compares as
// 0x5A and precedes both umlauts, which stay apart as 0xC4 and 0xE4.
TEST_F(TovObjectHashListSort, TextOrders) {
  using V = std::vector<String>;
  const struct {
    TSORT_TYPE type;
    V keys;
    V sorted;
  } cases[] = {
      {TSORT_TYPE::ALPHA_NUM, {u"b", u"B", u"a"}, {u"B", u"a", u"b"}},
      {TSORT_TYPE::ALPHA_NUM, {u"ab", u"a", u""}, {u"", u"a", u"ab"}},
      {TSORT_TYPE::ALPHA_NUM, {u"\u20ac", u"\u00e4", u"a", u"Z"}, {u"Z", u"a", u"\u00e4", u"\u20ac"}},
      {TSORT_TYPE::ALPHA_NUM_TRIM, {u" b", u"a", u"\ta"}, {u"a", u"\ta", u" b"}},
      // Equal keys keep their order.
      {TSORT_TYPE::ALPHA_NUM_UPPER, {u"b", u"B", u"a"}, {u"a", u"b", u"B"}},
      {TSORT_TYPE::ALPHA_NUM_UPPER, {u"\u00e4", u"\u00c4", u"z"}, {u"z", u"\u00c4", u"\u00e4"}},
      {TSORT_TYPE::ALPHA_NUM_DESC, {u"a", u"c", u"b"}, {u"c", u"b", u"a"}},
      {TSORT_TYPE::ALPHA_NUM_DESC, {u"a", u"ab"}, {u"ab", u"a"}},
      {TSORT_TYPE::ALPHA_NUM_TRIM_UPPER_DESC, {u" b", u"A", u"c "}, {u"c ", u" b", u"A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(Sorted(c.keys, c.type), c.sorted);
  }
}

TEST_F(TovObjectHashListSort, NumbersFirstInNumericOrderThenTheRestAsTheyWere) {
  using V = std::vector<String>;
  const struct {
    const char* locale;
    V keys;
    V sorted;
  } cases[] = {
      {"de_DE", {u"10", u"9", u"100"}, {u"9", u"10", u"100"}},
      {"de_DE", {u"x", u"10", u"y", u"-2", u"9", u""}, {u"-2", u"9", u"10", u"x", u"y", u""}},
      {"de_DE", {u"1,5", u"abc", u"1.5", u" 1,25 ", u"1e1", u"+3"}, {u" 1,25 ", u"1,5", u"+3", u"1e1", u"abc", u"1.5"}},
      {"en_US", {u"1,5", u"1.5", u"1.25"}, {u"1.25", u"1.5", u"1,5"}},
      {"C", {u"1.5", u"1,5", u"1,25"}, {u"1,25", u"1,5", u"1.5"}},
      // Equal values keep their order.
      {"de_DE", {u"2,0", u"1", u"2", u"02"}, {u"1", u"2,0", u"2", u"02"}},
      {"de_DE", {u"1e", u",", u"1,2,3", u"- 1", u"1e400", u"0"}, {u"0", u"1e", u",", u"1,2,3", u"- 1", u"1e400"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    // Lives until the end of the loop body, so each row is sorted under its own locale and not
    // under that of the machine.
    const ov::ScopedFormatSettings pinned(ov::FormatSettings::ForLocale(c.locale));
    EXPECT_EQ(Sorted(c.keys, TSORT_TYPE::NUMBER), c.sorted);
  }
}

// The locale decides which part is the day: 1/2/2000 is the second of January in en_US, while
// 1.2.2000 is the first of February in the C row. A year written as 0099 is taken literally and
// sorts before the two-digit 99. The row with 24.12 holds in any current year, because its
// neighbours lie in 1900 and 9999.
TEST_F(TovObjectHashListSort, DatesInTheShortDateFormatOfTheLocale) {
  using V = std::vector<String>;
  const struct {
    const char* locale;
    V keys;
    V sorted;
  } cases[] = {
      {"de_DE",
       {u"24.12.2023", u"1.1.2024", u"31.12.1999", u"05.06.2023", u" 5 . 6 . 2023 "},
       {u"31.12.1999", u"05.06.2023", u" 5 . 6 . 2023 ", u"24.12.2023", u"1.1.2024"}},
      {"en_US", {u"12/24/2023", u"1/1/2024", u"6/5/2023"}, {u"6/5/2023", u"12/24/2023", u"1/1/2024"}},
      {"C", {u"2.1.2000", u"1.2.2000"}, {u"2.1.2000", u"1.2.2000"}},
      {"en_US", {u"2/1/2000", u"1/2/2000"}, {u"1/2/2000", u"2/1/2000"}},
      {"sv_SE", {u"2024-01-02", u"2023-12-31"}, {u"2023-12-31", u"2024-01-02"}},
      // Day and month alone are of this year; two-digit years lie within 50
      // years of it.
      {"de_DE", {u"1.1.9999", u"24.12", u"1.1.1900"}, {u"1.1.1900", u"24.12", u"1.1.9999"}},
      {"de_DE", {u"29.2.2024", u"1.1.0099", u"1.1.99"}, {u"1.1.0099", u"1.1.99", u"29.2.2024"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const ov::ScopedFormatSettings pinned(ov::FormatSettings::ForLocale(c.locale));
    EXPECT_EQ(Sorted(c.keys, TSORT_TYPE::DATE), c.sorted);
  }
}

TEST_F(TovObjectHashListSort, AKeyThatIsNoDateRaisesBeforeAnythingMoves) {
  const ov::ScopedFormatSettings pinned(ov::FormatSettings::ForLocale("de_DE"));
  // Covers a day the month does not have, too few and too many parts, a day of zero, a thirteenth
  // month, a five-digit year, a foreign separator and a separator at the end.
  const char16_t* badKeys[] = {u"31.02.2023", u"abc", u"1.2.3.4", u"", u"1", u"0.1.2000",
                               u"1.13.2000",  u"1.1.10000", u"1/1/2000", u"1.1.2000."};
  for (const char16_t* bad : badKeys) {
    SCOPED_TRACE(ov::StringToUtf8(bad));
    TovObjectHashList list;
    // The good keys stand in the wrong order around the bad one, so a sort that moved anything
    // before raising would be seen.
    list.Put(u"2.1.2000", nullptr, false);
    list.Put(bad, nullptr, false);
    list.Put(u"1.1.2000", nullptr, false);
    try {
      list.SortW(TSORT_TYPE::DATE);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      String expected = u"'";
      expected += bad;
      expected += u"' is not a valid date";
      EXPECT_EQ(e.Message(), expected);
    }
    EXPECT_EQ(KeysOf(list), (std::vector<String>{u"2.1.2000", bad, u"1.1.2000"}));
  }
}

// Sorting by code units puts B before b, which reverses the order of the two entries that share a
// folded key. Get must therefore answer with the other object afterwards.
TEST_F(TovObjectHashListSort, ObjectsMoveWithTheirKeysAndLookupsSeeTheNewOrder) {
  Pool pool;
  TObject* lower = pool.Make();
  TObject* upper = pool.Make();
  TovObjectHashList list;
  list.Put(u"b", lower, false);
  list.Put(u"B", upper, false);
  list.Put(u"a", nullptr, false);
  // A lookup before the sort makes sure that nothing kept from it answers the lookup after it.
  ASSERT_EQ(list.Get(u"b"), lower);
  ASSERT_TRUE(list.SortW(TSORT_TYPE::ALPHA_NUM));
  EXPECT_EQ(KeysOf(list), (std::vector<String>{u"B", u"a", u"b"}));
  EXPECT_EQ(list.Objects(0), upper);
  EXPECT_EQ(list.Objects(2), lower);
  EXPECT_EQ(list.Get(u"b"), upper);
}

// The values 7 and -1 name no sort order. SortW reports that with false rather than an exception
// and leaves the keys alone.
TEST_F(TovObjectHashListSort, UnknownSortTypeChangesNothing) {
  TovObjectHashList list;
  list.Put(u"b", nullptr, false);
  list.Put(u"a", nullptr, false);
  EXPECT_FALSE(list.SortW(static_cast<TSORT_TYPE>(7)));
  EXPECT_FALSE(list.SortW(static_cast<TSORT_TYPE>(-1)));
  EXPECT_EQ(KeysOf(list), (std::vector<String>{u"b", u"a"}));
  TovObjectHashList empty;
  // Nothing to sort counts as success, even for dates.
  EXPECT_TRUE(empty.SortW(TSORT_TYPE::DATE));
}

TEST(TovObjectHashList, IndexOutOfRangeRaises) {
  TovObjectHashList list;
  list.Put(u"a", nullptr, false);
  EXPECT_EQ(list.Strings(0), u"a");
  // With one entry only index 0 is valid; -1 and 1 are the nearest values outside on either side.
  for (int index : {-1, 1}) {
    SCOPED_TRACE(index);
    try {
      list.Strings(index);
      ADD_FAILURE() << "no exception";
    } catch (const EStringListError& e) {
      EXPECT_EQ(e.Message(), Numbered(u"List index out of bounds (", index) + u")");
    }
    EXPECT_THROW(list.Objects(index), EStringListError);
  }
}

}  // namespace
