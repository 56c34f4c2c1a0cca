/*
 * Exercises the TovTools toolbox and its text and version helpers against the running Linux
 * system. Where the machine must not be touched or its state is unknown, environment variables
 * lead the code to a registry folder, services file, hosts file, locale or systemctl script that
 * belongs to the test. The fixtures therefore create their temporary folder first and set the
 * variable from its path afterwards. File tests write exact bytes, call the tool and compare bytes
 * or results, while process tests start real children and check exit codes, handles and leftover
 * zombies.
 */
#include "base/system/ovToolsEvo2.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/system/ovTools.h"
#include "base/system/ovVersionTools.h"
#include "base/text/ovExceptions.h"
#include "ovBuildInfo.h"
#include "platform/ovClock.h"
#include "platform/ovProcess.h"
#include "support/ovChildProcess.h"
#include "support/ovScopedEnv.h"
#include "support/ovTempFolder.h"

namespace {

TEST(UpperCaseStr, MapsUnitByUnitAndKeepsLength) {
  struct Case {
    String in, upper, lower;
  } cases[] = {
      {u"", u"", u""},
      {u"abc XYZ 123", u"ABC XYZ 123", u"abc xyz 123"},
      {u"stra\u00DFe", u"STRA\u00DFE", u"stra\u00DFe"},  // sharp s has no one-unit upper form
      {u"\u00E4\u00F6\u00FC\u00FF", u"\u00C4\u00D6\u00DC\u0178", u"\u00E4\u00F6\u00FC\u00FF"},
      {u"i\u0130", u"I\u0130", u"ii"},  // no Turkish rules
      {u"\u03C3\u0391", u"\u03A3\u0391", u"\u03C3\u03B1"},
      {u"\U0001F600", u"\U0001F600", u"\U0001F600"},  // surrogates untouched
  };
  // U+00FF shows that the upper form may lie outside Latin-1 (U+0178), and U+0130 that the lower
  // form is a plain i in one unit, without the combining dot a full case mapping would add.
  for (const auto& c : cases) {
    EXPECT_EQ(UpperCaseStr(c.in), c.upper);
    EXPECT_EQ(LowerCaseStr(c.in), c.lower);
    EXPECT_EQ(UpperCaseStr(c.in).size(), c.in.size());
  }
}

TEST(UpperCaseStr, AnsiTwinsGoThroughUtf16) {
  // In these bytes ä lies 0x20 above Ä but š just 0x10 above Š, so shifting bytes by a fixed
  // distance would fail. The literals are split because b and c would otherwise be read as part of
  // the hex escape.
  EXPECT_EQ(ov::UpperCaseAnsi("\xE4" "bc\x9A"), "\xC4" "BC\x8A");  // ä->Ä, š->Š
  EXPECT_EQ(ov::LowerCaseAnsi("\xC4" "BC"), "\xE4" "bc");
}

}  // namespace

// --- TovTools: machine, user and environment facts ------------------------------

namespace {

using ov::test::ScopedEnv;

// Lower-case digits are refused, so the callers also pin the upper-case form of the ids.
bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

TEST(TovToolsIds, GuidTextHasTheRegistryForm) {
  const AnsiString guid = TovTools::CreateGuidStr();
  // Two braces, 32 digits and four hyphens make 38. The check is fatal because the lines below
  // index into the text.
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
  for (std::size_t i = 1; i < 37; ++i) {
    // The digit groups are 8, 4, 4, 4 and 12 long. Behind the brace at index 0 the first group
    // fills 1 to 8, which puts the hyphens at 9, 14, 19 and 24 and the last digit at 36.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      EXPECT_EQ(guid[i], '-') << guid;
    } else {
      EXPECT_TRUE(IsUpperHex(guid[i])) << guid;
    }
  }
  // Index 15 is the first digit of the third group, where a GUID keeps its version.
  EXPECT_EQ(guid[15], '4') << "random (version 4) GUID";
  // Index 20 opens the fourth group. The variant fixes the top two bits of that digit to 10, which
  // leaves 8, 9, A or B.
  EXPECT_NE(std::string("89AB").find(guid[20]), std::string::npos) << guid;
}

TEST(TovToolsIds, IdsAre32HexDigitsAndDoNotRepeat) {
  std::set<TIdType> seen;
  for (int i = 0; i < 2000; ++i) {
    const TIdType id = TovTools::CreateId();
    ASSERT_EQ(id.size(), 32u);
    // The range check has to come before the cast: a unit such as U+0141 would be cut to 0x41 and
    // pass as the letter A.
    for (Char c : id) ASSERT_TRUE(c < 128 && IsUpperHex(static_cast<char>(c))) << ov::StringToUtf8(id);
    seen.insert(id);
  }
  // The set drops duplicates, so it reaches 2000 entries just when no id came twice.
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(TovToolsNames, ComputerNameFormats) {
  // The zeroed buffer and the size less one keep a terminating null in place even if gethostname
  // cuts a long name without writing one.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::string hostName = host;
  // A host name without a dot gives npos here, and substr then takes the whole name.
  const String shortName = ov::Utf8ToString(hostName.substr(0, hostName.find('.')));
  EXPECT_EQ(TovTools::GetComputerName(), shortName);
  for (std::uint32_t format : {0u, 1u, 4u, 5u}) EXPECT_EQ(TovTools::GetComputerNameEx(format), shortName) << format;

  // The full name depends on how the machine is set up, so it is taken from the tool itself and
  // the domain is derived from it: "host.example.org" must give "example.org", and a name without
  // a dot an empty domain.
  const String fqdn = TovTools::GetComputerNameEx(3);
  EXPECT_FALSE(fqdn.empty());
  // Formats 4 to 7 give the same results as 0 to 3: 7 is compared with 3 here, and 6 with 2 below.
  EXPECT_EQ(TovTools::GetComputerNameEx(7), fqdn);
  const auto dot = fqdn.find(u'.');
  const String domain = dot == String::npos ? String() : fqdn.substr(dot + 1);
  EXPECT_EQ(TovTools::GetComputerNameEx(2), domain);
  EXPECT_EQ(TovTools::GetComputerNameEx(6), domain);

  EXPECT_EQ(TovTools::GetComputerNameEx(8), u"");  // the format count: refused, no exception
  for (std::uint32_t format : {9u, 100u, 0xFFFFFFFFu}) {
    try {
      TovTools::GetComputerNameEx(format);
      // Reached just when the call returned normally. The try block is written out because the
      // message text is compared too, which EXPECT_THROW does not do.
      ADD_FAILURE() << "no exception for " << format;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"unknown format descriptor");
    }
  }
}

TEST(TovToolsNames, UserNameFormats) {
  // The effective user decides, not the one who logged in.
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  const String user = ov::Utf8ToString(pw->pw_name);
  EXPECT_EQ(TovTools::GetUserName(), user);
  // The computer part is upper-cased and the user part is left as the user database has it.
  const String computerUser = UpperCaseStr(TovTools::GetComputerName()) + u"\\" + user;

  struct Case {
    std::uint32_t format;
    String expected;
  } cases[] = {
      {0, user},          {7, user},          {9, user},           {1, computerUser},
      {2, computerUser},  {8, computerUser},  {10, computerUser},  {11, computerUser},
      {6, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(TovTools::GetUserNameEx(c.format), c.expected) << c.format;

  // The display name is the full name when the user database has one.
  const std::string gecos = pw->pw_gecos != nullptr ? pw->pw_gecos : "";
  // The full name is the first of the comma-separated entries of this field: "Full Name,Room 12"
  // gives "Full Name". If nothing is left after trimming, the login name is expected.
  const String fullName = ov::ToolboxTrim(ov::Utf8ToString(gecos.substr(0, gecos.find(','))));
  EXPECT_EQ(TovTools::GetUserNameEx(3), fullName.empty() ? user : fullName);

  // These formats are refused with an exception, unlike format 6, which gives an empty text.
  for (std::uint32_t format : {4u, 5u, 12u, 1000u}) {
    try {
      TovTools::GetUserNameEx(format);
      ADD_FAILURE() << "no exception for " << format;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"invalid format type");
    }
  }
}

TEST(TovToolsEnvironment, GetEnvironmentString) {
  ScopedEnv set("OV_TEST_VALUE", "Gr\xC3\xBC\xC3\x9F" "e");
  ScopedEnv unset("OV_TEST_UNSET", std::nullopt);
  EXPECT_EQ(TovTools::GetEnvironmentString(u"OV_TEST_VALUE"), u"Gr\u00FC\u00DFe");
  // An unset variable and an empty name both give an empty text, so a caller cannot tell unset
  // from empty here.
  EXPECT_EQ(TovTools::GetEnvironmentString(u"OV_TEST_UNSET"), u"");
  EXPECT_EQ(TovTools::GetEnvironmentString(u""), u"");
}

TEST(TovToolsEnvironment, GetEnvironmentStringExConvertsOrGivesTheDefault) {
  ScopedEnv unset("OV_TEST_UNSET", std::nullopt);
  ScopedEnv empty("OV_TEST_EMPTY", "");
  const Variant defaults[] = {Variant(std::int32_t{7}), Variant(u"dflt"), Variant::Null(), Variant(true)};
  for (const Variant& d : defaults) {
    // With no value to convert, the requested type must play no part: each default comes back with
    // its own type. A variable that is set but empty counts as unset.
    for (std::uint16_t type : {varNull, varInteger, varUString, varBoolean}) {
      EXPECT_EQ(TovTools::GetEnvironmentStringEx(u"OV_TEST_UNSET", d, type), d);
      EXPECT_EQ(TovTools::GetEnvironmentStringEx(u"OV_TEST_EMPTY", d, type), d);
    }
  }

  ScopedEnv twelve("OV_TEST_NUMBER", "12");
  // With varNull the default's type decides the conversion, so an integer default turns "12" into
  // a number.
  const Variant byDefault = TovTools::GetEnvironmentStringEx(u"OV_TEST_NUMBER", Variant(std::int32_t{0}), varNull);
  // Both integer widths are accepted, because the value is what counts.
  EXPECT_TRUE(byDefault.VarType() == varInteger || byDefault.VarType() == varInt64) << byDefault.VarType();
  EXPECT_EQ(byDefault.AsInteger(), 12);
  // A type that is named outright goes before the default's type: the same "12" stays text
  // although the default is an integer.
  const Variant asText = TovTools::GetEnvironmentStringEx(u"OV_TEST_NUMBER", Variant(std::int32_t{0}), varUString);
  EXPECT_EQ(asText.AsString(), u"12");

  ScopedEnv yes("OV_TEST_FLAG", "yes");
  const Variant flag = TovTools::GetEnvironmentStringEx(u"OV_TEST_FLAG", Variant(false), varNull);
  EXPECT_EQ(flag.VarType(), varBoolean);
  EXPECT_TRUE(flag.AsBoolean());
}

TEST(TovToolsEnvironment, LastErrorMessageIsTheTrimmedSystemText) {
  // The message is made from the current errno, so nothing that might change it may stand between
  // the assignment and the call.
  errno = ENOENT;
  EXPECT_EQ(TovTools::GetLastErrorMessage(), u"No such file or directory");
  errno = EACCES;
  EXPECT_EQ(TovTools::GetLastErrorMessage(), u"Permission denied");
}

// Pins the user's locale for one test.
class ScopedLocale {
 public:
  // LC_ALL goes before LC_MESSAGES, and that before LANG. The other two are unset, so that a test
  // without a name really has no locale and does not fall back to the user's own.
  explicit ScopedLocale(std::optional<std::string> name)
      : FAll("LC_ALL", std::move(name)), FMessages("LC_MESSAGES", std::nullopt), FLang("LANG", std::nullopt) {}

 private:
  ScopedEnv FAll, FMessages, FLang;
};

TEST(TovToolsLocale, WindowsLanguageFacts) {
  struct Case {
    std::optional<std::string> locale;
    String id, abbreviation, shortCode;
  } cases[] = {
      {"de_DE.UTF-8", u"0407", u"DEU", u"DE"},
      {"de_AT.UTF-8", u"0C07", u"DEU", u"DE"},
      {"en_US.UTF-8", u"0409", u"ENG", u"EN"},
      {"en_GB", u"0809", u"ENG", u"EN"},
      {"fr_FR.UTF-8@euro", u"040C", u"FRA", u"FR"},
      {"nl_NL", u"0413", u"NLD", u"NL"},
      {"C", u"0407", u"DEU", u"DE"},  // no language named: German
      {"POSIX", u"0407", u"DEU", u"DE"},
      {"C.UTF-8", u"0407", u"DEU", u"DE"},
      {std::nullopt, u"0407", u"DEU", u"DE"},
  };
  for (const auto& c : cases) {
    ScopedLocale pin(c.locale);
    const std::string name = c.locale.value_or("(unset)");
    // The id depends on the country too, 0407 for de_DE against 0C07 for de_AT, while the
    // abbreviation and the short code are the same for both. What follows the country, such as
    // ".UTF-8@euro", has no influence.
    EXPECT_EQ(TovTools::GetWindowsLanguage(1), c.id) << name;
    EXPECT_EQ(TovTools::GetWindowsLanguage(3), c.abbreviation) << name;
    // The default "xx" must not show through, since even the locales that name no language count
    // as German.
    EXPECT_EQ(TovTools::GetShortWindowsLanguage(u"xx"), c.shortCode) << name;
  }

  ScopedLocale german("de_DE.UTF-8");
  EXPECT_EQ(TovTools::GetWindowsLanguage(0x59), u"de");
  EXPECT_EQ(TovTools::GetWindowsLanguage(0x5A), u"DE");
  EXPECT_EQ(TovTools::GetWindowsLanguage(0x1001), u"German");
  EXPECT_EQ(TovTools::GetWindowsLanguage(0x1002), u"Germany");
  EXPECT_EQ(TovTools::GetWindowsLanguage(2), u"Deutsch (Deutschland)");
  // A number without a known fact gives an empty text and no exception.
  EXPECT_EQ(TovTools::GetWindowsLanguage(0x4242), u"");
}

TEST(TovToolsLocale, UnknownLanguageGivesTheDefaultUpperCased) {
  // A well-formed locale name with a language nobody knows is treated differently from "C": it
  // does not count as German, its id is empty, and the short code falls back to the caller's
  // default.
  ScopedLocale pin("xq_QQ.UTF-8");
  EXPECT_EQ(TovTools::GetWindowsLanguage(1), u"");
  EXPECT_EQ(TovTools::GetShortWindowsLanguage(u"xx"), u"XX");
  // The default is upper-cased beyond ASCII too, ä to Ä.
  EXPECT_EQ(TovTools::GetShortWindowsLanguage(u"\u00E4b"), u"\u00C4B");
}

TEST(TovToolsMachine, SmallFacts) {
  EXPECT_EQ(TovTools::GetWindowsVersion(), ovWV_Unknown);
  EXPECT_EQ(TovTools::GetVolumeLabel(u'C'), u"");
  // A root that does not exist is answered with a word, not with an error.
  EXPECT_EQ(TovTools::GetDriveTypeStr("/no/such/root/"), "Unknown");
  EXPECT_GT(TovTools::GetMemoryUsage(), 0);
  EXPECT_EQ(TovTools::GetNumberOfProcessors(), static_cast<std::int32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  {
    // The inner block ends the fake clock before the remaining checks run.
    ov::platform::ScopedFakeClock clock(std::chrono::system_clock::time_point{}, 4000000000u);
    EXPECT_EQ(TovTools::GetTickCount(), 4000000000u);
    // The sum of 4400000000 ms exceeds 2^32 = 4294967296, so the 32-bit tick count starts over and
    // shows 105032704. Callers that measure time must subtract unsigned values.
    clock.Advance(std::chrono::milliseconds(400000000));
    EXPECT_EQ(TovTools::GetTickCount(), static_cast<std::uint32_t>(4400000000ull));  // wraps
  }
  const AnsiString module = TovTools::GetModulePath();
  ASSERT_FALSE(module.empty());
  // The path ends in a slash, so callers append a file name directly.
  EXPECT_EQ(module.back(), '/');
}

TEST(TovToolsMachine, RemoteSessionIsAnSshLogin) {
  {
    // The SSH server sets this variable for a login, and both questions are answered from it.
    ScopedEnv ssh("SSH_CONNECTION", "192.0.2.1 50000 192.0.2.2 22");
    EXPECT_TRUE(TovTools::IsRDPSession());
    EXPECT_TRUE(TovTools::IsRemoteSession());
  }
  // Unset and set but empty both mean a local session.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv ssh("SSH_CONNECTION", value);
    EXPECT_FALSE(TovTools::IsRDPSession());
    EXPECT_FALSE(TovTools::IsRemoteSession());
  }
}

TEST(TovToolsMachine, UserFolders) {
  // The platform facts behind the system folder come from the registry: an
  // empty one of the test's own, never the machine's.
  const ov::test::TempFolder registry;
  ScopedEnv reg("ORVENREG", registry.Path());
  ScopedEnv data("XDG_DATA_HOME", "/srv/user data");
  // The folder is taken from the variable as it stands, blank included, and gets a slash at its
  // end.
  EXPECT_EQ(TovTools::GetAppDataPath(), u"/srv/user data/");
  EXPECT_EQ(TovTools::GetSpecialFolderPath(28), u"/srv/user data/");
  EXPECT_EQ(TovTools::GetSpecialFolderPath(35), u"/var/lib/");
  // A folder number that is not known gives an empty text and not a lone slash.
  EXPECT_EQ(TovTools::GetSpecialFolderPath(-5), u"");
  EXPECT_EQ(TovTools::GetNativeWindowsSystem32Folder(), u"/System32/");
}

// Program files built byte by byte in a temporary folder.
class TovToolsExecutables : public ::testing::Test {
 protected:
  // The view is built with an explicit length because the images are full of zero bytes, at which
  // a C string would end.
  String Write(const std::string& name, const std::vector<unsigned char>& bytes) const {
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return ov::Utf8ToString(FDir.Write(name, data));
  }
  // By default the image has room for 64 bytes of DOS header and 264 bytes from the PE header on.
  // A smaller total gives a file that breaks off: 100 bytes end inside the second part.
  static std::vector<unsigned char> Pe(std::uint16_t machine, std::size_t total = 64 + 264) {
    std::vector<unsigned char> b(total, 0);
    b[0] = 'M';
    b[1] = 'Z';
    // Bytes 60 to 63 hold the offset of the PE header, low byte first. The upper three stay zero,
    // so the value is 64.
    b[60] = 64;  // PE header right after the DOS header
    // The highest index written below is 69, so a shorter image is left without a PE header.
    if (total >= 70) {
      b[64] = 'P';
      b[65] = 'E';
      // The machine code is stored low byte first: 0x8664 becomes 64 86.
      b[68] = static_cast<unsigned char>(machine & 0xFF);
      b[69] = static_cast<unsigned char>(machine >> 8);
    }
    return b;
  }
  static std::vector<unsigned char> Elf(unsigned char cls, std::uint16_t machine) {
    std::vector<unsigned char> b(64, 0);
    b[0] = 0x7F;
    b[1] = 'E';
    b[2] = 'L';
    b[3] = 'F';
    // The class is 1 for a 32-bit and 2 for a 64-bit file.
    b[4] = cls;
    b[5] = 1;  // little endian
    // The machine field of an ELF file follows 16 identification bytes and the two-byte file type.
    b[18] = static_cast<unsigned char>(machine & 0xFF);
    b[19] = static_cast<unsigned char>(machine >> 8);
    return b;
  }

  ov::test::TempFolder FDir;
};

TEST_F(TovToolsExecutables, MachineFieldDecides) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    TovCPUPlatform expected;
  } cases[] = {
      {"i386.exe", Pe(0x014C), ovCPU_x86},     {"amd64.exe", Pe(0x8664), ovCPU_x64},
      {"arm64.exe", Pe(0xAA64), ovCPU_x64},    {"i386.elf", Elf(1, 3), ovCPU_x86},
      {"x86_64.elf", Elf(2, 62), ovCPU_x64},   {"aarch64.elf", Elf(2, 183), ovCPU_x64},
  };
  for (const auto& c : cases) {
    const String path = Write(c.name, c.bytes);
    // The 64-bit ARM codes, 0xAA64 in a PE file and 183 in an ELF file, also give ovCPU_x64, so
    // that value stands for any of the 64-bit machines tried here and not for x86-64 alone.
    EXPECT_EQ(TovTools::IsExecutablex64(path), c.expected == ovCPU_x64) << c.name;
    EXPECT_EQ(TovTools::GetExecutableCPUPlatform(path), c.expected) << c.name;
  }
}

TEST_F(TovToolsExecutables, OtherFilesRaiseAndGiveUnknown) {
  const std::string text(100, 'a');
  std::vector<unsigned char> noPeOffset = Pe(0x8664);
  // An offset of zero cannot lead to a PE header, as the file starts with the DOS header there.
  noPeOffset[60] = 0;
  std::vector<unsigned char> badSignature = Pe(0x8664);
  // The offset still leads to byte 64, but the signature now reads "PX".
  badSignature[65] = 'X';
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    const char16_t* message;  // nullptr: the stream's read error
  } cases[] = {
      {"text.txt", std::vector<unsigned char>(text.begin(), text.end()), u"Invalid executable"},
      {"nooffset.exe", noPeOffset, u"Invalid executable"},
      {"badsig.exe", badSignature, u"Invalid executable"},
      {"short.txt", std::vector<unsigned char>(10, 'a'), nullptr},
      {"cut.exe", Pe(0x8664, 100), nullptr},
  };
  // text.txt is long enough for a DOS header and is refused for its content, while the 10 bytes of
  // short.txt run out before that. cut.exe has a correct start and signature and ends too early
  // behind them.
  for (const auto& c : cases) {
    const String path = Write(c.name, c.bytes);
    // The platform query turns each of these failures into ovCPU_Unknown, while IsExecutablex64
    // passes them on as exceptions.
    EXPECT_EQ(TovTools::GetExecutableCPUPlatform(path), ovCPU_Unknown) << c.name;
    if (c.message != nullptr) {
      try {
        TovTools::IsExecutablex64(path);
        ADD_FAILURE() << c.name;
      } catch (const EReadError&) {
        // This handler has to stand before the general one, which would otherwise take a read
        // error as well and just compare its message.
        ADD_FAILURE() << c.name << ": read error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.message) << c.name;
      }
    } else {
      EXPECT_THROW(TovTools::IsExecutablex64(path), EReadError) << c.name;
    }
  }
  const String missing = ov::Utf8ToString(FDir.File("missing.exe"));
  // A file that cannot be opened raises its own exception type, distinct from the read error of a
  // short file.
  EXPECT_THROW(TovTools::IsExecutablex64(missing), EFOpenError);
  EXPECT_EQ(TovTools::GetExecutableCPUPlatform(missing), ovCPU_Unknown);
}

TEST_F(TovToolsExecutables, TheRunningProgramIsKnown) {
  const String self = u"/proc/self/exe";
#if defined(__i386__)
  EXPECT_EQ(TovTools::GetExecutableCPUPlatform(self), ovCPU_x86);
#else
  // This holds for a 64-bit ARM build too, as its machine code is also reported as ovCPU_x64.
  EXPECT_EQ(TovTools::GetExecutableCPUPlatform(self), ovCPU_x64);
#endif
}

// Facts read from the registry, with the hives in a temporary folder.
class TovToolsRegistry : public ::testing::Test {
 protected:
  // Writes a hive holding one value (a JSON value text) at the key path.
  void WriteHive(const char* file, const std::vector<std::string>& keyPath, const std::string& name,
                 const std::string& jsonValue) const {
    std::string json = "{\"values\":{\"" + name + "\":" + jsonValue + "}}";
    // The text grows from the inside out, so the path is walked backwards: for the keys A and B
    // the value is wrapped in B first and then in A. Names go in as they are and must hold no
    // quotes or backslashes.
    for (auto it = keyPath.rbegin(); it != keyPath.rend(); ++it) json = "{\"keys\":{\"" + *it + "\":" + json + "}}";
    FDir.Write(file, json);
  }
  void BuildLab(const std::string& jsonValue) const {
    WriteHive("machine.json", {"SOFTWARE", "Microsoft", "Windows NT", "CurrentVersion"}, "BuildLabEx", jsonValue);
  }

  ov::test::TempFolder FDir;
  // The initializer uses FDir, and members are built in the order of their declaration, so the
  // folder has to stay above this line.
  ScopedEnv FEnv{"ORVENREG", FDir.File("")};
};

TEST_F(TovToolsRegistry, OSPlatformFromTheBuildText) {
  EXPECT_EQ(TovTools::GetOSPlatform(), ovOSP_Unknown);  // no hive at all
  struct Case {
    const char* json;
    TovOSPlatform expected;
  } cases[] = {
      {"\"7601.24545.amd64fre.win7sp1_ldr\"", ovOSP_Win64},
      {"\"9600.19538.x86fre.winblue_ltsb\"", ovOSP_Win32},
      {"\"9600.AMD64FRE.winblue\"", ovOSP_Win64},  // lower-cased first
      {"\"buildamd64\"", ovOSP_Win64},
      {"\"buildx86\"", ovOSP_Win32},
      {"\"a.x86.b-amd64\"", ovOSP_Win32},  // ".x86" is tested before "amd64"
      {"\"22621.arm64fre\"", ovOSP_Unknown},
      {"\"\"", ovOSP_Unknown},
      {"64", ovOSP_Unknown},  // not a text
  };
  for (const auto& c : cases) {
    // The hive is rewritten on each pass and the expected platform changes with it, so a result
    // remembered from an earlier call would fail here.
    BuildLab(c.json);
    EXPECT_EQ(TovTools::GetOSPlatform(), c.expected) << c.json;
  }
}

TEST_F(TovToolsRegistry, OSPlatformOfTheRunningProgram) {
#if !defined(__i386__)
  BuildLab("\"1.amd64fre\"");
  EXPECT_EQ(TovTools::GetOSPlatformFromApplicationEnvironment(), ovOSP_Win64);
  EXPECT_EQ(TovTools::GetNativeWindowsSystem32Folder(), u"/System32/");
  BuildLab("\"1.x86fre\"");
  // The answer needs both facts to fit together, the platform in the build text and the width of
  // the running program.
  EXPECT_EQ(TovTools::GetOSPlatformFromApplicationEnvironment(), ovOSP_Unknown);  // 64-bit program on Win32
#endif
  BuildLab("\"linux\"");
  // A build text that names neither platform leaves the answer unknown whatever the program's
  // width.
  EXPECT_EQ(TovTools::GetOSPlatformFromApplicationEnvironment(), ovOSP_Unknown);
}

TEST_F(TovToolsRegistry, ThemeActiveIsAYesWordText) {
  EXPECT_FALSE(TovTools::IsWindowsThemeActive());  // no hive
  // Case does not matter ("Ja"), but the text is not trimmed, so " 1" fails, and "Y" is not among
  // the accepted words. The value must be a JSON string: a bare 1 gives false.
  struct Case {
    const char* json;
    bool expected;
  } cases[] = {
      {"\"1\"", true},  {"\"yes\"", true}, {"\"Ja\"", true},  {"\" 1\"", false},
      {"\"Y\"", false}, {"\"0\"", false},  {"\"\"", false},   {"1", false},  // a number is no text
  };
  for (const auto& c : cases) {
    WriteHive("user.json", {"Software", "Microsoft", "Windows", "CurrentVersion", "ThemeManager"}, "ThemeActive",
              c.json);
    EXPECT_EQ(TovTools::IsWindowsThemeActive(), c.expected) << c.json;
  }
}

TEST_F(TovToolsRegistry, ProgramFilesPath) {
  // Without the value the result stays empty. A slash added all the same would point to the root
  // folder.
  EXPECT_EQ(TovTools::GetProgramFilesPath(), u"");
  WriteHive("machine.json", {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion"}, "ProgramFilesDir",
            "\"  /opt/programs \"");
  // Blanks on both sides are removed before the slash is added.
  EXPECT_EQ(TovTools::GetProgramFilesPath(), u"/opt/programs/");
}

}  // namespace

// --- TovTools: processes, services, files of the system -------------------------

namespace {

using namespace std::chrono_literals;

using ov::test::TempFolder;

// Gives the text as file bytes with the byte order mark in front and the low byte of each unit
// first: u"A" becomes FF FE 41 00.
std::string Utf16LE(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// Zombie children of this process: a child nobody reaped.
int ZombieChildren() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders have names made of digits alone, which leaves out entries such as "self" or
    // "meminfo".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read with the system's calls: a process that ends between open and read
    // makes the read fail, which a stream would raise as an exception.
    const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[1024];
    // One read is enough, since the state and the parent stand near the start of the line.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) continue;
    const std::string stat(buffer, static_cast<std::size_t>(n));
    // The program's name stands in brackets and may hold blanks or brackets itself, so the last
    // closing one is searched. In "12 (a) b) Z 7" the text two characters behind it starts with
    // the state Z and the parent 7.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    std::istringstream(stat.substr(close + 2)) >> state >> parent;
    // Zombies of other parents are left out, because this process could not reap them.
    if (state == 'Z' && parent == getpid()) ++count;
  }
  return count;
}

// --- Data-link files ---------------------------------------------------------------

TEST(TovToolsUdl, WritesTheFamilysFormatAndReadsItBack) {
  TempFolder dir;
  const String file = ov::Utf8ToString(dir.File("ovsyscfg.udl"));
  const String conStr = u"Provider=SQLite;Data Source=ov\u00E4.db";
  ASSERT_TRUE(TovTools::CreateUDLFile(file, conStr));
  // The whole file is compared, as other programs read it too: byte order mark, section line,
  // fixed comment line, and CR LF after each line.
  EXPECT_EQ(dir.Read("ovsyscfg.udl"),
            Utf16LE(u"[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" + conStr + u"\r\n"));
  EXPECT_EQ(TovTools::GetConnectionstringFromUdlFile(file), conStr);
  // Writing again replaces the file.
  ASSERT_TRUE(TovTools::CreateUDLFile(file, u"Provider=PostgreSQL;Port=5432"));
  EXPECT_EQ(TovTools::GetConnectionstringFromUdlFile(file), u"Provider=PostgreSQL;Port=5432");
}

TEST(TovToolsUdl, AFileWithAPasswordIsForItsOwnerAlone) {
  TempFolder dir;
  // With a umask of 0 the modes found are those the code asked for. Under the common 022 a file
  // created with 0666 would show 0644.
  const ov::test::ScopedUmask umask(0);
  const struct {
    const char* name;
    const char16_t* conStr;
    unsigned mode;
  } cases[] = {
      {"pg.udl", u"Provider=PostgreSQL;Data Source=db;User ID=ov;Password=s3cret", 0600},
      {"pwd.udl", u"Provider=PostgreSQL;PWD = 'a;b'", 0600},
      {"quoted.udl", u"Provider=PostgreSQL;password=\"x\"", 0600},
      {"empty.udl", u"Provider=PostgreSQL;User ID=ov;Password=", 0666},
      {"sqlite.udl", u"Provider=SQLite;Data Source=ovkelsrv.db", 0666},
      {"word.udl", u"Provider=SQLite;Data Source=Password.db", 0666},
  };
  // The key counts in its short form, with blanks around the equals sign and with a quoted value.
  // An empty password needs no protection, and the word inside a value, as in "Password.db", is no
  // key.
  for (const auto& c : cases) {
    ASSERT_TRUE(TovTools::CreateUDLFile(ov::Utf8ToString(dir.File(c.name)), c.conStr));
    EXPECT_EQ(ov::test::ModeOf(dir.File(c.name)), c.mode) << c.name;
  }
  // A file written first without a password and then with one is narrowed.
  const String file = ov::Utf8ToString(dir.File("sqlite.udl"));
  // The file already exists with mode 0666, so giving a mode at creation alone would not narrow
  // it.
  ASSERT_TRUE(TovTools::CreateUDLFile(file, u"Provider=PostgreSQL;Password=p"));
  EXPECT_EQ(ov::test::ModeOf(dir.File("sqlite.udl")), 0600u);
}

TEST(TovToolsUdl, ReadsUtf8AndOddFiles) {
  TempFolder dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char16_t* expected;
  } cases[] = {
      {"utf8.udl", "[oledb]\n; comment\nProvider=SQLite;Data Source=a.db\n", u"Provider=SQLite;Data Source=a.db"},
      {"bom.udl", "\xEF\xBB\xBF[oledb]\r\n; c\r\nProvider=SQLite\r\n", u"Provider=SQLite"},
      {"utf16.udl", Utf16LE(u"[OLEDB]\r\n;Provider=commented\r\n provider = X;Y \r\nProvider=second\r\n"),
       u"Provider=X;Y"},
      {"nokey.udl", "[oledb]\n; c\nData Source=a.db\n", u"Provider="},
      {"othersection.udl", "[other]\nProvider=elsewhere\n[oledb]\n", u"Provider="},
      {"empty.udl", "", u"Provider="},
  };
  // The UTF-16 case joins several rules: the section name matches in any case, the commented line
  // is skipped, blanks around key and value go, and the first entry wins, so " provider = X;Y "
  // gives "Provider=X;Y". A file without a usable entry gives a bare "Provider=".
  for (const auto& c : cases) {
    EXPECT_EQ(TovTools::GetConnectionstringFromUdlFile(ov::Utf8ToString(dir.Write(c.name, c.bytes))), c.expected)
        << c.name;
  }
  // A missing file is answered like one without an entry and raises nothing.
  EXPECT_EQ(TovTools::GetConnectionstringFromUdlFile(ov::Utf8ToString(dir.File("missing.udl"))), u"Provider=");
}

TEST(TovToolsUdl, EditingWithoutADialogGivesTheStringBackAndCleansUp) {
  TempFolder dir;
  // The temporary file is made below TMPDIR. Pointing that at the empty test folder lets the check
  // below see a file left behind.
  ScopedEnv tmp("TMPDIR", dir.File(""));
  EXPECT_EQ(TovTools::EditConnectionString(u"Provider=SQLite;Data Source=x.db"), u"Provider=SQLite;Data Source=x.db");
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "temporary data-link file left behind";

  const String missing = ov::Utf8ToString(dir.File("new.udl"));
  // A file that does not exist is created first, which is why the empty connection string comes
  // back and the file is there afterwards.
  EXPECT_EQ(TovTools::EditUDLFile(missing, false), u"Provider=");
  EXPECT_TRUE(dir.Exists("new.udl"));
  const String kept = ov::Utf8ToString(dir.Write("kept.udl", "[oledb]\nProvider=P\n"));
  EXPECT_EQ(TovTools::EditUDLFile(kept, false), u"Provider=P");
  EXPECT_EQ(dir.Read("kept.udl"), "[oledb]\nProvider=P\n");
  // With true the file is deleted after its string was read, while the call with false above left
  // it unchanged to the byte.
  EXPECT_EQ(TovTools::EditUDLFile(kept, true), u"Provider=P");
  EXPECT_FALSE(dir.Exists("kept.udl"));
}

// --- Key=value texts and start parameters -------------------------------------------

TEST(TovToolsConfigString, MethodsUseTheRoutines) {
  EXPECT_EQ(TovTools::GetConfigStringParameter(u"a=1;B=2", u"b", u"x"), u"2");
  std::unique_ptr<TStringList> created;
  // An empty name collects the values of all entries, and a null pointer is filled with a new
  // list.
  EXPECT_TRUE(TovTools::GetConfigStringParameters(u"a=1;b=2", u"", created));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Count(), 2);
  // The address is kept to show that the second call works on the same list and does not put a new
  // one in its place.
  TStringList* before = created.get();
  EXPECT_TRUE(TovTools::GetConfigStringParameters(u"a=3", u"A", created));
  EXPECT_EQ(created.get(), before) << "an existing list is appended to";
  // The list holds values without their names, and the 3 of the second call stands behind the 1
  // and 2 of the first.
  EXPECT_EQ(created->Text(), u"1\r\n2\r\n3\r\n");
}

// Runs only as the child of StartParamsOfTheRealCommandLine.
// Runs only as the child of StartParamsOfTheRealCommandLine (disabled, so a
// plain run neither lists nor skips it).
TEST(TovToolsStartParamChild, DISABLED_SeesItsArguments) {
  if (!getenv("OV_TEST_START_PARAM_CHILD")) return;
  const Variant zero(std::int32_t{0});
  // The bare "--port" has no value and is passed over, and "--PORT=4410" comes before "--port=1".
  // Here the text is converted to the type of the default, so a number can be read.
  if (TovTools::GetStartParam(u"port", zero, "--", varNull).AsInt64() != 4410) exit(11);
  if (TovTools::GetStartParam(u"path", Variant(String()), "--", varNull).AsString() != u"/opt/Program Files/x") exit(12);
  // The whole Variant is compared, so the default must come back with its type and not just its
  // value.
  if (!(TovTools::GetStartParam(u"absent", zero, "--", varNull) == zero)) exit(13);
  exit(42);  // proves to the parent that this test ran
}

TEST(TovToolsStartParam, StartParamsOfTheRealCommandLine) {
  ScopedEnv child("OV_TEST_START_PARAM_CHILD", "1");
  // The start value differs from the codes the child can give, so a call that leaves exitCode
  // alone is noticed.
  std::uint32_t exitCode = 99;
  // The parameters are one text, in which quotes keep an argument with blanks together.
  ASSERT_TRUE(TovTools::ExecAndWait(u"/proc/self/exe",
                                    u"--gtest_filter=TovToolsStartParamChild.* --gtest_also_run_disabled_tests --port \"--PORT=4410\" --port=1 "
                                    u"\"--path=/opt/Program Files/x\"",
                                    0, exitCode));
  EXPECT_EQ(exitCode, 42u);
}

// --- Starting programs ----------------------------------------------------------------

TEST(TovToolsExec, ExecAndWaitGivesTheExitCode) {
  TempFolder dir;
  struct Case {
    const char16_t* file;
    String params;
    // The shell adds a slash to $(pwd) before comparing, because the folder path given here ends
    // in one.
    String workDirectory;
    bool started;
    // A child ended by a signal gives 128 plus its number, so "kill -9" gives 137. When nothing
    // could be started the result is false and the code is set to 0.
    std::uint32_t exitCode;
  } cases[] = {
      {u"/bin/sh", u"-c \"exit 3\"", u"", true, 3},
      {u"sh", u"-c \"exit 4\"", u"", true, 4},  // found in PATH
      {u"/bin/sh", u"-c \"test $(pwd)/ = " + ov::Utf8ToString(dir.File("")) + u"\"", ov::Utf8ToString(dir.File("")),
       true, 0},
      {u"/bin/sh", u"-c \"kill -9 $$\"", u"", true, 128 + 9},
      {u"/no/such/program", u"", u"", false, 0},
      {u"/bin/sh", u"-c true", u"/no/such/folder", false, 0},
      {u"", u"", u"", false, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t exitCode = 99;
    EXPECT_EQ(TovTools::ExecAndWait(c.file, c.params, 0, exitCode, c.workDirectory), c.started)
        << ov::StringToUtf8(c.file) << " " << ov::StringToUtf8(c.params);
    EXPECT_EQ(exitCode, c.exitCode) << ov::StringToUtf8(c.params);
  }
  // The form without an exit code reports whether the program was started and waited for. Its own
  // exit code 5 does not make that false.
  EXPECT_TRUE(TovTools::ExecAndWait(u"/bin/sh", u"-c \"exit 5\"", 1));
  // A child that was waited for must also have been reaped.
  EXPECT_EQ(ZombieChildren(), 0);
}

TEST(TovToolsExec, TheChildGetsNoDescriptorsOfTheDaemon) {
  TempFolder dir;
  const int fd = open(dir.File("inherited").c_str(), O_CREAT | O_WRONLY, 0600);  // no O_CLOEXEC
  // Numbers 0 to 2 are the standard streams, which the child has open anyway, so the check below
  // would say nothing about them.
  ASSERT_GE(fd, 3);
  std::uint32_t exitCode = 99;
  // The shell looks up the same number in its own descriptor table and ends with 0 when it is
  // missing.
  const String script = u"-c \"test ! -e /proc/self/fd/" + ov::IntToStr(fd) + u"\"";
  EXPECT_TRUE(TovTools::ExecAndWait(u"/bin/sh", script, 0, exitCode));
  close(fd);
  EXPECT_EQ(exitCode, 0u);
}

TEST(TovToolsExec, DetachedStartsAreReaped) {
  EXPECT_TRUE(TovTools::ExecProcess(u"/bin/sh", u"-c \"exit 0\"", 0));
  // This form takes program and parameters as one text. Nobody waits for the child, so its exit
  // code 2 does not turn the start into a failure.
  EXPECT_TRUE(TovTools::ExecProcess(u"/bin/sh -c \"exit 2\"", 0));
  EXPECT_TRUE(TovTools::ExecProcess(u"true", 0));
  EXPECT_FALSE(TovTools::ExecProcess(u"/no/such/program", u"", 0));
  // Quotes hold a program name with a blank together. The start fails because there is no such
  // file.
  EXPECT_FALSE(TovTools::ExecProcess(u"\"/no/such program\" x", 0));
  EXPECT_FALSE(TovTools::ExecProcess(u"   ", 0));
  // Detached children are reaped in the background at some later moment, so the test asks
  // repeatedly and gives up after five seconds.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (ZombieChildren() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ZombieChildren(), 0);
}

TEST(TovToolsExec, PriorityStartGivesAHandleToWaitOn) {
  // The start value is neither 0 nor a likely handle, so both a success that sets nothing and a
  // failure that does not reset it would show.
  NativeUInt handle = 77;
  // The child ends with its own nice value as exit code, which lets the parent read the priority
  // it ran at. The short sleep makes it likely that the wait below meets a process still running.
  ASSERT_TRUE(TovTools::ExecProcess(u"/bin/sh", u"-c \"sleep 0.3; exit $(nice)\"", 0x40, 0, handle));
  ASSERT_NE(handle, 0u);
  std::optional<int> exitCode;
  ASSERT_TRUE(ov::platform::WaitProcessHandle(static_cast<int>(handle), 10000, exitCode));
  EXPECT_EQ(exitCode, std::optional<int>(19)) << "idle priority runs at nice 19";
  // The handle belongs to the caller and stays open after the wait, so it has to be closed here.
  EXPECT_TRUE(ov::platform::CloseProcessHandle(static_cast<int>(handle)));

  handle = 77;
  EXPECT_FALSE(TovTools::ExecProcess(u"/no/such/program", u"", 0x20, 0, handle));
  EXPECT_EQ(handle, 0u);

  // A handle closed while its process runs: the process is reaped later.
  ASSERT_TRUE(TovTools::ExecProcess(u"/bin/sh", u"-c \"sleep 0.2\"", 0x20, 0, handle));
  EXPECT_TRUE(ov::platform::CloseProcessHandle(static_cast<int>(handle)));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The pause outlasts the child's 0.2 seconds. Without it the loop would find no zombie while the
  // child is still running, end at once and prove nothing.
  std::this_thread::sleep_for(300ms);
  while (ZombieChildren() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ZombieChildren(), 0);
}

TEST(TovToolsExec, KillByHandle) {
  // Zero is no handle and has to be refused. As a process id for the system's kill it would mean
  // the caller's whole process group.
  EXPECT_FALSE(TovTools::KillProcess(0u));
  NativeUInt handle = 0;
  ASSERT_TRUE(TovTools::ExecProcess(u"/bin/sleep", u"30", 0x20, 0, handle));
  EXPECT_TRUE(TovTools::KillProcess(static_cast<std::uint32_t>(handle)));
  std::optional<int> exitCode;
  // Ending the process leaves the handle valid, so the exit code can still be fetched: 128 + 9 =
  // 137.
  ASSERT_TRUE(ov::platform::WaitProcessHandle(static_cast<int>(handle), 10000, exitCode));
  EXPECT_EQ(exitCode, std::optional<int>(128 + SIGKILL));
  EXPECT_TRUE(ov::platform::CloseProcessHandle(static_cast<int>(handle)));
}

TEST(TovToolsExec, ShellExecuteStartsProgramsOnly) {
  TempFolder dir;
  std::filesystem::create_directory(dir.File("a b"));
  const std::string program = dir.Write("a b/my prog", "#!/bin/sh\nexit 0\n");
  // Without the execute right the file could not be started and the case expecting success would
  // fail.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const String programW = ov::Utf8ToString(program);
  // With Check false the whole trimmed text is one program name, so "/bin/sh -c ..." names no
  // file. With Check true the text is divided into program and parameters.
  struct Case {
    String command;
    bool isUrl, check, expected;
  } cases[] = {
      {u"   ", false, false, false},
      {u"  " + programW + u"  ", false, false, true},  // blanks in the name kept with Check false
      {programW, false, true, false},                  // split at its first blank with Check true
      {u"/bin/sh -c \"exit 0\"", false, true, true},
      {u"/bin/sh -c \"exit 0\"", false, false, false},
      {u"report.pdf", false, true, false},  // a document, not a program
      {u"HTTPS://Example.COM/x", true, true, false},  // accepted, but no browser here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovTools::ShellExecute(c.command, 5, c.isUrl, c.check), c.expected) << ov::StringToUtf8(c.command);
  }
  for (const char16_t* notAUrl : {u"www.example.com", u"ftp://example.com", u"/bin/sh http://x"}) {
    try {
      TovTools::ShellExecute(notAUrl, 5, true, true);
      ADD_FAILURE() << "no exception for " << ov::StringToUtf8(notAUrl);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"invalid url");
    }
  }
}

TEST(TovToolsExec, DesktopActionsAreNotAvailable) {
  // These actions need a desktop, and without one they give a plain failure value and no
  // exception.
  EXPECT_FALSE(TovTools::ShowFileInExplorer(u"/etc/hosts"));
  EXPECT_FALSE(TovTools::RemoteCloseApplication(u"ORVEN KEL DAEMON"));
  EXPECT_EQ(TovTools::ClearKeyboardBuffer(), 0);
}

// --- Finding and ending processes ------------------------------------------------------

class TovToolsProcesses : public ::testing::Test {
 protected:
  // A copy of sleep under a name no other process has.
  void SetUp() override {
    // The process id keeps test runs side by side apart. Linux process names are cut at 15
    // characters, and 7 letters plus up to 7 digits stay below that.
    FName = "ovsleep" + std::to_string(getpid());
    FProgram = FDir.File(FName);
    // The copy takes over the permissions of the source, so it can be executed without a further
    // step.
    std::filesystem::copy_file("/bin/sleep", FProgram);
  }
  String Name() const { return ov::Utf8ToString(FName); }

  TempFolder FDir;
  std::string FName;
  std::string FProgram;
};

TEST_F(TovToolsProcesses, FindsItsOwnChild) {
  ov::test::ChildProcess child(FProgram, {"30"}, ov::test::ChildProcess::Output::Pipe);
  const auto pid = static_cast<std::uint32_t>(child.Pid());
  const String name = Name();
  const String upperExe = UpperCaseStr(name) + u".exe";  // as a Windows peer writes it
  EXPECT_TRUE(TovTools::ProcessExists(pid));
  EXPECT_TRUE(TovTools::ProcessExists(static_cast<std::uint32_t>(getpid())));
  EXPECT_FALSE(TovTools::ProcessExists(0u));
  // The folder, an ".exe" at the end and the case are ignored, with either kind of slash, so a
  // name sent from Windows finds the Linux process.
  for (const String& match : {name, upperExe, u"/some/folder/" + name, u"C:\\orven\\" + upperExe}) {
    EXPECT_TRUE(TovTools::ProcessExists(match)) << ov::StringToUtf8(match);
    EXPECT_TRUE(TovTools::ProcessExists(pid, match)) << ov::StringToUtf8(match);
  }
  // When both are given the process must have that id and that name. Either one alone is not
  // enough.
  EXPECT_FALSE(TovTools::ProcessExists(pid, u"sh"));
  EXPECT_FALSE(TovTools::ProcessExists(0u, name));
  EXPECT_FALSE(TovTools::ProcessExists(name + u"x"));
  EXPECT_FALSE(TovTools::ProcessExists(u""));
  EXPECT_GT(TovTools::GetProcessMemoryUsage(pid), 0u);
  EXPECT_EQ(TovTools::GetProcessMemoryUsage(0), 0u);
}

TEST_F(TovToolsProcesses, KillsEveryProcessOfAName) {
  ov::test::ChildProcess first(FProgram, {"30"}, ov::test::ChildProcess::Output::Pipe);
  ov::test::ChildProcess second(FProgram, {"30"}, ov::test::ChildProcess::Output::Pipe);
  // One letter too many must match nothing, or the two children would already be gone for the next
  // call.
  EXPECT_FALSE(TovTools::KillProcess(Name() + u"x"));
  EXPECT_TRUE(TovTools::KillProcess(u"/elsewhere/" + UpperCaseStr(Name()) + u".EXE"));
  EXPECT_EQ(first.Wait(5000ms), 128 + SIGKILL);
  EXPECT_EQ(second.Wait(5000ms), 128 + SIGKILL);
  // The waits above have to come first, because a killed process keeps its entry in /proc until
  // its parent has reaped it.
  EXPECT_FALSE(TovTools::ProcessExists(Name()));
  EXPECT_FALSE(TovTools::KillProcess(Name())) << "nothing left to end";
  EXPECT_FALSE(TovTools::KillProcess(u""));
}

// --- Services and power through a stand-in for systemctl ------------------------------

// The stand-in logs each call to "calls". A unit exists when a file
// "unit-<name>" holds its states, one a line: each query shows the first and
// drops it while more follow. A start or stop copies "after-<verb>-<name>"
// over them, when there is one, and runs "job-<verb>-<name>" in the
// background; the files "exit-<verb>" hold exit codes to give.
// Queries use shell builtins only, so that they are as quick as the real ones.
constexpr const char* kFakeSystemctl = R"sh(#!/bin/sh
dir=${0%/*}
echo "$*" >> "$dir/calls"
verb=$1
shift
for unit in "$@"; do :; done
case "$verb" in
  show)
    if [ -f "$dir/exit-show" ]; then read -r code < "$dir/exit-show"; exit "$code"; fi
    if [ ! -f "$dir/unit-$unit" ]; then
      echo LoadState=not-found
      echo ActiveState=inactive
      exit 0
    fi
    n=0
    rest=
    while IFS= read -r line; do
      if [ $n -eq 0 ]; then state=$line; else rest="$rest$line
"; fi
      n=$((n + 1))
    done < "$dir/unit-$unit"
    if [ $n -gt 1 ]; then printf '%s' "$rest" > "$dir/unit-$unit"; fi
    echo LoadState=loaded
    echo ActiveState=$state
    exit 0;;
  start|stop)
    [ -f "$dir/after-$verb-$unit" ] && cp "$dir/after-$verb-$unit" "$dir/unit-$unit"
    [ -f "$dir/job-$verb-$unit" ] && sh "$dir/job-$verb-$unit" > /dev/null 2>&1 &
    if [ -f "$dir/exit-$verb" ]; then read -r code < "$dir/exit-$verb"; exit "$code"; fi
    exit 0;;
  reboot|poweroff|halt)
    if [ -f "$dir/exit-power" ]; then read -r code < "$dir/exit-power"; exit "$code"; fi
    exit 0;;
esac
exit 1
)sh";

class TovToolsServices : public ::testing::Test {
 protected:
  // The script's path goes into the variable, so folder, script and variable are set up in this
  // order, which is also the order of the members below.
  TovToolsServices()
      : FScript(FDir.Write("systemctl", kFakeSystemctl)), FEnv("OVKELSRV_SYSTEMCTL", FScript) {
    std::filesystem::permissions(FScript, std::filesystem::perms::owner_all);
  }
  // A fatal failure in SetUp keeps the test body from running. That matters because the bodies
  // stop services and ask for a shutdown.
  void SetUp() override { ASSERT_EQ(ov::platform::SystemctlPath(), FScript) << "never the real service manager"; }
  // Each state needs its line break, also the last: the script's read loop leaves out a line that
  // ends without one. With a single line each query gives the same state.
  void Unit(const std::string& name, const std::string& states) const { FDir.Write("unit-" + name, states); }
  std::string Calls() const { return FDir.Read("calls"); }

  TempFolder FDir;
  std::string FScript;
  ScopedEnv FEnv;
};

TEST_F(TovToolsServices, StatusFromTheUnitsActiveState) {
  struct Case {
    const char* state;
    std::uint32_t expected;
  } cases[] = {{"active", 4},       {"reloading", 4}, {"inactive", 1},    {"failed", 1},
               {"activating", 2},   {"deactivating", 3}, {"maintenance", 0}};
  // A unit that is reloading counts as running and one that failed as stopped. A state that fits
  // none of the numbers gives 0, the same as a service that is not there.
  for (const auto& c : cases) {
    Unit("ovsvc", std::string(c.state) + "\n");
    EXPECT_EQ(TovTools::GetServiceStatus(u"", u"ovsvc"), c.expected) << c.state;
  }
  // The "--" ends the options, so a service name that starts with a hyphen is still taken as a
  // name.
  EXPECT_NE(Calls().find("show --property=LoadState,ActiveState -- ovsvc"), std::string::npos) << Calls();
  Unit("ovsvc", "active\n");
  // Each of these names means this machine, so the query is sent as with an empty name.
  for (const String& machine : {String(u"."), String(u"localhost"), TovTools::GetComputerName()}) {
    EXPECT_EQ(TovTools::GetServiceStatus(machine, u"ovsvc"), 4u) << ov::StringToUtf8(machine);
  }
  EXPECT_EQ(TovTools::GetServiceStatus(u"", u"notinstalled"), 0u);
  EXPECT_EQ(TovTools::GetServiceStatus(u"", u""), 0u);
  // The log grows with each call of the script, so an unchanged log proves that it was not run.
  const std::string before = Calls();
  EXPECT_EQ(TovTools::GetServiceStatus(u"otherhost", u"ovsvc"), 0u);
  EXPECT_EQ(Calls(), before) << "no question for another machine";
  // A query that fails gives 0 even though the unit exists and is active.
  FDir.Write("exit-show", "1");
  EXPECT_EQ(TovTools::GetServiceStatus(u"", u"ovsvc"), 0u);
}

TEST_F(TovToolsServices, StopService) {
  EXPECT_FALSE(TovTools::StopService(u"notinstalled"));
  EXPECT_EQ(Calls().find("stop"), std::string::npos) << "nothing done for a service that is not there";

  Unit("ovsvc", "active\n");
  // The stop puts these three lines in place of the state and each query uses up one, so the
  // service reads as stopping twice before it reads as stopped.
  FDir.Write("after-stop-ovsvc", "deactivating\ndeactivating\ninactive\n");
  EXPECT_TRUE(TovTools::StopService(u"ovsvc"));
  EXPECT_NE(Calls().find("stop -- ovsvc"), std::string::npos) << Calls();

}

TEST_F(TovToolsServices, StartServiceWaitsUntilTheServiceRuns) {
  // The service comes up two seconds after the start was asked for and reads
  // as stopped until then.
  Unit("ovsvc", "inactive\n");
  // The script runs this job in the background and returns at once. A first query after the start
  // therefore still finds "inactive", which must not be taken for a failed start.
  FDir.Write("job-start-ovsvc", "sleep 2\necho active > \"" + FDir.File("unit-ovsvc") + "\"\n");
  EXPECT_TRUE(TovTools::StartService(u"ovsvc"));
  EXPECT_NE(Calls().find("start -- ovsvc"), std::string::npos) << Calls();
}

TEST_F(TovToolsServices, StartServiceGivesUpWhenTheStartFailed) {
  EXPECT_FALSE(TovTools::StartService(u"notinstalled"));
  Unit("ovsvc", "inactive\n");
  // The start command itself now fails and the unit stays inactive.
  FDir.Write("exit-start", "1");
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(TovTools::StartService(u"ovsvc"));
  // The bound shows that a refused start is reported soon and not waited for like one that is
  // merely slow.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

TEST_F(TovToolsServices, ShutDownReportsWhatTheServiceManagerSaid) {
  struct Case {
    // The quick flag adds "-i", tried here with reboot and halt. Without reboot and power-off the
    // machine is halted.
    bool quick, reboot, powerOff;
    const char* call;
  } cases[] = {
      {false, false, false, "halt"},
      {false, false, true, "poweroff"},
      {false, true, true, "reboot"},  // reboot wins over power-off
      {true, true, false, "reboot -i"},
      {true, false, false, "halt -i"},
  };
  for (const auto& c : cases) {
    // The script appends to its log, so it is removed before each case to compare one call
    // exactly. On the first pass there is no file, which remove accepts.
    std::filesystem::remove(FDir.File("calls"));
    EXPECT_TRUE(TovTools::SystemShutDown(c.quick, c.reboot, c.powerOff, false)) << c.call;
    EXPECT_EQ(Calls(), std::string(c.call) + "\n");
  }
  FDir.Write("exit-power", "1");
  EXPECT_FALSE(TovTools::SystemShutDown(false, true, false, false)) << "a refused request is no success";

  std::filesystem::remove(FDir.File("calls"));
  // The last flag asks for a log-off. It takes precedence over reboot and power-off and gives
  // false.
  for (bool reboot : {false, true}) EXPECT_FALSE(TovTools::SystemShutDown(false, reboot, !reboot, true));
  EXPECT_FALSE(FDir.Exists("calls")) << "a log-off asks nothing of the service manager";
}

// --- Services and hosts files -------------------------------------------------------------

class TovToolsSystemFiles : public ::testing::Test {
 protected:
  // The variables name files that do not exist yet. Each test writes what it needs, and the
  // missing-file checks delete the file again.
  TovToolsSystemFiles()
      : FServices("OVKELSRV_SERVICES_FILE", FDir.File("services")),
        FHosts("OVKELSRV_HOSTS_FILE", FDir.File("hosts")) {}

  TempFolder FDir;
  ScopedEnv FServices;
  ScopedEnv FHosts;
};

TEST_F(TovToolsSystemFiles, ServicesPortOfTheFirstLine) {
  FDir.Write("services",
             "# Network services\n"
             "http\t\t80/tcp\t\twww\t# WorldWideWeb HTTP\n"
             "myapp 4410/udp\n"
             "myapp 4411/tcp\n"
             "noslash 77\n"
             "percent   12%34/tcp\n"
             "bad x1/tcp\n"
             "lonely\n");
  // A port field without a slash gives 0, and one that is no number gives -1, like a missing name.
  // Percent signs are dropped from the number, so "12%34" reads as 1234.
  struct Case {
    const char16_t* name;
    std::int32_t port;
  } cases[] = {
      {u"http", 80},   {u"HTTP", 80},     {u"myapp", 4410},  // the first line wins, whatever its protocol
      {u"noslash", 0}, {u"percent", 1234}, {u"bad", -1},     {u"www", -1},  // aliases are not names
      {u"missing", -1}, {u"lonely", -1},  {u"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(TovTools::GetServicesPort(c.name), c.port) << ov::StringToUtf8(c.name);
  std::filesystem::remove(FDir.File("services"));
  // A missing file raises an exception, so it cannot be mistaken for a name that has no entry.
  EXPECT_THROW(TovTools::GetServicesPort(u"http"), EFOpenError);
}

TEST_F(TovToolsSystemFiles, SetServiceSettingsReplacesTabSeparatedLinesInPlace) {
  FDir.Write("services", "# head\nhttp\t\t80/tcp\nOvKelSrv\t4410/tcp\t# old\nssh 22/tcp\n");
  // The name is compared without regard to case but written as the caller gave it, so "OvKelSrv"
  // becomes "ovkelsrv". The old line goes as a whole, comment included.
  ASSERT_TRUE(TovTools::SetServiceSettings(u"ovkelsrv", u"4420", u"tcp", u"ORVEN KEL"));
  ASSERT_TRUE(TovTools::SetServiceSettings(u"ovnew", u"4430", u"udp", u""));
  // The name is padded to 18 columns, 8 letters and 10 blanks for "ovkelsrv". After port and
  // protocol come 24 blanks and a "#", which is written even when the description is empty. A new
  // service goes to the end.
  EXPECT_EQ(FDir.Read("services"),
            "# head\nhttp\t\t80/tcp\n"
            "ovkelsrv          4420/tcp                        #ORVEN KEL\n"
            "ssh 22/tcp\n"
            "ovnew             4430/udp                        #\n");
  EXPECT_EQ(TovTools::GetServicesPort(u"ovkelsrv"), 4420);
}

TEST_F(TovToolsSystemFiles, SetServiceSettingsKeepsEncodingAndLineBreaks) {
  FDir.Write("services", Utf16LE(u"svc 1/tcp\r\nother 2/tcp"));
  ASSERT_TRUE(TovTools::SetServiceSettings(u"SVC", u"3", u"tcp", u"x"));
  // The file stays UTF-16 with its mark and CR LF. The last line had no break before and gets one.
  EXPECT_EQ(FDir.Read("services"),
            Utf16LE(u"SVC               3/tcp                        #x\r\nother 2/tcp\r\n"));
  std::filesystem::remove(FDir.File("services"));
  // The writer reports a missing file with false, where the port lookup raises an exception.
  EXPECT_FALSE(TovTools::SetServiceSettings(u"svc", u"3", u"tcp", u"x"));
}

TEST_F(TovToolsSystemFiles, ALongServiceNameIsWrittenOnceAndReadBack) {
  FDir.Write("services", "ssh 22/tcp\n");
  // The name has 21 characters and so overruns the 18 columns kept for it. The second pass must
  // still recognise the line written by the first, or the service would be listed twice.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(TovTools::SetServiceSettings(u"orven-kel-daemon-main", u"4410", u"tcp", u""));
  EXPECT_EQ(TovTools::GetServicesPort(u"orven-kel-daemon-main"), 4410);
  const std::string text = FDir.Read("services");
  // Equal first and last positions mean one occurrence. That there is one at all follows from the
  // port read above.
  EXPECT_EQ(text.find("orven-kel-daemon-main"), text.rfind("orven-kel-daemon-main")) << text;
}

// The files are the machine's: bytes of other lines come back as they were,
// also when they are no UTF-8.
TEST_F(TovToolsSystemFiles, WritersKeepForeignBytesOfOtherLines) {
  const std::string services = "# M\xFCller's services\r\nssh 22/tcp\r\n";
  FDir.Write("services", services);
  // The new description holds an ü, which must be written as the single byte FC that the file
  // already uses and not as two UTF-8 bytes.
  ASSERT_TRUE(TovTools::SetServiceSettings(u"ovkelsrv", u"4410", u"tcp", u"K\u00FChl"));
  EXPECT_EQ(FDir.Read("services"), services + "ovkelsrv          4410/tcp                        #K\xFChl\r\n");
  EXPECT_EQ(TovTools::GetServicesPort(u"ovkelsrv"), 4410);

  const std::string hosts = "127.0.0.1 localhost # caf\xE9\r\n10.0.0.1 \xC3\xA9t\xC3\xA9";
  FDir.Write("hosts", hosts);  // valid UTF-8, CR LF, no break at the end
  ASSERT_TRUE(TovTools::SetHostSettings(u"10.1.2.3", u"ovdb"));
  // The missing break at the end is added in the file's own CR LF style before the new line
  // follows.
  EXPECT_EQ(FDir.Read("hosts"), hosts + "\r\n10.1.2.3  ovdb\r\n");
}

TEST_F(TovToolsSystemFiles, ARewriteKeepsTheFilesRights) {
  FDir.Write("services", "ssh 22/tcp\n");
  // These rights are set by hand so that a rewrite that goes through a new file and does not carry
  // them over shows up.
  std::filesystem::permissions(FDir.File("services"), std::filesystem::perms(0640));
  ASSERT_TRUE(TovTools::SetServiceSettings(u"ovkelsrv", u"4410", u"tcp", u""));
  EXPECT_EQ(std::filesystem::status(FDir.File("services")).permissions(), std::filesystem::perms(0640));
  // A name with ".tmp." would be a working file left behind by the rewrite.
  for (const auto& entry : std::filesystem::directory_iterator(FDir.Path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST_F(TovToolsSystemFiles, HostLookupsMatchWholeNames) {
  FDir.Write("hosts",
             "127.0.0.1 localhost\n"
             "# 10.0.0.9 server\n"
             "10.0.0.1\tmyserver.local myserver\n"
             "10.0.0.2  server   # main\n"
             "10.0.0.3 other #server\n");
  struct Case {
    const char16_t* host;
    bool found;
    const char16_t* address;
  } cases[] = {
      {u"server", true, u"10.0.0.2"},  // not the line of myserver.local
      {u"MYSERVER", true, u"10.0.0.1"},  // tab-separated line
      {u"myserver.local", true, u"10.0.0.1"},
      {u"LocalHost", true, u"127.0.0.1"},
      {u"main", false, u"unchanged"},  // comments hold no names
      {u"serv", false, u"unchanged"},
      {u"", false, u"unchanged"},
  };
  for (const auto& c : cases) {
    // The start value shows that a failed lookup leaves the caller's address as it was.
    String address = u"unchanged";
    // A name must match as a whole, so "server" passes over "myserver", and the line that is
    // commented out does not count. Further names on a line are found here, unlike the aliases in
    // the services file.
    EXPECT_EQ(TovTools::GetHostSettings(c.host, address), c.found) << ov::StringToUtf8(c.host);
    EXPECT_EQ(address, c.address) << ov::StringToUtf8(c.host);
  }
}

TEST_F(TovToolsSystemFiles, SetHostSettingsAppendsOnALineOfItsOwn) {
  FDir.Write("hosts", "127.0.0.1 localhost");  // no line break at the end
  ASSERT_TRUE(TovTools::SetHostSettings(u"10.1.2.3", u"ovdb"));
  ASSERT_TRUE(TovTools::SetHostSettings(u"10.1.2.4", u"ovdb"));  // no check for an existing entry
  // The first call supplies the missing line break, without which the new entry would have run
  // into the localhost line.
  EXPECT_EQ(FDir.Read("hosts"), "127.0.0.1 localhost\n10.1.2.3  ovdb\n10.1.2.4  ovdb\n");
  String address;
  EXPECT_TRUE(TovTools::GetHostSettings(u"ovdb", address));
  // Of two entries for one host the first is used, so adding a second does not change the address
  // that is found.
  EXPECT_EQ(address, u"10.1.2.3");
  std::filesystem::remove(FDir.File("hosts"));
  // With the file gone the writer gives false and the reader raises an exception.
  EXPECT_FALSE(TovTools::SetHostSettings(u"10.1.2.3", u"ovdb"));
  EXPECT_THROW(TovTools::GetHostSettings(u"ovdb", address), EFOpenError);
}

// --- Version information of the running program -------------------------------------------

TEST(TovToolsVersionInfo, TheRunningProgramDescribesItself) {
  const String self = TovTools::GetModuleFileName();
  // The kernel's link to the running program is the independent source for the expected path.
  EXPECT_EQ(self, ov::Utf8ToString(std::filesystem::read_symlink("/proc/self/exe").string()));
  EXPECT_EQ(TovTools::GetModuleFileNameInfo(), self);

  // The file by its link: a build running meanwhile may replace the program
  // under its name.
  const String running = u"/proc/self/exe";
  TovFileInfo info;
  ASSERT_TRUE(TovTools::GetFileInfo(running, info));
  EXPECT_EQ(info.FileDescription, u"ORVEN KEL DAEMON");
  EXPECT_EQ(info.FileVersion, ov::buildinfo::FileVersion);
  EXPECT_EQ(info.ProductVersion, ov::buildinfo::ProductVersion);
  EXPECT_EQ(info.LegalCopyright, ov::buildinfo::LegalCopyright);

  // The build number comes from another helper, so the test compares two ways to the same fact.
  const String build = ov::AnsiToString(TovVersionTools::GetInternalFileVersionStr(running));
  const String version = String(ov::buildinfo::ProductVersion) + u" (build " + build + u")";
  // The form without an argument describes the running program. Version 2.1 with build 37 would
  // read "2.1 (build 37)".
  EXPECT_EQ(TovTools::GetProgramVersion(), version);
  EXPECT_EQ(TovTools::GetProgramVersion(running), version);
  EXPECT_EQ(TovTools::GetFileBuild(running), build);
  EXPECT_EQ(TovTools::GetProgramCopyright(), ov::buildinfo::LegalCopyright);
  EXPECT_EQ(TovTools::GetProgramCopyrightString(), ov::buildinfo::LegalCopyright);
  EXPECT_EQ(TovTools::GetProgramProductString(), ov::buildinfo::ProductName);
  EXPECT_EQ(TovTools::GetProgramDescription(), u"ORVEN KEL DAEMON");
}

TEST(TovToolsVersionInfo, OtherFilesHaveNone) {
  TovFileInfo info;
  // The old text shows that a failing call still fills the record and leaves nothing from earlier
  // use.
  info.Comment = u"old";
  EXPECT_FALSE(TovTools::GetFileInfo(u"/bin/sh", info));
  for (const String* field : {&info.CompanyName, &info.FileDescription, &info.FileVersion, &info.InternalName,
                              &info.LegalCopyright, &info.LegalTrademarks, &info.OriginalFilename,
                              &info.ProductName, &info.ProductVersion, &info.Comment}) {
    EXPECT_EQ(*field, u"Unknown");
  }
  EXPECT_EQ(TovTools::GetProgramVersion(u"/bin/sh"), u"Unknown");
  // A file that does not exist is answered like one without version information.
  EXPECT_EQ(TovTools::GetFileBuild(u"/no/such/file"), u"Unknown");
  std::uint16_t major = 1, minor = 1, revision = 1, build = 1;
  EXPECT_FALSE(TovTools::GetProgramVersion(u"/bin/sh", major, minor, revision, build));
  // The four numbers are unsigned, so their sum is 0 just when each of them was reset from 1 to 0.
  EXPECT_EQ(major + minor + revision + build, 0);
  try {
    TovTools::GetResource(u"#1", u"RCDATA");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Resource #1 not found");
  }
  // The parts are compared as numbers, 10 against 9. As plain text "1.10" would come before "1.9".
  EXPECT_EQ(TovTools::CompareVersions(u"1.10", u"1.9"), 1);
}

}  // namespace
