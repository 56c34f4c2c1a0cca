// Base64 of RFC 4648 (standard alphabet, "=" padding, no URL-safe form) for
// 8-bit strings taken as raw bytes. This is the codec proper; the public
// TovBase64 of base/crypto/ovBase64.h hands its work to it, so both give the
// same texts.
//
// Field-less, never instantiated; reentrant, no lock (the tables are
// constants). Nothing is raised but allocation failure.
#pragma once

#include "base/text/ovText.h"

namespace ovInternal {

class TovBase64 {
 public:
  TovBase64() = delete;

  // Base64 text of the bytes of InText. With Format true it is broken into
  // lines of 76 letters (57 input bytes) separated by CR LF, with no CR LF after
  // the last line; with Format false it is one line. Empty for empty InText.
  static AnsiString StrToBase64(AnsiStringView InText, bool Format);

  // The bytes encoded in InText. Every byte outside the alphabet ("=", CR, LF,
  // blanks, anything else) is skipped, and decoding goes on after "=". A
  // trailing group of 3 letters gives 2 bytes, of 2 letters 1 byte; a single
  // trailing letter gives nothing. Empty for empty InText or for a text
  // without any alphabet letter. Never fails on damaged input.
  static AnsiString Base64ToStr(AnsiStringView InText);
};

}  // namespace ovInternal
