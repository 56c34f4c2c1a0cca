/*
 * Tests how TovStrings picks dates out of running text and makes them comparable. GetAllDatesW
 * collects lower-case date texts by patterns that depend on the country; the cleaning calls read
 * such pieces day first and give year-month-day texts or TDateTime values, from which the newest
 * and oldest calls choose. Those later stages mostly get hand-made lists here, so that damaged
 * pieces can be tried too. The fixture fixes zone and clock because the future filters compare
 * with the current time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/system/ovDateTime.h"
#include "base/text/ovStrings.h"
#include "textanalysis/ovTextAnalysisTestSupport.h"
#include "platform/ovClock.h"
#include "support/ovScopedEnv.h"
#include "support/ovTestTime.h"

namespace {

using ov::test::Items;
using ov::test::ListOf;
using ov::test::U8;

std::vector<String> Found(StringView content, StringView country, bool withoutNames = false) {
  TStringList list;
  TovStrings::GetAllDatesW(content, country, withoutNames, list);
  return Items(list);
}

// Today is 2021-06-15 12:00 in UTC for every test here.
class DateFinding : public ::testing::Test {
 protected:
  // Declared before the clock, so it is set up first and taken down last: members are built in
  // order and destroyed in reverse.
  ov::test::ScopedTimeZone Zone{"UTC"};
  // Noon lies clear of both midnights: 2021-06-15 00:00 is already past and 2021-06-16 00:00 still
  // to come, which FilterByToday relies on.
  ov::platform::ScopedFakeClock Clock{ov::test::Utc(2021, 6, 15, 12)};
};

TEST_F(DateFinding, FindsDatesByCountry) {
  struct Case {
    StringView content, country;
    bool withoutNames;
    std::vector<String> want;
  };
  // With withoutNames set, month names become numbers and blanks are dropped: "3. märz 2020" gives
  // "3.03.2020". A German name brings a dot with its number, so "januar" inside "15-january-2020"
  // leaves "15-01.y-2020", while "maggio" gives a bare "05". Case and a trailing blank in the
  // country do not matter, as "ES " shows.
  const Case cases[] = {
      {u"Am 3. März 2020", u"de", false, {u"3. märz 2020"}},
      {u"Am 3. März 2020", u"de", true, {u"3.03.2020"}},
      {u"am 12.03.2020 und 1/2/99", u"de", false, {u"12.03.2020", u"1/2/99"}},
      {u"12.03.2020", u"us", false, {u"12.03.20"}},  // the year-first piece fails, the two-digit one wins
      {u"2020-03-12", u"us", false, {u"2020-03-12"}},
      {u"15-january-2020", u"en", true, {u"15-01.y-2020"}},  // "januar" is rewritten first
      {u"15-January-2020", u"en", false, {u"15-january-2020"}},
      {u"le 4-mars-2019", u"fr", true, {u"4-03-2019"}},
      {u"il 5-maggio-2018", u"it", true, {u"5-05-2018"}},
      {u"il 5-maggio 2018", u"it", true, {u"5-052018"}},  // blanks go after the rewriting
      {u"el 6-enero-2017", u"ES ", true, {u"6-01-2017"}},
      {u"el 6-junio-2017", u"es", true, {u"6-06.o-2017"}},  // "juni" of the German names comes first
      {u"12.03.2020", u"xx", false, {u"12.03.2020", u"12.03.2020"}},  // two fallback patterns find it
      {u"3 März 2020", u"", false, {u"3 märz 2020"}},
      {u"", u"de", false, {}},
      {u"no date here 12.2020", u"de", false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Found(c.content, c.country, c.withoutNames), c.want) << U8(c.content);
}

TEST_F(DateFinding, HashedListGetsPairs) {
  THashedStringList list;
  TovStrings::GetAllDatesW(u"Am 3. März 2020, am 4.5.2021", u"de", true, list);
  EXPECT_EQ(Items(list), (std::vector<String>{u"3. märz 2020=3.03.2020", u"4.5.2021=4.5.2021"}));
  THashedStringList clean;
  TovStrings::GetCleanDateHashedStringList(TFUTURE_TYPE::OLD_AND_FUTURE, list, clean);
  EXPECT_EQ(Items(clean), (std::vector<String>{u"3. märz 2020=2020-03-03", u"4.5.2021=2021-05-04"}));
  // The flag tells how the values are written: false for pairs as found, true for values already
  // in year-month-day form. Both routes must reach the same date.
  EXPECT_EQ(TovStrings::GetNewestDate(TFUTURE_TYPE::OLD_AND_FUTURE, false, list), EncodeDate(2021, 5, 4));
  EXPECT_EQ(TovStrings::GetNewestDate(TFUTURE_TYPE::OLD_AND_FUTURE, true, clean), EncodeDate(2021, 5, 4));
}

TEST_F(DateFinding, CleaningSplitsAndReadsYears) {
  const ListOf found({u"1.2.98", u"1.2.70", u"1.2.71", u"12/03.2020", u"2020-03-12", u"5-6-2020", u"x", u"1.2.3.4"});
  TStringList clean;
  TovStrings::GetCleanDateWideStringList(TFUTURE_TYPE::OLD_AND_FUTURE, found, clean);
  // Sorted, duplicates ignored; the text of pieces that make no date is kept.
  EXPECT_EQ(Items(clean),
            (std::vector<String>{u"1971-02-01", u"1998-02-01", u"2012-03-2020", u"2020-06-05", u"2070-02-01"}));
  EXPECT_TRUE(clean.Sorted());

  // Unlike the cleaned list, the values keep the order of the input and carry a 0 for
  // "2020-03-12", which has three parts but makes no date.
  const TDateTimes dates = TovStrings::GetCleanDates(TFUTURE_TYPE::OLD_AND_FUTURE, found);
  EXPECT_EQ(dates, (TDateTimes{EncodeDate(1998, 2, 1), EncodeDate(2070, 2, 1), EncodeDate(1971, 2, 1), 0,
                               EncodeDate(2020, 6, 5)}));
  EXPECT_TRUE(TovStrings::GetCleanDates(TFUTURE_TYPE::OLD_AND_FUTURE, TStringList()).empty());
}

TEST_F(DateFinding, FilterByToday) {
  const ListOf found({u"14.06.2021", u"15.06.2021", u"16.06.2021", u"2020-03-12"});
  // GetCleanDates keeps today (up to Now); the date 0 of a bad text counts as past.
  EXPECT_EQ(TovStrings::GetCleanDates(TFUTURE_TYPE::NOT_IN_FUTURE, found),
            (TDateTimes{EncodeDate(2021, 6, 14), EncodeDate(2021, 6, 15), 0}));
  EXPECT_EQ(TovStrings::GetCleanDates(TFUTURE_TYPE::IN_FUTURE, found), TDateTimes{EncodeDate(2021, 6, 16)});
  // A filter value other than the named ones drops nothing: four entries come back, the 0
  // included.
  EXPECT_EQ(TovStrings::GetCleanDates(static_cast<TFUTURE_TYPE>(7), found).size(), 4u);

  TStringList past, future;
  TovStrings::GetCleanDateWideStringList(TFUTURE_TYPE::NOT_IN_FUTURE, found, past);
  EXPECT_EQ(Items(past), (std::vector<String>{u"2012-03-2020", u"2021-06-14", u"2021-06-15"}));
  TovStrings::GetCleanDateWideStringList(TFUTURE_TYPE::IN_FUTURE, found, future);
  EXPECT_EQ(Items(future), std::vector<String>{u"2021-06-16"});

  // The filter acts before the choice: the 16th is the newest of all, yet here the 15th wins.
  EXPECT_EQ(TovStrings::GetNewestDate(TFUTURE_TYPE::NOT_IN_FUTURE, found), EncodeDate(2021, 6, 15));
  EXPECT_EQ(TovStrings::GetNewestDate(TFUTURE_TYPE::OLD_AND_FUTURE, found), EncodeDate(2021, 6, 16));
  EXPECT_EQ(TovStrings::GetOldestDate(TFUTURE_TYPE::IN_FUTURE, found), EncodeDate(2021, 6, 16));

  THashedStringList pairs;
  for (StringView e : {u"a=2021-06-14", u"b=2021-06-16", u"c=no date"}) pairs.Add(e);
  EXPECT_EQ(TovStrings::GetNewestDate(TFUTURE_TYPE::NOT_IN_FUTURE, true, pairs), EncodeDate(2021, 6, 14));
  EXPECT_EQ(TovStrings::GetNewestDate(TFUTURE_TYPE::IN_FUTURE, true, pairs), EncodeDate(2021, 6, 16));
}

TEST_F(DateFinding, NewestAndOldest) {
  const ListOf found({u"01.05.2020", u"31.12.2019"});
  EXPECT_EQ(TovStrings::GetNewestDate(TFUTURE_TYPE::OLD_AND_FUTURE, found), EncodeDate(2020, 5, 1));
  EXPECT_EQ(TovStrings::GetOldestDate(TFUTURE_TYPE::OLD_AND_FUTURE, found), EncodeDate(2019, 12, 31));
  EXPECT_EQ(TovStrings::GetNewestDate(TFUTURE_TYPE::OLD_AND_FUTURE, TStringList()), 0);
  EXPECT_EQ(TovStrings::GetOldestDate(TFUTURE_TYPE::OLD_AND_FUTURE, TStringList()), 0);
  THashedStringList none;
  EXPECT_EQ(TovStrings::GetNewestDate(TFUTURE_TYPE::OLD_AND_FUTURE, false, none), 0);
}

// A found text that is no date sorts among the dates as text ('2012-03-2020',
// '2099-13-45'); it must neither be taken for another date nor hide the
// valid ones.
TEST_F(DateFinding, InvalidDatesDoNotSpoilNewestAndOldest) {
  // Cleaned, these sort as 2012-03-2020, 2018-12-31, 2019-05-01, 2099-13-45. Both ends are
  // invalid, so taking the first or last entry unchecked would fail; the right answers lie one
  // step inward.
  const ListOf found({u"2020-03-12", u"45.13.2099", u"01.05.2019", u"31.12.2018"});
  EXPECT_EQ(TovStrings::GetNewestDate(TFUTURE_TYPE::OLD_AND_FUTURE, found), EncodeDate(2019, 5, 1));
  EXPECT_EQ(TovStrings::GetOldestDate(TFUTURE_TYPE::OLD_AND_FUTURE, found), EncodeDate(2018, 12, 31));
  THashedStringList pairs;
  for (StringView e : {u"a=2020-03-12", u"b=45.13.2099", u"c=01.05.2019"}) pairs.Add(e);
  EXPECT_EQ(TovStrings::GetNewestDate(TFUTURE_TYPE::OLD_AND_FUTURE, false, pairs), EncodeDate(2019, 5, 1));
  // Only invalid ones: no date.
  EXPECT_EQ(TovStrings::GetNewestDate(TFUTURE_TYPE::OLD_AND_FUTURE, ListOf({u"45.13.2099"})), 0);
}

// A two-character year that is no number is passed over; the dates after it
// still count.
TEST_F(DateFinding, DamagedEntryDoesNotHideLaterOnes) {
  // The damaged piece stands in the middle, so a search that gave up at it would lose 3.4.2001. It
  // is left out altogether, without the 0 that an impossible day leaves.
  const ListOf found({u"1.2.2000", u"1.2.ab", u"3.4.2001"});
  EXPECT_EQ(TovStrings::GetCleanDates(TFUTURE_TYPE::OLD_AND_FUTURE, found),
            (TDateTimes{EncodeDate(2000, 2, 1), EncodeDate(2001, 4, 3)}));
  TStringList clean;
  TovStrings::GetCleanDateWideStringList(TFUTURE_TYPE::OLD_AND_FUTURE, found, clean);
  EXPECT_EQ(Items(clean), (std::vector<String>{u"2000-02-01", u"2001-04-03"}));
  EXPECT_EQ(TovStrings::GetNewestDate(TFUTURE_TYPE::OLD_AND_FUTURE, found), EncodeDate(2001, 4, 3));
}

}  // namespace
