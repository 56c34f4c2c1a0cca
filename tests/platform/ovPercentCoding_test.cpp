/*
 * Pins down percent-decoding: first the value of a single hex digit, then whole texts decoded
 * under three option sets, where malformed escapes stay in the text as they are.
 */
#include "platform/ovPercentCoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ov::platform::HexDigitValue;
using ov::platform::PercentDecode;
using ov::platform::PercentDecoding;

TEST(ovPercentCoding, HexDigitsOfEitherCase) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  // '/' and ':' border the digits, '@' and '`' come just before the letters, and 'g' and 'G' just
  // after 'F', so a range check off by one fails here.
  for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xC3'}) EXPECT_EQ(HexDigitValue(c), -1) << int(c);
}

TEST(ovPercentCoding, OnePassInEachMode) {
  const PercentDecoding path{};
  const PercentDecoding form{.PlusIsBlank = true};
  const PercentDecoding unicode{.UnicodeEscapes = true, .ShortEscapeAtEnd = true};
  const struct {
    std::string Text;
    PercentDecoding How;
    // A std::string, since the result for "%00x" holds a NUL that would cut a C string to nothing.
    std::string Decoded;
  } cases[] = {
      {"A%41%2f%2F", path, "AA//"},
      {"%2520", path, "%20"},  // each escape once
      {"%2541", path, "%41"},
      {"a+b%2B", path, "a+b+"},
      {"a+b%2B", form, "a b+"},
      {"%", path, "%"},
      {"%4", path, "%4"},
      {"1%zz%%41%", path, "1%zz%A%"},
      {std::string("%00x", 4), path, std::string("\0x", 2)},
      {"%u00e4%41", path, "%u00e4A"},
      {"%u00e4%41%zz%", unicode, "\xC3\xA4" "A%zz%"},
      {"%U20AC", unicode, "\xE2\x82\xAC"},
      {"%u00zz", unicode, "%u00zz"},  // no fall-back to two digits
      {"%u004", unicode, "%u004"},    // too short for a unit, no byte either
      {"a%4", unicode, "a\x04"},
      {"a%4", path, "a%4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(PercentDecode(c.Text, c.How), c.Decoded);
  }
}

}  // namespace
