#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/ovStrings.h"
#include "textanalysis/ovTextAnalysisTestSupport.h"

namespace {

using ov::test::Items;
using ov::test::U8;

TEST(TovStringsAbbreviations, GetAbbreviationList) {
  struct Case {
    StringView word;
    int minLength;
    bool dot;
    std::vector<String> want;
  };
  const Case cases[] = {
      // The consonant form 'Ann' equals the three-letter prefix and comes twice.
      {u"Anna", 1, false, {u"Ann", u"Ann", u"An", u"A"}},
      {u"Anna", 2, true, {u"Ann.", u"Ann.", u"An."}},
      {u"Müller", 3, false, {u"Muell", u"Mülle", u"Muel", u"Müll", u"Mllr", u"Mue", u"Mül"}},
      // A consonant form longer than the last prefix goes first.
      {u"Str", 1, false, {u"Str", u"St", u"S"}},
      {u"Anna", 5, false, {}},
      {u"", 1, false, {}},       // no word, no forms
      {u"aeiou", 1, false, {}},  // no consonant, no forms
  };
  for (const auto& c : cases) {
    TStringList list;
    TovStrings::GetAbbreviationList(c.word, c.minLength, c.dot, list);
    EXPECT_EQ(Items(list), c.want) << U8(c.word) << " " << c.minLength;
  }
}

TEST(TovStringsAbbreviations, GetAllCurrencies) {
  struct Case {
    StringView content;
    std::vector<String> want;
  };
  const Case cases[] = {
      {u"Preis 100 Euro oder 20 US$", {u"EUR", u"USD"}},
      {u"5 Dollar", {u"USD"}},
      // Long names give their code, not 'SCHWEIZER.CHF' and the like.
      {u"10 Schweizer Franken", {u"CHF"}},
      {u"3 Amerikanische Dollar", {u"USD"}},
      {u"7 Russischer Rubel, 8 Japanischer Yen, 9 Chinesischer Yuan", {u"RUB", u"JPY", u"CNY"}},
      {u"USD 1 und EUR 2", {u"EUR", u"USD"}},  // pattern order, not text order
      {u"4 € und 6 SFr", {u"EUR"}},           // "SFr" is upper-cased before the search
      {u"5 $ und 6 $", {u"USD", u"USD"}},
      {u"nothing", {}},
  };
  for (const auto& c : cases) {
    TStringList list;
    TovStrings::GetAllCurrencies(c.content, list);
    EXPECT_EQ(Items(list), c.want) << U8(c.content);
  }
  // Earlier entries are normalised with the new ones.
  TStringList list;
  list.Add(u"SCHWEIZER.FRANKEN");
  list.Add(u"YEN");
  TovStrings::GetAllCurrencies(u"Euro", list);
  EXPECT_EQ(Items(list), (std::vector<String>{u"CHF", u"JPY", u"EUR"}));
}

}  // namespace
