// ovkelsrv-setup: prepares an installation root for the daemon and, on
// request, loads configuration values into its tree.
//
//   ovkelsrv-setup [--root=<folder>] [--load=<file>]
//
// The root defaults to what the daemon itself uses (registry value "Path",
// else ORVENSYS, else the program's folder). Missing folders are created, a
// missing cfg/ovsyscfg.udl is written for an embedded SQLite database
// "cfg/ovkelsrv.db", and the configuration table is created when missing.
// A load file holds one value per line, tab-separated:
//   <node path> <TAB> <value name> <TAB> <type word> <TAB> <value>
// Blank lines and lines starting with "#" are skipped. Exit code 0 on
// success, 1 with the reason on standard error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/system/ovInitialization.h"
#include "base/system/ovOrven.h"
#include "base/text/ovExceptions.h"
#include "config/ovConfigManager.h"
#include "platform/ovConfigurationSchema.h"
#include "platform/ovDatabase.h"

namespace {

std::string Arg(int argc, char** argv, const std::string& name) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind(prefix, 0) == 0) return std::string(argv[i]).substr(prefix.size());
  return {};
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return parts;
}

int Load(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  TovConfigManager config(false, u"", u"ov_configuration");
  config.RaiseExceptions = true;
  if (!config.IsConnected()) throw std::runtime_error("not connected to database (" + ov::StringToUtf8(config.Message()) + ")");
  std::string line;
  int lineNo = 0, values = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto parts = SplitTabs(line);
    if (parts.size() != 4) throw std::runtime_error(file + ":" + std::to_string(lineNo) + ": expected 4 tab-separated fields");
    const String path = ov::Utf8ToString(parts[0]);
    const String name = ov::Utf8ToString(parts[1]);
    if (!config.SetConfigValue(path, name, Variant(ov::Utf8ToString(parts[3])), ov::Utf8ToString(parts[2])))
      throw std::runtime_error(file + ":" + std::to_string(lineNo) + ": " + ov::StringToUtf8(config.Message()));
    ++values;
  }
  std::printf("%d values loaded from %s\n", values, file.c_str());
  return 0;
}

int Run(int argc, char** argv) {
  ov::InitializeBaseUnits();
  if (const std::string root = Arg(argc, argv, "root"); !root.empty()) {
    std::filesystem::create_directories(root);
    ::setenv("ORVENSYS", std::filesystem::absolute(root).c_str(), 1);
  }
  const std::filesystem::path root = ov::StringToUtf8(TovOrven::GetSysPath());
  for (const char* sub : {"cfg", "log", "sys/pub", "sys/temp", "sys/backup"}) std::filesystem::create_directories(root / sub);
  const auto udl = root / "cfg" / "ovsyscfg.udl";
  if (!std::filesystem::exists(udl)) {
    std::ofstream out(udl, std::ios::binary);
    out << "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
           "Provider=SQLite;Data Source=ovkelsrv.db\r\n";
    if (!out) throw std::runtime_error("cannot write " + udl.string());
  }
  const auto settings = ov::platform::ParseConnectionString(ov::platform::ReadDataLinkFile(udl.string()),
                                                            (root / "cfg").string());
  auto connection = ov::platform::DbConnection::Open(settings);
  ov::platform::ApplyConfigurationSchema(*connection);
  std::printf("installation root %s ready (%s)\n", root.c_str(), ov::platform::DbEngineName(connection->Engine()));
  connection.reset();
  if (const std::string file = Arg(argc, argv, "load"); !file.empty()) return Load(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ovkelsrv-setup: %s\n", e.what());
    return 1;
  }
}
