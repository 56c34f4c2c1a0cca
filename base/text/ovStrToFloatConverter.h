// Reading of numbers written by people and other programs, whatever their
// decimal and thousands separators: 1.234,56, 1,234.56, 1 234,5, 1'234'567.89
// and 1.234.567 all read as the numbers they show. The separators are told
// apart by where the non-digit characters stand.
//
// Field-less, never instantiated. Every operation is reentrant, reads no
// process-wide setting and works on its own copy of the text; the caller's
// text is never changed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/text/ovConversion.h"
#include "base/text/ovText.h"

class TovStrToFloatConverter {
 public:
  TovStrToFloatConverter() = delete;

  // One non-digit character of a number text; Position counts the characters
  // to its right (0 for the last character of the text).
  struct TovSeparation {
    std::int32_t Character = 0;
    std::int32_t Position = 0;
  };
  // The non-digits of a text, rightmost first.
  using TovSeparationArray = std::vector<TovSeparation>;

  // How the text is analysed, in short: the toolbox trim; one sign, "-" or "+"
  // at either end, is taken off; with ReplaceImprecisions the characters text
  // recognition confuses with digits are repaired (| ! i I to 1, O o to 0,
  // s S to 5); a single separator is the decimal one; two different ones are
  // decimal (right) and thousands (left); groups must hold three digits;
  // 1.234.567 (only groups of three, all alike) is a whole number; 1.234.56
  // keeps its last separator as the decimal one. A text of digits only is a
  // whole number. Any other character counts as a separator, which makes the
  // text fail.

  // The number FloatStr shows. On failure Default, or, with RaiseException,
  // EConvertError with the analysis message ("FloatStr is empty",
  // "Separation char is on the far right", "Separation char is on the far
  // left", "Thousand separator differs from previous thousand separator",
  // "Distance between separators invalid", "Invalid thousand separator: <c> in
  // FloatStr", "Invalid decimal separator: <c> in FloatStr") or, for a number
  // beyond the double range, "Failed to convert String To Extended".
  static double StrToFloat(StringView FloatStr, double Default, bool RaiseException, bool ReplaceImprecisions);
  // As StrToFloat, read exactly to four decimals (further decimals rounded to
  // the nearest, ties to even). A number beyond the Currency range fails with
  // "Failed to convert String To Currency".
  static Currency StrToCurrency(StringView CurrencyStr, Currency Default, bool RaiseException,
                                bool ReplaceImprecisions);
  // True when the analysis accepts FloatStr (the range is not checked).
  // Raises nothing.
  static bool CheckFloatString(StringView FloatStr, bool ReplaceImprecisions);
};

namespace ov {

// Which blanks (U+0020 only) a plain decimal reading skips.
enum class DecimalBlanks { Leading, LeadingAndTrailing };

// Plain decimal readers that never consult the C locale: optional blanks as
// Blanks says, an optional "-" or "+", digits with at most one
// DecimalSeparator (at least one digit in all; "5." and ".5" are accepted), an
// optional exponent ("E" or "e", optional sign, digits); nothing else.
// std::nullopt for any other text and for a value beyond the range of the
// result; a value too small for a double reads as zero. Raise nothing.
std::optional<double> ReadDecimalFloat(StringView text, Char decimalSeparator, DecimalBlanks blanks);
// Exact to four decimals (further decimals rounded to the nearest, ties to even).
std::optional<Currency> ReadDecimalCurrency(StringView text, Char decimalSeparator, DecimalBlanks blanks);

}  // namespace ov
