// The modes of folders and files that hold private data: exact, whatever the
// umask, for whoever creates them; what exists keeps its own. Links planted
// where a file is made or appended to lead nowhere else, and what a run as
// root makes in another user's installation is that user's.
#include "platform/ovFileSystem.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/ovDatabase.h"
#include "platform/ovRootRun.h"
#include "support/ovChildProcess.h"
#include "support/ovTempFolder.h"

namespace {

using namespace ov::platform;

using ov::test::ModeOf;
using ov::test::ScopedUmask;

TEST(PrivateModes, NewFoldersAndFilesGetExactlyTheirModeWhateverTheUmask) {
  for (const unsigned mask : {0000u, 0022u, 0077u, 0777u}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    ov::test::TempFolder root;
    ASSERT_EQ(::chmod(root.Path().c_str(), 0700), 0);
    const ScopedUmask umask(mask);

    ASSERT_TRUE(MakeFolders(root.File("a/b/c"), kPrivateFolderMode));
    for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(ModeOf(root.File(folder)), 0750u) << folder;
    EXPECT_TRUE(MakeFolders(root.File("a/b/c/"), kPrivateFolderMode));  // there already: fine

    ASSERT_TRUE(FileHandle::OpenForAppend(root.File("a/day.txt"), kPrivateFileMode).IsOpen());
    EXPECT_EQ(ModeOf(root.File("a/day.txt")), 0640u);

    ASSERT_TRUE(ReplaceFileContents(root.File("a/new.xml"), "<x/>", kPrivateFileMode));
    EXPECT_EQ(ModeOf(root.File("a/new.xml")), 0640u);
    EXPECT_EQ(root.Read("a/new.xml"), "<x/>");
    ASSERT_TRUE(ReplaceFileContents(root.File("a/plain.txt"), "x"));
    EXPECT_EQ(ModeOf(root.File("a/plain.txt")), 0666u & ~mask);
  }
}

TEST(PrivateModes, WhatExistsKeepsItsMode) {
  ov::test::TempFolder root;
  const ScopedUmask umask(0);
  ASSERT_EQ(::mkdir(root.File("open").c_str(), 0755), 0);
  root.Write("open/day.txt", "old\n");
  root.Write("open/doc.xml", "old");
  ASSERT_EQ(::chmod(root.File("open/day.txt").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(root.File("open/doc.xml").c_str(), 0604), 0);

  EXPECT_TRUE(MakeFolders(root.File("open"), kPrivateFolderMode));
  EXPECT_EQ(ModeOf(root.File("open")), 0755u);
  FileHandle day = FileHandle::OpenForAppend(root.File("open/day.txt"), kPrivateFileMode);
  ASSERT_TRUE(day.IsOpen());
  EXPECT_EQ(day.Write("new\n", 4), 4u);
  ASSERT_TRUE(day.Close());
  EXPECT_EQ(ModeOf(root.File("open/day.txt")), 0644u);
  EXPECT_EQ(root.Read("open/day.txt"), "old\nnew\n");
  ASSERT_TRUE(ReplaceFileContents(root.File("open/doc.xml"), "new", kPrivateFileMode));
  EXPECT_EQ(ModeOf(root.File("open/doc.xml")), 0604u);
  // A file where a folder is wanted is no folder.
  EXPECT_FALSE(MakeFolders(root.File("open/day.txt"), kPrivateFolderMode));
}

// A link planted at a day file's name must not lead the appends to another
// file, whether that file exists or not.
TEST(PlantedLinks, AppendingRefusesALinkAtTheNameAndLeavesItsTargetAlone) {
  ov::test::TempFolder root;
  root.Write("target", "kept\n");
  const struct {
    const char* target;
    const char* contents;  // of the target afterwards; nullptr: still missing
  } cases[] = {{"target", "kept\n"}, {"missing", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::filesystem::remove(root.File("day.txt"));
    ASSERT_EQ(::symlink(root.File(c.target).c_str(), root.File("day.txt").c_str()), 0);
    FileHandle day = FileHandle::OpenForAppend(root.File("day.txt"), kPrivateFileMode);
    EXPECT_FALSE(day.IsOpen());
    EXPECT_EQ(day.Error(), ELOOP);
    if (c.contents) {
      EXPECT_EQ(root.Read(c.target), c.contents);
    } else {
      EXPECT_FALSE(root.Exists(c.target));
    }
  }
}

// --- A run as root inside an installation of another user --------------------

// Owner and group of Path itself (a link not followed); -1s when it cannot be examined.
std::pair<long, long> OwnerOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {-1, -1};
  return {static_cast<long>(st.st_uid), static_cast<long>(st.st_gid)};
}

// A run as root becomes the owner of the root folder first: what this unit
// (and the SQLite driver, and SQLite itself) then makes there is that user's
// with its mode, and a link planted there leads nowhere root alone may go.
TEST(RootRuns, WhatARunAsRootMakesBelowTheRootIsItsOwnersWithItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs only as root: it becomes another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::pair<long, long> user{static_cast<long>(nobody->pw_uid), static_cast<long>(nobody->pw_gid)};
  ov::test::TempFolder temp;
  ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);
  const std::string root = temp.File("root"), outside = temp.File("outside");
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::chown(root.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  temp.Write("outside", "root's only\n");
  ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/link").c_str()), 0);
  const ScopedUmask umask(0022);

  int code = -1;
  const std::string report = ov::test::RunForked(
      [&](std::string& out) {
        RootRun run;
        std::string error;
        if (!BecomeRootOwner(root, run, error) || !run.Switched) {
          out = "not switched: " + error;
          return 1;
        }
        int failed = 0;
        const auto check = [&](bool ok, const char* what) {
          if (!ok) out += std::string(failed++ ? ", " : "") + what;
        };
        check(MakeFolders(root + "/log/batch", kPrivateFolderMode), "MakeFolders");
        check(MakeFolder(root + "/temp"), "MakeFolder");
        check(FileHandle::OpenForAppend(root + "/log/day.txt", kPrivateFileMode).IsOpen(), "OpenForAppend");
        check(ReplaceFileContents(root + "/log/new.xml", "<x/>", kPrivateFileMode), "ReplaceFileContents");
        check(FileHandle::Open(root + "/temp/f", FileAccess::Write, FileLock::None, FileDisposition::CreateNew).IsOpen(),
              "Open");
        int numberedError = 0;
        const std::string numbered = CreateNumberedTempFile(root + "/temp/", "ov", numberedError);
        check(!numbered.empty() && OwnerOf(numbered) == user && ModeOf(numbered) == 0644, "CreateNumberedTempFile");
        // The SQLite driver's new database, and SQLite's own files beside it.
        DbSettings settings;
        settings.DataSource = root + "/log/config.db";
        settings.CreateDatabase = true;
        auto connection = DbConnection::Open(settings);
        connection->Exec("CREATE TABLE t (x integer)");
        const auto owned = [&](const char* file) { return OwnerOf(root + "/log/" + file) == user; };
        check(owned("config.db-wal") && owned("config.db-shm"), "SQLite's files");
        // The planted link reaches nothing of root's.
        check(!FileHandle::OpenForAppend(root + "/link", kPrivateFileMode).IsOpen(), "appended through the link");
        // A file written whole replaces the link itself.
        check(ReplaceFileContents(root + "/link", "replaced\n") && GetEntryInfo(root + "/link").Kind == EntryKind::File &&
                  !GetEntryInfo(root + "/link").IsLink,
              "ReplaceFileContents over the link");
        return failed;
      },
      code);
  EXPECT_EQ(code, 0) << report;
  const struct {
    std::string Path;
    unsigned Mode;
  } made[] = {
      {root + "/log", 0750},         {root + "/log/batch", 0750},     {root + "/temp", 0755},
      {root + "/log/day.txt", 0640}, {root + "/log/new.xml", 0640},   {root + "/temp/f", 0644},
      {root + "/log/config.db", 0640},
  };
  for (const auto& m : made) {
    EXPECT_EQ(OwnerOf(m.Path), user) << m.Path;
    EXPECT_EQ(ModeOf(m.Path), m.Mode) << m.Path;
  }
  EXPECT_EQ(temp.Read("outside"), "root's only\n");
  EXPECT_EQ(OwnerOf(outside), std::make_pair(0L, 0L));
  EXPECT_EQ(ModeOf(outside), 0600u);
}

}  // namespace
