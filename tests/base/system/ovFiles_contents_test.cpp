/*
 * Checks how TovFiles loads, saves, merges, compares and lists files, and how TovMD5 digests them,
 * on real files in the fixture's temporary folder. A test prepares files through the fixture,
 * makes the toolbox call with a path from P, and then looks at the result on disk as well as at
 * the return value. HeldOpen plays the competing opener wherever sharing matters. The listing
 * tests also need a fixed clock and time zone, because their expected lists depend on exact ages
 * and on local midnights. Tables of cases carry the edge values, one row per rule.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/crypto/ovMD5.h"
#include "base/system/ovFiles.h"
#include "base/system/ovFilesTestSupport.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovTypes.h"
#include "platform/ovClock.h"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ov::test::SetWriteTime;
using ov::test::TovFilesTest;
using ov::test::Utc;

// The MD5 of zero bytes in upper-case hex. It is also what GetMD5FromFile returns for a file it
// cannot open because of a lock, so this digest alone does not prove that a file is empty.
constexpr char kEmptyDigest[] = "D41D8CD98F00B204E9800998ECF8427E";

// Every byte value, NUL and CR LF among them.
std::string AllBytes() {
  // Gives 261 bytes: 256 values, then CR LF, then three NULs at the very end, where code that
  // treats the data as a C string would lose them.
  std::string s;
  // The counter is an int because a char could never reach 256 and the loop would not end.
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  // The NULs are built by count, since a literal of NULs converted to a string would stop at the
  // first one and add nothing.
  return s + "\r\n" + std::string(3, '\0');
}

// Holds the exclusive lock another writer would hold, for the scope.
class HeldOpen {
 public:
  // Taking the lock can fail without an exception; the handle then equals kInvalidFileLock and
  // only Held tells.
  explicit HeldOpen(StringView name) : FHandle(TovFiles::CreateFileLock(name)) {}
  ~HeldOpen() { TovFiles::ReleaseFileLock(FHandle); }
  // Assert this before expecting refusals: if the lock was not obtained, a call that succeeds says
  // nothing about sharing.
  bool Held() const { return FHandle != ov::kInvalidFileLock; }

 private:
  NativeUInt FHandle;
};

// --- Saving and loading --------------------------------------------------------

using TovFilesContents = TovFilesTest;

// Saving and loading are each checked against the raw bytes, not only against each other, so two
// errors that cancel out would still show.
TEST_F(TovFilesContents, SaveAndLoadMoveEveryByteUnchanged) {
  const std::string data = AllBytes();
  ASSERT_TRUE(TovFiles::SaveStringToFile(P("f.bin"), data, false, false, ""));
  EXPECT_EQ(Content("f.bin"), data);
  // The old text shows that loading replaces the variable's content and does not add to it.
  AnsiString loaded = "old";
  ASSERT_TRUE(TovFiles::LoadFileToString(P("f.bin"), loaded));
  EXPECT_EQ(loaded, data);

  // Without Append an existing file is replaced, with it extended.
  ASSERT_TRUE(TovFiles::SaveStringToFile(P("f.bin"), "new", false, false, ""));
  EXPECT_EQ(Content("f.bin"), "new");
  // The length 2 is given because the data starts with a NUL; three bytes of "new" and these two
  // make the five expected below.
  ASSERT_TRUE(TovFiles::SaveStringToFile(P("f.bin"), std::string("\0+", 2), true, false, ""));
  EXPECT_EQ(Content("f.bin"), std::string("new\0+", 5));
}

// Saving no data still has to leave a file behind, and Append on a missing file creates it instead
// of failing.
TEST_F(TovFilesContents, SaveCreatesMissingAndEmptyFiles) {
  EXPECT_TRUE(TovFiles::SaveStringToFile(P("empty"), "", false, false, ""));
  EXPECT_TRUE(stdfs::exists(Os("empty")));
  EXPECT_EQ(stdfs::file_size(Os("empty")), 0u);
  EXPECT_TRUE(TovFiles::SaveStringToFile(P("appended"), "abc", true, false, ""));
  EXPECT_EQ(Content("appended"), "abc");
}

// On Linux a leading dot makes a file hidden. If the existence check behind Append passed over
// such files, the save would start a new file and lose "kept;".
TEST_F(TovFilesContents, SaveAppendsToAHiddenFileInsteadOfEmptyingIt) {
  Touch(".history", "kept;");
  ASSERT_TRUE(TovFiles::SaveStringToFile(P(".history"), "added", true, false, ""));
  EXPECT_EQ(Content(".history"), "kept;added");
}

// The digest is compared with the file as it stands after the write. With "xy" on disk and "abc"
// appended, only the digest of "xyabc" gives true. A mismatch returns false but undoes nothing, so
// the caller has to deal with the written file.
TEST_F(TovFilesContents, SaveChecksTheDigestOfTheWholeResultingFile) {
  const AnsiString abc = TovMD5::GetMD5FromString("abc");
  const AnsiString xyabc = TovMD5::GetMD5FromString("xyabc");
  struct Case {
    const char* before;  // nullptr: no file
    bool append;
    AnsiString md5;
    bool result;
    const char* after;
  } cases[] = {
      {nullptr, false, abc, true, "abc"},
      {"xy", false, abc, true, "abc"},
      {"xy", true, xyabc, true, "xyabc"},
      {"xy", true, abc, false, "xyabc"},                       // the digest of Data alone does not do
      {nullptr, false, ov::LowerCaseAnsi(abc), false, "abc"},  // case matters; the file stays written
  };
  for (const Case& c : cases) {
    // Each row needs a clean start, as the file of the row before would otherwise serve as this
    // row's earlier content. Removing a missing file is no error here.
    stdfs::remove(Os("m"));
    if (c.before != nullptr) Touch("m", c.before);
    EXPECT_EQ(TovFiles::SaveStringToFile(P("m"), "abc", c.append, true, c.md5), c.result) << c.md5;
    EXPECT_EQ(Content("m"), c.after);
  }
}

// A save that returns false must leave the old content whole. This covers a lock held elsewhere, a
// read-only file, a folder in the file's place and a missing parent folder.
TEST_F(TovFilesContents, SaveFailsWithoutTouchingWhatItCannotWrite) {
  Touch("locked", "mine");
  Touch("ro", "fixed");
  stdfs::permissions(Os("ro"), stdfs::perms::owner_read);
  Mkdir("folder");
  {
    // The block ends the lock before the content is read back.
    HeldOpen lock(P("locked"));
    ASSERT_TRUE(lock.Held());
    // Replacing is the harder case: if the file were emptied on opening and the lock tried only
    // afterwards, the call would fail and "mine" would be gone all the same.
    EXPECT_FALSE(TovFiles::SaveStringToFile(P("locked"), "x", false, false, ""));
    EXPECT_FALSE(TovFiles::SaveStringToFile(P("locked"), "x", true, false, ""));
  }
  EXPECT_EQ(Content("locked"), "mine");
  EXPECT_FALSE(TovFiles::SaveStringToFile(P("ro"), "x", false, false, ""));
  EXPECT_FALSE(TovFiles::SaveStringToFile(P("ro"), "x", true, false, ""));
  EXPECT_EQ(Content("ro"), "fixed");
  EXPECT_FALSE(TovFiles::SaveStringToFile(P("folder"), "x", false, false, ""));
  // Parent folders are not created on the way; a caller has to make them first.
  EXPECT_FALSE(TovFiles::SaveStringToFile(P("no/such/folder/f"), "x", false, false, ""));
}

// The limit cuts the result without making the load fail: 3 of the 6 bytes give "abc" and true. A
// limit beyond the size is harmless, and a negative one reads nothing, just like 0; it does not
// mean "no limit".
TEST_F(TovFilesContents, LoadWithALimit) {
  Touch("f", "abcdef");
  struct Case {
    int maxSize;
    const char* expected;
  } cases[] = {{0, ""}, {3, "abc"}, {6, "abcdef"}, {100, "abcdef"}, {-1, ""}};
  for (const Case& c : cases) {
    // Set anew for each row, so that the rows with an empty result prove that the variable was
    // cleared.
    AnsiString data = "old";
    EXPECT_TRUE(TovFiles::LoadFileToString(P("f"), data, c.maxSize)) << c.maxSize;
    EXPECT_EQ(data, c.expected) << c.maxSize;
  }
}

// An empty file loads successfully, so callers have to tell "empty" from "failed" by the return
// value and not by the data.
TEST_F(TovFilesContents, LoadFailures) {
  Touch("empty", "");
  Mkdir("folder");
  AnsiString data = "old";
  EXPECT_TRUE(TovFiles::LoadFileToString(P("empty"), data));
  EXPECT_EQ(data, "");
  EXPECT_FALSE(TovFiles::LoadFileToString(P("missing"), data));
  EXPECT_FALSE(TovFiles::LoadFileToString(P("folder"), data));
  // The FileMode braces select the form that takes an open mode; a plain 3 would be taken as a
  // size limit.
  EXPECT_FALSE(TovFiles::LoadFileToString(P("empty"), data, ov::FileMode{0x0003}));  // no such access
}

// The lock is a matter of agreement between openers: a load that asks for some exclusion is
// refused while another holds the file, whereas fmShareDenyNone reads past the lock.
TEST_F(TovFilesContents, LoadRespectsTheSharingOfOtherOpeners) {
  Touch("f", "data");
  HeldOpen lock(P("f"));
  ASSERT_TRUE(lock.Held());
  AnsiString data;
  EXPECT_FALSE(TovFiles::LoadFileToString(P("f"), data));
  EXPECT_FALSE(TovFiles::LoadFileToString(P("f"), data, ov::fmOpenRead | ov::fmShareDenyWrite));
  // The 2 is a size limit here. A limited load that names no mode is refused just like the full
  // one.
  EXPECT_FALSE(TovFiles::LoadFileToString(P("f"), data, 2));
  // An opener that lets everybody in takes no lock and is not kept out.
  EXPECT_TRUE(TovFiles::LoadFileToString(P("f"), data, ov::fmOpenRead | ov::fmShareDenyNone));
  EXPECT_EQ(data, "data");
}

// The second file grows and the first stays as it was: "2" followed by "1" and NUL makes three
// bytes. The NUL shows that the copy goes by length and not by terminator.
TEST_F(TovFilesContents, MergeFilesAppendsTheFirstToTheSecond) {
  Touch("one", std::string("1\0", 2));
  Touch("two", "2");
  EXPECT_TRUE(TovFiles::MergeFiles(P("one"), P("two")));
  EXPECT_EQ(Content("two"), std::string("21\0", 3));
  EXPECT_EQ(Content("one"), std::string("1\0", 2));

  // A missing file on either side gives false without an exception, and a missing target is not
  // created.
  EXPECT_FALSE(TovFiles::MergeFiles(P("missing"), P("two")));
  EXPECT_FALSE(TovFiles::MergeFiles(P("one"), P("missing")));
  EXPECT_FALSE(stdfs::exists(Os("missing")));
}

// A file that exists but cannot be opened raises EFOpenError, unlike a missing one, which only
// returns false. Callers have to be ready for both.
TEST_F(TovFilesContents, MergeFilesRaisesWhenAFileCannotBeOpened) {
  Touch("one", "1");
  Touch("two", "2");
  // Both opens take the file for themselves, so a file never merges into itself.
  EXPECT_THROW(TovFiles::MergeFiles(P("one"), P("one")), EFOpenError);
  EXPECT_EQ(Content("one"), "1");
  HeldOpen lock(P("two"));
  // Caught by hand instead of with EXPECT_THROW because the message is checked too.
  try {
    TovFiles::MergeFiles(P("one"), P("two"));
    ADD_FAILURE() << "no exception";
  } catch (const EFOpenError& e) {
    // The first 17 characters are exactly the fixed part of the message, including the blank at
    // its end; what follows it is left open.
    EXPECT_EQ(e.Message().substr(0, 17), u"Cannot open file ");
  }
  EXPECT_EQ(Content("two"), "2");
}

// The result tells whether this call created the file. A name already taken, whether by a file, a
// hidden file or a folder, gives false and keeps what is there.
TEST_F(TovFilesContents, CreateBlankFileNeverEmptiesWhatIsThere) {
  EXPECT_TRUE(TovFiles::CreateBlankFile(P("new")));
  EXPECT_EQ(stdfs::file_size(Os("new")), 0u);
  Touch("full", "content");
  Touch(".hidden", "content");
  Mkdir("folder");
  EXPECT_FALSE(TovFiles::CreateBlankFile(P("full")));
  EXPECT_FALSE(TovFiles::CreateBlankFile(P(".hidden")));
  EXPECT_FALSE(TovFiles::CreateBlankFile(P("folder")));
  EXPECT_EQ(Content("full"), "content");
  EXPECT_EQ(Content(".hidden"), "content");
}

// --- Digests and comparison ------------------------------------------------------

using TovFilesDigest = TovFilesTest;

// Digests come back as upper-case hex. For the binary file the digest of the same bytes in memory
// is the yardstick, so any translation of CR LF or a stop at NUL would show.
TEST_F(TovFilesDigest, GetMD5FromFileDigestsTheWholeContent) {
  Touch("abc", "abc");
  Touch("bytes", AllBytes());
  Touch("empty", "");
  EXPECT_EQ(TovMD5::GetMD5FromFile(P("abc"), 0x20), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(TovMD5::GetMD5FromFile(P("bytes"), 0x20), TovMD5::GetMD5FromString(AllBytes()));
  EXPECT_EQ(TovMD5::GetMD5FromFile(P("empty"), 0x20), kEmptyDigest);
}

// The two failures differ: a missing file raises, while a locked one quietly yields the digest of
// no data although it holds "abc". Code that compares digests has to allow for the second.
TEST_F(TovFilesDigest, GetMD5FromFileOfAMissingOrLockedFile) {
  try {
    TovMD5::GetMD5FromFile(P("missing"), 0x20);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"file " + P("missing") + u" not found");
  }
  Touch("f", "abc");
  HeldOpen lock(P("f"));
  EXPECT_EQ(TovMD5::GetMD5FromFile(P("f"), 0x20), kEmptyDigest);
}

// The short form raises for a missing file; the longer form below can be told to return false
// instead.
TEST_F(TovFilesDigest, CompareFileByContent) {
  Touch("a", "same");
  Touch("b", "same");
  Touch("c", "other");
  EXPECT_TRUE(TovFiles::CompareFile(P("a"), P("b")));
  EXPECT_FALSE(TovFiles::CompareFile(P("a"), P("c")));
  EXPECT_THROW(TovFiles::CompareFile(P("a"), P("missing")), Exception);
}

// Both files are empty, and a locked file digests like an empty one, so comparing digests alone
// would call them equal. The comparison has to notice the failed read, even when both sides name
// the same file.
TEST_F(TovFilesDigest, AFileThatCannotBeReadEqualsNothing) {
  Touch("locked", "");
  Touch("empty", "");
  HeldOpen lock(P("locked"));
  EXPECT_FALSE(TovFiles::CompareFile(P("locked"), P("empty")));
  EXPECT_FALSE(TovFiles::CompareFile(P("empty"), P("locked")));
  EXPECT_FALSE(TovFiles::CompareFile(P("locked"), P("locked")));
}

// The two check flags decide between an exception and a plain false for a missing file. With
// compareName the file names must also agree apart from case, while the folders may differ.
TEST_F(TovFilesDigest, CompareFileWithChecks) {
  Mkdir("x");
  Touch("x/Report.txt", "same");
  Touch("report.TXT", "same");
  Touch("other.txt", "same");
  // The first three hold the same content, so only the names can make a comparison of them false.
  // Report.txt and report.TXT lie in different folders.
  const String a = P("x/Report.txt"), b = P("report.TXT"), c = P("other.txt"), missing = P("missing");
  struct Case {
    String one, two;
    bool checkOne, checkTwo, compareName;
    bool result;
    const char16_t* raised;  // nullptr: none
  } cases[] = {
      {missing, a, true, false, false, false, u"File 1 not exists"},
      {a, missing, true, true, false, false, u"File 2 not exists"},
      {missing, missing, false, true, false, false, u"File 2 not exists"},
      {a, missing, false, false, false, false, nullptr},
      {missing, a, false, false, true, false, nullptr},
      {a, b, true, true, true, true, nullptr},  // names differ in case only
      {a, c, true, true, true, false, nullptr},
      {a, c, true, true, false, true, nullptr},  // content alone
  };
  for (const Case& k : cases) {
    const std::string label = ov::StringToUtf8(k.one + u" " + k.two);
    try {
      EXPECT_EQ(TovFiles::CompareFile(k.one, k.two, k.checkOne, k.checkTwo, k.compareName), k.result) << label;
      // Reached only when nothing was raised, so a row that expects a message fails here.
      EXPECT_EQ(k.raised, nullptr) << label;
    } catch (const Exception& e) {
      // Has to stop the test when no exception was expected, since the next line would otherwise
      // compare the message with a null pointer.
      ASSERT_NE(k.raised, nullptr) << label << ": " << e.what();
      EXPECT_EQ(e.Message(), k.raised) << label;
    }
  }
}

// --- File lists by age and date -------------------------------------------------------

// Berlin winter time; the clock stands at 11:00 local. In l/: a.txt and .h.txt
// 5 minutes old, ro.txt (read-only) 5 minutes, b.txt 60 minutes, c.log 3 days,
// and a folder sub.txt.
class TovFilesLists : public TovFilesTest {
 protected:
  void SetUp() override {
    TovFilesTest::SetUp();
    // A folder whose name matches *.txt, there to show that listings pass over folders.
    Mkdir("l/sub.txt");
    for (const char* name : {"a.txt", ".h.txt", "ro.txt", "b.txt", "c.log"}) Touch(std::string("l/") + name);
    SetWriteTime(Os("l/a.txt"), kNow - 5min);
    SetWriteTime(Os("l/.h.txt"), kNow - 5min);
    SetWriteTime(Os("l/ro.txt"), kNow - 5min);
    SetWriteTime(Os("l/b.txt"), kNow - 60min);
    SetWriteTime(Os("l/c.log"), kNow - 72h);
    // Done last, after the content has been written, since a read-only file could refuse the
    // write.
    stdfs::permissions(Os("l/ro.txt"), stdfs::perms::owner_read);
  }

  // Full paths in the order given. Items are compared as sequences, so the names must be listed in
  // the order the sorted list yields, with .h.txt first.
  std::vector<String> InL(const std::vector<const char*>& names) const {
    std::vector<String> out;
    for (const char* n : names) out.push_back(P(std::string("l/") + n));
    return out;
  }

  // 10:00 UTC is 11:00 in Berlin, as summer time starts there only at the end of March.
  static inline const ov::platform::WallTime kNow = Utc(2026, 3, 10, 10);
  // The zone and the clock are members, so both are in force before SetUp runs and until the test
  // object is destroyed.
  ov::test::ScopedTimeZone FZone{"Europe/Berlin"};
  ov::platform::ScopedFakeClock FClock{kNow};
};

// Zero minutes means no age limit and zero maxFiles no limit on the number. The bound belongs to
// faOlder: b.txt is exactly 60 minutes old and is listed for 60. Asking for faArchive also finds
// hidden and read-only files, because they carry that bit too.
TEST_F(TovFilesLists, ByAgeInMinutes) {
  struct Case {
    const char* pattern;
    std::uint32_t minutes;
    TFileAge age;
    std::uint32_t attributes;
    int maxFiles;
    std::vector<const char*> expected;
  } cases[] = {
      {"l/*.txt", 0, faYounger, ov::faAnyFile, 0, {".h.txt", "a.txt", "b.txt", "ro.txt"}},
      {"l/*.txt", 30, faYounger, ov::faArchive, 0, {".h.txt", "a.txt", "ro.txt"}},
      {"l/*.txt", 30, faOlder, ov::faArchive, 0, {"b.txt"}},
      {"l/*", 60, faOlder, ov::faArchive, 0, {"b.txt", "c.log"}},
      {"l/*", 0, faYounger, ov::faHidden, 0, {".h.txt"}},
      {"l/*", 0, faYounger, ov::faReadOnly, 0, {"ro.txt"}},
      {"l/*", 0, faYounger, ov::faNormal, 0, {}},  // regular files carry the archive bit
      {"l/*", 0, faYounger, ov::faAnyFile, 1, {".h.txt"}},
      {"l/*", 0, faYounger, ov::faAnyFile, 2, {".h.txt", "a.txt"}},
      {"l/b.txt", 0, faYounger, ov::faAnyFile, 0, {"b.txt"}},
      {"l/sub.txt", 0, faYounger, ov::faAnyFile, 0, {}},  // folders never
      {"missing/*", 0, faYounger, ov::faAnyFile, 0, {}},
  };
  for (const Case& c : cases) {
    TStringList list;
    const std::uint32_t count =
        TovFiles::GetFileListByFileAgeInMinutes(P(c.pattern), c.minutes, list, c.age, c.attributes, c.maxFiles);
    EXPECT_EQ(Items(list), InL(c.expected)) << c.pattern << " " << c.minutes << " " << c.attributes;
    EXPECT_EQ(count, c.expected.size()) << c.pattern;
  }
}

TEST_F(TovFilesLists, TheListBecomesSortedAndEarlierEntriesCount) {
  TStringList list;
  list.Add(u"zzz");
  list.Add(u"aaa");
  // The first match is taken even though the list is full already.
  EXPECT_EQ(TovFiles::GetFileListByFileAgeInMinutes(P("l/*.txt"), 0, list, faYounger, ov::faAnyFile, 2), 1u);
  EXPECT_TRUE(list.Sorted());
  EXPECT_EQ(Items(list), (std::vector<String>{P("l/.h.txt"), u"aaa", u"zzz"}));

  // Duplicates are dropped by the list but still counted.
  TStringList again;
  TovFiles::GetFileListByFileAgeInMinutes(P("l/*.txt"), 0, again, faYounger, ov::faAnyFile, 0);
  // The result is the number of matches, not the number added: four matches are reported although
  // the list stays at four entries.
  EXPECT_EQ(TovFiles::GetFileListByFileAgeInMinutes(P("l/*.txt"), 0, again, faYounger, ov::faAnyFile, 0), 4u);
  EXPECT_EQ(again.Count(), 4);
}

// N days reach back to the local midnight N-1 days before today. For 3 that is March 8, 00:00,
// which leaves out c.log of March 7, 11:00; for 4 it is March 7, 00:00, which lets it in. The huge
// value would overflow 32 bits once turned into minutes.
TEST_F(TovFilesLists, ByAgeInDaysReachesBackToMidnights) {
  struct Case {
    std::uint32_t days;
    TFileAge age;
    std::vector<const char*> expected;
  } cases[] = {
      {0, faYounger, {".h.txt", "a.txt", "b.txt", "c.log", "ro.txt"}},
      {1, faYounger, {".h.txt", "a.txt", "b.txt", "ro.txt"}},  // since today 00:00
      {3, faYounger, {".h.txt", "a.txt", "b.txt", "ro.txt"}},  // c.log is from 3 days ago, 11:00
      {4, faYounger, {".h.txt", "a.txt", "b.txt", "c.log", "ro.txt"}},
      {1, faOlder, {"c.log"}},
      {4000000000u, faYounger, {".h.txt", "a.txt", "b.txt", "c.log", "ro.txt"}},  // no wrap-around
  };
  for (const Case& c : cases) {
    TStringList list;
    TovFiles::GetFileListByFileAgeInDays(P("l/*"), c.days, list, c.age, ov::faAnyFile, 0);
    EXPECT_EQ(Items(list), InL(c.expected)) << c.days;
  }
}

// Thirty seconds after midnight the span back to today's midnight holds no whole minute, and zero
// minutes means no limit. So a file that is days old is listed although one day was asked for.
TEST_F(TovFilesLists, OneDayJustAfterMidnightIsNoLimit) {
  FClock.SetWall(Utc(2026, 3, 9, 23, 0, 30));  // 00:00:30 local
  SetWriteTime(Os("l/c.log"), Utc(2026, 3, 1));
  TStringList list;
  TovFiles::GetFileListByFileAgeInDays(P("l/*.log"), 1, list, faYounger, ov::faAnyFile, 0);
  EXPECT_EQ(Items(list), InL({"c.log"}));
}

TEST_F(TovFilesLists, BetweenAgesAndDates) {
  struct Case {
    // The range runs from the younger bound to the older one in minutes, and 0 as the second value
    // leaves the older end open: 120 to 0 finds c.log with its three days.
    std::uint32_t from, to;
    std::vector<const char*> expected;
  } minutes[] = {
      {10, 120, {"b.txt"}},
      {0, 10, {".h.txt", "a.txt", "ro.txt"}},
      {120, 0, {"c.log"}},
      {0, 0, {".h.txt", "a.txt", "b.txt", "c.log", "ro.txt"}},
  };
  for (const Case& c : minutes) {
    TStringList list;
    TovFiles::GetFileListByFileAgeBetweenInMinutes(P("l/*"), c.from, c.to, list);
    EXPECT_EQ(Items(list), InL(c.expected)) << c.from << "-" << c.to;
  }

  TStringList days;
  // From one day on without an end means before today's midnight, so b.txt, written at 10:00
  // today, is not listed.
  TovFiles::GetFileListBetweenFileAgeInDays(P("l/*"), 1, 0, days);
  EXPECT_EQ(Items(days), InL({"c.log"}));

  // Local times on the day of the clock; the bounds belong to the range.
  struct Dates {
    const char* pattern;
    // The files five minutes old carry 10:55:00.000. A range ending exactly there includes them,
    // and one starting a millisecond later does not. In the last row the date range would take
    // c.log, so only the case of the pattern keeps it out.
    TDateTime from, to;
    std::vector<const char*> expected;
  } dates[] = {
      {"l/*.txt",
       EncodeDateTime(2026, 3, 10, 10, 0, 0, 0),
       EncodeDateTime(2026, 3, 10, 11, 0, 0, 0),
       {".h.txt", "a.txt", "b.txt", "ro.txt"}},
      {"l/*",
       EncodeDateTime(2026, 3, 10, 10, 54, 0, 0),
       EncodeDateTime(2026, 3, 10, 10, 55, 0, 0),
       {".h.txt", "a.txt", "ro.txt"}},
      {"l/*", EncodeDateTime(2026, 3, 10, 10, 55, 0, 1), EncodeDateTime(2026, 3, 11, 0, 0, 0, 0), {}},
      {"l/*.LOG", 0, EncodeDateTime(2026, 3, 11, 0, 0, 0, 0), {}},  // the search itself tells case
  };
  for (const Dates& d : dates) {
    TStringList list;
    EXPECT_EQ(TovFiles::GetFileListByFileAgeBetweenDate(P(d.pattern), d.from, d.to, list), d.expected.size())
        << d.pattern;
    EXPECT_EQ(Items(list), InL(d.expected)) << d.pattern;
  }
}

// --- File types ---------------------------------------------------------------------

void Fill(TStrings& list, std::initializer_list<const char16_t*> items) {
  for (const char16_t* s : items) list.Add(s);
}

// With star set, a wildcard type is expanded into the allowed types that fit: x.t* gives x.txt and
// x.tif but not x.pdf. Without it a wildcard finds nothing. A plain type is matched regardless of
// case and the path keeps its own spelling. The result is true exactly when a path was added.
TEST(TovFilesTypes, GetFilePathesWithTypesInList) {
  struct Case {
    String path;
    std::vector<const char16_t*> allowed;
    bool star;
    bool result;
    std::vector<String> paths;
  } cases[] = {
      {u"/in/x.*", {u"txt", u"pdf"}, true, true, {u"/in/x.txt", u"/in/x.pdf"}},
      {u"/in/x.*", {u"txt", u"pdf"}, false, false, {}},
      {u"/in/x.TXT", {u"txt", u"pdf"}, false, true, {u"/in/x.TXT"}},
      {u"/in/x.t*", {u"txt", u"pdf", u"tif"}, true, true, {u"/in/x.txt", u"/in/x.tif"}},
      {u"/in/x.doc", {u"txt"}, true, false, {}},
      {u"/in/x.doc", {}, true, false, {}},
  };
  for (const Case& c : cases) {
    TStringList allowed;
    for (const char16_t* a : c.allowed) allowed.Add(a);
    TStringList result;
    EXPECT_EQ(TovFiles::GetFilePathesWithTypesInList(c.path, allowed, result, c.star), c.result)
        << ov::StringToUtf8(c.path);
    std::vector<String> got;
    for (int i = 0; i < result.Count(); ++i) got.push_back(result.Get(i));
    EXPECT_EQ(got, c.paths) << ov::StringToUtf8(c.path);
  }
}

// The type starts at the last dot of the whole path, even one in a folder name, hence ".d/file";
// without a dot the whole text is taken.
TEST(TovFilesTypes, GetFileTypesFromPathList) {
  TStringList paths, result;
  Fill(paths, {u"/a/x.txt", u"/a.d/file", u"noext"});
  Fill(result, {u"earlier"});
  // The return value is the length of the list, the earlier entry included: 1 + 3 = 4.
  EXPECT_EQ(TovFiles::GetFileTypesFromPathList(paths, result), 4);
  EXPECT_EQ(result.Get(1), u".txt");
  EXPECT_EQ(result.Get(2), u".d/file");
  EXPECT_EQ(result.Get(3), u"noext");
}

TEST(TovFilesTypes, GetValidFileTypesInList) {
  struct Case {
    String name;
    bool star;
    std::vector<String> expected;
  } cases[] = {
      {u"/in/x.txt", false, {u".TXT", u" .txt "}},
      {u"*", true, {u".TXT", u"txt", u" .txt ", u".pdf", u"readme"}},
      {u"*", false, {}},
      {u"/in/x.*", true, {}},  // ".*" is no "*"
      {u"readme", false, {u"readme"}},
      {u"/in/x.doc", true, {}},
  };
  TStringList allowed;
  Fill(allowed, {u".TXT", u"txt", u" .txt ", u".pdf", u"readme"});
  for (const Case& c : cases) {
    TStringList result;
    EXPECT_EQ(TovFiles::GetValidFileTypesInList(c.name, allowed, result, c.star), !c.expected.empty())
        << ov::StringToUtf8(c.name);
    std::vector<String> got;
    for (int i = 0; i < result.Count(); ++i) got.push_back(result.Get(i));
    EXPECT_EQ(got, c.expected) << ov::StringToUtf8(c.name);
  }
}

using TovFilesTypeSearch = TovFilesTest;

// One form takes complete patterns, the other a folder and bare patterns; both have to agree on
// each row. One pattern that finds something is enough, and an empty list finds nothing.
TEST_F(TovFilesTypeSearch, FileTypeExists) {
  Mkdir("d/folder");
  Touch("d/.hidden");
  Touch("d/a.txt");
  EXPECT_FALSE(TovFiles::FileTypeExists(TStringList()));
  EXPECT_FALSE(TovFiles::FileTypeExists(P("d/"), TStringList()));
  struct Case {
    std::vector<std::string> patterns;
    bool found;
  } cases[] = {
      {{"d/*.pdf", "d/*.txt"}, true},
      {{"d/*.pdf", "d/*.doc"}, false},
      {{"d/.h*"}, true},    // hidden entries count
      {{"d/fold*"}, true},  // and folders
  };
  for (const Case& c : cases) {
    TStringList full, names;
    for (const std::string& p : c.patterns) {
      full.Add(P(p));
      // Cuts off the leading "d/", which the second form gets as its folder argument.
      names.Add(ov::Utf8ToString(p.substr(2)));
    }
    EXPECT_EQ(TovFiles::FileTypeExists(full), c.found) << c.patterns.front();
    EXPECT_EQ(TovFiles::FileTypeExists(P("d/"), names), c.found) << c.patterns.front();
  }
}

}  // namespace
