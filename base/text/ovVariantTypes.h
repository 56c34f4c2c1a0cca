// The Variant operations of the shared types: kind tests, tolerant
// conversions, the canonical text form in which the configuration tree stores
// every value (VarToStrExt / StrToVarExt with the type name of
// TovTypes::GetVarTypeStr), its JSON variant, and the conversion of Variants
// to and from BSON values.
//
// The canonical text form is stored data: what VarToStrExt writes,
// StrToVarExt must read, on every machine. Numbers use "." and dates "-" and
// ":" whatever the locale says.
//
// Field-less, never instantiated; every operation is stateless and reentrant.
// The date readers read the process's format settings.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text/ovTypes.h"
#include "base/text/ovVariant.h"

// A value read from a document with how sure the reader is of it, and where
// on which page it stood.
struct TovAlternativeValue {
  String Value;
  Variant VarValue;
  std::uint16_t VarType = 0;  // a Variant type code
  double Confidence = 0;
  TRelRect Zone;
  std::int32_t Page = 0;
};
using TovAlternativeValues = std::vector<TovAlternativeValue>;

// A field of a document's metadata: its internal and external names, the
// value taken and the values it was chosen from.
struct TovMetaField {
  String IntField;
  String ExtField;
  String Value;
  Variant VarValue;
  std::uint16_t VarType = 0;
  double Confidence = 0;
  TRelRect Zone;
  std::int32_t Page = 0;
  TovAlternativeValues Alternatives;
};
using TovMetaData = std::vector<TovMetaField>;

// A BSON value. Documents keep the order of their members. The kinds JSON
// has no own form for are written in the Extended JSON form, a one-member
// object: {"$oid": "<24 hex digits>"}, {"$date": {"$numberLong": "<ms>"}} (or
// {"$date": <ms>}), {"$timestamp": {"t": <seconds>, "i": <increment>}},
// {"$numberInt": "<n>"}, {"$numberLong": "<n>"}, {"$undefined": true},
// {"$minKey": 1}, {"$maxKey": 1}, {"$regularExpression": {"pattern": ...,
// "options": ...}}, {"$code": ...} (with "$scope": a JavaScript with scope) and
// {"$symbol": ...}. A plain integer is a 32-bit integer when it fits 32 bits
// and a 64-bit one otherwise, as the BSON writer encodes it. Strings are UTF-8.
using TgoBsonValue = nlohmann::ordered_json;

// The BSON element kinds, with their BSON type bytes.
enum class TgoBsonType : std::uint8_t {
  Double = 0x01,
  String = 0x02,
  Document = 0x03,
  Array = 0x04,
  Binary = 0x05,
  Undefined = 0x06,
  ObjectId = 0x07,
  Boolean = 0x08,
  DateTime = 0x09,
  Null = 0x0A,
  RegularExpression = 0x0B,
  JavaScript = 0x0D,
  Symbol = 0x0E,
  JavaScriptWithScope = 0x0F,
  Int32 = 0x10,
  Timestamp = 0x11,
  Int64 = 0x12,
  MaxKey = 0x7F,
  MinKey = 0xFF
};

namespace ov {

// The kind of Value; "no value" (a discarded JSON value) is Null. Raises nothing.
TgoBsonType BsonType(const TgoBsonValue& value) noexcept;
// A UTC date-time of milliseconds since 1970-01-01 00:00.
TgoBsonValue BsonDateTime(std::int64_t millisecondsSinceEpoch);
TgoBsonValue BsonObjectId(std::span<const std::uint8_t, 12> bytes);
TgoBsonValue BsonTimestamp(std::uint32_t seconds, std::uint32_t increment);

}  // namespace ov

class TovVariantTypes {
 public:
  TovVariantTypes() = delete;

  // --- Kind tests: on the whole type code, so arrays and references match
  // none of the plain codes. Raise nothing. ---------------------------------

  static TVarType GetVarType(const Variant& Value) noexcept;
  // 8, 72, 74, 256 or 258.
  static bool IsStringVariant(const Variant& myVar) noexcept;
  // 2, 3, 16 to 21.
  static bool IsNumericVariant(const Variant& myVar) noexcept;
  // 2 to 7 or 16 to 21: the date counts.
  static bool IsMathVariant(const Variant& myVar) noexcept;
  // 4, 5, 6.
  static bool IsFloatVariant(const Variant& myVar) noexcept;
  static bool IsArrayVariant(const Variant& V) noexcept;
  static bool IsBooleanVariant(const Variant& myVar) noexcept;
  static bool IsDateVariant(const Variant& myVar) noexcept;
  // 2 to 6 or 16 to 21: unlike IsMathVariant, the date does not count.
  static bool IsMathVarType(TVarType VarType) noexcept;
  // V, followed through references to Variants, has one of the codes.
  static bool VarIsType(const Variant& V, std::span<const std::int32_t> AVarTypes) noexcept;
  // Empty or null.
  static bool VarIsInitial(const Variant& myVar) noexcept;

  // --- Tolerant conversions. "Lenient reading" of a text: its first ","
  // becomes "."; then blanks, a sign, digits, "." and digits, an exponent are
  // read as far as they go (12abc is 12, 1,5 is 1.5, abc is 0). Rounding is
  // half to even. They raise EVariantError where the Variant conversion does
  // (arrays, for example) and for a value beyond the result's range. ---------

  // References followed; null and empty give "", anything else the Variant's
  // text (Variant::AsString).
  static String VarToStr(const Variant& V);
  // Integers as they are; reals, currency and dates rounded; texts by the
  // lenient reading, rounded; interfaces, objects and null 0; a boolean 1 or 0.
  static std::int32_t VarToInteger(const Variant& V);
  // As VarToInteger in 64 bits; integer texts are read exactly.
  static std::int64_t VarToInt64(const Variant& V);
  static std::intptr_t VarToIntObject(const Variant& V);
  // The object of an object Variant (references followed); nullptr for every
  // other Variant. Raises nothing.
  static TObject* VarToObject(const Variant& V) noexcept;
  // An object Variant (code 13) holding Obj.
  static Variant ObjectToVar(TObject* Obj) noexcept;
  // As VarToInteger without rounding; a boolean is 1 or 0.
  static double VarToFloat(const Variant& V);
  // A text is true when TovConversion::StrToBool holds or its lenient number
  // rounds to non-zero; any other Variant when its value rounds to non-zero.
  static bool VarToBoolean(const Variant& V);
  static TDateTime VarToDateTime(const Variant& V);
  // VarToStr of every item of a one-dimensional array, from its low bound;
  // anything else raises Exception "invalid array dimension".
  static TWideStringArray VarArrayAsStringArray(const Variant& V);

  // --- Canonical text form. Raise nothing (but for allocation failure). -----

  // Empty and null ""; integers in decimal; single, double and currency by
  // FloatToStr (1.50, 0.125); a date "yyyy-mm-dd", a time of day alone
  // "hh:nn:ss", both "yyyy-mm-dd hh:nn:ss" (no milliseconds); a boolean
  // "True" or "False"; anything else VarToStr. A failed conversion gives "".
  static String VarToStrExt(const Variant& Value);
  // As VarToStrExt, but a date with a time is "yyyy-mm-ddThh:nn:ss.zzzZ": the
  // local value, written with a "Z" that peers expect.
  static String VarToJSONStrExt(const Variant& Value);
  // Empty and null: null for "", else a Unicode string. Integers: an Int64 of
  // TovConversion::StrToInt (-1 when unreadable). Single, double, currency: a
  // double of TovConversion::StrToReal (0 when unreadable). Date: a time-stamp
  // text (with "#" or "h") or a date and time in "yyyy-mm-dd", the process's
  // short date or "dd.mm.yyyy" and "hh:nn:ss" or the process's long time;
  // null when a time-stamp text is invalid. Boolean: TovConversion::StrToBool.
  // Any other code: a Unicode string, "" included. A failure gives null.
  static Variant StrToVarExt(StringView Value, TVarType VarType);
  // The code of the type name (an "ODT_" in front removed, case-sensitive)
  // by TovTypes::GetVarTypeFromStr, 13 (a string) when it has none.
  static Variant StrToVarExt(StringView Value, StringView VarType);
  // The same, taking the text over where the value keeps it.
  static Variant StrToVarExt(String&& Value, StringView VarType);

  // --- BSON. Raise nothing (but for allocation failure). --------------------

  // Empty and null: null. Integers: an integer of VarToInt64. Single, double,
  // currency: a double of VarToFloat. Date: with AISO8601DateStrings the
  // string TovDateTime::DateTimeToISO8601Str, else a UTC date-time of the
  // milliseconds since 1970-01-01 00:00 of the value as it is (no zone
  // shift). Boolean: VarToBoolean. Anything else: the string VarToStr. A
  // failed conversion gives null.
  static TgoBsonValue VarToBsonValue(const Variant& AValue, bool AISO8601DateStrings);
  static TgoBsonValue VarToBsonValueByRef(const Variant& AValue, bool AISO8601DateStrings);
  // Null, documents, arrays and the exotic kinds: null. Double: a double.
  // String: with AVarType 7 a date of TovDateTime::ISO8601ToDateTime (0 when
  // unreadable), else a Unicode string. Binary: an array of bytes (low bound
  // 0). ObjectId: its 24 lower-case hex digits. Boolean: a boolean. UTC
  // date-time: the date 1970-01-01 plus its milliseconds, no zone shift; null
  // outside the years 1 to 9999. Int32: an Integer. Timestamp: an Integer of
  // its seconds (null beyond the Integer range). Int64: an Int64.
  static Variant BsonValueToVariant(const TgoBsonValue& AValue, TVarType AVarType);
  static Variant BsonValueToVariantByRef(const TgoBsonValue& AValue, TVarType AVarType);
};

// The full TovTypes: the enumeration text maps and the Variant operations.
class TovTypes : public TovEnumTypes, public TovVariantTypes {};
