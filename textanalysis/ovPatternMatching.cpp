// TovStrings: pattern matching (declared in base/text/ovStrings.h).
#include <algorithm>
#include <vector>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovMath.h"
#include "base/text/ovStrings.h"
#include "textanalysis/internal/ovTextAnalysisTools.h"

namespace {

// Finds the bracketed groups of a search expression, each holding 1 to 50 characters and no
// further opening bracket. In "(a)x(b)" these are "(a)" and "(b)"; the x between them belongs to
// no element.
constexpr StringView kBracketedElement = u"[(]{1,1}[^(]{1,50}[)]{1,1}";

// Decimal-sign patterns by ReplaceO and Replacel, as stored.
constexpr StringView kSignBoth =
    u"(([0-9]{1,1})|([l-]{1,1}))(([0-9lO\\,\\.]{0,19})|([0-9lO\\.\\,]{0,19}))(([ ]{0,1}[.,]{1,1}[ ]{0,1})([0-9]{0,5})"
    u"|[ ]{0,1})";
constexpr StringView kSignO =
    u"(([0-9]{1,1})|([O]{1,1}))(([0-9O\\.\\,]{0,19})|([0-9O\\,\\.]{0,19}))(([ ]{0,1}[.,]{1,1}[ ]{0,1})([0-9O]{0,5})"
    u"|[ ]{0,1})";
constexpr StringView kSignL =
    u"(([0-9]{1,1})|([l-]{1,1}))(([0-9lO\\,\\.]{0,19})|([0-9l\\,\\.]{0,19}))(([ ]{0,1}[.,]{1,1}[ ]{0,1})([0-9]{0,5})"
    u"|[ ]{0,1})";
// Allows no blanks, so "1 , 5" is read as the two numbers "1" and "5". The three patterns above
// accept one blank on either side of the sign and take it as a single number.
constexpr StringView kSignPlain = u"([0-9]{1,1})([0-9,\\.]{0,200})";

// Gathers the matches as strings of their own, so callers can alter them. The budget comes from
// the caller, because one operation may search several times.
std::vector<String> UsableMatches(StringView pattern, StringView content, ov::RegEx::Budget& budget) {
  std::vector<String> found;
  ov::ForEachUsableMatch(
      ov::RegEx(pattern), content,
      [&](StringView m) {
        found.emplace_back(m);
        return true;
      },
      budget);
  return found;
}

// Entry without Prefix's first usable match at its start (the test ignores
// white space around the entry) and without Suffix's at its end. An empty
// prefix or suffix cuts nothing.
String CutElements(String entry, StringView prefix, StringView suffix, ov::RegEx::Budget& budget) {
  // The prefix goes first, so the suffix is searched only in what is left of the entry.
  if (!prefix.empty()) {
    if (const auto m = ov::FirstUsableMatch(ov::RegEx(prefix), entry, budget))
      if (ov::ToolboxTrimLeft(entry).starts_with(*m)) entry.erase(0, m->size());
  }
  // Only the first match counts, and it is compared as text with the end of the entry. With the
  // suffix "[0-9]", "a1" becomes "a", but "1a2" stays whole because its first match is "1".
  if (!suffix.empty()) {
    if (const auto m = ov::FirstUsableMatch(ov::RegEx(suffix), entry, budget))
      if (entry.ends_with(*m)) entry.erase(entry.size() - m->size());
  }
  return entry;
}

// "O" or "l" read as a digit inside numbers; the letter alone is no number.
void ReadLetterAsDigit(std::vector<String>& entries, Char letter, Char digit) {
  const String one(1, letter), two(2, letter);
  for (String& e : entries) {
    // One or two of the letter alone leave an empty entry in the list, which GetDezimalSign passes
    // over. A mixed entry is converted: "l5" becomes "15".
    if (e == one || e == two)
      e.clear();
    else
      for (Char& c : e)
        if (c == letter) c = digit;
  }
}

int CountOf(StringView s, Char c) { return static_cast<int>(std::count(s.begin(), s.end(), c)); }

}  // namespace

// Every operation below spends one matching budget, however many searches
// it runs.

TStrings& TovStrings::GetAllRegExResults(StringView Content, StringView RegEx, TStrings& Results) {
  ov::RegEx::Budget budget;
  ov::ForEachUsableMatch(
      ov::RegEx(RegEx), Content,
      [&](StringView m) {
        Results.Add(m);
        return true;
      },
      budget);
  return Results;
}

// Pattern and content are converted to wide text and matched there, and each match is converted
// back before it is added.
TAnsiStrings& TovStrings::GetAllRegExResults(AnsiStringView Content, AnsiStringView RegEx, TAnsiStrings& Results) {
  const String content = ov::AnsiToString(Content);
  ov::RegEx::Budget budget;
  ov::ForEachUsableMatch(
      ov::RegEx(ov::AnsiToString(RegEx)), content,
      [&](StringView m) {
        Results.Add(ov::StringToAnsi(m));
        return true;
      },
      budget);
  return Results;
}

bool TovStrings::CheckRegularExpressionOnStr(StringView Pattern, StringView Content) {
  ov::RegEx::Budget budget;
  return ov::FirstUsableMatch(ov::RegEx(Pattern), Content, budget).has_value();
}

// The order of the patterns decides, not the place in the text: the first pattern with a match
// wins, even if a later one would match further to the left.
String TovStrings::GetFirstRegExResultAndIndexFromList(StringView Content, const TStrings& RegExPhases,
                                                       std::int32_t StartIndex, std::int32_t& FoundIndex) {
  // Set before the search, so a call without a match leaves -1 here and returns an empty string.
  // The same happens when StartIndex lies past the end of the list.
  FoundIndex = -1;
  ov::RegEx::Budget budget;
  for (int i = StartIndex < 0 ? 0 : StartIndex; i < RegExPhases.Count(); ++i) {
    const String pattern = RegExPhases[i];
    // Skipped patterns still count for FoundIndex, which is the position in RegExPhases itself.
    if (IsEmptyW(pattern, true)) continue;
    if (auto m = ov::FirstUsableMatch(ov::RegEx(pattern), Content, budget)) {
      FoundIndex = i;
      return std::move(*m);
    }
  }
  return String();
}

String TovStrings::GetFirstRegExResultAndIndexFromList(StringView Content, const TStrings& RegExPhases,
                                                       std::int32_t& FoundIndex) {
  return GetFirstRegExResultAndIndexFromList(Content, RegExPhases, 0, FoundIndex);
}

TStrings& TovStrings::GetAllNumbers(StringView Content, bool WithPoint, bool WithComma, TStrings& NumberList) {
  // A number has to begin with a digit; points and commas are only allowed after it. With both
  // flags the pattern is "[0-9]{1,1}[0-9.,]{0,200}".
  String pattern = u"[0-9]{1,1}[0-9";
  if (WithPoint) pattern += u'.';
  if (WithComma) pattern += u',';
  pattern += u"]{0,200}";
  ov::RegEx::Budget budget;
  ov::RegEx(pattern).ForEachMatch(
      Content,
      [&](const ov::RegEx::Match& m) {
        String number(Content.substr(m.Start, m.Length));
        // The pattern also takes in the mark that ends a sentence: "12." is stored as "12". Just
        // one mark is removed, so "12.." becomes "12.".
        if (number.ends_with(u'.') || number.ends_with(u',')) {
          number.pop_back();
          number = ov::ToolboxTrim(number);
        }
        NumberList.Add(number);
        return true;
      },
      budget);
  return NumberList;
}

TStrings& TovStrings::GetAllIDs(StringView Content, StringView BeginWith, StringView EndWith,
                                StringView IgnoreCharsCommaList, std::int32_t MinLength, std::int32_t MaxLength,
                                TStrings& AllIDs) {
  // "-,/" becomes "-/" and goes into the character class below. BeginWith and EndWith are likewise
  // inserted unescaped, so their special characters act as pattern syntax.
  const String ignore = ReplaceW(IgnoreCharsCommaList, u",", u"");
  String pattern(1, u'(');
  pattern.append(BeginWith).append(u")([0-9").append(ignore).append(u"]{1,");
  // The extra 20 leaves room for ignored characters inside the run, which are taken out before the
  // length is tested. The sum is made in 64 bits so that a very large MaxLength cannot overflow.
  pattern.append(ov::IntToStr(static_cast<std::int64_t>(MaxLength) + 20)).append(u"})").append(EndWith);
  ov::RegEx::Budget budget;
  ov::RegEx(pattern).ForEachMatch(
      Content,
      [&](const ov::RegEx::Match& m) {
        String id(Content.substr(m.Start, m.Length));
        for (Char c : ignore) std::erase(id, c);
        // The length covers the whole match without the ignored characters, beginning and end
        // included: "DE 123 456 789" with the blank ignored counts 11, not 9.
        const auto length = static_cast<std::int64_t>(id.size());
        if (length >= MinLength && length <= MaxLength) AllIDs.Add(id);
        return true;
      },
      budget);
  return AllIDs;
}

// Finds whole matches of SearchFragment and cuts each down to one bracketed element, counted from
// 1. With "(Nr)([0-9]{1,5})(x)" and ElementNo 2, the prefix is "(Nr)" and the suffix "(x)", so
// "Nr25x" gives "25".
TStrings& TovStrings::GetFromRegularExpressionEx(StringView SearchFragment, StringView Content,
                                                 std::int32_t ElementNo, std::int32_t FromCharNumber,
                                                 std::int32_t ToCharNumber, TStrings& Results) {
  ov::RegEx::Budget budget;
  const std::vector<String> elements = UsableMatches(kBracketedElement, SearchFragment, budget);
  // Thrown before anything is added, so Results is unchanged when the element does not exist.
  if (ElementNo > static_cast<std::int64_t>(elements.size())) throw Exception(u"elementNo not found...");
  String prefix, suffix;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto number = static_cast<std::int64_t>(i) + 1;
    if (number < ElementNo) prefix += elements[i];
    if (number > ElementNo) suffix += elements[i];
  }
  for (const String& m : UsableMatches(SearchFragment, Content, budget)) Results.Add(m);
  for (int i = 0; i < Results.Count(); ++i) Results.Put(i, CutElements(Results[i], prefix, suffix, budget));
  return Results;
}

TStrings& TovStrings::GetFromRegularExpressionEx(AnsiStringView SearchFragment, AnsiStringView Content,
                                                 std::int32_t ElementNo, std::int32_t FromCharNumber,
                                                 std::int32_t ToCharNumber, TStrings& Results) {
  // The converted strings are temporaries that live until the call has returned, so the views on
  // them stay valid throughout.
  return GetFromRegularExpressionEx(StringView(ov::AnsiToString(SearchFragment)),
                                    StringView(ov::AnsiToString(Content)), ElementNo, FromCharNumber, ToCharNumber,
                                    Results);
}

// Counts the list entries that occur in Content, not their occurrences. An entry that stands twice
// in the list counts twice.
std::int32_t TovStrings::GetIncludedElementCountW(StringView Content, const TStrings& SearchElements) {
  std::int32_t count = 0;
  for (int i = 0; i < SearchElements.Count(); ++i)
    if (Contains(Content, SearchElements[i], true)) ++count;
  return count;
}

std::int32_t TovStrings::GetLengthIgnoreLetters(StringView Content, StringView CommaSeparatedLetters,
                                                bool TrimBefore) {
  String content(TrimBefore ? ov::ToolboxTrim(Content) : String(Content));
  // An empty letter list removes nothing.
  if (CommaSeparatedLetters.empty()) return static_cast<std::int32_t>(content.size());
  // As many empty destinations as the letters have commas plus one ('""' is
  // the one empty entry of a list without commas).
  const int commas = CountOf(CommaSeparatedLetters, u',');
  // "a,b,c" has two commas and gets ",,", which is three empty entries, one for each letter.
  const String nothing = commas == 0 ? String(u"\"\"") : String(static_cast<std::size_t>(commas), u',');
  content = ReplaceEachElementW(content, CommaSeparatedLetters, nothing, false);
  return static_cast<std::int32_t>(content.size());
}

// Joins neighbouring single characters into a run and judges it when a longer piece or the end of
// the text follows: "das H a u s ist" gives "Haus". Without search words the run itself is added,
// otherwise the first search word close enough to it.
TStrings& TovStrings::FindSpacedWritingWords(StringView Content, const TStrings* SearchWords, TStrings& FoundWords) {
  const auto evaluate = [&](const String& run) {
    if (!SearchWords || SearchWords->Count() == 0) {
      FoundWords.Add(run);
      return;
    }
    for (int i = 0; i < SearchWords->Count(); ++i) {
      const String word = (*SearchWords)[i];
      // An empty search word has no threshold: it is passed over.
      if (word.empty()) continue;
      // Longer words must agree more closely: 4 letters need 25, 6 need 50 and 10 need 70. At 3
      // letters the threshold is 0, and below that it is negative.
      const double threshold = 100.0 - 300.0 / static_cast<double>(word.size());
      if (TovMath::GetDamerauLevenshteinAccuracy(run, word) >= threshold) {
        FoundWords.Add(word);
        return;
      }
    }
  };
  TStringList pieces;
  // Wider gaps do not end a run, so two spaced words side by side come out as one: "H a u s  T o
  // r" gives "HausTor".
  SplitStringW(RemoveMoreThenOneBlanks(Content), u" ", pieces);
  String run;
  for (int i = 0; i < pieces.Count(); ++i) {
    const String piece = pieces[i];
    if (piece.empty()) continue;
    if (piece.size() == 1) {
      run += piece;
      continue;
    }
    // At least three single characters make a word. Shorter runs, such as two initials, are
    // discarded.
    if (run.size() > 2) evaluate(run);
    run.clear();
  }
  // Letters that end the text form a word as well.
  if (run.size() > 2) evaluate(run);
  return FoundWords;
}

// Lets every number in the text vote for point or comma and returns the sign with more votes.
String TovStrings::GetDezimalSign(StringView Content, bool ReplaceO, bool Replacel, bool WithoutMinusValues) {
  const StringView pattern = ReplaceO && Replacel ? kSignBoth : ReplaceO ? kSignO : Replacel ? kSignL : kSignPlain;
  ov::RegEx::Budget budget;
  std::vector<String> entries = UsableMatches(pattern, Content, budget);
  // Done before the votes, so that stray letters alone are emptied and take no part.
  if (ReplaceO) ReadLetterAsDigit(entries, u'O', u'0');
  if (Replacel) ReadLetterAsDigit(entries, u'l', u'1');
  int point = 0, comma = 0;
  for (String& e : entries) {
    // Blanks around the sign go first, because the position from the right is tested below: "3 ,
    // 50" becomes "3,50".
    for (StringView s : {u" , ", u" ,", u", "}) e = ReplaceW(e, s, u",");
    for (StringView s : {u" . ", u" .", u". "}) e = ReplaceW(e, s, u".");
    // From here on the comma is written as "*", which is what the tests below look for.
    e = ReplaceW(e, u",", u"*");
    if (e.empty()) continue;
    const int p = ov::LastPos(u".", e);
    const int s = ov::LastPos(u"*", e);
    // The last sign in the number is the candidate, and it counts only if it occurs once.
    // "1,234.56" votes for the point, while "1.234.567" has two points and gives no vote, as does
    // a number without any sign.
    if (s < p && CountOf(e, u'.') == 1) {
      ++point;
      if (RightPosW(u".", e) == 3) ++point;
    } else if (s >= p && CountOf(e, u'*') == 1) {
      ++comma;
      if (RightPosW(u"*", e) == 3) ++comma;
    }
  }
  // The comma wins a tie, and it is also the answer when no number was found.
  return point > comma ? u"." : u",";
}
