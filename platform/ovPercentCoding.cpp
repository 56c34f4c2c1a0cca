/*
 * Decodes escapes in one pass that never rereads its output; a bounds-checked digit reader yields
 * each value or -1, and on -1 only the percent sign is copied.
 */
#include "platform/ovPercentCoding.h"

#include <cstdint>

namespace ov::platform {
namespace {

// The value of Count hexadecimal digits at Text[At], or -1.
long HexValue(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void AppendUtf8Unit(std::string& out, unsigned unit) {
  if (unit < 0x80) {
    out += static_cast<char>(unit);
  } else if (unit < 0x800) {
    out += static_cast<char>(0xC0 | (unit >> 6));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    // 0x20AC becomes E2 82 AC. A surrogate unit also lands here and gets three bytes of its own,
    // so a pair is not joined.
    out += static_cast<char>(0xE0 | (unit >> 12));
    out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  }
}

}  // namespace

std::string PercentDecode(std::string_view text, PercentDecoding how) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c != '%') {
      out += how.PlusIsBlank && c == '+' ? ' ' : c;
      continue;
    }
    if (how.UnicodeEscapes && n - i > 5 && (text[i + 1] == 'u' || text[i + 1] == 'U')) {
      const long unit = HexValue(text, i + 2, 4);
      if (unit >= 0) {
        AppendUtf8Unit(out, static_cast<unsigned>(unit));
        // The loop's own increment steps over the sixth character.
        i += 5;
      } else {
        out += c;
      }
      continue;
    }
    // With the option set, "%4" ending the text gives byte 4, while "%4G" still needs two digits
    // and stays literal.
    const std::size_t digits = how.ShortEscapeAtEnd && n - i == 2 ? 1 : 2;
    const long byte = HexValue(text, i + 1, digits);
    if (byte >= 0) {
      out += static_cast<char>(byte);
      i += digits;
    } else {
      // What follows is scanned afresh, so "%%41" gives "%A".
      out += c;
    }
  }
  return out;
}

}  // namespace ov::platform
