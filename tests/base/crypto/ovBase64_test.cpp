/*
 * Checks Base64 encoding, flat and broken into lines, and decoding, through static calls on the
 * class under test. Known vectors fix the alphabet and padding, a sweep over input lengths checks
 * output sizes and round trips, and the last two tests give the decoder text that no encoder
 * produces. There it must skip whatever lies outside the alphabet and decode the remaining
 * letters, not fail. The fixture holds no state, so the tests can run in any order.
 */
#include "base/crypto/ovBase64.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "base/crypto/internal/ovBase64.h"
#include "support/ovText.h"

namespace {

// Both classes must give the same texts, so every test runs against each.
template <typename Codec>
class TovBase64Test : public ::testing::Test {};

using Codecs = ::testing::Types<TovBase64, ovInternal::TovBase64>;
TYPED_TEST_SUITE(TovBase64Test, Codecs);

TYPED_TEST(TovBase64Test, Rfc4648VectorsBothWays) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"ab", "YWI="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(TypeParam::StrToBase64(c.plain, false), c.encoded);
    // The longest text here has 8 letters, far below a full line, so asking for line breaks must
    // change nothing.
    EXPECT_EQ(TypeParam::StrToBase64(c.plain, true), c.encoded);
    EXPECT_EQ(TypeParam::Base64ToStr(c.encoded), c.plain);
  }
}

TYPED_TEST(TovBase64Test, HighBytesAndAlphabetEnds) {
  // The bits 11111011 11111111 10111111 regroup to 62, 63, 62, 63, the last two letters of the
  // alphabet. The explicit length matters for the zero bytes below, where a plain literal would
  // end at the first one.
  EXPECT_EQ(TypeParam::StrToBase64(std::string("\xFB\xFF\xBF", 3), false), "+/+/");
  EXPECT_EQ(TypeParam::StrToBase64(std::string("\0\0\0", 3), false), "AAAA");
  EXPECT_EQ(TypeParam::Base64ToStr("+/+/"), std::string("\xFB\xFF\xBF", 3));
}

TYPED_TEST(TovBase64Test, LineBreaks) {
  const std::string line57 = TypeParam::StrToBase64(ov::test::PatternBytes(57), true);
  EXPECT_EQ(line57.size(), 76u);
  EXPECT_EQ(line57.find('\r'), std::string::npos);

  // One byte past a full line: 76 letters, a two-character break and a final group of 4 make 82.
  const std::string two = TypeParam::StrToBase64(ov::test::PatternBytes(58), true);
  ASSERT_EQ(two.size(), 82u);
  EXPECT_EQ(two.substr(0, 76), line57);
  EXPECT_EQ(two.substr(76, 2), "\r\n");
  EXPECT_EQ(two.substr(80), "==");

  const std::string full2 = TypeParam::StrToBase64(ov::test::PatternBytes(114), true);
  ASSERT_EQ(full2.size(), 154u);
  EXPECT_EQ(full2.substr(76, 2), "\r\n");
  EXPECT_EQ(full2.find('\r', 78), std::string::npos);  // none after the last line

  const std::string flat = TypeParam::StrToBase64(ov::test::PatternBytes(100), false);
  EXPECT_EQ(flat.size(), 136u);
  EXPECT_EQ(flat.find('\r'), std::string::npos);
}

// Lengths follow the stated formulas and every form decodes back.
TYPED_TEST(TovBase64Test, LengthsAndRoundTrip) {
  for (std::size_t n = 0; n <= 300; ++n) {
    SCOPED_TRACE(n);
    const std::string data = ov::test::PatternBytes(n);
    const std::string flat = TypeParam::StrToBase64(data, false);
    const std::string lines = TypeParam::StrToBase64(data, true);
    const std::size_t flatLen = (n + 2) / 3 * 4;
    EXPECT_EQ(flat.size(), flatLen);
    // A break comes only between lines: 57 bytes give (57 - 1) / 57 = 0 breaks, 58 give 1, 115
    // give 2. Zero is handled apart because n - 1 would wrap around in the unsigned type.
    EXPECT_EQ(lines.size(), n == 0 ? 0 : flatLen + (n - 1) / 57 * 2);
    EXPECT_EQ(TypeParam::Base64ToStr(flat), data);
    EXPECT_EQ(TypeParam::Base64ToStr(lines), data);
  }
}

TYPED_TEST(TovBase64Test, DamagedInputDecodesWhatItHolds) {
  const struct {
    // A std::string, since one case holds a zero byte that would cut a C string short.
    std::string encoded;
    std::string plain;
  } cases[] = {
      {"YW Jj", "abc"},
      {"YW\r\nJj", "abc"},
      {"Y=W=J=j", "abc"},      // decoding does not stop at "="
      {"YWI", "ab"},           // missing padding
      {"YQ", "a"},
      {"Y", ""},               // a lone letter gives nothing
      {"YQ==YWJj", "a\x06\x16&"},  // "=" ends no group: the letters run on
      {"!*?.-_ \t==", ""},     // no alphabet letter at all
      {std::string("Y\0W\x80J\xFFj", 7), "abc"},
      {"YWJjZ", "abc"},        // trailing single letter dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(TypeParam::Base64ToStr(c.encoded), c.plain);
  }
}

TYPED_TEST(TovBase64Test, LargeHostileInput) {
  std::string junk(1 << 20, '\0');
  for (std::size_t i = 0; i < junk.size(); ++i) {
    // As 131 is odd, each run of 256 positions holds every byte value once.
    junk[i] = static_cast<char>(i * 131);
  }
  std::size_t letters = 0;
  for (char c : junk) {
    letters += std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
  }
  // Bytes gained from 0 to 3 leftover letters: one letter carries 6 bits, too few for a byte, two
  // carry 12 and three 18.
  const std::size_t tail[] = {0, 0, 1, 2};
  EXPECT_EQ(TypeParam::Base64ToStr(junk).size(), letters / 4 * 3 + tail[letters % 4]);
  EXPECT_EQ(TypeParam::Base64ToStr(std::string(1 << 20, '=')), "");
}

}  // namespace
