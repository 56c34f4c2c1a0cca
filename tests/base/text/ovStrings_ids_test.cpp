/*
 * Checks three parts of TovStrings: new identifiers, compressed text and the expansion of
 * placeholders. Compressed text is a zlib stream whose content begins with a four-byte length. The
 * helpers build and open such streams with zlib directly, so that each direction is tested without
 * relying on the other and damaged streams can be made at will. The placeholder tests share a
 * fixture that fixes time zone, clock and format settings, which makes their results the same on
 * each run.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"
#include "base/text/ovStrings.h"
#include "platform/ovClock.h"
#include "support/ovScopedEnv.h"
#include "support/ovTestTime.h"

namespace {

bool IsUpperHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

// --- Identifiers ---------------------------------------------------------------

TEST(TovStringsIds, CreateIdIsThirtyTwoUpperCaseHexDigits) {
  // Repeated, since the digits differ from call to call and a single one could look right by
  // chance.
  for (int i = 0; i < 50; ++i) {
    const TIdType id = TovStrings::CreateId();
    ASSERT_EQ(id.size(), 32u) << ov::StringToUtf8(id);
    for (char16_t c : id) EXPECT_TRUE(IsUpperHex(c)) << ov::StringToUtf8(id);
  }
}

TEST(TovStringsIds, CreateGuidStrHasTheRegistryForm) {
  const AnsiString guid = TovStrings::CreateGuidStr();
  ASSERT_EQ(guid.size(), 38u) << guid;
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
  // Between the braces stand groups of 8, 4, 4, 4 and 12 digits. The first group fills the
  // positions 1 to 8, which puts the first hyphen at 9.
  for (size_t i = 1; i + 1 < guid.size(); ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24)
      EXPECT_EQ(guid[i], '-') << guid;
    else
      EXPECT_TRUE(IsUpperHex(static_cast<char16_t>(guid[i]))) << guid;
  }
}

// A set drops duplicates, so its size equals the number of calls only if no value came twice.
TEST(TovStringsIds, IdentifiersAreUniqueOverManyCalls) {
  std::set<TIdType> ids;
  std::set<AnsiString> guids;
  constexpr int kCalls = 20000;
  for (int i = 0; i < kCalls; ++i) {
    ids.insert(TovStrings::CreateId());
    guids.insert(TovStrings::CreateGuidStr());
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kCalls));
  EXPECT_EQ(guids.size(), static_cast<size_t>(kCalls));
}

// --- Compressed text -----------------------------------------------------------

AnsiString LengthField(std::uint32_t n) {
  // Lowest byte first, whatever the byte order of the machine: 10 becomes 0A 00 00 00.
  return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
}

// A zlib stream made by zlib itself, at any level, around arbitrary content:
// how other programs write the format, and a way to forge bad length fields.
AnsiString ZlibStream(const AnsiString& content, int level = 9) {
  // The size goes in as the room available and comes back as the bytes written, so the buffer is
  // cut to it afterwards.
  uLongf size = compressBound(content.size());
  AnsiString out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
                      content.size(), level),
            Z_OK);
  out.resize(size);
  return out;
}

// Inflated by zlib itself, independent of the code under test.
AnsiString Inflate(const AnsiString& stream, size_t contentSize) {
  // contentSize must be at least the true length of the content, or zlib reports a full buffer
  // instead of Z_OK.
  AnsiString out(contentSize, '\0');
  uLongf size = contentSize;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(stream.data()),
                       stream.size()),
            Z_OK);
  out.resize(size);
  return out;
}

AnsiString AllBytes() {
  AnsiString s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

AnsiString MebibyteOfText() {
  AnsiString s;
  s.reserve(1 << 20);
  // A fixed start value gives the same bytes on each run, and the unsigned multiplication wraps
  // around by design. The pieces end either in single bytes that are not valid UTF-8 or in a zero
  // byte, so the content is neither clean text nor a plain C string.
  std::uint32_t x = 12345;
  while (s.size() < (1u << 20)) {
    x = x * 1103515245u + 12345u;
    s += "Knoten " + std::to_string(x % 1000);
    s += (x & 0x100) ? AnsiString(" \xE4\xF6\xFC\n") : AnsiString(1, '\0');
  }
  // The last piece may overshoot the mebibyte.
  s.resize(1 << 20);
  return s;
}

TEST(TovStringsCompress, RoundTripsAndWritesTheFormat) {
  struct Case {
    const char* name;
    AnsiString bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"ascii", "Hello, world"},
      {"every byte value", AllBytes()},
      {"zero bytes", AnsiString(1000, '\0')},
      {"umlauts", ov::StringToUtf8PerUnit(u"\u00C4rger \u00FCber \u00D6l, Stra\u00DFe")},
      {"surrogate pairs", ov::StringToUtf8PerUnit(u"a\U0001F600b\U00010348")},
      {"1 MiB", MebibyteOfText()},
  };
  for (const auto& c : cases) {
    const AnsiString packed = TovStrings::CompressString(c.bytes);
    ASSERT_GE(packed.size(), 2u) << c.name;
    // 0x78 0xDA is the header zlib writes for its strongest compression.
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78) << c.name;
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0xDA) << c.name;
    // Four more bytes than the text, for the length in front of it.
    EXPECT_EQ(Inflate(packed, c.bytes.size() + 4), LengthField(static_cast<std::uint32_t>(c.bytes.size())) + c.bytes)
        << c.name;
    EXPECT_EQ(TovStrings::DecompressString(packed), c.bytes) << c.name;
  }
  // Even the empty text carries its length field, and the output equals that of zlib byte for
  // byte.
  EXPECT_EQ(TovStrings::CompressString(""), ZlibStream(LengthField(0)));
}

TEST(TovStringsCompress, Utf16TextSurvivesThroughThePerUnitForm) {
  // Half a surrogate pair has no valid UTF-8 form. The conversion per unit carries it through all
  // the same, and it must come back unchanged.
  const String text = u"\u00E4\u00F6\u00FC \U0001F600 " + String(1, Char(0xD800)) + u" lone half";
  const AnsiString packed = TovStrings::CompressString(ov::StringToUtf8PerUnit(text));
  EXPECT_EQ(ov::Utf8PerUnitToString(TovStrings::DecompressString(packed)), text);
}

TEST(TovStringsCompress, ReadsStreamsOfOtherLevelsAndIgnoresWhatFollows) {
  // The level changes the second header byte, and level 0 stores the data unpacked, so the reader
  // cannot insist on the header that CompressString writes.
  for (int level : {0, 1, 6, 9})
    EXPECT_EQ(TovStrings::DecompressString(ZlibStream(LengthField(5) + "abcde", level)), "abcde") << level;
  // Input behind the stream is no content.
  EXPECT_EQ(TovStrings::DecompressString(TovStrings::CompressString("xyz") + "trailing"), "xyz");
}

TEST(TovStringsCompress, DamagedInputRaises) {
  const AnsiString good = TovStrings::CompressString("The quick brown fox jumps over the lazy dog");
  AnsiString badChecksum = good;
  // The last byte belongs to the checksum, so the data itself still inflates and only the
  // comparison at the end can fail.
  badChecksum.back() = static_cast<char>(badChecksum.back() ^ 0x01);
  AnsiString badHeader = good;
  // The low four bits of this byte name the method. They now say 9, while deflate is 8.
  badHeader[0] = 0x79;
  AnsiString flipped = good;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x40);

  struct Case {
    const char* name;
    AnsiString bytes;
  };
  // The rows made with ZlibStream are sound as streams; only their length field disagrees with the
  // content. 0xFFFFFFFF counts as -1, as the field is signed.
  const Case cases[] = {
      {"empty input", ""},
      {"garbage", "this is not a zlib stream"},
      {"wrong header", badHeader},
      {"truncated in the data", good.substr(0, good.size() / 2)},
      {"checksum cut off", good.substr(0, good.size() - 4)},
      {"bad checksum", badChecksum},
      {"flipped data bit", flipped},
      {"content shorter than the length field", ZlibStream("ab")},
      {"length beyond the content", ZlibStream(LengthField(10) + "abcde")},
      {"content behind the declared bytes", ZlibStream(LengthField(3) + "abcdef")},
      {"content behind an empty text", ZlibStream(LengthField(0) + "a")},
      {"huge declared length", ZlibStream(LengthField(0x7FFFFFFF) + "abc")},
      {"negative length", ZlibStream(LengthField(0xFFFFFFFF) + "abc")},
  };
  for (const auto& c : cases) {
    try {
      const AnsiString result = TovStrings::DecompressString(c.bytes);
      ADD_FAILURE() << c.name << ": no error, " << result.size() << " bytes";
    } catch (const EZDecompressionError& e) {
      // Searching backwards from position 0 finds the prefix only at the very start, so this
      // checks how the message begins.
      EXPECT_EQ(std::string(e.what()).rfind("Invalid compressed text: ", 0), 0u) << c.name << ": " << e.what();
    }
  }
}

TEST(TovStringsCompress, MessagesNameTheDamage) {
  // The inner handler compares the message and throws again, so that the outer check also fails if
  // no exception came at all.
  EXPECT_THROW(
      {
        try {
          TovStrings::DecompressString(ZlibStream(LengthField(10) + "abcde"));
        } catch (const EZDecompressionError& e) {
          EXPECT_STREQ(e.what(), "Invalid compressed text: declared length 10 exceeds the content of 5 bytes");
          throw;
        }
      },
      EZDecompressionError);
  EXPECT_THROW(
      {
        try {
          // Read as a signed 32-bit number, 0x80000000 is -2147483648.
          TovStrings::DecompressString(ZlibStream(LengthField(0x80000000u)));
        } catch (const EZDecompressionError& e) {
          EXPECT_STREQ(e.what(), "Invalid compressed text: negative length -2147483648");
          throw;
        }
      },
      EZDecompressionError);
}

// A zlib stream whose content is Head followed by Mebibytes MiB of zero
// bytes: one deflated mebibyte, cut off from what came before by a full
// flush, repeated, then an empty final block and the checksum. Cheap to make
// however much it inflates to.
AnsiString HeadThenZeros(const AnsiString& head, unsigned mebibytes) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 1), Z_OK);
  AnsiString out;
  const auto pump = [&](const AnsiString& data) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    char buffer[1 << 16];
    // Room left in the buffer tells that all input is used and the flush is complete. A full
    // buffer means there may be more to fetch.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      // A call that finds nothing left to do returns Z_BUF_ERROR, which is harmless here, so only
      // Z_STREAM_ERROR counts as failure.
      EXPECT_NE(deflate(&z, Z_FULL_FLUSH), Z_STREAM_ERROR);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  };
  pump(head);
  const AnsiString zeros(1u << 20, '\0');
  // The flush after the head ended on a byte boundary and reset the window, so what follows refers
  // to nothing before it and can be repeated.
  const std::size_t blockStart = out.size();
  pump(zeros);
  // The stream was never finished, so zlib wrote no final block and no checksum. Both are added by
  // hand below.
  deflateEnd(&z);
  const AnsiString block = out.substr(blockStart);
  uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(head.data()), head.size());
  adler = adler32(adler, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  // Starts at 1 because the first block of zeros is already in the output. The checksum runs over
  // the unpacked bytes, so it has to take in each mebibyte again.
  for (unsigned i = 1; i < mebibytes; ++i) {
    out += block;
    adler = adler32(adler, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  }
  out += AnsiString("\x03\x00", 2);  // the final block, empty
  // The checksum is stored highest byte first, unlike the length field.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(adler >> shift);
  return out;
}

// Ten bytes declared in front of 256 MiB of content: refused where the
// content overruns, not inflated to its end and answered as ten bytes.
TEST(TovStringsCompress, ContentBehindTheDeclaredLengthIsRefusedAtOnce) {
  const AnsiString head = LengthField(10) + "0123456789";
  const AnsiString bomb = HeadThenZeros(head, 256);
  // Makes sure that the input really is small: under 2 MiB that would inflate to 256.
  ASSERT_LT(bomb.size(), 2u << 20);
  // A sound stream: zlib itself inflates it whole.
  EXPECT_EQ(Inflate(HeadThenZeros(head, 2), head.size() + (2u << 20)), head + AnsiString(2u << 20, '\0'));
  try {
    const AnsiString result = TovStrings::DecompressString(bomb);
    ADD_FAILURE() << "no error, " << result.size() << " bytes";
  } catch (const EZDecompressionError& e) {
    // The message names the declared length and not the size of the content, which is unknown if
    // inflating stops at the overrun.
    EXPECT_STREQ(e.what(), "Invalid compressed text: content goes on behind the declared length of 10 bytes");
  }
}

// --- Placeholders --------------------------------------------------------------

using ov::test::Utc;

// The zone (UTC), the clock (Thursday 2024-03-07 14:05:09.123) and German
// settings pinned.
class TovStringsPlaceholders : public ::testing::Test {
 protected:
  ov::test::ScopedTimeZone FZone{"UTC"};
  ov::platform::ScopedFakeClock FClock{Utc(2024, 3, 7, 14, 5, 9, 123)};
  ov::ScopedFormatSettings FSettings{ov::FormatSettings{}};

  // Both names are given, so nothing is taken from the system for them.
  static String Expand(StringView text) { return TovStrings::CheckDefaultPlaceHolders(text, u"alice", u"host1"); }
};

TEST_F(TovStringsPlaceholders, EveryNameInBothSpellings) {
  struct Case {
    StringView name, value;
  };
  const Case cases[] = {
      {u"timestamp", u"20240307140509123"},
      {u"date", u"07.03.2024"},
      {u"longdate", u"Donnerstag, 7. M\u00E4rz 2024"},
      {u"shortdate", u"07.03.2024"},
      {u"time", u"14:05:09"},
      {u"shorttime", u"14:05"},
      {u"longtime", u"14:05:09"},
      {u"dayname", u"Donnerstag"},
      {u"day", u"Donnerstag"},
      {u"month", u"M\u00E4rz"},
      {u"year", u"2024"},
      {u"hour", u"14"},
      {u"minute", u"05"},
      {u"dddddd", u"Donnerstag, 7. M\u00E4rz 2024"},
      {u"ddddd", u"07.03.2024"},
      {u"dddd", u"Donnerstag"},
      {u"ddd", u"Do"},
      {u"dd", u"07"},
      {u"d", u"7"},
      {u"mmmm", u"M\u00E4rz"},
      {u"mmm", u"M\u00E4r"},
      {u"mm", u"03"},
      {u"m", u"3"},
      {u"yyyy", u"2024"},
      {u"yy", u"24"},
      {u"hh", u"14"},
      {u"nn", u"05"},
      {u"ss", u"09"},
      {u"zzz", u"123"},
      {u"quarter", u"1"},
      {u"username", u"alice"},
      {u"user", u"alice"},
      {u"computername", u"host1"},
      {u"computer", u"host1"},
      {u"host", u"host1"},
  };
  // The closing bracket directly behind the name shows that the expansion takes neither too little
  // nor too much.
  const auto bracketed = [](StringView prefix, StringView inner) { return String(prefix).append(inner).append(u"]"); };
  for (const auto& c : cases) {
    const String lower = bracketed(u"[%", c.name);
    const String upper = bracketed(u"[%", ov::AsciiUpperCase(c.name));
    const String want = bracketed(u"[", c.value);
    EXPECT_EQ(Expand(lower), want) << ov::StringToUtf8(lower);
    EXPECT_EQ(Expand(upper), want) << ov::StringToUtf8(upper);
  }
}

// Names need no boundary behind them: %hostname is %host followed by plain letters. That is why
// the longest match must be tried first, or %dddd would end as the day number and three letters.
// An unknown name and a lone percent sign stay as they are.
TEST_F(TovStringsPlaceholders, LongestNameWinsAndMixedCaseIsNoName) {
  struct Case {
    StringView text, want;
  };
  const Case cases[] = {
      {u"%Date", u"7ate"},  // "%D" in upper case, then plain letters
      {u"%dATE", u"7ATE"},
      {u"%time %timestamp", u"14:05:09 20240307140509123"},
      {u"%dddddd|%ddddd|%dddd|%ddd|%dd|%d", u"Donnerstag, 7. M\u00E4rz 2024|07.03.2024|Donnerstag|Do|07|7"},
      {u"%mmmm%mmm%mm%m", u"M\u00E4rzM\u00E4r033"},
      {u"%hostname", u"host1name"},
      {u"%users", u"alices"},
      {u"%%date", u"%07.03.2024"},
      {u"100%", u"100%"},
      {u"%", u"%"},
      {u"%x %Y", u"%x %Y"},
      {u"/var/log/%username/%yyyy-%mm-%dd.log", u"/var/log/alice/2024-03-07.log"},
      {u"plain text without signs", u"plain text without signs"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.text), c.want) << ov::StringToUtf8(c.text);
}

// The text is expanded in one pass. Replacing name after name over the whole text would turn a
// user called %host into the name of the computer.
TEST_F(TovStringsPlaceholders, InsertedValuesAreNotExpandedAgain) {
  EXPECT_EQ(TovStrings::CheckDefaultPlaceHolders(u"%user@%host", u"%host", u"box"), u"%host@box");
  EXPECT_EQ(TovStrings::CheckDefaultPlaceHolders(u"%computer", u"x", u"%USERNAME%d"), u"%USERNAME%d");
  // The day name begins with "D": behind a "%" it must not become "%D...".
  EXPECT_EQ(Expand(u"%%dayname"), u"%Donnerstag");
}

TEST_F(TovStringsPlaceholders, QuarterFollowsTheMonth) {
  // The first and the last month of each quarter, where an error by one would show.
  const struct {
    unsigned month;
    StringView quarter;
  } cases[] = {{1, u"1"}, {3, u"1"}, {4, u"2"}, {6, u"2"}, {7, u"3"}, {9, u"3"}, {10, u"4"}, {12, u"4"}};
  for (const auto& c : cases) {
    FClock.SetWall(Utc(2024, c.month, 15, 12, 0, 0, 0));
    EXPECT_EQ(Expand(u"%quarter"), c.quarter) << c.month;
  }
}

// An empty argument stands for the current user or computer. The last two names ask the system
// even when names are passed, as Expand does.
TEST_F(TovStringsPlaceholders, EmptyNamesComeFromTheSystem) {
  EXPECT_EQ(TovStrings::CheckDefaultPlaceHolders(u"%username %user", u"", u""),
            TovTools::GetUserName() + u" " + TovTools::GetUserName());
  EXPECT_EQ(TovStrings::CheckDefaultPlaceHolders(u"%computername %host", u"", u""),
            TovTools::GetComputerName() + u" " + TovTools::GetComputerName());
  EXPECT_EQ(Expand(u"%userprincipal"), TovTools::GetUserNameEx(8));
  EXPECT_EQ(Expand(u"%hostdnsfullqualified"), TovTools::GetComputerNameEx(3));
}

TEST_F(TovStringsPlaceholders, IdentifiersAreNewPerCallAndOnePerName) {
  const String first = Expand(u"%id %ID");
  // Two identifiers of 32 digits and the blank between them. Both spellings share one value within
  // a call.
  ASSERT_EQ(first.size(), 65u) << ov::StringToUtf8(first);
  EXPECT_EQ(first.substr(0, 32), first.substr(33));
  EXPECT_NE(Expand(u"%id"), Expand(u"%id"));

  const String guid = Expand(u"%guid");
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), u'{');
  EXPECT_EQ(guid[9], u'-');
  EXPECT_EQ(guid.back(), u'}');
}

}  // namespace
