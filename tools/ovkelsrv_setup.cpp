// ovkelsrv-setup: prepares an installation root for the daemon and, on
// request, loads configuration values into its tree. See Usage below.
// A load file holds one value per line, tab-separated:
//   <node path> <TAB> <value name> <TAB> <type word> <TAB> <value>
// Blank lines and lines starting with "#" are skipped, and so is a
// byte-order mark at the start of the file. Every line is checked
// before anything is written, and the file is loaded in one transaction: a
// refused file leaves the tree as it was.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/system/ovInitialization.h"
#include "base/system/ovOrven.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovText.h"
#include "base/text/ovVariantTypes.h"
#include "config/ovConfigManager.h"
#include "platform/ovConfigurationSchema.h"
#include "platform/ovDatabase.h"
#include "platform/ovFileSystem.h"
#include "platform/ovRootRun.h"

namespace {

constexpr char kUsage[] =
    "usage: ovkelsrv-setup [--root=<folder>] [--new-database] [--load=<file>]\n"
    "       ovkelsrv-setup --help\n"
    "\n"
    "Prepares the daemon's installation root: the folders cfg/, log/, sys/pub/,\n"
    "sys/temp/ and sys/backup/; cfg/ovsyscfg.udl for an embedded SQLite database\n"
    "cfg/ovkelsrv.db (an existing file is kept); the configuration table in the\n"
    "database the file names; the status page's style sheet\n"
    "sys/pub/ovquentarsrv.css (an existing file is kept). A SQLite database file\n"
    "is made for a new root (one without cfg/ovsyscfg.udl) only, or when asked:\n"
    "one that went missing from a root in use is not replaced by an empty one.\n"
    "\n"
    "  --root=<folder>  the installation root; default: the registry value \"Path\",\n"
    "                   else ORVENSYS, else the folder of this program\n"
    "  --new-database   make the SQLite database file that cfg/ovsyscfg.udl names,\n"
    "                   empty, when it is missing\n"
    "  --load=<file>    then load tree values from File, one a line: node path,\n"
    "                   value name, type word, value, separated by tabs; every\n"
    "                   line is checked first, and the file loads whole or not\n"
    "                   at all\n"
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
  bool NewDatabase = false;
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
    } else if (arg == "--new-database") {
      options.NewDatabase = true;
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

// --- Checking a load file ----------------------------------------------------------

// The type words a value can be loaded as, for the messages.
constexpr char kLoadableWords[] =
    "STRING, UCS2STR, UCS4STR, BOOLEAN, SHORTINT, BYTE, SMALLINT, WORD, INT, LONGWORD, INT64, SINGLE, DOUBLE, "
    "CURRENCY, DATE, TIME, BINARY";

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal integer in [Low, High], as the tree's integers are written.
bool IsInteger(const std::string& text, std::int64_t low, std::int64_t high) {
  const std::string_view digits = std::string_view(text).substr(!text.empty() && text[0] == '-' ? 1 : 0);
  if (!AllDigits(digits)) return false;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// A decimal number with ".", finite and at most Limit.
bool IsReal(const std::string& text, double limit) {
  static const std::regex number("-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?");
  if (!std::regex_match(text, number)) return false;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value) && std::fabs(value) <= limit;
}

// "yyyy-mm-dd", "hh:nn:ss" or both with a blank between: the forms the tree
// stores dates and times in.
bool IsDateTime(const std::string& text) {
  static const std::regex form("(([0-9]{4})-([0-9]{2})-([0-9]{2}))?( ?)(([0-9]{2}):([0-9]{2}):([0-9]{2}))?");
  std::smatch m;
  if (text.empty() || !std::regex_match(text, m, form)) return false;
  const bool date = m[1].matched, time = m[6].matched;
  if (m[5].length() != (date && time ? 1 : 0)) return false;
  if (date) {
    const int y = std::stoi(m[2]), mo = std::stoi(m[3]), d = std::stoi(m[4]);
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > days[mo - 1]) return false;
  }
  return !time || (std::stoi(m[7]) < 24 && std::stoi(m[8]) < 60 && std::stoi(m[9]) < 60);
}

bool IsBase64(const std::string& text) {
  static const std::regex base64("([A-Za-z0-9+/]{4})*([A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?");
  return std::regex_match(text, base64);
}

// What is wrong with a value of the type word Word, or nothing: the daemon
// must read back what the line says (a boolean "Ture" would read as false).
std::optional<std::string> CheckValue(const std::string& word, const std::string& value) {
  const std::string quoted = "\"" + value + "\"";
  const String upper = UpperCaseStr(ov::ToolboxTrim(ov::Utf8ToString(word)));
  if (upper == u"BINARY") {
    if (IsBase64(value)) return std::nullopt;
    return "the value " + quoted + " is no Base64 text, as BINARY needs";
  }
  constexpr TVarType kNone = 0xFFFF;
  const TVarType type = TovTypes::GetVarTypeFromStr(upper, kNone);
  // What the daemon will read back.
  const Variant read = TovTypes::StrToVarExt(ov::Utf8ToString(value), upper);
  const auto integer = [&](std::int64_t low, std::int64_t high) {
    return IsInteger(value, low, high) && TovTypes::VarToInt64(read) == std::stoll(value);
  };
  const auto real = [&](double limit) { return IsReal(value, limit) && TovTypes::VarToFloat(read) == std::stod(value); };
  const auto refused = [&](const char* what) {
    return std::optional<std::string>("the value " + quoted + " is no " + word + " (" + what + ")");
  };
  switch (type) {
    case 8:
    case 256:
    case 258:  // the string types
      return std::nullopt;
    case 11:
      if (ov::AsciiUpperCase(value) == "TRUE" || ov::AsciiUpperCase(value) == "FALSE") return std::nullopt;
      return refused("True or False");
    case 16:
      return integer(INT8_MIN, INT8_MAX) ? std::nullopt : refused("-128 to 127");
    case 17:
      return integer(0, UINT8_MAX) ? std::nullopt : refused("0 to 255");
    case 2:
      return integer(INT16_MIN, INT16_MAX) ? std::nullopt : refused("-32768 to 32767");
    case 18:
      return integer(0, UINT16_MAX) ? std::nullopt : refused("0 to 65535");
    case 3:
      return integer(INT32_MIN, INT32_MAX) ? std::nullopt : refused("a 32-bit integer");
    case 19:
      return integer(0, UINT32_MAX) ? std::nullopt : refused("0 to 4294967295");
    case 20:
      return integer(INT64_MIN, INT64_MAX) ? std::nullopt : refused("a 64-bit integer");
    case 4:
      return real(std::numeric_limits<float>::max()) ? std::nullopt : refused("a number such as -1.5");
    case 5:
      return real(std::numeric_limits<double>::max()) ? std::nullopt : refused("a number such as -1.5");
    case 6:
      return real(922337203685477.5807) ? std::nullopt : refused("a number such as -1.5");
    case 7:
      return IsDateTime(value) && TovTypes::VarToStrExt(read) == ov::Utf8ToString(value)
                 ? std::nullopt
                 : refused("yyyy-mm-dd, hh:nn:ss or yyyy-mm-dd hh:nn:ss");
    default:
      return "unknown type word \"" + word + "\" (a value is loaded as one of " + kLoadableWords + ")";
  }
}

// What is wrong with a node path: the root holds no values, and an empty
// name on the way would be made a node "Unnamed".
std::optional<std::string> CheckPath(const String& path) {
  // Another first character would make a node at the top named after it.
  if (!ov::KeyTrim(path).starts_with(u'/'))
    return "the node path \"" + ov::StringToUtf8(path) + "\" does not begin with \"/\"";
  const String prepared = TovConfigManager::PrepareKey(path);
  if (prepared.empty()) return "the root of the tree holds no values; give a node path such as /orven/Node";
  std::size_t from = 0;
  for (std::size_t slash = prepared.find(u'/'); slash != String::npos; slash = prepared.find(u'/', from)) {
    if (ov::KeyTrim(TovConfigManager::DecodeKeyPart(StringView(prepared).substr(from, slash - from))).empty())
      return "the node path \"" + ov::StringToUtf8(path) + "\" has an empty name in it";
    from = slash + 1;
  }
  return std::nullopt;
}

// One value of the file, checked.
struct LoadLine {
  int Number = 0;
  String Path, Name, Word, Value;
};

// The bytes of the regular file File, read as the process may; raises
// naming the file (and User, who read it, when given) when it cannot.
std::string ReadWhole(const std::string& file, const std::string& user) {
  ov::platform::FileHandle in =
      ov::platform::FileHandle::Open(file, ov::platform::FileAccess::Read, ov::platform::FileLock::None,
                                     ov::platform::FileDisposition::OpenExisting);
  std::string bytes;
  char buffer[65536];
  for (std::size_t n = 0; in.IsOpen() && (n = in.Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  if (in.IsOpen() && in.Error() == 0) return bytes;
  // A FIFO or a device is refused before anything waits for it.
  const std::string why = in.Error() == EINVAL ? "no regular file" : std::strerror(in.Error());
  throw std::runtime_error("cannot read " + file + (user.empty() ? "" : " as " + user) + ": " + why);
}

// Every line of File, read before as Bytes, each checked: what is wrong is
// printed as "<file>:<line>: <what>", and a file with any such line raises
// before anything is written.
std::vector<LoadLine> ReadLoadFile(const std::string& file, const std::string& bytes) {
  // The byte-order mark an editor may save is no part of the first path.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::istringstream in(bytes.starts_with(kByteOrderMark) ? bytes.substr(kByteOrderMark.size()) : bytes);
  constexpr int kShown = 50;
  std::vector<LoadLine> lines;
  std::string line;
  int number = 0, refused = 0;
  const auto refuse = [&](const std::string& what) {
    if (++refused <= kShown) std::fprintf(stderr, "ovkelsrv-setup: %s:%d: %s\n", file.c_str(), number, what.c_str());
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.find('\r') != std::string::npos) {
      refuse("the line holds a carriage return before its end: save the file with LF or CR LF line ends");
      continue;
    }
    // Read otherwise, a broken byte would be stored as U+FFFD.
    if (ov::StringToUtf8(ov::Utf8ToString(line)) != line) {
      refuse("the line is not UTF-8 text");
      continue;
    }
    const auto parts = SplitTabs(line);
    if (parts.size() != 4) {
      refuse("expected 4 tab-separated fields (node path, value name, type word, value)");
      continue;
    }
    LoadLine entry{number, ov::Utf8ToString(parts[0]), ov::Utf8ToString(parts[1]), ov::Utf8ToString(parts[2]),
                   ov::Utf8ToString(parts[3])};
    if (const auto what = CheckPath(entry.Path)) {
      refuse(*what);
    } else if (ov::KeyTrim(entry.Name).empty()) {
      refuse("the value name is empty");
    } else if (const auto wrong = CheckValue(parts[2], parts[3])) {
      refuse(*wrong);
    } else {
      lines.push_back(std::move(entry));
    }
  }
  if (refused > kShown) std::fprintf(stderr, "ovkelsrv-setup: %s: %d more lines refused\n", file.c_str(), refused - kShown);
  if (refused > 0)
    throw std::runtime_error(file + ": " + std::to_string(refused) + (refused == 1 ? " line" : " lines") +
                             " refused, nothing loaded");
  return lines;
}

int Load(const std::string& file, const std::string& bytes) {
  const std::vector<LoadLine> lines = ReadLoadFile(file, bytes);
  TovConfigManager config(false, u"", u"ov_configuration");
  if (!config.IsConnected()) throw std::runtime_error("not connected to database (" + ov::StringToUtf8(config.Message()) + ")");
  // Inside the load's transaction the key cache keeps nothing it learns, and
  // each line's lookup would resolve the class nodes anew: two thirds of
  // the statements of a large load.
  config.CacheEnabled = false;
  // One transaction: a line the database refuses leaves nothing of the file.
  const LoadLine* failed = nullptr;
  const bool loaded = config.RunInTransaction([&] {
    for (const LoadLine& l : lines) {
      if (config.SetConfigValue(l.Path, l.Name, Variant(l.Value), l.Word)) continue;
      failed = &l;
      return false;
    }
    return true;
  });
  if (!loaded)
    throw std::runtime_error(file + (failed ? ":" + std::to_string(failed->Number) : std::string()) + ": " +
                             ov::StringToUtf8(config.Message()) + "; nothing loaded");
  std::printf("%zu values loaded from %s\n", lines.size(), file.c_str());
  return 0;
}

// A file of the user's is kept; a new one gets Mode when given.
void WriteNewFile(const std::filesystem::path& file, const std::string& text,
                  std::optional<unsigned> mode = std::nullopt) {
  if (std::filesystem::exists(file)) return;
  if (!ov::platform::ReplaceFileContents(file.string(), text, mode))
    throw std::runtime_error("cannot write " + file.string());
}

int Run(const Options& options) {
  ov::InitializeBaseUnits();
  ov::platform::WithholdWriteFromOthers();
  // Read while a run as root may still read it all (the installation's
  // owner, whom it becomes next, may not) - but only a file that no one else
  // could have led it to.
  std::optional<std::string> load;
  std::string notAsRoot;
  if (!options.Load.empty() && ::geteuid() == 0) load = ov::platform::ReadRootsFile(options.Load, notAsRoot);
  // The root on the command line wins over the registry's "Path".
  const std::string named = ov::StringToUtf8(ov::TakeInstallationRoot(
      options.Root.empty() ? String() : ov::Utf8ToString(std::filesystem::absolute(options.Root).string())));
  const ov::platform::RootRun run = ov::BecomeInstallationOwner();
  const std::string uid = "uid " + std::to_string(run.Uid);
  const std::string user = run.UserName.empty() ? uid : run.UserName + " (" + uid + ")";
  if (run.Switched) {
    std::printf("running as %s, the owner of %s\n", user.c_str(), run.Decider.c_str());
    std::fflush(stdout);  // before any error that follows
  }
  const std::string registered = ov::StringToUtf8(ov::RegistryInstallationRoot());
  if (!options.Root.empty() && !registered.empty() && registered != named)
    std::fprintf(stderr,
                 "ovkelsrv-setup: note: the registry value \"Path\" names %s, where the daemon runs while it is "
                 "set, not %s\n",
                 registered.c_str(), named.c_str());
  if (!options.Load.empty() && !load) {
    if (::geteuid() == 0)
      throw std::runtime_error("cannot read " + options.Load + " as root: " + notAsRoot +
                               " (give a file of root's on a path that only root may change, or run as the "
                               "installation's owner)");
    load = ReadWhole(options.Load, run.Switched ? user : std::string());
  }
  const std::filesystem::path root = ov::StringToUtf8(TovOrven::GetSysPath());
  std::filesystem::create_directories(root);
  for (const char* sub : {"sys", "sys/pub", "sys/temp"})
    if (!ov::platform::MakeFolder((root / sub).string()) && !ov::platform::IsFolder((root / sub).string()))
      throw std::runtime_error("cannot make the folder " + (root / sub).string());
  // Password digests, session tokens, callers' addresses and tree backups:
  // for the daemon's owner and group only.
  for (const char* sub : {"cfg", "log", "sys/backup"})
    if (!ov::platform::MakeFolders((root / sub).string(), ov::platform::kPrivateFolderMode))
      throw std::runtime_error("cannot make the folder " + (root / sub).string());
  const auto udl = root / "cfg" / "ovsyscfg.udl";
  const bool newRoot = !std::filesystem::exists(udl);
  WriteNewFile(udl,
               "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
               "Provider=SQLite;Data Source=ovkelsrv.db\r\n",
               ov::platform::kPrivateFileMode);
  WriteNewFile(root / "sys" / "pub" / "ovquentarsrv.css", kStyleSheet);
  auto settings = ov::platform::ParseConnectionString(ov::platform::ReadDataLinkFile(udl.string()),
                                                      (root / "cfg").string());
  // The daemon runs this before each start: a database deleted from a root
  // in use must not come back empty, with every user and session gone.
  settings.CreateDatabase = newRoot || options.NewDatabase;
  std::unique_ptr<ov::platform::DbConnection> connection;
  try {
    connection = ov::platform::DbConnection::Open(settings);
  } catch (const ov::platform::DbError& e) {
    if (settings.Engine != ov::platform::DbEngine::SQLite ||
        ov::platform::GetEntryInfo(settings.DataSource).Kind != ov::platform::EntryKind::Missing)
      throw;
    throw std::runtime_error(std::string(e.what()) +
                             " (put it back from a backup, or make a new, empty one with --new-database)");
  }
  ov::platform::ApplyConfigurationSchema(*connection);
  std::printf("installation root %s ready (%s)\n", named.c_str(), ov::platform::DbEngineName(connection->Engine()));
  connection.reset();
  if (load) return Load(options.Load, *load);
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
