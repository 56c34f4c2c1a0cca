/*
 * Finds the installation root and builds on it the folder paths, registry switches, program
 * identity and database settings the programs ask for. The root comes from the pinned value, the
 * registry, the ORVENSYS variable or the executable's folder, in that order. Most folder paths are
 * put together from it anew at each call, so pinning another root moves them all at once. The
 * pinned root is a plain global without a lock: set it before other threads ask for paths. The
 * executable's name and version information are read once and shared by the identity methods,
 * which hand them to rules that work on their arguments alone.
 */
#include "base/system/ovOrven.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <exception>
#include <string>

#include "base/system/ovADO.h"
#include "base/system/ovFiles.h"
#include "base/system/ovRegistry.h"
#include "base/system/ovSQL.h"
#include "base/system/ovStartParams.h"
#include "base/system/ovTools.h"
#include "base/system/ovToolsEvo2.h"
#include "base/system/ovVersionTools.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "base/text/ovVariant.h"
#include "base/text/ovVariantTypes.h"
#include "platform/ovDatabase.h"
#include "platform/ovFileSystem.h"
#include "platform/ovRegistryStore.h"

namespace {

constexpr StringView kSystemKey = u"SOFTWARE\\orven\\System\\";
constexpr StringView kSoltanKey = u"SOFTWARE\\orven\\SOLTAN\\";
constexpr StringView kDataLinkFile = u"ovsyscfg.udl";
constexpr StringView kCentralServer = u"ovquentarsrv.exe";
constexpr StringView kStyleFile = u"ovStyle.xml";
// The identity rules treat a version field holding this text as not filled in and use their
// fallback instead.
constexpr StringView kPlaceholder = u"############################";
constexpr StringView kDefaultCopyright = u"Copyright (C) orven. All rights reserved.";

bool Contains(StringView text, StringView part) { return text.find(part) != StringView::npos; }
// substr stops at the end of the text, so a text shorter than the prefix compares unequal instead
// of throwing.
bool StartsWith(StringView text, StringView prefix) { return text.substr(0, prefix.size()) == prefix; }
bool IsBlank(StringView text) { return ov::ToolboxTrim(text).empty(); }

Variant MachineValue(StringView name, const Variant& fallback) {
  return TovRegistry::GetValue(HKEY_LOCAL_MACHINE, kSystemKey, name, fallback, false);
}

// The machine's value is the fallback of the user's, so a user's own value wins.
Variant MachineThenUserValue(StringView name, const Variant& fallback) {
  return TovRegistry::GetValue(HKEY_CURRENT_USER, kSystemKey, name, MachineValue(name, fallback), false);
}

// A registry flag: a number or boolean by its value, a text by the yes-words,
// so that a stored "no" or "off" is false instead of a conversion error.
bool FlagOf(const Variant& value) {
  const TVarType type = value.VarType();
  if (type == varBoolean) return value.AsBoolean();
  // Any number but zero is true, so 2 and -1 count as set.
  if (ov::IsIntegerVarType(type)) return value.AsInt64() != 0;
  return IsYesWord(ov::StringToAnsi(value.AsString()));
}

// A missing value arrives as the boolean false and takes the first branch of FlagOf.
bool MachineFlag(StringView name) { return FlagOf(MachineValue(name, Variant(false))); }

bool MachineThenUserFlag(StringView name) {
  // The machine's value is reduced to a boolean first and then serves as the user's default. A
  // machine "yes" with no user value gives true; a user's "no" turns it off again.
  const bool machine = FlagOf(MachineValue(name, Variant(false)));
  return FlagOf(TovRegistry::GetValue(HKEY_CURRENT_USER, kSystemKey, name, Variant(machine), false));
}

// A root as stored may come from a Windows peer: its "\" are folder separators.
String NormalisedFolder(StringView path) {
  // An empty path has to stay empty here, because GetSysPath takes that as the sign to try its
  // next source. The separators are turned last, so one at the very end is covered too:
  // "\srv\orven\" becomes "/srv/orven/".
  String folder = TovFiles::CheckPathExt(path);
  std::replace(folder.begin(), folder.end(), u'\\', u'/');
  return folder;
}

// The running program's file and version information: facts that cannot
// change while it runs, read once (the status page asks on every request).
struct TOwnProgram {
  String File;
  // Empty when the file information could not be read; the identity rules then answer with their
  // "unknown" texts.
  std::optional<TovFileInfo> Info;
};

const TOwnProgram& OwnProgram() {
  // The language runs this initialiser once, even with several threads calling. A failed
  // GetFileInfo is kept as well: Info then stays empty until the program ends.
  static const TOwnProgram own = [] {
    TOwnProgram program{TovTools::GetModuleFileName(), std::nullopt};
    TovFileInfo info;
    if (TovTools::GetFileInfo(program.File, info)) program.Info = info;
    return program;
  }();
  return own;
}

const String& ModuleFileName() { return OwnProgram().File; }
// Callers append file names directly, so the result has to end with a separator.
String ExecutableFolder() { return ov::FolderPart(ModuleFileName()); }

// The relative part must not begin with "/", since the root already ends with one: "/srv/orven/"
// and "cfg/" give "/srv/orven/cfg/". The root is looked up at each call, so keep no result across
// a change of root.
String Below(StringView relative) { return TovOrven::GetSysPath() + String(relative); }

// SetInstallationRoot's root, ending with "/"; empty: none.
String gPinnedRoot;

// The folder the process started in, for a relative ORVENSYS; empty when it
// could not be named.
const std::string gStartFolder = [] {
  // Runs during static initialisation, so a later change of the current folder does not alter what
  // a relative ORVENSYS means.
  char folder[PATH_MAX];
  return ::getcwd(folder, sizeof folder) != nullptr ? std::string(folder) : std::string();
}();

// Whether Folder holds a regular file of the program Name, compared by base
// name ignoring case ("ovquentarsrv" and "OVQUENTARSRV.EXE" both count).
bool ProgramFileExists(StringView folder, StringView name) {
  // Both sides are upper-cased because the file system may tell "A" from "a" while the program
  // names do not.
  const String wanted = UpperCaseStr(ov::ProgramBaseName(name));
  for (const ov::SearchEntry& entry : ov::FindEntries(String(folder) + u"*", 0)) {
    if (UpperCaseStr(ov::ProgramBaseName(entry.Name)) == wanted) return true;
  }
  return false;
}

const std::optional<TovFileInfo>& OwnVersionInfo() { return OwnProgram().Info; }

String MessageOf(const std::exception& e) {
  // The toolbox's own exceptions carry their text as a String; for others what() is read as UTF-8.
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
  return ov::Utf8ToString(e.what());
}

// Opens Connection. SQLite would create a missing database file, so a file
// that is not there fails as a missing database does on a server.
void OpenExistingDatabase(TADOConnection& connection) {
  try {
    const ov::platform::DbSettings settings = ov::platform::ParseConnectionString(
        ov::StringToUtf8(connection.ConnectionString()), ov::StringToUtf8(TovOrven::GetConfigPath()));
    if (settings.Engine == ov::platform::DbEngine::SQLite &&
        ov::platform::GetEntryInfo(settings.DataSource).Kind == ov::platform::EntryKind::Missing)
      throw EDatabaseError(u"the SQLite database " + ov::Utf8ToString(settings.DataSource) + u" does not exist");
  } catch (const ov::platform::DbError&) {
    // Open reports what is wrong with the connection string.
  }
  connection.Open();
}

// Text must be upper case, because GetDatabaseType upper-cases the name before it compares.
struct DatabaseTypeName {
  StringView Text;
  TovDatabaseType Type;
};

// Matched as prefixes, so "MSSQL2016" finds the MSSQL row. No text here begins with another row's
// text, which keeps the order of rows free; a new row that breaks this must stand before the
// shorter one.
constexpr std::array<DatabaseTypeName, 8> kCommonTypes{{
    {u"Q9", ovDBT_Q9},
    {u"MSSQL", ovDBT_MSSQL},
    {u"MYSQL", ovDBT_MySQL},
    {u"ORACLE", ovDBT_Oracle},
    {u"DB2", ovDBT_DB2},
    {u"INFORMIX", ovDBT_Informix},
    {u"SQLITE", ovDBT_SQLite},
    {u"POSTGRESQL", ovDBT_PostgreSQL},
}};

// Matched as whole names, so a version without a row of its own gives the caller's default, not
// plain MSSQL.
constexpr std::array<DatabaseTypeName, 14> kExactTypes{{
    {u"Q9", ovDBT_Q9},
    {u"MSSQL2000", ovDBT_MSSQL2000},
    {u"MSSQL2005", ovDBT_MSSQL2005},
    {u"MSSQL2008", ovDBT_MSSQL2008},
    {u"MSSQL2012", ovDBT_MSSQL2012},
    {u"MSSQL2014", ovDBT_MSSQL2014},
    {u"MSSQL2016", ovDBT_MSSQL2016},
    {u"MSSQL", ovDBT_MSSQL},
    {u"MYSQL", ovDBT_MySQL},
    {u"ORACLE", ovDBT_Oracle},
    {u"DB2", ovDBT_DB2},
    {u"INFORMIX", ovDBT_Informix},
    {u"SQLITE", ovDBT_SQLite},
    {u"POSTGRESQL", ovDBT_PostgreSQL},
}};

// The suite's server kinds 0 to 17 by ordinal.
constexpr std::array<int, 18> kServicePorts{4410, 4411, 4412, 4413, 4414, 4415, 4416, 4417, 4418,
                                            4419, 4420, 4421, 4422, 4423, 4040, 4425, 4426, 4427};

// File is compared by base name ignoring case, so its ".exe" does not matter.
struct ProgramName {
  StringView File;
  StringView Name;
};
constexpr std::array<ProgramName, 2> kProgramNames{{
    {u"ovkelsrv.exe", u"ORVEN KEL DAEMON"},
    {u"ovquentarsrv.exe", u"ORVEN QUENTAR DAEMON"},
}};

// The index is the priority number, 0 for "Idle" up to 6 for "Timecritical", in both directions. A
// name must not contain a blank, because GetPriorityFromStr cuts its input at the first one.
constexpr std::array<const char*, 7> kPriorityNames{"Idle",   "Lowest",  "Lower",       "Normal",
                                                    "Higher", "Highest", "Timecritical"};

}  // namespace

// --- Identity rules -----------------------------------------------------------------

String ov::BuildTextOf(StringView ProductVersion) {
  // The first two groups are enough to mark a development build here: "9999.9999.12.0" counts,
  // while ProductVersionOf looks for all four groups.
  if (StartsWith(ProductVersion, kPlaceholder) || StartsWith(ProductVersion, u"9999.9999.") || IsBlank(ProductVersion))
    return u"development build";
  return u"release " + String(ProductVersion);
}

String ov::ProgramVersionStringOf(const std::optional<TovFileInfo>& Info, StringView FileVersion, StringView Cpu) {
  if (!Info) return u"unknown build (" + String(Cpu) + u")";
  return String(FileVersion) + u" (" + String(Cpu) + u") " + BuildTextOf(Info->ProductVersion);
}

String ov::ProductVersionOf(const std::optional<TovFileInfo>& Info) {
  if (!Info) return u"unknown";
  const String& version = Info->ProductVersion;
  if (Contains(version, kPlaceholder) || Contains(version, u"9999.9999.9999.9999") || IsBlank(version))
    return u"development build";
  return version;
}

String ov::ProgramNameOf(const std::optional<TovFileInfo>& Info, StringView ExeFileName) {
  if (Info && !Contains(Info->FileDescription, kPlaceholder) && !IsBlank(Info->LegalCopyright))
    return Info->FileDescription;
  // "OVKELSRV" and "ovkelsrv.exe" reduce to the same base name, so both give "ORVEN KEL DAEMON".
  const String program = UpperCaseStr(ProgramBaseName(ExeFileName));
  for (const ProgramName& row : kProgramNames) {
    if (UpperCaseStr(ProgramBaseName(row.File)) == program) return String(row.Name);
  }
  return u"Unknown";
}

String ov::ProductCopyrightOf(const std::optional<TovFileInfo>& Info) {
  // Missing information, an unfilled field and a blank one all lead to the default notice, so the
  // result is not empty.
  if (!Info || Contains(Info->LegalCopyright, kPlaceholder) || IsBlank(Info->LegalCopyright))
    return String(kDefaultCopyright);
  return Info->LegalCopyright;
}

// --- Installation ---------------------------------------------------------------------

bool TovOrven::IsOrvenInstalled() {
  // Only a root named in the registry counts as installed; one from ORVENSYS or
  // SetInstallationRoot alone does not. The two file checks, however, go through GetSysPath, so
  // with a pinned root they look there and not in the registry's folder. GetTempPath,
  // GetOCRDataPath and IsDatabaseAvailable depend on this answer.
  try {
    if (!TovRegistry::ValueExists(HKEY_LOCAL_MACHINE, kSystemKey, u"Path")) return false;
    if (!TovFiles::PathExists(MachineValue(u"Path", Variant(String())).AsString())) return false;
    if (!TovFiles::FileExists(GetConfigPath() + String(kDataLinkFile))) return false;
    return ProgramFileExists(GetBinaryPath(), kCentralServer);
  } catch (...) {
    // A failed lookup counts as not installed, so callers need no handler of their own.
    return false;
  }
}

// Gives the root all other folders hang from, ending with "/". Unless a root is pinned, each call
// searches again and so follows a changed registry value.
String TovOrven::GetSysPath() {
  if (!gPinnedRoot.empty()) return gPinnedRoot;
  try {
    String root = ov::RegistryInstallationRoot();
    // The registry has one view here, so a 32-bit program needs no second look.
    if (root.empty()) {
      // Asked only when the registry names no root. Started in "/srv", a value of "inst/" becomes
      // "/srv/inst/".
      root = NormalisedFolder(TovTools::GetEnvironmentString(u"ORVENSYS"));
      // Left relative, each user of the root would read it against a folder
      // of its own (the data-link file's against cfg/).
      if (!root.empty() && root[0] != u'/' && !gStartFolder.empty())
        root = NormalisedFolder(ov::Utf8ToString(gStartFolder)) + root;
    }
    if (root.empty()) root = ExecutableFolder();
    return root;
  } catch (...) {
    // Reached when a lookup throws, for instance in the registry; ORVENSYS is then not tried any
    // more.
    return ExecutableFolder();
  }
}

// An empty Root removes the pin, and GetSysPath goes back to searching.
void ov::SetInstallationRoot(StringView Root) { gPinnedRoot = Root.empty() ? String() : NormalisedFolder(Root); }

// Empty when the value is missing or blank; GetSysPath treats both as no root.
String ov::RegistryInstallationRoot() {
  if (!TovRegistry::ValueExists(HKEY_LOCAL_MACHINE, kSystemKey, u"Path")) return {};
  return NormalisedFolder(MachineValue(u"Path", Variant(String())).AsString());
}

// Reads the hive as the owner of its file and pins the root found. A non-empty Given wins over the
// search, yet the hive is checked all the same. The pin is set only after both error checks, so a
// failure leaves the earlier root in force.
String ov::TakeInstallationRoot(StringView Given) {
  const std::string hive = platform::RegHiveFile(platform::RegHive::LocalMachine);
  String root;
  std::optional<String> problem;
  std::string why;
  // A broken hive would read as empty: the defaults, another root.
  const auto read = [&] {
    // The problem is only noted here and thrown once RunAsPathOwner has returned.
    problem = RegistryHiveProblem(HKEY_LOCAL_MACHINE);
    if (!problem) root = Given.empty() ? TovOrven::GetSysPath() : NormalisedFolder(Given);
  };
  if (!platform::RunAsPathOwner(hive, read, why))
    throw EOSError(u"cannot run as root with the registry hive " + Utf8ToString(hive) + u": " + Utf8ToString(why));
  if (problem) throw EOSError(*problem);
  SetInstallationRoot(root);
  return root;
}

ov::platform::RootRun ov::BecomeInstallationOwner() {
  String root = TovOrven::GetSysPath();
  // The size test keeps a root of "/" from becoming an empty path.
  if (root.size() > 1 && root.ends_with(u'/')) root.pop_back();
  // The folders the programs work in, and the hive that named the root.
  const platform::RootRunScope scope{{"cfg", "log", "sys", "sys/pub", "sys/temp", "sys/backup"},
                                     {platform::RegHiveFile(platform::RegHive::LocalMachine)}};
  platform::RootRun run;
  std::string error;
  if (!platform::BecomeRootOwner(StringToUtf8(root), scope, run, error))
    throw EOSError(u"cannot run as root on the installation root " + root + u": " + Utf8ToString(error));
  // Pins the root as the switch reported it, so later paths no longer depend on the registry or
  // the environment.
  if (run.Switched) SetInstallationRoot(Utf8ToString(run.Root));
  return run;
}

String TovOrven::GetPubRootPath() { return Below(u"sys/pub/"); }
String TovOrven::GetSupplyPath() { return Below(u"sys/pub/supply/"); }
String TovOrven::GetLogPath() { return Below(u"log/"); }
String TovOrven::GetBatchLogPath() { return Below(u"log/batch/"); }

String TovOrven::GetBackupPath() {
  // Unlike the neighbouring methods, which only build a text, this one creates the folder when
  // asked for its path.
  const String path = Below(u"sys/backup/");
  // The backups hold what the tree holds, password digests included.
  ov::platform::MakeFolders(ov::ToOSPath(path), ov::platform::kPrivateFolderMode);
  return path;
}

String TovOrven::GetConfigPath() { return Below(u"cfg/"); }

std::optional<unsigned> ov::NewFileMode(StringView FileName) {
  // Tells which new files must be private: those below cfg/, log/ or sys/backup/, subfolders such
  // as log/debug/ included. The folders end with "/", so "cfgold/x" does not match "cfg/". Without
  // a value the caller has no special mode to apply.
  String name(FileName);
  std::replace(name.begin(), name.end(), u'\\', u'/');
  // The backup folder is spelled out because GetBackupPath would create it as a side effect of a
  // mere question.
  for (const String& folder : {TovOrven::GetConfigPath(), TovOrven::GetLogPath(), Below(u"sys/backup/")})
    if (name.starts_with(folder)) return ov::platform::kPrivateFileMode;
  return std::nullopt;
}
String TovOrven::GetBinaryPath() { return Below(u"sys/"); }
String TovOrven::GetDataPath() { return Below(u"data/"); }
// Lies directly below the root, apart from the sys/backup/ folder of GetBackupPath.
String TovOrven::GetDataBackupPath() { return Below(u"backup/"); }
String TovOrven::GetBlobPath() { return Below(u"data/blobs/"); }
String TovOrven::GetDocPath() { return Below(u"doc/"); }
String TovOrven::GetPackagesPath() { return Below(u"packages/"); }
String TovOrven::GetPluginsPath() { return Below(u"sys/plugins/"); }

// A Version of -1 asks for the common folder; 3 gives "sys/com/3/" below the root.
String TovOrven::GetComponentPath(int Version) {
  const String path = Below(u"sys/com/");
  return Version == -1 ? path : path + ov::IntToStr(Version) + u"/";
}

// The start parameter wins over the registry, and the registry over log/debug/. The folder is not
// created here.
String TovOrven::GetDebugPath() {
  const String given = TovFiles::CheckPathExt(ov::GetStartParam(u"DebugPath", Variant(String()), "--").AsString());
  if (!given.empty()) return given;
  const String fallback = Below(u"log/debug/");
  if (TovRegistry::ValueExists(HKEY_LOCAL_MACHINE, kSystemKey, u"DebugPath")) {
    const String stored = TovFiles::CheckPathExt(MachineValue(u"DebugPath", Variant(fallback)).AsString());
    // A blank value would put debug files into whatever folder is current.
    if (!stored.empty()) return stored;
  }
  return fallback;
}

String TovOrven::GetTempPath(bool CheckAndCreatePath, bool ServiceSpecific) {
  String path;
  try {
    // Without a full installation sys/temp/ may not exist, so the system's temporary folder is
    // used.
    path = IsOrvenInstalled() ? Below(u"sys/temp/") : TovFiles::GetTempPath();
  } catch (...) {
    path = TovFiles::GetTempPath();
  }
  if (ServiceSpecific) {
    // Without an "instanceid" parameter the number is 0, so several such processes of one program
    // share a folder. Program name and number together keep different services apart.
    const Variant instance = ov::GetStartParam(u"instanceid", Variant(std::int32_t{0}), "--");
    path += GetProgramTechName() + u"-" + TovStrings::FillIntNullW(instance.AsInteger(), 3) + u"~~~/";
  }
  if (CheckAndCreatePath) TovFiles::CreatePath(path, true);
  return path;
}

String TovOrven::GetTempWorkPath() {
  // The fresh id gives each call a folder of its own. Nothing here removes it again, so that is
  // left to the caller.
  const String path = GetTempPath(false, false) + u"work-" + TovTools::CreateId() + u"~~~/";
  TovFiles::CreatePath(path, false);
  return path;
}

String TovOrven::GetAppDataPath(bool Common) { return TovTools::GetSpecialFolderPath(Common ? 35 : 28) + u"orven/"; }

// --- Plug-ins, engines and styles ------------------------------------------------------

String TovOrven::GetPluginsWorkPath(TovOSPlatform OSPlatform, StringView Service, int InstanceId) {
  // Builds and creates the work folder of one service instance for one platform. An empty Service
  // stands for the running program, and ovOSP_Unknown for the platform of its executable.
  const String module = ModuleFileName();
  const String name = Service.empty() ? TovFiles::ExtractPureFileName(module) : String(Service);
  TovOSPlatform platform = OSPlatform;
  if (platform == ovOSP_Unknown) {
    // Only the two x86 families map to a plug-in platform; for other processors the caller has to
    // name one. The exception comes before any folder is created.
    switch (TovTools::GetExecutableCPUPlatform(module)) {
      case ovCPU_x86:
        platform = ovOSP_Win32;
        break;
      case ovCPU_x64:
        platform = ovOSP_Win64;
        break;
      default:
        throw Exception(u"unknown cpu platform for runtime application");
    }
  }
  const String path = GetAppDataPath(false) + u"plugins/work/" + LowerCaseStr(name) + u"-" +
                      TovStrings::FillIntNullW(InstanceId, 3) + u"~~~/" + TovTypes::GetOSPlatformStr(platform) + u"/";
  TovFiles::CreatePath(path, true);
  return path;
}

String TovOrven::GetPluginsUploadPath(TovOSPlatform OSPlatform) {
  return GetPluginsPath() + u"upload/" + TovTypes::GetOSPlatformStr(OSPlatform) + u"/";
}

String TovOrven::GetPluginsUpdatePath(TovOSPlatform OSPlatform) {
  return GetPluginsPath() + u"updates/" + TovTypes::GetOSPlatformStr(OSPlatform) + u"/";
}

String TovOrven::GetPluginsSupplyPath(TovOSPlatform OSPlatform, TEngineType EngineType) {
  StringView engine;
  // The engine type picks the folder below supply/, so ovET_UserExit leads to "supply/userexit/"
  // and then the platform.
  switch (EngineType) {
    case ovET_ExportService:
      engine = u"export";
      break;
    case ovET_ConversionEngine:
      engine = u"conversion";
      break;
    case ovET_UserExit:
      engine = u"userexit";
      break;
    case ovET_RecognitionEngine:
      engine = u"recognition";
      break;
    default:
      break;
  }
  return GetPluginsPath() + u"supply/" + String(engine) + u"/" + TovTypes::GetOSPlatformStr(OSPlatform) + u"/";
}

String TovOrven::GetOCRDataPath(TovOCREngine OCREngine) {
  // The FineReader data lies one level deeper than that of the others. An engine without a case
  // gives the common ocr/ folder.
  StringView engine;
  switch (OCREngine) {
    case ovOCR_FineReader:
      engine = u"finereader/data/";
      break;
    case ovOCR_Transym:
      engine = u"transym/";
      break;
    case ovOCR_Tesseract:
      engine = u"tesseract/";
      break;
    case ovOCR_Nicomsoft:
      engine = u"nicomsoft/";
      break;
    default:
      break;
  }
  // An installed system keeps the data below sys/com/; otherwise it is expected beside the
  // program, for example in "ocr/tesseract/".
  return (IsOrvenInstalled() ? Below(u"sys/com/ocr/") : ExecutableFolder() + u"ocr/") + String(engine);
}

// Tries the installation first, then the folder registered under the second key. The last path is
// returned without a check, so the caller must still expect the file to be missing.
String TovOrven::GetFineReaderEnginePath() {
  const String installed = Below(u"sys/com/fr10/FREngine.dll");
  if (TovFiles::FileExists(installed)) return installed;
  const String engineRoot = TovFiles::CheckPathExt(
      TovRegistry::GetValue(HKEY_LOCAL_MACHINE, kSoltanKey, u"Path", Variant(String()), false).AsString());
  const String registered = engineRoot + u"ocr/finereader/10/FREngine.dll";
  if (TovFiles::FileExists(registered)) return registered;
  return ExecutableFolder() + u"FREngine.dll";
}

// Looks in the same two places as GetStyleDefinitionPath; change both together.
bool TovOrven::StyleDefinitionExists() {
  return TovFiles::FileExists(ExecutableFolder() + String(kStyleFile)) ||
         TovFiles::FileExists(GetConfigPath() + String(kStyleFile));
}

String TovOrven::GetStyleDefinitionPath() {
  // The file beside the program wins over the one in cfg/. The cfg/ path is returned even when no
  // file is there, so ask StyleDefinitionExists first.
  const String beside = ExecutableFolder() + String(kStyleFile);
  return TovFiles::FileExists(beside) ? beside : GetConfigPath() + String(kStyleFile);
}

// --- Cluster --------------------------------------------------------------------------

int TovOrven::GetClusterNode() {
  const Variant stored = MachineValue(u"ClusterNode", Variant(std::int32_t{0}));
  int node = 0;
  try {
    node = stored.AsInteger();
  } catch (const Exception&) {
    // The conversion's own text does not say which setting is wrong.
    throw Exception(u"invalid cluster node \"" + stored.AsString() + u"\" in the registry value \"ClusterNode\"");
  }
  // A negative number counts as node 0, just like a missing value.
  return node < 0 ? 0 : node;
}

String TovOrven::GetQ9ClusterNodePath(int ClusterNode) {
  return u"/orven/Software/orven quentar daemon/Cluster/Node " + ov::IntToStr(ClusterNode);
}

String TovOrven::GetQ9ClusterNodeServicePath(StringView Service, int ClusterNode, int InstanceId) {
  String path = u"/orven/Software/orven quentar daemon/Services/" + String(Service) + u"/Cluster/Node " +
                ov::IntToStr(ClusterNode);
  // A negative InstanceId asks for the node's own path. Service "kel", node 2 and instance 1 end
  // in "Services/kel/Cluster/Node 2/Instance 1".
  if (InstanceId >= 0) path += u"/Instance " + ov::IntToStr(InstanceId);
  return path;
}

// --- Program identity -----------------------------------------------------------------

String TovOrven::GetProgramVersionString() {
  // Read once; a failure to read the file raises again at the next call.
  static const String version = [] {
    const String& module = ModuleFileName();
    const String cpu = TovTypes::GetCPUPlatformStr(TovTools::GetExecutableCPUPlatform(module));
    return ov::ProgramVersionStringOf(OwnVersionInfo(),
                                      ov::AnsiToString(TovVersionTools::GetInternalFileVersionStr(module)), cpu);
  }();
  return version;
}

String TovOrven::GetProgramName() { return ov::ProgramNameOf(OwnVersionInfo(), ov::NamePart(ModuleFileName())); }

// Also part of the service folder's name in GetTempPath, so a change here moves those folders.
String TovOrven::GetProgramTechName() { return LowerCaseStr(TovFiles::ExtractPureFileName(ModuleFileName())); }

String TovOrven::GetProductVersion() { return ov::ProductVersionOf(OwnVersionInfo()); }

TovVersion TovOrven::GetProductTovVersion() { return TovVersionTools::GetVersionFromStr(GetProductVersion()); }

String TovOrven::GetProductCopyright() { return ov::ProductCopyrightOf(OwnVersionInfo()); }

int TovOrven::GetDefaultServicePort(TovQuentarService Service) {
  // The cast turns a negative ordinal into a huge number, so one comparison covers both ends.
  // Ordinal 14 gives 4040, which is why the table cannot become 4410 plus the ordinal; 18 gives 0
  // for no port.
  const auto kind = static_cast<std::size_t>(Service);
  return kind < kServicePorts.size() ? kServicePorts[kind] : 0;
}

// --- Database -------------------------------------------------------------------------

String TovOrven::GetConnectionString(bool FileLink) {
  const String file = GetConfigPath() + String(kDataLinkFile);
  // With FileLink the string merely points to the data-link file; otherwise the connection string
  // is read out of that file.
  return FileLink ? u"FILE NAME=" + file : TovTools::GetConnectionstringFromUdlFile(file);
}

// Takes the engine's name from the registry or else from the data-link file; "MSSQL" remains if
// the provider is empty. Upper-cased "mssql2016" then gives ovDBT_MSSQL as common type and
// ovDBT_MSSQL2016 as exact one. A name without a row gives Default.
TovDatabaseType TovOrven::GetDatabaseType(bool GetCommonType, TovDatabaseType Default) {
  String name = u"MSSQL";
  if (TovRegistry::ValueExists(HKEY_LOCAL_MACHINE, kSystemKey, u"DatabaseType")) {
    // An existing entry settles the name even when it is blank; the data-link file is then not
    // read, and Default is the result.
    name = MachineValue(u"DatabaseType", Variant(name)).AsString();
  } else {
    // Without a registry entry the data-link file's provider names the engine.
    const String provider = TADOConnection(GetConnectionString(false)).Provider();
    if (!provider.empty()) name = provider;
  }
  name = UpperCaseStr(name);
  if (GetCommonType) {
    for (const DatabaseTypeName& row : kCommonTypes) {
      if (StartsWith(name, row.Text)) return row.Type;
    }
  } else {
    for (const DatabaseTypeName& row : kExactTypes) {
      if (name == row.Text) return row.Type;
    }
  }
  return Default;
}

bool TovOrven::IsDatabaseAvailable() {
  // Spares the connection attempt when there is no complete installation.
  if (!IsOrvenInstalled()) return false;
  try {
    TADOConnection connection(GetConnectionString(false));
    connection.SetCursorLocation(clUseClient);
    connection.SetLoginPrompt(false);
    connection.SetKeepConnection(false);
    // Really connects, so the answer costs a login. Going through OpenExistingDatabase keeps this
    // mere question from creating an empty SQLite file.
    OpenExistingDatabase(connection);
    connection.Close();
    return true;
  } catch (...) {
    return false;
  }
}

String TovOrven::GetDatabaseVersion() {
  // Declared outside the try block so that the error text can name the engine; it is still empty
  // if finding the type is what failed.
  String typeText;
  try {
    // The common type brings all MSSQL versions to a single case below.
    const TovDatabaseType type = GetDatabaseType(true, ovDBT_MSSQL);
    typeText = TovTypes::GetDatabaseTypeStr(type);
    StringView sql;
    switch (type) {
      case ovDBT_MSSQL:
        sql =
            u"SELECT SERVERPROPERTY(\"PRODUCTVERSION\"), SERVERPROPERTY (\"PRODUCTLEVEL\"), SERVERPROPERTY "
            u"(\"EDITION\")";
        break;
      case ovDBT_MySQL:
      case ovDBT_PostgreSQL:
        sql = u"SELECT VERSION()";
        break;
      case ovDBT_Oracle:
        sql = u"SELECT * FROM V$VERSION";
        break;
      case ovDBT_SQLite:
        sql = u"SELECT SQLITE_VERSION()";
        break;
      default:
        // Caught at the end of this method, so the caller gets it as text and not as an exception.
        throw Exception(u"invalid database type (" + typeText + u")!");
    }
    TADOConnection connection(GetConnectionString(false));
    TovADODataSet query;
    query.SetConnection(&connection);
    query.SetCommandText(TovSQL::PrepareSQL(sql));
    OpenExistingDatabase(connection);
    query.Open();
    String values;
    // Joins the fields of the row the query stands on after opening; further rows, as V$VERSION
    // can return, are not read.
    for (int i = 0; i < query.FieldCount(); ++i) values += query.Fields(i).AsString() + u" ";
    return typeText + u" (" + ov::ToolboxTrim(TovStrings::Breaks2BlanksW(values)) + u")";
  } catch (const std::exception& e) {
    // Failure comes back as a readable sentence, so a non-empty result does not prove that the
    // database answered.
    return u"Unable to get database version for " + typeText + u" (" + MessageOf(e) + u")";
  }
}

// --- User and machine switches ---------------------------------------------------------

String TovOrven::GetLanguage(StringView Default) {
  // The user's entry wins over the machine's, and the system language applies when neither exists.
  return UpperCaseStr(
      MachineThenUserValue(u"Language", Variant(TovTools::GetShortWindowsLanguage(Default))).AsString());
}

bool TovOrven::IsDocuModeActive() { return MachineThenUserFlag(u"DocuMode"); }

TovThemeOption TovOrven::IsOrvenThemeActive() {
  return MachineThenUserFlag(u"ThemeActive") ? ovTO_Enabled : ovTO_Disabled;
}

// Read from the machine's key alone; a user's own entry has no effect, unlike with DocuMode and
// ThemeActive.
bool TovOrven::IsProxy() { return MachineFlag(u"Proxy"); }

bool TovOrven::IsProxy(String& ProxyName) {
  // The parameter hides the method of the same name, hence the qualified call. The name is filled
  // in even when the result is false.
  ProxyName = TovOrven::ProxyName();
  return IsProxy();
}

String TovOrven::ProxyName() { return MachineValue(u"ProxyName", Variant(String(u"Default"))).AsString(); }

// --- Thread priorities -----------------------------------------------------------------

AnsiString TovOrven::GetPriorityStr(int Priority) {
  if (Priority >= 0 && Priority < static_cast<int>(kPriorityNames.size())) return kPriorityNames[Priority];
  // Numbers from 7 up have no name of their own: 15 gives "Timecritical (15)". Negative ones and
  // those above 99999 fall through to "Unknown".
  if (Priority >= 7 && Priority <= 99999) return "Timecritical (" + ov::IntToAnsiStr(Priority) + ")";
  return "Unknown (" + ov::IntToAnsiStr(Priority) + ")";
}

int TovOrven::GetPriorityFromStr(AnsiStringView Priority) {
  // Cuts off the number GetPriorityStr may have added: "Timecritical (15)" is looked up as
  // "TIMECRITICAL" and returns 6, not 15. Without a blank, find gives npos and the whole text is
  // kept.
  const AnsiString word = ov::UpperCaseAnsi(Priority.substr(0, Priority.find(' ')));
  for (std::size_t i = 0; i < kPriorityNames.size(); ++i) {
    if (word == ov::UpperCaseAnsi(kPriorityNames[i])) return static_cast<int>(i);
  }
  // An unknown word gives 0, which is also the number of "Idle", so callers cannot tell the two
  // apart.
  return 0;
}
