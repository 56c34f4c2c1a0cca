// TovScriptTools: script texts locked behind a password, and two helpers
// around scripts (reference or source, line of an engine's error).
//
// A locked script is the one-line Base64 of the cipher text (TovCipher::
// EncodeString under the fixed script key) of: the password with every "#"
// written "&num;", one "#", the script. A lock "opens" when it decrypts
// cleanly under the script key (the padding intact, so the cipher text
// re-encodes to itself) to a text that holds a "#"; the password is what
// stands before the first "#", the script what follows it. A lock with an
// empty password counts as unprotected.
//
// Field-less, never instantiated; every operation keeps no state, may run on
// any thread at once and raises nothing but allocation failure.
#pragma once

#include "base/text/ovText.h"

namespace ovInternal {

class TovScriptTools {
 public:
  TovScriptTools() = delete;

  // The locked form of Script under Password.
  static AnsiString LockScript(AnsiStringView Script, AnsiStringView Password);
  // The script of a lock. Script unchanged when Secured is false, when it is
  // empty, and when it does not open (plain script text, a damaged lock).
  static AnsiString UnlockScript(AnsiStringView Script, bool Secured);
  // True when Script opens; false for "" and for plain script text.
  static bool VerifySecuredScript(AnsiStringView Script);
  // The password of a lock, every "&num;" read back as "#"; "" when it has
  // none or does not open.
  static AnsiString GetScriptPassword(AnsiStringView Script);
  // True when the lock opens and carries a non-empty password.
  static bool IsScriptProtected(AnsiStringView Script);
  // True for a one-line reference to a script: no CR LF, longer than two
  // characters, "/" first and anything but "/" second.
  static bool IsQ9Script(StringView Script);
  // The line number of a script engine's message: the integer between the
  // first ":" behind "source position" (any case) and the next ","; -1 when
  // there is none.
  static int GetSourceLineFromException(StringView Msg);
};

}  // namespace ovInternal
