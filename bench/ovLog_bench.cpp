// Log records per second through TovConsoleTools::Log into the queue and out
// to the day file, beside plain buffered fwrite of the same lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/ovConsoleTools.h"
#include "runtime/ovLogThread.h"

namespace {

constexpr int kBatch = 1000;
const char16_t kMessage[] = u"registering permission object Invoices for user jdoe and token 0123456789ABCDEF";

class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/ovkelsrv-bench.XXXXXX";
    FPath = ::mkdtemp(pattern) ? pattern : "/tmp";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// Log from the caller's thread; every kBatch records the writer's batch runs
// (inside the timing), so every record is on disk when the loop ends.
void BM_Log_ToDayFile(benchmark::State& state) {
  const ScratchFolder folder;
  TovConsoleTools tools(false);
  tools.LogFile = ov::Utf8ToString(folder.Path() + "/bench-0");
  tools.AsService = true;
  int pending = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tools.Log(ovLog_Info, kMessage, u"192.168.100.200"));
    if (++pending == kBatch) {
      tools.LogThread->FlushLogQueue();
      pending = 0;
    }
  }
  tools.LogThread->FlushLogQueue();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Log_ToDayFile)->UseRealTime();

// Raw: the finished UTF-8 line appended with buffered fwrite, flushed per batch.
void BM_Log_RawFwrite(benchmark::State& state) {
  const ScratchFolder folder;
  const std::string line =
      ov::StringToUtf8(TovConsoleTools::CreateLogTextW(u"info", kMessage, 45000.5, u"192.168.100.200", true)) + "\r\n";
  std::FILE* file = std::fopen((folder.Path() + "/raw.txt").c_str(), "ab");
  if (!file) {
    state.SkipWithError("cannot open the raw file");
    return;
  }
  int pending = 0;
  for (auto _ : state) {
    std::fwrite(line.data(), 1, line.size(), file);
    if (++pending == kBatch) {
      std::fflush(file);
      pending = 0;
    }
  }
  std::fclose(file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Log_RawFwrite)->UseRealTime();

}  // namespace
