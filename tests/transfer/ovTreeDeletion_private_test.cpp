// The backups of tree deletions hold what the tree holds, password digests
// included: their folder and files are for the owner and group only,
// whatever the umask.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "transfer/ovTransferFixture.h"

namespace {

using ov::test::TransferTest;
using ov::test::U8;

template <typename Tag>
using TreeDeletionBackup = TransferTest<Tag>;
TYPED_TEST_SUITE(TreeDeletionBackup, ov::test::BothEngines, ov::test::EngineNames);

using ov::test::ModeOf;
using ov::test::ScopedUmask;

TYPED_TEST(TreeDeletionBackup, BackupFolderAndFilesAreForOwnerAndGroup) {
  auto& cm = *this->FCm;
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Permissions/Users/alice", u"Password", Variant(u"7331C302883979153DC")));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Permissions/Users/bob", u"Password", Variant(u"B7896EA213B4835DD77")));
  std::filesystem::remove_all(this->BackupFolder());
  bool tree = false, values = false;
  {
    const ScopedUmask umask(0);
    tree = cm.DeleteConfigTree(u"/orven/Permissions/Users/alice");
    values = cm.DeleteNodeProperties(u"/orven/Permissions/Users/bob");
  }
  ASSERT_TRUE(tree) << U8(cm.Message());
  ASSERT_TRUE(values) << U8(cm.Message());
  EXPECT_EQ(ModeOf(this->BackupFolder()), 0750u);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(this->BackupFolder())) {
    EXPECT_EQ(ModeOf(e.path().string()), 0640u) << e.path();
    ++files;
  }
  EXPECT_EQ(files, 2);
  // An export elsewhere keeps what the umask says.
  bool exported = false;
  {
    const ScopedUmask umask(0);
    exported = this->ExportPlain(u"/orven/Permissions", this->File("plain.xml"));
  }
  ASSERT_TRUE(exported) << U8(cm.Message());
  EXPECT_EQ(ModeOf(U8(this->File("plain.xml"))), 0666u);
}

}  // namespace
