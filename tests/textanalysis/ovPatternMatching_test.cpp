/*
 * Tests the TovStrings calls that search text with regular expressions, and some that count or
 * compare letters. The basic calls collect matches or report the first usable one, and a match
 * made of blanks alone does not count as usable. The calls for numbers, IDs and pattern elements
 * add rules of their own on separators, lengths and cutting. Two tests cover what the searches
 * share: a matching budget that bounds the work of one call, and compiled patterns that several
 * threads use at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "textanalysis/ovTextAnalysisTestSupport.h"
#include "support/ovRaises.h"

namespace {

using ov::test::Items;
using ov::test::ListOf;
using ov::test::U8;

TEST(TovStringsPatterns, GetAllRegExResults) {
  struct Case {
    StringView content, pattern;
    std::vector<String> want;
  };
  const Case cases[] = {
      {u"a1 b22 c333", u"[0-9]+", {u"1", u"22", u"333"}},
      {u"x  yz", u" ?[a-z]+", {u"x", u" yz"}},  // matches are kept untrimmed
      {u"a   b", u" +", {}},                     // blank-only matches are not usable
      {u"axxb", u"x*", {u"xx"}},                  // empty matches are stepped past
      {u"abc", u"ab|abc", {u"ab"}},               // the first alternative that matches wins
      {u"a\nb", u"a.b", {u"a\nb"}},               // "." takes a line break
      {u"ABC abc", u"abc", {u"abc"}},             // case-sensitive
      {u"aaaa", u"aa", {u"aa", u"aa"}},           // each search starts where the last match ended
      {u"Grüße", u"[üß]", {u"ü", u"ß"}},
      {u"", u"a", {}},
  };
  for (const auto& c : cases) {
    TStringList list;
    TovStrings::GetAllRegExResults(c.content, c.pattern, list);
    EXPECT_EQ(Items(list), c.want) << U8(c.content) << " / " << U8(c.pattern);
  }
  TAnsiStringList ansi;
  ansi.Add("first");
  // The literal is split after \xDF because a hex escape takes every hex digit that follows, and
  // the "e" would become part of it. "first" stays at index 0, so results are appended to what the
  // list holds.
  TovStrings::GetAllRegExResults(AnsiStringView("Gr\xFC\xDF" "e 1"), AnsiStringView("[\xFC\xDF]|[0-9]"), ansi);
  ASSERT_EQ(ansi.Count(), 4);
  EXPECT_EQ(ansi[1], "\xFC");
  EXPECT_EQ(ansi[2], "\xDF");
  EXPECT_EQ(ansi[3], "1");

  TStringList list;
  EXPECT_THROW(TovStrings::GetAllRegExResults(u"abc", u"([a-", list), Exception);
}

TEST(TovStringsPatterns, CheckRegularExpressionOnStr) {
  EXPECT_TRUE(TovStrings::CheckRegularExpressionOnStr(u"[0-9]+", u"ab1"));
  // The blanks do match, but alone they are not usable; in the next line the match also takes the
  // "b" and counts.
  EXPECT_FALSE(TovStrings::CheckRegularExpressionOnStr(u" +", u"a  b"));
  EXPECT_TRUE(TovStrings::CheckRegularExpressionOnStr(u" *b", u"a  b"));
  EXPECT_FALSE(TovStrings::CheckRegularExpressionOnStr(u"z", u""));
  EXPECT_THROW(TovStrings::CheckRegularExpressionOnStr(u"(", u"a"), Exception);
}

TEST(TovStringsPatterns, GetFirstRegExResultAndIndexFromList) {
  // The order of the patterns decides, not the place in the text: "ab" comes first in "ab 12", yet
  // "[0-9]+" at index 3 stands before "[a-z]+" and gives "12". The empty pattern, the one without
  // a match and the one that finds a lone blank are passed over. A negative start means 0; a start
  // past the end finds nothing.
  const ListOf patterns({u"", u"z+", u" ", u"[0-9]+", u"[a-z]+"});
  struct Case {
    int start;
    StringView want;
    int index;
  };
  const Case cases[] = {{0, u"12", 3}, {-5, u"12", 3}, {4, u"ab", 4}, {5, u"", -1}, {99, u"", -1}};
  for (const auto& c : cases) {
    // 77 is no valid index here, so the check shows that the call sets the index on failure as
    // well, to -1.
    int found = 77;
    EXPECT_EQ(TovStrings::GetFirstRegExResultAndIndexFromList(u"ab 12", patterns, c.start, found), c.want)
        << c.start;
    EXPECT_EQ(found, c.index) << c.start;
  }
  // Without a start argument the search begins at the first pattern, whatever value the index
  // variable brings in.
  int found = 77;
  EXPECT_EQ(TovStrings::GetFirstRegExResultAndIndexFromList(u"ab 12", patterns, found), u"12");
  EXPECT_EQ(found, 3);
  EXPECT_EQ(TovStrings::GetFirstRegExResultAndIndexFromList(u"--", patterns, found), u"");
  EXPECT_EQ(found, -1);
}

TEST(TovStringsPatterns, GetAllNumbers) {
  struct Case {
    StringView content;
    bool point, comma;
    std::vector<String> want;
  };
  const Case cases[] = {
      {u"costs 1.234,50 and 7.", true, true, {u"1.234,50", u"7"}},
      {u"costs 1.234,50 and 7.", true, false, {u"1.234", u"50", u"7"}},
      {u"costs 1.234,50 and 7.", false, false, {u"1", u"234", u"50", u"7"}},
      {u"3,,", false, true, {u"3,"}},  // only the last separator goes
      {u"no numbers", true, true, {}},
  };
  for (const auto& c : cases) {
    TStringList list;
    TovStrings::GetAllNumbers(c.content, c.point, c.comma, list);
    EXPECT_EQ(Items(list), c.want) << U8(c.content);
  }
  TStringList runs;
  // One number takes at most 201 characters; the 49 digits left of the 250 become an entry of
  // their own.
  TovStrings::GetAllNumbers(String(250, u'7'), false, false, runs);
  EXPECT_EQ(Items(runs), (std::vector<String>{String(201, u'7'), String(49, u'7')}));
}

TEST(TovStringsPatterns, GetAllIDs) {
  struct Case {
    StringView content, begin, end, ignore;
    int minLength, maxLength;
    std::vector<String> want;
  };
  // Lengths count the begin text but not the ignored characters: "AB-12-34" becomes "AB1234", six
  // characters, so a minimum of 6 takes it and 7 refuses it. Where an end text is given it must be
  // there: "X34" lacks the "Y" and is dropped.
  const Case cases[] = {
      {u"ref AB-12-34 end", u"AB", u"", u"-", 6, 10, {u"AB1234"}},
      {u"ref AB-12-34 end", u"AB", u"", u"-", 7, 10, {}},
      {u"AB12 AB-3-4-5-6", u"AB", u"", u"-", 4, 10, {u"AB12", u"AB3456"}},
      {u"X12Y X34", u"X", u"Y", u"", 1, 10, {u"X12Y"}},
      {u"id 1.2/3", u"id ", u"", u".,/", 1, 10, {u"id 123"}},  // commas only part the characters
      {u"nr 123456789", u"nr ", u"", u"", 1, 5, {}},          // too long
  };
  for (const auto& c : cases) {
    TStringList list;
    TovStrings::GetAllIDs(c.content, c.begin, c.end, c.ignore, c.minLength, c.maxLength, list);
    EXPECT_EQ(Items(list), c.want) << U8(c.content);
  }
  TStringList list;
  EXPECT_THROW(TovStrings::GetAllIDs(u"x", u"(", u"", u"", 1, 5, list), Exception);
}

TEST(TovStringsPatterns, GetFromRegularExpressionEx) {
  struct Case {
    int element;
    std::vector<String> want;
  };
  // Elements are the bracketed groups, counted from 1. The whole match is found first, then what
  // the groups before and after the wanted one match is cut off: for element 2, "AB123CD" loses
  // "AB" and "CD" and leaves "123".
  const Case cases[] = {
      {2, {u"123", u"7"}},
      {1, {u"AB", u"AB"}},  // no elements before: the prefix cuts nothing
      {3, {u"CD", u"CD"}},  // none after: the suffix cuts nothing
  };
  for (const auto& c : cases) {
    TStringList list;
    TovStrings::GetFromRegularExpressionEx(u"(AB)([0-9]+)(CD)", u"xx AB123CD yy AB7CD", c.element, 0, 0, list);
    EXPECT_EQ(Items(list), c.want) << c.element;
  }
  // Entries the list held before are cut as well.
  ListOf list({u"AB55CD"});
  TovStrings::GetFromRegularExpressionEx(AnsiStringView("(AB)([0-9]+)(CD)"), AnsiStringView("AB1CD"), 2, 0, 0, list);
  EXPECT_EQ(Items(list), (std::vector<String>{u"55", u"1"}));

  ov::test::ExpectRaises<Exception>(
      [] {
        TStringList l;
        TovStrings::GetFromRegularExpressionEx(u"(AB)([0-9]+)(CD)", u"AB1CD", 4, 0, 0, l);
      },
      "elementNo not found...");
}

// One matching budget for a call, however many patterns and start positions
// it runs through: a search that passes alone is refused when a list repeats
// it, and a backtracking pattern over a long text is refused at once.
TEST(TovStringsPatterns, OneMatchingBudgetPerCall) {
  constexpr std::string_view kRefused = "Regular expression error: match limit exceeded";
  // The pattern can split a run of a's into "a" and "aa" in many ways, and the "!" makes them all
  // fail at "$". 28 letters have 514229 such splits, 34 letters 9227465, so a few more letters
  // turn a costly search into a refused one.
  const String costly = String(28, u'a') + u"!";  // each search about a fifth of the budget
  int found = 0;
  EXPECT_EQ(TovStrings::GetFirstRegExResultAndIndexFromList(costly, ListOf({u"(a|aa)+$", u"a"}), found), u"a");
  EXPECT_EQ(found, 1);
  ListOf repeated({});
  // Eight searches at about a fifth of the budget each come to more than one and a half budgets,
  // so the call is refused before it reaches the "a" that would match.
  for (int i = 0; i < 8; ++i) repeated.Add(u"(a|aa)+$");
  repeated.Add(u"a");
  ov::test::ExpectRaises<Exception>(
      [&] { TovStrings::GetFirstRegExResultAndIndexFromList(costly, repeated, found); }, kRefused);

  String runs;
  for (int i = 0; i < 200; ++i) runs += String(34, u'a') + u"!";
  ov::test::ExpectRaises<Exception>(
      [&] {
        TStringList results;
        TovStrings::GetAllRegExResults(runs, u"(a|aa)+$", results);
      },
      kRefused);
  ov::test::ExpectRaises<Exception>([&] { TovStrings::CheckRegularExpressionOnStr(u"(a|aa)+$", runs); }, kRefused);
}

TEST(TovStringsPatterns, GetIncludedElementCountW) {
  // Counts the list entries that occur in the text, without regard to case; the empty entry is not
  // counted.
  EXPECT_EQ(TovStrings::GetIncludedElementCountW(u"Hello World", ListOf({u"WORLD", u"x", u""})), 1);
  EXPECT_EQ(TovStrings::GetIncludedElementCountW(u"Hello World", ListOf({u"hello", u"o W", u"World"})), 3);
  EXPECT_EQ(TovStrings::GetIncludedElementCountW(u"", ListOf({u"a"})), 0);
}

TEST(TovStringsPatterns, GetLengthIgnoreLetters) {
  EXPECT_EQ(TovStrings::GetLengthIgnoreLetters(u"a-b-c", u"-", false), 3);
  EXPECT_EQ(TovStrings::GetLengthIgnoreLetters(u"a.b-c", u".,-", false), 3);
  EXPECT_EQ(TovStrings::GetLengthIgnoreLetters(u" a b ", u"\" \"", true), 2);
  EXPECT_EQ(TovStrings::GetLengthIgnoreLetters(u" a b ", u"\" \"", false), 2);
  EXPECT_EQ(TovStrings::GetLengthIgnoreLetters(u"aXa", u"x", false), 3);  // case-sensitive
  EXPECT_EQ(TovStrings::GetLengthIgnoreLetters(u" abc ", u"", true), 3);
  // A blank to be ignored has to stand in quotes, as above. The bare one in "a b,c" makes the two
  // counts differ, 3 against 2, and the call raises.
  ov::test::ExpectRaises<Exception>([] { TovStrings::GetLengthIgnoreLetters(u"abc", u"a b,c", false); },
                                    "the two given listStrings has diverent counts... (3/2)");
}

TEST(TovStringsPatterns, FindSpacedWritingWords) {
  struct Case {
    StringView content;
    std::vector<String> want;
  };
  const Case cases[] = {
      {u"the w o r d here", {u"word"}},
      {u"the w o r d", {u"word"}},  // letters that end the text count too
      {u"one a b c two", {u"abc"}},
      {u"one a b two", {}},  // two letters are no word
      {u"xx  w  o  r  d  yy", {u"word"}},
      {u"a b c xy d e f", {u"abc", u"def"}},
      {u"", {}},
  };
  for (const auto& c : cases) {
    TStringList found;
    TovStrings::FindSpacedWritingWords(c.content, nullptr, found);
    EXPECT_EQ(Items(found), c.want) << U8(c.content);
    // An empty word list means the same as none: the spaced words are returned as found.
    TStringList empty, found2;
    TovStrings::FindSpacedWritingWords(c.content, &empty, found2);
    EXPECT_EQ(Items(found2), c.want) << U8(c.content);
  }

  struct SearchCase {
    StringView content;
    std::vector<StringView> words;
    std::vector<String> want;
  };
  // With search words, the result is the entry of the list, not the letters of the text. The first
  // entry that reaches its threshold is taken, so "world" wins although "word" would fit exactly.
  // A threshold of 0 accepts even "xyz", which shares no letter with "word".
  const SearchCase searches[] = {
      {u"h o u s e xy", {u"house"}, {u"house"}},
      {u"w o r d xy", {u"world", u"word"}, {u"world"}},  // 75 reaches the threshold 40 of 'world'
      {u"w o r d xy", {u"garden"}, {}},                 // 0 misses the threshold 50
      {u"w o r d xy", {u"", u"word"}, {u"word"}},        // an empty search word is passed over
      {u"w o r d xy", {u"xyz"}, {u"xyz"}},              // three letters: threshold 0
  };
  for (const auto& c : searches) {
    TStringList words, found;
    for (StringView w : c.words) words.Add(w);
    TovStrings::FindSpacedWritingWords(c.content, &words, found);
    EXPECT_EQ(Items(found), c.want) << U8(c.content);
  }
}

TEST(TovStringsPatterns, GetDezimalSign) {
  struct Case {
    StringView content;
    bool replaceO, replaceL;
    StringView want;
  };
  // Without a number the answer is a comma. Where both signs stand in one number the last one is
  // the decimal sign: "1,234.56" gives a point. The flags let the letters O and l pass as the
  // digits 0 and 1, so "1l.50" is read as 11.50.
  const Case cases[] = {
      {u"Preis 12,50 EUR und 3,99", false, false, u","},
      {u"12.50 and 3.99", false, false, u"."},
      {u"no numbers", false, false, u","},
      {u"1,234.56", false, false, u"."},
      {u"1.234,56", false, false, u","},
      {u"1.5 and 2,25", false, false, u","},  // one vote against two
      {u"1O,5O", true, false, u","},          // read as 10,50
      {u"1O.5O", true, false, u"."},
      {u"12 . 50 und 3 . 99", true, false, u"."},
      {u"1l.50", false, true, u"."},
      {u"l.5 l.7", true, true, u"."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::GetDezimalSign(c.content, c.replaceO, c.replaceL, false), c.want) << U8(c.content);
}

// The compiled patterns are shared: threads that use the same patterns and
// add new ones at once all get their own, correct matches.
TEST(TovStringsPatterns, ManyThreadsShareThePatterns) {
  // The threads only count mismatches, atomically; the one check comes after the joins, when no
  // thread can change the count any more.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 200; ++i) {
        // The lists belong to one round, so the compiled patterns are what the threads share. The
        // maximum length varies from 5 to 54, and even 5 admits "AB345", so the wanted result
        // stays the same.
        TStringList dates, ids;
        TovStrings::GetAllDatesW(u"am 12.03.2020 und 3. März 2021", u"de", false, dates);
        if (Items(dates) != std::vector<String>{u"12.03.2020", u"3. märz 2021"}) ++wrong;
        // A pattern of its own for every thread and round.
        TovStrings::GetAllIDs(u"AB-12 AB-345", u"AB", u"", u"-", 1, 5 + (t * 200 + i) % 50, ids);
        if (Items(ids) != std::vector<String>{u"AB12", u"AB345"}) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
