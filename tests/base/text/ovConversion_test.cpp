/*
 * Checks the conversions between text and integers, reals, money amounts, booleans and code pages,
 * along with the format settings that locale reading relies on. Most tests run a table of inputs
 * against expected results and pass a default that tells a refused text from a read one. Several
 * readers take the same text differently, above all in their treatment of comma and point, and the
 * tables keep those differences apart. Settings are pinned for a scope and come back when it ends,
 * so the order in which such scopes close matters.
 */
#include "base/text/ovConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <typeinfo>

#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"
#include "base/text/ovStrToFloatConverter.h"

namespace {

std::string Label(StringView s) { return ov::StringToUtf8(s); }

// Message and dynamic type of what Call raises; empty message when nothing.
template <typename Call>
std::pair<String, std::string> Raised(Call call) {
  // Catches only Exception and what derives from it; anything else leaves the helper and fails the
  // test. A call that returns normally gives two empty strings.
  try {
    call();
  } catch (const Exception& e) {
    // The exception is caught by reference, so typeid sees the derived class and EConvertError can
    // be told from plain Exception.
    return {e.Message(), typeid(e).name()};
  }
  return {String(), std::string()};
}

TEST(TovConversion, StrToIntReadsIntegersExactly) {
  // The default is 5, so a 5 marks a refused text, whereas the empty text is read as 0. Leading
  // blanks are accepted and trailing ones are not. Hexadecimal digits fill 64 bits, so sixteen F
  // give -1, and one more significant digit is refused. A text with decimals is accepted only if
  // its value is whole and fits: "12.0" is 12 and "12.5" is not read.
  struct Case {
    StringView Text;
    std::int64_t Value;
  } cases[] = {
      {u"", 0},
      {u"  12", 12},
      {u"12 ", 5},
      {u" ", 5},
      {u"-7", -7},
      {u"+7", 7},
      {u"$1F", 31},
      {u"0x1f", 31},
      {u"X1f", 31},
      {u"-$1F", -31},
      {u"$FFFFFFFFFFFFFFFF", -1},
      {u"$0FFFFFFFFFFFFFFFF", -1},
      {u"$1FFFFFFFFFFFFFFFF", 5},
      {u"$", 5},
      {u"0x", 5},
      {u"--1", 5},
      {u"12.0", 12},
      {u"12.5", 5},
      {u"abc.def", 5},
      {u"1.234,00", 1234},
      {u"-3.0", -3},
      {u"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {u"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {u"9223372036854775808", 5},
      {u"9007199254740993", 9007199254740993},  // not through a double
      {u"9223372036854775808.0", 5},
      {u"1e30.0", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(TovConversion::StrToInt(c.Text, 5), c.Value) << Label(c.Text);
}

TEST(TovConversion, HexToIntReadsBareHexDigits) {
  // Unlike StrToInt, no prefix, sign or blank is accepted, and such texts give the default 7.
  struct Case {
    StringView Text;
    std::int64_t Value;
  } cases[] = {
      {u"", 0}, {u"ff", 255}, {u"FF", 255}, {u"FFFFFFFFFFFFFFFF", -1}, {u"7FFFFFFFFFFFFFFF", INT64_MAX},
      {u"zz", 7}, {u"0x1F", 7}, {u"-1", 7}, {u" 1", 7}, {u"1.5", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(TovConversion::HexToInt(c.Text, 7), c.Value) << Label(c.Text);
}

TEST(TovConversion, IntToStrWritesDecimalDigits) {
  EXPECT_EQ(TovConversion::IntToStr(0), "0");
  EXPECT_EQ(TovConversion::IntToStr(-42), "-42");
  // The smallest value has no positive counterpart in 64 bits, so a writer that negates first
  // would overflow here.
  EXPECT_EQ(TovConversion::IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(TovConversion, StrToRealRewritesSeparators) {
  // With both separators present the last one is the decimal point, so "1.234,5" and "1,234.5" are
  // the same number. A separator that repeats on its own makes the text unreadable, and the
  // default 0 comes back.
  struct Case {
    StringView Text;
    double Value;
  } cases[] = {
      {u"1,5", 1.5},     {u"1.234,5", 1234.5}, {u"1,234.5", 1234.5}, {u"1.234.567", 0},
      {u"1,234,567", 0}, {u"", 0},             {u"1e3", 1000},       {u" -2.5", -2.5},
      {u"2.5 ", 0},      {u"1.2,3,4", 0},      {u"abc", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(TovConversion::StrToReal(c.Text, false, 0), c.Value) << Label(c.Text);
}

TEST(TovConversion, StrToRealRaisesOnlyWhenAskedWithTheRewrittenText) {
  EXPECT_EQ(TovConversion::StrToReal(u"x", false, 3.5), 3.5);
  const auto [message, type] = Raised([] { TovConversion::StrToReal(u"1,234,567", true, 0); });
  // The message shows the text after the commas were turned into points, not the one the caller
  // passed.
  EXPECT_EQ(message, u"float string conversion exception for value \"1.234.567\"");
  EXPECT_EQ(type, typeid(EConvertError).name());
  // The empty text is a default, never an error.
  EXPECT_EQ(TovConversion::StrToReal(u"", true, 3.5), 3.5);
}

TEST(TovConversion, StrToFloatSendsExponentsToThePlainReader) {
  EXPECT_DOUBLE_EQ(TovConversion::StrToFloat(u"1.5e3", false, 0), 1500);
  EXPECT_DOUBLE_EQ(TovConversion::StrToFloat(u"1.234,56", false, 0), 1234.56);
  // StrToReal refuses this text, while StrToFloat takes the repeated comma as a thousand
  // separator.
  EXPECT_DOUBLE_EQ(TovConversion::StrToFloat(u"1,234,567", false, 0), 1234567);
  // An exponent sends the text to a reader that knows only the point, so the comma makes it fail.
  EXPECT_EQ(TovConversion::StrToFloat(u"1,5e3", false, -1), -1);
  EXPECT_EQ(TovConversion::StrToFloat(u"5,", false, -1), -1);

  auto [message, type] = Raised([] { TovConversion::StrToFloat(u"1,5e3", true, 0); });
  EXPECT_EQ(message, u"cannot convert 1,5e3 to float");
  EXPECT_EQ(type, typeid(Exception).name());
  // The two failures differ in class as well: a trailing separator raises EConvertError, an
  // unreadable text raises plain Exception.
  std::tie(message, type) = Raised([] { TovConversion::StrToFloat(u"5,", true, 0); });
  EXPECT_EQ(message, u"Separation char is on the far right");
  EXPECT_EQ(type, typeid(EConvertError).name());
}

TEST(TovConversion, LocaleStrToFloatUsesTheProcessSeparators) {
  // Pins the default settings, so the result does not depend on the locale of the machine that
  // runs the test.
  const ov::ScopedFormatSettings german(ov::FormatSettings{});
  EXPECT_DOUBLE_EQ(TovConversion::LocaleStrToFloat(u" 1.234,5 ", false, 0, false), 1234.5);
  // German reading drops the "." and takes "," as the point.
  EXPECT_DOUBLE_EQ(TovConversion::LocaleStrToFloat(u"1,234.5", false, 0, false), 1.2345);
  EXPECT_EQ(TovConversion::LocaleStrToFloat(u"1'234.5", false, -1, false), -1);
  // With the last argument set, the apostrophe is accepted and the point is the decimal point,
  // although the pinned settings would drop it.
  EXPECT_DOUBLE_EQ(TovConversion::LocaleStrToFloat(u"1'234.5", false, -1, true), 1234.5);
  const auto [message, type] = Raised([] { TovConversion::LocaleStrToFloat(u"abc", true, 0, false); });
  EXPECT_EQ(message, u"cannot convert abc to float");
  EXPECT_EQ(type, typeid(Exception).name());

  ov::FormatSettings english;
  english.DecimalSeparator = u'.';
  english.ThousandSeparator = u',';
  // Pinned on top of the first scope until the test ends. The text that gave 1.2345 above now
  // gives 1234.5.
  const ov::ScopedFormatSettings pinned(english);
  EXPECT_DOUBLE_EQ(TovConversion::LocaleStrToFloat(u"1,234.5", false, 0, false), 1234.5);
}

TEST(TovConversion, RealToStrRoundsThenWrites) {
  // Decimals of 0 or more give a fixed number of places, -1 the long exponent form and anything
  // lower the short one. Halves go away from zero, so -1.25 becomes -1.3, and a negative value
  // that rounds to zero loses its sign.
  struct Case {
    double Value;
    TRoundToRange Decimals;
    AnsiString Text;
  } cases[] = {
      {2.345, 1, "2.3"},
      {-1.25, 1, "-1.3"},
      {7, 0, "7"},
      {0.5, 3, "0.500"},
      {1e-5, 2, "0.00"},
      {-0.001, 2, "0.00"},
      {1234.5678, 2, "1234.57"},
      {1.5, -1, " 1.50000000000000E+0000"},
      {-1234.5678, -1, "-1.23456780000000E+0003"},
      {0, -1, " 0.00000000000000E+0000"},
      {1e-300, -1, " 1.00000000000000E-0300"},
      {1234.5678, -2, " 1.2E+0003"},
      {-0.000123, -5, "-1.2E-0004"},
      {std::numeric_limits<double>::infinity(), 2, "INF"},
  };
  for (const auto& c : cases) {
    const AnsiString text = TovConversion::RealToStr(c.Value, c.Decimals);
    EXPECT_EQ(text, c.Text) << c.Value << " " << c.Decimals;
    // Both exponent forms have a fixed width, with a blank in the place of a missing minus sign.
    if (c.Decimals == -1) {
      EXPECT_EQ(text.size(), 23U);
    } else if (c.Decimals < -1) {
      EXPECT_EQ(text.size(), 10U);
    }
  }
}

TEST(TovConversion, FloatToStrCutsTrailingZerosDownToMinDecimals) {
  // Decimals limits the places and counts as at most 7, or as 0 when negative; MinDecimals is how
  // many remain when zeros are cut. 1.005 shows where rounding happens: the double lies slightly
  // below that number, so rounding its exact value would give 1.00, while rounding its decimal
  // digits gives 1.01. 9.9999 carries over and is then cut to "10".
  struct Case {
    double Value;
    std::int32_t Decimals;
    TRoundToRange MinDecimals;
    AnsiString Text;
  } cases[] = {
      {1.5, 7, 2, "1.50"},
      {3, 7, 2, "3.00"},
      {0.125, 7, 2, "0.125"},
      {1.2304567, 7, 2, "1.2304567"},
      {1.23040, 7, 2, "1.2304"},
      {-2.5, 7, 2, "-2.50"},
      {1.23456789, 12, 0, "1.2345679"},  // more than 7 decimals count as 7
      {0.125, 2, 0, "0.13"},             // half away from zero on the digits
      {-0.125, 2, 0, "-0.13"},
      {1.005, 2, 0, "1.01"},
      {9.9999, 2, 0, "10"},
      {3, 7, 0, "3"},
      {1.5, 2, 5, "1.50000"},
      {2.5, 0, 0, "3"},
      {2.5, 0, 2, "3.00"},
      {2.5, -3, -3, "3"},
      {-0.0001, 2, 2, "0.00"},
      {1e20, 2, 2, "100000000000000000000.00"},
      {12.3456, 4, 2, "12.3456"},
      {std::nan(""), 2, 2, "NAN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovConversion::FloatToStr(c.Value, c.Decimals, c.MinDecimals), c.Text)
        << c.Value << " " << c.Decimals << " " << c.MinDecimals;
  }
  // A minimum of 99 is held to 37 places, which are the 5 and 36 zeros.
  EXPECT_EQ(TovConversion::FloatToStr(1.5, 7, 99), "1.5" + AnsiString(36, '0'));
}

TEST(TovConversion, CurrencyRoundTripsThroughText) {
  struct Case {
    StringView Text;
    AnsiString Written;
  } cases[] = {
      {u"12,3456", "12.3456"},          {u"-0,0001", "-0.0001"},     {u"1.234.567,89", "1234567.89"},
      {u"0", "0.00"},                   {u"99.999.999,9999", "99999999.9999"},
      {u"-123.456.789.012,3456", "-123456789012.3456"},
  };
  const Currency fallback = Currency::FromScaled(1);
  for (const auto& c : cases) {
    const Currency amount = TovStrToFloatConverter::StrToCurrency(c.Text, fallback, true, false);
    // Up to four places are written and at least two kept, so 0 becomes "0.00". The largest amount
    // has 16 digits; near 1.2e11 neighbouring doubles lie about 0.000015 apart, fine enough to
    // keep the fourth decimal.
    const AnsiString written = TovConversion::FloatToStr(amount.ToDouble(), 4, 2);
    EXPECT_EQ(written, c.Written) << Label(c.Text);
    // The written text uses a point where the input had a comma, and both must read as the same
    // amount.
    EXPECT_EQ(TovStrToFloatConverter::StrToCurrency(ov::AnsiToString(written), fallback, true, false), amount);
  }
}

TEST(TovConversion, StrToBoolKnowsTheYesWords) {
  const StringView yes[] = {u"ja",   u"yes", u"ok",  u"1",    u"x",    u"true", u"wahr",
                            u"richtig", u"korrekt", u"right", u"yap", u"oui", u"correct", u"jau",
                            u"yo",   u"jo",  u"yep", u"yepp", u"yapp", u"yup",  u"y"};
  for (const StringView word : yes) {
    // Blanks, tabs and line ends around the word are ignored.
    EXPECT_TRUE(TovConversion::StrToBool(String(u" \t") + String(word) + u"\r\n")) << Label(word);
    EXPECT_TRUE(TovConversion::StrToBool(ov::AsciiUpperCase(word))) << Label(word);
  }
  // The whole word has to match, so "yes please" and "j a" are false, and a no-break space is not
  // trimmed like an ordinary blank.
  const StringView no[] = {u"", u"N", u"2", u"no", u"yes please", u"nein", u"false", u"0", u"j a",
                           u"r\u0131chtig" /* dotless i: only a-z are upper-cased */, u"\u00A0ja"};
  for (const StringView word : no) EXPECT_FALSE(TovConversion::StrToBool(word)) << Label(word);
}

TEST(TovConversion, StrToBoolExtComparesWithTrueStrUnlessBothAreAlike) {
  // Case and outer blanks do not count. When the two words are alike, as "x" and " X ", they
  // cannot decide, and the text is judged by the yes words instead: "ja" is true and "nein" is
  // false.
  struct Case {
    StringView BoolStr, TrueStr, FalseStr;
    bool Result;
  } cases[] = {
      {u"an", u"AN", u"aus", true},  {u"aus", u"AN", u"aus", false}, {u" An ", u"an", u"aus", true},
      {u"whatever", u"an", u"aus", false}, {u"ja", u"x", u" X ", true}, {u"nein", u"x", u"X", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovConversion::StrToBoolExt(c.BoolStr, c.TrueStr, c.FalseStr), c.Result) << Label(c.BoolStr);
  }
}

TEST(TovConversion, BooleanWriters) {
  EXPECT_EQ(TovConversion::BoolToStr(true), u"True");
  EXPECT_EQ(TovConversion::BoolToStr(false), u"False");
  EXPECT_EQ(TovConversion::BoolToStrExt(true, u"an", u"aus"), u"an");
  EXPECT_EQ(TovConversion::BoolToStrExt(false, u"an", u"aus"), u"aus");
  // Any value but 0 is true, negative ones included.
  EXPECT_EQ(TovConversion::IntBoolToStr(-5), u"True");
  EXPECT_EQ(TovConversion::IntBoolToStr(0), u"False");
  EXPECT_EQ(TovConversion::BoolToSingleByteStr(true), "1");
  EXPECT_EQ(TovConversion::BoolToSingleByteStr(false), "0");
  EXPECT_EQ(TovConversion::BoolToSingleByteStrX(true), "X");
  EXPECT_EQ(TovConversion::BoolToSingleByteStrX(false), "");
  EXPECT_EQ(TovConversion::BoolToInt(true), 1);
  EXPECT_EQ(TovConversion::BoolToInt(false), 0);
  EXPECT_TRUE(TovConversion::IntToBool(-1));
  EXPECT_FALSE(TovConversion::IntToBool(0));
}

TEST(TovConversion, SingleByteStrToBoolAcceptsOnlyOneX) {
  // Nothing is trimmed and the yes words do not apply, so " 1" and "ja" are false here although
  // StrToBool accepts both.
  struct Case {
    StringView Text;
    bool Result;
  } cases[] = {{u"1", true}, {u"X", true}, {u"x", true}, {u" 1", false}, {u"1 ", false},
               {u"0", false}, {u"", false}, {u"ja", false}, {u"XX", false}};
  for (const auto& c : cases) EXPECT_EQ(TovConversion::SingleByteStrToBool(c.Text), c.Result) << Label(c.Text);
}

TEST(TovConversion, OemAndAnsiCodePages) {
  // 850: 0x84 ä, 0x81 ü, 0xE1 ß, 0x99 Ö, 0xC4 a box line (not in 1252).
  EXPECT_EQ(TovConversion::AsciiToAnsi("Gr\xE1\x84 \x81\x99\xC4"), "Gr\xDF\xE4 \xFC\xD6?");
  // Byte 0x80 is the euro sign in 1252 and has no place in 850, so it is replaced by a question
  // mark.
  EXPECT_EQ(TovConversion::AnsiToAscii("Gr\xDF\xE4 \xFC\xD6\x80"), "Gr\xE1\x84 \x81\x99?");
  // A zero byte does not end the text.
  EXPECT_EQ(TovConversion::AsciiToAnsi(AnsiString("a\0\x84", 3)), AnsiString("a\0\xE4", 3));
  // Each byte that has a counterpart in 1252 must come back unchanged. Replaced bytes are skipped,
  // since the question mark no longer tells which byte it was; the real question mark is skipped
  // with them.
  for (int b = 0; b < 256; ++b) {
    const AnsiString oem(1, static_cast<char>(b));
    const AnsiString ansi = TovConversion::AsciiToAnsi(oem);
    if (ansi != "?") {
      EXPECT_EQ(TovConversion::AnsiToAscii(ansi), oem) << b;
    }
  }
}

TEST(TovConversionFormatSettings, LocalesGiveTheirSeparatorsAndPictures) {
  const ov::FormatSettings german = ov::FormatSettings::ForLocale("de_DE.UTF-8");
  EXPECT_EQ(german.DecimalSeparator, u',');
  EXPECT_EQ(german.ThousandSeparator, u'.');
  EXPECT_EQ(german.DateSeparator, u'.');
  EXPECT_EQ(german.TimeSeparator, u':');
  EXPECT_EQ(german.ShortDateFormat, u"dd.MM.yyyy");
  // In these pictures "nn" stands for minutes and "MM" for months.
  EXPECT_EQ(german.ShortTimeFormat, u"hh:nn");
  EXPECT_EQ(german.LongTimeFormat, u"hh:nn:ss");

  const ov::FormatSettings us = ov::FormatSettings::ForLocale("en_US");
  EXPECT_EQ(us.DecimalSeparator, u'.');
  EXPECT_EQ(us.ThousandSeparator, u',');
  EXPECT_EQ(us.DateSeparator, u'/');
  EXPECT_EQ(us.ShortDateFormat, u"M/d/yyyy");
  EXPECT_EQ(us.LongTimeFormat, u"h:nn:ss AMPM");

  EXPECT_EQ(ov::FormatSettings::ForLocale("de-CH").ThousandSeparator, u'\u2019');
  // Neutral, empty and unknown names fall back to the comma and the day-first date, not to the
  // decimal point of the C locale.
  for (const char* neutral : {"C", "POSIX", "C.UTF-8", "", "xx_YY"}) {
    const ov::FormatSettings s = ov::FormatSettings::ForLocale(neutral);
    EXPECT_EQ(s.DecimalSeparator, u',') << neutral;
    EXPECT_EQ(s.ShortDateFormat, u"dd.MM.yyyy") << neutral;
  }
}

TEST(TovConversionFormatSettings, ScopesPinAndRestore) {
  // Kept to compare at the end, where the earlier settings themselves must be back in force.
  const auto before = ov::FormatSettings::Process();
  {
    ov::FormatSettings outer;
    outer.DecimalSeparator = u'.';
    const ov::ScopedFormatSettings pinOuter(outer);
    EXPECT_EQ(ov::FormatSettings::Process()->DecimalSeparator, u'.');
    {
      ov::FormatSettings inner;
      inner.DecimalSeparator = u'#';
      const ov::ScopedFormatSettings pinInner(inner);
      EXPECT_EQ(ov::FormatSettings::Process()->DecimalSeparator, u'#');
    }
    // The inner scope gives back what was in force when it began, the outer pin, and not the
    // settings from the start of the test.
    EXPECT_EQ(ov::FormatSettings::Process()->DecimalSeparator, u'.');
  }
  EXPECT_EQ(ov::FormatSettings::Process(), before);
}

}  // namespace
