#include "base/crypto/internal/ovScriptTools.h"

#include <charconv>
#include <optional>

#include "base/crypto/internal/ovBase64.h"
#include "base/crypto/internal/ovCipherToolsEvo3.h"
#include "base/crypto/internal/ovFixedKeys.h"
#include "base/text/ovStrings.h"

namespace ovInternal {
namespace {

constexpr AnsiStringView kEscapedHash = "&num;";

// The plain text of a lock, or nullopt when it does not open. A wrong key
// or a text that is no lock decrypts without error to other bytes, so the
// padding is checked by encoding the result again, and the text must hold
// the separator.
std::optional<AnsiString> Open(AnsiStringView script) {
  try {
    const AnsiString cipher = TovBase64::Base64ToStr(script);
    const AnsiString key = ov::fixedkeys::ScriptKey();
    AnsiString plain = TovCipher::DecodeString(cipher, key);
    if (plain.find('#') == AnsiString::npos) return std::nullopt;
    if (TovCipher::EncodeString(plain, key) != cipher) return std::nullopt;
    return plain;
  } catch (...) {
    return std::nullopt;
  }
}

AnsiStringView PasswordPart(AnsiStringView plain) { return plain.substr(0, plain.find('#')); }

}  // namespace

AnsiString TovScriptTools::LockScript(AnsiStringView Script, AnsiStringView Password) {
  AnsiString plain = TovStrings::FastReplaceA(Password, "#", kEscapedHash);
  plain += '#';
  plain += Script;
  return TovBase64::StrToBase64(TovCipher::EncodeString(plain, ov::fixedkeys::ScriptKey()), false);
}

// A text that does not open comes back as it is, not as the bytes its
// failed decryption left.
AnsiString TovScriptTools::UnlockScript(AnsiStringView Script, bool Secured) {
  if (!Secured || Script.empty()) return AnsiString(Script);
  const auto plain = Open(Script);
  if (!plain) return AnsiString(Script);
  return plain->substr(plain->find('#') + 1);
}

bool TovScriptTools::VerifySecuredScript(AnsiStringView Script) { return Open(Script).has_value(); }

AnsiString TovScriptTools::GetScriptPassword(AnsiStringView Script) {
  const auto plain = Open(Script);
  if (!plain) return AnsiString();
  return TovStrings::FastReplaceA(PasswordPart(*plain), kEscapedHash, "#");
}

bool TovScriptTools::IsScriptProtected(AnsiStringView Script) {
  const auto plain = Open(Script);
  return plain && !PasswordPart(*plain).empty();
}

bool TovScriptTools::IsQ9Script(StringView Script) {
  return Script.find(u"\r\n") == StringView::npos && Script.size() > 2 && Script[0] == u'/' && Script[1] != u'/';
}

int TovScriptTools::GetSourceLineFromException(StringView Msg) {
  const size_t at = ov::AsciiUpperCase(Msg).find(u"SOURCE POSITION");
  if (at == String::npos) return -1;
  StringView rest = Msg.substr(at + 1);
  const size_t colon = rest.find(u':');
  if (colon != StringView::npos) rest.remove_prefix(colon + 1);
  const String trimmed = ov::ToolboxTrimLeft(rest);
  const size_t comma = trimmed.find(u',');
  if (comma == String::npos) return -1;
  const std::string digits = ov::StringToUtf8(StringView(trimmed).substr(0, comma));
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  if (first != last && *first == '+') ++first;
  int line = 0;
  const auto [end, error] = std::from_chars(first, last, line);
  if (error != std::errc() || end != last || first == last) return -1;
  return line;
}

}  // namespace ovInternal
