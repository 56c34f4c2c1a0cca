/*
 * Checks Crc32Update, which continues a CRC-32 from a start value, so that the result of one call
 * can be fed into the next. A start of 0 begins a new sum. Results are compared with known sums,
 * with sums built from pieces, and for empty, negative and null input.
 */
#include "base/crypto/internal/ovCRC.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::uint32_t Crc(std::uint32_t start, const std::string& s) {
  return Crc32Update(start, s.data(), static_cast<std::int32_t>(s.size()));
}

TEST(Crc32Test, KnownValues) {
  const struct {
    std::string data;
    std::uint32_t crc;
  } cases[] = {
      {"123456789", 0xCBF43926u},  // the published check value
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
      {std::string(32, '\xFF'), 0xFF6CAB0Bu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(Crc(0, c.data), c.crc);
  }
}

TEST(Crc32Test, PiecewiseEqualsWhole) {
  std::string data;
  for (int i = 0; i < 1000; ++i) {
    data += static_cast<char>(i * 37 + 11);
  }
  const std::uint32_t whole = Crc(0, data);
  // Cuts around and inside the 8-byte rounds.
  for (std::size_t cut : {0u, 1u, 7u, 8u, 9u, 17u, 500u, 999u, 1000u}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Crc(Crc(0, data.substr(0, cut)), data.substr(cut)), whole);
  }
  std::uint32_t running = 0;
  // Each full piece is one 8-byte round plus 5 bytes. 1000 bytes make 77 pieces, the last 12 long
  // because substr stops at the end.
  for (std::size_t i = 0; i < data.size(); i += 13) {
    running = Crc(running, data.substr(i, 13));
  }
  EXPECT_EQ(running, whole);
}

TEST(Crc32Test, EmptyNegativeAndNull) {
  const char byte = 'x';
  EXPECT_EQ(Crc32Update(0x12345678u, &byte, 0), 0x12345678u);
  EXPECT_EQ(Crc32Update(0x12345678u, &byte, -1), 0x12345678u);
  EXPECT_EQ(Crc32Update(0x12345678u, nullptr, 5), 0u);
}

}  // namespace
