// TovOrven, the product context: where the installation a program of the
// family runs in lies and how its folders are laid out, what the program is
// called and which version it is, which database holds the configuration and
// how to reach it, and a few per-machine and per-user switches.
//
// Installation root: the HKLM value "Path" of "SOFTWARE\orven\System\", else
// the environment variable ORVENSYS (a relative one taken from the folder the
// process started in), else the executable's folder. Folders are
// the root followed by their relative names ("cfg/", "log/", "sys/pub/", ...);
// every folder path returned ends with "/", and a "\" in a stored root is
// read as "/". Program files are matched by their base name without folder
// and extension, ignoring case, so "ovquentarsrv" and "ovquentarsrv.exe" are
// the same program.
//
// Registry values are read from HKLM "SOFTWARE\orven\System\"; "Language",
// "DocuMode" and "ThemeActive" may be overridden by the same value under HKCU.
// Flags ("Proxy", "DocuMode", "ThemeActive") are true for a non-zero number
// or one of the yes-words (IsYesWord), false for anything else.
//
// Field-less, never instantiated. Nothing is cached: every call reads the
// registry, the environment, the command line and the file system anew, but
// for a root pinned at start (ov::SetInstallationRoot). Every operation is
// safe from any thread and takes no lock of its own. Unless a
// comment says otherwise nothing is raised; folder creation that fails is not
// reported (the path is returned all the same).
#pragma once

#include <cstdint>
#include <optional>

#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "platform/ovRootRun.h"

class TovOrven {
 public:
  TovOrven() = delete;

  // True when HKLM holds "Path", the folder part of its text exists, and the
  // root of GetSysPath holds "cfg/ovsyscfg.udl" and the central server's
  // program "sys/ovquentarsrv".
  static bool IsOrvenInstalled();
  // The installation root, ending with "/"; the executable's folder on any
  // failure.
  static String GetSysPath();

  // The root followed by "sys/pub/", "sys/pub/supply/", "log/", "log/batch/",
  // "sys/backup/" (created when missing), "cfg/", "sys/", "data/", "backup/",
  // "data/blobs/", "doc/", "packages/", "sys/plugins/".
  static String GetPubRootPath();
  static String GetSupplyPath();
  static String GetLogPath();
  static String GetBatchLogPath();
  static String GetBackupPath();
  static String GetConfigPath();
  static String GetBinaryPath();
  static String GetDataPath();
  static String GetDataBackupPath();
  static String GetBlobPath();
  static String GetDocPath();
  static String GetPackagesPath();
  static String GetPluginsPath();
  // "sys/com/" below the root; with a Version other than -1 followed by the
  // decimal Version and "/".
  static String GetComponentPath(int Version);

  // The switch --DebugPath=<folder>; else the HKLM value "DebugPath" when it
  // is there and not blank; else the root followed by "log/debug/". Not
  // created.
  static String GetDebugPath();
  // The root's "sys/temp/" when IsOrvenInstalled, else the user's temporary
  // folder. With ServiceSpecific followed by GetProgramTechName, "-", the
  // switch --instanceid as three digits and "~~~/"; with CheckAndCreatePath
  // created when missing. Raises the conversion error (EVariantError) for an
  // --instanceid that is no whole number, with ServiceSpecific only.
  static String GetTempPath(bool CheckAndCreatePath, bool ServiceSpecific);
  // A new folder "work-<32 hex digits>~~~/" in GetTempPath(false, false),
  // created. Raises EOSError when no identifier can be made.
  static String GetTempWorkPath();
  // The machine's shared application data (/var/lib/) when Common, else the
  // user's ($XDG_DATA_HOME), followed by "orven/". Not created.
  static String GetAppDataPath(bool Common);

  // GetAppDataPath(false), "plugins/work/", Service in lower case (the
  // program's base name when Service is ""), "-", InstanceId as three digits,
  // "~~~/", the platform's text and "/"; created when missing. ovOSP_Unknown
  // takes the platform from the executable's CPU (x86 Win32, x64 Win64) and
  // raises Exception "unknown cpu platform for runtime application" when that
  // is neither.
  static String GetPluginsWorkPath(TovOSPlatform OSPlatform, StringView Service, int InstanceId);
  // GetPluginsPath, "upload/" or "updates/", the platform's text, "/".
  static String GetPluginsUploadPath(TovOSPlatform OSPlatform);
  static String GetPluginsUpdatePath(TovOSPlatform OSPlatform);
  // GetPluginsPath, "supply/", the engine's folder ("export", "conversion",
  // "userexit", "recognition"; "" for any other), "/", the platform's text,
  // "/".
  static String GetPluginsSupplyPath(TovOSPlatform OSPlatform, TEngineType EngineType);
  // The engine's data folder ("finereader/data/", "transym/", "tesseract/",
  // "nicomsoft/"; "" for any other) below the root's "sys/com/ocr/" when
  // IsOrvenInstalled, else below the executable's folder's "ocr/".
  static String GetOCRDataPath(TovOCREngine OCREngine);
  // The first existing of the root's "sys/com/fr10/FREngine.dll" and HKLM
  // "SOFTWARE\orven\SOLTAN\" "Path" followed by
  // "ocr/finereader/10/FREngine.dll"; else the executable's folder followed
  // by "FREngine.dll", whether it exists or not.
  static String GetFineReaderEnginePath();
  // Whether "ovStyle.xml" exists in the executable's folder or in
  // GetConfigPath.
  static bool StyleDefinitionExists();
  // The executable folder's "ovStyle.xml" when it exists, else GetConfigPath
  // followed by "ovStyle.xml".
  static String GetStyleDefinitionPath();

  // The HKLM value "ClusterNode" (default 0) as a whole number; a negative
  // one gives 0. Raises Exception naming the stored text when it is no whole
  // number.
  static int GetClusterNode();
  // "/orven/Software/orven quentar daemon/Cluster/Node <ClusterNode>".
  static String GetQ9ClusterNodePath(int ClusterNode);
  // "/orven/Software/orven quentar daemon/Services/<Service>/Cluster/Node
  // <ClusterNode>", followed by "/Instance <InstanceId>" when InstanceId is 0
  // or more.
  static String GetQ9ClusterNodeServicePath(StringView Service, int ClusterNode, int InstanceId);

  // Identity of the running program from its compiled-in version
  // information (see the ov:: helpers below for the rules).
  static String GetProgramVersionString();
  static String GetProgramName();
  // The executable's base name in lower case ("ovkelsrv").
  static String GetProgramTechName();
  static String GetProductVersion();
  // GetProductVersion read as a version; 0.0.0.0 for a development build.
  static TovVersion GetProductTovVersion();
  static String GetProductCopyright();
  // The default port of a suite server: ovESVC_KEL 4410, ovESVC_QUENTAR
  // 4040, every other kind a fixed port of its own; 0 outside the
  // enumeration.
  static int GetDefaultServicePort(TovQuentarService Service);

  // With FileLink "FILE NAME=" followed by the path of "cfg/ovsyscfg.udl";
  // without, the connection string stored in that file
  // (TovTools::GetConnectionstringFromUdlFile).
  static String GetConnectionString(bool FileLink);
  // The HKLM text "DatabaseType" in upper case, or, when the value is not
  // there, the provider of the data-link file ("MSSQL" when it names none).
  // With GetCommonType by its beginning: "Q9", "MSSQL", "MYSQL", "ORACLE",
  // "DB2", "INFORMIX", "SQLITE", "POSTGRESQL"; without, by the exact names of
  // TovDatabaseType ("MSSQL2012", ...). Default when nothing matches.
  static TovDatabaseType GetDatabaseType(bool GetCommonType, TovDatabaseType Default);
  // Whether a connection to the configuration database opens (and it is
  // closed again). False when not IsOrvenInstalled, on any failure, and for
  // a SQLite file that does not exist (which is not created).
  static bool IsDatabaseAvailable();
  // The type's text, " (", the values of the first row of the engine's
  // version query joined by blanks, ")"; on any failure "Unable to get
  // database version for <type> (<message>)". Raises nothing.
  static String GetDatabaseVersion();

  // HKLM "Language" (default: TovTools::GetShortWindowsLanguage(Default)),
  // then HKCU "Language", in upper case.
  static String GetLanguage(StringView Default);
  // HKLM "DocuMode", then HKCU "DocuMode" (default false).
  static bool IsDocuModeActive();
  // HKLM "ThemeActive", then HKCU "ThemeActive": ovTO_Enabled when set,
  // ovTO_Disabled otherwise.
  static TovThemeOption IsOrvenThemeActive();
  // HKLM "Proxy" (default false); the second form also gives ProxyName.
  static bool IsProxy();
  static bool IsProxy(String& ProxyName);
  // HKLM "ProxyName" (default "Default").
  static String ProxyName();

  // 0 "Idle" .. 6 "Timecritical"; 7 to 99999 "Timecritical (<n>)"; any other
  // "Unknown (<n>)".
  static AnsiString GetPriorityStr(int Priority);
  // The text up to its first blank, upper-cased: "IDLE" 0 .. "TIMECRITICAL"
  // 6; anything else 0.
  static int GetPriorityFromStr(AnsiStringView Priority);
};

// The rules of TovOrven's identity operations on given version information
// (nullopt: the program has none). Pure, reentrant, raise nothing.
namespace ov {

// "development build" when ProductVersion begins with 28 "#" or with
// "9999.9999.", or is blank; else "release " followed by it.
String BuildTextOf(StringView ProductVersion);
// "unknown build (<Cpu>)" without information; else FileVersion, " (", Cpu,
// ") " and BuildTextOf.
String ProgramVersionStringOf(const std::optional<TovFileInfo>& Info, StringView FileVersion, StringView Cpu);
// "unknown" without information; "development build" when ProductVersion
// holds 28 "#" or "9999.9999.9999.9999" anywhere, or is blank; else
// ProductVersion.
String ProductVersionOf(const std::optional<TovFileInfo>& Info);
// The FileDescription when there is information, it holds no 28 "#" and the
// LegalCopyright is not blank; else the name of the program ExeFileName
// (compared by base name, ignoring case): "ORVEN KEL DAEMON", "ORVEN QUENTAR
// DAEMON", or "Unknown".
String ProgramNameOf(const std::optional<TovFileInfo>& Info, StringView ExeFileName);
// The LegalCopyright unless there is no information or it holds 28 "#" or is
// blank; then the product's own copyright line.
String ProductCopyrightOf(const std::optional<TovFileInfo>& Info);

// The mode a new file FileName gets: platform::kPrivateFileMode (0640) in the
// installation's folders that hold private data - "cfg/", "log/" and
// "sys/backup/" (password digests, session tokens, callers' addresses, tree
// backups) - else nullopt (0666 less the umask). Reads the installation root.
std::optional<unsigned> NewFileMode(StringView FileName);

// Pins the installation root that TovOrven::GetSysPath returns (and with it
// every folder below it and the folder of a SQLite file that the data-link
// file names without one), for a process that reaches its root by another
// path than the configured one, or that took it at start. Empty: none, the
// default. Set at start, before other threads exist: it is read without a
// lock.
void SetInstallationRoot(StringView Root);

// The installation root that the registry value "Path" names, as
// TovOrven::GetSysPath takes it (ending with "/"); empty when there is none.
String RegistryInstallationRoot();

// For a program's start, before anything else reads the registry: checks the
// registry's machine hive (RegistryHiveProblem), takes the installation root
// - Given when it is not empty (a root named on the command line, which wins
// over "Path" and ORVENSYS), else TovOrven::GetSysPath's - and pins it
// (SetInstallationRoot), so that no later read of the hive moves it. A
// process running as root reads the hive as root only when nobody but root
// may change it or the way to it, with the rights of the one user who could
// otherwise (platform::RunAsPathOwner; the run becomes that user next, or
// refuses), and not at all when others could. The root. Raises EOSError
// naming the hive file and the place where it breaks (never its text) when
// it cannot be used, and "cannot run as root with the registry hive <file>:
// <why>" when a run as root refuses it; the program must end then, having
// made nothing.
String TakeInstallationRoot(StringView Given = {});

// For a program started as root, before it opens anything in its
// installation and after it has read what only root may read: judges the
// installation root (TovOrven::GetSysPath), the registry's machine hive that
// may have named it and, while those leave the process root, the folders
// cfg/, log/, sys/, sys/pub/, sys/temp/ and sys/backup/ below the root
// (platform::BecomeRootOwner); becomes the user they name and then pins the
// root to the path it reaches it by. What was done (Switched false: the
// process stays what it was). Raises EOSError "cannot run as root on the
// installation root <root>: <why and what to do>" when the judgement refuses
// or a switch that was due failed; the program must end then.
platform::RootRun BecomeInstallationOwner();

}  // namespace ov
