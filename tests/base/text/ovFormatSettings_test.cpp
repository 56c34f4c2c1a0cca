/*
 * Pins down how format settings are chosen by locale name and how the process-wide settings are
 * shared. The default-built object and the German locale have to agree on names and date pictures,
 * while other locales bring their own. The process-wide object is read through a shared pointer,
 * and a scoped pin swaps in another object until its block ends. The decimal separator serves as
 * the marker that tells which pin is in force.
 */
#include "base/text/ovFormatSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(FormatSettingsNames, GermanDefaultsMatchTheGermanLocale) {
  const ov::FormatSettings defaults;
  const ov::FormatSettings german = ov::FormatSettings::ForLocale("de_DE.UTF-8");
  EXPECT_EQ(german.ShortDayNames, defaults.ShortDayNames);
  EXPECT_EQ(german.LongDayNames, defaults.LongDayNames);
  EXPECT_EQ(german.ShortMonthNames, defaults.ShortMonthNames);
  EXPECT_EQ(german.LongMonthNames, defaults.LongMonthNames);
  // Month arrays start with January at 0, so index 2 is March. The umlaut shows that names are
  // stored as UTF-16 text.
  EXPECT_EQ(defaults.LongMonthNames[2], u"M\u00E4rz");
  EXPECT_EQ(defaults.TwoDigitYearCenturyWindow, 50);
  // Locale names that stand for no language give German names rather than English ones, and day 0
  // is Sunday.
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
  // This name has a hyphen and no character set, unlike the German one above, and has to resolve
  // all the same.
  const ov::FormatSettings french = ov::FormatSettings::ForLocale("fr-FR");
  EXPECT_EQ(french.LongMonthNames[1], u"f\u00E9vrier");
}

ov::FormatSettings WithDecimal(Char decimal) {
  ov::FormatSettings settings;
  settings.DecimalSeparator = decimal;
  return settings;
}

TEST(FormatSettingsProcess, PinsNestAndEndInReverse) {
  // The checks against this pointer compare identity, not content: an equal copy made by a later
  // call would fail them.
  const std::shared_ptr<const ov::FormatSettings> unpinned = ov::FormatSettings::Process();
  EXPECT_EQ(ov::FormatSettings::Process(), unpinned);  // one snapshot, built once
  {
    const ov::ScopedFormatSettings outer(WithDecimal(u'x'));
    EXPECT_EQ(ov::FormatSettings::Process()->DecimalSeparator, u'x');
    const std::shared_ptr<const ov::FormatSettings> held = ov::FormatSettings::Process();
    {
      const ov::ScopedFormatSettings inner(WithDecimal(u'y'));
      EXPECT_EQ(ov::FormatSettings::Process()->DecimalSeparator, u'y');
      EXPECT_EQ(held->DecimalSeparator, u'x');  // a snapshot taken never changes
    }
    EXPECT_EQ(ov::FormatSettings::Process()->DecimalSeparator, u'x');
  }
  EXPECT_EQ(ov::FormatSettings::Process(), unpinned);
}

// Readers on other threads while pins come and go: every snapshot they get
// is whole, one of the three (run under the thread sanitizer too).
TEST(FormatSettingsProcess, ReadersSeeWholeSnapshotsWhilePinsChange) {
  const Char unpinned = ov::FormatSettings::Process()->DecimalSeparator;
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto settings = ov::FormatSettings::Process();
        const Char c = settings->DecimalSeparator;
        if (c != unpinned && c != u'x' && c != u'y') ++wrong;
        // A month name still empty would betray settings published before they were filled.
        if (settings->LongMonthNames[2].empty()) ++wrong;
      }
    });
  for (int i = 0; i < 2000; ++i) {
    const ov::ScopedFormatSettings outer(WithDecimal(u'x'));
    // Locals are destroyed in reverse order, so the inner pin ends before the outer one in each
    // round.
    const ov::ScopedFormatSettings inner(WithDecimal(u'y'));
  }
  // Readers loop until they see this flag, so joining before it is set would wait forever.
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(ov::FormatSettings::Process()->DecimalSeparator, unpinned);
}

}  // namespace
