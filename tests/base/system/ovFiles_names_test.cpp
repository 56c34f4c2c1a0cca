/*
 * Pins down how TovFiles builds, splits and matches file names, finds names not yet taken, and
 * maps between extensions and MIME types. The pure text checks are tables of inputs and expected
 * results, while the free-name tests run on a fixture and create real files and folders first, so
 * the order of those calls decides the expected number. Time-dependent results are made repeatable
 * by a fixed zone and clock. The MIME tests redirect the registry through an environment variable,
 * first to a place that does not exist and then to a folder filled by the test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/system/ovFiles.h"
#include "base/system/ovFilesTestSupport.h"
#include "base/system/ovRegistry.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"
#include "base/text/ovStrings.h"
#include "platform/ovClock.h"
#include "support/ovScopedEnv.h"
#include "support/ovText.h"

namespace {

namespace stdfs = std::filesystem;
using ov::test::TovFilesTest;
using ov::test::Utc;

using ov::test::U8;

// --- Name texts ---------------------------------------------------------------------

TEST(TovFilesNames, BuildPathStrFillsPlaceholdersAndEndsFolders) {
  // Zone, clock and format settings are all fixed, because the date placeholders expand from the
  // current time: 7 March 2024 has to come out as 20240307 on any machine.
  const ov::test::ScopedTimeZone zone("UTC");
  const ov::platform::ScopedFakeClock clock(Utc(2024, 3, 7, 14, 5, 9, 123));
  const ov::ScopedFormatSettings settings{ov::FormatSettings{}};
  // The suffix flag does more than append a separator: with it the text is also trimmed, without
  // it the outer blanks survive. An empty path stays empty even with the flag, so it does not turn
  // into the root folder. Placeholders match in either case, as %HOST shows.
  const struct {
    const char16_t* path;
    bool suffix;
    const char16_t* want;
  } cases[] = {
      {u"/srv/%user/%yyyy%mm%dd", true, u"/srv/alice/20240307/"},
      {u"/srv/%user/%yyyy%mm%dd", false, u"/srv/alice/20240307"},
      {u" /log/%HOST/ ", true, u"/log/host1/"},  // trimmed, the separator not doubled
      {u" /log/%HOST/ ", false, u" /log/host1/ "},
      {u"", true, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovFiles::BuildPathStr(c.path, c.suffix, u"alice", u"host1"), c.want) << ov::StringToUtf8(c.path);
  }
  // Without names the process's user and the computer stand in.
  EXPECT_EQ(TovFiles::BuildPathStr(u"%user@%host", false, u"", u""),
            TovStrings::CheckDefaultPlaceHolders(u"%user@%host", u"", u""));
}

TEST(TovFilesNames, ConvertToFileName) {
  // Longer than the 256 characters a result may have. The cut is taken from the stem so that the
  // extension survives: 252 letters plus the four of ".txt" make 256. Where the dot comes first,
  // an underscore stands in for the stem and the extension itself is cut, giving 2 + 254.
  const String a300(300, u'a');
  struct Case {
    String in, expected;
  } cases[] = {
      {u"a:b/c*d?e", u"abcde"},
      {u"<\"x\\y|z\">\u007F\t\r\n", u"xyz"},
      {u"Caf\u00E9 \u20AC 1.txt", u"Caf\u00E9 \u20AC 1.txt"},  // blanks and characters above 255 stay
      {a300 + u".txt", String(252, u'a') + u".txt"},
      {a300, String(256, u'a')},
      {u"." + a300, u"_." + String(254, u'a')},  // the extension is all there is
      {String(256, u'b'), String(256, u'b')},
  };
  for (const Case& c : cases) EXPECT_EQ(TovFiles::ConvertToFileName(c.in), c.expected) << U8(c.in);
}

// The two functions split differently. The pure name drops the folder, with either slash, and then
// everything from the last dot. The extension is searched from the last dot of the whole path, and
// without a dot the whole input comes back, so callers cannot take a non-empty result as proof of
// an extension.
TEST(TovFilesNames, PartsOfNames) {
  struct Case {
    String path, pure, extension;
  } cases[] = {
      {u"/dir/archive.tar.gz", u"archive.tar", u".gz"},
      {u"/dir.d/file", u"file", u".d/file"},  // a dot in a folder counts for the extension only
      {u".profile", u"", u".profile"},
      {u"C:\\in\\Scan.TIF", u"Scan", u".TIF"},
      {u"nodot", u"nodot", u"nodot"},
      {u"/dir/", u"", u"/dir/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TovFiles::ExtractPureFileName(c.path), c.pure) << U8(c.path);
    EXPECT_EQ(TovFiles::GetFileExtention(c.path), c.extension) << U8(c.path);
  }
}

// Blanks are trimmed before the dot is put in front, and blank input stays empty instead of
// becoming a lone dot. Text that already starts with a dot gets no second one, hence "..x" is
// unchanged.
TEST(TovFilesNames, CheckFileExtension) {
  struct Case {
    String in;
    bool lower;
    String expected;
  } cases[] = {
      {u"pdf", true, u".pdf"}, {u".PDF", true, u".pdf"}, {u" PDF\t", false, u".PDF"},
      {u"", true, u""},        {u"  ", true, u""},       {u"..x", false, u"..x"},
  };
  for (const Case& c : cases) EXPECT_EQ(TovFiles::CheckFileExtension(c.in, c.lower), c.expected) << U8(c.in);
}

// The folders of both name and mask are ignored and case does not matter. A question mark stands
// for exactly one character, so "Rep?.pdf" cannot cover the three letters "ort".
TEST(TovFilesNames, EqualsFileName) {
  struct Case {
    String name, mask;
    bool equal;
  } cases[] = {
      {u"/a/Report.PDF", u"*.pdf", true},     {u"/a/Report.PDF", u"/other/report.p?f", true},
      {u"/a/Report.PDF", u"*.txt", false},    {u"/a/Report.PDF ", u" Report.pdf", true},  // both trimmed
      {u"/a/Report.PDF", u"Rep?.pdf", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TovFiles::EqualsFileName(c.name, c.mask), c.equal) << U8(c.mask);
}

// --- Free names ---------------------------------------------------------------------

using TovFilesFreeNames = TovFilesTest;

TEST_F(TovFilesFreeNames, NumberingStartsAtTheFirstFreeCandidate) {
  const String report = P("report.pdf");
  EXPECT_EQ(TovFiles::GetFreeFileName(report, 99999999, u"-", false, false), report);
  // The first flag forces a number even though the plain name is free, and counting then starts at
  // 1.
  EXPECT_EQ(TovFiles::GetFreeFileName(report, 99999999, u"-", true, false), P("report-1.pdf"));
  // The second flag pads the number with zeros to six digits.
  EXPECT_EQ(TovFiles::GetFreeFileName(report, 99999999, u"_", true, true), P("report_000001.pdf"));
  Touch("report.pdf");
  // A taken name counts as the first copy, so unforced numbering goes on with 2, not 1.
  EXPECT_EQ(TovFiles::GetFreeFileName(report, 99999999, u"-", false, false), P("report-2.pdf"));
  Touch("report-2.pdf");
  EXPECT_EQ(TovFiles::GetFreeFileName(report, 99999999, u"-", false, false), P("report-3.pdf"));
  EXPECT_EQ(TovFiles::GetFreeFileName(P("noext"), 9, u"-", true, false), P("noext-1"));
}

// Both names exist on disk, yet come back unchanged: neither a folder nor a dot file counts as
// occupying a name.
TEST_F(TovFilesFreeNames, OnlyVisibleFilesTakeAName) {
  Mkdir("folder.pdf");
  Touch(".hidden");
  EXPECT_EQ(TovFiles::GetFreeFileName(P("folder.pdf"), 99999999, u"-", false, false), P("folder.pdf"));
  EXPECT_EQ(TovFiles::GetFreeFileName(P(".hidden"), 99999999, u"-", false, false), P(".hidden"));
}

TEST_F(TovFilesFreeNames, AfterMaxRetryTheTimeDecides) {
  ov::test::ScopedTimeZone zone("Europe/Berlin");
  // 10:00 UTC is 11:00 in Berlin on this date, before summer time starts. The expected stamp
  // 20260310110000123 therefore shows local time, down to the milliseconds.
  ov::platform::ScopedFakeClock clock(Utc(2026, 3, 10, 10, 0, 0, 123));
  Touch("report.pdf");
  Touch("report-2.pdf");
  EXPECT_EQ(TovFiles::GetFreeFileName(P("report.pdf"), 1, u"-", false, false), P("report-20260310110000123.pdf"));
  // The limit is the highest number tried: with 2 the taken "report-2.pdf" is the last candidate
  // and the time stamp follows, while 3 still reaches the free "report-3.pdf".
  EXPECT_EQ(TovFiles::GetFreeFileName(P("report.pdf"), 2, u"-", false, false), P("report-20260310110000123.pdf"));
  EXPECT_EQ(TovFiles::GetFreeFileName(P("report.pdf"), 3, u"-", false, false), P("report-3.pdf"));
}

TEST_F(TovFilesFreeNames, DetermineNewFilenameNamesTheBundle) {
  TStringList files;
  for (const char16_t* f : {u"C:\\in\\Invoice 2024.pdf", u"/in/Scan.tif", u"/in/notes.txt", u"/in/README"}) {
    files.Add(f);
  }
  struct Case {
    String valid;
    // The first limit cuts each single name, the second the joined text, and a cut adds three
    // dots. With 4, "Scan" fits exactly and stays whole while "README" becomes "READ..."; the dot
    // of the extension then makes four in a row. With a final limit of 10, "Invoice 20" is what
    // remains of the list.
    int maxName, maxFinal;
    std::string expected;
  } cases[] = {
      {u"pdf, tif", 100, 100, "out/Invoice 2024, Scan, README.zip"},  // no extension: always taken
      {u".PDF, .tif", 100, 100, "out/Invoice 2024, Scan, README.zip"},
      {u"*", 100, 100, "out/Invoice 2024, Scan, notes, README.zip"},
      {u"pdf,tif", 4, 100, "out/Invo..., Scan, READ....zip"},
      {u"pdf,tif", 100, 10, "out/Invoice 20....zip"},
      {u"pdf,tif", 4, 5, "out/Invo....zip"},        // "Invo." + "..." collapses to "Invo..."
      {u"gtif", 100, 100, "out/Scan, README.zip"},  // a substring test: tif is found in gtif
  };
  Mkdir("out");
  for (const Case& c : cases) {
    // The last part of the target path, "x", is dropped and just its folder is used. The extension
    // is given as "ZIP" and comes out in lower case with a dot.
    EXPECT_EQ(TovFiles::DetermineNewFilename(P("out/x"), files, c.valid, u"ZIP", c.maxName, c.maxFinal), P(c.expected))
        << U8(c.valid) << " " << c.maxName << " " << c.maxFinal;
  }
  // The caller's list keeps its four entries, including those the filter passed over.
  EXPECT_EQ(files.Count(), 4);
}

TEST_F(TovFilesFreeNames, DetermineNewFilenameSpecialCases) {
  Mkdir("out");
  TStringList none;
  // An empty list falls back to the name "Document", which the limit of 3 to 10 characters would
  // not touch anyway.
  EXPECT_EQ(TovFiles::DetermineNewFilename(P("out/"), none, u"pdf", u"zip", 10, 10), P("out/Document.zip"));
  TStringList one;
  one.Add(u"/in/A   very long  name.pdf");
  // A single name is not cut to MaxFilenameLength; blank pairs shrink once.
  EXPECT_EQ(TovFiles::DetermineNewFilename(P("out/"), one, u"pdf", u".zip", 3, 100), P("out/A  very long name.zip"));
  // The bundle name also goes through the search for a free name, so an existing file leads to the
  // suffix "-2".
  Touch("out/Document.zip");
  EXPECT_EQ(TovFiles::DetermineNewFilename(P("out/"), none, u"pdf", u"zip", 10, 10), P("out/Document-2.zip"));
}

TEST_F(TovFilesFreeNames, CreateUniqueFilenameReservesOnlyTheTemporaryFile) {
  Mkdir("tmp");
  const String first = TovFiles::CreateUniqueFilename(P("tmp"), u"pdf");
  const String second = TovFiles::CreateUniqueFilename(P("tmp/"), u".pdf");
  // A tilde, up to four hex digits, then zeros filling the stem to eight characters. With ".pdf"
  // that makes the twelve characters asserted below.
  const std::regex shape("~[0-9A-F]{1,4}0*");
  const String name1 = ov::NamePart(first), name2 = ov::NamePart(second);
  ASSERT_EQ(name1.size(), 12u) << U8(first);
  EXPECT_EQ(ov::FolderPart(first), P("tmp/"));
  EXPECT_TRUE(std::regex_match(U8(name1.substr(0, 8)), shape)) << U8(name1);
  EXPECT_EQ(name1.substr(8), u".pdf");
  // The dot is added without looking at the argument, so an extension passed with its own dot ends
  // up with two.
  EXPECT_EQ(name2.substr(8), u"..pdf");
  EXPECT_NE(name1.substr(0, 8), name2.substr(0, 8));
  // The returned name is not created on disk. What each call leaves behind is an empty ".TMP"
  // file, so two calls leave two, and a caller has to reckon with them in the folder.
  EXPECT_FALSE(stdfs::exists(ov::StringToUtf8(first)));
  int temporaries = 0;
  for (const auto& e : stdfs::directory_iterator(Os("tmp"))) {
    const std::string n = e.path().filename().string();
    EXPECT_EQ(n.substr(0, 1), "~");
    EXPECT_EQ(n.substr(n.size() - 4), ".TMP");
    EXPECT_EQ(stdfs::file_size(e.path()), 0u);
    ++temporaries;
  }
  EXPECT_EQ(temporaries, 2);
}

TEST_F(TovFilesFreeNames, CreateUniqueFilenameRaisesTheSystemMessage) {
  try {
    TovFiles::CreateUniqueFilename(P("missing/"), u"pdf");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    // The text is the system's own message for a missing folder, passed on without a prefix or the
    // path.
    EXPECT_EQ(e.Message(), u"No such file or directory");
  }
}

// --- MIME types -------------------------------------------------------------------------

TEST(TovFilesMime, GetMIMETypeFromTheTable) {
  struct Case {
    String name, expected;
  } cases[] = {
      {u"x.JPG", u"image/jpeg"},
      {u"/a/b/noext", u"application/octet-stream"},  // never the default
      {u"/a.d/noext", u"application/octet-stream"},
      {u"x.", u"application/octet-stream"},
      {u"x.*", u"application/octet-stream"},
      {u"x.msg", u"application/vnd.ms-outlook"},  // the first of two rows
      {u"x.cdf", u"application/x-cdf"},
      {u"x.zip", u"application/zip"},
      {u"C:\\docs\\a.DOCX", u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {u"x.pko", u"application/ynd.ms-pkipko"},
      {u"x.odt", u"application/vnd.oasis.opendocument.text"},
      {u"x.unknownext", u"fallback"},
      {u"x.j\u20ACg", u"fallback"},
  };
  // Pointing the registry at a missing folder keeps entries on the host from answering, so the
  // results come from the built-in table or the fallback.
  const ov::test::ScopedEnv registry("ORVENREG", "/nonexistent-ovfiles-registry");
  for (const Case& c : cases) EXPECT_EQ(TovFiles::GetMIMEType(c.name, u"fallback"), c.expected) << U8(c.name);
}

// Several types may lead to one extension, the type is compared without regard to case, and the
// result has no leading dot. An unknown type gives an empty string, as there is no default to pass
// in.
TEST(TovFilesMime, GetExtensionFromMimeTypeFromTheTable) {
  struct Case {
    String type, expected;
  } cases[] = {
      {u"image/jpeg", u"jpg"},
      {u"IMAGE/TIFF", u"tif"},
      {u"application/x-zip-compressed", u"zip"},
      {u"application/x-msg", u"msg"},
      {u"application/x-netcdf", u"cdf"},
      {u"text/plain", u"txt"},
      {u"application/octet-stream", u""},  // the empty key sends it to the registry
      {u"application/x-unknown", u""},
  };
  const ov::test::ScopedEnv registry("ORVENREG", "/nonexistent-ovfiles-registry");
  for (const Case& c : cases) EXPECT_EQ(TovFiles::GetExtensionFromMimeType(c.type), c.expected) << U8(c.type);
}

// Gives a test its own empty registry folder, so values it writes do not reach other tests.
class TovFilesMimeRegistry : public TovFilesTest {
 protected:
  void SetUp() override {
    TovFilesTest::SetUp();
    Mkdir("reg");
    FRegistry.emplace("ORVENREG", Os("reg"));
  }
  void TearDown() override {
    // The override ends before the base class tears down, the reverse of the order in SetUp.
    FRegistry.reset();
    TovFilesTest::TearDown();
  }
  // Optional because the override needs the folder made in SetUp and must end in TearDown, not
  // with the fixture object.
  std::optional<ov::test::ScopedEnv> FRegistry;
};

TEST_F(TovFilesMimeRegistry, ContentTypesTheTableLacksComeFromTheRegistry) {
  ASSERT_TRUE(TovRegistry::SetValue(HKEY_CLASSES_ROOT, u".foo", u"Content Type", Variant(u"application/x-foo"), true));
  ASSERT_TRUE(TovRegistry::SetValue(HKEY_CLASSES_ROOT, u".jpg", u"Content Type", Variant(u"image/other"), true));
  // An empty content type is treated like a missing one, so the lookup for "a.empty" yields the
  // caller's default.
  ASSERT_TRUE(TovRegistry::SetValue(HKEY_CLASSES_ROOT, u".empty", u"Content Type", Variant(u""), true));
  EXPECT_EQ(TovFiles::GetMIMEType(u"a.FOO", u"d"), u"application/x-foo");
  EXPECT_EQ(TovFiles::GetMIMEType(u"a.jpg", u"d"), u"image/jpeg");  // the table comes first
  EXPECT_EQ(TovFiles::GetMIMEType(u"a.empty", u"d"), u"d");
  EXPECT_EQ(TovFiles::GetMIMEType(u"a.bar", u"d"), u"d");
  EXPECT_FALSE(TovRegistry::KeyExists(HKEY_CLASSES_ROOT, u".bar"));  // nothing created

  // The reverse direction reads a different place: here the MIME type is the value name and the
  // extension, without a dot, is the data.
  const String key = u"SOFTWARE\\orven\\System\\ContentTypes";
  ASSERT_TRUE(TovRegistry::SetValue(HKEY_LOCAL_MACHINE, key, u"application/octet-stream", Variant(u"bin"), true));
  ASSERT_TRUE(TovRegistry::SetValue(HKEY_LOCAL_MACHINE, key, u"application/x-bar", Variant(u"bar"), true));
  // Contradicts the table on purpose: "jpg" must still win over "jfif", whereas the octet-stream
  // type, which has no extension in the table, does take its registry value.
  ASSERT_TRUE(TovRegistry::SetValue(HKEY_LOCAL_MACHINE, key, u"image/jpeg", Variant(u"jfif"), true));
  EXPECT_EQ(TovFiles::GetExtensionFromMimeType(u"application/octet-stream"), u"bin");
  EXPECT_EQ(TovFiles::GetExtensionFromMimeType(u"Application/X-Bar"), u"bar");
  EXPECT_EQ(TovFiles::GetExtensionFromMimeType(u"image/jpeg"), u"jpg");
  EXPECT_EQ(TovFiles::GetExtensionFromMimeType(u"application/x-baz"), u"");
}

}  // namespace
