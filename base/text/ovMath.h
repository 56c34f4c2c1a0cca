// Numbers and the similarity of texts: rounding under a chosen rounding mode,
// millimetres and twips, digit counts, a point-in-rectangle test, the edit
// distance of two texts and the accuracy percentage derived from it (the
// measure the rest of the system compares texts with), a German phonetic code,
// and a position-wise similarity.
//
// Field-less, never instantiated. Every operation is reentrant and raises
// nothing of its own (but for allocation failure). Texts are compared exactly,
// unit by unit, unless a comment says otherwise; lengths count UTF-16 units.
// Percentages run from 0 to 100.
#pragma once

#include <cstdint>

#include "base/text/ovText.h"

// Rounding modes of the floating-point unit.
enum TFPURoundingMode {
  rmNearest,   // to nearest, ties to even
  rmDown,      // toward minus infinity
  rmUp,        // toward plus infinity
  rmTruncate,  // toward zero
};

// Number of decimals for RoundTo: -37 to 37; the sign is ignored.
using TRoundToRange = std::int32_t;

struct TRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
};

struct TPoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
};

class TovMath {
 public:
  TovMath() = delete;

  // --- Rounding -----------------------------------------------------------
  // Integer rounding elsewhere in this class follows the calling thread's
  // rounding mode (to nearest, ties to even, unless changed).

  // X rounded to an integer under RoundMode. The thread's rounding mode is set
  // for the call only and restored before returning. NaN and values outside
  // the Int64 range give an unspecified value.
  static std::int64_t RoundExt(double X, TFPURoundingMode RoundMode);
  // RoundTo(X, Digit) with its multiplication and division done under
  // RoundMode (its own rounding truncates, so the mode acts only there).
  // Digit outside -37..37 counts as -37 or 37.
  static double RoundToExt(double X, TFPURoundingMode RoundMode, std::int32_t Digit);
  // X rounded half away from zero to |Digit| decimals (2 and -2 both give two
  // decimals). X is returned unchanged when X scaled by 10^|Digit| does not fit
  // an Int64, and for NaN and infinities.
  static double RoundTo(double X, TRoundToRange Digit);

  // --- Units and digits ---------------------------------------------------
  // mm / 10 * 1440 / 2.54 with integer rounding: MmToTwips(10) is 567.
  static std::int32_t MmToTwips(double mm);
  // Twips * 25.4 / 1440: TwipsToMm(567) is 10.00125.
  static double TwipsToMm(std::uint32_t Twips);
  // Number of decimal digits of |Number|; 0 has one digit. Exact over the whole
  // Int64 range.
  static std::uint16_t GetNumLength(std::int64_t Number);
  // Left <= P.X <= Right and Top <= P.Y <= Bottom. A rectangle with Right below
  // Left (or Bottom below Top) holds no point.
  static bool PointInRect(const TRect& Rect, const TPoint& P);

  // --- Edit distance ------------------------------------------------------
  // Levenshtein distance over UTF-16 units (insert, delete, substitute cost 1;
  // no transposition despite the name: "ab" and "ba" are 2 apart). A whole
  // number.
  static double GetDamerauLevenshteinDistance(StringView Source1, StringView Source2);
  // 100 - distance / min(length) * 100, at least 0. Both empty: 100; exactly
  // one empty: 0. Dividing by the shorter length makes a short text inside a
  // long one score low ("ab" against "abcd": 0).
  static double GetDamerauLevenshteinAccuracy(StringView Source1, StringView Source2);
  // The distance of "ABCDEXX" and "EDCBAY" is 6.
  static bool DamerauLevenshteinSelftest();

  // --- Phonetic code --------------------------------------------------------
  // A German phonetic code (a variant of the Cologne phonetics): a text of the
  // digits 1 to 8 with no digit twice in a row; "" when nothing codable is in
  // Source. Only a to z are upper-cased; the upper-case umlauts and "ß" are
  // spelled out; every other character (lower-case umlauts included) is dropped.
  static String GetColognePhoneticsEquivalent(StringView Source);
  // Accuracy of the codes of Source1 and Source2. A non-empty PES1 is taken as
  // the code of Source1, computed earlier by the caller.
  static double GetColognePhoneticsCompareAccuracy(StringView Source1, StringView Source2, StringView PES1);
  // The code of "CABCDEFGHIJKLMNOPQRSTUVWXYZSCSZCAACPHDCDSDZCXCKCQ" is
  // "4182345614782348384".
  static bool ColognePhoneticsSelftest();

  // --- Position-wise similarity ---------------------------------------------
  // Each position that both texts have adds 100 / Length(Find) when the units
  // are equal, half of that when Source's unit equals Find's upper- or
  // lower-cased (UpperCaseStr / LowerCaseStr) or both are punctuation from
  // "-_.,;:/\&+*" (or blanks). Empty Find: 100 for empty Source, else 0.
  static double GetPatternMatchingAccuracy(StringView Find, StringView Source);

  // --- Self-test ----------------------------------------------------------
  // The two self-tests above, then MmToTwips(10) = 567 and the integer rounding
  // of TwipsToMm(567) = 10; false at the first that fails. Program start runs
  // it (ov::InitializeBaseUnits) and ends with "TovMath.Selftest failed!" when
  // it fails.
  static bool Selftest();
};
