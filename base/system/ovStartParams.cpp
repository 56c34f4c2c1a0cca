#include "base/system/ovStartParams.h"

#include <string>
#include <vector>

#include "base/system/ovTools.h"
#include "platform/ovCommandLine.h"

Variant ov::GetStartParam(StringView Name, const Variant& Default, AnsiStringView Prefix) {
  try {
    std::vector<String> arguments;
    for (const std::string& argument : platform::CommandLineArguments()) arguments.push_back(Utf8ToString(argument));
    // A Unicode-string result type hands the value back as the text it is.
    return FindStartParam(arguments, Name, Default, Prefix, varUString);
  } catch (...) {
    return Default;
  }
}
