// The modes of folders and files that hold private data: exact, whatever the
// umask, for whoever creates them; what exists keeps its own.
#include "platform/ovFileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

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

}  // namespace
