// In-tree backups: the copy, its bookkeeping values and pruning.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/system/ovDateTime.h"
#include "transfer/ovTransferFixture.h"

namespace {

using ov::test::TransferTest;
using ov::test::U8;

// Copies chosen values of a node into a timestamped child below the backups tree and checks the
// result on each engine of the typed suite. CreateBackup adds date, user, comment and persistent
// flag to the copy, and its MaxBackups argument prunes earlier copies in the same call. The
// pruning tests predict node names from the fixture's clock, so they advance it between copies and
// read Now() before it moves again. The last test follows a pruned copy into the backup file
// written for it.
template <typename Tag>
using InTreeBackups = TransferTest<Tag>;
TYPED_TEST_SUITE(InTreeBackups, ov::test::BothEngines, ov::test::EngineNames);

constexpr StringView kBackupsKey = u"/orven/Classes/Backups";
// The backups of a node are filed under its own full key, appended to kBackupsKey.
constexpr StringView kHolder = u"/orven/Classes/Backups/orven/Scripts/Mail";

// Keeps the order in which GetChildNodes returns the nodes, and the callers compare that order
// too. A failed read is recorded without ending the test, so the comparison in the caller still
// runs.
std::vector<String> Names(TovConfigManager& cm, StringView Key) {
  TConfigNodes nodes;
  EXPECT_TRUE(cm.GetChildNodes(Key, nodes, false));
  std::vector<String> names;
  for (const TConfigNode& n : nodes) names.push_back(n.Name);
  return names;
}

TYPED_TEST(InTreeBackups, CopiesTheListedValuesWithTheirBookkeeping) {
  auto& cm = *this->FCm;
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Scripts/Mail", u"Script", Variant(u"print(1)")));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Scripts/Mail", u"Count", Variant(7)));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Scripts/Mail", u"User", Variant(u"listed")));
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Scripts/Mail", u"Other", Variant(u"not listed")));
  // "count" differs in case from the stored "Count" and "Missing" has no source value; neither
  // makes the backup fail. The key in the call below lacks its leading slash and has a trailing
  // one, yet the copy lands under the normal path.
  const String properties[] = {u"Script", u"count", u"User", u"Missing"};
  ASSERT_TRUE(cm.CreateBackup(u"orven/Scripts/Mail/", properties, u"before the change", 5, true));
  const String backup = String(kHolder) + u"/Backup_20240101120000000";
  EXPECT_EQ(Names(cm, kHolder), std::vector<String>{u"Backup_20240101120000000"});
  EXPECT_EQ(this->Text(backup, u"Script"), u"print(1)");
  EXPECT_TRUE(this->Value(backup, u"Count") == Variant(std::int64_t{7}));
  EXPECT_EQ(this->Text(backup, u"User"), cm.Username);  // replaces the listed value
  EXPECT_TRUE(this->Value(backup, u"Missing").IsEmpty());
  EXPECT_TRUE(this->Value(backup, u"Other").IsEmpty());
  EXPECT_TRUE(this->Value(backup, u"Date") == Variant::FromDateTime(EncodeDateTime(2024, 1, 1, 12, 0, 0, 0)));
  EXPECT_TRUE(this->Value(backup, u"CreationDate") == this->Value(backup, u"Date"));
  EXPECT_EQ(this->Text(backup, u"Persistent"), u"True");
  EXPECT_EQ(this->Text(backup, u"Comment"), u"before the change");

  // Within the same millisecond the next backup gets a node of its own.
  ASSERT_TRUE(cm.CreateBackup(u"/orven/Scripts/Mail", properties, u"", -1, false));
  // The clock has not moved, so the second name is the first one plus a millisecond: ...000
  // becomes ...001.
  EXPECT_EQ(Names(cm, kHolder),
            (std::vector<String>{u"Backup_20240101120000000", u"Backup_20240101120000001"}));
  // A backup that is not persistent reads back as empty here, not as "False".
  EXPECT_TRUE(this->Value(String(kHolder) + u"/Backup_20240101120000001", u"Persistent").IsEmpty());
  EXPECT_TRUE(this->Value(String(kHolder) + u"/Backup_20240101120000001", u"Comment").IsEmpty());
}

// Pruning by the table: the persistent flags of the earlier backups, oldest
// first, MaxBackups, and which of them remain beside the new one.
TYPED_TEST(InTreeBackups, PruningSparesPersistentBackupsAndOtherNodes) {
  // MaxBackups limits the earlier backups; the new one comes on top. With five and a limit of 3,
  // the oldest two go. Persistent ones count towards the limit but stay: in the fourth row five
  // exceed 2 by three, yet just 2 and 4 can be deleted, so three remain. Zero removes each earlier
  // backup that is not persistent, and -1 turns pruning off.
  const struct {
    std::vector<bool> Persistent;
    int MaxBackups;
    std::vector<int> Remaining;  // indexes of the earlier backups
  } cases[] = {
      {{false, false, false, false, false}, 3, {2, 3, 4}},
      {{false, false, false, false, false}, 0, {}},
      {{false, false, false, false, false}, -1, {0, 1, 2, 3, 4}},
      {{true, true, false, true, false}, 2, {0, 1, 3}},
      {{true, false, false}, 5, {0, 1, 2}},
  };
  auto& cm = *this->FCm;
  cm.BackupChanges = false;
  const String properties[] = {u"V"};
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/Scripts/Mail", u"V", Variant(1)));
  for (const auto& c : cases) {
    // A failed delete is accepted if there is no tree to delete; each row has to start without
    // backups of the previous one.
    ASSERT_TRUE(cm.DeleteConfigTree(u"/orven/Classes/Backups") || !cm.NodeExists(u"/orven/Classes/Backups", false));
    // The backups of a node below share the holding node: never pruned.
    ASSERT_TRUE(cm.CreateBackup(u"/orven/Scripts/Mail/Sub", properties, u"", 0, false));
    std::vector<String> earlier;
    for (const bool persistent : c.Persistent) {
      // A fresh second for each copy keeps the names distinct, so the stamp taken from Now() below
      // is the one in the node's name.
      this->FClock.Advance(std::chrono::seconds(1));
      ASSERT_TRUE(cm.CreateBackup(u"/orven/Scripts/Mail", properties, u"", -1, persistent));
      earlier.push_back(u"Backup_" + ov::exchange::TimeStamp17(Now()));
    }
    this->FClock.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(cm.CreateBackup(u"/orven/Scripts/Mail", properties, u"", c.MaxBackups, false)) << U8(cm.Message());
    std::vector<String> expected;
    for (const int i : c.Remaining) expected.push_back(earlier[static_cast<std::size_t>(i)]);
    expected.push_back(u"Backup_" + ov::exchange::TimeStamp17(Now()));
    // "Sub" was created first but is expected last, after the backups in order of their stamps.
    expected.push_back(u"Sub");
    EXPECT_EQ(Names(cm, kHolder), expected) << c.MaxBackups;
    EXPECT_EQ(Names(cm, String(kHolder) + u"/Sub").size(), 1u);
  }
}

// Pruning deletes the older copies with their backups: below a long key
// those land in the backup folder as every deletion's backup does.
TYPED_TEST(InTreeBackups, PruningBelowALongKeyBacksUpIntoTheBackupFolder) {
  auto& cm = *this->FCm;
  const String properties[] = {u"V"};
  // With 22 characters of kBackupsKey before it and 25 of "/Backup_" and stamp after it, the key
  // of a copy is 227 or 247 characters long, close to the 255 checked for the file name.
  for (const std::size_t length : {180u, 200u}) {
    SCOPED_TRACE(length);
    // "/orven/" takes seven characters, so the whole key has the given length.
    const String key = u"/orven/" + String(length - 7, u'k');
    ASSERT_TRUE(cm.SetConfigValue(key, u"V", Variant(u"kept")));
    // Cleared after the value is set, so that the single file expected below can come from the
    // backup calls alone.
    std::filesystem::remove_all(this->BackupFolder());
    ASSERT_TRUE(cm.CreateBackup(key, properties, u"", -1, false)) << U8(cm.Message());
    // Has to be built before the clock advances, or it would name the second copy.
    const String older = String(kBackupsKey) + key + u"/Backup_" + ov::exchange::TimeStamp17(Now());
    this->FClock.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(cm.CreateBackup(key, properties, u"", 0, false)) << U8(cm.Message());
    EXPECT_FALSE(cm.NodeExists(older, false));

    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(this->BackupFolder()))
      files.push_back(e.path().filename().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].starts_with("q9backup_orvenClassesBackupsorvenkkk")) << files[0];
    EXPECT_LE(files[0].size(), 255u);
    pugi::xml_document doc;
    // The document holds the full key of the deleted copy, so it can be identified without relying
    // on the file name.
    const pugi::xml_node content = this->Load(doc, ov::test::W(this->BackupFolder() + "/" + files[0])).child("Content");
    EXPECT_EQ(std::string(content.attribute("RootNode").value()), U8(older));
    // A backup with an empty base name and no folder would end up as this file in the working
    // directory.
    EXPECT_FALSE(std::filesystem::exists(".xml"));
  }
}

}  // namespace
