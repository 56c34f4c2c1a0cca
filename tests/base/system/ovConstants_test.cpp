/*
 * Checks the language table and the weekday names that lookups by code, id or day rely on. One
 * test states rules for the shape of each row, another pins single rows by number, because a
 * search from the top depends on which row comes first. Rows are counted from 1 throughout.
 */
#include "base/system/ovConstants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

// Takes row numbers from 1. Number 0 wraps around to a huge index, for which at() throws instead
// of reading outside the table.
const ov::LanguageRecord& Row(std::size_t number) { return ov::LanguageTable.at(number - 1); }

// Accepts exactly four digits with upper-case letters, so "041A" passes while "41A" and "041a" do
// not.
bool IsUpperHex(StringView s) {
  return s.size() == 4 &&
         std::all_of(s.begin(), s.end(), [](Char c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); });
}

TEST(ovConstantsLanguageTable, ShapeOfTheRows) {
  std::size_t withId = 0;
  for (std::size_t n = 1; n <= ov::LanguageCount; ++n) {
    const ov::LanguageRecord& r = Row(n);
    EXPECT_EQ(r.ShortCode.size(), 2u) << n;
    // The abbreviation and the id come together or not at all.
    EXPECT_EQ(r.WinAbbreviation.empty(), r.LanguageId.empty()) << n;
    if (!r.LanguageId.empty()) {
      ++withId;
      EXPECT_TRUE(IsUpperHex(r.LanguageId)) << n;
      EXPECT_EQ(r.WinAbbreviation.size(), 3u) << n;
    }
    // The first block holds languages by ISO 639-2 code; the second country
    // forms, each with a language id.
    if (n <= 172) {
      EXPECT_EQ(r.ISO639_2.size(), 3u) << n;
      if (n > 1) {
        // Strictly less, so the codes of this block are sorted and a duplicate fails as well. The
        // check on n keeps row 0 from being asked for.
        EXPECT_LT(Row(n - 1).ISO639_2, r.ISO639_2) << n;
      }
    } else {
      EXPECT_FALSE(r.LanguageId.empty()) << n;
    }
  }
  EXPECT_EQ(withId, 129u);
}

TEST(ovConstantsLanguageTable, RowsTheSearchesDependOn) {
  struct Case {
    std::size_t Number;
    const char16_t *Short, *Iso, *Alt, *Win, *Id;
  } cases[] = {
      {36, u"EN", u"ENG", u"", u"ENG", u"0809"},     {45, u"DE", u"GER", u"DEU", u"DEU", u"0407"},
      {128, u"HR", u"SCR", u"HRV", u"HRV", u"041A"}, {206, u"EN", u"", u"", u"ENU", u"0409"},
      {215, u"MK", u"MAC", u"MKD", u"MKI", u"042F"}, {217, u"DE", u"", u"", u"DEA", u"0C07"},
      {236, u"ES", u"", u"", u"ESS", u"2C0A"},       {31, u"CS", u"CZE", u"CES", u"", u""},
  };
  // EN stands in rows 36 and 206 and DE in rows 45 and 217, so of each pair a search from the top
  // meets id 0809 or 0407 first. An empty string means the field itself must be empty, as for the
  // id in row 31.
  for (const Case& c : cases) {
    const ov::LanguageRecord& r = Row(c.Number);
    EXPECT_EQ(r.ShortCode, c.Short) << c.Number;
    EXPECT_EQ(r.ISO639_2, c.Iso) << c.Number;
    EXPECT_EQ(r.ISO639_2Alt, c.Alt) << c.Number;
    EXPECT_EQ(r.WinAbbreviation, c.Win) << c.Number;
    EXPECT_EQ(r.LanguageId, c.Id) << c.Number;
  }
  // The blank at the end is part of the stored name.
  EXPECT_EQ(Row(173).Name, u"Afrikaans - South Africa ");
  EXPECT_EQ(Row(108).Name, u"Norwegian - Norway (Bokm\u00E5l)");
}

TEST(ovConstantsWeekDayNames, SundayFirst) {
  EXPECT_EQ(ov::WeekDayNames[0][ov::wdlEnglish], u"Sunday");
  EXPECT_EQ(ov::WeekDayNames[0][ov::wdlGerman], u"Sonntag");
  EXPECT_EQ(ov::WeekDayNames[6][ov::wdlGerman], u"Samstag");
  EXPECT_EQ(ov::WeekDayNames[1][ov::wdlItalian], u"luned\u00EC");
  for (const auto& day : ov::WeekDayNames) {
    for (const Char c : day[ov::wdlPolish]) EXPECT_LT(c, 0x80) << "Polish names are plain ASCII";
  }
}

}  // namespace
