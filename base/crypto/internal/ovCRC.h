// CRC-32 of ISO 3309 / ITU-T V.42 (reflected polynomial 0xEDB88320, register
// complemented before and after), computed by zlib's crc32().
//
// Reentrant, no lock, raises nothing.
#pragma once

#include <cstdint>

// CRC-32 of the data that gave Crc, followed by the Len bytes at Data. A running
// CRC starts from 0; feeding the pieces of a text one after another gives the
// CRC of the whole. Returns 0 when Data is null, and Crc unchanged when Len is
// 0 or negative.
std::uint32_t Crc32Update(std::uint32_t Crc, const void* Data, std::int32_t Len) noexcept;
