// Feeds arbitrary bytes to the config-string reader, with and without change
// protection. Any input must give true or false, never a crash or an escaping
// exception; a document that parsed must write, and what was written must
// read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/text/ovExceptions.h"
#include "config/ovConfigTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const AnsiStringView input(reinterpret_cast<const char*>(data), size);
  TovConfigTools t;
  t.ChangeProtection = size > 0 && data[0] % 2 == 1;
  String root;
  if (!t.ParseConfigString(input, root, false)) {
    if (t.Message.empty()) std::abort();
    return 0;
  }
  // What was read must survive our own writer: element names and texts never
  // make it fail; only attribute names XML cannot carry are refused.
  t.ChangeProtection = false;
  AnsiString xml;
  try {
    xml = t.BuiltConfigString(u"ovConfig", size % 3 == 0, size % 2 == 0, false);
  } catch (const Exception& e) {
    if (e.Message().rfind(u"invalid attribute name (", 0) != 0) std::abort();
    return 0;
  }
  TovConfigTools back;
  if (!back.ParseConfigString(xml)) std::abort();
  return 0;
}
