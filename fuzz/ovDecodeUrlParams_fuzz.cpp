// Feeds arbitrary bytes to DecodeUrlParams, as a query and, selected by the
// first byte, as the plain text of a mega or internal block, so that the inner
// decoding is reached too. Damaged input may only raise the DES errors
// (EConvertError, EInputError) and "url expired"; anything else (a crash,
// another exception, an untrimmed name, an encoding the text cannot select) is
// a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/crypto/internal/ovBase64.h"
#include "base/crypto/internal/ovCipherToolsEvo3.h"
#include "base/crypto/internal/ovFixedKeys.h"
#include "base/text/ovExceptions.h"

using namespace ovInternal;

namespace {

bool Trimmed(const String& s) { return s.empty() || (s.front() > u' ' && s.back() > u' '); }

std::string Keyed(std::string_view word, std::string_view plain, const AnsiString& key) {
  return "encoding=" + std::string(word) + "&data=" +
         TovBase64::StrToBase64(TovCipher::EncodeString(plain, key), false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view id = ov::fixedkeys::kSecuID;
  std::string text;
  switch (data[0] % 3) {
    case 1: text = Keyed("mega", rest, TovCipher::GenPassKeyMega(id)); break;
    case 2: text = Keyed("internal", rest, TovCipher::GenPassKeyInternal(id)); break;
    default: text = std::string(rest); break;
  }
  TovCipherEncoding encoding = ovCIPHENC_None;
  TovCipherUrlParams items;
  try {
    items = TovCipher::DecodeUrlParams(text, encoding);
  } catch (const EConvertError&) {
    return 0;
  } catch (const EInputError&) {
    return 0;
  } catch (const Exception& e) {
    if (std::string_view(e.what()) != "url expired") std::abort();
    return 0;
  }
  if (static_cast<int>(encoding) > static_cast<int>(ovCIPHENC_Internal)) std::abort();
  for (const auto& item : items) {
    if (!Trimmed(item.Param)) std::abort();
    if (item.Param != u"ENCODING" && item.Encoding != ovCIPHENC_None && !Trimmed(item.Value)) std::abort();
  }
  return 0;
}
