/*
 * Pins down, by exact expected results, how TovStrings replaces text, counts words and tests
 * candidate lists, and how TovStringLists looks up, edits and joins lines. Many tests hold a local
 * table and run one call per row, with the content streamed so that a failing row can be told from
 * the others. The list edits share one table of ListCase rows: each row carries a function
 * pointer, and the loop fills a new list, calls through the pointer and compares the lines left
 * over. Lines and Fill carry text between a TStrings and plain containers. No test depends on what
 * another one leaves behind.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "support/ovRaises.h"
#include "support/ovText.h"

namespace {

using ov::test::ExpectRaises;

using ov::test::U8;

// --- Text replacement ------------------------------------------------------------

TEST(TovStringsReplace, ReplaceA) {
  // The bytes C4 and E4 differ by 0x20 just as "A" and "a" do, yet must not match. The literal is
  // split because a hex escape takes in every hex digit behind it, so "b" would otherwise become
  // part of the number.
  EXPECT_EQ(TovStrings::ReplaceA("\xC4" "b", "\xE4", "x", true), "\xC4" "b");  // only a-z fold
  EXPECT_EQ(TovStrings::ReplaceA("aXa", "x", "yx", true), "ayxa");  // the search goes on behind the insert
  EXPECT_EQ(TovStrings::ReplaceA("Abc abc", "ABC", "d", true), "d d");
  EXPECT_EQ(TovStrings::ReplaceA("Abc", "abc", "d", false), "Abc");
  EXPECT_EQ(TovStrings::ReplaceA("a    b", "  ", " ", false), "a b");  // FastReplaceA repeats passes
  // An empty search text gives the content back unchanged; it does not match at every position.
  EXPECT_EQ(TovStrings::ReplaceA("abc", "", "x", true), "abc");
  EXPECT_EQ(TovStrings::ReplaceA("", "a", "x", true), "");
}

TEST(TovStringsReplace, ReplaceEachElement) {
  // The pairs run one after the other over the result so far: a to b gives "b b", then b to c
  // gives "c c". A single pass over the original text would give "b c".
  EXPECT_EQ(TovStrings::ReplaceEachElementW(u"a b", u"a,b", u"b,c", false), u"c c");
  EXPECT_EQ(TovStrings::ReplaceEachElementW(u"A b", u"a", u"x", true), u"x b");
  EXPECT_EQ(TovStrings::ReplaceEachElementW(u"x,y", u"\",\"", u"\";\"", false), u"x;y");  // quoted comma
  EXPECT_EQ(TovStrings::ReplaceEachElementW(u"text", u"", u"", false), u"text");
  // Both lists must have the same number of entries, or no pairs can be formed. The message names
  // the search count first, then the replacement count.
  ExpectRaises<Exception>([] { TovStrings::ReplaceEachElementW(u"a b", u"a,b", u"x", false); },
                          "the two given listStrings has diverent counts... (2/1)");

  EXPECT_EQ(TovStrings::ReplaceEachElement("a b", "a,b", "b,c", false), "c c");
  EXPECT_EQ(TovStrings::ReplaceEachElement("A b", "a", "x", true), "x b");
  // The check works in both directions: here the replacement list is the longer one.
  ExpectRaises<Exception>([] { TovStrings::ReplaceEachElement("a", "a", "x,y,z", false); },
                          "the two given listStrings has diverent counts... (1/3)");
}

TEST(TovStringsReplace, ReplaceEachElementWEx) {
  TStringList pairs;
  pairs.Add(u"cat=dog");
  pairs.Add(u"no sign here");  // an empty name changes nothing
  pairs.Add(u"dog=wolf=x");    // the value runs from the first "=" on
  // The lines are applied in list order, each to the result of the one before: "cat=dog" gives
  // "dog and dog", which "dog=wolf=x" then turns into "wolf=x and wolf=x". Sorting the pairs could
  // change the outcome.
  EXPECT_EQ(TovStrings::ReplaceEachElementWEx(u"Cat and cat", pairs, true), u"wolf=x and wolf=x");
  // With case respected "Cat" never becomes "dog", so the later pair has nothing to replace there.
  EXPECT_EQ(TovStrings::ReplaceEachElementWEx(u"Cat and cat", pairs, false), u"Cat and wolf=x");
  TStringList none;
  EXPECT_EQ(TovStrings::ReplaceEachElementWEx(u"abc", none, false), u"abc");
}

TEST(TovStringsReplace, RuleReplace) {
  // The template describes the surroundings an occurrence needs: here the searched text with one
  // blank behind it. The blank belongs to the form that is looked for but is still there after the
  // replacement.
  const std::vector<AnsiString> trailingBlank{"%SEARCH_STRING% "};
  EXPECT_EQ(TovStrings::RuleReplace(u"Herr Maier", u"Herr", u"Mr", trailingBlank, 0), u"Mr Maier");
  EXPECT_EQ(TovStrings::RuleReplace(u"Herr Maier", u"Herr", u"Mr", trailingBlank, -1), u"Mr Maier");
  // "Herr" ends the text here, so the form "Herr " does not occur and nothing changes.
  EXPECT_EQ(TovStrings::RuleReplace(u"Hallo Herr", u"Herr", u"Mr", trailingBlank, 0), u"Hallo Herr");
  // Without a template there is no form to look for, so even a text that starts with the searched
  // word stays as it is.
  EXPECT_EQ(TovStrings::RuleReplace(u"Herr Maier", u"Herr", u"Mr", {}, 0), u"Herr Maier");
  // Each template replaces the occurrences of its own form.
  const std::vector<AnsiString> two{"%SEARCH_STRING% ", "(%SEARCH_STRING%)"};
  // The first form, "Herr ", fits the two words before A and B. The third is followed by a
  // bracket, so only the second form reaches it.
  EXPECT_EQ(TovStrings::RuleReplace(u"Herr A, Herr B (Herr)", u"Herr", u"Mr", two, -1), u"Mr A, Mr B (Mr)");
  // Only the searched text at the start goes; the rest of the template stays.
  EXPECT_EQ(TovStrings::RuleReplace(u"Herr Herr", u"Herr", u"Mr", trailingBlank, 0), u"Mr Herr");
}

TEST(TovStringsReplace, ReplaceWithoutPos) {
  // The position type in a row names the occurrences that are spared, not the ones replaced.
  struct Case {
    StringView content, search, replace;
    TSEARCH_TYPE pos;
    StringView want;
  };
  // FIRST_POS spares the first occurrence, LAST_POS the last and EACH_POS both: "a;b;c;d" keeps
  // its outer semicolons and only the middle one becomes a comma. An occurrence that stands alone
  // is first and last at once, so "a;b" stays whole.
  const Case cases[] = {
      {u"a;b;c", u";", u",", TSEARCH_TYPE::FIRST_POS, u"a;b,c"},
      {u"a;b;c", u";", u",", TSEARCH_TYPE::LAST_POS, u"a,b;c"},
      {u"a;b;c;d", u";", u",", TSEARCH_TYPE::EACH_POS, u"a;b,c;d"},
      {u"abc", u";", u",", TSEARCH_TYPE::EACH_POS, u"abc"},
      {u"a;b", u";", u",", TSEARCH_TYPE::LAST_POS, u"a;b"},
      {u";a;", u";", u"--", TSEARCH_TYPE::FIRST_POS, u";a--"},
      {u"abc", u"", u",", TSEARCH_TYPE::FIRST_POS, u"abc"},  // no search text: nothing is lost
      {u"", u";", u",", TSEARCH_TYPE::FIRST_POS, u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::ReplaceWithoutPos(c.content, c.search, c.replace, c.pos), c.want) << U8(c.content);
}

TEST(TovStringsReplace, ReplaceAfterElement) {
  // For each "=" the next ";" behind it is replaced, and the search then goes on behind that
  // place.
  EXPECT_EQ(TovStrings::ReplaceAfterElement(u"a=1;b=2;", u"=", u";", u","), u"a=1,b=2,");
  EXPECT_EQ(TovStrings::ReplaceAfterElement(u"a=1", u"=", u";", u","), u"a=1");
  EXPECT_EQ(TovStrings::ReplaceAfterElement(u"abc", u"=", u";", u","), u"abc");
  // The walk ends at the first element without a source behind it.
  EXPECT_EQ(TovStrings::ReplaceAfterElement(u"a=1;b=2", u"=", u";", u","), u"a=1,b=2");
  // The leading ";" stands before any "=", so it is kept; only the one behind "a=1" changes.
  EXPECT_EQ(TovStrings::ReplaceAfterElement(u";a=1;", u"=", u";", u"#"), u";a=1#");
  // An empty element marks no place to start from, so the text comes back unchanged.
  EXPECT_EQ(TovStrings::ReplaceAfterElement(u"a=1;", u"", u";", u","), u"a=1;");
}

TEST(TovStringsReplace, ReplaceCharsBeforeString) {
  struct Case {
    StringView content, search, replace;
    int from, count;
    bool ignoreCase;
    StringView want;
  };
  // The found text itself stays; the characters before it are exchanged. In "abcdef" the "e" is at
  // 5, so a count of 2 swaps "cd" for "XY", and a count of 9 is cut to the four characters there
  // are. A count of 0 or less only inserts. The start position is 1-based: from 4 on, "abcabc"
  // yields the "c" at 6, not the one at 3.
  const Case cases[] = {
      {u"abcdef", u"e", u"XY", 1, 2, false, u"abXYef"},
      {u"abcdef", u"e", u"XY", 1, 9, false, u"XYef"},
      {u"abcdef", u"z", u"XY", 1, 2, false, u"abcdef"},
      {u"abcdef", u"E", u"XY", 1, 2, true, u"abXYef"},
      {u"abcdef", u"E", u"XY", 1, 2, false, u"abcdef"},
      {u"abcabc", u"c", u"-", 4, 1, false, u"abca-c"},
      {u"abcdef", u"e", u"XY", 1, 0, false, u"abcdXYef"},
      {u"abcdef", u"e", u"XY", 1, -3, false, u"abcdXYef"},  // never the found text twice
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::ReplaceCharsBeforeString(c.content, c.search, c.replace, c.from, c.count, c.ignoreCase),
              c.want)
        << U8(c.content) << " " << c.count;
  // Removing acts like replacing with an empty text: "cd" goes and "ef" closes up.
  EXPECT_EQ(TovStrings::RemoveCharsBeforeString(u"abcdef", u"e", 1, 2, false), u"abef");
}

TEST(TovStringsReplace, QuotationMarksAndBlanks) {
  EXPECT_EQ(TovStrings::ReplaceElementWhenInQuotationMarks(u"a,\"b,c\",d", u',', u';'), u"a,\"b;c\",d");
  // Each quotation mark switches between inside and outside. The third one is never closed, so the
  // rest of the text counts as quoted and its comma is replaced too.
  EXPECT_EQ(TovStrings::ReplaceElementWhenInQuotationMarks(u"\"a,\"b,\"c,", u',', u';'), u"\"a;\"b,\"c;");
  // When the character to replace is the quotation mark itself, the text stays as it is.
  EXPECT_EQ(TovStrings::ReplaceElementWhenInQuotationMarks(u"\"x\"", u'"', u';'), u"\"x\"");

  // Exactly one blank must stand between the two texts: "a b" closes up, while "a  b" with two
  // blanks is left alone.
  EXPECT_EQ(TovStrings::RemoveBlankBetween(u"a b a  b", u"a", u"b"), u"ab a  b");
  EXPECT_EQ(TovStrings::RemoveBlankBetween(u"x: 1", u":", u"%ALL%"), u"x:1");
  // %ALL% on one side accepts any neighbour, so just the blank directly before "%" goes. It goes
  // once: of the two blanks behind "2" one remains.
  EXPECT_EQ(TovStrings::RemoveBlankBetween(u"1 % and 2  %", u"%ALL%", u"%"), u"1% and 2 %");
  // Given on both sides, %ALL% is taken as literal text. Otherwise the blank before "x" would
  // vanish as well.
  EXPECT_EQ(TovStrings::RemoveBlankBetween(u"%ALL% %ALL% x", u"%ALL%", u"%ALL%"), u"%ALL%%ALL% x");
}

// --- Word counts, candidate lists and grouping ---------------------------------------

TEST(TovStringsWords, GetWordCount) {
  struct Case {
    StringView content;
    int want;
  };
  // Only blanks separate words, and a run of them counts once. A tab or line break inside keeps
  // its neighbours together, so "a\r\nb c" has 2 words, but at the ends of the text it does not
  // count as a word of its own.
  const Case cases[] = {
      {u"  one   two three  ", 3}, {u"a\tb", 1}, {u"     ", 0}, {u"", 0}, {u"a\r\nb c", 2},
      {u"x", 1},                 {u"\t a b \n", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(TovStrings::GetWordCount(c.content), c.want) << U8(c.content);

  // The case of the marker is ignored. The last argument is the result for a marker that cannot be
  // found.
  EXPECT_EQ(TovStrings::GetWordCountAfter(u"Total: 3 items", u"TOTAL:", -1), 2);
  EXPECT_EQ(TovStrings::GetWordCountAfter(u"Total: 3 items", u"Sum:", -1), -1);
  // A marker with nothing behind it gives 0, which a caller can tell from the -1 for a missing
  // marker.
  EXPECT_EQ(TovStrings::GetWordCountAfter(u"Total:", u"total:", -1), 0);
  EXPECT_EQ(TovStrings::GetWordCountAfter(u"Total: 3", u"", 7), 7);
}

TEST(TovStringsWords, CandidateLists) {
  TStringList empty;
  // An empty list matches nothing, at the start as well as at the end.
  EXPECT_FALSE(TovStrings::BeginWithOneOfElements(u"abc", empty, false, false));
  EXPECT_FALSE(TovStrings::EndsWithOneOfElements(u"abc", empty, false, false));

  TStringList starts;
  starts.Add(u"x");
  starts.Add(u"AB");
  // One fitting entry is enough: "x" fails, "AB" fits once case is ignored. The first flag ignores
  // case, the second one trims.
  EXPECT_TRUE(TovStrings::BeginWithOneOfElements(u"abc", starts, true, false));
  EXPECT_FALSE(TovStrings::BeginWithOneOfElements(u"abc", starts, false, false));
  EXPECT_TRUE(TovStrings::BeginWithOneOfElements(u"  ABc", starts, false, true));

  TStringList ends;
  // An empty entry must not count as a match, although every text ends with an empty one; the two
  // negative checks below would fail otherwise.
  ends.Add(u"");
  ends.Add(u" .TXT ");
  ends.Add(u"longer than the text");
  // Trimming has to reach both sides here: the text has blanks at its end and the entry " .TXT "
  // has them around it.
  EXPECT_TRUE(TovStrings::EndsWithOneOfElements(u"a.txt  ", ends, true, true));
  EXPECT_FALSE(TovStrings::EndsWithOneOfElements(u"a.txt  ", ends, true, false));
  EXPECT_FALSE(TovStrings::EndsWithOneOfElements(u"a.txt", ends, false, true));
}

TEST(TovStringsWords, FillEachPosition) {
  struct Case {
    StringView content, element;
    int letters, times;
    bool fromBehind;
    StringView want;
  };
  // The element goes in after every group of the given length, at most the given number of times,
  // counted from the chosen end. "1234567" in threes from behind gives "1.234.567". The far edge
  // of the text counts as a place too, so "123456" gets a leading point, and nine wished
  // insertions into "abcdef" in pairs end after three. A length or number of 0 changes nothing.
  const Case cases[] = {
      {u"1234567", u".", 3, 2, true, u"1.234.567"},
      {u"123456", u".", 3, 2, true, u".123.456"},
      {u"abc", u"-", 1, 2, false, u"a-b-c"},
      {u"abcdef", u"-", 2, 9, false, u"ab-cd-ef-"},
      {u"abcdef", u"-", 2, 9, true, u"-ab-cd-ef"},
      {u"12345", u"'", 2, 1, true, u"123'45"},
      {u"abc", u"-", 0, 2, false, u"abc"},
      {u"abc", u"-", 1, 0, true, u"abc"},
      {u"", u"-", 1, 5, false, u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovStrings::FillEachPosition(c.content, c.element, c.letters, c.times, c.fromBehind), c.want)
        << U8(c.content) << " " << c.letters << "/" << c.times << (c.fromBehind ? " from behind" : "");
}

TEST(TovStringsWords, RemoveMoreThenOn) {
  EXPECT_EQ(TovStrings::RemoveMoreThenOn(u"a----b", u"-"), u"a-b");
  // A repeated text of several characters is reduced as a unit: four times "ab" becomes one.
  EXPECT_EQ(TovStrings::RemoveMoreThenOn(u"xababababy", u"ab"), u"xaby");
  EXPECT_EQ(TovStrings::RemoveMoreThenOn(u"a--b", u""), u"a--b");
  // The third argument is the 1-based position at which the clean-up starts. From 2 on, the first
  // backslash is out of reach, so the leading pair survives while the later runs shrink to one.
  EXPECT_EQ(TovStrings::RemoveMoreThenOn(u"\\\\srv\\\\share\\\\\\a", u"\\", 2), u"\\\\srv\\share\\a");
  EXPECT_EQ(TovStrings::RemoveMoreThenOn(u"//a//b", u"/", 1), u"/a/b");
  // Any start below 1 acts like 1, and one behind the end leaves the text alone; the extreme
  // values check that no position arithmetic overflows.
  EXPECT_EQ(TovStrings::RemoveMoreThenOn(u"//a//b", u"/", INT_MIN), u"/a/b");
  EXPECT_EQ(TovStrings::RemoveMoreThenOn(u"//a//b", u"/", 7), u"//a//b");
  EXPECT_EQ(TovStrings::RemoveMoreThenOn(u"//a//b", u"/", INT_MAX), u"//a//b");
}

TEST(TovStringsWords, StandardizeMinusInNumeric) {
  struct Case {
    StringView content;
    TSEARCH_TYPE pos;
    bool want;
    StringView after;
  };
  // FIRST_POS and EACH_POS put the minus in front, LAST_POS puts it behind. The text is trimmed
  // even when the answer is false: " 1-2 " is no number but still comes back as "1-2".
  const Case cases[] = {
      {u" 12- ", TSEARCH_TYPE::FIRST_POS, true, u"-12"}, {u"1-2", TSEARCH_TYPE::FIRST_POS, false, u"1-2"},
      {u"12", TSEARCH_TYPE::FIRST_POS, true, u"12"},     {u"-12", TSEARCH_TYPE::LAST_POS, true, u"12-"},
      {u" -12 ", TSEARCH_TYPE::EACH_POS, true, u"-12"},  {u" 1-2 ", TSEARCH_TYPE::LAST_POS, false, u"1-2"},
      {u"--12", TSEARCH_TYPE::FIRST_POS, false, u"--12"},
  };
  for (const auto& c : cases) {
    // The call edits its argument, so each row works on a String of its own.
    String content(c.content);
    EXPECT_EQ(TovStrings::StandardizeMinusInNumeric(content, c.pos), c.want) << U8(c.content);
    EXPECT_EQ(content, c.after) << U8(c.content);
  }
}

// --- String lists --------------------------------------------------------------------

std::vector<String> Lines(const TStrings& list) {
  std::vector<String> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Get(i));
  return out;
}

void Fill(TStrings& list, std::initializer_list<StringView> lines) {
  // Clearing first lets one list serve several contents within a test.
  list.Clear();
  for (StringView l : lines) list.Add(l);
}

TEST(TovStringLists, LookUps) {
  TStringList list;
  // The two objects serve only as distinct addresses; the lookup is checked by pointer.
  TObject first, second;
  list.AddObject(u"Alpha", &first);
  list.AddObject(u"beta", &second);
  // Names are found without regard to case.
  EXPECT_EQ(TovStringLists::GetObjectByNameFromStringList(u"BETA", list), &second);
  EXPECT_EQ(TovStringLists::GetObjectByNameFromStringList(u"gamma", list), nullptr);

  Fill(list, {u"a=1", u"b=2", u"c=1", u"plain"});
  EXPECT_EQ(TovStringLists::FindValueInStringList(u"1", list, false, false, false), 0);
  // The last flag turns the search round, so of the two lines with the value 1 the later index
  // comes back. Indexes start at 0.
  EXPECT_EQ(TovStringLists::FindValueInStringList(u"1", list, false, false, true), 2);
  EXPECT_EQ(TovStringLists::FindValueInStringList(u"x", list, false, false, false), -1);
  // A line without "=" has an empty value, so searching for an empty value finds "plain".
  EXPECT_EQ(TovStringLists::FindValueInStringList(u"", list, false, false, false), 3);
  EXPECT_EQ(TovStringLists::FindValueInStringList(u" 2 ", list, true, false, false), 1);
}

// One call of a replacement or deletion operation on a list of lines.
struct ListCase {
  const char* what;
  std::vector<String> lines;
  // A row can name a replacement function directly only while its parameters keep exactly this
  // order; the deletions need the wrappers below.
  TStrings& (*op)(TStrings&, StringView, StringView, bool, bool, StringView);
  StringView search, replace;
  bool ignoreCase, wholeWord;
  // Chooses the part of a line that is compared: NAMES the text before "=", VALUE the text behind
  // it, NAMES_AND_VALUES the whole line.
  StringView element;
  std::vector<String> want;
};

// The deletions in the shape of the replacements (the flag as search text).
TStrings& DeleteEquals(TStrings& l, StringView s, StringView, bool i, bool w, StringView e) {
  // The replacement text is left unnamed because a deletion has no use for it.
  return TovStringLists::DeleteWhenEqualsInStringList(l, s, i, w, e);
}
TStrings& DeleteEqualsWide(TStrings& l, StringView s, StringView, bool i, bool w, StringView e) {
  return TovStringLists::DeleteWhenEqualsInWideStringList(l, s, i, w, e);
}
TStrings& DeleteNotEquals(TStrings& l, StringView s, StringView, bool i, bool w, StringView e) {
  // The search text may list several flags separated by commas; a line stays when one of them
  // fits.
  return TovStringLists::DeleteWhenNotEqualsInStringList(l, s, i, w, e);
}

TEST(TovStringLists, ReplaceAndDelete) {
  // Taking the address into an auto variable compiles only while the function has no overloads.
  constexpr auto wide = &TovStringLists::ReplaceInWideStringList;
  constexpr auto byPos = &TovStringLists::ReplaceInStringList;
  constexpr StringView whole = u"NAMES_AND_VALUES";
  // The two replacements differ once a name repeats. With "n=a" twice and "a" to "ab", the one by
  // name writes to the first line on both visits, giving "n=ab" and then "n=abb", and never alters
  // the second. The one by position changes each line once.
  const ListCase cases[] = {
      {"whole word empties the first line only", {u"O", u"1O0", u"OO"}, wide, u"O", u"", false, true, whole,
       {u"", u"1O0", u"OO"}},
      {"inside every line", {u"O", u"1O0", u"OO"}, wide, u"O", u"", false, false, whole, {u"", u"10", u""}},
      {"names", {u"a=1", u"ab=2"}, byPos, u"a", u"x", false, false, u"NAMES", {u"x=1", u"xb=2"}},
      {"names, whole word", {u"a=1", u"ab=2"}, byPos, u"a", u"x", false, true, u"NAMES", {u"x=1", u"ab=2"}},
      // Lines without "=" keep their text; a value made empty takes its line
      // with it, and the line that moves up in its place is visited too.
      {"values", {u"k=O1", u"no value here O", u"m=O"}, byPos, u"o", u"", true, false, u"VALUE",
       {u"k=1", u"no value here O"}},
      {"values emptied by position", {u"a=1", u"b=2", u"c=1"}, byPos, u"1", u"", false, true, u"VALUE", {u"b=2"}},
      {"values emptied by name", {u"a=1", u"b=2", u"c=1"}, wide, u"1", u"", false, false, u"VALUE", {u"b=2"}},
      {"adjacent values emptied", {u"a=1", u"b=1", u"c=2", u"d=1"}, byPos, u"1", u"", false, true, u"VALUE",
       {u"c=2"}},
      {"repeated name emptied", {u"n=1", u"m=2", u"N=1"}, wide, u"1", u"", false, true, u"VALUE", {u"m=2"}},
      {"whole line emptied stays", {u"a=1", u"b"}, byPos, u"a=1", u"", false, true, whole, {u"", u"b"}},
      // By name, a repeated name reaches the first line of that name each time.
      {"values by name", {u"n=a", u"n=a"}, wide, u"a", u"ab", false, false, u"VALUE", {u"n=abb", u"n=a"}},
      {"values by position", {u"n=a", u"n=a"}, byPos, u"a", u"ab", false, false, u"VALUE", {u"n=ab", u"n=ab"}},
      {"delete empty lines", {u"a", u"", u"b", u""}, DeleteEquals, u"", u"", false, true, whole, {u"a", u"b"}},
      {"empty flag contained nowhere", {u"a", u"", u"b"}, DeleteEquals, u"", u"", false, false, whole,
       {u"a", u"", u"b"}},
      // The line found goes, not an earlier one the list takes for equal.
      {"delete where found", {u"price", u"PRICE", u"other"}, DeleteEquals, u"PRICE", u"", false, true, whole,
       {u"price", u"other"}},
      {"delete by value", {u"a=10", u"b=20", u"c=1"}, DeleteEqualsWide, u"1", u"", false, false, u"VALUE",
       {u"b=20"}},
      {"keep flagged", {u"12 EUR", u"5 usd", u"7 GBP", u"eur"}, DeleteNotEquals, u"EUR,USD", u"", false, false,
       whole, {u"12 EUR"}},
      {"keep flagged, case ignored", {u"12 EUR", u"5 usd", u"7 GBP", u"eur"}, DeleteNotEquals, u"EUR,USD", u"",
       true, false, whole, {u"12 EUR", u"5 usd", u"eur"}},
      {"keep whole words", {u"12 EUR", u"eur"}, DeleteNotEquals, u"eur", u"", false, true, whole, {u"eur"}},
      {"no flags keep nothing", {u"a", u"b"}, DeleteNotEquals, u"", u"", false, false, whole, {}},
  };
  for (const ListCase& c : cases) {
    // The operations edit the list in place, so a row must not start with lines left by the row
    // before.
    TStringList list;
    for (const String& line : c.lines) list.Add(line);
    TStrings& result = c.op(list, c.search, c.replace, c.ignoreCase, c.wholeWord, c.element);
    // Addresses are compared, not contents: the operation must hand back the very list it was
    // given, which is what makes chained calls work.
    EXPECT_EQ(&result, &list) << c.what;
    EXPECT_EQ(Lines(list), c.want) << c.what;
  }
}

TEST(TovStringLists, JoinAndClean) {
  TStringList list;
  Fill(list, {u"a", u"b", u"c"});
  EXPECT_EQ(TovStringLists::AddValues(list, 0, 1, true), u"a\r\nb");
  EXPECT_EQ(TovStringLists::AddValues(list, 1, 9, false), u"bc");
  EXPECT_EQ(TovStringLists::AddValues(list, 2, 1, true), u"");
  EXPECT_EQ(TovStringLists::AddValues(list, -5, 0, true), u"a");
  // The cast makes the call go through a const reference, so joining must also work on a list that
  // may not be changed.
  EXPECT_EQ(TovStringLists::AddValues(static_cast<const TStrings&>(list), 0, 2, true), u"a\r\nb\r\nc");
  Fill(list, {u"", u"b", u""});
  // Empty lines keep their place. Three lines need two line breaks, and the last one here
  // separates "b" from the empty third line.
  EXPECT_EQ(TovStringLists::AddValues(list, 0, 2, true), u"\r\nb\r\n");

  Fill(list, {u"a", u"b"});
  // No line break is left between the lines either.
  EXPECT_EQ(TovStringLists::GetCompleteContentWithoutCRLFAtEnd(list), u"ab");

  Fill(list, {u" \t ", u"x", u"", u"\t"});
  // Lines made up only of blanks and tabs count as empty.
  TovStringLists::RemoveEmptyLines(list);
  EXPECT_EQ(Lines(list), (std::vector<String>{u"x"}));
}

}  // namespace
