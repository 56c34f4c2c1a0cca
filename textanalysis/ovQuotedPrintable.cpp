// TovStrings: quoted-printable decoding (declared in base/text/ovStrings.h).
#include <array>
#include <optional>

#include "base/text/ovStrings.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// What the fixed table makes of each code: -1 not in the table (the "="
// stays), -2 removed, else the byte.
constexpr std::array<int, 256> MakeSimpleTable() {
  std::array<int, 256> t{};
  for (int& v : t) v = -1;
  for (int c = 0x00; c <= 0x1F; ++c) t[c] = -2;
  t[0x20] = ' ';
  t[0x2C] = -2;
  t[0x2E] = '.';
  t[0x3D] = '=';
  t[0x7E] = '~';
  for (int c = 0x7F; c <= 0xFF; ++c) t[c] = c;
  t[0xDD] = t[0xED] = t[0xFD] = -1;
  return t;
}
constexpr std::array<int, 256> kSimpleTable = MakeSimpleTable();

// The code of the two characters at Pos, when both are hexadecimal digits.
std::optional<int> CodeAt(AnsiStringView s, std::size_t pos) {
  if (pos + 2 > s.size()) return std::nullopt;
  const int hi = HexValue(s[pos]), lo = HexValue(s[pos + 1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return hi * 16 + lo;
}

AnsiString RemoveAll(AnsiStringView s, AnsiStringView what) {
  AnsiString out;
  out.reserve(s.size());
  std::size_t from = 0;
  for (std::size_t at; (at = s.find(what, from)) != AnsiStringView::npos; from = at + what.size())
    out.append(s.substr(from, at - from));
  out.append(s.substr(from));
  return out;
}

}  // namespace

// One pass from left to right: what a code produces is never read again, so
// "=3D41" gives "=41", and an encoded "=" before a line break stays.
AnsiString TovStrings::ReplaceQuotedPrintableSimple(AnsiStringView Content) {
  AnsiString out;
  out.reserve(Content.size());
  for (std::size_t i = 0; i < Content.size(); ++i) {
    const char c = Content[i];
    if (c != '=') {
      out += c;
      continue;
    }
    if (Content.substr(i + 1, 2) == "\r\n") {
      i += 2;
      continue;
    }
    const auto code = CodeAt(Content, i + 1);
    const int replacement = code ? kSimpleTable[static_cast<std::size_t>(*code)] : -1;
    if (replacement == -1) {
      out += c;
      continue;
    }
    if (replacement >= 0) out += static_cast<char>(replacement);
    i += 2;
  }
  return out;
}

AnsiString TovStrings::ReplaceQuotedPrintable(AnsiStringView Content) {
  const AnsiString text = RemoveAll(RemoveAll(RemoveAll(Content, "=\r\n"), "=\n"), "=\r");
  const AnsiStringView s(text);
  AnsiString out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t at = s.find('=', i);
    if (at == AnsiStringView::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, at - i));
    // One or two hexadecimal digits (one only at the very end) make a byte;
    // anything else drops the "=" and the two characters after it.
    const AnsiStringView digits = s.substr(at + 1, 2);
    int value = digits.empty() ? -1 : 0;
    for (char d : digits) {
      const int h = HexValue(d);
      if (h < 0) {
        value = -1;
        break;
      }
      value = value * 16 + h;
    }
    if (value >= 0) out += static_cast<char>(value);
    i = at + 3;
  }
  return out;
}
