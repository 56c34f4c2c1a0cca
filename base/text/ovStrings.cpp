/*
 * Searches, compares, splits, pads, replaces and compresses text in UTF-16 and 8-bit form, and
 * edits string lists by the same rules. Many public methods are thin wrappers over templates in
 * the unnamed namespace, written once for both character types, which work on views and build a
 * new string for the result. Internal indexes are 0-based; positions handed out are 1-based, with
 * 0 or, in some methods, -1 for "not found". Case-blind work relies on a fold that maps one unit
 * to one unit, so an index found in a folded copy holds in the original text. List edits change
 * the caller's list in place.
 */
#include "base/text/ovStrings.h"

#include "base/text/ovMath.h"
#include "base/text/ovRegEx.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/system/ovDateTime.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"

namespace {

// --- Trims and folds ---------------------------------------------------------

// The toolbox trim as a view, so that comparisons need no copy.
template <typename C>
std::basic_string_view<C> TrimView(std::basic_string_view<C> s) {
  using U = std::make_unsigned_t<C>;
  // Everything up to 0x20 is cut from both ends, control characters as well as blanks. The
  // comparison is unsigned because an 8-bit character from 0x80 up may be negative as a plain char
  // and would then be cut too. A text of blanks only gives an empty view. The result points into
  // the caller's buffer and must not outlive it.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<U>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<U>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

// The fold of UpperCaseStr, one unit at a time (it maps one unit to one unit).
Char FoldW(Char c) noexcept { return ov::UpperChar(c); }

// 8-bit upper-casing through UTF-16, as one table: byte -> UTF-16 -> upper -> byte.
const std::array<char, 256>& AnsiUpperTable() {
  // Built on the first call and then only read; the language makes concurrent first calls wait for
  // the one that fills it. The comparisons for 8-bit text fold through this table, while PosA and
  // ReplaceAsciiFolded use the ASCII fold, so the two groups can differ on letters outside a-z.
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; ++b)
      t[static_cast<size_t>(b)] =
          ov::CharToAnsiChar(ov::UpperChar(ov::AnsiCharToChar(static_cast<unsigned char>(b))));
    return t;
  }();
  return table;
}

char FoldA(char c) noexcept { return AnsiUpperTable()[static_cast<unsigned char>(c)]; }

// Lengths may be compared before folding because the fold never changes the number of units. Equal
// units are accepted unfolded, which spares the fold for text that already agrees.
template <typename C, typename Fold>
bool EqualFolded(std::basic_string_view<C> a, std::basic_string_view<C> b, Fold fold) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && fold(a[i]) != fold(b[i])) return false;
  return true;
}

template <typename C>
bool EqualOpt(std::basic_string_view<C> a, std::basic_string_view<C> b, bool ignoreCase) {
  if (!ignoreCase) return a == b;
  if constexpr (std::is_same_v<C, Char>)
    return EqualFolded(a, b, FoldW);
  else
    return EqualFolded(a, b, FoldA);
}

// An empty begin matches nothing, so "abc" does not begin with "". Trimming comes first, which
// means that a begin made of blanks counts as empty when trimBefore is set. EqualsImpl differs
// here: two empty texts are equal.
template <typename C>
bool BeginWithImpl(std::basic_string_view<C> content, std::basic_string_view<C> begin, bool ignoreCase,
                   bool trimBefore) {
  if (trimBefore) {
    content = TrimView(content);
    begin = TrimView(begin);
  }
  if (begin.empty() || begin.size() > content.size()) return false;
  return EqualOpt(content.substr(0, begin.size()), begin, ignoreCase);
}

// The size test has to stand before the subtraction, which would wrap around for an end longer
// than the content. An empty end matches nothing, as in BeginWithImpl.
template <typename C>
bool EndsWithImpl(std::basic_string_view<C> content, std::basic_string_view<C> end, bool ignoreCase) {
  if (end.empty() || end.size() > content.size()) return false;
  return EqualOpt(content.substr(content.size() - end.size()), end, ignoreCase);
}

template <typename C>
bool EqualsImpl(std::basic_string_view<C> a, std::basic_string_view<C> b, bool trimBefore, bool ignoreCase) {
  if (trimBefore) {
    a = TrimView(a);
    b = TrimView(b);
  }
  return EqualOpt(a, b, ignoreCase);
}

// 0-based index where a search from the 1-based FromPos starts (0 or less
// counts as 1); kNone when either text is empty or the search cannot fit.
constexpr size_t kNone = static_cast<size_t>(-1);

// The start is checked against the length first so that the subtraction behind it cannot wrap.
// With five units of content and a search text of two, FromPos 4 gives index 3, where exactly two
// units are left; FromPos 5 leaves one and gives kNone.
template <typename C>
size_t SearchStart(std::basic_string_view<C> content, std::basic_string_view<C> search, int fromPos) {
  if (content.empty() || search.empty()) return kNone;
  const size_t from = fromPos < 1 ? 0 : static_cast<size_t>(fromPos) - 1;
  if (from > content.size() || search.size() > content.size() - from) return kNone;
  return from;
}

// kNone has the same value as npos, so the result of find or rfind can be passed in as it is:
// index 0 becomes position 1 and "not found" becomes 0.
int ToPos(size_t index) { return index == kNone ? 0 : static_cast<int>(index + 1); }

// --- Replacement -------------------------------------------------------------

// One left-to-right pass over Text, searching in Haystack (Text itself, or its
// folded copy of the same length), writing To for every match.
String ReplaceScan(StringView text, StringView haystack, StringView from, StringView to) {
  using Traits = std::char_traits<Char>;
  size_t p = haystack.find(from);
  String out(text);
  if (p == StringView::npos) return out;
  // With equal lengths every offset stays valid, so the matches are overwritten in the copy. The
  // search runs in the haystack and never in out, so inserted text cannot be matched again. From
  // must not be empty, or the search would never advance; the callers check that.
  if (to.size() == from.size()) {
    for (; p != StringView::npos; p = haystack.find(from, p + from.size())) Traits::copy(out.data() + p, to.data(), to.size());
    return out;
  }
  // Written through a pointer into one buffer: a shrinking replacement never
  // outgrows the copy, a growing one doubles the buffer when it runs short.
  size_t w = p, done = p;  // the copy already holds the text before the first match
  while (p != StringView::npos) {
    const size_t keep = p - done;
    // Counts what is written, the kept stretch, the replacement and the whole unread tail, so the
    // copy of the tail after the loop always fits. For "aXbXc" with X replaced by "--", the first
    // match needs 1 + 0 + 2 + 3 = 6 units, more than 5, and the buffer grows to 10; the second
    // needs 7 and fits, which is also the final length.
    const size_t need = w + keep + to.size() + (text.size() - p - from.size());
    if (need > out.size()) out.resize(std::max(need, out.size() * 2));
    Traits::copy(out.data() + w, text.data() + done, keep);
    w += keep;
    Traits::copy(out.data() + w, to.data(), to.size());
    w += to.size();
    done = p + from.size();
    p = haystack.find(from, done);
  }
  Traits::copy(out.data() + w, text.data() + done, text.size() - done);
  out.resize(w + text.size() - done);
  return out;
}

// One replacement pass with one allocation of the exact size. Returns false
// (and leaves Out alone) when From does not occur.
bool FastReplacePass(AnsiStringView text, AnsiStringView from, AnsiStringView to, AnsiString& out) {
  size_t matches = 0;
  for (size_t p = text.find(from); p != AnsiStringView::npos; p = text.find(from, p + from.size())) ++matches;
  if (matches == 0) return false;
  // The size rests on the count above, so the counting loop and the writing loop must step alike,
  // each going on right behind the last match. If they disagreed, the copies below would run past
  // the buffer or leave zero bytes at its end.
  AnsiString result(text.size() - matches * from.size() + matches * to.size(), '\0');
  char* w = result.data();
  size_t done = 0;
  for (size_t p = text.find(from); p != AnsiStringView::npos; p = text.find(from, done)) {
    w = std::copy(text.begin() + static_cast<std::ptrdiff_t>(done), text.begin() + static_cast<std::ptrdiff_t>(p), w);
    w = std::copy(to.begin(), to.end(), w);
    done = p + from.size();
  }
  std::copy(text.begin() + static_cast<std::ptrdiff_t>(done), text.end(), w);
  out = std::move(result);
  return true;
}

// The search goes on one unit behind each hit, not behind the whole match, so occurrences may
// overlap: "aa" is found twice in "aaa". An empty search text counts as 0.
template <typename C>
int CountOverlapping(std::basic_string_view<C> text, std::basic_string_view<C> find) {
  if (text.empty() || find.empty()) return 0;
  int n = 0;
  for (size_t p = text.find(find); p != std::basic_string_view<C>::npos; p = text.find(find, p + 1)) ++n;
  return n;
}

// --- Padding and positions ---------------------------------------------------

template <typename S>
S FillFront(std::basic_string_view<typename S::value_type> str, int wanted, typename S::value_type fill) {
  // Signed 64-bit values let a negative wanted length come out as n <= 0, which returns the text
  // unchanged, where an unsigned difference would ask for a huge string. A text longer than wanted
  // is never cut.
  const auto len = static_cast<std::int64_t>(str.size());
  const std::int64_t n = static_cast<std::int64_t>(wanted) - len;
  if (n <= 0) return S(str);
  S out(static_cast<size_t>(n), fill);
  out.append(str);
  return out;
}

template <typename S>
S FillIntNullImpl(std::int64_t nr, int max) {
  using C = typename S::value_type;
  const AnsiString digits = ov::IntToAnsiStr(nr);
  S text(digits.begin(), digits.end());
  // The sign goes in front of the zeros: -5 padded to 4 is -005, not 00-5.
  if (nr < 0) {
    // The sign takes one place of the width, hence max - 1: for -5 and a width of 4 the digit is
    // padded to three units and the minus is put in front afterwards.
    S padded = FillFront<S>(std::basic_string_view<C>(text).substr(1), max - 1, C('0'));
    return S(1, C('-')) + padded;
  }
  return FillFront<S>(text, max, C('0'));
}

template <typename S>
S FillBackImpl(std::basic_string_view<typename S::value_type> str, int wanted) {
  S out(str);
  if (static_cast<std::int64_t>(wanted) > static_cast<std::int64_t>(str.size()))
    out.append(static_cast<size_t>(wanted) - str.size(), typename S::value_type(' '));
  return out;
}

// Index (0-based) of the last unit equal to Z's only unit under Map; npos when
// Z is not exactly one unit or does not occur.
template <typename C, typename Map>
size_t LastOneCharIndex(std::basic_string_view<C> z, std::basic_string_view<C> text, Map map) {
  // Anything but a single unit is refused, so a character made of a surrogate pair is never found
  // here. The loop counts down with i one above the index, because an unsigned index could not go
  // below zero to end it.
  if (z.size() != 1) return std::basic_string_view<C>::npos;
  const auto want = map(z[0]);
  for (size_t i = text.size(); i > 0; --i)
    if (map(text[i - 1]) == want) return i - 1;
  return std::basic_string_view<C>::npos;
}

template <typename C>
C Same(C c) noexcept {
  return c;
}

// One character of UTF-16 text: one unit, or a surrogate pair.
bool IsOneCharacter(StringView s) noexcept {
  if (s.size() == 1) return true;
  return s.size() == 2 && s[0] >= 0xD800 && s[0] <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF;
}

template <typename S>
S CheckStringSuffixImpl(std::basic_string_view<typename S::value_type> str,
                        std::basic_string_view<typename S::value_type> suffix) {
  // An empty text stays empty and gets no suffix. The test respects case, so "a.TXT" with the
  // suffix ".txt" becomes "a.TXT.txt".
  if (str.empty() || suffix.empty() || EndsWithImpl(str, suffix, false)) return S(str);
  S out;
  out.reserve(str.size() + suffix.size());
  out.append(str);
  out.append(suffix);
  return out;
}

// Steps shared by GetBetween and GetBetweenW; FindL gives the 1-based position
// of L in a text, 0 or -1 when it has none.
template <typename S, typename FindL>
S GetBetweenImpl(std::basic_string_view<typename S::value_type> str,
                 std::basic_string_view<typename S::value_type> f,
                 std::basic_string_view<typename S::value_type> l, FindL findL) {
  std::int64_t p = ov::Pos(f, str);
  std::int64_t q = findL(str);
  if (p == 0 || q == 0) {
    if (!l.empty()) return S();
    if (f.empty()) return S(TrimView(str));
    if (p == 0) return S();  // nothing lies behind an F that is not there
    return S(TrimView(str.substr(static_cast<size_t>(p - 1) + f.size())));
  }
  // A closing text that stands before F cannot belong to it, so everything up to its first unit is
  // cut off and both are searched again. In "b) (x)" with "(" and ")", p is 4 and q is 2; the rest
  // " (x)" gives p = 2 and q = 4. Each round removes at least one unit, so the loop ends.
  while (q > 0 && q < p) {
    str.remove_prefix(static_cast<size_t>(q));
    p = ov::Pos(f, str);
    q = findL(str);
  }
  // The distance from F to L includes F itself, so its length comes off: 4 - 2 - 1 leaves one unit
  // for " (x)". A closing text that is missing or overlaps F makes the length zero or negative and
  // gives an empty result.
  const std::int64_t len = q - p - static_cast<std::int64_t>(f.size());
  if (len <= 0) return S();
  return S(TrimView(str.substr(static_cast<size_t>(p - 1) + f.size(), static_cast<size_t>(len))));
}

// --- Splitting ---------------------------------------------------------------

// Calls Add for every piece of Source between the occurrences of SplitAt.
// The occurrences are searched in Source alone: searching Source followed by
// SplitAt would let an occurrence straddle the end and lose the last piece.
template <typename C, typename AddFn>
bool SplitImpl(std::basic_string_view<C> source, std::basic_string_view<C> splitAt, AddFn add) {
  // Every occurrence ends one piece and the rest forms the last, so n occurrences give n + 1
  // pieces, empty ones included: "a,,b," gives "a", "", "b" and "". An empty source adds nothing
  // and still returns true. An exception from add becomes false, and the pieces added before it
  // stay in the list.
  try {
    if (source.empty() || splitAt.empty()) return true;
    size_t start = 0;
    for (size_t p = source.find(splitAt); p != std::basic_string_view<C>::npos;
         p = source.find(splitAt, start)) {
      add(source.substr(start, p - start));
      start = p + splitAt.size();
    }
    add(source.substr(start));
    return true;
  } catch (...) {
    return false;
  }
}

template <typename S>
bool SplitFirstImpl(std::basic_string_view<typename S::value_type> source,
                    std::basic_string_view<typename S::value_type> splitAt, S& left, S& right) {
  // An empty splitAt would be found at index 0, so it is treated as not found: the whole source
  // goes to left and right is emptied. Only the first occurrence splits, and later ones stay in
  // right.
  const size_t p = splitAt.empty() ? S::npos : source.find(splitAt);
  if (p == S::npos) {
    S whole(source);  // Source may view Left or Right: copy before assigning
    right.clear();
    left = std::move(whole);
    return false;
  }
  S l(source.substr(0, p));
  S r(source.substr(p + splitAt.size()));
  left = std::move(l);
  right = std::move(r);
  return true;
}

// At most one flag is taken from each end, and the end is tested on what the start has left over.
// So "---" with the flag "-" and both ends chosen becomes "-", and a lone "-" becomes empty
// without a second removal.
template <typename S>
S DeleteFlagImpl(std::basic_string_view<typename S::value_type> content,
                 std::basic_string_view<typename S::value_type> flag, TSEARCH_TYPE posId) {
  if (flag.empty()) return S(content);
  if (posId != TSEARCH_TYPE::LAST_POS && content.substr(0, flag.size()) == flag) content.remove_prefix(flag.size());
  if (posId != TSEARCH_TYPE::FIRST_POS && EndsWithImpl(content, flag, false)) content.remove_suffix(flag.size());
  return S(content);
}

template <typename C>
bool IsDigit(C c) noexcept {
  return c >= C('0') && c <= C('9');
}

// --- Height classes ----------------------------------------------------------

constexpr unsigned char kHigh = 1;
constexpr unsigned char kLow = 2;

// The marks are combined as bits because a character may carry both: "j" stands in both lists, so
// a text holding just "j" already yields 3.
constexpr std::array<unsigned char, 256> MakeHeightTable() {
  std::array<unsigned char, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] |= kHigh;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] |= kHigh;
  for (unsigned char c : {'!', '"', '%', '&', '(', ')', '?', 'b', 'd', 'f', 'h', 'i', 'j', 'k', 'l', 't', 'y'})
    t[c] |= kHigh;
  // § Ä Ö Ü ä ö ü: the same codes in Windows-1252 and UTF-16.
  for (unsigned c : {0xA7u, 0xC4u, 0xD6u, 0xDCu, 0xE4u, 0xF6u, 0xFCu}) t[c] |= kHigh;
  for (unsigned char c : {',', ';', 'g', 'j', 'p', 'q'}) t[c] |= kLow;
  return t;
}

constexpr std::array<unsigned char, 256> kHeight = MakeHeightTable();

// The result is the bit sum of the marks seen: "ace" gives 0, "ab" 1, "ag" 2 and "bg" 3. Once both
// bits are set nothing can change, so the scan stops. Units above 0xFF lie outside the table and
// are passed over without a mark.
template <typename C>
int HeightImpl(std::basic_string_view<C> content) {
  using U = std::make_unsigned_t<C>;
  unsigned marks = 0;
  for (C ch : content) {
    const auto code = static_cast<U>(ch);
    if (code > 0xFF) continue;
    marks |= kHeight[code];
    if (marks == (kHigh | kLow)) return 3;
  }
  return static_cast<int>(marks);
}

// --- Blanks --------------------------------------------------------------------

// Every run of blanks (U+0020 / 0x20) shrinks to one; other characters stay.
template <typename S>
S CollapseBlanks(std::basic_string_view<typename S::value_type> s) {
  using C = typename S::value_type;
  // Each blank is compared with its left neighbour in the source, not in the output, so the first
  // blank of every run survives. Runs at the ends shrink to one blank as well and are not removed:
  // "  a  b" gives " a b".
  S out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] != C(' ') || i == 0 || s[i - 1] != C(' ')) out.push_back(s[i]);
  return out;
}

// --- Search, substrings and templates --------------------------------------------

constexpr StringView kPlaceholder = u"%SEARCH_STRING%";

// Exact search that finds nothing from a start of 0 or less.
int PlainPos(StringView content, StringView search, int start) {
  return start < 1 ? 0 : TovStrings::PosW(content, search, start, false);
}

template <typename S>
S SubStringImpl(std::basic_string_view<typename S::value_type> content, std::int64_t from, std::int64_t count,
                bool trimAfter) {
  S out = ov::Copy(content, from, count);
  return trimAfter ? S(TrimView(std::basic_string_view<typename S::value_type>(out))) : out;
}

// ToPos is the first position left out: 2 and 4 on "abcdef" copy two units, "bc". With trimBefore
// the content is trimmed before the positions are applied, so they count from the first unit that
// is kept, not from the caller's text.
template <typename S>
S SubStringRange(std::basic_string_view<typename S::value_type> content, int fromPos, int toPos, bool trimBefore,
                 bool trimAfter) {
  if (trimBefore) content = TrimView(content);
  return SubStringImpl<S>(content, fromPos, static_cast<std::int64_t>(toPos) - fromPos, trimAfter);
}

template <typename S>
S SubStringFrom(std::basic_string_view<typename S::value_type> content, int from, bool trimBefore, bool trimAfter) {
  if (trimBefore) content = TrimView(content);
  // Positions start at 1, so the count to the end needs the extra one: from 3 in a text of five
  // units leaves 5 - 3 + 1 = 3.
  return SubStringImpl<S>(content, from, static_cast<std::int64_t>(content.size()) - from + 1, trimAfter);
}

// Four upper-case hexadecimal digits of a UTF-16 unit.
void AppendHex4(String& out, Char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(static_cast<Char>(kHex[(c >> shift) & 0xF]));
}

// --- Wildcards ---------------------------------------------------------------------

struct WildToken {
  enum Kind : unsigned char { Literal, One, Many } kind;
  Char c;
};

// The pattern as literals and signs; an empty sign is not in force, and where
// both signs start at one place the many-characters sign wins.
std::vector<WildToken> TokenizeWildcards(StringView pattern, StringView many, StringView one) {
  std::vector<WildToken> tokens;
  tokens.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size();) {
    const StringView rest = pattern.substr(i);
    if (!many.empty() && rest.starts_with(many)) {
      // Neighbouring many-characters signs mean the same as one and are stored once, so "a**b"
      // gives three tokens. This spares the matcher useless restarts.
      if (tokens.empty() || tokens.back().kind != WildToken::Many) tokens.push_back({WildToken::Many, 0});
      i += many.size();
    } else if (!one.empty() && rest.starts_with(one)) {
      tokens.push_back({WildToken::One, 0});
      i += one.size();
    } else {
      tokens.push_back({WildToken::Literal, pattern[i]});
      ++i;
    }
  }
  return tokens;
}

// Greedy matching that returns to the last many-characters sign and lets it
// take one more character, so every alignment is reachable (O(n * m) at worst).
bool MatchWildcards(StringView s, const std::vector<WildToken>& tokens, bool ignoreCase) {
  auto same = [ignoreCase](Char a, Char b) { return a == b || (ignoreCase && FoldW(a) == FoldW(b)); };
  size_t si = 0, ti = 0;
  size_t starTi = kNone, starSi = 0;
  while (si < s.size()) {
    if (ti < tokens.size() && tokens[ti].kind == WildToken::Many) {
      starTi = ti++;
      starSi = si;
    } else if (ti < tokens.size() &&
               (tokens[ti].kind == WildToken::One || same(tokens[ti].c, s[si]))) {
      ++si;
      ++ti;
    } else if (starTi != kNone) {
      // Only the last sign is remembered, as an earlier one can gain nothing by taking more. For
      // "abcbc" and "a*bc" the first try uses up the tokens at index 3; the sign then takes "b",
      // fails on "c", takes that too, and "bc" at index 3 completes the match. A mismatch with no
      // sign seen so far is final.
      ti = starTi + 1;
      si = ++starSi;
    } else {
      return false;
    }
  }
  while (ti < tokens.size() && tokens[ti].kind == WildToken::Many) ++ti;
  return ti == tokens.size();
}

bool EqualsExImpl(StringView s, StringView pattern, bool trimBefore, bool ignoreCase, StringView many,
                  StringView one) {
  if (trimBefore) {
    s = TrimView(s);
    pattern = TrimView(pattern);
  }
  return MatchWildcards(s, TokenizeWildcards(pattern, many, one), ignoreCase);
}

// --- Character normalisation -----------------------------------------------------

template <typename C>
bool IsAsciiLetter(C c) noexcept {
  return (c >= C('A') && c <= C('Z')) || (c >= C('a') && c <= C('z'));
}

template <typename C>
bool IsControl(C c) noexcept {
  return static_cast<std::make_unsigned_t<C>>(c) < 0x20;
}

// German umlauts and sharp s with their spelt-out forms; the codes are the
// same in Windows-1252 and UTF-16.
struct Umlaut {
  unsigned code;
  const char* spelt;
};
constexpr Umlaut kUmlauts[] = {{0xF6, "oe"}, {0xFC, "ue"}, {0xE4, "ae"}, {0xD6, "OE"},
                               {0xDC, "UE"}, {0xC4, "AE"}, {0xDF, "ss"}};

template <typename S>
S FlatImpl(std::basic_string_view<typename S::value_type> str, typename S::value_type delimiter,
           bool convertUmlauts) {
  using C = typename S::value_type;
  using U = std::make_unsigned_t<C>;
  // Works in two passes, and the order matters: umlauts are spelt out first, since the second pass
  // would turn them into delimiters. With "_" and conversion on, "Grün Öl" becomes "Gruen_OEl".
  // The code is compared unsigned because 0xF6 can be negative in an 8-bit char.
  S out;
  out.reserve(str.size());
  for (C c : str) {
    if (c == C(' ')) c = delimiter;
    const Umlaut* u = nullptr;
    if (convertUmlauts)
      for (const Umlaut& e : kUmlauts)
        if (static_cast<U>(c) == e.code) u = &e;
    if (u != nullptr) {
      out.push_back(C(u->spelt[0]));
      out.push_back(C(u->spelt[1]));
    } else {
      out.push_back(c);
    }
  }
  // Only ASCII digits, ASCII letters and the underscore survive. Without umlaut conversion each
  // umlaut therefore ends up as one delimiter here.
  for (C& c : out)
    if (!IsDigit(c) && !IsAsciiLetter(c) && c != C('_')) c = delimiter;
  return out;
}

template <typename S>
S MapUnits(std::basic_string_view<typename S::value_type> str, auto map) {
  S out(str);
  for (auto& c : out) c = map(c);
  return out;
}

template <typename S>
S DeleteControlCharsImpl(std::basic_string_view<typename S::value_type> str) {
  using C = typename S::value_type;
  return MapUnits<S>(str, [](C c) { return IsControl(c) ? C(' ') : c; });
}

template <typename S>
S Breaks2BlanksImpl(std::basic_string_view<typename S::value_type> text) {
  using C = typename S::value_type;
  // A CR LF pair becomes one blank, and the extra step over the LF keeps it from adding a second.
  // A lone LF becomes a blank as well, while a lone CR is kept.
  S out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == C('\r') && i + 1 < text.size() && text[i + 1] == C('\n')) {
      out.push_back(C(' '));
      ++i;
    } else {
      out.push_back(text[i] == C('\n') ? C(' ') : text[i]);
    }
  }
  return out;
}

// "$" accepts any character, "#" a digit or a literal "#", and everything else must be equal, so
// "##.$$" accepts "12.ab". The lengths must agree, which also keeps the index valid in both texts.
template <typename C>
bool VerifySimpleFormatImpl(std::basic_string_view<C> format, std::basic_string_view<C> str) {
  if (format.size() != str.size()) return false;
  for (size_t i = 0; i < format.size(); ++i) {
    const C f = format[i];
    if (f == C('$')) continue;
    if (f == C('#') ? !IsDigit(str[i]) && str[i] != C('#') : str[i] != f) return false;
  }
  return true;
}

// A text of zeros only has nothing to start from and comes back unchanged: "007" gives "7", but
// "000" stays "000". An empty text stays empty.
template <typename S>
S ClearLeadingZerosImpl(std::basic_string_view<typename S::value_type> str) {
  const size_t p = str.find_first_not_of(typename S::value_type('0'));
  return p == S::npos ? S(str) : S(str.substr(p));
}

// Overwrites the units with zero in place and leaves the length of the string as it is. A len of 0
// means the whole text, a len beyond the end is cut to the size, and a negative one changes
// nothing and still returns true.
template <typename S>
bool ClearStringImpl(S& str, int len) {
  try {
    if (len < 0) return true;
    const size_t n = len == 0 ? str.size() : std::min(str.size(), static_cast<size_t>(len));
    // Written through a volatile pointer so that wiping a secret is never
    // dropped as a dead store.
    volatile auto* p = str.data();
    for (size_t i = 0; i < n; ++i) p[i] = 0;
    return true;
  } catch (...) {
    return false;
  }
}

// One replace-all pass on 8-bit text, left to right without overlap.
void ReplaceOnce(AnsiString& text, AnsiStringView from, AnsiStringView to) {
  // The new text is swapped in only when the pass found something, so text keeps its content and
  // buffer otherwise.
  AnsiString next;
  if (FastReplacePass(text, from, to, next)) text.swap(next);
}

bool KeptByOcr(unsigned char c) noexcept {
  if (IsDigit(c) || IsAsciiLetter(c) || c == ' ') return true;
  for (const Umlaut& u : kUmlauts)
    if (c == u.code) return true;
  return false;
}

// --- Compressed text -----------------------------------------------------------

constexpr int kZlibLevel = 9;
constexpr int kZlibWindowBits = 15;  // 32 KiB window with the zlib header and trailer
constexpr int kZlibMemLevel = 8;
// The length of the text stands in front of it, inside the compressed stream, as four bytes with
// the lowest first. CompressString writes the field and ContentReader reads it, so size and byte
// order must change in both together.
constexpr size_t kLengthBytes = 4;

[[noreturn]] void RaiseDamaged(std::string_view detail) {
  throw EZDecompressionError("Invalid compressed text: " + std::string(detail));
}

// Owns a deflate or inflate stream and releases it on every way out.
class ZStream {
 public:
  enum class Kind { Deflate, Inflate };

  // When zlib refuses to start, the constructor throws and the destructor does not run, so no
  // stream is ended that was never opened. Lack of memory is reported as bad_alloc, as elsewhere
  // in C++, and other codes as the error that fits the direction.
  explicit ZStream(Kind kind) : FKind(kind) {
    const int rc = kind == Kind::Deflate ? deflateInit2(&FStream, kZlibLevel, Z_DEFLATED, kZlibWindowBits,
                                                        kZlibMemLevel, Z_DEFAULT_STRATEGY)
                                         : inflateInit2(&FStream, kZlibWindowBits);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) {
      const std::string message = "zlib initialisation failed (" + std::to_string(rc) + ")";
      if (kind == Kind::Deflate) throw EZCompressionError(message);
      throw EZDecompressionError(message);
    }
  }
  ~ZStream() {
    if (FKind == Kind::Deflate)
      deflateEnd(&FStream);
    else
      inflateEnd(&FStream);
  }
  // A copy would share zlib's internal state with the original, and both destructors would release
  // it.
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;

  z_stream* operator->() { return &FStream; }
  z_stream* get() { return &FStream; }

 private:
  Kind FKind;
  // Must be zeroed before the init calls: null allocator fields make zlib use its own allocation
  // functions, and inflate initialisation may look at the input fields, which then say that there
  // is no input.
  z_stream FStream{};
};

// Deflates all pending input of Z into Out (which holds Z's output so far),
// growing Out when it runs short; with Z_FINISH until the stream end.
void DeflateInto(ZStream& z, AnsiString& out, int flush) {
  // Precondition: next_out and avail_out describe the unused end of out, so avail_out 0 means that
  // the string is full. Growing may move the buffer, which is why next_out is set again from the
  // new data. The step is half the size, or at least 256 bytes, so that even an empty buffer
  // grows.
  for (;;) {
    if (z->avail_out == 0) {
      const size_t used = out.size();
      out.resize(used + std::max<size_t>(used / 2, 256));
      z->next_out = reinterpret_cast<Bytef*>(out.data() + used);
      z->avail_out = static_cast<uInt>(out.size() - used);
    }
    const int rc = deflate(z.get(), flush);
    if (rc == Z_STREAM_END) return;
    // Z_BUF_ERROR only says that no progress was possible with the room at hand. It is not fatal:
    // the next round provides more output space and calls deflate again.
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw EZCompressionError("zlib deflate failed (" + std::to_string(rc) + ")");
    // Without Z_FINISH there is no stream end to wait for. The work is done when the input is used
    // up and room is left in the output; a full buffer could mean that zlib still holds output
    // back.
    if (flush != Z_FINISH && z->avail_in == 0 && z->avail_out != 0) return;
  }
}

// Collects the inflated content: the length field first, then at most the
// declared number of bytes; whatever follows them is dropped.
class ContentReader {
 public:
  // Inflated chunks may end anywhere, even inside the length field, so the header bytes are
  // gathered across calls and the content begins only once all four are there. After that, i marks
  // where the content starts within this chunk.
  void Take(const unsigned char* data, size_t size) {
    size_t i = 0;
    while (FHeaderHave < kLengthBytes && i < size) FHeader[FHeaderHave++] = data[i++];
    if (FHeaderHave < kLengthBytes) return;
    if (!FDeclared) {
      // The bytes 05 01 00 00 give 5 + 256 = 261. The value is assembled unsigned and then read as
      // signed, so a field with its top bit set shows up as negative and is refused below.
      const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(FHeader[0]) |
                                               static_cast<std::uint32_t>(FHeader[1]) << 8 |
                                               static_cast<std::uint32_t>(FHeader[2]) << 16 |
                                               static_cast<std::uint32_t>(FHeader[3]) << 24);
      if (n < 0) RaiseDamaged("negative length " + std::to_string(n));
      FDeclared = static_cast<size_t>(n);
    }
    // Content behind the declared bytes is refused at its first chunk: a
    // small value could otherwise stand in front of gigabytes to inflate.
    if (size - i > *FDeclared - FResult.size())
      RaiseDamaged("content goes on behind the declared length of " + std::to_string(*FDeclared) + " bytes");
    // The test above never lets the result exceed the declared length, so its subtraction cannot
    // wrap at the next chunk. The string grows with the bytes that really arrive; nothing is
    // reserved on the strength of the declared length.
    FResult.append(reinterpret_cast<const char*>(data + i), size - i);
  }

  // Meant for the end of the stream, and once only, since the result is moved out. Take has
  // already refused surplus content, so only a shortage is left to find. A declared length of 0
  // with no content passes and gives an empty text.
  AnsiString Finish() {
    if (!FDeclared) RaiseDamaged("content ends before its length");
    if (FResult.size() < *FDeclared)
      RaiseDamaged("declared length " + std::to_string(*FDeclared) + " exceeds the content of " +
                   std::to_string(FResult.size()) + " bytes");
    return std::move(FResult);
  }

 private:
  std::array<unsigned char, kLengthBytes> FHeader{};
  size_t FHeaderHave = 0;
  std::optional<size_t> FDeclared;
  AnsiString FResult;
};

// --- Placeholders --------------------------------------------------------------

enum class PlaceholderKind { Picture, ShortDate, LongDate, ShortTime, LongTime, Quarter, Id, Guid, User,
                             UserPrincipal, Host, HostDns };

struct Placeholder {
  StringView Name;  // the lower-case spelling
  PlaceholderKind Kind;
  StringView Picture = {};
};

// In the family's order, where a name that begins with another one stands
// before it; matching takes the longest name at a place whatever the order.
constexpr Placeholder kPlaceholders[] = {
    {u"%timestamp", PlaceholderKind::Picture, u"yyyymmddhhnnsszzz"},
    {u"%date", PlaceholderKind::ShortDate},
    {u"%longdate", PlaceholderKind::LongDate},
    {u"%shortdate", PlaceholderKind::ShortDate},
    {u"%time", PlaceholderKind::LongTime},
    {u"%shorttime", PlaceholderKind::ShortTime},
    {u"%longtime", PlaceholderKind::LongTime},
    {u"%dayname", PlaceholderKind::Picture, u"dddd"},
    {u"%day", PlaceholderKind::Picture, u"dddd"},
    {u"%month", PlaceholderKind::Picture, u"mmmm"},
    {u"%year", PlaceholderKind::Picture, u"yyyy"},
    {u"%hour", PlaceholderKind::Picture, u"hh"},
    {u"%minute", PlaceholderKind::Picture, u"nn"},
    {u"%dddddd", PlaceholderKind::LongDate},
    {u"%ddddd", PlaceholderKind::ShortDate},
    {u"%dddd", PlaceholderKind::Picture, u"dddd"},
    {u"%ddd", PlaceholderKind::Picture, u"ddd"},
    {u"%dd", PlaceholderKind::Picture, u"dd"},
    {u"%d", PlaceholderKind::Picture, u"d"},
    {u"%mmmm", PlaceholderKind::Picture, u"mmmm"},
    {u"%mmm", PlaceholderKind::Picture, u"mmm"},
    {u"%mm", PlaceholderKind::Picture, u"mm"},
    {u"%m", PlaceholderKind::Picture, u"m"},
    {u"%yyyy", PlaceholderKind::Picture, u"yyyy"},
    {u"%yy", PlaceholderKind::Picture, u"yy"},
    {u"%hh", PlaceholderKind::Picture, u"hh"},
    {u"%nn", PlaceholderKind::Picture, u"nn"},
    {u"%ss", PlaceholderKind::Picture, u"ss"},
    {u"%zzz", PlaceholderKind::Picture, u"zzz"},
    {u"%quarter", PlaceholderKind::Quarter},
    {u"%id", PlaceholderKind::Id},
    {u"%guid", PlaceholderKind::Guid},
    {u"%username", PlaceholderKind::User},
    {u"%userprincipal", PlaceholderKind::UserPrincipal},
    {u"%user", PlaceholderKind::User},
    {u"%computername", PlaceholderKind::Host},
    {u"%computer", PlaceholderKind::Host},
    {u"%hostdnsfullqualified", PlaceholderKind::HostDns},
    {u"%host", PlaceholderKind::Host},
};
// Serves three purposes: the size of the table, the size of the value cache, and the index that
// means "no placeholder here".
constexpr size_t kPlaceholderCount = std::size(kPlaceholders);

// The German long date picture, for settings that carry none of their own.
template <typename Settings>
String LongDatePicture(const Settings& settings) {
  // The choice is made at compile time by whether the settings type has a LongDateFormat member.
  // The function has to stay a template: only then is the branch not taken left uncompiled for a
  // type without that member.
  if constexpr (requires { settings.LongDateFormat; })
    return String(settings.LongDateFormat);
  else
    return u"dddd, d. mmmm yyyy";
}

// Name spelled at Text[At], all in lower case or all in upper case.
bool SpelledAt(StringView text, size_t at, StringView name) {
  // At must not lie beyond the end of the text, or the subtraction would wrap. Mixed spelling is
  // refused: "%date" and "%DATE" match, "%Date" does not. The names in the table must stay in
  // lower case for the second comparison to work.
  if (text.size() - at < name.size()) return false;
  const StringView here = text.substr(at, name.size());
  if (here == name) return true;
  for (size_t i = 0; i < name.size(); ++i)
    if (here[i] != ov::AsciiUpper(name[i])) return false;
  return true;
}

// Index of the longest placeholder spelled at Text[At]; kPlaceholderCount when none.
size_t PlaceholderAt(StringView text, size_t at) {
  // The whole table is tried, because several names may fit at one place: "%dddd" is also "%ddd",
  // "%dd" and "%d". No word boundary is asked for, so in "%daylight" the name "%day" is found and
  // "light" remains as text.
  size_t best = kPlaceholderCount;
  for (size_t i = 0; i < kPlaceholderCount; ++i)
    if (SpelledAt(text, at, kPlaceholders[i].Name) &&
        (best == kPlaceholderCount || kPlaceholders[i].Name.size() > kPlaceholders[best].Name.size()))
      best = i;
  return best;
}

// The values of one call, each worked out when first asked for.
class PlaceholderValues {
 public:
  // Only views of the two names are kept, so the caller's texts must live as long as this object.
  PlaceholderValues(StringView userName, StringView hostName) : FUserName(userName), FHostName(hostName) {}

  // The cache is kept per table entry, so a text with "%id" in two places gets the same identifier
  // twice, and a repeated name costs one lookup. The reference points into the cache and stays
  // valid while the object lives.
  const String& Of(size_t index) {
    std::optional<String>& value = FValues[index];
    if (!value) value = Compute(kPlaceholders[index]);
    return *value;
  }

 private:
  String Compute(const Placeholder& p) {
    switch (p.Kind) {
      case PlaceholderKind::Picture:
        return Format(p.Picture);
      case PlaceholderKind::ShortDate:
        return Format(Settings().ShortDateFormat);
      case PlaceholderKind::LongDate:
        return Format(LongDatePicture(Settings()));
      case PlaceholderKind::ShortTime:
        return Format(Settings().ShortTimeFormat);
      case PlaceholderKind::LongTime:
        return Format(Settings().LongTimeFormat);
      case PlaceholderKind::Quarter: {
        int year = 0, month = 0, day = 0;
        DecodeDate(Moment(), year, month, day);
        // Integer division groups the months by three: May gives (5 - 1) / 3 + 1 = 2 and December
        // (12 - 1) / 3 + 1 = 4.
        return ov::IntToStr((month - 1) / 3 + 1);
      }
      case PlaceholderKind::Id:
        return TovStrings::CreateId();
      case PlaceholderKind::Guid:
        return ov::AnsiToString(TovStrings::CreateGuidStr());
      case PlaceholderKind::User:
        // A name given by the caller wins; the system is asked only when it is empty, and only if
        // the text uses the placeholder at all.
        return FUserName.empty() ? TovTools::GetUserName() : String(FUserName);
      case PlaceholderKind::UserPrincipal:
        return TovTools::GetUserNameEx(8);
      case PlaceholderKind::Host:
        return FHostName.empty() ? TovTools::GetComputerName() : String(FHostName);
      case PlaceholderKind::HostDns:
        return TovTools::GetComputerNameEx(3);
    }
    return String();
  }

  String Format(StringView picture) { return FormatDateTime(picture, Moment(), Settings()); }

  // One reading of the clock for the whole text, so that a date and a time
  // written next to each other never straddle midnight.
  TDateTime Moment() {
    if (!FNow) FNow = Now();
    return *FNow;
  }

  const ov::FormatSettings& Settings() {
    // Fetched once and held through a shared pointer, so all dates and times in one text use the
    // same settings object, and it stays alive until the last value is made.
    if (!FSettings) FSettings = ov::FormatSettings::Process();
    return *FSettings;
  }

  StringView FUserName, FHostName;
  std::optional<TDateTime> FNow;
  std::shared_ptr<const ov::FormatSettings> FSettings;
  std::array<std::optional<String>, kPlaceholderCount> FValues;
};

}  // namespace

// --- Comparison and case -----------------------------------------------------

bool TovStrings::BeginWith(StringView Content, StringView BeginString, bool IgnoreCase, bool TrimBefore) {
  return BeginWithImpl(Content, BeginString, IgnoreCase, TrimBefore);
}

bool TovStrings::BeginWithA(AnsiStringView Content, AnsiStringView BeginString, bool IgnoreCase, bool TrimBefore) {
  return BeginWithImpl(Content, BeginString, IgnoreCase, TrimBefore);
}

bool TovStrings::EndsWith(StringView Content, StringView EndString, bool IgnoreCase) {
  return EndsWithImpl(Content, EndString, IgnoreCase);
}

// One matching entry is enough. Empty entries are never a match and an empty list gives false.
bool TovStrings::EndsWith(StringView Content, const TStrings& EndString, bool IgnoreCase) {
  for (int i = 0; i < EndString.Count(); ++i)
    if (EndsWithImpl(Content, StringView(EndString.Strings(i)), IgnoreCase)) return true;
  return false;
}

// A Content equal to EndString ends with it, as in EndsWith.
bool TovStrings::EndsWithA(AnsiStringView Content, AnsiStringView EndString, bool IgnoreCase) {
  return EndsWithImpl(Content, EndString, IgnoreCase);
}

// An empty search text is not contained in anything, because PosW returns 0 for it.
bool TovStrings::Contains(StringView Content, StringView SearchString, bool IgnoreCase) {
  return PosW(Content, SearchString, 1, IgnoreCase) > 0;
}

bool TovStrings::EqualsW(StringView String1, StringView String2, bool TrimBefore, bool IgnoreCase) {
  return EqualsImpl(String1, String2, TrimBefore, IgnoreCase);
}

bool TovStrings::EqualsAnsi(AnsiStringView String1, AnsiStringView String2, bool TrimBefore, bool IgnoreCase) {
  return EqualsImpl(String1, String2, TrimBefore, IgnoreCase);
}

bool TovStrings::IsEmptyW(StringView Content, bool UseTrim) {
  return (UseTrim ? TrimView(Content) : Content).empty();
}

bool TovStrings::IsEmptyA(AnsiStringView Content, bool UseTrim) {
  return (UseTrim ? TrimView(Content) : Content).empty();
}

bool TovStrings::IsNotEmptyW(StringView Content, bool UseTrim) { return !IsEmptyW(Content, UseTrim); }

bool TovStrings::IsNotEmptyA(AnsiStringView Content, bool UseTrim) { return !IsEmptyA(Content, UseTrim); }

// Strictly longer: a text of exactly Count units gives false, and so does IsLenghtSmallerAsW, its
// mirror image. The length is widened to a signed type, so a negative Count compares as expected.
bool TovStrings::IsLengthBiggerAsW(StringView Content, int Count, bool TrimBefore) {
  const auto len = static_cast<std::int64_t>((TrimBefore ? TrimView(Content) : Content).size());
  return Count < len;
}

bool TovStrings::IsLenghtSmallerAsW(StringView Content, int Count, bool TrimBefore) {
  const auto len = static_cast<std::int64_t>((TrimBefore ? TrimView(Content) : Content).size());
  return len < Count;
}

int TovStrings::PosW(StringView Content, StringView SearchString, int FromPos, bool IgnoreCase) {
  const size_t from = SearchStart(Content, SearchString, FromPos);
  if (from == kNone) return 0;
  if (!IgnoreCase) return ToPos(Content.find(SearchString, from));
  // Fold only the part that is searched; the fold keeps positions.
  const String hay = UpperCaseStr(Content.substr(from));
  const String needle = UpperCaseStr(SearchString);
  // The index counts within the folded part, so the start is added back. Searching "abc" from
  // position 2 in "abcABC" folds "BCABC", finds index 2 there and returns 1 + 2 + 1 = 4.
  const size_t p = hay.find(needle);
  return p == kNone ? 0 : ToPos(from + p);
}

int TovStrings::PosA(AnsiStringView Content, AnsiStringView SearchString, int FromPos, bool IgnoreCase) {
  const size_t from = SearchStart(Content, SearchString, FromPos);
  if (from == kNone) return 0;
  if (!IgnoreCase) return ToPos(Content.find(SearchString, from));
  // Compares folded characters in place without copying the text, with the ASCII fold only.
  // SearchStart has already refused an empty search text, for which std::search would report a
  // match at its start.
  const auto it = std::search(Content.begin() + static_cast<std::ptrdiff_t>(from), Content.end(),
                              SearchString.begin(), SearchString.end(),
                              [](char a, char b) { return ov::AsciiUpper(a) == ov::AsciiUpper(b); });
  return it == Content.end() ? 0 : static_cast<int>(it - Content.begin() + 1);
}

// Orders by the numeric value of the units, not by language rules, so "Z" stands before "a" unless
// UseUpper is set. If one text is the start of the other, the shorter comes first: "ab" against
// "abc" gives -1, and 1 with UseDESC. The result is always -1, 0 or 1.
int TovStrings::StrCompW(StringView Value1, StringView Value2, bool UseTrim, bool UseUpper, bool UseDESC) {
  if (UseTrim) {
    Value1 = TrimView(Value1);
    Value2 = TrimView(Value2);
  }
  int r = 0;
  const size_t n = std::min(Value1.size(), Value2.size());
  for (size_t i = 0; i < n && r == 0; ++i) {
    const Char a = UseUpper ? FoldW(Value1[i]) : Value1[i];
    const Char b = UseUpper ? FoldW(Value2[i]) : Value2[i];
    if (a != b) r = a < b ? -1 : 1;
  }
  if (r == 0 && Value1.size() != Value2.size()) r = Value1.size() < Value2.size() ? -1 : 1;
  return UseDESC ? -r : r;
}

// True as soon as Content equals one entry of the list as a whole; a mere part does not count. An
// empty list therefore never matches, and an empty Content matches only an entry that is empty, or
// empty after trimming with TrimBefore.
bool TovStrings::IsNotValid(StringView Content, const TStrings& NotAllowedStrings, bool TrimBefore,
                            bool IgnoreCase) {
  for (int i = 0; i < NotAllowedStrings.Count(); ++i)
    if (EqualsImpl(Content, StringView(NotAllowedStrings.Strings(i)), TrimBefore, IgnoreCase)) return true;
  return false;
}

String TovStrings::ClearIfNotValid(StringView Content, const TStrings& AllowedStrings, bool TrimBefore,
                                   bool IgnoreCase) {
  return IsNotValid(Content, AllowedStrings, TrimBefore, IgnoreCase) ? String() : String(Content);
}

// --- Replace-all and occurrence counting -------------------------------------

String TovStrings::ReplaceW(StringView Content, StringView SearchText, StringView ReplaceText) {
  // Only an identical replacement is a no-op; one that differs in case is done.
  if (Content.empty() || SearchText.empty() || SearchText == ReplaceText) return String(Content);
  return ReplaceScan(Content, Content, SearchText, ReplaceText);
}

String TovStrings::ReplaceW(StringView Content, StringView SearchText, StringView ReplaceText, bool IgnoreCase) {
  if (!IgnoreCase) return ReplaceW(Content, SearchText, ReplaceText);
  if (Content.empty() || SearchText.empty()) return String(Content);
  // The search resumes behind each inserted text, so matching on the folded
  // original, left to right without overlap, finds the same places.
  const String hay = UpperCaseStr(Content);
  const String needle = UpperCaseStr(SearchText);
  return ReplaceScan(Content, hay, needle, ReplaceText);
}

AnsiString TovStrings::FastReplaceA(AnsiStringView SourceStr, AnsiStringView FromStr, AnsiStringView ToStr) {
  AnsiString text(SourceStr);
  // Only an identical replacement is a no-op; one that differs in case is done.
  if (FromStr.empty() || FromStr == ToStr) return text;
  // A replacement that holds the pattern would feed itself: one pass only.
  // Otherwise passes repeat to catch occurrences a replacement forms anew,
  // bounded so that a rule that keeps forming them cannot loop for ever.
  const size_t maxPasses = ToStr.find(FromStr) != AnsiStringView::npos ? 1 : SourceStr.size() + 1;
  AnsiString next;
  // Every pass runs on the result of the one before and the loop ends with the first pass that
  // finds nothing. "aaaa" with "aa" replaced by "a" becomes "aa", then "a". ReplaceW makes a
  // single pass and would stop at "aa".
  for (size_t pass = 0; pass < maxPasses && FastReplacePass(text, FromStr, ToStr, next); ++pass) text.swap(next);
  return text;
}

String TovStrings::RemoveMoreThenOneBlanks(StringView Content) { return CollapseBlanks<String>(Content); }

int TovStrings::GetStrCount(AnsiStringView Text, AnsiStringView Find) { return CountOverlapping(Text, Find); }

int TovStrings::GetStrCountW(StringView Text, StringView Find) { return CountOverlapping(Text, Find); }

// The caller's Text is never lower-cased in place.
int TovStrings::GetStrCountExW(StringView Text, StringView Find, bool IgnoreCase) {
  if (!IgnoreCase) return CountOverlapping(Text, Find);
  const String text = LowerCaseStr(Text);
  const String find = LowerCaseStr(Find);
  return CountOverlapping(StringView(text), StringView(find));
}

// --- Padding, plural suffixes and positions ----------------------------------

AnsiString TovStrings::ShowPluralS(int Count) { return Count == 1 ? AnsiString() : AnsiString("s"); }
String TovStrings::ShowPluralSW(int Count) { return Count == 1 ? String() : String(u"s"); }
AnsiString TovStrings::Sps(int Count) { return ShowPluralS(Count); }
String TovStrings::SpsW(int Count) { return ShowPluralSW(Count); }

AnsiString TovStrings::ShowPluralStr(int Count, AnsiStringView Str) {
  return Count == 1 ? AnsiString() : AnsiString(Str);
}

String TovStrings::ShowPluralStrW(int Count, StringView Str) { return Count == 1 ? String() : String(Str); }

AnsiString TovStrings::FillIntNull(std::int64_t Nr, int Max) { return FillIntNullImpl<AnsiString>(Nr, Max); }
String TovStrings::FillIntNullW(std::int64_t Nr, int Max) { return FillIntNullImpl<String>(Nr, Max); }

AnsiString TovStrings::FillStrNull(AnsiStringView Str, int Max) {
  return FillFront<AnsiString>(Str, Max, '0');
}

String TovStrings::FillStrNullW(StringView Str, int Max) { return FillFront<String>(Str, Max, u'0'); }

AnsiString TovStrings::FillBlankFront(AnsiStringView Str, int L) { return FillFront<AnsiString>(Str, L, ' '); }
String TovStrings::FillBlankFront(StringView Str, int L) { return FillFront<String>(Str, L, u' '); }
AnsiString TovStrings::FillBlankBack(AnsiStringView Str, int L) { return FillBackImpl<AnsiString>(Str, L); }
String TovStrings::FillBlankBack(StringView Str, int L) { return FillBackImpl<String>(Str, L); }

int TovStrings::RightPosL(AnsiStringView Z, AnsiStringView Text) {
  const size_t i = LastOneCharIndex(Z, Text, Same<char>);
  return i == AnsiStringView::npos ? -1 : static_cast<int>(i + 1);
}

int TovStrings::RightPosWL(StringView Z, StringView Text) {
  const size_t i = LastOneCharIndex(Z, Text, Same<Char>);
  return i == StringView::npos ? -1 : static_cast<int>(i + 1);
}

// Counts from the right end, while RightPosL counts the same hit from the left. The last "." in
// "a.b.c" has index 3, so this returns 5 - 3 = 2 and RightPosL returns 4. Both return -1 when
// there is no hit or Z is not exactly one character.
int TovStrings::RightPos(AnsiStringView Z, AnsiStringView Text) {
  const size_t i = LastOneCharIndex(Z, Text, Same<char>);
  return i == AnsiStringView::npos ? -1 : static_cast<int>(Text.size() - i);
}

int TovStrings::RightPosW(StringView Z, StringView Text) {
  const size_t i = LastOneCharIndex(Z, Text, Same<Char>);
  return i == StringView::npos ? -1 : static_cast<int>(Text.size() - i);
}

int TovStrings::LastPos(AnsiStringView SubStr, AnsiStringView S) { return ov::LastPos(SubStr, S); }

// Compares each entry's position only with that of the next entry, and returns the first one found
// that the next does not precede. With "a" and "b" in "xbxa", position 4 loses to 2, and the
// second entry returns 2. The last entry is compared with itself, so finding it is enough. An
// empty list gives -1.
int TovStrings::OptPos(const std::vector<AnsiString>& SubStr, AnsiStringView S) {
  if (SubStr.empty()) return -1;
  int r = 0;
  for (size_t i = 0; i < SubStr.size(); ++i) {
    r = ov::Pos(AnsiStringView(SubStr[i]), S);
    const int n = i + 1 < SubStr.size() ? ov::Pos(AnsiStringView(SubStr[i + 1]), S) : r;
    if (r > 0 && (n <= 0 || n >= r)) return r;
  }
  return r;
}

// Looks in CheckStr for each piece of Source together with the delimiter behind it and returns the
// position of the first piece found. "ab;cd;" tries "ab;" and then "cd;". A last piece without a
// delimiter behind it is not tried. No hit, or an empty delimiter, gives -1.
int TovStrings::PartPos(StringView Source, StringView CheckStr, StringView Delimiter) {
  if (Delimiter.empty()) return -1;
  String probe;
  for (size_t d = Source.find(Delimiter); d != StringView::npos; d = Source.find(Delimiter)) {
    probe.assign(Source.substr(0, d));
    probe.append(Delimiter);
    const int c = ov::Pos(StringView(probe), CheckStr);
    if (c > 0) return c;
    // The whole delimiter is skipped, so a longer one does not leak into the next piece.
    Source.remove_prefix(d + Delimiter.size());
  }
  return -1;
}

AnsiString TovStrings::GetBetween(AnsiStringView Str, AnsiStringView F, AnsiStringView L) {
  return GetBetweenImpl<AnsiString>(Str, F, L, [L](AnsiStringView s) { return ov::Pos(L, s); });
}

// Unlike GetBetween, this takes the last occurrence of L, and only when L is a single character.
// From "(a)(b)" it therefore returns "a)(b", where GetBetween returns "a".
String TovStrings::GetBetweenW(StringView Str, StringView F, StringView L) {
  return GetBetweenImpl<String>(Str, F, L, [L](StringView s) -> std::int64_t {
    const size_t i = IsOneCharacter(L) ? s.rfind(L) : StringView::npos;
    return i == StringView::npos ? -1 : static_cast<std::int64_t>(i + 1);
  });
}

AnsiString TovStrings::CheckStringSuffix(AnsiStringView Str, AnsiStringView Suffix) {
  return CheckStringSuffixImpl<AnsiString>(Str, Suffix);
}

String TovStrings::CheckStringSuffixW(StringView Str, StringView Suffix) {
  return CheckStringSuffixImpl<String>(Str, Suffix);
}

// Pos is the number of units that stay in front of the insertion: 1 on "abc" puts the new text
// behind the "a". Values of 0 or less insert at the start, and values beyond the end append.
String TovStrings::Add(StringView Content, StringView AddString, int Pos) {
  const size_t at = Pos <= 0 ? 0 : std::min(static_cast<size_t>(Pos), Content.size());
  String out;
  out.reserve(Content.size() + AddString.size());
  out.append(Content.substr(0, at));
  out.append(AddString);
  out.append(Content.substr(at));
  return out;
}

// --- Splitting ---------------------------------------------------------------

bool TovStrings::SplitStringW(StringView Source, StringView SplitAt, TStrings& List) {
  return SplitImpl(Source, SplitAt, [&List](StringView piece) { List.Add(piece); });
}

bool TovStrings::SplitString(AnsiStringView Source, AnsiStringView SplitAt, TStrings& List) {
  return SplitImpl(Source, SplitAt, [&List](AnsiStringView piece) { List.Add(ov::AnsiToString(piece)); });
}

bool TovStrings::SplitString(AnsiStringView Source, AnsiStringView SplitAt, TAnsiStringList& List) {
  return SplitImpl(Source, SplitAt, [&List](AnsiStringView piece) { List.Add(piece); });
}

bool TovStrings::SplitFirstString(AnsiStringView Source, AnsiStringView SplitAt, AnsiString& Left,
                                  AnsiString& Right) {
  return SplitFirstImpl(Source, SplitAt, Left, Right);
}

bool TovStrings::SplitFirstStringW(StringView Source, StringView SplitAt, String& Left, String& Right) {
  return SplitFirstImpl(Source, SplitAt, Left, Right);
}

// "Rg12a" splits into "Rg" and "12a". Without a digit the result is false and both outputs keep
// their old values. The halves are copied before either output is assigned, because Content may be
// a view of one of them.
bool TovStrings::SplitBeforeFirstNumber(StringView Content, String& StringBefore, String& StringBehind) {
  const auto it = std::find_if(Content.begin(), Content.end(), IsDigit<Char>);
  if (it == Content.end()) return false;
  const auto p = static_cast<size_t>(it - Content.begin());
  String before(Content.substr(0, p));
  String behind(Content.substr(p));
  StringBefore = std::move(before);
  StringBehind = std::move(behind);
  return true;
}

// Walks back from the end to the last accepted character and splits right behind it: with type 5
// and separators allowed, "12,50 EUR" gives "12,50" and " EUR". A separator is accepted by itself,
// so "a.b" splits into "a." and "b" in that case. For other types only digits count. Without a hit
// the outputs stay untouched.
bool TovStrings::SplitAfterLastNumber(StringView Content, String& StringBefore, String& StringBehind,
                                      bool AllowTypicleTypeSeparators, int TypeId) {
  StringView extra;
  if (AllowTypicleTypeSeparators) {
    if (TypeId == 5) extra = u".,";
    else if (TypeId == 2) extra = u".-/";
  }
  for (size_t i = Content.size(); i > 0; --i) {
    const Char c = Content[i - 1];
    if (IsDigit(c) || extra.find(c) != StringView::npos) {
      String before(Content.substr(0, i));
      String behind(Content.substr(i));
      StringBefore = std::move(before);
      StringBehind = std::move(behind);
      return true;
    }
  }
  return false;
}

String TovStrings::DeleteFlagWhenBeginOrEnd(StringView Content, StringView Flag, TSEARCH_TYPE Pos_id) {
  return DeleteFlagImpl<String>(Content, Flag, Pos_id);
}

// Shares the end test of EndsWithA, so a Content equal to Flag loses it at the end too.
AnsiString TovStrings::DeleteFlagWhenBeginOrEndA(AnsiStringView Content, AnsiStringView Flag, TSEARCH_TYPE Pos_id) {
  return DeleteFlagImpl<AnsiString>(Content, Flag, Pos_id);
}

// Percent is cleared first, so it holds a defined value on every way out, even if the pattern
// raises an error. A match of no characters counts as none, and the only values reported are 0 and
// 100.
bool TovStrings::EqualsRegExW(StringView String1, StringView StringWithPattern, int& Percent) {
  Percent = 0;
  const auto match = ov::RegEx(StringWithPattern).Find(String1);
  if (!match || match->Length == 0) return false;
  Percent = 100;
  return true;
}

int TovStrings::ContainHighAndLowChars(AnsiStringView Content) { return HeightImpl(Content); }

int TovStrings::ContainHighAndLowChars(StringView Content) { return HeightImpl(Content); }

// MaxDistance is compared as the least accuracy accepted, not as a number of edits: with 80, a
// Percent of 80 or more is a match. Percent is reported in either case. Trimming and folding are
// done on copies before the accuracy is measured, so differences in blanks at the ends or in case
// do not lower it.
bool TovStrings::EqualsWithDistanceW(StringView String1, StringView String2, bool TrimBefore, bool IgnoreCase,
                                     double MaxDistance, double& Percent) {
  String s1 = TrimBefore ? ov::ToolboxTrim(String1) : String(String1);
  String s2 = TrimBefore ? ov::ToolboxTrim(String2) : String(String2);
  if (IgnoreCase) {
    s1 = UpperCaseStr(s1);
    s2 = UpperCaseStr(s2);
  }
  Percent = TovMath::GetDamerauLevenshteinAccuracy(s1, s2);
  return Percent >= MaxDistance;
}

// --- Search, substrings and templates ------------------------------------------

String TovStrings::SubStringW(StringView Content, int FromPos, int ToPos, bool TrimBefore, bool TrimAfter) {
  return SubStringRange<String>(Content, FromPos, ToPos, TrimBefore, TrimAfter);
}

String TovStrings::SubStringW(StringView Content, int From, bool TrimBefore, bool TrimAfter) {
  return SubStringFrom<String>(Content, From, TrimBefore, TrimAfter);
}

AnsiString TovStrings::SubStringA(AnsiStringView Content, int FromPos, int ToPos, bool TrimBefore, bool TrimAfter) {
  return SubStringRange<AnsiString>(Content, FromPos, ToPos, TrimBefore, TrimAfter);
}

AnsiString TovStrings::SubStringA(AnsiStringView Content, int From, bool TrimBefore, bool TrimAfter) {
  return SubStringFrom<AnsiString>(Content, From, TrimBefore, TrimAfter);
}

// The range is cut out first, so a hit must lie in it as a whole: positions 2 to 4 of "abcd"
// search only in "bc", because ToPos itself is left out.
bool TovStrings::ContainsBetween(StringView Content, StringView SearchString, int FromPos, int ToPos,
                                 bool IgnoreCase) {
  return Contains(SubStringW(Content, FromPos, ToPos, false, false), SearchString, IgnoreCase);
}

int TovStrings::PosIgnoreTemplateW(StringView Content, StringView SearchString, int FromPos, int ToPos,
                                   const std::vector<AnsiString>& ExclutionTemplates, bool IgnoreCase) {
  const auto len = static_cast<std::int64_t>(SearchString.size());
  // Each template's placeholder offset and filled text do not change between passes.
  std::vector<std::pair<int, String>> templates;
  templates.reserve(ExclutionTemplates.size());
  for (const AnsiString& t : ExclutionTemplates) {
    const String w = ov::AnsiToString(t);
    // Keeps how many units stand before the placeholder, together with the template filled with
    // the search text. "x%SEARCH_STRING%" and "ab" give 1 and "xab".
    templates.emplace_back(PosW(w, kPlaceholder, 0, false) - 1, ReplaceW(w, kPlaceholder, SearchString));
  }
  std::int64_t skipped = 0;
  std::int64_t from = FromPos;
  while (from < static_cast<std::int64_t>(ToPos) - len) {
    const int p = PosW(Content, SearchString, static_cast<int>(from), IgnoreCase);
    if (p == 0 || p > ToPos) return 0;
    const bool excluded = std::any_of(templates.begin(), templates.end(), [&](const auto& t) {
      // A hit is excluded when a filled template begins exactly where its part before the
      // placeholder requires. In "xab ab", searched for "ab" from 1 to 7, the hit at 2 is excluded
      // because "xab" starts at 2 - 1 = 1. The search goes on at 4 and returns 5, where no
      // template fits.
      return PosW(Content, t.second, static_cast<int>(from), IgnoreCase) == p - t.first;
    });
    if (!excluded) return p;
    from = p + len;
    if (++skipped >= 2 * static_cast<std::int64_t>(Content.size()))
      throw EConvertError(String(u"endless execution exeption in TovStrings.posIgnoreTemplateW"));
  }
  return 0;
}

bool TovStrings::ContainsBetweenIgnoreTemplates(StringView Content, StringView SearchString, int FromPos, int ToPos,
                                                const std::vector<AnsiString>& ExclutionTemplates,
                                                bool IgnoreCase) {
  return PosIgnoreTemplateW(Content, SearchString, FromPos, ToPos, ExclutionTemplates, IgnoreCase) != 0;
}

TBetweenSearchResult TovStrings::GetBetweenW(StringView Content, StringView StartLetter, StringView StopLetter,
                                             int PosBeginSearchStartLetter, int PosBeginSearchEndLetter) {
  TBetweenSearchResult r;
  const auto len = static_cast<std::int64_t>(Content.size());
  if (PosBeginSearchStartLetter > PosBeginSearchEndLetter || PosBeginSearchStartLetter > len ||
      PosBeginSearchEndLetter > len)
    return r;
  r.BeginPos = PlainPos(Content, StartLetter, PosBeginSearchStartLetter);
  const auto startLen = static_cast<std::int64_t>(StartLetter.size());
  std::int64_t endFrom = PosBeginSearchEndLetter;
  // The end search must not find something in front of or inside the start marker, so it is moved
  // right behind that marker. In "a[b]c", searched from 1 for both, "[" is at 2, the end search
  // starts at 3 and finds "]" at 4; the text between is one unit from position 3.
  if (endFrom < r.BeginPos) endFrom = r.BeginPos + startLen;
  if (endFrom > len) return r;
  r.EndPos = PlainPos(Content, StopLetter, static_cast<int>(endFrom));
  const std::int64_t textFrom = r.BeginPos + startLen;
  if (r.BeginPos > 0 && r.EndPos > 0)
    r.ResultString = ov::ToolboxTrim(ov::Copy(Content, textFrom, r.EndPos - textFrom));
  // A missing start marker gives nothing; it would otherwise give the whole text.
  else if (r.BeginPos > 0 && StopLetter.empty())
    r.ResultString = ov::ToolboxTrim(ov::CopyFrom(Content, textFrom));
  return r;
}

String TovStrings::GetCharsBeforeString(StringView Content, StringView SearchString, int FromPos, int CountChars,
                                        bool IgnoreCase) {
  const int p = PosW(Content, SearchString, FromPos, IgnoreCase);
  if (p == 0 || CountChars <= 0) return String();
  // Only what precedes the found text, also when fewer than CountChars do.
  const std::int64_t from = std::max<std::int64_t>(1, static_cast<std::int64_t>(p) - CountChars);
  // The count is the distance from the start to the hit, so the hit itself is never included: for
  // "e" in "abcdef" and two characters, p is 5 and from is 3, which gives "cd".
  return ov::Copy(Content, from, p - from);
}

int TovStrings::GetLastPosW(StringView Content, StringView SearchString, bool IgnoreCase) {
  if (Content.empty() || SearchString.empty()) return 0;
  if (!IgnoreCase) return ToPos(Content.rfind(SearchString));
  // Both folded copies are temporaries that live until the end of the full expression, so the view
  // taken here is valid for the search. Splitting the statement would leave it pointing at freed
  // memory.
  return ToPos(StringView(UpperCaseStr(Content)).rfind(UpperCaseStr(SearchString)));
}

String TovStrings::GetLastWords(StringView Content, int Count) {
  TStringList words;
  words.SetDelimiter(u' ');
  words.SetDelimitedText(Content);
  String result;
  int taken = 0;
  // Goes from the last word back and inserts in front, which keeps the original order. Blank items
  // are skipped and not counted. A Count of 0 or less is never reached, so all words are returned
  // then.
  for (int i = words.Count() - 1; i >= 0; --i) {
    const String& w = words.Strings(i);
    if (TrimView(StringView(w)).empty()) continue;
    result.insert(0, w + u' ');
    if (++taken == Count) return ov::ToolboxTrim(result);
  }
  return result;
}

String TovStrings::GetLastElement(StringView Content, StringView Separator, bool IgnoreWhenItsLastPosition) {
  int a = GetLastPosW(Content, Separator, false);
  // Only a separator that ends the text is skipped; one followed by a
  // single-character element is not.
  if (IgnoreWhenItsLastPosition && a > 0 &&
      static_cast<std::int64_t>(a) + static_cast<std::int64_t>(Separator.size()) >
          static_cast<std::int64_t>(Content.size())) {
    // For "a;b;" the separator at 4 ends the text, so the content is cut to "a;b" and the new last
    // separator at 2 yields "b". Without the flag the element behind the final separator is empty.
    // Only one closing separator is skipped.
    Content = Content.substr(0, static_cast<size_t>(a - 1));
    a = GetLastPosW(Content, Separator, false);
  }
  // The whole separator is skipped, not just its first character.
  const size_t from = a > 0 ? static_cast<size_t>(a) - 1 + Separator.size() : 0;
  return ov::ToolboxTrim(Content.substr(std::min(from, Content.size())));
}

bool TovStrings::CheckStringTemplate(StringView Content, StringView Pre, StringView SearchText, StringView Post,
                                     TSEARCH_TYPE SearchType) {
  if (Content.empty() || SearchText.empty()) return true;
  String whole;
  whole.reserve(Pre.size() + SearchText.size() + Post.size());
  whole.append(Pre).append(SearchText).append(Post);
  // Tests whether the occurrence at this index sits in the full text of Pre, SearchText and Post.
  // The first condition keeps the subtraction from wrapping when fewer units than Pre precede it.
  // For "<" and ">" around "a", the first "a" in "<a> a" passes and the last does not.
  auto inside = [&](size_t at) {
    return at >= Pre.size() && Content.substr(at - Pre.size()).starts_with(whole);
  };
  switch (SearchType) {
    case TSEARCH_TYPE::FIRST_POS: {
      const size_t at = Content.find(SearchText);
      return at == StringView::npos || inside(at);
    }
    case TSEARCH_TYPE::LAST_POS: {
      const size_t at = Content.rfind(SearchText);
      return at == StringView::npos || inside(at);
    }
    // Steps on by one unit, so overlapping occurrences are tested too. A text without any
    // occurrence passes, as in the other two cases.
    case TSEARCH_TYPE::EACH_POS:
      for (size_t at = Content.find(SearchText); at != StringView::npos; at = Content.find(SearchText, at + 1))
        if (!inside(at)) return false;
      return true;
  }
  return true;
}

int TovStrings::CheckSearchStringWithStringTemplates(StringView Content, StringView SearchText,
                                                     const TStrings& TemplateList) {
  // Counts overlapping occurrences, in step with the loop below, which also goes on one unit
  // behind the last hit. If one of them skipped whole matches, the number of rounds would no
  // longer fit.
  const int n = GetStrCountW(Content, SearchText);
  std::vector<std::pair<int, String>> templates;
  templates.reserve(static_cast<size_t>(TemplateList.Count()));
  for (int i = 0; i < TemplateList.Count(); ++i) {
    const String& e = TemplateList.Strings(i);
    templates.emplace_back(PlainPos(e, kPlaceholder, 1), ReplaceW(e, kPlaceholder, SearchText));
  }
  int pos = 0;
  for (int k = 1; k <= n; ++k) {
    pos = PlainPos(Content, SearchText, pos + 1);
    const bool covered = std::any_of(templates.begin(), templates.end(), [&](const auto& t) {
      // The place where the filled template must start for its search text to fall on this
      // occurrence. With "ab" and the template "x%SEARCH_STRING%", the placeholder is at 2; in
      // "xab ab" the hit at 2 asks for a start at 1, which fits. The hit at 5 asks for 4, where
      // "xab" is not found, so 2 is returned, the number of that occurrence.
      const int start = pos - t.first + 1;
      return start > 0 && PlainPos(Content, t.second, start) == start;
    });
    if (!covered) return k;
  }
  return 0;
}

String TovStrings::ClearIfNotValid(StringView Content, StringView AllowedStringsAsCSVString, StringView Seperator,
                                   bool TrimBefore, bool IgnoreCase) {
  TStringList allowed;
  if (!SplitStringW(AllowedStringsAsCSVString, Seperator, allowed)) return String(Content);
  return ClearIfNotValid(Content, allowed, TrimBefore, IgnoreCase);
}

String TovStrings::AddWhenNotBeginOrEnd(StringView Content, StringView Flag, TSEARCH_TYPE Pos_id) {
  String out(Content);
  if (Flag.empty()) return out;
  // The start is tested with both texts trimmed, so " -a" already counts as beginning with "-";
  // the end is tested as it stands. The end test sees the flag just inserted, so an empty Content
  // with both ends asked for becomes one flag and not two.
  if (Pos_id != TSEARCH_TYPE::LAST_POS && !BeginWith(out, Flag, false, true)) out.insert(0, Flag);
  if (Pos_id != TSEARCH_TYPE::FIRST_POS && !EndsWith(out, Flag, false)) out.append(Flag);
  return out;
}

// The text that depends on Rule always lands on the outside: behind Content and the fixed text
// with REPLACE_LAST, in front of both with every other type.
String TovStrings::AppendW(StringView Content, StringView AppendAllwaysText, StringView AppendOnRule, bool Rule,
                           TAPPEND_TYPE AppendType) {
  String out;
  out.reserve(Content.size() + AppendAllwaysText.size() + AppendOnRule.size());
  if (AppendType == TAPPEND_TYPE::REPLACE_LAST) {
    out.append(Content).append(AppendAllwaysText);
    if (Rule) out.append(AppendOnRule);
  } else {
    if (Rule) out.append(AppendOnRule);
    out.append(AppendAllwaysText).append(Content);
  }
  return out;
}

AnsiString TovStrings::ByteArrayToString(const TbyteArray& A) { return AnsiString(A.begin(), A.end()); }

TbyteArray TovStrings::StringToByteArray(AnsiStringView S) { return TbyteArray(S.begin(), S.end()); }

String TovStrings::StringToJScriptString(StringView AValue) {
  String out;
  out.reserve(AValue.size());
  for (Char c : AValue) {
    switch (c) {
      case u'\b': out.append(u"\\b"); break;
      case u'\t': out.append(u"\\t"); break;
      case u'\n': out.append(u"\\n"); break;
      case u'\f': out.append(u"\\f"); break;
      case u'\r': out.append(u"\\r"); break;
      case u'"':
      case u'/':
      case u'\\':
        out.push_back(u'\\');
        out.push_back(c);
        break;
      default:
        if (c < 0x20 || c >= 0x80) {
          out.append(u"\\u");
          AppendHex4(out, c);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

// --- Wildcard comparison -----------------------------------------------------------

// Every overload matches with backtracking: taking each literal part at its
// first occurrence only would refuse texts such as "abcbc" for "a*bc".
bool TovStrings::EqualsExW(StringView String1, StringView StringWithReplacer, bool TrimBefore, bool IgnoreCase,
                           bool UseStar, bool UseUnderline, int& Percent) {
  const bool match = EqualsExW(String1, StringWithReplacer, TrimBefore, IgnoreCase, UseStar, UseUnderline);
  Percent = match ? 100 : 0;
  return match;
}

bool TovStrings::EqualsExW(StringView String1, StringView StringWithReplacer, bool TrimBefore, bool IgnoreCase,
                           bool UseStar, bool UseUnderline) {
  // An empty sign is not in force, so with UseStar or UseUnderline off the "*" or "_" in the
  // pattern is an ordinary character that must match itself.
  return EqualsExImpl(String1, StringWithReplacer, TrimBefore, IgnoreCase, UseStar ? u"*" : u"",
                      UseUnderline ? u"_" : u"");
}

bool TovStrings::EqualsExW(StringView String1, StringView StringWithReplacer, bool TrimBefore, bool IgnoreCase,
                           StringView MoreVariableCharSign, StringView OneVariableCharSign) {
  const StringView one = OneVariableCharSign == MoreVariableCharSign ? StringView() : OneVariableCharSign;
  return EqualsExImpl(String1, StringWithReplacer, TrimBefore, IgnoreCase, MoreVariableCharSign, one);
}

// --- Character normalisation and character tests ---------------------------------

AnsiString TovStrings::FlatString(AnsiStringView Str, char Delimiter, bool ConvertUmlauts) {
  return FlatImpl<AnsiString>(Str, Delimiter, ConvertUmlauts);
}

String TovStrings::FlatStringW(StringView Str, Char Delimiter, bool ConvertUmlauts) {
  return FlatImpl<String>(Str, Delimiter, ConvertUmlauts);
}

AnsiString TovStrings::DeleteControlChars(AnsiStringView Str) { return DeleteControlCharsImpl<AnsiString>(Str); }

String TovStrings::DeleteControlChars(StringView Str) { return DeleteControlCharsImpl<String>(Str); }

String TovStrings::DeleteControlCharsW(StringView Str) { return DeleteControlCharsImpl<String>(Str); }

AnsiString TovStrings::PrepareOCRText(AnsiStringView Str) {
  AnsiString text = MapUnits<AnsiString>(Str, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return KeptByOcr(u) ? c : ' ';
  });
  // One pass for each character code shortens groups of four equal characters to one; runs of up
  // to three stay. Since the pass does not repeat, a run of five becomes two: the first four
  // shrink to one and the fifth is kept.
  for (unsigned code = 32; code <= 255; ++code) {
    const char c = ov::CharToAnsiChar(static_cast<Char>(code));
    ReplaceOnce(text, AnsiString(4, c), AnsiString(1, c));
  }
  // The added blanks give a single character at either end a blank on both sides, so the loop
  // below removes it like one in the middle. " A 5 BC " loses first the "5" and then the "A". The
  // final trim takes the added blanks off again.
  text = ' ' + text + ' ';
  for (unsigned code = 32; code <= 255; ++code) {
    const char c = ov::CharToAnsiChar(static_cast<Char>(code));
    ReplaceOnce(text, AnsiString{' ', c, ' '}, " ");
  }
  return ov::ToolboxTrim(CollapseBlanks<AnsiString>(text));
}

String TovStrings::BlanksToUnderScore(StringView Str) {
  return MapUnits<String>(Str, [](Char c) { return c == u' ' ? u'_' : c; });
}

String TovStrings::FormatTechnicalName(StringView Name) {
  return MapUnits<String>(Name, [](Char c) { return c == u' ' || c == u',' || c == u'/' ? u'_' : c; });
}

AnsiString TovStrings::Breaks2Blanks(AnsiStringView Text) { return Breaks2BlanksImpl<AnsiString>(Text); }

String TovStrings::Breaks2BlanksW(StringView Text) { return Breaks2BlanksImpl<String>(Text); }

// An empty text counts as numeric, because no character speaks against it; callers that need a
// digit must test for it themselves.
bool TovStrings::IsNumeric(AnsiStringView Txt, bool AllowBlanks) {
  return std::all_of(Txt.begin(), Txt.end(), [AllowBlanks](char c) { return IsDigit(c) || (AllowBlanks && c == ' '); });
}

bool TovStrings::IsNumeric(StringView Txt, bool AllowBlanks, bool AllowNumRelChars) {
  // AllowNumRelChars takes effect only together with AllowBlanks. The characters alone are tested,
  // not their order, so "1-,2" passes with both set.
  const StringView extra = !AllowBlanks ? StringView() : AllowNumRelChars ? StringView(u" +,-.") : StringView(u" ");
  return std::all_of(Txt.begin(), Txt.end(),
                     [extra](Char c) { return IsDigit(c) || extra.find(c) != StringView::npos; });
}

bool TovStrings::ContainsNumbers(StringView Txt) { return std::any_of(Txt.begin(), Txt.end(), IsDigit<Char>); }

bool TovStrings::VerifySimpleFormat(AnsiStringView Format, AnsiStringView Str) {
  return VerifySimpleFormatImpl(Format, Str);
}

bool TovStrings::VerifySimpleFormat(StringView Format, StringView Str) { return VerifySimpleFormatImpl(Format, Str); }

bool TovStrings::VerifyCharset(StringView Charset, StringView Str) {
  return Str.find_first_not_of(Charset) == StringView::npos;
}

String TovStrings::ApplyCharset(StringView Charset, StringView Str) {
  // An empty set means "no restriction" here and returns the text unchanged. VerifyCharset treats
  // it the other way: there an empty set accepts nothing but an empty text.
  if (Charset.empty()) return String(Str);
  String out;
  std::copy_if(Str.begin(), Str.end(), std::back_inserter(out),
               [Charset](Char c) { return Charset.find(c) != StringView::npos; });
  return out;
}

String TovStrings::ApplyTovCharset(StringView AString, const TovCharSet& ACharset, bool AInverted) {
  String out;
  // The set can only hold codes up to 0xFF, so higher units are never members: they are dropped
  // normally and kept when inverted. The range test must come before the cast, which would map
  // U+0141 to 0x41.
  std::copy_if(AString.begin(), AString.end(), std::back_inserter(out), [&](Char c) {
    const bool member = c <= 0xFF && ACharset.Contains(static_cast<unsigned char>(c));
    return member != AInverted;
  });
  return out;
}

AnsiString TovStrings::ApplyCharsetA(AnsiStringView Str, AnsiStringView Charset, bool RemoveControlChars,
                                     bool RemoveBlanks) {
  AnsiString text = RemoveControlChars ? DeleteControlChars(Str) : AnsiString(Str);
  // Characters outside the set turn into blanks instead of vanishing, so the words on both sides
  // stay apart: "a-b" with the set "ab" gives "a b". With RemoveBlanks all blanks go afterwards
  // and the result is "ab"; otherwise runs shrink to one.
  for (char& c : text)
    if (Charset.find(c) == AnsiStringView::npos) c = ' ';
  if (RemoveBlanks)
    std::erase(text, ' ');
  else
    text = CollapseBlanks<AnsiString>(text);
  return ov::ToolboxTrim(text);
}

bool TovStrings::ClearString(AnsiString& MyString, int Len) { return ClearStringImpl(MyString, Len); }

bool TovStrings::ClearStringW(String& MyString, int Len) { return ClearStringImpl(MyString, Len); }

AnsiString TovStrings::ClearLeadingZeros(AnsiStringView Str) { return ClearLeadingZerosImpl<AnsiString>(Str); }

String TovStrings::ClearLeadingZerosW(StringView Str) { return ClearLeadingZerosImpl<String>(Str); }

// One sign for each comma-separated entry: "a,b,c" with "?" builds ",?,?,?" and loses the leading
// comma. An empty Content counts as one entry, as there is always one more entry than commas.
String TovStrings::GetReplacerStringForReplaceEachElement(StringView Content, StringView ReplaceSign) {
  const int entries = GetStrCountW(Content, u",") + 1;
  String out;
  out.reserve(static_cast<size_t>(entries) * (ReplaceSign.size() + 1));
  for (int i = 0; i < entries; ++i) out.append(u",").append(ReplaceSign);
  return DeleteFlagWhenBeginOrEnd(out, u",", TSEARCH_TYPE::FIRST_POS);
}

// --- Identifiers, compressed text and placeholders ---------------------------------

AnsiString TovStrings::CreateGuidStr() { return TovTools::CreateGuidStr(); }

TIdType TovStrings::CreateId() { return TovTools::CreateId(); }

AnsiString TovStrings::CompressString(AnsiStringView S) {
  // A longer text would wrap the signed 32-bit length field and come back
  // as something else.
  if (S.size() > static_cast<size_t>(INT32_MAX))
    throw EZCompressionError("Text too long to compress: " + std::to_string(S.size()) + " bytes");
  const auto n = static_cast<std::uint32_t>(S.size());
  const std::array<unsigned char, kLengthBytes> length = {
      static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n >> 16),
      static_cast<unsigned char>(n >> 24)};

  ZStream z(ZStream::Kind::Deflate);
  // The bound covers the length field and the text together, so the buffer should seldom need to
  // grow; DeflateInto enlarges it if it does. The length limit above also keeps these sizes within
  // zlib's unsigned int fields.
  AnsiString out(deflateBound(z.get(), kLengthBytes + S.size()), '\0');
  z->next_out = reinterpret_cast<Bytef*>(out.data());
  z->avail_out = static_cast<uInt>(out.size());
  z->next_in = const_cast<Bytef*>(length.data());
  z->avail_in = kLengthBytes;
  // The length field and the text go in as two inputs of one stream, which avoids joining them in
  // a new buffer. No flush is asked for, so zlib may hold the four bytes back until the second
  // call, which also ends the stream.
  DeflateInto(z, out, Z_NO_FLUSH);
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(S.data()));
  z->avail_in = static_cast<uInt>(S.size());
  DeflateInto(z, out, Z_FINISH);
  // total_out counts what zlib really wrote, while out has been sized for the worst case, so the
  // unused rest is cut off here.
  out.resize(z->total_out);
  return out;
}

AnsiString TovStrings::DecompressString(AnsiStringView S) {
  // A stored value may be damaged or hostile: its length field is checked
  // against what the stream really holds (neither less nor more), the stream
  // must end with a valid checksum, and memory and time follow the declared
  // length and the real output, whichever is smaller.
  ZStream z(ZStream::Kind::Inflate);
  ContentReader content;
  std::array<unsigned char, 16 * 1024> chunk;
  const auto* next = reinterpret_cast<const unsigned char*>(S.data());
  size_t left = S.size();
  for (;;) {
    // New input is supplied only when the last portion is used up. Portions are limited to
    // UINT_MAX because avail_in is an unsigned int, which may be narrower than the size of the
    // text.
    if (z->avail_in == 0 && left > 0) {
      const size_t feed = std::min<size_t>(left, UINT_MAX);
      z->next_in = const_cast<Bytef*>(next);
      z->avail_in = static_cast<uInt>(feed);
      next += feed;
      left -= feed;
    }
    z->next_out = chunk.data();
    z->avail_out = static_cast<uInt>(chunk.size());
    const int rc = inflate(z.get(), Z_NO_FLUSH);
    switch (rc) {
      case Z_OK:
      case Z_STREAM_END:
        break;
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      // RaiseDamaged never returns, so this case and the next do not fall through to the ones
      // below them.
      case Z_NEED_DICT:
        RaiseDamaged("stream needs a preset dictionary");
      case Z_BUF_ERROR:  // output room was given, so the input ran out
        RaiseDamaged("stream ends early");
      default:
        RaiseDamaged(z->msg != nullptr ? z->msg : "zlib error " + std::to_string(rc));
    }
    // The room not used is subtracted to get the bytes produced in this round. Take copies them,
    // so the same chunk can be filled again. It has to run before the test for the stream end,
    // because the last round may still deliver content.
    content.Take(chunk.data(), chunk.size() - z->avail_out);
    if (rc == Z_STREAM_END) return content.Finish();
  }
}

String TovStrings::CheckDefaultPlaceHolders(StringView Text, StringView UserName, StringView HostName) {
  // One pass: an inserted value is never searched again, so a user name that
  // holds "%host" or a day name that begins with "D" behind a "%" stays as it is.
  PlaceholderValues values(UserName, HostName);
  String out;
  out.reserve(Text.size());
  size_t done = 0;
  for (size_t p = Text.find(u'%'); p != StringView::npos; p = Text.find(u'%', done)) {
    const size_t index = PlaceholderAt(Text, p);
    // The "%" begins no known name: the text up to and including it is copied, and the search goes
    // on right behind it. Stepping past the sign is what keeps the loop moving on a text such as
    // "100% %".
    if (index == kPlaceholderCount) {
      out.append(Text.substr(done, p + 1 - done));
      done = p + 1;
      continue;
    }
    out.append(Text.substr(done, p - done));
    out.append(values.Of(index));
    done = p + kPlaceholders[index].Name.size();
  }
  out.append(Text.substr(done));
  return out;
}

// --- Text replacement -----------------------------------------------------------

namespace {

constexpr StringView kAllPlaceholder = u"%ALL%";

[[noreturn]] void RaiseCountMismatch(int source, int destination) {
  throw Exception(u"the two given listStrings has diverent counts... (" + ov::IntToStr(source) + u"/" +
                  ov::IntToStr(destination) + u")");
}

// ReplaceW rule R2 on 8-bit text: matches on the a-z folded copy (PosA's
// fold), which keeps every position, so one left-to-right scan finds what
// the search resumed behind each inserted text would find.
AnsiString ReplaceAsciiFolded(AnsiStringView text, AnsiStringView from, AnsiStringView to) {
  if (text.empty() || from.empty()) return AnsiString(text);
  const AnsiString hay = ov::AsciiUpperCase(text);
  const AnsiString needle = ov::AsciiUpperCase(from);
  AnsiString out;
  size_t done = 0;
  for (size_t p = hay.find(needle); p != AnsiString::npos; p = hay.find(needle, done)) {
    out.append(text.substr(done, p - done));
    out.append(to);
    done = p + needle.size();
  }
  // Since the needle is not empty, every match moves done beyond 0, so 0 here means that nothing
  // was found and the text is returned as it came.
  if (done == 0) return AnsiString(text);
  out.append(text.substr(done));
  return out;
}

}  // namespace

// The two ways differ in more than case: FastReplaceA repeats its passes while ReplaceAsciiFolded
// makes only one. Replacing "aa" by "a" in "aaaa" therefore gives "a" when case counts and "aa"
// when it is ignored.
AnsiString TovStrings::ReplaceA(AnsiStringView Content, AnsiStringView SearchText, AnsiStringView ReplaceText,
                                bool IgnoreCase) {
  if (!IgnoreCase) return FastReplaceA(Content, SearchText, ReplaceText);
  return ReplaceAsciiFolded(Content, SearchText, ReplaceText);
}

String TovStrings::ReplaceEachElementW(StringView Content, StringView ComaSeperatedListSource,
                                       StringView ComaSeperatedListDestination, bool IgnoreCase) {
  TStringList source, destination;
  source.SetCommaText(ComaSeperatedListSource);
  destination.SetCommaText(ComaSeperatedListDestination);
  // Checked before any replacement, so a mismatch raises without a half-done result. The pairs are
  // then applied in order, each to the result of the one before: with the lists "a,b" and "b,c" an
  // "a" first becomes "b" and then "c".
  if (source.Count() != destination.Count()) RaiseCountMismatch(source.Count(), destination.Count());
  String out(Content);
  for (int i = 0; i < source.Count(); ++i) out = ReplaceW(out, source.Get(i), destination.Get(i), IgnoreCase);
  return out;
}

AnsiString TovStrings::ReplaceEachElement(AnsiStringView Content, AnsiStringView ComaSeperatedListSource,
                                          AnsiStringView ComaSeperatedListDestination, bool IgnoreCase) {
  TAnsiStringList source, destination;
  source.SetCommaText(ComaSeperatedListSource);
  destination.SetCommaText(ComaSeperatedListDestination);
  if (source.Count() != destination.Count()) RaiseCountMismatch(source.Count(), destination.Count());
  AnsiString out(Content);
  for (int i = 0; i < source.Count(); ++i) out = ReplaceA(out, source.Get(i), destination.Get(i), IgnoreCase);
  return out;
}

String TovStrings::ReplaceEachElementWEx(StringView Content, const TStrings& AEqualsBList, bool IgnoreCase) {
  String out(Content);
  for (int i = 0; i < AEqualsBList.Count(); ++i)
    out = ReplaceW(out, AEqualsBList.GetName(i), AEqualsBList.GetValueFromIndex(i), IgnoreCase);
  return out;
}

String TovStrings::RuleReplace(StringView Content, StringView SearchText, StringView ReplaceText,
                               const std::vector<AnsiString>& RuleTemplates, int Pos1RuleId) {
  String out(Content);
  for (size_t i = 0; i < RuleTemplates.size(); ++i) {
    const String rule = ov::AnsiToString(RuleTemplates[i]);
    const String t1 = ReplaceW(rule, kPlaceholder, SearchText);
    const bool isPos1Rule = static_cast<std::int64_t>(i) == Pos1RuleId;
    // Replaces the search text only in the surroundings that the rule describes: with the rule
    // "(%SEARCH_STRING%)", replacing a by b turns "(a) a" into "(b) a".
    if (!isPos1Rule && PlainPos(out, t1, 1) > 0) out = ReplaceW(out, t1, ReplaceW(rule, kPlaceholder, ReplaceText));
    // The rule with the index Pos1RuleId applies only at the very start of the text and at most
    // once. It swaps as many leading units as SearchText has, so the rule is expected to begin
    // with the placeholder. An index outside the list, such as -1, turns this off.
    if (isPos1Rule && PlainPos(out, t1, 1) == 1) out = String(ReplaceText) + ov::CopyFrom(out, std::int64_t(SearchText.size()) + 1);
    if (PlainPos(out, SearchText, 1) == 0) break;
  }
  return out;
}

String TovStrings::ReplaceWithoutPos(StringView Content, StringView SearchText, StringView ReplaceText,
                                     TSEARCH_TYPE Pos_id) {
  std::vector<size_t> hits;
  if (!SearchText.empty())
    for (size_t p = Content.find(SearchText); p != StringView::npos; p = Content.find(SearchText, p + SearchText.size()))
      hits.push_back(p);
  if (hits.empty()) return String(Content);
  // Pos_id names the occurrences that are kept: the first, the last, or both with EACH_POS.
  // Replacing a by b in "a a a" then gives "a b a". All hits are collected beforehand because the
  // last one is known only at the end; a single hit is kept whatever the choice.
  const bool keepFirst = Pos_id != TSEARCH_TYPE::LAST_POS;
  const bool keepLast = Pos_id != TSEARCH_TYPE::FIRST_POS;
  String out;
  out.reserve(Content.size() + hits.size() * ReplaceText.size());
  size_t done = 0;
  for (size_t k = 0; k < hits.size(); ++k) {
    const bool keep = (k == 0 && keepFirst) || (k + 1 == hits.size() && keepLast);
    out.append(Content.substr(done, hits[k] - done));
    out.append(keep ? SearchText : ReplaceText);
    done = hits[k] + SearchText.size();
  }
  out.append(Content.substr(done));
  return out;
}

String TovStrings::ReplaceAfterElement(StringView Content, StringView AfterElement, StringView Source,
                                       StringView Destination) {
  String out;
  StringView rest = Content;
  // Each round replaces the first Source behind the next AfterElement and goes on behind it. With
  // "#", x and y, "x#x x#x" becomes "x#y x#y": the leading x has no "#" before it. Inserted text
  // is not searched again. If either search text is empty the loop does not start.
  while (!AfterElement.empty() && !Source.empty()) {
    const size_t a = rest.find(AfterElement);
    if (a == StringView::npos) break;
    const size_t behind = a + AfterElement.size();
    const size_t s = rest.find(Source, behind);
    if (s == StringView::npos) break;
    out.append(rest.substr(0, s));
    out.append(Destination);
    rest.remove_prefix(s + Source.size());
  }
  out.append(rest);
  return out;
}

String TovStrings::ReplaceCharsBeforeString(StringView Content, StringView SearchString, StringView ReplaceString,
                                            int FromPos, int CountChars, bool IgnoreCase) {
  const int p = PosW(Content, SearchString, FromPos, IgnoreCase);
  if (p <= 0) return String(Content);
  // A negative count would take the found text twice.
  const std::int64_t keep = static_cast<std::int64_t>(p) - std::max(CountChars, 0) - 1;
  String out = ov::Copy(Content, 1, keep);
  out.append(ReplaceString);
  out.append(Content.substr(static_cast<size_t>(p) - 1));
  return out;
}

String TovStrings::RemoveCharsBeforeString(StringView Content, StringView SearchString, int FromPos, int CountChars,
                                           bool IgnoreCase) {
  return ReplaceCharsBeforeString(Content, SearchString, StringView(), FromPos, CountChars, IgnoreCase);
}

// Each quotation mark switches between outside and inside, so behind an unpaired one the whole
// rest counts as inside. The mark itself is tested first and is therefore never replaced.
String TovStrings::ReplaceElementWhenInQuotationMarks(StringView Content, Char SearchForReplace, Char ReplaceIn) {
  String out(Content);
  bool inside = false;
  for (Char& c : out) {
    if (c == u'"') inside = !inside;
    else if (inside && c == SearchForReplace) c = ReplaceIn;
  }
  return out;
}

// "%ALL%" on one side stands for any neighbour, so only the other side is searched with its blank.
// Each call makes one pass and takes one blank per place: "a  b" with "a" and "%ALL%" becomes "a
// b".
String TovStrings::RemoveBlankBetween(StringView Content, StringView FromString, StringView ToString) {
  const bool fromAll = FromString == kAllPlaceholder;
  const bool toAll = ToString == kAllPlaceholder;
  const String from(FromString), to(ToString);
  if (toAll && !fromAll) return ReplaceW(Content, from + u' ', from);
  if (fromAll && !toAll) return ReplaceW(Content, u' ' + to, to);
  return ReplaceW(Content, from + u' ' + to, from + to);
}

// --- Word counts, candidate lists and grouping ------------------------------------

int TovStrings::GetWordCount(StringView Content) {
  // The blanks of the trimmed text counted once per run, plus one: what
  // collapsing the runs and counting the blanks gives, in one pass.
  const StringView text = TrimView(Content);
  if (text.empty()) return 0;
  int words = 1;
  bool blank = false;
  for (const Char c : text) {
    // Only U+0020 separates words, although the trim above also cuts control characters at the
    // ends. Two words joined by a tab or a line break count as one.
    const bool now = c == u' ';
    words += static_cast<int>(now && !blank);
    blank = now;
  }
  return words;
}

// The search ignores case. DefaultValue is returned only when the element does not occur; if it
// occurs with nothing but blanks behind it, the result is 0.
int TovStrings::GetWordCountAfter(StringView Content, StringView SearchElement, int DefaultValue) {
  const int p = PosW(Content, SearchElement, 1, true);
  if (p <= 0) return DefaultValue;
  return GetWordCount(Content.substr(static_cast<size_t>(p) - 1 + SearchElement.size()));
}

bool TovStrings::BeginWithOneOfElements(StringView Content, const TStrings& BeginStrings, bool IgnoreCase,
                                        bool TrimBefore) {
  for (int i = 0; i < BeginStrings.Count(); ++i)
    if (BeginWith(Content, BeginStrings.Get(i), IgnoreCase, TrimBefore)) return true;
  return false;
}

bool TovStrings::EndsWithOneOfElements(StringView Content, const TStrings& EndStrings, bool IgnoreCase,
                                       bool TrimBefore) {
  const StringView content = TrimBefore ? TrimView(Content) : Content;
  for (int i = 0; i < EndStrings.Count(); ++i) {
    const String entry = EndStrings.Get(i);
    if (EndsWithImpl(content, TrimBefore ? TrimView(StringView(entry)) : StringView(entry), IgnoreCase)) return true;
  }
  return false;
}

String TovStrings::FillEachPosition(StringView Content, StringView Element, int LetterCount, int Times,
                                    bool FromBehind) {
  if (LetterCount <= 0 || Times <= 0) return String(Content);
  // Built front to back in both directions: from behind, the insertion points
  // are counted from the end, so the first group is the remainder.
  const size_t n = Content.size();
  const size_t group = static_cast<size_t>(LetterCount);
  // At most one insertion for each full group, and no more than Times. "1234567" with "." in
  // threes has two: from the front "123.456.7", from behind a head of 7 - 6 = 1 unit and
  // "1.234.567". If the length is a multiple of the group and Times allows it, one Element stands
  // at the outer edge.
  const size_t inserts = std::min(n / group, static_cast<size_t>(Times));
  String out;
  out.reserve(n + inserts * Element.size());
  if (!FromBehind) {
    size_t done = 0;
    for (size_t k = 0; k < inserts; ++k, done += group) {
      out.append(Content.substr(done, group));
      out.append(Element);
    }
    out.append(Content.substr(done));
    return out;
  }
  const size_t head = n - inserts * group;
  out.append(Content.substr(0, head));
  for (size_t k = 0; k < inserts; ++k) {
    out.append(Element);
    out.append(Content.substr(head + k * group, group));
  }
  return out;
}

String TovStrings::RemoveMoreThenOn(StringView Content, StringView Element) {
  // One unit: the passes below come down to keeping the first of every run.
  if (Element.size() == 1) {
    String out;
    out.reserve(Content.size());
    for (size_t i = 0; i < Content.size(); ++i)
      if (Content[i] != Element[0] || i == 0 || Content[i - 1] != Element[0]) out.push_back(Content[i]);
    return out;
  }
  String out(Content);
  if (Element.empty()) return out;
  // One pass joins pairs only, so it is repeated until no pair is left: "ababab" with "ab" becomes
  // "abab" and then "ab". Every pass shortens the text, so the loop ends; an empty Element has to
  // be refused before it.
  const String twice = String(Element) + String(Element);
  while (out.find(twice) != String::npos) out = ReplaceW(out, twice, Element);
  return out;
}

// The first StartPos - 1 units are copied untouched and the rest is treated as a text of its own.
// A run across the border is not joined: "aaaa" with "a" from position 3 keeps "aa", shrinks the
// rest to "a" and gives "aaa".
String TovStrings::RemoveMoreThenOn(StringView Content, StringView Element, int StartPos) {
  if (StartPos <= 1) return RemoveMoreThenOn(Content, Element);
  const size_t keep = static_cast<size_t>(StartPos) - 1;
  if (keep >= Content.size()) return String(Content);
  String out(Content.substr(0, keep));
  out.append(RemoveMoreThenOn(Content.substr(keep), Element));
  return out;
}

bool TovStrings::StandardizeMinusInNumeric(String& Content, const TSEARCH_TYPE Position) {
  Content = ov::ToolboxTrim(Content);
  // Takes at most one minus from each end, so one that is still left stands inside the number or
  // was doubled, and the text is refused. Content is already trimmed by then. "5-" becomes "-5"
  // for the first position, and so does "-5-"; with EACH_POS the signs stay where they are.
  const String bare = DeleteFlagWhenBeginOrEnd(Content, u"-", TSEARCH_TYPE::EACH_POS);
  if (bare.find(u'-') != String::npos) return false;
  if (bare.size() < Content.size()) {
    if (Position == TSEARCH_TYPE::FIRST_POS) Content = u'-' + bare;
    else if (Position == TSEARCH_TYPE::LAST_POS) Content = bare + u'-';
  }
  return true;
}

// --- String-list operations ---------------------------------------------------------

namespace {

enum class LinePart { Name, Value, Whole };

LinePart PartOf(StringView element) {
  if (element == u"NAMES") return LinePart::Name;
  if (element == u"VALUE") return LinePart::Value;
  return LinePart::Whole;
}

bool HasSeparator(const TStrings& list, int i) { return list.Get(i).find(list.NameValueSeparator()) != String::npos; }

// The index whose value part stands for line I: the line itself, or with
// ByName the first line carrying I's name.
int ValueLine(const TStrings& list, int i, bool byName) {
  if (!byName) return i;
  const int named = list.IndexOfName(list.GetName(i));
  return named >= 0 ? named : i;
}

String ReadPart(const TStrings& list, int i, LinePart part, bool byName) {
  switch (part) {
    case LinePart::Name: return list.GetName(i);
    case LinePart::Value: return list.GetValueFromIndex(ValueLine(list, i, byName));
    default: return list.Get(i);
  }
}

// The two modes treat an empty search text differently: as a whole word it equals empty parts,
// while Contains never finds it. Deleting with an empty flag thus removes empty parts with
// WholeWord and nothing without it.
bool PartMatches(StringView part, StringView search, bool ignoreCase, bool wholeWord) {
  return wholeWord ? TovStrings::EqualsW(part, search, false, ignoreCase)
                   : TovStrings::Contains(part, search, ignoreCase);
}

TStrings& ReplaceInList(TStrings& list, StringView search, StringView replace, bool ignoreCase, bool wholeWord,
                        StringView element, bool byName) {
  const LinePart part = PartOf(element);
  // Each line present at the start is visited once: a value made empty
  // deletes its line through the list's value setter, and the lines behind
  // it move up one place.
  int end = list.Count();
  for (int i = 0; i < end && i < list.Count(); ++i) {
    if (part != LinePart::Whole && !HasSeparator(list, i)) continue;
    const String old = ReadPart(list, i, part, byName);
    String now;
    if (wholeWord) {
      if (!TovStrings::EqualsW(old, search, false, ignoreCase)) continue;
      now = String(replace);
    } else {
      now = TovStrings::ReplaceW(old, search, replace, ignoreCase);
    }
    switch (part) {
      // Only the name has been changed, so the line is put together again from the new name, the
      // list's separator and the value that stands in this very line.
      case LinePart::Name: list.Put(i, now + list.NameValueSeparator() + list.GetValueFromIndex(i)); break;
      case LinePart::Value: {
        // The line found by name is never after line I, so a deletion
        // always moves the walk back by one.
        const int target = ValueLine(list, i, byName);
        if (byName)
          list.SetValue(list.GetName(target), now);
        else
          list.SetValueFromIndex(target, now);
        if (now.empty()) {
          --i;
          --end;
        }
        break;
      }
      default: list.Put(i, now); break;
    }
  }
  return list;
}

// Deletes the lines Matches picks, where they stand, from the last to the first.
template <typename Matches>
TStrings& DeleteLines(TStrings& list, Matches matches) {
  // All lines are judged before the first is deleted, so the predicate sees an unchanged list,
  // which matters when it looks up values by name in other lines. Deleting from the last index to
  // the first keeps the smaller indexes valid.
  std::vector<int> picked;
  for (int i = 0; i < list.Count(); ++i)
    if (matches(i)) picked.push_back(i);
  list.BeginUpdate();
  try {
    for (auto it = picked.rbegin(); it != picked.rend(); ++it) list.Delete(*it);
  } catch (...) {
    // The update count must be balanced on the error path too, so it is closed before the
    // exception goes on.
    list.EndUpdate();
    throw;
  }
  list.EndUpdate();
  return list;
}

}  // namespace

TObject* TovStringLists::GetObjectByNameFromStringList(StringView Key, const TStrings& StringList) {
  const int i = StringList.IndexOf(Key);
  return i >= 0 ? StringList.GetObject(i) : nullptr;
}

// Inverse only turns the direction round, so it finds the last matching value instead of the
// first. The index returned is the real one in the list either way, and -1 means none.
int TovStringLists::FindValueInStringList(StringView SearchString, const TStrings& StringList, bool TrimBefore,
                                          bool IgnoreCase, bool Inverse) {
  const int n = StringList.Count();
  for (int k = 0; k < n; ++k) {
    const int i = Inverse ? n - 1 - k : k;
    if (TovStrings::EqualsW(StringList.GetValueFromIndex(i), SearchString, TrimBefore, IgnoreCase)) return i;
  }
  return -1;
}

TStrings& TovStringLists::ReplaceInWideStringList(TStrings& StringList, StringView SearchFlag, StringView ReplaceFlag,
                                                  bool IgnoreCase, bool WholeWord, StringView StringListElement) {
  return ReplaceInList(StringList, SearchFlag, ReplaceFlag, IgnoreCase, WholeWord, StringListElement, true);
}

TStrings& TovStringLists::ReplaceInStringList(TStrings& StringList, StringView SearchFlag, StringView ReplaceFlag,
                                              bool IgnoreCase, bool WholeWord, StringView StringListElement) {
  return ReplaceInList(StringList, SearchFlag, ReplaceFlag, IgnoreCase, WholeWord, StringListElement, false);
}

// The lines are deleted where they were found: deleting "the first line
// equal to" a found one could hit an earlier line that the list's
// case-blind comparison takes for it.
TStrings& TovStringLists::DeleteWhenEqualsInStringList(TStrings& StringList, StringView SearchFlag, bool IgnoreCase,
                                                       bool WholeWord, StringView StringListElement) {
  const LinePart part = PartOf(StringListElement);
  return DeleteLines(StringList, [&](int i) {
    return PartMatches(ReadPart(StringList, i, part, false), SearchFlag, IgnoreCase, WholeWord);
  });
}

TStrings& TovStringLists::DeleteWhenEqualsInWideStringList(TStrings& StringList, StringView SearchFlag,
                                                           bool IgnoreCase, bool WholeWord,
                                                           StringView StringListElement) {
  // Values are read through the first line with the same name. In a list of "a=1" and "a=2", the
  // flag 1 on "VALUE" picks both lines, where DeleteWhenEqualsInStringList picks only the first.
  const LinePart part = PartOf(StringListElement);
  return DeleteLines(StringList, [&](int i) {
    return PartMatches(ReadPart(StringList, i, part, true), SearchFlag, IgnoreCase, WholeWord);
  });
}

TStrings& TovStringLists::DeleteWhenNotEqualsInStringList(TStrings& StringList, StringView SearchFlagCommaSeparated,
                                                          bool IgnoreCase, bool WholeWord,
                                                          StringView StringListElement) {
  TStringList flags;
  flags.SetCommaText(SearchFlagCommaSeparated);
  const LinePart part = PartOf(StringListElement);
  // A line stays if at least one flag matches, so the flags are alternatives. Without any flag
  // nothing can match and every line is deleted.
  return DeleteLines(StringList, [&](int i) {
    const String value = ReadPart(StringList, i, part, false);
    for (int f = 0; f < flags.Count(); ++f)
      if (PartMatches(value, flags.Get(f), IgnoreCase, WholeWord)) return false;
    return true;
  });
}

// EndIndex is included, and both ends are limited to the lines that exist. The line break is put
// before every line but the first, so the result never ends with an added one.
String TovStringLists::AddValues(const TStrings& List, int BeginIndex, int EndIndex, bool WithCRLF) {
  String out;
  const int first = std::max(BeginIndex, 0);
  for (int i = first; i <= EndIndex && i < List.Count(); ++i) {
    if (WithCRLF && i > first) out.append(u"\r\n");
    out.append(List.Get(i));
  }
  return out;
}

String TovStringLists::AddValues(const TStringList& List, int BeginIndex, int EndIndex, bool WithCRLF) {
  // The cast selects the overload for TStrings; without it the call would choose this function
  // again and never end.
  return AddValues(static_cast<const TStrings&>(List), BeginIndex, EndIndex, WithCRLF);
}

String TovStringLists::GetCompleteContentWithoutCRLFAtEnd(const TStrings& StringList) {
  String out;
  for (int i = 0; i < StringList.Count(); ++i) out.append(StringList.Get(i));
  return out;
}

void TovStringLists::RemoveEmptyLines(TStrings& Strings) {
  // Runs from the last line to the first, so a deletion moves only lines that have already been
  // tested. A line of blanks or control characters counts as empty.
  for (int i = Strings.Count() - 1; i >= 0; --i)
    if (TrimView(StringView(Strings.Get(i))).empty()) Strings.Delete(i);
}
