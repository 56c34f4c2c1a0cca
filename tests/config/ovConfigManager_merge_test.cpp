// Writing values made from what the nodes hold, read in the writing
// transaction (MergeNodesValues).
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/text/ovExceptions.h"
#include "config/ovConfigManager.h"
#include "config/ovConfigManagerFixture.h"

namespace {

using ov::test::ConfigManagerTest;

std::string Utf8(StringView s) { return ov::StringToUtf8(s); }

template <typename Tag>
using MergeValues = ConfigManagerTest<Tag>;
TYPED_TEST_SUITE(MergeValues, ov::test::BothEngines, ov::test::EngineNames);

// Merge sees each node's stored texts, the first name's read first; Known
// spares the others; the result is written as string values.
TYPED_TEST(MergeValues, MergeGetsWhatIsStoredAndItsResultIsWritten) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetConfigValue(u"/m/a", u"FIRST", Variant(String(u"a1"))));  // other letters
  ASSERT_TRUE(cm->SetConfigValue(u"/m/a", u"Second", Variant(String(u"a2"))));
  ASSERT_TRUE(cm->SetConfigValue(u"/m/a", u"Other", Variant(String(u"untouched"))));
  ASSERT_TRUE(cm->SetConfigValue(u"/m/b", u"First", Variant(String(u"b1"))));
  ASSERT_TRUE(cm->SetConfigValue(u"/m/b", u"Second", Variant(String(u"b2"))));
  // A name the engine's upper() folds otherwise than ours.
  ASSERT_TRUE(cm->SetConfigValue(u"/m/u", u"\u00e9t\u00e9", Variant(String(u"u1"))));
  const std::vector<String> keys = {u"/m/a", u"/m/b", u"/m/new"};
  const std::vector<StringView> names = {u"First", u"Second"};
  std::vector<std::vector<std::optional<String>>> seen(keys.size());
  const auto merge = [&](std::size_t node, std::vector<std::optional<String>>& stored) {
    seen[node] = stored;
    return std::vector<String>{u"new" + ov::IntToStr(static_cast<int>(node)), stored[1].value_or(u"none")};
  };
  // Node b is known: its second text is not read.
  const auto known = [&](std::size_t node, const std::optional<String>& first) {
    EXPECT_EQ(first, node == 0   ? std::optional<String>(u"a1")
                     : node == 1 ? std::optional<String>(u"b1")
                                 : std::nullopt);
    return node == 1;
  };
  ASSERT_TRUE(cm->MergeNodesValues(keys, names, merge, known)) << Utf8(cm->Message());
  EXPECT_EQ(seen[0], (std::vector<std::optional<String>>{u"a1", u"a2"}));
  EXPECT_EQ(seen[1], (std::vector<std::optional<String>>{u"b1", std::nullopt}));
  EXPECT_EQ(seen[2], (std::vector<std::optional<String>>{std::nullopt, std::nullopt}));
  auto fresh = this->Open();
  const auto value = [&](StringView key, StringView name) {
    return Utf8(fresh->GetConfigValue(key, name, Variant(String(u"<none>")), false).AsString());
  };
  EXPECT_EQ(value(u"/m/a", u"First"), "new0");
  EXPECT_EQ(value(u"/m/a", u"Second"), "a2");
  EXPECT_EQ(value(u"/m/a", u"Other"), "untouched");
  EXPECT_EQ(value(u"/m/b", u"Second"), "none");
  EXPECT_EQ(value(u"/m/new", u"First"), "new2");
  EXPECT_EQ(this->Count("upper(KEYNAME) = 'FIRST'"), 3);
  EXPECT_EQ(this->DuplicateNames(), 0);

  // Our fold finds the first name also where the engine's does not.
  const std::vector<String> other = {u"/m/u"};
  const std::vector<StringView> accented = {u"\u00c9T\u00c9"};
  std::optional<String> first;
  ASSERT_TRUE(cm->MergeNodesValues(
      other, accented,
      [&](std::size_t, std::vector<std::optional<String>>& stored) {
        first = stored[0];
        return std::vector<String>{u"u2"};
      },
      [](std::size_t, const std::optional<String>&) { return false; }))
      << Utf8(cm->Message());
  EXPECT_EQ(first, std::optional<String>(u"u1"));
  EXPECT_EQ(value(u"/m/u", u"\u00e9t\u00e9"), "u2");
}

TYPED_TEST(MergeValues, AMergeThatRaisesWritesNothing) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetConfigValue(u"/m/a", u"First", Variant(String(u"a1"))));
  const std::vector<String> keys = {u"/m/a"};
  const std::vector<StringView> names = {u"First"};
  EXPECT_FALSE(
      cm->MergeNodesValues(keys, names, [](std::size_t, std::vector<std::optional<String>>&) -> std::vector<String> {
        throw Exception(u"cannot merge");
      }));
  EXPECT_NE(Utf8(cm->Message()).find("cannot merge"), std::string::npos) << Utf8(cm->Message());
  EXPECT_EQ(Utf8(this->Open()->GetConfigValue(u"/m/a", u"First", Variant(u""), false).AsString()), "a1");
}

// Long merged texts are mostly ASCII, narrowed in blocks: a letter beyond
// ASCII anywhere, at a block's edge or after many blocks, comes back whole.
TYPED_TEST(MergeValues, TextsOfEveryLetterComeBackWhole) {
  auto cm = this->Open();
  const String ascii(200, u'a');
  const String pair = u"\U0001F600";
  const struct {
    const char* Name;
    String Text;
  } cases[] = {
      {"ASCII, two blocks and some", ascii},
      {"ASCII, one block exactly", ascii.substr(0, 64)},
      {"a letter first", u"\u00e9" + ascii},
      {"the last unit of the first block", ascii.substr(0, 63) + u"\u00fc" + ascii.substr(0, 10)},
      {"the first unit of the second block", ascii.substr(0, 64) + u"\u00fc"},
      {"after three blocks", ascii.substr(0, 192) + u"\u20ac" + ascii.substr(0, 70)},
      {"a pair across the edge of a block", ascii.substr(0, 63) + pair + ascii.substr(0, 64)},
      {"only letters beyond ASCII", String(130, u'\u00df')},
  };
  const std::vector<String> keys = {u"/m/t"};
  const std::vector<StringView> names = {u"Text"};
  for (const auto& c : cases) {
    ASSERT_TRUE(cm->MergeNodesValues(keys, names, [&](std::size_t, std::vector<std::optional<String>>&) {
      return std::vector<String>{c.Text};
    })) << c.Name << ": " << Utf8(cm->Message());
    EXPECT_EQ(Utf8(this->Open()->GetConfigValue(u"/m/t", u"Text", Variant(u""), false).AsString()), Utf8(c.Text))
        << c.Name;
  }
}

// Rows it wrote before are read by id; rows another process replaced since
// are looked up again, and what they hold is merged.
TYPED_TEST(MergeValues, RowsReplacedSinceTheLastWriteAreReadAfresh) {
  auto cm = this->Open();
  const std::vector<String> keys = {u"/m/r"};
  const std::vector<StringView> names = {u"First", u"Second"};
  std::vector<std::optional<String>> seen;
  const auto merge = [&](std::size_t, std::vector<std::optional<String>>& stored) {
    seen = stored;
    return std::vector<String>{stored[0].value_or(u"") + u"+", stored[1].value_or(u"") + u"+"};
  };
  const auto never = [](std::size_t, const std::optional<String>&) { return false; };
  ASSERT_TRUE(cm->MergeNodesValues(keys, names, merge, never)) << Utf8(cm->Message());
  ASSERT_TRUE(cm->MergeNodesValues(keys, names, merge, never)) << Utf8(cm->Message());
  EXPECT_EQ(seen, (std::vector<std::optional<String>>{u"+", u"+"}));
  // Another process deletes the rows and writes them anew, with other ids.
  this->Raw().Exec("DELETE FROM ov_configuration WHERE KEYNAME IN ('First', 'Second')");
  auto other = this->Open();
  ASSERT_TRUE(other->SetConfigValue(u"/m/r", u"First", Variant(String(u"x"))));
  ASSERT_TRUE(other->SetConfigValue(u"/m/r", u"Second", Variant(String(u"y"))));
  ASSERT_TRUE(cm->MergeNodesValues(keys, names, merge, never)) << Utf8(cm->Message());
  EXPECT_EQ(seen, (std::vector<std::optional<String>>{u"x", u"y"}));
  EXPECT_EQ(Utf8(this->Open()->GetConfigValue(u"/m/r", u"Second", Variant(u""), false).AsString()), "y+");
  EXPECT_EQ(this->DuplicateNames(), 0);
}

// Two writers, each on its own connection, append lines to one value at the
// same time: each reads what the other wrote, so no line is lost.
TYPED_TEST(MergeValues, WritersOfOneNodeTakeTurns) {
  constexpr int kWriters = 2, kLines = 40;
  ASSERT_TRUE(this->Open()->SetConfigValue(u"/m/shared", u"Lines", Variant(String(u""))));
  std::vector<std::thread> writers;
  std::vector<std::string> failures(kWriters);
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      auto cm = this->Open();
      const std::vector<String> keys = {u"/m/shared"};
      const std::vector<StringView> names = {u"Lines"};
      for (int i = 0; i < kLines; ++i) {
        const bool ok = cm->MergeNodesValues(keys, names, [&](std::size_t, std::vector<std::optional<String>>& stored) {
          const String line = ov::IntToStr(w) + u"-" + ov::IntToStr(i);
          const String before = stored[0].value_or(u"");
          return std::vector<String>{before.empty() ? line : before + u"," + line};
        });
        if (!ok) failures[w] = Utf8(cm->Message());
      }
    });
  for (std::thread& t : writers) t.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  const String text = this->Open()->GetConfigValue(u"/m/shared", u"Lines", Variant(u""), false).AsString();
  EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), u',')) + 1, kWriters * kLines) << Utf8(text);
}

}  // namespace
