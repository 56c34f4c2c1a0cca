// Texts under test as UTF-8, which GoogleTest prints readably, and bytes of
// no text.
#pragma once

#include <cstddef>
#include <string>

#include "base/text/ovText.h"

namespace ov::test {

inline std::string U8(StringView s) { return ov::StringToUtf8(s); }

// N bytes that run through every byte value (151 is odd), zeros included.
inline std::string PatternBytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 151 + 7);
  return s;
}

}  // namespace ov::test
