// The one percent-decoder of the code base and its hexadecimal digit, for
// request paths, query and form parameters and the URL codings above them.
// Stateless; safe from any thread; raises nothing but allocation failure.
#pragma once

#include <string>
#include <string_view>

namespace ov::platform {

// 0 to 15 for a hexadecimal digit of either case, -1 for any other byte.
constexpr int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct PercentDecoding {
  bool PlusIsBlank = false;     // form encoding: "+" is a blank
  bool UnicodeEscapes = false;  // "%uXXXX": the UTF-8 bytes of that UTF-16 unit (each unit on its own)
  bool ShortEscapeAtEnd = false;  // "%X" ending the text: the byte X
};

// One left-to-right pass: "%XX" (digits of either case) becomes its byte,
// each escape decoded once ("%2520" gives "%20"); a "%" that starts no
// escape stays as it is. Linear in the length of Text.
std::string PercentDecode(std::string_view text, PercentDecoding how = {});

}  // namespace ov::platform
