// TovConsoleTools, the runtime object of the service: its command-line
// reading, console handling and single-instance lock grow here.
#pragma once

#include "base/text/ovText.h"
#include "base/text/ovVariant.h"

class TovConsoleTools {
 public:
  // The value of the first switch Prefix + Name of this process's command line
  // as an unconverted text Variant; Default, unchanged, when there is none
  // (ov::GetStartParam). Safe from any thread; raises nothing.
  static Variant GetStartParam(StringView Name, const Variant& Default, AnsiStringView Prefix);
};
