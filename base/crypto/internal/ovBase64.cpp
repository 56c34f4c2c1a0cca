/*
 * Turns raw bytes into Base64 text and back without keeping any state. Encoding works out the
 * exact length first, allocates the result once and then lets EncodeRun write through a moving
 * pointer, line by line or in one run. Decoding looks each byte up in a table built at compile
 * time and collects six-bit values until four of them make three bytes. That table is derived from
 * the encoder's alphabet, so both directions agree.
 */
#include "base/crypto/internal/ovBase64.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineBytes = 57;  // input bytes per line of 76 letters
constexpr std::uint8_t kNoValue = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) {
    v = kNoValue;
  }
  for (std::uint8_t i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = i;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecodeTable = MakeDecodeTable();

std::size_t EncodedLength(std::size_t n, bool lines) {
  if (n == 0) {
    return 0;
  }
  // Every started group of three bytes takes four letters: n = 4 gives (4 + 2) / 3 * 4 = 8.
  std::size_t len = (n + 2) / 3 * 4;
  if (lines) {
    // With n - 1 a full last line gets no break: 57 bytes add 0, 58 bytes add 2. StrToBase64
    // writes without bounds checks, so this count must match its line loop.
    len += (n - 1) / kLineBytes * 2;
  }
  return len;
}

// Writes the groups of in[0..n) to out, the padded final group last; returns
// the position after the last letter.
char* EncodeRun(const unsigned char* in, std::size_t n, char* out) {
  for (; n >= 3; n -= 3, in += 3) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  if (n == 2) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8);
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = '=';
  } else if (n == 1) {
    const std::uint32_t v = std::uint32_t{in[0]} << 16;
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = '=';
    *out++ = '=';
  }
  return out;
}

}  // namespace

namespace ovInternal {

AnsiString TovBase64::StrToBase64(AnsiStringView InText, bool Format) {
  const std::size_t n = InText.size();
  AnsiString result(EncodedLength(n, Format), '\0');
  if (n == 0) {
    return result;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(InText.data());
  char* out = result.data();
  std::size_t rest = n;
  if (Format) {
    while (rest >= kLineBytes) {
      out = EncodeRun(in, kLineBytes, out);
      in += kLineBytes;
      rest -= kLineBytes;
      if (rest > 0) {
        *out++ = '\r';
        *out++ = '\n';
      }
    }
  }
  // A full line is a multiple of three bytes, so padding can arise only here; with rest at 0
  // nothing is written.
  EncodeRun(in, rest, out);
  return result;
}

AnsiString TovBase64::Base64ToStr(AnsiStringView InText) {
  // Upper bound of the decoded size, written without overflow for any length.
  AnsiString result(InText.size() / 4 * 3 + 3, '\0');
  char* out = result.data();
  std::uint32_t bits = 0;
  int letters = 0;  // letters of the current group of four seen so far
  for (const char c : InText) {
    const std::uint8_t v = kDecodeTable[static_cast<unsigned char>(c)];
    if (v == kNoValue) {
      continue;
    }
    bits = (bits << 6) | v;
    if (++letters == 4) {
      *out++ = static_cast<char>((bits >> 16) & 0xFF);
      *out++ = static_cast<char>((bits >> 8) & 0xFF);
      *out++ = static_cast<char>(bits & 0xFF);
      bits = 0;
      letters = 0;
    }
  }
  // Three letters carry 18 bits, of which the lowest two are filler; two letters carry 12 bits
  // with four of filler, hence the shifts.
  if (letters == 3) {
    *out++ = static_cast<char>((bits >> 10) & 0xFF);
    *out++ = static_cast<char>((bits >> 2) & 0xFF);
  } else if (letters == 2) {
    *out++ = static_cast<char>((bits >> 4) & 0xFF);
  }
  result.resize(static_cast<std::size_t>(out - result.data()));
  return result;
}

}  // namespace ovInternal
