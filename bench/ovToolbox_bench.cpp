// Toolbox operations whose cost must grow with their input only: style
// placeholders against a plain scan, a backtracking pattern against PCRE2 run
// directly, a registry write into a key with many subkeys against a plain
// parse-and-rewrite of the same file, and the process's format settings
// against copying a shared pointer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/text/ovFormatSettings.h"
#include "base/text/ovGenerics.h"
#include "base/text/ovRegEx.h"
#include "base/text/ovStrings.h"
#include "bench/ovBenchFolder.h"
#include "platform/ovRegistryStore.h"
#include "runtime/ovNet.h"

namespace {

// --- Style placeholders -------------------------------------------------------------

// "[@A]" repeated to Bytes bytes.
AnsiString Placeholders(std::size_t bytes) {
  AnsiString text;
  text.reserve(bytes);
  while (text.size() + 4 <= bytes) text += "[@A]";
  return text;
}

// No value for A: each placeholder gives way to its empty default, so the
// text shrinks at every one.
void BM_ApplyStyle(benchmark::State& state) {
  const AnsiString text = Placeholders(static_cast<std::size_t>(state.range(0)));
  const TovDictionary<String, Variant> style;
  for (auto _ : state) benchmark::DoNotOptimize(TovNet::ApplyStyle(style, text).size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ApplyStyle)->Arg(800'000)->Arg(1'600'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond);

// Raw: a find loop that drops each placeholder.
void BM_ApplyStyle_RawScan(benchmark::State& state) {
  const AnsiString text = Placeholders(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find("[@A]"); at != std::string::npos; at = text.find("[@A]", from)) {
      out.append(text, from, at - from);
      from = at + 4;
    }
    out.append(text, from);
    benchmark::DoNotOptimize(out.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ApplyStyle_RawScan)->Arg(800'000)->Arg(1'600'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond);

// --- A backtracking pattern ----------------------------------------------------------

constexpr StringView kBacktracking = u"(a|aa)+$";

// ("a" x 34 + "!") x 200: every start in a run of "a" backtracks through all
// the ways to split the run.
const String& BacktrackingText() {
  static const String text = [] {
    String s;
    for (int i = 0; i < 200; ++i) s += String(34, u'a') + u"!";
    return s;
  }();
  return text;
}

void BM_RegEx_Backtracking(benchmark::State& state) {
  const ov::RegEx pattern(kBacktracking);
  for (auto _ : state) {
    bool refused = false;
    try {
      benchmark::DoNotOptimize(pattern.Find(BacktrackingText()).has_value());
    } catch (const std::exception&) {
      refused = true;
    }
    state.counters["refused"] = refused ? 1 : 0;
  }
}
BENCHMARK(BM_RegEx_Backtracking)->Unit(benchmark::kMillisecond)->Iterations(1);

// Raw: one pcre2_match over the whole text with PCRE2's own match limit
// (per start position), compiled and matched with the options ours uses.
void BM_RegEx_Backtracking_RawPcre2(benchmark::State& state) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kBacktracking.data()), kBacktracking.size(),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOTALL, &error, &offset, nullptr);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(context, 50'000'000);
  const String& text = BacktrackingText();
  for (auto _ : state) {
    const int rc =
        pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, context);
    state.counters["refused"] = rc < 0 && rc != PCRE2_ERROR_NOMATCH ? 1 : 0;
  }
  pcre2_match_context_free(context);
  pcre2_match_data_free(data);
  pcre2_code_free(code);
}
BENCHMARK(BM_RegEx_Backtracking_RawPcre2)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- Registry writes -------------------------------------------------------------------

std::string FoldAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// A machine hive whose key "Bench" has Subkeys empty subkeys, in a folder of its own.
std::string HiveWithSubkeys(const ov::bench::BenchFolder& folder, std::int64_t subkeys) {
  const std::string path = folder / "machine.json";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "{\"keys\":{\"Bench\":{\"keys\":{";
  for (std::int64_t i = 0; i < subkeys; ++i) out << (i ? "," : "") << "\"Sub" << i << "\":{}";
  out << "}}}}\n";
  return path;
}

void BM_Registry_WriteValue(benchmark::State& state) {
  const ov::bench::BenchFolder folder("registry");
  HiveWithSubkeys(folder, state.range(0));
  ::setenv("ORVENREG", folder.Path().c_str(), 1);
  ov::platform::RegistryStore store(&FoldAscii);
  std::int32_t n = 0;
  for (auto _ : state)
    if (!store.WriteValue(ov::platform::RegHive::LocalMachine, "Bench", "Counter", ov::platform::RegValue::Dword(++n)))
      state.SkipWithError("write failed");
  ::unsetenv("ORVENREG");
}
BENCHMARK(BM_Registry_WriteValue)->Arg(25'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Raw: nlohmann parses the file, sets the value and writes it back through a
// temporary file with fsync and rename, as our writer does. Its sorted
// objects (its ordered ones search each object for every name they add).
void BM_Registry_WriteValue_RawJson(benchmark::State& state) {
  const ov::bench::BenchFolder folder("registry");
  const std::string path = HiveWithSubkeys(folder, state.range(0));
  std::int32_t n = 0;
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    nlohmann::json hive = nlohmann::json::parse(in);
    in.close();
    hive["keys"]["Bench"]["values"]["Counter"] = ++n;
    const std::string text = hive.dump(2) + "\n";
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0)
      state.SkipWithError("write failed");
    if (fd >= 0) ::close(fd);
    ::rename(temp.c_str(), path.c_str());
  }
}
BENCHMARK(BM_Registry_WriteValue_RawJson)->Arg(25'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Format settings ----------------------------------------------------------------

// The C library counts and locks lighter while a process has only ever had
// one thread; the daemon has many, so one is made before anything is timed.
const bool kThreadsStarted = [] {
  std::thread([] {}).join();
  return true;
}();

void BM_FormatSettings_Process(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ov::FormatSettings::Process()->DecimalSeparator);
}
BENCHMARK(BM_FormatSettings_Process)->Threads(1)->Threads(4);

// Raw: a copy of one shared pointer, the least a reader holding a snapshot pays.
void BM_FormatSettings_RawSharedPtrCopy(benchmark::State& state) {
  static const auto settings = std::make_shared<const ov::FormatSettings>();
  for (auto _ : state) {
    const std::shared_ptr<const ov::FormatSettings> copy = settings;
    benchmark::DoNotOptimize(copy->DecimalSeparator);
  }
}
BENCHMARK(BM_FormatSettings_RawSharedPtrCopy)->Threads(1)->Threads(4);

}  // namespace
