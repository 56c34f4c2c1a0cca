// Unit-level helpers of the toolbox: the two case functions through which keys,
// names and commands are normalised before they are compared or stored; and
// TovTools, the system toolbox.
#pragma once

#include <cstdint>
#include <memory>

#include "base/system/ovFiles.h"
#include "base/text/ovStringList.h"
#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "base/text/ovVariant.h"

// Simple (one unit to one unit) upper-casing in the root locale: the result
// always has the length and positions of S. Surrogates are left alone.
// Reentrant; raises nothing.
String UpperCaseStr(StringView S);
// Lower-casing twin of UpperCaseStr.
String LowerCaseStr(StringView S);

namespace ov {
// The fold of one unit that UpperCaseStr applies; used by every case-insensitive
// hash and lookup so that they agree with UpperCaseStr.
Char UpperChar(Char c) noexcept;
Char LowerChar(Char c) noexcept;
// 8-bit text upper-cased through UTF-16: Windows-1252 -> UpperCaseStr -> back.
AnsiString UpperCaseAnsi(AnsiStringView s);
AnsiString LowerCaseAnsi(AnsiStringView s);
}  // namespace ov

// --- The system toolbox ---------------------------------------------------------

// Field-less; every operation is a static method. Unless a comment says
// otherwise: stateless, reentrant, safe from any thread, nothing raised, and
// failures give "" (or the value named).
class TovTools {
 public:
  TovTools() = delete;

  // --- Machine, user and environment facts ------------------------------------

  // A new GUID text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters,
  // upper-case hex): a random (version 4) GUID from the kernel's
  // cryptographic source. Raises EOSError when that source fails.
  static AnsiString CreateGuidStr();
  // The 32 hex digits of CreateGuidStr, without braces and dashes. Raises as
  // CreateGuidStr.
  static TIdType CreateId();

  // The host name up to its first "." (the counterpart of the NetBIOS name).
  static String GetComputerName();
  // The computer's name in Format: 0 and 4 as GetComputerName; 1 and 5 the
  // host name up to its first "."; 2 and 6 the DNS domain (the fully
  // qualified name after its first ".", "" when it has none); 3 and 7 the
  // fully qualified DNS name (the resolver's canonical name of the host, else
  // the host name); 8 "". Raises Exception "unknown format descriptor" for a
  // Format above 8. Formats 3 and 7 may block on the resolver.
  static String GetComputerNameEx(const std::uint32_t Format);
  // The name of the account the process runs as, trimmed.
  static String GetUserName();
  // The user's name in Format, trimmed. Linux answers 2 (the upper-case
  // computer name, "\" and the user name) and 3 (the full name of the user
  // database, when it has one). Otherwise: 0, 3, 7, 9 give GetUserName; 1, 2,
  // 8, 10, 11 the upper-case GetComputerName, "\" and GetUserName; 6 "";
  // every other Format raises Exception "invalid format type".
  static String GetUserNameEx(const std::uint32_t Format);

  // The environment variable's value; "" when it is not set.
  static String GetEnvironmentString(StringView EnvironmentStr);
  // A copy of Default when the variable is unset or empty; otherwise its
  // value by TovVariantTypes::StrToVarExt with ResultType, or with Default's
  // type code when ResultType is 1 (null). Raises nothing.
  static Variant GetEnvironmentStringEx(StringView EnvironmentStr, const Variant& Default,
                                        const std::uint16_t ResultType);
  // The system's message for the calling thread's errno, trimmed. Call it
  // right after the failing call.
  static String GetLastErrorMessage();

  // A fact of the user's locale (LC_ALL, else LC_MESSAGES, else LANG; the C
  // and POSIX locales and an unset one count as German, de_DE), trimmed:
  // 1 the Windows language id as 4 upper-case hex digits ("0407"; "" when the
  // locale has none), 2 the locale's name in its own language, 3 the
  // three-letter language code in upper case (ISO 639-2/T, "DEU"), 0x59 the
  // two-letter language code, 0x5A the country code, 0x1001 the language's
  // English name, 0x1002 the country's English name; "" for any other
  // LocaleType.
  static String GetWindowsLanguage(std::uint32_t LocaleType);
  // The two-letter code of the first language-table row whose ISO 639-2 code
  // equals GetWindowsLanguage(3) (also when both are empty), or whose
  // alternative code or Windows abbreviation (when not empty) equals it, or
  // whose language id (when not empty) equals GetWindowsLanguage(1); Default
  // when none does. Upper-cased either way.
  static String GetShortWindowsLanguage(StringView Default);
  // Linux is no Windows: always ovWV_Unknown.
  static TovWindowsVersion GetWindowsVersion();
  // DriveTypeText of Drive, read as a folder path.
  static AnsiString GetDriveTypeStr(AnsiStringView Drive);
  // Linux has no drive letters: always "".
  static String GetVolumeLabel(Char DriveChar);
  // GetWorkingSetSize: resident bytes, capped at 2^31 - 1; 0 on failure.
  static std::int32_t GetMemoryUsage();
  // Processors online; at least 1.
  static std::int32_t GetNumberOfProcessors();
  // Milliseconds of the process's monotonic tick clock (platform/ovClock.h),
  // 32 bits, wrapping after about 49.7 days.
  static std::uint32_t GetTickCount();
  // ReadThemeActiveFlag.
  static bool IsWindowsThemeActive();
  // True when the process runs in a remote login session: SSH_CONNECTION is
  // set and not empty. Both names give the same.
  static bool IsRDPSession();
  static bool IsRemoteSession();
  // Whether the program file is not an i386 program. Windows programs (MZ and
  // PE headers) by their machine field; Linux programs (ELF) by theirs. Raises
  // Exception "Invalid executable" for a file of neither kind, EFOpenError
  // when it cannot be opened and EReadError "Stream read error" when it is
  // shorter than its headers. The file is always closed.
  static bool IsExecutablex64(StringView ModuleFileName);
  // ovCPU_x64 or ovCPU_x86 by IsExecutablex64; ovCPU_Unknown when it raises.
  static TovCPUPlatform GetExecutableCPUPlatform(StringView ModuleFileName);
  // From the HKLM value "BuildLabEx" of "SOFTWARE\Microsoft\Windows
  // NT\CurrentVersion", lower-cased: ".amd64" Win64, ".x86" Win32, "amd64"
  // Win64, "x86" Win32, the first that it contains; ovOSP_Unknown otherwise,
  // and when the value is missing (as on a Linux machine that has no such
  // entry).
  static TovOSPlatform GetOSPlatform();
  // Win32 for an i386 program on Win32 or Win64, Win64 for a 64-bit program
  // on Win64, ovOSP_Unknown for every other combination of GetOSPlatform and
  // the running executable's CPU platform.
  static TovOSPlatform GetOSPlatformFromApplicationEnvironment();
  // TovFiles::GetWinPath(false) followed by "Sysnative/" when an i386 program
  // runs on Win64, else by "System32/".
  static String GetNativeWindowsSystem32Folder();
  // The HKLM value "ProgramFilesDir" of the key
  // "SOFTWARE\Microsoft\Windows\CurrentVersion" through TovFiles::CheckPathExt;
  // "" when it is not there.
  static String GetProgramFilesPath();
  // GetSpecialFolderPath(28): the user's local application data
  // (${XDG_DATA_HOME:-~/.local/share}/); "" when unknown.
  static String GetAppDataPath();
  // TovFiles::GetSpecialFolder(CSIDL) with a trailing separator; "" when the
  // folder is unknown.
  static String GetSpecialFolderPath(std::int32_t CSIDL);
  // GetApplicationPath: the executable's folder with its trailing "/", as
  // 8-bit text.
  static AnsiString GetModulePath();

  // --- Processes, services and system actions ----------------------------------
  //
  // A program is started with the arguments of Params split as a command line
  // (ov::SplitCommandLine); Filename is searched in PATH when it holds no
  // folder. It runs in its own session with standard input and output on
  // /dev/null and none of the daemon's descriptors, in WorkDirectory when
  // that is not "". Linux programs have no windows: WindowState and ShowCmd
  // are accepted and have no effect. Every child is reaped.

  // Starts Filename and blocks until it ends. True, with its exit code in
  // ExitCode (128 + the signal's number when a signal ended it), when it
  // started; false with ExitCode 0 when it could not be started.
  static bool ExecAndWait(StringView Filename, StringView Params, std::uint16_t WindowState, std::uint32_t& ExitCode,
                          StringView WorkDirectory = u"");
  static bool ExecAndWait(StringView Filename, StringView Params, const std::uint16_t WindowState,
                          StringView WorkDirectory = u"");
  // Starts Filename without waiting; true when it started.
  static bool ExecProcess(StringView Filename, StringView Params, const std::uint16_t WindowState,
                          StringView WorkDirectory = u"");
  // As above, with Priority a Windows priority class (0x40 idle, 0x4000 below
  // normal, 0x20 normal, 0x8000 above normal, 0x80 high, 0x100 realtime: nice
  // 19, 10, unchanged, -5, -10, -20; a raise the process may not make is left
  // out). ProcessHandle receives a handle of the process, 0 when the start
  // failed; the caller owns it, may wait on it with
  // ov::platform::WaitProcessHandle and must close it with
  // ov::platform::CloseProcessHandle.
  static bool ExecProcess(StringView Filename, StringView Params, std::uint32_t Priority, std::uint16_t WindowState,
                          NativeUInt& ProcessHandle, StringView WorkDirectory = u"");
  // Starts the whole command line CmdLine (its first argument the program)
  // without waiting, in the current folder; true when it started.
  static bool ExecProcess(StringView CmdLine, const std::uint16_t WindowState);
  // Trims ShellCommand; "" gives false. With Check the text is split at its
  // first blank into program and parameters. With IsUrl the text must hold
  // "http://" or "https://" in any case, else Exception "invalid url" is
  // raised; a headless server has no browser, so a URL then gives false.
  // Otherwise the program is started as ExecProcess does: true when it
  // started (a document is no program and gives false).
  static bool ShellExecute(StringView ShellCommand, const std::uint16_t ShowCmd, const bool IsUrl, const bool Check);
  // No file manager on a server: always false.
  static bool ShowFileInExplorer(StringView FileName);
  // No windows on a server: always false.
  static bool RemoteCloseApplication(StringView WindowCaption);
  // Resident bytes of the process ProcessId, capped at 2^32 - 1; 0 when it
  // cannot be read.
  static std::uint32_t GetProcessMemoryUsage(std::uint32_t ProcessId);
  // KillProcessByName: every process of that program name is killed.
  static bool KillProcess(StringView ExeFileName);
  // KillProcessByHandle: the process of a handle of ExecProcess.
  static bool KillProcess(std::uint32_t ProcessHandle);
  // True when a live process has the program name of ExeFileName (both
  // compared as ov::ProgramBaseName, upper-cased by UpperCaseStr).
  static bool ProcessExists(StringView ExeFileName);
  // True when a live process has the id PID; false for 0.
  static bool ProcessExists(std::uint32_t PID);
  // True when the live process PID has the program name of ExeFileName.
  static bool ProcessExists(std::uint32_t PID, StringView ExeFileName);

  // Services are systemd units (".service" is implied), reached through
  // ov::platform::SystemctlPath.
  //
  // The state of Service: 1 stopped (inactive or failed), 2 start pending, 3
  // stop pending, 4 running (active or reloading); 0 when it is not installed,
  // systemctl fails, or Machine names another machine than this one ("",
  // ".", "localhost" and this computer's name are this one).
  static std::uint32_t GetServiceStatus(StringView Machine, StringView Service);
  // Asks systemctl to stop Service and polls its state up to 120 times, 500
  // ms apart. True when it ended stopped; false at once when it is not
  // installed. Blocks up to about a minute after systemctl returns.
  static bool StopService(StringView Service);
  // As StopService for starting: true when it ended running. While the start
  // command succeeded a stopped state is waited out too.
  static bool StartService(StringView Service);
  // Asks systemctl to reboot (Reboot), power off (PowerOff) or halt the
  // machine, ignoring inhibitors with QuickShutDown. True when systemctl
  // accepted the request. LogOff asks to end the interactive session, which
  // a daemon has not: false, nothing is done.
  static bool SystemShutDown(bool QuickShutDown, bool Reboot, bool PowerOff, bool LogOff);
  // No keyboard queue on a server: always 0.
  static std::int32_t ClearKeyboardBuffer();

  // --- Version information -----------------------------------------------------
  //
  // Only the running program has version information (compiled in); see
  // ovVersionTools.h.

  // ReadFileVersionInfo.
  static bool GetFileInfo(StringView FileName, TovFileInfo& FileInfo);
  // GetModuleVersionText: "<ProductVersion> (build <file version>)".
  static String GetProgramVersion();
  // The same text for FileName; "Unknown" for a file without version
  // information.
  static String GetProgramVersion(StringView FileName);
  // TovVersionTools::GetInternalFileVersion.
  static bool GetProgramVersion(StringView FileName, std::uint16_t& Major, std::uint16_t& Minor,
                                std::uint16_t& Revision, std::uint16_t& Build);
  // GetFileVersionText.
  static String GetFileBuild(StringView FileName);
  // The running program's LegalCopyright (GetModuleCopyright and
  // GetModuleCopyrightString).
  static String GetProgramCopyright();
  static String GetProgramCopyrightString();
  // The running program's ProductName (GetModuleProductName).
  static String GetProgramProductString();
  // The running program's FileDescription.
  static String GetProgramDescription();
  // The full file name of the running program (both the same).
  static String GetModuleFileName();
  static String GetModuleFileNameInfo();
  // Linux programs carry no resources: always raises Exception "Resource
  // <Name> not found".
  static String GetResource(StringView Name, StringView DType);
  // CompareVersionTexts: 0 equal, 1 Ver1 newer, 2 Ver1 older.
  static std::int32_t CompareVersions(StringView Ver1, StringView Ver2);

  // --- Data-link files, key=value texts, arguments, services and hosts files ---

  // Writes FileName as UTF-16LE with byte-order mark: "[oledb]", "; Everything
  // after this line is an OLE DB initstring", ConStr, each line ended by CR
  // LF. True; raises EFCreateError or EWriteError when it cannot be written.
  static bool CreateUDLFile(StringView FileName, StringView ConStr);
  // Creates FileName empty when it is missing and returns
  // GetConnectionstringFromUdlFile of it; with Temp the file is deleted
  // afterwards (DeleteFileWithRetry). A server has no data-link dialog, so
  // the connection string comes back as it was. Raises when the file cannot
  // be created.
  static String EditUDLFile(StringView FileName, bool Temp);
  // The connection string through a temporary data-link file
  // ("ovconstr-<id>~~~.udl" in the temporary folder) and EditUDLFile.
  static String EditConnectionString(StringView ConnectionString);
  // "Provider=" and the value of the first key "Provider" (case ignored) of
  // the section [oledb] (lines beginning with ";" ignored; key and value
  // trimmed) of a data-link file in UTF-16LE or UTF-8, with or without
  // byte-order mark. "Provider=" alone for a file that cannot be opened or
  // has no such key; "" on any other error.
  static String GetConnectionstringFromUdlFile(StringView FileName);
  // FindConfigStringParameter.
  static String GetConfigStringParameter(StringView ConfigString, StringView Parameter, const StringView Default);
  // CollectConfigStringParameters into Values; true. The second form creates
  // the list when Values holds none, and hands it to the caller.
  static bool GetConfigStringParameters(StringView ConfigString, StringView Parameter, TStrings& Values);
  static bool GetConfigStringParameters(StringView ConfigString, StringView Parameter,
                                        std::unique_ptr<TStringList>& Values);
  // ov::FindStartParam over this process's arguments after the program name
  // (ov::platform::CommandLineArguments, read once).
  static Variant GetStartParam(StringView Name, const Variant& Default, const AnsiStringView Prefix,
                               const std::uint16_t ResultType);
  // LookupServicePort: the port of a service name, -1 when it is not there.
  // Raises EFOpenError when the services file cannot be read.
  static std::int32_t GetServicesPort(StringView Typ);
  // Replaces the first line of the services file (ov::ServicesFileName) whose
  // first field (blanks and tabs separate fields) equals Name (UpperCaseStr
  // on both sides) by FormatServicesLine, or appends that line. The file
  // keeps its encoding and line breaks. True; false on any error.
  static bool SetServiceSettings(StringView Name, StringView Port, StringView ConnectionType, StringView Comment);
  // Appends "<Address>  <Host>" to the hosts file (ov::HostsFileName), on a
  // line of its own. True; false on any error.
  static bool SetHostSettings(StringView Address, StringView Host);
  // The address (first field) of the first line of the hosts file that names
  // Host as one of its host names (whole names, UpperCaseStr on both sides;
  // lines beginning with "#" and comments after "#" ignored). False, Address
  // unchanged, when none does. Raises EFOpenError when the file cannot be
  // read.
  static bool GetHostSettings(StringView Host, String& Address);

  // --- XML text preparation ------------------------------------------------------

  // A copy of Data in which every character XML 1.0 does not allow becomes a
  // blank: the control characters but tab, line feed and carriage return,
  // U+FFFE, U+FFFF and every surrogate that is not part of a pair. With
  // ApplyNotationReplacements then "&", "<", ">", the double quote and "'"
  // become "&amp;", "&lt;", "&gt;", "&quot;" and "&apos;"; entities already
  // in Data are escaped again. Raises nothing.
  static String PrepareXMLStringW(StringView Data, const bool ApplyNotationReplacements);

  // --- Desktop and shell ----------------------------------------------------------
  //
  // The daemon runs without a desktop: none of these shows anything, waits for
  // a user or touches a file or the registry; each answers at once with its
  // failure value.

  // No clipboard: false.
  static bool CopyHTMLToClipBoard(StringView PlainStr, StringView HtmlStr);
  // No one to read it: false.
  static bool ShowMessage(const Variant& MessageText);
  // No credential dialog: false (not confirmed); UserName and Password stay
  // as they are.
  static bool PromptForCredentials(StringView Caption, StringView MessageText, String& UserName, String& Password);
  // No windows: false.
  static bool PushApplicationToFront();
  // No foreground window: "".
  static String GetActiveWindowTitle();
  // No shell links: false; LinkFile is left alone.
  static bool CreateLinkFile(StringView FileName, StringView Parameter, StringView Description, StringView LinkFile,
                             StringView IconFile, const std::int32_t IconId);
  // No setup information files: false; nothing is started.
  static bool InstallINF(StringView PathName, NativeUInt hParent);
  // No shell to open files by type: false; nothing is registered.
  static bool RegisterFileType(StringView ExeFile, StringView FileType, StringView Extension, StringView IconFile,
                               const std::int32_t IconId, const bool EnableNewFile);
  // No screen: false; no file is written.
  static bool TakeScreenShot(StringView JpegFileName, bool ActiveWindow, const std::int32_t JpegQuality);

  // --- Passwords and the quick debug log ----------------------------------------

  // MakeRandomPassword. Raises EOSError when the kernel's random source fails.
  static AnsiString GeneratePassword(std::int32_t PWLen, const bool HighSec);
  // Appends "[dd.mm.yyyy hh:nn:ss-zzz] <Data as text>" and CR LF, in UTF-8, to
  // OtherLogFile, or, when that is "", to "qdl.log" in the program's folder;
  // the file is created when missing. The time is the present local time, ":"
  // the process's time separator. True; false when Data has no text form
  // (null, for one) or the file cannot be written. Calls from several threads
  // are serialised by a lock of this function, so lines never interleave.
  static bool qdl(const Variant& Data, StringView OtherLogFile);
};
