// ovkelsrv-setup: prepares an installation root for the daemon and, on
// request, loads configuration values into its tree. See Usage below.
// A load file holds one value per line, tab-separated:
//   <node path> <TAB> <value name> <TAB> <type word> <TAB> <value>
// Blank lines and lines starting with "#" are skipped.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/system/ovInitialization.h"
#include "base/system/ovOrven.h"
#include "base/text/ovExceptions.h"
#include "config/ovConfigManager.h"
#include "platform/ovConfigurationSchema.h"
#include "platform/ovDatabase.h"

namespace {

constexpr char kUsage[] =
    "usage: ovkelsrv-setup [--root=<folder>] [--load=<file>]\n"
    "       ovkelsrv-setup --help\n"
    "\n"
    "Prepares the daemon's installation root: the folders cfg/, log/, sys/pub/,\n"
    "sys/temp/ and sys/backup/; cfg/ovsyscfg.udl for an embedded SQLite database\n"
    "cfg/ovkelsrv.db (an existing file is kept); the configuration table in the\n"
    "database the file names; the status page's style sheet\n"
    "sys/pub/ovquentarsrv.css (an existing file is kept).\n"
    "\n"
    "  --root=<folder>  the installation root; default: the registry value \"Path\",\n"
    "                   else ORVENSYS, else the folder of this program\n"
    "  --load=<file>    then load tree values from File, one a line: node path,\n"
    "                   value name, type word, value, separated by tabs\n"
    "  --help           print this text and do nothing else\n"
    "\n"
    "Exit code 0 on success, 1 when the work fails, 2 on a wrong command line.\n";

// The status page links it; plain and small, for the page's four elements.
constexpr char kStyleSheet[] =
    "body { margin: 0; font-family: sans-serif; background: #f4f5f7; color: #222; }\n"
    "#splashbox { padding: 2.5em 2em 1.5em; background: #1f3a5f; color: #fff; }\n"
    "#splashcontent { font-size: 2em; letter-spacing: 0.05em; }\n"
    "#infobox { padding: 1.5em 2em; }\n"
    ".splashinfotext { line-height: 1.6; }\n";

struct Options {
  std::string Root, Load;
  bool Help = false;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every argument must be a known switch with a value, each at most once.
Options ParseArgs(int argc, char** argv) {
  Options options;
  bool root = false, load = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto take = [&](const char* prefix, std::string& value, bool& seen) {
      if (arg.rfind(prefix, 0) != 0) return false;
      if (seen) throw UsageError(std::string(prefix) + " given twice");
      value = arg.substr(std::string(prefix).size());
      if (value.empty()) throw UsageError(std::string(prefix) + " needs a value");
      seen = true;
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      options.Help = true;
    } else if (!take("--root=", options.Root, root) && !take("--load=", options.Load, load)) {
      throw UsageError("unknown argument " + arg);
    }
  }
  return options;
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

void WriteNewFile(const std::filesystem::path& file, const std::string& text) {
  if (std::filesystem::exists(file)) return;
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

int Run(const Options& options) {
  ov::InitializeBaseUnits();
  if (!options.Root.empty()) {
    std::filesystem::create_directories(options.Root);
    ::setenv("ORVENSYS", std::filesystem::absolute(options.Root).c_str(), 1);
  }
  const std::filesystem::path root = ov::StringToUtf8(TovOrven::GetSysPath());
  for (const char* sub : {"cfg", "log", "sys/pub", "sys/temp", "sys/backup"}) std::filesystem::create_directories(root / sub);
  const auto udl = root / "cfg" / "ovsyscfg.udl";
  WriteNewFile(udl, "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                    "Provider=SQLite;Data Source=ovkelsrv.db\r\n");
  WriteNewFile(root / "sys" / "pub" / "ovquentarsrv.css", kStyleSheet);
  const auto settings = ov::platform::ParseConnectionString(ov::platform::ReadDataLinkFile(udl.string()),
                                                            (root / "cfg").string());
  auto connection = ov::platform::DbConnection::Open(settings);
  ov::platform::ApplyConfigurationSchema(*connection);
  std::printf("installation root %s ready (%s)\n", root.c_str(), ov::platform::DbEngineName(connection->Engine()));
  connection.reset();
  if (!options.Load.empty()) return Load(options.Load);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = ParseArgs(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "ovkelsrv-setup: %s\n\n%s", e.what(), kUsage);
    return 2;
  }
  if (options.Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  try {
    return Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ovkelsrv-setup: %s\n", e.what());
    return 1;
  }
}
