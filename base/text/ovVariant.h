// Variant: a typed value that keeps the OLE type code it was made with, and
// the one table of conversions between its kinds that every typed read and
// write goes through.
//
// Kinds and payloads: empty (0) and null (1) carry nothing; the integers
// (2, 3, 16 to 21) and the error code (10) an integer of their width; single
// (4), double (5) and date (7) a double; currency (6) a Currency; boolean (11)
// a bool; OLE string (8) and Unicode string (258) UTF-16 text; string (256)
// 8-bit text; an object reference travels as code 13 (varUnknown, an
// interface in OLE terms) and is never an integer; arrays (varArray | element
// code) hold one dimension of Variants with a low bound; a reference to
// another Variant is varByRef | varVariant.
//
// A Variant is a value: copies are independent (array items are shared but
// never changed after creation). One thread at a time per object; distinct
// objects are independent. The conversions raise EVariantError "Could not
// convert variant of type (X) into type (Y)" for a kind that has no such
// conversion (null, objects, arrays, unreadable text) and "Overflow while
// converting variant of type (X) into type (Y)" for a value outside the
// target's range. Text is read and written with the separators of the
// process's format settings, never through the C locale.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/text/ovConversion.h"  // Currency
#include "base/text/ovText.h"

class TObject;
namespace ov {
struct VariantAccess;
}

// The same aliases as in ovTypes.h and ovDateTime.h, repeated so that those
// units can include this one.
using TVarType = std::uint16_t;
using TDateTime = double;

inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varOleStr = 0x0008;
inline constexpr TVarType varDispatch = 0x0009;
inline constexpr TVarType varError = 0x000A;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;
inline constexpr TVarType varUnknown = 0x000D;
inline constexpr TVarType varShortInt = 0x0010;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varWord = 0x0012;
inline constexpr TVarType varLongWord = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varUInt64 = 0x0015;
inline constexpr TVarType varStrArg = 0x0048;
inline constexpr TVarType varUStrArg = 0x004A;
inline constexpr TVarType varString = 0x0100;
inline constexpr TVarType varUString = 0x0102;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;
inline constexpr TVarType varByRef = 0x4000;

namespace ov {

// The integer codes 2, 3 and 16 to 20 (not UInt64, which the stored forms do
// not know as an integer).
constexpr bool IsIntegerVarType(TVarType type) noexcept {
  return type == varSmallint || type == varInteger || (type >= varShortInt && type <= varInt64);
}
// Single, double, currency.
constexpr bool IsRealVarType(TVarType type) noexcept { return type >= varSingle && type <= varCurrency; }
// OLE string, 8-bit string, Unicode string.
constexpr bool IsTextVarType(TVarType type) noexcept {
  return type == varOleStr || type == varString || type == varUString;
}

}  // namespace ov

class Variant {
 public:
  // Empty (code 0).
  Variant() noexcept = default;
  // Boolean (11). A template so that pointers and numbers never land here.
  template <std::same_as<bool> B>
  Variant(B value) noexcept : FType(varBoolean), FValue(std::in_place_type<bool>, value) {}
  // Integers by width and sign: 8 bits 16/17, 16 bits 2/18, 32 bits 3/19,
  // 64 bits 20/21. Character types are not integers here.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
             !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>)
  Variant(T value) noexcept : FType(IntegerCode<T>()) {
    if constexpr (std::is_signed_v<T> || sizeof(T) < 8) {
      FValue.emplace<std::int64_t>(static_cast<std::int64_t>(value));
    } else {
      FValue.emplace<std::uint64_t>(value);
    }
  }
  Variant(float value) noexcept : FType(varSingle), FValue(std::in_place_type<double>, value) {}
  Variant(double value) noexcept : FType(varDouble), FValue(std::in_place_type<double>, value) {}
  Variant(Currency value) noexcept : FType(varCurrency), FValue(std::in_place_type<Currency>, value) {}
  // Unicode string (258).
  Variant(String value) noexcept : FType(varUString), FValue(std::in_place_type<String>, std::move(value)) {}
  Variant(StringView value) : Variant(String(value)) {}
  Variant(const Char* value) : Variant(String(value)) {}
  // 8-bit text would silently become a boolean: say which string kind is meant.
  Variant(const char*) = delete;
  Variant(std::nullptr_t) = delete;

  static Variant Null() noexcept;
  static Variant FromDateTime(TDateTime value) noexcept;
  static Variant FromOleStr(StringView value);
  // 8-bit string (256) of Windows-1252 bytes.
  static Variant FromAnsiString(AnsiStringView value);
  static Variant FromError(std::int32_t code) noexcept;
  // A non-owning object reference (code 13); nullptr is a valid reference.
  static Variant FromObject(TObject* object) noexcept;
  // A one-dimensional array (varArray | ElementType) with bounds LowBound to
  // LowBound + Items.size() - 1. The items are taken as they are.
  static Variant Array(TVarType elementType, std::int32_t lowBound, std::vector<Variant> items);
  // A reference to Target (varByRef | varVariant). Target must outlive every
  // copy of the reference; conversions follow it.
  static Variant ByRef(Variant& target) noexcept;

  // The whole 16-bit type code, flags included.
  TVarType VarType() const noexcept { return FType; }
  bool IsEmpty() const noexcept { return FType == varEmpty; }
  bool IsNull() const noexcept { return FType == varNull; }
  bool IsArray() const noexcept { return (FType & varArray) != 0; }

  // The Variant a chain of references ends at; *this when it is no reference.
  const Variant& Dereference() const noexcept;

  // --- Conversions (raise EVariantError) --------------------------------------
  // Empty converts to 0, false or ""; null to nothing. Reals round to integers
  // half to even. A boolean is -1 (true) or 0 as a number, "True" or "False"
  // as text. Texts are read with the process's decimal separator (blanks
  // around allowed); integer texts exactly, others through a double; as a
  // boolean "True" and "False" (any case) or a number. Numbers are written
  // with that separator: integers in decimal, doubles to 15 and singles to 7
  // significant digits (exponent form "1.5E-10" below 1E-4 and from 1E15),
  // currency with up to 4 decimals; dates as the process's short date and,
  // when there is a time, long time; the error code converts to numbers only.
  std::int32_t AsInteger() const;
  std::int64_t AsInt64() const;
  std::uint64_t AsUInt64() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  String AsString() const;
  // The text AsString would copy, when this value holds it as a String
  // itself (not by reference); nullptr otherwise.
  const String* StringPayload() const noexcept {
    return ov::IsTextVarType(FType) ? std::get_if<String>(&FValue) : nullptr;
  }
  AnsiString AsAnsiString() const;
  // The object of code 13; every other kind raises.
  TObject* AsObject() const;
  // This value converted to the plain code Target (not an array, reference or
  // object code: those raise). Converting to the own code gives a copy.
  Variant VarAsType(TVarType target) const;

  // --- Arrays (raise EVariantError when this is no array) -------------------
  // 1 for an array, 0 for anything else; never raises.
  int ArrayDimCount() const noexcept;
  std::int32_t ArrayLowBound() const;
  std::int32_t ArrayHighBound() const;
  // Item Index (LowBound to HighBound); outside raises "Variant or safe array
  // index out of bounds".
  const Variant& ArrayItem(std::int32_t index) const;
  std::span<const Variant> ArrayItems() const;

  // Same code and same payload (arrays item by item, references by target).
  // No conversion: the integer 1 and the double 1 differ.
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  struct ArrayData;
  using Payload = std::variant<std::monostate, std::int64_t, std::uint64_t, double, Currency, bool, String,
                               AnsiString, TObject*, Variant*, std::shared_ptr<const ArrayData>>;

  template <typename T>
  static constexpr TVarType IntegerCode() noexcept {
    if constexpr (sizeof(T) == 1) return std::is_signed_v<T> ? varShortInt : varByte;
    if constexpr (sizeof(T) == 2) return std::is_signed_v<T> ? varSmallint : varWord;
    if constexpr (sizeof(T) == 4) return std::is_signed_v<T> ? varInteger : varLongWord;
    if constexpr (sizeof(T) == 8) return std::is_signed_v<T> ? varInt64 : varUInt64;
  }

  Variant(TVarType type, Payload value) noexcept : FType(type), FValue(std::move(value)) {}
  const ArrayData& Items() const;

  TVarType FType = varEmpty;
  Payload FValue;

  friend struct ov::VariantAccess;
};

struct Variant::ArrayData {
  std::int32_t LowBound = 0;
  std::vector<Variant> Items;
};
