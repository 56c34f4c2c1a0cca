// TovCipher::DecodeUrlParams on a typical query and on form bodies up to 1 MiB,
// beside a plain percent-decoding loop over the same bytes. The form sizes
// grow by 4 each step; the reported complexity shows the time growing linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "base/crypto/internal/ovCipherToolsEvo3.h"
#include "platform/ovPercentCoding.h"

namespace {

using ovInternal::TovCipher;
using ovInternal::TovCipherEncoding;
using ov::platform::HexDigitValue;

// About 200 bytes: what a client sends with a logon.
const std::string& Query() {
  static const std::string q =
      "command=login&user=j%C3%B6rg.m%C3%BCller%40example.org&password=s3cr3t%21%24&"
      "client=ovdesk+12.4.1&session=7F3A9C21D4E84B0A&locale=de-DE&redirect=%2Fapp%2Fstart%3Ftab%3D2&"
      "remember=1&ts=20261212";
  return q;
}

std::string FormBody(std::size_t bytes) {
  std::string body;
  body.reserve(bytes + Query().size());
  while (body.size() < bytes) {
    if (!body.empty()) body += '&';
    body += Query();
  }
  body.resize(bytes);
  return body;
}

// Raw: one pass turning "+" into a blank and "%XX" into its byte, no splitting.
std::string PlainPercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

void BM_DecodeUrlParams_Query(benchmark::State& state) {
  const std::string& q = Query();
  for (auto _ : state) {
    TovCipherEncoding encoding = ovInternal::ovCIPHENC_None;
    benchmark::DoNotOptimize(TovCipher::DecodeUrlParams(q, encoding));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * q.size()));
}
BENCHMARK(BM_DecodeUrlParams_Query);

void BM_PlainPercentDecode_Query(benchmark::State& state) {
  const std::string& q = Query();
  for (auto _ : state) benchmark::DoNotOptimize(PlainPercentDecode(q));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * q.size()));
}
BENCHMARK(BM_PlainPercentDecode_Query);

void BM_DecodeUrlParams_Form(benchmark::State& state) {
  const std::string body = FormBody(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    TovCipherEncoding encoding = ovInternal::ovCIPHENC_None;
    benchmark::DoNotOptimize(TovCipher::DecodeUrlParams(body, encoding));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DecodeUrlParams_Form)->RangeMultiplier(4)->Range(4 << 10, 1 << 20)->Complexity(benchmark::oN);

void BM_PlainPercentDecode_Form(benchmark::State& state) {
  const std::string body = FormBody(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(PlainPercentDecode(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PlainPercentDecode_Form)->RangeMultiplier(4)->Range(4 << 10, 1 << 20)->Complexity(benchmark::oN);

}  // namespace
