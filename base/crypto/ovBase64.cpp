/*
 * Both methods forward unchanged to the codec in ovInternal, so callers need no internal header.
 */
#include "base/crypto/ovBase64.h"

#include "base/crypto/internal/ovBase64.h"

AnsiString TovBase64::StrToBase64(AnsiStringView InText, bool Format) {
  return ovInternal::TovBase64::StrToBase64(InText, Format);
}

AnsiString TovBase64::Base64ToStr(AnsiStringView InText) {
  return ovInternal::TovBase64::Base64ToStr(InText);
}
