/*
 * Answers the toolbox's largely Windows-shaped questions on Linux: case mapping, machine and user
 * names, locale, processes, services, version texts, data-link and system files, XML text and a
 * debug log. Many methods only hand over to the plain routines of ovTools.h; the others combine
 * ov::platform calls with small helpers defined just ahead of them. Text is UTF-16 inside and is
 * converted to or from UTF-8 at the platform calls. Desktop requests with no server counterpart
 * give false or an empty text. Error handling differs by method: some turn every exception into a
 * failure value, others let it through, so check the one you call.
 */
#include "base/system/ovToolsEvo2.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "base/system/ovConstants.h"
#include "base/system/ovFiles.h"
#include "base/system/ovOrven.h"
#include "base/system/ovRegistry.h"
#include "base/system/ovTools.h"
#include "base/system/ovVersionTools.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovVariantTypes.h"
#include "platform/ovClock.h"
#include "platform/ovCommandLine.h"
#include "platform/ovDatabase.h"
#include "platform/ovMachine.h"
#include "platform/ovProcess.h"

namespace ov {
namespace {

// Latin-1 is by far the commonest input; a table spares the ICU call there.
struct Latin1Tables {
  std::array<Char, 256> upper{};
  std::array<Char, 256> lower{};
  // Uses ICU's simple mapping, one character to one, independent of any locale. "ß" therefore
  // stays as it is, while "ÿ" (U+00FF) maps to U+0178 and "µ" (U+00B5) to U+039C: a result may lie
  // outside Latin-1, so the tables hold full units and not bytes.
  Latin1Tables() {
    for (UChar32 c = 0; c < 256; ++c) {
      upper[static_cast<size_t>(c)] = MapUnit(u_toupper(c), c);
      lower[static_cast<size_t>(c)] = MapUnit(u_tolower(c), c);
    }
  }
  // A mapping that leaves the BMP (none does for simple case) keeps the unit.
  static Char MapUnit(UChar32 mapped, UChar32 original) {
    return static_cast<Char>(mapped > 0xFFFF ? original : mapped);
  }
};

// Built on first use, which the language makes safe when several threads arrive together. Case
// mapping therefore also works while the globals of other files are still being initialised.
const Latin1Tables& Tables() {
  static const Latin1Tables t;
  return t;
}

bool IsSurrogate(Char c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

// Maps a single UTF-16 unit. Half of a surrogate pair means no letter by itself and comes back
// unchanged, so letters beyond U+FFFF keep their case. One unit always gives one unit, which lets
// UpperCaseStr work in place without changing a text's length.
Char UpperChar(Char c) noexcept {
  if (c < 256) return Tables().upper[c];
  if (IsSurrogate(c)) return c;
  const UChar32 m = u_toupper(c);
  return m > 0xFFFF ? c : static_cast<Char>(m);
}

Char LowerChar(Char c) noexcept {
  if (c < 256) return Tables().lower[c];
  if (IsSurrogate(c)) return c;
  const UChar32 m = u_tolower(c);
  return m > 0xFFFF ? c : static_cast<Char>(m);
}

// The detour through UTF-16 makes accented letters change case too, which a plain ASCII mapping of
// the bytes would miss: "ä" becomes "Ä". A capital that the 8-bit set lacks, such as that of "µ",
// cannot come back as itself.
AnsiString UpperCaseAnsi(AnsiStringView s) { return StringToAnsi(UpperCaseStr(AnsiToString(s))); }
AnsiString LowerCaseAnsi(AnsiStringView s) { return StringToAnsi(LowerCaseStr(AnsiToString(s))); }

}  // namespace ov

// Holding the table outside the loop spares the check of the static for every character. Since no
// locale takes part, equal texts give equal results on every machine, which the key, host and
// program name comparisons below rely on.
String UpperCaseStr(StringView S) {
  String out(S);
  const auto& t = ov::Tables().upper;
  for (auto& c : out) c = c < 256 ? t[c] : ov::UpperChar(c);
  return out;
}

String LowerCaseStr(StringView S) {
  String out(S);
  const auto& t = ov::Tables().lower;
  for (auto& c : out) c = c < 256 ? t[c] : ov::LowerChar(c);
  return out;
}

// --- TovTools -----------------------------------------------------------------

namespace ov {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

String HostName() { return Utf8ToString(platform::HostName()); }

// Cuts at the first dot: "srv1.example.org" gives "srv1". Without a dot, find returns npos and
// substr keeps the whole name.
String ShortHostName() {
  const String host = HostName();
  return host.substr(0, host.find(u'.'));
}

// Prefers the resolver's name and falls back to the host name when there is no answer or the
// answer has lost the domain: host "srv1.example.org" with answer "srv1" gives the former. When
// both are bare the bare name is returned, so callers must not count on a dot.
String FullyQualifiedHostName() {
  const std::string host = platform::HostName();
  std::string canonical = platform::CanonicalHostName(host);
  // A resolver that knows only the bare name must not hide a dotted host name.
  if (canonical.empty() || (canonical.find('.') == std::string::npos && host.find('.') != std::string::npos)) {
    canonical = host;
  }
  return Utf8ToString(canonical);
}

// The name Linux gives for a user-name format, when it has one.
std::optional<String> SystemUserName(std::uint32_t format) {
  switch (format) {
    case 2:  // SAM-compatible
      return UpperCaseStr(TovTools::GetComputerName()) + u"\\" + TovTools::GetUserName();
    case 3: {  // display name
      const auto user = platform::CurrentUser();
      // A full name that is missing or blank yields no value rather than an empty text, so that
      // GetUserNameEx goes on to its own fallback, the login name.
      if (user && !ToolboxTrim(Utf8ToString(user->FullName)).empty()) return Utf8ToString(user->FullName);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// The locale that stands for the Windows user locale, as ICU names it.
icu::Locale UserLocale() {
  // The first variable that is set and not empty wins. The order is that of POSIX: LC_ALL
  // overrides LC_MESSAGES, which overrides LANG.
  std::string name;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = platform::GetEnv(variable);
    if (value && !value->empty()) {
      name = *value;
      break;
    }
  }
  // Drops encoding and modifier: "de_AT.UTF-8" becomes "de_AT". This has to come before the test
  // for "C", as "C.UTF-8" would otherwise pass for a language.
  name = name.substr(0, name.find_first_of(".@"));
  // The family's texts assume German where the process names no language.
  if (name.empty() || name == "C" || name == "POSIX") name = "de_DE";
  return icu::Locale::createCanonical(name.c_str());
}

String FromIcu(const icu::UnicodeString& text) { return String(text.getBuffer(), text.getBuffer() + text.length()); }

// Either fills the whole buffer or raises, so callers may index every byte of it afterwards.
// gcount tells how much the last read really delivered.
void ReadExactly(std::istream& in, unsigned char* buffer, std::size_t size) {
  in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
  if (static_cast<std::size_t>(in.gcount()) != size) throw EReadError(u"Stream read error");
}

// Assembled from single bytes, so neither the machine's byte order nor the alignment of p matters:
// the bytes 01 02 give 0x0102 as big-endian and 0x0201 otherwise. p must have two readable bytes.
std::uint16_t Word16(const unsigned char* p, bool bigEndian) {
  return bigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

// Little-endian. Each byte is widened to unsigned before the shift, because a byte from 0x80 up
// shifted by 24 would not fit a signed int.
std::uint32_t Word32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

String ReadWindowsBuildLab() {
  const Variant value = TovRegistry::GetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                              u"BuildLabEx", Variant(String()), false);
  // A value that is not text counts as empty, and GetOSPlatform then finds no architecture in it
  // and reports unknown.
  return TovVariantTypes::IsStringVariant(value) ? value.AsString() : String();
}

// The running program's file, readable even after it was replaced on disk.
String RunningProgramFile() { return u"/proc/self/exe"; }

}  // namespace
}  // namespace ov

AnsiString TovTools::CreateGuidStr() {
  unsigned char bytes[16];
  // Identifiers serve as tokens and transaction ids, so they must not be
  // guessable: never a clock-seeded generator.
  if (!ov::platform::RandomBytes(bytes, sizeof bytes)) {
    throw EOSError(ov::Utf8ToString(ov::platform::ErrorMessage(errno)));
  }
  // The low half of the byte stays random and the high half is forced to 4: 0xA7 becomes 0x47. In
  // the next line the top two bits become 10, so 0xFF turns into 0xBF and 0x12 into 0x92. 122
  // random bits remain.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  AnsiString text = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits; with the braces the
    // text has 38 characters. CreateId relies on this shape.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += ov::kHexDigits[bytes[i] >> 4];
    text += ov::kHexDigits[bytes[i] & 0x0F];
  }
  text += '}';
  return text;
}

// Reduces the braced text to its 32 upper-case hex digits. The loop leaves out the first and last
// character, which are the braces, and skips the dashes. An EOSError from the random source passes
// through, so no weaker id is ever handed out.
TIdType TovTools::CreateId() {
  const AnsiString guid = CreateGuidStr();
  TIdType id;
  for (std::size_t i = 1; i + 1 < guid.size(); ++i) {
    if (guid[i] != '-') id += static_cast<Char>(guid[i]);
  }
  return id;
}

String TovTools::GetComputerName() { return ov::ShortHostName(); }

// Formats 4 to 7 give the same answers as 0 to 3: short name twice, domain, full name. A format
// above 8 raises, whereas 8 itself gets past the check and gives an empty text.
String TovTools::GetComputerNameEx(const std::uint32_t Format) {
  if (Format > 8) throw Exception(u"unknown format descriptor");
  switch (Format) {
    case 0:
    case 1:
    case 4:
    case 5:
      return ov::ShortHostName();
    case 2:
    case 6: {
      const String fqdn = ov::FullyQualifiedHostName();
      const auto dot = fqdn.find(u'.');
      // The domain is what follows the first dot: "srv1.example.org" gives "example.org". A name
      // without a dot has no domain and gives "", not the host name.
      return dot == String::npos ? String() : fqdn.substr(dot + 1);
    }
    case 3:
    case 7:
      return ov::FullyQualifiedHostName();
    default:
      return String();  // the format count, which names no format
  }
}

String TovTools::GetUserName() {
  const auto user = ov::platform::CurrentUser();
  return user ? ov::ToolboxTrim(ov::Utf8ToString(user->Name)) : String();
}

// SystemUserName is asked first; the switch below decides only where it had no answer, for
// instance for format 3 when the account has no full name. Formats 4, 5 and those above 11 raise,
// while format 6 is a valid question with an empty answer.
String TovTools::GetUserNameEx(const std::uint32_t Format) {
  if (auto name = ov::SystemUserName(Format)) return ov::ToolboxTrim(*name);
  switch (Format) {
    case 0:
    case 3:
    case 7:
    case 9:
      return GetUserName();
    case 1:
    case 2:
    case 8:
    case 10:
    case 11:
      return UpperCaseStr(GetComputerName()) + u"\\" + GetUserName();
    case 6:
      return String();
    default:
      throw Exception(u"invalid format type");
  }
}

String TovTools::GetEnvironmentString(StringView EnvironmentStr) {
  const auto value = ov::platform::GetEnv(ov::StringToUtf8(EnvironmentStr));
  return value ? ov::Utf8ToString(*value) : String();
}

// An unset variable and an empty one are treated alike: both give Default. So does a text that
// cannot be converted, which means a caller cannot tell a bad setting from a missing one.
Variant TovTools::GetEnvironmentStringEx(StringView EnvironmentStr, const Variant& Default,
                                         const std::uint16_t ResultType) {
  try {
    const String value = GetEnvironmentString(EnvironmentStr);
    if (value.empty()) return Default;
    // varNull as ResultType means "the type of Default", so a numeric Default asks for a number.
    // Any other code is used as given.
    const TVarType type = ResultType == varNull ? TovVariantTypes::GetVarType(Default) : ResultType;
    return TovVariantTypes::StrToVarExt(value, type);
  } catch (...) {
    return Default;
  }
}

String TovTools::GetLastErrorMessage() {
  // Saved before anything else, since the conversions below may change errno. It belongs to the
  // calling thread, so this method is useful only directly after the failed call and on the same
  // thread.
  const int code = errno;
  return ov::ToolboxTrim(ov::Utf8ToString(ov::platform::ErrorMessage(code)));
}

// Serves a small set of Windows locale queries from the locale of the environment. Codes are
// returned straight from their case; display names are collected in text and trimmed at the end.
// An unlisted LocaleType and any exception give "".
String TovTools::GetWindowsLanguage(std::uint32_t LocaleType) {
  try {
    const icu::Locale locale = ov::UserLocale();
    icu::UnicodeString text;
    switch (LocaleType) {
      case 0x01: {  // language id
        const std::uint32_t lcid = uloc_getLCID(locale.getName());
        if (lcid == 0) return String();
        String hex;
        // Writes the low 16 bits as four digits, highest first, keeping leading zeros: German for
        // Germany, 0x0407, gives "0407". GetShortWindowsLanguage compares this text with its
        // table, so width and upper case matter.
        for (int shift = 12; shift >= 0; shift -= 4) hex += static_cast<Char>(ov::kHexDigits[(lcid >> shift) & 0xF]);
        return hex;
      }
      case 0x02:  // the locale's name in its own language
        locale.getDisplayName(locale, text);
        break;
      case 0x03: {  // three-letter language name
        const char* iso3 = locale.getISO3Language();
        // Falls back to the short language code where ICU has no three-letter one. For "de" ICU
        // gives "deu", which leaves here as "DEU".
        const std::string code = iso3 != nullptr && *iso3 != '\0' ? iso3 : locale.getLanguage();
        return ov::AsciiUpperCase(ov::AnsiToString(code));
      }
      case 0x59:  // ISO 639 language code
        return ov::AnsiToString(locale.getLanguage());
      case 0x5A:  // ISO 3166 country code
        return ov::AnsiToString(locale.getCountry());
      case 0x1001:  // English language name
        locale.getDisplayLanguage(icu::Locale::getEnglish(), text);
        break;
      case 0x1002:  // English country name
        locale.getDisplayCountry(icu::Locale::getEnglish(), text);
        break;
      default:
        return String();
    }
    return ov::ToolboxTrim(ov::FromIcu(text));
  } catch (...) {
    return String();
  }
}

String TovTools::GetShortWindowsLanguage(StringView Default) {
  const String abbreviation = GetWindowsLanguage(0x03);
  const String languageId = GetWindowsLanguage(0x01);
  // The first row that matches by any of its four columns wins, so the order of the table decides
  // between rows that share a code. The optional columns are tested for being empty first: a
  // failed query gives "", which would otherwise match every row that leaves that column blank.
  for (const ov::LanguageRecord& row : ov::LanguageTable) {
    if (row.ISO639_2 == abbreviation || (!row.ISO639_2Alt.empty() && row.ISO639_2Alt == abbreviation) ||
        (!row.WinAbbreviation.empty() && row.WinAbbreviation == abbreviation) ||
        (!row.LanguageId.empty() && row.LanguageId == languageId)) {
      return UpperCaseStr(row.ShortCode);
    }
  }
  return UpperCaseStr(Default);
}

TovWindowsVersion TovTools::GetWindowsVersion() { return ovWV_Unknown; }

AnsiString TovTools::GetDriveTypeStr(AnsiStringView Drive) { return DriveTypeText(Drive); }

String TovTools::GetVolumeLabel(Char DriveChar) { return String(); }

std::int32_t TovTools::GetMemoryUsage() { return GetWorkingSetSize(); }

std::int32_t TovTools::GetNumberOfProcessors() { return ov::platform::ProcessorCount(); }

std::uint32_t TovTools::GetTickCount() { return ov::platform::TickCount32(); }

bool TovTools::IsWindowsThemeActive() { return ReadThemeActiveFlag(); }

// An SSH session takes the place of a remote desktop here; sshd sets this variable for its
// sessions. Child processes inherit it, so a program started from an SSH shell also counts as
// remote.
bool TovTools::IsRDPSession() {
  const auto connection = ov::platform::GetEnv("SSH_CONNECTION");
  return connection && !connection->empty();
}

bool TovTools::IsRemoteSession() { return IsRDPSession(); }

// True means "not 32-bit x86", so programs for other processors such as ARM64 give true as well.
// Accepts ELF and PE files. Raises EFOpenError when the file cannot be opened, EReadError when it
// is too short and Exception when it has neither format; GetExecutableCPUPlatform is the variant
// that does not raise.
bool TovTools::IsExecutablex64(StringView ModuleFileName) {
  std::ifstream file(ov::ToOSPath(ModuleFileName), std::ios::binary);
  if (!file.is_open()) {
    const String reason = ov::Utf8ToString(ov::platform::ErrorMessage(errno));
    throw EFOpenError(u"Cannot open file \"" + String(ModuleFileName) + u"\". " + reason);
  }
  unsigned char header[64];
  ov::ReadExactly(file, header, sizeof header);

  if (header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' && header[3] == 'F') {
    constexpr std::uint16_t kMachine386 = 3;
    // In an ELF header byte 5 tells the byte order, 2 being big-endian, and the machine type is
    // the word at offset 18. It must be read in the file's own order, or 3 would appear as 0x0300.
    return ov::Word16(header + 18, header[5] == 2) != kMachine386;
  }

  // A PE file begins with a DOS header: the letters "MZ", which read as a little-endian word are
  // 0x5A4D, and at offset 60 the position of the real header.
  const std::uint32_t peOffset = ov::Word32(header + 60);
  if (ov::Word16(header, false) != 0x5A4D || peOffset == 0) throw Exception(u"Invalid executable");
  file.seekg(peOffset);
  unsigned char pe[264];
  // Asks for the full 264 bytes, so a file that ends sooner, or an offset that points beyond its
  // end, raises EReadError before any field is looked at. The machine type follows the four
  // signature bytes, hence pe + 4 below.
  ov::ReadExactly(file, pe, sizeof pe);
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) throw Exception(u"Invalid executable");
  constexpr std::uint16_t kMachineI386 = 0x014C;
  return ov::Word16(pe + 4, false) != kMachineI386;
}

TovCPUPlatform TovTools::GetExecutableCPUPlatform(StringView ModuleFileName) {
  try {
    return IsExecutablex64(ModuleFileName) ? ovCPU_x64 : ovCPU_x86;
  } catch (...) {
    return ovCPU_Unknown;
  }
}

// Searches the build text for its architecture, forms with a leading dot first. A text that holds
// ".x86" and elsewhere a bare "amd64" therefore counts as 32-bit. An empty text matches nothing
// and gives unknown.
TovOSPlatform TovTools::GetOSPlatform() {
  const String build = LowerCaseStr(ov::ReadWindowsBuildLab());
  if (build.find(u".amd64") != String::npos) return ovOSP_Win64;
  if (build.find(u".x86") != String::npos) return ovOSP_Win32;
  if (build.find(u"amd64") != String::npos) return ovOSP_Win64;
  if (build.find(u"x86") != String::npos) return ovOSP_Win32;
  return ovOSP_Unknown;
}

// Combines system and program: a 32-bit program is Win32 on either system, a 64-bit one is Win64
// only on a 64-bit system. Whenever one of the two is unknown the result is unknown too.
TovOSPlatform TovTools::GetOSPlatformFromApplicationEnvironment() {
  const TovOSPlatform os = GetOSPlatform();
  const TovCPUPlatform cpu = GetExecutableCPUPlatform(ov::RunningProgramFile());
  if (cpu == ovCPU_x86 && (os == ovOSP_Win32 || os == ovOSP_Win64)) return ovOSP_Win32;
  if (cpu == ovCPU_x64 && os == ovOSP_Win64) return ovOSP_Win64;
  return ovOSP_Unknown;
}

String TovTools::GetNativeWindowsSystem32Folder() {
  const bool redirected =
      GetOSPlatform() == ovOSP_Win64 && GetExecutableCPUPlatform(ov::RunningProgramFile()) == ovCPU_x86;
  // Windows redirects a 32-bit program on a 64-bit system away from System32; "Sysnative" is the
  // alias under which such a program reaches the native folder. For any other program that alias
  // does not exist, so the name has to depend on both tests.
  return TovFiles::GetWinPath(false) + (redirected ? u"Sysnative/" : u"System32/");
}

String TovTools::GetProgramFilesPath() {
  try {
    const Variant value = TovRegistry::GetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                                u"ProgramFilesDir", Variant(String()), false);
    return TovFiles::CheckPathExt(value.AsString());
  } catch (...) {
    return String();
  }
}

String TovTools::GetAppDataPath() { return GetShellFolderPath(28); }

String TovTools::GetSpecialFolderPath(std::int32_t CSIDL) { return GetShellFolderPath(CSIDL); }

AnsiString TovTools::GetModulePath() { return GetApplicationPath(); }

// --- Processes, services and system actions --------------------------------------

namespace ov {
namespace {

std::vector<std::string> ToUtf8(const std::vector<String>& texts) {
  std::vector<std::string> result;
  result.reserve(texts.size());
  for (const String& text : texts) result.push_back(StringToUtf8(text));
  return result;
}

// The program itself comes first, as the started process expects. File "/opt/run" with Params -a
// "b c" gives three entries: /opt/run, -a and b c. Only the file name goes through ToOSPath; paths
// inside Params reach the program as written.
std::vector<std::string> ProgramArguments(StringView Filename, StringView Params) {
  std::vector<std::string> args{ToOSPath(Filename)};
  for (const String& arg : SplitCommandLine(Params)) args.push_back(StringToUtf8(arg));
  return args;
}

// The nice value that stands for a Windows priority class; none keeps the
// daemon's own.
std::optional<int> NiceOfPriorityClass(std::uint32_t priority) {
  // The two scales run in opposite directions: a higher nice value means less processor time.
  // Values below zero raise the priority, which Linux normally grants only to privileged
  // processes.
  switch (priority) {
    case 0x40:  // idle
      return 19;
    case 0x4000:  // below normal
      return 10;
    case 0x8000:  // above normal
      return -5;
    case 0x80:  // high
      return -10;
    case 0x100:  // realtime
      return -20;
    default:
      return std::nullopt;
  }
}

// For programs nobody here waits for. On Linux an ended child stays in the process table until its
// parent collects it, hence the call to ReapWhenEnded. True says that the program was started, not
// how it ended.
bool StartDetached(const std::vector<std::string>& args, StringView WorkDirectory) {
  const pid_t pid = platform::StartProcess(args, ToOSPath(WorkDirectory));
  if (pid <= 0) return false;
  platform::ReapWhenEnded(pid);
  return true;
}

// wantedUpper must already be reduced by ProgramBaseName and upper-cased, which callers do once
// ahead of their loop. An empty wanted name matches nothing, not even a process whose own name is
// empty.
bool IsProgram(const std::string& exeName, const String& wantedUpper) {
  return !wantedUpper.empty() && UpperCaseStr(ProgramBaseName(Utf8ToString(exeName))) == wantedUpper;
}

// Accepts the Windows spelling with leading backslashes: "\\srv1" is compared as "SRV1". An empty
// name, "." and "localhost" mean this machine, as do its short and its full host name.
bool IsThisMachine(StringView Machine) {
  String name = UpperCaseStr(ToolboxTrim(Machine));
  while (!name.empty() && name.front() == u'\\') name.erase(0, 1);
  return name.empty() || name == u"." || name == u"LOCALHOST" || name == UpperCaseStr(TovTools::GetComputerName()) ||
         name == UpperCaseStr(HostName());
}

constexpr std::uint32_t kServiceUnknown = 0;
constexpr std::uint32_t kServiceStopped = 1;
constexpr std::uint32_t kServiceRunning = 4;
// Together with the pause below this bounds the wait in StopService and StartService: 120 polls of
// 500 ms are about a minute, plus the time the queries take.
constexpr int kServicePolls = 120;
constexpr std::chrono::milliseconds kServicePollPause(500);

// Translates systemd's state words into the Windows service codes, where 2 is "start pending" and
// 3 "stop pending". A failed unit counts as stopped, which StopService accepts as its goal and
// StartService does not.
std::uint32_t ServiceStateOf(const std::string& activeState) {
  if (activeState == "active" || activeState == "reloading") return kServiceRunning;
  if (activeState == "inactive" || activeState == "failed") return kServiceStopped;
  if (activeState == "activating") return 2;
  if (activeState == "deactivating") return 3;
  return kServiceUnknown;
}

}  // namespace
}  // namespace ov

// Blocks the calling thread until the program ends. True means that it was started; whether it
// succeeded is told by ExitCode alone, which is also 0 when the wait gives no code.
bool TovTools::ExecAndWait(StringView Filename, StringView Params, std::uint16_t WindowState, std::uint32_t& ExitCode,
                           StringView WorkDirectory) {
  ExitCode = 0;
  try {
    const pid_t pid = ov::platform::StartProcess(ov::ProgramArguments(Filename, Params), ov::ToOSPath(WorkDirectory));
    if (pid <= 0) return false;
    const auto code = ov::platform::WaitForChild(pid);
    if (code) ExitCode = static_cast<std::uint32_t>(*code);
    return true;
  } catch (...) {
    return false;
  }
}

bool TovTools::ExecAndWait(StringView Filename, StringView Params, const std::uint16_t WindowState,
                           StringView WorkDirectory) {
  std::uint32_t exitCode = 0;
  return ExecAndWait(Filename, Params, WindowState, exitCode, WorkDirectory);
}

bool TovTools::ExecProcess(StringView Filename, StringView Params, const std::uint16_t WindowState,
                           StringView WorkDirectory) {
  try {
    return ov::StartDetached(ov::ProgramArguments(Filename, Params), WorkDirectory);
  } catch (...) {
    return false;
  }
}

// Result and handle have to be looked at separately: true with a ProcessHandle of 0 means the
// program runs but cannot be addressed later, and KillProcess gives false for 0. The handle is
// cleared first, so it never keeps an older value on failure.
bool TovTools::ExecProcess(StringView Filename, StringView Params, std::uint32_t Priority, std::uint16_t WindowState,
                           NativeUInt& ProcessHandle, StringView WorkDirectory) {
  ProcessHandle = 0;
  try {
    const pid_t pid = ov::platform::StartProcess(ov::ProgramArguments(Filename, Params), ov::ToOSPath(WorkDirectory),
                                                 ov::NiceOfPriorityClass(Priority));
    if (pid <= 0) return false;
    const int handle = ov::platform::OpenProcessHandle(pid);
    if (handle < 0) {
      // Out of descriptors: the program runs all the same, without a handle.
      ov::platform::ReapWhenEnded(pid);
      return true;
    }
    ProcessHandle = static_cast<NativeUInt>(handle);
    return true;
  } catch (...) {
    return false;
  }
}

// Takes program and arguments as one text, so a program path with blanks needs double quotes:
// "/opt/my app/run" -x. The text is split before ToOSPath is applied, because only its first piece
// is a file name. A blank line gives false.
bool TovTools::ExecProcess(StringView CmdLine, const std::uint16_t WindowState) {
  try {
    auto args = ov::ToUtf8(ov::SplitCommandLine(CmdLine));
    if (args.empty()) return false;
    args[0] = ov::ToOSPath(ov::Utf8ToString(args[0]));
    return ov::StartDetached(args, u"");
  } catch (...) {
    return false;
  }
}

bool TovTools::ShellExecute(StringView ShellCommand, const std::uint16_t ShowCmd, const bool IsUrl, const bool Check) {
  const String command = ov::ToolboxTrim(ShellCommand);
  if (command.empty()) return false;
  String file = command;
  String params;
  const std::size_t blank = command.find(u' ');
  // With Check the text is cut at its first blank: "/bin/ls -l /tmp" becomes the file "/bin/ls"
  // and the parameters "-l /tmp". Without Check the whole text, blanks included, is the file name,
  // which is what a path with blanks needs.
  if (Check && blank != String::npos) {
    file = command.substr(0, blank);
    params = command.substr(blank + 1);
  }
  if (IsUrl) {
    const String lower = LowerCaseStr(file);
    if (lower.find(u"http://") == String::npos && lower.find(u"https://") == String::npos) {
      throw Exception(u"invalid url");
    }
    return false;  // no browser on a server
  }
  return ExecProcess(file, params, ShowCmd, u"");
}

bool TovTools::ShowFileInExplorer(StringView FileName) { return false; }

bool TovTools::RemoteCloseApplication(StringView WindowCaption) { return CloseWindowByTitle(WindowCaption); }

// 0 stands for a process that is gone or cannot be read. Larger sizes stop at 4294967295: 5 GiB,
// cut to 32 bits, would come out as 1 GiB.
std::uint32_t TovTools::GetProcessMemoryUsage(std::uint32_t ProcessId) {
  try {
    const auto bytes = ov::platform::ProcessResidentBytes(static_cast<pid_t>(ProcessId));
    if (!bytes) return 0;
    // Cut to 32 bits a large process would read as a small one.
    return *bytes > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(*bytes);
  } catch (...) {
    return 0;
  }
}

bool TovTools::KillProcess(StringView ExeFileName) { return KillProcessByName(ExeFileName); }

bool TovTools::KillProcess(std::uint32_t ProcessHandle) { return KillProcessByHandle(ProcessHandle); }

// Compares names without folder and extension, so "ovkelsrv.exe" finds the Linux process
// "ovkelsrv". The answer describes the moment of the listing; the process may end or start right
// after it.
bool TovTools::ProcessExists(StringView ExeFileName) {
  try {
    const String wanted = UpperCaseStr(ov::ProgramBaseName(ExeFileName));
    for (const auto& process : ov::platform::ListProcesses()) {
      if (ov::IsProgram(process.ExeName, wanted)) return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}

bool TovTools::ProcessExists(std::uint32_t PID) {
  try {
    if (PID == 0) return false;
    for (const auto& process : ov::platform::ListProcesses()) {
      if (static_cast<std::uint32_t>(process.Pid) == PID) return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}

// The number picks the process and the name then has to fit. As the kernel reuses process numbers,
// this tells the expected program from a stranger that has since received its number.
bool TovTools::ProcessExists(std::uint32_t PID, StringView ExeFileName) {
  try {
    if (PID == 0) return false;
    const String wanted = UpperCaseStr(ov::ProgramBaseName(ExeFileName));
    for (const auto& process : ov::platform::ListProcesses()) {
      if (static_cast<std::uint32_t>(process.Pid) == PID) return ov::IsProgram(process.ExeName, wanted);
    }
    return false;
  } catch (...) {
    return false;
  }
}

// Unknown (0) covers an empty service name, another machine, a unit that is not loaded and a
// failed query alike. StopService and StartService pass "" as Machine, meaning this one.
std::uint32_t TovTools::GetServiceStatus(StringView Machine, StringView Service) {
  try {
    if (Service.empty() || !ov::IsThisMachine(Machine)) return ov::kServiceUnknown;
    const auto unit = ov::platform::QueryUnit(ov::StringToUtf8(Service));
    if (!unit || !unit->Loaded) return ov::kServiceUnknown;
    return ov::ServiceStateOf(unit->ActiveState);
  } catch (...) {
    return ov::kServiceUnknown;
  }
}

bool TovTools::StopService(StringView Service) {
  try {
    if (GetServiceStatus(u"", Service) == ov::kServiceUnknown) return false;
    // The result of the request is not looked at; the state polled below decides. A unit that
    // turns unknown ends the wait early with false, and so does one that has not stopped after the
    // last poll.
    ov::platform::RunSystemctl("stop", {}, ov::StringToUtf8(Service));
    std::uint32_t state = ov::kServiceUnknown;
    for (int poll = 0; poll < ov::kServicePolls; ++poll) {
      state = GetServiceStatus(u"", Service);
      if (state == ov::kServiceUnknown || state == ov::kServiceStopped) break;
      std::this_thread::sleep_for(ov::kServicePollPause);
    }
    return state == ov::kServiceStopped;
  } catch (...) {
    return false;
  }
}

bool TovTools::StartService(StringView Service) {
  try {
    if (GetServiceStatus(u"", Service) == ov::kServiceUnknown) return false;
    // Here the result matters, unlike in StopService: a service that reads as stopped ends the
    // wait at once when the request was refused, but is polled further when it was accepted. If it
    // then keeps reading as stopped, false comes only after the last poll.
    const bool started = ov::platform::RunSystemctl("start", {}, ov::StringToUtf8(Service));
    std::uint32_t state = ov::kServiceUnknown;
    for (int poll = 0; poll < ov::kServicePolls; ++poll) {
      state = GetServiceStatus(u"", Service);
      if (state == ov::kServiceUnknown || state == ov::kServiceRunning) break;
      // A service may still read as stopped just after its start was asked
      // for; giving up then would report a start that is under way as failed.
      if (state == ov::kServiceStopped && !started) break;
      std::this_thread::sleep_for(ov::kServicePollPause);
    }
    return state == ov::kServiceRunning;
  } catch (...) {
    return false;
  }
}

bool TovTools::SystemShutDown(bool QuickShutDown, bool Reboot, bool PowerOff, bool LogOff) {
  try {
    if (LogOff) return false;
    // Reboot goes before PowerOff. With neither flag the machine is still halted, so a call with
    // all flags false is not a harmless query. LogOff was handled above and rules out all the
    // others.
    const char* verb = Reboot ? "reboot" : PowerOff ? "poweroff" : "halt";
    std::vector<std::string> options;
    // For systemctl, "-i" means ignoring inhibitor locks, by which programs can hold up a
    // shutdown.
    if (QuickShutDown) options.emplace_back("-i");
    // Report whether the request was taken, not merely that it was made.
    return ov::platform::RunSystemctl(verb, options, std::string());
  } catch (...) {
    return false;
  }
}

std::int32_t TovTools::ClearKeyboardBuffer() { return 0; }

// --- Version information -------------------------------------------------------------

bool TovTools::GetFileInfo(StringView FileName, TovFileInfo& FileInfo) { return ReadFileVersionInfo(FileName, FileInfo); }

String TovTools::GetProgramVersion() { return GetModuleVersionText(); }

String TovTools::GetProgramVersion(StringView FileName) {
  TovFileInfo info;
  if (!GetFileInfo(FileName, info)) return u"Unknown";
  return info.ProductVersion + u" (build " + ov::AnsiToString(TovVersionTools::GetInternalFileVersionStr(FileName)) +
         u")";
}

bool TovTools::GetProgramVersion(StringView FileName, std::uint16_t& Major, std::uint16_t& Minor,
                                 std::uint16_t& Revision, std::uint16_t& Build) {
  return TovVersionTools::GetInternalFileVersion(FileName, Major, Minor, Revision, Build);
}

String TovTools::GetFileBuild(StringView FileName) { return GetFileVersionText(FileName); }

String TovTools::GetProgramCopyright() { return ov::AnsiToString(GetModuleCopyright()); }

String TovTools::GetProgramCopyrightString() { return ov::AnsiToString(GetModuleCopyrightString()); }

String TovTools::GetProgramProductString() { return ov::AnsiToString(GetModuleProductName()); }

String TovTools::GetProgramDescription() { return ov::ToolboxTrim(ov::OwnFileInfo().FileDescription); }

String TovTools::GetModuleFileName() { return ov::Utf8ToString(ov::platform::ExecutablePath()); }

String TovTools::GetModuleFileNameInfo() { return GetModuleFileName(); }

// Raises for every name, so callers must be ready for an exception instead of an empty text.
String TovTools::GetResource(StringView Name, StringView DType) {
  throw Exception(u"Resource " + String(Name) + u" not found");
}

std::int32_t TovTools::CompareVersions(StringView Ver1, StringView Ver2) { return CompareVersionTexts(Ver1, Ver2); }

// --- Data-link files, key=value texts, arguments, services and hosts files ------------

namespace ov {
namespace {

// Only a is trimmed, as it comes from a file; b has to be given without surrounding blanks, or
// nothing will match.
bool SameKey(StringView a, StringView b) { return UpperCaseStr(ToolboxTrim(a)) == UpperCaseStr(b); }

void CreateIfMissing(StringView FileName) {
  const std::string path = ToOSPath(FileName);
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is missing counts as present and
  // no file is created through it. Errors other than "not found" also return here and are left to
  // whoever opens the file next.
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) return;
  // Appending never empties a file that appeared meanwhile.
  std::ofstream file(path, std::ios::binary | std::ios::app);
  if (!file) {
    throw EFCreateError(u"Cannot create file \"" + String(FileName) + u"\". " +
                        Utf8ToString(platform::ErrorMessage(errno)));
  }
}

}  // namespace
}  // namespace ov

// Writes the three-line form of an OLE DB data-link file, UTF-16LE with CR LF. A failure arrives
// as an exception from SaveTextLines, never as false.
bool TovTools::CreateUDLFile(StringView FileName, StringView ConStr) {
  ov::TextLines udl;
  udl.Format = ov::WideListTraits::FileFormat::Utf16LE;
  udl.LineBreak = u"\r\n";
  udl.Lines = {u"[oledb]", u"; Everything after this line is an OLE DB initstring", String(ConStr)};
  // A database password is for the owner alone, wherever the file lies,
  // also when an older file there was readable by others.
  if (ov::platform::ConnectionStringHoldsPassword(ov::StringToUtf8(ConStr)))
    ov::SaveTextLines(FileName, udl, 0600, ov::platform::ExistingMode::Narrow);
  else
    ov::SaveTextLines(FileName, udl, ov::NewFileMode(FileName));
  return true;
}

// There is no dialog: the file is created empty if missing and read back, so a new one gives
// "Provider=". With Temp the file is removed afterwards, once its content is in result.
String TovTools::EditUDLFile(StringView FileName, bool Temp) {
  ov::CreateIfMissing(FileName);
  const String result = GetConnectionstringFromUdlFile(FileName);
  if (Temp) DeleteFileWithRetry(FileName);
  return result;
}

// Makes a round trip through a temporary file, whose random id keeps simultaneous calls apart.
// "Provider=X;Data Source=Y" comes back unchanged.
String TovTools::EditConnectionString(StringView ConnectionString) {
  const String fileName = TovFiles::GetTempPath() + u"ovconstr-" + CreateId() + u"~~~.udl";
  CreateUDLFile(fileName, ConnectionString);
  return EditUDLFile(fileName, true);
}

// Returns the first line of the [oledb] section whose key is "Provider", with that key in normal
// spelling. A file that cannot be opened and one without such a line both give "Provider="; any
// other failure gives "".
String TovTools::GetConnectionstringFromUdlFile(StringView FileName) {
  try {
    ov::TextLines udl;
    try {
      udl = ov::LoadTextLines(FileName);
    } catch (const EFOpenError&) {
      return u"Provider=";
    }
    bool inSection = false;
    for (const String& raw : udl.Lines) {
      const String line = ov::ToolboxTrim(raw);
      if (!line.empty() && line.front() == u'[') {
        const std::size_t close = line.find(u']');
        // For "[oledb]" the bracket closes at position 6, so five characters from position 1 are
        // compared. A heading without "]" ends the current section, and lines are ignored until
        // the next matching heading.
        inSection = close != String::npos && ov::SameKey(StringView(line).substr(1, close - 1), u"OLEDB");
        continue;
      }
      if (!inSection || line.empty() || line.front() == u';') continue;
      // Only the first "=" separates key and value; those in the rest, as in "X;Data Source=Y",
      // belong to the value.
      const std::size_t equals = line.find(u'=');
      if (equals != String::npos && ov::SameKey(StringView(line).substr(0, equals), u"PROVIDER")) {
        return u"Provider=" + ov::ToolboxTrim(StringView(line).substr(equals + 1));
      }
    }
    return u"Provider=";
  } catch (...) {
    return String();
  }
}

String TovTools::GetConfigStringParameter(StringView ConfigString, StringView Parameter, const StringView Default) {
  try {
    return FindConfigStringParameter(ConfigString, Parameter, Default);
  } catch (...) {
    return String(Default);
  }
}

// Always true, even when nothing matched, and Values keeps what it held before. To learn whether
// something was found, compare its count before and after the call.
bool TovTools::GetConfigStringParameters(StringView ConfigString, StringView Parameter, TStrings& Values) {
  CollectConfigStringParameters(ConfigString, Parameter, Values);
  return true;
}

bool TovTools::GetConfigStringParameters(StringView ConfigString, StringView Parameter,
                                         std::unique_ptr<TStringList>& Values) {
  if (!Values) Values = std::make_unique<TStringList>();
  return GetConfigStringParameters(ConfigString, Parameter, *Values);
}

// Finds arguments of the form prefix, name, "=", value: with Prefix "-" and Name "port",
// "-port=8080" yields 8080 in the requested type. The program name is not among the arguments
// searched. Any failure gives Default.
Variant TovTools::GetStartParam(StringView Name, const Variant& Default, const AnsiStringView Prefix,
                                const std::uint16_t ResultType) {
  try {
    std::vector<String> arguments;
    for (const std::string& argument : ov::platform::CommandLineArguments()) {
      arguments.push_back(ov::Utf8ToString(argument));
    }
    return ov::FindStartParam(arguments, Name, Default, Prefix, ResultType);
  } catch (...) {
    return Default;
  }
}

std::int32_t TovTools::GetServicesPort(StringView Typ) { return LookupServicePort(Typ); }

bool TovTools::SetServiceSettings(StringView Name, StringView Port, StringView ConnectionType, StringView Comment) {
  try {
    const String fileName = ov::ServicesFileName();
    ov::TextLines services = ov::LoadTextLines(fileName);
    const String line = FormatServicesLine(Name, Port, ConnectionType, Comment);
    const String wanted = UpperCaseStr(Name);
    bool replaced = false;
    for (String& existing : services.Lines) {
      if (existing.empty()) continue;
      // Lines of the system's file separate their fields by tabs as often as
      // by blanks; missing those would add a second line for the service.
      const String first = existing.substr(0, existing.find_first_of(u" \t"));
      if (UpperCaseStr(ov::ToolboxTrim(first)) == wanted) {
        // The whole line is replaced, its old comment included, and the search stops, so further
        // lines of the same name stay as they are.
        existing = line;
        replaced = true;
        break;
      }
    }
    if (!replaced) services.Lines.push_back(line);
    ov::SaveTextLines(fileName, services);
    return true;
  } catch (...) {
    return false;
  }
}

bool TovTools::SetHostSettings(StringView Address, StringView Host) {
  try {
    const String fileName = ov::HostsFileName();
    // Appended, never rewritten: the file serves every program of the
    // machine, and none may find it half written.
    const ov::TextLines hosts = ov::LoadTextLines(fileName);
    // The loaded lines serve only to learn encoding, line break and whether the last line is still
    // open. They are not searched for Host: each call adds a line, and GetHostSettings goes on
    // returning the first match.
    ov::AppendTextLine(fileName, hosts, String(Address) + u"  " + String(Host));
    return true;
  } catch (...) {
    return false;
  }
}

// Address is written only when the host is found and otherwise keeps its old value. Errors from
// reading the file pass through, unlike in SetHostSettings.
bool TovTools::GetHostSettings(StringView Host, String& Address) {
  const String wanted = UpperCaseStr(Host);
  for (const String& line : ov::LoadTextLines(ov::HostsFileName()).Lines) {
    if (line.empty() || line.front() == u'#') continue;
    const auto fields = ov::SplitFields(StringView(line).substr(0, line.find(u'#')));
    for (std::size_t i = 1; i < fields.size(); ++i) {
      // Whole names only: "server" must not find "myserver.local".
      if (UpperCaseStr(fields[i]) == wanted) {
        Address = ov::ToolboxTrim(fields[0]);
        return true;
      }
    }
  }
  return false;
}

// --- XML text preparation ------------------------------------------------------

namespace ov {
namespace {

bool IsXMLChar(char32_t c) noexcept {
  return std::any_of(XMLCharRanges.begin(), XMLCharRanges.end(),
                     [c](const XMLCharRange& range) { return c >= range.From && c <= range.To; });
}

bool IsHighSurrogate(Char c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(Char c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace
}  // namespace ov

String TovTools::PrepareXMLStringW(StringView Data, const bool ApplyNotationReplacements) {
  String text(Data);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Char c = text[i];
    // A pair is one character beyond U+FFFF, which XML allows: blanking its
    // halves would destroy every emoji and rare CJK character.
    if (ov::IsHighSurrogate(c) && i + 1 < text.size() && ov::IsLowSurrogate(text[i + 1])) {
      // The high half supplies the upper ten bits and the low half the lower ten: D83D DE00 gives
      // 0x10000 + 0xF400 + 0x200 = 0x1F600.
      const char32_t code = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      if (ov::IsXMLChar(code)) {
        // Steps onto the low half, and the loop's own increment then moves past it. Without this
        // the low half would be tested alone and blanked.
        ++i;
        continue;
      }
    }
    // One unit is exchanged for one blank, so the text keeps its length and the loop its position.
    if (!ov::IsXMLChar(c)) text[i] = u' ';
  }
  if (!ApplyNotationReplacements) return text;
  // Every entity text is one character, so one pass that replaces each by its
  // row gives what the rows applied one after the other would.
  String escaped;
  escaped.reserve(text.size());
  for (const Char c : text) {
    // Relies on each row's Text being exactly one character, since only the first is compared.
    // Inserted replacements are not looked at again, so the "&" that begins an entity is not
    // escaped a second time.
    const auto entity = std::find_if(ov::XMLEntities.begin(), ov::XMLEntities.end(),
                                     [c](const ov::XMLEntity& row) { return row.Text.front() == c; });
    if (entity == ov::XMLEntities.end()) {
      escaped += c;
    } else {
      escaped += entity->Replacement;
    }
  }
  return escaped;
}

// --- Desktop and shell ----------------------------------------------------------

bool TovTools::CopyHTMLToClipBoard(StringView PlainStr, StringView HtmlStr) { return false; }

bool TovTools::ShowMessage(const Variant& MessageText) { return false; }

// UserName and Password stay untouched, so the result has to be checked before either is used.
bool TovTools::PromptForCredentials(StringView Caption, StringView MessageText, String& UserName, String& Password) {
  return false;
}

bool TovTools::PushApplicationToFront() { return false; }

String TovTools::GetActiveWindowTitle() { return String(); }

bool TovTools::CreateLinkFile(StringView FileName, StringView Parameter, StringView Description, StringView LinkFile,
                              StringView IconFile, const std::int32_t IconId) {
  return false;
}

bool TovTools::InstallINF(StringView PathName, NativeUInt hParent) { return false; }

bool TovTools::RegisterFileType(StringView ExeFile, StringView FileType, StringView Extension, StringView IconFile,
                                const std::int32_t IconId, const bool EnableNewFile) {
  return false;
}

bool TovTools::TakeScreenShot(StringView JpegFileName, bool ActiveWindow, const std::int32_t JpegQuality) {
  return false;
}

// --- Passwords and the quick debug log ----------------------------------------

AnsiString TovTools::GeneratePassword(std::int32_t PWLen, const bool HighSec) {
  return MakeRandomPassword(PWLen, HighSec);
}

// Appends one time-stamped line to qdl.log beside the program, or to OtherLogFile when given.
// Every failure, including a Data that cannot be turned into text, gives false, so logging cannot
// break its caller.
bool TovTools::qdl(const Variant& Data, StringView OtherLogFile) {
  try {
    const String fileName = OtherLogFile.empty()
                                ? ov::FolderPart(ov::Utf8ToString(ov::platform::ExecutablePath())) + u"qdl.log"
                                : String(OtherLogFile);
    const std::string line =
        ov::StringToUtf8(u"[" + FormatDateTime(u"dd.mm.yyyy hh:nn:ss-zzz", Now()) + u"] " + Data.AsString() + u"\r\n");
    // Threads that log at once would otherwise interleave their lines or
    // fail on each other's open file.
    static std::mutex writing;
    // Taken only after the line is complete, which keeps the wait of other threads short. The
    // mutex covers the threads of this process; opening in append mode puts each write at the
    // current end of the file.
    const std::lock_guard lock(writing);
    std::ofstream out(ov::ToOSPath(fileName), std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    // Closing flushes the buffer, so a full disk shows up in fail() below. Testing before the
    // close could report a line as written that never reached the file. A failed open is caught by
    // the same test.
    out.close();
    return !out.fail();
  } catch (...) {
    return false;
  }
}
