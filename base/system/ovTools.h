// Plain routines behind the system toolbox: each serves the TovTools method of
// the same purpose (ovToolsEvo2.h) and is called only by it.
//
// Stateless, reentrant, safe from any thread; nothing is raised unless a
// comment says so, failures give the value each comment names.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/text/ovStringList.h"
#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "base/text/ovVariant.h"
#include "platform/ovFileSystem.h"

// True when Text, with only its ASCII letters a-z upper-cased (no trim),
// equals one of the 20 yes-words: JA, YES, OK, 1, X, TRUE, WAHR, RICHTIG,
// KORREKT, RIGHT, YAP, OUI, CORRECT, JAU, YO, JO, YEP, YEPP, YAPP, YUP. "Y" is
// not one of them.
bool IsYesWord(AnsiStringView Text);

// The kind of medium that holds the folder Drive: "Fixed", "Network",
// "CD-ROM", "RAM Disk"; "Unknown" when Drive names no existing folder;
// "Error" when the question itself fails.
AnsiString DriveTypeText(AnsiStringView Drive);

// The resident memory of this process in bytes, capped at 2^31 - 1; 0 when it
// cannot be read.
std::int32_t GetWorkingSetSize();

// The HKCU value "ThemeActive" under
// "\Software\Microsoft\Windows\CurrentVersion\ThemeManager", read as text and
// tested with IsYesWord; false when the key or value is missing or on any
// error.
bool ReadThemeActiveFlag();

// TovFiles::GetSpecialFolder(CSIDL) through AddTrailingBackslash; "" when the
// folder is unknown.
String GetShellFolderPath(int CSIDL);

// Path trimmed; a "/" appended unless it is empty or already ends with a
// separator ("/" or "\").
String AddTrailingBackslash(StringView Path);

// The folder of the running executable with its trailing "/", as 8-bit text
// (characters outside Windows-1252 become "?"); "" when it cannot be read.
AnsiString GetApplicationPath();

// --- Processes ------------------------------------------------------------------

// Linux has no windows to close: always false.
bool CloseWindowByTitle(StringView WindowCaption);

// Kills (SIGKILL) every process whose executable name equals the file name of
// ExeFileName, both compared as ov::ProgramBaseName with the ASCII letters
// upper-cased. The outcome of the last kill tried; false when no process
// matched, for an empty name and on any error.
bool KillProcessByName(StringView ExeFileName);

// Kills the process of a handle of ExecProcess (SIGKILL). False for 0 and
// when the kernel refuses.
bool KillProcessByHandle(std::uint32_t ProcessHandle);

// --- Key=value texts and command-line arguments ----------------------------------

// The value of the first entry of the ";"-separated ConfigString whose key
// (the entry, toolbox-trimmed, up to its first "="; "" without "=") equals
// Parameter with only ASCII letters upper-cased on both sides; Default when
// none does. Works on the Windows-1252 form of the text: other characters
// come back as "?".
String FindConfigStringParameter(StringView ConfigString, StringView Parameter, StringView Default);
// Appends to Values, in text order, the value of every entry whose key
// matches Parameter as above, or of every entry when Parameter is "". Values
// is not cleared.
void CollectConfigStringParameters(StringView ConfigString, StringView Parameter, TStrings& Values);

// Argument Index of this process: 0 the full file name of the running
// program, 1 and up the arguments after the program name as
// ov::platform::CommandLineArguments gives them (a test's stand-in list while
// one is set); "" for an index out of range.
String GetCommandLineArgument(int Index);
namespace ov {
// The number of arguments after the program name, counted the same way.
int CommandLineArgumentCount();
}  // namespace ov

// --- Services and hosts files --------------------------------------------------

// The port of the first line of the services file (ov::ServicesFileName)
// whose first field (blanks and tabs separate fields) equals Typ with ASCII
// letters upper-cased: the text after the name up to the first "/" ("" when
// the line has none), read by StrToInt64IgnorePercent; the protocol is not
// looked at. -1 when no line matches or Typ is "". Raises EFOpenError when
// the file cannot be read.
std::int32_t LookupServicePort(StringView Typ);
// A services-file line: Name padded to 18 characters, Port, "/",
// ConnectionType padded to 27 characters, "#", Comment.
String FormatServicesLine(StringView Name, StringView Port, StringView ConnectionType, StringView Comment);
// Text with blanks behind it up to Length characters of its Windows-1252
// form; a longer text stays as it is.
String PadRightWithBlanks(StringView Text, int Length);
// "" is 0; otherwise every "%" removed and the rest read as a whole decimal
// number; -1 for anything else.
std::int64_t StrToInt64IgnorePercent(StringView Text);

// Deletes FileName in up to 10 rounds, 100 ms apart, stopping as soon as it
// is gone. True when it no longer exists.
bool DeleteFileWithRetry(StringView FileName);

// --- Version information ----------------------------------------------------------

// The ten version strings of FileName (trimmed) into FileInfo, true. Only the
// running program has them (ov::OwnFileInfo); for any other file every field
// becomes "Unknown" and the result is false.
bool ReadFileVersionInfo(StringView FileName, TovFileInfo& FileInfo);
// The running program's "<ProductVersion> (build <file version>)".
String GetModuleVersionText();
// The running program's LegalCopyright (both the same), through 8-bit text.
AnsiString GetModuleCopyright();
AnsiString GetModuleCopyrightString();
// The running program's ProductName, through 8-bit text.
AnsiString GetModuleProductName();
// TovVersionTools::GetInternalFileVersionStr of FileName as UTF-16.
String GetFileVersionText(StringView FileName);
// 0 when Ver1 and Ver2 give the same key (PadVersionParts after removing
// blanks and turning "," into "."), 1 when the key of Ver1 is greater in a
// code-unit comparison, 2 when smaller.
std::int32_t CompareVersionTexts(StringView Ver1, StringView Ver2);
// Every "."-separated piece of Version padded by PadLeftWithZeros to 10
// characters, joined without separator.
String PadVersionParts(StringView Version);
// Text with "0" in front up to Length characters; a longer text stays.
String PadLeftWithZeros(StringView Text, int Length);

// --- Desktop helpers and passwords ------------------------------------------------

// The clipboard's "HTML Format" text of HtmlStr: the lines "Version:0.9",
// "StartHTML:-1", "EndHTML:-1", "StartFragment:000081", "EndFragment:" with
// 81 plus the bytes of the HTML and its line end (the length of the whole
// text while it fits six digits) in at least six zero-padded digits, and
// HtmlStr in UTF-8; each line ended by CR LF.
AnsiString BuildClipboardHtml(StringView HtmlStr);

// PWLen characters, none for 0 or less. For each, a class is chosen with
// equal chances among the digits, the upper-case and the lower-case ASCII
// letters and, with HighSec, the specials "!%#$+?*", then a member of that
// class with equal chances. Drawn from the kernel's cryptographic source;
// raises EOSError when that fails.
AnsiString MakeRandomPassword(std::int32_t PWLen, bool HighSec);

namespace ov {
// The file name of Path without folder ("/" or "\") and without its last
// extension ("ovkelsrv.exe" and "/opt/ovkelsrv" both give "ovkelsrv"): the
// form in which program names are compared.
String ProgramBaseName(StringView Path);

// Params split as a command line: blanks and control characters outside
// double quotes separate arguments; every double quote switches between
// outside and inside and is dropped.
std::vector<String> SplitCommandLine(StringView Params);

// The value of the first of Arguments (the arguments after the program name)
// whose text before its first "=" ("" when it has none), upper-cased
// by UpperCaseStr, equals Prefix followed by the upper-cased Name: the text
// after that "=" read by TovVariantTypes::StrToVarExt with ResultType, or
// with Default's type code when ResultType is 1 (null). A copy of Default
// when none matches or the conversion raises.
Variant FindStartParam(const std::vector<String>& Arguments, StringView Name, const Variant& Default,
                       AnsiStringView Prefix, std::uint16_t ResultType);

// The services and hosts files: the environment variables
// OVKELSRV_SERVICES_FILE and OVKELSRV_HOSTS_FILE when set and not empty (read
// at each call), else /etc/services and /etc/hosts.
String ServicesFileName();
String HostsFileName();

// The fields of a services or hosts line: runs of characters between blanks
// and tabs.
std::vector<String> SplitFields(StringView Line);

// A text file as lines, with the encoding and line break it was read in.
struct TextLines {
  std::vector<String> Lines;
  WideListTraits::FileFormat Format = WideListTraits::FileFormat::Utf8;
  String LineBreak = u"\n";  // "\r\n" when the file's first line ends so
  bool Ansi = false;         // no byte-order mark and no valid UTF-8: Windows-1252
  bool EndsOpen = false;     // the last line has no line break
};
// Reads FileName (by its byte-order mark UTF-8 or UTF-16LE, else UTF-8, else,
// when the bytes are no valid UTF-8, Windows-1252, so every byte survives a
// save); raises EFOpenError when it cannot be opened, EReadError when reading
// fails.
TextLines LoadTextLines(StringView FileName);
// Replaces the file with every line followed by the line break, in the format
// it was read in, through a temporary file and a rename (the old file stays
// whole on failure); raises EWriteError. A new file gets exactly NewMode when
// given, else 0666 less the umask; an existing one keeps its mode, with
// Narrow only the bits NewMode also has.
void SaveTextLines(StringView FileName, const TextLines& Text, std::optional<unsigned> NewMode = std::nullopt,
                   platform::ExistingMode Existing = platform::ExistingMode::Keep);
// Appends Line and the line break to the file Text was read from, in its
// format, first ending a last line that has none; raises EWriteError.
void AppendTextLine(StringView FileName, const TextLines& Text, StringView Line);

// The text of a drive type code: 0 "Unknown", 2 "Removable", 3 "Fixed", 4
// "Network", 5 "CD-ROM", 6 "RAM Disk", any other "Unknown".
AnsiString DriveTypeName(std::uint32_t DriveType);
}  // namespace ov
