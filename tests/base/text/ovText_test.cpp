/*
 * Pins down string conversion, trimming, 1-based substring handling, formatting and locale
 * comparison by feeding small literals and comparing exact results. Each test stands alone and
 * shares no state with the others. Wide text is UTF-16, so a character above U+FFFF counts as two
 * units throughout. Many inputs sit at the edges: malformed bytes, indexes outside the string,
 * lone surrogates.
 */
#include "base/text/ovText.h"

#include <gtest/gtest.h>

#include "base/text/ovExceptions.h"

namespace {

using namespace ov;

TEST(OvTextCp1252, EveryByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    // The result is cast back to unsigned char because char may be signed, and bytes from 0x80 up
    // would then compare as negative numbers.
    EXPECT_EQ(static_cast<unsigned char>(CharToAnsiChar(AnsiCharToChar(c))), c) << b;
  }
}

TEST(OvTextCp1252, MapsTheHighRowAndReplacesTheRest) {
  EXPECT_EQ(AnsiCharToChar(0x80), u'\u20AC');
  EXPECT_EQ(AnsiCharToChar(0x9F), u'\u0178');
  EXPECT_EQ(AnsiCharToChar(0x81), u'\u0081');  // undefined in 1252, kept as C1
  EXPECT_EQ(AnsiCharToChar(0xE4), u'\u00E4');
  EXPECT_EQ(StringToAnsi(u"\u20ACx\u00E4"), "\x80x\xE4");
  EXPECT_EQ(StringToAnsi(u"\u4E2D\U0001F600"), "???");  // CJK and both surrogate halves
  EXPECT_EQ(AnsiToString("a\x80\xFF"), u"a\u20AC\u00FF");
}

TEST(OvTextUtf8, RoundTripsAllPlanes) {
  const String s = u"a\u00E4\u20AC\U0001F600z";
  EXPECT_EQ(StringToUtf8(s), "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z");
  EXPECT_EQ(Utf8ToString(StringToUtf8(s)), s);
}

TEST(OvTextUtf8, BadInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    String out;
  } cases[] = {
      {"\xC3", u"\uFFFD"},                   // truncated
      {"\xC0\xAF", u"\uFFFD\uFFFD"},         // overlong lead byte
      {"\xE0\x80\xAF", u"\uFFFD"},           // overlong 3-byte
      {"\xED\xA0\x80", u"\uFFFD"},           // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},       // above U+10FFFF
      {"a\xFF" "b", u"a\uFFFDb"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToString(c.in), c.out) << c.in;
  EXPECT_EQ(StringToUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy");  // lone surrogate
}

TEST(OvTextUtf8, PerUnitFormKeepsSurrogateHalves) {
  const String s = u"\U0001F600";
  const std::string perUnit = StringToUtf8PerUnit(s);
  // Each UTF-16 half is encoded on its own: 0xD83D gives ED A0 BD and 0xDE00 gives ED B8 80, six
  // bytes instead of the four of regular UTF-8.
  EXPECT_EQ(perUnit, "\xED\xA0\xBD\xED\xB8\x80");
  EXPECT_EQ(Utf8PerUnitToString(perUnit), s);
}

TEST(OvTextTrim, ThreeTrimsStayApart) {
  const String s = u"\u00A0\t a \u0085\u00A0";
  EXPECT_EQ(ToolboxTrim(s), s);  // no-break space and NEL are not the toolbox's
  EXPECT_EQ(ToolboxTrim(StringView(u" \t\x01 a b\r\n")), u"a b");
  EXPECT_EQ(ToolboxTrimLeft(StringView(u"  a ")), u"a ");
  EXPECT_EQ(ToolboxTrimRight(StringView(u"  a ")), u"  a");
  EXPECT_EQ(UnicodeTrim(s), u"a");
  // The byte 0xA0 stops the trimming from the right, so only the space after it goes.
  EXPECT_EQ(ToolboxTrim(AnsiStringView("\x01 x\xA0 ")), "x\xA0");
}

TEST(OvTextCopyPos, OutOfRangeNeverRaises) {
  const String s = u"abcdef";
  EXPECT_EQ(Copy(s, 2, 3), u"bcd");
  EXPECT_EQ(Copy(s, 0, 2), u"ab");
  // A start below 1 is raised to 1 without shortening the count, so -5 with count 2 still yields
  // two characters.
  EXPECT_EQ(Copy(s, -5, 2), u"ab");
  EXPECT_EQ(Copy(s, 7, 2), u"");
  EXPECT_EQ(Copy(s, 5, 100), u"ef");
  EXPECT_EQ(Copy(s, 2, -1), u"");
  EXPECT_EQ(CopyFrom(s, 4), u"def");
  EXPECT_EQ(Pos(u"cd", s), 3);
  EXPECT_EQ(Pos(u"", s), 0);
  EXPECT_EQ(PosEx(u"a", StringView(u"abca"), 2), 4);
  EXPECT_EQ(PosEx(u"a", StringView(u"abca"), 5), 0);
  EXPECT_EQ(PosEx(u"a", StringView(u"abca"), -3), 1);
  EXPECT_EQ(LastPos(u"a", StringView(u"abca")), 4);
  EXPECT_EQ(Pos("b", AnsiStringView("abc")), 2);
}

TEST(OvTextCopyPos, DeleteAndInsert) {
  String s = u"abcdef";
  Delete(s, 2, 2);
  EXPECT_EQ(s, u"adef");
  // Unlike Copy, Delete does not raise index 0 to 1; it leaves the string alone.
  Delete(s, 0, 2);
  EXPECT_EQ(s, u"adef");
  Delete(s, 3, 100);
  EXPECT_EQ(s, u"ad");
  Insert(u"XY", s, 2);
  EXPECT_EQ(s, u"aXYd");
  Insert(u"<", s, -1);
  Insert(u">", s, 100);
  EXPECT_EQ(s, u"<aXYd>");
}

TEST(OvTextFormat, IntegersAndOneArgumentMessages) {
  // Written as a subtraction because 9223372036854775808 does not fit a long long literal.
  EXPECT_EQ(IntToStr(-9223372036854775807LL - 1), u"-9223372036854775808");
  EXPECT_EQ(FormatOne(u"Listenindex (%d)", u"5"), u"Listenindex (5)");
  EXPECT_EQ(AsciiUpperCase(StringView(u"a\u00E4z")), u"A\u00E4Z");
}

TEST(OvTextCollation, CaseMattersOnlyWhenAsked) {
  EXPECT_EQ(CompareLocale(StringView(u"abc"), StringView(u"ABC"), true), 0);
  EXPECT_NE(CompareLocale(StringView(u"abc"), StringView(u"ABC"), false), 0);
  EXPECT_LT(CompareLocale(StringView(u"a"), StringView(u"B"), false), 0);
  EXPECT_LT(CompareLocale(StringView(u"\u00E4"), StringView(u"b"), true), 0);  // locale, not code order
  EXPECT_EQ(CompareLocale(AnsiStringView("\xE4"), AnsiStringView("\xC4"), true), 0);
}

TEST(OvExceptions, MessageAndWhatAgree) {
  try {
    throw EStringListError(u"Listenindex \u00FCberschreitet das Maximum (3)");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Listenindex \u00FCberschreitet das Maximum (3)");
    // The literal is split since the hex escape would otherwise swallow the following 'b' and 'e'
    // as further digits.
    EXPECT_STREQ(e.what(), "Listenindex \xC3\xBC" "berschreitet das Maximum (3)");
  }
}

}  // namespace
