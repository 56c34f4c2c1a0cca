// File copies against cp, and the word count and replacements against plain
// loops over the same text. The copies write below $TMPDIR (else /tmp) and
// remove everything when the program ends. Copies are timed on the wall
// clock: cp works in a child process.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/system/ovFiles.h"
#include "base/text/ovStrings.h"
#include "bench/ovBenchFolder.h"

namespace {

namespace sfs = std::filesystem;

// Pairs TovFiles and TovStrings routines with a reference doing comparable work, cp for the copies
// and hand-written loops for the text. The source files and texts sit behind functions with static
// locals, so they are built once on first use and then only read. This folder is the root of the
// sources and the copies alike. Each copy benchmark deletes its target with the clock paused
// before the next round, and pairs share a target name, so a target must not outlive its round.
ov::bench::BenchFolder& Folder() {
  static ov::bench::BenchFolder folder("files");
  return folder;
}

// Writes size bytes in blocks of 64 KiB and trims the last one: 200 bytes take one short write,
// 100,000 take 65,536 and then 34,464, and a size of 0 leaves an empty file.
void WriteFile(const std::string& path, std::size_t size, char seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(1 << 16, '\0');
  // Since 31 and 251 share no factor, the pattern repeats only after 251 bytes; it starts again
  // from seed with each block.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(seed + (i * 31) % 251);
  for (std::size_t done = 0; done < size; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
}

const std::string& BigFile() {
  static const std::string path = [] {
    const std::string p = Folder() / "big.bin";
    WriteFile(p, std::size_t(256) << 20, 'a');
    return p;
  }();
  return path;
}

// 10,000 files of 200 to 4,000 bytes in one folder.
const std::string& SmallFiles() {
  // The folder is made first because opening a stream does not create it. Sizes step by 37 and
  // wrap at 3,800: file 0 has 200 bytes, file 1 has 237, and file 103 has 200 + 11 = 211.
  static const std::string path = [] {
    const std::string p = Folder() / "small";
    sfs::create_directory(p);
    for (int i = 0; i < 10000; ++i)
      WriteFile(p + "/file" + std::to_string(i) + ".dat", 200 + (i * 37) % 3800, static_cast<char>(i));
    return p;
  }();
  return path;
}

// A failed command ends the program, so a broken cp never shows up as a fast one.
void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

void BM_Copy_256MiB_CopyFile32(benchmark::State& state) {
  const String source = ov::Utf8ToString(BigFile());
  const std::string target = Folder() / "big.copy";
  const String targetText = ov::Utf8ToString(target);
  for (auto _ : state) {
    if (!TovFiles::CopyFile32(source, targetText)) state.SkipWithError("copy failed");
    // The removal stays out of the measured time, and the next round starts without a target
    // again.
    state.PauseTiming();
    sfs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (std::int64_t(256) << 20));
}
BENCHMARK(BM_Copy_256MiB_CopyFile32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Copy_256MiB_cp(benchmark::State& state) {
  const std::string target = Folder() / "big.copy";
  const std::string command = "cp '" + BigFile() + "' '" + target + "'";
  for (auto _ : state) {
    Run(command);
    state.PauseTiming();
    sfs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (std::int64_t(256) << 20));
}
BENCHMARK(BM_Copy_256MiB_cp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Copy_10000Files_CopyFile32Tree(benchmark::State& state) {
  // Each generated name has the extension .dat, so the pattern matches whether or not it demands a
  // dot.
  const String pattern = ov::Utf8ToString(SmallFiles() + "/*.*");
  const std::string target = Folder() / "small.copy";
  const String targetText = ov::Utf8ToString(target + "/");
  for (auto _ : state) {
    // The result is compared with the number of source files, so a partial copy counts as a
    // failure too.
    if (TovFiles::CopyFile32(pattern, targetText, false) != 10000) state.SkipWithError("copy failed");
    state.PauseTiming();
    sfs::remove_all(target);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Copy_10000Files_CopyFile32Tree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Copy_10000Files_cp_r(benchmark::State& state) {
  const std::string target = Folder() / "small.copy";
  const std::string command = "cp -r '" + SmallFiles() + "' '" + target + "'";
  for (auto _ : state) {
    Run(command);
    state.PauseTiming();
    // This must happen before the next round: with small.copy still there, cp -r would copy into
    // it as small.copy/small instead of creating it.
    sfs::remove_all(target);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Copy_10000Files_cp_r)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Word counts and replacements on 1 MiB -------------------------------------------

// 1 Mi UTF-16 units of German prose with runs of blanks and "; " separators.
const String& Text1M() {
  // Appends whole pieces until the length is reached or passed, then cuts to exactly 1,048,576
  // units, so the last piece may end in the middle of a word.
  static const String text = [] {
    const String piece = u"Die Grüße  aus Köln;  Äpfel, Öl und   Übermaß kosten 12,50 EUR; name=wert; ";
    String s;
    s.reserve(std::size_t(1) << 20);
    while (s.size() < (std::size_t(1) << 20)) s += piece;
    s.resize(std::size_t(1) << 20);
    return s;
  }();
  return text;
}

const AnsiString& Ansi1M() {
  static const AnsiString text = ov::StringToAnsi(Text1M());
  return text;
}

void BM_WordCount_1M_GetWordCount(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TovStrings::GetWordCount(Text1M()));
}
BENCHMARK(BM_WordCount_1M_GetWordCount)->Unit(benchmark::kMicrosecond);

// Raw: words as runs of anything but the blank.
void BM_WordCount_1M_RawLoop(benchmark::State& state) {
  const String& text = Text1M();
  for (auto _ : state) {
    // A word is counted on the step from blank to non-blank, so "a  b" gives 2 despite the double
    // blank, and "Köln;" is one word including its semicolon.
    int words = 0;
    bool inWord = false;
    for (const Char c : text) {
      const bool blank = c == u' ';
      if (!blank && !inWord) ++words;
      inWord = !blank;
    }
    benchmark::DoNotOptimize(words);
  }
}
BENCHMARK(BM_WordCount_1M_RawLoop)->Unit(benchmark::kMicrosecond);

void BM_ReplaceA_1M_IgnoreCase(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TovStrings::ReplaceA(Ansi1M(), "UND", "oder", true));
}
BENCHMARK(BM_ReplaceA_1M_IgnoreCase)->Unit(benchmark::kMicrosecond);

// Raw: the lower-case pattern found in an a-z folded copy, appended piece by piece.
void BM_ReplaceA_1M_RawFoldedFindLoop(benchmark::State& state) {
  const AnsiString& text = Ansi1M();
  for (auto _ : state) {
    // Folding changes bytes in place and keeps the length, so a position found in the copy is
    // valid in text. The output is taken from text, which preserves its upper case outside the
    // matches.
    AnsiString folded(text);
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    AnsiString out;
    std::size_t done = 0;
    // done marks the end of the input already handled. In "Hund und" the match at 1 appends "H"
    // and "oder" and sets done to 4; the match at 5 appends the blank and "oder", giving "Hoder
    // oder".
    for (std::size_t p = folded.find("und"); p != AnsiString::npos; p = folded.find("und", done)) {
      out.append(text, done, p - done);
      out.append("oder");
      done = p + 3;
    }
    out.append(text, done, AnsiString::npos);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReplaceA_1M_RawFoldedFindLoop)->Unit(benchmark::kMicrosecond);

// Raw for the UTF-16 replacements: one find/append pass.
String FindAppend(StringView text, StringView from, StringView to) {
  // The parameter from must not be empty: an empty pattern is found at done again without moving
  // it, and the loop would not end. Inserted text is not searched again, and without a match the
  // whole text is copied by the last append.
  String out;
  std::size_t done = 0;
  for (std::size_t p = text.find(from); p != StringView::npos; p = text.find(from, done)) {
    out.append(text.substr(done, p - done));
    out.append(to);
    done = p + from.size();
  }
  out.append(text.substr(done));
  return out;
}

void BM_ReplaceEachElementW_1M_ThreePairs(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(TovStrings::ReplaceEachElementW(Text1M(), u"Köln,EUR,wert", u"Bonn,USD,value", false));
}
BENCHMARK(BM_ReplaceEachElementW_1M_ThreePairs)->Unit(benchmark::kMicrosecond);

void BM_ReplaceEachElementW_1M_RawThreePasses(benchmark::State& state) {
  for (auto _ : state) {
    // Each pass searches the result of the one before. The order does not matter for these pairs,
    // as no replacement contains another pair's search word.
    String s = FindAppend(Text1M(), u"Köln", u"Bonn");
    s = FindAppend(s, u"EUR", u"USD");
    benchmark::DoNotOptimize(FindAppend(s, u"wert", u"value"));
  }
}
BENCHMARK(BM_ReplaceEachElementW_1M_RawThreePasses)->Unit(benchmark::kMicrosecond);

void BM_ReplaceWithoutPos_1M(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(TovStrings::ReplaceWithoutPos(Text1M(), u";", u",", TSEARCH_TYPE::EACH_POS));
}
BENCHMARK(BM_ReplaceWithoutPos_1M)->Unit(benchmark::kMicrosecond);

void BM_ReplaceWithoutPos_1M_RawFindLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FindAppend(Text1M(), u";", u","));
}
BENCHMARK(BM_ReplaceWithoutPos_1M_RawFindLoop)->Unit(benchmark::kMicrosecond);

void BM_ReplaceAfterElement_1M(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TovStrings::ReplaceAfterElement(Text1M(), u"=", u";", u","));
}
BENCHMARK(BM_ReplaceAfterElement_1M)->Unit(benchmark::kMicrosecond);

// Raw: the first ";" behind each "=", by hand.
void BM_ReplaceAfterElement_1M_RawFindLoop(benchmark::State& state) {
  const String& text = Text1M();
  for (auto _ : state) {
    String out;
    std::size_t done = 0;
    // The search resumes behind the replaced semicolon, so "a=1;b;c=2;" becomes "a=1,b;c=2,": the
    // one after b follows no new equals sign and stays.
    for (std::size_t a = text.find(u'='); a != String::npos; a = text.find(u'=', done)) {
      const std::size_t s = text.find(u';', a + 1);
      // Without a semicolon behind this equals sign, a later one has none either, so the rest is
      // copied unchanged.
      if (s == String::npos) break;
      out.append(text, done, s - done);
      out.push_back(u',');
      done = s + 1;
    }
    out.append(text, done, String::npos);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReplaceAfterElement_1M_RawFindLoop)->Unit(benchmark::kMicrosecond);

void BM_RemoveMoreThenOn_1M(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TovStrings::RemoveMoreThenOn(Text1M(), u" "));
}
BENCHMARK(BM_RemoveMoreThenOn_1M)->Unit(benchmark::kMicrosecond);

// Raw: one pass that drops a blank behind a blank.
void BM_RemoveMoreThenOn_1M_RawLoop(benchmark::State& state) {
  const String& text = Text1M();
  for (auto _ : state) {
    String out;
    // The output cannot be longer than the input, so it never has to grow.
    out.reserve(text.size());
    // Looks at the previous unit of the input, not of the output, so just the first blank of a run
    // survives: "a   b" becomes "a b". The test for i == 0 comes first to keep i - 1 in range.
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] != u' ' || i == 0 || text[i - 1] != u' ') out.push_back(text[i]);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RemoveMoreThenOn_1M_RawLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
