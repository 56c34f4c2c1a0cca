/*
 * Provides the toolbox's free functions for drives, processes, settings texts, version numbers,
 * passwords and system text files. Most of them turn UTF-16 text into 8-bit or UTF-8 text and back
 * at their edges and leave the system work to ov::platform. System text files make a round trip:
 * LoadTextLines splits a file and records its encoding, line break and open end, and SaveTextLines
 * and AppendTextLine need that record to write in the same form. Several functions catch every
 * exception and answer with a fallback, whereas the two file writers and the password maker raise.
 * Nothing is kept between calls.
 */
#include "base/system/ovTools.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/system/ovFiles.h"
#include "base/system/ovRegistry.h"
#include "base/system/ovToolsEvo2.h"
#include "base/system/ovVersionTools.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovVariantTypes.h"
#include "platform/ovCommandLine.h"
#include "platform/ovFileSystem.h"
#include "platform/ovMachine.h"
#include "platform/ovProcess.h"

namespace ov {

// The codes are those of the Windows GetDriveType call. Its 0 (cannot be determined) and 1 (no
// such root) both end in "Unknown".
AnsiString DriveTypeName(std::uint32_t DriveType) {
  switch (DriveType) {
    case 2:
      return "Removable";
    case 3:
      return "Fixed";
    case 4:
      return "Network";
    case 5:
      return "CD-ROM";
    case 6:
      return "RAM Disk";
    default:
      return "Unknown";
  }
}

}  // namespace ov

// The whole text must be one of the words, in any ASCII case: "Yes" counts, "yes " with a blank
// does not, since nothing is trimmed.
bool IsYesWord(AnsiStringView Text) {
  static constexpr std::array<std::string_view, 20> kYesWords = {
      "JA",  "YES", "OK",      "1",   "X",  "TRUE", "WAHR", "RICHTIG", "KORREKT", "RIGHT",
      "YAP", "OUI", "CORRECT", "JAU", "YO", "JO",   "YEP",  "YEPP",    "YAPP",    "YUP"};
  const AnsiString upper = ov::AsciiUpperCase(Text);
  return std::find(kYesWords.begin(), kYesWords.end(), upper) != kYesWords.end();
}

// Translates the volume kind into the Windows drive code, so that the wording stays in
// DriveTypeName alone. A missing root gives "Unknown"; "Error" appears only when an exception was
// raised on the way.
AnsiString DriveTypeText(AnsiStringView Drive) {
  try {
    using ov::platform::VolumeKind;
    std::uint32_t type = 1;  // no such root
    switch (ov::platform::GetVolumeKind(ov::ToOSPath(ov::AnsiToString(Drive)))) {
      case VolumeKind::NoRoot:
        type = 1;
        break;
      case VolumeKind::Fixed:
        type = 3;
        break;
      case VolumeKind::Network:
        type = 4;
        break;
      case VolumeKind::Optical:
        type = 5;
        break;
      case VolumeKind::Ram:
        type = 6;
        break;
    }
    return ov::DriveTypeName(type);
  } catch (...) {
    return "Error";
  }
}

// The result is in bytes and stops at 2147483647, so a resident size of 3 GB reads as that number.
// Zero means that the size was not available.
std::int32_t GetWorkingSetSize() {
  const auto bytes = ov::platform::ResidentBytes();
  if (!bytes) return 0;
  // A larger process would wrap to a negative or small size.
  return *bytes > static_cast<std::uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(*bytes);
}

// Kept in UTF-16: a detour through 8-bit text would turn letters outside
// Windows-1252 into "?" and name a folder that does not exist.
String GetShellFolderPath(int CSIDL) { return AddTrailingBackslash(TovFiles::GetSpecialFolder(CSIDL)); }

String AddTrailingBackslash(StringView Path) { return TovFiles::CheckPathExt(Path); }

// The 8-bit result cannot carry letters outside Windows-1252, so a folder with such letters in its
// name cannot be opened through it.
AnsiString GetApplicationPath() {
  return ov::StringToAnsi(ov::FolderPart(ov::Utf8ToString(ov::platform::ExecutablePath())));
}

// Reads without creating anything (CanCreate is false). The text "1" or another word of IsYesWord
// gives true; a missing value falls back to the default text, which is no such word, and gives
// false.
bool ReadThemeActiveFlag() {
  try {
    const Variant value =
        TovRegistry::GetValue(HKEY_CURRENT_USER, u"\\Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager",
                              u"ThemeActive", Variant(String()), false);
    // A value stored as a number is no text, and reading it as one fails.
    return TovVariantTypes::IsStringVariant(value) && IsYesWord(ov::StringToAnsi(value.AsString()));
  } catch (...) {
    return false;
  }
}

// --- Processes ------------------------------------------------------------------

bool CloseWindowByTitle(StringView WindowCaption) { return false; }

bool KillProcessByName(StringView ExeFileName) {
  try {
    // Folder and extension are dropped on both sides and ASCII case is ignored, so "Tool.exe" also
    // finds a process listed as "tool".
    const String wanted = ov::AsciiUpperCase(ov::ProgramBaseName(ExeFileName));
    if (wanted.empty()) return false;
    bool result = false;
    for (const auto& process : ov::platform::ListProcesses()) {
      if (ov::AsciiUpperCase(ov::ProgramBaseName(ov::Utf8ToString(process.ExeName))) == wanted) {
        // The loop goes on after a hit, so all processes of that name are killed; result tells how
        // the last of them went.
        result = ov::platform::KillProcessId(process.Pid);
      }
    }
    return result;
  } catch (...) {
    return false;
  }
}

bool KillProcessByHandle(std::uint32_t ProcessHandle) {
  try {
    // Zero never reaches the platform call. The exception ends in this function's own handler, so
    // the caller just sees false.
    if (ProcessHandle == 0) throw Exception(u"invalid process handle");
    return ov::platform::KillProcessHandle(static_cast<int>(ProcessHandle));
  } catch (...) {
    return false;
  }
}

// --- Key=value texts and command-line arguments ----------------------------------

namespace ov {
namespace {

// Calls Use(key, value) for each entry of the ";"-separated Text until it
// returns false.
template <typename Visitor>
void ForEachConfigEntry(AnsiStringView Text, Visitor Use) {
  AnsiString text(Text);
  // With a closing ";" the search below finds an end for the last entry as well. Without it end
  // would be npos, end + 1 would wrap to 0 and the loop would start over for ever.
  if (!text.empty() && text.back() != ';') text += ';';
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(';', start);
    // Only the entry as a whole is trimmed. In " a = b " the key is "a " and the value " b", so
    // blanks around "=" keep the key from matching "a".
    const AnsiString entry = ToolboxTrim(AnsiStringView(text).substr(start, end - start));
    start = end + 1;
    const std::size_t equals = entry.find('=');
    // The first "=" splits, so "x=a=b" has the value "a=b". An entry without "=" is handed over as
    // a value with an empty key, and so is the empty entry in "a=1;;b".
    const bool more = equals == AnsiString::npos ? Use(AnsiString(), entry)
                                                 : Use(entry.substr(0, equals), entry.substr(equals + 1));
    if (!more) return;
  }
}

}  // namespace
}  // namespace ov

// The first match wins, in any ASCII case: "Host=a;host=b" asked for "HOST" gives "a". Default
// comes back only when no key matches; a key with nothing after "=" gives an empty text.
String FindConfigStringParameter(StringView ConfigString, StringView Parameter, StringView Default) {
  String result(Default);
  const AnsiString wanted = ov::AsciiUpperCase(ov::StringToAnsi(Parameter));
  ov::ForEachConfigEntry(ov::StringToAnsi(ConfigString), [&](const AnsiString& key, const AnsiString& value) {
    if (ov::AsciiUpperCase(key) != wanted) return true;
    result = ov::AnsiToString(value);
    return false;
  });
  return result;
}

// Adds the value of each matching entry to Values, which is not cleared first. An empty Parameter
// takes all entries: "Host=a;Port=1" adds "a" and "1".
void CollectConfigStringParameters(StringView ConfigString, StringView Parameter, TStrings& Values) {
  const AnsiString wanted = ov::AsciiUpperCase(ov::StringToAnsi(Parameter));
  ov::ForEachConfigEntry(ov::StringToAnsi(ConfigString), [&](const AnsiString& key, const AnsiString& value) {
    if (wanted.empty() || ov::AsciiUpperCase(key) == wanted) Values.Add(ov::AnsiToString(value));
    return true;
  });
}

// Index 0 is the program's path and 1 the first argument after it. An index out of range gives an
// empty text, just like an argument that is empty; CommandLineArgumentCount tells the two apart.
String GetCommandLineArgument(int Index) {
  if (Index < 0) return String();
  if (Index == 0) return ov::Utf8ToString(ov::platform::ExecutablePath());
  const auto args = ov::platform::CommandLineArguments();
  // The platform's list starts after the program name, hence the shift by one. Index is at least 1
  // here, so the subtraction cannot wrap.
  const auto i = static_cast<std::size_t>(Index) - 1;
  return i < args.size() ? ov::Utf8ToString(args[i]) : String();
}

// The program name is not counted, so the result is also the highest Index that
// GetCommandLineArgument can answer.
int ov::CommandLineArgumentCount() { return static_cast<int>(platform::CommandLineArguments().size()); }

// --- Services and hosts files --------------------------------------------------

std::int32_t LookupServicePort(StringView Typ) {
  const String name = ov::AsciiUpperCase(ov::AnsiToString(ov::StringToAnsi(Typ)));
  // An empty name would match the empty first word of a blank line.
  if (name.empty()) return -1;
  for (String line : ov::LoadTextLines(ov::ServicesFileName()).Lines) {
    // With tabs turned into blanks a single search finds the end of the first word, whichever of
    // the two the file uses.
    std::replace(line.begin(), line.end(), u'\t', u' ');
    line = ov::ToolboxTrim(line);
    const std::size_t blank = line.find(u' ');
    if (blank == String::npos || ov::AsciiUpperCase(StringView(line).substr(0, blank)) != name) continue;
    // The first word equals name, so its length is the place where the rest begins. "http 80/tcp"
    // leaves "80/tcp", and the part before the slash gives 80.
    const String rest = ov::ToolboxTrim(StringView(line).substr(name.size()));
    const std::size_t slash = rest.find(u'/');
    const String port = slash == String::npos ? String() : ov::ToolboxTrim(StringView(rest).substr(0, slash));
    // The first line with the name decides, whatever its protocol. A line without "/" has an empty
    // port text and gives 0; a port that is no number gives -1, the same as a name not found.
    return static_cast<std::int32_t>(StrToInt64IgnorePercent(port));
  }
  return -1;
}

String FormatServicesLine(StringView Name, StringView Port, StringView ConnectionType, StringView Comment) {
  String name = PadRightWithBlanks(Name, 18);
  // A name of 18 characters or more would run into the port and make the
  // line unreadable to every reader of the file.
  if (name.size() == Name.size()) name += u' ';
  // "http", "80", "tcp" and "web" give "http" with 14 blanks, "80/", "tcp" with 24 blanks, and
  // "#web".
  return name + String(Port) + u"/" + PadRightWithBlanks(ConnectionType, 27) + u"#" +
         String(Comment);
}

// The width is measured on the 8-bit form of the text. A text that is already long enough comes
// back whole and is never cut.
String PadRightWithBlanks(StringView Text, int Length) {
  const auto have = static_cast<std::int64_t>(ov::StringToAnsi(Text).size());
  String result(Text);
  if (have < Length) result.append(static_cast<std::size_t>(Length - have), u' ');
  return result;
}

// Percent signs are dropped wherever they stand, so "50%" gives 50. Text without any other
// character gives 0. Anything else that is no number, blanks included, gives -1, which a caller
// cannot tell from the text "-1".
std::int64_t StrToInt64IgnorePercent(StringView Text) {
  String digits;
  for (Char c : Text) {
    if (c != u'%') digits += c;
  }
  if (digits.empty()) return 0;
  std::size_t i = digits[0] == u'-' || digits[0] == u'+' ? 1 : 0;
  if (i == digits.size()) return -1;
  std::uint64_t value = 0;
  for (; i < digits.size(); ++i) {
    const Char c = digits[i];
    if (c < u'0' || c > u'9') return -1;
    // Tested before multiplying, so value never exceeds INT64_MAX. With 922337203685477580 read so
    // far, a 7 still fits, while an 8 lowers the bound to 922337203685477579 and gives -1.
    if (value > (static_cast<std::uint64_t>(INT64_MAX) - (c - u'0')) / 10) return -1;
    value = value * 10 + static_cast<std::uint64_t>(c - u'0');
  }
  return digits[0] == u'-' ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}

// True means that nothing exists under the name at the end, so a file that was never there also
// counts as deleted. Waits at most ten times 100 ms, about a second, for a file that cannot be
// removed at once.
bool DeleteFileWithRetry(StringView FileName) {
  const std::filesystem::path path(ov::ToOSPath(FileName));
  const auto gone = [&] {
    std::error_code ec;
    // The link itself is examined, not its target: a link that points nowhere still has to be
    // removed. A status that cannot be read does not count as gone.
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
  };
  for (int round = 0; round < 10 && !gone(); ++round) {
    std::error_code ec;
    if (!std::filesystem::remove(path, ec) && !gone()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return gone();
}

// --- Version information ----------------------------------------------------------

bool ReadFileVersionInfo(StringView FileName, TovFileInfo& FileInfo) {
  try {
    // Version details are available for the running program alone. For another file all ten fields
    // are set to "Unknown" and the answer is false.
    if (!ov::platform::IsOwnExecutable(ov::ToOSPath(FileName))) {
      for (String* field : {&FileInfo.CompanyName, &FileInfo.FileDescription, &FileInfo.FileVersion,
                            &FileInfo.InternalName, &FileInfo.LegalCopyright, &FileInfo.LegalTrademarks,
                            &FileInfo.OriginalFilename, &FileInfo.ProductName, &FileInfo.ProductVersion,
                            &FileInfo.Comment}) {
        *field = u"Unknown";
      }
      return false;
    }
    const TovFileInfo own = ov::OwnFileInfo();
    FileInfo.CompanyName = ov::ToolboxTrim(own.CompanyName);
    FileInfo.FileDescription = ov::ToolboxTrim(own.FileDescription);
    FileInfo.FileVersion = ov::ToolboxTrim(own.FileVersion);
    FileInfo.InternalName = ov::ToolboxTrim(own.InternalName);
    FileInfo.LegalCopyright = ov::ToolboxTrim(own.LegalCopyright);
    FileInfo.LegalTrademarks = ov::ToolboxTrim(own.LegalTrademarks);
    FileInfo.OriginalFilename = ov::ToolboxTrim(own.OriginalFilename);
    FileInfo.ProductName = ov::ToolboxTrim(own.ProductName);
    FileInfo.ProductVersion = ov::ToolboxTrim(own.ProductVersion);
    FileInfo.Comment = ov::ToolboxTrim(own.Comment);
    // Checked after trimming, so a version of blanks counts as missing too and is replaced by the
    // numeric version text.
    if (FileInfo.FileVersion.empty()) FileInfo.FileVersion = GetFileVersionText(FileName);
    return true;
  } catch (...) {
    return false;
  }
}

namespace ov {
namespace {

// The running program's file version as GetInternalFileVersionStr writes it.
AnsiString OwnVersionText() {
  const TovVersion v = OwnVersion();
  // Each part is cut to 16 bits, the width it has in a Windows version resource: 65537 would be
  // written as 1.
  const auto part = [](std::uint32_t value) { return IntToAnsiStr(static_cast<std::uint16_t>(value)); };
  return part(v.Major) + "." + part(v.Minor) + "." + part(v.Revision) + "." + part(v.Build);
}

}  // namespace
}  // namespace ov

String GetModuleVersionText() {
  const AnsiString text =
      ov::StringToAnsi(ov::ToolboxTrim(ov::OwnFileInfo().ProductVersion)) + " (build " + ov::OwnVersionText() + ")";
  return ov::AnsiToString(text);
}

AnsiString GetModuleCopyright() { return ov::StringToAnsi(ov::ToolboxTrim(ov::OwnFileInfo().LegalCopyright)); }

AnsiString GetModuleCopyrightString() { return GetModuleCopyright(); }

AnsiString GetModuleProductName() { return ov::StringToAnsi(ov::ToolboxTrim(ov::OwnFileInfo().ProductName)); }

String GetFileVersionText(StringView FileName) {
  return ov::AnsiToString(TovVersionTools::GetInternalFileVersionStr(FileName));
}

// Answers 0 for equal, 1 when Ver1 is higher and 2 when Ver2 is higher, so the result is not the
// usual negative, zero or positive. Blanks are dropped and commas read as dots: "1, 2" equals
// "1.2".
std::int32_t CompareVersionTexts(StringView Ver1, StringView Ver2) {
  const auto key = [](StringView version) {
    String text;
    for (Char c : version) {
      if (c == u' ') continue;
      text += c == u',' ? u'.' : c;
    }
    return PadVersionParts(text);
  };
  const String first = key(Ver1);
  const String second = key(Ver2);
  if (first == second) return 0;
  // Plain text order works because the parts are padded to equal width: "1.10" beats "1.9" since
  // 0000000010 sorts after 0000000009. A missing part ranks below a zero, so "1.2" against "1.2.0"
  // gives 2.
  return first > second ? 1 : 2;
}

String PadVersionParts(StringView Version) {
  // The added dot closes the last part, so the loop needs no extra step after it. An empty version
  // becomes a single part of ten zeros.
  const String text = String(Version) + u".";
  String key;
  std::size_t start = 0;
  for (std::size_t dot = text.find(u'.'); dot != String::npos; dot = text.find(u'.', start)) {
    // Parts longer than 10 characters are not cut and would shift everything after them, so the
    // order holds only for parts up to that width.
    key += PadLeftWithZeros(StringView(text).substr(start, dot - start), 10);
    start = dot + 1;
  }
  return key;
}

String PadLeftWithZeros(StringView Text, int Length) {
  const auto have = static_cast<std::int64_t>(Text.size());
  return have < Length ? String(static_cast<std::size_t>(Length - have), u'0') + String(Text) : String(Text);
}

// --- Desktop helpers and passwords ------------------------------------------------

AnsiString BuildClipboardHtml(StringView HtmlStr) {
  // These lines take 61 bytes and the EndFragment line with its six digits another 20, which makes
  // the 81 given as StartFragment. Change the header and both this number and the 81 in the sum
  // below must follow.
  static constexpr std::string_view kHeader =
      "Version:0.9\r\nStartHTML:-1\r\nEndHTML:-1\r\nStartFragment:000081\r\n";
  // Proper UTF-8: readers of this format take the per-unit form of a
  // character beyond U+FFFF for two broken ones.
  const std::string html = ov::StringToUtf8(HtmlStr);
  char length[24];
  // Offsets count bytes of UTF-8, not characters, and include the line break after the fragment:
  // 10 bytes of HTML give 81 + 10 + 2 = 93, written as 000093.
  std::snprintf(length, sizeof length, "%.6llu", static_cast<unsigned long long>(81 + html.size() + 2));
  AnsiString text(kHeader);
  text += "EndFragment:";
  text += length;
  text += "\r\n";
  text += html;
  text += "\r\n";
  return text;
}

namespace ov {
namespace {

// Uniform choices from the kernel's cryptographic source, so that passwords
// made in the same instant, or by another program, cannot be foretold.
class RandomChoice {
 public:
  // A number from 0 to Count - 1 (Count 1 to 256), each with equal chances.
  std::size_t Below(std::size_t Count) {
    // Bytes from the incomplete last round would favour the low numbers.
    const std::size_t limit = 256 - 256 % Count;
    // Draws again until the byte lies below limit. For Count 10 the limit is 250, so 250 to 255
    // are thrown away and each digit has exactly 25 bytes that lead to it.
    for (;;) {
      const std::size_t byte = Next();
      if (byte < limit) return byte % Count;
    }
  }

 private:
  std::size_t Next() {
    if (FUsed == FBytes.size()) {
      // A failing source raises at once, as otherwise the zeros or the used bytes still in the
      // buffer would be served as random ones.
      if (!platform::RandomBytes(FBytes.data(), FBytes.size())) {
        throw EOSError(Utf8ToString(platform::ErrorMessage(errno)));
      }
      FUsed = 0;
    }
    return FBytes[FUsed++];
  }

  std::array<unsigned char, 64> FBytes{};
  // Starts as used up, so the first call to Next fills the buffer before a byte is handed out.
  std::size_t FUsed = FBytes.size();
};

}  // namespace
}  // namespace ov

// Picks a class first and then a character in it, so each class is equally likely at each place:
// without HighSec a given digit has a chance of 1 in 30, a given capital 1 in 78. No class is
// guaranteed to occur. A length of zero or less gives an empty text.
AnsiString MakeRandomPassword(std::int32_t PWLen, bool HighSec) {
  static constexpr std::array<std::string_view, 4> kClasses = {
      "0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", "!%#$+?*"};
  AnsiString password;
  if (PWLen <= 0) return password;
  password.reserve(static_cast<std::size_t>(PWLen));
  ov::RandomChoice random;
  // HighSec adds the last row of kClasses, so the special characters must stay at the end of that
  // table.
  const std::size_t classes = HighSec ? 4 : 3;
  for (std::int32_t i = 0; i < PWLen; ++i) {
    const std::string_view members = kClasses[random.Below(classes)];
    password += members[random.Below(members.size())];
  }
  return password;
}

// --- Shared helpers -------------------------------------------------------------------

String ov::ProgramBaseName(StringView Path) {
  String name = NamePart(Path);
  const std::size_t dot = name.rfind(u'.');
  // Only the last extension goes, so "tool.tar.gz" becomes "tool.tar". A dot in first place is
  // part of the name, and ".profile" stays whole.
  if (dot != String::npos && dot > 0) name.resize(dot);
  return name;
}

std::vector<String> ov::SplitCommandLine(StringView Params) {
  std::vector<String> args;
  std::size_t i = 0;
  while (i < Params.size()) {
    while (i < Params.size() && Params[i] <= u' ') ++i;
    if (i == Params.size()) break;
    String arg;
    bool quoted = false;
    // Quotes switch the splitting off and on and are dropped themselves: a"b c"d is the one
    // argument "ab cd", and "" gives an empty argument. A quote left open runs to the end of the
    // text.
    for (; i < Params.size() && (quoted || Params[i] > u' '); ++i) {
      if (Params[i] == u'"') {
        quoted = !quoted;
      } else {
        arg += Params[i];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

Variant ov::FindStartParam(const std::vector<String>& Arguments, StringView Name, const Variant& Default,
                           AnsiStringView Prefix, std::uint16_t ResultType) {
  try {
    // Prefix is not put in upper case, yet it is compared with a key that is, so a Prefix with
    // lower-case letters matches nothing.
    const String wanted = AnsiToString(Prefix) + UpperCaseStr(Name);
    for (const String& argument : Arguments) {
      const std::size_t equals = argument.find(u'=');
      const String key = equals == String::npos ? String() : argument.substr(0, equals);
      if (UpperCaseStr(key) != wanted) continue;
      const String value = equals == String::npos ? String() : argument.substr(equals + 1);
      // varNull asks for the type of Default, so a numeric Default yields a numeric value.
      const TVarType type = ResultType == varNull ? TovVariantTypes::GetVarType(Default) : ResultType;
      // The first matching argument settles the matter: if its conversion raises, Default is
      // returned and later arguments are not tried.
      return TovVariantTypes::StrToVarExt(value, type);
    }
    return Default;
  } catch (...) {
    return Default;
  }
}

namespace ov {
namespace {

// A variable that is set but empty counts as not set. It is looked up at each call, so a change
// takes effect at once.
String FileFromEnvironment(const char* variable, const char16_t* fallback) {
  const auto configured = platform::GetEnv(variable);
  return configured && !configured->empty() ? Utf8ToString(*configured) : String(fallback);
}

}  // namespace
}  // namespace ov

String ov::ServicesFileName() { return FileFromEnvironment("OVKELSRV_SERVICES_FILE", u"/etc/services"); }

String ov::HostsFileName() { return FileFromEnvironment("OVKELSRV_HOSTS_FILE", u"/etc/hosts"); }

std::vector<String> ov::SplitFields(StringView Line) {
  std::vector<String> fields;
  std::size_t i = 0;
  while (i < Line.size()) {
    while (i < Line.size() && (Line[i] == u' ' || Line[i] == u'\t')) ++i;
    const std::size_t start = i;
    while (i < Line.size() && Line[i] != u' ' && Line[i] != u'\t') ++i;
    // Trailing blanks leave an empty stretch at the end of the line; the test keeps it from
    // becoming a field. "a", blanks, "b" and more blanks give just "a" and "b".
    if (i > start) fields.emplace_back(Line.substr(start, i - start));
  }
  return fields;
}

ov::TextLines ov::LoadTextLines(StringView FileName) {
  std::string bytes;
  string_list_detail::WithInputFile(ToOSPath(FileName),
                                    [&](std::istream& in) { bytes = string_list_detail::ReadRest(in); });
  TextLines result;
  String text = WideListTraits::Decode(bytes, result.Format);
  // A system file in an 8-bit code page must come back byte for byte, not
  // with U+FFFD in place of every foreign byte.
  if (result.Format == WideListTraits::FileFormat::Utf8 && StringToUtf8(text) != bytes) {
    result.Ansi = true;
    text = AnsiToString(bytes);
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(u'\n', start);
    if (end == String::npos) end = text.size();
    String line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') {
      line.pop_back();
      // Lines is still empty only while the first line is being read, so that line alone sets the
      // break. A file with mixed breaks is written back by SaveTextLines with the break of its
      // first line throughout.
      if (result.Lines.empty()) result.LineBreak = u"\r\n";
    }
    result.Lines.push_back(std::move(line));
    start = end + 1;
  }
  // Records a last line without a break, which AppendTextLine must close first. "a" and "a\n" both
  // load as one line and differ only here; an empty file does not count as open.
  result.EndsOpen = !text.empty() && text.back() != u'\n';
  return result;
}

namespace {

// Text in the encoding Lines were read in; with the byte-order mark only when
// it starts the file.
std::string EncodeLike(const ov::TextLines& Lines, StringView Text, bool StartsFile) {
  // Must come before the use of Format, which still says UTF-8 for a file that was recognised as
  // 8-bit text.
  if (Lines.Ansi) return ov::StringToAnsi(Text);
  std::string bytes = ov::WideListTraits::Encode(Text, Lines.Format);
  // Encoding an empty text yields just the byte-order mark, if the format has one, so its size is
  // what must be cut off. Otherwise an appended line would carry a mark into the middle of the
  // file.
  if (!StartsFile) bytes.erase(0, ov::WideListTraits::Encode(u"", Lines.Format).size());
  return bytes;
}

}  // namespace

void ov::SaveTextLines(StringView FileName, const TextLines& Text, std::optional<unsigned> NewMode,
                       platform::ExistingMode Existing) {
  String text;
  // Each line gets a break, the last one included, so a file that ended open is closed by saving
  // it.
  for (const String& line : Text.Lines) text += line + Text.LineBreak;
  if (!platform::ReplaceFileContents(ToOSPath(FileName), EncodeLike(Text, text, true), NewMode, Existing)) {
    throw EWriteError(u"Cannot write file \"" + String(FileName) + u"\"");
  }
}

void ov::AppendTextLine(StringView FileName, const TextLines& Text, StringView Line) {
  // An open last line is closed first, or Line would run into it. Text must describe the file as
  // it is now: it is not updated here, so a second append with the same open record would insert a
  // blank line.
  const String text = (Text.EndsOpen ? Text.LineBreak : String()) + String(Line) + Text.LineBreak;
  const std::string bytes = EncodeLike(Text, text, false);
  std::ofstream out(ToOSPath(FileName), std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the check because buffered bytes may reach the disk only now, and a full disk
  // would otherwise go unnoticed.
  out.close();
  if (!out) throw EWriteError(u"Cannot write file \"" + String(FileName) + u"\"");
}
