// Base64 for 8-bit strings: the codec used by the configuration store, the HTTP
// layer and the package transfer. It gives exactly the texts of
// ovInternal::TovBase64 (base/crypto/internal/ovBase64.h), which does the work.
//
// Field-less, never instantiated; reentrant, no lock. Nothing is raised but
// allocation failure.
#pragma once

#include "base/text/ovText.h"

class TovBase64 {
 public:
  TovBase64() = delete;

  // Base64 text (standard alphabet, "=" padding) of the bytes of InText; with
  // Format true in lines of 76 letters separated by CR LF (none after the last
  // line), with Format false on one line. Empty for empty InText.
  static AnsiString StrToBase64(AnsiStringView InText, bool Format);

  // The decoded bytes; every byte outside the alphabet, "=" included, is
  // skipped. Empty for empty InText. Never fails on damaged input.
  static AnsiString Base64ToStr(AnsiStringView InText);
};
