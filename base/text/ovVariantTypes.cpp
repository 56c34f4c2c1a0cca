/*
 * Turns Variants into texts and JSON values and back, and reads loosely typed values as numbers,
 * booleans, dates or objects. Text meant for a number goes through one lenient reader that takes
 * the longest numeric prefix, while most other kinds are left to the Variant's own strict
 * conversions. The canonical text form is written by one helper for both date styles and read back
 * by the StrToVarExt overloads. On the JSON side, BsonType first classifies a value by its shape,
 * and the conversion to a Variant relies on that verdict when it unpacks the payload. The
 * canonical and BSON conversions turn a conversion error into an empty text or null, whereas the
 * VarTo readers let it reach the caller. The file keeps no state of its own.
 */
#include "base/text/ovVariantTypes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/system/ovDateTime.h"
#include "base/text/ovConversion.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"
#include "base/text/ovStrToFloatConverter.h"

namespace {

using Json = TgoBsonValue;

constexpr std::int64_t kMSecsPerDay = 86400000;
// 1970-01-01 00:00 as a date-time value.
constexpr std::int64_t kUnixDateDelta = 25569;
// 0001-01-01 and 9999-12-31 as date-time values.
constexpr std::int64_t kMinDateTimeDay = -693593;
constexpr std::int64_t kMaxDateTimeDay = 2958465;

// Single, double, currency and date: a number with a fraction.
bool IsRealOrDate(TVarType type) { return ov::IsRealVarType(type) || type == varDate; }

// The lenient reading: the first "," becomes "."; then blanks, a sign,
// digits, "." and digits, an exponent, as far as they go. Exact holds the
// value of a prefix without "." and exponent that fits 64 bits.
struct LenientNumber {
  // Stays 0 when the text has no digits, so "abc" and "" read as zero, not as an error.
  double Real = 0;
  std::optional<std::int64_t> Exact;
};

// Reads "12,5 kg" as 12.5. Only the first comma is replaced, so a thousands separator ends the
// number early: "1,234.5" becomes "1.234.5" and reads as 1.234.
LenientNumber ReadLenient(StringView text) {
  String s(text);
  if (const std::size_t comma = s.find(u','); comma != String::npos) s[comma] = u'.';
  std::size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  const std::size_t start = i;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) ++i;
  const auto isDigit = [&](std::size_t k) { return k < s.size() && s[k] >= u'0' && s[k] <= u'9'; };
  std::size_t digits = 0;
  while (isDigit(i)) ++i, ++digits;
  bool integral = true;
  // A point counts only with a digit on at least one side: ".5" and "5." are numbers, while a lone
  // "." leaves the digit count at 0 and the result at zero.
  if (i < s.size() && s[i] == u'.') {
    std::size_t fraction = 0;
    std::size_t k = i + 1;
    while (isDigit(k)) ++k, ++fraction;
    if (digits + fraction > 0) {
      i = k;
      digits += fraction;
      integral = false;
    }
  }
  LenientNumber result;
  if (digits == 0) return result;
  // The exponent is taken only when a digit follows it. "3em" therefore stays the integer 3 with
  // an exact value, while "1e3" becomes 1000 through the double alone.
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    std::size_t k = i + 1;
    if (k < s.size() && (s[k] == u'-' || s[k] == u'+')) ++k;
    if (isDigit(k)) {
      while (isDigit(k)) ++k;
      i = k;
      integral = false;
    }
  }
  const StringView number = StringView(s).substr(start, i - start);
  // A number too large for a double becomes an infinity of its sign. TolerantInteger then gets an
  // overflow from the range check, and VarToFloat hands the infinity on.
  if (const auto value = ov::ReadDecimalFloat(number, u'.', ov::DecimalBlanks::Leading)) {
    result.Real = *value;
  } else {
    // The prefix is well formed, so only its size can fail it.
    result.Real = number.front() == u'-' ? -HUGE_VAL : HUGE_VAL;
  }
  // Whole numbers are read a second time as integers because a double holds only 53 bits:
  // 9007199254740993 would come back as 9007199254740992. Beyond 64 bits Exact stays empty and
  // Real has to serve.
  if (integral) {
    std::string ascii(number.begin(), number.end());
    // std::from_chars accepts a minus sign but no plus sign, so "+5" would fail without this.
    if (!ascii.empty() && ascii.front() == '+') ascii.erase(0, 1);
    std::int64_t exact = 0;
    const auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), exact);
    if (r.ec == std::errc() && r.ptr == ascii.data() + ascii.size()) result.Exact = exact;
  }
  return result;
}

// VarToInteger and VarToInt64: T is std::int32_t or std::int64_t. Reals and
// lenient numbers round half to even; every result goes through the
// Variant's range check, so a value beyond T raises an overflow instead of
// losing its high bits.
template <typename T>
T TolerantInteger(const Variant& v) {
  // Wrapping the number in a Variant again is what brings in the rounding and the overflow check:
  // 2.5 gives 2, 3.5 gives 4, and 3000000000 raises for a 32-bit T.
  const auto inRange = [](const Variant& x) -> T {
    if constexpr (sizeof(T) == 4) {
      return x.AsInteger();
    } else {
      return x.AsInt64();
    }
  };
  // The code is taken without following references. A reference to another Variant matches none of
  // the tests below and ends in the strict conversion on the last line, which does follow it.
  const TVarType type = v.VarType();
  if (IsRealOrDate(type)) return inRange(Variant(v.AsDouble()));
  if (ov::IsTextVarType(type)) {
    const LenientNumber number = ReadLenient(v.AsString());
    // The exact integer goes first so that long integer texts never pass through a double.
    return number.Exact ? inRange(Variant(*number.Exact)) : inRange(Variant(number.Real));
  }
  // These kinds would raise in the strict conversion; here they count as zero.
  if (type == varDispatch || type == varUnknown || type == varNull) return 0;
  // The strict conversion gives -1 for true; callers of the tolerant readers get 1.
  if (type == varBoolean) return v.AsBoolean() ? 1 : 0;
  return inRange(v);
}

bool RoundsToNonZero(double x) {
  if (std::isnan(x)) return Variant(x).AsInteger() != 0;  // raises
  return std::fabs(x) > 0.5;
}

// "yyyy-mm-dd", "hh:nn:ss" alone or both, with "-" and ":" whatever the
// locale's separators are.
String StoredDateText(TDateTime value) {
  // A value equal to its whole part has no time, and a whole part of 0 means a time without a day.
  // So 45000.0 is written as "2023-03-15", 0.25 as "06:00:00", and 45000.25 needs the form with
  // both parts.
  const double whole = std::trunc(value);
  if (value == whole || whole == 0) return TovDateTime::DateTimeToISO8601Str(value);
  return TovDateTime::DateTimeToISOStr(value);
}

// The two forms part only for dates that have both a day and a time; all other values are written
// alike.
enum class DateForm { Stored, Json };

// Chooses the writer by the value's type code. Codes without a branch of their own, such as
// UInt64, texts and references, go through VarToStr.
String CanonicalText(const Variant& value, DateForm form) {
  try {
    const TVarType type = value.VarType();
    if (type == varEmpty || type == varNull) return String();
    if (ov::IsIntegerVarType(type)) return ov::AnsiToString(TovConversion::IntToStr(value.AsInt64()));
    if (ov::IsRealVarType(type)) return ov::AnsiToString(TovConversion::FloatToStr(value));
    if (type == varDate) {
      const TDateTime date = value.AsDateTime();
      return form == DateForm::Stored ? StoredDateText(date) : TovDateTime::DateTimeToISO8601Str(date);
    }
    if (type == varBoolean) return TovConversion::BoolToStr(value.AsBoolean());
    return TovVariantTypes::VarToStr(value);
  } catch (const Exception&) {
    // A value that has no text, such as an array, gives the same empty text as null, so a caller
    // can't tell the two apart.
    return String();
  }
}

// Count digits at At as a number; -1 when any of them is no digit.
int FixedDigits(StringView text, std::size_t at, std::size_t count) {
  // The range must lie inside the text, as no bounds are checked here; ReadStoredDate fixes the
  // length before any call.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return -1;
    value = value * 10 + (text[i] - u'0');
  }
  return value;
}

// Needs at least 10 characters. A day that doesn't exist, such as 2023-02-30, gives false, which
// sends the text on to the general reader.
bool ReadStoredDay(StringView text, TDateTime& value) {
  if (text[4] != u'-' || text[7] != u'-') return false;
  const int year = FixedDigits(text, 0, 4), month = FixedDigits(text, 5, 2), day = FixedDigits(text, 8, 2);
  return year >= 0 && month >= 0 && day >= 0 && TryEncodeDate(year, month, day, value);
}

// Needs at least 8 characters. The stored form has no milliseconds, hence the 0.
bool ReadStoredTime(StringView text, TDateTime& value) {
  if (text[2] != u':' || text[5] != u':') return false;
  const int hour = FixedDigits(text, 0, 2), min = FixedDigits(text, 3, 2), sec = FixedDigits(text, 6, 2);
  return hour >= 0 && min >= 0 && sec >= 0 && TryEncodeTime(hour, min, sec, 0, value);
}

// A text exactly in a form StoredDateText writes, naming a day and time that
// exist: read directly, as the general reader's first pictures read it, but
// without its trimming, settings and picture lists. Anything else is left to
// that reader.
bool ReadStoredDate(StringView text, TDateTime& value) {
  // The length alone picks the form: 8 for a time, 10 for a day, and 19 for a day, one blank and a
  // time. This is also what keeps the fixed positions in the helpers within the text.
  switch (text.size()) {
    case 8: return ReadStoredTime(text, value);
    case 10: return ReadStoredDay(text, value);
    case 19: {
      // Both halves are read separately because the sign of the day decides how they combine:
      // "1899-12-29 06:00:00" has day -1 and time 0.25 and gives -1.25, not -0.75.
      TDateTime day = 0, time = 0;
      if (text[10] != u' ' || !ReadStoredDay(text.substr(0, 10), day) || !ReadStoredTime(text.substr(11), time)) {
        return false;
      }
      // Before 1899-12-30 the day counts down and the time forward.
      value = day < 0 ? day - time : day + time;
      return true;
    }
    default: return false;
  }
}

// The date reading of the canonical form: a time-stamp text, else a date and
// time by the stored pictures and those of the process.
Variant ReadCanonicalDate(StringView text) {
  // Zero doubles as "nothing read yet", so a time-stamp text that yields 0 is tried against the
  // pictures as well.
  TDateTime value = 0;
  if (ReadStoredDate(text, value)) return Variant::FromDateTime(value);
  if (text.find_first_of(u"#h") != StringView::npos) value = TovDateTime::TimeStampStrToDateTime(text);
  if (value == 0) {
    const auto settings = ov::FormatSettings::Process();
    // The stored pictures stand before those of the process, so that canonical texts are tried in
    // their own form first, whatever the locale.
    const String dates[] = {u"yyyy-mm-dd", TovDateTime::ShortDateFormat(), u"dd.mm.yyyy"};
    const String times[] = {u"hh:nn:ss", settings->LongTimeFormat};
    value = TovDateTime::StrToDateTimeExt(text, dates, times, 0.0);
  }
  return Variant::FromDateTime(value);
}

// Milliseconds since 1970-01-01 00:00 of a date-time value taken as it is.
std::int64_t UnixMilliseconds(TDateTime value) {
  // The stamp counts days with 0001-01-01 as day 1, and 693594 brings that back to the day number
  // of a date-time value. For 25569.5 the stamp has day 719163 and 43200000 ms, so the days come
  // to 0 and the result is 43200000. No time zone is applied.
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  const std::int64_t days = static_cast<std::int64_t>(stamp.Date) - 693594 - kUnixDateDelta;
  return days * kMSecsPerDay + stamp.Time;
}

// The inverse of UnixMilliseconds; nullopt for a day outside the years 1 to 9999.
std::optional<TDateTime> FromUnixMilliseconds(std::int64_t ms) {
  std::int64_t days = ms / kMSecsPerDay;
  std::int64_t time = ms % kMSecsPerDay;
  // Division truncates toward zero, so times before 1970 need a step back: -1 gives day 0 and -1
  // ms, which becomes day -1 and 86399999 ms.
  if (time < 0) {
    time += kMSecsPerDay;
    --days;
  }
  days += kUnixDateDelta;
  if (days < kMinDateTimeDay || days > kMaxDateTimeDay) return std::nullopt;
  const double fraction = static_cast<double>(time) / static_cast<double>(kMSecsPerDay);
  const auto whole = static_cast<double>(days);
  // Below day 0 the time is subtracted, since a negative date-time value carries its time of day
  // as a distance from the whole day: day -1 at 06:00 is -1.25.
  return days < 0 ? whole - fraction : whole + fraction;
}

// --- Extended JSON kinds -------------------------------------------------------

bool IsHexText(const std::string& s, std::size_t length) {
  return s.size() == length && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A JSON integer that fits 64 signed bits; nullopt for others, which
// get<std::int64_t> would wrap (18446744073709551615 into -1).
std::optional<std::int64_t> ExactInt64(const Json& j) {
  if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  // The library's is_number_integer also holds for unsigned numbers, so those that passed the test
  // above are returned here. A float such as 5.0 gives nullopt.
  if (j.is_number_integer()) return j.get<std::int64_t>();
  return std::nullopt;
}

// Takes a JSON integer or a text that is an integer from end to end; "", "+5" and "12 " give
// nullopt.
std::optional<std::int64_t> IntegerFromText(const Json& j) {
  if (j.is_number_integer()) return ExactInt64(j);
  if (!j.is_string()) return std::nullopt;
  const auto& s = j.get_ref<const std::string&>();
  std::int64_t value = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// Accepts both {"$date": {"$numberLong": "0"}} and {"$date": 0}. The caller must have made sure
// that the key exists, as at() throws otherwise.
std::optional<std::int64_t> DateMilliseconds(const Json& j) {
  const Json& date = j.at("$date");
  if (date.is_object() && date.size() == 1 && date.contains("$numberLong")) return IntegerFromText(date["$numberLong"]);
  return ExactInt64(date);
}

bool IsUInt32(const Json& j) {
  const auto v = ExactInt64(j);
  return v && *v >= 0 && *v <= std::numeric_limits<std::uint32_t>::max();
}

// Recognises an extended JSON wrapper only when key and payload both fit; anything else remains an
// ordinary document. BsonToVariant reads the payloads without testing them again, so loosening a
// check here means adding one there.
TgoBsonType WrapperType(const Json& j) {
  if (j.size() == 2 && j.contains("$code") && j.contains("$scope") && j["$scope"].is_object())
    return TgoBsonType::JavaScriptWithScope;
  // Also turns away the empty object, for which begin() below would have no member to read.
  if (j.size() != 1) return TgoBsonType::Document;
  const std::string& key = j.begin().key();
  const Json& value = j.begin().value();
  if (key == "$oid" && value.is_string() && IsHexText(value.get_ref<const std::string&>(), 24))
    return TgoBsonType::ObjectId;
  if (key == "$date" && DateMilliseconds(j)) return TgoBsonType::DateTime;
  if (key == "$timestamp" && value.is_object() && value.size() == 2 && value.contains("t") && value.contains("i") &&
      IsUInt32(value["t"]) && IsUInt32(value["i"]))
    return TgoBsonType::Timestamp;
  // A number outside 32 bits, such as "2147483648", makes this a document; it isn't promoted to
  // Int64.
  if (key == "$numberInt") {
    const auto v = IntegerFromText(value);
    if (v && *v >= std::numeric_limits<std::int32_t>::min() && *v <= std::numeric_limits<std::int32_t>::max())
      return TgoBsonType::Int32;
  }
  if (key == "$numberLong" && IntegerFromText(value)) return TgoBsonType::Int64;
  if (key == "$undefined") return TgoBsonType::Undefined;
  if (key == "$minKey") return TgoBsonType::MinKey;
  if (key == "$maxKey") return TgoBsonType::MaxKey;
  if (key == "$regularExpression" && value.is_object()) return TgoBsonType::RegularExpression;
  if (key == "$code" && value.is_string()) return TgoBsonType::JavaScript;
  if (key == "$symbol" && value.is_string()) return TgoBsonType::Symbol;
  return TgoBsonType::Document;
}

// The JSON value decides the resulting kind; varType matters only for a string that is to become a
// date. Arrays, documents and the kinds without a case give null. May throw, which
// BsonValueToVariantByRef catches.
Variant BsonToVariant(const Json& value, TVarType varType) {
  switch (ov::BsonType(value)) {
    case TgoBsonType::Double: return Variant(value.get<double>());
    case TgoBsonType::String: {
      const String text = ov::Utf8ToString(value.get_ref<const std::string&>());
      if (varType == varDate) return Variant::FromDateTime(TovDateTime::ISO8601ToDateTime(text, false));
      return Variant(text);
    }
    // Becomes an array of bytes with low bound 0; empty binary data gives an array without items.
    case TgoBsonType::Binary: {
      const auto& bytes = value.get_binary();
      std::vector<Variant> items;
      items.reserve(bytes.size());
      for (const std::uint8_t b : bytes) items.emplace_back(b);
      return Variant::Array(varByte, 0, std::move(items));
    }
    case TgoBsonType::ObjectId: {
      std::string hex = value["$oid"].get<std::string>();
      // Both letter cases pass the classification, so lowering them gives one id one text,
      // matching what BsonObjectId writes.
      std::transform(hex.begin(), hex.end(), hex.begin(),
                     [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
      return Variant(ov::Ascii(hex));
    }
    case TgoBsonType::Boolean: return Variant(value.get<bool>());
    case TgoBsonType::DateTime: {
      // The inner optional can be dereferenced because BsonType reports a date only when the
      // milliseconds are readable. A date outside the supported years becomes null.
      if (const auto date = FromUnixMilliseconds(*DateMilliseconds(value))) return Variant::FromDateTime(*date);
      return Variant::Null();
    }
    case TgoBsonType::Int32:
      if (value.is_object()) return Variant(static_cast<std::int32_t>(*IntegerFromText(value["$numberInt"])));
      return Variant(value.get<std::int32_t>());
    case TgoBsonType::Timestamp:
      // Only the seconds survive; the increment is dropped. The checked conversion raises above
      // 2147483647 instead of wrapping to a negative number.
      return Variant(value["$timestamp"]["t"].get<std::uint32_t>()).VarAsType(varInteger);
    case TgoBsonType::Int64:
      if (value.is_object()) return Variant(*IntegerFromText(value["$numberLong"]));
      // BsonType also reports Int64 for unsigned numbers above the signed range; those have no
      // exact value and become null.
      if (const auto v = ExactInt64(value)) return Variant(*v);
      return Variant::Null();
    default: return Variant::Null();
  }
}

}  // namespace

// --- BSON helpers -------------------------------------------------------------

namespace ov {

// Plain integers are classed by value, not by how they were stored: 2147483647 is Int32 and
// 2147483648 is Int64. Signed and unsigned need separate cases because the library keeps them as
// different types.
TgoBsonType BsonType(const TgoBsonValue& value) noexcept {
  try {
    switch (value.type()) {
      case Json::value_t::boolean: return TgoBsonType::Boolean;
      case Json::value_t::number_float: return TgoBsonType::Double;
      case Json::value_t::number_integer: {
        const auto v = value.get<std::int64_t>();
        const bool fits = v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
        return fits ? TgoBsonType::Int32 : TgoBsonType::Int64;
      }
      case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                   ? TgoBsonType::Int32
                   : TgoBsonType::Int64;
      case Json::value_t::string: return TgoBsonType::String;
      case Json::value_t::binary: return TgoBsonType::Binary;
      case Json::value_t::array: return TgoBsonType::Array;
      case Json::value_t::object: return WrapperType(value);
      default: return TgoBsonType::Null;
    }
  } catch (const std::exception&) {
    // Looking into a wrapper can throw, and an exception leaving a noexcept function would end the
    // program.
    return TgoBsonType::Document;
  }
}

TgoBsonValue BsonDateTime(std::int64_t millisecondsSinceEpoch) {
  // The double braces matter: the library makes an object from a list of pairs that start with a
  // string, but an array from a plain list of two values.
  return Json{{"$date", Json{{"$numberLong", std::to_string(millisecondsSinceEpoch)}}}};
}

// The fixed extent of 12 bytes guarantees the 24 digits that WrapperType asks for. Each byte gives
// its high half first: 0xAF becomes "af".
TgoBsonValue BsonObjectId(std::span<const std::uint8_t, 12> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t b : bytes) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0x0F]);
  }
  return Json{{"$oid", hex}};
}

TgoBsonValue BsonTimestamp(std::uint32_t seconds, std::uint32_t increment) {
  return Json{{"$timestamp", Json{{"t", seconds}, {"i", increment}}}};
}

}  // namespace ov

// --- Kind tests -------------------------------------------------------------------

TVarType TovVariantTypes::GetVarType(const Variant& Value) noexcept { return Value.VarType(); }

// Like the other kind tests on a Variant's own code, this doesn't follow references; VarIsType
// does.
bool TovVariantTypes::IsStringVariant(const Variant& myVar) noexcept {
  const TVarType type = myVar.VarType();
  return ov::IsTextVarType(type) || type == varStrArg || type == varUStrArg;
}

bool TovVariantTypes::IsNumericVariant(const Variant& myVar) noexcept {
  const TVarType type = myVar.VarType();
  return ov::IsIntegerVarType(type) || type == varUInt64;
}

// Includes dates, unlike IsMathVarType and IsFloatVariant.
bool TovVariantTypes::IsMathVariant(const Variant& myVar) noexcept {
  return IsNumericVariant(myVar) || IsRealOrDate(myVar.VarType());
}

bool TovVariantTypes::IsFloatVariant(const Variant& myVar) noexcept { return ov::IsRealVarType(myVar.VarType()); }

bool TovVariantTypes::IsArrayVariant(const Variant& V) noexcept { return V.IsArray(); }

bool TovVariantTypes::IsBooleanVariant(const Variant& myVar) noexcept { return myVar.VarType() == varBoolean; }

bool TovVariantTypes::IsDateVariant(const Variant& myVar) noexcept { return myVar.VarType() == varDate; }

// Covers codes 2 to 6 and 16 to 21, which leaves out date (7) and boolean (11).
bool TovVariantTypes::IsMathVarType(TVarType VarType) noexcept {
  return (VarType >= varSmallint && VarType <= varCurrency) || (VarType >= varShortInt && VarType <= varUInt64);
}

// Compares the whole code, flags included: an array of bytes is 0x2011 and doesn't match varByte.
// An empty list gives false.
bool TovVariantTypes::VarIsType(const Variant& V, std::span<const std::int32_t> AVarTypes) noexcept {
  const TVarType type = V.Dereference().VarType();
  return std::find(AVarTypes.begin(), AVarTypes.end(), static_cast<std::int32_t>(type)) != AVarTypes.end();
}

bool TovVariantTypes::VarIsInitial(const Variant& myVar) noexcept { return myVar.IsEmpty() || myVar.IsNull(); }

// --- Tolerant conversions ------------------------------------------------------------

String TovVariantTypes::VarToStr(const Variant& V) {
  const Variant& v = V.Dereference();
  // Null has no text conversion and would raise below. Arrays and objects still do.
  if (VarIsInitial(v)) return String();
  return v.AsString();
}

std::int32_t TovVariantTypes::VarToInteger(const Variant& V) { return TolerantInteger<std::int32_t>(V); }

// Converted in 64 bits throughout, integer texts exactly: a 32-bit step would
// cut large values.
std::int64_t TovVariantTypes::VarToInt64(const Variant& V) { return TolerantInteger<std::int64_t>(V); }

// An object reference gives 0 here, not its address; VarToObject is the way to get the object.
std::intptr_t TovVariantTypes::VarToIntObject(const Variant& V) {
  return static_cast<std::intptr_t>(VarToInt64(V));
}

TObject* TovVariantTypes::VarToObject(const Variant& V) noexcept {
  // Only an object Variant holds an object: an integer is never taken for an
  // address.
  const Variant& v = V.Dereference();
  // AsObject raises for every other kind, so the test must come first to keep this function
  // noexcept.
  return v.VarType() == varUnknown ? v.AsObject() : nullptr;
}

Variant TovVariantTypes::ObjectToVar(TObject* Obj) noexcept { return Variant::FromObject(Obj); }

// Follows the same tolerant rules as TolerantInteger but without rounding: "12,5" gives 12.5, null
// and objects 0, true 1.
double TovVariantTypes::VarToFloat(const Variant& V) {
  const TVarType type = V.VarType();
  if (ov::IsTextVarType(type)) return ReadLenient(V.AsString()).Real;
  if (type == varDispatch || type == varUnknown || type == varNull) return 0;
  if (type == varBoolean) return V.AsBoolean() ? 1 : 0;
  return V.AsDouble();
}

bool TovVariantTypes::VarToBoolean(const Variant& V) {
  const TVarType type = V.VarType();
  // "True" and the other yes-words count, not only numbers.
  if (ov::IsTextVarType(type)) {
    const String text = V.AsString();
    // The word test comes first; otherwise the leading number decides, so "2 pieces" is true.
    return TovConversion::StrToBool(text) || RoundsToNonZero(ReadLenient(text).Real);
  }
  if (type == varBoolean) return V.AsBoolean();
  // Judged on the whole value: 2^32 is not false.
  if (IsNumericVariant(V)) return V.AsDouble() != 0;
  if (IsRealOrDate(type)) return RoundsToNonZero(V.AsDouble());
  // Left for the remaining kinds: empty, null and objects give 0 and so false, while an array
  // raises.
  return VarToInteger(V) != 0;
}

// Strict, unlike its neighbours: null and unreadable text raise.
TDateTime TovVariantTypes::VarToDateTime(const Variant& V) { return V.AsDateTime(); }

TWideStringArray TovVariantTypes::VarArrayAsStringArray(const Variant& V) {
  // The count is 0 for anything that isn't an array, so such values are turned away here too.
  if (V.ArrayDimCount() != 1) throw Exception(u"invalid array dimension");
  TWideStringArray result;
  // Null items become empty texts. The result starts at 0 whatever the array's low bound was.
  for (const Variant& item : V.ArrayItems()) result.push_back(VarToStr(item));
  return result;
}

// --- Canonical text form ------------------------------------------------------------

String TovVariantTypes::VarToStrExt(const Variant& Value) { return CanonicalText(Value, DateForm::Stored); }

// Returns the bare text, without JSON quotes or escapes.
String TovVariantTypes::VarToJSONStrExt(const Variant& Value) { return CanonicalText(Value, DateForm::Json); }

// VarType picks the reader only; the result isn't converted to that code, so a text stored for a
// varByte comes back with whatever integer code the reader's result has.
Variant TovVariantTypes::StrToVarExt(StringView Value, TVarType VarType) {
  try {
    if (ov::IsIntegerVarType(VarType)) return Variant(TovConversion::StrToInt(Value, -1));
    switch (VarType) {
      case varEmpty:
      // Empty text gives null for both codes, so an empty Variant written by VarToStrExt comes
      // back as null.
      case varNull: return Value.empty() ? Variant::Null() : Variant(Value);
      case varSingle:
      case varDouble:
      case varCurrency: return Variant(TovConversion::StrToReal(Value, false, 0));
      case varDate: return ReadCanonicalDate(Value);
      case varBoolean: return Variant(TovConversion::StrToBool(Value));
      default: return Variant(Value);
    }
  } catch (const Exception&) {
    // A text its reader rejects by raising becomes null, so callers needn't catch that.
    return Variant::Null();
  }
}

Variant TovVariantTypes::StrToVarExt(StringView Value, StringView VarType) {
  StringView name = VarType;
  if (name.starts_with(u"ODT_")) name.remove_prefix(4);
  return StrToVarExt(Value, TovTypes::GetVarTypeFromStr(name, varUnknown));
}

// Saves copying long texts. The list of excluded kinds below must match the cases in the first
// overload: a kind given its own reader there but not listed here would keep its raw text on this
// path.
Variant TovVariantTypes::StrToVarExt(String&& Value, StringView VarType) {
  StringView name = VarType;
  if (name.starts_with(u"ODT_")) name.remove_prefix(4);
  const TVarType type = TovTypes::GetVarTypeFromStr(name, varUnknown);
  // The kinds that keep the text as it is take it over.
  const bool keeps = !ov::IsIntegerVarType(type) && type != varSingle && type != varDouble && type != varCurrency &&
                     type != varDate && type != varBoolean && !((type == varEmpty || type == varNull) && Value.empty());
  // Value is moved from only on the first branch; the other one reads it through a view while it
  // is still whole.
  return keeps ? Variant(std::move(Value)) : StrToVarExt(StringView(Value), type);
}

// --- BSON -----------------------------------------------------------------------------

TgoBsonValue TovVariantTypes::VarToBsonValue(const Variant& AValue, bool AISO8601DateStrings) {
  return VarToBsonValueByRef(AValue, AISO8601DateStrings);
}

TgoBsonValue TovVariantTypes::VarToBsonValueByRef(const Variant& AValue, bool AISO8601DateStrings) {
  try {
    const TVarType type = AValue.VarType();
    if (type == varEmpty || type == varNull) return Json(nullptr);
    // The width isn't kept: a varInt64 holding 5 is classed as Int32 on the way back and returns
    // as varInteger.
    if (ov::IsIntegerVarType(type)) return Json(VarToInt64(AValue));
    if (ov::IsRealVarType(type)) return Json(VarToFloat(AValue));
    if (type == varDate) {
      const TDateTime value = VarToDateTime(AValue);
      // Such a date is an ordinary JSON string and becomes a date again only if the reader is
      // called with varDate.
      if (AISO8601DateStrings) return Json(ov::StringToUtf8(TovDateTime::DateTimeToISO8601Str(value)));
      return ov::BsonDateTime(UnixMilliseconds(value));
    }
    if (type == varBoolean) return Json(VarToBoolean(AValue));
    // UInt64 isn't among the integer codes above, so it is written as text.
    return Json(ov::StringToUtf8(VarToStr(AValue)));
  } catch (const Exception&) {
    return Json(nullptr);
  }
}

Variant TovVariantTypes::BsonValueToVariant(const TgoBsonValue& AValue, TVarType AVarType) {
  return BsonValueToVariantByRef(AValue, AVarType);
}

Variant TovVariantTypes::BsonValueToVariantByRef(const TgoBsonValue& AValue, TVarType AVarType) {
  try {
    return BsonToVariant(AValue, AVarType);
  } catch (const Exception&) {
    // The JSON library's exceptions don't derive from Exception, so each family needs its own
    // handler.
    return Variant::Null();
  } catch (const nlohmann::json::exception&) {
    return Variant::Null();
  }
}
