/*
 * Converts a variant's tagged payload to the requested type, or throws EVariantError when the
 * value has no reading in that type or does not fit it. The public readers first follow references
 * to the final variant, then hand it to the non-member helpers, which branch on the type code and
 * the payload alternative. Integer targets go through one sign-and-magnitude form, so rounding and
 * range checks are written once. Text is read and written with the process's format settings, so
 * results depend on them. Type code and payload must agree, because the helpers pick the std::get
 * alternative from the code.
 */
#include "base/text/ovVariant.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "base/system/ovDateTime.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"
#include "base/text/ovStrToFloatConverter.h"

namespace ov {

// The conversion helpers below are not members, so they reach the payload through this struct. It
// returns a reference into the variant, which must outlive its use.
struct VariantAccess {
  static const Variant::Payload& Value(const Variant& v) noexcept { return v.FValue; }
};

}  // namespace ov

namespace {

using ov::VariantAccess;

// The one by-reference code that Dereference follows; it is compared whole, so varByRef combined
// with another base type is not followed.
constexpr TVarType kVariantRef = varByRef | varVariant;

// Builds the name used in error messages: flag prefixes first, then the base type, so varArray |
// varInteger gives "Array Integer".
String TypeName(TVarType type) {
  String name;
  if ((type & varByRef) != 0) name += u"ByRef ";
  if ((type & varArray) != 0) name += u"Array ";
  switch (type & varTypeMask) {
    case varEmpty: return name + u"Empty";
    case varNull: return name + u"Null";
    case varSmallint: return name + u"Smallint";
    case varInteger: return name + u"Integer";
    case varSingle: return name + u"Single";
    case varDouble: return name + u"Double";
    case varCurrency: return name + u"Currency";
    case varDate: return name + u"Date";
    case varOleStr: return name + u"OleStr";
    case varDispatch: return name + u"Dispatch";
    case varError: return name + u"Error";
    case varBoolean: return name + u"Boolean";
    case varVariant: return name + u"Variant";
    case varUnknown: return name + u"Unknown";
    case varShortInt: return name + u"ShortInt";
    case varByte: return name + u"Byte";
    case varWord: return name + u"Word";
    case varLongWord: return name + u"Cardinal";
    case varInt64: return name + u"Int64";
    case varUInt64: return name + u"UInt64";
    case varString: return name + u"String";
    case varUString: return name + u"UnicodeString";
    default: return name + u"$" + ov::IntToStr(type & varTypeMask);
  }
}

// For a kind or a text that has no reading in the target type. Being noreturn, it can end a
// value-returning function on its failure path without a dummy return.
[[noreturn]] void CastError(TVarType from, TVarType to) {
  throw EVariantError(u"Could not convert variant of type (" + TypeName(from) + u") into type (" + TypeName(to) +
                      u")");
}

// For a value that was read but lies outside the target's range, as opposed to CastError, where
// nothing could be read.
[[noreturn]] void OverflowError(TVarType from, TVarType to) {
  throw EVariantError(u"Overflow while converting variant of type (" + TypeName(from) + u") into type (" +
                      TypeName(to) + u")");
}

// The kinds whose payload is a signed integer.
bool IsIntegerCode(TVarType type) { return ov::IsIntegerVarType(type) || type == varError; }

// An integer of any width: sign and magnitude, so that every range from
// Int64 to UInt64 can be checked without a wider type.
struct Wide {
  bool Negative = false;
  std::uint64_t Magnitude = 0;
};

// The negation is done in unsigned arithmetic because -v would overflow for the lowest Int64; here
// that value yields the magnitude 2^63.
Wide WideOf(std::int64_t v) {
  if (v >= 0) return {false, static_cast<std::uint64_t>(v)};
  return {true, 0 - static_cast<std::uint64_t>(v)};
}

// Largest magnitude allowed on each side of zero. Unsigned types have MaxNegative 0, so -1 never
// fits them.
struct Range {
  std::uint64_t MaxNegative;
  std::uint64_t MaxPositive;
};

// The default branch serves varInt64, and would also give Int64's limits to a code not listed
// here, so a further integer type needs its own case.
Range RangeOf(TVarType type) {
  switch (type) {
    case varShortInt: return {128, 127};
    case varByte: return {0, 255};
    case varSmallint: return {32768, 32767};
    case varWord: return {0, 65535};
    case varInteger: return {2147483648u, 2147483647u};
    case varLongWord: return {0, 4294967295u};
    case varUInt64: return {0, std::numeric_limits<std::uint64_t>::max()};
    default: return {std::uint64_t{1} << 63, (std::uint64_t{1} << 63) - 1};
  }
}

bool Fits(Wide w, Range r) { return w.Negative ? w.Magnitude <= r.MaxNegative : w.Magnitude <= r.MaxPositive; }

// The caller must have checked the range first. For a negative magnitude of 2^63 the unsigned
// subtraction gives 2^63 again, and the cast turns that into the lowest Int64.
std::int64_t ToInt64(Wide w) {
  return w.Negative ? static_cast<std::int64_t>(0 - w.Magnitude) : static_cast<std::int64_t>(w.Magnitude);
}

// Ties go to the even neighbour: std::round takes 2.5 to 3, so the tie is redone as 2 *
// round(1.25) = 2, while 3.5 becomes 2 * round(1.75) = 4. NaN and infinities pass through
// unchanged, and callers test for them.
double RoundHalfEven(double x) {
  double r = std::round(x);
  if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
  return r;
}

// Nullopt when the rounded value lies beyond 64 bits of magnitude.
std::optional<Wide> WideOfReal(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  const double r = RoundHalfEven(x);
  const double magnitude = std::fabs(r);
  // Tested before the cast, since converting a double of 2^64 or more to a 64-bit unsigned integer
  // is undefined behaviour.
  if (magnitude >= 0x1p64) return std::nullopt;
  return Wide{r < 0, static_cast<std::uint64_t>(magnitude)};
}

// Rounds half to even like RoundHalfEven, but in integers, so no precision is lost. An amount of
// 2.5 stays at 2 because 2 is even; 3.5 goes to 4.
Wide WideOfCurrency(Currency c) {
  std::int64_t whole = c.Scaled / Currency::Scale;
  const std::int64_t rest = c.Scaled % Currency::Scale;
  const std::int64_t half = Currency::Scale / 2;
  // Taken from the scaled amount, not from the whole part, which is 0 for -0.7 and would lose the
  // direction; with it, -0.7 rounds to -1.
  const std::int64_t sign = c.Scaled < 0 ? -1 : 1;
  const std::int64_t restAbs = rest < 0 ? -rest : rest;
  if (restAbs > half || (restAbs == half && whole % 2 != 0)) whole += sign;
  return WideOf(whole);
}

// Blanks (U+0020) around the text are allowed by every text reading below.
StringView TrimBlanks(StringView s) {
  while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  return s;
}

// A sign and decimal digits only. Nullopt when the text is no such integer;
// Overflow when its magnitude needs more than 64 bits.
struct IntegerText {
  // Meaningless once Overflow is set, because the magnitude has wrapped by then.
  Wide Value;
  bool Overflow = false;
};

std::optional<IntegerText> ReadIntegerText(StringView s) {
  s = TrimBlanks(s);
  IntegerText result;
  if (!s.empty() && (s.front() == u'-' || s.front() == u'+')) {
    result.Value.Negative = s.front() == u'-';
    s.remove_prefix(1);
  }
  // Covers empty text, blanks alone and a lone sign.
  if (s.empty()) return std::nullopt;
  for (const Char c : s) {
    // The scan goes on after an overflow, so a long digit string with a stray character still
    // counts as no integer and can be tried as a real by the caller.
    if (c < u'0' || c > u'9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - u'0');
    // Tests whether Magnitude * 10 + digit would exceed the maximum without computing it. After
    // 1844674407370955161, a digit 5 gives exactly the largest UInt64 and passes; a digit 6 lowers
    // the quotient by one and sets Overflow.
    if (result.Value.Magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) result.Overflow = true;
    result.Value.Magnitude = result.Value.Magnitude * 10 + digit;
  }
  // Gives "-0" the same form as "0", so a negative Wide read from text always has a nonzero
  // magnitude.
  if (result.Value.Magnitude == 0) result.Value.Negative = false;
  return result;
}

Char DecimalSeparator() { return ov::FormatSettings::Process()->DecimalSeparator; }

std::optional<double> ReadLocaleFloat(StringView s) {
  return ov::ReadDecimalFloat(s, DecimalSeparator(), ov::DecimalBlanks::LeadingAndTrailing);
}

// The variant must hold text: any payload other than the two string types makes std::get throw
// std::bad_variant_access.
String TextOf(const Variant& v) {
  const auto& value = VariantAccess::Value(v);
  if (const auto* ansi = std::get_if<AnsiString>(&value)) return ov::AnsiToString(*ansi);
  return std::get<String>(value);
}

// The process's short date and, when there is a time, its long time.
String LocaleDateTimeText(TDateTime value) {
  // Fetched once, so the picture and the settings used to format it come from the same object.
  const auto settings = ov::FormatSettings::Process();
  String picture = settings->ShortDateFormat;
  if (value != std::trunc(value)) picture += u" " + settings->LongTimeFormat;
  return FormatDateTime(picture, value, *settings);
}

// A picture with the separators of Settings in place of "/" and ":".
String WithSeparators(String picture, const ov::FormatSettings& settings) {
  for (Char& c : picture) {
    if (c == u'/') c = settings.DateSeparator;
    if (c == u':') c = settings.TimeSeparator;
  }
  return picture;
}

// The process's short date, optionally followed by its long or short time, or
// a time alone.
std::optional<TDateTime> ReadLocaleDateTimeText(StringView text) {
  const auto settings = ov::FormatSettings::Process();
  const String dates[] = {WithSeparators(settings->ShortDateFormat, *settings)};
  const String times[] = {WithSeparators(settings->LongTimeFormat, *settings),
                          WithSeparators(settings->ShortTimeFormat, *settings)};
  // NaN is the fallback value and so the mark of failure. Zero could not serve, as it is a valid
  // date value, the one an Empty variant converts to.
  const TDateTime value =
      TovDateTime::StrToDateTimeExt(text, dates, times, std::numeric_limits<double>::quiet_NaN());
  if (std::isnan(value)) return std::nullopt;
  return value;
}

// --- The conversion table ----------------------------------------------------

Wide ToWide(const Variant& v, TVarType target) {
  const TVarType type = v.VarType();
  const auto& value = VariantAccess::Value(v);
  if (type == varEmpty) return {};
  if (IsIntegerCode(type)) return WideOf(std::get<std::int64_t>(value));
  if (type == varUInt64) return {false, std::get<std::uint64_t>(value)};
  if (const double* real = std::get_if<double>(&value)) {
    if (const auto w = WideOfReal(*real)) return *w;
    OverflowError(type, target);
  }
  if (type == varCurrency) return WideOfCurrency(std::get<Currency>(value));
  // True is -1, not 1, so it converts to Integer as -1 and overflows for unsigned targets such as
  // Byte.
  if (type == varBoolean) return std::get<bool>(value) ? Wide{true, 1} : Wide{};
  if (ov::IsTextVarType(type)) {
    const String text = TextOf(v);
    // Integer text is tried before real text to keep every digit: read as a double,
    // "9007199254740993" would become 9007199254740992. Text such as "2.5" fails here, is read as
    // a real below and rounds to 2.
    if (const auto integer = ReadIntegerText(text)) {
      if (integer->Overflow) OverflowError(type, target);
      return integer->Value;
    }
    if (const auto real = ReadLocaleFloat(text)) {
      if (const auto w = WideOfReal(*real)) return *w;
      OverflowError(type, target);
    }
  }
  CastError(type, target);
}

// ToWide limits magnitudes to 64 bits at most; this adds the target's own limits. Rounding comes
// first, so 255.4 fits a Byte, while 255.5 rounds to 256 and overflows.
Wide ToWideInRange(const Variant& v, TVarType target) {
  const Wide w = ToWide(v, target);
  if (!Fits(w, RangeOf(target))) OverflowError(v.VarType(), target);
  return w;
}

// Unlike in the integer and currency conversions, target matters here beyond the messages: varDate
// makes text be read as a date or time.
double ToDouble(const Variant& v, TVarType target) {
  const TVarType type = v.VarType();
  const auto& value = VariantAccess::Value(v);
  if (type == varEmpty) return 0;
  if (IsIntegerCode(type)) return static_cast<double>(std::get<std::int64_t>(value));
  if (type == varUInt64) return static_cast<double>(std::get<std::uint64_t>(value));
  if (const double* real = std::get_if<double>(&value)) return *real;
  if (type == varCurrency) return std::get<Currency>(value).ToDouble();
  if (type == varBoolean) return std::get<bool>(value) ? -1 : 0;
  if (ov::IsTextVarType(type)) {
    const String text = TextOf(v);
    // Date text that does not match ends in CastError; the decimal reader is not tried as a second
    // choice, so a plain number in text is not taken as a day count.
    if (target == varDate) {
      if (const auto date = ReadLocaleDateTimeText(text)) return *date;
    } else if (const auto real = ReadLocaleFloat(text)) {
      return *real;
    }
  }
  CastError(type, target);
}

// Narrows to float precision but returns a double, the payload type of varSingle. Infinities and
// NaN pass through; only finite values beyond the float range overflow.
double ToSingle(const Variant& v) {
  const double d = ToDouble(v, varSingle);
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) OverflowError(v.VarType(), varSingle);
  return static_cast<double>(static_cast<float>(d));
}

// Text and integers avoid the detour through double, so large amounts keep their last digits.
// Empty, Boolean, integer and error kinds fall through to ToWide.
Currency ToCurrency(const Variant& v) {
  const TVarType type = v.VarType();
  const auto& value = VariantAccess::Value(v);
  if (type == varCurrency) return std::get<Currency>(value);
  if (const double* real = std::get_if<double>(&value)) {
    const double scaled = RoundHalfEven(*real * static_cast<double>(Currency::Scale));
    // The bounds differ on purpose: -2^63 is a valid Int64, 2^63 is not, and casting a value
    // outside them would be undefined.
    if (!std::isfinite(scaled) || scaled < -0x1p63 || scaled >= 0x1p63) OverflowError(type, varCurrency);
    return Currency::FromScaled(static_cast<std::int64_t>(scaled));
  }
  if (ov::IsTextVarType(type)) {
    if (const auto c = ov::ReadDecimalCurrency(TextOf(v), DecimalSeparator(), ov::DecimalBlanks::LeadingAndTrailing))
      return *c;
    CastError(type, varCurrency);
  }
  const Wide w = ToWide(v, varCurrency);
  // The division truncates, so a magnitude up to kLimit times Scale stays within 64 signed bits
  // and the multiplication below cannot overflow.
  constexpr std::uint64_t kLimit = (std::uint64_t{1} << 63) / Currency::Scale;
  if (w.Magnitude > kLimit) OverflowError(type, varCurrency);
  return Currency::FromScaled(ToInt64(w) * Currency::Scale);
}

// Reals and currency are compared with zero directly instead of going through ToWide, which would
// round 0.3 to 0 and make it False.
bool ToBoolean(const Variant& v) {
  const TVarType type = v.VarType();
  const auto& value = VariantAccess::Value(v);
  if (type == varBoolean) return std::get<bool>(value);
  if (const double* real = std::get_if<double>(&value)) return *real != 0;
  if (type == varCurrency) return std::get<Currency>(value).Scaled != 0;
  // Refused explicitly, because ToWide at the end accepts error codes as integers.
  if (type == varError) CastError(type, varBoolean);
  if (ov::IsTextVarType(type)) {
    const String text = TextOf(v);
    const String word = ov::AsciiUpperCase(TrimBlanks(text));
    if (word == u"TRUE") return true;
    if (word == u"FALSE") return false;
    if (const auto real = ReadLocaleFloat(text)) return *real != 0;
    CastError(type, varBoolean);
  }
  // Left for integers and Empty, which gives False; Null, objects and arrays throw from ToWide.
  return ToWide(v, varBoolean).Magnitude != 0;
}

// Up to Precision significant digits, exponent form ("1.5E-10") below 1E-4
// and from 1E(Precision) on.
String GeneralFloatText(double x, int precision) {
  if (std::isnan(x)) return u"NAN";
  if (std::isinf(x)) return x < 0 ? u"-INF" : u"INF";
  if (x == 0) return u"0";
  std::array<char, 64> buffer{};
  // Scientific form has one digit before the point, so precision - 1 decimals give precision
  // significant digits. The sign is handled separately through fabs, and to_chars ignores the C
  // locale, so the point is a '.' to strip.
  const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(x),
                               std::chars_format::scientific, precision - 1);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(r.ptr - buffer.data()));
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  const std::string_view exponentText = text.substr(e + 1);
  // from_chars accepts a minus sign but not a plus, so a '+' has to be skipped.
  std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
                  exponentText.data() + exponentText.size(), exponent);
  const Char separator = DecimalSeparator();
  String out;
  if (x < 0) out.push_back(u'-');
  // The exponent is the one after rounding: 9999999.9 at 7 digits becomes 1.000000e+07, and 7 >= 7
  // selects the exponent form "1E7".
  if (exponent < -4 || exponent >= precision) {
    out.push_back(static_cast<Char>(digits[0]));
    if (digits.size() > 1) {
      out.push_back(separator);
      for (std::size_t i = 1; i < digits.size(); ++i) out.push_back(static_cast<Char>(digits[i]));
    }
    out.push_back(u'E');
    out += ov::IntToStr(exponent);
    return out;
  }
  if (exponent < 0) {
    out += u"0";
    out.push_back(separator);
    // Zeros between the separator and the first digit: 0.00015 has digits "15" and exponent -4, so
    // three zeros give "0.00015".
    out.append(static_cast<std::size_t>(-exponent - 1), u'0');
    for (const char c : digits) out.push_back(static_cast<Char>(c));
    return out;
  }
  const auto integerDigits = static_cast<std::size_t>(exponent + 1);
  // Puts back trailing zeros that were stripped but belong to the integer part: 1200 arrives as
  // "12" with exponent 3 and is padded to four digits.
  if (digits.size() < integerDigits) digits.append(integerDigits - digits.size(), '0');
  for (std::size_t i = 0; i < integerDigits; ++i) out.push_back(static_cast<Char>(digits[i]));
  if (digits.size() > integerDigits) {
    out.push_back(separator);
    for (std::size_t i = integerDigits; i < digits.size(); ++i) out.push_back(static_cast<Char>(digits[i]));
  }
  return out;
}

String CurrencyText(Currency c) {
  const bool negative = c.Scaled < 0;
  // Unsigned negation, so the lowest Int64 amount also has a magnitude. Dividing by Scale brings
  // it back into IntToStr's signed range.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(c.Scaled) : static_cast<std::uint64_t>(c.Scaled);
  String out = negative ? u"-" : u"";
  out += ov::IntToStr(static_cast<std::int64_t>(magnitude / Currency::Scale));
  std::uint64_t fraction = magnitude % Currency::Scale;
  // Being nonzero guarantees a digit other than '0', which stops the trimming loop. A fraction of
  // 500 is written with leading zeros as "0500" and trimmed to "05". The four passes must match
  // the decimals implied by Currency::Scale.
  if (fraction != 0) {
    String digits;
    for (int i = 0; i < 4; ++i) {
      digits.insert(digits.begin(), static_cast<Char>(u'0' + fraction % 10));
      fraction /= 10;
    }
    while (digits.back() == u'0') digits.pop_back();
    out.push_back(DecimalSeparator());
    out += digits;
  }
  return out;
}

// Here target serves only the error message. Null, error codes, objects and arrays have no text
// form and throw.
String ToText(const Variant& v, TVarType target) {
  const TVarType type = v.VarType();
  const auto& value = VariantAccess::Value(v);
  if (type == varEmpty) return String();
  if (ov::IsTextVarType(type)) return TextOf(v);
  if (ov::IsIntegerVarType(type)) return ov::IntToStr(std::get<std::int64_t>(value));
  if (type == varUInt64) {
    const AnsiString digits = std::to_string(std::get<std::uint64_t>(value));
    return String(digits.begin(), digits.end());
  }
  // Single and Double share a double payload, so the type code decides the digits: 7 hides the
  // noise that widening a float adds, 15 is what a double holds reliably.
  if (type == varSingle) return GeneralFloatText(std::get<double>(value), 7);
  if (type == varDouble) return GeneralFloatText(std::get<double>(value), 15);
  if (type == varCurrency) return CurrencyText(std::get<Currency>(value));
  if (type == varDate) {
    try {
      return LocaleDateTimeText(std::get<double>(value));
    } catch (const EConvertError&) {
      CastError(type, target);
    }
  }
  if (type == varBoolean) return std::get<bool>(value) ? u"True" : u"False";
  CastError(type, target);
}

}  // namespace

// --- Construction ---------------------------------------------------------------

Variant Variant::Null() noexcept { return Variant(varNull, Payload()); }

Variant Variant::FromDateTime(TDateTime value) noexcept {
  return Variant(varDate, Payload(std::in_place_type<double>, value));
}

Variant Variant::FromOleStr(StringView value) { return Variant(varOleStr, Payload(std::in_place_type<String>, value)); }

Variant Variant::FromAnsiString(AnsiStringView value) {
  return Variant(varString, Payload(std::in_place_type<AnsiString>, value));
}

Variant Variant::FromError(std::int32_t code) noexcept {
  return Variant(varError, Payload(std::in_place_type<std::int64_t>, code));
}

// Stores the bare pointer without taking ownership, so the object must live as long as it is used
// through the variant.
Variant Variant::FromObject(TObject* object) noexcept {
  return Variant(varUnknown, Payload(std::in_place_type<TObject*>, object));
}

// The element type goes only into the type code; the items are neither converted nor checked
// against it. The data becomes const behind a shared_ptr, so copying the payload shares the items
// instead of duplicating them.
Variant Variant::Array(TVarType elementType, std::int32_t lowBound, std::vector<Variant> items) {
  auto data = std::make_shared<ArrayData>();
  data->LowBound = lowBound;
  data->Items = std::move(items);
  return Variant(static_cast<TVarType>(varArray | (elementType & varTypeMask)),
                 Payload(std::in_place_type<std::shared_ptr<const ArrayData>>, std::move(data)));
}

// Keeps the address of target, which must stay alive and in place while the reference is in use.
Variant Variant::ByRef(Variant& target) noexcept {
  return Variant(kVariantRef, Payload(std::in_place_type<Variant*>, &target));
}

// Follows chains of references to the first variant that is not one. A chain must not lead back to
// itself, or the loop would not end.
const Variant& Variant::Dereference() const noexcept {
  const Variant* v = this;
  while (v->FType == kVariantRef) v = std::get<Variant*>(v->FValue);
  return *v;
}

// --- Conversions ------------------------------------------------------------------

std::int32_t Variant::AsInteger() const {
  return static_cast<std::int32_t>(ToInt64(ToWideInRange(Dereference(), varInteger)));
}

std::int64_t Variant::AsInt64() const { return ToInt64(ToWideInRange(Dereference(), varInt64)); }

// The range check lets no negative value through, so the magnitude alone is the result.
std::uint64_t Variant::AsUInt64() const { return ToWideInRange(Dereference(), varUInt64).Magnitude; }

double Variant::AsDouble() const { return ToDouble(Dereference(), varDouble); }

Currency Variant::AsCurrency() const { return ToCurrency(Dereference()); }

TDateTime Variant::AsDateTime() const { return ToDouble(Dereference(), varDate); }

bool Variant::AsBoolean() const { return ToBoolean(Dereference()); }

String Variant::AsString() const { return ToText(Dereference(), varUString); }

AnsiString Variant::AsAnsiString() const {
  const Variant& v = Dereference();
  // Returned directly, so ANSI text does not make the trip through Unicode and back.
  if (v.FType == varString) return std::get<AnsiString>(v.FValue);
  return ov::StringToAnsi(ToText(v, varString));
}

TObject* Variant::AsObject() const {
  const Variant& v = Dereference();
  if (v.FType != varUnknown) CastError(v.FType, varUnknown);
  return std::get<TObject*>(v.FValue);
}

Variant Variant::VarAsType(TVarType target) const {
  const Variant& v = Dereference();
  // Comes before the target switch, so arrays and objects can be asked for their own type, though
  // the default branch rejects them as targets. The result is a copy of the dereferenced variant,
  // not of the reference.
  if (target == v.FType) return v;
  if (ov::IsIntegerVarType(target))
    return Variant(target, Payload(std::in_place_type<std::int64_t>, ToInt64(ToWideInRange(v, target))));
  switch (target) {
    case varEmpty: return Variant();
    // Empty and Null as targets discard the value and accept any source.
    case varNull: return Null();
    case varUInt64: return Variant(target, Payload(std::in_place_type<std::uint64_t>, ToWideInRange(v, target).Magnitude));
    case varSingle: return Variant(varSingle, Payload(std::in_place_type<double>, ToSingle(v)));
    case varDouble: return Variant(ToDouble(v, varDouble));
    case varCurrency: return Variant(ToCurrency(v));
    // Dates and doubles have the same payload type; FromDateTime is what sets the varDate code.
    case varDate: return FromDateTime(ToDouble(v, varDate));
    case varBoolean: return Variant(ToBoolean(v));
    case varOleStr: return FromOleStr(ToText(v, varOleStr));
    case varString: return FromAnsiString(v.AsAnsiString());
    case varUString: return Variant(ToText(v, varUString));
    default: CastError(v.FType, target);
  }
}

// --- Arrays -------------------------------------------------------------------------

const Variant::ArrayData& Variant::Items() const {
  const Variant& v = Dereference();
  const auto* data = std::get_if<std::shared_ptr<const ArrayData>>(&v.FValue);
  if (data == nullptr) throw EVariantError(u"Variant is not an array");
  return **data;
}

int Variant::ArrayDimCount() const noexcept { return Dereference().IsArray() ? 1 : 0; }

std::int32_t Variant::ArrayLowBound() const { return Items().LowBound; }

std::int32_t Variant::ArrayHighBound() const {
  const ArrayData& data = Items();
  // Computed in 64 bits so the sum cannot overflow midway. An empty array ends one below its
  // start: low bound 1 with no items gives 0.
  return static_cast<std::int32_t>(data.LowBound + static_cast<std::int64_t>(data.Items.size()) - 1);
}

const Variant& Variant::ArrayItem(std::int32_t index) const {
  const ArrayData& data = Items();
  // Widened before subtracting, since a large index minus a negative low bound can exceed 32 bits.
  // With low bound 1, index 3 is offset 2.
  const std::int64_t offset = static_cast<std::int64_t>(index) - data.LowBound;
  if (offset < 0 || offset >= static_cast<std::int64_t>(data.Items.size()))
    throw EVariantError(u"Variant or safe array index out of bounds");
  return data.Items[static_cast<std::size_t>(offset)];
}

// The span does not own the items, so the array's data must be kept alive by a variant for as long
// as it is used.
std::span<const Variant> Variant::ArrayItems() const { return Items().Items; }

// Strict comparison without conversion or dereferencing: Integer 1 differs from Int64 1, and two
// references are equal only if they point to the same variant.
bool operator==(const Variant& a, const Variant& b) {
  if (a.FType != b.FType) return false;
  const auto* arrayA = std::get_if<std::shared_ptr<const Variant::ArrayData>>(&a.FValue);
  const auto* arrayB = std::get_if<std::shared_ptr<const Variant::ArrayData>>(&b.FValue);
  // Comparing the payloads would compare the shared pointers, making equal arrays built separately
  // differ. Bounds and items are compared instead, and nested variants come back through this
  // operator.
  if (arrayA != nullptr && arrayB != nullptr)
    return (*arrayA)->LowBound == (*arrayB)->LowBound && (*arrayA)->Items == (*arrayB)->Items;
  return a.FValue == b.FValue;
}
