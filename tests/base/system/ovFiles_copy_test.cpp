/*
 * Checks copying, moving, mirroring and deleting through TovFiles on real files in a temporary
 * folder. TovFilesCopy adds helpers for modes and links to the common fixture, and the mirror and
 * delete fixtures build on it. Single files are run through tables that pair an exists mode with
 * what stands at the destination; trees are checked by the returned count and by what is left on
 * both sides. Much of the weight lies on what must not happen: losing a source, writing over a
 * protected destination or following a link out of the tree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/system/ovFiles.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "support/ovRaises.h"
#include "base/system/ovFilesTestSupport.h"

namespace {

using namespace std::chrono_literals;
using ov::test::MessageOf;
using ov::test::TovFilesTest;
using ov::test::Utc;
namespace sfs = std::filesystem;

const char* ModeName(TovEXISTS_MODE m) {
  switch (m) {
    case TovEXISTS_MODE::IF_SAME_DO_NOTHING: return "IF_SAME_DO_NOTHING";
    case TovEXISTS_MODE::OVERWRITE: return "OVERWRITE";
    case TovEXISTS_MODE::UNIQE_FILENAME: return "UNIQE_FILENAME";
    case TovEXISTS_MODE::IF_NOT_SAME_USE_UNIQUE_FILE_NAME: return "IF_NOT_SAME_USE_UNIQUE_FILE_NAME";
  }
  // Reached only for a value outside the enumeration. There is no default label, so compilers can
  // warn when a new mode is not named here.
  return "?";
}

// What stands at the destination before a copy or move by mode.
enum class Before { Missing, Identical, Different };

const char* BeforeName(Before b) {
  return b == Before::Missing ? "missing" : b == Before::Identical ? "identical" : "different";
}

class TovFilesCopy : public TovFilesTest {
 protected:
  // Looks at the owner's write bit and follows links. A missing file also gives false, so a test
  // that expects false should check the file's presence or content as well.
  bool ReadOnly(const std::string& rel) const {
    struct stat st {};
    return stat(Os(rel).c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
  }
  // Has to come after the file's content is written, because it takes the write bit from everyone.
  void MakeReadOnly(const std::string& rel) const { ASSERT_EQ(chmod(Os(rel).c_str(), 0444), 0); }
  // Tests pass the target as a full path; a relative one would be resolved from the folder that
  // holds the link.
  void Link(const std::string& target, const std::string& rel) const { sfs::create_symlink(target, Os(rel)); }
  // Looks at the name itself without following it, so a link counts as present even if its target
  // is gone.
  bool Exists(const std::string& rel) const { return sfs::exists(sfs::symlink_status(Os(rel))); }

  // "src/a.txt" holding "new" and, per Before, "dst/a.txt".
  void Prepare(Before before) const {
    // Adds files but clears nothing, so a loop over several cases has to remove both folders
    // before calling it again.
    Mkdir("src");
    Mkdir("dst");
    Touch("src/a.txt", "new");
    if (before == Before::Identical) Touch("dst/a.txt", "new");
    if (before == Before::Different) Touch("dst/a.txt", "old");
  }
};

// --- One file -----------------------------------------------------------------------------

TEST_F(TovFilesCopy, CopyKeepsContentModeAndDate) {
  // The NUL near the start catches a copy that works on C strings, and the length one that stops
  // after a first block.
  Touch("a", std::string("x\0y", 3) + std::string(300000, 'z'));
  ASSERT_EQ(chmod(Os("a").c_str(), 0640), 0);
  // The half second shows that the date is kept to the millisecond and not cut to whole seconds.
  ov::test::SetWriteTime(Os("a"), Utc(2020, 5, 6, 7, 8, 9, 500));
  ASSERT_TRUE(TovFiles::CopyFile32(P("a"), P("b")));
  EXPECT_EQ(Content("b"), Content("a"));
  EXPECT_EQ(ov::test::WriteTimeOf(Os("b")), ov::test::WriteTimeOf(Os("a")));
  struct stat st {};
  ASSERT_EQ(stat(Os("b").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions. Mode 0640 differs from what a new
  // file usually gets, so it can only come from the source.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // The two-argument form never replaces; a missing source copies nothing.
  Touch("c", "other");
  EXPECT_FALSE(TovFiles::CopyFile32(P("a"), P("c")));
  EXPECT_EQ(Content("c"), "other");
  EXPECT_FALSE(TovFiles::CopyFile32(P("missing"), P("d")));
  EXPECT_FALSE(Exists("d"));
  Mkdir("folder");
  EXPECT_FALSE(TovFiles::CopyFile32(P("folder"), P("e")));
  EXPECT_FALSE(Exists("e"));
}

// Without a flag an existing file is replaced, while COPY_FILE_FAIL_IF_EXISTS keeps it. Either
// way, a read-only file and a folder at the destination are left alone.
TEST_F(TovFilesCopy, CopyFlags) {
  Touch("a", "new");
  Touch("b", "old");
  EXPECT_FALSE(TovFiles::CopyFile32(P("a"), P("b"), COPY_FILE_FAIL_IF_EXISTS));
  EXPECT_EQ(Content("b"), "old");
  // The unsigned 0 selects the form that takes flags, as the third argument may also be a mode or
  // a bool.
  EXPECT_TRUE(TovFiles::CopyFile32(P("a"), P("b"), 0u));
  EXPECT_EQ(Content("b"), "new");

  // A read-only destination is never replaced, whoever runs the test.
  Touch("ro", "keep");
  MakeReadOnly("ro");
  EXPECT_FALSE(TovFiles::CopyFile32(P("a"), P("ro"), 0u));
  EXPECT_EQ(Content("ro"), "keep");
  // Nor is a folder; a link is replaced by the copy, its target stays.
  Mkdir("dir");
  EXPECT_FALSE(TovFiles::CopyFile32(P("a"), P("dir"), 0u));
  Touch("target", "target");
  Link(Os("target"), "link");
  // Writing through the link would have changed "target"; the copy must take the place of the link
  // itself.
  EXPECT_TRUE(TovFiles::CopyFile32(P("a"), P("link"), 0u));
  EXPECT_EQ(Content("link"), "new");
  EXPECT_EQ(Content("target"), "target");
  EXPECT_FALSE(sfs::is_symlink(Os("link")));
  // No temporary file is left beside the destination.
  std::vector<std::string> names;
  for (const auto& e : sfs::directory_iterator(FFolder.Path())) names.push_back(e.path().filename().string());
  // The six are a, b, ro, dir, target and link. One more would be a temporary file left by a copy,
  // whether it succeeded or failed.
  EXPECT_EQ(names.size(), 6u);
}

// Both ways of copying must give the same result for each row. IF_SAME_DO_NOTHING replaces a
// different file, whereas IF_NOT_SAME_USE_UNIQUE_FILE_NAME keeps it and writes a-2.txt.
// UNIQE_FILENAME takes a new name even when the contents are equal.
TEST_F(TovFilesCopy, CopyByMode) {
  struct Case {
    TovEXISTS_MODE mode;
    Before before;
    const char* destination;  // the content of dst/a.txt afterwards
    const char* second;       // of dst/a-2.txt, "" when there is none
  };
  using M = TovEXISTS_MODE;
  const Case cases[] = {
      {M::IF_SAME_DO_NOTHING, Before::Missing, "new", ""},  // copies: nothing was there to keep
      {M::IF_SAME_DO_NOTHING, Before::Identical, "new", ""},
      {M::IF_SAME_DO_NOTHING, Before::Different, "new", ""},
      {M::OVERWRITE, Before::Missing, "new", ""},
      {M::OVERWRITE, Before::Different, "new", ""},
      {M::UNIQE_FILENAME, Before::Missing, "new", ""},
      {M::UNIQE_FILENAME, Before::Identical, "new", "new"},
      {M::UNIQE_FILENAME, Before::Different, "old", "new"},
      {M::IF_NOT_SAME_USE_UNIQUE_FILE_NAME, Before::Missing, "new", ""},
      {M::IF_NOT_SAME_USE_UNIQUE_FILE_NAME, Before::Identical, "new", ""},
      {M::IF_NOT_SAME_USE_UNIQUE_FILE_NAME, Before::Different, "old", "new"},
  };
  for (const Case& c : cases) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::string(ModeName(c.mode)) + ", " + BeforeName(c.before) + (stream ? ", stream" : ""));
      sfs::remove_all(Os("src"));
      // A leftover a-2.txt would make the next unique name a-3.txt and spoil the following rows.
      sfs::remove_all(Os("dst"));
      Prepare(c.before);
      const bool ok = stream ? TovFiles::StreamCopyFile(P("src/a.txt"), P("dst/a.txt"), c.mode)
                             : TovFiles::CopyFile32(P("src/a.txt"), P("dst/a.txt"), c.mode);
      EXPECT_TRUE(ok);
      EXPECT_EQ(Content("dst/a.txt"), c.destination);
      EXPECT_EQ(Content("dst/a-2.txt"), c.second);
      EXPECT_EQ(Content("src/a.txt"), "new");
    }
  }
}

// Equal contents would hide a needless second write, so the date serves as the evidence.
TEST_F(TovFilesCopy, SameFileIsNotWrittenAgain) {
  Prepare(Before::Missing);
  ASSERT_TRUE(TovFiles::StreamCopyFile(P("src/a.txt"), P("dst/a.txt"), TovEXISTS_MODE::IF_SAME_DO_NOTHING));
  // An old date that neither the source nor the present time can supply; any rewriting of the file
  // would change it.
  ov::test::SetWriteTime(Os("dst/a.txt"), Utc(2001, 1, 1));
  const auto before = ov::test::WriteTimeOf(Os("dst/a.txt"));
  EXPECT_TRUE(TovFiles::StreamCopyFile(P("src/a.txt"), P("dst/a.txt"), TovEXISTS_MODE::IF_SAME_DO_NOTHING));
  EXPECT_TRUE(TovFiles::CopyFile32(P("src/a.txt"), P("dst/a.txt"), TovEXISTS_MODE::IF_SAME_DO_NOTHING));
  EXPECT_EQ(ov::test::WriteTimeOf(Os("dst/a.txt")), before);
}

// How a failure shows depends on the call and the mode: it can be an exception or a plain false.
// In each case the destination keeps its content.
TEST_F(TovFilesCopy, CopyByModeFailures) {
  Prepare(Before::Different);
  // The modes that compare need the source.
  EXPECT_EQ(MessageOf<Exception>([&] {
              TovFiles::CopyFile32(P("src/none"), P("dst/a.txt"), TovEXISTS_MODE::IF_SAME_DO_NOTHING);
            }),
            u"file " + P("src/none") + u" not found");
  // OVERWRITE compares nothing, so a missing source gives false and no exception. The old
  // destination must not have been emptied by then.
  EXPECT_FALSE(TovFiles::StreamCopyFile(P("src/none"), P("dst/a.txt"), TovEXISTS_MODE::OVERWRITE));
  EXPECT_EQ(Content("dst/a.txt"), "old");

  // A read-only destination stops the stream copy with the stream's error.
  MakeReadOnly("dst/a.txt");
  // The first 20 characters are the fixed part of the message up to the opening quote; the path
  // after it is not compared.
  EXPECT_EQ(MessageOf<EFCreateError>([&] {
              TovFiles::StreamCopyFile(P("src/a.txt"), P("dst/a.txt"), TovEXISTS_MODE::OVERWRITE);
            }).substr(0, 20),
            u"Cannot create file \"");
  EXPECT_EQ(Content("dst/a.txt"), "old");
  // The same obstacle that raises in StreamCopyFile only returns false here, so the two calls
  // cannot be swapped without changing the error handling.
  EXPECT_FALSE(TovFiles::CopyFile32(P("src/a.txt"), P("dst/a.txt"), TovEXISTS_MODE::OVERWRITE));
  EXPECT_EQ(Content("dst/a.txt"), "old");

  // The free name of a hidden file is the file itself: the copy fails rather
  // than write over it.
  Touch("dst/.h", "hidden");
  EXPECT_THROW(TovFiles::StreamCopyFile(P("src/a.txt"), P("dst/.h"), TovEXISTS_MODE::UNIQE_FILENAME), EFCreateError);
  EXPECT_EQ(Content("dst/.h"), "hidden");
}

// The full source path is rebuilt below the start folder, so files of the same name from different
// folders do not collide there.
TEST_F(TovFilesCopy, KeepingPath) {
  Mkdir("src/data");
  Touch("src/data/a.txt", "a");
  const String start = P("backup/");
  const String source = P("src/data/a.txt");
  EXPECT_TRUE(TovFiles::CopyFileKeepingPath32(source, start, true, TovEXISTS_MODE::OVERWRITE));
  // The whole source path below the start path, the doubled separator made one.
  const std::string kept = "backup" + FFolder.Path() + "/src/data/a.txt";
  EXPECT_EQ(Content(kept), "a");
  EXPECT_TRUE(TovFiles::StreamCopyFileKeepingPath(source, start, true, TovEXISTS_MODE::UNIQE_FILENAME));
  // Drops the four characters of ".txt" to put the "-2" before the extension.
  EXPECT_EQ(Content(kept.substr(0, kept.size() - 4) + "-2.txt"), "a");

  // Sources whose kept path has 254 and 255 characters.
  for (const std::size_t length : {254u, 255u}) {
    // The length of the kept path without its file name. The 1 is the separator that start and
    // source both bring and that is written once.
    const std::size_t fixed = start.size() + source.size() - 1 - std::string("a.txt").size();
    // Leaves room for a name of some length and keeps the unsigned subtraction below from wrapping
    // round when the temporary folder has a long path.
    ASSERT_LT(fixed + 10, length);
    // Fills the path up to the wanted length. With fixed at 100 and length at 254 this makes 150
    // letters and ".txt", and 100 + 154 is 254.
    const std::string name = std::string(length - fixed - 4, 'n') + ".txt";
    Touch("src/data/" + name, "long");
    const String from = P("src/data/" + name);
    const auto copy = [&](bool stream, bool raise) {
      return stream ? TovFiles::StreamCopyFileKeepingPath(from, start, raise, TovEXISTS_MODE::OVERWRITE)
                    : TovFiles::CopyFileKeepingPath32(from, start, raise, TovEXISTS_MODE::OVERWRITE);
    };
    // The limit lies between the two lengths: 254 passes with the raise flag set, 255 does not.
    if (length >= 255) {
      for (const bool stream : {false, true})
        EXPECT_EQ(MessageOf<Exception>([&] { copy(stream, true); }), u"destination path to long");
      // The length is checked before anything is written, so the refused calls leave no file
      // behind.
      EXPECT_FALSE(Exists("backup" + FFolder.Path() + "/src/data/" + name));
      // Tried anyway without the flag: Linux takes the length.
      EXPECT_TRUE(copy(false, false));
      EXPECT_TRUE(copy(true, false));
    } else {
      EXPECT_TRUE(copy(false, true));
      EXPECT_TRUE(copy(true, true));
    }
    EXPECT_EQ(Content("backup" + FFolder.Path() + "/src/data/" + name), "long");
  }
}

// --- Trees ----------------------------------------------------------------------------------

TEST_F(TovFilesCopy, TreeCopy) {
  // The mask picks files, not folders: sub and deeper are searched although their names do not end
  // in .txt. Hidden files stay out of a copy, and an existing destination file is overwritten.
  Mkdir("src/sub/deeper");
  Touch("src/a.txt", "a");
  Touch("src/b.log", "b");
  Touch("src/.hidden.txt", "h");
  Touch("src/sub/c.txt", "c");
  Touch("src/sub/deeper/d.txt", "d");
  Mkdir("elsewhere");
  Touch("elsewhere/e.txt", "e");
  Link(Os("elsewhere"), "src/link");  // a link to a folder is not followed
  Mkdir("dst");
  Touch("dst/a.txt", "old");

  // Counts the files copied. Without subfolders only a.txt qualifies, as b.log misses the mask and
  // the third file is hidden.
  EXPECT_EQ(TovFiles::CopyFile32(P("src/*.txt"), P("dst/"), false), 1);
  EXPECT_EQ(Content("dst/a.txt"), "a");
  EXPECT_FALSE(Exists("dst/sub"));
  // Only the folder part of the destination counts; the name after the last slash is dropped. The
  // three are a.txt, c.txt and d.txt. Following the link would have made it four.
  EXPECT_EQ(TovFiles::CopyFile32(P("src/*.txt"), P("dst/ignored-name"), true), 3);
  EXPECT_EQ(Content("dst/sub/c.txt"), "c");
  EXPECT_EQ(Content("dst/sub/deeper/d.txt"), "d");
  EXPECT_FALSE(Exists("dst/b.log"));
  EXPECT_FALSE(Exists("dst/.hidden.txt"));
  EXPECT_FALSE(Exists("dst/link"));
  EXPECT_EQ(TovFiles::CopyFile32(P("missing/*.txt"), P("dst/"), true), 0);
}

// One file that cannot be moved does not stop the rest, and it is neither lost nor counted. A
// folder is removed only once it is empty, so src/sub stays with the blocked file in it.
TEST_F(TovFilesCopy, TreeMove) {
  Mkdir("src/sub");
  Touch("src/a.txt", "a");
  Touch("src/.h.txt", "h");
  Touch("src/ro.txt", "ro");
  MakeReadOnly("src/ro.txt");
  Touch("src/sub/blocked.txt", "mine");
  Touch("src/sub/c.txt", "c");
  Mkdir("dst/sub");
  Touch("dst/sub/blocked.txt", "theirs");
  MakeReadOnly("dst/sub/blocked.txt");

  // The four are a.txt, .h.txt, ro.txt and sub/c.txt; blocked.txt fails because its counterpart is
  // read-only.
  EXPECT_EQ(TovFiles::MoveFile32(P("src/*.txt"), P("dst/"), true, true, true), 4);
  EXPECT_EQ(Content("dst/a.txt"), "a");
  EXPECT_EQ(Content("dst/.h.txt"), "h");
  EXPECT_EQ(Content("dst/ro.txt"), "ro");
  // Moving a read-only file is possible and leaves it read-only at the new place.
  EXPECT_TRUE(ReadOnly("dst/ro.txt"));
  EXPECT_EQ(Content("dst/sub/c.txt"), "c");
  // The blocked file stays where it was, so does its folder; the one in the way is not touched.
  EXPECT_EQ(Content("src/sub/blocked.txt"), "mine");
  EXPECT_EQ(Content("dst/sub/blocked.txt"), "theirs");
  EXPECT_TRUE(ReadOnly("dst/sub/blocked.txt"));
  // The failed attempt must not have left changed attributes on the source.
  EXPECT_FALSE(ReadOnly("src/sub/blocked.txt"));
  EXPECT_TRUE(Exists("src/sub"));

  // Without IgnoreFileAttributes hidden files stay; emptied folders go.
  Mkdir("two/inner");
  Touch("two/inner/x.txt", "x");
  Touch("two/.y.txt", "y");
  // Only x.txt is moved. Its folder inner is empty then and goes, while the hidden file keeps
  // "two" alive.
  EXPECT_EQ(TovFiles::MoveFile32(P("two/*.txt"), P("out/"), true, false, true), 1);
  EXPECT_FALSE(Exists("two/inner"));
  EXPECT_TRUE(Exists("two/.y.txt"));
}

// The plain move never replaces a file, while the unique forms look for the next free name. The
// calls build on one another, so their order matters.
TEST_F(TovFilesCopy, MoveOneFile) {
  Touch("a", "a");
  Touch("b", "b");
  EXPECT_FALSE(TovFiles::MoveFile32(P("a"), P("b")));
  EXPECT_EQ(Content("a"), "a");
  EXPECT_EQ(Content("b"), "b");
  EXPECT_TRUE(TovFiles::MoveFile32(P("a"), P("c")));
  EXPECT_FALSE(Exists("a"));
  EXPECT_EQ(Content("c"), "a");
  EXPECT_FALSE(TovFiles::MoveFile32(P("missing"), P("d")));

  EXPECT_TRUE(TovFiles::CopyFileWithUniqueFileName(P("c"), P("b")));
  EXPECT_EQ(Content("b-2"), "a");
  // "b" and "b-2" are taken by now, so the number goes up to 3. Without an extension it is put at
  // the end of the name.
  EXPECT_TRUE(TovFiles::MoveFileWithUniqueFileName(P("c"), P("b")));
  EXPECT_EQ(Content("b-3"), "a");
  Touch("e", "e");
  EXPECT_EQ(TovFiles::MoveAndGetFileWithUniqueFileName(P("e"), P("b")), P("b-4"));
  // The source was moved away by the call above, so there is no name to report.
  EXPECT_EQ(TovFiles::MoveAndGetFileWithUniqueFileName(P("e"), P("b")), u"");
  EXPECT_EQ(Content("b"), "b");
}

// The form without a mode evades an existing file by taking a unique name. Unlike the tree move,
// it takes the read-only mark off the moved file.
TEST_F(TovFilesCopy, ForceMove) {
  Touch("a", "a");
  MakeReadOnly("a");
  Touch("b", "b");
  EXPECT_TRUE(TovFiles::ForceMoveFile32(P("a"), P("b")));
  EXPECT_EQ(Content("b-2"), "a");
  EXPECT_FALSE(ReadOnly("b-2"));
  EXPECT_EQ(Content("b"), "b");
  EXPECT_FALSE(TovFiles::ForceMoveFile32(P("a"), P("b")));
}

// An empty result does not have to mean failure: with IF_SAME_DO_NOTHING and equal contents
// nothing is moved and the source stays. The same mode treats a different file unlike CopyFile32
// does: it goes to a-2.txt instead of replacing the old one.
TEST_F(TovFilesCopy, ForceMoveByMode) {
  struct Case {
    TovEXISTS_MODE mode;
    Before before;
    const char* result;       // the destination used, relative; "" for none
    bool sourceStays;
    const char* destination;  // dst/a.txt afterwards
  };
  using M = TovEXISTS_MODE;
  const Case cases[] = {
      {M::IF_SAME_DO_NOTHING, Before::Identical, "", true, "new"},
      {M::IF_SAME_DO_NOTHING, Before::Different, "dst/a-2.txt", false, "old"},
      {M::IF_SAME_DO_NOTHING, Before::Missing, "dst/a.txt", false, "new"},
      {M::OVERWRITE, Before::Different, "dst/a.txt", false, "new"},
      {M::OVERWRITE, Before::Missing, "dst/a.txt", false, "new"},
      {M::UNIQE_FILENAME, Before::Identical, "dst/a-2.txt", false, "new"},
      {M::UNIQE_FILENAME, Before::Different, "dst/a-2.txt", false, "old"},
      {M::IF_NOT_SAME_USE_UNIQUE_FILE_NAME, Before::Identical, "dst/a.txt", false, "new"},
      {M::IF_NOT_SAME_USE_UNIQUE_FILE_NAME, Before::Different, "dst/a-2.txt", false, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ModeName(c.mode)) + ", " + BeforeName(c.before));
    sfs::remove_all(Os("src"));
    sfs::remove_all(Os("dst"));
    Prepare(c.before);
    // A date of its own in the past shows whether the move carries the time along or stamps a new
    // one.
    ov::test::SetWriteTime(Os("src/a.txt"), Utc(2019, 2, 3, 4, 5, 6));
    const String used = TovFiles::ForceMoveFile32(P("src/a.txt"), P("dst/a.txt"), c.mode);
    EXPECT_EQ(used, *c.result ? P(c.result) : String());
    EXPECT_EQ(Exists("src/a.txt"), c.sourceStays);
    EXPECT_EQ(Content("dst/a.txt"), c.destination);
    // Rows with equal contents are left out, since the file at the result may then be the one that
    // stood there before, with its own date.
    if (*c.result && !c.sourceStays && c.before != Before::Identical) {
      EXPECT_EQ(ov::test::Ms(Utc(2019, 2, 3, 4, 5, 6)), ov::test::WriteTimeOf(Os(c.result)));
    }
  }
}

// A destination that cannot be replaced must cost neither file: the source is still in place, and
// the result names no destination. A missing source is different, as it raises an exception about
// the file time.
TEST_F(TovFilesCopy, ForceMoveThatCannotOverwrite) {
  Prepare(Before::Different);
  MakeReadOnly("dst/a.txt");
  EXPECT_EQ(TovFiles::ForceMoveFile32(P("src/a.txt"), P("dst/a.txt"), TovEXISTS_MODE::OVERWRITE), u"");
  EXPECT_EQ(Content("src/a.txt"), "new");
  EXPECT_EQ(Content("dst/a.txt"), "old");
  Mkdir("dst/folder");
  EXPECT_EQ(TovFiles::ForceMoveFile32(P("src/a.txt"), P("dst/folder"), TovEXISTS_MODE::OVERWRITE), u"");
  EXPECT_EQ(Content("src/a.txt"), "new");
  EXPECT_EQ(MessageOf<Exception>([&] {
              TovFiles::ForceMoveFile32(P("src/none"), P("dst/b"), TovEXISTS_MODE::UNIQE_FILENAME);
            }),
            u"FileTime Convert Error");
}

// --- Mirror -----------------------------------------------------------------------------------

class TovFilesSync : public TovFilesCopy {
 protected:
  void SetUp() override {
    // Five files match *.txt, one in each folder, and the counts below start from that number.
    // b.log is there to be passed over.
    Mkdir("src/sub/deeper");
    Mkdir("src/skip/inner");
    Touch("src/a.txt", "a");
    Touch("src/b.log", "b");
    Touch("src/sub/c.txt", "c");
    Touch("src/sub/deeper/d.txt", "d");
    Touch("src/skip/s.txt", "s");
    Touch("src/skip/inner/i.txt", "i");
  }
  // Mirrors with subfolders included; the tests vary only overwriting, exclusions and raising. The
  // destination carries no trailing separator.
  int Sync(bool overWrite, TStrings* exclusions = nullptr, bool raise = false) {
    return TovFiles::SyncCopyFile32(P("src/*.txt"), P("dst"), true, overWrite, raise, exclusions);
  }
};

// The result counts copies. A second run right after the first finds nothing to do, while
// overWrite copies the five files again regardless.
TEST_F(TovFilesSync, CopiesThenOnlyWhatChanged) {
  EXPECT_EQ(Sync(false), 5);
  EXPECT_EQ(Content("dst/sub/deeper/d.txt"), "d");
  EXPECT_FALSE(Exists("dst/b.log"));
  EXPECT_EQ(Sync(false), 0);
  EXPECT_EQ(Sync(true), 5);
  Touch("src/a.txt", "changed");
  // Content, size and date now all differ from the mirrored file, so exactly this one has to be
  // copied again.
  ov::test::SetWriteTime(Os("src/a.txt"), Utc(2030, 1, 1));
  EXPECT_EQ(Sync(false), 1);
  EXPECT_EQ(Content("dst/a.txt"), "changed");
}

// What is gone from the source is also removed from the mirror, but only files that match the mask
// and are not read-only, and only folders that are empty afterwards.
TEST_F(TovFilesSync, MirrorsDeletions) {
  ASSERT_EQ(Sync(false), 5);
  Touch("dst/extra.txt", "x");
  Touch("dst/extra.log", "kept: does not match");
  Touch("dst/ro.txt", "kept: read-only");
  MakeReadOnly("dst/ro.txt");
  sfs::remove_all(Os("src/sub/deeper"));
  Mkdir("dst/sub/busy");
  Touch("dst/sub/busy/.hidden", "h");

  // Deletions are not counted: nothing new was copied, so the result is 0 although files were
  // removed.
  EXPECT_EQ(Sync(false), 0);
  EXPECT_FALSE(Exists("dst/extra.txt"));
  EXPECT_TRUE(Exists("dst/extra.log"));
  EXPECT_TRUE(Exists("dst/ro.txt"));
  EXPECT_FALSE(Exists("dst/sub/deeper"));     // emptied and removed
  EXPECT_TRUE(Exists("dst/sub/busy/.hidden"));  // not empty: stays
  EXPECT_EQ(Content("dst/sub/c.txt"), "c");
}

// A source that is missing, for instance because a drive is not mounted, must not be taken for an
// empty one. Otherwise the mirror would be wiped.
TEST_F(TovFilesSync, MissingSourceDeletesNothing) {
  ASSERT_EQ(Sync(false), 5);
  sfs::rename(Os("src"), Os("gone"));
  EXPECT_EQ(Sync(true), 0);
  EXPECT_EQ(Content("dst/a.txt"), "a");
  EXPECT_EQ(Content("dst/sub/deeper/d.txt"), "d");
  EXPECT_EQ(TovFiles::SyncCopyFile32(P("src/*.txt"), P("new"), true, true, false, nullptr), 0);
  EXPECT_FALSE(Exists("new"));
}

// An exclusion names one folder and does not extend to those below it: s.txt is left out,
// inner/i.txt is copied, and 5 becomes 4.
TEST_F(TovFilesSync, Exclusions) {
  TStringList exclusions;
  exclusions.Add(P("src/skip/"));
  EXPECT_EQ(Sync(false, &exclusions), 4);
  // The call turns the caller's own list into upper case. Whoever needs the original spelling
  // afterwards has to keep a copy.
  EXPECT_EQ(exclusions.Get(0), UpperCaseStr(P("src/skip/")));
  EXPECT_FALSE(Exists("dst/skip/s.txt"));
  EXPECT_EQ(Content("dst/skip/inner/i.txt"), "i");  // only the listed folder itself
}

// By default a failed copy is skipped and shows only in the count, 4 instead of 5. With the raise
// flag it ends the run with a message that names both paths.
TEST_F(TovFilesSync, FailedCopyRaisesOnRequest) {
  ASSERT_EQ(Sync(false), 5);
  MakeReadOnly("dst/a.txt");
  EXPECT_EQ(Sync(true), 4);
  const String message = MessageOf<Exception>([&] { Sync(true, nullptr, true); });
  EXPECT_EQ(message.substr(0, 10), u"copy file ");
  EXPECT_NE(message.find(P("src/a.txt") + u" to " + P("dst/a.txt") + u" failed ("), String::npos)
      << ov::StringToUtf8(message);
}

// --- Deleting -----------------------------------------------------------------------------------

class TovFilesDelete : public TovFilesCopy {
 protected:
  static inline const ov::platform::WallTime kNow = Utc(2026, 3, 10, 10);
  // With the clock standing still, ages are exact and a slow run cannot push the file of 59
  // minutes over the limit of 60.
  ov::platform::ScopedFakeClock FClock{kNow};
};

// Programs, here .EXE and .dll in either case, are spared when the last argument is true, and
// hidden files stay in both runs. Folders are not removed even when nothing is left in them.
TEST_F(TovFilesDelete, ByAgeAndType) {
  Mkdir("d/sub");
  for (const char* name : {"d/old.txt", "d/new.txt", "d/TOOL.EXE", "d/lib.dll", "d/.hidden", "d/sub/old.txt"}) {
    Touch(name);
    ov::test::SetWriteTime(Os(name), kNow - 2h);
  }
  ov::test::SetWriteTime(Os("d/new.txt"), kNow - 59min);
  MakeReadOnly("d/old.txt");

  // Of the files two hours old only old.txt qualifies: the others are programs, hidden or in the
  // subfolder.
  EXPECT_EQ(TovFiles::DeleteFile32(P("d/*.*"), 60, false, true), 1);
  EXPECT_FALSE(Exists("d/old.txt"));  // read-only or not
  EXPECT_TRUE(Exists("d/new.txt"));
  EXPECT_TRUE(Exists("d/TOOL.EXE"));
  EXPECT_TRUE(Exists("d/lib.dll"));
  EXPECT_TRUE(Exists("d/.hidden"));
  EXPECT_TRUE(Exists("d/sub/old.txt"));
  // Zero minutes lifts the age limit, subfolders are included and programs no longer spared. That
  // makes four: new.txt, TOOL.EXE, lib.dll and sub/old.txt.
  EXPECT_EQ(TovFiles::DeleteFile32(P("d/*.*"), 0, true, false), 4);
  EXPECT_TRUE(Exists("d/.hidden"));
  EXPECT_TRUE(Exists("d/sub"));
}

// Success means that the name is gone afterwards, so a file that never existed counts as deleted.
// For a link only the link goes.
TEST_F(TovFilesDelete, ForceDeleteFile) {
  Touch("ro", "x");
  MakeReadOnly("ro");
  EXPECT_TRUE(TovFiles::ForceDeleteFile(P("ro")));
  EXPECT_FALSE(Exists("ro"));
  EXPECT_TRUE(TovFiles::ForceDeleteFile(P("never-there")));
  Touch("target", "t");
  Link(Os("target"), "link");
  EXPECT_TRUE(TovFiles::ForceDeleteFile(P("link")));
  EXPECT_FALSE(Exists("link"));
  EXPECT_EQ(Content("target"), "t");
}

// There is no recycle bin to move to here. The call has to report that and must not fall back on
// deleting.
TEST_F(TovFilesDelete, RecycleBinIsNotThere) {
  Touch("f", "x");
  EXPECT_FALSE(TovFiles::MoveFileToRecycleBin(P("f")));
  EXPECT_EQ(Content("f"), "x");
}

TEST_F(TovFilesDelete, WipeFile) {
  // A hard link shows what becomes of the data once the name is gone.
  Touch("w", std::string(200000, 's'));
  // Both names lead to the same data, so the witness still shows the file after its first name has
  // been removed.
  ASSERT_EQ(link(Os("w").c_str(), Os("witness").c_str()), 0);
  EXPECT_TRUE(TovFiles::WipeFile(P("w"), 9, 3));
  EXPECT_FALSE(Exists("w"));
  EXPECT_EQ(Content("witness"), "");
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& e : sfs::directory_iterator(FFolder.Path())) ++left;
  // This also proves that the witness itself still exists, which its empty content alone would not
  // show.
  EXPECT_EQ(left, 1u);  // the renamed file went too

  Touch("empty", "");
  EXPECT_TRUE(TovFiles::WipeFile(P("empty"), 0, 0));
  EXPECT_FALSE(Exists("empty"));
  EXPECT_FALSE(TovFiles::WipeFile(P("missing"), 1, 1));

  Touch("ro", "secret");
  MakeReadOnly("ro");
  // Unlike ForceDeleteFile, wiping respects the read-only mark and leaves the file as it was.
  EXPECT_FALSE(TovFiles::WipeFile(P("ro"), 1, 1));
  EXPECT_EQ(Content("ro"), "secret");
  Touch("outside", "keep");
  Link(Os("outside"), "link");
  // Opening the link would overwrite the data of another file, so links are refused altogether.
  EXPECT_FALSE(TovFiles::WipeFile(P("link"), 1, 1));
  EXPECT_EQ(Content("outside"), "keep");
}

// Only files that match the mask are wiped; their folders stay. The folder may be given with or
// without a trailing separator, and a matching link must not lead to the file outside.
TEST_F(TovFilesDelete, SecureDeleteFiles) {
  Mkdir("s/sub");
  Touch("s/a.tmp", "a");
  Touch("s/b.txt", "b");
  Touch("s/sub/c.tmp", "c");
  Touch("outside.tmp", "keep");
  Link(Os("outside.tmp"), "s/link.tmp");
  TovFiles::SecureDeleteFiles(P("s"), u"*.tmp", false, 1, 0);
  EXPECT_FALSE(Exists("s/a.tmp"));
  EXPECT_TRUE(Exists("s/sub/c.tmp"));
  EXPECT_EQ(Content("outside.tmp"), "keep");
  TovFiles::SecureDeleteFiles(P("s/"), u"*.tmp", true, 1, 2);
  EXPECT_FALSE(Exists("s/sub/c.tmp"));
  EXPECT_TRUE(Exists("s/sub"));
  EXPECT_EQ(Content("s/b.txt"), "b");
  TovFiles::SecureDeleteFiles(u"", u"*.txt", true, 1, 0);
  TovFiles::SecureDeleteFiles(P("s"), u"", true, 1, 0);
  EXPECT_EQ(Content("s/b.txt"), "b");
}

}  // namespace
