// Tree deletion: the backup first, then every row in one transaction; a
// missing node creates and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/system/ovDateTime.h"
#include "transfer/ovTransferFixture.h"

namespace {

using ov::test::Child;
using ov::test::TransferTest;
using ov::test::U8;
using ov::test::W;

template <typename Tag>
using TreeDeletion = TransferTest<Tag>;
TYPED_TEST_SUITE(TreeDeletion, ov::test::BothEngines, ov::test::EngineNames);

std::vector<std::string> FilesIn(const std::string& Folder) {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(Folder)) return names;
  for (const auto& e : std::filesystem::directory_iterator(Folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TYPED_TEST(TreeDeletion, DeletesTheSubtreeAfterItsBackup) {
  auto& cm = *this->FCm;
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/D", u"V", Variant(1)));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/D/a/b", u"W", Variant(2)));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/D/c", u"X", Variant(3)));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Dx", u"Kept", Variant(4)));
  const std::int64_t rows = this->Count("1 = 1");
  ASSERT_NE(cm.GetParentTreeId(u"/orven/D/a/b", false, false), u"");  // cached

  ASSERT_TRUE(cm.DeleteConfigTree(u"/orven/D")) << U8(cm.Message());
  EXPECT_EQ(cm.Message(), u"");
  // Node, values and everything below: seven rows.
  EXPECT_EQ(this->Count("1 = 1"), rows - 7);
  EXPECT_EQ(this->Orphans(), 0);
  EXPECT_FALSE(cm.NodeExists(u"/orven/D", false));
  EXPECT_EQ(cm.GetParentTreeId(u"/orven/D/a/b", false, false), u"");
  EXPECT_EQ(this->Text(u"/orven/Dx", u"Kept"), u"4");

  const auto files = FilesIn(this->BackupFolder());
  ASSERT_EQ(files, std::vector<std::string>{"q9backup_orvenD.20240101120000000.xml"});
  // The backup brings the subtree back.
  ASSERT_TRUE(this->ImportFile(u"", W(this->BackupFolder() + "/" + files[0])));
  EXPECT_EQ(this->Text(u"/orven/D/a/b", u"W"), u"2");
  EXPECT_EQ(this->Count("1 = 1"), rows);

  // Two deletions of one key in one millisecond keep both backups.
  ASSERT_TRUE(cm.DeleteConfigTree(u"/orven/D"));
  EXPECT_EQ(FilesIn(this->BackupFolder()).size(), 2u);
  EXPECT_EQ(FilesIn(this->BackupFolder())[1], "q9backup_orvenD.20240101120000000.xml");
  EXPECT_EQ(FilesIn(this->BackupFolder())[0], "q9backup_orvenD.20240101120000000-2.xml");
}

TYPED_TEST(TreeDeletion, AMissingNodeGivesFalseAndCreatesNothing) {
  auto& cm = *this->FCm;
  const auto before = this->Dump();
  EXPECT_FALSE(cm.DeleteConfigTree(u"/orven/None/Deeper"));
  EXPECT_FALSE(cm.DeleteConfigTree(u"/"));
  EXPECT_FALSE(cm.DeleteNodeProperties(u"/orven/None/Deeper"));
  EXPECT_EQ(this->Dump(), before);
  EXPECT_TRUE(FilesIn(this->BackupFolder()).empty());
}

TYPED_TEST(TreeDeletion, AFailedBackupDeletesNothing) {
  auto& cm = *this->FCm;
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/F/a", u"V", Variant(1)));
  const auto before = this->Dump();
  // The backup folder is a file: no backup can be written there.
  std::filesystem::create_directories(this->BackupFolder() + "/..");
  std::filesystem::remove_all(this->BackupFolder());
  ov::test::WriteFileBytes(this->BackupFolder(), "in the way");
  EXPECT_FALSE(cm.DeleteConfigTree(u"/orven/F"));
  EXPECT_TRUE(cm.Message().starts_with(u"backup failed (file ")) << U8(cm.Message());
  EXPECT_FALSE(cm.DeleteNodeProperties(u"/orven/F/a"));
  EXPECT_TRUE(cm.Message().starts_with(u"backup failed!")) << U8(cm.Message());
  EXPECT_EQ(this->Dump(), before);
  cm.RaiseExceptions = true;
  EXPECT_THROW(cm.DeleteConfigTree(u"/orven/F"), Exception);
  cm.RaiseExceptions = false;
  // Without backups the deletion goes ahead.
  cm.BackupChanges = false;
  EXPECT_TRUE(cm.DeleteConfigTree(u"/orven/F"));
  EXPECT_FALSE(cm.NodeExists(u"/orven/F", false));
}

TYPED_TEST(TreeDeletion, DeleteNodePropertiesSparesTheChildNodes) {
  auto& cm = *this->FCm;
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/N", u"A", Variant(1)));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/N", u"B", Variant(2)));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/N/Child", u"C", Variant(3)));
  ASSERT_TRUE(cm.DeleteNodeProperties(u"/orven/N")) << U8(cm.Message());
  EXPECT_TRUE(cm.IsNodeEmpty(u"/orven/N"));
  EXPECT_EQ(this->Text(u"/orven/N/Child", u"C"), u"3");
  const auto files = FilesIn(this->BackupFolder());
  ASSERT_EQ(files, std::vector<std::string>{"q9backup.20240101120000000.xml"});
  pugi::xml_document doc;
  const pugi::xml_node content = Child(this->Load(doc, W(this->BackupFolder() + "/" + files[0])), "Content", "/orven/N");
  EXPECT_TRUE(Child(content, "Property", "A"));
  EXPECT_TRUE(Child(content, "Property", "B"));
  EXPECT_FALSE(Child(content, "Node", "Child"));
  ASSERT_TRUE(cm.DeleteNodeProperties(u"/orven/N"));
  EXPECT_EQ(FilesIn(this->BackupFolder()).size(), 2u);
}

}  // namespace
