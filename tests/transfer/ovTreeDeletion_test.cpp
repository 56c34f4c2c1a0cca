// Tree deletion: the backup first, then every row in one transaction; a
// missing node creates and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base/system/ovDateTime.h"
#include "base/system/ovFiles.h"
#include "support/ovScopedEnv.h"
#include "transfer/ovTransferFixture.h"

namespace {

using ov::test::Child;
using ov::test::ModeOf;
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

// "/t", segments of 40 "k" and one of "x" up to Length characters.
String KeyOfLength(std::size_t Length) {
  String key = u"/t";
  while (key.size() + 41 <= Length) key += u"/" + String(40, u'k');
  if (key.size() + 1 < Length) key += u'/';
  while (key.size() < Length) key += u'x';
  return key;
}

String Repeated(StringView Text, int Count) {
  String out;
  for (int i = 0; i < Count; ++i) out += Text;
  return out;
}

// Keys of every length, ASCII or not: each deletion's backup lands in the
// backup folder under a name of its own that fits the file system, for the
// owner and group only, and brings back what it held.
TYPED_TEST(TreeDeletion, BackupsOfKeysOfEveryLengthLandInTheBackupFolder) {
  const struct {
    const char* Name;
    String Key;
    bool Shortened;
  } cases[] = {
      {"short", u"/t/short", false},
      {"215 ASCII", KeyOfLength(215), false},
      {"231 ASCII", KeyOfLength(231), true},
      {"300 ASCII", KeyOfLength(300), true},
      {"120 umlauts", u"/t/" + Repeated(u"\u00FC", 120), true},
      // cut where a four-byte character would be split
      {"100 surrogate pairs", u"/tu/" + Repeated(u"\U0001F600", 100), true},
  };
  auto& cm = *this->FCm;
  const std::regex hashed(".*~[0-9A-F]{16}\\.20240101120000000\\.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(cm.SetConfigValue(c.Key, u"V", Variant(u"values")));
    ASSERT_TRUE(cm.SetConfigValue(c.Key + u"/below", u"W", Variant(u"tree")));
    std::filesystem::remove_all(this->BackupFolder());
    ASSERT_TRUE(cm.DeleteNodeProperties(c.Key)) << U8(cm.Message());
    ASSERT_TRUE(cm.DeleteConfigTree(c.Key)) << U8(cm.Message());
    EXPECT_EQ(cm.Message(), u"");
    EXPECT_FALSE(cm.NodeExists(c.Key, false));

    const auto files = FilesIn(this->BackupFolder());
    ASSERT_EQ(files.size(), 2u);
    const std::string readable = U8(TovFiles::ConvertToFileName(c.Key)).substr(0, 100);
    for (const std::string& name : files) {
      EXPECT_LE(name.size(), 255u) << name;
      EXPECT_TRUE(name.starts_with("q9backup." + readable) || name.starts_with("q9backup_" + readable)) << name;
      EXPECT_EQ(std::regex_match(name, hashed), c.Shortened) << name;
      EXPECT_EQ(ModeOf(this->BackupFolder() + "/" + name), 0640u) << name;
      ASSERT_TRUE(this->ImportFile(u"", W(this->BackupFolder() + "/" + name))) << U8(cm.Message());
    }
    EXPECT_EQ(this->Text(c.Key, u"V"), u"values");
    EXPECT_EQ(this->Text(c.Key + u"/below", u"W"), u"tree");
    EXPECT_FALSE(std::filesystem::exists(".xml"));
  }
}

// The backup folder lies so deep that a long key's backup cannot get its
// name there: the deletion is refused, deletes nothing and leaves no file.
TYPED_TEST(TreeDeletion, ABackupThatCannotTakeItsNameDeletesNothing) {
  auto& cm = *this->FCm;
  std::string root = this->FRoot.File("deep");
  while (root.size() + 1 + 200 + 12 < 3900) root += "/" + std::string(200, 'd');
  root += "/" + std::string(3900 - 12 - 1 - root.size(), 'e');
  const ov::test::ScopedEnv deepRoot("ORVENSYS", root);
  const std::string folder = root + "/sys/backup";
  ASSERT_TRUE(cm.SetConfigValue(u"/t/short", u"V", Variant(1)));
  const String longKey = KeyOfLength(231);
  ASSERT_TRUE(cm.SetConfigValue(longKey, u"V", Variant(2)));
  const auto before = this->Dump();

  EXPECT_FALSE(cm.DeleteConfigTree(longKey));
  EXPECT_TRUE(cm.Message().starts_with(u"backup failed (file ")) << U8(cm.Message());
  EXPECT_FALSE(cm.DeleteNodeProperties(longKey));
  EXPECT_EQ(cm.Message(), u"backup failed!");
  EXPECT_EQ(this->Dump(), before);
  EXPECT_TRUE(FilesIn(folder).empty());
  // A short key's backup fits there.
  ASSERT_TRUE(cm.DeleteConfigTree(u"/t/short")) << U8(cm.Message());
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"q9backup_tshort.20240101120000000.xml"});
}

// What a backup brings back: a CR anywhere, in a value, a value's name or a
// node's name; what XML cannot carry comes back as a blank, and a value
// with line feeds but no CR LF with CR LF (the reading rule of the format).
TYPED_TEST(TreeDeletion, ABackupBringsBackCarriageReturns) {
  const struct {
    String Value;
    String Back;
  } cases[] = {
      {u"a\rb", u"a\rb"},       {u"\r", u"\r"},           {u"a\r\nb\r", u"a\r\nb\r"},
      {u"a\r\nb\nc", u"a\r\nb\nc"}, {u"tab\tx", u"tab\tx"},   {u"a\x01\x1F" u"b", u"a  b"},
      {u"\uFFFE", u" "},          {u"a\nb", u"a\r\nb"},
  };
  auto& cm = *this->FCm;
  const String key = u"/orven/CR/x\ry";
  for (std::size_t i = 0; i < std::size(cases); ++i)
    ASSERT_TRUE(cm.SetConfigValue(key, u"V" + ov::IntToStr(static_cast<std::int64_t>(i)), Variant(cases[i].Value)));
  ASSERT_TRUE(cm.SetConfigValue(key, u"n\rm", Variant(u"named")));
  ASSERT_TRUE(cm.DeleteConfigTree(u"/orven/CR")) << U8(cm.Message());
  ASSERT_FALSE(cm.NodeExists(key, false));
  const auto files = FilesIn(this->BackupFolder());
  ASSERT_EQ(files.size(), 1u);
  ASSERT_TRUE(this->ImportFile(u"", W(this->BackupFolder() + "/" + files[0]))) << U8(cm.Message());
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(this->Text(key, u"V" + ov::IntToStr(static_cast<std::int64_t>(i))), cases[i].Back) << U8(cases[i].Value);
  EXPECT_EQ(this->Text(key, u"n\rm"), u"named");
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
  ASSERT_EQ(files, std::vector<std::string>{"q9backup.orvenN.20240101120000000.xml"});
  pugi::xml_document doc;
  const pugi::xml_node content = Child(this->Load(doc, W(this->BackupFolder() + "/" + files[0])), "Content", "/orven/N");
  EXPECT_TRUE(Child(content, "Property", "A"));
  EXPECT_TRUE(Child(content, "Property", "B"));
  EXPECT_FALSE(Child(content, "Node", "Child"));
  ASSERT_TRUE(cm.DeleteNodeProperties(u"/orven/N"));
  EXPECT_EQ(FilesIn(this->BackupFolder()).size(), 2u);
}

}  // namespace
