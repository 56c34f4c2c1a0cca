/*
 * Reads amounts and floating point numbers from text whose separators are not known beforehand,
 * working them out from the text itself. The converter's methods first run the analysis, which
 * works on a copy, strips the sign and thousands separators and settles on one decimal separator.
 * StrToFloat and StrToCurrency then hand the rewritten text and that separator to a reader, which
 * splits it into sign, digits and a power of ten before building the value. The readers in
 * namespace ov can also be called directly when the separator is known. Failures travel as an
 * empty optional or an error text until ReadAnalysed turns them into the default or an exception.
 */
#include "base/text/ovStrToFloatConverter.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "base/text/ovExceptions.h"

namespace {

constexpr Char kNoChar = 0;

// ASCII digits only; CollectSeparators takes every other character, letters included, for a
// separator.
bool IsDigit(Char c) { return c >= u'0' && c <= u'9'; }

// kNoChar passes because a number without thousands groups is valid.
bool IsThousandSeparatorChar(Char c) {
  return c == kNoChar || c == u',' || c == u'.' || c == u' ' || c == u'\'' || c == u'\u2019';
}

bool IsDecimalSeparatorChar(Char c) { return c == u',' || c == u'.'; }

// The separators the analysis found; kNoChar for none.
struct FoundSeparators {
  Char Decimal = kNoChar;
  Char Thousand = kNoChar;
};

// Takes one sign off either end; true when it was a "-".
bool StripSign(String& s) {
  // Only one sign goes, the leading one first: "5-" gives 5 and true, while "-5-" leaves "5-",
  // whose remaining "-" the analysis then rejects as a separator on the far right.
  bool negative = false;
  if (!s.empty() && s.front() == u'-') {
    s.erase(0, 1);
    negative = true;
  } else if (!s.empty() && s.back() == u'-') {
    s.pop_back();
    negative = true;
  } else if (!s.empty() && s.front() == u'+') {
    s.erase(0, 1);
  } else if (!s.empty() && s.back() == u'+') {
    s.pop_back();
  }
  // Blanks between sign and digits, as in "- 5", would otherwise count as separators.
  s = ov::ToolboxTrim(s);
  return negative;
}

// Characters text recognition confuses with digits, as (wrong, right) pairs.
constexpr StringView kImprecisions = u"|1!1i1I1O0o0s5S5";

void ReplaceImprecisionChars(String& s) {
  for (std::size_t i = 0; i + 1 < kImprecisions.size(); i += 2)
    std::replace(s.begin(), s.end(), kImprecisions[i], kImprecisions[i + 1]);
}

// Walks from right to left, so the likely decimal separator comes first. Position is the number of
// characters to its right: "1.234,5" gives "," at 1 and "." at 5.
TovStrToFloatConverter::TovSeparationArray CollectSeparators(const String& s) {
  TovStrToFloatConverter::TovSeparationArray result;
  const auto length = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = length - 1; i >= 0; --i) {
    if (!IsDigit(s[static_cast<std::size_t>(i)]))
      result.push_back({static_cast<std::int32_t>(s[static_cast<std::size_t>(i)]), length - 1 - i});
  }
  return result;
}

// Three digits and a separator per thousands group.
bool IsThousandGroupDistance(std::int32_t position, std::int32_t firstPosition, std::int32_t length) {
  // The rightmost separator is the anchor, whatever the number of decimals: in "1.234.567,89" the
  // positions 2, 6 and 10 lie 4 apart.
  return position < length && (position - firstPosition) % 4 == 0;
}

void RemoveThousandSeparators(String& s, Char separator, bool keepLast) {
  if (separator == kNoChar) return;
  // With keepLast the same character serves as both thousands and decimal separator, so its
  // rightmost occurrence has to survive: "1.234.56" becomes "1234.56".
  const std::size_t last = keepLast ? s.rfind(separator) : String::npos;
  String kept;
  kept.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != separator || i == last) kept.push_back(s[i]);
  }
  s = std::move(kept);
}

bool Fail(String& ErrorText, StringView message) {
  ErrorText = String(message);
  return false;
}

String CharMessage(StringView before, Char c, StringView after) {
  String message(before);
  message.push_back(c);
  message.append(after);
  return message;
}

// Rewrites FloatStr into a plain number with at most one decimal separator and
// tells which separators it found. On failure ErrorText holds the reason.
bool AnalyzeFloatString(String& FloatStr, FoundSeparators& FormatSettings, String& ErrorText,
                        bool ReplaceImprecisions) {
  ErrorText.clear();
  Char decimal = kNoChar;
  Char thousand = kNoChar;
  // Tracks whether the text is a whole number in groups: 1 when three characters follow the
  // rightmost separator, 2 when the next one to the left is the same character, 3 when the
  // leftmost is too. A lone separator stops at 1 and stays the decimal one, so "1,234" reads as
  // 1.234.
  int groupState = 0;
  bool sameSeparators = false;
  bool keepLast = false;
  std::int32_t firstPosition = 0;
  bool appendDecimal = false;

  FloatStr = ov::ToolboxTrim(FloatStr);
  if (FloatStr.empty()) return Fail(ErrorText, u"FloatStr is empty");
  const bool negative = StripSign(FloatStr);
  // A sign alone would otherwise read as zero.
  if (FloatStr.empty()) return Fail(ErrorText, u"FloatStr is empty");
  // Must run before the separators are collected, or a misread "O" or "l"-like stroke such as "|"
  // would count as one.
  if (ReplaceImprecisions) ReplaceImprecisionChars(FloatStr);

  // Stays valid when a "0" is put in front below, because positions count from the right end and
  // the comparisons refer to the text as collected.
  const auto length = static_cast<std::int32_t>(FloatStr.size());
  const TovStrToFloatConverter::TovSeparationArray separators = CollectSeparators(FloatStr);
  if (separators.empty()) {
    decimal = u',';
    appendDecimal = true;
  }
  const std::size_t lastIndex = separators.empty() ? 0 : separators.size() - 1;
  for (std::size_t k = 0; k < separators.size(); ++k) {
    const std::int32_t p = separators[k].Position;
    const auto c = static_cast<Char>(separators[k].Character);
    if (k == 0) {
      if (p == 0) return Fail(ErrorText, u"Separation char is on the far right");
      firstPosition = p;
      decimal = c;
      if (p == 3) groupState = 1;
      // Gives ".5" a digit before the separator: "0.5".
      if (p == length - 1) FloatStr.insert(FloatStr.begin(), u'0');
    } else if (k == 1) {
      thousand = c;
      if (c == decimal) {
        sameSeparators = true;
        if (groupState == 1) groupState = 2;
      }
    } else if (k != lastIndex && c != thousand) {
      return Fail(ErrorText, u"Thousand separator differs from previous thousand separator");
    }
    if (k == lastIndex && k != 0) {
      // With two separators this cannot differ, as thousand was just set from the same one. With
      // more, a different leftmost one is accepted only if the others are all alike, and it
      // becomes the decimal separator: "1,234.567.890" turns into "1,234567890".
      if (c != thousand) {
        if (!sameSeparators) return Fail(ErrorText, u"Thousand separator differs from previous thousand separator");
        decimal = c;
      } else if (sameSeparators) {
        // All separators are alike here. Without three characters after the rightmost one it must
        // be the decimal separator, as in "1.234.56"; otherwise it closes a group, as in
        // "1.234.567".
        if (groupState < 2)
          keepLast = true;
        else
          groupState = 3;
      }
      if (p == length - 1) {
        if (!sameSeparators) return Fail(ErrorText, u"Separation char is on the far left");
        FloatStr.insert(FloatStr.begin(), u'0');
      }
    }
    if (!IsThousandGroupDistance(p, firstPosition, length))
      return Fail(ErrorText, u"Distance between separators invalid");
  }
  // Only groups of three, all alike: a whole number.
  if (groupState == 3) {
    decimal = u',';
    appendDecimal = true;
  }
  if (!IsThousandSeparatorChar(thousand))
    return Fail(ErrorText, CharMessage(u"Invalid thousand separator: ", thousand, u" in FloatStr"));
  FormatSettings.Thousand = thousand;
  RemoveThousandSeparators(FloatStr, thousand, keepLast);
  // Has to follow the removal, which would take this comma out again if the thousands separator is
  // a comma: "1,234,567" becomes "1234567,0".
  if (appendDecimal) FloatStr.append(u",0");
  // Also stops exponents and stray letters: in "1e5" the "e" was taken as the decimal separator.
  if (!IsDecimalSeparatorChar(decimal))
    return Fail(ErrorText, CharMessage(u"Invalid decimal separator: ", decimal, u" in FloatStr"));
  FormatSettings.Decimal = decimal;
  // Added last so that the sign was never counted as a separator and stands before an inserted
  // "0": "-.5" ends as "-0.5".
  if (negative) FloatStr.insert(FloatStr.begin(), u'-');
  return true;
}

// A decimal text taken apart: the value is (-1 if Negative) * Digits * 10^Exponent,
// Digits without leading zeros ("" for zero).
struct DecimalParts {
  bool Negative = false;
  std::string Digits;
  std::int64_t Exponent = 0;
};

// Nothing is rounded here, so both readers start from the exact value: "12,50" gives Digits "1250"
// and Exponent -2. Text left over after the number makes it fail.
std::optional<DecimalParts> SplitDecimal(StringView text, Char decimalSeparator, ov::DecimalBlanks blanks) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == u' ') ++i;
  std::size_t end = n;
  if (blanks == ov::DecimalBlanks::LeadingAndTrailing) {
    while (end > i && text[end - 1] == u' ') --end;
  }
  DecimalParts parts;
  if (i < end && (text[i] == u'-' || text[i] == u'+')) {
    parts.Negative = text[i] == u'-';
    ++i;
  }
  std::size_t mantissaDigits = 0;
  std::int64_t fractionDigits = 0;
  bool seenPoint = false;
  for (; i < end; ++i) {
    const Char c = text[i];
    if (IsDigit(c)) {
      ++mantissaDigits;
      if (seenPoint) ++fractionDigits;
      // Leading zeros are dropped but still counted in mantissaDigits and fractionDigits, so
      // "0,05" is 5 * 10^-2 and "0" is a valid zero with empty Digits.
      if (c != u'0' || !parts.Digits.empty()) parts.Digits.push_back(static_cast<char>(c));
    } else if (c == decimalSeparator && !seenPoint) {
      seenPoint = true;
    } else {
      break;
    }
  }
  if (mantissaDigits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < end && (text[i] == u'E' || text[i] == u'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < end && (text[i] == u'-' || text[i] == u'+')) {
      negativeExponent = text[i] == u'-';
      ++i;
    }
    std::size_t exponentDigits = 0;
    // Saturated: far beyond any double or Currency, so the value stays decided.
    constexpr std::int64_t kExponentCap = 1'000'000'000;
    for (; i < end && IsDigit(text[i]); ++i, ++exponentDigits)
      exponent = std::min(exponent * 10 + (text[i] - u'0'), kExponentCap);
    if (exponentDigits == 0) return std::nullopt;
    if (negativeExponent) exponent = -exponent;
  }
  if (i != end) return std::nullopt;
  parts.Exponent = exponent - fractionDigits;
  return parts;
}

}  // namespace

namespace ov {

// Too large a value yields nullopt, while one too small to represent becomes zero with its sign
// kept.
std::optional<double> ReadDecimalFloat(StringView text, Char decimalSeparator, DecimalBlanks blanks) {
  const std::optional<DecimalParts> parts = SplitDecimal(text, decimalSeparator, blanks);
  if (!parts) return std::nullopt;
  const double zero = parts->Negative ? -0.0 : 0.0;
  if (parts->Digits.empty()) return zero;
  const auto digitCount = static_cast<std::int64_t>(parts->Digits.size());
  // Position of the leading digit as a power of ten; beyond these bounds the
  // value is certainly outside the double range, whatever the digits.
  const std::int64_t magnitude = digitCount - 1 + parts->Exponent;
  if (magnitude > 400) return std::nullopt;
  if (magnitude < -400) return zero;
  std::string plain;
  plain.reserve(parts->Digits.size() + 24);
  if (parts->Negative) plain.push_back('-');
  plain += parts->Digits;
  plain.push_back('e');
  plain += std::to_string(parts->Exponent);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // from_chars reports overflow and underflow with the same code, so the position of the leading
  // digit tells them apart.
  if (ec == std::errc::result_out_of_range) {
    if (magnitude < 0) return zero;
    return std::nullopt;
  }
  if (ec != std::errc() || ptr != plain.data() + plain.size()) return std::nullopt;
  return value;
}

// Works in integers throughout, so no binary rounding creeps in. "12,34575" has shift -1 and keep
// 6: the digits 123457 are kept, the dropped 5 is a tie, and the odd 7 rounds up to 123458, that
// is 12.3458.
std::optional<Currency> ReadDecimalCurrency(StringView text, Char decimalSeparator, DecimalBlanks blanks) {
  const std::optional<DecimalParts> parts = SplitDecimal(text, decimalSeparator, blanks);
  if (!parts) return std::nullopt;
  if (parts->Digits.empty()) return Currency{};
  const std::string& digits = parts->Digits;
  const auto digitCount = static_cast<std::int64_t>(digits.size());
  // Digits * 10^shift is the amount in units of 1/10,000; keep is the number
  // of its digits before the point.
  const std::int64_t shift = parts->Exponent + 4;
  const std::int64_t keep = digitCount + shift;
  // 19 digits fit an unsigned 64-bit accumulator; more never fit the range.
  if (keep > 19) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (std::int64_t i = 0; i < std::min(keep, digitCount); ++i)
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(digits[static_cast<std::size_t>(i)] - '0');
  // Runs at most 18 times, since keep is at most 19 and there is at least one digit; it does
  // nothing for a negative shift.
  for (std::int64_t i = 0; i < shift; ++i) magnitude *= 10;
  // Dropped digits round to the nearest, ties to even. With keep < 0 they are
  // worth less than a tenth of a unit and round to zero.
  if (shift < 0 && keep >= 0) {
    const int roundDigit = digits[static_cast<std::size_t>(keep)] - '0';
    const bool sticky = digits.find_first_not_of('0', static_cast<std::size_t>(keep) + 1) != std::string::npos;
    if (roundDigit > 5 || (roundDigit == 5 && (sticky || (magnitude & 1U) != 0))) ++magnitude;
  }
  // This is 2^63: the negative side may reach it, the positive side must stay below.
  constexpr std::uint64_t kMaxMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  if (parts->Negative) {
    if (magnitude > kMaxMagnitude) return std::nullopt;
    // The unsigned subtraction wraps, which also handles 2^63, whose negation could not be formed
    // from a signed value.
    return Currency::FromScaled(static_cast<std::int64_t>(0 - magnitude));
  }
  if (magnitude >= kMaxMagnitude) return std::nullopt;
  return Currency::FromScaled(static_cast<std::int64_t>(magnitude));
}

}  // namespace ov

namespace {

// The analysis, then Read on the rewritten text with the separator found.
template <typename Value, typename Reader>
Value ReadAnalysed(StringView source, Value Default, bool RaiseException, bool ReplaceImprecisions, Reader read,
                   std::string_view readFailure) {
  String text(source);
  FoundSeparators separators;
  String errorText;
  if (!AnalyzeFloatString(text, separators, errorText, ReplaceImprecisions)) {
    // The exception carries the analysis's own reason; readFailure is used only when the rewritten
    // text cannot be read.
    if (RaiseException) throw EConvertError(errorText);
    return Default;
  }
  const auto value = read(text, separators.Decimal, ov::DecimalBlanks::LeadingAndTrailing);
  if (!value) {
    if (RaiseException) throw EConvertError(readFailure);
    return Default;
  }
  return *value;
}

}  // namespace

double TovStrToFloatConverter::StrToFloat(StringView FloatStr, double Default, bool RaiseException,
                                          bool ReplaceImprecisions) {
  return ReadAnalysed(FloatStr, Default, RaiseException, ReplaceImprecisions, ov::ReadDecimalFloat,
                      "Failed to convert String To Extended");
}

Currency TovStrToFloatConverter::StrToCurrency(StringView CurrencyStr, Currency Default, bool RaiseException,
                                               bool ReplaceImprecisions) {
  return ReadAnalysed(CurrencyStr, Default, RaiseException, ReplaceImprecisions, ov::ReadDecimalCurrency,
                      "Failed to convert String To Currency");
}

// Runs the analysis alone, without a reader, so true says nothing about range: a 20-digit whole
// number passes here but is too large for StrToCurrency.
bool TovStrToFloatConverter::CheckFloatString(StringView FloatStr, bool ReplaceImprecisions) {
  String text(FloatStr);
  FoundSeparators separators;
  String errorText;
  return AnalyzeFloatString(text, separators, errorText, ReplaceImprecisions);
}
