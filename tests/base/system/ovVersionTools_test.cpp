/*
 * Pins down how version texts and records are read, judged, ordered and looked up in program
 * files. A text becomes a record of four unsigned 32-bit parts, and the validity and comparison
 * tests build on that reading, so a change in parsing shows up in those groups too. The file tests
 * use the running program as the file with a known version, and a shell, a missing path and an
 * empty name as files without one. The last test checks that the calls for rewriting version data
 * report failure and leave the bytes on disk alone.
 */
#include "base/system/ovVersionTools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ovBuildInfo.h"

namespace {

// Goes through GetVersionStr, so the parsing cases below depend on the writer being right as well;
// line the two up when one of them fails.
std::string Text(const TovVersion& v) { return ov::StringToUtf8(TovVersionTools::GetVersionStr(v)); }

// A piece that is empty or not a number counts as 0 and keeps its place, so "1..3" gives 1.0.3.0.
// Too large a piece wraps instead of stopping at the maximum: 4294967296 is 2 to the 32nd, its low
// 32 bits are 0, and the result is 0.1.0.0.
TEST(TovVersionText, ReadsFourPartsAndWritesThem) {
  struct Case {
    const char16_t* text;
    const char* version;
  } cases[] = {
      {u"1.2", "1.2.0.0"},
      {u"1.2.3.4", "1.2.3.4"},
      {u"1.2.3.4.5", "1.2.3.4"},  // pieces after the fourth are ignored
      {u"", "0.0.0.0"},
      {u"a.b", "0.0.0.0"},
      {u"1..3", "1.0.3.0"},
      {u"-1", "4294967295.0.0.0"},  // low 32 bits of a negative piece
      {u"4294967296.1", "0.1.0.0"},
      {u"7.x.9", "7.0.9.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(TovVersionTools::GetVersionFromStr(c.text)), c.version) << ov::StringToUtf8(c.text);
  }
  // The largest part has to be written as an unsigned number; a signed conversion would print -1
  // here.
  EXPECT_EQ(TovVersionTools::GetVersionStr(TovVersion{4294967295u, 0, 10, 7}), u"4294967295.0.10.7");
  EXPECT_EQ(Text(TovVersionTools::InitVersion()), "0.0.0.0");
}

TEST(TovVersionValidity, TextsAndRecords) {
  struct TextCase {
    const char16_t* text;
    bool valid;
  } texts[] = {
      {u"", true},   {u"7", true},     {u"1..2", true},  {u"1.2.3.4.x", true},  // fifth piece not looked at
      {u"1.x", false}, {u"1.-2", false}, {u"-1", false},
  };
  for (const auto& c : texts) EXPECT_EQ(TovVersionTools::IsValidVersionString(c.text), c.valid) << ov::StringToUtf8(c.text);

  // Records are judged by value, not by spelling. Only two patterns are refused, all parts 0 and
  // all parts 99999, and a single differing part makes the record valid again.
  struct RecordCase {
    TovVersion version;
    bool valid;
  } records[] = {
      {{0, 0, 0, 0}, false},
      {{99999, 99999, 99999, 99999}, false},
      {{99999, 99999, 99999, 99998}, true},
      {{0, 0, 0, 1}, true},
  };
  for (const auto& c : records) EXPECT_EQ(TovVersionTools::IsValidVersion(c.version), c.valid) << Text(c.version);
  EXPECT_FALSE(TovVersionTools::IsValidVersion(u"a.b"));
  EXPECT_FALSE(TovVersionTools::IsValidVersion(u"99999.99999.99999.99999"));
  EXPECT_TRUE(TovVersionTools::IsValidVersion(u"1.2"));
}

TEST(TovVersionCompare, FirstDifferingPartDecides) {
  struct Case {
    const char16_t* test;
    const char16_t* reference;
    TovVersionComparison expected;
  } cases[] = {
      {u"0.0.0.0", u"1.2.3.4", ovVC_Unknown},
      {u"1.2.3.4", u"0.0.0.0", ovVC_Unknown},
      {u"", u"", ovVC_Unknown},
      {u"1.10.0.0", u"1.9.0.0", ovVC_Newer},  // numbers, not texts
      {u"1.9", u"1.10", ovVC_Older},
      {u"2.0.0.1", u"2.0.0.1", ovVC_Identical},
      {u"2", u"2.0.0.0", ovVC_Identical},
      {u"1.2.3.5", u"1.2.4.0", ovVC_Older},
      {u"-1", u"2147483647", ovVC_Newer},  // parts are unsigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovVersionTools::CompareVersions(c.test, c.reference), c.expected)
        << ov::StringToUtf8(c.test) << " vs " << ov::StringToUtf8(c.reference);
    // The record overload must agree with the text overload on the same pair.
    EXPECT_EQ(TovVersionTools::CompareVersions(TovVersionTools::GetVersionFromStr(c.test),
                                               TovVersionTools::GetVersionFromStr(c.reference)),
              c.expected);
  }
}

// The running program by its link: a build running meanwhile may replace the
// program under its name.
constexpr const char16_t* kRunning = u"/proc/self/exe";

TEST(TovVersionFiles, TheRunningProgramHasItsBuildVersion) {
  // Starting values other than 0 let the failure test below see whether the outputs are really
  // written.
  std::uint16_t major = 9, minor = 9, revision = 9, build = 9;
  ASSERT_TRUE(TovVersionTools::GetInternalFileVersion(kRunning, major, minor, revision, build));
  EXPECT_EQ(major, ov::buildinfo::VersionMajor);
  EXPECT_EQ(minor, ov::buildinfo::VersionMinor);
  EXPECT_EQ(revision, ov::buildinfo::VersionRevision);
  EXPECT_EQ(build, ov::buildinfo::VersionBuild);
  const std::string expected = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision) +
                               "." + std::to_string(build);
  EXPECT_EQ(TovVersionTools::GetInternalFileVersionStr(kRunning), expected);
  EXPECT_EQ(TovVersionTools::GetBuild(kRunning), build);
}

TEST(TovVersionFiles, OtherFilesHaveNoVersion) {
  for (const char16_t* file : {u"/bin/sh", u"/no/such/file", u""}) {
    std::uint16_t major = 9, minor = 9, revision = 9, build = 9;
    EXPECT_FALSE(TovVersionTools::GetInternalFileVersion(file, major, minor, revision, build));
    // The parts are promoted to int before adding, so the sum cannot wrap and is 0 only when all
    // four outputs were reset.
    EXPECT_EQ(major + minor + revision + build, 0);
    EXPECT_EQ(TovVersionTools::GetInternalFileVersionStr(file), "Unknown");
    EXPECT_EQ(TovVersionTools::GetBuild(file), 0);
  }
}

TEST(TovVersionFiles, RewritingVersionResourcesFailsAndLeavesTheFile) {
  // The process id keeps test programs that run at the same time from sharing one file.
  const auto path = std::filesystem::temp_directory_path() / ("ovversion-" + std::to_string(getpid()) + ".bin");
  const std::string content = "MZ not really a program";
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // calls below open the file.
  std::ofstream(path, std::ios::binary) << content;
  const String file = ov::Utf8ToString(path.string());
  TovFileInfo info;
  info.CompanyName = u"orven";
  EXPECT_FALSE(TovVersionTools::ChangeInternalFileVersion(file, 1, 2, 3, 4));
  EXPECT_FALSE(TovVersionTools::ChangeFileVersionInformation(file, u"CompanyName", u"orven"));
  EXPECT_FALSE(TovVersionTools::ChangeFileVersionInformation(file, info));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  std::filesystem::remove(path);
}

}  // namespace
