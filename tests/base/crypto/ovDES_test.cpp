/*
 * Checks the DES component at each of its levels: single blocks, strings, streams and files. A
 * TDES object is given a mode, a key and, except in ECB, an IV; it then keeps the chaining state
 * from call to call, so decrypting has to start from the same IV and follow the same order.
 * Strings, streams and files pad non-empty data with 1 to 8 bytes and agree byte for byte, while
 * the block calls add nothing.
 */
#include "base/crypto/internal/ovDES.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/crypto/internal/ovCRC.h"
#include "base/text/ovExceptions.h"
#include "support/ovRaises.h"
#include "support/ovTempFolder.h"
#include "support/ovText.h"

namespace {

using namespace ovInternal;

// Takes the digits in pairs, so an odd digit at the end is dropped. The result may hold zero bytes
// and has to be passed on with its length.
std::string Hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    // The cast comes before the shift because a char may be negative, and the index would then
    // fall before the table.
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// Reads 8 bytes without checking the length, so the caller has to supply at least that many.
TBlock Block(std::string_view bytes) {
  TBlock b{};
  for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(bytes[i]);
  return b;
}

std::string Str(const TBlock& b) { return std::string(b.begin(), b.end()); }

// A component ready to work: key "0123456789ABCDEF" (hex), IV 1234567890ABCDEF.
void Prepare(TDES& des, TCipherMode mode, TStringMode strings = smNormal) {
  // ECB makes no use of the IV, so one set-up serves all four modes.
  des.SetCipherMode(mode);
  des.SetStringMode(strings);
  des.InitialiseString(Hex("0123456789ABCDEF"));
  des.LoadIVString(Hex("1234567890ABCDEF"));
}

using ov::test::ExpectRaises;

TEST(TDES, PublishedBlockVectors) {
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // "Now is t"
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
      {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
      {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    TDES des;
    // ECB treats each block on its own and needs no IV, so the bare cipher can be compared with
    // published values in both directions.
    des.SetCipherMode(ECB);
    des.InitialiseString(Hex(c.key));
    TBlock out{};
    des.EncBlock(Block(Hex(c.plain)), out);
    EXPECT_EQ(ToHex(Str(out)), c.cipher);
    des.DecBlock(Block(Hex(c.cipher)), out);
    EXPECT_EQ(ToHex(Str(out)), c.plain);
  }
}

// "Now is the time for all " under key 0123456789ABCDEF, IV 1234567890ABCDEF.
TEST(TDES, ModesFollowTheStandardWith64BitFeedback) {
  const std::string plain = "Now is the time for all ";
  // CFB and OFB agree in the first block, F3096249C7F46E51, since both combine the plain text with
  // the enciphered IV. They part at the second, where CFB enciphers the previous cipher block and
  // OFB its own previous output.
  const struct {
    TCipherMode mode;
    const char* cipher;
  } cases[] = {
      {ECB, "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
      {CBC, "E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6"},
      {CFB, "F3096249C7F46E51A69E839B1A92F78403467133898EA622"},
      {OFB, "F3096249C7F46E5135F24A242EEB3D3F3D6D5BE3255AF8C3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipher);
    TDES des;
    Prepare(des, c.mode);
    std::string blocks;
    for (std::size_t i = 0; i < plain.size(); i += 8) {
      TBlock out{};
      des.EncBlock(Block(plain.substr(i, 8)), out);
      blocks += Str(out);
    }
    EXPECT_EQ(ToHex(blocks), c.cipher);

    // The string form is the same chain plus one padding block.
    TDES strings;
    Prepare(strings, c.mode);
    std::string whole;
    strings.EncString(plain, whole);
    // The 24 bytes already fill three blocks, so padding adds a whole fourth one, which is left
    // out of the comparison.
    ASSERT_EQ(whole.size(), 32u);
    EXPECT_EQ(ToHex(whole.substr(0, 24)), c.cipher);

    // Encrypting has moved the chain on, so the IV is loaded again before the same object
    // decrypts.
    des.LoadIVString(Hex("1234567890ABCDEF"));
    std::string back;
    for (std::size_t i = 0; i < blocks.size(); i += 8) {
      TBlock out{};
      des.DecBlock(Block(blocks.substr(i, 8)), out);
      back += Str(out);
    }
    EXPECT_EQ(back, plain);
  }
}

TEST(TDES, KeyPositionsKeepTheirLastCharacterAndIVFolds) {
  // Each call uses a new object, so no chain left from an earlier call can affect the result.
  auto encrypt = [](std::string_view key, std::string_view iv) {
    TDES des;
    des.InitialiseString(key);
    des.LoadIVString(iv);
    std::string out;
    des.EncString("some plain text", out);
    return out;
  };
  // Key characters go round eight positions and a later one replaces an earlier. "abcdefg" leaves
  // the last position 0 where this key has 'h', 0x68. DES ignores the lowest bit of each key byte,
  // so keys meant to give different results have to differ in another bit.
  const std::string base = encrypt("abcdefgh", "IVIVIVIV");
  EXPECT_EQ(encrypt("Zbcdefgha", "IVIVIVIV"), encrypt("abcdefgha", "IVIVIVIV"));  // ninth replaces first
  EXPECT_EQ(encrypt("abcdefghabcdefgh", "IVIVIVIV"), base);
  EXPECT_EQ(encrypt("12345678abcdefgh", "IVIVIVIV"), base);
  EXPECT_NE(encrypt("abcdefg", "IVIVIVIV"), base);
  EXPECT_EQ(encrypt("abc", "IVIVIVIV"), encrypt(std::string("abc\0\0\0\0\0", 8), "IVIVIVIV"));
  // IV bytes are folded by exclusive or: a repeated half cancels out.
  EXPECT_EQ(encrypt("abcdefgh", "IVIVIVIVxyxyxyxyxyxyxyxy"), base);
  EXPECT_EQ(encrypt("abcdefgh", std::string(8, '\0') + "IVIVIVIV"), base);

  TDES bytes;
  const std::uint8_t key[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'X'};
  // If the length were ignored, the X would replace the a in the first position and the result
  // would no longer match base.
  bytes.InitialiseByte(key, 8);  // the ninth byte lies beyond Keylength
  bytes.LoadIVByte(std::span(reinterpret_cast<const std::uint8_t*>("IVIVIVIV"), 8), 8);
  std::string out;
  bytes.EncString("some plain text", out);
  EXPECT_EQ(out, base);
}

TEST(TDES, TextFormLengthsAndRoundTripsInEveryMode) {
  for (const TCipherMode mode : {CBC, ECB, CFB, OFB}) {
    for (const TStringMode strings : {smEncode, smNormal}) {
      for (const std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 100u}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " strings " << int(strings) << " n " << n);
        const std::string plain = ov::test::PatternBytes(n);
        TDES enc;
        Prepare(enc, mode, strings);
        std::string cipher;
        enc.EncString(plain, cipher);
        // At least one byte of padding is added, so 8 bytes take 8 / 8 + 1 = 2 blocks. Empty text
        // stays empty and gets no block.
        const std::size_t blocks = n == 0 ? 0 : n / 8 + 1;
        if (strings == smNormal) {
          EXPECT_EQ(cipher.size(), blocks * 8);
        } else {
          const std::size_t bytes = blocks * 8;
          // Three bytes make four letters, and 1 or 2 bytes left over make 2 or 3, without filler
          // characters. For n = 8 that is 16 / 3 * 4 = 20 plus 2, so 22.
          EXPECT_EQ(cipher.size(), bytes / 3 * 4 + (bytes % 3 == 0 ? 0 : bytes % 3 + 1));
          EXPECT_EQ(cipher.find_first_not_of(
                        "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
                    std::string::npos);
          EXPECT_EQ(IsDESCipherText(cipher), n > 0);
        }
        TDES dec;
        Prepare(dec, mode, strings);
        // Filled beforehand so that n = 0 shows DecString clearing its output.
        std::string back = "stale";
        dec.DecString(cipher, back);
        EXPECT_EQ(back, plain);
      }
    }
  }
  TDES des;
  Prepare(des, ECB, smEncode);
  std::string text;
  des.EncString("1234567", text);
  EXPECT_EQ(text.size(), 11u);
  des.EncString("12345678", text);
  EXPECT_EQ(text.size(), 22u);
}

TEST(TDES, IsDESCipherTextWantsWholeBlocksOfTheAlphabet) {
  EXPECT_TRUE(IsDESCipherText("abcdefghijk"));        // 11 letters, 8 bytes
  // Each letter counts for 6 bits and bits short of a byte are ignored: 22 letters give 132 bits,
  // which are 16 bytes and 4 bits over.
  EXPECT_TRUE(IsDESCipherText(std::string(22, 'Q')));  // 16 bytes
  EXPECT_FALSE(IsDESCipherText(""));
  EXPECT_FALSE(IsDESCipherText("abcdefghij"));    // 7 bytes
  EXPECT_FALSE(IsDESCipherText("abcdefghijkl"));  // 9 bytes
  EXPECT_FALSE(IsDESCipherText("abcde ghijk"));
  EXPECT_FALSE(IsDESCipherText("abcde/ghijk"));
}

TEST(TDES, DecStringPaddingCountsAndIncompleteBlocks) {
  TDES des;
  Prepare(des, ECB);
  // A last plain byte of 0 or above 8 takes exactly one byte.
  for (const char last : {'\0', '\x09', '\xFF'}) {
    TBlock cipher{};
    // EncBlock adds no padding, so the byte set here stands where DecString looks for the padding
    // count.
    des.EncBlock(Block(std::string("ABCDEFG") + last), cipher);
    std::string out;
    des.DecString(Str(cipher), out);
    EXPECT_EQ(out, "ABCDEFG");
  }
  std::string cipher;
  des.EncString("hello", cipher);
  std::string out;
  // "hello" makes one block, so the input is 11 bytes: 8 are decrypted and 3 ignored. The padding
  // count comes from the last whole block.
  des.DecString(cipher + "xyz", out);  // the incomplete block is dropped, nothing raised
  EXPECT_EQ(out, "hello");
}

TEST(TDES, EveryErrorText) {
  TDES noKey;
  TBlock block{};
  std::string s;
  TDESMemoryStream in("data");
  TDESMemoryStream out;
  // The missing key is reported ahead of other errors: "x" is too short to decrypt and the files
  // don't exist, yet the key is what gets named.
  const std::function<void()> needKey[] = {
      [&] { noKey.EncBlock(block, block); },       [&] { noKey.DecBlock(block, block); },
      [&] { noKey.EncString("x", s); },            [&] { noKey.DecString("x", s); },
      [&] { noKey.EncStream(in, out); },           [&] { noKey.DecStream(in, out); },
      [&] { noKey.EncFile("/nonexistent", "/nonexistent2"); },
      [&] { noKey.DecFile("/nonexistent", "/nonexistent2"); },
      [&] { noKey.CBCMACBlock(block); },           [&] { noKey.CBCMACString(s); },
  };
  for (const auto& action : needKey) ExpectRaises<EKeyError>(action, "DES: Key not set");

  // Each new object has a key but no IV, which the chaining modes refuse. ECB works below in the
  // same state.
  for (const TCipherMode mode : {CBC, CFB, OFB}) {
    TDES des;
    des.SetCipherMode(mode);
    des.InitialiseString("key");
    ExpectRaises<EKeyError>([&] { des.EncString("x", s); }, "DES: IV not set");
    ExpectRaises<EKeyError>([&] { des.DecBlock(block, block); }, "DES: IV not set");
  }
  TDES ecb;
  ecb.SetCipherMode(ECB);
  ecb.InitialiseString("key");
  ecb.EncString("works without IV", s);
  EXPECT_FALSE(s.empty());
  ExpectRaises<EKeyError>([&] { ecb.CBCMACBlock(block); }, "DES: Mode must be CBC for CBCMAC");
  EXPECT_EQ(block, TBlock{});  // zeroed before raising

  ecb.SetStringMode(smEncode);
  ExpectRaises<EConvertError>([&] { ecb.DecString("abcde ghijk", s); },
                              "DES: Error converting from Base64 - invalid character");
  // In smEncode the length is judged after the text form is undone: ten good letters give 7 bytes,
  // one short of a block. In smNormal the characters are the bytes themselves.
  ExpectRaises<EInputError>([&] { ecb.DecString("abcdefghij", s); }, "DES: Input not valid - too short");
  ecb.SetStringMode(smNormal);
  ExpectRaises<EInputError>([&] { ecb.DecString("1234567", s); }, "DES: Input not valid - too short");
}

TEST(TDES, CBCChainsAcrossCallsAndGivesTheMAC) {
  TDES des;
  Prepare(des, CBC);
  std::string first, second;
  des.EncString("first string", first);
  des.EncString("second", second);
  std::string mac;
  des.CBCMACString(mac);
  // "second" fills a single block, so the MAC is its whole cipher text, given as hexadecimal
  // digits here and as bytes by CBCMACBlock. Reading it one way leaves it intact for the other.
  EXPECT_EQ(mac, ToHex(second.substr(second.size() - 8)));
  TBlock block{};
  des.CBCMACBlock(block);
  EXPECT_EQ(Str(block), second.substr(second.size() - 8));

  // Without chaining the second string encrypts differently.
  TDES fresh;
  // Key and IV are the same as before; the only difference is that in the first object the last
  // cipher block of "first string" took the place of the IV.
  Prepare(fresh, CBC);
  std::string alone;
  fresh.EncString("second", alone);
  EXPECT_NE(alone, second);
  // Decrypting in the same order with the same IV gives both back.
  TDES dec;
  Prepare(dec, CBC);
  std::string a, b;
  dec.DecString(first, a);
  dec.DecString(second, b);
  EXPECT_EQ(a, "first string");
  EXPECT_EQ(b, "second");
}

TEST(TDES, BurnForgetsTheKey) {
  TDES des;
  Prepare(des, CBC);
  std::string s;
  des.EncString("x", s);
  // Burn drops the key and the IV but leaves the mode. A new key alone isn't enough to work in CBC
  // again; the IV has to be loaded too.
  des.Burn();
  EXPECT_EQ(des.CipherMode(), CBC);
  ExpectRaises<EKeyError>([&] { des.EncString("x", s); }, "DES: Key not set");
  des.InitialiseString("k");
  ExpectRaises<EKeyError>([&] { des.EncString("x", s); }, "DES: IV not set");
}

TEST(TDES, StreamsRoundTripWithCrcInEveryMode) {
  for (const TCipherMode mode : {CBC, ECB, CFB, OFB}) {
    for (const std::size_t n : {1u, 7u, 8u, 4095u, 4096u, 4097u, 8200u}) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " n " << n);
      const std::string plain = ov::test::PatternBytes(n);
      TDES enc;
      Prepare(enc, mode);
      enc.SetCrcCaclFlage(true);
      TDESMemoryStream in(plain);
      TDESMemoryStream cipher(std::string(20000, 'J'));  // stale longer content
      enc.EncStream(in, cipher);
      // The formula gives the next multiple of 8 above n, so 4095 becomes 4096 but 4096 becomes
      // 4104. It also shows that the 20000 stale bytes were cut.
      EXPECT_EQ(cipher.Data().size(), n + 8 - n % 8);
      // The CRC covers the plain text in both directions, which is why both objects report the
      // same value below.
      EXPECT_EQ(enc.Crc32Value(), Crc32Update(0, plain.data(), static_cast<std::int32_t>(n)));

      // The string form of the same data gives the same bytes.
      TDES strings;
      Prepare(strings, mode);
      std::string expected;
      strings.EncString(plain, expected);
      EXPECT_TRUE(cipher.Data() == expected);

      TDES dec;
      Prepare(dec, mode);
      dec.SetCrcCaclFlage(true);
      TDESMemoryStream back(std::string(20000, 'J'));
      // The cipher stream is passed on without being rewound: unless told to keep positions,
      // DecStream reads from the start.
      dec.DecStream(cipher, back);
      EXPECT_TRUE(back.Data() == plain);
      EXPECT_EQ(dec.Crc32Value(), enc.Crc32Value());
    }
  }
}

TEST(TDES, StreamEdges) {
  TDES des;
  Prepare(des, ECB);
  TDESMemoryStream empty;
  TDESMemoryStream out("old content");
  des.EncStream(empty, out);
  EXPECT_EQ(out.Data(), "");  // nothing written, nothing stale left

  TDESMemoryStream page(ov::test::PatternBytes(4096));
  des.EncStream(page, out);
  EXPECT_EQ(out.Data().size(), 4104u);

  // From where the streams stand: the prefix of the output stays.
  TDESMemoryStream in("skipTHE DATA");
  // Skips "skip" and leaves the 8 bytes "THE DATA", which encrypt to 16. The output keeps its
  // first 5 bytes and ends after 5 + 16 = 21, though it held 28.
  in.SetPosition(4);
  TDESMemoryStream positioned("keep|old old old old old old");
  positioned.SetPosition(5);
  des.SetEncDecNoPosFlage(true);
  des.EncStream(in, positioned);
  ASSERT_EQ(positioned.Data().size(), 5u + 16u);
  EXPECT_EQ(positioned.Data().substr(0, 5), "keep|");
  TDESMemoryStream cipher(positioned.Data().substr(5));
  TDESMemoryStream back;
  des.DecStream(cipher, back);
  EXPECT_EQ(back.Data(), "THE DATA");
  // Set back because the same object serves the cases below.
  des.SetEncDecNoPosFlage(false);

  // Damaged input: an incomplete block is dropped and any padding count
  // leaves a length between 0 and 7 of the last block.
  for (const std::string& junk : {std::string("12345678"), std::string("12345678abc"), ov::test::PatternBytes(4099)}) {
    TDESMemoryStream j(junk);
    TDESMemoryStream o;
    des.DecStream(j, o);
    // For 4099 bytes, 4099 / 8 * 8 = 4096 are decrypted, and the result is between 4088 and 4096
    // long.
    EXPECT_LE(o.Data().size(), junk.size() / 8 * 8);
    EXPECT_GE(o.Data().size() + 8, junk.size() / 8 * 8);
  }
  TDESMemoryStream tooShort("1234567");
  TDESMemoryStream o("stale");
  // A stream shorter than one block gives empty output without an error, whereas DecString raises
  // for the same seven characters.
  des.DecStream(tooShort, o);
  EXPECT_EQ(o.Data(), "");
}

// GoogleTest builds a new fixture for each test and FDir goes with it, so names such as "out"
// don't meet files from another test.
class TDESFiles : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return FDir.File(name); }
  static void Write(const std::string& path, const std::string& data) { ov::test::WriteFileBytes(path, data); }
  static std::string Read(const std::string& path) { return ov::test::ReadFileBytes(path); }

  ov::test::TempFolder FDir;
};

TEST_F(TDESFiles, RoundTripMatchesTheStreamForm) {
  for (const std::size_t n : {0u, 5u, 4096u, 10000u}) {
    SCOPED_TRACE(n);
    const std::string plain = ov::test::PatternBytes(n);
    Write(Path("plain"), plain);
    TDES enc;
    Prepare(enc, CBC);
    enc.EncFile(Path("plain"), Path("cipher"));
    const std::string cipher = Read(Path("cipher"));
    // An empty file doesn't stay empty: for n = 0 the formula gives 8, one block of padding.
    EXPECT_EQ(cipher.size(), n + 8 - n % 8);

    TDES streams;
    Prepare(streams, CBC);
    TDESMemoryStream in(plain);
    TDESMemoryStream out;
    streams.EncStream(in, out);
    // EncStream writes nothing for empty input, unlike EncFile, so the two forms are compared only
    // when there is data.
    if (n > 0) {
      EXPECT_TRUE(cipher == out.Data());
    }

    // Longer than the results of 0 and 5 bytes, so an output file that isn't cut would show.
    Write(Path("back"), "stale content that must go");
    TDES dec;
    Prepare(dec, CBC);
    dec.DecFile(Path("cipher"), Path("back"));
    EXPECT_TRUE(Read(Path("back")) == plain);
  }
  Write(Path("empty"), "");
  TDES des;
  Prepare(des, ECB);
  des.DecFile(Path("empty"), Path("out"));
  EXPECT_EQ(Read(Path("out")), "");
}

TEST_F(TDESFiles, FileErrors) {
  TDES des;
  Prepare(des, ECB);
  Write(Path("in"), "precious data");
  ExpectRaises<EFileError>([&] { des.EncFile(Path("missing"), Path("out")); }, "DES: Input file not found");
  // A missing input is reported before the output is created, so no empty file is left behind.
  EXPECT_FALSE(std::filesystem::exists(Path("out")));
  ExpectRaises<EFileError>([&] { des.EncFile(FDir.Path(), Path("out")); }, "DES: Input file not found");
  ExpectRaises<EFileError>([&] { des.DecFile(Path("in"), Path("no/such/folder")); },
                           "DES: Could not open output file");
  // The input must not be emptied by opening it as the output.
  ExpectRaises<EFileError>([&] { des.EncFile(Path("in"), Path("in")); }, "DES: Could not open output file");
  EXPECT_EQ(Read(Path("in")), "precious data");
  // On Linux every write to this device fails for lack of space; where it doesn't exist, the check
  // is skipped.
  if (std::filesystem::exists("/dev/full")) {
    Write(Path("big"), ov::test::PatternBytes(100000));
    ExpectRaises<EFileError>([&] { des.EncFile(Path("big"), "/dev/full"); }, "DES: Error writing output file");
  }
}

}  // namespace
