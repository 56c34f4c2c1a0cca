/*
 * Enciphers strings under a key and packs URL parameters into a query text and back. Crypt is the
 * single way into TDES; the public string operations differ in the key they hand it.
 * EncodeUrlParams builds the query, and for the keyed encodings it first builds the Base64 form by
 * calling itself and enciphers that as one "data" parameter. DecodeUrlParams goes the other way
 * through DecodeLevel: SplitPairs cuts the text, the "encoding" item picks the decoder, and a
 * keyed block is deciphered and decoded by one nested call. No state is carried between calls.
 */
#include "base/crypto/internal/ovCipherToolsEvo3.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/crypto/internal/ovBase64.h"
#include "base/crypto/internal/ovDES.h"
#include "base/crypto/internal/ovDateTime.h"
#include "base/crypto/internal/ovFixedKeys.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "platform/ovPercentCoding.h"

namespace ovInternal {
namespace {

// Written before a password when it is enciphered, so DecodeLogon can tell a real stored value
// from a plain password that merely has the shape of cipher text.
constexpr AnsiStringView kLogonMarker = "$$$";
constexpr std::int64_t kMsPerDay = 86'400'000;

// The key generators answer with an empty key for any other identifier, and Crypt then returns an
// empty text instead of working under a wrong key.
bool IsKeyIdentifier(AnsiStringView SecuID) { return SecuID == ov::fixedkeys::kSecuID; }

AnsiString Crypt(AnsiStringView text, AnsiStringView key, bool encrypt) {
  AnsiString out;
  if (text.empty() || key.empty()) {
    return out;
  }
  TDES des;
  des.SetCipherMode(ECB);
  // The cipher bytes travel as letters of the DES alphabet, not as raw bytes; both directions must
  // use the same string mode.
  des.SetStringMode(smEncode);
  des.InitialiseString(key);
  if (encrypt) {
    des.EncString(text, out);
  } else {
    des.DecString(text, out);
  }
  return out;
}

constexpr std::array<bool, 256> MakeUnreserved() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
  }
  return t;
}

constexpr auto kUnreserved = MakeUnreserved();

AnsiString UrlEncode(AnsiStringView s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  AnsiString out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (kUnreserved[b]) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// One left-to-right pass: each escape is decoded once, so "%2520" gives "%20",
// and escapes in lower case are decoded too. A "+" of the query is a blank.
AnsiString UrlDecode(AnsiStringView s) { return ov::platform::PercentDecode(s, {.PlusIsBlank = true}); }

const TovCipherUrlParam* FindParam(const TovCipherUrlParams& items, StringView name) {
  for (const auto& item : items) {
    if (item.Param == name) {
      return &item;
    }
  }
  return nullptr;
}

bool NeedsDecoding(AnsiStringView s) { return s.find_first_of("%+") != AnsiStringView::npos; }

bool IsAscii(AnsiStringView s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The name of a pair: decoded, read as UTF-8, upper-cased and trimmed. A
// plain ASCII name, the usual case, takes none of the general steps.
String ParamName(AnsiStringView raw) {
  // Decoding comes first, so escaped letters are upper-cased and escaped blanks are trimmed like
  // plain ones.
  if (NeedsDecoding(raw) || !IsAscii(raw)) return ov::ToolboxTrim(UpperCaseStr(ov::Utf8ToString(UrlDecode(raw))));
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  String name(raw.size(), u' ');
  std::transform(raw.begin(), raw.end(), name.begin(),
                 [](char c) { return static_cast<Char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
  return name;
}

// Items with Param and RawValue; Value is filled by the caller. One pass over
// the text, each byte looked at a bounded number of times; an empty part
// costs an empty item and nothing else.
TovCipherUrlParams SplitPairs(AnsiStringView text) {
  TovCipherUrlParams items;
  // Sized once: growing a large array step by step costs more than counting.
  items.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '&')) + 1);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('&', start);
    const bool last = end == AnsiStringView::npos;
    if (last) {
      end = text.size();
    }
    // The cut is made on the raw text before any escape is decoded, so "%26" or "%3D" inside a
    // name or value does not split it.
    const AnsiStringView pair = text.substr(start, end - start);
    TovCipherUrlParam& item = items.emplace_back();
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      // Without a "=" eq is npos and substr takes the whole pair as the name; RawValue then stays
      // empty, as it does for "name=".
      item.Param = ParamName(pair.substr(0, eq));
      if (eq != AnsiStringView::npos) {
        const AnsiStringView value = pair.substr(eq + 1);
        item.RawValue = NeedsDecoding(value) ? UrlDecode(value) : AnsiString(value);
      }
    }
    // Tested after the item is added, so "a=1&" gives two items, the second one empty, and a text
    // without "&" gives one.
    if (last) {
      return items;
    }
    start = end + 1;
  }
}

TovCipherEncoding EncodingOfWord(AnsiStringView raw) {
  const AnsiString word = ov::AsciiUpperCase(raw);
  if (word == "MEGA") return ovCIPHENC_Mega;
  if (word == "INTERNAL") return ovCIPHENC_Internal;
  if (word == "BASE64" || word == "B64") return ovCIPHENC_Base64;
  if (word == "STRONG") return ovCIPHENC_Strong;
  if (word == "SERVICE") return ovCIPHENC_Service;
  if (word == "DCW") return ovCIPHENC_DCW;
  return ovCIPHENC_None;
}

AnsiString EncodingItem(TovCipherEncoding encoding) {
  switch (encoding) {
    case ovCIPHENC_None: return "";
    case ovCIPHENC_Base64: return "encoding=base64";
    case ovCIPHENC_Strong: return "encoding=strong";
    case ovCIPHENC_Mega: return "encoding=mega";
    case ovCIPHENC_DCW: return "encoding=dcw";
    case ovCIPHENC_Service: return "encoding=service";
    case ovCIPHENC_Internal: return "encoding=internal";
  }
  return "";
}

bool IsKeyed(TovCipherEncoding encoding) {
  return encoding == ovCIPHENC_Mega || encoding == ovCIPHENC_Service || encoding == ovCIPHENC_Internal;
}

AnsiString KeyOf(TovCipherEncoding encoding) {
  const AnsiStringView id = ov::fixedkeys::kSecuID;
  switch (encoding) {
    case ovCIPHENC_Mega: return TovCipher::GenPassKeyMega(id);
    case ovCIPHENC_Service: return TovCipher::GenPassKeyService(id);
    case ovCIPHENC_Internal: return TovCipher::GenPassKeyInternal(id);
    default: return "";
  }
}

// A missing build time counts as expired. The date difference is turned into milliseconds before
// the times are subtracted: built at 23:00 and asked the next day at 22:59:59.999, the age is
// 86,400,000 - 1 = 86,399,999 and still valid; one millisecond later it is expired.
bool IsExpired(const TovCipherUrlParam* buildTime) {
  if (buildTime == nullptr) {
    return true;
  }
  const TTimeStamp built = DateTimeToTimeStamp(TovDateTime::TimeStampStrToDateTime(buildTime->Value));
  const TTimeStamp now = DateTimeToTimeStamp(Now());
  // Whole milliseconds, so that exactly one day counts as one day.
  const std::int64_t age = (std::int64_t{now.Date} - built.Date) * kMsPerDay + (std::int64_t{now.Time} - built.Time);
  return age >= kMsPerDay;
}

// Decodes one level of parameters; openKeyed is true for the outer call and false for the nested
// one, which bounds the recursion at two levels. For an empty text encoding is left untouched.
TovCipherUrlParams DecodeLevel(AnsiStringView text, TovCipherEncoding& encoding, bool openKeyed) {
  if (text.empty()) {
    return {};
  }
  TovCipherUrlParams items = SplitPairs(text);
  // The first match wins when "encoding" occurs twice, and an unknown word falls back to no
  // encoding.
  const TovCipherUrlParam* word = FindParam(items, u"ENCODING");
  encoding = word != nullptr ? EncodingOfWord(word->RawValue) : ovCIPHENC_None;

  if (IsKeyed(encoding)) {
    // A keyed block inside a keyed block is not opened: hostile nesting must
    // not multiply the work.
    if (openKeyed && items.size() >= 2) {
      const TovCipherUrlParam* data = FindParam(items, u"DATA");
      // Without a "data" item the cipher is empty, DecodeString returns an empty text, and the
      // nested call gives no items.
      const AnsiString cipher = TovBase64::Base64ToStr(data != nullptr ? AnsiStringView(data->RawValue) : "");
      const AnsiString plain = TovCipher::DecodeString(cipher, KeyOf(encoding));
      // The nested call reports its encoding here, so the caller's variable keeps the keyed one.
      TovCipherEncoding inner = ovCIPHENC_None;
      TovCipherUrlParams result = DecodeLevel(plain, inner, false);
      // The build time lies inside the deciphered block, so its age can be checked only after the
      // nested call has decoded it.
      if (encoding == ovCIPHENC_Internal && IsExpired(FindParam(result, u"BUILDTIME"))) {
        result.clear();
        throw Exception(std::string_view("url expired"));
      }
      return result;
    }
    // Reached by a keyed block that is not to be opened or that has a single item; the values are
    // taken over without deciphering.
    for (auto& item : items) {
      item.Value = ov::AnsiToString(item.RawValue);
    }
    return items;
  }

  for (auto& item : items) {
    // The word itself is sent unencoded, so running it through the chosen decoder would garble it.
    if (item.Param == u"ENCODING") {
      item.Value = ov::AnsiToString(item.RawValue);
      continue;
    }
    item.Encoding = encoding;
    if (encoding == ovCIPHENC_None) {
      if (!item.RawValue.empty()) item.Value = ov::ToolboxTrim(ov::Utf8ToString(item.RawValue));
      continue;
    }
    AnsiString bytes;
    switch (encoding) {
      case ovCIPHENC_Base64: bytes = TovBase64::Base64ToStr(item.RawValue); break;
      case ovCIPHENC_Strong: bytes = TovCipher::DecodeLogon(TovBase64::Base64ToStr(item.RawValue)); break;
      case ovCIPHENC_DCW: bytes = TovCipher::DCWEncDecoder(item.RawValue); break;
      default: bytes = item.RawValue; break;
    }
    item.Value = ov::ToolboxTrim(ov::Utf8ToString(bytes));
  }
  return items;
}

}  // namespace

AnsiString TovCipher::EncodeString(AnsiStringView EncString, AnsiStringView PassKey) {
  return Crypt(EncString, PassKey, true);
}

AnsiString TovCipher::DecodeString(AnsiStringView EncString, AnsiStringView PassKey) {
  return Crypt(EncString, PassKey, false);
}

AnsiString TovCipher::EncodePrivateString(AnsiStringView EncString, AnsiStringView PassKey) {
  if (PassKey.empty()) {
    return "";
  }
  return EncodeString(EncString, ov::fixedkeys::PrivateKeyPrefix() + AnsiString(PassKey));
}

AnsiString TovCipher::DecodePrivateString(AnsiStringView EncString, AnsiStringView PassKey) {
  if (PassKey.empty()) {
    return "";
  }
  return DecodeString(EncString, ov::fixedkeys::PrivateKeyPrefix() + AnsiString(PassKey));
}

AnsiString TovCipher::EncodeLogon(AnsiStringView EncString) {
  if (EncString.empty()) {
    return "";
  }
  return EncodeString(AnsiString(kLogonMarker) + AnsiString(EncString), GenPassKeyLogon(ov::fixedkeys::kSecuID));
}

AnsiString TovCipher::DecodeLogon(AnsiStringView EncString) {
  // A plain password that cannot be cipher text (short, a blank, a "!") is
  // kept as it is instead of being lost.
  if (!IsDESCipherText(EncString)) {
    return AnsiString(EncString);
  }
  try {
    AnsiString plain = DecodeString(EncString, GenPassKeyLogon(ov::fixedkeys::kSecuID));
    // Shape alone proves nothing: eleven letters of the DES alphabet decode to eight bytes and get
    // this far, so the marker decides whether the value was enciphered.
    if (!plain.starts_with(kLogonMarker)) {
      return AnsiString(EncString);
    }
    return plain.substr(kLogonMarker.size());
  } catch (const std::exception&) {
    return "";
  }
}

AnsiString TovCipher::EncodeUrlParams(const std::vector<String>& Parameters, TovCipherEncoding Encoding) {
  AnsiString body;
  if (IsKeyed(Encoding)) {
    // The inner text begins with "encoding=base64", which tells the nested DecodeLevel call how to
    // read the values.
    AnsiString plain = EncodeUrlParams(Parameters, ovCIPHENC_Base64);
    plain += "&buildtime=";
    plain += TovBase64::StrToBase64(TovDateTime::DateTimeToTimeStampStr(Now(), false), false);
    // No percent-encoding is needed: Base64 of a text made of DES letters contains no "+" or "/",
    // and SplitPairs cuts at the first "=", so the padding stays in the value.
    body = "data=" + TovBase64::StrToBase64(EncodeString(plain, KeyOf(Encoding)), false);
  } else {
    bool first = true;
    for (const String& parameter : Parameters) {
      if (Encoding == ovCIPHENC_DCW) {
        throw Exception(std::string_view("unsupported encoding"));
      }
      const std::size_t eq = parameter.find(u'=');
      const std::string name = ov::StringToUtf8(StringView(parameter).substr(0, eq));
      std::string value = eq == String::npos ? std::string() : ov::StringToUtf8(StringView(parameter).substr(eq + 1));
      if (Encoding == ovCIPHENC_Base64) {
        value = TovBase64::StrToBase64(value, false);
      } else if (Encoding == ovCIPHENC_Strong) {
        value = TovBase64::StrToBase64(DecodeLogon(value), false);
      }
      // A flag is used because body may still be empty after a parameter with an empty name: ""
      // and "a=1" give "&a=1".
      if (!first) {
        body += '&';
      }
      first = false;
      body += UrlEncode(name);
      if (eq != String::npos) {
        body += '=';
        body += UrlEncode(value);
      }
    }
  }
  AnsiString result = EncodingItem(Encoding);
  if (!body.empty()) {
    if (!result.empty()) {
      result += '&';
    }
    result += body;
  }
  return result;
}

TovCipherUrlParams TovCipher::DecodeUrlParams(AnsiStringView UrlParamStr, TovCipherEncoding& Encoding) {
  return DecodeLevel(UrlParamStr, Encoding, true);
}

AnsiString TovCipher::DCWEncDecoder(AnsiStringView Value) { return AnsiString(Value); }

AnsiString TovCipher::GenPassKeyLogon(AnsiStringView SecuID) {
  return IsKeyIdentifier(SecuID) ? ov::fixedkeys::LogonKey() : "";
}

AnsiString TovCipher::GenPassKeyMega(AnsiStringView SecuID) {
  return IsKeyIdentifier(SecuID) ? ov::fixedkeys::MegaKey() : "";
}

AnsiString TovCipher::GenPassKeyService(AnsiStringView SecuID) {
  return IsKeyIdentifier(SecuID) ? ov::fixedkeys::ServiceKey() : "";
}

AnsiString TovCipher::GenPassKeyInternal(AnsiStringView SecuID) {
  return IsKeyIdentifier(SecuID) ? ov::fixedkeys::InternalKey() : "";
}

AnsiString TovCipher::GenerateCommonEncryptionKey(AnsiStringView SecuID) {
  return IsKeyIdentifier(SecuID) ? ov::fixedkeys::CommonEncryptionKey() : "";
}

AnsiString TovCipher::GenerateCommonSecurityKey(AnsiStringView SecuID) {
  return IsKeyIdentifier(SecuID) ? ov::fixedkeys::CommonSecurityKey() : "";
}

}  // namespace ovInternal
