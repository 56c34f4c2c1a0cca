// Script locking as the export needs it: the family's locked-script form
// (the password with "#" written "&num;", "#", the script; enciphered under
// the script key; Base64 on one line), which the script tools open again.
// Stands in for the toolbox's TovScriptTools.LockScript until that lands.
//
// Pure and reentrant; raises nothing in ordinary use.
#pragma once

#include "base/text/ovText.h"

namespace ov::exchange {

AnsiString LockScript(AnsiStringView Script, AnsiStringView Password);

}  // namespace ov::exchange
