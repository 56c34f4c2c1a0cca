// The modes of folders and files that hold private data: exact, whatever the
// umask, for whoever creates them; what exists keeps its own.
#include "platform/ovFileSystem.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "platform/ovDatabase.h"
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

// --- A run as root inside an installation of another user --------------------

// The owner folder for a scope.
class ScopedOwnerFolder {
 public:
  explicit ScopedOwnerFolder(const std::string& folder) { SetOwnerFolder(folder); }
  ~ScopedOwnerFolder() { SetOwnerFolder({}); }
  ScopedOwnerFolder(const ScopedOwnerFolder&) = delete;
  ScopedOwnerFolder& operator=(const ScopedOwnerFolder&) = delete;
};

// Owner and group of Path itself (a link not followed); -1s when it cannot be examined.
std::pair<long, long> OwnerOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {-1, -1};
  return {static_cast<long>(st.st_uid), static_cast<long>(st.st_gid)};
}

TEST(RootRuns, WhatRootMakesBelowTheOwnerFolderGoesToItsOwnerWithItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs only as root: it hands files to another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::pair<long, long> user{static_cast<long>(nobody->pw_uid), static_cast<long>(nobody->pw_gid)};
  ov::test::TempFolder temp;
  const std::string root = temp.File("root"), outside = temp.File("outside");
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::chown(root.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const ScopedUmask umask(0022);
  const ScopedOwnerFolder owner(root);

  ASSERT_TRUE(MakeFolders(root + "/log/batch", kPrivateFolderMode));
  ASSERT_TRUE(MakeFolder(root + "/temp"));
  ASSERT_TRUE(FileHandle::OpenForAppend(root + "/log/day.txt", kPrivateFileMode).IsOpen());
  ASSERT_TRUE(ReplaceFileContents(root + "/log/new.xml", "<x/>", kPrivateFileMode));
  ASSERT_TRUE(FileHandle::Open(root + "/temp/f", FileAccess::Write, FileLock::None, FileDisposition::CreateNew).IsOpen());
  int error = 0;
  const std::string numbered = CreateNumberedTempFile(root + "/temp/", "ov", error);
  ASSERT_FALSE(numbered.empty()) << error;
  // The SQLite driver's new database, and SQLite's own files beside it.
  DbSettings settings;
  settings.DataSource = root + "/log/config.db";
  settings.CreateDatabase = true;
  auto connection = DbConnection::Open(settings);
  connection->Exec("CREATE TABLE t (x integer)");
  const struct {
    std::string Path;
    unsigned Mode;
  } made[] = {
      {root + "/log", 0750},           {root + "/log/batch", 0750},       {root + "/temp", 0755},
      {root + "/log/day.txt", 0640},   {root + "/log/new.xml", 0640},     {root + "/temp/f", 0644},
      {numbered, 0644},                {root + "/log/config.db", 0640},   {root + "/log/config.db-wal", 0640},
      {root + "/log/config.db-shm", 0640},
  };
  for (const auto& m : made) {
    EXPECT_EQ(OwnerOf(m.Path), user) << m.Path;
    EXPECT_EQ(ModeOf(m.Path), m.Mode) << m.Path;
  }
  connection.reset();

  // Outside the folder nothing changes; nor does the target of a link.
  ASSERT_TRUE(MakeFolders(outside + "/log", kPrivateFolderMode));
  EXPECT_EQ(OwnerOf(outside + "/log"), std::make_pair(0L, 0L));
  temp.Write("outside/target", "");
  ASSERT_EQ(::symlink((outside + "/target").c_str(), (root + "/link").c_str()), 0);
  EXPECT_TRUE(HandToOwnerFolder(root + "/link"));
  EXPECT_EQ(OwnerOf(root + "/link"), user);
  EXPECT_EQ(OwnerOf(outside + "/target"), std::make_pair(0L, 0L));
  // A folder of root's own hands nothing to anybody.
  const ScopedOwnerFolder rootOwned(outside);
  ASSERT_TRUE(MakeFolder(outside + "/new"));
  EXPECT_EQ(OwnerOf(outside + "/new"), std::make_pair(0L, 0L));
}

}  // namespace
