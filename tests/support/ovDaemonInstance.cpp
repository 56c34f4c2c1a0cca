/*
 * Gives a test a daemon with its own root, registry folder, database and port. The constructor
 * writes the data-link file and runs the setup program; Start then spawns the daemon, both under
 * environment variables that are switched only for the time of the spawn or the setup run.
 * FProcess is set by Start and dropped by Stop, Kill or a Wait that saw the exit, and the other
 * methods go by it, even when the process has died meanwhile. The log is read from files under the
 * root, so it can be read after the daemon is gone.
 */
#include "support/ovDaemonInstance.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace ov::test {

namespace {

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Runs the child with ORVENSYS and ORVENREG pointing at this instance.
class ScopedInstanceEnv {
 public:
  ScopedInstanceEnv(const std::string& root, const std::string& registry) {
    Save("ORVENSYS", root);
    Save("ORVENREG", registry);
    // The instance lock lives here too, so daemons of tests running side by
    // side never meet.
    Save("XDG_RUNTIME_DIR", root);
  }
  ~ScopedInstanceEnv() {
    for (auto& [name, old] : FOld) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  void Save(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv can replace it; nullopt marks a variable that was not
    // set, so that the destructor removes it instead of leaving it empty.
    FOld.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> FOld;
};

}  // namespace

std::string DaemonProgram() { return EnvOr("OVKELSRV_BIN", "./ovkelsrv"); }
std::string SetupProgram() {
  // With OVKELSRV_BIN at /b/ovkelsrv this gives /b/ovkelsrv-setup.
  return (std::filesystem::path(DaemonProgram()).parent_path() / "ovkelsrv-setup").string();
}
std::string SourceDataFile(std::string_view name) { return std::string(OV_SOURCE_DIR) + "/data/" + std::string(name); }

// The root as a user gets it: the data-link file names the test database, the
// setup program does the rest (folders, table, style sheet).
DaemonInstance::DaemonInstance(TestEngine engine) : FDatabase(engine), FPort(FreeLoopbackPort()) {
  std::filesystem::create_directories(std::filesystem::path(FRoot.Path()) / "cfg");
  FRoot.Write("cfg/ovsyscfg.udl", "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" +
                                      FDatabase.ConnectionString() + "\r\n");
  RunSetup({});
}

DaemonInstance::~DaemonInstance() { Kill(); }

void DaemonInstance::RunSetup(const std::vector<std::string>& args) {
  // Must stand before the ChildProcess, which hands over the environment when it spawns.
  ScopedInstanceEnv env(FRoot.Path(), FRegistry.Path());
  ChildProcess setup(SetupProgram(), args, ChildProcess::Output::PipeAll);
  const int rc = setup.Wait(std::chrono::seconds(60));
  // A time-out arrives here as -1 and raises too; unwinding then destroys setup, which kills the
  // program.
  if (rc != 0) throw std::runtime_error("ovkelsrv-setup failed (" + std::to_string(rc) + "): " + setup.ReadOutput());
}

void DaemonInstance::LoadTree(const std::string& file) { RunSetup({"--load=" + file}); }

void DaemonInstance::Start(std::vector<std::string> args, bool waitReady) {
  if (FProcess) throw std::runtime_error("daemon runs already");
  // The port goes in front, so the caller's arguments follow it on the command line.
  args.insert(args.begin(), "--port=" + std::to_string(FPort));
  {
    // The block puts the test's own environment back as soon as the daemon has its copy.
    ScopedInstanceEnv env(FRoot.Path(), FRegistry.Path());
    // Into a file: a pipe nobody reads would fill and stall the daemon's console output.
    FProcess = std::make_unique<ChildProcess>(DaemonProgram(), args, ChildProcess::Output::File,
                                              FRoot.File("console.txt"));
  }
  if (!waitReady) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      // Sends nothing and drops any reply: only a refused connection raises, so returning at all
      // means that the port accepts.
      HttpExchange("127.0.0.1", FPort, "", std::chrono::milliseconds(1));
      return;
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int status = 0;
    if (::waitpid(FProcess->Pid(), &status, WNOHANG) == FProcess->Pid())
      throw std::runtime_error("daemon ended during start-up: " + FProcess->ReadOutput());
  }
  throw std::runtime_error("daemon did not listen within 20 s: " + FProcess->ReadOutput());
}

int DaemonInstance::Stop(std::chrono::milliseconds timeout) {
  if (!FProcess) return -1;
  FProcess->Signal(SIGTERM);
  const int rc = FProcess->Wait(timeout);
  // After a time-out this kills the daemon, as destroying an unreaped ChildProcess does. Output is
  // empty from here on, while console.txt keeps the text.
  FProcess.reset();
  return rc;
}

void DaemonInstance::Kill() { FProcess.reset(); }

int DaemonInstance::Wait(std::chrono::milliseconds timeout) {
  if (!FProcess) return -1;
  const int rc = FProcess->Wait(timeout);
  // After a time-out the daemon stays, and the test can go on using it.
  if (rc != -1) FProcess.reset();
  return rc;
}

std::string DaemonInstance::LogText() const {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(FRoot.Path()) / "log"))
    if (e.is_regular_file()) files.push_back(e.path());
  // A directory is listed in no fixed order; sorting by path makes the joined text repeatable.
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& f : files) text += ReadFileBytes(f.string());
  return text;
}

bool DaemonInstance::WaitForLog(std::string_view text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    // Each round reads all files anew from the start, so text logged by an earlier run on this
    // root matches at once.
    if (LogText().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string DaemonInstance::Output() { return FProcess ? FProcess->ReadOutput() : std::string(); }

}  // namespace ov::test
