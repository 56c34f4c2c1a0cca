#include "base/text/ovFormatSettings.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatSettingsNames, GermanDefaultsMatchTheGermanLocale) {
  const ov::FormatSettings defaults;
  const ov::FormatSettings german = ov::FormatSettings::ForLocale("de_DE.UTF-8");
  EXPECT_EQ(german.ShortDayNames, defaults.ShortDayNames);
  EXPECT_EQ(german.LongDayNames, defaults.LongDayNames);
  EXPECT_EQ(german.ShortMonthNames, defaults.ShortMonthNames);
  EXPECT_EQ(german.LongMonthNames, defaults.LongMonthNames);
  EXPECT_EQ(defaults.LongMonthNames[2], u"M\u00E4rz");
  EXPECT_EQ(defaults.TwoDigitYearCenturyWindow, 50);
  for (const char* neutral : {"C", "POSIX", ""}) {
    EXPECT_EQ(ov::FormatSettings::ForLocale(neutral).LongDayNames[0], u"Sonntag") << neutral;
  }
}

TEST(FormatSettingsNames, LongDatePictureNamesTheWeekday) {
  EXPECT_EQ(ov::FormatSettings().LongDateFormat, u"dddd, d. MMMM yyyy");
  EXPECT_EQ(ov::FormatSettings::ForLocale("de_DE.UTF-8").LongDateFormat, u"dddd, d. MMMM yyyy");
  EXPECT_EQ(ov::FormatSettings::ForLocale("en_US").LongDateFormat, u"dddd, MMMM d, yyyy");
  EXPECT_EQ(ov::FormatSettings::ForLocale("de_DE.UTF-8").ShortDateFormat, u"dd.MM.yyyy");
}

TEST(FormatSettingsNames, OtherLocalesBringTheirOwn) {
  const ov::FormatSettings us = ov::FormatSettings::ForLocale("en_US");
  EXPECT_EQ(us.LongDayNames[0], u"Sunday");
  EXPECT_EQ(us.ShortDayNames[6], u"Sat");
  EXPECT_EQ(us.ShortMonthNames[0], u"Jan");
  EXPECT_EQ(us.LongMonthNames[11], u"December");
  const ov::FormatSettings french = ov::FormatSettings::ForLocale("fr-FR");
  EXPECT_EQ(french.LongMonthNames[1], u"f\u00E9vrier");
}

}  // namespace
