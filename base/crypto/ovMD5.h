// MD5 digests (RFC 1321) as the system's one digest text: the 16 digest bytes
// in RFC order, each as two upper-case hexadecimal digits, 32 characters.
// Input is raw bytes; nothing is converted to UTF-8 or UTF-16 here, so callers
// that need a particular byte form convert before they call.
//
// Field-less, never instantiated. Each call has its own digest context, so any
// thread may call any operation without a lock. Unlike most of the toolbox,
// exceptions reach the caller.
#pragma once

#include <cstdint>

#include "base/text/ovText.h"

class TovMD5 {
 public:
  TovMD5() = delete;

  // Digest text of the BufSize bytes at Buffer; runs no self-test. BufSize 0 or
  // below gives the digest of empty input whatever Buffer is. Raises Exception
  // when Buffer is null with a positive BufSize, or when the crypto library
  // offers no MD5.
  static AnsiString GetMD5(const void* Buffer, std::int32_t BufSize);

  // Runs MD5SelfTest, then returns the digest text of the bytes of Text (of
  // empty Text: "D41D8CD98F00B204E9800998ECF8427E"). Raises
  // Exception("MD5 self test failed") when the self-test fails.
  static AnsiString GetMD5FromString(AnsiStringView Text);

  // Runs MD5SelfTest, then returns the digest text of the whole file FileName
  // read with the open-mode word AccessMode (ov::FileMode; 0x20 reads while
  // letting others only read). Raises Exception("MD5 self test failed") and
  // Exception("file " + FileName + " not found") when TovFiles::FileExists is
  // false. A file that exists but cannot be read is no error: the digest is
  // that of the bytes read, "D41D8CD98F00B204E9800998ECF8427E" when it did not
  // open (for instance while another opener holds it locked).
  static AnsiString GetMD5FromFile(StringView FileName, std::uint16_t AccessMode);

  // True when the digest text of empty input is
  // "D41D8CD98F00B204E9800998ECF8427E"; false also when the crypto library
  // offers no MD5. Raises nothing but allocation failure. Program start runs it
  // once (ov::InitializeBaseUnits) and ends with "MD5 self test failed!" when it
  // fails.
  static bool MD5SelfTest();
};
