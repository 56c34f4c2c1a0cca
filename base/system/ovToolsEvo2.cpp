#include "base/system/ovToolsEvo2.h"

#include <unicode/uchar.h>

#include <array>

namespace ov {
namespace {

// Latin-1 is by far the commonest input; a table spares the ICU call there.
struct Latin1Tables {
  std::array<Char, 256> upper{};
  std::array<Char, 256> lower{};
  Latin1Tables() {
    for (UChar32 c = 0; c < 256; ++c) {
      upper[static_cast<size_t>(c)] = MapUnit(u_toupper(c), c);
      lower[static_cast<size_t>(c)] = MapUnit(u_tolower(c), c);
    }
  }
  // A mapping that leaves the BMP (none does for simple case) keeps the unit.
  static Char MapUnit(UChar32 mapped, UChar32 original) {
    return static_cast<Char>(mapped > 0xFFFF ? original : mapped);
  }
};

const Latin1Tables& Tables() {
  static const Latin1Tables t;
  return t;
}

bool IsSurrogate(Char c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

Char UpperChar(Char c) noexcept {
  if (c < 256) return Tables().upper[c];
  if (IsSurrogate(c)) return c;
  const UChar32 m = u_toupper(c);
  return m > 0xFFFF ? c : static_cast<Char>(m);
}

Char LowerChar(Char c) noexcept {
  if (c < 256) return Tables().lower[c];
  if (IsSurrogate(c)) return c;
  const UChar32 m = u_tolower(c);
  return m > 0xFFFF ? c : static_cast<Char>(m);
}

AnsiString UpperCaseAnsi(AnsiStringView s) { return StringToAnsi(UpperCaseStr(AnsiToString(s))); }
AnsiString LowerCaseAnsi(AnsiStringView s) { return StringToAnsi(LowerCaseStr(AnsiToString(s))); }

}  // namespace ov

String UpperCaseStr(StringView S) {
  String out(S);
  const auto& t = ov::Tables().upper;
  for (auto& c : out) c = c < 256 ? t[c] : ov::UpperChar(c);
  return out;
}

String LowerCaseStr(StringView S) {
  String out(S);
  const auto& t = ov::Tables().lower;
  for (auto& c : out) c = c < 256 ? t[c] : ov::LowerChar(c);
  return out;
}
