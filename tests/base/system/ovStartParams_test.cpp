/*
 * Checks how a start parameter is looked up in the argument list: name matching, fallback to the
 * default, the prefix, and the real command line. A ScopedCommandLine puts a list of the test's
 * own in force for the rest of its block, and GetStartParam then reads that list, so the object
 * has to outlive the lookups. The last test uses no such list: it starts this program again as a
 * child, whose disabled test looks at its own arguments and answers through its exit code.
 */
#include "base/system/ovStartParams.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ovCommandLine.h"
#include "support/ovChildProcess.h"
#include "support/ovScopedEnv.h"

namespace {

using ov::platform::ScopedCommandLine;

std::string U8(const Variant& v) { return ov::StringToUtf8(v.AsString()); }

TEST(OvStartParams, FirstMatchingSwitchGivesItsTextUnconverted) {
  struct Case {
    std::vector<std::string> args;
    const char16_t* name;
    // Expected text is UTF-8. Where the next letter is also a hex digit the literal is split, as a
    // \x escape would otherwise take it in.
    const char* expected;
  } cases[] = {
      {{"--port=4411"}, u"port", "4411"},
      {{"--PORT=4411"}, u"port", "4411"},
      {{"--port=4411"}, u"PORT", "4411"},
      {{"--port=4411", "--port=4412"}, u"port", "4411"},
      {{"--port", "--port=4412"}, u"port", "4412"},  // the bare switch is passed over
      {{"--port="}, u"port", ""},
      {{"--name=a=b"}, u"name", "a=b"},
      {{"--instanceid=2"}, u"instanceid", "2"},  // as the shell hands over "--instanceid=2"
      {{"--DebugPath=/opt/Program Files/dbg"}, u"debugpath", "/opt/Program Files/dbg"},
      {{"--\xC3\xA4rger=stra\xC3\x9F"
        "e"},
       u"\u00C4RGER",
       "stra\xC3\x9F"
       "e"},
  };
  for (const Case& c : cases) {
    const ScopedCommandLine args(c.args);
    // The default is an integer while the result must be a string, so "4411" coming back as text
    // proves that the default's type does not matter.
    const Variant value = ov::GetStartParam(c.name, Variant(std::int32_t{7}), "--");
    EXPECT_EQ(value.VarType(), varUString) << c.args[0];
    EXPECT_EQ(U8(value), c.expected) << c.args[0];
  }
}

TEST(OvStartParams, NoSwitchGivesTheDefaultUnchanged) {
  struct Case {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{}, "no arguments"},
      {{"--port"}, "no value separator"},
      {{"port=4411"}, "no prefix"},
      {{"--portx=1", "--por=1"}, "other names"},
      {{"-- port=1"}, "a blank in the name part"},
  };
  for (const Case& c : cases) {
    const ScopedCommandLine args(c.args);
    // Two defaults of different types are tried, because a result of the same type and value shows
    // that the default itself came back.
    const Variant integer = ov::GetStartParam(u"port", Variant(std::int32_t{0}), "--");
    EXPECT_EQ(integer.VarType(), varInteger) << c.why;
    EXPECT_EQ(integer.AsInteger(), 0) << c.why;
    const Variant flag = ov::GetStartParam(u"port", Variant(true), "--");
    EXPECT_EQ(flag.VarType(), varBoolean) << c.why;
    EXPECT_TRUE(flag.AsBoolean()) << c.why;
  }
}

TEST(OvStartParams, PrefixIsComparedAsGiven) {
  // Only the argument's name part and Name are upper-cased, so a prefix with
  // lower-case letters never matches.
  const ScopedCommandLine args({"-x-port=5"});
  // "-x-port" is upper-cased to "-X-PORT", which equals the prefix "-X-" followed by "PORT".
  EXPECT_EQ(U8(ov::GetStartParam(u"port", Variant(String()), "-X-")), "5");
  EXPECT_EQ(U8(ov::GetStartParam(u"port", Variant(String(u"none")), "-x-")), "none");
  EXPECT_EQ(U8(ov::GetStartParam(u"-x-port", Variant(String()), "")), "5");
}

TEST(OvStartParams, StandInListsNestAndEnd) {
  const std::vector<std::string> own = ov::platform::CommandLineArguments();
  {
    const ScopedCommandLine outer({"--a=1"});
    {
      const ScopedCommandLine inner({"--a=2"});
      EXPECT_EQ(U8(ov::GetStartParam(u"a", Variant(String()), "--")), "2");
    }
    EXPECT_EQ(U8(ov::GetStartParam(u"a", Variant(String()), "--")), "1");
  }
  EXPECT_EQ(ov::platform::CommandLineArguments(), own);
}

// Runs only as the child of ReadsTheProcesssOwnArguments (disabled, so a
// plain run neither lists nor skips it).
TEST(OvStartParamsChild, DISABLED_SeesItsOwnArguments) {
  // Without the parent's variable the test must return, since exit would end the whole test
  // program.
  if (getenv("OV_TEST_START_PARAMS_CHILD") == nullptr) return;
  if (U8(ov::GetStartParam(u"DebugPath", Variant(String()), "--")) != "/tmp/debug dir") exit(11);
  // The parent passes "--INSTANCEID=2" before "--instanceid=3", so the first one wins.
  if (U8(ov::GetStartParam(u"instanceid", Variant(std::int32_t{0}), "--")) != "2") exit(12);
  if (U8(ov::GetStartParam(u"name", Variant(String()), "--")) != "a\"b") exit(13);
  if (ov::GetStartParam(u"absent", Variant(std::int32_t{5}), "--").AsInteger() != 5) exit(14);
  exit(42);  // proves to the parent that this test ran
}

TEST(OvStartParams, ReadsTheProcesssOwnArguments) {
  const ov::test::ScopedEnv child("OV_TEST_START_PARAMS_CHILD", "1");
  // /proc/self/exe still starts this program when a rebuild has replaced its file.
  ov::test::ChildProcess process("/proc/self/exe",
                                 {"--gtest_filter=OvStartParamsChild.*", "--gtest_also_run_disabled_tests", "--DebugPath=/tmp/debug dir", "--INSTANCEID=2",
                                  "--instanceid=3", "--name=a\"b"},
                                 ov::test::ChildProcess::Output::Pipe);
  // A run in which the filter matched no test would end with 0, so 42 cannot come about by
  // accident.
  EXPECT_EQ(process.Wait(std::chrono::seconds(30)), 42) << process.ReadOutput();
}

}  // namespace
