#include "base/crypto/internal/ovCRC.h"

#include <zlib.h>

std::uint32_t Crc32Update(std::uint32_t Crc, const void* Data, std::int32_t Len) noexcept {
  if (Data == nullptr) {
    return 0;
  }
  // A negative count would otherwise be taken as a huge length.
  if (Len <= 0) {
    return Crc;
  }
  return static_cast<std::uint32_t>(
      ::crc32(static_cast<uLong>(Crc), static_cast<const Bytef*>(Data), static_cast<uInt>(Len)));
}
