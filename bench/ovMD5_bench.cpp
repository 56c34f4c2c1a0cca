// TovMD5 against a one-shot OpenSSL digest of the same 1 KiB.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "base/crypto/ovMD5.h"

namespace {

const std::string& Kilobyte() {
  static const std::string data = [] {
    std::string s(1024, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 31 + 7);
    return s;
  }();
  return data;
}

// What callers use: self-test digest plus the digest text.
void BM_MD5_1K_GetMD5FromString(benchmark::State& state) {
  const std::string& data = Kilobyte();
  for (auto _ : state) benchmark::DoNotOptimize(TovMD5::GetMD5FromString(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_MD5_1K_GetMD5FromString);

// The digest text alone, no self-test.
void BM_MD5_1K_GetMD5(benchmark::State& state) {
  const std::string& data = Kilobyte();
  for (auto _ : state) {
    benchmark::DoNotOptimize(TovMD5::GetMD5(data.data(), static_cast<std::int32_t>(data.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_MD5_1K_GetMD5);

// Raw: EVP one-shot with a pre-fetched algorithm, 16 binary bytes out.
void BM_MD5_1K_RawEVPDigest(benchmark::State& state) {
  const std::string& data = Kilobyte();
  EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  if (md == nullptr) {
    state.SkipWithError("MD5 not available");
    return;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), digest, &len, md, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_MD5_1K_RawEVPDigest);

}  // namespace
