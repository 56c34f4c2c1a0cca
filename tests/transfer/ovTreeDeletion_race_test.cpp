// Tree deletion against writers on other connections: writers below a node
// that another connection deletes again and again leave no row without its
// parent, and what a writer was told it stored last stands under its key.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "support/ovSanitizers.h"
#include "transfer/ovTransferFixture.h"

namespace {

using ov::test::TransferTest;
using ov::test::U8;

template <typename Tag>
using TreeDeletionRace = TransferTest<Tag>;
TYPED_TEST_SUITE(TreeDeletionRace, ov::test::BothEngines, ov::test::EngineNames);

// One way of writing the value "V" of Key below the deleted node.
struct WritePath {
  String Key;
  std::function<bool(TovConfigManager&, const String& Key, const String& Text)> Write;
};

std::vector<WritePath> WritePaths() {
  return {
      {u"/race/y/obj",
       [](TovConfigManager& cm, const String& key, const String& text) {
         return cm.SetConfigValue(key, u"V", Variant(text));
       }},
      {u"/race/y/obj/values",
       [](TovConfigManager& cm, const String& key, const String& text) {
         const std::pair<String, Variant> values[] = {{u"V", Variant(text)}, {u"W", Variant(text)}};
         return cm.SetConfigValues(key, values);
       }},
      {u"/race/y/nodes/a",
       [](TovConfigManager& cm, const String& key, const String& text) {
         const TConfigNodeValues nodes[] = {{key, {{u"V", Variant(text)}}}, {u"/race/y/nodes/b", {{u"V", Variant(text)}}}};
         return cm.SetNodesValues(nodes);
       }},
      {u"/race/y/merged",
       [](TovConfigManager& cm, const String& key, const String& text) {
         const String keys[] = {key};
         const StringView names[] = {u"V"};
         return cm.MergeNodesValues(keys, names, [&](std::size_t, std::vector<std::optional<String>>&) {
           return std::vector<String>{text};
         });
       }},
  };
}

TYPED_TEST(TreeDeletionRace, WritesBelowADeletedNodeLeaveNoOrphansAndTheLastWriteStands) {
  const int kDeletions = ov::test::kAddressSanitizer || ov::test::kThreadSanitizer ? 12 : 30;
  const std::vector<WritePath> paths = WritePaths();
  auto deleter = this->Open();
  std::atomic<int> attempts{0};
  std::atomic<bool> deleting{true};
  int deleted = 0;
  std::thread deletions([&] {
    for (int round = 0; round < kDeletions; ++round) {
      // Some writes between two deletions, however the machine schedules.
      const int seen = attempts.load();
      while (attempts.load() < seen + 3) std::this_thread::yield();
      if (deleter->DeleteConfigTree(u"/race/y")) ++deleted;
    }
    deleting = false;
  });
  auto& writer = *this->FCm;
  int acknowledged = 0;
  for (int i = 0; deleting; ++i) {
    const WritePath& path = paths[static_cast<std::size_t>(i) % paths.size()];
    if (path.Write(writer, path.Key, ov::IntToStr(i))) ++acknowledged;
    ++attempts;
  }
  deletions.join();
  EXPECT_GT(deleted, kDeletions / 2) << U8(deleter->Message());
  EXPECT_GT(acknowledged, kDeletions);

  EXPECT_EQ(this->Orphans(), 0);
  // The writer's cache still holds nodes that are gone: its next writes
  // find the nodes again and are seen by everyone.
  for (const WritePath& path : paths) ASSERT_TRUE(path.Write(writer, path.Key, u"last")) << U8(writer.Message());
  auto reader = this->Open();
  for (const WritePath& path : paths)
    EXPECT_EQ(TovTypes::VarToStr(reader->GetConfigValue(path.Key, u"V", Variant(u"<none>"), false)), u"last")
        << U8(path.Key);
  EXPECT_EQ(this->Orphans(), 0);
}

// Deletions on two connections at one moment, of keys that make one file
// name ("/rN/a/b" and "/rN/ab") and of the values of two nodes: every
// backup stands afterwards, under a name of its own, holding its own node.
TYPED_TEST(TreeDeletionRace, TwoDeletionsAtOneMomentKeepBothBackups) {
  const int kRounds = ov::test::kAddressSanitizer || ov::test::kThreadSanitizer ? 4 : 12;
  auto& cm = *this->FCm;
  std::unique_ptr<TovConfigManager> connections[] = {this->Open(), this->Open()};
  std::multiset<std::string> expected;
  for (int round = 0; round < kRounds; ++round) {
    const String r = u"/r" + ov::IntToStr(round);
    const String trees[] = {r + u"/a/b", r + u"/ab"};
    const String nodes[] = {r + u"/p", r + u"/q"};
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(cm.SetConfigValue(trees[i], u"V", Variant(i)));
      ASSERT_TRUE(cm.SetConfigValue(nodes[i], u"V", Variant(i)));
      expected.insert(U8(trees[i]));
      expected.insert(U8(nodes[i]));
    }
    std::atomic<int> ready{0};
    bool done[2] = {false, false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        TovConfigManager& own = *connections[i];
        done[i] = own.DeleteConfigTree(trees[i]) && own.DeleteNodeProperties(nodes[i]);
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(done[0]) << U8(connections[0]->Message());
    ASSERT_TRUE(done[1]) << U8(connections[1]->Message());
  }

  std::multiset<std::string> found;
  std::map<std::string, std::string> fileOf;
  for (const auto& e : std::filesystem::directory_iterator(this->BackupFolder())) {
    pugi::xml_document doc;
    const std::string root = this->Load(doc, ov::test::W(e.path().string())).child("Content").attribute("RootNode").value();
    found.insert(root);
    fileOf[root] = e.path().filename().string();
  }
  EXPECT_EQ(found.size(), expected.size()) << "backups lost";
  EXPECT_EQ(found, expected);
  EXPECT_NE(fileOf["/r0/a/b"], fileOf["/r0/ab"]);
  EXPECT_EQ(fileOf["/r0/p"], "q9backup.r0p.20240101120000000.xml");
}

// Another process deleted the node and made it anew: a deletion through a
// cached id of the old node deletes the new one, not nothing.
TYPED_TEST(TreeDeletionRace, ANodeMadeAnewElsewhereIsTheOneDeleted) {
  auto& cm = *this->FCm;
  cm.BackupChanges = false;
  ASSERT_TRUE(cm.SetConfigValue(u"/race/z", u"V", Variant(1)));
  ASSERT_NE(cm.GetParentTreeId(u"/race/z", false, false), u"");  // cached
  auto other = this->Open();
  other->BackupChanges = false;
  ASSERT_TRUE(other->DeleteConfigTree(u"/race/z"));
  ASSERT_TRUE(other->SetConfigValue(u"/race/z", u"V", Variant(2)));

  ASSERT_TRUE(cm.DeleteConfigTree(u"/race/z")) << U8(cm.Message());
  EXPECT_EQ(this->Count("KEYNAME = 'z' OR KEYNAME = 'V'"), 0);
  EXPECT_FALSE(cm.DeleteConfigTree(u"/race/z"));
}

// A writer on another connection holds a node, as every writer holds the
// node it adds a row below, while the deletion of the node's parent waits
// for it: the row it adds is in the backup and deleted with the rest, never
// left without its parent.
class TreeDeletionOnPostgres : public TransferTest<ov::test::EngineTag<ov::test::TestEngine::PostgreSQL>> {};

TEST_F(TreeDeletionOnPostgres, ARowAddedWhileTheDeletionWaitsIsBackedUpAndDeleted) {
  auto& cm = *FCm;
  ASSERT_TRUE(cm.SetConfigValue(u"/orven/B/x", u"Old", Variant(1)));
  const std::int64_t rows = Count("1 = 1");
  const std::string node = Raw().Query("SELECT ID FROM ov_configuration WHERE KEYNAME = 'x'").Text(0, "ID");
  bool deleted = false;
  ASSERT_TRUE(AddRowWhileWaitedFor(node, "New", "2", [&] { deleted = cm.DeleteConfigTree(u"/orven/B"); }));
  ASSERT_TRUE(deleted) << U8(cm.Message());
  EXPECT_EQ(Orphans(), 0);
  EXPECT_EQ(Count("1 = 1"), rows - 3);  // the node /orven/B, x and Old went, and New
  std::vector<std::string> backups;
  for (const auto& e : std::filesystem::directory_iterator(BackupFolder())) backups.push_back(e.path().string());
  ASSERT_EQ(backups.size(), 1u);
  const std::string backup = ov::test::ReadFileBytes(backups[0]);
  EXPECT_NE(backup.find("Name=\"Old\""), std::string::npos) << backup;
  EXPECT_NE(backup.find("Name=\"New\""), std::string::npos) << backup;
}

}  // namespace
