/*
 * Converts text between Windows-1252 bytes, UTF-8 and UTF-16, and supplies string editing,
 * trimming, search and comparison with positions that count from 1. The public functions are thin:
 * paired wide and byte overloads share one template, and the UTF-8 readers share one decoder that
 * takes a flag for surrogates. Bad input is not reported: decoders and encoders put a replacement
 * character, and editing calls clamp or ignore positions out of range. The only run-time state is
 * a pair of collators kept per thread for locale comparison.
 */
#include "base/text/ovText.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

namespace ov {
namespace {

// 0x80..0x9F of Windows-1252; the undefined bytes keep their C1 value.
constexpr std::array<Char, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct ReverseEntry {
  Char ch;
  unsigned char byte;
};

// Sorted reverse map of the 0x80..0x9F row, for binary search.
constexpr std::array<ReverseEntry, 32> MakeReverse() {
  std::array<ReverseEntry, 32> r{};
  for (unsigned i = 0; i < 32; ++i) r[i] = {kCp1252High[i], static_cast<unsigned char>(0x80 + i)};
  // Insertion sort by character. The byte order will not do for a binary search, since byte 0x80
  // maps to 0x20AC while byte 0x81 maps to 0x0081.
  for (unsigned i = 1; i < 32; ++i)
    for (unsigned j = i; j > 0 && r[j - 1].ch > r[j].ch; --j) std::swap(r[j - 1], r[j]);
  return r;
}
constexpr auto kCp1252Reverse = MakeReverse();

// The cast to unsigned keeps bytes from 0x80 up from counting as negative, and so as blanks, where
// char is signed. Text made only of blanks leaves b equal to e after the left pass and yields an
// empty string.
template <typename S>
S TrimImpl(std::basic_string_view<typename S::value_type> s, bool left, bool right) {
  using U = std::make_unsigned_t<typename S::value_type>;
  size_t b = 0, e = s.size();
  if (left)
    while (b < e && static_cast<U>(s[b]) <= 0x20) ++b;
  if (right)
    while (e > b && static_cast<U>(s[e - 1]) <= 0x20) --e;
  return S(s.substr(b, e - b));
}

// An index below 1 moves to 1 without shortening count, so index -2 with count 3 still gives the
// first three units.
template <typename S>
S CopyImpl(std::basic_string_view<typename S::value_type> s, std::int64_t index, std::int64_t count) {
  if (count <= 0) return S();
  if (index < 1) index = 1;
  const auto len = static_cast<std::int64_t>(s.size());
  if (index > len) return S();
  // Taking the smaller of count and what is left avoids computing index + count, which could
  // overflow. For "hello", index 4 and count 10, two units are left, giving "lo".
  return S(s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(std::min(count, len - index + 1))));
}

// Returns a position from 1, leaving 0 free to mean not found. An empty sub must be caught first,
// because find would report it as a match at the start offset.
template <typename V>
int PosExImpl(V sub, V s, std::int64_t offset) noexcept {
  if (sub.empty()) return 0;
  if (offset < 1) offset = 1;
  if (offset > static_cast<std::int64_t>(s.size())) return 0;
  const auto p = s.find(sub, static_cast<size_t>(offset - 1));
  return p == V::npos ? 0 : static_cast<int>(p + 1);
}

template <typename V>
int LastPosImpl(V sub, V s) noexcept {
  // rfind places an empty sub at the end of s, which would come back as a position past the last
  // unit.
  if (sub.empty()) return 0;
  const auto p = s.rfind(sub);
  return p == V::npos ? 0 : static_cast<int>(p + 1);
}

// Unlike CopyImpl, an index below 1 is not clamped: the string stays unchanged.
template <typename S>
void DeleteImpl(S& s, std::int64_t index, std::int64_t count) {
  const auto len = static_cast<std::int64_t>(s.size());
  if (count <= 0 || index < 1 || index > len) return;
  s.erase(static_cast<size_t>(index - 1), static_cast<size_t>(std::min(count, len - index + 1)));
}

// The index is clamped to 1..len + 1, where len + 1 appends. Without the upper clamp, insert would
// throw for a position beyond the end.
template <typename S>
void InsertImpl(std::basic_string_view<typename S::value_type> source, S& s, std::int64_t index) {
  if (index < 1) index = 1;
  const auto len = static_cast<std::int64_t>(s.size());
  if (index > len + 1) index = len + 1;
  s.insert(static_cast<size_t>(index - 1), source);
}

// Picks the shortest form for cp, for example 0x20AC becomes E2 82 AC. Surrogate values are not
// rejected here; StringToUtf8 filters them beforehand, while StringToUtf8PerUnit relies on their
// being encoded.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(String& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<Char>(cp));
  } else {
    // For 0x1F600 the remainder is 0xF600: its upper ten bits give 0xD83D and its lower ten
    // 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<Char>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<Char>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes UTF-8; with allowSurrogates, 3-byte encodings of surrogate halves are
// taken as they are (the per-unit form).
void DecodeUtf8(String& out, std::string_view s, bool allowSurrogates) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // The ASCII run at the start widens in one go: most stored text is ASCII.
  size_t i = 0;
  while (i < n && p[i] < 0x80) ++i;
  out.append(p, p + i);
  if (i == n) return;
  // The sizes match only if out was empty on entry. Then n units are enough, as no UTF-8 sequence
  // yields more units than it has bytes.
  if (out.size() == i) out.reserve(n);
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int extra;
    char32_t cp;
    char32_t min;
    // C0 and C1 could only start overlong forms, and bytes above F4 would exceed 0x10FFFF. They
    // fall to the last branch with stray continuation bytes, each giving one 0xFFFD.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    int k = 1;
    // k ends as the number of bytes used, lead byte included. It stops at the first byte that is
    // not a continuation, or at the end of input.
    for (; k <= extra && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    // The min test rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (k <= extra || cp < min || cp > 0x10FFFF || (!allowSurrogates && cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // Skips only the bytes accepted so far, so the byte that broke the sequence is decoded
      // afresh: E2 82 41 gives 0xFFFD and then "A".
      i += static_cast<size_t>(k);
      continue;
    }
    AppendUtf16(out, cp);
    i += static_cast<size_t>(extra) + 1;
  }
}

String DecodeUtf8(std::string_view s, bool allowSurrogates) {
  String out;
  DecodeUtf8(out, s, allowSurrogates);
  return out;
}

// Secondary strength ignores case but still tells accents apart; tertiary adds case. A null result
// makes CompareLocale fall back to plain unit order.
std::unique_ptr<icu::Collator> MakeCollator(bool ignoreCase) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !c) return nullptr;
  c->setStrength(ignoreCase ? icu::Collator::SECONDARY : icu::Collator::TERTIARY);
  return c;
}

// The first call on a thread builds both collators, whichever is asked for, and a failed creation
// stays null for that thread. The thread owns the result, so callers must not delete it or keep it
// past the thread's end.
icu::Collator* ThreadCollator(bool ignoreCase) {
  thread_local std::unique_ptr<icu::Collator> exact = MakeCollator(false);
  thread_local std::unique_ptr<icu::Collator> folded = MakeCollator(true);
  return ignoreCase ? folded.get() : exact.get();
}

}  // namespace

Char AnsiCharToChar(unsigned char c) noexcept {
  return (c >= 0x80 && c <= 0x9F) ? kCp1252High[c - 0x80] : static_cast<Char>(c);
}

// Values shared with Latin-1 pass straight through; the rest are looked up in the sorted table, so
// 0x20AC gives byte 0x80.
char CharToAnsiChar(Char c) noexcept {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  const auto it = std::lower_bound(kCp1252Reverse.begin(), kCp1252Reverse.end(), c,
                                   [](const ReverseEntry& e, Char v) { return e.ch < v; });
  // lower_bound gives the first entry not less than c, so equality must still be checked.
  if (it != kCp1252Reverse.end() && it->ch == c) return static_cast<char>(it->byte);
  return '?';
}

String AnsiToString(AnsiStringView s) {
  String out(s.size(), u'\0');
  for (size_t i = 0; i < s.size(); ++i) out[i] = AnsiCharToChar(static_cast<unsigned char>(s[i]));
  return out;
}

AnsiString StringToAnsi(StringView s) {
  AnsiString out(s.size(), '\0');
  for (size_t i = 0; i < s.size(); ++i) out[i] = CharToAnsiChar(s[i]);
  return out;
}

String Utf8ToString(std::string_view s) { return DecodeUtf8(s, false); }
void AppendUtf8ToString(String& Out, std::string_view s) { DecodeUtf8(Out, s, false); }

std::string StringToUtf8(StringView s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    const Char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Joins the two halves: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // increment below then steps over the low half.
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone half has no valid UTF-8 form, so it is replaced and cannot be recovered on
      // decoding.
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

// Encodes every unit separately, so lone surrogates survive a round trip through
// Utf8PerUnitToString. A pair takes six bytes here, not the four of standard UTF-8.
std::string StringToUtf8PerUnit(StringView s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (Char c : s) AppendUtf8(out, c);
  return out;
}

String Utf8PerUnitToString(std::string_view s) { return DecodeUtf8(s, true); }

// Widens bytes without decoding, so the input must be pure ASCII.
String Ascii(std::string_view s) { return String(s.begin(), s.end()); }

String ToolboxTrim(StringView s) { return TrimImpl<String>(s, true, true); }
AnsiString ToolboxTrim(AnsiStringView s) { return TrimImpl<AnsiString>(s, true, true); }
String ToolboxTrimLeft(StringView s) { return TrimImpl<String>(s, true, false); }
AnsiString ToolboxTrimLeft(AnsiStringView s) { return TrimImpl<AnsiString>(s, true, false); }
String ToolboxTrimRight(StringView s) { return TrimImpl<String>(s, false, true); }
AnsiString ToolboxTrimRight(AnsiStringView s) { return TrimImpl<AnsiString>(s, false, true); }

// Wider than the Toolbox trims: it also takes the 0x80..0x9F controls and Unicode white space such
// as 0x00A0.
bool IsUnicodeTrimChar(Char c) noexcept {
  if (c <= 0x20 || (c >= 0x80 && c <= 0x9F)) return true;
  return u_isUWhiteSpace(c) != 0;
}

String UnicodeTrim(StringView s) {
  size_t b = 0, e = s.size();
  while (b < e && IsUnicodeTrimChar(s[b])) ++b;
  while (e > b && IsUnicodeTrimChar(s[e - 1])) --e;
  return String(s.substr(b, e - b));
}

String Copy(StringView s, std::int64_t index, std::int64_t count) { return CopyImpl<String>(s, index, count); }
AnsiString Copy(AnsiStringView s, std::int64_t index, std::int64_t count) {
  return CopyImpl<AnsiString>(s, index, count);
}
String CopyFrom(StringView s, std::int64_t index) {
  // A count of size + 1 is positive even for empty text, and CopyImpl cuts it down to the rest of
  // the string.
  return CopyImpl<String>(s, index, static_cast<std::int64_t>(s.size()) + 1);
}
AnsiString CopyFrom(AnsiStringView s, std::int64_t index) {
  return CopyImpl<AnsiString>(s, index, static_cast<std::int64_t>(s.size()) + 1);
}

int Pos(StringView sub, StringView s) noexcept { return PosExImpl(sub, s, 1); }
int Pos(AnsiStringView sub, AnsiStringView s) noexcept { return PosExImpl(sub, s, 1); }
int PosEx(StringView sub, StringView s, std::int64_t offset) noexcept { return PosExImpl(sub, s, offset); }
int PosEx(AnsiStringView sub, AnsiStringView s, std::int64_t offset) noexcept { return PosExImpl(sub, s, offset); }
int LastPos(StringView sub, StringView s) noexcept { return LastPosImpl(sub, s); }
int LastPos(AnsiStringView sub, AnsiStringView s) noexcept { return LastPosImpl(sub, s); }

void Delete(String& s, std::int64_t index, std::int64_t count) { DeleteImpl(s, index, count); }
void Delete(AnsiString& s, std::int64_t index, std::int64_t count) { DeleteImpl(s, index, count); }
void Insert(StringView source, String& s, std::int64_t index) { InsertImpl(source, s, index); }
void Insert(AnsiStringView source, AnsiString& s, std::int64_t index) { InsertImpl(source, s, index); }

AnsiString IntToAnsiStr(std::int64_t v) {
  char buf[24];
  // The longest value, the minimum int64, needs 20 characters, so the buffer always suffices.
  // to_chars writes no terminator; r.ptr marks the end.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return AnsiString(buf, r.ptr);
}

String IntToStr(std::int64_t v) {
  const AnsiString a = IntToAnsiStr(v);
  return String(a.begin(), a.end());
}

String FormatOne(StringView fmt, StringView arg) {
  String out(fmt);
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == u'%' && (out[i + 1] == u'd' || out[i + 1] == u's')) {
      out.replace(i, 2, arg);
      // Stopping after the first placeholder also keeps a "%s" inside arg from being expanded.
      break;
    }
  }
  return out;
}

Char AsciiUpper(Char c) noexcept { return (c >= u'a' && c <= u'z') ? static_cast<Char>(c - 32) : c; }
char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
String AsciiUpperCase(StringView s) {
  String out(s);
  for (auto& c : out) c = AsciiUpper(c);
  return out;
}
AnsiString AsciiUpperCase(AnsiStringView s) {
  AnsiString out(s);
  for (auto& c : out) c = AsciiUpper(c);
  return out;
}

int CompareLocale(StringView a, StringView b, bool ignoreCase) {
  icu::Collator* c = ThreadCollator(ignoreCase);
  // Without a collator the order is by unit value, case included.
  if (!c) return a < b ? -1 : (a == b ? 0 : 1);
  UErrorCode status = U_ZERO_ERROR;
  const auto r = c->compare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), status);
  if (U_FAILURE(status)) return a < b ? -1 : (a == b ? 0 : 1);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CompareLocale(AnsiStringView a, AnsiStringView b, bool ignoreCase) {
  // The converted strings are temporaries that live until the full expression ends, so the views
  // stay valid during the call.
  return CompareLocale(StringView(AnsiToString(a)), StringView(AnsiToString(b)), ignoreCase);
}

}  // namespace ov
