// Feeds arbitrary bytes to the HTML-to-text converter (read as UTF-8) and to
// both quoted-printable decoders. None may raise or crash; the decoders never
// grow their input, the converter at most doubles it (a line break inside
// <pre> becomes CR LF), and its result never begins or ends with a line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/text/ovStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const AnsiStringView bytes(reinterpret_cast<const char*>(data), size);

  const String html = ov::Utf8ToString(bytes);
  const String text = TovStrings::HtmlToText(html);
  if (text.size() > 2 * html.size()) std::abort();
  const auto isBreak = [](Char c) { return c == u'\r' || c == u'\n'; };
  if (!text.empty() && (isBreak(text.front()) || isBreak(text.back()))) std::abort();
  if (TovStrings::HtmlToText(html) != text) std::abort();

  if (TovStrings::ReplaceQuotedPrintableSimple(bytes).size() > size) std::abort();
  if (TovStrings::ReplaceQuotedPrintable(bytes).size() > size) std::abort();
  return 0;
}
