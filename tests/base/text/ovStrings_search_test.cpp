/*
 * Checks how TovStrings cuts, finds, validates, assembles, converts and compares text. Most tests
 * run a table of rows through one function and stream the content, so that a failing row can be
 * recognised. Character positions are 1-based throughout, and 0 stands for nothing found. The
 * template tests share the placeholder %SEARCH_STRING%, which marks where the searched text sits
 * within its surroundings. The wildcard tests at the end cover the overloads of EqualsExW, with
 * and without the percentage and with freely chosen signs.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "support/ovText.h"

namespace {

using ov::test::U8;

// --- Substrings ----------------------------------------------------------------

TEST(TovStringsSearch, SubStringRange) {
  struct Case {
    StringView content;
    int from, to;
    bool trimBefore, trimAfter;
    StringView want;
  };
  // The end position is exclusive: 2 to 4 gives the characters 2 and 3. The length comes from the
  // bounds as given, before the start is raised to 1, so -5 to 2 still allows seven characters and
  // returns all of "abc". Trimming before shifts what the positions refer to, while trimming after
  // only shortens the piece: " abcdef" from 1 to 4 is " ab" and then "ab".
  const Case cases[] = {
      {u"abcdef", 2, 4, false, false, u"bc"},
      {u"abcdef", 0, 3, false, false, u"abc"},  // the start counts as 1, the count stays 3
      {u"abc", -5, 2, false, false, u"abc"},
      {u"abcdef", 5, 3, false, false, u""},
      {u"abcdef", 4, 4, false, false, u""},
      {u"abc", 9, 12, false, false, u""},
      {u"  ab  ", 1, 3, true, false, u"ab"},
      {u" abcdef", 1, 4, false, true, u"ab"},
      {u"abc", INT_MIN, INT_MAX, false, false, u"abc"},  // no overflow in the count
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::SubStringW(c.content, c.from, c.to, c.trimBefore, c.trimAfter), c.want)
        << U8(c.content) << " " << c.from << ".." << c.to;

  EXPECT_EQ(TovStrings::SubStringA("abcdef", 2, 4, false, false), "bc");
  // The tab is trimmed along with the blank, so position 1 is the "a".
  EXPECT_EQ(TovStrings::SubStringA("\t ab ", 1, 3, true, false), "ab");
}

TEST(TovStringsSearch, SubStringFrom) {
  struct Case {
    StringView content;
    int from;
    bool trimBefore, trimAfter;
    StringView want;
  };
  // Without an end position the piece runs to the end of the text. A start below 1 acts like 1,
  // and a start behind the last character gives an empty text.
  const Case cases[] = {
      {u"  ab  ", 1, true, false, u"ab"}, {u"abc", 0, false, false, u"abc"},  {u"abc", INT_MIN, false, false, u"abc"},
      {u"abcdef", 3, false, false, u"cdef"}, {u"abc", 4, false, false, u""}, {u"abc ", 2, false, true, u"bc"},
      {u"  abc", 2, true, false, u"bc"},  // counted after the trim
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::SubStringW(c.content, c.from, c.trimBefore, c.trimAfter), c.want)
        << U8(c.content) << " from " << c.from;

  EXPECT_EQ(TovStrings::SubStringA("abc", 0, false, false), "abc");
  EXPECT_EQ(TovStrings::SubStringA(" abc ", 2, true, false), "bc");
}

TEST(TovStringsSearch, ContainsBetween) {
  // The match must lie wholly inside the range: "cd" takes the positions 3 and 4, and the end
  // position 5 is exclusive.
  EXPECT_TRUE(TovStrings::ContainsBetween(u"abcdef", u"cd", 3, 5, false));
  EXPECT_FALSE(TovStrings::ContainsBetween(u"abcdef", u"cd", 3, 4, false));  // runs past ToPos - 1
  EXPECT_TRUE(TovStrings::ContainsBetween(u"abCDef", u"cd", 3, 5, true));
  // "ab" begins at 1, before the range, so the part of it that lies inside does not count.
  EXPECT_FALSE(TovStrings::ContainsBetween(u"abcdef", u"ab", 2, 9, false));
  // An empty search text is contained nowhere.
  EXPECT_FALSE(TovStrings::ContainsBetween(u"abcdef", u"", 1, 9, false));
}

// --- Searches around templates ---------------------------------------------------

TEST(TovStringsSearch, PosIgnoreTemplateW) {
  // An occurrence is skipped when a point stands directly before it.
  const std::vector<AnsiString> dot{".%SEARCH_STRING%"};
  struct Case {
    StringView content, search;
    int from, to;
    std::vector<AnsiString> templates;
    bool ignoreCase;
    int want;
  };
  // In "x.abc abc" the text stands at 3 and 7; the first has a point before it, so 7 is returned.
  // One fitting template out of several is enough to skip an occurrence. With case ignored, ".ABC"
  // is recognised as the excluded form too.
  const Case cases[] = {
      {u"x.abc abc", u"abc", 1, 100, dot, false, 7},  // the first stands inside ".abc"
      {u"x.abc abc", u"abc", 1, 100, {}, false, 3},
      {u"x.abc abc", u"abc", 1, 5, dot, false, 0},
      {u"x.ABC abc", u"abc", 1, 100, dot, true, 7},
      {u".abc .abc", u"abc", 1, 100, dot, false, 0},  // every occurrence excluded
      {u"f() f", u"f", 1, 100, {"%SEARCH_STRING%()"}, false, 5},
      {u"x.abc abc", u"abc", 1, 100, {"-%SEARCH_STRING%", ".%SEARCH_STRING%"}, false, 7},
      {u"abc", u"", 1, 100, dot, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovStrings::PosIgnoreTemplateW(c.content, c.search, c.from, c.to, c.templates, c.ignoreCase), c.want)
        << U8(c.content) << " / " << U8(c.search);
    // The yes-or-no variant must agree with the position for the same arguments.
    EXPECT_EQ(TovStrings::ContainsBetweenIgnoreTemplates(c.content, c.search, c.from, c.to, c.templates,
                                                         c.ignoreCase),
              c.want != 0);
  }
}

TEST(TovStringsSearch, CheckSearchStringWithStringTemplates) {
  struct Case {
    StringView content, search;
    std::vector<StringView> templates;
    int want;
  };
  // The result is the number of the first occurrence that fits no template, not its position: in
  // "x.ab ab" the free "ab" starts at 6 but is the second one, so 2 is expected. In "aaa" the "aa"
  // at 1 has an "a" behind it and is excluded, which leaves the one at 2 as number 2.
  const Case cases[] = {
      {u"x.ab ab", u"ab", {u".%SEARCH_STRING%"}, 2},
      {u"x.ab", u"ab", {u".%SEARCH_STRING%"}, 0},
      {u"ab ab", u"ab", {}, 1},
      {u"xyz", u"ab", {u".%SEARCH_STRING%"}, 0},
      {u"ab() ab", u"ab", {u"%SEARCH_STRING%()"}, 2},
      {u".ab ab()", u"ab", {u".%SEARCH_STRING%", u"%SEARCH_STRING%()"}, 0},
      {u"ab", u"ab", {u"x%SEARCH_STRING%"}, 1},  // a template cannot start before the text
      {u"aaa", u"aa", {u"%SEARCH_STRING%a"}, 2},  // overlapping occurrences count
  };
  for (const auto& c : cases) {
    TStringList templates;
    for (StringView t : c.templates) templates.Add(t);
    EXPECT_EQ(TovStrings::CheckSearchStringWithStringTemplates(c.content, c.search, templates), c.want)
        << U8(c.content);
  }
}

TEST(TovStringsSearch, CheckStringTemplate) {
  using enum TSEARCH_TYPE;
  struct Case {
    StringView content, pre, search, post;
    TSEARCH_TYPE type;
    bool want;
  };
  // The type selects which occurrences must stand between the two given texts. In "ab.ab" only the
  // last one has the point before it, so LAST_POS holds while FIRST_POS and EACH_POS fail. With
  // EACH_POS a text without any occurrence passes, because none breaks the rule.
  const Case cases[] = {
      {u"x.ab", u".", u"ab", u"", FIRST_POS, true},   {u"ab.ab", u".", u"ab", u"", FIRST_POS, false},
      {u"ab.ab", u".", u"ab", u"", LAST_POS, true},   {u"ab.ab", u".", u"ab", u"", EACH_POS, false},
      {u"(a)(a)", u"(", u"a", u")", EACH_POS, true},  {u"(a)(a", u"(", u"a", u")", LAST_POS, false},
      {u"xyz", u".", u"ab", u"", EACH_POS, true},     {u"abc", u"", u"b", u"c", FIRST_POS, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::CheckStringTemplate(c.content, c.pre, c.search, c.post, c.type), c.want) << U8(c.content);
}

// --- Markers and last occurrences ---------------------------------------------------

TEST(TovStringsSearch, GetBetweenWWithPositions) {
  struct Case {
    StringView content, start, stop;
    int startFrom, stopFrom;
    StringView text;
    // These are the positions of the markers themselves, not of the text between them.
    int beginPos, endPos;
  };
  // The two start positions steer the two searches separately. In "<<a>>b>>" the stop search
  // begins at 5, inside the first ">>", so the pair at 7 is the next whole one and the text is
  // "a>>b". An empty stop marker takes everything up to the end and reports 0 as its position. The
  // text found is trimmed, as " a " shows.
  const Case cases[] = {
      {u"a[b]c", u"[", u"]", 1, 1, u"b", 2, 4},
      {u"a[b]c", u"[", u"", 1, 1, u"b]c", 2, 0},
      {u"a[b]c", u"[", u"]", 0, 1, u"", 0, 4},   // a start of 0 finds no start marker
      {u"a[b]c", u"[", u"]", 3, 2, u"", 0, 0},   // start positions out of order
      {u"a[b]c", u"[", u"]", 1, 6, u"", 0, 0},   // past the end
      {u"ab[", u"[", u"]", 1, 1, u"", 3, 0},     // nothing left behind the start marker
      {u"x( a )", u"(", u")", 1, 1, u"a", 2, 6},
      {u"<<a>>b>>", u"<<", u">>", 1, 5, u"a>>b", 1, 7},
      // A missing start marker with no stop marker gives nothing, not the text.
      {u"abc", u"[", u"", 1, 1, u"", 0, 0},
      {u"abc", u"", u"", 1, 1, u"", 0, 0},
  };
  for (const auto& c : cases) {
    // Text and positions are checked together because an empty text has several causes: for "ab["
    // the start marker is still reported at 3, while start positions out of order give 0 for both.
    const TBetweenSearchResult r = TovStrings::GetBetweenW(c.content, c.start, c.stop, c.startFrom, c.stopFrom);
    EXPECT_EQ(r.ResultString, c.text) << U8(c.content) << " " << c.startFrom << "/" << c.stopFrom;
    EXPECT_EQ(r.BeginPos, c.beginPos) << U8(c.content);
    EXPECT_EQ(r.EndPos, c.endPos) << U8(c.content);
  }
}

TEST(TovStringsSearch, GetCharsBeforeString) {
  struct Case {
    StringView content, search;
    int from, count;
    bool ignoreCase;
    StringView want;
  };
  // The count runs backwards from the found text: "e" is at 5, so 2 gives the characters 3 and 4.
  // The search honours its start position, so from 4 on the "c" at 6 is used and "b" is returned.
  // When nothing stands before the match, the result is empty.
  const Case cases[] = {
      {u"abcdef", u"e", 1, 2, false, u"cd"},
      {u"abcdef", u"e", 1, 9, false, u"abcd"},  // never the found text or what follows it
      {u"abcdef", u"z", 1, 2, false, u""},
      {u"abcdef", u"E", 1, 2, true, u"cd"},
      {u"abcabc", u"c", 4, 1, false, u"b"},
      {u"abcdef", u"e", 1, 0, false, u""},
      {u"abcdef", u"a", 1, 3, false, u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::GetCharsBeforeString(c.content, c.search, c.from, c.count, c.ignoreCase), c.want)
        << U8(c.content) << " " << c.count;
}

TEST(TovStringsSearch, GetLastPosW) {
  struct Case {
    StringView content, search;
    bool ignoreCase;
    int want;
  };
  // Overlapping occurrences count: in "aaa" the last "aa" starts at 2, which a search that jumps
  // over whole matches would miss. An empty search text gives 0, like one that is not there.
  const Case cases[] = {
      {u"abab", u"ab", false, 3}, {u"abab", u"", false, 0},  {u"aaa", u"aa", false, 2}, {u"abAB", u"ab", false, 1},
      {u"abAB", u"ab", true, 3},  {u"abc", u"x", false, 0}, {u"", u"a", false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::GetLastPosW(c.content, c.search, c.ignoreCase), c.want) << U8(c.content);
}

TEST(TovStringsSearch, GetLastWords) {
  struct Case {
    StringView content;
    int count;
    StringView want;
  };
  // A run of blanks between words shrinks to one, and quotation marks are dropped from the result.
  // The blank at the end disappears only when the wanted number of words is reached exactly; a
  // count of 0 is never reached, so the whole text comes back with it. Unlike in GetWordCount, a
  // tab separates words here.
  const Case cases[] = {
      {u"one two  three", 2, u"two three"},
      {u"one two", 5, u"one two "},  // words ran out: untrimmed
      {u"one two", 0, u"one two "},
      {u"", 2, u""},
      {u"a \"b c\" d", 2, u"b c d"},  // a quoted stretch is one word
      {u"one\ttwo", 1, u"two"},
  };
  for (const auto& c : cases) EXPECT_EQ(TovStrings::GetLastWords(c.content, c.count), c.want) << U8(c.content);
}

TEST(TovStringsSearch, GetLastElement) {
  struct Case {
    StringView content, separator;
    bool ignoreLast;
    StringView want;
  };
  // The flag decides what a separator at the very end means: ignored, "a,b," yields "b";
  // respected, an empty element follows it. The result is trimmed, and without a separator in the
  // text the whole content is the last element.
  const Case cases[] = {
      {u"a,b,c", u",", false, u"c"},
      {u"a,b,", u",", true, u"b"},
      {u"a,b,", u",", false, u""},
      {u"a,b", u",", true, u"b"},  // one character after the separator is an element
      {u"a,", u",", true, u"a"},
      {u"abc", u",", false, u"abc"},
      {u"ab", u"xyz", true, u"ab"},  // a separator that is not there ends nothing
      {u"a, b ", u",", false, u"b"},
      {u"a--b", u"--", false, u"b"},  // a longer separator is skipped whole
      {u"a,b", u"", false, u"a,b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::GetLastElement(c.content, c.separator, c.ignoreLast), c.want)
        << U8(c.content) << " / " << U8(c.separator);
}

// --- Validation and assembling ------------------------------------------------------

TEST(TovStringsSearch, ClearIfNotValidWithSeparatedList) {
  // The list names the values that are cleared: "Yes" fits "yes" once case is ignored and becomes
  // empty, while "maybe" is not listed and stays. The fourth argument trims before comparing, the
  // fifth ignores case.
  EXPECT_EQ(TovStrings::ClearIfNotValid(u"Yes", u"yes;no", u";", false, true), u"");
  EXPECT_EQ(TovStrings::ClearIfNotValid(u"Yes", u"yes;no", u";", false, false), u"Yes");
  EXPECT_EQ(TovStrings::ClearIfNotValid(u"maybe", u"yes;no", u";", false, true), u"maybe");
  EXPECT_EQ(TovStrings::ClearIfNotValid(u" no ", u"yes;no", u";", true, false), u"");
  EXPECT_EQ(TovStrings::ClearIfNotValid(u"x", u"", u";", false, false), u"x");
  EXPECT_EQ(TovStrings::ClearIfNotValid(u"x", u"x", u"", false, false), u"x");  // no separator, no entries
}

TEST(TovStringsSearch, AddWhenNotBeginOrEnd) {
  using enum TSEARCH_TYPE;
  struct Case {
    StringView content, flag;
    TSEARCH_TYPE where;
    StringView want;
  };
  // The flag is added only on the sides that lack it. At the start, leading blanks are skipped for
  // the check but kept in the result. An empty content ends up with a single "/", because the flag
  // added for one side already satisfies the other.
  const Case cases[] = {
      {u"path", u"\\", EACH_POS, u"\\path\\"}, {u" \\path", u"\\", FIRST_POS, u" \\path"},
      {u"\\path\\", u"\\", EACH_POS, u"\\path\\"}, {u"path", u"", EACH_POS, u"path"},
      {u"path", u"\\", LAST_POS, u"path\\"},  {u"path\\ ", u"\\", LAST_POS, u"path\\ \\"},  // the end is not trimmed
      {u"path", u"\\", FIRST_POS, u"\\path"}, {u"", u"/", EACH_POS, u"/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::AddWhenNotBeginOrEnd(c.content, c.flag, c.where), c.want) << U8(c.content);
}

TEST(TovStringsSearch, AppendW) {
  using enum TAPPEND_TYPE;
  // The type chooses the side that grows: REPLACE_LAST puts "c" and then "d" behind "b",
  // REPLACE_FIRST puts them before it in the same order, which reads "dcb". The bool decides
  // whether "d" is used at all.
  EXPECT_EQ(TovStrings::AppendW(u"b", u"c", u"d", true, REPLACE_LAST), u"bcd");
  EXPECT_EQ(TovStrings::AppendW(u"b", u"c", u"d", false, REPLACE_LAST), u"bc");
  EXPECT_EQ(TovStrings::AppendW(u"b", u"c", u"d", true, REPLACE_FIRST), u"dcb");
  EXPECT_EQ(TovStrings::AppendW(u"b", u"c", u"d", false, REPLACE_FIRST), u"cb");
}

TEST(TovStringsSearch, ByteArrays) {
  AnsiString all;
  // The counter is an int because a byte would wrap round at 255 and the loop would never end.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const TbyteArray bytes = TovStrings::StringToByteArray(all);
  // The zero byte comes first, so a conversion that stopped there would give an empty array.
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(bytes[0], 0);
  // A char may be signed, so the upper half must arrive as 128 to 255 and not as negative numbers.
  EXPECT_EQ(bytes[255], 255);
  EXPECT_EQ(TovStrings::ByteArrayToString(bytes), all);
  EXPECT_TRUE(TovStrings::StringToByteArray("").empty());
  EXPECT_EQ(TovStrings::ByteArrayToString({}), "");
}

TEST(TovStringsSearch, StringToJScriptString) {
  struct Case {
    StringView in, want;
  };
  const Case cases[] = {
      {u"\"\t\u00e9/", u"\\\"\\t\\u00E9\\/"},
      {u"\b\f\n\r", u"\\b\\f\\n\\r"},
      {StringView(u"\0\x01\x0B\x1F", 4), u"\\u0000\\u0001\\u000B\\u001F"},
      {u"a\\b", u"a\\\\b"},
      {u"\x7F~'", u"\x7F~'"},
      {u"\U0001F600", u"\\uD83D\\uDE00"},  // surrogate halves each on their own
      {u"\u20AC", u"\\u20AC"},
      {u"", u""},
  };
  // The wanted text is streamed instead of the input, which may hold unprintable characters.
  for (const auto& c : cases) EXPECT_EQ(TovStrings::StringToJScriptString(c.in), c.want) << U8(c.want);
}

// --- Wildcard comparison -----------------------------------------------------------

TEST(TovStringsWildcard, StarAndUnderline) {
  struct Case {
    StringView text, pattern;
    // With star or underline off, that sign is an ordinary character in the pattern.
    bool trim, ignoreCase, star, underline, want;
  };
  // A star may take any number of characters, including none; an underline takes exactly one, so
  // "a_*" fits "ab" but not "a". For "abcbc" and "a*bc" the first "bc" at 2 leaves text over, so
  // the star has to be extended until "bc" meets the end.
  const Case cases[] = {
      {u"abc", u"a*", false, false, true, false, true},
      {u"abc", u"*c", false, false, true, false, true},
      {u"abc", u"a*c", false, false, true, false, true},
      {u"abc", u"*", false, false, true, false, true},
      {u"", u"*", false, false, true, false, true},
      {u"", u"", false, false, true, false, true},
      {u"x", u"", false, false, true, false, false},
      {u"abc", u"a*d", false, false, true, false, false},
      {u"abc", u"a*b*c*", false, false, true, false, true},
      {u"mississippi", u"*sip*", false, false, true, false, true},
      // Each of these needs a return to an earlier star.
      {u"abcbc", u"a*bc", false, false, true, false, true},
      {u"abc", u"a**c", false, false, true, false, true},
      {u"abcabd", u"*abd", false, false, true, false, true},
      {u"aXbQQZ", u"a*X_Y_Z", false, false, true, true, false},
      {u"abc", u"A*", false, true, true, false, true},
      {u"abc", u"A*", false, false, true, false, false},
      {u"abc", u"a_c", false, false, false, true, true},
      {u"ab", u"ab_", false, false, false, true, false},
      {u"a_c", u"a_c", false, false, false, true, true},
      {u"abcd", u"a_c*", false, false, true, true, true},
      {u"abXcd", u"ab*X_d", false, false, true, true, true},
      {u"ab", u"a_*", false, false, true, true, true},
      {u"a", u"a_*", false, false, true, true, false},
      {u"abc", u"a*c", false, false, false, false, false},  // the star is then a character
      {u"a*c", u"a*c", false, false, false, false, true},
      {u"a_c", u"abc", false, false, false, true, false},  // signs only count in the pattern
      {u" abc\t", u"a*", true, false, true, false, true},
      {u" abc", u"a*", false, false, true, false, false},
  };
  for (const auto& c : cases) {
    // Neither result is -1, so a call that leaves the percentage unset fails in both directions.
    int percent = -1;
    EXPECT_EQ(TovStrings::EqualsExW(c.text, c.pattern, c.trim, c.ignoreCase, c.star, c.underline, percent), c.want)
        << U8(c.text) << " ~ " << U8(c.pattern);
    // This comparison knows no partial match: the percentage is 100 or 0.
    EXPECT_EQ(percent, c.want ? 100 : 0) << U8(c.text) << " ~ " << U8(c.pattern);
    // The overload without the percentage must give the same answer.
    EXPECT_EQ(TovStrings::EqualsExW(c.text, c.pattern, c.trim, c.ignoreCase, c.star, c.underline), c.want);
  }
}

TEST(TovStringsWildcard, ChosenSigns) {
  struct Case {
    StringView text, pattern;
    bool trim, ignoreCase;
    StringView many, one;
    bool want;
  };
  // Each sign is a text of its own and may have several characters. An empty sign is switched off,
  // so with only "?" missing from force "a*" still works. If both signs are equal, the sign for
  // many wins: "a?c" fits "abbc". Trimming applies to the pattern as well as to the text.
  const Case cases[] = {
      {u"Report.TXT", u" report.* ", true, true, u"*", u"?", true},
      {u"file1.txt", u"file?.txt", true, true, u"*", u"?", true},
      {u"file12.txt", u"file?.txt", true, true, u"*", u"?", false},
      {u"file12.txt", u"file*?.txt", true, true, u"*", u"?", true},
      {u"a", u"A", false, true, u"", u"", true},  // neither sign: EqualsW
      {u" a", u"a", false, false, u"", u"", false},
      {u"abc", u"a%%", false, false, u"%%", u"#", true},  // signs of several characters
      {u"abc", u"a##", false, false, u"%%", u"##", false},
      {u"abbc", u"a?c", false, false, u"?", u"?", true},  // equal signs: only the many-characters sign
      {u"abc", u"a*", false, false, u"*", u"", true},    // an empty one-character sign is not in force
      {u"a?c", u"a?c", false, false, u"", u"?", true},
      {u"abc", u"a?", false, false, u"", u"?", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::EqualsExW(c.text, c.pattern, c.trim, c.ignoreCase, c.many, c.one), c.want)
        << U8(c.text) << " ~ " << U8(c.pattern);

  // Literal signs reach this overload, not the one with two flags.
  EXPECT_TRUE(TovStrings::EqualsExW(u"file1.txt", u"FILE?.TXT", false, true, u"*", u"?"));
  // A literal is a pointer, and a pointer converts to bool more readily than to a StringView. If
  // these two became flags, the underline would stand for one character and this call would be
  // true.
  EXPECT_FALSE(TovStrings::EqualsExW(u"file1.txt", u"file_.txt", false, false, u"*", u"?"));
}

}  // namespace
