#include "runtime/ovConsoleTools.h"

#include "base/system/ovStartParams.h"

Variant TovConsoleTools::GetStartParam(StringView Name, const Variant& Default, AnsiStringView Prefix) {
  return ov::GetStartParam(Name, Default, Prefix);
}
