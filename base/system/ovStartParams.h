// The switches of this process's command line ("--name=value"), read where
// the toolbox needs them; the runtime object TovConsoleTools answers its own
// GetStartParam through this function.
//
// Stateless, reentrant, safe from any thread; nothing is cached, every call
// reads the process's arguments anew (platform/ovCommandLine.h).
#pragma once

#include "base/text/ovText.h"
#include "base/text/ovVariant.h"

namespace ov {

// The value of the first argument (after the program name, in order) that is
// the switch Prefix + Name: its text before the first "=", upper-cased by
// UpperCaseStr, equals Prefix (taken as it is) followed by the upper-cased
// Name. The value is the rest of that argument after the first "=", as a
// Unicode-string Variant (possibly empty), unconverted. An argument without
// "=" is never a switch. Default, unchanged in value and type, when no
// argument matches. Raises nothing.
Variant GetStartParam(StringView Name, const Variant& Default, AnsiStringView Prefix);

}  // namespace ov
