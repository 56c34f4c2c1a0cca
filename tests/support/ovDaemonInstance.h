// Test helper: one ovkelsrv process with an installation root, registry
// folder and database of its own, on a free loopback port, reached over HTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/ovChildProcess.h"
#include "support/ovHttpTestClient.h"
#include "support/ovTempFolder.h"
#include "support/ovTestDatabase.h"

namespace ov::test {

// The daemon of this build (OVKELSRV_BIN) and the setup program beside it.
std::string DaemonProgram();
std::string SetupProgram();
// A file below the source tree's data/ folder.
std::string SourceDataFile(std::string_view name);

// The content types of the daemon's answers.
constexpr char kXml[] = "text/xml; charset=UTF-8";
constexpr char kHtml[] = "text/html; charset=UTF-8";
constexpr char kPlain[] = "text/plain; charset=UTF-8";

class DaemonInstance {
 public:
  // Makes the installation root (cfg/ with its data-link file, log/, sys/,
  // the style sheet), an empty registry folder and the configuration table.
  // Raises std::runtime_error when any of it fails.
  explicit DaemonInstance(TestEngine engine);
  ~DaemonInstance();  // kills a daemon that still runs
  DaemonInstance(const DaemonInstance&) = delete;
  DaemonInstance& operator=(const DaemonInstance&) = delete;

  // Loads a tab-separated value file through ovkelsrv-setup; raises on failure.
  void LoadTree(const std::string& file);
  void LoadSampleTree() { LoadTree(SourceDataFile("sample-tree.tsv")); }

  // Starts the daemon with --port=Port() and Args; with WaitReady it waits
  // until the port accepts connections (raises after 20 s).
  void Start(std::vector<std::string> args = {}, bool waitReady = true);
  // SIGTERM and wait: the exit code, -1 on time-out.
  int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Kill();
  // Exit code once the process has ended by itself, -1 on time-out.
  int Wait(std::chrono::milliseconds timeout);
  bool Running() const { return FProcess != nullptr; }
  // True once the running daemon has installed a handler for Signal.
  bool WaitUntilHandles(int signal, std::chrono::milliseconds timeout) const {
    return FProcess && FProcess->WaitUntilHandles(signal, timeout);
  }

  HttpResult Get(std::string_view target) const { return HttpGet(FPort, target); }
  HttpResult Request(std::string_view method, std::string_view target, std::string_view body = {},
                     std::string_view contentType = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
    return HttpRequest(FPort, method, target, body, contentType, "127.0.0.1", timeout);
  }

  // Everything in the day files under log/, in name order.
  std::string LogText() const;
  // Polls the day files until Text shows up; false on time-out.
  bool WaitForLog(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // What the process wrote to standard output so far.
  std::string Output();

  std::uint16_t Port() const { return FPort; }
  void SetPort(std::uint16_t port) { FPort = port; }
  const std::string& Root() const { return FRoot.Path(); }
  const std::string& Registry() const { return FRegistry.Path(); }
  TestDatabase& Database() { return FDatabase; }
  pid_t Pid() const { return FProcess ? FProcess->Pid() : -1; }

 private:
  // Runs ovkelsrv-setup on this root with Args; raises on failure.
  void RunSetup(const std::vector<std::string>& args);

  TestDatabase FDatabase;
  TempFolder FRoot;
  TempFolder FRegistry;
  std::uint16_t FPort;
  std::unique_ptr<ChildProcess> FProcess;
};

}  // namespace ov::test
