// The extension/content-type table of the file toolbox: file extensions (lower
// case, no dot) and the content types they are served with.
//
// Searched from the first row to the last; the first match wins in both
// directions. The first row maps the empty key, so a name without an extension
// is "application/octet-stream". The keys msg, cdf and zip occur twice: the
// earlier row gives the type, the later type still maps back to the key.
// Constant data; safe from any thread.
#pragma once

#include <array>
#include <string_view>

namespace ov {

struct MimeTableRow {
  std::string_view Key;
  std::string_view ContentType;
};

extern const std::array<MimeTableRow, 204> MimeTable;

}  // namespace ov
