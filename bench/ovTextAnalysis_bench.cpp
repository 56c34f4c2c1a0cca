// Text analysis against the libraries it stands on: stemming beside
// libstemmer called word by word, date finding beside PCRE2 run directly with
// the same pattern. Both on a text of 1 Mi characters.
#include <benchmark/benchmark.h>
#include <libstemmer.h>

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <string>
#include <vector>

#include "base/text/ovStrings.h"

namespace {

// English prose with a date in digits or with a German month name in every sentence.
const String& LargeText() {
  static const String text = [] {
    const StringView sentences[] = {
        u"On 12.03.2020 the committee met again and discussed the running costs of the buildings. ",
        u"Am 3. März 2021 wurden die Häuser verkauft, the buyers were relieved and generously paid. ",
        u"Nothing happened between 1/2/99 and the following summer, as the reports clearly show. ",
        u"The next meeting is planned for 28-11-2024, when the new members will be introduced. ",
    };
    String s;
    for (std::size_t i = 0; s.size() < (1u << 20); ++i) s += sentences[i % 4];
    s.resize(1u << 20);
    return s;
  }();
  return text;
}

void BM_Stem_1M_StemStringW(benchmark::State& state) {
  const String& text = LargeText();
  for (auto _ : state) {
    TStringList stems;
    TovStrings::StemStringW(text, u"", u"en", true, false, 1, stems, false);
    benchmark::DoNotOptimize(stems.Count());
  }
}
BENCHMARK(BM_Stem_1M_StemStringW)->Unit(benchmark::kMillisecond);

// Raw: the same words (ASCII letters and digits, lower-cased) cut from the
// UTF-8 text and stemmed by one English stemmer into a vector. The words are
// counted first and the vector reserved, as ours reserves its list: grown
// step by step, its time followed the state of the heap (glibc handing the
// freed steps back to the kernel or not) more than the stemming.
void BM_Stem_1M_RawLibstemmer(benchmark::State& state) {
  const std::string utf8 = ov::StringToUtf8(LargeText());
  const auto isWordChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  sb_stemmer* stemmer = sb_stemmer_new("english", "UTF_8");
  for (auto _ : state) {
    std::size_t words = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i)
      if (isWordChar(utf8[i]) && (i == 0 || !isWordChar(utf8[i - 1]))) ++words;
    std::vector<std::string> stems;
    stems.reserve(words);
    std::string word;
    for (std::size_t i = 0; i <= utf8.size(); ++i) {
      const char c = i < utf8.size() ? utf8[i] : ' ';
      if (c >= 'A' && c <= 'Z') {
        word += static_cast<char>(c + 32);
      } else if (isWordChar(c)) {
        word += c;
      } else if (!word.empty()) {
        const sb_symbol* s =
            sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
        stems.emplace_back(reinterpret_cast<const char*>(s), static_cast<std::size_t>(sb_stemmer_length(stemmer)));
        word.clear();
      }
    }
    benchmark::DoNotOptimize(stems.size());
  }
  sb_stemmer_delete(stemmer);
}
BENCHMARK(BM_Stem_1M_RawLibstemmer)->Unit(benchmark::kMillisecond);

void BM_Dates_1M_GetAllDatesW(benchmark::State& state) {
  const String& text = LargeText();
  for (auto _ : state) {
    TStringList dates;
    TovStrings::GetAllDatesW(text, u"de", false, dates);
    benchmark::DoNotOptimize(dates.Count());
  }
}
BENCHMARK(BM_Dates_1M_GetAllDatesW)->Unit(benchmark::kMillisecond);

// Raw: the German date pattern compiled once with JIT and run caselessly over
// the text (where ours lower-cases a copy first), the matches copied into a vector.
void BM_Dates_1M_RawPcre2(benchmark::State& state) {
  const String& text = LargeText();
  const StringView pattern =
      u"([0-9]{1,2}[./\\-]{1,1}[0-9]{1,2}[./\\-]{1,1}(1|2)[0-9]{3,3})"
      u"|([0-9]{1,2}[./\\-]{1,1}[0-9]{1,2}[./\\-]{1,1}[0-9]{2,2})"
      u"|([0-9]{1,2}[./\\- ]{0,2}(januar|febuar|märz|april|mai|juni|juli|august|september|oktober|november|dezember)"
      u"[./\\- ]{0,2}(1|2)[0-9]{3,3})"
      u"|([0-9]{1,2}[./\\- ]{0,2}(jan|fév|mar|avr|mai|jui|jul|aoû|sep|oct|nov|déc)[./\\- ]{0,2}(1|2)[0-9]{3,3})";
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_CASELESS | PCRE2_DOTALL, &error, &offset, nullptr);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  for (auto _ : state) {
    std::vector<String> dates;
    PCRE2_SIZE start = 0;
    // The text is checked for valid UTF-16 by the first call only.
    for (std::uint32_t options = 0; pcre2_match(code, subject, text.size(), start, options, match, nullptr) >= 0;
         options = PCRE2_NO_UTF_CHECK) {
      const PCRE2_SIZE* v = pcre2_get_ovector_pointer(match);
      dates.emplace_back(text.substr(v[0], v[1] - v[0]));
      start = v[1] > v[0] ? v[1] : v[0] + 1;
    }
    benchmark::DoNotOptimize(dates.size());
  }
  pcre2_match_data_free(match);
  pcre2_code_free(code);
}
BENCHMARK(BM_Dates_1M_RawPcre2)->Unit(benchmark::kMillisecond);

}  // namespace
