// Separator-tolerant number reading against the C library's strtod on the same
// plain numbers (strtod gets them as UTF-8 and reads them in the C locale).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <string>

#include "base/text/ovStrToFloatConverter.h"
#include "base/text/ovText.h"

namespace {

constexpr std::array<StringView, 3> kNumbers = {u"1234.5678", u"-0.001", u"98765432.1"};

void BM_StrToFloat_Plain_TovStrToFloatConverter(benchmark::State& state) {
  for (auto _ : state) {
    for (const StringView text : kNumbers)
      benchmark::DoNotOptimize(TovStrToFloatConverter::StrToFloat(text, 0.0, false, false));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kNumbers.size()));
}
BENCHMARK(BM_StrToFloat_Plain_TovStrToFloatConverter);

void BM_StrToFloat_Plain_RawStrtod(benchmark::State& state) {
  std::array<std::string, kNumbers.size()> utf8;
  for (std::size_t i = 0; i < kNumbers.size(); ++i) utf8[i] = ov::StringToUtf8(kNumbers[i]);
  for (auto _ : state) {
    for (const std::string& text : utf8) benchmark::DoNotOptimize(std::strtod(text.c_str(), nullptr));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kNumbers.size()));
}
BENCHMARK(BM_StrToFloat_Plain_RawStrtod);

}  // namespace
