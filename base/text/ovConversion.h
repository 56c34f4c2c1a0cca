// Text to integers, reals and booleans and back: the readings and writings
// beneath the canonical text forms of stored values, command-line switches,
// registry values, version numbers and dates. StrToBool holds the one list of
// words that count as "true" in a setting.
//
// Field-less, never instantiated. Every operation is reentrant. Only
// LocaleStrToFloat reads the process's format settings; every other reading and
// writing uses "." as its decimal point whatever the locale says. A reading
// returns the caller's error value or default on bad text and raises only when
// its RaiseException is set.
#pragma once

#include <compare>
#include <cstdint>

#include "base/text/ovMath.h"
#include "base/text/ovText.h"

class Variant;

// Fixed-point amount with four decimals, kept as the amount times 10,000.
struct Currency {
  static constexpr std::int64_t Scale = 10000;
  std::int64_t Scaled = 0;

  static constexpr Currency FromScaled(std::int64_t scaled) { return Currency{scaled}; }
  // Exact for amounts up to 2^53 / 10,000; nearest double beyond.
  constexpr double ToDouble() const { return static_cast<double>(Scaled) / static_cast<double>(Scale); }
  friend constexpr auto operator<=>(Currency, Currency) = default;
};

class TovConversion {
 public:
  TovConversion() = delete;

  // Str read as an integer. A text holding "." is read as StrToReal reads it
  // and must be a whole number (12.0 and 1.234,00 read; 12.5 does not). Else
  // "" gives 0; else blanks at the start, an optional sign, then decimal
  // digits or hexadecimal ones after "$", "x", "X", "0x" or "0X", nothing
  // behind. Decimal values must fit 64 bits; up to 16 hexadecimal digits are a
  // 64-bit pattern ($FFFFFFFFFFFFFFFF is -1). ErrorVal for anything else.
  // Raises nothing.
  static std::int64_t StrToInt(StringView Str, std::int32_t ErrorVal);
  // Decimal digits, "-" in front of a negative value.
  static AnsiString IntToStr(std::int64_t Int);
  // Decimals -1: " 1.50000000000000E+0000" (sign or blank, 15 digits, exponent
  // sign and 4 digits; not rounded). Decimals 0..37: rounded by
  // TovMath::RoundTo and written with exactly that many decimals ("." point, no
  // thousands separator). Decimals below -1: rounded to -Decimals decimals and
  // written as " 1.2E+0003". Infinities and NaN are written INF, -INF and NAN.
  static AnsiString RealToStr(double RVal, TRoundToRange Decimals);
  // Value with up to Decimals decimals (above 7 count as 7; below 0 as 0),
  // rounded half away from zero on its decimal digits, trailing zeros cut but
  // at least MinDecimals decimals kept (below 0 count as 0, above 37 as 37):
  // FloatToStr(1.5, 7, 2) is "1.50", (0.125, 7, 2) is "0.125". "." is the
  // decimal point; no thousands separator. A Currency is written with
  // FloatToStr(Amount.ToDouble(), 4, 2).
  static AnsiString FloatToStr(double Value, std::int32_t Decimals, TRoundToRange MinDecimals);
  // The integer kinds (2, 3, 16 to 20) by IntToStr; currency by
  // FloatToStr(amount, 4, 2); anything else as a double by
  // FloatToStr(value, 7, 2). Raises EVariantError for a Variant without a number.
  static AnsiString FloatToStr(const Variant& Value);
  // Str read with "." as the decimal point after its separators are rewritten:
  // 1.234,5 and 1,234.5 become 1234.5; 1,5 becomes 1.5; a text with several
  // "," or several "." beside the other separator is left as it is and fails.
  // "" gives Default. Other failures: Default, or with RaiseException
  // EConvertError "float string conversion exception for value "<rewritten>"".
  static double StrToReal(StringView Str, bool RaiseException, double Default);
  // A text with "E" or "e" is read plainly ("." point, exponent); failure
  // gives Default or, with RaiseException, Exception "cannot convert <Str> to
  // float". Every other text goes to TovStrToFloatConverter::StrToFloat, whose
  // messages it raises.
  static double StrToFloat(StringView Str, bool RaiseException, double Default);
  // Str read with the process's decimal separator after its thousands
  // separator is removed (blanks around the number allowed). When that fails:
  // with TryAlternativeConversion StrToFloat of Str, else Default or, with
  // RaiseException, Exception "cannot convert <Str> to float".
  static double LocaleStrToFloat(StringView Str, bool RaiseException, double Default,
                                 bool TryAlternativeConversion);
  // "True" or "False".
  static String BoolToStr(bool BoolVal);
  static String BoolToStrExt(bool BoolVal, StringView TrueStr, StringView FalseStr);
  // True when BoolStr, trimmed (toolbox trim) and with a-z upper-cased, is one
  // of JA, YES, OK, 1, X, TRUE, WAHR, RICHTIG, KORREKT, RIGHT, YAP, OUI,
  // CORRECT, JAU, YO, JO, YEP, YEPP, YAPP, YUP, Y; false for anything else.
  static bool StrToBool(StringView BoolStr);
  // When TrueStr and FalseStr are equal (trimmed, upper-cased) StrToBool
  // decides; else true exactly when BoolStr equals TrueStr the same way.
  static bool StrToBoolExt(StringView BoolStr, StringView TrueStr, StringView FalseStr);
  // "1" or "0".
  static AnsiString BoolToSingleByteStr(bool BoolVal);
  // "X" or "".
  static AnsiString BoolToSingleByteStrX(bool BoolVal);
  // True exactly for "1", "X" and "x" (no trimming).
  static bool SingleByteStrToBool(StringView BoolVal);
  static std::int32_t BoolToInt(bool BoolVal);
  static bool IntToBool(std::int32_t BoolInt);
  // BoolToStr(BoolInt != 0).
  static String IntBoolToStr(std::int32_t BoolInt);
  // Str as hexadecimal digits (either case, no prefix): "ff" is 255, sixteen
  // "F" are -1. "" gives 0; anything else ErrorVal. Raises nothing.
  static std::int64_t HexToInt(StringView Str, std::int32_t ErrorVal);
  // OEM code page 850 to Windows-1252 and back, byte for byte; a character the
  // target lacks becomes "?".
  static AnsiString AsciiToAnsi(AnsiStringView AText);
  static AnsiString AnsiToAscii(AnsiStringView AText);
};
