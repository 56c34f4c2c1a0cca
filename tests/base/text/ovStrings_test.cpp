/*
 * Checks the text helpers of TovStrings with literal inputs and expected results: comparison,
 * replacing, padding, splitting and character filters. Many tests loop over a local table of cases
 * and stream the input on failure, so the failing row can be found. The tests share no state: each
 * builds its own lists and variables, and only Fill and Items are used in common. Wide and 8-bit
 * twins are checked separately because a pair can differ, as GetBetween and GetBetweenW do.
 * Positions count from 1, but a miss is 0 in some functions and -1 in others, so callers cannot
 * swap them freely.
 */
#include "base/text/ovStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"

namespace {

// Appends through Add without clearing the list first, so entries already present stay in front of
// the new ones.
void Fill(TStrings& l, std::initializer_list<StringView> items) {
  for (StringView s : items) l.Add(s);
}

// Copies the entries in index order into a vector, so that one EXPECT_EQ checks count, order and
// content together.
std::vector<String> Items(const TStrings& l) {
  std::vector<String> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l.Strings(i));
  return v;
}

// --- Comparison and case -----------------------------------------------------

TEST(TovStringsCompare, CaseFunctionsKeepLength) {
  // A full upper-casing of ß would give "STRASSE" with 7 characters. The result must keep the 6 of
  // the input, so case mapping works character by character.
  EXPECT_EQ(UpperCaseStr(u"straße").size(), 6u);
  EXPECT_EQ(UpperCaseStr(u""), u"");
  EXPECT_EQ(LowerCaseStr(u""), u"");
}

TEST(TovStringsCompare, BeginWith) {
  struct Case {
    StringView content, begin;
    bool ignoreCase, trim, want;
  };
  // An empty prefix counts as no match, in contrast to the usual starts-with rule. The trim flag
  // applies to both texts: it lets "  abc" begin with "ab", and it turns a prefix of blanks into
  // an empty one, which then fails.
  const Case cases[] = {
      {u"abc", u"", false, false, false},
      {u"abc", u"  ", false, true, false},  // the trim empties the prefix
      {u"  abc", u"ab", false, true, true},
      {u"  abc", u"ab", false, false, false},
      {u"ABC", u"ab", true, false, true},
      {u"ABC", u"ab", false, false, false},
      {u"äbc", u"Ä", true, false, true},
      {u"ab", u"abc", false, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::BeginWith(c.content, c.begin, c.ignoreCase, c.trim), c.want)
        << ov::StringToUtf8(c.content) << " / " << ov::StringToUtf8(c.begin);

  EXPECT_TRUE(TovStrings::BeginWithA("ABC", "ab", true, false));
  EXPECT_FALSE(TovStrings::BeginWithA("ABC", "ab", false, false));
  // Trimming takes the tab as well as the blank, so the text compared is "abc".
  EXPECT_TRUE(TovStrings::BeginWithA("\t abc", "ab", false, true));
  // 8-bit folding goes through UTF-16, so ä and Ä (Windows-1252) match.
  EXPECT_TRUE(TovStrings::BeginWithA("\xC4x", "\xE4", true, false));
}

TEST(TovStringsCompare, EndsWith) {
  EXPECT_TRUE(TovStrings::EndsWith(u"abc", u"abc", false));
  // The suffix is longer than the text, so the length has to be tested before any comparison from
  // the end.
  EXPECT_FALSE(TovStrings::EndsWith(u"ab", u"xab", false));
  EXPECT_FALSE(TovStrings::EndsWith(u"abc", u"", false));
  EXPECT_TRUE(TovStrings::EndsWith(u"abC", u"bc", true));
  EXPECT_FALSE(TovStrings::EndsWith(u"abC", u"bc", false));
  // An equal text ends with itself in the 8-bit twin as well.
  EXPECT_TRUE(TovStrings::EndsWithA("abc", "abc", false));
  EXPECT_TRUE(TovStrings::EndsWithA("xabc", "abc", false));
  EXPECT_TRUE(TovStrings::EndsWithA("xABC", "abc", true));
  EXPECT_FALSE(TovStrings::EndsWithA("abc", "", false));
  EXPECT_FALSE(TovStrings::EndsWithA("bc", "abc", false));

  // The list overload succeeds as soon as one entry is a suffix: ".txt" fails, ".XML" matches
  // "a.xml" when case is ignored. An empty list gives false.
  TStringList ends;
  Fill(ends, {u".txt", u".XML"});
  EXPECT_TRUE(TovStrings::EndsWith(u"a.xml", ends, true));
  EXPECT_FALSE(TovStrings::EndsWith(u"a.xml", ends, false));
  EXPECT_FALSE(TovStrings::EndsWith(u"a.xml", TStringList(), true));
}

TEST(TovStringsCompare, ContainsAndEquals) {
  EXPECT_FALSE(TovStrings::Contains(u"abc", u"", false));
  EXPECT_TRUE(TovStrings::Contains(u"ABC", u"b", true));
  EXPECT_FALSE(TovStrings::Contains(u"ABC", u"b", false));

  // Two empty texts are equal, although an empty search text is a miss for Contains, BeginWith and
  // EndsWith. The flags here are trim first and ignore-case second, the reverse of BeginWith; both
  // are bool, so a mix-up compiles silently.
  EXPECT_TRUE(TovStrings::EqualsW(u"", u"", false, false));
  EXPECT_TRUE(TovStrings::EqualsW(u" a\t", u"a", true, false));
  EXPECT_FALSE(TovStrings::EqualsW(u" a\t", u"a", false, false));
  EXPECT_FALSE(TovStrings::EqualsW(u"a\u00A0", u"a", true, false));  // no-break space stays
  EXPECT_TRUE(TovStrings::EqualsW(u" Abc ", u"aBC", true, true));

  EXPECT_TRUE(TovStrings::EqualsAnsi(" Abc ", "aBC", true, true));
  EXPECT_FALSE(TovStrings::EqualsAnsi(" Abc ", "aBC", true, false));
  EXPECT_TRUE(TovStrings::EqualsAnsi("\xFC", "\xDC", false, true));  // ü / Ü
}

TEST(TovStringsCompare, EmptinessAndLength) {
  // The flag trims before the test: two blanks are not empty as they stand, but empty once
  // trimmed.
  EXPECT_FALSE(TovStrings::IsEmptyW(u"  ", false));
  EXPECT_TRUE(TovStrings::IsEmptyW(u"  ", true));
  EXPECT_TRUE(TovStrings::IsNotEmptyW(u"  ", false));
  EXPECT_FALSE(TovStrings::IsNotEmptyA(" \t", true));
  EXPECT_TRUE(TovStrings::IsEmptyA("", false));

  // Both length tests are strict, so 3 characters are not bigger than 3. With the trim flag, " ab
  // " counts as 2 instead of 4 and so becomes smaller than 3.
  EXPECT_FALSE(TovStrings::IsLengthBiggerAsW(u"abc", 3, false));
  EXPECT_TRUE(TovStrings::IsLengthBiggerAsW(u"abc", 2, false));
  EXPECT_TRUE(TovStrings::IsLenghtSmallerAsW(u" ab ", 3, true));
  EXPECT_FALSE(TovStrings::IsLenghtSmallerAsW(u" ab ", 3, false));
}

TEST(TovStringsCompare, Positions) {
  struct Case {
    StringView content, search;
    int from;
    bool ignoreCase;
    int want;
  };
  // The start is a 1-based position, and results stay relative to the whole text, not to the
  // start: from 3, "bc" in "abcabc" is found at 5. A start of 0 or below acts like 1, and one past
  // the end gives 0. An empty search text also gives 0.
  const Case cases[] = {
      {u"abcabc", u"bc", 0, false, 2},  {u"abcabc", u"bc", 3, false, 5}, {u"abcabc", u"bc", 6, false, 0},
      {u"abcabc", u"bc", -7, false, 2}, {u"", u"a", 1, false, 0},        {u"abc", u"", 1, false, 0},
      {u"aBcAbC", u"BC", 3, true, 5},   {u"aBcAbC", u"BC", 3, false, 0}, {u"abc", u"bc", 99, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::PosW(c.content, c.search, c.from, c.ignoreCase), c.want)
        << ov::StringToUtf8(c.content) << " from " << c.from;

  EXPECT_EQ(TovStrings::PosA("xAbC", "bc", 1, true), 3);
  EXPECT_EQ(TovStrings::PosA("xAbC", "bc", 1, false), 0);
  EXPECT_EQ(TovStrings::PosA("abcabc", "bc", 3, false), 5);
  // Only a to z are folded: Ä and ä stay different.
  EXPECT_EQ(TovStrings::PosA("\xC4" "BC", "\xE4" "b", 1, true), 0);
}

TEST(TovStringsCompare, StrCompW) {
  // Only the sign of the result is specified, so the tests do not compare with -1 or 1. The flags
  // are trim, ignore-case and, last, one that turns the order round: "a" before "ab" becomes "a"
  // after "ab".
  EXPECT_LT(TovStrings::StrCompW(u"a", u"ab", false, false, false), 0);
  EXPECT_GT(TovStrings::StrCompW(u"a", u"ab", false, false, true), 0);
  EXPECT_EQ(TovStrings::StrCompW(u" A", u"a", true, true, false), 0);
  EXPECT_LT(TovStrings::StrCompW(u"B", u"a", false, false, false), 0);  // ordinal: 'B' < 'a'
  EXPECT_GT(TovStrings::StrCompW(u"B", u"a", false, true, false), 0);
}

TEST(TovStringsCompare, ValidityLists) {
  // The list holds the values to reject, so a hit means "not valid" and an empty list rejects
  // nothing. Trim comes before ignore-case: without the trim, " NO " does not match "no".
  EXPECT_FALSE(TovStrings::IsNotValid(u"x", TStringList(), false, false));
  TStringList yesNo;
  Fill(yesNo, {u"yes", u"no"});
  EXPECT_TRUE(TovStrings::IsNotValid(u" NO ", yesNo, true, true));
  EXPECT_FALSE(TovStrings::IsNotValid(u" NO ", yesNo, false, true));
  // A hit in the list empties the text. On a miss the text comes back as passed in, so " Maybe "
  // keeps its blanks even though the trim flag is set for the lookup.
  EXPECT_EQ(TovStrings::ClearIfNotValid(u"Yes", yesNo, false, true), u"");
  EXPECT_EQ(TovStrings::ClearIfNotValid(u"maybe", yesNo, false, true), u"maybe");
  EXPECT_EQ(TovStrings::ClearIfNotValid(u" Maybe ", yesNo, true, true), u" Maybe ");
}

// --- Replace-all and occurrence counting -------------------------------------

TEST(TovStringsReplace, ReplaceW) {
  struct Case {
    StringView content, search, replace;
    StringView want;
  };
  // The scan runs once from left to right and goes on behind each match. "aaa" therefore gives
  // "ba", the last "a" having no partner, and "b" to "bb" ends although the replacement holds the
  // search text.
  const Case cases[] = {
      {u"aaa", u"aa", u"b", u"ba"},
      {u"abc", u"a", u"A", u"Abc"},  // differs in case only: still replaced
      {u"abc", u"a", u"a", u"abc"},
      {u"abc", u"", u"x", u"abc"},
      {u"", u"a", u"x", u""},
      {u"ab", u"b", u"bb", u"abb"},
      {u"a.b.c", u".", u"", u"abc"},
      {u"xyz", u"q", u"r", u"xyz"},
      {u"1::2::", u"::", u"; ", u"1; 2; "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::ReplaceW(c.content, c.search, c.replace), c.want) << ov::StringToUtf8(c.content);

  // Growth far beyond the first estimate of the result.
  String want;
  // 1000 single characters become 3000, so the result buffer has to grow during the work.
  for (int i = 0; i < 1000; ++i) want += u"<b>";
  EXPECT_EQ(TovStrings::ReplaceW(String(1000, u'b'), u"b", u"<b>"), want);
}

TEST(TovStringsReplace, ReplaceWIgnoreCase) {
  EXPECT_EQ(TovStrings::ReplaceW(u"abc", u"a", u"A", true), u"Abc");
  EXPECT_EQ(TovStrings::ReplaceW(u"aXa", u"x", u"yx", true), u"ayxa");
  // The first match takes the blank behind the first "a". The second "a" has no blank left in
  // front of it, so only one replacement happens.
  EXPECT_EQ(TovStrings::ReplaceW(u"x a a b", u" A ", u" - ", true), u"x - a b");
  // Ignoring case does not make ß equal to "ss": "SSE" is found in "STRASSE" but not in "straße".
  EXPECT_EQ(TovStrings::ReplaceW(u"STRASSE straße", u"SSE", u"-", true), u"STRA- straße");
  EXPECT_EQ(TovStrings::ReplaceW(u"aAa", u"a", u"", true), u"");
  EXPECT_EQ(TovStrings::ReplaceW(u"aXa", u"x", u"y", false), u"aXa");
}

TEST(TovStringsReplace, FastReplaceA) {
  struct Case {
    AnsiStringView source, from, to, want;
  };
  // Unlike ReplaceW, this one repeats its passes over the result. Four blanks become two and then
  // one, and "aab" with "ab" to "b" becomes "ab" and then "b". A replacement that contains the
  // pattern gets a single pass, since repeating would make the text grow without end.
  const Case cases[] = {
      {"a    b", "  ", " ", "a b"},  // passes repeat until the pattern is gone
      {"ab", "a", "aa", "aab"},      // the replacement holds the pattern: one pass
      {"xa", "a", "A", "xA"},        // differs in case only: still replaced
      {"xa", "a", "a", "xa"},
      {"xa", "", "b", "xa"},
      {"", "a", "b", ""},
      {"a-b-c", "-", "", "abc"},
      {"aab", "ab", "b", "b"},        // "ab" formed anew by the first pass
      {"aab", "ab", "ba", "baa"},
  };
  for (const auto& c : cases) EXPECT_EQ(TovStrings::FastReplaceA(c.source, c.from, c.to), c.want) << c.source;
}

TEST(TovStringsReplace, FastReplaceAEndsOnSelfFeedingRule) {
  // "bbaa" does not hold "ab", yet every pass forms "ab" anew: the passes stop
  // after Length(SourceStr) + 1 of them instead of running for ever.
  EXPECT_EQ(TovStrings::FastReplaceA("aab", "ab", "bbaa"), "bbbbaabaaaa");
}

TEST(TovStringsReplace, RemoveMoreThenOneBlanks) {
  EXPECT_EQ(TovStrings::RemoveMoreThenOneBlanks(u"a     b"), u"a b");
  // Runs of blanks shrink to one at the edges too, so the result is not trimmed. A tab is not a
  // blank here: it stays, and it separates the runs on either side.
  EXPECT_EQ(TovStrings::RemoveMoreThenOneBlanks(u"  a \t  b  "), u" a \t b ");
  EXPECT_EQ(TovStrings::RemoveMoreThenOneBlanks(u""), u"");
}

TEST(TovStringsReplace, Counting) {
  // Overlapping hits count: "aa" occurs twice in "aaa". ReplaceW replaces only one of them, so the
  // count cannot be used to predict the number of replacements.
  EXPECT_EQ(TovStrings::GetStrCountW(u"aaa", u"aa"), 2);
  EXPECT_EQ(TovStrings::GetStrCountW(u"aaa", u""), 0);
  EXPECT_EQ(TovStrings::GetStrCountW(u"", u"a"), 0);
  EXPECT_EQ(TovStrings::GetStrCount("abab", "ab"), 2);
  EXPECT_EQ(TovStrings::GetStrCount("aaaa", "aa"), 3);

  const String text = u"xaBy";
  EXPECT_EQ(TovStrings::GetStrCountExW(text, u"AB", true), 1);
  EXPECT_EQ(text, u"xaBy");  // the caller's text is not lower-cased
  EXPECT_EQ(TovStrings::GetStrCountExW(text, u"AB", false), 0);
}

// --- Padding, plural suffixes and positions ----------------------------------

TEST(TovStringsPadding, PluralSuffixes) {
  EXPECT_EQ(TovStrings::Sps(1), "");
  // Only exactly 1 is singular; zero and negative numbers take the suffix as well.
  for (int n : {0, 2, -1}) {
    EXPECT_EQ(TovStrings::Sps(n), "s");
    EXPECT_EQ(TovStrings::SpsW(n), u"s");
    EXPECT_EQ(TovStrings::ShowPluralS(n), "s");
    EXPECT_EQ(TovStrings::ShowPluralSW(n), u"s");
  }
  EXPECT_EQ(TovStrings::ShowPluralStr(1, "en"), "");
  EXPECT_EQ(TovStrings::ShowPluralStr(3, "en"), "en");
  EXPECT_EQ(TovStrings::ShowPluralStrW(0, u"en"), u"en");
  EXPECT_EQ(TovStrings::ShowPluralStrW(1, u"en"), u"");
}

TEST(TovStringsPadding, Fill) {
  EXPECT_EQ(TovStrings::FillStrNull("7", 3), "007");
  // The width is a minimum: a longer text comes back whole and is not cut.
  EXPECT_EQ(TovStrings::FillStrNull("1234", 3), "1234");
  EXPECT_EQ(TovStrings::FillStrNull("", 100), AnsiString(100, '0'));
  EXPECT_EQ(TovStrings::FillStrNullW(u"", 100), String(100, u'0'));
  EXPECT_EQ(TovStrings::FillIntNull(1, 65), AnsiString(64, '0') + "1");
  // The sign counts towards the width and stays in front of the zeros: 1 sign, 78 zeros and 1
  // digit make 80. Padding the finished text "-1" from the left would put zeros before the sign.
  EXPECT_EQ(TovStrings::FillIntNull(-1, 80), "-" + AnsiString(78, '0') + "1");
  EXPECT_EQ(TovStrings::FillStrNullW(u"7", 3), u"007");
  EXPECT_EQ(TovStrings::FillIntNull(42, 5), "00042");
  EXPECT_EQ(TovStrings::FillIntNull(-5, 4), "-005");
  EXPECT_EQ(TovStrings::FillIntNull(-5, 1), "-5");
  EXPECT_EQ(TovStrings::FillIntNullW(-5, 4), u"-005");
  EXPECT_EQ(TovStrings::FillIntNullW(7, 100), String(99, u'0') + u"7");

  EXPECT_EQ(TovStrings::FillBlankBack("ab", 4), "ab  ");
  EXPECT_EQ(TovStrings::FillBlankBack(u"ab", 4), u"ab  ");
  EXPECT_EQ(TovStrings::FillBlankFront("abcde", 3), "abcde");
  EXPECT_EQ(TovStrings::FillBlankFront(u"ab", 3), u" ab");
  EXPECT_EQ(TovStrings::FillBlankFront("", 70), AnsiString(70, ' '));  // no limit for blanks
}

TEST(TovStringsPadding, RightPositions) {
  // RightPosL and RightPosWL give the last hit counted from the left, RightPos and RightPosW the
  // same hit counted from the right. The last "n" of "banana" is 5 from the left and thus 6 - 5 +
  // 1 = 2 from the right. Only a single character can be searched: "an" gives -1 although it
  // occurs.
  EXPECT_EQ(TovStrings::RightPosL("a", "banana"), 6);
  EXPECT_EQ(TovStrings::RightPos("a", "banana"), 1);
  EXPECT_EQ(TovStrings::RightPos("n", "banana"), 2);
  EXPECT_EQ(TovStrings::RightPosL("an", "banana"), -1);
  EXPECT_EQ(TovStrings::RightPosL("", "banana"), -1);
  EXPECT_EQ(TovStrings::RightPosL("x", "banana"), -1);
  EXPECT_EQ(TovStrings::RightPosWL(u"b", u"banana"), 1);
  EXPECT_EQ(TovStrings::RightPosW(u"b", u"banana"), 6);
  EXPECT_EQ(TovStrings::RightPosW(u"x", u"banana"), -1);
}

TEST(TovStringsPadding, LastPosOptPosPartPos) {
  // Takes search texts of more than one character, unlike RightPosL, and reports a miss as 0
  // instead of -1.
  EXPECT_EQ(TovStrings::LastPos("bc", "abcabc"), 5);
  EXPECT_EQ(TovStrings::LastPos("x", "abc"), 0);
  EXPECT_EQ(TovStrings::LastPos("", "abc"), 0);

  // The result is not simply the smallest position: "c" stands at 1 in "cab", yet 2, the place of
  // "a", is returned. Nor is it always that of the first candidate, as the next case shows. Zero
  // means no candidate occurs, -1 that none was given.
  EXPECT_EQ(TovStrings::OptPos({"a", "b", "c"}, "cab"), 2);
  EXPECT_EQ(TovStrings::OptPos({"c", "b", "a"}, "abc"), 1);
  EXPECT_EQ(TovStrings::OptPos({"x", "b"}, "abc"), 2);
  EXPECT_EQ(TovStrings::OptPos({"x", "y"}, "abc"), 0);
  EXPECT_EQ(TovStrings::OptPos({}, "abc"), -1);

  // The first text is cut at the delimiter, and its pieces are looked up in the second text in
  // order. "a" is not in "xb;y"; "b" is found at 2, which is the result.
  EXPECT_EQ(TovStrings::PartPos(u"a;b;c", u"xb;y", u";"), 2);
  EXPECT_EQ(TovStrings::PartPos(u"a;b;c", u"c;", u";"), -1);  // the last piece is never tried
  EXPECT_EQ(TovStrings::PartPos(u";b", u"x;", u";"), 2);      // an empty piece looks up the delimiter
  EXPECT_EQ(TovStrings::PartPos(u"a;b", u"a;", u""), -1);
  EXPECT_EQ(TovStrings::PartPos(u"a::b::c", u"b::", u"::"), 1);  // the whole delimiter is skipped
}

TEST(TovStringsPadding, GetBetween) {
  struct Case {
    AnsiStringView str, f, l, want;
  };
  // The result runs from the first F to the first L behind it and is then trimmed. An L before F
  // is skipped, so "a]b[c]d" gives "c". An empty F starts at the beginning and an empty L runs to
  // the end, but a marker that is given and not found yields an empty text.
  const Case cases[] = {
      {"x[a]y[b]", "[", "]", "a"},
      {"a]b[c]d", "[", "]", "c"},
      {"x|a|y", "|", "|", ""},  // equal markers
      {"(a(b)c)", "(", ")", "a(b"},
      {"x[ a ]", "[", "]", "a"},
      {"x[a", "[", "]", ""},
      {"x=  a ", "=", "", "a"},
      {"  a b ", "", "", "a b"},
      {"abc", "=", "", ""},
      {"]x]", "[", "]", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TovStrings::GetBetween(c.str, c.f, c.l), c.want) << c.str;

  // The wide twin runs to the last L instead of the first: "(a(b)c)" gives "a(b)c" here and "a(b"
  // in GetBetween. Exchanging the two changes the result for nested markers.
  EXPECT_EQ(TovStrings::GetBetweenW(u"(a(b)c)", u"(", u")"), u"a(b)c");
  EXPECT_EQ(TovStrings::GetBetweenW(u"x[ a ]y", u"[", u"]"), u"a");
  EXPECT_EQ(TovStrings::GetBetweenW(u"a]b[c", u"[", u"]"), u"");  // last L before the first F
  EXPECT_EQ(TovStrings::GetBetweenW(u"a[b", u"[", u"]"), u"");
  EXPECT_EQ(TovStrings::GetBetweenW(u"a[b]", u"[", u"]]"), u"");  // L must be one character
  // Characters outside the 8-bit code page are told apart, and none matches "?".
  EXPECT_EQ(TovStrings::GetBetweenW(u"[ab\u4E2Dc?", u"[", u"\u4E2D"), u"ab");
  EXPECT_EQ(TovStrings::GetBetweenW(u"[ab\u4E2Dc\u6587", u"[", u"\u4E2D"), u"ab");
  EXPECT_EQ(TovStrings::GetBetweenW(u"[ab\u4E2Dc?d", u"[", u"?"), u"ab\u4E2Dc");
  EXPECT_EQ(TovStrings::GetBetweenW(u"[ab\u4E2Dc", u"[", u"\u6587"), u"");
  // A character beyond the BMP is one character too.
  EXPECT_EQ(TovStrings::GetBetweenW(u"[a\U0001F600b\U0001F600c", u"[", u"\U0001F600"), u"a\U0001F600b");
}

TEST(TovStringsPadding, SuffixAndInsert) {
  // The suffix is added only if it is missing, so a second call changes nothing. An empty text
  // stays empty and does not turn into the bare suffix.
  EXPECT_EQ(TovStrings::CheckStringSuffixW(u"http://host", u"/"), u"http://host/");
  EXPECT_EQ(TovStrings::CheckStringSuffixW(u"http://host/", u"/"), u"http://host/");
  EXPECT_EQ(TovStrings::CheckStringSuffixW(u"", u"/"), u"");
  EXPECT_EQ(TovStrings::CheckStringSuffixW(u"abc", u""), u"abc");
  EXPECT_EQ(TovStrings::CheckStringSuffix("a", "/x"), "a/x");
  EXPECT_EQ(TovStrings::CheckStringSuffix("a/x", "/x"), "a/x");

  // The number says how many characters stay in front of the insertion: 2 gives "ab" + "X" + "cd".
  // Values below 0 or past the end are moved to the nearest edge.
  EXPECT_EQ(TovStrings::Add(u"abcd", u"X", 2), u"abXcd");
  EXPECT_EQ(TovStrings::Add(u"abcd", u"X", -3), u"Xabcd");
  EXPECT_EQ(TovStrings::Add(u"abcd", u"X", 9), u"abcdX");
  EXPECT_EQ(TovStrings::Add(u"abcd", u"X", 4), u"abcdX");
}

// --- Splitting ---------------------------------------------------------------

TEST(TovStringsSplit, SplitStringW) {
  struct Case {
    StringView source, splitAt;
    std::vector<String> want;
  };
  // Each delimiter adds one piece, so empty pieces at the end or between delimiters are kept and
  // "," gives two. Two inputs give no piece at all: an empty text, and an empty delimiter, which
  // does not yield the whole text. The call still returns true for both.
  const Case cases[] = {
      {u"a,b,c", u",", {u"a", u"b", u"c"}},
      {u"a,,b", u",", {u"a", u"", u"b"}},
      {u"a,", u",", {u"a", u""}},
      {u",", u",", {u"", u""}},
      {u"abc", u",", {u"abc"}},
      {u"", u",", {}},
      {u"a,b", u"", {}},
      {u"1::2", u"::", {u"1", u"2"}},
      {u"x", u"xx", {u"x"}},  // no occurrence may straddle the end of the text
      {u"1..", u".", {u"1", u"", u""}},
  };
  for (const auto& c : cases) {
    TStringList list;
    EXPECT_TRUE(TovStrings::SplitStringW(c.source, c.splitAt, list));
    EXPECT_EQ(Items(list), c.want) << ov::StringToUtf8(c.source);
  }
}

TEST(TovStringsSplit, SplitStringKeepsEntriesAndReportsRefusal) {
  TStringList list;
  // Splitting adds to the list and does not clear it; a caller who reuses a list has to empty it
  // first.
  list.Add(u"old");
  EXPECT_TRUE(TovStrings::SplitStringW(u"a;b", u";", list));
  EXPECT_EQ(Items(list), (std::vector<String>{u"old", u"a", u"b"}));

  TStringList sorted;
  sorted.SetSorted(true);
  sorted.SetDuplicates(dupError);
  // "b" and "a" are stored, the second "b" is refused, and the split ends there with false, so "c"
  // is not added. After a false result the list can hold part of the pieces.
  EXPECT_FALSE(TovStrings::SplitStringW(u"b,a,b,c", u",", sorted));
  EXPECT_EQ(Items(sorted), (std::vector<String>{u"a", u"b"}));  // pieces before the refusal stay
}

TEST(TovStringsSplit, SplitStringAnsi) {
  // The type of the list selects the overload: a wide list receives the bytes converted to UTF-16,
  // an 8-bit list receives them unchanged.
  TStringList wide;
  EXPECT_TRUE(TovStrings::SplitString("\xE4;b", ";", wide));
  EXPECT_EQ(Items(wide), (std::vector<String>{u"ä", u"b"}));

  TAnsiStringList ansi;
  EXPECT_TRUE(TovStrings::SplitString("\xE4;;b", ";", ansi));
  ASSERT_EQ(ansi.Count(), 3);
  EXPECT_EQ(ansi.Strings(0), "\xE4");
  EXPECT_EQ(ansi.Strings(1), "");
  EXPECT_EQ(ansi.Strings(2), "b");
}

TEST(TovStringsSplit, SplitFirst) {
  String l, r;
  EXPECT_TRUE(TovStrings::SplitFirstStringW(u"key=value=x", u"=", l, r));
  EXPECT_EQ(l, u"key");
  EXPECT_EQ(r, u"value=x");
  // r still holds "value=x" from the call before, so this also checks that a miss empties the
  // right part. The left part then receives the whole text.
  EXPECT_FALSE(TovStrings::SplitFirstStringW(u"key", u"=", l, r));
  EXPECT_EQ(l, u"key");
  EXPECT_EQ(r, u"");
  EXPECT_FALSE(TovStrings::SplitFirstStringW(u"key", u"", l, r));
  EXPECT_EQ(l, u"key");

  AnsiString al = "stale", ar = "stale";
  EXPECT_TRUE(TovStrings::SplitFirstString("a::b", "::", al, ar));
  EXPECT_EQ(al, "a");
  EXPECT_EQ(ar, "b");
  // Source may be one of the receiving variables.
  AnsiString both = "x=y";
  // Both parts have to be taken from the source before `both` is overwritten, or the write would
  // change the text that is still being read.
  EXPECT_TRUE(TovStrings::SplitFirstString(both, "=", ar, both));
  EXPECT_EQ(ar, "x");
  EXPECT_EQ(both, "y");
}

TEST(TovStringsSplit, SplitAtNumbers) {
  // The digit itself goes to the second part, so a text that starts with a digit has an empty
  // first part. Without any digit both variables keep their old content, whereas SplitFirstStringW
  // overwrites them on a miss.
  String before = u"keep", behind = u"keep";
  EXPECT_TRUE(TovStrings::SplitBeforeFirstNumber(u"ABC123", before, behind));
  EXPECT_EQ(before, u"ABC");
  EXPECT_EQ(behind, u"123");
  EXPECT_TRUE(TovStrings::SplitBeforeFirstNumber(u"123", before, behind));
  EXPECT_EQ(before, u"");
  EXPECT_EQ(behind, u"123");
  before = behind = u"keep";
  EXPECT_FALSE(TovStrings::SplitBeforeFirstNumber(u"ABC", before, behind));
  EXPECT_EQ(before, u"keep");
  EXPECT_EQ(behind, u"keep");

  struct Case {
    StringView content;
    bool allowSeparators;
    int typeId;
    bool ok;
    StringView before, behind;
  };
  // The cut lies behind the last digit. With allowSeparators it moves on past a separator that
  // typeId permits: type 2 takes the "/" of "on 01/02/", type 5 does not. In "sum 3,50,-" type 5
  // takes the comma and leaves "-" for the second part.
  const Case cases[] = {
      {u"Invoice 12 final", false, 0, true, u"Invoice 12", u" final"},
      {u"on 01/02/", true, 2, true, u"on 01/02/", u""},
      {u"on 01/02/", false, 2, true, u"on 01/02", u"/"},
      {u"on 01/02/", true, 5, true, u"on 01/02", u"/"},  // "/" is no amount separator
      {u"sum 3,50,-", true, 5, true, u"sum 3,50,", u"-"},
      {u"a-b", true, 7, false, u"keep", u"keep"},
      {u"no digits", true, 2, false, u"keep", u"keep"},
  };
  for (const auto& c : cases) {
    // The failing rows expect "keep", so both variables have to be set again in each round;
    // otherwise results of the row before would show up.
    before = behind = u"keep";
    EXPECT_EQ(TovStrings::SplitAfterLastNumber(c.content, before, behind, c.allowSeparators, c.typeId), c.ok)
        << ov::StringToUtf8(c.content);
    EXPECT_EQ(before, c.before) << ov::StringToUtf8(c.content);
    EXPECT_EQ(behind, c.behind) << ov::StringToUtf8(c.content);
  }
}

TEST(TovStringsSplit, DeleteFlagWhenBeginOrEnd) {
  using T = TSEARCH_TYPE;
  struct Case {
    StringView content, flag;
    T pos;
    StringView want;
  };
  // At most one flag is removed at each end, so "--5--" gives "-5-". Nothing is trimmed first: the
  // blank in " -5" hides the flag. An empty flag leaves the text as it is.
  const Case cases[] = {
      {u"-5-", u"-", T::EACH_POS, u"5"},  {u"-5-", u"-", T::FIRST_POS, u"5-"}, {u"-5-", u"-", T::LAST_POS, u"-5"},
      {u" -5", u"-", T::FIRST_POS, u" -5"}, {u"xx", u"xx", T::LAST_POS, u""},    {u"--5--", u"-", T::EACH_POS, u"-5-"},
      {u"-5-", u"", T::EACH_POS, u"-5-"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::DeleteFlagWhenBeginOrEnd(c.content, c.flag, c.pos), c.want) << ov::StringToUtf8(c.content);

  EXPECT_EQ(TovStrings::DeleteFlagWhenBeginOrEndA("-5-", "-", T::EACH_POS), "5");
  EXPECT_EQ(TovStrings::DeleteFlagWhenBeginOrEndA("-5-", "-", T::LAST_POS), "-5");
  // Shares the end test of EndsWithA, which now accepts an equal text.
  EXPECT_EQ(TovStrings::DeleteFlagWhenBeginOrEndA("xx", "xx", T::LAST_POS), "");
}

TEST(TovStringsSplit, EqualsRegExW) {
  int percent = -1;
  // A match anywhere in the text is enough despite the name, and percent is then 100 even if only
  // part of the text is covered.
  EXPECT_TRUE(TovStrings::EqualsRegExW(u"abc123", u"[0-9]+", percent));
  EXPECT_EQ(percent, 100);
  // "x*" can match the empty text at any place, but such a match of length zero does not count.
  EXPECT_FALSE(TovStrings::EqualsRegExW(u"abc123", u"x*", percent));
  EXPECT_EQ(percent, 0);
  EXPECT_TRUE(TovStrings::EqualsRegExW(u"Grüße", u"ü.e", percent));
  EXPECT_FALSE(TovStrings::EqualsRegExW(u"ABC", u"abc", percent));  // case-sensitive
  EXPECT_TRUE(TovStrings::EqualsRegExW(u"a\nb", u"a.b", percent));  // "." takes a line break

  // A value that no call returns is set first, which shows that percent is reset to 0 before the
  // invalid pattern throws.
  percent = 55;
  EXPECT_THROW(TovStrings::EqualsRegExW(u"abc", u"([a-", percent), Exception);
  EXPECT_EQ(percent, 0);
}

TEST(TovStringsSplit, ContainHighAndLowChars) {
  struct Case {
    AnsiStringView text;
    int want;
  };
  // The result is a sum: 1 if a character rises above the height of "a", 2 if one reaches below
  // the line. "Ape" has "A" and "p" and gives 3; "j" alone gives 3 through its dot and its tail.
  const Case cases[] = {{"ace", 0}, {"Ace", 1}, {"a;c", 2}, {"Ape", 3}, {"j", 3}, {"", 0}, {"\xE4m", 1}, {"gq,", 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(TovStrings::ContainHighAndLowChars(c.text), c.want) << c.text;
    // The view points into a temporary string. That holds because the temporary lives until the
    // end of the full expression, but the view must not be stored in a variable here.
    EXPECT_EQ(TovStrings::ContainHighAndLowChars(StringView(ov::AnsiToString(c.text))), c.want) << c.text;
  }
  EXPECT_EQ(TovStrings::ContainHighAndLowChars(u"\u0100g"), 2);  // above 255: no class
}

// --- Character normalisation and character tests ---------------------------------

TEST(TovStringsChars, FlatString) {
  struct Case {
    StringView in;
    bool umlauts;
    StringView want;
  };
  // With umlauts set, ä, ö, ü and ß become two letters, so the result can be longer than the
  // input. Without it they are replaced one for one like the blank: "Grüße" gives "Gr__e".
  const Case cases[] = {
      {u"Grüße Köln", true, u"Gruesse_Koeln"},
      {u"Grüße Köln", false, u"Gr__e_K_ln"},
      {u"a-b.c", true, u"a_b_c"},
      {u"ÄÖÜäöüß", true, u"AEOEUEaeoeuess"},
      {u"x_1\u20AC", true, u"x_1_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovStrings::FlatStringW(c.in, u'_', c.umlauts), c.want) << ov::StringToUtf8(c.in);
    EXPECT_EQ(TovStrings::FlatString(ov::StringToAnsi(c.in), '_', c.umlauts), ov::StringToAnsi(c.want))
        << ov::StringToUtf8(c.in);
  }
  EXPECT_EQ(TovStrings::FlatStringW(u"a b", u'-', false), u"a-b");
}

TEST(TovStringsChars, ControlCharsAndBreaks) {
  // The length is passed because the text holds a zero character, at which a plain literal would
  // end. Each character below the blank becomes one blank rather than being removed, so 9
  // characters stay 9; \x7F is kept.
  const String withControls(u"a\tb\r\n\0c\x1F\x7F", 9);
  EXPECT_EQ(TovStrings::DeleteControlChars(StringView(withControls)), u"a b   c \x7F");
  EXPECT_EQ(TovStrings::DeleteControlCharsW(withControls), u"a b   c \x7F");
  EXPECT_EQ(TovStrings::DeleteControlChars(AnsiStringView("a\x01\x1F\x20\x80", 5)), "a   \x80");

  // A pair \r\n becomes one blank, as does a single \n, while a lone \r stays. In "\r\r\n\n" the
  // first \r has no \n behind it, so the result is \r and two blanks.
  EXPECT_EQ(TovStrings::Breaks2Blanks("a\r\nb\nc\rd"), "a b c\rd");
  EXPECT_EQ(TovStrings::Breaks2Blanks("\r\r\n\n"), "\r  ");
  EXPECT_EQ(TovStrings::Breaks2BlanksW(u"a\r\nb\nc\rd"), u"a b c\rd");

  EXPECT_EQ(TovStrings::BlanksToUnderScore(u"a b  c"), u"a_b__c");
  EXPECT_EQ(TovStrings::FormatTechnicalName(u"a/b, c d"), u"a_b__c_d");
}

TEST(TovStringsChars, PrepareOCRText) {
  struct Case {
    AnsiStringView in, want;
  };
  // Runs are shortened by turning each four equal characters into one: the six "o" of "Zoooooo"
  // become one plus the two left over, three in all. The literal "ab\x01" "cd" is written in two
  // parts because "c" and "d" would otherwise be read as further hex digits.
  const Case cases[] = {
      {"Hello, World!", "Hello World"},
      {"aaaaaaaa bc", "aa bc"},  // runs of four shrink to one: eight give two
      {"x x yy", "x yy"},         // the second of two single characters survives
      {"a\tb", ""},               // single characters go
      {"ab\x01" "cd", "ab cd"},
      {"\xC4rger \xDF\xDF", "\xC4rger \xDF\xDF"},  // umlaut bytes stay
      {"Hi!!  Zoooooo x, 42", "Hi Zooo 42"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TovStrings::PrepareOCRText(c.in), c.want) << c.in;
}

TEST(TovStringsChars, NumericAndFormat) {
  EXPECT_FALSE(TovStrings::IsNumeric("12 3", false));
  EXPECT_TRUE(TovStrings::IsNumeric("12 3", true));
  // An empty text counts as numeric, so a caller who needs a number has to test for emptiness
  // separately.
  EXPECT_TRUE(TovStrings::IsNumeric("", false));
  EXPECT_FALSE(TovStrings::IsNumeric("-1", true));

  struct Case {
    StringView txt;
    bool blanks, rel, want;
  };
  // The rel flag admits a sign, "." and ",", but only together with blanks: "-1.5" fails with rel
  // alone. Exponents are refused, and so are digits outside 0 to 9, such as U+0663.
  const Case cases[] = {
      {u"-1.5", true, true, true},  {u"-1.5", true, false, false}, {u"-1.5", false, true, false},
      {u"", false, false, true},    {u"1 2", true, false, true},   {u"1 2", false, true, false},
      {u"+1 000,5", true, true, true}, {u"1e5", true, true, false}, {u"\u0663", false, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::IsNumeric(c.txt, c.blanks, c.rel), c.want) << ov::StringToUtf8(c.txt);

  EXPECT_TRUE(TovStrings::ContainsNumbers(u"ab1"));
  EXPECT_FALSE(TovStrings::ContainsNumbers(u"abc"));
  EXPECT_FALSE(TovStrings::ContainsNumbers(u""));

  struct FormatCase {
    StringView format, str;
    bool want;
  };
  // "#" stands for a digit and "$" for a letter; other characters must be equal. The lengths must
  // agree too, so "1.1.2024" fails against a pattern of 10 characters. A "#" in the text is also
  // accepted where the pattern has "#".
  const FormatCase formats[] = {
      {u"##.##.####", u"24.12.2024", true}, {u"##.##.####", u"24-12-2024", false},
      {u"##.##.####", u"1.1.2024", false},  {u"$$-##", u"ab-12", true},
      {u"", u"", true},                     {u"#", u"#", true},
      {u"#", u"a", false},                  {u"a$", u"A1", false},
  };
  for (const auto& c : formats) {
    EXPECT_EQ(TovStrings::VerifySimpleFormat(c.format, c.str), c.want) << ov::StringToUtf8(c.str);
    EXPECT_EQ(TovStrings::VerifySimpleFormat(AnsiStringView(ov::StringToAnsi(c.format)),
                                             AnsiStringView(ov::StringToAnsi(c.str))),
              c.want);
  }
}

TEST(TovStringsChars, Charsets) {
  EXPECT_TRUE(TovStrings::VerifyCharset(u"0123456789", u"123"));
  EXPECT_FALSE(TovStrings::VerifyCharset(u"0123456789", u"12a"));
  EXPECT_TRUE(TovStrings::VerifyCharset(u"abc", u""));
  // An empty set rejects every character here, whereas ApplyCharset below treats an empty set as
  // no filter and returns the text unchanged.
  EXPECT_FALSE(TovStrings::VerifyCharset(u"", u"a"));

  EXPECT_EQ(TovStrings::ApplyCharset(u"0123456789", u"a1b2"), u"12");
  EXPECT_EQ(TovStrings::ApplyCharset(u"", u"a1b2"), u"a1b2");
  EXPECT_EQ(TovStrings::ApplyCharset(u"ä", u"äaÄ"), u"ä");

  const TovCharSet ab{'a', 'b'};
  EXPECT_EQ(TovStrings::ApplyTovCharset(u"abcab", ab, false), u"abab");
  // The last flag inverts the filter: members are removed and the rest is kept.
  EXPECT_EQ(TovStrings::ApplyTovCharset(u"abcab", ab, true), u"c");
  // U+0161 shares its low byte with "a" but is no member.
  EXPECT_EQ(TovStrings::ApplyTovCharset(u"a\u0161", ab, false), u"a");
  EXPECT_EQ(TovStrings::ApplyTovCharset(u"a\u0161", ab, true), u"\u0161");

  // The tab is a member of the set, so that it passes the filter and the effect of removeControls
  // can be seen. The blank is no member, yet it is kept unless removeBlanks is set.
  const AnsiString letters = "abcdefghijklmnopqrstuvwxyz\t";
  struct Case {
    AnsiStringView in;
    bool removeControls, removeBlanks;
    AnsiStringView want;
  };
  const Case cases[] = {
      {"  ab, cd!  ", false, true, "abcd"},
      {"  ab, cd!  ", false, false, "ab cd"},
      {"a\tb", false, false, "a\tb"},
      {"a\tb", true, false, "a b"},
      {"\tab\t", false, false, "ab"},  // the trim takes control characters too
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::ApplyCharsetA(c.in, letters, c.removeControls, c.removeBlanks), c.want) << c.in;
}

TEST(TovStringsChars, ClearString) {
  struct Case {
    int len;
    AnsiString want;
  };
  // Characters are overwritten with zeros and the length stays 5. A length of 0 or one past the
  // end clears the whole text; a negative one changes nothing but still returns true.
  const Case cases[] = {
      {0, AnsiString(5, '\0')},
      {2, AnsiString("\0\0cde", 5)},
      {9, AnsiString(5, '\0')},
      {-1, "abcde"},
  };
  for (const auto& c : cases) {
    AnsiString s = "abcde";
    EXPECT_TRUE(TovStrings::ClearString(s, c.len));
    EXPECT_EQ(s, c.want) << c.len;

    String w = u"abcde";
    EXPECT_TRUE(TovStrings::ClearStringW(w, c.len));
    EXPECT_EQ(w, ov::AnsiToString(c.want)) << c.len;
  }
}

TEST(TovStringsChars, LeadingZerosAndReplacerString) {
  struct Case {
    StringView in, want;
  };
  // Only zeros in front of another character are removed. A text of zeros alone stays whole, so
  // "000" does not become empty.
  const Case cases[] = {{u"0070", u"70"}, {u"000", u"000"}, {u"", u""}, {u"70", u"70"}, {u"0a0", u"a0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(TovStrings::ClearLeadingZerosW(c.in), c.want);
    EXPECT_EQ(TovStrings::ClearLeadingZeros(ov::StringToAnsi(c.in)), ov::StringToAnsi(c.want));
  }

  // One copy of the replacer is made per comma-separated element, empty ones included: two commas
  // give three copies. An empty text counts as one element, while SplitStringW gives none for it.
  EXPECT_EQ(TovStrings::GetReplacerStringForReplaceEachElement(u"a,b,c", u"x"), u"x,x,x");
  EXPECT_EQ(TovStrings::GetReplacerStringForReplaceEachElement(u"abc", u"x"), u"x");
  EXPECT_EQ(TovStrings::GetReplacerStringForReplaceEachElement(u"", u"x"), u"x");
  EXPECT_EQ(TovStrings::GetReplacerStringForReplaceEachElement(u"a,,", u"yz"), u"yz,yz,yz");
}

}  // namespace
