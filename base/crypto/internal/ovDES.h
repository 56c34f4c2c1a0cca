// TDES: single DES (FIPS 46-3) in the chaining modes ECB, CBC, CFB and OFB with
// 64-bit blocks and 64-bit feedback, over single blocks, 8-bit strings, streams
// and files; padding to whole blocks with 1 to 8 bytes of value p; the DES text
// form; CRC-32 of the plain data of streams; the CBC-MAC.
//
// The DES text form writes every 3 cipher bytes as 4 letters of
// "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz" in the bit
// order of Base64; a final byte gives 2 letters, a final pair 3; no padding
// letters. Every stored password, private string, locked script and keyed URL
// block of the system holds its cipher text in this form.
//
// A TDES holds its key schedules, chaining register and work buffer: one
// instance serves one thread at a time (REQUIRES external synchronization).
// Nothing is caught inside: errors raise EKeyError, EFileError, EInputError or
// EConvertError with texts beginning "DES: ". Decrypting with a wrong key
// raises nothing; it gives other bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/text/ovText.h"

namespace ovInternal {

using TBlock = std::array<std::uint8_t, 8>;
using PBlock = TBlock*;

enum TCipherMode : std::uint8_t { CBC, ECB, CFB, OFB };
enum TStringMode : std::uint8_t { smEncode, smNormal };

// Key schedules, chaining register and work blocks.
struct Tdes_ctx {
  bool KeyInit = false;
  bool IVInit = false;
  TBlock IV{};  // the IV when loaded, then what each block leaves for the next
  TBlock ct{};
  std::array<std::uint32_t, 32> FEncKey{};
  std::array<std::uint32_t, 32> FDecKey{};
  TBlock ByteBuffer{};
};

// A byte stream as the stream operations of TDES use it.
class TDESStream {
 public:
  virtual ~TDESStream() = default;
  virtual std::int64_t Size() const = 0;
  virtual std::int64_t Position() const = 0;
  // A position past the end is allowed; the next write fills the gap with 0.
  virtual void SetPosition(std::int64_t Pos) = 0;
  // Up to Count bytes from the position on; fewer only at the end.
  virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
  // The number of bytes written; fewer than Count on failure.
  virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
  // Ends the stream at its position.
  virtual void Truncate() = 0;
};

// A stream in memory.
class TDESMemoryStream final : public TDESStream {
 public:
  TDESMemoryStream() = default;
  explicit TDESMemoryStream(AnsiString Data) : FData(std::move(Data)) {}

  const AnsiString& Data() const noexcept { return FData; }
  std::int64_t Size() const override;
  std::int64_t Position() const override { return FPosition; }
  void SetPosition(std::int64_t Pos) override;
  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  void Truncate() override;

 private:
  AnsiString FData;
  std::int64_t FPosition = 0;
};

// True when Text is what EncString writes in the text form: letters of the
// alphabet only, at least one whole block and whole blocks only. Raises nothing.
bool IsDESCipherText(AnsiStringView Text) noexcept;

class TDES {
 public:
  // CBC mode, text form on, CRC off, no key, no IV.
  TDES() = default;
  // Wipes key and buffer material.
  ~TDES();
  TDES(const TDES&) = delete;
  TDES& operator=(const TDES&) = delete;

  // "DES 1.15".
  static AnsiString GetVersion();

  // --- Properties ---
  TCipherMode CipherMode() const noexcept { return FCipherMode; }
  void SetCipherMode(TCipherMode Value) noexcept { FCipherMode = Value; }
  TStringMode StringMode() const noexcept { return FStringMode; }
  void SetStringMode(TStringMode Value) noexcept { FStringMode = Value; }
  // When set, the stream operations run Crc32Value over the plain data. The
  // component never resets Crc32Value itself.
  bool CrcCaclFlage() const noexcept { return FCrcCaclFlage; }
  void SetCrcCaclFlage(bool Value) noexcept { FCrcCaclFlage = Value; }
  std::uint32_t Crc32Value() const noexcept { return FCrc32Value; }
  void SetCrc32Value(std::uint32_t Value) noexcept { FCrc32Value = Value; }
  // When set, streams are used from where they stand instead of from their start.
  bool EncDecNoPosFlage() const noexcept { return FEncDecNoPosFlage; }
  void SetEncDecNoPosFlage(bool Value) noexcept { FEncDecNoPosFlage = Value; }

  // --- Key and IV ---
  // Byte j of Key goes to key position j mod 8, a later byte replacing an
  // earlier one; missing positions are 0; parity bits are ignored. Leaves the
  // chaining register as it is.
  void InitialiseString(AnsiStringView Key);
  // The same with the first Keylength bytes of Key (at most all of them).
  void InitialiseByte(std::span<const std::uint8_t> Key, std::int32_t Keylength);
  // Byte j of IVString is folded by exclusive or into IV position j mod 8
  // (starting from zeros); resets the chaining register to that IV.
  void LoadIVString(AnsiStringView IVString);
  void LoadIVByte(std::span<const std::uint8_t> IVByte, std::int32_t IVLength);

  // Every operation below first raises EKeyError "DES: Key not set" without a
  // key, and "DES: IV not set" in CBC, CFB or OFB mode without an IV.

  // One block through the chaining mode; the register carries over between calls.
  void EncBlock(const TBlock& Input, TBlock& Output);
  void DecBlock(const TBlock& Input, TBlock& Output);

  // Output is cleared; an empty Input gives an empty Output. EncString pads
  // with p = 8 - (n mod 8) bytes of value p and writes the text form in
  // smEncode mode. DecString reads the text form in smEncode mode (a
  // character outside the alphabet raises EConvertError "DES: Error
  // converting from Base64 - invalid character"), raises EInputError "DES:
  // Input not valid - too short" for fewer than 8 cipher bytes, drops an
  // incomplete last block, and removes v bytes (v the last plain byte) when v
  // is 1 to 8, else one byte.
  void EncString(AnsiStringView Input, AnsiString& Output);
  void DecString(AnsiStringView Input, AnsiString& Output);

  // The input from its start (or, with EncDecNoPosFlage, from its position)
  // to its end, in chunks of 4,096 bytes, into Output from its start (or its
  // position); Output then ends where the written data ends. An empty input
  // writes nothing. EncStream writes L + p bytes. DecStream drops an
  // incomplete last block and removes the padding as DecString does. A short
  // write raises EFileError "DES: Error writing output file".
  void EncStream(TDESStream& Input, TDESStream& Output);
  void DecStream(TDESStream& Input, TDESStream& Output);

  // A file into a new file (an existing one is emptied), as the streams do.
  // EFileError "DES: Input file not found", "DES: Could not open output file",
  // "DES: Error writing output file", or "DES: Error reading input file" when
  // the input fails while being read. An empty input file encrypts to one
  // block of padding; decrypting an empty file gives an empty file.
  void EncFile(AnsiStringView InputFileName, AnsiStringView OutputFileName);
  void DecFile(AnsiStringView InputFileName, AnsiStringView OutputFileName);

  // The chaining register: the last cipher block written since the IV was
  // loaded. MAC is zeroed first; EKeyError "DES: Mode must be CBC for CBCMAC"
  // outside CBC mode.
  void CBCMACBlock(TBlock& MAC);
  // The same as 16 upper-case hexadecimal characters, first byte first.
  void CBCMACString(AnsiString& MAC);

  // Wipes key schedules, IV, work blocks and the work buffer; every operation
  // raises "DES: Key not set" until a key is loaded again. Properties stay.
  void Burn() noexcept;

 private:
  void CheckState() const;
  void CryptBlock(const TBlock& Input, TBlock& Output, bool Encrypt);
  void CryptRun(std::uint8_t* Data, std::size_t Length, bool Encrypt);
  void EncodeRun(TDESStream& Input, std::int64_t Length, TDESStream& Output, bool Crc);
  void DecodeRun(TDESStream& Input, std::int64_t Length, TDESStream& Output, bool Crc);

  static constexpr std::size_t kChunk = 4096;

  Tdes_ctx ctx;
  std::array<std::uint8_t, kChunk + 9> FBuffer{};
  TCipherMode FCipherMode = CBC;
  TStringMode FStringMode = smEncode;
  bool FCrcCaclFlage = false;
  std::uint32_t FCrc32Value = 0;
  bool FEncDecNoPosFlage = false;
};

}  // namespace ovInternal
