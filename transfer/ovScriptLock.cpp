/*
 * Joins password and script into one string, enciphers it under a fixed key and returns Base64
 * text.
 */
#include "transfer/ovScriptLock.h"

#include "base/crypto/internal/ovBase64.h"
#include "base/crypto/internal/ovCipherToolsEvo3.h"
#include "base/crypto/internal/ovFixedKeys.h"

namespace ov::exchange {

AnsiString LockScript(AnsiStringView Script, AnsiStringView Password) {
  AnsiString plain;
  plain.reserve(Password.size() + Script.size() + 8);
  // Escaping leaves the first "#" as the separator: password "a#b" becomes "a&num;b#" before the
  // script, whose own "#" stay unescaped.
  for (const char c : Password) {
    if (c == '#') {
      plain += "&num;";
    } else {
      plain += c;
    }
  }
  plain += '#';
  plain += Script;
  return ovInternal::TovBase64::StrToBase64(ovInternal::TovCipher::EncodeString(plain, ov::fixedkeys::ScriptKey()),
                                            false);
}

}  // namespace ov::exchange
