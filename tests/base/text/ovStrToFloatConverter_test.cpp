/*
 * Checks two readers of decimal numbers. TovStrToFloatConverter works out from the text which
 * separator marks the decimals and which the thousands, while ov::ReadDecimalFloat is told the
 * separator by its caller. The converter tables run the same texts through the reading calls and
 * mostly through CheckFloatString too, so that the check and the reading agree. A failed reading
 * either returns the caller's default or raises EConvertError, depending on the third argument,
 * and both ways are tested.
 */
#include "base/text/ovStrToFloatConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/text/ovExceptions.h"

namespace {

using ov::DecimalBlanks;

// No reading in the tables has this value, so getting it back can only mean that the default was
// used.
constexpr double kDefault = -999.0;

// The message a failing reading raises; "" when it raises nothing.
String RaisedMessage(StringView text, bool replaceImprecisions = false) {
  // Only EConvertError is caught; another exception type passes through and fails the test.
  try {
    TovStrToFloatConverter::StrToFloat(text, kDefault, true, replaceImprecisions);
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return String();
}

struct ReadCase {
  StringView Text;
  double Value;
};

// A separator that occurs once is the decimal sign, so 1.234 is a little more than one. Repeated
// with groups of three it marks thousands, as in 1.234.567, but a last group of another length
// makes the last one decimal: 1.234.56 is 1234.56. In 1,234.567.890 the comma comes first and the
// points group the decimals, giving 1.23456789. A sign may stand on either end.
TEST(TovStrToFloatConverter, ReadsWhateverTheSeparators) {
  const ReadCase cases[] = {
      {u"1.234,56", 1234.56},     {u"1,234.56", 1234.56},   {u"1 234,5", 1234.5},
      {u"1'234'567.89", 1234567.89}, {u"1\u2019234,5", 1234.5}, {u"1.234", 1.234},
      {u"1,234", 1.234},          {u"1.234.567", 1234567},  {u"1,234,567", 1234567},
      {u"1.234.567.890", 1234567890}, {u"1.234.56", 1234.56}, {u"1.234.567.89", 1234567.89},
      {u",5", 0.5},               {u"12-", -12},            {u"123", 123},
      {u".234.567", 234567},      {u"1,234.567.890", 1.23456789},
      {u"-1.234,5", -1234.5},     {u"1.234,5-", -1234.5},   {u"+12", 12},
      {u"12+", 12},               {u"  - 7,25 \t", -7.25},  {u"0", 0},
      {u"007", 7},
  };
  for (const auto& c : cases) {
    // Raising is switched on, so a row that cannot be read throws instead of quietly returning the
    // default.
    EXPECT_DOUBLE_EQ(TovStrToFloatConverter::StrToFloat(c.Text, kDefault, true, false), c.Value)
        << ov::StringToUtf8(c.Text);
    EXPECT_TRUE(TovStrToFloatConverter::CheckFloatString(c.Text, false)) << ov::StringToUtf8(c.Text);
  }
}

struct ErrorCase {
  StringView Text;
  StringView Message;
};

// The message depends on the role a character would have. In 1a234,5 a real separator follows, so
// the a is blamed as thousand separator; in 12a3 it stands alone and is blamed as decimal
// separator. A blank may group thousands but not mark decimals, so 1 234 fails although 1 234,5 is
// read.
TEST(TovStrToFloatConverter, FailuresGiveDefaultOrRaiseTheirMessage) {
  const ErrorCase cases[] = {
      {u"", u"FloatStr is empty"},
      {u" \t ", u"FloatStr is empty"},
      {u"5,", u"Separation char is on the far right"},
      {u",234.56", u"Separation char is on the far left"},
      {u"1.2.3", u"Distance between separators invalid"},
      {u"12.34,5", u"Distance between separators invalid"},
      {u"1.234,567.8", u"Thousand separator differs from previous thousand separator"},
      {u"1.234.567,890'1", u"Thousand separator differs from previous thousand separator"},
      {u"1a234,5", u"Invalid thousand separator: a in FloatStr"},
      {u"12a3", u"Invalid decimal separator: a in FloatStr"},
      {u"--5", u"Invalid decimal separator: - in FloatStr"},
      {u"1 234", u"Invalid decimal separator:   in FloatStr"},
      {u"1e5", u"Invalid decimal separator: e in FloatStr"},
  };
  for (const auto& c : cases) {
    const std::string label = ov::StringToUtf8(c.Text);
    EXPECT_EQ(TovStrToFloatConverter::StrToFloat(c.Text, kDefault, false, false), kDefault) << label;
    EXPECT_EQ(RaisedMessage(c.Text), c.Message) << label;
    EXPECT_FALSE(TovStrToFloatConverter::CheckFloatString(c.Text, false)) << label;
  }
}

// A lone sign must not pass as zero, which a caller could not tell from a real 0.
TEST(TovStrToFloatConverter, SignWithoutDigitsIsEmptyNotZero) {
  for (const StringView text : {u"-", u" + ", u"- "}) {
    EXPECT_EQ(TovStrToFloatConverter::StrToFloat(text, kDefault, false, false), kDefault);
    EXPECT_EQ(RaisedMessage(text), u"FloatStr is empty");
  }
}

// With the last argument set, look-alike letters are read as digits: I, i, the bar and the
// exclamation mark as 1, O and o as 0, S and s as 5. So -o,s becomes -0,5. Without it the same
// texts must fail.
TEST(TovStrToFloatConverter, RepairsRecognitionErrorsOnlyWhenAsked) {
  const ReadCase cases[] = {{u"I2.5O", 12.5}, {u"S0", 50}, {u"|!iI", 1111}, {u"-o,s", -0.5}, {u"1.2O0,5", 1200.5}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(TovStrToFloatConverter::StrToFloat(c.Text, kDefault, true, true), c.Value)
        << ov::StringToUtf8(c.Text);
    EXPECT_TRUE(TovStrToFloatConverter::CheckFloatString(c.Text, true));
    EXPECT_EQ(TovStrToFloatConverter::StrToFloat(c.Text, kDefault, false, false), kDefault);
    EXPECT_FALSE(TovStrToFloatConverter::CheckFloatString(c.Text, false));
  }
}

TEST(TovStrToFloatConverter, NumberBeyondDoublePassesAnalysisButFailsTheReading) {
  // A one with 400 zeros is 1e400, above the largest double of about 1.8e308. CheckFloatString
  // looks at the form alone and accepts it; the conversion then fails.
  const String huge = u"1" + String(400, u'0');
  EXPECT_TRUE(TovStrToFloatConverter::CheckFloatString(huge, false));
  EXPECT_EQ(TovStrToFloatConverter::StrToFloat(huge, kDefault, false, false), kDefault);
  EXPECT_EQ(RaisedMessage(huge), u"Failed to convert String To Extended");
  // Too small to hold is zero, not a failure.
  EXPECT_EQ(TovStrToFloatConverter::StrToFloat(u"0," + String(400, u'0') + u"1", kDefault, true, false), 0.0);
}

// Scaled counts ten-thousandths, so 0,1 is 1000. Halves round to the even neighbour: 0,00005 is
// 0.5 units and gives 0, 0,00015 is 1.5 and gives 2, while 0,000051 lies above the half and gives
// 1. The two limits need 63 bits, more than a double holds exactly, so a detour through double
// would spoil them.
TEST(TovStrToFloatConverter, CurrencyIsReadExactlyToFourDecimals) {
  struct Case {
    StringView Text;
    std::int64_t Scaled;
  } cases[] = {
      {u"1.234,5678", 12345678},
      {u"0,1", 1000},
      {u"-0,0001", -1},
      {u"12", 120000},
      {u"1.234.567", 12345670000},
      {u"0,00005", 0},  // ties go to the even neighbour
      {u"0,00015", 2},
      {u"0,000051", 1},
      {u"-2,00025", -20002},
      {u"0,00004999", 0},
      {u"922.337.203.685.477,5807", std::numeric_limits<std::int64_t>::max()},
      {u"-922.337.203.685.477,5808", std::numeric_limits<std::int64_t>::min()},
      {u"0,0000000000000000000000009", 0},
  };
  // Minus seven units appears in no row, so the fallback cannot pass for a result.
  const Currency fallback = Currency::FromScaled(-7);
  for (const auto& c : cases) {
    EXPECT_EQ(TovStrToFloatConverter::StrToCurrency(c.Text, fallback, true, false).Scaled, c.Scaled)
        << ov::StringToUtf8(c.Text);
  }
}

TEST(TovStrToFloatConverter, CurrencyFailuresGiveDefaultOrRaise) {
  const Currency fallback = Currency::FromScaled(-7);
  // The first row is one unit above the largest value that the table before still reads.
  const ErrorCase cases[] = {
      {u"922.337.203.685.477,5808", u"Failed to convert String To Currency"},
      {u"99999999999999999999", u"Failed to convert String To Currency"},
      {u"5,", u"Separation char is on the far right"},
      {u"", u"FloatStr is empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovStrToFloatConverter::StrToCurrency(c.Text, fallback, false, false), fallback);
    try {
      TovStrToFloatConverter::StrToCurrency(c.Text, fallback, true, false);
      ADD_FAILURE() << "no exception for " << ov::StringToUtf8(c.Text);
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

// The whole text must be a number: a second separator, an exponent without digits or a trailing
// blank that was not allowed gives no value. Too large is no value either, however long the
// exponent, while too small is zero. A zero mantissa stays 0 whatever its exponent.
TEST(TovStrToFloatConverterPlainReader, FollowsTheDecimalSyntax) {
  struct Case {
    StringView Text;
    Char Separator;
    DecimalBlanks Blanks;
    std::optional<double> Value;
  } cases[] = {
      {u"1.5", u'.', DecimalBlanks::Leading, 1.5},
      {u"1,5", u',', DecimalBlanks::Leading, 1.5},
      {u"1,5", u'.', DecimalBlanks::Leading, std::nullopt},
      {u"  -.5", u'.', DecimalBlanks::Leading, -0.5},
      {u"5.", u'.', DecimalBlanks::Leading, 5},
      {u"+1.5E+2", u'.', DecimalBlanks::Leading, 150},
      {u"2e-3", u'.', DecimalBlanks::Leading, 0.002},
      {u"5 ", u'.', DecimalBlanks::Leading, std::nullopt},
      {u" 5 ", u'.', DecimalBlanks::LeadingAndTrailing, 5},
      {u".", u'.', DecimalBlanks::Leading, std::nullopt},
      {u"-", u'.', DecimalBlanks::Leading, std::nullopt},
      {u"", u'.', DecimalBlanks::Leading, std::nullopt},
      {u"1e", u'.', DecimalBlanks::Leading, std::nullopt},
      {u"e5", u'.', DecimalBlanks::Leading, std::nullopt},
      {u"1.2.3", u'.', DecimalBlanks::Leading, std::nullopt},
      {u"1\u0660", u'.', DecimalBlanks::Leading, std::nullopt},  // Arabic-Indic zero is no digit here
      {u"inf", u'.', DecimalBlanks::Leading, std::nullopt},
      {u"0x10", u'.', DecimalBlanks::Leading, std::nullopt},
      {u"1e400", u'.', DecimalBlanks::Leading, std::nullopt},
      {u"1e999999999999999999", u'.', DecimalBlanks::Leading, std::nullopt},
      {u"1e-400", u'.', DecimalBlanks::Leading, 0},
      {u"0e999999", u'.', DecimalBlanks::Leading, 0},
      {u"1.7976931348623157e308", u'.', DecimalBlanks::Leading, std::numeric_limits<double>::max()},
  };
  for (const auto& c : cases) {
    // Compared exactly, not nearly: the largest double has to come back to the last bit.
    EXPECT_EQ(ov::ReadDecimalFloat(c.Text, c.Separator, c.Blanks), c.Value) << ov::StringToUtf8(c.Text);
  }
  // Minus zero equals zero in a comparison, so the kept sign has to be checked separately.
  EXPECT_TRUE(std::signbit(*ov::ReadDecimalFloat(u"-1e-400", u'.', DecimalBlanks::Leading)));
}

}  // namespace
