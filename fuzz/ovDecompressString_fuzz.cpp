// Feeds arbitrary bytes to DecompressString. Damaged input may only raise
// EZDecompressionError; anything else (a crash, another exception, a result
// that does not survive a round trip) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/text/ovStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const AnsiStringView input(reinterpret_cast<const char*>(data), size);
  AnsiString result;
  try {
    result = TovStrings::DecompressString(input);
  } catch (const EZDecompressionError&) {
    return 0;
  }
  // What was read must be exactly what the same bytes compress back to.
  if (TovStrings::DecompressString(TovStrings::CompressString(result)) != result) std::abort();
  return 0;
}
