/*
 * Checks the date class and the free date functions used beside it, from reading texts by pictures
 * through time stamps, ISO 8601, time zones and durations to weeks and weekday names. A date value
 * counts days from 1899-12-30 with the time as a fraction, so 0.5 is noon on day 0. One fixture
 * pins the zone, the clock and the format settings; tests then move the clock or lay another zone
 * over it. Most values are compared as text to the millisecond, which hides rounding in the last
 * bits.
 */
#include "base/system/ovDateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"
#include "platform/ovClock.h"
#include "support/ovScopedEnv.h"
#include "support/ovTestTime.h"

namespace {

using namespace std::chrono;

using ov::test::ScopedTimeZone;
using ov::test::Utc;

// Without a time the result is midnight and so a whole number: 2023-12-25 is 45285.
TDateTime DT(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return EncodeDateTime(y, m, d, h, n, s, ms);
}

// Values compared as text, so that a failure shows the date.
std::string Show(TDateTime value) {
  // Passes settings of its own, so the settings pinned by a test cannot alter the text being
  // compared.
  return ov::StringToUtf8(FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", value, ov::FormatSettings{}));
}

// Stands for 1899-12-23, which no case expects. Zero would not do as a mark of failure, since
// "12:00 am" correctly reads as 0.
constexpr TDateTime kDefault = -7;

// The zone, the clock (Sunday 2026-03-15 12:00 UTC) and German settings pinned.
class TovDateTimeFixture : public ::testing::Test {
 protected:
  // A test may put a further scoped zone or settings object on top of these. It ends with the test
  // body, before the fixture's members are destroyed, so the layers come off in reverse order.
  ScopedTimeZone FZone{"UTC"};
  ov::platform::ScopedFakeClock FClock{Utc(2026, 3, 15, 12)};
  ov::ScopedFormatSettings FSettings{ov::FormatSettings{}};
};

using TovDateTimeReading = TovDateTimeFixture;
using TovDateTimeGMT = TovDateTimeFixture;
using TovDateTimeStamps = TovDateTimeFixture;
using TovDateTimeISO = TovDateTimeFixture;
using TovDateTimeDurations = TovDateTimeFixture;
using TovDateTimeLocale = TovDateTimeFixture;
using TovDateTimeCalendar = TovDateTimeFixture;
using TovDateTimeWeekdays = TovDateTimeFixture;

// --- Reading with pictures ---------------------------------------------------------

TEST_F(TovDateTimeReading, DateListsTakeTheFirstPictureThatReads) {
  // The pictures of a row are tried in order. A text of two parts takes its year from the clock,
  // so "25.12" is in 2026, but "2023-12" fails because 2023 would have to be the month. Two-digit
  // years fall into the hundred years that start 70 before the present one, here 1956 to 2055: 60
  // gives 1960 and 55 gives 2055. A closing dot is tolerated, a time after the date is not.
  struct Case {
    const char16_t* Text;
    std::vector<String> Formats;
    TDateTime Expected;
  } cases[] = {
      {u"20231225", {u"yyyymmdd"}, DT(2023, 12, 25)},
      {u"20231325", {u"yyyymmdd"}, kDefault},
      {u" 25.12.23 ", {u"dd.mm.yyyy"}, DT(2023, 12, 25)},
      {u"2023-12-25", {u"dd.mm.yyyy", u"yyyy-mm-dd"}, DT(2023, 12, 25)},
      {u"25.12.2023", {u"mm.dd.yyyy", u"dd.mm.yyyy"}, DT(2023, 12, 25)},
      {u"25.12", {u"dd.mm.yyyy"}, DT(2026, 12, 25)},
      {u"12/25/2023", {u"mm/dd/yyyy"}, DT(2023, 12, 25)},
      // Two numbers are month and day unless the day comes first.
      {u"12-25", {u"yyyy-mm-dd"}, DT(2026, 12, 25)},
      {u"2023-12", {u"yyyy-mm-dd"}, kDefault},
      // The packed picture rewrites the text for every later picture.
      {u"2023-1-5", {u"yyyymmdd", u"yyyy-mm-dd"}, kDefault},
      {u"2023-1-5", {u"yyyy-mm-dd", u"yyyymmdd"}, DT(2023, 1, 5)},
      {u"25.12.60", {u"dd.mm.yyyy"}, DT(1960, 12, 25)},
      {u"01.01.55", {u"dd.mm.yyyy"}, DT(2055, 1, 1)},
      {u"31.02.2023", {u"dd.mm.yyyy"}, kDefault},
      {u"25.12.2023 10:00", {u"dd.mm.yyyy"}, kDefault},
      {u"25.12.2023.", {u"dd.mm.yyyy"}, DT(2023, 12, 25)},
      {u"", {u"dd.mm.yyyy"}, kDefault},
      {u"25.12.2023", {}, kDefault},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(TovDateTime::StrToDateExt(c.Text, std::span<const String>(c.Formats), kDefault)), Show(c.Expected))
        << ov::StringToUtf8(c.Text);
  }
  // Pictures may also come as narrow strings. The first one here fails on the text and the second
  // reads it.
  const std::vector<AnsiString> ansi = {"yyyy-mm-dd", "dd.mm.yyyy"};
  EXPECT_EQ(TovDateTime::StrToDateExt(u"25.12.2023", std::span<const AnsiString>(ansi), kDefault), DT(2023, 12, 25));
}

TEST_F(TovDateTimeReading, TwoDigitYearsFollowTheClock) {
  // Window 70: 23 is 2023 while the clock stands anywhere from 1994 to 2093.
  for (const int year : {1994, 2026, 2093}) {
    FClock.SetWall(Utc(year, 6, 1));
    EXPECT_EQ(TovDateTime::StrToDateExt(u"25.12.23", {u"dd.mm.yyyy"}, kDefault), DT(2023, 12, 25)) << year;
  }
  // One year later the window starts at 2024, so 23 can only mean 2123.
  FClock.SetWall(Utc(2094, 6, 1));
  EXPECT_EQ(TovDateTime::StrToDateExt(u"25.12.23", {u"dd.mm.yyyy"}, kDefault), DT(2123, 12, 25));
}

TEST_F(TovDateTimeReading, TimeLists) {
  // Missing seconds count as 0. An AM or PM in the text is obeyed although the picture has none,
  // so "3:05 PM" is 15:05 and "12:00 am" is 0, while an hour of 13 with PM is refused.
  struct Case {
    const char16_t* Text;
    std::vector<String> Formats;
    TDateTime Expected;
  } cases[] = {
      {u"123045", {u"hhnnss"}, EncodeTime(12, 30, 45, 0)},
      {u"1230", {u"hh:nn"}, kDefault},
      {u"10:30", {u"hh:nn:ss"}, EncodeTime(10, 30, 0, 0)},
      {u" 3:05 PM", {u"hh:nn"}, EncodeTime(15, 5, 0, 0)},
      {u"12:00 am", {u"hh:nn"}, 0},
      {u"10.30.15", {u"hh:nn:ss", u"hh.nn.ss"}, EncodeTime(10, 30, 15, 0)},
      {u"25:00", {u"hh:nn"}, kDefault},
      {u"10:60", {u"hh:nn"}, kDefault},
      {u"13:00 PM", {u"hh:nn"}, kDefault},
      {u"10:30", {}, kDefault},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(TovDateTime::StrToTimeExt(c.Text, std::span<const String>(c.Formats), kDefault)), Show(c.Expected))
        << ov::StringToUtf8(c.Text);
  }
}

TEST_F(TovDateTimeReading, DateTimeListsTryEveryPair) {
  const std::vector<String> dates = {u"dd.mm.yyyy", u"yyyy-mm-dd"};
  const std::vector<String> times = {u"hh:nn:ss"};
  // Words around the date and time, such as "Mo," and "Uhr", do not disturb reading, and PM may
  // stand before or after the time. One part alone is enough: a date gives midnight and a time
  // gives day 0. A date followed by an impossible time gives the default, though, and not the bare
  // date.
  struct Case {
    const char16_t* Text;
    TDateTime Expected;
  } cases[] = {
      {u"2023-12-25 10:30:00", DT(2023, 12, 25, 10, 30)},
      {u"Mo, 25.12.2023 10:30", DT(2023, 12, 25, 10, 30)},
      {u"25.12.2023 10:30:00 Uhr", DT(2023, 12, 25, 10, 30)},
      {u"25.12.2023 3:00 PM", DT(2023, 12, 25, 15)},
      {u"25.12.2023 pm 3:00", DT(2023, 12, 25, 15)},
      {u"25.12.2023", DT(2023, 12, 25)},
      {u"10:30:00", EncodeTime(10, 30, 0, 0)},
      {u"25.12.2023 25:00", kDefault},
      {u"xyz", kDefault},
      {u"", kDefault},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(TovDateTime::StrToDateTimeExt(c.Text, std::span<const String>(dates), std::span<const String>(times),
                                                 kDefault)),
              Show(c.Expected))
        << ov::StringToUtf8(c.Text);
  }
  // With no date picture in the list nothing can read the date, and hh:nn:ss does not take it for
  // a time.
  EXPECT_EQ(
      TovDateTime::StrToDateTimeExt(u"25.12.2023", std::span<const String>(), std::span<const String>(times), kDefault),
      kDefault);
  const std::vector<AnsiString> ansiDates = {"yyyy-mm-dd"}, ansiTimes = {"hh:nn:ss"};
  EXPECT_EQ(Show(TovDateTime::StrToDateTimeExt(u"2023-12-25 10:30:00", std::span<const AnsiString>(ansiDates),
                                               std::span<const AnsiString>(ansiTimes), kDefault)),
            Show(DT(2023, 12, 25, 10, 30)));
}

TEST_F(TovDateTimeReading, ReadersWithADefaultNeverRaise) {
  // Texts made of the characters the readers look at, in random order.
  const StringView alphabet = u"0123456789#h-:.,/TZ+ AaPpMm$x";
  // The fixed seed yields the same texts in every run, so a failure can be repeated.
  std::mt19937 random(20260315);
  const std::vector<String> dates = {u"yyyymmdd", u"dd.mm.yyyy", u"yyyy-mm-dd"};
  const std::vector<String> times = {u"hhnnss", u"hh:nn:ss"};
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 0 to 24, so the empty text is among them.
    String text(random() % 25, u' ');
    for (Char& c : text) c = alphabet[random() % alphabet.size()];
    TTimeStamp stamp;
    EXPECT_NO_THROW(TovDateTime::StrToTimeStamp(text, stamp)) << ov::StringToUtf8(text);
    EXPECT_NO_THROW(TovDateTime::ISO8601ToDateTime(text, false)) << ov::StringToUtf8(text);
    EXPECT_NO_THROW(TovDateTime::StrToDateExt(text, std::span<const String>(dates), 0)) << ov::StringToUtf8(text);
    EXPECT_NO_THROW(TovDateTime::StrToTimeExt(text, std::span<const String>(times), 0)) << ov::StringToUtf8(text);
    EXPECT_NO_THROW(
        TovDateTime::StrToDateTimeExt(text, std::span<const String>(dates), std::span<const String>(times), 0))
        << ov::StringToUtf8(text);
    EXPECT_NO_THROW(TovDateTime::StrToDate(text, 0)) << ov::StringToUtf8(text);
  }
}

TEST_F(TovDateTimeReading, IsoAndProcessForms) {
  // 10.5 hours of 24 are exactly 0.4375, so the value can be compared directly.
  EXPECT_EQ(TovDateTime::StrToDateTime_ISO(u"10:30:00"), 0.4375);
  EXPECT_EQ(TovDateTime::StrToDateTime_ISO(u"2023-12-25"), DT(2023, 12, 25));
  EXPECT_EQ(Show(TovDateTime::StrToDateTime_ISO(u"2023-12-25 10:30:00")), Show(DT(2023, 12, 25, 10, 30)));
  // A failed read gives 0 here, the same value as midnight on day 0; the caller gets no other
  // sign.
  EXPECT_EQ(TovDateTime::StrToDateTime_ISO(u"25.12.2023"), 0);
  EXPECT_EQ(TovDateTime::StrToDate_ISO(u"2023-12-25"), DT(2023, 12, 25));
  EXPECT_EQ(TovDateTime::StrToDate_ISO(u"25.12.2023"), 0);

  EXPECT_EQ(TovDateTime::StrToDate(u"25.12.2023", kDefault), DT(2023, 12, 25));
  // StrToDate follows the settings in force. With the day first there is no month 25.
  EXPECT_EQ(TovDateTime::StrToDate(u"12/25/2023", kDefault), kDefault);
  // With month-first settings on top, the text refused just above can be read.
  const ov::ScopedFormatSettings us(ov::FormatSettings::ForLocale("en_US"));
  EXPECT_EQ(TovDateTime::StrToDate(u"12/25/2023", kDefault), DT(2023, 12, 25));
}

TEST_F(TovDateTimeReading, PackedForms) {
  // Fields are taken by position: eight digits of date, then two each for hour, minute and second.
  // Whatever follows is dropped, so the 999 adds no milliseconds. A time field that is no number
  // counts as 0, which turns "xx30" into 00:30, whereas month 00 or hour 25 raises.
  EXPECT_EQ(TovDateTime::StrToDateTime_YYYYMMDDHHNNSS(u"20231225"), DT(2023, 12, 25));
  EXPECT_EQ(Show(TovDateTime::StrToDateTime_YYYYMMDDHHNNSS(u"20231225103045999")), Show(DT(2023, 12, 25, 10, 30, 45)));
  EXPECT_EQ(Show(TovDateTime::StrToDateTime_YYYYMMDDHHNNSS(u"20231225xx30")), Show(DT(2023, 12, 25, 0, 30)));
  EXPECT_THROW(TovDateTime::StrToDateTime_YYYYMMDDHHNNSS(u"20230015120000"), EConvertError);
  EXPECT_THROW(TovDateTime::StrToDateTime_YYYYMMDDHHNNSS(u"20231225250000"), EConvertError);

  EXPECT_EQ(TovDateTime::StrToDateTime_YYYYMMDD(u"20231225"), DT(2023, 12, 25));
  // The seventh digit alone makes day 2. With only six digits there is no day left and the call
  // raises, while text after the eighth digit is ignored.
  EXPECT_EQ(TovDateTime::StrToDateTime_YYYYMMDD(u"2023122"), DT(2023, 12, 2));
  EXPECT_EQ(TovDateTime::StrToDateTime_YYYYMMDD(u"20231225 trailing"), DT(2023, 12, 25));
  for (const char16_t* bad : {u"", u"202312", u"2023AB25", u"20231232"}) {
    EXPECT_THROW(TovDateTime::StrToDateTime_YYYYMMDD(bad), EConvertError) << ov::StringToUtf8(bad);
  }
}

// --- Time stamps ------------------------------------------------------------------------

TEST_F(TovDateTimeStamps, BothTextFormsOfOneMoment) {
  // A stamp counts days so that 0001-01-01 is day 1, which puts it 693594 ahead of the date value:
  // 45285 + 693594 = 738879. The time is in milliseconds, 10.5 * 3600000 = 37800000. The flag
  // picks hex fields ending in "h" or decimal fields led by "#".
  const TDateTime moment = DT(2023, 12, 25, 10, 30);
  EXPECT_EQ(TovDateTime::DateTimeToTimeStampStr(moment, false), "000B463Fh0240C840h");
  EXPECT_EQ(TovDateTime::DateTimeToTimeStampStr(moment, true), "#738879#37800000");
  for (const char16_t* text : {u"000B463Fh0240C840h", u"#738879#37800000", u"  #738879#37800000\t"}) {
    TTimeStamp stamp;
    EXPECT_TRUE(TovDateTime::StrToTimeStamp(text, stamp));
    EXPECT_EQ(stamp.Date, 738879);
    EXPECT_EQ(stamp.Time, 37800000);
    EXPECT_EQ(TovDateTime::TimeStampStrToDateTime(text), moment);
  }
  // Time is the first member of the struct and Date the second, while the text puts the date
  // first. A day of -1 is therefore written as FFFFFFFF in front, and reading must bring the sign
  // back.
  EXPECT_EQ(TovDateTime::TimeStampToStr(TTimeStamp{0, -1}, false), "FFFFFFFFh00000000h");
  TTimeStamp negative;
  EXPECT_TRUE(TovDateTime::StrToTimeStamp(u"FFFFFFFFh00000000h", negative));
  EXPECT_EQ(negative.Date, -1);
}

TEST_F(TovDateTimeStamps, ValuesSurviveBothForms) {
  // Covers the first and last day of the supported range and values on either side of day 0.
  for (const TDateTime value : {DT(2023, 12, 25, 10, 30, 15, 250), DT(1, 1, 1), DT(9999, 12, 31, 23, 59, 59, 999), 0.5,
                                -1.25, DT(1850, 6, 1, 6)}) {
    for (const bool compMode : {false, true}) {
      const AnsiString text = TovDateTime::DateTimeToTimeStampStr(value, compMode);
      EXPECT_EQ(Show(TovDateTime::TimeStampStrToDateTime(ov::AnsiToString(text))), Show(value)) << text;
    }
  }
}

TEST_F(TovDateTimeStamps, OtherTextsAreReadAsDates) {
  // Texts in neither stamp form are read as dates. If that fails too, the answer is still true
  // with day 693594, the stamp of date value 0. "#0#0" is well formed and so reads as true,
  // although day 0 is no valid date; only turning it into a date raises.
  struct Case {
    const char16_t* Text;
    bool Result;
    std::int32_t Date, Time;
  } cases[] = {
      {u"xyz", true, 693594, 0},  // nothing reads it: day 0
      {u"2023-12-25 10:30:00", true, 738879, 37800000},
      {u"25.12.2023", true, 738879, 0},
      {u"#0#0", true, 0, 0},
      // The rest after the second "#" is no number and holds an invalid stamp.
      {u"#5#x#0#0", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts from values no row expects, so a reader that leaves the stamp untouched is noticed.
    TTimeStamp stamp{1, 1};
    EXPECT_EQ(TovDateTime::StrToTimeStamp(c.Text, stamp), c.Result) << ov::StringToUtf8(c.Text);
    EXPECT_EQ(stamp.Date, c.Date) << ov::StringToUtf8(c.Text);
    EXPECT_EQ(stamp.Time, c.Time) << ov::StringToUtf8(c.Text);
  }
  EXPECT_THROW(TovDateTime::TimeStampStrToDateTime(u"#0#0"), EConvertError);
  // A day has 86400000 ms, so the largest valid time is 86399999.
  EXPECT_THROW(TovDateTime::TimeStampStrToDateTime(u"#738879#86400000"), EConvertError);
  EXPECT_EQ(TovDateTime::TimeStampStrToDateTime(u"xyz"), 0);
}

TEST_F(TovDateTimeStamps, PresentTimeStamps) {
  FClock.SetWall(Utc(2026, 3, 15, 12, 0, 5, 123));
  EXPECT_EQ(TovDateTime::CreateTimeStampStr(), u"20260315120005123");
  EXPECT_EQ(TovDateTime::CreateGMTTimeStampStr(), u"20260315120005123");
  // In mid-March Berlin is still on winter time, one hour ahead of UTC, so only the local stamp
  // moves from 12 to 13.
  const ScopedTimeZone berlin("Europe/Berlin");
  EXPECT_EQ(TovDateTime::CreateTimeStampStr(), u"20260315130005123");
  EXPECT_EQ(TovDateTime::CreateGMTTimeStampStr(), u"20260315120005123");
}

// --- ISO texts ----------------------------------------------------------------------------

TEST_F(TovDateTimeISO, Writing) {
  // Midnight leaves out the time and day 0 leaves out the date, so 0.5 is written as the bare
  // time. With both parts present the text gets the "T", milliseconds and a closing "Z".
  EXPECT_EQ(TovDateTime::DateTimeToISO8601Str(DT(2023, 12, 25)), u"2023-12-25");
  EXPECT_EQ(TovDateTime::DateTimeToISO8601Str(0.5), u"12:00:00");
  EXPECT_EQ(TovDateTime::DateTimeToISO8601Str(DT(2023, 12, 25, 10, 30, 0, 250)), u"2023-12-25T10:30:00.250Z");
  EXPECT_EQ(TovDateTime::DateTimeToISOStr(DT(2023, 12, 25, 10, 30, 5)), u"2023-12-25 10:30:05");
}

TEST_F(TovDateTimeISO, StoredFormsKeepTheirSeparatorsWhateverTheLocale) {
  // In a picture ":" and "/" stand for the separators of the current settings. The stored forms
  // must not take them over, or a text written under one locale could not be read under another.
  ov::FormatSettings dotted;
  dotted.TimeSeparator = u'.';
  dotted.DateSeparator = u'/';
  const ov::ScopedFormatSettings pinned(dotted);
  const TDateTime moment = DT(2023, 12, 25, 10, 30, 0, 250);
  EXPECT_EQ(TovDateTime::DateTimeToISOStr(moment), u"2023-12-25 10:30:00");
  EXPECT_EQ(TovDateTime::DateTimeToISO8601Str(moment), u"2023-12-25T10:30:00.250Z");
  EXPECT_EQ(TovDateTime::DateTimeToISO8601Str(0.5), u"12:00:00");
  // Texts for people do follow the locale.
  EXPECT_EQ(FormatDateTime(u"dd/mm hh:nn", moment), u"25/12 10.30");
}

TEST_F(TovDateTimeISO, Reading) {
  // An offset is taken off to reach UTC: 10:30+01:00 becomes 09:30, 10:30-0230 becomes 13:00, and
  // 00:30+02 falls on the day before. It may be written with a colon, without one, or as hours
  // only. Anything left over after the offset makes the whole text invalid.
  struct Case {
    const char16_t* Text;
    TDateTime Expected;
  } cases[] = {
      // A fraction is part of a second: ".5" is 500 ms.
      {u"10:30:15.5", EncodeTime(10, 30, 15, 500)},
      {u"10:30:15.25", EncodeTime(10, 30, 15, 250)},
      {u"10:30:15.0421", EncodeTime(10, 30, 15, 42)},
      {u"10:30", EncodeTime(10, 30, 0, 0)},
      {u"2023-12-25T10:30:00+01:00", DT(2023, 12, 25, 9, 30)},
      {u"2023-12-25T10:30:00Z", DT(2023, 12, 25, 10, 30)},
      {u"2023-12-25T10:30:00", DT(2023, 12, 25, 10, 30)},
      {u"2023-12-25T10:30:00.5-0230", DT(2023, 12, 25, 13, 0, 0, 500)},
      {u"2023-12-25T00:30+02", DT(2023, 12, 24, 22, 30)},
      {u"2023-12-25 10:30:00", DT(2023, 12, 25, 10, 30)},
      {u"2023-12-25", DT(2023, 12, 25)},
      {u"abc", 0},
      {u"", 0},
      {u"10:30:15.x", 0},
      {u"2023-12-25T10:30:00+01:00 extra", 0},
      {u"2023-02-30T10:30:00Z", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(TovDateTime::ISO8601ToDateTime(c.Text, false)), Show(c.Expected)) << ov::StringToUtf8(c.Text);
  }
  // With true a text that cannot be read raises; with false, as in the table above, it gives 0.
  EXPECT_THROW(TovDateTime::ISO8601ToDateTime(u"abc", true), EConvertError);
  EXPECT_THROW(TovDateTime::ISO8601ToDateTime(u"10:30:15.x", true), EConvertError);

  // One value for each form the writer can choose: date only, both parts, and time only. Each must
  // come back unchanged.
  for (const TDateTime value : {DT(2023, 12, 25), DT(2023, 12, 25, 10, 30, 0, 250), EncodeTime(23, 59, 59, 0)}) {
    EXPECT_EQ(Show(TovDateTime::ISO8601ToDateTime(TovDateTime::DateTimeToISO8601Str(value), true)), Show(value));
  }
}

// --- GMT, present time ----------------------------------------------------------------------

TEST_F(TovDateTimeGMT, ConversionsUseTheOffsetOfTheirOwnInstant) {
  const ScopedTimeZone berlin("Europe/Berlin");
  // The clock's season must not matter.
  for (const auto wall : {Utc(2026, 1, 15, 12), Utc(2026, 7, 15, 12)}) {
    FClock.SetWall(wall);
    // Berlin is two hours ahead of UTC in July and one in December. An offset taken from the
    // present moment would get half of these lines wrong.
    EXPECT_EQ(Show(TovDateTime::LocaleDateTimeToGMT(DT(2023, 7, 1, 12))), Show(DT(2023, 7, 1, 10)));
    EXPECT_EQ(Show(TovDateTime::LocaleDateTimeToGMT(DT(2023, 12, 25, 12))), Show(DT(2023, 12, 25, 11)));
    EXPECT_EQ(Show(TovDateTime::GMTToLocaleDateTime(DT(2023, 7, 1, 10))), Show(DT(2023, 7, 1, 12)));
    EXPECT_EQ(Show(TovDateTime::GMTToLocaleDateTime(DT(2023, 12, 25, 11))), Show(DT(2023, 12, 25, 12)));
  }
  // Across the change to summer time on 2023-03-26 at 02:00 (01:00 UTC).
  struct Case {
    // The first two rows are neighbours: 01:59:59.999 less one hour and 03:00 less two hours lie
    // one millisecond apart in UTC.
    TDateTime Local, Utc;
  } spring[] = {
      {DT(2023, 3, 26, 1, 59, 59, 999), DT(2023, 3, 26, 0, 59, 59, 999)},
      {DT(2023, 3, 26, 3), DT(2023, 3, 26, 1)},
      {DT(2023, 3, 26, 2, 30), DT(2023, 3, 26, 1, 30)},  // skipped hour: offset before the change
  };
  for (const Case& c : spring) EXPECT_EQ(Show(TovDateTime::LocaleDateTimeToGMT(c.Local)), Show(c.Utc));
  // Back to winter time on 2023-10-29 at 03:00 (01:00 UTC): 02:30 comes twice.
  EXPECT_EQ(Show(TovDateTime::GMTToLocaleDateTime(DT(2023, 10, 29, 0, 30))), Show(DT(2023, 10, 29, 2, 30)));
  // Both 00:30 and 01:30 UTC arrive at the same local time, so converting back cannot restore
  // both.
  EXPECT_EQ(Show(TovDateTime::GMTToLocaleDateTime(DT(2023, 10, 29, 1, 30))), Show(DT(2023, 10, 29, 2, 30)));
  // Before standard time, Berlin's zone data use local mean time, 53 minutes and 28 seconds ahead
  // of UTC.
  EXPECT_EQ(Show(TovDateTime::GMTToLocaleDateTime(DT(1850, 6, 1, 12))), Show(DT(1850, 6, 1, 12, 53, 28)));
}

TEST_F(TovDateTimeGMT, PresentTimeFollowsTheClockAndTheZone) {
  EXPECT_EQ(GetUTCBias(), 0);
  const ScopedTimeZone berlin("Europe/Berlin");
  struct Case {
    // The bias is in minutes and is UTC minus local time, hence negative east of Greenwich. The
    // first two rows are the seconds before and at the change to summer time, when local time
    // jumps from 01:59:59 to 03:00.
    ov::platform::WallTime Wall;
    int Bias;
    TDateTime Local;
  } cases[] = {
      {Utc(2023, 3, 26, 0, 59, 59), -60, DT(2023, 3, 26, 1, 59, 59)},
      {Utc(2023, 3, 26, 1), -120, DT(2023, 3, 26, 3)},
      {Utc(2023, 7, 1, 10, 0, 0, 250), -120, DT(2023, 7, 1, 12, 0, 0, 250)},
      {Utc(2023, 12, 31, 23, 30), -60, DT(2024, 1, 1, 0, 30)},
  };
  for (const Case& c : cases) {
    FClock.SetWall(c.Wall);
    EXPECT_EQ(GetUTCBias(), c.Bias) << Show(c.Local);
    EXPECT_EQ(Show(Now()), Show(c.Local));
    // Comparing by way of local time works because no case falls into the hour that occurs twice
    // in autumn.
    EXPECT_EQ(Show(TovDateTime::GMTNow()), Show(TovDateTime::LocaleDateTimeToGMT(c.Local)));
  }
  // The clock still stands at the last case, 23:30 UTC on New Year's Eve, which in Berlin is
  // already 00:30 of the next year.
  EXPECT_EQ(Date(), DT(2024, 1, 1));
  EXPECT_EQ(Show(Time()), Show(EncodeTime(0, 30, 0, 0)));
}

TEST_F(TovDateTimeGMT, TickCountComesFromTheClock) {
  // The counter has 32 bits and wraps: FFFFFFF0 plus 20 hex is 10 hex. Code that measures spans
  // has to subtract unsigned values.
  FClock.SetTicks(0xFFFFFFF0u);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  FClock.Advance(milliseconds(0x20));
  EXPECT_EQ(GetTickCount(), 0x10u);
}

// --- Durations ----------------------------------------------------------------------------------

TEST_F(TovDateTimeDurations, ClockTexts) {
  // The day part appears from one full day on: 90061 is 86400 + 3661, hence "1 day 01:01:01".
  // Below zero each field that is not zero carries its own minus sign. The last row is the largest
  // value the parameter can hold.
  struct Case {
    std::int32_t Seconds;
    const char* Text;
  } cases[] = {
      {3725, "01:02:05"},  {90061, "1 day 01:01:01"}, {200000, "2 days 07:33:20"},
      {-3661, "-1:-1:-1"}, {0, "00:00:00"},           {-90061, "-1:-1:-1"},
      {-59, "00:00:-59"},  {86400, "1 day 00:00:00"}, {2147483647, "24855 days 03:14:07"},
  };
  for (const Case& c : cases) EXPECT_EQ(TovDateTime::SecToTimeExt(c.Seconds), c.Text) << c.Seconds;
}

TEST_F(TovDateTimeDurations, Words) {
  // Parts that are zero are left out, "and" stands before the last part and commas between the
  // others, so 0 seconds give an empty text. 90000 is 86400 + 3600, one day and one hour. The
  // parameter is unsigned, and the last row is its maximum.
  struct Case {
    std::uint32_t Seconds;
    const char* Text;
  } cases[] = {
      {3661, "1 hour, 1 minute and 1 second"},
      {90000, "1 day and 1 hour"},
      {120, "2 minutes"},
      {0, ""},
      {86401, "1 day and 1 second"},
      {172800, "2 days"},
      {93784, "1 day, 2 hours, 3 minutes and 4 seconds"},
      {4294967295u, "49710 days, 6 hours, 28 minutes and 15 seconds"},
  };
  for (const Case& c : cases) EXPECT_EQ(TovDateTime::SecToLangTime(c.Seconds), c.Text) << c.Seconds;
}

// --- Locale pictures and formatting ----------------------------------------------------------------

TEST_F(TovDateTimeLocale, ShortDateFormatOfALocale) {
  // Without an argument the picture comes from the pinned settings.
  EXPECT_EQ(TovDateTime::ShortDateFormat(), u"dd.MM.yyyy");
  // The two-letter code, either three-letter ISO code, a locale name and the Windows abbreviation
  // all lead to a row, in upper or lower case.
  for (const char16_t* german : {u"de", u"DE", u"GER", u"deu", u"de-DE", u"DEA"}) {
    EXPECT_EQ(TovDateTime::ShortDateFormat(german), u"dd.MM.yyyy") << ov::StringToUtf8(german);
  }
  // EN finds the English row with id 0809 before the United States row.
  EXPECT_EQ(TovDateTime::ShortDateFormat(u"EN"), u"dd/MM/yyyy");
  EXPECT_EQ(TovDateTime::ShortDateFormat(u"en-US"), u"M/d/yyyy");
  EXPECT_EQ(TovDateTime::ShortDateFormat(u"ENU"), u"M/d/yyyy");
  // ES alone matches what Argentina's locale gives.
  EXPECT_EQ(TovDateTime::ShortDateFormat(u"ES"), TovDateTime::ShortDateFormat(u"es-AR"));

  try {
    TovDateTime::ShortDateFormat(u"xx");
    // Without this line a call that returns normally would pass the test. The message shows the
    // code in upper case although it was given in lower case.
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"LCID for locale XX not found!");
  }
  // A code without a language id is not found either.
  EXPECT_THROW(TovDateTime::ShortDateFormat(u"AFR"), Exception);

  // Only "/" changes: the caller's letters stay as written.
  const struct {
    // A separator of 0 leaves the slash in place, and text in quotes is kept.
    const char16_t* Picture;
    Char Separator;
    const char16_t* Expected;
  } records[] = {
      {u"dd/mm/yyyy", u'.', u"dd.mm.yyyy"},
      {u"dd/mm/yyyy", u'-', u"dd-mm-yyyy"},
      {u"yyyy/MM/dd", u'.', u"yyyy.MM.dd"},
      {u"d/m/yy \"m\"", u'/', u"d/m/yy \"m\""},
      {u"dd/mm/yyyy", 0, u"dd/mm/yyyy"},
  };
  for (const auto& r : records) {
    ov::FormatSettings settings;
    settings.ShortDateFormat = r.Picture;
    settings.DateSeparator = r.Separator;
    EXPECT_EQ(TovDateTime::ShortDateFormat(settings), r.Expected) << ov::StringToUtf8(r.Picture);
  }
}

TEST_F(TovDateTimeLocale, FormatDateTimePictures) {
  const TDateTime moment = DT(2023, 12, 25, 15, 5, 9, 7);
  // Directly after the hours "mm" means minutes, so "hh:mm" gives 15:05, while in "dd.mm.yy" it is
  // the month. AMPM or a/p switches to the 12-hour clock, single letters are not padded with
  // zeros, and quoted text is copied as it is.
  struct Case {
    const char16_t* Picture;
    const char16_t* Text;
  } cases[] = {
      {u"dddd, d. mmmm yyyy", u"Montag, 25. Dezember 2023"},
      {u"ddd dd.mm.yy", u"Mo 25.12.23"},
      {u"mmm", u"Dez"},
      {u"hh:mm", u"15:05"},
      {u"h:nn AMPM", u"3:05 PM"},
      {u"hh:nn a/p", u"03:05 p"},
      {u"yyyymmddhhnnsszzz", u"20231225150509007"},
      {u"s.z", u"9.7"},
      {u"\"Uhr\" hh 'd'", u"Uhr 15 d"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.Picture, moment), c.Text) << ov::StringToUtf8(c.Picture);
  // Day and month names come from the settings, so the same moment now gives English words.
  const ov::ScopedFormatSettings us(ov::FormatSettings::ForLocale("en_US"));
  EXPECT_EQ(FormatDateTime(u"dddd d mmm", moment), u"Monday 25 Dec");
}

// --- Calendar ---------------------------------------------------------------------------------------

TEST_F(TovDateTimeCalendar, WeekToDate) {
  struct Case {
    // The result is the Monday of the ISO week, where week 1 is the one containing 4 January; week
    // 1 of 2026 therefore starts in 2025. Week 0 is the week before that. Week 53 of 2023, a year
    // of 52 weeks, runs on into 2024, and week 54 of 2021 gives the same Monday as week 0 would.
    int Week, Year;
    TDateTime Monday;
  } cases[] = {
      {1, 2021, DT(2021, 1, 4)},   {52, 2023, DT(2023, 12, 25)}, {53, 2020, DT(2020, 12, 28)},
      {0, 2023, DT(2022, 12, 26)}, {54, 2021, DT(2020, 12, 28)}, {1, 2026, DT(2025, 12, 29)},
      {53, 2023, DT(2024, 1, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(TovDateTime::WeekToDate(c.Week, c.Year)), Show(c.Monday)) << c.Week << "/" << c.Year;
    // Tests the table and not the function: days count from Sunday as 1, so a Monday must give 2.
    EXPECT_EQ(DayOfWeek(c.Monday), 2);
  }
  // Years outside 1 to 9999 raise.
  EXPECT_THROW(TovDateTime::WeekToDate(1, 0), EConvertError);
  EXPECT_THROW(TovDateTime::WeekToDate(1, 10000), EConvertError);
}

TEST_F(TovDateTimeCalendar, UnixTimes) {
  EXPECT_EQ(TovDateTime::UnixTimeToDateTime(0), DT(1970, 1, 1));
  // Large numbers are taken as milliseconds and smaller ones as seconds, so this value and the
  // next name the same moment.
  EXPECT_EQ(Show(TovDateTime::UnixTimeToDateTime(1700000000000)), Show(DT(2023, 11, 14, 22, 13, 20)));
  EXPECT_EQ(Show(TovDateTime::UnixTimeToDateTime(1700000000)), Show(DT(2023, 11, 14, 22, 13, 20)));
  // Twelve digits still count as seconds. The result is some 11.6 million days, far beyond the
  // year 9999, so it is compared as a number and not through Show.
  EXPECT_EQ(TovDateTime::UnixTimeToDateTime(999999999999), 999999999999 / 86400.0 + 25569);
  EXPECT_EQ(TovDateTime::UnixTimeToDateTime(-86400), DT(1969, 12, 31));
}

TEST_F(TovDateTimeCalendar, QuarterOfThePresentDate) {
  // The months lie at the edges of the quarters: 3 closes the first, 4 opens the second, 9 closes
  // the third and 10 opens the fourth.
  for (const auto& [m, quarter] : {std::pair{1u, 1}, {3u, 1}, {4u, 2}, {9u, 3}, {10u, 4}, {12u, 4}}) {
    FClock.SetWall(Utc(2026, m, 15));
    EXPECT_EQ(TovDateTime::GetQuarter(), quarter) << m;
  }
}

TEST_F(TovDateTimeCalendar, TimeStampsOfValues) {
  // The fraction runs forward even below zero: -1.25 is day -1 plus a quarter of a day, so the
  // date is 693594 - 1 and the time 6 * 3600000.
  const TTimeStamp stamp = DateTimeToTimeStamp(-1.25);
  EXPECT_EQ(stamp.Date, 693593);
  EXPECT_EQ(stamp.Time, 21600000);
  EXPECT_EQ(DateTimeToTimeStamp(DT(1, 1, 1)).Date, 1);
  // The last two lie just outside the range: 2958466 is the day after 9999-12-31, and -693594
  // would give stamp day 0.
  for (const double bad : {1e300, -1e300, 2958466.0, -693594.0}) {
    EXPECT_THROW(DateTimeToTimeStamp(bad), EConvertError) << bad;
  }
  // No comparison holds for a value that is not a number, so a plain check against the two limits
  // would let it through.
  EXPECT_THROW(DateTimeToTimeStamp(std::nan("")), EConvertError);
}

// --- Weekdays -----------------------------------------------------------------------------------------

TEST_F(TovDateTimeWeekdays, DayNumbersFromNames) {
  // German and English names match in any case, and a beginning is enough. If it fits several
  // days, the first counted from Sunday wins: "S" is Sunday, 1, and "T" is Tuesday, 3, while "Th"
  // is Thursday, 5. A text longer than the name, an unknown name or an empty one gives 0.
  struct Case {
    const char* Name;
    int Day;
  } cases[] = {
      {"Mo", 2}, {"Di", 3},      {"Mi", 4},      {"S", 1},         {"Sa", 7},     {"So", 1},
      {"T", 3},  {"Th", 5},      {"Samstag", 7}, {"Montag", 2},    {"monday", 2}, {"DONNERSTAG", 5},
      {"", 0},   {"Sunday1", 0}, {"lundi", 0},   {"Mittwochs", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TovDateTime::GetDayNumberFromStr(c.Name), c.Day) << c.Name;
}

TEST_F(TovDateTimeWeekdays, TodayFollowsTheLocalDate) {
  // 2026-03-15 12:00 UTC is a Sunday.
  for (const char* name : {"So", "Sunday", "sonntag"}) EXPECT_TRUE(TovDateTime::StrIsToday(name)) << name;
  // Unknown and empty names have day number 0, which no weekday has, so they are never today.
  for (const char* name : {"Mo", "", "xyz"}) EXPECT_FALSE(TovDateTime::StrIsToday(name)) << name;
  // 23:30 UTC on Sunday is already Monday in Berlin.
  FClock.SetWall(Utc(2026, 3, 15, 23, 30));
  const ScopedTimeZone berlin("Europe/Berlin");
  EXPECT_TRUE(TovDateTime::StrIsToday("Montag"));
}

}  // namespace
