/*
 * Checks the path texts, folder operations, file searches, locks and special folders of TovFiles
 * against a real file system. The fixture tests build a small tree with Mkdir and Touch, call one
 * function on it, and then look at the disk with std::filesystem or IsDir, so a wrong result and a
 * wrong effect are seen separately. Listings are compared as whole vectors, which makes their
 * order part of the contract. Tests that depend on environment variables set them through
 * ScopedEnv before the first call, because the functions take their answers from these variables.
 */
#include "base/system/ovFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/system/ovFilesTestSupport.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "support/ovScopedEnv.h"

namespace {

namespace stdfs = std::filesystem;

using ov::test::ScopedEnv;
using ov::test::TovFilesTest;

// --- Path texts ----------------------------------------------------------------

TEST(TovFilesPathText, CheckAndErasePathExt) {
  // CheckPathExt trims and then ends the text with a separator, adding one only if none is there;
  // ErasePathExt trims and takes one separator off. Text that is blank after trimming stays empty
  // in both, so an empty path never turns into the root "/".
  struct Case {
    String in, checked, erased;
  } cases[] = {
      {u"", u"", u""},
      {u" \t ", u"", u""},
      {u"  /data/in \r\n", u"/data/in/", u"/data/in"},
      {u"/data/in/", u"/data/in/", u"/data/in"},
      {u"/data/in//", u"/data/in//", u"/data/in/"},  // exactly one removed
      {u"C:\\data\\", u"C:\\data\\", u"C:\\data"},   // "\" is a separator too
      {u"/", u"/", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovFiles::CheckPathExt(c.in), c.checked) << ov::StringToUtf8(c.in);
    EXPECT_EQ(TovFiles::ErasePathExt(c.in), c.erased) << ov::StringToUtf8(c.in);
  }
}

// In every row the two parts join up to the input again. The cut lies behind the last "/" or "\",
// so "/a/b/" is all folder with an empty name, and "file.txt" is all name with an empty folder.
TEST(TovFilesPathText, FolderAndNameParts) {
  struct Case {
    String in, folder, name;
  } cases[] = {
      {u"/a/b/file.txt", u"/a/b/", u"file.txt"},
      {u"/a/b", u"/a/", u"b"},
      {u"/a/b/", u"/a/b/", u""},
      {u"a\\b\\c.txt", u"a\\b\\", u"c.txt"},
      {u"file.txt", u"", u"file.txt"},
      {u"C:file.txt", u"", u"C:file.txt"},  // ":" is an ordinary character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::FolderPart(c.in), c.folder);
    EXPECT_EQ(ov::NamePart(c.in), c.name);
  }
  // ToOSPath does two things at once: it turns "\" into "/" and the UTF-16 text into UTF-8, where
  // U+00E4 becomes the two bytes C3 A4.
  EXPECT_EQ(ov::ToOSPath(u"a\\b/c\u00E4"), "a/b/c\xC3\xA4");
}

// Whole folders are dropped from the right until the text fits; the name is never cut, so a result
// can be longer than maxLen. The Linux path has 29 characters: with 29 it stays, with 25 it
// shrinks to 23. In the Windows path keeping "john\" would give 26 characters, one too many for
// 25, so that folder goes too. The "/" behind the dots is used in both styles.
TEST(TovFilesPathText, ShortPath) {
  struct Case {
    String path;
    int maxLen;
    String expected;
  } cases[] = {
      {u"/home/john/Documents/file.txt", 25, u"/home/john/.../file.txt"},
      {u"C:\\Users\\john\\Documents\\file.txt", 25, u"C:\\Users\\.../file.txt"},
      {u"/home/john/Documents/file.txt", 29, u"/home/john/Documents/file.txt"},  // fits
      {u"/home/john/Documents/file.txt", 100, u"/home/john/Documents/file.txt"},
      {u"/a/a-very-long-file-name.txt", 10, u".../a-very-long-file-name.txt"},  // name alone too long
      {u"no-separator-at-all.txt", 5, u".../no-separator-at-all.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovFiles::ShortPath(c.path, c.maxLen), c.expected) << ov::StringToUtf8(c.path) << " " << c.maxLen;
  }
}

// --- Folders -------------------------------------------------------------------

TEST_F(TovFilesTest, CreatePathWalksTheFolderPartLevelByLevel) {
  // One call makes two levels, a and then a/b, while the file name behind them is left to the
  // caller.
  EXPECT_TRUE(TovFiles::CreatePath(P("a/b/file.txt"), true));
  EXPECT_TRUE(IsDir("a/b"));
  EXPECT_FALSE(stdfs::exists(Os("a/b/file.txt")));

  // The last part is taken for a file name.
  EXPECT_TRUE(TovFiles::CreatePath(P("c/d"), true));
  EXPECT_TRUE(IsDir("c"));
  EXPECT_FALSE(stdfs::exists(Os("c/d")));

  // An existing folder: true only when existence is checked first.
  EXPECT_TRUE(TovFiles::CreatePath(P("a/b/"), true));
  // Without the check the call goes straight to making a/b, and as the folder is there already,
  // that attempt fails and becomes the result.
  EXPECT_FALSE(TovFiles::CreatePath(P("a/b/"), false));

  // A stored Windows-style path creates real nested folders.
  EXPECT_TRUE(TovFiles::CreatePath(P("e\\f\\"), false));
  // A backslash is an ordinary character in Linux file names, so without the conversion a single
  // folder with backslashes in its name would appear here.
  EXPECT_TRUE(IsDir("e/f"));

  // Neither text has a folder part, so there is nothing to make, and the existence check does not
  // turn that into success.
  EXPECT_FALSE(TovFiles::CreatePath(u"no-separator", true));
  EXPECT_FALSE(TovFiles::CreatePath(u"", true));
}

// CreatePath does not undo its work. A false result therefore does not mean that the disk is
// unchanged: levels made before the failing one remain.
TEST_F(TovFilesTest, CreatePathReportsTheDeepestLevelAndKeepsWhatItMade) {
  Touch("blocker");
  // "blocker" is a file, so nothing can be made below it.
  EXPECT_FALSE(TovFiles::CreatePath(P("blocker/sub/"), false));
  // A name too long for the file system fails; the level before it stays.
  const std::string tooLong(300, 'n');
  // Usual Linux file systems take names of up to 255 bytes, so the 300 letters fail while "made"
  // in front of them is created.
  EXPECT_FALSE(TovFiles::CreatePath(P("made/" + tooLong + "/"), true));
  EXPECT_TRUE(IsDir("made"));
  // Only the deepest level decides: the existing levels above it fail to be
  // made, which does not matter.
  EXPECT_TRUE(TovFiles::CreatePath(P("ok/"), false));
}

// The text is cut behind its last separator before anything is tested, so the closing "/" decides
// which folder is meant: "nothing/" asks for that folder, "nothing" for the one that would contain
// it.
TEST_F(TovFilesTest, PathExistsTestsTheFolderPart) {
  Mkdir("sub");
  Touch("sub/file.txt");
  stdfs::create_directory_symlink(Os("sub"), Os("link"));
  EXPECT_TRUE(TovFiles::PathExists(P("sub/")));
  EXPECT_TRUE(TovFiles::PathExists(P("sub/missing.txt")));  // tests sub/
  EXPECT_TRUE(TovFiles::PathExists(P("nothing")));          // tests the fixture folder
  EXPECT_FALSE(TovFiles::PathExists(P("nothing/")));
  EXPECT_FALSE(TovFiles::PathExists(P("sub/file.txt/")));  // a file is no folder
  EXPECT_TRUE(TovFiles::PathExists(P("link/")));           // a link to a folder counts
  // Both texts have an empty folder part. That is answered with false and not taken for the
  // current directory.
  EXPECT_FALSE(TovFiles::PathExists(u""));
  EXPECT_FALSE(TovFiles::PathExists(u"relative-name"));
}

TEST_F(TovFilesTest, PathsWithAnEmbeddedNulNameNothing) {
  // The kernel would read only up to the NUL and act on another path.
  String path = P("cut");
  // The NUL is appended on its own because a literal holding it in the middle would end there when
  // read as a C string.
  path += u'\0';
  path += u"/more/";
  EXPECT_FALSE(TovFiles::CreatePath(path, false));
  EXPECT_FALSE(stdfs::exists(Os("cut")));
  // The folder now exists and is empty, so a path cut short at the NUL would be found by
  // PathExists and removed by DeletePath. Both have to refuse the text before it reaches a system
  // call.
  Mkdir("cut");
  EXPECT_FALSE(TovFiles::PathExists(path));
  EXPECT_FALSE(TovFiles::DeletePath(path, false));
  EXPECT_TRUE(IsDir("cut"));
}

// The second argument extends the deletion to the subfolders. Without it t is refused because a
// and c are inside. With it the folders have to go from the bottom up, t/a/b before t/a before t,
// since a folder can be removed only once it is empty.
TEST_F(TovFilesTest, DeletePathRemovesOnlyEmptyFolders) {
  Mkdir("t/a/b");
  Mkdir("t/c");
  EXPECT_FALSE(TovFiles::DeletePath(P("t/"), false));  // not empty
  EXPECT_TRUE(IsDir("t"));
  EXPECT_TRUE(TovFiles::DeletePath(P("t/c/x.txt"), false));  // the folder part t/c/
  EXPECT_FALSE(IsDir("t/c"));

  EXPECT_TRUE(TovFiles::DeletePath(P("t/"), true));
  EXPECT_FALSE(stdfs::exists(Os("t")));
}

// keep.txt holds t/a in place and t/a holds t, which makes the result false. That does not spare
// the other folders: t/a/b and t/d are removed all the same, so a failed call can leave a
// thinned-out tree.
TEST_F(TovFilesTest, DeletePathNeverDeletesFiles) {
  Mkdir("t/a/b");
  Mkdir("t/d");
  Touch("t/a/keep.txt");
  EXPECT_FALSE(TovFiles::DeletePath(P("t/"), true));
  EXPECT_TRUE(stdfs::exists(Os("t/a/keep.txt")));
  EXPECT_FALSE(IsDir("t/a/b"));  // what could go, went
  EXPECT_FALSE(IsDir("t/d"));
}

// The folder outside/inner is empty and would qualify for removal, so a descent through the link
// would show here as a lost folder.
TEST_F(TovFilesTest, DeletePathLeavesTheTargetOfALinkAlone) {
  Mkdir("t");
  Mkdir("outside/inner");
  stdfs::create_directory_symlink(Os("outside"), Os("t/link"));
  EXPECT_FALSE(TovFiles::DeletePath(P("t/"), true));  // the link is an entry, t stays
  EXPECT_TRUE(IsDir("outside/inner"));
}

// Each folder is followed at once by its own subtree, and siblings come in name order although r/b
// was made first. Hidden folders and files are left out. The third argument puts the start folder
// itself at the head, the fourth turns on the descent.
TEST_F(TovFilesTest, GetPathListIsDepthFirstAndSkipsKnownFolders) {
  Mkdir("r/b/b1");
  Mkdir("r/a/a2");
  Mkdir("r/a/a1/deep");
  Mkdir("r/.hidden");
  Touch("r/file.txt");
  TStringList list;
  EXPECT_TRUE(TovFiles::GetPathList(P("r/*.*"), list, true, true));
  const std::vector<String> expected = {P("r/"),      P("r/a/"), P("r/a/a1/"), P("r/a/a1/deep/"),
                                        P("r/a/a2/"), P("r/b/"), P("r/b/b1/")};
  EXPECT_EQ(Items(list), expected);

  // Everything is known already: nothing is added the second time.
  EXPECT_TRUE(TovFiles::GetPathList(P("r/"), list, false, true));
  EXPECT_EQ(Items(list), expected);

  TStringList flat;
  EXPECT_TRUE(TovFiles::GetPathList(P("r/"), flat, false, false));
  EXPECT_EQ(Items(flat), (std::vector<String>{P("r/a/"), P("r/b/")}));
}

// The two folders differ only in case. A test for known folders that ignored case would take the
// second for the first and drop it.
TEST_F(TovFilesTest, GetPathListTellsFoldersApartByCase) {
  Mkdir("r/Data");
  Mkdir("r/data/inner");
  TStringList list;
  TovFiles::GetPathList(P("r/"), list, false, true);
  EXPECT_EQ(Items(list), (std::vector<String>{P("r/Data/"), P("r/data/"), P("r/data/inner/")}));
}

TEST_F(TovFilesTest, ListingsDoNotFollowLinksToFolders) {
  Mkdir("r/sub");
  // A link back to an ancestor would make every listing endless.
  stdfs::create_directory_symlink(Os("r"), Os("r/sub/loop"));
  // This link makes no loop, but following it would list r/sub a second time under the name alias.
  stdfs::create_directory_symlink(Os("r/sub"), Os("r/alias"));

  TStringList pathList;
  TovFiles::GetPathList(P("r/"), pathList, false, true);
  EXPECT_EQ(Items(pathList), (std::vector<String>{P("r/sub/")}));

  TStringList subDirs;
  EXPECT_TRUE(TovFiles::GetSubDirs(P("r/"), subDirs, nullptr, true, false));
  EXPECT_EQ(Items(subDirs), (std::vector<String>{P("r/sub/")}));

  TStringList names;
  TovFiles::GetFlatPathList(P("r"), names);
  EXPECT_EQ(Items(names), (std::vector<String>{u"sub"}));
}

// Names are added behind what the list already holds, without path or separator. The path is taken
// whole, so "r" needs no closing "/".
TEST_F(TovFilesTest, GetFlatPathListGivesBareNames) {
  Mkdir("r/beta");
  Mkdir("r/Alpha");
  Mkdir("r/gamma.d");
  Touch("r/file");
  TStringList names;
  names.Add(u"kept");
  EXPECT_TRUE(TovFiles::GetFlatPathList(P("r"), names));
  EXPECT_EQ(Items(names), (std::vector<String>{u"kept", u"Alpha", u"beta", u"gamma.d"}));
  TStringList none;
  // A missing folder is reported like an empty one, with true and no names, so this result cannot
  // serve as an existence test.
  EXPECT_TRUE(TovFiles::GetFlatPathList(P("missing"), none));
  EXPECT_EQ(none.Count(), 0);
}

// The order differs from GetPathList: first the folders of one level, then the subtree of each, so
// r/b/ stands before r/a/a1/. The last argument adds the search path itself.
TEST_F(TovFilesTest, GetSubDirsListsALevelThenTheSubtrees) {
  Mkdir("r/a/a1");
  Mkdir("r/b/b1");
  TStringList list;
  EXPECT_TRUE(TovFiles::GetSubDirs(P("r/"), list, nullptr, true, true));
  EXPECT_EQ(Items(list), (std::vector<String>{P("r/"), P("r/a/"), P("r/b/"), P("r/a/a1/"), P("r/b/b1/")}));
}

TEST_F(TovFilesTest, GetSubDirsSkipsIgnoredPaths) {
  Mkdir("r/keep/x");
  Mkdir("r/SKIP/y");
  TStringList ignore;
  // An entry need not be the whole path: "/skip/" already matches a longer path that contains
  // r/SKIP/, and y below it does not appear either.
  ignore.Add(u"/skip/");  // case is ignored
  TStringList list;
  EXPECT_TRUE(TovFiles::GetSubDirs(P("r/"), list, &ignore, true, false));
  EXPECT_EQ(Items(list), (std::vector<String>{P("r/keep/"), P("r/keep/x/")}));

  // An ignored search path adds nothing, not even itself.
  TStringList none;
  EXPECT_FALSE(TovFiles::GetSubDirs(P("r/SKIP/"), none, &ignore, true, true));
  EXPECT_EQ(none.Count(), 0);

  // Earlier entries count for the result.
  Mkdir("empty");
  TStringList earlier;
  // False stands for a list that is still empty at the end and not for an error, since the folder
  // exists.
  EXPECT_FALSE(TovFiles::GetSubDirs(P("empty/"), earlier, nullptr, true, false));
  earlier.Add(u"before");
  EXPECT_TRUE(TovFiles::GetSubDirs(P("empty/"), earlier, nullptr, true, false));
}

// True needs an existing folder without a single entry, and a hidden file already counts as one.
// As a missing path, a file and "/" give false too, a caller cannot conclude from false that the
// folder has content.
TEST_F(TovFilesTest, DirectoryIsEmpty) {
  Mkdir("empty");
  Mkdir("withfile");
  Touch("withfile/a");
  Mkdir("withhidden");
  Touch("withhidden/.h");
  Mkdir("withfolder/sub");
  EXPECT_TRUE(TovFiles::DirectoryIsEmpty(P("empty")));
  EXPECT_TRUE(TovFiles::DirectoryIsEmpty(P("empty/")));
  EXPECT_FALSE(TovFiles::DirectoryIsEmpty(P("withfile")));
  EXPECT_FALSE(TovFiles::DirectoryIsEmpty(P("withhidden")));
  EXPECT_FALSE(TovFiles::DirectoryIsEmpty(P("withfolder")));
  EXPECT_FALSE(TovFiles::DirectoryIsEmpty(P("missing")));
  EXPECT_FALSE(TovFiles::DirectoryIsEmpty(P("withfile/a")));
  EXPECT_FALSE(TovFiles::DirectoryIsEmpty(u"/"));
}

TEST_F(TovFilesTest, DeleteDirectoryIsEmpty) {
  Mkdir("empty");
  Mkdir("full");
  Touch("full/a");
  // The target is empty, so being full cannot be the reason why the call through the link is
  // refused.
  Mkdir("target");
  stdfs::create_directory_symlink(Os("target"), Os("link"));
  EXPECT_TRUE(TovFiles::DeleteDirectoryIsEmpty(P("empty")));
  EXPECT_FALSE(stdfs::exists(Os("empty")));
  EXPECT_FALSE(TovFiles::DeleteDirectoryIsEmpty(P("full")));
  EXPECT_FALSE(TovFiles::DeleteDirectoryIsEmpty(P("link")));  // a link is not removed
  EXPECT_TRUE(IsDir("target"));
  EXPECT_FALSE(TovFiles::DeleteDirectoryIsEmpty(P("missing")));
}

// --- Files -----------------------------------------------------------------------

TEST_F(TovFilesTest, FileExistsFindsVisibleRegularFilesOnly) {
  Touch("a.txt");
  Touch("readme");
  Touch(".hidden.txt");
  Mkdir("folder.txt");
  // A named pipe is no regular file, even with a matching name. Opening one for reading can block
  // until a writer comes, so it has to be judged by its type.
  ASSERT_EQ(mkfifo(Os("pipe.txt").c_str(), 0600), 0);
  stdfs::create_symlink(Os("a.txt"), Os("link-to-file"));
  // Links are judged by what they lead to: link-to-file ends at a regular file and is found, while
  // this one ends nowhere and is not.
  stdfs::create_symlink(Os("gone"), Os("dangling"));
  struct Case {
    std::string rel;
    bool expected;
  } cases[] = {
      {"a.txt", true},       {"A.TXT", false},    {"missing", false},     {".hidden.txt", false},
      {"folder.txt", false}, {"pipe.txt", false}, {"link-to-file", true}, {"dangling", false},
      {"*.txt", true},       {"*.pdf", false},    {"?.txt", true},        {"??.txt", false},
      {"read*", true},       {"readme.*", true},  {"*.*", true},          {"folder.txt/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TovFiles::FileExists(P(c.rel)), c.expected) << c.rel;
}

TEST_F(TovFilesTest, FindEntriesAppliesTheAttributeFilter) {
  Touch("f");
  Touch(".h");
  Mkdir("d");
  Mkdir(".hd");
  ASSERT_EQ(mkfifo(Os("p").c_str(), 0600), 0);
  // The names are collected in the order in which FindEntries gives them and are not sorted here,
  // so the comparisons below also fix that order.
  auto names = [&](std::uint32_t filter) {
    std::vector<String> out;
    for (const auto& e : ov::FindEntries(P("*"), filter)) out.push_back(e.Name);
    return out;
  };
  // The filter widens the result and does not select one kind: the plain file f comes with each
  // filter used here. The folder .hd needs more than faDirectory because it is hidden as well, and
  // the pipe shows up only with faAnyFile.
  EXPECT_EQ(names(ov::faArchive), (std::vector<String>{u"f"}));
  EXPECT_EQ(names(ov::faDirectory), (std::vector<String>{u"d", u"f"}));
  EXPECT_EQ(names(ov::faReadOnly | ov::faHidden | ov::faArchive), (std::vector<String>{u".h", u"f"}));
  EXPECT_EQ(names(ov::faAnyFile), (std::vector<String>{u".h", u".hd", u"d", u"f", u"p"}));
}

TEST_F(TovFilesTest, FileIsInUse) {
  Touch("free.txt");
  Touch("locked.txt");
  Touch("readonly.txt");
  chmod(Os("readonly.txt").c_str(), 0444);
  EXPECT_FALSE(TovFiles::FileIsInUse(P("missing.txt")));
  EXPECT_FALSE(TovFiles::FileIsInUse(P("free.txt")));
  // "In use" means that the file cannot be taken for writing. A read-only file therefore counts
  // although nobody holds it, while a missing one does not.
  EXPECT_TRUE(TovFiles::FileIsInUse(P("readonly.txt")));

  // The caller owns the returned handle until ReleaseFileLock. The second attempt below is refused
  // within the same process, which fcntl record locks alone would not do, since they never
  // conflict inside one process.
  const NativeUInt lock = TovFiles::CreateFileLock(P("locked.txt"));
  ASSERT_NE(lock, ov::kInvalidFileLock);
  EXPECT_TRUE(TovFiles::FileIsInUse(P("locked.txt")));
  EXPECT_EQ(TovFiles::CreateFileLock(P("locked.txt")), ov::kInvalidFileLock);  // no second holder
  EXPECT_TRUE(TovFiles::ReleaseFileLock(lock));
  EXPECT_FALSE(TovFiles::FileIsInUse(P("locked.txt")));
  EXPECT_FALSE(TovFiles::ReleaseFileLock(lock));  // already closed
}

TEST_F(TovFilesTest, CreateFileLockNeverCreatesTheFile) {
  // Failure is told by kInvalidFileLock. That value may be handed on to ReleaseFileLock, which
  // answers false.
  EXPECT_EQ(TovFiles::CreateFileLock(P("missing.txt")), ov::kInvalidFileLock);
  EXPECT_FALSE(stdfs::exists(Os("missing.txt")));
  EXPECT_FALSE(TovFiles::ReleaseFileLock(ov::kInvalidFileLock));
}

TEST_F(TovFilesTest, GetShortDOSPath) {
  Touch("a long name.txt");
  // There is no short form to look up here, so an existing path comes back unchanged, blanks
  // included. Only a path that does not exist raises.
  EXPECT_EQ(TovFiles::GetShortDOSPath(P("a long name.txt")), P("a long name.txt"));
  try {
    TovFiles::GetShortDOSPath(P("missing"));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"unable to determine short path name from " + P("missing"));
  }
}

TEST_F(TovFilesTest, GetFreeDiskSpace) {
  // The blanks around the path must be trimmed first, or the text would name no existing folder.
  // The second argument selects whole units of 1048576 bytes instead of bytes.
  const std::int64_t bytes = TovFiles::GetFreeDiskSpace(u"  " + P() + u" ", false);
  const std::int64_t mib = TovFiles::GetFreeDiskSpace(P(), true);
  ASSERT_GT(bytes, 0);
  // The space may change a little between the two calls.
  EXPECT_NEAR(static_cast<double>(mib), static_cast<double>(bytes / 1048576), 64.0);
  // Unknown space is -1, because 0 would mean a full disk.
  EXPECT_EQ(TovFiles::GetFreeDiskSpace(u"", false), -1);
  EXPECT_EQ(TovFiles::GetFreeDiskSpace(u"   ", true), -1);
  EXPECT_EQ(TovFiles::GetFreeDiskSpace(P("missing/"), false), -1);
}

// --- System and user folders ----------------------------------------------------

TEST_F(TovFilesTest, GetTempPathFollowsTmpdir) {
  {
    // TMPDIR is given here without a closing "/", which GetTempPath adds. The braces end this
    // setting before the next block works with the variable unset.
    ScopedEnv tmp("TMPDIR", Os("tmp"));
    EXPECT_EQ(TovFiles::GetTempPath(), P("tmp/"));
  }
  {
    ScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(TovFiles::GetTempPath(), u"/tmp/");
  }
  EXPECT_EQ(TovFiles::GetWinPath(false), u"/");
  EXPECT_EQ(TovFiles::GetWinPath(true), u"/");
}

TEST_F(TovFilesTest, SpecialFoldersComeFromTheXdgSettings) {
  Mkdir("home/.config");
  ScopedEnv home("HOME", Os("home"));
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  // The XDG rules accept absolute paths only, so this value counts as not set and id 32 falls back
  // to .cache below home.
  ScopedEnv cache("XDG_CACHE_HOME", "relative/is/ignored");
  ScopedEnv music("XDG_MUSIC_DIR", Os("music-from-env"));
  // The last assignment of a name wins, so id 5 expects Doks and not Dokumente, and $HOME is
  // replaced by the value set above. The music folder is missing from this file and comes from the
  // environment instead.
  Touch("home/.config/user-dirs.dirs",
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Doks\"\n"
        "XDG_PICTURES_DIR=\"/srv/bilder\"\n");
  // Different ids may lead to one folder, as 0 and 16 do. An id without a folder gives an empty
  // text and no exception, whether it is negative, too large or merely has no counterpart, such as
  // 37.
  struct Case {
    int id;
    String expected;
  } cases[] = {
      {0, P("home/Schreibtisch")},
      {16, P("home/Schreibtisch")},
      {5, P("home/Doks")},
      {39, u"/srv/bilder"},
      {13, P("music-from-env")},
      {14, P("home")},  // not configured: home
      {26, P("home/.config")},
      {28, P("home/.local/share")},
      {32, P("home/.cache")},
      {35, u"/var/lib"},
      {40, P("home")},
      {37, u""},
      {-1, u""},
      {9999, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(TovFiles::GetSpecialFolder(c.id), c.expected) << c.id;

  // The user's temporary folder is Temp/ below the folder of id 28, so it moves along when
  // XDG_DATA_HOME is set below.
  EXPECT_EQ(TovFiles::GetUserTempPath(), P("home/.local/share/Temp/"));
  // This is the second object for the same variable. Locals are destroyed in reverse order, so
  // this setting ends before the earlier one does.
  ScopedEnv dataSet("XDG_DATA_HOME", Os("data"));
  EXPECT_EQ(TovFiles::GetSpecialFolder(28), P("data"));
  EXPECT_EQ(TovFiles::GetUserTempPath(), P("data/Temp/"));
}

TEST_F(TovFilesTest, DesktopDefaultsBelowHome) {
  ScopedEnv home("HOME", Os("home"));
  // Neither a configured entry nor the environment names a desktop here, so the built-in default
  // applies. It is a folder below home, while id 14 in the test above falls back to home itself.
  ScopedEnv config("XDG_CONFIG_HOME", Os("no-config"));
  ScopedEnv desktop("XDG_DESKTOP_DIR", std::nullopt);
  EXPECT_EQ(TovFiles::GetSpecialFolder(0), P("home/Desktop"));
}

}  // namespace
