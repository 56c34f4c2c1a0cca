/*
 * Checks the sizes, size texts, times and owners that TovFiles reports or sets, and how its calls
 * answer names that the file system cannot hold. The time tests run in a fixed time zone with a
 * fake clock: the functions take and return local time, while the checks read the disk and compare
 * in UTC, so a wrong offset shows. Some functions work to the millisecond, others go through a
 * packed date with two-second steps, and the expected values depend on which way a function takes.
 * Failure has no common form: it may be false, 0, -1, an empty text or an exception.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/crypto/ovMD5.h"
#include "base/system/ovFiles.h"
#include "base/system/ovFilesTestSupport.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovFormatSettings.h"
#include "platform/ovClock.h"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ov::test::AccessTimeOf;
using ov::test::Ms;
using ov::test::SetWriteTime;
using ov::test::TovFilesTest;
using ov::test::Utc;
using ov::test::WriteTimeOf;

// A TDateTime counts days, so a millisecond is one part in 86400000. It serves as tolerance
// because such fractions of a day are not exact in a double.
constexpr double kOneMs = 1.0 / 86400000;

// --- Sizes ----------------------------------------------------------------------------

using TovFilesSizes = TovFilesTest;

TEST_F(TovFilesSizes, AllThreeFormsMeasureLargeFiles) {
  Touch("big", "");
  // The size lies above 4294967296, the range of 32 bits; a size cut to 32 bits would read
  // 705032704.
  stdfs::resize_file(Os("big"), 5000000000ull);  // sparse
  EXPECT_EQ(TovFiles::GetSizeOfFile(P("big")), 5000000000);
  EXPECT_EQ(TovFiles::GetFileSize(P("big")), 5000000000);
  EXPECT_EQ(TovFiles::GetFileSizeEx(P("big")), 5000000000);
}

TEST_F(TovFilesSizes, WhatEachFormSees) {
  Touch("a.bin", "12345");
  Touch("b.bin", "1");
  Touch(".hidden", "123");
  Mkdir("folder");
  // GetSizeOfFile and GetFileSize answer 0 for a missing file, just as for one without content, so
  // only the -1 of GetFileSizeEx tells the two apart. The mask "*.bin" gives 5, the size of a.bin,
  // and not the sum of 6.
  struct Case {
    std::string name;
    std::int64_t sizeOf, size, sizeEx;
  } cases[] = {
      {"a.bin", 5, 5, 5},    {"*.bin", 5, 5, 5},  // the first entry found
      {".hidden", 3, 0, 3},                       // the plain-file test does not see it
      {"folder", 0, 0, 0},                        // its own entry
      {"missing", 0, 0, -1}, {"no/such/folder/x", 0, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TovFiles::GetSizeOfFile(P(c.name)), c.sizeOf) << c.name;
    EXPECT_EQ(TovFiles::GetFileSize(P(c.name)), c.size) << c.name;
    EXPECT_EQ(TovFiles::GetFileSizeEx(P(c.name)), c.sizeEx) << c.name;
  }
  EXPECT_EQ(TovFiles::GetSizeOfFile(u""), 0);
}

TEST(TovFilesByteTexts, TwoDecimalsWithAPointWhateverTheLocale) {
  const ov::ScopedFormatSettings german{ov::FormatSettings{}};  // decimal comma
  // Each unit is a step of 1024: 5000000000 bytes are 4882812.5 KB, 4768.37 MB and 4.66 GB. 1023
  // bytes are 0.999 KB and round up to 1.00. The exact half 0.125 becomes 0.13, where rounding to
  // even would give 0.12. INT64_MAX turns into 2^63 as a double, which makes exactly 2^53 KB.
  struct Case {
    std::int64_t bytes;
    const char *kb, *mb, *gb;
  } cases[] = {
      {1536, "1.50", "0.00", "0.00"},
      {0, "0.00", "0.00", "0.00"},
      {128, "0.13", "0.00", "0.00"},  // 0.125: halves away from zero
      {1023, "1.00", "0.00", "0.00"},
      {-1536, "-1.50", "0.00", "0.00"},
      {5000000000, "4882812.50", "4768.37", "4.66"},
      {1073741824, "1048576.00", "1024.00", "1.00"},
      {INT64_MAX, "9007199254740992.00", "8796093022208.00", "8589934592.00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TovFiles::ByteToKb(c.bytes), c.kb) << c.bytes;
    EXPECT_EQ(TovFiles::ByteToMb(c.bytes), c.mb) << c.bytes;
    EXPECT_EQ(TovFiles::ByteToGb(c.bytes), c.gb) << c.bytes;
  }
}

TEST(TovFilesByteTexts, ByteToStrShowsThePartsFromTheFirstAboveZero) {
  // 5000000000 is 4 GB with 705032704 left, then 672 MB with 389632 left, then 380 KB with 512
  // left. Once a part is above zero, the smaller ones follow even when they are 0. The ending is
  // "Bytes" only in the texts that start with GB, and a negative count is shown in plain bytes.
  struct Case {
    std::int64_t bytes;
    String text;
  } cases[] = {
      {0, u"0Byte"},
      {1023, u"1023Byte"},
      {1024, u"1KB 0Byte"},
      {1048576 + 5, u"1MB 0KB 5Byte"},
      {1073741825, u"1GB 0MB 0KB 1Bytes"},
      {5000000000, u"4GB 672MB 380KB 512Bytes"},
      {-5, u"-5Byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(TovFiles::ByteToStr(c.bytes), c.text) << c.bytes;
}

// --- Times ------------------------------------------------------------------------------

// Berlin time; the clock stands at 2026-03-10 11:00:00 local (10:00 UTC).
class TovFilesTimes : public TovFilesTest {
 protected:
  static inline const ov::platform::WallTime kNow = Utc(2026, 3, 10, 10);
  // GoogleTest builds a new fixture object for each test, so a clock moved in one test stands at
  // kNow again in the next. Code under test must take the time from the platform clock for this to
  // work.
  ov::test::ScopedTimeZone FZone{"Europe/Berlin"};
  ov::platform::ScopedFakeClock FClock{kNow};
};

TEST_F(TovFilesTimes, SetAndGetWithMilliseconds) {
  Touch("f");
  // Each row gives one instant twice, in local time and in UTC. The offset has to be the one valid
  // on the date being set: the clock stands in winter, yet the July row needs two hours. The last
  // row lies an hour before the epoch, so its count of seconds is -3600.
  struct Case {
    TDateTime local;
    ov::platform::WallTime utc;
  } cases[] = {
      {EncodeDateTime(2024, 7, 1, 12, 34, 56, 789), Utc(2024, 7, 1, 10, 34, 56, 789)},  // summer: UTC+2
      {EncodeDateTime(2024, 1, 15, 8, 0, 0, 1), Utc(2024, 1, 15, 7, 0, 0, 1)},          // winter: UTC+1
      {EncodeDateTime(1970, 1, 1, 0, 0, 0, 0), Utc(1969, 12, 31, 23)},                  // before the Unix epoch
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(TovFiles::SetFileLastWriteDate(P("f"), c.local));
    EXPECT_EQ(WriteTimeOf(Os("f")), Ms(c.utc));
    EXPECT_NEAR(TovFiles::GetFileChangeDate(P("f")), c.local, kOneMs);
    ASSERT_TRUE(TovFiles::SetFileLastAccessDate(P("f"), c.local));
    EXPECT_EQ(AccessTimeOf(Os("f")), Ms(c.utc));
  }
  // Only the named time changes.
  ASSERT_TRUE(TovFiles::SetFileLastWriteDate(P("f"), EncodeDateTime(2025, 5, 5, 5, 5, 5, 5)));
  // The access time is still the one from the last row of the loop, although the write time has
  // changed since.
  EXPECT_EQ(AccessTimeOf(Os("f")), Ms(Utc(1969, 12, 31, 23)));
}

TEST_F(TovFilesTimes, SettersFailWithoutRaising) {
  Touch("f");
  Touch("ro");
  stdfs::permissions(Os("ro"), stdfs::perms::owner_read);
  Mkdir("folder");
  const TDateTime when = EncodeDateTime(2024, 7, 1, 12, 0, 0, 0);
  EXPECT_TRUE(TovFiles::SetFileLastWriteDate(P("folder"), when));
  EXPECT_FALSE(TovFiles::SetFileLastWriteDate(P("missing"), when));
  EXPECT_FALSE(TovFiles::SetFileLastWriteDate(P("ro"), when));
  // The file itself could take a time, so these two refusals come from the value: one is not a
  // number, the other a negative day count.
  EXPECT_FALSE(TovFiles::SetFileLastWriteDate(P("f"), NAN));
  EXPECT_FALSE(TovFiles::SetFileLastWriteDate(P("f"), -1.5));
  // Linux keeps no creation time that could be set.
  EXPECT_FALSE(TovFiles::SetFileCreationDate(P("f"), when));
  EXPECT_FALSE(TovFiles::SetFileTimesHelper(P("f"), when, ftCreation));

  // The lock is held by this very process, and the setters are refused all the same. It has to be
  // released before f can be changed again.
  const NativeUInt lock = TovFiles::CreateFileLock(P("f"));
  EXPECT_FALSE(TovFiles::SetFileLastWriteDate(P("f"), when));
  EXPECT_FALSE(TovFiles::SetFileDate(P("f"), when));
  EXPECT_FALSE(TovFiles::TouchFile(P("f")));
  TovFiles::ReleaseFileLock(lock);
}

TEST_F(TovFilesTimes, PackedDatesGoInTwoSecondSteps) {
  Touch("f");
  // A packed date keeps the seconds halved in whole numbers: 57.9 s are stored as 28 and read back
  // as 56.
  ASSERT_TRUE(TovFiles::SetFileDate(P("f"), EncodeDateTime(2024, 7, 1, 12, 34, 57, 900)));
  EXPECT_EQ(WriteTimeOf(Os("f")), Ms(Utc(2024, 7, 1, 10, 34, 56)));
  EXPECT_EQ(TovFiles::GetFileDateTime(P("f")), EncodeDateTime(2024, 7, 1, 12, 34, 56, 0));

  // 1.999 s are cut down to 0 and not rounded to 2. GetFileChangeDate does not take the packed way
  // and still sees the milliseconds of the same file.
  SetWriteTime(Os("f"), Utc(2024, 1, 15, 7, 0, 1, 999));
  EXPECT_EQ(TovFiles::GetFileDateTime(P("f")), EncodeDateTime(2024, 1, 15, 8, 0, 0, 0));
  EXPECT_NEAR(TovFiles::GetFileChangeDate(P("f")), EncodeDateTime(2024, 1, 15, 8, 0, 1, 999), kOneMs);

  // Outside 1980 to 2107 there is no packed date.
  EXPECT_FALSE(TovFiles::SetFileDate(P("f"), EncodeDateTime(1979, 12, 31, 0, 0, 0, 0)));
  // The year is kept in seven bits counted from 1980, which ends at 1980 + 127 = 2107.
  EXPECT_FALSE(TovFiles::SetFileDate(P("f"), EncodeDateTime(2108, 1, 1, 12, 0, 0, 0)));
  SetWriteTime(Os("f"), Utc(1975, 1, 1));
  EXPECT_EQ(TovFiles::GetFileDateTime(P("f")), 0);
  // The age is 0 because no date could be had, so a caller cannot tell this from a file that was
  // just written.
  EXPECT_EQ(TovFiles::GetFileAgeInMinutes(P("f")), 0);

  Mkdir("folder");
  // SetFileDate refuses folders, while SetFileLastWriteDate accepts them.
  EXPECT_FALSE(TovFiles::SetFileDate(P("folder"), EncodeDateTime(2024, 7, 1, 12, 0, 0, 0)));
  EXPECT_FALSE(TovFiles::SetFileDate(P("missing"), EncodeDateTime(2024, 7, 1, 12, 0, 0, 0)));
  EXPECT_EQ(TovFiles::GetFileDateTime(P("missing")), 0);
}

TEST_F(TovFilesTimes, AgeInMinutesRoundsHalvesToEven) {
  Touch("f");
  // Halves go to the even neighbour: 90 s are 1.5 and give 2, 150 s are 2.5 and also give 2, 210 s
  // are 3.5 and give 4. The write time is first cut to an even second, which can add a second to
  // the age: 31 s before 10:00:00 is 09:59:29, read as 09:59:28, and so counts as 32 s.
  struct Case {
    std::chrono::milliseconds age;
    std::int64_t minutes;
  } cases[] = {
      {0ms, 0}, {30s, 0}, {31s, 1}, {90s, 2}, {150s, 2}, {210s, 4}, {60min, 60}, {-90s, -2},  // a file from the future
      {89s, 2},  // 89 s counts as 90 s: two-second steps
  };
  for (const Case& c : cases) {
    // A negative age puts the write time after the clock, and the result keeps its sign.
    SetWriteTime(Os("f"), kNow - c.age);
    EXPECT_EQ(TovFiles::GetFileAgeInMinutes(P("f")), c.minutes) << c.age.count();
  }
  EXPECT_EQ(TovFiles::GetFileAgeInMinutes(P("missing")), 0);
}

TEST_F(TovFilesTimes, AgeIsMeasuredAcrossAChangeOfOffset) {
  Touch("f");
  // Berlin skips from 02:00 to 03:00 in this night. The difference of the local times would be 120
  // minutes, so the expected 60 holds only if the age is taken between instants and not between
  // clock readings.
  SetWriteTime(Os("f"), Utc(2026, 3, 29, 0, 30));  // 01:30 winter time
  FClock.SetWall(Utc(2026, 3, 29, 1, 30));         // 03:30 summer time, an hour later
  EXPECT_EQ(TovFiles::GetFileAgeInMinutes(P("f")), 60);
}

TEST_F(TovFilesTimes, TouchFile) {
  Touch("f");
  Mkdir("folder");
  // TouchFile writes the packed form of the current time, so the 3.5 s are cut to 2 s. It takes
  // folders as well, which SetFileDate does not, and it does not create a missing file.
  FClock.SetWall(kNow + 3500ms);
  EXPECT_TRUE(TovFiles::TouchFile(P("f")));
  EXPECT_EQ(WriteTimeOf(Os("f")), Ms(kNow + 2s));
  EXPECT_TRUE(TovFiles::TouchFile(P("folder")));
  EXPECT_EQ(WriteTimeOf(Os("folder")), Ms(kNow + 2s));
  EXPECT_FALSE(TovFiles::TouchFile(P("missing")));
  EXPECT_FALSE(stdfs::exists(Os("missing")));
}

TEST_F(TovFilesTimes, CreationTimes) {
  Touch("f");
  // Setting the write time far ahead separates it from the creation time, which the file system
  // keeps by itself. A function that returned the write time instead would miss the comparison
  // below.
  SetWriteTime(Os("f"), Utc(2100, 1, 1));
  const TDateTime created = TovFiles::GetFileCreationDate(P("f"));
  EXPECT_GT(created, EncodeDate(2020, 1, 1));
  EXPECT_LT(created, TovFiles::GetFileChangeDate(P("f")));
  EXPECT_EQ(TovFiles::GetCreationTimeOfFile(P("f")), created);
  EXPECT_EQ(TovFiles::GetCreationTimeOfFile(P("missing")), 0);
  // These two raise for a missing file, while GetCreationTimeOfFile above answers 0 for the same
  // path.
  for (auto get : {&TovFiles::GetFileCreationDate, &TovFiles::GetFileChangeDate}) {
    try {
      get(P("missing"));
      // ADD_FAILURE records the failure and goes on, so the second function is still tried; FAIL
      // would leave the test at this point.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"FileTime Convert Error");
    }
  }
}

TEST_F(TovFilesTimes, CopyingDates) {
  Touch("src");
  Touch("one");
  Touch("all");
  SetWriteTime(Os("src"), Utc(2024, 7, 1, 10, 0, 1, 500));
  EXPECT_TRUE(TovFiles::CopyFileDateAttribute(P("src"), P("one")));
  EXPECT_EQ(WriteTimeOf(Os("one")), Ms(Utc(2024, 7, 1, 10, 0, 0)));  // two-second steps
  EXPECT_TRUE(TovFiles::CopyFileAllDateAttribute(P("src"), P("all")));
  EXPECT_EQ(WriteTimeOf(Os("all")), Ms(Utc(2024, 7, 1, 10, 0, 1, 500)));

  // The source is read before the destination is changed, so a missing source leaves the old time
  // in place.
  const auto before = WriteTimeOf(Os("one"));
  EXPECT_FALSE(TovFiles::CopyFileDateAttribute(P("missing"), P("one")));
  EXPECT_FALSE(TovFiles::CopyFileAllDateAttribute(P("missing"), P("one")));
  EXPECT_EQ(WriteTimeOf(Os("one")), before);
  // A destination that cannot take the time is not looked at.
  EXPECT_TRUE(TovFiles::CopyFileAllDateAttribute(P("src"), P("missing")));
}

// --- Owner ------------------------------------------------------------------------------

using TovFilesOwner = TovFilesTest;

TEST_F(TovFilesOwner, NamesTheOwningAccount) {
  Touch("f");
  Mkdir("folder");
  // New files belong to the effective user, so geteuid and not getuid leads to the expected name.
  const passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  for (const char* name : {"f", "folder"}) {
    String domain, user;
    EXPECT_TRUE(TovFiles::GetFileOwner(P(name), domain, user)) << name;
    // For an account of this machine the domain is the computer name in capitals.
    EXPECT_EQ(domain, UpperCaseStr(TovTools::GetComputerName()));
    EXPECT_EQ(user, ov::Utf8ToString(me->pw_name));
  }
}

TEST_F(TovFilesOwner, FailsLeavingTheResultsAlone) {
  String domain = u"d", user = u"u";
  EXPECT_FALSE(TovFiles::GetFileOwner(P("missing"), domain, user));
  // Giving a file to another account needs root rights, so this part runs only then. It relies on
  // the id 54321 having no entry in the user database.
  if (geteuid() == 0) {
    // An account without a name in the user database.
    Touch("orphan");
    ASSERT_EQ(chown(Os("orphan").c_str(), 54321, 54321), 0);
    EXPECT_FALSE(TovFiles::GetFileOwner(P("orphan"), domain, user));
  }
  // Both results are written only on success, so a caller finds its own values again after a
  // failure.
  EXPECT_EQ(domain, u"d");
  EXPECT_EQ(user, u"u");
}

// --- Names the file system cannot hold ----------------------------------------------

using TovFilesLongNames = TovFilesTest;

TEST_F(TovFilesLongNames, FailWithTheOperationsOwnResult) {
  // Two different limits are met. Here one name of 300 bytes exceeds the usual 255; below, 30
  // folders of 201 bytes with their "/" make more than 6000 bytes and exceed the 4096 of a Linux
  // path, although each single name would fit.
  const String longName = P(std::string(300, 'n'));
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += std::string(200, 'd') + "/";
  const String longPath = P(deep + "f");
  const TDateTime when = EncodeDateTime(2024, 7, 1, 12, 0, 0, 0);
  for (const String& name : {longName, longPath}) {
    SCOPED_TRACE(name.size());
    AnsiString data = "old";
    String domain, user;
    EXPECT_FALSE(TovFiles::SaveStringToFile(name, "x", false, false, ""));
    EXPECT_FALSE(TovFiles::SaveStringToFile(name, "x", true, false, ""));
    EXPECT_FALSE(TovFiles::LoadFileToString(name, data));
    EXPECT_FALSE(TovFiles::CreateBlankFile(name));
    EXPECT_FALSE(TovFiles::MergeFiles(name, name));
    EXPECT_THROW(TovMD5::GetMD5FromFile(name, 0x20), Exception);
    EXPECT_EQ(TovFiles::GetSizeOfFile(name), 0);
    EXPECT_EQ(TovFiles::GetFileSizeEx(name), -1);
    EXPECT_EQ(TovFiles::GetFileDateTime(name), 0);
    EXPECT_EQ(TovFiles::GetFileAgeInMinutes(name), 0);
    EXPECT_FALSE(TovFiles::SetFileLastWriteDate(name, when));
    EXPECT_FALSE(TovFiles::SetFileDate(name, when));
    EXPECT_FALSE(TovFiles::TouchFile(name));
    EXPECT_FALSE(TovFiles::GetFileOwner(name, domain, user));
    // Nothing can exist under such a name, so a plain test for existence would call it free. The
    // search has to give up with an empty text instead, and CreateUniqueFilename raises.
    EXPECT_EQ(TovFiles::GetFreeFileName(name, 99999999, u"-", false, false), u"");
    EXPECT_THROW(TovFiles::CreateUniqueFilename(name, u"pdf"), Exception);
  }
  // A name that only grows too long with its number is refused as well.
  const std::string fits(250, 'n');
  // The name has 250 + 4 = 254 bytes and just fits. The "-" and at least one digit bring it to
  // 256, one more than allowed.
  Touch(fits + ".pdf");
  EXPECT_EQ(TovFiles::GetFreeFileName(P(fits + ".pdf"), 99999999, u"-", false, false), u"");
}

}  // namespace
