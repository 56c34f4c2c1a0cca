#include "base/text/ovMath.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <vector>

#include "base/system/ovToolsEvo2.h"

namespace {

int FenvMode(TFPURoundingMode mode) {
  switch (mode) {
    case rmDown:
      return FE_DOWNWARD;
    case rmUp:
      return FE_UPWARD;
    case rmTruncate:
      return FE_TOWARDZERO;
    case rmNearest:
    default:
      return FE_TONEAREST;
  }
}

// Sets the thread's rounding mode for one scope. The arithmetic done inside
// must pass through volatile objects: the compiler assumes the default mode
// and would otherwise be free to fold or move it across fesetround.
class RoundingModeScope {
 public:
  explicit RoundingModeScope(TFPURoundingMode mode) : FSaved(std::fegetround()) {
    std::fesetround(FenvMode(mode));
  }
  ~RoundingModeScope() { std::fesetround(FSaved); }
  RoundingModeScope(const RoundingModeScope&) = delete;
  RoundingModeScope& operator=(const RoundingModeScope&) = delete;

 private:
  int FSaved;
};

constexpr double kTwoPow63 = 9223372036854775808.0;

bool IsAsciiUpperLetter(unsigned code) { return code >= 'A' && code <= 'Z'; }

// Neighbours are matched by the low eight bits of their code; 0 stands for
// "no neighbour".
unsigned LowByte(Char c) { return static_cast<unsigned>(c) & 0xFFu; }

bool OneOf(unsigned code, const char* set) {
  for (; *set != '\0'; ++set) {
    if (code == static_cast<unsigned char>(*set)) return true;
  }
  return false;
}

char CologneDigit(Char c, unsigned prev, unsigned next, bool first) {
  switch (c) {
    case u'B':
      return '1';
    case u'P':
      return next == 'H' ? '3' : '1';
    case u'D':
    case u'T':
      return OneOf(next, "CSZ") ? '8' : '2';
    case u'F':
    case u'V':
    case u'W':
      return '3';
    case u'G':
    case u'K':
    case u'Q':
      return '4';
    case u'C':
      if (OneOf(prev, "SZ")) return '8';
      if (first) return OneOf(next, "AHKLOQRUX") ? '4' : '8';
      return OneOf(next, "AHKOQUX") ? '4' : '8';
    case u'X':
      return OneOf(prev, "CKQ") ? '8' : '4';
    case u'L':
      return '5';
    case u'M':
    case u'N':
      return '6';
    case u'R':
      return '7';
    case u'S':
    case u'Z':
      return '8';
    default:
      // Vowels, H, and kept characters outside A to Z.
      return '0';
  }
}

bool IsPatternPunctuation(Char c) {
  switch (c) {
    case u'-':
    case u'_':
    case u'.':
    case u',':
    case u';':
    case u':':
    case u'/':
    case u'\\':
    case u'&':
    case u'+':
    case u'*':
      return true;
    default:
      return false;
  }
}

Char BlankPunctuation(Char c) { return IsPatternPunctuation(c) ? u' ' : c; }

}  // namespace

std::int64_t TovMath::RoundExt(double X, TFPURoundingMode RoundMode) {
  RoundingModeScope scope(RoundMode);
  volatile double x = X;
  volatile std::int64_t result = std::llrint(x);
  return result;
}

double TovMath::RoundToExt(double X, TFPURoundingMode RoundMode, std::int32_t Digit) {
  RoundingModeScope scope(RoundMode);
  volatile double x = X;
  volatile double result = RoundTo(x, Digit);
  return result;
}

double TovMath::RoundTo(double X, TRoundToRange Digit) {
  const int digits = std::abs(std::clamp(Digit, -37, 37));
  // Repeated exact products rather than pow, which is off by an ulp outside
  // the default rounding mode.
  double power = 1;
  for (int i = 0; i < digits; ++i) power *= 10;
  const float factor = static_cast<float>(power);
  const double scaled = X * factor;
  // The truncation to Int64 would overflow; NaN and infinities land here too.
  if (!(std::fabs(scaled) < kTwoPow63)) return X;
  const double shifted = X >= 0 ? scaled + 0.5 : scaled - 0.5;
  return static_cast<double>(static_cast<std::int64_t>(shifted)) / factor;
}

std::int32_t TovMath::MmToTwips(double mm) {
  return static_cast<std::int32_t>(std::llrint(mm / 10 * 1440 / 2.54));
}

double TovMath::TwipsToMm(std::uint32_t Twips) { return Twips * 25.4 / 1440; }

std::uint16_t TovMath::GetNumLength(std::int64_t Number) {
  // Counted, not taken from a logarithm: the logarithm misjudges large values,
  // and the magnitude of the smallest Int64 does not fit an Int64.
  std::uint64_t magnitude =
      Number < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(Number) : static_cast<std::uint64_t>(Number);
  std::uint16_t digits = 1;
  while (magnitude >= 10) {
    magnitude /= 10;
    ++digits;
  }
  return digits;
}

bool TovMath::PointInRect(const TRect& Rect, const TPoint& P) {
  return Rect.Left <= P.X && P.X <= Rect.Right && Rect.Top <= P.Y && P.Y <= Rect.Bottom;
}

double TovMath::GetDamerauLevenshteinDistance(StringView Source1, StringView Source2) {
  if (Source1.empty()) return static_cast<double>(Source2.size());
  if (Source2.empty()) return static_cast<double>(Source1.size());
  // Two rows of the matrix suffice: each cell looks only at its row and the one above.
  std::vector<std::size_t> above(Source2.size() + 1);
  std::vector<std::size_t> row(Source2.size() + 1);
  for (std::size_t j = 0; j <= Source2.size(); ++j) above[j] = j;
  for (std::size_t i = 1; i <= Source1.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= Source2.size(); ++j) {
      const std::size_t cost = Source1[i - 1] == Source2[j - 1] ? 0 : 1;
      row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + cost});
    }
    std::swap(above, row);
  }
  return static_cast<double>(above[Source2.size()]);
}

double TovMath::GetDamerauLevenshteinAccuracy(StringView Source1, StringView Source2) {
  if (Source1.empty()) return Source2.empty() ? 100 : 0;
  // An empty second text would divide by a zero length.
  if (Source2.empty()) return 0;
  const double distance = GetDamerauLevenshteinDistance(Source1, Source2);
  const double shorter = static_cast<double>(std::min(Source1.size(), Source2.size()));
  const double accuracy = 100 - distance / shorter * 100;
  return accuracy < 0 ? 0 : accuracy;
}

bool TovMath::DamerauLevenshteinSelftest() {
  return GetDamerauLevenshteinDistance(u"ABCDEXX", u"EDCBAY") == 6;
}

String TovMath::GetColognePhoneticsEquivalent(StringView Source) {
  String spelled;
  spelled.reserve(Source.size());
  for (const Char original : Source) {
    const Char c = ov::AsciiUpper(original);
    switch (c) {
      case u'\u00C4':
        spelled += u"AE";
        break;
      case u'\u00D6':
        spelled += u"OE";
        break;
      case u'\u00DC':
        spelled += u"UE";
        break;
      case u'\u00DF':
        spelled += u'S';
        break;
      default:
        if (IsAsciiUpperLetter(LowByte(c))) spelled += c;
        break;
    }
  }

  String code;
  for (std::size_t i = 0; i < spelled.size(); ++i) {
    const unsigned prev = i > 0 ? LowByte(spelled[i - 1]) : 0;
    const unsigned next = i + 1 < spelled.size() ? LowByte(spelled[i + 1]) : 0;
    const char digit = CologneDigit(spelled[i], prev, next, i == 0);
    // Zeros go before runs are merged, so digits parted only by vowels merge.
    if (digit != '0' && (code.empty() || code.back() != digit)) code += static_cast<Char>(digit);
  }
  return code;
}

double TovMath::GetColognePhoneticsCompareAccuracy(StringView Source1, StringView Source2, StringView PES1) {
  const String code1 = PES1.empty() ? GetColognePhoneticsEquivalent(Source1) : String(PES1);
  return GetDamerauLevenshteinAccuracy(code1, GetColognePhoneticsEquivalent(Source2));
}

bool TovMath::ColognePhoneticsSelftest() {
  return GetColognePhoneticsEquivalent(u"CABCDEFGHIJKLMNOPQRSTUVWXYZSCSZCAACPHDCDSDZCXCKCQ") ==
         u"4182345614782348384";
}

double TovMath::GetPatternMatchingAccuracy(StringView Find, StringView Source) {
  if (Find.empty()) return Source.empty() ? 100 : 0;
  try {
    const String upper = UpperCaseStr(Find);
    const String lower = LowerCaseStr(Find);
    const double step = 100.0 / static_cast<double>(Find.size());
    const std::size_t common = std::min(Find.size(), Source.size());
    double sum = 0;
    for (std::size_t i = 0; i < common; ++i) {
      const Char s = Source[i];
      if (s == Find[i]) {
        sum += step;
      } else if (s == upper[i] || s == lower[i] || BlankPunctuation(s) == BlankPunctuation(Find[i])) {
        sum += step / 2;
      }
    }
    return sum;
  } catch (...) {
    return 0;
  }
}

bool TovMath::Selftest() {
  return DamerauLevenshteinSelftest() && ColognePhoneticsSelftest() && MmToTwips(10) == 567 &&
         std::llrint(TwipsToMm(567)) == 10;
}
