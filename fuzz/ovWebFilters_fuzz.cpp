// Feeds arbitrary text to the web filters. None may hang or raise, except
// XSSProtection with "found possible XSS attack!"; an escaped text holds none
// of the characters it escapes outside its entities.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/text/ovExceptions.h"
#include "runtime/ovNet.h"

namespace {

void Protect(StringView text, bool quote, bool full, StringView flags) {
  try {
    const String result = TovNet::XSSProtection(text, quote, false, u"", full, flags);
    if (!quote) {
      if (result != text) std::abort();
      return;
    }
    for (const Char c : result)
      if (StringView(u"\"'()/<>").find(c) != StringView::npos) std::abort();
  } catch (const Exception& e) {
    if (e.Message() != u"found possible XSS attack!") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const AnsiStringView bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const String text = ov::Utf8ToString(bytes);
  switch (data[0] % 4) {
    case 0:
      (void)TovNet::CompressCSS(text);
      break;
    case 1:
      (void)TovNet::CompressJavaScript(text);
      break;
    case 2:
      Protect(text, (data[0] & 4) != 0, (data[0] & 8) != 0, (data[0] & 16) != 0 ? u"\"a b\",c" : u"");
      break;
    default: {
      TovDictionary<String, Variant> style;
      style.Add(u"MAIN", Variant(u"[@MAIN(again)]"));
      style.Add(u"A", Variant(u"x"));
      (void)TovNet::ApplyStyle(style, bytes);
      break;
    }
  }
  return 0;
}
