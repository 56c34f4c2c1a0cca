// The text toolbox: comparison, search, replacement, padding and splitting of
// UTF-16 texts (String) and 8-bit texts (AnsiString, Windows-1252).
//
// Contract shared by every operation of TovStrings unless its comment says
// otherwise: stateless, reentrant, safe to call from any thread concurrently;
// arguments are never changed (but for the lists and variables passed to
// receive results); nothing is raised (but for allocation failure).
// Positions are 1-based and 0 means "not found"; lengths count UTF-16 units
// (8-bit text: bytes).
//
// Options used throughout:
// - trim: the toolbox trim, every unit up to U+0020 (bytes up to 0x20) at both
//   ends; no-break space and other Unicode spaces stay.
// - ignore case: UpperCaseStr on both texts (one unit to one unit, so lengths
//   and positions never change); 8-bit text is upper-cased through UTF-16.
//   The trim is applied before the folding.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "base/text/ovAnsiStringList.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStringList.h"
#include "base/text/ovText.h"
#include "base/text/ovTypes.h"

// Selects the first, the last or every occurrence; or the start, the end or
// both ends of a text.
enum class TSEARCH_TYPE { FIRST_POS, LAST_POS, EACH_POS };

// Where AppendW puts its texts: in front (REPLACE_FIRST) or at the end (REPLACE_LAST).
enum class TAPPEND_TYPE { REPLACE_FIRST, REPLACE_LAST };

// Result of the marker search GetBetweenW: the text found and the positions of
// the two markers; fields the search did not reach hold 0 and "".
struct TBetweenSearchResult {
  String ResultString;
  int BeginPos = 0;
  int EndPos = 0;
};

using TbyteArray = std::vector<std::uint8_t>;


// A set of 8-bit character codes (256 possible members); the caller fills it.
class TovCharSet {
 public:
  TovCharSet() = default;
  TovCharSet(std::initializer_list<unsigned char> members) {
    for (unsigned char c : members) FBits.set(c);
  }
  void Include(unsigned char c) { FBits.set(c); }
  void Exclude(unsigned char c) { FBits.reset(c); }
  bool Contains(unsigned char c) const { return FBits.test(c); }
  bool operator==(const TovCharSet&) const = default;

 private:
  std::bitset<256> FBits;
};

// The toolbox class for string lists: lookups, replacement and deletion by
// what one part of each line holds, joining and dropping empty lines.
// Field-less like TovStrings; the operations change the list they are given
// in place and return it. Nothing is caught: an error the list raises (an
// index out of range, a sorted list refusing a change) reaches the caller.
// One thread at a time per list, as for the list itself.
//
// StringListElement chooses the part of a line (compared exactly):
// "NAMES" the text before the first "=", "VALUE" the text behind it, any
// other text (e.g. "NAMES_AND_VALUES") the whole line. A line without "=" has
// an empty value part; the NAMES and VALUE forms leave such a line as it is,
// since writing it back as name=value would lose its text.
// Matching a part: with WholeWord it equals the search text (EqualsW without
// trim); without, the deletions take a part that contains it (Contains, an
// empty search text is contained nowhere) and the replacements replace
// inside the part (ReplaceW). IgnoreCase folds both through UpperCaseStr.
class TovStringLists {
 public:
  TovStringLists() = delete;

  // The object of the first line equal to Key (IndexOf, as the list
  // compares); nullptr when none.
  static TObject* GetObjectByNameFromStringList(StringView Key, const TStrings& StringList);
  // Index of the first line whose value part equals SearchString (EqualsW
  // with TrimBefore and IgnoreCase), searched from the last line with
  // Inverse; -1 when none.
  static int FindValueInStringList(StringView SearchString, const TStrings& StringList, bool TrimBefore,
                                   bool IgnoreCase, bool Inverse);
  // The chosen part of every line replaced: as a whole when it matches
  // (WholeWord), else SearchFlag replaced inside it. The Wide form reaches the
  // value part of a line through its name (the first line with that name),
  // the other through the line's position. A value made empty deletes its
  // line (the list's value setter does); every line the list held at the
  // start is visited once.
  static TStrings& ReplaceInWideStringList(TStrings& StringList, StringView SearchFlag, StringView ReplaceFlag,
                                           bool IgnoreCase, bool WholeWord, StringView StringListElement);
  static TStrings& ReplaceInStringList(TStrings& StringList, StringView SearchFlag, StringView ReplaceFlag,
                                       bool IgnoreCase, bool WholeWord, StringView StringListElement);
  // Deletes the lines whose chosen part matches SearchFlag. The lines found
  // are deleted where they stand, never another line that merely compares
  // equal to them.
  static TStrings& DeleteWhenEqualsInStringList(TStrings& StringList, StringView SearchFlag, bool IgnoreCase,
                                                bool WholeWord, StringView StringListElement);
  static TStrings& DeleteWhenEqualsInWideStringList(TStrings& StringList, StringView SearchFlag, bool IgnoreCase,
                                                    bool WholeWord, StringView StringListElement);
  // Keeps only the lines whose chosen part matches one of the flags of the
  // comma text SearchFlagCommaSeparated (read as TStrings::SetCommaText
  // reads it); no flags delete every line.
  static TStrings& DeleteWhenNotEqualsInStringList(TStrings& StringList, StringView SearchFlagCommaSeparated,
                                                   bool IgnoreCase, bool WholeWord, StringView StringListElement);
  // The lines BeginIndex to EndIndex (both included, 0-based; indexes outside
  // the list select nothing) joined, with WithCRLF separated by CR LF.
  static String AddValues(const TStrings& List, int BeginIndex, int EndIndex, bool WithCRLF);
  static String AddValues(const TStringList& List, int BeginIndex, int EndIndex, bool WithCRLF);
  // All lines joined with nothing between them.
  static String GetCompleteContentWithoutCRLFAtEnd(const TStrings& StringList);
  // Deletes every line that the toolbox trim empties.
  static void RemoveEmptyLines(TStrings& Strings);
};

// --- Types of the text-analysis operations (see the block at the end of TovStrings) ---

// Which dates a cleaning step keeps; every value other than 0 and 1 keeps all.
enum class TFUTURE_TYPE : int { NOT_IN_FUTURE = 0, IN_FUTURE = 1, OLD_AND_FUTURE = 2 };
// Date-time values (TDateTime: days since 1899-12-30, local time).
using TDateTimes = std::vector<double>;
// The class library's hashed string list: a TStringList whose lookups it
// hashes; here it behaves exactly as TStringList and marks the lists that
// hold found=converted pairs.
class THashedStringList : public TStringList {};

class TovStrings {
 public:
  TovStrings() = delete;

  // --- Comparison and case ------------------------------------------------

  // Content begins with BeginString. An empty BeginString (also one the trim
  // empties) gives false.
  static bool BeginWith(StringView Content, StringView BeginString, bool IgnoreCase, bool TrimBefore);
  static bool BeginWithA(AnsiStringView Content, AnsiStringView BeginString, bool IgnoreCase, bool TrimBefore);
  // Content ends with EndString; no trimming. An empty EndString, or one longer
  // than Content, gives false; two equal texts give true.
  static bool EndsWith(StringView Content, StringView EndString, bool IgnoreCase);
  // Content ends with one of the entries (list order, first match wins); an
  // empty list gives false.
  static bool EndsWith(StringView Content, const TStrings& EndString, bool IgnoreCase);
  static bool EndsWithA(AnsiStringView Content, AnsiStringView EndString, bool IgnoreCase);
  // SearchString occurs in Content; no trimming; an empty SearchString gives false.
  static bool Contains(StringView Content, StringView SearchString, bool IgnoreCase);
  // Unit-for-unit equality after the options; two empty texts are equal.
  static bool EqualsW(StringView String1, StringView String2, bool TrimBefore, bool IgnoreCase);
  static bool EqualsAnsi(AnsiStringView String1, AnsiStringView String2, bool TrimBefore, bool IgnoreCase);
  static bool IsEmptyW(StringView Content, bool UseTrim);
  static bool IsEmptyA(AnsiStringView Content, bool UseTrim);
  static bool IsNotEmptyW(StringView Content, bool UseTrim);
  static bool IsNotEmptyA(AnsiStringView Content, bool UseTrim);
  // Count < Length(Content), after the trim when TrimBefore.
  static bool IsLengthBiggerAsW(StringView Content, int Count, bool TrimBefore);
  // Length(Content) < Count, after the trim when TrimBefore.
  static bool IsLenghtSmallerAsW(StringView Content, int Count, bool TrimBefore);
  // Position of the first occurrence at or after FromPos (0 or less counts as
  // 1); 0 when none, when either text is empty or FromPos is past the last
  // place the search text fits.
  static int PosW(StringView Content, StringView SearchString, int FromPos, bool IgnoreCase);
  // As PosW; IgnoreCase folds the ASCII letters a-z only.
  static int PosA(AnsiStringView Content, AnsiStringView SearchString, int FromPos, bool IgnoreCase);
  // Ordinal comparison by UTF-16 units (a prefix sorts first): -1, 0 or 1,
  // sign reversed with UseDESC.
  static int StrCompW(StringView Value1, StringView Value2, bool UseTrim, bool UseUpper, bool UseDESC);
  // Content equals (EqualsW) one of the entries; an empty list gives false.
  static bool IsNotValid(StringView Content, const TStrings& NotAllowedStrings, bool TrimBefore, bool IgnoreCase);
  // "" when Content equals one of the entries, else Content unchanged.
  static String ClearIfNotValid(StringView Content, const TStrings& AllowedStrings, bool TrimBefore,
                                bool IgnoreCase);

  // --- Replace-all and occurrence counting ----------------------------------

  // Every occurrence replaced, case-sensitive, left to right without overlap;
  // the replacement is never searched again. Content comes back unchanged when
  // it or SearchText is empty or SearchText equals ReplaceText.
  static String ReplaceW(StringView Content, StringView SearchText, StringView ReplaceText);
  // As above without IgnoreCase. With IgnoreCase matches are found on the
  // upper-cased texts and ReplaceText is written as passed, also when it
  // differs from SearchText only in case.
  static String ReplaceW(StringView Content, StringView SearchText, StringView ReplaceText, bool IgnoreCase);
  // Byte-exact replace-all. When ToStr contains FromStr one pass runs; else
  // passes repeat while FromStr occurs (so occurrences a replacement forms anew
  // go too), at most Length(SourceStr) + 1 of them. SourceStr comes back
  // unchanged when FromStr is empty or equals ToStr.
  static AnsiString FastReplaceA(AnsiStringView SourceStr, AnsiStringView FromStr, AnsiStringView ToStr);
  // Every run of blanks (U+0020) becomes one blank; tabs stay.
  static String RemoveMoreThenOneBlanks(StringView Content);
  // Occurrences of Find in Text, overlapping ones included; 0 when either is empty.
  static int GetStrCount(AnsiStringView Text, AnsiStringView Find);
  static int GetStrCountW(StringView Text, StringView Find);
  // As GetStrCountW; with IgnoreCase both texts are lower-cased first.
  static int GetStrCountExW(StringView Text, StringView Find, bool IgnoreCase);

  // --- Text replacement ---------------------------------------------------

  // ReplaceW for 8-bit text: FastReplaceA without IgnoreCase; with it every
  // match found by PosA (a-z folded only), the search going on behind each
  // inserted text.
  static AnsiString ReplaceA(AnsiStringView Content, AnsiStringView SearchText, AnsiStringView ReplaceText,
                             bool IgnoreCase);
  // Entry i of the source comma text replaced by entry i of the destination
  // comma text (TStrings::SetCommaText), in list order, each step working on
  // the result of the one before (ReplaceW with IgnoreCase). Raises Exception
  // "the two given listStrings has diverent counts... (<n>/<m>)" when the
  // counts differ, before any replacement.
  static String ReplaceEachElementW(StringView Content, StringView ComaSeperatedListSource,
                                    StringView ComaSeperatedListDestination, bool IgnoreCase);
  // The 8-bit twin: TAnsiStringList comma texts, each step ReplaceA.
  static AnsiString ReplaceEachElement(AnsiStringView Content, AnsiStringView ComaSeperatedListSource,
                                       AnsiStringView ComaSeperatedListDestination, bool IgnoreCase);
  // Each name of the name=value entries replaced by its value, in list order
  // (ReplaceW with IgnoreCase); an entry without "=" changes nothing.
  static String ReplaceEachElementWEx(StringView Content, const TStrings& AEqualsBList, bool IgnoreCase);
  // For each template i (array order, from 0): T1 is the template with
  // "%SEARCH_STRING%" filled with SearchText, T2 with ReplaceText. Unless i
  // is Pos1RuleId, every T1 in the result becomes T2 (when T1 occurs). When i
  // is Pos1RuleId and T1 stands at position 1, only the SearchText at the
  // start becomes ReplaceText. Stops once SearchText no longer occurs.
  static String RuleReplace(StringView Content, StringView SearchText, StringView ReplaceText,
                            const std::vector<AnsiString>& RuleTemplates, int Pos1RuleId);
  // Every occurrence of SearchText replaced except the first (FIRST_POS),
  // the last (LAST_POS) or both (EACH_POS). Content unchanged when SearchText
  // is empty or does not occur.
  static String ReplaceWithoutPos(StringView Content, StringView SearchText, StringView ReplaceText,
                                  TSEARCH_TYPE Pos_id);
  // The first Source behind each AfterElement (exact) replaced by
  // Destination, left to right; the walk ends at the first AfterElement with
  // no Source behind it.
  static String ReplaceAfterElement(StringView Content, StringView AfterElement, StringView Source,
                                    StringView Destination);
  // The CountChars characters right before the first SearchString at or
  // after FromPos (PosW) replaced by ReplaceString (all that precede it when
  // fewer; none for a CountChars of 0 or less). Content unchanged when not found.
  static String ReplaceCharsBeforeString(StringView Content, StringView SearchString, StringView ReplaceString,
                                         int FromPos, int CountChars, bool IgnoreCase);
  static String RemoveCharsBeforeString(StringView Content, StringView SearchString, int FromPos, int CountChars,
                                        bool IgnoreCase);
  // SearchForReplace replaced by ReplaceIn inside double quotes only (each
  // '"' switches, starting outside); the length stays.
  static String ReplaceElementWhenInQuotationMarks(StringView Content, Char SearchForReplace, Char ReplaceIn);
  // One blank removed between FromString and ToString, one replace-all pass
  // (ReplaceW): "%ALL%" as ToString removes the blank behind every
  // FromString, as FromString the blank before every ToString.
  static String RemoveBlankBetween(StringView Content, StringView FromString, StringView ToString);

  // --- Word counts, candidate lists and grouping ----------------------------

  // Words separated by blanks (U+0020 only; a tab or line break does not
  // separate): 0 for a text the toolbox trim empties.
  static int GetWordCount(StringView Content);
  // GetWordCount of the trimmed text behind the first SearchElement (PosW,
  // case ignored); DefaultValue when it does not occur.
  static int GetWordCountAfter(StringView Content, StringView SearchElement, int DefaultValue);
  // BeginWith holds for one of the entries (list order); false for none.
  static bool BeginWithOneOfElements(StringView Content, const TStrings& BeginStrings, bool IgnoreCase,
                                     bool TrimBefore);
  // EndsWith holds for one of the entries, with TrimBefore Content and each
  // entry trimmed first; false for an empty list.
  static bool EndsWithOneOfElements(StringView Content, const TStrings& EndStrings, bool IgnoreCase,
                                    bool TrimBefore);
  // Element inserted behind every LetterCount characters, at most Times
  // times; with FromBehind the groups are counted from the end and the
  // element goes in front of each. LetterCount or Times of 0 or less change
  // nothing.
  static String FillEachPosition(StringView Content, StringView Element, int LetterCount, int Times,
                                 bool FromBehind);
  // Every run of Element repeated reduced to one Element; an empty Element
  // changes nothing.
  static String RemoveMoreThenOn(StringView Content, StringView Element);
  // The same from StartPos on; the characters before it stay as they are
  // (no trim). StartPos 1 or less reduces all, past the end nothing.
  static String RemoveMoreThenOn(StringView Content, StringView Element, int StartPos);
  // Content is trimmed. False, Content left trimmed, when a "-" remains once
  // one is taken from each end. Otherwise true, and a minus sign that was
  // there goes in front (FIRST_POS) or behind (LAST_POS); EACH_POS leaves
  // the trimmed text.
  static bool StandardizeMinusInNumeric(String& Content, const TSEARCH_TYPE Position);

  // --- Padding, plural suffixes and positions ------------------------------

  // "" when Count is 1, else "s" (0 and negative counts are plural).
  static AnsiString ShowPluralS(int Count);
  static String ShowPluralSW(int Count);
  static AnsiString Sps(int Count);
  static String SpsW(int Count);
  // "" when Count is 1, else Str.
  static AnsiString ShowPluralStr(int Count, AnsiStringView Str);
  static String ShowPluralStrW(int Count, StringView Str);
  // Decimal text of Nr with "0" in front up to Max characters; a minus sign
  // stays in front of the zeros.
  static AnsiString FillIntNull(std::int64_t Nr, int Max);
  static String FillIntNullW(std::int64_t Nr, int Max);
  // Str with "0" in front up to Max characters.
  static AnsiString FillStrNull(AnsiStringView Str, int Max);
  static String FillStrNullW(StringView Str, int Max);
  // Str with blanks in front of it / behind it up to L characters.
  static AnsiString FillBlankFront(AnsiStringView Str, int L);
  static String FillBlankFront(StringView Str, int L);
  static AnsiString FillBlankBack(AnsiStringView Str, int L);
  static String FillBlankBack(StringView Str, int L);
  // Position from the left of the last occurrence of the one character Z;
  // -1 when none or when Z is not exactly one character.
  static int RightPosL(AnsiStringView Z, AnsiStringView Text);
  static int RightPosWL(StringView Z, StringView Text);
  // As RightPosL, counted from the right end (the last character is 1).
  static int RightPos(AnsiStringView Z, AnsiStringView Text);
  static int RightPosW(StringView Z, StringView Text);
  // Position of the last occurrence of SubStr in S; 0 when none.
  static int LastPos(AnsiStringView SubStr, AnsiStringView S);
  // Position of the first element, in array order, that occurs in S and whose
  // next element does not occur earlier in S; 0 when none, -1 for an empty array.
  static int OptPos(const std::vector<AnsiString>& SubStr, AnsiStringView S);
  // Position in CheckStr of the first piece of Source that, followed by
  // Delimiter, occurs there; the piece behind the last delimiter is never
  // tried. -1 when no piece matches or Delimiter is empty.
  static int PartPos(StringView Source, StringView CheckStr, StringView Delimiter);
  // Trimmed text between the first F and the first L behind it; an L before F
  // is skipped. With L empty: the trimmed text behind F (all of Str when F is
  // empty too, "" when F does not occur).
  static AnsiString GetBetween(AnsiStringView Str, AnsiStringView F, AnsiStringView L);
  // Trimmed text between the first F and the last occurrence of the one
  // character L (one UTF-16 unit or a surrogate pair); "" when the last L
  // lies before the first F.
  static String GetBetweenW(StringView Str, StringView F, StringView L);
  // Str when it ends with Suffix or either is empty, else Str + Suffix.
  static AnsiString CheckStringSuffix(AnsiStringView Str, AnsiStringView Suffix);
  static String CheckStringSuffixW(StringView Str, StringView Suffix);
  // AddString inserted behind the first Pos characters of Content (in front
  // for Pos <= 0, at the end for Pos >= Length(Content)).
  static String Add(StringView Content, StringView AddString, int Pos);

  // --- Splitting ------------------------------------------------------------

  // Appends to List the pieces of Source between the occurrences of SplitAt
  // (left to right, no overlap), empty pieces included: k occurrences give
  // k + 1 pieces. An empty Source or SplitAt adds nothing. List is not cleared.
  // False when adding raised (e.g. a sorted list refusing duplicates); the
  // pieces added before stay.
  static bool SplitStringW(StringView Source, StringView SplitAt, TStrings& List);
  // As SplitStringW; each piece converted from Windows-1252.
  static bool SplitString(AnsiStringView Source, AnsiStringView SplitAt, TStrings& List);
  static bool SplitString(AnsiStringView Source, AnsiStringView SplitAt, TAnsiStringList& List);
  // Left the text before the first SplitAt, Right the text behind it, true.
  // When SplitAt does not occur (or either text is empty): Left = Source,
  // Right = "", false.
  static bool SplitFirstString(AnsiStringView Source, AnsiStringView SplitAt, AnsiString& Left, AnsiString& Right);
  static bool SplitFirstStringW(StringView Source, StringView SplitAt, String& Left, String& Right);
  // Cuts before the first digit 0-9. False, and both variables untouched,
  // when Content holds no digit.
  static bool SplitBeforeFirstNumber(StringView Content, String& StringBefore, String& StringBehind);
  // Cuts behind the last stop character: the digits, plus with
  // AllowTypicleTypeSeparators "." and "," for TypeId 5 (amounts) or ".", "-"
  // and "/" for TypeId 2 (dates). False, and both variables untouched, when
  // there is none.
  static bool SplitAfterLastNumber(StringView Content, String& StringBefore, String& StringBehind,
                                   bool AllowTypicleTypeSeparators, int TypeId);
  // Content with Flag (exact) removed once from the start (FIRST_POS), the end
  // (LAST_POS) or both (EACH_POS); an empty Flag changes nothing.
  static String DeleteFlagWhenBeginOrEnd(StringView Content, StringView Flag, TSEARCH_TYPE Pos_id);
  static AnsiString DeleteFlagWhenBeginOrEndA(AnsiStringView Content, AnsiStringView Flag, TSEARCH_TYPE Pos_id);
  // True, with Percent 100, when the regular expression StringWithPattern
  // (Perl syntax, case-sensitive, "." matches any character) has a non-empty
  // first match anywhere in String1; else false with Percent 0.
  // Raises Exception for an invalid expression, and for a search that spends
  // its matching budget (ov::RegEx).
  static bool EqualsRegExW(StringView String1, StringView StringWithPattern, int& Percent);
  // Height classes of the characters: 1 when only high characters (digits,
  // A-Z, ! " % & ( ) ? b d f h i j k l t y § Ä Ö Ü ä ö ü) occur, 2 when only
  // low ones (, ; g j p q), 3 when both, 0 when neither. j is both.
  static int ContainHighAndLowChars(AnsiStringView Content);
  static int ContainHighAndLowChars(StringView Content);
  // With TrimBefore both texts get the toolbox trim, with IgnoreCase
  // UpperCaseStr (trim first); Percent receives their
  // TovMath::GetDamerauLevenshteinAccuracy. True when Percent is at least
  // MaxDistance, which is thus a lowest accuracy in percent, not a distance.
  // Raises nothing.
  static bool EqualsWithDistanceW(StringView String1, StringView String2, bool TrimBefore, bool IgnoreCase,
                                  double MaxDistance, double& Percent);

  // --- Search, substrings and templates -------------------------------------
  //
  // "Copy rule": taking n characters from position i, an i below 1 counts as 1
  // (n unchanged), an i past the end or an n of 0 or less gives "", and n is
  // cut at the end of the text. A "plain search" is exact and case-sensitive
  // and finds nothing from a start of 0 or less.

  // ToPos - FromPos characters from FromPos (copy rule): the characters from
  // FromPos to ToPos - 1, the first ToPos for a FromPos of 0, "" for a ToPos
  // at or before FromPos. TrimBefore trims Content first, TrimAfter the result.
  static String SubStringW(StringView Content, int FromPos, int ToPos, bool TrimBefore, bool TrimAfter);
  // The characters from From to the end (after the optional TrimBefore); a
  // From of 1 or less gives the whole text.
  static String SubStringW(StringView Content, int From, bool TrimBefore, bool TrimAfter);
  static AnsiString SubStringA(AnsiStringView Content, int FromPos, int ToPos, bool TrimBefore, bool TrimAfter);
  static AnsiString SubStringA(AnsiStringView Content, int From, bool TrimBefore, bool TrimAfter);
  // SearchString occurs wholly inside FromPos .. ToPos - 1 (Contains on
  // SubStringW); an empty SearchString gives false.
  static bool ContainsBetween(StringView Content, StringView SearchString, int FromPos, int ToPos, bool IgnoreCase);
  // Position of the first occurrence at or after FromPos (PosW) that does not
  // stand inside an exclusion template, 0 when none. A template holds
  // "%SEARCH_STRING%" where SearchString stands ("." + it: an occurrence behind
  // a dot does not count); it excludes an occurrence when the first match of
  // the filled template from FromPos on starts exactly where the occurrence's
  // template would. Passes run while FromPos < ToPos - Length(SearchString);
  // an occurrence starting beyond ToPos gives 0. Raises EConvertError
  // "endless execution exeption in TovStrings.posIgnoreTemplateW" after twice
  // Length(Content) skipped occurrences.
  static int PosIgnoreTemplateW(StringView Content, StringView SearchString, int FromPos, int ToPos,
                                const std::vector<AnsiString>& ExclutionTemplates, bool IgnoreCase);
  // PosIgnoreTemplateW(...) <> 0; its exception passes through.
  static bool ContainsBetweenIgnoreTemplates(StringView Content, StringView SearchString, int FromPos, int ToPos,
                                             const std::vector<AnsiString>& ExclutionTemplates, bool IgnoreCase);
  // The trimmed text between the first StartLetter at or after
  // PosBeginSearchStartLetter and the first StopLetter at or after
  // PosBeginSearchEndLetter (moved behind the start marker when it lies
  // before it), both plain searches. An empty StopLetter takes everything
  // behind the start marker. "" when the start positions are out of order or
  // past the end, when either marker is missing (also with an empty
  // StopLetter) or when StartLetter is empty.
  static TBetweenSearchResult GetBetweenW(StringView Content, StringView StartLetter, StringView StopLetter,
                                          int PosBeginSearchStartLetter, int PosBeginSearchEndLetter);
  // Up to CountChars characters right before the first SearchString at or
  // after FromPos (PosW); fewer when fewer precede it; "" when not found.
  static String GetCharsBeforeString(StringView Content, StringView SearchString, int FromPos, int CountChars,
                                     bool IgnoreCase);
  // Position of the last occurrence, overlapping ones included (the last "aa"
  // in "aaa" is at 2); 0 when none or SearchString is empty.
  static int GetLastPosW(StringView Content, StringView SearchString, bool IgnoreCase);
  // The last Count words (blanks and control characters separate words, a
  // double-quoted stretch is one word without its quotes), joined by one
  // blank. When Content has no more than Count words (always for Count <= 0),
  // all of them, each followed by one blank, untrimmed.
  static String GetLastWords(StringView Content, int Count);
  // The trimmed text after the last Separator (exact); all of Content trimmed
  // when it has none. With IgnoreWhenItsLastPosition a Separator that ends
  // the text is skipped and the element before it is taken. The rest of a
  // longer separator stays in front of the element before the trim.
  static String GetLastElement(StringView Content, StringView Separator, bool IgnoreWhenItsLastPosition);
  // True when each occurrence of SearchText that SearchType selects (the
  // first, the last or every one, overlapping ones included) stands inside
  // Pre + SearchText + Post, and when SearchText does not occur (or is empty).
  static bool CheckStringTemplate(StringView Content, StringView Pre, StringView SearchText, StringView Post,
                                  TSEARCH_TYPE SearchType);
  // Ordinal (from 1, overlapping occurrences counted) of the first occurrence
  // of SearchText that no template of TemplateList covers; 0 when every one is
  // covered or there is none. A template covers an occurrence when, filled
  // with SearchText, it stands in Content where its "%SEARCH_STRING%" lines
  // up with the occurrence.
  static int CheckSearchStringWithStringTemplates(StringView Content, StringView SearchText,
                                                  const TStrings& TemplateList);
  // ClearIfNotValid with the entries of AllowedStringsAsCSVString split at
  // Seperator (SplitStringW): "" when Content equals one of them, else Content.
  static String ClearIfNotValid(StringView Content, StringView AllowedStringsAsCSVString, StringView Seperator,
                                bool TrimBefore, bool IgnoreCase);
  // Flag put in front (FIRST_POS, EACH_POS) when Content does not begin with
  // it, tested with TrimBefore; then appended (LAST_POS, EACH_POS) when the
  // text does not end with it, tested untrimmed. An empty Flag changes nothing.
  static String AddWhenNotBeginOrEnd(StringView Content, StringView Flag, TSEARCH_TYPE Pos_id);
  // REPLACE_LAST: Content + AppendAllwaysText (+ AppendOnRule when Rule).
  // REPLACE_FIRST: (AppendOnRule when Rule +) AppendAllwaysText + Content.
  static String AppendW(StringView Content, StringView AppendAllwaysText, StringView AppendOnRule, bool Rule,
                        TAPPEND_TYPE AppendType);
  // Byte-for-byte copies between 8-bit text and a byte array.
  static AnsiString ByteArrayToString(const TbyteArray& A);
  static TbyteArray StringToByteArray(AnsiStringView S);
  // AValue escaped for the inside of a JavaScript string literal (no quotes
  // added): a backslash and b, t, n, f or r for backspace, tab, LF, form feed
  // and CR; a backslash before " / and backslash; a backslash, "u" and four
  // upper-case hex digits for the other controls and every unit from U+0080
  // on (surrogate halves each on their own).
  static String StringToJScriptString(StringView AValue);

  // --- Wildcard comparison --------------------------------------------------
  //
  // S matches the pattern StringWithReplacer, in which the many-characters
  // sign stands for any run of characters (also none) and the one-character
  // sign for exactly one. With TrimBefore both texts get the trim first;
  // IgnoreCase folds both. Every alignment is tried, so "abcbc" matches
  // "a*bc". Where both signs could start at one place, the many-characters
  // sign wins. With neither sign in force this is EqualsW.

  // Signs "*" (with UseStar) and "_" (with UseUnderline). Percent is 100 on
  // a match, else 0.
  static bool EqualsExW(StringView String1, StringView StringWithReplacer, bool TrimBefore, bool IgnoreCase,
                        bool UseStar, bool UseUnderline, int& Percent);
  static bool EqualsExW(StringView String1, StringView StringWithReplacer, bool TrimBefore, bool IgnoreCase,
                        bool UseStar, bool UseUnderline);
  // Signs of the caller's choosing (file masks use "*" and "?"), each of any
  // length. The many-characters sign is in force when not empty; the
  // one-character sign when not empty and different from the other.
  static bool EqualsExW(StringView String1, StringView StringWithReplacer, bool TrimBefore, bool IgnoreCase,
                        StringView MoreVariableCharSign, StringView OneVariableCharSign);
  // Literal signs would otherwise convert to bool and pick the overload above.
  static bool EqualsExW(StringView String1, StringView StringWithReplacer, bool TrimBefore, bool IgnoreCase,
                        const Char* MoreVariableCharSign, const Char* OneVariableCharSign) {
    return EqualsExW(String1, StringWithReplacer, TrimBefore, IgnoreCase, StringView(MoreVariableCharSign),
                     StringView(OneVariableCharSign));
  }

  // --- Character normalisation and character tests --------------------------
  //
  // Digits are 0-9, letters A-Z and a-z only, the blank is U+0020 (0x20), a
  // control character is a code below 0x20.

  // A technical name: blanks become Delimiter; with ConvertUmlauts ö ü ä Ö Ü Ä ß
  // become oe ue ae OE UE AE ss; then every character that is not a digit,
  // letter or "_" becomes Delimiter (an umlaut too, without ConvertUmlauts).
  static AnsiString FlatString(AnsiStringView Str, char Delimiter, bool ConvertUmlauts);
  static String FlatStringW(StringView Str, Char Delimiter, bool ConvertUmlauts);
  // Every control character replaced by a blank; the length stays.
  static AnsiString DeleteControlChars(AnsiStringView Str);
  static String DeleteControlChars(StringView Str);
  static String DeleteControlCharsW(StringView Str);
  // Text from character recognition cleaned: only letters, digits, the seven
  // umlaut bytes (E4 F6 FC C4 D6 DC DF) and blanks stay (others become
  // blanks); runs of four equal characters shrink to one; single characters
  // standing between blanks go; runs of blanks become one; trimmed.
  static AnsiString PrepareOCRText(AnsiStringView Str);
  // Every blank replaced by "_".
  static String BlanksToUnderScore(StringView Str);
  // Every blank, "," and "/" replaced by "_".
  static String FormatTechnicalName(StringView Name);
  // Every CR LF becomes one blank, then every LF a blank; a lone CR stays.
  static AnsiString Breaks2Blanks(AnsiStringView Text);
  static String Breaks2BlanksW(StringView Text);
  // Every character is a digit (or, with AllowBlanks, a digit or a blank);
  // true for "".
  static bool IsNumeric(AnsiStringView Txt, bool AllowBlanks);
  // As the 8-bit form; with AllowBlanks and AllowNumRelChars "+ , - ." are
  // allowed too (AllowNumRelChars alone does nothing).
  static bool IsNumeric(StringView Txt, bool AllowBlanks, bool AllowNumRelChars);
  // At least one digit.
  static bool ContainsNumbers(StringView Txt);
  // Str has the length of Format and matches it place by place: "#" a digit,
  // "$" any character, anything else itself. Two empty texts match.
  static bool VerifySimpleFormat(AnsiStringView Format, AnsiStringView Str);
  static bool VerifySimpleFormat(StringView Format, StringView Str);
  // Every character of Str occurs in Charset; true for an empty Str.
  static bool VerifyCharset(StringView Charset, StringView Str);
  // The characters of Str that occur in Charset, in their order; Str when
  // Charset is empty.
  static String ApplyCharset(StringView Charset, StringView Str);
  // The characters of AString whose code is at most 255 and in ACharset; with
  // AInverted all the others (those above 255 included).
  static String ApplyTovCharset(StringView AString, const TovCharSet& ACharset, bool AInverted);
  // Bytes of Str not in Charset become blanks (control characters first, with
  // RemoveControlChars); then blanks are removed (RemoveBlanks) or each run
  // shrinks to one; trimmed.
  static AnsiString ApplyCharsetA(AnsiStringView Str, AnsiStringView Charset, bool RemoveControlChars,
                                  bool RemoveBlanks);
  // Overwrites the first Len characters (all of them for Len 0, at most all)
  // of the caller's string with zeros in place; the length stays. A negative
  // Len overwrites nothing. False only when writing failed.
  static bool ClearString(AnsiString& MyString, int Len);
  static bool ClearStringW(String& MyString, int Len);
  // Str from its first character other than "0"; Str when it has none ("000").
  static AnsiString ClearLeadingZeros(AnsiStringView Str);
  static String ClearLeadingZerosW(StringView Str);
  // ReplaceSign once per entry of the comma list Content, joined by ",":
  // the destination list that goes with Content in ReplaceEachElementW.
  static String GetReplacerStringForReplaceEachElement(StringView Content, StringView ReplaceSign);

  // --- Identifiers, compressed text and placeholders ---------------------------

  // A new GUID text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters,
  // upper-case hex), as TovTools::CreateGuidStr makes it from the kernel's
  // cryptographic source. Raises EOSError when that source fails.
  static AnsiString CreateGuidStr();
  // A new identifier: the 32 upper-case hex digits of a new GUID text, without
  // braces and dashes (TovTools::CreateId). Raises as CreateGuidStr.
  static TIdType CreateId();
  // The compressed form of the bytes S: one zlib stream (level 9, window bits
  // 15, so it begins 0x78 0xDA and ends with the Adler-32 trailer) whose
  // content is Length(S) as 4 bytes, least significant first, followed by S.
  // The bytes are taken as they are: callers holding UTF-16 text convert it
  // first (ov::StringToUtf8PerUnit). Raises EZCompressionError for an S of
  // 2 GiB or more, whose length the format cannot hold.
  static AnsiString CompressString(AnsiStringView S);
  // The bytes a compressed form declares. Any zlib stream is read, whatever
  // level made it; input behind the stream is ignored. Raises
  // EZDecompressionError when S is not a zlib stream, when its data or
  // checksum is damaged, when it ends before its end mark, when the declared
  // length is negative or exceeds the content, and when content goes on
  // behind the declared bytes (refused where it begins, so a short length in
  // front of gigabytes of content costs no more than the short length).
  // Memory grows with the real output only, never with the declared length.
  static AnsiString DecompressString(AnsiStringView S);
  // Text with its "%" placeholders replaced. A placeholder is "%" and a name,
  // written all in lower case or all in upper case ("%date", "%DATE"; "%Date"
  // is "%D" followed by "ate"). One pass from left to right; at each "%" the
  // longest name wins; inserted values are never searched again. The names:
  //   timestamp (yyyymmddhhnnsszzz); date, shortdate, ddddd (short date
  //   picture); longdate, dddddd (long date); time, longtime (long time);
  //   shorttime; dayname, day, dddd; ddd; dd; d; month, mmmm; mmm; mm; m;
  //   year, yyyy; yy; hour, hh; minute, nn; ss; zzz; quarter (1 to 4);
  //   id (CreateId); guid (CreateGuidStr); username, user (UserName, or
  //   TovTools::GetUserName when it is empty); userprincipal
  //   (TovTools::GetUserNameEx(8)); computername, computer, host (HostName,
  //   or TovTools::GetComputerName when it is empty); hostdnsfullqualified
  //   (TovTools::GetComputerNameEx(3), which may block on the resolver).
  // Dates and times come from one reading of the local clock, written with
  // the process's format settings. Only the names that occur are worked out,
  // each once per call, so "%id" twice gives one identifier twice. A text
  // without "%" comes back unchanged. Raises what those operations raise
  // (EOSError from the clock or the random source).
  static String CheckDefaultPlaceHolders(StringView Text, StringView UserName, StringView HostName);

  // --- Text analysis ----------------------------------------------------------
  //
  // Declared here so that the names stay TovStrings', defined in
  // textanalysis/ (library ov_textanalysis, which stands on ov_base; ov_base
  // does not need it): a program that calls them links ov_textanalysis. The
  // stop-word cache is TovStopwordCache in textanalysis/ovStopwordCache.h.
  //
  // Unlike the rest of TovStrings these raise: a pattern that does not compile
  // or a match that gives up raises Exception (ov::RegEx of
  // base/text/ovRegEx.h: the family's dialect, "." takes line breaks,
  // case-sensitive, leftmost match with the first alternative that matches,
  // every match searched from the end of the previous one; one matching
  // budget per call of an operation, however many patterns and matches it
  // runs through, "Regular expression error: match limit exceeded" when it
  // runs out), a stop-list file that cannot be read raises EFOpenError, and
  // each operation names its own.
  // Stateless and safe from any thread but for the lists passed in (one
  // thread per list) and the stop-word cache (its own lock). Lists are
  // appended to and never cleared unless said. Terms used below:
  // - usable match: one that is not empty after the toolbox trim;
  // - comma list: TStrings::SetCommaText's rule (blanks and controls around
  //   an entry dropped and ending it, double quotes group, an empty entry
  //   between commas and after a final comma counts);
  // - flattening: FlatStringW with a blank and umlauts spelled out, so only
  //   ASCII letters, digits, "_" and blanks remain;
  // - lower-casing: LowerCaseStr; "trim": the toolbox trim.

  // Stop words and stemming. Language ids are trimmed and compared without
  // case: "en" English, "fr" French, "it" Italian, "hu" Hungarian, "da"
  // Danish, "fi" Finnish, "no" Norwegian, "po" Porter, "pt" Portuguese, "ro"
  // Romanian, "ru" Russian (Snowball stemmers); Spanish is "sp" for
  // StemStringW and "es" for StemStringUseCacheW, Swedish "sw" and "sv" the
  // same way; "de" is German for StemStringUseCacheW but the Swedish stemmer
  // with the German stop list for StemStringW. Any other id: no stemmer,
  // pieces pass unstemmed and no stop words are removed.

  // Content with every blank + stop word + blank replaced by one blank,
  // ignoring case, stop word by stop word in file order (one word a line;
  // UTF-8, or UTF-16LE with its mark; "\" in the path reads as "/"). A stop
  // word at either end of Content, or touching punctuation, stays. Raises
  // EFOpenError when the file cannot be read.
  static String DeleteStopWords(StringView Content, StringView FilePath);
  // The same with the line-separated list ListAsStringSeparatorCRLF, or with
  // UseCache the cached list of LanguageId (then the text is ignored, and an
  // id without a cached list removes nothing). TrimBefore trims and
  // IgnoreCase lower-cases Content first.
  static String DeleteStopWords(StringView Content, StringView LanguageId, StringView ListAsStringSeparatorCRLF,
                                bool TrimBefore, bool IgnoreCase, bool UseCache);
  // Content split into words appended to WordList: each entry of the comma
  // list IgnoreLetterListCommaText replaced by a blank (case-sensitive), then
  // lower-cased when ToLower, blank runs made one, and split at blanks (a
  // blank at an end gives an empty piece; an empty Content none).
  static TStrings& GetEachFragment(StringView Content, bool ToLower, StringView IgnoreLetterListCommaText,
                                   TStrings& WordList);
  // Appends the stems of Content's words: stop words of
  // PathStemLanguageFiles/"stopList_<id>.txt" removed first when
  // UseStopWordList (a missing file removes none), lower-cased when
  // ToLowerCase, flattened, split (digits dropped with RemoveNumerical),
  // and each piece with at least MinSizeWord characters stemmed and trimmed.
  static TStrings& StemStringW(StringView Content, StringView PathStemLanguageFiles, StringView LanguageID,
                               bool ToLowerCase, bool RemoveNumerical, std::int32_t MinSizeWord,
                               TStrings& StringList, bool UseStopWordList);
  // The stem of one word, prepared as above; the pieces of a word that
  // splits are stemmed as one text joined by CR LF. "" when the prepared
  // text is empty or shorter than MinSizeWord (with a stemmer only).
  static String StemStringW(StringView SingleWord, StringView LanguageID, bool ToLowerCase, bool RemoveNumerical,
                            std::int32_t MinSizeWord);
  // As the list form of StemStringW with the cached stop words of
  // LanguageID, removed after the flattening (IgnoreCase = ToLowerCase).
  static TStrings& StemStringUseCacheW(StringView Content, StringView LanguageID, bool ToLowerCase,
                                       bool RemoveNumerical, std::int32_t MinSizeWord, TStrings& StringList,
                                       bool UseStopWordList);

  // Dates. CountryId (trimmed, any case) picks the patterns: "de", "fr",
  // "en", "us" (year first), "it", "es"; any other id runs all languages'
  // patterns one after another, so a date may be found more than once.

  // Appends every date found in the lower-cased Content: digits with ".",
  // "/" or "-", and day, month name and year. With GetWithOutNames month
  // names become numbers and blanks go ("3. märz 2020" gives "3.03.2020").
  static TStrings& GetAllDatesW(StringView Content, StringView CountryId, bool GetWithOutNames,
                                TStrings& AllDatesList);
  // The same, appending found=converted pairs.
  static THashedStringList& GetAllDatesW(StringView Content, StringView CountryId, bool GetWithOutNames,
                                         THashedStringList& AllDatesList);
  // Found texts (day, month, year split at the first of . / \ -; a two-digit
  // year up to 70 is 20xx, else 19xx) read as dates, in list order, filtered:
  // NOT_IN_FUTURE keeps dates up to Now, IN_FUTURE later ones. A text that
  // is no date gives 0, which every filter but IN_FUTURE keeps; a text not in
  // three parts, or with a two-character year that is no number, is skipped.
  static TDateTimes GetCleanDates(TFUTURE_TYPE FutureType, const TStrings& AllDatesList);
  // The "yyyy-mm-dd" texts of the found texts that pass (NOT_IN_FUTURE:
  // before Now), added to ResultWideStringList, which is made sorted and
  // ignoring duplicates.
  static TStringList& GetCleanDateWideStringList(TFUTURE_TYPE FutureType, const TStrings& AllDatesList,
                                                 TStringList& ResultWideStringList);
  // The same over the values of found=converted pairs, adding found=yyyy-mm-dd.
  static THashedStringList& GetCleanDateHashedStringList(TFUTURE_TYPE FutureType,
                                                         const THashedStringList& AllDatesList,
                                                         THashedStringList& ResultWideStringList);
  // The newest / oldest valid date that passes the filter; 0 when none.
  static double GetNewestDate(TFUTURE_TYPE FutureType, const TStrings& AllDatesList);
  static double GetOldestDate(TFUTURE_TYPE FutureType, const TStrings& AllDatesList);
  // The newest date of found=converted pairs, or, with IsCleanlist, of
  // found=yyyy-mm-dd pairs (NOT_IN_FUTURE: not after Now; other values keep
  // all); 0 when none.
  static double GetNewestDate(TFUTURE_TYPE FutureType, bool IsCleanlist, const THashedStringList& AllDatesList);

  // Pattern matching.

  // Appends every usable match of RegEx in Content (untrimmed).
  static TStrings& GetAllRegExResults(StringView Content, StringView RegEx, TStrings& Results);
  // The same on Windows-1252 text.
  static TAnsiStrings& GetAllRegExResults(AnsiStringView Content, AnsiStringView RegEx, TAnsiStrings& Results);
  // Pattern has a usable match in Content.
  static bool CheckRegularExpressionOnStr(StringView Pattern, StringView Content);
  // The first usable match of the first entry of RegExPhases, from entry
  // StartIndex on (negative counts as 0; entries empty after the trim are
  // skipped), that has one; FoundIndex its index. "" and -1 when none.
  static String GetFirstRegExResultAndIndexFromList(StringView Content, const TStrings& RegExPhases,
                                                    std::int32_t StartIndex, std::int32_t& FoundIndex);
  static String GetFirstRegExResultAndIndexFromList(StringView Content, const TStrings& RegExPhases,
                                                    std::int32_t& FoundIndex);
  // Appends every run of a digit and up to 200 digits (with "." and/or ","
  // when asked), without a final "." or ",".
  static TStrings& GetAllNumbers(StringView Content, bool WithPoint, bool WithComma, TStrings& NumberList);
  // Appends every match of BeginWith, 1 to MaxLength + 20 digits or ignore
  // characters (IgnoreCharsCommaList without its commas, put into the
  // character class as they stand), and EndWith (both pattern fragments),
  // with the ignore characters removed, when MinLength to MaxLength long.
  static TStrings& GetAllIDs(StringView Content, StringView BeginWith, StringView EndWith,
                             StringView IgnoreCharsCommaList, std::int32_t MinLength, std::int32_t MaxLength,
                             TStrings& AllIDs);
  // Appends the usable matches of SearchFragment in Content, then cuts from
  // every entry of Results (also earlier ones) what the bracketed elements
  // before and after element ElementNo of SearchFragment match, leaving
  // element ElementNo: '(AB)([0-9]+)(CD)' and 2 turn 'AB123CD' into '123'.
  // FromCharNumber and ToCharNumber are not used. Raises Exception
  // "elementNo not found..." when SearchFragment has fewer elements.
  static TStrings& GetFromRegularExpressionEx(StringView SearchFragment, StringView Content, std::int32_t ElementNo,
                                              std::int32_t FromCharNumber, std::int32_t ToCharNumber,
                                              TStrings& Results);
  static TStrings& GetFromRegularExpressionEx(AnsiStringView SearchFragment, AnsiStringView Content,
                                              std::int32_t ElementNo, std::int32_t FromCharNumber,
                                              std::int32_t ToCharNumber, TStrings& Results);
  // How many entries occur in Content, ignoring case; an empty one never does.
  static std::int32_t GetIncludedElementCountW(StringView Content, const TStrings& SearchElements);
  // Length of Content (trimmed first with TrimBefore) without the entries of
  // the comma list CommaSeparatedLetters (case-sensitive). Raises Exception
  // "the two given listStrings has diverent counts... (<n>/<m>)" when the
  // list has more or fewer entries than commas plus one (a blank inside an
  // entry splits it).
  static std::int32_t GetLengthIgnoreLetters(StringView Content, StringView CommaSeparatedLetters, bool TrimBefore);
  // Appends the words written with blanks between their letters ("w o r d"):
  // runs of more than two one-character pieces. With SearchWords (not null,
  // not empty) the first search word w whose similarity to the run
  // (TovMath::GetDamerauLevenshteinAccuracy) reaches 100 - 300 / Length(w)
  // is appended instead, or nothing; empty search words are skipped.
  static TStrings& FindSpacedWritingWords(StringView Content, const TStrings* SearchWords, TStrings& FoundWords);
  // "." when the numbers of Content vote for a decimal point, else ",": a
  // separator that stands once in a number gets a vote, two when two digits
  // follow it. ReplaceO / Replacel read "O" / "l" inside numbers as 0 / 1.
  // WithoutMinusValues is not used.
  static String GetDezimalSign(StringView Content, bool ReplaceO, bool Replacel, bool WithoutMinusValues);

  // Abbreviations, currencies, quoted-printable, HTML.

  // Appends the abbreviation forms of the word Content, longest first: its
  // prefixes (not the whole word), their transliterations (ü to ue, é to e,
  // ...) and its consonant form, each at least MinLength long and followed
  // by "." with UsePointAtEnd. An empty word, or one without consonants,
  // appends nothing.
  static TStrings& GetAbbreviationList(StringView Content, std::int32_t MinLength, bool UsePointAtEnd,
                                       TStrings& ResultList);
  // Appends the currency codes (EUR, USD, CHF, RUB, JPY, CNY) of the
  // currencies Content names ("Euro", "US$", "Schweizer Franken", ...) and
  // normalises the whole list, earlier entries included, to codes.
  static TStrings& GetAllCurrencies(StringView Content, TStrings& AllCurrencies);
  // Windows-1252 quoted-printable decoded by the fixed table: =00 to =1F and
  // =2C removed, =20 =2E =3D =7E =7F and =80 to =FF (but =DD =ED =FD) to
  // their byte, "=" CR LF removed; any other "=" stays. One pass.
  static AnsiString ReplaceQuotedPrintableSimple(AnsiStringView Content);
  // Quoted-printable decoded by the general rule: soft line breaks ("=" and
  // CR LF, LF or CR) removed, every "=" and the two characters after it
  // replaced by their byte, or by nothing when they are no hex number.
  static AnsiString ReplaceQuotedPrintable(AnsiStringView Content);
  // The plain text of an HTML page by our own tolerant converter: tags
  // dropped, block tags as line breaks (CR LF), table cells parted by tabs,
  // blank runs made one, character references decoded (numeric ones with or
  // without ";"), scripts, styles, titles and form values (a textarea's
  // text) dropped, option labels one to a line, a button's label a word of
  // its own; no line breaks at either end. Linear; raises nothing.
  static String HtmlToText(StringView _html);
};

