/*
 * Enciphers and deciphers blocks, strings, streams and files with single DES in ECB, CBC, CFB or
 * OFB mode. The bit tables are expanded at compile time into lookup tables; MakeSchedule turns a
 * key into round keys and DesBlock runs the sixteen rounds with them. A TDES must first get a key
 * through InitialiseByte or InitialiseString, and an IV too outside ECB, or CheckState throws.
 * Strings, streams and files pass their data through CryptRun and CryptBlock, which move the
 * chaining register ctx.IV on, so consecutive calls continue one chain until an IV is loaded
 * again.
 */
#include "base/crypto/internal/ovDES.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "base/crypto/internal/ovCRC.h"
#include "base/text/ovExceptions.h"

namespace {

using ovInternal::TBlock;

// --- The published tables, bit 1 being the most significant ----------------

constexpr std::uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Bits 8, 16 and so on up to 64, the lowest of each key byte, are absent, so they have no effect
// on the cipher.
constexpr std::uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                   23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                   41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                   44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr std::uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9, 7,  2,  13, 12, 0,  5,  10, 3, 13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4, 13, 1, 5, 8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3, 15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7, 0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0, 11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5, 2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8, 11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1, 3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3, 4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9, 14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1, 7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1, 13, 0,  11, 7, 4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit k of an OutBits-wide value is input bit Table[k] of an
// InBits-wide value.
constexpr std::uint64_t Permute(std::uint64_t in, const std::uint8_t* table, int outBits, int inBits) {
  std::uint64_t out = 0;
  for (int k = 0; k < outBits; ++k) {
    out = (out << 1) | ((in >> (inBits - table[k])) & 1u);
  }
  return out;
}

using ByteTables = std::array<std::array<std::uint64_t, 256>, 8>;

// A 64-bit permutation as eight lookups, one per input byte.
constexpr ByteTables MakeByteTables(const std::uint8_t* table) {
  ByteTables t{};
  for (int b = 0; b < 8; ++b) {
    for (int v = 0; v < 256; ++v) {
      // A permutation moves each bit independently of the others, so the results for the eight
      // bytes taken alone can be joined by OR in PermuteBytes.
      t[b][v] = Permute(std::uint64_t(v) << (56 - 8 * b), table, 64, 64);
    }
  }
  return t;
}

constexpr std::array<std::uint8_t, 64> InverseOf(const std::uint8_t* table) {
  std::array<std::uint8_t, 64> inv{};
  for (int k = 0; k < 64; ++k) {
    // kIP[0] = 58 says that output bit 1 comes from input bit 58, so entry 57 of the inverse
    // becomes 1 and sends it back.
    inv[table[k] - 1] = static_cast<std::uint8_t>(k + 1);
  }
  return inv;
}

constexpr std::array<std::uint8_t, 64> kFP = InverseOf(kIP);
constexpr ByteTables kIPTables = MakeByteTables(kIP);
constexpr ByteTables kFPTables = MakeByteTables(kFP.data());

// S-box i followed by the P permutation, for each 6-bit input.
constexpr std::array<std::array<std::uint32_t, 64>, 8> MakeSP() {
  std::array<std::array<std::uint32_t, 64>, 8> sp{};
  for (int i = 0; i < 8; ++i) {
    for (int x = 0; x < 64; ++x) {
      // The outer two of the six bits choose the row, the middle four the column: x = 38 (100110)
      // gives row 2, column 3, entry 35, which is 8 in the first box.
      const int row = ((x >> 4) & 2) | (x & 1);
      const int col = (x >> 1) & 15;
      // Box 0 fills the top four bits, box 7 the lowest four; after P the eight results still
      // occupy different bits, so Feistel may join them with OR.
      const std::uint64_t placed = std::uint64_t(kS[i][row * 16 + col]) << (28 - 4 * i);
      sp[i][x] = static_cast<std::uint32_t>(Permute(placed, kP, 32, 32));
    }
  }
  return sp;
}

constexpr auto kSP = MakeSP();

constexpr std::uint64_t PermuteBytes(const ByteTables& t, std::uint64_t x) {
  std::uint64_t out = 0;
  for (int b = 0; b < 8; ++b) {
    out |= t[b][(x >> (56 - 8 * b)) & 0xFF];
  }
  return out;
}

constexpr std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Round keys: two words per round, each holding four 6-bit groups, one per byte.
void MakeSchedule(const std::uint8_t key[8], std::array<std::uint32_t, 32>& enc,
                  std::array<std::uint32_t, 32>& dec) {
  std::uint64_t k = 0;
  for (int i = 0; i < 8; ++i) {
    k = (k << 8) | key[i];
  }
  const std::uint64_t cd = Permute(k, kPC1, 56, 64);
  std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & 0x0FFFFFFF;
  std::uint32_t d = static_cast<std::uint32_t>(cd) & 0x0FFFFFFF;
  for (int r = 0; r < 16; ++r) {
    for (int s = 0; s < kShifts[r]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const std::uint64_t sub = Permute((std::uint64_t{c} << 28) | d, kPC2, 48, 56);
    std::uint32_t w[2] = {0, 0};
    for (int g = 0; g < 8; ++g) {
      // Groups 0 to 3 go to the first word and 4 to 7 to the second, the earliest in the top byte,
      // which is where the shifts by 24, 16, 8 and 0 in Feistel expect them.
      w[g / 4] = (w[g / 4] << 8) | static_cast<std::uint32_t>((sub >> (42 - 6 * g)) & 63);
    }
    enc[2 * r] = w[0];
    enc[2 * r + 1] = w[1];
    // Deciphering is the same sixteen rounds with the keys in reverse: the pair of round 0 lands
    // in dec[30] and dec[31], that of round 15 in dec[0] and dec[1].
    dec[30 - 2 * r] = w[0];
    dec[31 - 2 * r] = w[1];
  }
}

std::uint32_t Feistel(std::uint32_t r, std::uint32_t k0, std::uint32_t k1) {
  // The expansion E as 6-bit windows of R rotated right by one.
  const std::uint32_t t = Rotr(r, 1);
  // The first window is bit 32 of R followed by bits 1 to 5, which the rotation has brought to the
  // top, so t >> 26 yields it; each next window starts four bits further. The last one runs over
  // the end of the word and is put together from both ends of t. The mask also drops the other key
  // groups left above the wanted one.
  return kSP[0][((t >> 26) ^ (k0 >> 24)) & 63] | kSP[1][((t >> 22) ^ (k0 >> 16)) & 63] |
         kSP[2][((t >> 18) ^ (k0 >> 8)) & 63] | kSP[3][((t >> 14) ^ k0) & 63] |
         kSP[4][((t >> 10) ^ (k1 >> 24)) & 63] | kSP[5][((t >> 6) ^ (k1 >> 16)) & 63] |
         kSP[6][((t >> 2) ^ (k1 >> 8)) & 63] | kSP[7][(((t << 2) | (t >> 30)) ^ k1) & 63];
}

void DesBlock(const std::array<std::uint32_t, 32>& keys, const std::uint8_t* in, std::uint8_t* out) {
  std::uint64_t x = 0;
  for (int i = 0; i < 8; ++i) {
    x = (x << 8) | in[i];
  }
  x = PermuteBytes(kIPTables, x);
  std::uint32_t l = static_cast<std::uint32_t>(x >> 32);
  std::uint32_t r = static_cast<std::uint32_t>(x);
  for (int round = 0; round < 16; ++round) {
    const std::uint32_t t = l ^ Feistel(r, keys[2 * round], keys[2 * round + 1]);
    l = r;
    r = t;
  }
  // The halves are joined in swapped order, undoing the swap of the last round; with this the
  // reversed key order alone turns the function into its own inverse.
  x = PermuteBytes(kFPTables, (std::uint64_t{r} << 32) | l);
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(x);
    x >>= 8;
  }
}

void Xor8(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b) {
  for (int i = 0; i < 8; ++i) {
    dst[i] = a[i] ^ b[i];
  }
}

// --- The text form -----------------------------------------------------------

constexpr char kAlphabet[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::uint8_t kNoLetter = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeLetterValues() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) {
    v = kNoLetter;
  }
  for (std::uint8_t i = 0; i < 64; ++i) {
    t[static_cast<unsigned char>(kAlphabet[i])] = i;
  }
  return t;
}

constexpr auto kLetterValue = MakeLetterValues();

// Writes no padding sign and no line breaks: one byte left over gives two letters, two give three,
// so 8 cipher bytes become 11 letters.
AnsiString ToText(const std::uint8_t* in, std::size_t n) {
  AnsiString out;
  out.reserve(n / 3 * 4 + 3);
  for (; n >= 3; n -= 3, in += 3) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n > 0) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (n == 2 ? std::uint32_t{in[1]} << 8 : 0u);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    if (n == 2) {
      out += kAlphabet[(v >> 6) & 63];
    }
  }
  return out;
}

// Inverse of the lengths ToText gives: 11 letters are 2 * 3 + 2 = 8 bytes. A single letter left
// over holds six bits and so no byte.
std::size_t TextByteCount(std::size_t letters) {
  static constexpr std::size_t kTail[4] = {0, 0, 1, 2};
  return letters / 4 * 3 + kTail[letters % 4];
}

AnsiString FromText(AnsiStringView text) {
  AnsiString out(TextByteCount(text.size()), '\0');
  std::size_t o = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char ch : text) {
    const std::uint8_t v = kLetterValue[static_cast<unsigned char>(ch)];
    if (v == kNoLetter) {
      throw EConvertError(std::string_view("DES: Error converting from Base64 - invalid character"));
    }
    acc = (acc << 6) | v;
    bits += 6;
    // acc holds the bits not yet written: two letters give 12, the upper eight go out and four
    // stay for the next letter. Bits left at the end of the text are filler and are dropped.
    if (bits >= 8) {
      bits -= 8;
      if (o < out.size()) {
        out[o++] = static_cast<char>(acc >> bits);
      }
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

// --- Files -------------------------------------------------------------------

struct FileCloser {
  // The result of closing is ignored here; a completed run closes its output through CloseOutput,
  // which checks it.
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A file as a stream; only reading and writing in sequence are used.
class FileStream final : public ovInternal::TDESStream {
 public:
  explicit FileStream(std::FILE* f) : FFile(f) {}
  std::int64_t Size() const override {
    struct stat st {};
    return ::fstat(::fileno(FFile), &st) == 0 ? st.st_size : 0;
  }
  std::int64_t Position() const override { return ::ftello(FFile); }
  void SetPosition(std::int64_t Pos) override { ::fseeko(FFile, Pos, SEEK_SET); }
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    const std::size_t got = std::fread(Buffer, 1, static_cast<std::size_t>(Count), FFile);
    // A short count may mean the end or a failure; without this test the runs would take a failed
    // read for the end of the file.
    if (std::ferror(FFile)) {
      throw EFileError(std::string_view("DES: Error reading input file"));
    }
    return static_cast<std::int64_t>(got);
  }
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    return static_cast<std::int64_t>(std::fwrite(Buffer, 1, static_cast<std::size_t>(Count), FFile));
  }
  void Truncate() override {}

 private:
  std::FILE* FFile;
};

std::string FilePath(AnsiStringView name) { return ov::StringToUtf8(ov::AnsiToString(name)); }

[[noreturn]] void RaiseWriteError() { throw EFileError(std::string_view("DES: Error writing output file")); }

void WriteAll(ovInternal::TDESStream& out, const std::uint8_t* data, std::size_t n) {
  if (n > 0 && out.Write(data, static_cast<std::int64_t>(n)) != static_cast<std::int64_t>(n)) {
    RaiseWriteError();
  }
}

struct OpenedFiles {
  FilePtr In;
  FilePtr Out;
};

// The input is opened and checked before the output is touched, so a missing input leaves an
// existing output file as it was.
OpenedFiles OpenFiles(AnsiStringView inputName, AnsiStringView outputName) {
  OpenedFiles f;
  const std::string inPath = FilePath(inputName);
  const std::string outPath = FilePath(outputName);
  struct stat inStat {};
  f.In.reset(std::fopen(inPath.c_str(), "rb"));
  if (!f.In || ::fstat(::fileno(f.In.get()), &inStat) != 0 || S_ISDIR(inStat.st_mode)) {
    throw EFileError(std::string_view("DES: Input file not found"));
  }
  // Creating the output empties it: were it the input, the data would be lost.
  struct stat outStat {};
  // Device and inode are compared rather than names, so another path or a link to the input is
  // recognised too.
  if (::stat(outPath.c_str(), &outStat) == 0 && outStat.st_dev == inStat.st_dev &&
      outStat.st_ino == inStat.st_ino) {
    throw EFileError(std::string_view("DES: Could not open output file"));
  }
  f.Out.reset(std::fopen(outPath.c_str(), "wb"));
  if (!f.Out) {
    throw EFileError(std::string_view("DES: Could not open output file"));
  }
  return f;
}

// Buffered data may reach the disk only at fclose, so a full disk can show up here. The handle is
// released first, or the deleter would close it a second time.
void CloseOutput(OpenedFiles& f) {
  std::FILE* out = f.Out.release();
  if (std::fclose(out) != 0) {
    RaiseWriteError();
  }
}

}  // namespace

namespace ovInternal {

// --- TDESMemoryStream --------------------------------------------------------

std::int64_t TDESMemoryStream::Size() const { return static_cast<std::int64_t>(FData.size()); }

// A position past the end is allowed: Read then returns 0 and Write fills the gap with zero bytes.
void TDESMemoryStream::SetPosition(std::int64_t Pos) { FPosition = std::max<std::int64_t>(Pos, 0); }

std::int64_t TDESMemoryStream::Read(void* Buffer, std::int64_t Count) {
  const std::int64_t n = std::clamp<std::int64_t>(Size() - FPosition, 0, std::max<std::int64_t>(Count, 0));
  if (n > 0) {
    std::memcpy(Buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
  }
  return n;
}

std::int64_t TDESMemoryStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) {
    return 0;
  }
  const auto end = static_cast<std::size_t>(FPosition + Count);
  if (end > FData.size()) {
    FData.resize(end, '\0');
  }
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
  FPosition += Count;
  return Count;
}

void TDESMemoryStream::Truncate() {
  if (static_cast<std::size_t>(FPosition) < FData.size()) {
    FData.resize(static_cast<std::size_t>(FPosition));
  }
}

// Tests the shape, without a key: the letters must come from the alphabet and stand for whole
// blocks. 11 letters (8 bytes) and 22 letters (16 bytes) pass, 12 letters (9 bytes) do not.
bool IsDESCipherText(AnsiStringView Text) noexcept {
  if (Text.size() % 4 == 1) {
    return false;
  }
  const std::size_t bytes = TextByteCount(Text.size());
  if (bytes < 8 || bytes % 8 != 0) {
    return false;
  }
  return std::all_of(Text.begin(), Text.end(),
                     [](char ch) { return kLetterValue[static_cast<unsigned char>(ch)] != kNoLetter; });
}

// --- TDES ------------------------------------------------------------------------

TDES::~TDES() { Burn(); }

AnsiString TDES::GetVersion() { return "DES 1.15"; }

void TDES::InitialiseString(AnsiStringView Key) {
  InitialiseByte(std::span(reinterpret_cast<const std::uint8_t*>(Key.data()), Key.size()),
                 static_cast<std::int32_t>(std::min<std::size_t>(Key.size(), std::numeric_limits<std::int32_t>::max())));
}

void TDES::InitialiseByte(std::span<const std::uint8_t> Key, std::int32_t Keylength) {
  std::uint8_t key[8] = {};
  const std::size_t n = std::min<std::size_t>(Key.size(), static_cast<std::size_t>(std::max(Keylength, 0)));
  for (std::size_t j = 0; j < n; ++j) {
    // Later bytes overwrite earlier ones: of a ten-byte key bytes 8 and 9 replace 0 and 1.
    // Positions a short key does not reach stay zero.
    key[j % 8] = Key[j];
  }
  MakeSchedule(key, ctx.FEncKey, ctx.FDecKey);
  OPENSSL_cleanse(key, sizeof key);
  ctx.ct.fill(0);
  ctx.ByteBuffer.fill(0);
  ctx.KeyInit = true;
}

void TDES::LoadIVString(AnsiStringView IVString) {
  LoadIVByte(std::span(reinterpret_cast<const std::uint8_t*>(IVString.data()), IVString.size()),
             static_cast<std::int32_t>(std::min<std::size_t>(IVString.size(), std::numeric_limits<std::int32_t>::max())));
}

void TDES::LoadIVByte(std::span<const std::uint8_t> IVByte, std::int32_t IVLength) {
  ctx.IV.fill(0);
  const std::size_t n = std::min<std::size_t>(IVByte.size(), static_cast<std::size_t>(std::max(IVLength, 0)));
  for (std::size_t j = 0; j < n; ++j) {
    // Unlike a long key, a long IV is folded by XOR, so its later bytes are mixed in instead of
    // replacing the earlier ones. An empty one gives a zero register that still counts as set.
    ctx.IV[j % 8] ^= IVByte[j];
  }
  ctx.IVInit = true;
}

void TDES::CheckState() const {
  if (!ctx.KeyInit) {
    throw EKeyError(std::string_view("DES: Key not set"));
  }
  if (FCipherMode != ECB && !ctx.IVInit) {
    throw EKeyError(std::string_view("DES: IV not set"));
  }
}

// Runs one block through the mode and moves the register ctx.IV on; ECB leaves it alone. Callers
// must have passed CheckState, as nothing is tested here.
void TDES::CryptBlock(const TBlock& Input, TBlock& Output, bool Encrypt) {
  TBlock& work = ctx.ByteBuffer;
  TBlock& r = ctx.IV;
  switch (FCipherMode) {
    case ECB:
      DesBlock(Encrypt ? ctx.FEncKey : ctx.FDecKey, Input.data(), Output.data());
      break;
    case CBC:
      if (Encrypt) {
        Xor8(work.data(), Input.data(), r.data());
        DesBlock(ctx.FEncKey, work.data(), Output.data());
        r = Output;
      } else {
        // The cipher block is kept aside because it becomes the next register, and Output may be
        // the same block as Input.
        ctx.ct = Input;
        DesBlock(ctx.FDecKey, Input.data(), work.data());
        Xor8(Output.data(), work.data(), r.data());
        r = ctx.ct;
      }
      break;
    case CFB:
      ctx.ct = Input;
      // CFB uses the enciphering direction both ways, since it only needs a key stream to XOR
      // with; the register takes the cipher block, which is Output when enciphering and Input when
      // deciphering.
      DesBlock(ctx.FEncKey, r.data(), work.data());
      Xor8(Output.data(), Input.data(), work.data());
      r = Encrypt ? Output : ctx.ct;
      break;
    case OFB:
      // The key stream depends on key and IV alone, so enciphering and deciphering are the same
      // step and Encrypt plays no part.
      DesBlock(ctx.FEncKey, r.data(), work.data());
      r = work;
      Xor8(Output.data(), Input.data(), work.data());
      break;
  }
}

void TDES::CryptRun(std::uint8_t* Data, std::size_t Length, bool Encrypt) {
  TBlock in;
  TBlock out;
  for (std::size_t i = 0; i + 8 <= Length; i += 8) {
    std::memcpy(in.data(), Data + i, 8);
    CryptBlock(in, out, Encrypt);
    std::memcpy(Data + i, out.data(), 8);
  }
  OPENSSL_cleanse(in.data(), in.size());
  OPENSSL_cleanse(out.data(), out.size());
}

void TDES::EncBlock(const TBlock& Input, TBlock& Output) {
  CheckState();
  CryptBlock(Input, Output, true);
}

void TDES::DecBlock(const TBlock& Input, TBlock& Output) {
  CheckState();
  CryptBlock(Input, Output, false);
}

void TDES::EncString(AnsiStringView Input, AnsiString& Output) {
  CheckState();
  // Output is emptied before Input is read, so Input must not be a view of Output.
  Output.clear();
  if (Input.empty()) {
    return;
  }
  // Padding is 1 to 8 bytes, each holding the count: 5 bytes get three bytes of 3, 8 bytes get
  // eight of 8. The last byte of the plain text thus tells DecString how much to remove.
  const std::size_t pad = 8 - Input.size() % 8;
  AnsiString data(Input);
  data.append(pad, static_cast<char>(pad));
  CryptRun(reinterpret_cast<std::uint8_t*>(data.data()), data.size(), true);
  if (FStringMode == smEncode) {
    Output = ToText(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  } else {
    Output = std::move(data);
  }
}

void TDES::DecString(AnsiStringView Input, AnsiString& Output) {
  CheckState();
  Output.clear();
  if (Input.empty()) {
    return;
  }
  AnsiString data = FStringMode == smEncode ? FromText(Input) : AnsiString(Input);
  if (data.size() < 8) {
    throw EInputError(std::string_view("DES: Input not valid - too short"));
  }
  // An incomplete last block is dropped: nothing is read past the input.
  const std::size_t blocks = data.size() / 8 * 8;
  CryptRun(reinterpret_cast<std::uint8_t*>(data.data()), blocks, false);
  const auto v = static_cast<std::uint8_t>(data[blocks - 1]);
  // A last byte of 3 in 16 bytes keeps 13. A value outside 1 to 8, as a wrong key can give, takes
  // off one byte and raises nothing.
  data.erase(blocks - (v >= 1 && v <= 8 ? v : 1));
  Output = std::move(data);
}

void TDES::EncodeRun(TDESStream& Input, std::int64_t Length, TDESStream& Output, bool Crc) {
  std::uint8_t* buf = FBuffer.data();
  std::int64_t remaining = Length;
  for (;;) {
    const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(kChunk), remaining);
    const std::int64_t got = want > 0 ? Input.Read(buf, want) : 0;
    remaining -= got;
    if (Crc) {
      // The CRC is taken over the plain bytes, so it must come before CryptRun enciphers buf in
      // place.
      FCrc32Value = Crc32Update(FCrc32Value, buf, static_cast<std::int32_t>(got));
    }
    // Anything short of a full chunk is taken for the end, so Read must return less only there.
    // When the length is a multiple of kChunk, the next pass reads 0 bytes and writes a block of
    // padding alone.
    if (got == static_cast<std::int64_t>(kChunk)) {
      CryptRun(buf, kChunk, true);
      WriteAll(Output, buf, kChunk);
      continue;
    }
    const auto n = static_cast<std::size_t>(got);
    const std::size_t pad = 8 - n % 8;
    std::memset(buf + n, static_cast<int>(pad), pad);
    CryptRun(buf, n + pad, true);
    WriteAll(Output, buf, n + pad);
    return;
  }
}

void TDES::DecodeRun(TDESStream& Input, std::int64_t Length, TDESStream& Output, bool Crc) {
  std::uint8_t* buf = FBuffer.data();
  // Checksums what is written, after deciphering and without the padding, so from the same
  // starting value it matches the CRC EncodeRun took of the same data.
  auto put = [&](const std::uint8_t* data, std::size_t n) {
    WriteAll(Output, data, n);
    if (Crc) {
      FCrc32Value = Crc32Update(FCrc32Value, data, static_cast<std::int32_t>(n));
    }
  };
  // The last block is held back until the end is known, to take its padding off.
  TBlock last{};
  bool haveLast = false;
  std::int64_t remaining = Length;
  for (;;) {
    const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(kChunk), remaining);
    const std::int64_t got = want > 0 ? Input.Read(buf, want) : 0;
    remaining -= got;
    // An incomplete last block is dropped.
    const std::size_t n = static_cast<std::size_t>(got) / 8 * 8;
    if (n > 0) {
      CryptRun(buf, n, false);
      if (haveLast) {
        put(last.data(), 8);
      }
      put(buf, n - 8);
      std::memcpy(last.data(), buf + n - 8, 8);
      haveLast = true;
    }
    if (got < static_cast<std::int64_t>(kChunk)) {
      break;
    }
  }
  // With less than one whole block in the input nothing is written and nothing raised, unlike
  // DecString.
  if (haveLast) {
    // A count out of range (wrong key, damaged data) takes one byte, as strings do.
    const std::uint8_t v = last[7];
    put(last.data(), v >= 1 && v <= 8 ? 8u - v : 7u);
  }
  OPENSSL_cleanse(last.data(), last.size());
}

void TDES::EncStream(TDESStream& Input, TDESStream& Output) {
  CheckState();
  std::int64_t length = 0;
  // With the flag set the work runs from the present position to the end; otherwise both streams
  // are rewound and the whole input is taken.
  if (FEncDecNoPosFlage) {
    length = std::max<std::int64_t>(Input.Size() - Input.Position(), 0);
  } else {
    length = Input.Size();
    Input.SetPosition(0);
    Output.SetPosition(0);
  }
  if (length > 0) {
    EncodeRun(Input, length, Output, FCrcCaclFlage);
  }
  // Bytes of an earlier, longer content must not stay behind the new data.
  Output.Truncate();
}

void TDES::DecStream(TDESStream& Input, TDESStream& Output) {
  CheckState();
  std::int64_t length = 0;
  if (FEncDecNoPosFlage) {
    length = std::max<std::int64_t>(Input.Size() - Input.Position(), 0);
  } else {
    length = Input.Size();
    Input.SetPosition(0);
    Output.SetPosition(0);
  }
  if (length > 0) {
    DecodeRun(Input, length, Output, FCrcCaclFlage);
  }
  Output.Truncate();
}

void TDES::EncFile(AnsiStringView InputFileName, AnsiStringView OutputFileName) {
  // Checked before OpenFiles, which empties the output: a missing key must not cost an existing
  // file.
  CheckState();
  OpenedFiles files = OpenFiles(InputFileName, OutputFileName);
  FileStream in(files.In.get());
  FileStream out(files.Out.get());
  // The run stops at the end of the file, so the size is not asked for. An empty file still gives
  // one block of padding, unlike an empty stream.
  EncodeRun(in, std::numeric_limits<std::int64_t>::max(), out, false);
  CloseOutput(files);
}

void TDES::DecFile(AnsiStringView InputFileName, AnsiStringView OutputFileName) {
  CheckState();
  OpenedFiles files = OpenFiles(InputFileName, OutputFileName);
  FileStream in(files.In.get());
  FileStream out(files.Out.get());
  DecodeRun(in, std::numeric_limits<std::int64_t>::max(), out, false);
  CloseOutput(files);
}

void TDES::CBCMACBlock(TBlock& MAC) {
  MAC.fill(0);
  if (FCipherMode != CBC) {
    throw EKeyError(std::string_view("DES: Mode must be CBC for CBCMAC"));
  }
  CheckState();
  // After CBC enciphering the register holds the last cipher block, which is the MAC; it must be
  // fetched before an IV is loaded or Burn is called.
  MAC = ctx.IV;
}

void TDES::CBCMACString(AnsiString& MAC) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  TBlock block;
  CBCMACBlock(block);
  MAC.clear();
  for (const std::uint8_t b : block) {
    MAC += kHex[b >> 4];
    MAC += kHex[b & 15];
  }
}

void TDES::Burn() noexcept {
  // Wipes round keys, register and work blocks; afterwards CheckState demands a new key, and a new
  // IV outside ECB.
  OPENSSL_cleanse(&ctx, sizeof ctx);
  ctx.KeyInit = false;
  ctx.IVInit = false;
  // The work buffer held plain data of the last stream or file.
  OPENSSL_cleanse(FBuffer.data(), FBuffer.size());
}

}  // namespace ovInternal
