// Unit-level helpers of the toolbox: the two case functions through which keys,
// names and commands are normalised before they are compared or stored.
#pragma once

#include "base/text/ovText.h"

// Simple (one unit to one unit) upper-casing in the root locale: the result
// always has the length and positions of S. Surrogates are left alone.
// Reentrant; raises nothing.
String UpperCaseStr(StringView S);
// Lower-casing twin of UpperCaseStr.
String LowerCaseStr(StringView S);

namespace ov {
// The fold of one unit that UpperCaseStr applies; used by every case-insensitive
// hash and lookup so that they agree with UpperCaseStr.
Char UpperChar(Char c) noexcept;
Char LowerChar(Char c) noexcept;
// 8-bit text upper-cased through UTF-16: Windows-1252 -> UpperCaseStr -> back.
AnsiString UpperCaseAnsi(AnsiStringView s);
AnsiString LowerCaseAnsi(AnsiStringView s);
}  // namespace ov
