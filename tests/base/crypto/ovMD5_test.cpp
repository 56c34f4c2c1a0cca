/*
 * Checks the MD5 functions against known digests, each written as 32 upper-case hex digits. The
 * inputs cover the RFC 1321 suite, lengths next to block and buffer limits, raw bytes above 127,
 * and sizes of zero or less. The last test runs in a child process in which OpenSSL can find no
 * MD5, and reports what it saw through the bits of its exit code.
 */
#include "base/crypto/ovMD5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "base/system/ovInitialization.h"
#include "base/text/ovExceptions.h"

namespace {

struct DigestCase {
  // Holds its own length, which the buffer entry needs; the digest is compared with case, so it
  // has to be in upper case.
  std::string input;
  const char* digest;
};

// The test suite of RFC 1321, written in upper case.
const DigestCase kRfc1321Suite[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"1234567890123456789012345678901234567890"
     "1234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

TEST(TovMD5Test, Rfc1321SuiteThroughBothEntries) {
  for (const auto& c : kRfc1321Suite) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(TovMD5::GetMD5FromString(c.input), c.digest);
    EXPECT_EQ(TovMD5::GetMD5(c.input.data(), static_cast<std::int32_t>(c.input.size())), c.digest);
  }
}

// Padding boundaries (55..65) and the 16 KiB boundaries of the old chunked reader.
TEST(TovMD5Test, LengthBoundaries) {
  // MD5 appends one marker byte and an 8-byte length, then fills up to a multiple of 64. A text of
  // 55 bytes just fits, since 55 + 9 = 64, while 56 bytes need a second block.
  const struct {
    int length;
    const char* digest;
  } cases[] = {
      {55, "EF1772B6DFF9A122358552954AD0DF65"},    {56, "3B0C8AC703F828B04C6C197006D17218"},
      {57, "652B906D60AF96844EBD21B674F35E93"},    {63, "B06521F39153D618550606BE297466D5"},
      {64, "014842D480B571495A4A0363793F7367"},    {65, "C743A45E0D2E6A95CB859ADAE0248435"},
      {16383, "5ADFEF9F07CCC2744571C300A4F9218C"}, {16384, "09B47CF07C9D0EA589E0E2AA7D0D3550"},
      {16385, "8D075F723556E776F6F5DCF28E6889A7"}, {32768, "7515E2CA2F78BE0C2437F3FB674412C6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string data(static_cast<std::size_t>(c.length), 'a');
    const AnsiString digest = TovMD5::GetMD5FromString(data);
    EXPECT_EQ(digest, c.digest);
    // Leaves the whole test on failure, so later lengths are not tried either.
    ASSERT_EQ(digest.size(), 32u);
    for (char ch : digest) {
      // The cast is needed because isdigit is undefined for negative values, which a signed char
      // can hold.
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(ch)) || (ch >= 'A' && ch <= 'F')) << ch;
    }
  }
}

TEST(TovMD5Test, DigestsRawBytesWithoutConversion) {
  // 0xE4 is "ä" in Windows-1252; its UTF-8 form must give a different digest.
  EXPECT_EQ(TovMD5::GetMD5FromString("\xE4"), "C15BCC5577F9FADE4B4A3256190A59B0");
  // Both byte strings are hashed as they stand. If the input were converted between code pages
  // first, at least one of the two digests would change.
  EXPECT_EQ(TovMD5::GetMD5FromString("\xC3\xA4"), "8419B71C87A225A2C70B50486FBEE545");

  // Built with an explicit length, so the zero byte at the front is data and does not end the
  // text.
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) {
    all[static_cast<std::size_t>(i)] = static_cast<char>(i);
  }
  EXPECT_EQ(TovMD5::GetMD5FromString(all), "E2C865DB4162BED963BFAA9EF6AC18F0");
}

TEST(TovMD5Test, NonPositiveSizeGivesEmptyDigestWhateverTheBuffer) {
  const char junk[] = "ignored";
  // The expected value is the digest of the empty text from the RFC table. The buffer plays no
  // part once the size is zero or negative, so even a null pointer is accepted.
  EXPECT_EQ(TovMD5::GetMD5(junk, 0), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(TovMD5::GetMD5(nullptr, 0), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(TovMD5::GetMD5(junk, -5), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(TovMD5Test, NullBufferWithLengthRaises) {
  // Unlike the null buffer of size 0 above, 16 promised bytes cannot be treated as empty text.
  EXPECT_THROW(TovMD5::GetMD5(nullptr, 16), Exception);
}

TEST(TovMD5Test, SelfTestAndStartupCheckPassOnSoundLibrary) {
  EXPECT_TRUE(TovMD5::MD5SelfTest());
  EXPECT_NO_THROW(ov::InitializeBaseUnits());
}

// With MD5 unavailable, start-up must end with the start-up text and every
// self-testing call with the per-call text. Runs in a fresh process so the
// digest has not been fetched yet.
TEST(TovMD5DeathTest, MissingAlgorithmFailsSelfTest) {
  // This style runs the test binary anew for the child instead of only forking, so nothing that
  // earlier tests loaded is carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The property query matches no provider, so fetching MD5 fails. Bit 1 is set when the self test
  // returns false, bit 2 when start-up raises its text with the exclamation mark, and bit 4 when a
  // digest call raises the text without it. Only all three together give 7; a call that does not
  // raise leaves its bit clear.
  EXPECT_EXIT(
      {
        EVP_set_default_properties(nullptr, "provider=ov-none");
        int code = 0;
        if (!TovMD5::MD5SelfTest()) code |= 1;
        try {
          ov::InitializeBaseUnits();
        } catch (const Exception& e) {
          if (e.Message() == u"MD5 self test failed!") code |= 2;
        }
        try {
          TovMD5::GetMD5FromString("abc");
        } catch (const Exception& e) {
          if (e.Message() == u"MD5 self test failed") code |= 4;
        }
        std::exit(code);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
