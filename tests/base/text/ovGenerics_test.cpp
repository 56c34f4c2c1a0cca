/*
 * Exercises a keyed dictionary and its object-holding variant, which can own its values. The first
 * tests use plain and record values to fix what lookup, insertion, renaming and removal return for
 * present and missing keys. The object tests take their values from a pool that reports how often
 * each one was freed, and most run once owning and once not. Together they show that an owned
 * value is freed exactly once, whether by removal, replacement, clearing or destruction, and that
 * extraction hands it over instead.
 */
#include "base/text/ovGenerics.h"

#include <gtest/gtest.h>

#include "support/ovObjectPool.h"

#include <algorithm>
#include <map>
#include <memory>

namespace {

using ov::test::Counted;
using ov::test::Pool;

// A record value, as the header dictionaries hold.
struct Header {
  AnsiString Name;
  AnsiString Value;
  // Compares both fields, which lets the tests match a whole extracted record in one expectation.
  bool operator==(const Header&) const = default;
};

TEST(TovDictionary, KeysAreCaseSensitiveAndGetValueFallsBackToTheDefault) {
  TovDictionary<String, int> dictionary;
  dictionary.Add(u"Key", 1);
  dictionary.Add(u"key", 2);
  EXPECT_EQ(dictionary.Count(), 2);
  EXPECT_EQ(dictionary.GetValue(u"Key", -1), 1);
  EXPECT_EQ(dictionary.GetValue(u"key", -1), 2);
  EXPECT_EQ(dictionary.GetValue(u"KEY", -1), -1);
  EXPECT_FALSE(dictionary.ContainsKey(u"KEY"));
  // Starts at a value that is neither stored nor the default, so the 0 below proves that a failed
  // lookup overwrites the output.
  int value = 99;
  EXPECT_FALSE(dictionary.TryGetValue(u"KEY", value));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(dictionary.TryGetValue(u"key", value));
  EXPECT_EQ(value, 2);
}

TEST(TovDictionary, AddOfAnExistingKeyRaisesAndKeepsTheOldValue) {
  TovDictionary<String, Header> dictionary;
  dictionary.Add(u"Content-Type", Header{"Content-Type", "text/html"});
  try {
    dictionary.Add(u"Content-Type", Header{"Content-Type", "text/plain"});
    // Records the failure without leaving the test, so the checks on the kept value still run.
    ADD_FAILURE() << "no exception";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"Duplicates not allowed");
  }
  EXPECT_EQ(dictionary.GetValue(u"Content-Type", Header{}).Value, "text/html");
  dictionary.AddOrSetValue(u"Content-Type", Header{"Content-Type", "text/plain"});
  EXPECT_EQ(dictionary.GetValue(u"Content-Type", Header{}).Value, "text/plain");
  EXPECT_EQ(dictionary.Count(), 1);
}

TEST(TovDictionary, RenameKeyNeverLosesOrInventsAPair) {
  const struct {
    const char* name;
    const char16_t* key;
    const char16_t* newKey;
    bool renamed;
    // The expected content is an ordered map, so the comparison does not depend on the order in
    // which the dictionary lists its keys.
    std::map<String, int> after;
  } cases[] = {
      {"moves the value", u"a", u"c", true, {{u"b", 2}, {u"c", 1}}},
      {"case counts", u"a", u"A", true, {{u"A", 1}, {u"b", 2}}},
      {"onto itself", u"a", u"a", true, {{u"a", 1}, {u"b", 2}}},
      {"missing key", u"x", u"c", false, {{u"a", 1}, {u"b", 2}}},
      {"onto a taken key", u"a", u"b", false, {{u"a", 1}, {u"b", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TovDictionary<String, int> dictionary;
    dictionary.Add(u"a", 1);
    dictionary.Add(u"b", 2);
    EXPECT_EQ(dictionary.RenameKey(c.key, c.newKey), c.renamed);
    std::map<String, int> after;
    // A listed key without a value would show up as -1 and fail the comparison.
    for (const String& key : dictionary.Keys()) after[key] = dictionary.GetValue(key, -1);
    EXPECT_EQ(after, c.after);
  }
}

TEST(TovDictionary, RemoveExtractClearKeysAndValues) {
  TovDictionary<String, Header> dictionary(16);
  dictionary.Add(u"a", Header{"a", "1"});
  dictionary.Add(u"b", Header{"b", "2"});
  dictionary.Remove(u"missing");
  EXPECT_EQ(dictionary.Count(), 2);

  auto keys = dictionary.Keys();
  // Sorted first because the test assumes no order for the returned keys.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<String>{u"a", u"b"}));
  EXPECT_EQ(dictionary.Values().size(), 2u);

  const auto taken = dictionary.ExtractPair(u"a");
  EXPECT_EQ(taken.first, u"a");
  EXPECT_EQ(taken.second, (Header{"a", "1"}));
  EXPECT_FALSE(dictionary.ContainsKey(u"a"));
  // Extracting a missing key raises nothing: the pair carries the requested key and a default
  // value.
  const auto none = dictionary.ExtractPair(u"a");
  EXPECT_EQ(none.first, u"a");
  EXPECT_EQ(none.second, Header{});

  dictionary.Remove(u"b");
  EXPECT_EQ(dictionary.Count(), 0);
  dictionary.Add(u"c", Header{});
  dictionary.Clear();
  EXPECT_EQ(dictionary.Count(), 0);
}

TEST(TovObjectDictionary, RemoveFreesOnlyOwnedValues) {
  for (bool owning : {false, true}) {
    SCOPED_TRACE(owning ? "owning" : "not owning");
    Pool pool;
    TObject* a = pool.Make();
    TovObjectDictionary dictionary(1000, owning);
    dictionary.Add(u"a", a);
    // A null value is still a pair: it counts towards the 2 below, and removing it must work in
    // owning mode too, with nothing to free.
    dictionary.Add(u"nil", nullptr);
    dictionary.Remove(u"missing");
    EXPECT_EQ(dictionary.Count(), 2);
    dictionary.Remove(u"nil");
    EXPECT_FALSE(dictionary.ContainsKey(u"nil"));
    // Through the base class too.
    TovDictionary<String, TObject*>& base = dictionary;
    // Freeing must not depend on the static type of the reference, or owned objects would leak
    // when code holds only the base type.
    base.Remove(u"a");
    EXPECT_FALSE(dictionary.ContainsKey(u"a"));
    EXPECT_EQ(pool.Deaths(a), owning ? 1 : 0);
  }
}

TEST(TovObjectDictionary, ClearAndDestructorFreeEachOwnedValueOnce) {
  for (bool owning : {false, true}) {
    SCOPED_TRACE(owning ? "owning" : "not owning");
    Pool pool;
    TObject* a = pool.Make();
    TObject* b = pool.Make();
    TObject* c = pool.Make();
    {
      // The inner block ends the dictionary while the pool is still alive, so deaths caused by the
      // destructor can be counted.
      TovObjectDictionary dictionary(0, owning);
      dictionary.Add(u"a", a);
      dictionary.Add(u"b", b);
      dictionary.Add(u"nil", nullptr);
      dictionary.Clear();
      EXPECT_EQ(dictionary.Count(), 0);
      EXPECT_EQ(pool.Deaths(a), owning ? 1 : 0);
      EXPECT_EQ(pool.Deaths(b), owning ? 1 : 0);
      // Added after the clear, so only the destructor can free this one.
      dictionary.Add(u"c", c);
    }
    // Still 1 in owning mode: the destructor must not free again what the clear already freed.
    EXPECT_EQ(pool.Deaths(a), owning ? 1 : 0);
    EXPECT_EQ(pool.Deaths(c), owning ? 1 : 0);
  }
}

TEST(TovObjectDictionary, AReplacedOwnedValueIsFreed) {
  for (bool owning : {false, true}) {
    SCOPED_TRACE(owning ? "owning" : "not owning");
    Pool pool;
    TObject* first = pool.Make();
    TObject* second = pool.Make();
    {
      TovObjectDictionary dictionary(0, owning);
      dictionary.AddOrSetValue(u"k", first);
      // Storing the object already held under the key must not free it, or the dictionary would
      // keep a dangling pointer.
      dictionary.AddOrSetValue(u"k", first);
      EXPECT_EQ(pool.Deaths(first), 0);
      dictionary.AddOrSetValue(u"k", second);
      EXPECT_EQ(pool.Deaths(first), owning ? 1 : 0);
      EXPECT_EQ(dictionary.GetValue(u"k", nullptr), second);
      // Replacing with null frees the old object but keeps the key, hence a count of 1.
      dictionary.AddOrSetValue(u"k", nullptr);
      EXPECT_EQ(pool.Deaths(second), owning ? 1 : 0);
      EXPECT_EQ(dictionary.Count(), 1);
    }
    EXPECT_EQ(pool.Deaths(first), owning ? 1 : 0);
    EXPECT_EQ(pool.Deaths(second), owning ? 1 : 0);
  }
}

TEST(TovObjectDictionary, ExtractAndRenameHandOverWithoutFreeing) {
  Pool pool;
  TObject* a = pool.Make();
  TObject* b = pool.Make();
  TObject* taken = nullptr;
  {
    TovObjectDictionary dictionary(0, true);
    dictionary.Add(u"a", a);
    dictionary.Add(u"b", b);
    // A refused rename must leave both pairs alone; overwriting the taken key would lose one owned
    // object.
    EXPECT_FALSE(dictionary.RenameKey(u"a", u"b"));
    EXPECT_EQ(dictionary.GetValue(u"a", nullptr), a);
    EXPECT_EQ(dictionary.GetValue(u"b", nullptr), b);
    EXPECT_TRUE(dictionary.RenameKey(u"a", u"c"));
    EXPECT_EQ(dictionary.GetValue(u"c", nullptr), a);
    EXPECT_FALSE(dictionary.RenameKey(u"missing", u"d"));
    EXPECT_FALSE(dictionary.ContainsKey(u"d"));
    // Extraction passes ownership to the caller, so at the end of the block only the object now
    // under "c" is freed.
    taken = dictionary.ExtractPair(u"b").second;
    EXPECT_EQ(pool.Deaths(a), 0);
    EXPECT_EQ(pool.Deaths(b), 0);
  }
  EXPECT_EQ(taken, b);
  EXPECT_EQ(pool.Deaths(a), 1);
  EXPECT_EQ(pool.Deaths(b), 0);
}

}  // namespace
