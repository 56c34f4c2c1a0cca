#include "runtime/ovConsoleTools.h"

#include <gtest/gtest.h>

#include "platform/ovCommandLine.h"

namespace {

using ov::platform::ScopedCommandLine;

TEST(TovConsoleTools, StartParamsByNameWithoutRegardToCase) {
  const ScopedCommandLine args({"ovkelsrv", "--Port=4420", "--svcmode", "--DebugPath=/var/log/a=b",
                                "--port=9999", "--empty=", "--mode=emergency mode"});
  const struct {
    const char16_t* name;
    Variant dflt;
    Variant want;
  } cases[] = {
      {u"port", Variant(4410), Variant(u"4420")},  // the first match, as text
      {u"PORT", Variant(4410), Variant(u"4420")},
      {u"debugpath", Variant(u""), Variant(u"/var/log/a=b")},  // cut at the first "=" only
      {u"svcmode", Variant(false), Variant(false)},            // no "=": never matches
      {u"empty", Variant(u"x"), Variant(u"")},
      {u"mode", Variant(u""), Variant(u"emergency mode")},
      {u"instanceid", Variant(0), Variant(0)},  // the default, type and all
  };
  for (const auto& c : cases) {
    const Variant got = TovConsoleTools::GetStartParam(c.name, c.dflt, "--");
    EXPECT_EQ(got.VarType(), c.want.VarType()) << ov::StringToUtf8(c.name);
    EXPECT_EQ(got, c.want) << ov::StringToUtf8(c.name);
  }
  // Without the prefix the name must carry it.
  EXPECT_EQ(TovConsoleTools::GetStartParam(u"--port", Variant(0), ""), Variant(u"4420"));
}

}  // namespace
