// Runs the daemon's command handler on requests built from arbitrary bytes,
// against one daemon state loaded once from the sample tree in a temporary
// SQLite installation. The input is read as lines:
//   method / document / query / peer address / header lines ... / empty line / body
// so that seeds stay readable. A header "X-Log: 1" turns logging on; "@T@"
// in the query is the token of a session held on /Editor. Peer 127.0.0.1 is
// trusted and the instance token is kFuzzToken, so the administrative
// commands are reached too. After each input the harness releases what it
// registered and lowers the shutdown flag that "/OVSHUTDOWN" raises.
// A finding: a crash, a leak, a reply the server could not send (status out
// of range, a line break in a header), or an internal error answered 500 for
// a query that can be read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/system/ovInitialization.h"
#include "base/text/ovExceptions.h"
#include "config/ovConfigManager.h"
#include "platform/ovConfigurationSchema.h"
#include "platform/ovDatabase.h"
#include "platform/ovHttpMessage.h"
#include "runtime/ovConsoleTools.h"
#include "runtime/ovNet.h"
#include "service/ovClientManager.h"
#include "service/ovDaemonState.h"
#include "service/ovIdentity.h"
#include "service/ovLDAPManager.h"
#include "service/ovLockObjects.h"
#include "service/ovServiceSettings.h"
#include "service/ovSessionManager.h"

namespace {

// A request with this header runs with every log line formatted. Only some
// do: a line queued for the writer thread outlives its input, and libFuzzer
// then scans for leaks after every such input, which slows it twentyfold.
constexpr std::string_view kLogHeader = "X-Log";
constexpr char kFuzzToken[] = "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";
// "@T@" in the query stands for the token of the session held on /Editor
// (a single-instance object) since start-up; tokens are random otherwise.
constexpr std::string_view kHeldToken = "@T@";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "ovCommandHandler_fuzz: %s\n", what.c_str());
  std::abort();
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    parts.push_back(line.substr(start, tab - start));
  parts.push_back(line.substr(start));
  return parts;
}

struct Harness {
  std::filesystem::path Dir;
  std::unique_ptr<TovConsoleTools> Console;
  std::unique_ptr<TovConfigManager> Config;
  std::unique_ptr<TovLockObjects> Locks;
  std::unique_ptr<TovLDAPManager> Directory;
  TovDaemonState State;

  void Put(const std::string& path, const std::string& name, const std::string& type, const std::string& value) {
    if (!Config->SetConfigValue(ov::Utf8ToString(path), ov::Utf8ToString(name), Variant(ov::Utf8ToString(value)),
                                ov::Utf8ToString(type)))
      Fail("cannot write " + path + " " + name + ": " + ov::StringToUtf8(Config->Message()));
  }

  Harness() {
    char pattern[] = "/tmp/ovCommandHandler_fuzz.XXXXXX";
    if (!::mkdtemp(pattern)) Fail("no temporary folder");
    Dir = pattern;
    const auto root = Dir / "root";
    std::filesystem::create_directories(Dir / "registry");
    for (const char* sub : {"cfg", "log", "sys/pub", "sys/temp", "sys/backup"}) std::filesystem::create_directories(root / sub);
    ::setenv("ORVENREG", (Dir / "registry").c_str(), 1);
    ::setenv("ORVENSYS", root.c_str(), 1);
    ov::InitializeBaseUnits();
    {
      std::ofstream udl(root / "cfg" / "ovsyscfg.udl", std::ios::binary);
      udl << "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
             "Provider=SQLite;Data Source=ovkelsrv.db\r\n";
    }
    std::ofstream(root / "sys" / "pub" / "hello.txt") << "hello";
    {
      ov::platform::DbSettings settings = ov::platform::ParseConnectionString(
          ov::platform::ReadDataLinkFile((root / "cfg" / "ovsyscfg.udl").string()), (root / "cfg").string());
      settings.CreateDatabase = true;
      ov::platform::ApplyConfigurationSchema(*ov::platform::DbConnection::Open(settings));
    }
    Console = std::make_unique<TovConsoleTools>(false);
    Console->InstanceToken = kFuzzToken;
    Console->AsService = true;  // no console lines
    Config = std::make_unique<TovConfigManager>(false, u"", u"ov_configuration");
    Config->RaiseExceptions = true;
    Config->CacheEnabled = true;
    if (!Config->IsConnected()) Fail("not connected: " + ov::StringToUtf8(Config->Message()));

    std::ifstream sample(OV_SOURCE_DIR "/data/sample-tree.tsv", std::ios::binary);
    if (!sample) Fail("cannot read the sample tree");
    for (std::string line; std::getline(sample, line);) {
      if (line.empty() || line[0] == '#') continue;
      const auto parts = SplitTabs(line);
      if (parts.size() != 4) Fail("bad sample line: " + line);
      Put(parts[0], parts[1], parts[2], parts[3]);
      // A refused login waits the role's delay; the fuzzer must not.
      if (parts[0].rfind("/orven/Permissions/Roles/", 0) == 0) Put(parts[0], "LoginDelay", "INT", "0");
    }
    const std::string basics = "/orven/Software/orven kel daemon/Basics";
    Put(basics, "UseTrustedIpList", "BOOLEAN", "True");
    Put(basics, "TrustedIpList", "STRING", "127.0.0.1, ::1");
    // Logged only for inputs that ask (see kLogHeader); none to a file.
    Put(basics, "LogLevel", "BYTE", "0");
    Put(basics, "LogToFile", "BOOLEAN", "False");

    Locks = std::make_unique<TovLockObjects>();
    Directory = std::make_unique<TovLDAPManager>(Console.get());
    State.ConsoleTools = Console.get();
    State.ConfigManager = Config.get();
    State.LockObjects = Locks.get();
    State.LDAPManager = Directory.get();
    LoadServiceConfiguration(State);
    if (!LoadPermissionObjects(State) || !LoadRoles(State) || !LoadUsers(State)) Fail("cannot load the sample tree");
    Hold();
  }

  // Every input starts from the same state: the sessions it registered are
  // released and its locks dropped. Anything it leaves behind would also make
  // libFuzzer scan for leaks after it.
  void Reset() {
    std::vector<std::pair<String, String>> active;
    bool held = false;
    {
      TovReadLock lock(State.Model.DataLock);
      for (const TovPermissionObject& object : State.Model.PermissionObjects)
        for (const TovSession& s : object.Sessions) {
          if (s.Active && s.Token != HeldToken) active.emplace_back(object.Key, s.Token);
          held = held || (s.Active && s.Token == HeldToken);
        }
    }
    for (const auto& [key, token] : active) {
      String message;
      if (!ReleaseSession(State, key, u"", token, message))
        Fail("cannot release " + ov::StringToUtf8(token) + ": " + ov::StringToUtf8(message));
    }
    Locks->CheckTimeOuts(0);
    if (!held) Hold();
  }

  void Hold() {
    String message;
    HeldToken.clear();
    if (!RegisterSession(State, u"/Editor", u"admin", u"console", u"127.0.0.1", HeldToken, message))
      Fail("cannot register the held session: " + ov::StringToUtf8(message));
  }

  String HeldToken;
};

Harness* TheHarnessPointer = nullptr;

// Made once; freed at exit before the process-wide objects made before it,
// so that the log writer thread has ended when they go.
Harness& TheHarness() {
  if (!TheHarnessPointer) {
    TheHarnessPointer = new Harness();
    std::atexit([] {
      const std::filesystem::path dir = TheHarnessPointer->Dir;
      delete TheHarnessPointer;
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
  }
  return *TheHarnessPointer;
}

// The next line of Input (without its LF and a CR before it); empty at the end.
std::string NextLine(std::string_view& input) {
  const std::size_t end = input.find('\n');
  std::string line(input.substr(0, end));
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool QueryIsReadable(const std::string& query) {
  try {
    TovEncoding encoding = ovENC_None;
    TovNet::ParseUrlParams(query, encoding);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void CheckHeaderText(std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos) Fail("line break in a reply header");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheHarness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = TheHarness();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ov::http::Request request;
  request.Method = NextLine(input);
  request.Document = NextLine(input);
  request.Uri = request.Document;
  request.Query = NextLine(input);
  for (std::size_t at; (at = request.Query.find(kHeldToken)) != std::string::npos;)
    request.Query.replace(at, kHeldToken.size(), ov::StringToUtf8(h.HeldToken));
  request.PeerAddress = NextLine(input);
  request.PeerPort = 50000;
  request.LocalPort = 4410;
  request.Version = "HTTP/1.1";
  for (std::string line = NextLine(input); !line.empty(); line = NextLine(input)) {
    const std::size_t colon = line.find(':');
    request.Headers.emplace_back(line.substr(0, colon),
                                 colon == std::string::npos ? std::string() : line.substr(colon + 1));
  }
  request.Body = std::string(input);

  h.Console->LogLevel = request.Header(kLogHeader).empty() ? 0 : 5;
  ov::http::Reply reply;
  HttpServerCommandGet(h.State, request, reply);
  (void)CommandRunsInline(request);

  if (reply.Status < 100 || reply.Status > 599) Fail("status " + std::to_string(reply.Status));
  // A damaged encrypted query ("encoding=..."&"data=...") cannot be read at
  // all and is answered 500 with its reason; every other 500 is a fault.
  if (reply.Status == 500 && QueryIsReadable(request.Query)) Fail("internal error: " + reply.Body);
  CheckHeaderText(reply.Reason);
  CheckHeaderText(reply.ContentType);
  CheckHeaderText(reply.ContentEncoding);
  for (const auto& [name, value] : reply.Headers) {
    CheckHeaderText(name);
    CheckHeaderText(value);
  }
  // "/OVSHUTDOWN" only raises the flag; the harness lowers it again so that
  // the next input still sees a running daemon.
  h.State.ShutdownRequested = false;
  h.State.RefreshRequested = false;
  h.Reset();
  return 0;
}
