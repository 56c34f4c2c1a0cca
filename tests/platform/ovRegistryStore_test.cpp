/*
 * Exercises a registry emulation that keeps keys and values in JSON hive files, checking results
 * both through the store's own calls and in the raw bytes on disk. The fixture points ORVENREG at
 * a temporary folder, so the hives under test lie there and not in the system's or the user's
 * folders. A typical case writes through the store or plants a file by hand, changes the file's
 * time stamp so that the store cannot answer from an earlier parse, then reads back. Refusals are
 * checked by comparing the file's bytes before and after. Where a call might block, or where two
 * writers must overlap, the work runs in a forked child.
 */
#include "platform/ovRegistryStore.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/ovChildProcess.h"
#include "support/ovScopedEnv.h"
#include "support/ovTempFolder.h"

namespace ov::platform {

// gtest prints values by type and payload.
void PrintTo(const RegValue& v, std::ostream* os) {
  *os << "RegValue(" << static_cast<int>(v.Type) << ", \"" << v.Text << "\", " << v.Number << ", "
      << v.Bytes.size() << " bytes, " << v.Strings.size() << " strings)";
}

}  // namespace ov::platform

namespace {

namespace fs = std::filesystem;
using ov::platform::RegDeleteResult;
using ov::platform::RegHive;
using ov::platform::RegistryStore;
using ov::platform::RegValue;
using ov::platform::RegValueType;

// Only the 26 ASCII letters are folded. Bytes of 0x80 and above pass through unchanged, so a UTF-8
// name keeps its length and stays valid; "SOFT" and "soft" meet, while an upper and a lower case
// umlaut remain different names.
std::string AsciiFold(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

using ov::test::ReadFileBytes;
using ov::test::WriteFileBytes;

// Gives the file a time stamp no write of this test makes, so the next read
// parses it again.
void ForceReparse(const std::string& path) {
  // Static, so that the stamps differ between calls and not just between tests: the first call
  // sets 1000001 seconds after the epoch, the next 1000002. These lie decades in the past, where
  // the clock cannot produce them for an ordinary write.
  static long second = 1000000;
  // Braced initializers are evaluated left to right, so the second element sees the incremented
  // counter and access time and modification time are equal.
  const timespec times[2] = {{++second, 0}, {second, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Member order matters here: FEnv takes its value from FDir, so the folder has to exist first, and
// destruction in reverse order drops the variable before the folder goes.
class OvRegistryStore : public ::testing::Test {
 protected:
  std::string Hive(const char* file = "machine.json") const { return FDir.File(file); }
  nlohmann::ordered_json HiveJson(const char* file = "machine.json") const {
    return nlohmann::ordered_json::parse(ReadFileBytes(Hive(file)));
  }
  // Lists the names in the hive folder that contain ".tmp.". An empty result after writes, refused
  // or done, shows that no temporary file of that form was left behind.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(FDir.Path())) {
      const std::string name = e.path().filename().string();
      if (name.find(".tmp.") != std::string::npos) out.push_back(name);
    }
    return out;
  }

  ov::test::TempFolder FDir;
  ov::test::ScopedEnv FEnv{"ORVENREG", FDir.Path()};
  RegistryStore FStore{&AsciiFold};
  static constexpr RegHive HKLM = RegHive::LocalMachine;
};

// ORVENREG, when set, supplies the folder for all five hives. Without it the machine hive falls
// back to a fixed path below /etc, and the user hive to the XDG configuration folder.
TEST_F(OvRegistryStore, HiveFilesFollowTheEnvironment) {
  const std::string d = FDir.Path();
  EXPECT_EQ(ov::platform::RegHiveFile(RegHive::LocalMachine), d + "/machine.json");
  EXPECT_EQ(ov::platform::RegHiveFile(RegHive::ClassesRoot), d + "/classes.json");
  EXPECT_EQ(ov::platform::RegHiveFile(RegHive::Users), d + "/users.json");
  EXPECT_EQ(ov::platform::RegHiveFile(RegHive::CurrentConfig), d + "/config.json");
  EXPECT_EQ(ov::platform::RegHiveFile(RegHive::CurrentUser), d + "/user.json");
  {
    ov::test::ScopedEnv noReg("ORVENREG", std::nullopt);
    ov::test::ScopedEnv xdg("XDG_CONFIG_HOME", "/x/cfg");
    EXPECT_EQ(ov::platform::RegHiveFile(RegHive::LocalMachine), "/etc/orven/registry/machine.json");
    EXPECT_EQ(ov::platform::RegHiveFile(RegHive::CurrentUser), "/x/cfg/orven/registry/user.json");
  }
  {
    ov::test::ScopedEnv noReg("ORVENREG", std::nullopt);
    // A relative XDG_CONFIG_HOME counts as unset, as the XDG base directory specification demands,
    // so the path is built from HOME and .config instead.
    ov::test::ScopedEnv xdg("XDG_CONFIG_HOME", "relative/ignored");
    ov::test::ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(ov::platform::RegHiveFile(RegHive::CurrentUser), "/home/someone/.config/orven/registry/user.json");
  }
}

// A value takes the short form, a bare JSON string or number, where reading that back gives the
// same type. Qword(7) needs the object form because a bare 7 would come back as a Dword, whereas
// 5000000000 does not fit 32 bits and can stand bare. Binary data is stored as base64; its
// explicit length of 3 keeps the leading zero byte, which would otherwise end the string.
TEST_F(OvRegistryStore, EveryValueTypeRoundTripsInItsFileForm) {
  struct Case {
    const char* name;
    RegValue value;
    nlohmann::ordered_json onDisk;
  } cases[] = {
      {"sz", RegValue::Sz("h\xC3\xA4llo"), "h\xC3\xA4llo"},
      {"expand", RegValue::ExpandSz("%HOME%/x"), {{"type", "expand_sz"}, {"data", "%HOME%/x"}}},
      {"dword", RegValue::Dword(-5), -5},
      {"qwordBig", RegValue::Qword(5000000000), 5000000000},
      {"qwordSmall", RegValue::Qword(7), {{"type", "qword"}, {"data", 7}}},
      {"binary", RegValue::Binary(std::string("\x00\xFFz", 3)), {{"type", "binary"}, {"data", "AP96"}}},
      {"multi", RegValue::MultiSz({"a", "", "b"}), {{"type", "multi_sz"}, {"data", {"a", "", "b"}}}},
      {"none", RegValue::None(""), {{"type", "none"}}},
      {"noneData", RegValue::None("ab"), {{"type", "none"}, {"data", "YWI="}}},
  };
  for (const auto& c : cases) ASSERT_TRUE(FStore.WriteValue(HKLM, "Soft\\Vals", c.name, c.value)) << c.name;

  // Taken from the raw file before the time stamp changes, so the on-disk form is checked
  // independently of the store's own parser.
  const auto values = HiveJson()["keys"]["Soft"]["keys"]["Vals"]["values"];
  // Without this the reads below could be answered from what the store remembers of its writes,
  // and the parser would go unchecked.
  ForceReparse(Hive());
  for (const auto& c : cases) {
    EXPECT_EQ(values[c.name], c.onDisk) << c.name;
    EXPECT_EQ(FStore.ReadValue(HKLM, "Soft\\Vals", c.name), c.value) << c.name;
  }
}

// Bare integers become a Dword if they fit 32 bits, signed or unsigned: 4294967295 has the same
// bits as -1 and reads as Dword(-1), and 4294967294 gives -2. One step outside, at 4294967296 or
// -2147483649, the value becomes a Qword. The "bin" entry puts "data" ahead of "type", so the
// order of the members must not matter.
TEST_F(OvRegistryStore, ReadsHandWrittenValues) {
  WriteFileBytes(Hive(), R"({"values":{
    "s": "x", "small": 5, "minus": -1, "allBits": 4294967295, "over": 4294967296,
    "under": -2147483649, "dw": {"type":"dword","data":4294967294}, "q": {"type":"qword","data":-3},
    "tsz": {"type":"sz","data":"t"}, "bin": {"data":"", "type":"binary"}
  }})");
  const struct {
    const char* name;
    RegValue value;
  } cases[] = {
      {"s", RegValue::Sz("x")},
      {"small", RegValue::Dword(5)},
      {"minus", RegValue::Dword(-1)},
      {"allBits", RegValue::Dword(-1)},
      {"over", RegValue::Qword(4294967296)},
      {"under", RegValue::Qword(-2147483649)},
      {"dw", RegValue::Dword(-2)},
      {"q", RegValue::Qword(-3)},
      {"tsz", RegValue::Sz("t")},
      {"bin", RegValue::Binary("")},
  };
  // The empty key path stands for the root of the hive, whose values sit in the top-level "values"
  // object.
  for (const auto& c : cases) EXPECT_EQ(FStore.ReadValue(HKLM, "", c.name), c.value) << c.name;
}

// The first spelling of a name wins: the write to "ZETA" replaces the data and even the type of
// "Zeta", but neither its spelling nor its place. Names come back in order of creation, hence
// "Beta" before "Alpha". The empty name is the key's default value and is listed like the others.
TEST_F(OvRegistryStore, NamesIgnoreCaseKeepCaseAndKeepOrder) {
  ASSERT_TRUE(FStore.WriteValue(HKLM, "Soft\\Orven", "Zeta", RegValue::Sz("1")));
  ASSERT_TRUE(FStore.WriteValue(HKLM, "SOFT\\orven", "alpha", RegValue::Sz("2")));
  ASSERT_TRUE(FStore.WriteValue(HKLM, "soft\\ORVEN", "", RegValue::Sz("default")));
  ASSERT_TRUE(FStore.WriteValue(HKLM, "Soft\\Orven", "ZETA", RegValue::Dword(3)));  // overwrite in place
  ASSERT_TRUE(FStore.CreateKey(HKLM, "Soft\\Orven\\Beta"));
  ASSERT_TRUE(FStore.CreateKey(HKLM, "Soft\\Orven\\Alpha"));
  // Creating a key that exists under another case succeeds and adds nothing, which the list of two
  // subkeys below confirms.
  ASSERT_TRUE(FStore.CreateKey(HKLM, "soft\\orven\\BETA"));

  ForceReparse(Hive());
  EXPECT_EQ(FStore.ValueNames(HKLM, "SOFT\\ORVEN"), (std::vector<std::string>{"Zeta", "alpha", ""}));
  EXPECT_EQ(FStore.SubKeyNames(HKLM, "Soft\\Orven"), (std::vector<std::string>{"Beta", "Alpha"}));
  EXPECT_EQ(FStore.SubKeyNames(HKLM, ""), (std::vector<std::string>{"Soft"}));
  EXPECT_EQ(FStore.ReadValue(HKLM, "Soft\\Orven", "zeta"), RegValue::Dword(3));
  EXPECT_TRUE(FStore.KeyExists(HKLM, "SOFT\\ORVEN\\alpha"));
  EXPECT_FALSE(FStore.KeyExists(HKLM, "Soft\\Orven\\Gamma"));
  // A missing key gives nullopt rather than an empty list, so a caller can tell it from a key that
  // has no values.
  EXPECT_EQ(FStore.ValueNames(HKLM, "Missing"), std::nullopt);
  EXPECT_EQ(FStore.ReadValue(HKLM, "Soft\\Orven", "nope"), std::nullopt);
}

TEST_F(OvRegistryStore, EmptySegmentsOfAKeyPathAreIgnored) {
  // The C++ literal spells \A\\B\, whose empty parts at the start, in the middle and at the end
  // drop out, leaving A and then B.
  ASSERT_TRUE(FStore.WriteValue(HKLM, "\\A\\\\B\\", "v", RegValue::Sz("x")));
  EXPECT_EQ(FStore.ReadValue(HKLM, "A\\B", "v"), RegValue::Sz("x"));
  EXPECT_EQ(FStore.SubKeyNames(HKLM, "A"), (std::vector<std::string>{"B"}));
  ASSERT_TRUE(FStore.WriteValue(HKLM, "", "rootValue", RegValue::Dword(1)));
  EXPECT_EQ(HiveJson()["values"]["rootValue"], 1);
}

// DeleteValue reports three different outcomes here, so a caller can tell a value that is already
// gone from a key that was never there. DeleteKey takes the subkeys with it and leaves siblings
// alone.
TEST_F(OvRegistryStore, DeletesValuesAndSubtrees) {
  ASSERT_TRUE(FStore.WriteValue(HKLM, "A\\B\\C", "deep", RegValue::Sz("x")));
  ASSERT_TRUE(FStore.WriteValue(HKLM, "A\\B", "v", RegValue::Sz("y")));
  ASSERT_TRUE(FStore.WriteValue(HKLM, "A\\Other", "w", RegValue::Sz("z")));

  EXPECT_EQ(FStore.DeleteValue(HKLM, "A\\B", "V"), RegDeleteResult::Deleted);
  EXPECT_EQ(FStore.DeleteValue(HKLM, "A\\B", "v"), RegDeleteResult::ValueMissing);
  EXPECT_EQ(FStore.DeleteValue(HKLM, "A\\Nope", "v"), RegDeleteResult::KeyMissing);

  EXPECT_TRUE(FStore.DeleteKey(HKLM, "a\\b"));
  EXPECT_FALSE(FStore.KeyExists(HKLM, "A\\B\\C"));
  EXPECT_FALSE(FStore.KeyExists(HKLM, "A\\B"));
  EXPECT_EQ(FStore.ReadValue(HKLM, "A\\Other", "w"), RegValue::Sz("z"));
  EXPECT_FALSE(FStore.DeleteKey(HKLM, "A\\B"));

  const std::string before = ReadFileBytes(Hive());
  // Paths made up of separators alone reduce to the root, which cannot be deleted. The byte
  // comparison after the loop shows that the refusal does not rewrite the file either.
  for (const char* root : {"", "\\", "\\\\"}) EXPECT_FALSE(FStore.DeleteKey(HKLM, root)) << root;
  EXPECT_EQ(ReadFileBytes(Hive()), before);
}

// The target is a full path from the hive's root, not a new last name: "Parent" does not exist and
// is made on the way.
TEST_F(OvRegistryStore, RenameMovesTheWholeSubtree) {
  ASSERT_TRUE(FStore.WriteValue(HKLM, "Old", "first", RegValue::Sz("1")));
  ASSERT_TRUE(FStore.WriteValue(HKLM, "Old", "second", RegValue::Dword(2)));
  ASSERT_TRUE(FStore.WriteValue(HKLM, "Old\\Sub\\Deep", "d", RegValue::Binary("bin")));
  ASSERT_TRUE(FStore.CreateKey(HKLM, "Old\\Sub2"));
  ASSERT_TRUE(FStore.CreateKey(HKLM, "Keep"));

  ASSERT_TRUE(FStore.RenameKey(HKLM, "old", "Parent\\NewName"));
  ForceReparse(Hive());
  EXPECT_FALSE(FStore.KeyExists(HKLM, "Old"));
  // The moved key is added at the end instead of taking the old one's place. The root held Old and
  // Keep, so Keep now comes first and Parent second.
  EXPECT_EQ(FStore.SubKeyNames(HKLM, ""), (std::vector<std::string>{"Keep", "Parent"}));
  EXPECT_EQ(FStore.SubKeyNames(HKLM, "Parent"), (std::vector<std::string>{"NewName"}));
  EXPECT_EQ(FStore.ValueNames(HKLM, "Parent\\NewName"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(FStore.SubKeyNames(HKLM, "Parent\\NewName"), (std::vector<std::string>{"Sub", "Sub2"}));
  EXPECT_EQ(FStore.ReadValue(HKLM, "Parent\\NewName\\Sub\\Deep", "d"), RegValue::Binary("bin"));
}

// The cases share one hive, so each depends on the earlier ones having changed nothing; a single
// rename that went through would alter what the following cases find. A target that differs from
// its source only in case is refused as well, so a rename cannot change a key's spelling.
TEST_F(OvRegistryStore, RenameRefusesAndChangesNothing) {
  ASSERT_TRUE(FStore.WriteValue(HKLM, "A\\Inner", "v", RegValue::Sz("1")));
  ASSERT_TRUE(FStore.CreateKey(HKLM, "B"));
  const std::string before = ReadFileBytes(Hive());
  const struct {
    const char* from;
    const char* to;
  } cases[] = {
      {"Missing", "C"},     // no source
      {"A", "B"},           // target exists
      {"A", "b"},           // target exists under another case
      {"A", "a"},           // itself
      {"A", "A\\Inner\\X"},  // inside itself
      {"A", "a\\New"},      // inside itself
      {"A\\Inner", "A"},    // target is the parent
      {"", "C"},            // the root
      {"A", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(FStore.RenameKey(HKLM, c.from, c.to)) << c.from << " -> " << c.to;
  EXPECT_EQ(ReadFileBytes(Hive()), before);
}

TEST_F(OvRegistryStore, HostileHivesReadEmptyAndAreNeverRewritten) {
  // Each round opens two objects, one for the key and one for its "keys" member, hence the two
  // closing braces per round. The result is 600 keys deep, beyond the 512 that
  // DepthUpToTheLimitIsAccepted shows to work.
  const std::string deep = [] {
    std::string s;
    for (int i = 0; i < 600; ++i) s += R"({"keys":{"k":)";
    s += "{}";
    for (int i = 0; i < 600; ++i) s += "}}";
    return s;
  }();
  // One fault anywhere rejects the whole hive. Many of these texts hold a key "A" that is sound in
  // itself, yet it must not be visible, since a partly read hive would lose the rest at the next
  // write.
  const std::string cases[] = {
      "{",
      "[]",
      "\"text\"",
      "{} trailing",
      R"({"keys":{"A":{"values":{"v":"x"}}}, "other":1})",
      R"({"values":[]})",
      R"({"keys":{"A":1}})",
      R"({"keys":{"A":{"values":{"v":1.5}}}})",
      R"({"keys":{"A":{"values":{"v":true}}}})",
      R"({"keys":{"A":{"values":{"v":null}}}})",
      R"({"keys":{"A":{"values":{"v":123456789012345678901234567890}}}})",
      R"({"keys":{"A":{"values":{"v":{"type":"dword","data":"5"}}}}})",
      R"({"keys":{"A":{"values":{"v":{"type":"dword","data":4294967296}}}}})",
      R"({"keys":{"A":{"values":{"v":{"type":"qword","data":1.5}}}}})",
      R"({"keys":{"A":{"values":{"v":{"type":"float","data":1}}}}})",
      R"({"keys":{"A":{"values":{"v":{"data":"x"}}}}})",
      R"({"keys":{"A":{"values":{"v":{"type":"sz"}}}}})",
      R"({"keys":{"A":{"values":{"v":{"type":"sz","data":"x","more":1}}}}})",
      R"({"keys":{"A":{"values":{"v":{"type":"binary","data":"not base64!"}}}}})",
      R"({"keys":{"A":{"values":{"v":{"type":"multi_sz","data":[1]}}}}})",
      R"({"keys":{"A":{"values":{"v":{"type":"multi_sz","data":[["a"]]}}}}})",
      R"({"keys":{"A":{"values":{"v":"x","V":"y"}}}})",  // names that differ only in case
      R"({"keys":{"A":{"values":{"v":"x","v":"y"}}}})",  // a JSON parser would keep only one
      R"({"keys":{"A":{},"a":{}}})",
      "{\"keys\":{\"A\":{\"values\":{\"v\":\"\xFF\"}}}}",
      deep,
  };
  for (const std::string& text : cases) {
    WriteFileBytes(Hive(), text);
    // Several texts may be written within one tick of the file system's clock, and some have equal
    // lengths, so a fresh stamp is what makes each one count as a new file.
    ForceReparse(Hive());
    // Cut to 60 characters because the deeply nested text runs to thousands.
    const std::string label = text.substr(0, 60);
    EXPECT_FALSE(FStore.KeyExists(HKLM, "A")) << label;
    EXPECT_EQ(FStore.ReadValue(HKLM, "A", "v"), std::nullopt) << label;
    EXPECT_EQ(FStore.SubKeyNames(HKLM, ""), std::vector<std::string>{}) << label;
    EXPECT_FALSE(FStore.WriteValue(HKLM, "A", "v", RegValue::Sz("new"))) << label;
    EXPECT_FALSE(FStore.CreateKey(HKLM, "New")) << label;
    // Failed, not KeyMissing: the store cannot know whether the key exists in a hive it could not
    // parse, so it must not report a plain absence.
    EXPECT_EQ(FStore.DeleteValue(HKLM, "A", "v"), RegDeleteResult::Failed) << label;
    EXPECT_FALSE(FStore.DeleteKey(HKLM, "A")) << label;
    EXPECT_FALSE(FStore.RenameKey(HKLM, "A", "B")) << label;
    EXPECT_EQ(ReadFileBytes(Hive()), text) << label;
  }
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A broken hive is told on standard error with its file and where it breaks,
// once for each state of the file however often it is read or written.
TEST_F(OvRegistryStore, BrokenHiveIsToldOncePerStateOfTheFile) {
  struct Case {
    std::string text;
    std::string said;  // what follows the file's name
  };
  // Lines and columns count from 1, and the column is that of the last character of the offending
  // token. In the first text the 1 stands after four spaces, the quoted name, a colon and a space,
  // which is column 10; in the second, true fills columns 16 to 19, so 19 is reported.
  const Case cases[] = {
      {"{\n  \"keys\": {\n    \"A\": 1\n  }\n}\n", "does not parse near line 3, column 10: unexpected number"},
      {"{\"values\":{\"v\":true}}", "does not parse near line 1, column 19: unexpected true or false"},
      {"{\"keys\":{\"A\":{},\n\"a\":{}}}", "does not parse near line 2, column 3: a name a second time"},
      {"{\"keys\":{\"A\":{\"other\":{}}}}", "does not parse near line 1, column 21: unexpected member;"},
      {"{\"values\":{\"v\":\"x\"}", "does not parse near line 1, column 19: syntax error while parsing object"},
  };
  for (const Case& c : cases) {
    WriteFileBytes(Hive(), c.text);
    ForceReparse(Hive());
    testing::internal::CaptureStderr();
    // These three reads, the refused write and the read after it make five uses of one broken
    // state, which together may print a single line.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(FStore.SubKeyNames(HKLM, ""), std::vector<std::string>{}) << c.said;
    EXPECT_FALSE(FStore.WriteValue(HKLM, "A", "v", RegValue::Sz("x"))) << c.said;
    EXPECT_EQ(FStore.ReadValue(HKLM, "A", "v"), std::nullopt) << c.said;
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string head = "Registry hive " + Hive() + " " + c.said;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the expected head.
    EXPECT_EQ(said.rfind(head, 0), 0u) << said;
    EXPECT_NE(said.find("; it reads as empty and takes no writes until it is mended\n"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  // Mended, it reads again and nothing is said; broken the same way again, it is said again.
  WriteFileBytes(Hive(), R"({"values":{"v":"ok"}})");
  ForceReparse(Hive());
  testing::internal::CaptureStderr();
  EXPECT_EQ(FStore.ReadValue(HKLM, "", "v"), RegValue::Sz("ok"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The same text as the first case, but in a new state of the file: the message depends on the
  // file's state and not on whether the same words were printed before.
  WriteFileBytes(Hive(), cases[0].text);
  ForceReparse(Hive());
  testing::internal::CaptureStderr();
  EXPECT_EQ(FStore.ReadValue(HKLM, "", "v"), std::nullopt);
  EXPECT_EQ(FStore.ReadValue(HKLM, "", "v"), std::nullopt);
  const std::string again = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 1) << again;
  // A hive that is no file at all is told once too, though it is opened at every read.
  fs::remove(Hive());
  // The file had to be removed first, as a folder cannot be created over it. The same message is
  // then expected once for three reads.
  fs::create_directory(Hive());
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(FStore.KeyExists(HKLM, "A"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Registry hive " + Hive() +
                " is not a regular file; it reads as empty and takes no writes until it is mended\n");
}

// What a program's start is told about a hive it cannot use names the file
// and the place, never the file's text (which may be a file only root may
// read, reached through another user's link), and is told at once for a
// FIFO, which an open for reading would wait on for ever; nothing goes to
// standard error. A missing hive, or one that parses, has none.
TEST_F(OvRegistryStore, AProblemNamesTheFileAndThePlaceNeverTheText) {
  const struct {
    const char* name;
    std::string text;  // "" for no file, "fifo" for a FIFO
    std::string problem;  // what follows the file's name; "" for none
  } cases[] = {
      {"missing", "", ""},
      {"good", R"({"keys":{"SOFTWARE":{"values":{"Path":"/srv/a"}}}})", ""},
      {"a trailing comma", "{\"values\":{\"Path\":\"/srv/a\",\n}}",
       "does not parse near line 2, column 1: syntax error while parsing object key - unexpected '}'; expected string "
       "literal"},
      {"an unknown member", R"({"TOPSECRET-key":{}})", "does not parse near line 1, column 16: unexpected member"},
      {"a name twice", R"({"keys":{"TOPSECRET":{},"topsecret":{}}})",
       "does not parse near line 1, column 35: a name a second time (names ignore case)"},
      {"a literal", R"({"values":{"v":TOPSECRET-literal}})",
       "does not parse near line 1, column 16: syntax error while parsing value - invalid literal"},
      {"a string cut off", R"({"values":{"v":"TOPSECRET-string-value)",
       "does not parse near line 1, column 38: syntax error while parsing value - invalid string: missing closing "
       "quote"},
      {"a FIFO", "fifo", "is not a regular file"},
  };
  // The parent's store does not read the hive in this loop, so every forked child starts with
  // nothing parsed and no changed time stamp is needed between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left; removing a file that is not there is no error. Otherwise
    // the "missing" state could not be set up again and mkfifo would fail on an existing name.
    fs::remove(Hive());
    if (c.text == "fifo") {
      ASSERT_EQ(::mkfifo(Hive().c_str(), 0644), 0);
    } else if (!c.text.empty()) {
      WriteFileBytes(Hive(), c.text);
    }
    int code = -1;
    const std::string report = ov::test::RunForked(
        [&](std::string& out) {
          ::alarm(10);  // an open that waits ends the child
          // Captured inside the child, since it is the child's standard error that has to stay
          // silent.
          testing::internal::CaptureStderr();
          const std::optional<std::string> problem = FStore.Problem(HKLM);
          // The bar separates the returned problem from anything printed. An expected report ends
          // with the bar, so a single stray byte on standard error fails the comparison, and a
          // usable hive gives the bar alone.
          out = (problem ? *problem : std::string()) + "|" + testing::internal::GetCapturedStderr();
          return 0;
        },
        code);
    EXPECT_EQ(code, 0) << report;
    EXPECT_EQ(report, (c.problem.empty() ? "" : Hive() + " " + c.problem) + "|");
  }
}

// A key with many subkeys keeps them all, in order, through a write, and
// the file is written exactly as the JSON library writes the document.
TEST_F(OvRegistryStore, WriteIntoAKeyWithManySubkeysKeepsTheFileForm) {
  std::string text = R"({"values":{"v":"x","n":{"type":"qword","data":7}},"keys":{"Big":{"keys":{)";
  constexpr int kSubkeys = 2000;
  // The names run downwards from S2000 to S1, so a store that sorted them would be caught by the
  // comparison of the file and by the first name in the list.
  for (int i = 0; i < kSubkeys; ++i) text += (i ? ",\"S" : "\"S") + std::to_string(kSubkeys - i) + "\":{}";
  text += R"(}}}})";
  WriteFileBytes(Hive(), text);
  ForceReparse(Hive());
  ASSERT_TRUE(FStore.WriteValue(HKLM, "Big", "Counter", RegValue::Dword(1)));
  ASSERT_TRUE(FStore.CreateKey(HKLM, "Big\\S0"));
  auto expected = nlohmann::ordered_json::parse(text);
  // "Big" had only "keys" until now. The expected object is rebuilt to put the new "values" ahead
  // of it, because ordered_json keeps insertion order and simply adding the member would place it
  // last.
  expected["keys"]["Big"] = nlohmann::ordered_json{{"values", {{"Counter", 1}}}, {"keys", expected["keys"]["Big"]["keys"]}};
  expected["keys"]["Big"]["keys"]["S0"] = nlohmann::ordered_json::object();
  // The compact input comes back indented by two spaces with a final newline. The root's qword 7
  // has to keep its object form although this write did not touch it.
  EXPECT_EQ(ReadFileBytes(Hive()), expected.dump(2) + "\n");
  const auto names = FStore.SubKeyNames(HKLM, "Big");
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), static_cast<std::size_t>(kSubkeys) + 1);
  EXPECT_EQ(names->front(), "S2000");
  EXPECT_EQ(names->back(), "S0");
}

// The loop adds 511 parts to the first, giving a path of exactly 512 keys.
TEST_F(OvRegistryStore, DepthUpToTheLimitIsAccepted) {
  std::string key = "k";
  for (int i = 1; i < 512; ++i) key += "\\k";
  ASSERT_TRUE(FStore.WriteValue(HKLM, key, "v", RegValue::Sz("deep")));
  // Makes the parser meet the full depth too; otherwise the value could come from the memory of
  // the write and only the writer's limit would be tried.
  ForceReparse(Hive());
  EXPECT_EQ(FStore.ReadValue(HKLM, key, "v"), RegValue::Sz("deep"));
}

// A file of no bytes is not JSON, yet it counts as an empty hive and takes writes, unlike the
// broken texts above.
TEST_F(OvRegistryStore, EmptyFileIsAnEmptyHiveAndMissingFolderIsCreated) {
  WriteFileBytes(Hive(), "");
  EXPECT_TRUE(FStore.WriteValue(HKLM, "A", "v", RegValue::Sz("x")));
  EXPECT_EQ(HiveJson()["keys"]["A"]["values"]["v"], "x");

  // The same store object follows the variable from here on, so the hive's path is worked out
  // again after construction. Key "A" exists in the first hive but not in this one, and the write
  // has to create two levels of folders.
  ov::test::ScopedEnv nested("ORVENREG", FDir.File("deeper/reg"));
  EXPECT_FALSE(FStore.KeyExists(HKLM, "A"));
  EXPECT_TRUE(FStore.WriteValue(HKLM, "A", "v", RegValue::Sz("y")));
  EXPECT_EQ(FStore.ReadValue(HKLM, "A", "v"), RegValue::Sz("y"));
  EXPECT_TRUE(fs::exists(FDir.File("deeper/reg/machine.json")));
}

TEST_F(OvRegistryStore, UnreadableHiveReadsEmptyAndRefusesWrites) {
  fs::create_directory(Hive());  // a folder where the file should be
  EXPECT_EQ(FStore.SubKeyNames(HKLM, ""), std::vector<std::string>{});
  EXPECT_FALSE(FStore.WriteValue(HKLM, "A", "v", RegValue::Sz("x")));
  // The refused write must not have put a file in the folder's place.
  EXPECT_TRUE(fs::is_directory(Hive()));
}

TEST_F(OvRegistryStore, ReaderSeesEditsOfOtherWriters) {
  ASSERT_TRUE(FStore.WriteValue(HKLM, "A", "v", RegValue::Sz("one")));
  ASSERT_EQ(FStore.ReadValue(HKLM, "A", "v"), RegValue::Sz("one"));

  // Replaced by rename, as our writers and most editors do.
  WriteFileBytes(Hive() + ".new", R"({"keys":{"A":{"values":{"v":"two"}}}})");
  fs::rename(Hive() + ".new", Hive());
  EXPECT_EQ(FStore.ReadValue(HKLM, "A", "v"), RegValue::Sz("two"));

  // Rewritten in place with a different size.
  WriteFileBytes(Hive(), R"({"keys":{"A":{"values":{"v":"three"}}}})");
  // No ForceReparse before this read: the text is two bytes longer than the one before, and that
  // has to be noticed even if both writes got the same time stamp.
  EXPECT_EQ(FStore.ReadValue(HKLM, "A", "v"), RegValue::Sz("three"));

  // Rewritten in place with the same size, later.
  WriteFileBytes(Hive(), R"({"keys":{"A":{"values":{"v":"four!"}}}})");
  // "four!" has as many characters as "three", so the size gives nothing away and the time stamp
  // has to.
  ForceReparse(Hive());
  EXPECT_EQ(FStore.ReadValue(HKLM, "A", "v"), RegValue::Sz("four!"));

  // A writer starts from the file, not from what it read before.
  ASSERT_TRUE(FStore.WriteValue(HKLM, "A", "w", RegValue::Sz("mine")));
  EXPECT_EQ(FStore.ReadValue(HKLM, "A", "v"), RegValue::Sz("four!"));
}

// Below the current user's Console key, in whatever case, changes report success but nothing is
// stored, so DeleteValue even answers Deleted for a value that never existed.
TEST_F(OvRegistryStore, ConsoleWritesOfTheCurrentUserHaveNoEffect) {
  constexpr RegHive HKCU = RegHive::CurrentUser;
  EXPECT_TRUE(FStore.WriteValue(HKCU, "Console\\_usr_bin_ovkelsrv", "FaceName", RegValue::Sz("Consolas")));
  EXPECT_TRUE(FStore.CreateKey(HKCU, "console\\x"));
  EXPECT_EQ(FStore.DeleteValue(HKCU, "Console", "v"), RegDeleteResult::Deleted);
  EXPECT_TRUE(FStore.DeleteKey(HKCU, "Console"));
  EXPECT_TRUE(FStore.RenameKey(HKCU, "Console\\a", "Console\\b"));
  // A rename out of Console is refused rather than silently accepted: its target is an ordinary
  // key, which a caller told of success would expect to find.
  EXPECT_FALSE(FStore.RenameKey(HKCU, "Console\\a", "Software\\b"));
  // The five successful answers above must not have created the hive file at all.
  EXPECT_FALSE(fs::exists(Hive("user.json")));
  EXPECT_FALSE(FStore.KeyExists(HKCU, "Console"));

  // Only the current user's hive has that key.
  EXPECT_TRUE(FStore.WriteValue(HKLM, "Console", "v", RegValue::Sz("x")));
  EXPECT_EQ(FStore.ReadValue(HKLM, "Console", "v"), RegValue::Sz("x"));
}

// Both processes rewrite the same hive file, so a writer that read it before the other's change
// and wrote it after would drop names. With 200 names each, 400 must remain.
TEST_F(OvRegistryStore, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kEach = 200;
  int go[2];
  // The pipe is the starting signal. The child blocks on it until the parent is about to write, so
  // that the two loops overlap instead of running one after the other.
  ASSERT_EQ(::pipe(go), 0);
  const auto writeAll = [](const char* prefix) {
    // Made inside the function, so each process works with a store of its own and shares nothing
    // with the other but the file.
    RegistryStore store(&AsciiFold);
    bool ok = true;
    for (int i = 0; i < kEach; ++i) {
      const std::string name = prefix + std::to_string(i);
      // The write stands on the left of &&, so it is still carried out after an earlier one has
      // failed; the other order would skip the rest.
      ok = store.WriteValue(RegHive::LocalMachine, "Shared\\Key", name, RegValue::Sz(name)) && ok;
    }
    return ok;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c;
    ::close(go[1]);
    // Having closed its own writing end, the child gets 0 from the read if the parent goes away
    // without sending the byte, and then exits with 1 instead of hanging. It leaves through _exit,
    // which runs no destructors, so the shared temporary folder is not removed under the parent.
    const bool started = ::read(go[0], &c, 1) == 1;
    ::_exit(started && writeAll("child") ? 0 : 1);
  }
  ::close(go[0]);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ::close(go[1]);
  const bool parentOk = writeAll("parent");
  int status = 0;
  // The file may be examined only once the child has ended, as its last writes could still be
  // under way when the parent's loop is done.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(parentOk);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Parsing the raw file throws if the writers have mixed their output, before any count is
  // compared.
  const auto values = HiveJson()["keys"]["Shared"]["keys"]["Key"]["values"];  // parses
  EXPECT_EQ(values.size(), 2u * kEach);
  // The fixture's store then reads the names back through its own parser, which also shows that
  // the values, not just the count, survived from both processes.
  ForceReparse(Hive());
  for (const char* prefix : {"child", "parent"})
    for (int i = 0; i < kEach; ++i) {
      const std::string name = prefix + std::to_string(i);
      EXPECT_EQ(FStore.ReadValue(HKLM, "Shared\\Key", name), RegValue::Sz(name));
    }
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace
