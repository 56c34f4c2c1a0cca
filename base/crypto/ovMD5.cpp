#include "base/crypto/ovMD5.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstddef>
#include <memory>

#include "base/system/ovFiles.h"
#include "base/text/ovExceptions.h"

namespace {

constexpr char kEmptyDigest[] = "D41D8CD98F00B204E9800998ECF8427E";

// Fetched once and kept for the life of the process: freeing it from a static
// destructor could run after the crypto library's own exit clean-up.
const EVP_MD* Md5Algorithm() {
  static const EVP_MD* const md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (fetched == nullptr) {
      ERR_clear_error();
    }
    return fetched;
  }();
  return md;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

// Lengths are size_t here so that an 8-bit string longer than 2 GiB is digested
// whole rather than cut at a 32-bit count.
AnsiString DigestText(const void* data, std::size_t size) {
  const EVP_MD* md = Md5Algorithm();
  if (md == nullptr) {
    throw Exception(u"MD5 not available");
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      (size > 0 && EVP_DigestUpdate(ctx.get(), data, size) != 1) ||
      EVP_DigestFinal_ex(ctx.get(), digest, &digestLen) != 1 || digestLen != 16) {
    ERR_clear_error();
    throw Exception(u"MD5 not available");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  AnsiString text(32, '\0');
  for (unsigned int i = 0; i < 16; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace

AnsiString TovMD5::GetMD5(const void* Buffer, std::int32_t BufSize) {
  if (BufSize <= 0) {
    return DigestText(nullptr, 0);
  }
  // A null buffer with a length would be read from address zero.
  if (Buffer == nullptr) {
    throw Exception(u"MD5: no buffer for a non-empty input");
  }
  return DigestText(Buffer, static_cast<std::size_t>(BufSize));
}

AnsiString TovMD5::GetMD5FromString(AnsiStringView Text) {
  if (!MD5SelfTest()) {
    throw Exception(u"MD5 self test failed");
  }
  return DigestText(Text.data(), Text.size());
}

AnsiString TovMD5::GetMD5FromFile(StringView FileName, std::uint16_t AccessMode) {
  bool wholeFileRead = false;
  return ov::FileDigest(FileName, AccessMode, wholeFileRead);
}

bool TovMD5::MD5SelfTest() {
  try {
    return DigestText(nullptr, 0) == kEmptyDigest;
  } catch (const Exception&) {
    return false;
  }
}
