/*
 * Tests the free helper functions for yes words, drives, paths, key=value texts, command lines,
 * clipboard HTML, passwords, services lines and version texts, together with some TovTools methods
 * that offer the same results. Most tests walk a table of inputs and expected outputs. Others
 * compare with what Linux reports about the running process under /proc. Environment, command line
 * and clock are replaced by scoped objects, which have to stay alive while the tested calls run.
 */
#include "base/system/ovTools.h"

#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/system/ovToolsEvo2.h"
#include "base/text/ovVariantTypes.h"
#include "platform/ovClock.h"
#include "platform/ovCommandLine.h"
#include "support/ovScopedEnv.h"
#include "support/ovText.h"

namespace {

// The whole text has to match: "JAA" fails although it begins with "JA", and a trailing 0xA0 byte
// is not trimmed away either.
TEST(IsYesWord, AcceptsTheTwentyWordsInAnyAsciiCase) {
  for (const char* word : {"JA",  "YES", "OK",      "1",   "X",  "TRUE", "WAHR", "RICHTIG", "KORREKT", "RIGHT",
                           "YAP", "OUI", "CORRECT", "JAU", "YO", "JO",   "YEP",  "YEPP",    "YAPP",    "YUP"}) {
    EXPECT_TRUE(IsYesWord(word)) << word;
  }
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {
      {"yes", true}, {"Ja", true},  {"tRuE", true}, {"x", true},
      {"Y", false},  {" 1", false}, {"1 ", false},  {"", false},  // no trim, no "Y"
      {"NO", false}, {"0", false},  {"JAA", false}, {"oui\xA0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsYesWord(c.text), c.expected) << '"' << c.text << '"';
}

// Codes 2 to 6 match the results of the Windows function GetDriveType. Those below and above that
// range share one text.
TEST(DriveTypeText, NamesTheTypeCodes) {
  struct Case {
    std::uint32_t code;
    const char* text;
  } cases[] = {{0, "Unknown"}, {1, "Unknown"}, {2, "Removable"}, {3, "Fixed"},
               {4, "Network"}, {5, "CD-ROM"},  {6, "RAM Disk"},  {7, "Unknown"}};
  for (const auto& c : cases) EXPECT_EQ(ov::DriveTypeName(c.code), c.text) << c.code;
}

TEST(DriveTypeText, ReadsTheFileSystemOfAFolder) {
  EXPECT_EQ(DriveTypeText("/no/such/folder/"), "Unknown");
  EXPECT_EQ(DriveTypeText(""), "Unknown");
  EXPECT_EQ(DriveTypeText("C:\\"), "Unknown");  // no drive letters here
  // The root may lie on a disk, a network share or in memory, depending on the machine, so three
  // answers are accepted.
  const std::string root = DriveTypeText("/");
  EXPECT_TRUE(root == "Fixed" || root == "Network" || root == "RAM Disk") << root;
  struct statfs fs {};
  // Checked only where /dev/shm exists and statfs reports this file system type. Elsewhere the
  // test passes without it.
  if (statfs("/dev/shm", &fs) == 0 && fs.f_type == 0x01021994) {
    EXPECT_EQ(DriveTypeText("/dev/shm"), "RAM Disk");
  }
}

// Trimming comes first, so a text of blanks ends up empty instead of as a lone "/". A closing
// backslash counts as a separator too, so nothing is added to the Windows path.
TEST(AddTrailingBackslash, TrimsAndAddsOneSeparator) {
  EXPECT_EQ(AddTrailingBackslash(u""), u"");
  EXPECT_EQ(AddTrailingBackslash(u"  "), u"");
  EXPECT_EQ(AddTrailingBackslash(u" /var/lib "), u"/var/lib/");
  EXPECT_EQ(AddTrailingBackslash(u"/var/lib/"), u"/var/lib/");
  EXPECT_EQ(AddTrailingBackslash(u"C:\\x\\"), u"C:\\x\\");
}

TEST(GetShellFolderPath, KeepsLettersOutsideWindows1252) {
  // Cyrillic letters do not exist in Windows-1252, so a detour through that code page would lose
  // them. The name is given as UTF-8 bytes, and nothing here creates the folder first.
  const std::string home = (std::filesystem::temp_directory_path() / "\xD0\x94\xD0\xBE\xD0\xBC").string();  // "Дом"
  ov::test::ScopedEnv data("XDG_DATA_HOME", home);
  EXPECT_EQ(GetShellFolderPath(28), ov::Utf8ToString(home) + u"/");
  EXPECT_EQ(GetShellFolderPath(12345), u"");  // unknown id: empty, not a lone "/"
}

TEST(GetApplicationPath, IsTheFolderOfTheRunningProgram) {
  // The link names the program file itself. The + 1 keeps the last slash: "/a/b" gives "/a/".
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(GetApplicationPath(), exe.substr(0, exe.rfind('/') + 1));
}

TEST(GetWorkingSetSize, IsPositive) { EXPECT_GT(GetWorkingSetSize(), 0); }

}  // namespace

// --- Key=value texts and command-line arguments ----------------------------------

namespace {

using ov::test::U8;

// The text is split at ";", and in each entry the first "=" ends the key, so "a=x=y" gives "x=y".
// An expected "x" is the default passed as the third argument and means that no key matched.
TEST(TovToolsConfigString, FindsTheFirstEntryOfAKey) {
  struct Case {
    const char16_t* text;
    const char16_t* parameter;
    const char16_t* expected;
  } cases[] = {
      {u"a=1;B=2", u"b", u"2"},
      {u"a=1;B=2", u"c", u"x"},
      {u"a = 1", u"a", u"x"},  // the key is "a " with its blank
      {u"", u"a", u"x"},
      {u"  a=1 ;b=2;", u"A", u"1"},  // the entry is trimmed, the value not again
      {u"a=1;a=2", u"a", u"1"},
      {u"a=x=y", u"a", u"x=y"},
      {u"Provider=SQLite;Data Source=ov.db", u"data source", u"ov.db"},
      {u"lonely;b=2", u"", u"lonely"},  // an entry without "=" has an empty key
      {u"\u00E4=1", u"\u00C4", u"x"},    // only a-z are folded
      {u"k=\u0416", u"k", u"?"},         // the scan is 8-bit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindConfigStringParameter(c.text, c.parameter, u"x"), c.expected)
        << U8(c.text) << " / " << U8(c.parameter);
  }
}

TEST(TovToolsConfigString, CollectsEveryMatchingValueInOrder) {
  TStringList values;
  // An entry that is already there shows that the values are appended and the list is not cleared
  // first.
  values.Add(u"kept");
  CollectConfigStringParameters(u"a=1;b=2;A=3;c", u"a", values);
  EXPECT_EQ(values.Text(), u"kept\r\n1\r\n3\r\n");
  values.Clear();
  // An empty key collects from every entry: the values of "a" and "b", and "c" whole because it
  // has no "=". The closing ";" adds no empty line.
  CollectConfigStringParameters(u"a=1;b=2;c;", u"", values);
  EXPECT_EQ(values.Text(), u"1\r\n2\r\nc\r\n");
}

// Quotes are dropped and only protect the blanks between them, even in the middle of an argument.
// Blanks and tabs outside them separate, a run of blanks yields no argument, but a pair of quotes
// with nothing inside yields an empty one. Backslashes are ordinary characters.
TEST(TovToolsCommandLine, SplitsLikeTheFamilysCommandLines) {
  struct Case {
    const char16_t* text;
    std::vector<String> args;
  } cases[] = {
      {u"", {}},
      {u"   ", {}},
      {u"-c \"exit 3\"", {u"-c", u"exit 3"}},
      {u"\"--path=C:\\Program Files\\x\" next", {u"--path=C:\\Program Files\\x", u"next"}},
      {u"a\"b c\"d\te", {u"ab cd", u"e"}},
      {u"\"\" x", {u"", u"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::SplitCommandLine(c.text), c.args) << U8(c.text);
}

TEST(TovToolsCommandLine, StartParamsByPrefixAndName) {
  // The bare "--port" has no "=" and is passed over, so the first match for "port" is
  // "--PORT=4410". "--flag=" does match, with an empty value that must not be replaced by the
  // default.
  const std::vector<String> args = {u"--port", u"--PORT=4410", u"--port=1", u"--Path=C:\\Program Files\\x",
                                    u"--flag="};
  const Variant zero(std::int32_t{0});
  // With varNull as the result type the default decides the type, so the text "4410" comes back as
  // an integer here.
  EXPECT_EQ(ov::FindStartParam(args, u"port", zero, "--", varNull).AsInt64(), 4410);  // first match counts
  EXPECT_EQ(ov::FindStartParam(args, u"path", Variant(String()), "--", varNull).AsString(), u"C:\\Program Files\\x");
  EXPECT_EQ(ov::FindStartParam(args, u"flag", Variant(String(u"d")), "--", varNull).AsString(), u"");
  // The prefix is not upper-cased, so lower-case letters in it never match.
  EXPECT_EQ(ov::FindStartParam({u"-x-port=5"}, u"port", zero, "-x-", varNull), zero);
  EXPECT_EQ(ov::FindStartParam({u"-X-PORT=5"}, u"port", zero, "-X-", varNull).AsInt64(), 5);
  // No argument matches: a copy of the default, type and all.
  const Variant fallback = ov::FindStartParam(args, u"missing", Variant(String(u"d")), "--", varNull);
  EXPECT_EQ(TovVariantTypes::GetVarType(fallback), TovVariantTypes::GetVarType(Variant(String(u"d"))));
  EXPECT_EQ(fallback.AsString(), u"d");
  // An explicit result type wins over the default's.
  EXPECT_EQ(ov::FindStartParam(args, u"port", zero, "--", varUString).AsString(), u"4410");
}

TEST(TovToolsCommandLine, ArgumentsAreThoseOfThisProcess) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::string> own;
  // Each argument in this file ends with a NUL. For "p\0-x\0" the start moves from 0 to 2 to 5,
  // the size, giving "p" and "-x". Empty arguments are kept, and a last one without a NUL runs to
  // the end.
  for (std::size_t start = 0; start < raw.size();) {
    const auto end = raw.find('\0', start);
    own.push_back(raw.substr(start, end - start));
    start = end == std::string::npos ? raw.size() : end + 1;
  }
  ASSERT_FALSE(own.empty());
  // The count leaves out the program, so the valid indexes run from 0 up to and including the
  // count.
  EXPECT_EQ(ov::CommandLineArgumentCount(), static_cast<int>(own.size()) - 1);
  // Index 0 is the resolved path of the program and not the text it was started with, which may be
  // relative. That is why the loop below starts at 1.
  EXPECT_EQ(GetCommandLineArgument(0), ov::Utf8ToString(std::filesystem::read_symlink("/proc/self/exe").string()));
  for (std::size_t i = 1; i < own.size(); ++i) EXPECT_EQ(U8(GetCommandLineArgument(static_cast<int>(i))), own[i]);
  EXPECT_EQ(GetCommandLineArgument(static_cast<int>(own.size())), u"");
  EXPECT_EQ(GetCommandLineArgument(-1), u"");
}

TEST(TovToolsCommandLine, StandInArgumentsReachEveryReader) {
  // The list holds no program name, so its first entry has index 1. The bytes are UTF-8 and have
  // to arrive as UTF-16.
  const ov::platform::ScopedCommandLine args({"--Port=4410", "plain", "--name=K\xC3\xA4se"});
  EXPECT_EQ(ov::CommandLineArgumentCount(), 3);
  EXPECT_EQ(GetCommandLineArgument(1), u"--Port=4410");
  EXPECT_EQ(GetCommandLineArgument(3), u"--name=K\u00E4se");
  EXPECT_EQ(GetCommandLineArgument(4), u"");
  EXPECT_EQ(TovTools::GetStartParam(u"port", Variant(std::int32_t{0}), "--", varNull).AsInt64(), 4410);
  EXPECT_EQ(TovTools::GetStartParam(u"NAME", Variant(String()), "--", varNull).AsString(), u"K\u00E4se");
  // Even with an empty prefix "plain" is no match, because it has no "=", so the default comes
  // back.
  EXPECT_EQ(TovTools::GetStartParam(u"plain", Variant(std::int32_t{7}), "", varNull).AsInt64(), 7);
}

// --- Clipboard text and passwords ---------------------------------------------------

TEST(TovToolsDesktopClipboardHtml, HeaderCountsTheWholeText) {
  // These lines take 73 bytes. Six digits and a line break bring the header to 81, which is the
  // StartFragment value. A change to any header line has to change that number too.
  const std::string header =
      "Version:0.9\r\nStartHTML:-1\r\nEndHTML:-1\r\nStartFragment:000081\r\nEndFragment:";
  struct Case {
    String html;
    std::string endFragment;
    std::string body;
  } cases[] = {
      {u"<b>x</b>", "000091", "<b>x</b>"},  // 81 + 8 + 2
      {u"", "000083", ""},
      {u"\u00E4\U0001F600", "000089", "\xC3\xA4\xF0\x9F\x98\x80"},  // bytes of UTF-8, not units
  };
  for (const auto& c : cases) {
    const AnsiString text = BuildClipboardHtml(c.html);
    EXPECT_EQ(text, header + c.endFragment + "\r\n" + c.body + "\r\n");
    // EndFragment counts the line break after the HTML as well, so it equals the size of the whole
    // text.
    EXPECT_EQ(text.size(), std::stoul(c.endFragment));
    EXPECT_EQ(text.find(c.body, 81), 81u) << "the HTML starts where StartFragment says";
  }
  // A total of a million bytes needs a seventh digit.
  const AnsiString large = BuildClipboardHtml(String(1000000 - 83, u'x'));
  // 81 + 999917 + 2 gives 1000000. Six digits are a minimum width, and a longer number is not cut.
  // The nine characters are its seven digits and the line break.
  EXPECT_EQ(large.substr(header.size(), 9), "1000000\r\n");
}

// Plain comparisons do not depend on the locale and, unlike std::isdigit, are defined for negative
// char values. As ordinary functions they can also be passed as pointers to the share count below.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsSpecial(char c) { return std::string_view("!%#$+?*").find(c) != std::string_view::npos; }

TEST(TovToolsPassword, LengthAndAlphabet) {
  struct Case {
    std::int32_t length;
    bool highSec;
  } cases[] = {{0, true}, {-3, false}, {1, false}, {1, true}, {200, false}, {200, true}};
  for (const auto& c : cases) {
    // Both entry points have to keep the same rules, so each case runs through the two of them.
    for (const AnsiString& password :
         {MakeRandomPassword(c.length, c.highSec), TovTools::GeneratePassword(c.length, c.highSec)}) {
      // A length of zero or less gives an empty password rather than an error.
      EXPECT_EQ(password.size(), static_cast<std::size_t>(std::max(c.length, 0)));
      for (char ch : password) {
        EXPECT_TRUE(IsDigit(ch) || IsUpper(ch) || IsLower(ch) || (c.highSec && IsSpecial(ch)))
            << "'" << ch << "' in a password with HighSec " << c.highSec;
      }
    }
  }
}

TEST(TovToolsPassword, ClassesHaveEqualChances) {
  // The class is drawn first and then a member of it. Drawing evenly from all 69 characters would
  // give the seven special ones a share of only about 0.10 and fail here.
  const AnsiString password = MakeRandomPassword(40000, true);
  const auto share = [&](bool (*inClass)(char)) {
    return static_cast<double>(std::count_if(password.begin(), password.end(), inClass)) / password.size();
  };
  // Each class a quarter, however many members it has; six standard
  // deviations would be under 0.013.
  for (auto inClass : {IsDigit, IsUpper, IsLower, IsSpecial}) EXPECT_NEAR(share(inClass), 0.25, 0.02);
  const std::set<char> seen(password.begin(), password.end());
  // A single letter is the rarest character and still due about 385 times (40000 / 4 / 26), so a
  // missing one is not bad luck.
  EXPECT_EQ(seen.size(), 10u + 26u + 26u + 7u) << "every member turns up";
}

TEST(TovToolsPassword, NotRepeatedWithinOneInstant) {
  // A generator seeded from the clock hands out the same password to every
  // call in the same tick.
  const ov::platform::ScopedFakeClock frozen(ov::platform::WallTime{}, 1000);
  // A set drops duplicates, so its size shows whether any password came twice. With 12 characters
  // a repeat by pure chance is too unlikely to matter.
  std::set<AnsiString> passwords;
  for (int i = 0; i < 200; ++i) passwords.insert(TovTools::GeneratePassword(12, false));
  EXPECT_EQ(passwords.size(), 200u);
}

// --- Services lines, program names, version texts ---------------------------------

TEST(TovToolsServicesLine, PadsNameAndConnectionType) {
  // The name is padded to 18 columns, here with ten blanks after eight letters. The connection
  // type has a column of its own: "x" is followed by 26 blanks below, however long the name is.
  // The "#" is written even when the comment is empty.
  EXPECT_EQ(FormatServicesLine(u"ovkelsrv", u"4410", u"tcp", u"ORVEN"),
            u"ovkelsrv          4410/tcp                        #ORVEN");
  // A name that fills its column still keeps a blank before the port.
  EXPECT_EQ(FormatServicesLine(u"a-name-longer-than-18", u"1", u"x", u""), u"a-name-longer-than-18 1/x" +
                                                                              String(26, u' ') + u"#");
  EXPECT_EQ(FormatServicesLine(u"exactly-18-letters", u"1", u"x", u""), u"exactly-18-letters 1/x" +
                                                                           String(26, u' ') + u"#");
  EXPECT_EQ(PadRightWithBlanks(u"ab", 4), u"ab  ");
  // Padding never shortens: a text wider than the column comes back whole.
  EXPECT_EQ(PadRightWithBlanks(u"abcdef", 4), u"abcdef");
}

// Percent signs are removed before the number is read, so "4%4%10" is 4410 and "%" counts as
// empty, which gives 0. Text that is no number, or too large for 64 bits, gives -1, which a caller
// cannot tell from a real -1.
TEST(TovToolsServicesLine, PortTexts) {
  struct Case {
    const char16_t* text;
    std::int64_t value;
  } cases[] = {{u"", 0},      {u"80", 80},   {u"4%4%10", 4410}, {u"%", 0},  {u"-5", -5},
               {u"x1", -1},   {u"1 2", -1},  {u"99999999999999999999", -1}};
  for (const auto& c : cases) EXPECT_EQ(StrToInt64IgnorePercent(c.text), c.value) << U8(c.text);
}

// Both slashes and backslashes end the folder part. Only the last extension goes, and a dot at the
// very start does not begin one, so ".hidden" stays whole. Upper and lower case are kept.
TEST(TovToolsProgramNames, CompareWithoutFolderAndExtension) {
  struct Case {
    const char16_t* path;
    const char16_t* name;
  } cases[] = {
      {u"ovkelsrv.exe", u"ovkelsrv"},      {u"/opt/orven/ovkelsrv", u"ovkelsrv"},
      {u"C:\\orven\\OVKELSRV.EXE", u"OVKELSRV"}, {u"archive.tar.gz", u"archive.tar"},
      {u".hidden", u".hidden"},            {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::ProgramBaseName(c.path), c.name) << U8(c.path);
}

// The result is 0 for equal, 1 if the first version is greater and 2 if the second is. Padding
// each part to ten digits lets a text comparison order numbers: "1.10" beats "1.9" because
// 0000000010 sorts after 0000000009. Commas separate like dots, blanks are ignored, and an empty
// text equals "0".
TEST(TovToolsVersionTexts, CompareByPaddedParts) {
  struct Case {
    const char16_t* first;
    const char16_t* second;
    std::int32_t expected;
  } cases[] = {
      {u"1.10", u"1.9", 1}, {u"1.9", u"1.10", 2}, {u"1.2", u"1.2.0", 2},  // more parts: greater
      {u"1,2", u"1.2", 0},  {u"", u"0", 0},       {u"1 . 2", u"1.2", 0},
      {u"2.0.0.1", u"2.0.0.1", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersionTexts(c.first, c.second), c.expected) << U8(c.first) << " vs " << U8(c.second);
  }
  EXPECT_EQ(PadVersionParts(u"1.22"), u"00000000010000000022");
  // A part with more than ten digits is not cut, so the order by text holds only for parts of up
  // to ten digits.
  EXPECT_EQ(PadLeftWithZeros(u"12345678901", 10), u"12345678901");
}

TEST(TovToolsFiles, DeleteFileWithRetryRemovesReadOnlyFiles) {
  // The process id keeps test runs at the same time from using each other's file.
  const auto path = std::filesystem::temp_directory_path() / ("ovdelete-" + std::to_string(getpid()));
  // The unnamed stream closes at the end of the statement, so the file is complete before its
  // permissions change.
  std::ofstream(path) << "x";
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_TRUE(DeleteFileWithRetry(ov::Utf8ToString(path.string())));
  EXPECT_FALSE(std::filesystem::exists(path));
  // A file that does not exist counts as deleted, so callers need not check for it first.
  EXPECT_TRUE(DeleteFileWithRetry(ov::Utf8ToString(path.string())));  // already gone
}

}  // namespace
