/*
 * Checks the Variant value type and the TovVariantTypes helpers built on it by running tables of
 * inputs against exact expected values. The first fixture pins default format settings and tests
 * Variant itself: type codes, strict conversions and their error messages, arrays, references and
 * equality. The second pins odd separators and tests the lenient conversions, the locale-free text
 * that is stored beside a type name, and the mapping to and from BSON. Failure output goes through
 * PrintTo, which itself relies on VarToStrExt. Within a table, the expected Variant must carry the
 * right type code as well as the right value.
 */
#include "base/text/ovVariant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "base/system/ovDateTime.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"
#include "base/text/ovStringList.h"
#include "base/text/ovVariantTypes.h"

// gtest prints Variants by code and canonical text.
static void PrintTo(const Variant& v, std::ostream* os) {
  *os << "Variant(" << v.VarType() << ", \"" << ov::StringToUtf8(TovVariantTypes::VarToStrExt(v)) << "\")";
}

namespace {

// 1099511627776 lies outside the 32-bit range but well inside the 53 bits a double holds exactly,
// so the same constant can test overflow into Integer and lossless conversion to Double.
constexpr std::int64_t kTwo40 = std::int64_t{1} << 40;

// What Call raises as EVariantError; empty when it raises nothing.
template <typename Call>
std::string VariantError(Call call) {
  // Only EVariantError is turned into a result. Another exception type leaves this helper and
  // makes gtest fail the test, so a wrong exception class cannot pass for a wrong message.
  try {
    call();
  } catch (const EVariantError& e) {
    return e.what();
  }
  return std::string();
}

// German numbers and dates, the conventions the family's texts assume.
class VariantTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so the settings are pinned before the body
  // runs and the guard is destroyed after it. The tables below depend on this for the decimal
  // comma and the dd.mm.yyyy dates.
  ov::ScopedFormatSettings FPinned{ov::FormatSettings{}};
};

// The flagged codes are sums: an array of bytes is 8192 + 17 = 8209, and a reference to a variant
// is 16384 + 12 = 16396. Each integer width has its own code, which is why the rows spell out the
// argument type instead of using plain literals.
TEST_F(VariantTest, ConstructorsKeepTheOleCode) {
  // The target and the object are declared before the table because its rows refer to them by
  // address; they have to outlive the rows.
  Variant target(7);
  TObject object;
  const struct {
    Variant Value;
    TVarType Code;
  } cases[] = {
      {Variant(), varEmpty},
      {Variant::Null(), varNull},
      {Variant(std::int16_t{-2}), varSmallint},
      {Variant(-3), varInteger},
      {Variant(1.5f), varSingle},
      {Variant(1.5), varDouble},
      {Variant(Currency::FromScaled(25000)), varCurrency},
      {Variant::FromDateTime(45413.5), varDate},
      {Variant::FromOleStr(u"ole"), varOleStr},
      {Variant::FromError(5), varError},
      {Variant(true), varBoolean},
      {Variant::FromObject(&object), varUnknown},
      {Variant(std::int8_t{-8}), varShortInt},
      {Variant(std::uint8_t{8}), varByte},
      {Variant(std::uint16_t{16}), varWord},
      {Variant(std::uint32_t{32}), varLongWord},
      {Variant(std::int64_t{64}), varInt64},
      {Variant(std::uint64_t{64}), varUInt64},
      {Variant::FromAnsiString("ansi"), varString},
      {Variant(u"text"), varUString},
      {Variant(String(u"text")), varUString},
      {Variant::Array(varByte, 0, {}), 8209},
      {Variant::ByRef(target), 16396},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Value.VarType(), c.Code) << c.Code;
}

// Fractions round half to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2, and Currency follows
// the same rule (scaled 25000 is 2.5, so 2). True becomes -1 as a number, and an empty Variant
// becomes the zero value of the target type. The text -9007199254740993 is one past 2^53 in
// magnitude, so reading it through a double would change its last digit.
TEST_F(VariantTest, ConversionTable) {
  const struct {
    Variant From;
    TVarType To;
    Variant Want;
  } cases[] = {
      {Variant(300), varWord, Variant(std::uint16_t{300})},
      {Variant(std::uint64_t{7}), varShortInt, Variant(std::int8_t{7})},
      {Variant(-128), varShortInt, Variant(std::int8_t{-128})},
      {Variant(2.5), varInteger, Variant(2)},
      {Variant(3.5), varInteger, Variant(4)},
      {Variant(-2.5), varInteger, Variant(-2)},
      {Variant(Currency::FromScaled(25000)), varInteger, Variant(2)},
      {Variant(Currency::FromScaled(35000)), varInteger, Variant(4)},
      {Variant::FromDateTime(1.75), varInteger, Variant(2)},
      {Variant(true), varInteger, Variant(-1)},
      {Variant(true), varDouble, Variant(-1.0)},
      {Variant(), varInteger, Variant(0)},
      {Variant(), varBoolean, Variant(false)},
      {Variant(), varUString, Variant(u"")},
      {Variant(u" 42 "), varInteger, Variant(42)},
      {Variant(u"-9007199254740993"), varInt64, Variant(std::int64_t{-9007199254740993})},
      {Variant(u"18446744073709551615"), varUInt64, Variant(std::numeric_limits<std::uint64_t>::max())},
      {Variant(u"2,5"), varInteger, Variant(2)},
      {Variant(u"1,5"), varDouble, Variant(1.5)},
      {Variant(u"1,25"), varCurrency, Variant(Currency::FromScaled(12500))},
      {Variant(u"true"), varBoolean, Variant(true)},
      {Variant(u"FALSE"), varBoolean, Variant(false)},
      {Variant(u"0,5"), varBoolean, Variant(true)},
      {Variant(u"0"), varBoolean, Variant(false)},
      {Variant(kTwo40), varDouble, Variant(1099511627776.0)},
      {Variant(kTwo40), varBoolean, Variant(true)},
      {Variant(1.23456789), varCurrency, Variant(Currency::FromScaled(12346))},
      {Variant(3), varCurrency, Variant(Currency::FromScaled(30000))},
      {Variant(1.1), varSingle, Variant(1.1f)},
      {Variant::FromAnsiString("\xE4"), varUString, Variant(u"\u00E4")},
      {Variant(u"\u00E4"), varString, Variant::FromAnsiString("\xE4")},
      {Variant(u"x"), varOleStr, Variant::FromOleStr(u"x")},
      {Variant(7), varNull, Variant::Null()},
      {Variant::FromError(-5), varInteger, Variant(-5)},
  };
  for (const auto& c : cases) {
    // Conversion returns a new value and leaves the source as it was. Since equality also compares
    // type codes, a result with the right number in the wrong type fails here.
    const Variant got = c.From.VarAsType(c.To);
    EXPECT_EQ(got, c.Want) << "from " << testing::PrintToString(c.From) << " to " << c.To;
  }
}

// Plain notation gives way to an exponent at both ends: 123456789012345 is written out but 1e15
// becomes 1E15, and 0.0001 stays decimal while 0.00001 becomes 1E-5. Rounding hides binary noise,
// so 0.1 + 0.2 reads 0,3. A Single needs fewer digits than a Double: 0.1f widened to double is
// about 0.100000001490116 and must still read 0,1.
TEST_F(VariantTest, TextsUseTheProcessSeparators) {
  const struct {
    Variant Value;
    StringView Text;
  } cases[] = {
      {Variant(-12), u"-12"},
      {Variant(std::numeric_limits<std::int64_t>::min()), u"-9223372036854775808"},
      {Variant(std::numeric_limits<std::uint64_t>::max()), u"18446744073709551615"},
      {Variant(1.5), u"1,5"},
      {Variant(-0.0001), u"-0,0001"},
      {Variant(0.00001), u"1E-5"},
      {Variant(1.5e-10), u"1,5E-10"},
      {Variant(123456789012345.0), u"123456789012345"},
      {Variant(1e15), u"1E15"},
      {Variant(0.1 + 0.2), u"0,3"},
      {Variant(0.1f), u"0,1"},
      {Variant(Currency::FromScaled(25000)), u"2,5"},
      {Variant(Currency::FromScaled(-1)), u"-0,0001"},
      {Variant(true), u"True"},
      {Variant::FromDateTime(EncodeDate(2024, 5, 1)), u"01.05.2024"},
      {Variant::FromDateTime(EncodeDateTime(2024, 5, 1, 10, 20, 30, 0)), u"01.05.2024 10:20:30"},
  };
  // These rows go from value to text only; the two checks after the loop cover the way back for
  // dates.
  for (const auto& c : cases) EXPECT_EQ(c.Value.AsString(), c.Text) << ov::StringToUtf8(c.Text);
  // Dates count in days, so the tolerance of 1e-9 is about 0.09 milliseconds. It absorbs rounding
  // when a day number and a time fraction are added, yet a difference of one millisecond still
  // fails.
  EXPECT_NEAR(Variant(u"01.05.2024 10:20:30").AsDateTime(), EncodeDateTime(2024, 5, 1, 10, 20, 30, 0), 1e-9);
  // A text with a time alone yields just the fraction of a day, with day number zero.
  EXPECT_NEAR(Variant(u"10:20").AsDateTime(), EncodeTime(10, 20, 0, 0), 1e-9);
}

// Two failures are kept apart: a value that is understood but does not fit reports an overflow,
// while one that has no meaning in the target type could not be converted. The range is tested
// after rounding, so 2147483647.5 rounds to 2147483648 and overflows. Currency holds scaled 64-bit
// integers, so 1e15 times 10000 is 1e19 and exceeds about 9.22e18. With the comma pinned, the text
// 1.5 is refused rather than read as 15 or 1.5.
TEST_F(VariantTest, FailedConversionsRaiseEVariantError) {
  TObject object;
  // Null raises even for a text target, whereas the empty Variant in the conversion table gives an
  // empty text. Callers that may hold Null need VarToStr, which returns an empty text for it.
  const struct {
    Variant From;
    TVarType To;
    std::string Message;
  } cases[] = {
      {Variant(256), varByte, "Overflow while converting variant of type (Integer) into type (Byte)"},
      {Variant(-1), varLongWord, "Overflow while converting variant of type (Integer) into type (Cardinal)"},
      {Variant(-1), varUInt64, "Overflow while converting variant of type (Integer) into type (UInt64)"},
      {Variant(kTwo40), varInteger, "Overflow while converting variant of type (Int64) into type (Integer)"},
      {Variant(std::numeric_limits<std::uint64_t>::max()), varInt64,
       "Overflow while converting variant of type (UInt64) into type (Int64)"},
      {Variant(2147483647.5), varInteger, "Overflow while converting variant of type (Double) into type (Integer)"},
      {Variant(1e300), varInt64, "Overflow while converting variant of type (Double) into type (Int64)"},
      {Variant(std::nan("")), varInteger, "Overflow while converting variant of type (Double) into type (Integer)"},
      {Variant(1e39), varSingle, "Overflow while converting variant of type (Double) into type (Single)"},
      {Variant(1e15), varCurrency, "Overflow while converting variant of type (Double) into type (Currency)"},
      {Variant(std::numeric_limits<std::int64_t>::max()), varCurrency,
       "Overflow while converting variant of type (Int64) into type (Currency)"},
      {Variant(u"99999999999999999999"), varInt64,
       "Overflow while converting variant of type (UnicodeString) into type (Int64)"},
      {Variant(u"12abc"), varInteger, "Could not convert variant of type (UnicodeString) into type (Integer)"},
      {Variant(u"1.5"), varDouble, "Could not convert variant of type (UnicodeString) into type (Double)"},
      {Variant(u"yes"), varBoolean, "Could not convert variant of type (UnicodeString) into type (Boolean)"},
      {Variant(u"someday"), varDate, "Could not convert variant of type (UnicodeString) into type (Date)"},
      {Variant::Null(), varInteger, "Could not convert variant of type (Null) into type (Integer)"},
      {Variant::Null(), varUString, "Could not convert variant of type (Null) into type (UnicodeString)"},
      {Variant::FromObject(&object), varInt64, "Could not convert variant of type (Unknown) into type (Int64)"},
      {Variant::FromError(3), varUString, "Could not convert variant of type (Error) into type (UnicodeString)"},
      {Variant::FromDateTime(1e10), varUString, "Could not convert variant of type (Date) into type (UnicodeString)"},
      {Variant::Array(varByte, 0, {Variant(std::uint8_t{1})}), varInteger,
       "Could not convert variant of type (Array Byte) into type (Integer)"},
      {Variant(1), static_cast<TVarType>(varArray | varByte), "Could not convert variant of type (Integer) into type (Array Byte)"},
  };
  // A conversion that wrongly succeeds is caught as well: the helper then returns an empty string,
  // which matches none of the messages.
  for (const auto& c : cases)
    EXPECT_EQ(VariantError([&] { (void)c.From.VarAsType(c.To); }), c.Message) << c.Message;
}

TEST_F(VariantTest, ObjectsAreTheirOwnKind) {
  TObject object;
  const Variant held = Variant::FromObject(&object);
  EXPECT_EQ(held.AsObject(), &object);
  // A null object is still an object variant, so reading it back gives a null pointer and does not
  // raise.
  EXPECT_EQ(Variant::FromObject(nullptr).AsObject(), nullptr);
  // An integer never becomes an address.
  const auto address = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&object));
  // The integer holds the address of a live object, so a conversion that merely reinterpreted the
  // number would return a plausible pointer. The strict accessor has to raise instead;
  // VarToObject, tested further down, returns null for the same input.
  EXPECT_EQ(VariantError([&] { (void)Variant(address).AsObject(); }),
            "Could not convert variant of type (Int64) into type (Unknown)");
}

// The high bound is derived from the low bound and the item count: low bound 1 with three items
// gives 1 + 3 - 1 = 3. Indexes passed to ArrayItem are counted from the low bound, not from zero.
TEST_F(VariantTest, ArraysHaveBoundsAndCheckedItems) {
  const Variant array = Variant::Array(varUString, 1, {Variant(u"a"), Variant(u"b"), Variant(u"c")});
  EXPECT_EQ(array.ArrayDimCount(), 1);
  EXPECT_EQ(array.ArrayLowBound(), 1);
  EXPECT_EQ(array.ArrayHighBound(), 3);
  EXPECT_EQ(array.ArrayItem(3), Variant(u"c"));
  EXPECT_EQ(array.ArrayItems().size(), 3u);
  // The values sit just below and just above the bounds, and the smallest 32-bit integer is added
  // because subtracting the low bound 1 from it does not fit in 32 bits.
  for (std::int32_t outside : {0, 4, std::numeric_limits<std::int32_t>::min()})
    EXPECT_EQ(VariantError([&] { (void)array.ArrayItem(outside); }), "Variant or safe array index out of bounds");

  const Variant empty = Variant::Array(varByte, 0, {});
  // With no items the same formula gives 0 + 0 - 1 = -1, so a loop from the low to the high bound
  // runs zero times.
  EXPECT_EQ(empty.ArrayHighBound(), -1);
  // Asking a non-array for its dimension count is allowed and gives 0, which makes it the test to
  // use before asking for bounds; the bounds themselves raise.
  EXPECT_EQ(Variant(u"abc").ArrayDimCount(), 0);
  EXPECT_FALSE(VariantError([] { (void)Variant(1).ArrayLowBound(); }).empty());

  const Variant copy = array;
  EXPECT_EQ(copy, array);
  // The items are equal and only the low bound differs, so this shows that bounds take part in
  // equality.
  EXPECT_NE(copy, Variant::Array(varUString, 0, {Variant(u"a"), Variant(u"b"), Variant(u"c")}));
}

// The chain is second to first to target. Dereference walks it to the end, which the address
// comparison proves: a copy of the target would compare equal by value but live elsewhere.
TEST_F(VariantTest, ReferencesAreFollowed) {
  Variant target(u"12");
  Variant first = Variant::ByRef(target);
  const Variant second = Variant::ByRef(first);
  EXPECT_EQ(second.VarType(), 16396);
  EXPECT_EQ(&second.Dereference(), &target);
  EXPECT_EQ(second.AsInteger(), 12);
  // The references were made before this assignment, which changes both the value and the type of
  // the target from text to double. They must show the new content, so the target has to stay
  // alive as long as a reference to it is read.
  target = Variant(2.5);
  EXPECT_EQ(second.AsString(), u"2,5");
  EXPECT_EQ(second.VarAsType(varDouble), Variant(2.5));
}

// There is no numeric or textual coercion: Integer 1, Int64 1 and Double 1.0 all differ, as do the
// same characters held as different string kinds. Comparisons across types need a conversion
// first.
TEST_F(VariantTest, EqualityComparesCodeAndPayload) {
  EXPECT_NE(Variant(1), Variant(1.0));
  EXPECT_NE(Variant(1), Variant(std::int64_t{1}));
  EXPECT_NE(Variant(u"x"), Variant::FromOleStr(u"x"));
  EXPECT_EQ(Variant::Null(), Variant::Null());
  EXPECT_NE(Variant::Null(), Variant());
}

// --- TovVariantTypes ----------------------------------------------------------------

Variant DateOf(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0) {
  // Leaving out the time parts gives midnight, that is a whole day number, which the text tests
  // rely on to get a date without a time.
  return Variant::FromDateTime(EncodeDateTime(year, month, day, hour, minute, second, msec));
}

// Only the fraction of the day is set, so 12:00:00 is the value 0.5 on day zero.
Variant TimeOf(int hour, int minute, int second) { return Variant::FromDateTime(EncodeTime(hour, minute, second, 0)); }

// Same code; dates and doubles to a tenth of a millisecond, everything else exactly.
void ExpectSame(const Variant& got, const Variant& want, const std::string& label) {
  // ASSERT leaves this helper only, not the calling test. It keeps AsDouble from being called on a
  // value of the wrong kind, while the loop in the caller goes on to its next row.
  ASSERT_EQ(got.VarType(), want.VarType()) << label << ": " << testing::PrintToString(got);
  if (got.VarType() == varDate || got.VarType() == varDouble)
    EXPECT_NEAR(got.AsDouble(), want.AsDouble(), 1e-9) << label;
  else
    EXPECT_EQ(got, want) << label;
}

// German settings with "." between the parts of a time and "/" in dates, so
// that any leak of the locale into the stored forms shows.
ov::FormatSettings OddSeparators() {
  // The copy starts from the default settings, so the decimal comma stays in force; only the date
  // and time conventions change.
  ov::FormatSettings s;
  s.TimeSeparator = u'.';
  s.DateSeparator = u'/';
  s.ShortDateFormat = u"dd/mm/yyyy";
  return s;
}

class TovVariantTypesTest : public ::testing::Test {
 protected:
  // Canonical and JSON texts must come out the same despite these settings, while VarToStr and
  // VarToDateTime are expected to follow them.
  ov::ScopedFormatSettings FPinned{OddSeparators()};
};

// The groups overlap, so each row spells out every answer. Numeric means whole numbers only; Math
// adds Double, Currency and dates; Float covers Double and Currency but not dates. A reference
// answers false throughout, because the flag makes its code differ from that of its target and
// these tests do not follow it.
TEST_F(TovVariantTypesTest, KindTestsLookAtTheWholeCode) {
  Variant target(1);
  const struct {
    Variant Value;
    bool String, Numeric, Math, Float, Boolean, Date, Array, Initial;
  } cases[] = {
      {Variant(), false, false, false, false, false, false, false, true},
      {Variant::Null(), false, false, false, false, false, false, false, true},
      {Variant(1), false, true, true, false, false, false, false, false},
      {Variant(std::uint64_t{1}), false, true, true, false, false, false, false, false},
      {Variant(1.5), false, false, true, true, false, false, false, false},
      {Variant(Currency{}), false, false, true, true, false, false, false, false},
      {DateOf(2024, 5, 1), false, false, true, false, false, true, false, false},
      {Variant(true), false, false, false, false, true, false, false, false},
      {Variant(u"x"), true, false, false, false, false, false, false, false},
      {Variant::FromOleStr(u"x"), true, false, false, false, false, false, false, false},
      {Variant::FromAnsiString("x"), true, false, false, false, false, false, false, false},
      {Variant::Array(varInteger, 0, {Variant(1)}), false, false, false, false, false, false, true, false},
      {Variant::ByRef(target), false, false, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.Value.VarType());
    EXPECT_EQ(TovVariantTypes::IsStringVariant(c.Value), c.String) << label;
    EXPECT_EQ(TovVariantTypes::IsNumericVariant(c.Value), c.Numeric) << label;
    EXPECT_EQ(TovVariantTypes::IsMathVariant(c.Value), c.Math) << label;
    EXPECT_EQ(TovVariantTypes::IsFloatVariant(c.Value), c.Float) << label;
    EXPECT_EQ(TovVariantTypes::IsBooleanVariant(c.Value), c.Boolean) << label;
    EXPECT_EQ(TovVariantTypes::IsDateVariant(c.Value), c.Date) << label;
    EXPECT_EQ(TovVariantTypes::IsArrayVariant(c.Value), c.Array) << label;
    EXPECT_EQ(TovVariantTypes::VarIsInitial(c.Value), c.Initial) << label;
    EXPECT_EQ(TovVariantTypes::GetVarType(c.Value), c.Value.VarType()) << label;
  }
}

// Codes 0 to 299 are run through one by one, and 2 to 6 and 16 to 21 must qualify. Date is code 7
// and is left out here, although IsMathVariant accepts a date value, so the two functions are not
// interchangeable.
TEST_F(TovVariantTypesTest, MathVarTypeLeavesOutTheDate) {
  for (TVarType code = 0; code < 300; ++code) {
    const bool want = (code >= 2 && code <= 6) || (code >= 16 && code <= 21);
    EXPECT_EQ(TovVariantTypes::IsMathVarType(code), want) << code;
  }
  // The array flag puts this code far above the range of the loop, so it is checked by itself.
  // Masking the flag off would wrongly turn it into a plain integer.
  EXPECT_FALSE(TovVariantTypes::IsMathVarType(varArray | varInteger));
}

// Both references lead to a Double, so the list that contains varDouble matches although the code
// of refRef itself is in neither list. An empty list matches nothing.
TEST_F(TovVariantTypesTest, VarIsTypeFollowsReferences) {
  Variant target(1.5);
  Variant ref = Variant::ByRef(target);
  const Variant refRef = Variant::ByRef(ref);
  const std::int32_t doubles[] = {varInteger, varDouble};
  const std::int32_t integers[] = {varInteger};
  EXPECT_TRUE(TovVariantTypes::VarIsType(refRef, doubles));
  EXPECT_FALSE(TovVariantTypes::VarIsType(refRef, integers));
  EXPECT_FALSE(TovVariantTypes::VarIsType(Variant(1.5), {}));
}

// Fractional numbers use a decimal point and carry at least two and here at most seven decimals:
// 3.0 gives 3.00, 0.125 keeps three, and 1.23456789 is rounded to 1.2345679. Whole number types
// have no decimals. The comma pinned by the fixture must not appear.
TEST_F(TovVariantTypesTest, CanonicalTextOfEveryKind) {
  TObject object;
  Variant target(u"by reference");
  // A whole day is written as a date alone and a time on day zero as a time alone, but the value 0
  // itself is the date 1899-12-30. Milliseconds are cut, not rounded, so 30.999 seconds stay 30.
  // In a negative date the fraction still counts forward from midnight: -1.25 is one day before
  // day zero, plus a quarter day, so 1899-12-29 06:00:00.
  const struct {
    Variant Value;
    StringView Text;
  } cases[] = {
      {Variant(), u""},
      {Variant::Null(), u""},
      {Variant(std::int16_t{-12}), u"-12"},
      {Variant(-12), u"-12"},
      {Variant(std::int8_t{-128}), u"-128"},
      {Variant(std::uint8_t{255}), u"255"},
      {Variant(std::uint16_t{65535}), u"65535"},
      {Variant(std::uint32_t{4294967295u}), u"4294967295"},
      {Variant(std::numeric_limits<std::int64_t>::min()), u"-9223372036854775808"},
      {Variant(std::numeric_limits<std::uint64_t>::max()), u"18446744073709551615"},
      {Variant(1.5f), u"1.50"},
      {Variant(1.5), u"1.50"},
      {Variant(3.0), u"3.00"},
      {Variant(0.125), u"0.125"},
      {Variant(-2.5), u"-2.50"},
      {Variant(1.23456789), u"1.2345679"},
      {Variant(Currency::FromScaled(25000)), u"2.50"},
      {Variant(Currency::FromScaled(123456)), u"12.3456"},
      {DateOf(2024, 5, 1), u"2024-05-01"},
      {TimeOf(10, 20, 30), u"10:20:30"},
      {DateOf(2024, 5, 1, 10, 20, 30, 250), u"2024-05-01 10:20:30"},
      {DateOf(2024, 5, 1, 10, 20, 30, 999), u"2024-05-01 10:20:30"},
      {Variant::FromDateTime(0), u"1899-12-30"},
      {Variant::FromDateTime(-1.25), u"1899-12-29 06:00:00"},
      {Variant(true), u"True"},
      {Variant(false), u"False"},
      {Variant(u"a text"), u"a text"},
      {Variant::FromOleStr(u"ole"), u"ole"},
      {Variant::FromAnsiString("\xE4"), u"\u00E4"},
      {Variant::ByRef(target), u"by reference"},
      // Kinds without a text give the empty text instead of raising.
      {Variant::FromObject(&object), u""},
      {Variant::Array(varInteger, 0, {Variant(1)}), u""},
      {Variant::FromDateTime(1e10), u""},
      {Variant(std::nan("")), u"NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(TovVariantTypes::VarToStrExt(c.Value), c.Text) << ov::StringToUtf8(c.Text);
}

// The clock time is not shifted to another zone; 10:20:30 stays 10:20:30 in front of the Z. Unlike
// the canonical text, this form keeps milliseconds. A date alone or a time alone gets neither T
// nor Z, and other kinds read as in VarToStrExt.
TEST_F(TovVariantTypesTest, JsonTextWritesTheLocalTimeWithZ) {
  EXPECT_EQ(TovVariantTypes::VarToJSONStrExt(DateOf(2024, 5, 1, 10, 20, 30, 250)), u"2024-05-01T10:20:30.250Z");
  EXPECT_EQ(TovVariantTypes::VarToJSONStrExt(DateOf(2024, 5, 1)), u"2024-05-01");
  EXPECT_EQ(TovVariantTypes::VarToJSONStrExt(TimeOf(10, 20, 30)), u"10:20:30");
  EXPECT_EQ(TovVariantTypes::VarToJSONStrExt(Variant(1.5)), u"1.50");
  EXPECT_EQ(TovVariantTypes::VarToJSONStrExt(Variant(true)), u"True");
}

// The type name picks the reader, and results are widened: integer names give Int64, and SINGLE
// and CURRENCY give Double. Unreadable input does not raise but falls back by kind: 4x gives -1 as
// an integer, x gives 0.0 as a float, and someday gives date 0. An empty integer text gives 0.
// Unknown names return the text itself; ODT_INT is recognised but odt_int is not, although a
// padded lower-case int is.
TEST_F(TovVariantTypesTest, ReadingTheCanonicalText) {
  // The packed dates hold a day number and the milliseconds since midnight. 10:20:30 is 37230
  // seconds, so 37230000, and 739007 is the day 2024-05-01 counted with 0001-01-01 as day 1. The
  // form with h holds the same two numbers in hexadecimal: B46BF is 739007 and 23815B0 is
  // 37230000. Two zeros mean Null. German dates with dots are read even though the pinned
  // separator is a slash.
  const struct {
    StringView Text;
    StringView TypeName;
    Variant Want;
  } cases[] = {
      {u"42", u"ODT_INT", Variant(std::int64_t{42})},
      {u"4x", u"INT", Variant(std::int64_t{-1})},
      {u"", u"INT", Variant(std::int64_t{0})},
      {u"-12", u"SMALLINT", Variant(std::int64_t{-12})},
      {u"9223372036854775807", u"INT64", Variant(std::numeric_limits<std::int64_t>::max())},
      {u"1,5", u"DOUBLE", Variant(1.5)},
      {u"1.50", u"SINGLE", Variant(1.5)},
      {u"2.50", u"CURRENCY", Variant(2.5)},
      {u"x", u"FLOAT", Variant(0.0)},
      {u"yes", u"BOOLEAN", Variant(true)},
      {u"True", u"BOOL", Variant(true)},
      {u"False", u"BOOLEAN", Variant(false)},
      {u"2024-05-01 10:20:30", u"DATE", DateOf(2024, 5, 1, 10, 20, 30)},
      {u"2024-05-01", u"DATE", DateOf(2024, 5, 1)},
      {u"10:20:30", u"TIME", TimeOf(10, 20, 30)},
      {u"01.05.2024 10:20:30", u"DATE", DateOf(2024, 5, 1, 10, 20, 30)},
      {u"01/05/2024", u"DATE", DateOf(2024, 5, 1)},
      {u"#739007#37230000", u"DATE", DateOf(2024, 5, 1, 10, 20, 30)},
      {u"000B46BFh023815B0h", u"DATE", DateOf(2024, 5, 1, 10, 20, 30)},
      {u"#0#0", u"DATE", Variant::Null()},
      {u"someday", u"DATE", Variant::FromDateTime(0)},
      {u"", u"NULL", Variant::Null()},
      {u"abc", u"EMPTY", Variant(u"abc")},
      {u"", u"NOSUCHTYPE", Variant(u"")},
      {u"42", u"odt_int", Variant(u"42")},
      {u"42", u"UNKNOWN", Variant(u"42")},
      {u"text", u"UCS4STR", Variant(u"text")},
      {u"text", u"STRING", Variant(u"text")},
      {u"7", u" int ", Variant(std::int64_t{7})},
      {u"text", u"ucs4str", Variant(u"text")},
  };
  for (const auto& c : cases) {
    const std::string label = ov::StringToUtf8(c.TypeName) + " " + ov::StringToUtf8(c.Text);
    ExpectSame(TovVariantTypes::StrToVarExt(c.Text, c.TypeName), c.Want, label);
    // The overload that takes the text over reads the same.
    ExpectSame(TovVariantTypes::StrToVarExt(String(c.Text), c.TypeName), c.Want, label + " (taken over)");
  }
  // The overload that takes a type code has its own edge cases: the empty code with an empty text
  // gives Null, and varUInt64 has no integer reader, so the text comes back unchanged.
  ExpectSame(TovVariantTypes::StrToVarExt(u"", varEmpty), Variant::Null(), "code 0");
  ExpectSame(TovVariantTypes::StrToVarExt(u"7", varUInt64), Variant(u"7"), "code 21");
}

// The trip through text is not lossless by type: integers return as Int64, Single and Currency as
// Double, an empty Variant as Null, and dates lose their milliseconds. The Read column states the
// value a caller gets back, which is why it often differs from Stored.
TEST_F(TovVariantTypesTest, StoredTextsComeBackAsDescribed) {
  const struct {
    Variant Stored;
    Variant Read;
  } cases[] = {
      {Variant(u"text"), Variant(u"text")},
      {Variant(u""), Variant(u"")},
      {Variant(-7), Variant(std::int64_t{-7})},
      {Variant(std::uint8_t{200}), Variant(std::int64_t{200})},
      {Variant(kTwo40), Variant(kTwo40)},
      {Variant(0.1), Variant(0.1)},
      {Variant(-1234.5678), Variant(-1234.5678)},
      {Variant(1.5f), Variant(1.5)},
      {Variant(Currency::FromScaled(123456)), Variant(12.3456)},
      {DateOf(2024, 5, 1, 10, 20, 30, 250), DateOf(2024, 5, 1, 10, 20, 30)},
      {DateOf(1850, 2, 3, 4, 5, 6), DateOf(1850, 2, 3, 4, 5, 6)},
      {DateOf(2024, 5, 1), DateOf(2024, 5, 1)},
      {TimeOf(23, 59, 59), TimeOf(23, 59, 59)},
      {Variant(true), Variant(true)},
      {Variant(false), Variant(false)},
      {Variant(), Variant::Null()},
      {Variant::Null(), Variant::Null()},
  };
  for (const auto& c : cases) {
    // The type name and the canonical text are made from the same value and have to be kept
    // together, since the text alone cannot tell the integer -7 from the string "-7".
    const String typeName = TovTypes::GetVarTypeStr(c.Stored.VarType());
    const String text = TovVariantTypes::VarToStrExt(c.Stored);
    ExpectSame(TovVariantTypes::StrToVarExt(text, typeName), c.Read,
               ov::StringToUtf8(typeName) + " " + ov::StringToUtf8(text));
  }
}

// These conversions read as much of a text as forms a number and ignore the rest: 12abc gives 12,
// and 1.5e1x gives 15. Comma and point both work as the decimal sign. Rounding is half to even, so
// -3,5 gives -4 and .5 gives 0. Unlike VarAsType, True counts as 1 instead of -1, and Null,
// objects and texts without a number give 0 instead of raising.
TEST_F(TovVariantTypesTest, IntegerConversionsRoundHalfToEven) {
  TObject object;
  const struct {
    Variant Value;
    std::int32_t Integer;
    double Float;
  } cases[] = {
      {Variant(2.5), 2, 2.5},
      {Variant(3.5), 4, 3.5},
      {Variant(-2.5), -2, -2.5},
      {Variant(Currency::FromScaled(25000)), 2, 2.5},
      {Variant::FromDateTime(1.5), 2, 1.5},
      {Variant(u"12abc"), 12, 12},
      {Variant(u"  -3,5 Stück"), -4, -3.5},
      {Variant(u"1.5e1x"), 15, 15},
      {Variant(u".5"), 0, 0.5},
      {Variant(u"abc"), 0, 0},
      {Variant(u""), 0, 0},
      {Variant::FromAnsiString("7"), 7, 7},
      {Variant(true), 1, 1},
      {Variant(false), 0, 0},
      {Variant::Null(), 0, 0},
      {Variant(), 0, 0},
      {Variant::FromObject(&object), 0, 0},
      {Variant::FromError(9), 9, 9},
      {Variant(std::uint32_t{7}), 7, 7},
  };
  for (const auto& c : cases) {
    const std::string label = testing::PrintToString(c.Value);
    EXPECT_EQ(TovVariantTypes::VarToInteger(c.Value), c.Integer) << label;
    EXPECT_EQ(TovVariantTypes::VarToInt64(c.Value), c.Integer) << label;
    // Exact comparison is sound here because the expected fractions are halves, which a double
    // represents without rounding.
    EXPECT_EQ(TovVariantTypes::VarToFloat(c.Value), c.Float) << label;
  }
  EXPECT_EQ(TovVariantTypes::VarToIntObject(Variant(u"5")), 5);
}

// Values that fit must not pass through a double: 9007199254740993 is 2^53 + 1 and would come back
// as an even neighbour. Trailing words are ignored even at the lowest 64-bit value. The Currency
// row is 922337203685477 / 10000 = 92233720368.5477, which rounds up to 92233720369.
TEST_F(TovVariantTypesTest, Int64ConversionKeepsAllBits) {
  const struct {
    Variant Value;
    std::int64_t Want;
  } cases[] = {
      {Variant(kTwo40), kTwo40},
      {Variant(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min()},
      {Variant(std::uint32_t{4294967295u}), 4294967295},
      {Variant(1e12), 1000000000000},
      {Variant(u"9007199254740993"), 9007199254740993},
      {Variant(u"-9223372036854775808 and more"), std::numeric_limits<std::int64_t>::min()},
      {Variant(u"1e12"), 1000000000000},
      {Variant(Currency::FromScaled(922337203685477)), 92233720369},
  };
  for (const auto& c : cases) EXPECT_EQ(TovVariantTypes::VarToInt64(c.Value), c.Want) << c.Want;
}

// Leniency ends at the range: a number that was read but does not fit raises instead of being cut
// or clamped. The flag separates values that are too large only for 32 bits, such as 5000000000,
// from those that do not fit 64 signed bits either.
TEST_F(TovVariantTypesTest, OutOfRangeConversionsRaise) {
  const struct {
    Variant Value;
    bool Int64Fits;
  } cases[] = {
      {Variant(kTwo40), true},
      {Variant(u"5000000000"), true},
      {Variant(5e9), true},
      {Variant(1e300), false},
      {Variant(u"1e999"), false},
      {Variant(u"99999999999999999999"), false},
      {Variant(std::numeric_limits<std::uint64_t>::max()), false},
  };
  for (const auto& c : cases) {
    const std::string label = testing::PrintToString(c.Value);
    EXPECT_THROW(TovVariantTypes::VarToInteger(c.Value), EVariantError) << label;
    if (c.Int64Fits)
      EXPECT_NO_THROW(TovVariantTypes::VarToInt64(c.Value)) << label;
    else
      EXPECT_THROW(TovVariantTypes::VarToInt64(c.Value), EVariantError) << label;
  }
  // Arrays raise in each of these conversions, even with a single item that would convert.
  // VarToStrExt differs and gives an empty text for the same array.
  const Variant array = Variant::Array(varInteger, 0, {Variant(1)});
  EXPECT_THROW(TovVariantTypes::VarToInteger(array), EVariantError);
  EXPECT_THROW(TovVariantTypes::VarToFloat(array), EVariantError);
  EXPECT_THROW(TovVariantTypes::VarToBoolean(array), EVariantError);
  EXPECT_THROW(TovVariantTypes::VarToStr(array), EVariantError);
  EXPECT_THROW(TovVariantTypes::VarToDateTime(array), EVariantError);
}

// A number is true when its magnitude is above one half: 0.5 is false, 0.6 and -0.6 are true, and
// the Currency 0.0001 is false. This differs from VarAsType, where the text 0,5 becomes true. The
// low 32 bits of 2^32 are all zero, so cutting it to an Integer would give false, and the largest
// UInt64 must give true rather than raise. Words are matched with blanks and case ignored, and
// unknown words are false.
TEST_F(TovVariantTypesTest, BooleanOfTextsNumbersAndWords) {
  const struct {
    Variant Value;
    bool Want;
  } cases[] = {
      {Variant(u"0,6"), true},
      {Variant(u"0,4"), false},
      {Variant(u"0,5"), false},
      {Variant(u"1,5"), true},
      {Variant(u"True"), true},
      {Variant(u" yes "), true},
      {Variant(u"ja"), true},
      {Variant(u"False"), false},
      {Variant(u"no"), false},
      {Variant(u""), false},
      {Variant(u"abc"), false},
      {Variant::FromAnsiString("WAHR"), true},
      {Variant(true), true},
      {Variant(false), false},
      {Variant(0.5), false},
      {Variant(0.6), true},
      {Variant(-0.6), true},
      {Variant(std::int64_t{1} << 32), true},
      {Variant(std::numeric_limits<std::uint64_t>::max()), true},
      {Variant(0), false},
      {Variant(Currency::FromScaled(1)), false},
      {Variant::Null(), false},
      {Variant(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovVariantTypes::VarToBoolean(c.Value), c.Want) << testing::PrintToString(c.Value);
}

TEST_F(TovVariantTypesTest, OnlyObjectVariantsHoldObjects) {
  TObject object;
  Variant held = TovVariantTypes::ObjectToVar(&object);
  EXPECT_EQ(held.VarType(), varUnknown);
  EXPECT_EQ(TovVariantTypes::VarToObject(held), &object);
  // A reference is followed to the object variant behind it, so the same pointer comes back.
  EXPECT_EQ(TovVariantTypes::VarToObject(Variant::ByRef(held)), &object);
  const auto address = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&object));
  // The list holds copies that live until the loop ends. Its first entry is a real address kept as
  // an integer, and it must give null just like a value that never was a pointer.
  for (const Variant& other : {Variant(address), Variant(u"1234"), Variant(), Variant::Null(), Variant(1.0)})
    EXPECT_EQ(TovVariantTypes::VarToObject(other), nullptr) << testing::PrintToString(other);
  // The other direction is closed too: an object converts to 0, so its address does not leak out
  // as a number.
  EXPECT_EQ(TovVariantTypes::VarToInteger(held), 0);
}

// Text and date conversions here follow the pinned settings in both directions, with slashes in
// the date and points in the time. These texts are therefore for display and input; the stored
// form is the one VarToStrExt writes.
TEST_F(TovVariantTypesTest, DatesAndTextsThroughTheVariantConversion) {
  EXPECT_EQ(TovVariantTypes::VarToDateTime(DateOf(2024, 5, 1)), EncodeDate(2024, 5, 1));
  EXPECT_EQ(TovVariantTypes::VarToDateTime(Variant(2.25)), 2.25);
  EXPECT_NEAR(TovVariantTypes::VarToDateTime(Variant(u"01/05/2024 10.20.30")),
              EncodeDateTime(2024, 5, 1, 10, 20, 30, 0), 1e-9);
  // Null gives an empty text here, although converting it with VarAsType to a string type raises.
  EXPECT_EQ(TovVariantTypes::VarToStr(Variant::Null()), u"");
  EXPECT_EQ(TovVariantTypes::VarToStr(Variant(2.5)), u"2,5");
  EXPECT_EQ(TovVariantTypes::VarToStr(DateOf(2024, 5, 1, 10, 20, 30)), u"01/05/2024 10.20.30");
}

// The result is filled from position 0 whatever the low bound of the source is, so item 1 of the
// array becomes element 0. A Null item becomes an empty string and keeps its place, and an empty
// array gives an empty result even with low bound 5.
TEST_F(TovVariantTypesTest, StringArrayOfOneDimension) {
  const Variant array = Variant::Array(varVariant, 1, {Variant(1), Variant::Null(), Variant(u"three")});
  EXPECT_EQ(TovVariantTypes::VarArrayAsStringArray(array), (TWideStringArray{u"1", u"", u"three"}));
  EXPECT_TRUE(TovVariantTypes::VarArrayAsStringArray(Variant::Array(varByte, 5, {})).empty());
  // The message has to be compared, which EXPECT_THROW cannot do, hence the explicit failure for
  // the case that nothing is raised. The text a,b is not split at the comma; a value that is no
  // array is an error.
  try {
    (void)TovVariantTypes::VarArrayAsStringArray(Variant(u"a,b"));
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"invalid array dimension");
  }
}

// Currency keeps its four decimals and signed integers get none, while the other kinds are written
// as floats with two to seven decimals. UInt64 falls into that last group, so 5 becomes 5.00, and
// True becomes -1.00. The text 2,5 is read with the pinned comma but written with a point.
TEST_F(TovVariantTypesTest, FloatToStrChoosesDecimalsByKind) {
  const struct {
    Variant Value;
    AnsiString Text;
  } cases[] = {
      {Variant(Currency::FromScaled(123456)), "12.3456"},
      {Variant(Currency::FromScaled(-5)), "-0.0005"},
      {Variant(42), "42"},
      {Variant(kTwo40), "1099511627776"},
      {Variant(0.5), "0.50"},
      {Variant(1.23456789), "1.2345679"},
      {Variant(0.1f), "0.10"},
      {Variant(std::uint64_t{5}), "5.00"},
      {Variant(u"2,5"), "2.50"},
      {Variant(true), "-1.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(TovConversion::FloatToStr(c.Value), c.Text) << c.Text;
  // A text that is no number raises here, unlike VarToFloat, which gives 0 for it.
  EXPECT_THROW(TovConversion::FloatToStr(Variant(u"abc")), EVariantError);
}

// --- BSON --------------------------------------------------------------------------------

TEST_F(TovVariantTypesTest, VariantsToBson) {
  const auto json = [](const char* text) { return TgoBsonValue::parse(text); };
  // Dates become milliseconds since 1970-01-01 with no zone shift, so one day earlier is
  // -86400000. For -1.25 the moment is 25569.75 days before 1970, giving -2209226400000; using
  // -1.25 as a plain offset would land half a day off. The Iso flag turns dates into strings
  // instead. The largest UInt64 exceeds a signed 64-bit integer and is written as a string, so no
  // digits are lost.
  const struct {
    Variant Value;
    bool Iso;
    TgoBsonValue Want;
  } cases[] = {
      {Variant(), false, TgoBsonValue()},
      {Variant::Null(), false, TgoBsonValue()},
      {Variant(std::int16_t{-5}), false, json("-5")},
      {Variant(kTwo40), false, json("1099511627776")},
      {Variant(1.5), false, json("1.5")},
      {Variant(Currency::FromScaled(25000)), false, json("2.5")},
      {Variant(true), false, json("true")},
      {Variant(u"t\u00E4xt"), false, json("\"t\u00e4xt\"")},
      {Variant(std::numeric_limits<std::uint64_t>::max()), false, json("\"18446744073709551615\"")},
      {DateOf(2024, 5, 1, 10, 20, 30, 250), false, json(R"({"$date":{"$numberLong":"1714558830250"}})")},
      {DateOf(1969, 12, 31), false, json(R"({"$date":{"$numberLong":"-86400000"}})")},
      {Variant::FromDateTime(-1.25), false, json(R"({"$date":{"$numberLong":"-2209226400000"}})")},
      {DateOf(2024, 5, 1, 10, 20, 30, 250), true, json("\"2024-05-01T10:20:30.250Z\"")},
      {DateOf(2024, 5, 1), true, json("\"2024-05-01\"")},
      // No text, no date: null instead of an exception.
      {Variant::Array(varInteger, 0, {Variant(1)}), false, TgoBsonValue()},
      {Variant::FromDateTime(1e10), false, TgoBsonValue()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovVariantTypes::VarToBsonValue(c.Value, c.Iso), c.Want) << testing::PrintToString(c.Value);
    // The by-reference variant must give the same result for each row, so a change to one has to
    // be made in both.
    EXPECT_EQ(TovVariantTypes::VarToBsonValueByRef(c.Value, c.Iso), c.Want);
  }
}

TEST_F(TovVariantTypesTest, BsonKindsOfTheExtendedForms) {
  const auto json = [](const char* text) { return TgoBsonValue::parse(text); };
  // The bytes include 0x0a and zeros, which need a leading zero in hexadecimal, and 0xBC and 0xFF,
  // which show the letter case and that high bytes are not sign-extended.
  const std::uint8_t id[12] = {0x65, 0x0a, 0xBC, 0, 1, 2, 3, 4, 5, 6, 7, 0xFF};
  // Plain integers are split by range: 2147483647 is Int32 and 2147483648 is Int64. An object
  // counts as an extended form only if its shape fits: a $oid that is not hexadecimal, or a $date
  // with a second key beside it, stays an ordinary Document. A $scope next to $code is the
  // exception that selects a kind of its own.
  const struct {
    TgoBsonValue Value;
    TgoBsonType Kind;
  } cases[] = {
      {TgoBsonValue(), TgoBsonType::Null},
      {TgoBsonValue(TgoBsonValue::value_t::discarded), TgoBsonType::Null},
      {json("1.5"), TgoBsonType::Double},
      {json("2147483647"), TgoBsonType::Int32},
      {json("-2147483648"), TgoBsonType::Int32},
      {json("2147483648"), TgoBsonType::Int64},
      {json("\"x\""), TgoBsonType::String},
      {json("true"), TgoBsonType::Boolean},
      {json("[1]"), TgoBsonType::Array},
      {json(R"({"a":1})"), TgoBsonType::Document},
      {json(R"({"$oid":"not hex"})"), TgoBsonType::Document},
      {json(R"({"$date":1,"b":2})"), TgoBsonType::Document},
      {TgoBsonValue::binary({1, 2}), TgoBsonType::Binary},
      {ov::BsonObjectId(id), TgoBsonType::ObjectId},
      {ov::BsonDateTime(-1), TgoBsonType::DateTime},
      {json(R"({"$date":5})"), TgoBsonType::DateTime},
      {ov::BsonTimestamp(1, 2), TgoBsonType::Timestamp},
      {json(R"({"$numberInt":"5"})"), TgoBsonType::Int32},
      {json(R"({"$numberLong":"5"})"), TgoBsonType::Int64},
      {json(R"({"$undefined":true})"), TgoBsonType::Undefined},
      {json(R"({"$minKey":1})"), TgoBsonType::MinKey},
      {json(R"({"$maxKey":1})"), TgoBsonType::MaxKey},
      {json(R"({"$regularExpression":{"pattern":"a","options":""}})"), TgoBsonType::RegularExpression},
      {json(R"j({"$code":"f()"})j"), TgoBsonType::JavaScript},
      {json(R"j({"$code":"f()","$scope":{}})j"), TgoBsonType::JavaScriptWithScope},
      {json(R"({"$symbol":"s"})"), TgoBsonType::Symbol},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::BsonType(c.Value), c.Kind) << c.Value.dump();
  // The output is 24 lower-case digits, two for each of the 12 bytes.
  EXPECT_EQ(ov::BsonObjectId(id)["$oid"], "650abc0001020304050607ff");
}

TEST_F(TovVariantTypesTest, BsonToVariants) {
  const auto json = [](const char* text) { return TgoBsonValue::parse(text); };
  // AsType matters for strings: the same ISO text stays text for varUString and becomes a date for
  // varDate, where an unreadable one gives date 0. Dates are accepted from 0001-01-01 to the end
  // of 9999; 253402300800000 is the first millisecond of year 10000 and gives Null. A timestamp
  // yields its seconds as an Integer and drops the counter, so 3000000000, above 2147483647, gives
  // Null. $numberLong stays Int64 even for 5.
  const struct {
    TgoBsonValue Value;
    TVarType AsType;
    Variant Want;
  } cases[] = {
      {TgoBsonValue(), varEmpty, Variant::Null()},
      {TgoBsonValue(TgoBsonValue::value_t::discarded), varEmpty, Variant::Null()},
      {json("1.5"), varEmpty, Variant(1.5)},
      {json("\"t\u00e4xt\""), varEmpty, Variant(u"t\u00E4xt")},
      {json("\"2024-05-01T10:20:30.250Z\""), varUString, Variant(u"2024-05-01T10:20:30.250Z")},
      {json("\"2024-05-01T10:20:30.250Z\""), varDate, DateOf(2024, 5, 1, 10, 20, 30, 250)},
      {json("\"no date\""), varDate, Variant::FromDateTime(0)},
      {json(R"({"a":1})"), varEmpty, Variant::Null()},
      {json("[1,2]"), varEmpty, Variant::Null()},
      {TgoBsonValue::binary({0, 255}), varEmpty,
       Variant::Array(varByte, 0, {Variant(std::uint8_t{0}), Variant(std::uint8_t{255})})},
      {json(R"({"$oid":"650ABC000102030405060708"})"), varEmpty, Variant(u"650abc000102030405060708")},
      {json("false"), varEmpty, Variant(false)},
      {json(R"({"$date":{"$numberLong":"1714558830250"}})"), varEmpty, DateOf(2024, 5, 1, 10, 20, 30, 250)},
      {json(R"({"$date":-2209226400000})"), varEmpty, Variant::FromDateTime(-1.25)},
      {ov::BsonDateTime(253402300800000), varEmpty, Variant::Null()},
      {ov::BsonDateTime(-62135596800001), varEmpty, Variant::Null()},
      {ov::BsonDateTime(-62135596800000), varEmpty, DateOf(1, 1, 1)},
      {json("-7"), varEmpty, Variant(-7)},
      {json("1099511627776"), varEmpty, Variant(kTwo40)},
      {json("9223372036854775807"), varEmpty, Variant(std::numeric_limits<std::int64_t>::max())},
      {json("18446744073709551615"), varEmpty, Variant::Null()},  // beyond 64 signed bits: never wrapped
      {json(R"({"$date":18446744073709551615})"), varEmpty, Variant::Null()},
      {json(R"({"$timestamp":{"t":18446744073709551615,"i":1}})"), varEmpty, Variant::Null()},
      {json(R"({"$numberLong":"5"})"), varEmpty, Variant(std::int64_t{5})},
      {json(R"({"$numberInt":"-5"})"), varEmpty, Variant(-5)},
      {ov::BsonTimestamp(1714558830, 3), varEmpty, Variant(1714558830)},
      {ov::BsonTimestamp(3000000000u, 3), varEmpty, Variant::Null()},
      {json(R"({"$minKey":1})"), varEmpty, Variant::Null()},
      {json(R"({"$undefined":true})"), varEmpty, Variant::Null()},
      {json(R"({"$symbol":"s"})"), varEmpty, Variant::Null()},
  };
  for (const auto& c : cases) {
    // The dump of the BSON value serves as the label, because rows of different extended forms can
    // expect the same Variant.
    ExpectSame(TovVariantTypes::BsonValueToVariant(c.Value, c.AsType), c.Want, c.Value.dump());
    ExpectSame(TovVariantTypes::BsonValueToVariantByRef(c.Value, c.AsType), c.Want, c.Value.dump());
  }
}

TEST_F(TovVariantTypesTest, BsonDatesRoundTripWithoutZoneShift) {
  // The dates cover both ends of the accepted range, the 1970 epoch, a time alone, and a moment in
  // 1800 whose day number is negative and has a fraction. That last case breaks if either
  // direction treats the fraction of a negative date as plain arithmetic.
  for (const Variant& date : {DateOf(2024, 5, 1, 10, 20, 30, 250), DateOf(1970, 1, 1), DateOf(1800, 1, 1, 6, 0, 0),
                              DateOf(9999, 12, 31, 23, 59, 59, 999), DateOf(1, 1, 1), TimeOf(12, 0, 0)}) {
    const TgoBsonValue bson = TovVariantTypes::VarToBsonValue(date, false);
    // The kind is asserted before reading back, since a date that was written as a string or as
    // null would otherwise show up only as a confusing mismatch in the next check.
    ASSERT_EQ(ov::BsonType(bson), TgoBsonType::DateTime) << bson.dump();
    ExpectSame(TovVariantTypes::BsonValueToVariant(bson, varEmpty), date, bson.dump());
  }
}

}  // namespace
