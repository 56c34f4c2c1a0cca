/*
 * Converts between text and integers, floats and booleans, and between two 8-bit code pages.
 * Number reading rests on ReadInteger, ov::ReadDecimalFloat or TovStrToFloatConverter, in some
 * paths after RewriteSeparators has settled whether comma or dot is the decimal point. Number
 * writing goes through FixedText or ScientificText, which arrange std::to_chars digits and so do
 * not depend on the C locale. Unreadable text ends in the caller's fallback value or, where the
 * caller asks for it, in an exception. LocaleStrToFloat alone consults the process-wide format
 * settings.
 */
#include "base/text/ovConversion.h"

#include "base/text/ovVariant.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"
#include "base/text/ovStrToFloatConverter.h"
#include "base/text/ovStrings.h"
#include "platform/ovPercentCoding.h"

namespace {

bool IsDigit(Char c) { return c >= u'0' && c <= u'9'; }

// The range check comes before the narrowing cast: without it U+0141 would be cut to 0x41 and pass
// as the digit "A".
int HexDigitValue(Char c) { return c < 0x80 ? ov::platform::HexDigitValue(static_cast<char>(c)) : -1; }

// Blanks, a sign, then decimal digits or "$", "x", "X", "0x", "0X" and
// hexadecimal digits; nothing behind.
std::optional<std::int64_t> ReadInteger(StringView s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  bool hex = false;
  if (i < s.size() && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  // Refuses texts that end before a digit: blanks only, a lone sign, or a bare prefix such as "$"
  // or "0x".
  if (i == s.size()) return std::nullopt;
  std::uint64_t magnitude = 0;
  if (hex) {
    for (; i < s.size(); ++i) {
      const int digit = HexDigitValue(s[i]);
      // A set bit in the top four would be shifted out by the next digit. Leading zeros leave
      // those bits clear, so they may exceed sixteen digits.
      if (digit < 0 || (magnitude >> 60) != 0) return std::nullopt;
      magnitude = (magnitude << 4) | static_cast<std::uint64_t>(digit);
    }
    // Sixteen digits are a 64-bit pattern: $FFFFFFFFFFFFFFFF is -1.
    return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
  }
  // The negative range reaches one further: 9223372036854775808 is accepted only behind a minus
  // sign.
  const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(s[i] - u'0');
    // Tests before multiplying, so the sum cannot pass the limit. With 922337203685477580 read and
    // a positive limit, a next digit 7 gives the bound 922337203685477580 and passes; 8 gives
    // 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // Negating in unsigned arithmetic keeps the lowest value, -2^63, free of signed overflow.
  return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

// 1.234,5 and 1,234.5 become 1234.5, 1,5 becomes 1.5; texts with several of
// both kinds stay as they are.
String RewriteSeparators(StringView s) {
  const auto commas = std::count(s.begin(), s.end(), u',');
  const auto dots = std::count(s.begin(), s.end(), u'.');
  String result(s);
  if (commas > 0 && dots > 0) {
    const std::size_t lastComma = s.rfind(u',');
    const std::size_t lastDot = s.rfind(u'.');
    // With both kinds present, the one standing last is the decimal separator, but only if it
    // occurs once. The dots must go before the comma is turned into one, or the new decimal point
    // would be erased as well.
    if (lastComma > lastDot && commas == 1) {
      std::erase(result, u'.');
      std::replace(result.begin(), result.end(), u',', u'.');
    } else if (lastDot > lastComma && dots == 1) {
      std::erase(result, u',');
    }
  } else if (commas > 0) {
    // Commas without dots count as decimal points, never as grouping: "1,234" becomes 1.234, not
    // 1234.
    std::replace(result.begin(), result.end(), u',', u'.');
  }
  return result;
}

String CannotConvertMessage(StringView s) { return u"cannot convert " + String(s) + u" to float"; }

AnsiString NonFiniteText(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

// The shortest decimal digits that read back as Value (no sign), and the power
// of ten of the first of them.
struct ShortestDigits {
  // For 1234.5 this holds "12345" and Exponent is 3.
  std::string Digits;
  int Exponent = 0;
};

// The value must be finite, because the parsing relies on the "e" that "inf" and "nan" lack;
// FixedText sorts those out first. Zero gives the digit "0" and exponent 0.
ShortestDigits ToShortestDigits(double value) {
  std::array<char, 64> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const std::size_t e = text.find('e');
  ShortestDigits shortest;
  for (const char c : text.substr(0, e))
    if (c != '.') shortest.Digits.push_back(c);
  std::string_view exponent = text.substr(e + 1);
  const bool negative = exponent.front() == '-';
  // std::from_chars does not accept a plus sign, so the sign is taken off by hand and applied
  // afterwards.
  exponent.remove_prefix(1);
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), shortest.Exponent);
  if (negative) shortest.Exponent = -shortest.Exponent;
  return shortest;
}

// Value with exactly Decimals decimals, rounded half away from zero on the
// digits people see (1.005 gives 1.01, where the binary value lies below).
AnsiString FixedText(double value, int decimals) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  ShortestDigits shortest = ToShortestDigits(value);
  std::string& digits = shortest.Digits;
  // Counts the digits before the decimal point; zero or less means the value is below 1.
  int integerDigits = shortest.Exponent + 1;
  if (integerDigits < 1) {
    // Pads so that one zero stands before the point: 0.05 has the digit "5" and exponent -2, so
    // two zeros go in front and "005" is read as 0.05.
    digits.insert(0, static_cast<std::size_t>(1 - integerDigits), '0');
    integerDigits = 1;
  }
  const auto wanted = static_cast<std::size_t>(integerDigits + decimals);
  if (digits.size() < wanted) digits.append(wanted - digits.size(), '0');
  if (digits.size() > wanted) {
    // Looks only at the first dropped digit. 1.005 with two decimals has the digits "1005": the
    // "5" is dropped, "100" becomes "101" and the result is 1.01.
    const bool up = digits[wanted] >= '5';
    digits.resize(wanted);
    std::size_t i = wanted;
    for (; up && i > 0; --i) {
      if (digits[i - 1] != '9') {
        ++digits[i - 1];
        break;
      }
      digits[i - 1] = '0';
    }
    // Reached with i at 0 only when every kept digit was a 9. 9.99 with one decimal keeps "99",
    // which turns to "00", and the inserted 1 makes "100", written as 10.0 because the integer
    // part grew by a digit.
    if (up && i == 0) {
      digits.insert(0, 1, '1');
      ++integerDigits;
    }
  }
  // The upper bound keeps at least one digit before the point, also when all digits are zero and
  // the search finds nothing.
  const std::size_t firstSignificant =
      std::min(digits.find_first_not_of('0'), static_cast<std::size_t>(integerDigits - 1));
  AnsiString text;
  // A value that rounds to zero is written without its sign.
  if (value < 0 && digits.find_first_not_of('0') != std::string::npos) text.push_back('-');
  text.append(digits, firstSignificant, static_cast<std::size_t>(integerDigits) - firstSignificant);
  if (decimals > 0) {
    text.push_back('.');
    text.append(digits, static_cast<std::size_t>(integerDigits), std::string::npos);
  }
  return text;
}

// " 1.5E+0000" style: blank or "-", the mantissa with Decimals decimals, "E",
// the exponent's sign and four digits.
AnsiString ScientificText(double value, int decimals) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                    std::chars_format::scientific, decimals);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const std::size_t e = text.find('e');
  // Skips the "e" and the sign that std::to_chars always writes. The exponent has at least two
  // digits, so "03" is padded to "0003".
  std::string_view exponent = text.substr(e + 2);
  // Uses the sign bit, so a negative zero keeps its "-" here, unlike in FixedText.
  AnsiString out(1, std::signbit(value) ? '-' : ' ');
  out.append(text.substr(0, e));
  out.push_back('E');
  out.push_back(text[e + 1]);
  out.append(exponent.size() < 4 ? 4 - exponent.size() : 0, '0');
  out.append(exponent);
  return out;
}

// Entries must be upper case, since StrToBool compares after upper-casing its input. Keep the
// array size equal to the number of words: surplus elements would be empty and make an empty text
// count as yes.
constexpr std::array<StringView, 21> kYesWords = {
    u"JA",      u"YES", u"OK",  u"1",  u"X",  u"TRUE", u"WAHR", u"RICHTIG", u"KORREKT", u"RIGHT", u"YAP",
    u"OUI",     u"CORRECT", u"JAU", u"YO", u"JO", u"YEP", u"YEPP", u"YAPP", u"YUP", u"Y"};

// Code page 850 (the German OEM code page) from 0x80 on; below, both code
// pages are ASCII.
constexpr std::array<Char, 128> kOem850High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

unsigned char OemToAnsiByte(unsigned char b) {
  if (b < 0x80) return b;
  // Goes by way of UTF-16: byte 0x84 is index 4, U+00E4, which is 0xE4 in Windows-1252.
  return static_cast<unsigned char>(ov::CharToAnsiChar(kOem850High[b - 0x80]));
}

unsigned char AnsiToOemByte(unsigned char b) {
  // The reverse table is derived from kOem850High on the first call and reused, so the two
  // directions cannot drift apart. High bytes start as "?" and keep it if no OEM byte maps to
  // them.
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i) {
      t[static_cast<std::size_t>(i)] = i < 0x80 ? static_cast<unsigned char>(i) : static_cast<unsigned char>('?');
    }
    for (int oem = 0x80; oem < 0x100; ++oem) {
      const char ansi = ov::CharToAnsiChar(kOem850High[static_cast<std::size_t>(oem - 0x80)]);
      // "?" marks a character without an ANSI counterpart. Storing it would overwrite the entry of
      // the real question mark with an OEM graphics byte.
      if (ansi != '?') t[static_cast<unsigned char>(ansi)] = static_cast<unsigned char>(oem);
    }
    return t;
  }();
  return table[b];
}

// Every byte is converted, zero bytes included, so nothing behind one is lost.
AnsiString MapBytes(AnsiStringView text, unsigned char (*map)(unsigned char)) {
  AnsiString result(text);
  // The cast to unsigned char keeps bytes from 0x80 up from turning into negative values where
  // char is signed.
  for (char& c : result) c = static_cast<char>(map(static_cast<unsigned char>(c)));
  return result;
}

}  // namespace

// A dot anywhere selects the float path, which accepts whole values only: "5.0" gives 5 and
// "1.234,0" gives 1234, while "1.5" gives ErrorVal. That path passes through a double, so whole
// numbers beyond 2^53 may lose their last digits.
std::int64_t TovConversion::StrToInt(StringView Str, std::int32_t ErrorVal) {
  if (Str.find(u'.') != StringView::npos) {
    const std::optional<double> value = ov::ReadDecimalFloat(RewriteSeparators(Str), u'.', ov::DecimalBlanks::Leading);
    // 2^63 and beyond would not survive the truncation to 64 bits.
    if (!value || std::trunc(*value) != *value || *value < -0x1p63 || *value >= 0x1p63) return ErrorVal;
    return static_cast<std::int64_t>(*value);
  }
  // An empty text is 0, not ErrorVal; ReadInteger would refuse it.
  if (Str.empty()) return 0;
  return ReadInteger(Str).value_or(ErrorVal);
}

AnsiString TovConversion::IntToStr(std::int64_t Int) { return ov::IntToAnsiStr(Int); }

AnsiString TovConversion::RealToStr(double RVal, TRoundToRange Decimals) {
  const TRoundToRange decimals = std::clamp(Decimals, -37, 37);
  // -1 is a special case taken before any rounding: the value is written with 14 mantissa
  // decimals. Other negative settings round first and then show one mantissa decimal.
  if (decimals == -1) return ScientificText(RVal, 14);
  const double rounded = TovMath::RoundTo(RVal, decimals);
  if (decimals >= 0) return FixedText(rounded, decimals);
  return ScientificText(rounded, 1);
}

// Decimals limits the precision and MinDecimals sets how many places remain after trailing zeros
// are cut. 2.5 with 4 and 2 goes from "2.5000" to the fraction "5", then "50", and ends as "2.50".
// MinDecimals may be the larger one; it then only adds zeros.
AnsiString TovConversion::FloatToStr(double Value, std::int32_t Decimals, TRoundToRange MinDecimals) {
  const int decimals = std::clamp(Decimals, 0, 7);
  const auto minDecimals = static_cast<std::size_t>(std::clamp(MinDecimals, 0, 37));
  AnsiString text = FixedText(Value, decimals);
  // Leaves before the padding, which would otherwise turn "INF" into "INF.00".
  if (!std::isfinite(Value)) return text;
  const std::size_t point = text.find('.');
  AnsiString fraction = point == AnsiString::npos ? AnsiString() : text.substr(point + 1);
  text.resize(std::min(point, text.size()));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (fraction.size() < minDecimals) fraction.append(minDecimals - fraction.size(), '0');
  if (!fraction.empty()) text += '.' + fraction;
  return text;
}

double TovConversion::StrToReal(StringView Str, bool RaiseException, double Default) {
  // An empty text yields Default even when RaiseException is set.
  if (Str.empty()) return Default;
  const String rewritten = RewriteSeparators(Str);
  if (const auto value = ov::ReadDecimalFloat(rewritten, u'.', ov::DecimalBlanks::Leading)) return *value;
  // The message quotes the text after the separators were rewritten, which can differ from what
  // the caller passed.
  if (RaiseException) throw EConvertError(u"float string conversion exception for value \"" + rewritten + u"\"");
  return Default;
}

double TovConversion::StrToFloat(StringView Str, bool RaiseException, double Default) {
  // Only texts without an "E" or "e" go to the converter class. With one, the dot is the decimal
  // point and separators are not rewritten.
  if (Str.find_first_of(u"Ee") == StringView::npos)
    return TovStrToFloatConverter::StrToFloat(Str, Default, RaiseException, false);
  if (const auto value = ov::ReadDecimalFloat(Str, u'.', ov::DecimalBlanks::Leading)) return *value;
  if (RaiseException) throw Exception(CannotConvertMessage(Str));
  return Default;
}

double TovConversion::LocaleStrToFloat(StringView Str, bool RaiseException, double Default,
                                       bool TryAlternativeConversion) {
  const std::shared_ptr<const ov::FormatSettings> settings = ov::FormatSettings::Process();
  String text(Str);
  // Separators are removed wherever they stand. With "." for thousands and "," for decimals,
  // "1.234,5" becomes "1234,5" and reads as 1234.5. A separator of 0 means there is none.
  if (settings->ThousandSeparator != 0) std::erase(text, settings->ThousandSeparator);
  if (const auto value = ov::ReadDecimalFloat(text, settings->DecimalSeparator, ov::DecimalBlanks::LeadingAndTrailing))
    return *value;
  // The second attempt gets the original Str, with its thousand separators still in place, and
  // takes over the handling of RaiseException and Default.
  if (TryAlternativeConversion) return StrToFloat(Str, RaiseException, Default);
  if (RaiseException) throw Exception(CannotConvertMessage(Str));
  return Default;
}

String TovConversion::BoolToStr(bool BoolVal) { return BoolVal ? u"True" : u"False"; }

String TovConversion::BoolToStrExt(bool BoolVal, StringView TrueStr, StringView FalseStr) {
  return String(BoolVal ? TrueStr : FalseStr);
}

bool TovConversion::StrToBool(StringView BoolStr) {
  // Surrounding blanks and ASCII case do not matter; a text not in the list, the empty one
  // included, is false.
  const String word = ov::AsciiUpperCase(ov::ToolboxTrim(BoolStr));
  return std::find(kYesWords.begin(), kYesWords.end(), word) != kYesWords.end();
}

bool TovConversion::StrToBoolExt(StringView BoolStr, StringView TrueStr, StringView FalseStr) {
  // If the two words compare equal they cannot tell true from false, so the general word list
  // decides. Otherwise a text matching neither word is false.
  if (TovStrings::StrCompW(TrueStr, FalseStr, true, true, false) == 0) return StrToBool(BoolStr);
  return TovStrings::StrCompW(BoolStr, TrueStr, true, true, false) == 0;
}

AnsiString TovConversion::BoolToSingleByteStr(bool BoolVal) { return BoolVal ? "1" : "0"; }

AnsiString TovConversion::BoolToSingleByteStrX(bool BoolVal) { return BoolVal ? "X" : ""; }

bool TovConversion::SingleByteStrToBool(StringView BoolVal) {
  // Compares the whole text without trimming, so " X" and "JA" are false here although StrToBool
  // accepts both.
  return BoolVal == u"1" || BoolVal == u"X" || BoolVal == u"x";
}

std::int32_t TovConversion::BoolToInt(bool BoolVal) { return BoolVal ? 1 : 0; }

bool TovConversion::IntToBool(std::int32_t BoolInt) { return BoolInt != 0; }

String TovConversion::IntBoolToStr(std::int32_t BoolInt) { return BoolToStr(BoolInt != 0); }

std::int64_t TovConversion::HexToInt(StringView Str, std::int32_t ErrorVal) {
  // Must come before the prefix is added, since "$" alone would be unreadable and return ErrorVal.
  if (Str.empty()) return 0;
  // The prefix switches ReadInteger to hexadecimal: "FF" becomes "$FF" and gives 255. Str must
  // therefore bring no sign or prefix of its own; "-FF" returns ErrorVal.
  String text(1, u'$');
  text.append(Str);
  return StrToInt(text, ErrorVal);
}

AnsiString TovConversion::AsciiToAnsi(AnsiStringView AText) { return MapBytes(AText, OemToAnsiByte); }

// Characters missing from code page 850 become "?", so converting back with AsciiToAnsi does not
// restore them.
AnsiString TovConversion::AnsiToAscii(AnsiStringView AText) { return MapBytes(AText, AnsiToOemByte); }

AnsiString TovConversion::FloatToStr(const Variant& Value) {
  const TVarType type = Value.VarType();
  // Integers bypass double, which could not hold every value beyond 2^53 exactly, and are written
  // without decimals.
  if (ov::IsIntegerVarType(type)) return IntToStr(Value.AsInt64());
  // Currency shows two to four decimals: 12.5 gives "12.50" and 12.3456 stays whole. Other types
  // may show up to seven.
  if (type == varCurrency) return FloatToStr(Value.AsCurrency().ToDouble(), 4, 2);
  return FloatToStr(Value.AsDouble(), 7, 2);
}
