/*
 * Checks the internal date class, both where its readers are stricter than the public ones and
 * where the two answer alike. The fixture sets the clock to noon UTC on 2026-03-15 and pins
 * default format settings, so the results that depend on the present day or the locale can be
 * repeated. The last test compares the two language tables row by row and the weekday tables as a
 * whole.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "base/crypto/internal/ovConstants.h"
#include "base/crypto/internal/ovDateTime.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"
#include "platform/ovClock.h"

namespace {

using Internal = ovInternal::TovDateTime;

// Readers hand this back when they fail. It stands for 1899-12-23, which no case expects, so a
// failure cannot pass for a parsed value.
constexpr TDateTime kDefault = -7;

class TovDateTimeInternal : public ::testing::Test {
 protected:
  ov::platform::ScopedFakeClock FClock{
      ov::platform::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 15) + std::chrono::hours(12))};
  ov::ScopedFormatSettings FSettings{ov::FormatSettings{}};
};

TEST_F(TovDateTimeInternal, PackedPicturesAreNotRewritten) {
  // The public reader takes this same text and picture as 2023-12-25; here eight bare digits fail
  // and only text with separators reads.
  EXPECT_EQ(Internal::StrToDateExt(u"20231225", {u"yyyymmdd"}, kDefault), kDefault);
  EXPECT_EQ(Internal::StrToDateExt(u"2023.12.25", {u"yyyymmdd"}, kDefault), EncodeDate(2023, 12, 25));
  // Without the rewrite the second picture still sees the text as it was.
  EXPECT_EQ(Internal::StrToDateExt(u"2023-1-5", {u"yyyymmdd", u"yyyy-mm-dd"}, kDefault), EncodeDate(2023, 1, 5));
  EXPECT_EQ(Internal::StrToTimeExt(u"123045", {u"hhnnss"}, kDefault), kDefault);
  EXPECT_EQ(Internal::StrToTimeExt(u"12:30:45", {u"hhnnss"}, kDefault), EncodeTime(12, 30, 45, 0));
  EXPECT_EQ(Internal::StrToDate_ISO(u"2023-12-25"), EncodeDate(2023, 12, 25));
}

TEST_F(TovDateTimeInternal, PackedDateTimeFieldsAreStrict) {
  EXPECT_EQ(Internal::StrToDateTime_YYYYMMDDHHNNSS(u"20231225103045"), EncodeDateTime(2023, 12, 25, 10, 30, 45, 0));
  // The public reader accepts eight digits alone as midnight and an hour of "xx" as 0. Here both
  // raise, as does month 00.
  for (const char16_t* bad : {u"20231225", u"20231225xx3045", u"20230015120000"}) {
    EXPECT_THROW(Internal::StrToDateTime_YYYYMMDDHHNNSS(bad), EConvertError) << ov::StringToUtf8(bad);
  }
}

TEST_F(TovDateTimeInternal, SharedOperationsAnswerAsThePublicClass) {
  const TDateTime moment = EncodeDateTime(2023, 12, 25, 10, 30, 0, 0);
  // Hex B463F is day 738879 and hex 240C840 is 37800000 ms, or 10:30, the same pair as in the
  // decimal form below.
  EXPECT_EQ(Internal::DateTimeToTimeStampStr(moment, false), "000B463Fh0240C840h");
  EXPECT_EQ(Internal::TimeStampStrToDateTime(u"#738879#37800000"), moment);
  EXPECT_THROW(Internal::TimeStampStrToDateTime(u"#0#0"), EConvertError);
  EXPECT_EQ(Internal::SecToLangTime(3661), "1 hour, 1 minute and 1 second");
  EXPECT_EQ(Internal::SecToTimeExt(90061), "1 day 01:01:01");
  EXPECT_EQ(Internal::ShortDateFormat(u"DEU"), u"dd.MM.yyyy");
  EXPECT_THROW(Internal::ShortDateFormat(u"xx"), Exception);
  EXPECT_EQ(Internal::GetDayNumberFromStr("Di"), 3);
  EXPECT_TRUE(Internal::StrIsToday("Sunday"));
  EXPECT_EQ(Internal::GetQuarter(), 1);
}

TEST_F(TovDateTimeInternal, TablesMatchThePublicOnes) {
  // Must stop the test on a mismatch, because the loop uses the public table's size to index the
  // internal one.
  ASSERT_EQ(ovInternal::LanguageTable.size(), ov::LanguageTable.size());
  for (std::size_t i = 0; i < ov::LanguageTable.size(); ++i) {
    const auto& a = ovInternal::LanguageTable[i];
    const auto& b = ov::LanguageTable[i];
    EXPECT_TRUE(a.ShortCode == b.ShortCode && a.ISO639_2 == b.ISO639_2 && a.ISO639_2Alt == b.ISO639_2Alt &&
                a.WinAbbreviation == b.WinAbbreviation && a.LanguageId == b.LanguageId)
        << "row " << i + 1;
  }
  EXPECT_EQ(ovInternal::WeekDayNames, ov::WeekDayNames);
}

}  // namespace
