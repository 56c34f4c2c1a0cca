/*
 * Checks three layers of TovCipher: strings enciphered with DES under a key, stored logon
 * passwords, and URL parameter lists in plain, Base64, strong and keyed form. In a keyed form the
 * inner query, itself in Base64 form, is enciphered under the mode's key, turned into Base64 once
 * more and sent as the data item; decoding takes the same path backwards and returns the inner
 * items. Some tests build such blocks by hand from EncodeString, StrToBase64 and a generated key.
 * Pinned texts guard stored data, and the expiry test replaces the clock.
 */
#include "base/crypto/internal/ovCipherToolsEvo3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "base/crypto/internal/ovBase64.h"
#include "base/crypto/internal/ovDES.h"
#include "base/crypto/internal/ovFixedKeys.h"
#include "base/text/ovExceptions.h"
#include "platform/ovClock.h"
#include "support/ovRaises.h"
#include "support/ovText.h"

namespace {

using namespace ovInternal;
// The public codec, not the internal one of the same name.
using ::TovBase64;
using ov::fixedkeys::kSecuID;

using ov::test::U8;

// "PARAM=value" per item, in order, for compact expectations.
std::vector<std::string> Items(const TovCipherUrlParams& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(U8(item.Param) + "=" + U8(item.Value));
  return out;
}

TovCipherUrlParams Decode(std::string_view text, TovCipherEncoding& encoding) {
  return TovCipher::DecodeUrlParams(text, encoding);
}

TovCipherUrlParams Decode(std::string_view text) {
  // The encoding found is dropped here; tests that check it call the other overload.
  TovCipherEncoding encoding = ovCIPHENC_None;
  return TovCipher::DecodeUrlParams(text, encoding);
}

using ov::test::ExpectRaises;

// Empty text or an empty key gives an empty result in both directions, without an error. Otherwise
// padding adds 1 to 8 bytes and each letter carries 6 bits: 7 bytes become one block of 8 and 11
// letters, 8 bytes become 16 and 22 letters.
TEST(TovCipherStrings, EncodeDecodeUnderAKey) {
  EXPECT_EQ(TovCipher::EncodeString("text", ""), "");
  EXPECT_EQ(TovCipher::EncodeString("", "key"), "");
  EXPECT_EQ(TovCipher::DecodeString("abcdefghijk", ""), "");
  EXPECT_EQ(TovCipher::DecodeString("", "key"), "");
  EXPECT_EQ(TovCipher::EncodeString("1", "key").size(), 11u);
  EXPECT_EQ(TovCipher::EncodeString("1234567", "key").size(), 11u);
  EXPECT_EQ(TovCipher::EncodeString("12345678", "key").size(), 22u);
  for (const std::string plain : {"x", "some longer text with blanks", "\xE4\xF6\xFC bytes \x01\xFF"}) {
    const std::string cipher = TovCipher::EncodeString(plain, "a key");
    EXPECT_TRUE(IsDESCipherText(cipher));
    EXPECT_EQ(TovCipher::DecodeString(cipher, "a key"), plain);
  }
  // The blanks lie outside the cipher alphabet. "short" passes the alphabet, but its 5 letters
  // carry only 3 whole bytes, less than one block.
  ExpectRaises<EConvertError>([] { TovCipher::DecodeString("not cipher text", "key"); },
                              "DES: Error converting from Base64 - invalid character");
  ExpectRaises<EInputError>([] { TovCipher::DecodeString("short", "key"); }, "DES: Input not valid - too short");
}

TEST(TovCipherStrings, PrivateStringsPutTheirPrefixBeforeTheKey) {
  EXPECT_EQ(TovCipher::EncodePrivateString("text", ""), "");
  EXPECT_EQ(TovCipher::DecodePrivateString("abcdefghijk", ""), "");
  EXPECT_EQ(TovCipher::EncodePrivateString("", "key"), "");
  // Only the last byte of each of the eight key positions counts.
  EXPECT_EQ(TovCipher::EncodePrivateString("text", "eightkey"), TovCipher::EncodeString("text", "eightkey"));
  // A key of three bytes fills only three of the eight positions, so the prefix still shows in the
  // result, unlike with the eight bytes above.
  const std::string cipher = TovCipher::EncodePrivateString("text", "key");
  EXPECT_NE(cipher, TovCipher::EncodeString("text", "key"));
  EXPECT_EQ(TovCipher::DecodePrivateString(cipher, "key"), "text");
}

TEST(TovCipherLogon, StoredPasswordsRoundTrip) {
  EXPECT_EQ(TovCipher::EncodeLogon(""), "");
  // Passwords made only of dollar signs must keep all of them, so decoding may take the marker off
  // once and no more. The 40 letters run over several blocks.
  for (const std::string& password : std::vector<std::string>{"x", "$$$", "$$$$", "secret", "with blank", "\xE4\xF6\xFC", std::string(40, 'p')}) {
    SCOPED_TRACE(password);
    const std::string stored = TovCipher::EncodeLogon(password);
    EXPECT_TRUE(IsDESCipherText(stored));
    EXPECT_EQ(TovCipher::DecodeLogon(stored), password);
  }
}

// Stored data depends on the fixed keys: a change of them must not go unnoticed.
TEST(TovCipherKeys, FixedKeysStayAsStored) {
  namespace fk = ov::fixedkeys;
  // Every key enciphers the same word of 6 bytes, which gives one block and 11 letters. A changed
  // key would leave earlier cipher text unreadable, so a mismatch can't be settled by updating the
  // expected text.
  const struct {
    std::string key;
    const char* cipher;
  } cases[] = {
      {fk::LogonKey(), "atVuoisB7a+"},
      {fk::MegaKey(), "m5RLXqGvH7E"},
      {fk::ServiceKey(), "bqUXO9wFX0U"},
      {fk::InternalKey(), "iOCVjj7DOS+"},
      {fk::PrivateKeyPrefix(), "B9B8FsR1ITg"},
      {fk::CommonEncryptionKey(), "+0oW-WYjqsQ"},
      {fk::CommonSecurityKey(), "KrurivD8VVU"},
      {fk::ScriptKey(), "bZzzk9WejgQ"},
      {fk::SessionHashSalt(), "5LgcUexZyek"},
  };
  for (const auto& c : cases) EXPECT_EQ(TovCipher::EncodeString("pinned", c.key), c.cipher) << c.cipher;
  // "geheim" alone would fit one block of 11 letters; the 22 letters come from the marker that is
  // enciphered with it.
  EXPECT_EQ(TovCipher::EncodeLogon("geheim"), "7H21vVjl-MxmdTYtrQozDU");
  EXPECT_EQ(TovCipher::DecodeLogon("7H21vVjl-MxmdTYtrQozDU"), "geheim");
  EXPECT_EQ(TovCipher::EncodePrivateString("pinned", "key"), "CDv4CuX-A3Q");
}

TEST(TovCipherLogon, PlainValuesComeBackUnchanged) {
  // A value is decoded only if it consists of whole cipher blocks and shows the marker once
  // deciphered. The last sample has 21 letters, which make 15 whole bytes and so no multiple of 8.
  const std::string cases[] = {
      "",                   // empty stays empty
      "secret",             // fewer than 11 letters
      "my pass word",       // a blank
      "Passw0rd!",          // a character outside the alphabet
      "abcdefghijk",        // 11 letters: reads as one block, but has no marker
      "abcdefghijkl",       // 12 letters: not whole blocks
      "LongPlainPassword2024",
  };
  for (const std::string& plain : cases) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(TovCipher::DecodeLogon(plain), plain);
  }
  // Cipher text under another key carries no marker: it is taken as plain.
  const std::string foreign = TovCipher::EncodeString("$$$pw", "other key");
  EXPECT_EQ(TovCipher::DecodeLogon(foreign), foreign);
}

TEST(TovCipherKeys, GeneratorsAnswerOnlyTheIdentifier) {
  using Generator = AnsiString (*)(AnsiStringView);
  // The order matters: a loop further down expects the first four generators to give digits only.
  const Generator generators[] = {&TovCipher::GenPassKeyLogon,    &TovCipher::GenPassKeyMega,
                                  &TovCipher::GenPassKeyService,  &TovCipher::GenPassKeyInternal,
                                  &TovCipher::GenerateCommonEncryptionKey, &TovCipher::GenerateCommonSecurityKey};
  // The identifier has to contain a lowercase letter, or this copy would equal it and be accepted.
  std::string upper(kSecuID);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Case, length and last character are changed separately, so a comparison that ignores case or
  // stops early is caught.
  const std::string wrong[] = {"", upper, std::string(kSecuID.substr(0, 66)), std::string(kSecuID) + "x",
                               std::string(kSecuID.substr(0, 66)) + "f"};
  std::vector<std::string> keys;
  for (const Generator g : generators) {
    const std::string key = g(kSecuID);
    // Eight characters fill every DES key position; with fewer, the rest would stay zero.
    EXPECT_GE(key.size(), 8u);
    EXPECT_EQ(g(kSecuID), key);
    keys.push_back(key);
    for (const std::string& id : wrong) EXPECT_EQ(g(id), "");
  }
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(keys[i].find_first_not_of("0123456789"), std::string::npos) << keys[i];
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]);
  }
}

TEST(TovCipherUrl, EncodeForms) {
  // The second parameter has no equals sign and gets none in the query, while "e=" below keeps its
  // sign with nothing behind it.
  const std::vector<String> params = {u"a=1 2", u"b"};
  EXPECT_EQ(TovCipher::EncodeUrlParams(params, ovCIPHENC_None), "a=1%202&b");
  EXPECT_EQ(TovCipher::EncodeUrlParams(params, ovCIPHENC_Base64), "encoding=base64&a=MSAy&b");
  // The first equals sign ends the name, so the second belongs to the value and is escaped. U+00E4
  // goes out as its two UTF-8 bytes, C3 and A4.
  EXPECT_EQ(TovCipher::EncodeUrlParams({u"x=*-._~/%+&=\u00e4"}, ovCIPHENC_None), "x=*-._%7E%2F%25%2B%26%3D%C3%A4");
  EXPECT_EQ(TovCipher::EncodeUrlParams({u"e="}, ovCIPHENC_Base64), "encoding=base64&e=");
  const struct {
    TovCipherEncoding encoding;
    const char* alone;
  } empty[] = {{ovCIPHENC_None, ""},
               {ovCIPHENC_Base64, "encoding=base64"},
               {ovCIPHENC_Strong, "encoding=strong"},
               {ovCIPHENC_DCW, "encoding=dcw"}};
  // Without parameters just the encoding word is written, even for DCW, which raises in the next
  // check where there are parameters to encode.
  for (const auto& c : empty) EXPECT_EQ(TovCipher::EncodeUrlParams({}, c.encoding), c.alone);
  ExpectRaises<Exception>([&] { TovCipher::EncodeUrlParams(params, ovCIPHENC_DCW); }, "unsupported encoding");
  // A stored password travels as its plain text in Base64.
  EXPECT_EQ(TovCipher::EncodeUrlParams({u"pw=" + ov::Utf8ToString(TovCipher::EncodeLogon("geheim"))},
                                       ovCIPHENC_Strong),
            "encoding=strong&pw=Z2VoZWlt");
  const std::string mega = TovCipher::EncodeUrlParams(params, ovCIPHENC_Mega);
  EXPECT_TRUE(mega.starts_with("encoding=mega&data=")) << mega;
}

TEST(TovCipherUrl, DecodeSplittingAndEscapes) {
  // Text is split at each & and at the first =, and the pieces are then unescaped once. A percent
  // sign without two hexadecimal digits behind it stays, and reading goes on at the next
  // character, which turns "%%41" into "%A". Names are put in upper case. Every & starts another
  // item even if nothing follows, so "&&" gives three. The E after the sharp s has its own literal
  // because it would otherwise be read as part of the hexadecimal escape.
  const struct {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {"a=1+2&B=%41", {"A=1 2", "B=A"}},
      {"x=%2F", {"X=/"}},
      {"x=%2f", {"X=/"}},          // either case of hexadecimal digits
      {"x=a%2520b", {"X=a%20b"}},  // each escape decoded once
      {"x=%2541", {"X=%41"}},
      {"x=%2B", {"X=+"}},
      {"x=%&y=%4&z=%zz&w=%%41", {"X=%", "Y=%4", "Z=%zz", "W=%A"}},
      {"x=1%", {"X=1%"}},
      {" user =  val ", {"USER=val"}},
      {"flag", {"FLAG="}},
      {"a=b=c", {"A=b=c"}},
      {"&&", {"=", "=", "="}},
      {"a=1&", {"A=1", "="}},
      {"stra%C3%9Fe=%C3%A4", {"STRA\xC3\x9F" "E=\xC3\xA4"}},  // one unit to one unit
      {"n%FF=%FF", {"N\xEF\xBF\xBD=\xEF\xBF\xBD"}},  // invalid UTF-8 reads as U+FFFD
      {"%00=%00x%01", {"=x"}},  // controls are trimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto items = Decode(c.text);
    EXPECT_EQ(Items(items), c.items);
    for (const auto& item : items) EXPECT_EQ(item.Encoding, ovCIPHENC_None);
  }
  // A lone E4 byte isn't valid UTF-8, so Value shows the replacement character, while RawValue
  // keeps the byte and the blanks made from the plus signs.
  const auto raw = Decode("v=+%E4+");
  EXPECT_EQ(raw[0].RawValue, " \xE4 ");
  EXPECT_EQ(raw[0].Value, u"\uFFFD");  // decoded as UTF-8, then trimmed

  // Empty input leaves the caller's encoding as it was, so a caller has to initialise it.
  TovCipherEncoding encoding = ovCIPHENC_Mega;
  EXPECT_TRUE(Decode("", encoding).empty());
  EXPECT_EQ(encoding, ovCIPHENC_Mega);
}

TEST(TovCipherUrl, DecodeEncodingWords) {
  // The encoding word is matched without regard to case and wherever it stands, so it also governs
  // items before it. Its value isn't trimmed: " mega" is no known word, and the other values then
  // stay undecoded.
  const struct {
    const char* text;
    TovCipherEncoding encoding;
    std::vector<std::string> items;
  } cases[] = {
      {"encoding=b64&x=YQ%3D%3D", ovCIPHENC_Base64, {"ENCODING=b64", "X=a"}},
      {"x=YQ==&ENCODING=Base64", ovCIPHENC_Base64, {"X=a", "ENCODING=Base64"}},
      {"encoding=other&x=YQ==", ovCIPHENC_None, {"ENCODING=other", "X=YQ=="}},
      {"encoding=%20mega&x=1", ovCIPHENC_None, {"ENCODING= mega", "X=1"}},
      {"encoding=dcw&x=abc", ovCIPHENC_DCW, {"ENCODING=dcw", "X=abc"}},
      {"encoding=strong&pw=Z2VoZWlt", ovCIPHENC_Strong, {"ENCODING=strong", "PW=geheim"}},
      {"encoding=Mega", ovCIPHENC_Mega, {"ENCODING=Mega"}},  // one item: not opened
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at a value that no case expects, so a decoder that doesn't set it is noticed, also
    // where the result is None.
    TovCipherEncoding encoding = ovCIPHENC_Internal;
    const auto items = Decode(c.text, encoding);
    EXPECT_EQ(encoding, c.encoding);
    EXPECT_EQ(Items(items), c.items);
    for (const auto& item : items) {
      // The ENCODING item itself isn't decoded and reports None; the others report the encoding
      // that was undone for them.
      EXPECT_EQ(item.Encoding, item.Param == u"ENCODING" || encoding == ovCIPHENC_Mega ? ovCIPHENC_None : c.encoding);
    }
  }
}

TEST(TovCipherUrl, EveryEncodingRoundTrips) {
  // The parameters cover non-ASCII text, a missing and an empty value, a second equals sign and
  // characters that need escaping. The last one is made of cipher letters only, yet has to pass
  // the strong form unchanged.
  const std::vector<String> params = {u"name=J\u00f6rg M\u00fcller", u"flag", u"empty=", u"eq=a=b",
                                      u"sym=~/+&%#", u"LongPlainPassword2024=LongPlainPassword2024"};
  const std::vector<std::string> expected = {"NAME=J\xC3\xB6rg M\xC3\xBCller", "FLAG=", "EMPTY=", "EQ=a=b",
                                             "SYM=~/+&%#", "LONGPLAINPASSWORD2024=LongPlainPassword2024"};
  for (const TovCipherEncoding sent : {ovCIPHENC_None, ovCIPHENC_Base64, ovCIPHENC_Strong, ovCIPHENC_Mega,
                                       ovCIPHENC_Service, ovCIPHENC_Internal}) {
    SCOPED_TRACE(int(sent));
    const std::string query = TovCipher::EncodeUrlParams(params, sent);
    TovCipherEncoding encoding = ovCIPHENC_None;
    const auto items = Decode(query, encoding);
    EXPECT_EQ(encoding, sent);
    std::vector<std::string> got;
    for (const auto& item : items) {
      // ENCODING and BUILDTIME are added by the encoder, so they are left out before comparing
      // with what was sent.
      if (item.Param != u"ENCODING" && item.Param != u"BUILDTIME") got.push_back(U8(item.Param) + "=" + U8(item.Value));
    }
    EXPECT_EQ(got, expected);
    const bool keyed = sent == ovCIPHENC_Mega || sent == ovCIPHENC_Service || sent == ovCIPHENC_Internal;
    for (const auto& item : items) {
      if (item.Param == u"ENCODING") continue;
      // In the keyed modes the items come from the inner query, which is in Base64 form, so they
      // report Base64 and not the mode named outside.
      EXPECT_EQ(item.Encoding, keyed ? ovCIPHENC_Base64 : sent);
    }
    if (keyed) {
      // The block is deciphered with the mode's key only.
      std::string swapped = query;
      // Replaces only the word before the first &, leaving the data as sent, so the block meets
      // another mode's key.
      swapped.replace(0, swapped.find('&'), sent == ovCIPHENC_Mega ? "encoding=service" : "encoding=mega");
      TovCipherEncoding other = ovCIPHENC_None;
      // The wrong key gives arbitrary bytes, which may pass as a query or may raise. Both are
      // accepted as long as NAME doesn't come out.
      try {
        const auto wrong = Decode(swapped, other);
        std::vector<std::string> names;
        for (const auto& item : wrong) names.push_back(U8(item.Param));
        EXPECT_EQ(std::find(names.begin(), names.end(), "NAME"), names.end());
      } catch (const Exception&) {
        // a damaged block may also be refused by the cipher
      }
    }
  }
}

TEST(TovCipherUrl, InternalBlocksExpireAfterOneDay) {
  using namespace std::chrono;
  const ov::platform::WallTime start = sys_days(year(2024) / 7 / 10) + hours(9);
  ov::platform::ScopedFakeClock clock(start);
  // Both queries are built while the fake clock stands at start, so the ages below count from
  // there.
  const std::string internal = TovCipher::EncodeUrlParams({u"a=1"}, ovCIPHENC_Internal);
  const std::string mega = TovCipher::EncodeUrlParams({u"a=1"}, ovCIPHENC_Mega);

  // The limit itself counts as expired: one millisecond below 24 hours still passes, 24 hours
  // don't. At -5 hours the build time lies in the future, and the block is accepted.
  const struct {
    milliseconds age;
    bool expired;
  } cases[] = {{hours(-5), false},
               {hours(0), false},
               {hours(23), false},
               {hours(24) - milliseconds(1), false},
               {hours(24), true},
               {hours(200), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age.count());
    clock.SetWall(start + c.age);
    TovCipherEncoding encoding = ovCIPHENC_None;
    if (c.expired) {
      ExpectRaises<Exception>([&] { Decode(internal, encoding); }, "url expired");
    } else {
      EXPECT_EQ(Decode(internal, encoding).size(), 3u);  // ENCODING, A, BUILDTIME
    }
    EXPECT_EQ(Decode(mega).size(), 3u);  // mega never expires
  }

  // Without a build time the block counts as expired.
  const std::string plain = "encoding=base64&a=MQ==";
  // Built in the reverse of the decoder's order: the inner query is enciphered under the internal
  // key, then put into Base64.
  const std::string noTime = "encoding=internal&data=" +
                             TovBase64::StrToBase64(TovCipher::EncodeString(plain, TovCipher::GenPassKeyInternal(kSecuID)), false);
  ExpectRaises<Exception>([&] { Decode(noTime); }, "url expired");

  // A build time that is no valid stamp is not taken for a date: its
  // conversion error reaches the caller.
  const std::string badTime = "encoding=internal&data=" +
                              TovBase64::StrToBase64(TovCipher::EncodeString(plain + "&buildtime=" +
                                                                                 TovBase64::StrToBase64("#0#0", false),
                                                                             TovCipher::GenPassKeyInternal(kSecuID)),
                                                     false);
  // The stamp is in Base64 because the inner query declares that encoding; undone, it reaches the
  // date conversion as "#0#0".
  EXPECT_THROW(Decode(badTime), EConvertError);
}

TEST(TovCipherUrl, HostileKeyedBlocks) {
  // Data that is no Base64 at all deciphers to nothing.
  EXPECT_TRUE(Decode("encoding=mega&data=!!!!").empty());
  EXPECT_TRUE(Decode("encoding=mega&x=1").empty());  // no data item
  // "abc" comes through the Base64 step, but its three letters carry only two whole bytes, less
  // than a cipher block. The next text fails on its blanks instead.
  ExpectRaises<EInputError>([] { Decode("encoding=mega&data=" + TovBase64::StrToBase64("abc", false)); },
                            "DES: Input not valid - too short");
  ExpectRaises<EConvertError>([] { Decode("encoding=service&data=" + TovBase64::StrToBase64("a b c d e f g h", false)); },
                              "DES: Error converting from Base64 - invalid character");

  // A keyed block inside a keyed block is returned as it stands, not opened.
  const std::string inner = TovCipher::EncodeUrlParams({u"a=1"}, ovCIPHENC_Mega);
  // The enciphered text is a complete mega query, so undoing one layer yields another ENCODING and
  // DATA pair.
  const std::string outer = "encoding=mega&data=" +
                            TovBase64::StrToBase64(TovCipher::EncodeString(inner, TovCipher::GenPassKeyMega(kSecuID)), false);
  TovCipherEncoding encoding = ovCIPHENC_None;
  const auto items = Decode(outer, encoding);
  EXPECT_EQ(encoding, ovCIPHENC_Mega);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Param, u"ENCODING");
  EXPECT_EQ(items[1].Param, u"DATA");
  // Adding 5 skips "data=", which leaves the inner block exactly as it was sent.
  EXPECT_EQ(items[1].RawValue, inner.substr(inner.find("data=") + 5));
}

TEST(TovCipherUrl, LargeFormBodiesDecodeInOnePass) {
  // 200,000 pairs: a splitter that copies the rest of the text per pair
  // would not finish.
  std::string body;
  // Each round brings two & signs, so 100,000 rounds give 200,000 separators and 200,001 items.
  // Every second item is empty, and so is the last.
  for (int i = 0; i < 100000; ++i) body += "k=%41%2b+&&";
  const auto items = Decode(body);
  ASSERT_EQ(items.size(), 200001u);
  EXPECT_EQ(items[0].Param, u"K");
  EXPECT_EQ(items[0].RawValue, "A+ ");
  EXPECT_EQ(items[0].Value, u"A+");
  EXPECT_EQ(items.back().Param, u"");

  // One value of 1 MiB covers a single long item, as the pairs above cover many short ones.
  const std::string big(1 << 20, 'v');
  const auto one = Decode("k=" + big);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].RawValue, big);
}

}  // namespace
