/*
 * Fixes the numeric results of rounding, unit conversion, rectangle tests, text similarity and
 * phonetic codes. Most tests walk a table of inputs and expected values, with a trace that names
 * the failing row. The rounding tests also guard the floating-point environment, which is state
 * shared by all code on the thread. The similarity tests build on each other: edit distance first,
 * then the percentage, then the comparison that applies a threshold to it. The module's own
 * self-tests and the start-up routine are run last.
 */
#include "base/text/ovMath.h"
#include "base/text/ovStrings.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/system/ovInitialization.h"

namespace {

TEST(TovMathRound, RoundExtUnderEachMode) {
  const struct {
    double x;
    // Nearest sends ties to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Up and down follow
    // the sign: -2.1 goes up to -2 and down to -3.
    TFPURoundingMode mode;
    std::int64_t expected;
  } cases[] = {
      {2.5, rmNearest, 2},   {3.5, rmNearest, 4},   {-2.5, rmNearest, -2}, {2.1, rmUp, 3},
      {-2.1, rmUp, -2},      {-2.1, rmDown, -3},    {2.9, rmDown, 2},      {-2.9, rmTruncate, -2},
      {2.9, rmTruncate, 2},  {-7.0, rmUp, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " mode " << c.mode);
    EXPECT_EQ(TovMath::RoundExt(c.x, c.mode), c.expected);
  }
}

TEST(TovMathRound, CallersRoundingModeIsRestored) {
  const int saved = std::fegetround();
  for (int callerMode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    std::fesetround(callerMode);
    TovMath::RoundExt(1.5, rmTruncate);
    TovMath::RoundToExt(1.5, rmUp, 1);
    const int after = std::fegetround();
    // Restored before the expectation, so the checks and later tests do not run in a foreign
    // rounding mode.
    std::fesetround(saved);
    EXPECT_EQ(after, callerMode);
  }
}

TEST(TovMathRound, RoundToHalvesAwayFromZeroIgnoringDigitSign) {
  const struct {
    double x;
    // Counts decimals whatever its sign: 2 and -2 both turn 1.2345 into 1.23. The value 0.125 is
    // exact in binary, so it is a true tie: scaled it is 12.5, which goes to 13 and back to 0.13.
    TRoundToRange digit;
    double expected;
  } cases[] = {
      {2.5, 0, 3},          {-2.5, 0, -3},       {1.2345, 2, 1.23},  {1.2345, -2, 1.23},
      {0.125, 2, 0.13},     {-0.125, -2, -0.13}, {1234.5678, 3, 1234.568}, {0.0, 5, 0.0},
      {-0.4, 0, 0.0},       {7.0, 10, 7.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " digit " << c.digit);
    EXPECT_DOUBLE_EQ(TovMath::RoundTo(c.x, c.digit), c.expected);
  }
}

TEST(TovMathRound, RoundToLeavesValuesTooLargeToScaleUnchanged) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x;
    // The cases lie on both sides of about 9.22e18, the top of a signed 64-bit integer: 1e17 with
    // two digits scales to 1e19 and is returned as it came, while 9.0e18 below still fits.
    TRoundToRange digit;
  } cases[] = {{1e300, 2}, {-1e300, 2}, {9.3e18, 0}, {1e17, 2}, {123.25, 37}, {inf, 0}, {-inf, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " digit " << c.digit);
    EXPECT_EQ(TovMath::RoundTo(c.x, c.digit), c.x);
  }
  // NaN is unequal even to itself, so it cannot be a row in the table above.
  EXPECT_TRUE(std::isnan(TovMath::RoundTo(std::nan(""), 2)));
  // Just inside the range the rounding still happens.
  EXPECT_EQ(TovMath::RoundTo(9.0e18, 0), 9.0e18);
  EXPECT_EQ(TovMath::RoundTo(-4.5e15, 0), -4.5e15);
}

// 0.285 is stored a hair below 0.285: scaled by 100 it is 28.5 only when the
// multiplication rounds upward.
TEST(TovMathRound, RoundToExtAppliesTheModeToTheScaling) {
  EXPECT_DOUBLE_EQ(TovMath::RoundTo(0.285, 2), 0.28);
  EXPECT_DOUBLE_EQ(TovMath::RoundToExt(0.285, rmNearest, 2), 0.28);
  // Upward scaling gives 28.5, which rounds to 29 and so 0.29; the other modes stay just under
  // 28.5 and end at 28.
  EXPECT_DOUBLE_EQ(TovMath::RoundToExt(0.285, rmUp, 2), 0.29);
  EXPECT_DOUBLE_EQ(TovMath::RoundToExt(0.285, rmDown, 2), 0.28);
  // The mode does not govern the final step: even with truncation a half still goes away from
  // zero.
  EXPECT_DOUBLE_EQ(TovMath::RoundToExt(2.5, rmTruncate, 0), 3);
  // Digits beyond the range count as the range's end.
  EXPECT_EQ(TovMath::RoundToExt(1.5, rmNearest, 99), 1.5);
}

TEST(TovMathUnits, MillimetresAndTwips) {
  // An inch is 25.4 mm or 1440 twips, so 10 mm is 566.93 twips and rounds to 567.
  EXPECT_EQ(TovMath::MmToTwips(10), 567);
  EXPECT_EQ(TovMath::MmToTwips(25.4), 1440);
  EXPECT_EQ(TovMath::MmToTwips(0), 0);
  EXPECT_EQ(TovMath::MmToTwips(-10), -567);
  // Converting back does not round, so a trip through whole twips turns 10 mm into 10.00125.
  EXPECT_DOUBLE_EQ(TovMath::TwipsToMm(567), 10.00125);
  EXPECT_DOUBLE_EQ(TovMath::TwipsToMm(1440), 25.4);
  EXPECT_DOUBLE_EQ(TovMath::TwipsToMm(0), 0);
}

TEST(TovMathUnits, GetNumLengthCountsDigitsOverTheWholeRange) {
  const struct {
    // The sign is not counted. The long rows of nines rule out counting through a double, which
    // would round 999999999999999999 up to 10^18 and report 19 digits. The smallest value has no
    // positive counterpart in 64 bits, so simply negating it would overflow.
    std::int64_t number;
    std::uint16_t digits;
  } cases[] = {
      {0, 1},
      {5, 1},
      {-1, 1},
      {9, 1},
      {10, 2},
      {42, 2},
      {99, 2},
      {-150, 3},
      {999, 3},
      {1000, 4},
      {9999999999999999, 16},
      {999999999999999999, 18},
      {1000000000000000000, 19},
      {std::numeric_limits<std::int64_t>::max(), 19},
      {std::numeric_limits<std::int64_t>::min(), 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(TovMath::GetNumLength(c.number), c.digits);
  }
}

TEST(TovMathUnits, PointInRectIncludesAllBounds) {
  const TRect square{0, 0, 10, 10};
  // With the left edge beyond the right one, no point is inside, not even one between the edges or
  // on them.
  const TRect inverted{10, 0, 0, 10};
  const struct {
    TRect rect;
    TPoint point;
    bool inside;
  } cases[] = {
      {square, {10, 10}, true}, {square, {0, 5}, true},   {square, {0, 0}, true},
      {square, {11, 5}, false}, {square, {5, -1}, false}, {square, {5, 11}, false},
      {inverted, {5, 5}, false}, {inverted, {10, 5}, false}, {inverted, {0, 5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.Left << "," << c.rect.Right << " point " << c.point.X << ","
                                    << c.point.Y);
    EXPECT_EQ(TovMath::PointInRect(c.rect, c.point), c.inside);
  }
}

TEST(TovMathSimilarity, LevenshteinDistance) {
  const struct {
    const char16_t* s1;
    const char16_t* s2;
    // Swapping neighbours costs two edits, so "ab" to "ba" is 2 despite the method's name.
    // "kitten" to "sitting" takes two substitutions and one insertion, hence 3.
    double distance;
  } cases[] = {
      {u"", u"", 0},          {u"", u"abc", 3},         {u"abc", u"", 3},       {u"flaw", u"lawn", 2},
      {u"ab", u"ba", 2},      {u"a", u"A", 1},          {u"kitten", u"sitting", 3},
      {u"ABCDEXX", u"EDCBAY", 6}, {u"same", u"same", 0}, {u"\u00e4bc", u"abc", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << ov::StringToUtf8(c.s1) << " / " << ov::StringToUtf8(c.s2));
    EXPECT_EQ(TovMath::GetDamerauLevenshteinDistance(c.s1, c.s2), c.distance);
    // The distance has to be the same in both directions.
    EXPECT_EQ(TovMath::GetDamerauLevenshteinDistance(c.s2, c.s1), c.distance);
  }
}

TEST(TovMathSimilarity, LevenshteinAccuracy) {
  const struct {
    const char16_t* s1;
    const char16_t* s2;
    // The distance is taken relative to the shorter text: "abcd" and "abcde" differ by one edit
    // over 4 characters, giving 75, while two edits over the 2 characters of "ab" give 0. Two
    // empty texts count as equal.
    double accuracy;
  } cases[] = {
      {u"", u"", 100},         {u"", u"x", 0},           {u"x", u"", 0},
      {u"abc", u"abc", 100},   {u"abc", u"abd", 100 - 1.0 / 3 * 100},
      {u"ab", u"abcd", 0},     {u"abcd", u"ab", 0},      {u"abcd", u"abce", 75},
      {u"abcd", u"abcde", 75}, {u"a", u"b", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << ov::StringToUtf8(c.s1) << " / " << ov::StringToUtf8(c.s2));
    EXPECT_DOUBLE_EQ(TovMath::GetDamerauLevenshteinAccuracy(c.s1, c.s2), c.accuracy);
  }
}

TEST(TovMathSimilarity, EqualsWithDistanceIsALowestAccuracy) {
  const double twoThirds = 100 - 1.0 / 3 * 100;
  const struct {
    const char16_t* s1;
    const char16_t* s2;
    bool trim;
    bool ignoreCase;
    // Works as the lowest accepted accuracy, not as a distance: one edit over three characters
    // gives about 66.67, which passes 60 and fails 70.
    double maxDistance;
    bool equal;
    double percent;
  } cases[] = {
      {u" Abc", u"abd", true, true, 60, true, twoThirds},
      {u" Abc", u"abd", true, true, 70, false, twoThirds},
      {u" Abc", u"abc", true, false, 100, false, twoThirds},
      {u" Abc", u"abc", false, true, 100, false, twoThirds},
      {u" Abc\t", u"ABC", true, true, 100, true, 100},
      {u"\u00e4bc", u"\u00c4BC", false, true, 100, true, 100},
      {u"", u"  ", true, false, 100, true, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << ov::StringToUtf8(c.s1) << " / " << ov::StringToUtf8(c.s2) << " max "
                                    << c.maxDistance);
    // Lies outside 0 to 100, so the check below proves the percentage is written even when the
    // texts are not accepted.
    double percent = -1;
    EXPECT_EQ(TovStrings::EqualsWithDistanceW(c.s1, c.s2, c.trim, c.ignoreCase, c.maxDistance, percent), c.equal);
    EXPECT_DOUBLE_EQ(percent, c.percent);
  }
}

TEST(TovMathPhonetics, ColognePhoneticCodes) {
  const struct {
    const char16_t* source;
    // Vowels leave no digit, not even at the start, and equal digits merge across them: "Papa"
    // gives 1, nothing, 1, nothing, and ends as "1". The letter C depends on what follows, 4 in
    // "Chor" but 8 in "Cello".
    const char16_t* code;
  } cases[] = {
      {u"Wikipedia", u"3412"},
      {u"M\u00fcller", u"657"},  // the lower-case umlaut is dropped
      {u"M\u00dcLLER", u"657"},
      {u"Breschnew", u"17863"},
      {u"Papa", u"1"},
      {u"Axel", u"45"},
      {u"Alex", u"54"},
      {u"", u""},
      {u"123", u""},
      {u"Stra\u00dfe", u"8278"},
      {u"Chor", u"47"},
      {u"Cello", u"85"},
      {u"Clown", u"4536"},
      {u"Ecke", u"4"},
      {u"Phoenix", u"364"},
      {u"Meier-Sch\u00e4fer", u"67837"},
      // A unit whose low byte is that of a capital letter is kept but coded 0,
      // while as a neighbour it counts as that letter (U+0153 acts as S).
      {u"\u0153", u""},
      {u"ACO", u"4"},
      {u"A\u0153CO", u"8"},
      {u"CABCDEFGHIJKLMNOPQRSTUVWXYZSCSZCAACPHDCDSDZCXCKCQ", u"4182345614782348384"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ov::StringToUtf8(c.source));
    EXPECT_EQ(ov::StringToUtf8(TovMath::GetColognePhoneticsEquivalent(c.source)), ov::StringToUtf8(c.code));
  }
}

TEST(TovMathPhonetics, CompareAccuracyUsesTheGivenFirstCode) {
  EXPECT_EQ(TovMath::GetColognePhoneticsCompareAccuracy(u"Meier", u"Mayer", u""), 100);
  // A non-empty third argument stands in for the code of the first text: "67" is what "Mayer"
  // yields, so "ignored" plays no part.
  EXPECT_EQ(TovMath::GetColognePhoneticsCompareAccuracy(u"ignored", u"Mayer", u"67"), 100);
  EXPECT_EQ(TovMath::GetColognePhoneticsCompareAccuracy(u"Meier", u"Mayer", u"1"), 0);
  // "Meier" codes as 67 and "Miller" as 657, so the match is only partial.
  EXPECT_EQ(TovMath::GetColognePhoneticsCompareAccuracy(u"Meier", u"Miller", u""), 50);
  EXPECT_EQ(TovMath::GetColognePhoneticsCompareAccuracy(u"", u"", u""), 100);
  // Digits yield an empty code, which matches nothing but another empty one.
  EXPECT_EQ(TovMath::GetColognePhoneticsCompareAccuracy(u"Meier", u"123", u""), 0);
}

TEST(TovMathSimilarity, PatternMatchingAccuracy) {
  const struct {
    const char16_t* find;
    const char16_t* source;
    // Texts are compared position by position, each worth 100 divided by the length of the search
    // text. A difference in case, or between separators such as "-" and "_", earns half. Surplus
    // source text costs nothing, so "ab" in "abcd" is 100 but "abcd" in "ab" is 50.
    double accuracy;
  } cases[] = {
      {u"abc", u"abc", 100},
      {u"abc", u"ABC", 50},
      {u"ABC", u"abc", 50},
      {u"a-b", u"a_b", 2 * (100.0 / 3) + 100.0 / 3 / 2},
      {u"a-b", u"a b", 2 * (100.0 / 3) + 100.0 / 3 / 2},
      {u"abcd", u"ab", 50},
      {u"ab", u"abcd", 100},
      {u"", u"", 100},
      {u"", u"x", 0},
      {u"x", u"", 0},
      {u"abcd", u"xbyd", 50},
      {u"\u00e4", u"\u00c4", 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << ov::StringToUtf8(c.find) << " / " << ov::StringToUtf8(c.source));
    EXPECT_DOUBLE_EQ(TovMath::GetPatternMatchingAccuracy(c.find, c.source), c.accuracy);
  }
}

TEST(TovMathSelftest, AllPartsPassAndStartUpAcceptsThem) {
  // The parts are asked before the combined self-test, so a failure shows which one broke.
  EXPECT_TRUE(TovMath::DamerauLevenshteinSelftest());
  EXPECT_TRUE(TovMath::ColognePhoneticsSelftest());
  EXPECT_TRUE(TovMath::Selftest());
  EXPECT_NO_THROW(ov::InitializeBaseUnits());
}

}  // namespace
