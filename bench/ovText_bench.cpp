// Text operations against the plain library code they stand on.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <string>
#include <vector>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovStringList.h"
#include "base/text/ovStrings.h"

namespace {

// 1,024 UTF-16 units of German prose: mostly ASCII, some umlauts and sharp s.
const String& MixedText() {
  static const String text = [] {
    const String piece = u"Grüße aus Köln: Äpfel, Öl und Übermaß kosten 12,50 EUR; ";
    String s;
    while (s.size() < 1024) s += piece;
    s.resize(1024);
    return s;
  }();
  return text;
}

void BM_UpperCase_1K_UpperCaseStr(benchmark::State& state) {
  const String& text = MixedText();
  for (auto _ : state) benchmark::DoNotOptimize(UpperCaseStr(text));
}
BENCHMARK(BM_UpperCase_1K_UpperCaseStr);

// Raw: ICU's whole-buffer mapping in the root locale into a fresh string, as a
// caller without our helper would write it. (Full mapping: "ß" grows to "SS",
// hence the doubled capacity.)
void BM_UpperCase_1K_RawIcuStrToUpper(benchmark::State& state) {
  const String& text = MixedText();
  for (auto _ : state) {
    String dest(text.size() * 2, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToUpper(dest.data(), static_cast<int32_t>(dest.size()), text.data(),
                                   static_cast<int32_t>(text.size()), "root", &status);
    dest.resize(U_SUCCESS(status) ? static_cast<std::size_t>(n) : 0);
    benchmark::DoNotOptimize(dest);
  }
}
BENCHMARK(BM_UpperCase_1K_RawIcuStrToUpper);

// Replace-all of a pattern that occurs 18 times in the text.
void BM_Replace_1K_ReplaceW(benchmark::State& state) {
  const String& text = MixedText();
  for (auto _ : state) benchmark::DoNotOptimize(TovStrings::ReplaceW(text, u"und", u"oder"));
}
BENCHMARK(BM_Replace_1K_ReplaceW);

void BM_Replace_1K_RawFindLoop(benchmark::State& state) {
  const String& text = MixedText();
  const StringView from = u"und";
  const StringView to = u"oder";
  for (auto _ : state) {
    String out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != String::npos; start = at + from.size()) {
      out.append(text, start, at - start);
      out.append(to);
    }
    out.append(text, start, String::npos);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Replace_1K_RawFindLoop);

// Splitting the text at ", " into 19 pieces.
void BM_Split_1K_SplitStringW(benchmark::State& state) {
  const String& text = MixedText();
  for (auto _ : state) {
    TStringList list;
    TovStrings::SplitStringW(text, u", ", list);
    benchmark::DoNotOptimize(list.Count());
  }
}
BENCHMARK(BM_Split_1K_SplitStringW);

void BM_Split_1K_RawFindLoop(benchmark::State& state) {
  const String& text = MixedText();
  const StringView sep = u", ";
  for (auto _ : state) {
    std::vector<String> pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(sep, start)) != String::npos; start = at + sep.size()) {
      pieces.emplace_back(text, start, at - start);
    }
    pieces.emplace_back(text, start, String::npos);
    benchmark::DoNotOptimize(pieces.data());
  }
}
BENCHMARK(BM_Split_1K_RawFindLoop);

}  // namespace
