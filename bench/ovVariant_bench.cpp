// The canonical text form of stored values (VarToStrExt, StrToVarExt with the
// type name, as the configuration store calls them) against std::to_chars and
// std::from_chars on the same numbers; texts against a plain copy.
#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "base/system/ovDateTime.h"
#include "base/text/ovVariantTypes.h"

namespace {

// The last one is 2^53 + 1, the smallest positive integer a double cannot hold; a conversion by
// way of double would turn it into 9007199254740992.
constexpr std::array<std::int64_t, 4> kIntegers = {0, -42, 1234567, 9007199254740993};
// The first two are exact in binary, the last two are not, so both kinds of rounding work are
// covered.
constexpr std::array<double, 4> kDoubles = {1.5, -0.125, 1234.5678, 98765432.1};
// Year, month, day, hour, minute, second.
constexpr std::array<std::array<int, 6>, 3> kDates = {{
    {2024, 5, 1, 10, 20, 30},
    {1999, 12, 31, 23, 59, 59},
    {2024, 5, 1, 0, 0, 0},
}};
// An empty text, a short path and 200 characters. The array is not constexpr, but its static
// storage still lets the templates below take it by reference.
const std::array<String, 3> kTexts = {u"", u"/orven/Software/Basics", String(200, u'x')};

template <typename Values>
void SetItems(benchmark::State& state, const Values& values) {
  // Each iteration goes through the whole array once, so items per second counts single values and
  // stays comparable between arrays of three and four.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

// Dates need a Variant made by FromDateTime, so they cannot go through the templates that build
// one straight from the array's element. The third date is midnight, with no time of day.
std::array<Variant, kDates.size()> DateVariants() {
  std::array<Variant, kDates.size()> out;
  for (std::size_t i = 0; i < kDates.size(); ++i) {
    const auto& d = kDates[i];
    out[i] = Variant::FromDateTime(EncodeDateTime(d[0], d[1], d[2], d[3], d[4], d[5], 0));
  }
  return out;
}

// The texts to parse come from VarToStrExt itself, so our parser and the raw one read the same
// stored form.
template <typename Values>
std::vector<String> StoredTexts(const Values& values) {
  std::vector<String> out;
  for (const auto& v : values) out.push_back(TovVariantTypes::VarToStrExt(Variant(v)));
  return out;
}

// std::from_chars reads char only. Converting beforehand keeps the change from UTF-16 out of the
// raw time.
std::vector<std::string> Ascii(const std::vector<String>& texts) {
  std::vector<std::string> out;
  for (const String& t : texts) out.push_back(ov::StringToUtf8(t));
  return out;
}

// --- Integers, doubles and texts ---------------------------------------------------

template <const auto& Values>
void BM_VarToStrExt_Ours(benchmark::State& state) {
  std::vector<Variant> values(Values.begin(), Values.end());
  for (auto _ : state)
    for (const Variant& v : values) benchmark::DoNotOptimize(TovVariantTypes::VarToStrExt(v));
  SetItems(state, values);
}

// Doubles with the seven decimals of the stored form.
template <const auto& Values>
void BM_VarToStrExt_RawToChars(benchmark::State& state) {
  std::array<char, 64> buffer{};
  for (auto _ : state)
    for (const auto v : Values) {
      char* const last = buffer.data() + buffer.size();
      // The integer overload of to_chars takes no format or precision, so the branch must be
      // chosen at compile time. With seven decimals 1.5 becomes "1.5000000", and the longest,
      // "98765432.1000000", is 16 characters, well within the buffer.
      if constexpr (std::is_floating_point_v<std::decay_t<decltype(v)>>) {
        benchmark::DoNotOptimize(std::to_chars(buffer.data(), last, v, std::chars_format::fixed, 7).ptr);
      } else {
        benchmark::DoNotOptimize(std::to_chars(buffer.data(), last, v).ptr);
      }
    }
  SetItems(state, Values);
}

// TypeName is bound by reference, so it has to be a constant with static storage like kInt64Name;
// a literal cannot be given.
template <const auto& Values, const StringView& TypeName>
void BM_StrToVarExt_Ours(benchmark::State& state) {
  const std::vector<String> texts = StoredTexts(Values);
  for (auto _ : state)
    for (const String& t : texts) benchmark::DoNotOptimize(TovVariantTypes::StrToVarExt(t, TypeName));
  SetItems(state, texts);
}

template <const auto& Values>
void BM_StrToVarExt_RawFromChars(benchmark::State& state) {
  const std::vector<std::string> texts = Ascii(StoredTexts(Values));
  for (auto _ : state)
    for (const std::string& t : texts) {
      // The decayed element type, std::int64_t or double, selects the from_chars overload. The
      // result code is not looked at; a text that failed to parse would leave the zero.
      std::decay_t<decltype(Values[0])> v{};
      std::from_chars(t.data(), t.data() + t.size(), v);
      benchmark::DoNotOptimize(v);
    }
  SetItems(state, texts);
}

constexpr StringView kInt64Name = u"INT64";
constexpr StringView kDoubleName = u"DOUBLE";
constexpr StringView kTextName = u"UCS4STR";

BENCHMARK_TEMPLATE(BM_VarToStrExt_Ours, kIntegers);
BENCHMARK_TEMPLATE(BM_VarToStrExt_RawToChars, kIntegers);
BENCHMARK_TEMPLATE(BM_StrToVarExt_Ours, kIntegers, kInt64Name);
BENCHMARK_TEMPLATE(BM_StrToVarExt_RawFromChars, kIntegers);
BENCHMARK_TEMPLATE(BM_VarToStrExt_Ours, kDoubles);
BENCHMARK_TEMPLATE(BM_VarToStrExt_RawToChars, kDoubles);
BENCHMARK_TEMPLATE(BM_StrToVarExt_Ours, kDoubles, kDoubleName);
BENCHMARK_TEMPLATE(BM_StrToVarExt_RawFromChars, kDoubles);

// --- Dates: the raw side writes and reads the six fields ------------------------

void BM_VarToStrExt_Date_Ours(benchmark::State& state) {
  const auto values = DateVariants();
  for (auto _ : state)
    for (const Variant& v : values) benchmark::DoNotOptimize(TovVariantTypes::VarToStrExt(v));
  SetItems(state, values);
}
BENCHMARK(BM_VarToStrExt_Date_Ours);

void BM_VarToStrExt_Date_RawToChars(benchmark::State& state) {
  std::array<char, 32> buffer{};
  for (auto _ : state)
    for (const auto& fields : kDates) {
      char* p = buffer.data();
      // Each call starts where the last one ended, without separators or leading zeros: the first
      // date gives "202451102030". It is the bare cost of the digits, not the stored form.
      for (const int f : fields) p = std::to_chars(p, buffer.data() + buffer.size(), f).ptr;
      benchmark::DoNotOptimize(p);
    }
  SetItems(state, kDates);
}
BENCHMARK(BM_VarToStrExt_Date_RawToChars);

void BM_StrToVarExt_Date_Ours(benchmark::State& state) {
  std::vector<String> texts;
  for (const Variant& v : DateVariants()) texts.push_back(TovVariantTypes::VarToStrExt(v));
  for (auto _ : state)
    for (const String& t : texts) benchmark::DoNotOptimize(TovVariantTypes::StrToVarExt(t, u"DATE"));
  SetItems(state, texts);
}
BENCHMARK(BM_StrToVarExt_Date_Ours);

void BM_StrToVarExt_Date_RawFromChars(benchmark::State& state) {
  // "yyyy-mm-dd hh:nn:ss": the fields at their fixed places.
  const std::string text = "2024-05-01 10:20:30";
  // Pairs of offset and width: {5, 2} is the "05" of the month, {11, 2} the "10" of the hour.
  constexpr std::array<std::pair<int, int>, 6> kPlaces = {{{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}}};
  for (auto _ : state)
    for (std::size_t n = 0; n < kDates.size(); ++n) {
      int sum = 0;
      for (const auto& [at, width] : kPlaces) {
        int f = 0;
        std::from_chars(text.data() + at, text.data() + at + width, f);
        // Adding the fields up, 2024 + 5 + 1 + 10 + 20 + 30 = 2090, uses each parsed number, so
        // the compiler cannot drop a parse.
        sum += f;
      }
      benchmark::DoNotOptimize(sum);
    }
  SetItems(state, kDates);
}
BENCHMARK(BM_StrToVarExt_Date_RawFromChars);

// --- Texts: the raw side copies them -----------------------------------------------

BENCHMARK_TEMPLATE(BM_VarToStrExt_Ours, kTexts);
BENCHMARK_TEMPLATE(BM_StrToVarExt_Ours, kTexts, kTextName);

void BM_Text_RawCopy(benchmark::State& state) {
  for (auto _ : state)
    for (const String& t : kTexts) {
      // The copy is made and destroyed in each pass, so the 200-character text pays for its
      // allocation here too.
      String copy(t);
      benchmark::DoNotOptimize(copy);
    }
  SetItems(state, kTexts);
}
BENCHMARK(BM_Text_RawCopy);

}  // namespace
