#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/system/ovRegistry.h"
#include "base/text/ovConversion.h"
#include "base/text/ovExceptions.h"
#include "support/ovRaises.h"
#include "support/ovScopedEnv.h"
#include "support/ovTempFolder.h"

namespace {

using Json = nlohmann::ordered_json;
using ov::test::MessageOf;

constexpr HKEY kMachine = HKEY_LOCAL_MACHINE;

// The example document of the registry's JSON mapping.
constexpr const char* kFixture =
    R"({"a": 1, "b": "x", "c": true, "d": [1, 2], "e": {"f": 2.5}, "g": [{"h": 1}]})";

class TovRegistryJson : public ::testing::Test {
 protected:
  // The stored form of a value in machine.json, below "keys" K.
  Json Stored(std::initializer_list<const char*> keys, const char* value) const {
    Json node = Json::parse(ov::test::ReadFileBytes(FDir.File("machine.json")));
    for (const char* k : keys) node = node["keys"][k];
    return node["values"][value];
  }
  bool KeyThere(StringView key) const { return TovRegistry::KeyExists(kMachine, key); }
  String File(const std::string& name, const std::string& text) const {
    return ov::Utf8ToString(FDir.Write(name, text));
  }

  ov::test::TempFolder FDir;
  ov::test::ScopedEnv FEnv{"ORVENREG", FDir.Path()};
};

TEST_F(TovRegistryJson, ImportWritesTheFixture) {
  ASSERT_TRUE(TovRegistry::ImportFromFile(kMachine, u"K", u"A", File("in.json", kFixture)));
  EXPECT_EQ(Stored({"K", "A"}, "a"), 1);
  EXPECT_EQ(Stored({"K", "A"}, "b"), "x");
  EXPECT_EQ(Stored({"K", "A"}, "c"), 1);
  EXPECT_EQ(Stored({"K", "A"}, "d[0]"), 1);
  EXPECT_EQ(Stored({"K", "A"}, "d[1]"), 2);
  EXPECT_EQ(Stored({"K", "A", "e"}, "f"), TovConversion::RealToStr(2.5, -1));
  EXPECT_EQ(Stored({"K", "A", "g[0]"}, "h"), 1);

  const Json back = TovRegistry::GetJsonValue(kMachine, u"K\\A");
  const Json want = {{"a", 1},
                     {"b", "x"},
                     {"c", 1},  // booleans come back as integers
                     {"d", {1, 2}},
                     {"e", {{"f", TovConversion::RealToStr(2.5, -1)}}},  // doubles as texts
                     {"g", Json::array({{{"h", 1}}})}};
  EXPECT_EQ(back, want) << back.dump();
}

TEST_F(TovRegistryJson, ImportChecksTheFile) {
  EXPECT_TRUE(TovRegistry::ImportFromFile(kMachine, u"K", u"A", File("upper.JSON", R"({"v": 1})")));
  EXPECT_EQ(MessageOf<Exception>([&] { TovRegistry::ImportFromFile(kMachine, u"K", u"A", File("in.txt", "{}")); }),
            u"unsupprted file type");
  EXPECT_EQ(MessageOf<Exception>([&] { TovRegistry::ImportFromFile(kMachine, u"K", u"A", File("noext", "{}")); }),
            u"unsupprted file type");
  EXPECT_THROW(TovRegistry::ImportFromFile(kMachine, u"K", u"A", ov::Utf8ToString(FDir.File("missing.json"))),
               EFOpenError);
  EXPECT_THROW(TovRegistry::ImportFromFile(kMachine, u"K", u"B", File("bad.json", R"({"v": )")), Exception);
  EXPECT_FALSE(KeyThere(u"K\\B"));

  // Nesting beyond the limit is refused while parsing.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  EXPECT_THROW(TovRegistry::ImportFromFile(kMachine, u"K", u"C", File("deep.json", deep)), Exception);
  EXPECT_FALSE(KeyThere(u"K\\C"));
}

TEST_F(TovRegistryJson, SetReportsWhatItCouldNotStore) {
  // Null and the kinds without a registry form are skipped; the rest is written.
  const Json doc = Json::parse(R"({"n": null, "k": 1, "when": {"$date": 0}, "empty": {}, "none": []})");
  EXPECT_FALSE(TovRegistry::SetJsonValue(kMachine, u"K", u"A", doc));
  EXPECT_EQ(TovRegistry::GetJsonValue(kMachine, u"K\\A"), Json({{"k", 1}}));
  EXPECT_FALSE(KeyThere(u"K\\A\\empty"));
  EXPECT_FALSE(TovRegistry::SetJsonValue(kMachine, u"K", u"v", Json(nullptr)));
  EXPECT_TRUE(TovRegistry::SetJsonValue(kMachine, u"K", u"v", Json("text")));
  EXPECT_EQ(TovRegistry::GetValue(kMachine, u"K", u"v", Variant(u""), false), Variant(u"text"));
  // A member name that is no key name: empty, or splitting into two keys.
  EXPECT_FALSE(TovRegistry::SetJsonValue(kMachine, u"K", u"B", Json::parse(R"({"": {"x": 1}, "a\\b": {"y": 2}})")));
  EXPECT_FALSE(TovRegistry::ValueExists(kMachine, u"K\\B", u"x"));
  EXPECT_FALSE(KeyThere(u"K\\B\\a"));

  // A hive that does not parse takes no writes: reported, not swallowed.
  ov::test::WriteFileBytes(FDir.File("machine.json"), "{ damaged");
  EXPECT_FALSE(TovRegistry::SetJsonValue(kMachine, u"K", u"A", Json::parse(kFixture)));
  EXPECT_EQ(ov::test::ReadFileBytes(FDir.File("machine.json")), "{ damaged");
}

TEST_F(TovRegistryJson, ArraysComeBackWhole) {
  const Json doc = Json::parse(R"({"nested": [[1, 2], [3], []], "mixed": [1, {"x": 2}, "three"]})");
  ASSERT_TRUE(TovRegistry::SetJsonValue(kMachine, u"K", u"A", doc));
  const Json back = TovRegistry::GetJsonValue(kMachine, u"K\\A");
  // The empty inner array leaves nothing to read back.
  EXPECT_EQ(back, Json::parse(R"({"nested": [[1, 2], [3]], "mixed": [1, {"x": 2}, "three"]})")) << back.dump();
}

TEST_F(TovRegistryJson, RepeatedNamesMergeIntoOneArray) {
  // Items of one array wherever they stand in the listing, by their index.
  const std::pair<StringView, int> values[] = {{u"x[1]", 2}, {u"y", 0}, {u"x[0]", 1}, {u"x[10]", 3}};
  for (const auto& [name, value] : values) {
    ASSERT_TRUE(TovRegistry::SetValue(kMachine, u"K", name, Variant(value), false));
  }
  // A value and a sub-key of one name.
  ASSERT_TRUE(TovRegistry::SetValue(kMachine, u"K", u"e", Variant(u"value"), false));
  ASSERT_TRUE(TovRegistry::SetValue(kMachine, u"K\\e", u"inner", Variant(1), false));
  // A name that only looks indexed stays a plain name.
  ASSERT_TRUE(TovRegistry::SetValue(kMachine, u"K", u"z[a]", Variant(4), false));
  const Json back = TovRegistry::GetJsonValue(kMachine, u"K");
  EXPECT_EQ(back, Json::parse(R"({"x": [1, 2, 3], "y": 0, "e": ["value", {"inner": 1}], "z[a]": 4})"))
      << back.dump();
}

TEST_F(TovRegistryJson, NestingIsCapped) {
  Json deep = 1;
  for (int i = 0; i < 70; ++i) deep = Json{{"d", deep}};
  EXPECT_FALSE(TovRegistry::SetJsonValue(kMachine, u"K", u"A", deep));

  // A tree deeper than the limit is read down to the limit.
  String key = u"T";
  for (int i = 0; i < 70; ++i) key += u"\\d";
  ASSERT_TRUE(TovRegistry::SetValue(kMachine, key, u"v", Variant(1), false));
  Json node = TovRegistry::GetJsonValue(kMachine, u"T");
  int depth = 0;
  while (node.contains("d")) {
    node = node["d"];
    ++depth;
  }
  EXPECT_EQ(depth, 64);
  EXPECT_FALSE(node.contains("v"));
}

TEST_F(TovRegistryJson, MissingKeyGivesAnEmptyDocument) {
  EXPECT_EQ(TovRegistry::GetJsonValue(kMachine, u"Nothing\\Here"), Json::object());
  EXPECT_EQ(TovRegistry::GetJsonValue(HKEY_PERFORMANCE_DATA, u"K"), Json::object());
}

}  // namespace
