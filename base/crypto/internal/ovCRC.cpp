#include "base/crypto/internal/ovCRC.h"

#include <array>

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrc32Table = MakeCrc32Table();

static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[255] == 0x2D02EF8Du);

inline std::uint32_t Step(std::uint32_t reg, unsigned char b) noexcept {
  return (reg >> 8) ^ kCrc32Table[(reg ^ b) & 0xFFu];
}

}  // namespace

std::uint32_t Crc32Update(std::uint32_t Crc, const void* Data, std::int32_t Len) noexcept {
  if (Data == nullptr) {
    return 0;
  }
  // A negative count would otherwise be taken as a huge length.
  if (Len <= 0) {
    return Crc;
  }
  const auto* p = static_cast<const unsigned char*>(Data);
  std::uint32_t reg = ~Crc;
  std::int32_t rest = Len;
  for (; rest >= 8; rest -= 8, p += 8) {
    reg = Step(reg, p[0]);
    reg = Step(reg, p[1]);
    reg = Step(reg, p[2]);
    reg = Step(reg, p[3]);
    reg = Step(reg, p[4]);
    reg = Step(reg, p[5]);
    reg = Step(reg, p[6]);
    reg = Step(reg, p[7]);
  }
  for (; rest > 0; --rest, ++p) {
    reg = Step(reg, *p);
  }
  return ~reg;
}
