#include "base/system/ovToolsEvo2.h"

#include <gtest/gtest.h>

namespace {

TEST(UpperCaseStr, MapsUnitByUnitAndKeepsLength) {
  struct Case {
    String in, upper, lower;
  } cases[] = {
      {u"", u"", u""},
      {u"abc XYZ 123", u"ABC XYZ 123", u"abc xyz 123"},
      {u"stra\u00DFe", u"STRA\u00DFE", u"stra\u00DFe"},  // sharp s has no one-unit upper form
      {u"\u00E4\u00F6\u00FC\u00FF", u"\u00C4\u00D6\u00DC\u0178", u"\u00E4\u00F6\u00FC\u00FF"},
      {u"i\u0130", u"I\u0130", u"ii"},  // no Turkish rules
      {u"\u03C3\u0391", u"\u03A3\u0391", u"\u03C3\u03B1"},
      {u"\U0001F600", u"\U0001F600", u"\U0001F600"},  // surrogates untouched
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpperCaseStr(c.in), c.upper);
    EXPECT_EQ(LowerCaseStr(c.in), c.lower);
    EXPECT_EQ(UpperCaseStr(c.in).size(), c.in.size());
  }
}

TEST(UpperCaseStr, AnsiTwinsGoThroughUtf16) {
  EXPECT_EQ(ov::UpperCaseAnsi("\xE4" "bc\x9A"), "\xC4" "BC\x8A");  // ä->Ä, š->Š
  EXPECT_EQ(ov::LowerCaseAnsi("\xC4" "BC"), "\xE4" "bc");
}

}  // namespace
