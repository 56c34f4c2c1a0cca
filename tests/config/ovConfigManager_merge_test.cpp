// Writing values made from what the nodes hold, read in the writing
// transaction (MergeNodesValues).
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text/ovExceptions.h"
#include "config/ovConfigManager.h"
#include "config/ovConfigManagerFixture.h"
#include "support/ovText.h"

namespace {

using ov::test::ConfigManagerTest;

using ov::test::U8;

template <typename Tag>
using MergeValues = ConfigManagerTest<Tag>;

// A caller that keeps a copy of the second value it wrote last: it writes
// "f" and that value with "+" appended, the value taken from the node where
// its texts were read, else from the copy.
struct CopyKeeper {
  explicit CopyKeeper(String Key) : Keys{std::move(Key)} {}

  std::vector<String> Keys;
  String Copy;
  bool Read = false;
  std::vector<String> Versions;

  // With Known, the texts are read only where the node's version is not
  // the one the last write left.
  bool Write(TovConfigManager& Cm, bool Known) {
    static constexpr StringView kNames[] = {u"First", u"Second"};
    return Cm.MergeNodesValues(
        Keys, kNames,
        [&](std::size_t, std::vector<std::optional<String>>& stored) {
          Read = stored[0].has_value();
          Copy = (Read ? stored[1].value_or(u"") : Copy) + u"+";
          return std::vector<String>{u"f", Copy};
        },
        Known ? TovConfigManager::TNodeTextKnown([&](std::size_t, StringView v) { return v == Versions[0]; })
              : TovConfigManager::TNodeTextKnown(),
        &Versions);
  }
};
TYPED_TEST_SUITE(MergeValues, ov::test::BothEngines, ov::test::EngineNames);

// Merge sees each node's stored texts; the result is written as string
// values. Known spares the texts of the nodes it knows the version of.
TYPED_TEST(MergeValues, MergeGetsWhatIsStoredAndItsResultIsWritten) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetConfigValue(u"/m/a", u"FIRST", Variant(String(u"a1"))));  // other letters
  ASSERT_TRUE(cm->SetConfigValue(u"/m/a", u"Second", Variant(String(u"a2"))));
  ASSERT_TRUE(cm->SetConfigValue(u"/m/a", u"Other", Variant(String(u"untouched"))));
  ASSERT_TRUE(cm->SetConfigValue(u"/m/b", u"First", Variant(String(u"b1"))));
  ASSERT_TRUE(cm->SetConfigValue(u"/m/b", u"Second", Variant(String(u"b2"))));
  // A name the engine's upper() folds otherwise than ours.
  ASSERT_TRUE(cm->SetConfigValue(u"/m/u", u"\u00e9t\u00e9", Variant(String(u"u1"))));
  const std::vector<String> keys = {u"/m/a", u"/m/b", u"/m/new"};
  const std::vector<StringView> names = {u"First", u"Second"};
  std::vector<std::vector<std::optional<String>>> seen(keys.size());
  const auto merge = [&](std::size_t node, std::vector<std::optional<String>>& stored) {
    seen[node] = stored;
    return std::vector<String>{u"new" + ov::IntToStr(static_cast<int>(node)), stored[1].value_or(u"none")};
  };
  std::vector<String> versions;
  ASSERT_TRUE(cm->MergeNodesValues(keys, names, merge, {}, &versions)) << U8(cm->Message());
  EXPECT_EQ(seen[0], (std::vector<std::optional<String>>{u"a1", u"a2"}));
  EXPECT_EQ(seen[1], (std::vector<std::optional<String>>{u"b1", u"b2"}));
  EXPECT_EQ(seen[2], (std::vector<std::optional<String>>{std::nullopt, std::nullopt}));
  ASSERT_EQ(versions.size(), keys.size());
  for (const String& version : versions) EXPECT_FALSE(version.empty());
  auto fresh = this->Open();
  const auto value = [&](StringView key, StringView name) {
    return U8(fresh->GetConfigValue(key, name, Variant(String(u"<none>")), false).AsString());
  };
  EXPECT_EQ(value(u"/m/a", u"First"), "new0");
  EXPECT_EQ(value(u"/m/a", u"Second"), "a2");
  EXPECT_EQ(value(u"/m/a", u"Other"), "untouched");
  EXPECT_EQ(value(u"/m/b", u"Second"), "b2");
  EXPECT_EQ(value(u"/m/new", u"First"), "new2");
  EXPECT_EQ(value(u"/m/new", u"Second"), "none");
  EXPECT_EQ(this->Count("upper(KEYNAME) = 'FIRST'"), 3);
  EXPECT_EQ(this->DuplicateNames(), 0);

  // Another caller changes node a; b and new stand as written: Known is
  // asked with each version, and what it knows is not read.
  const std::vector<String> nodeA = {u"/m/a"};
  const std::vector<StringView> second = {u"Second"};
  ASSERT_TRUE(cm->MergeNodesValues(nodeA, second, [](std::size_t, std::vector<std::optional<String>>&) {
    return std::vector<String>{u"a3"};
  })) << U8(cm->Message());
  std::vector<String> asked(keys.size());
  const auto known = [&](std::size_t node, StringView version) {
    asked[node] = String(version);
    return version == versions[node];
  };
  const std::vector<String> before = versions;
  ASSERT_TRUE(cm->MergeNodesValues(keys, names, merge, known, &versions)) << U8(cm->Message());
  EXPECT_NE(asked[0], before[0]);
  EXPECT_EQ(asked[1], before[1]);
  EXPECT_EQ(asked[2], before[2]);
  EXPECT_EQ(seen[0], (std::vector<std::optional<String>>{u"new0", u"a3"}));
  EXPECT_EQ(seen[1], (std::vector<std::optional<String>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(seen[2], (std::vector<std::optional<String>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(value(u"/m/a", u"Second"), "a3");
  EXPECT_EQ(value(u"/m/b", u"Second"), "none");
  for (std::size_t n = 0; n < keys.size(); ++n) EXPECT_NE(versions[n], before[n]) << n;

  // Our fold finds the first name also where the engine's does not.
  const std::vector<String> other = {u"/m/u"};
  const std::vector<StringView> accented = {u"\u00c9T\u00c9"};
  std::optional<String> first;
  ASSERT_TRUE(cm->MergeNodesValues(
      other, accented,
      [&](std::size_t, std::vector<std::optional<String>>& stored) {
        first = stored[0];
        return std::vector<String>{u"u2"};
      },
      [](std::size_t, StringView) { return false; }))
      << U8(cm->Message());
  EXPECT_EQ(first, std::optional<String>(u"u1"));
  EXPECT_EQ(value(u"/m/u", u"\u00e9t\u00e9"), "u2");
}

// A caller that knows what its last write left uses its copy only while
// nobody has written the node since: every write by anyone changes the
// node's version, also where the first value's text stays the same.
TYPED_TEST(MergeValues, AnyWriteOfTheNodeSinceTheCallersLastOneIsRead) {
  auto cm = this->Open();
  auto other = this->Open();
  const std::vector<StringView> names = {u"First", u"Second"};
  // A node that exists already: making one is a write of its own.
  const std::vector<String> elsewhere = {u"/v/elsewhere"};
  ASSERT_TRUE(this->Open()->SetConfigValue(elsewhere[0], u"First", Variant(String(u"e"))));
  // Rows of the node Key, for statements of another connection.
  const auto rowsOf = [](StringView key) {
    return "PARENTID = (SELECT ID FROM ov_configuration WHERE KEYNAME = '" + U8(key.substr(3)) +
           "' AND DATATYPE = 'TREE')";
  };
  const struct {
    const char* Name;
    std::function<void(StringView Key)> Write;
    bool Read;
    const char* Second;  // the second value at the end
  } cases[] = {
      {"nothing written since", [](StringView) {}, false, "++"},
      {"this object merges another node",
       [&](StringView) {
         ASSERT_TRUE(cm->MergeNodesValues(elsewhere, names, [](std::size_t, std::vector<std::optional<String>>&) {
           return std::vector<String>{u"e", u"e"};
         }));
       },
       false, "++"},
      {"another connection's write rolls back",
       [&](StringView key) {
         this->Raw().Begin(ov::platform::DbTransactionMode::Write);
         this->Raw().Exec("UPDATE ov_configuration SET KEYVALUE = 'gone' WHERE " + rowsOf(key));
         this->Raw().Rollback();
       },
       false, "++"},
      {"another writer changes the second value only",
       [&](StringView key) { ASSERT_TRUE(other->SetConfigValue(key, u"Second", Variant(String(u"theirs")))); }, true,
       "theirs+"},
      {"this object writes a value outside a merge",
       [&](StringView key) { ASSERT_TRUE(cm->SetConfigValue(key, u"Second", Variant(String(u"own")))); }, true,
       "own+"},
      {"this object merges the node for another caller",
       [&](StringView key) {
         const std::vector<String> keys = {String(key)};
         ASSERT_TRUE(cm->MergeNodesValues(keys, names, [](std::size_t, std::vector<std::optional<String>>&) {
           return std::vector<String>{u"f", u"again"};
         }));
       },
       true, "again+"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    CopyKeeper caller(u"/v/n" + ov::IntToStr(n++));
    ASSERT_TRUE(caller.Write(*cm, false)) << U8(cm->Message());
    c.Write(caller.Keys[0]);
    ASSERT_TRUE(caller.Write(*cm, true)) << U8(cm->Message());
    EXPECT_EQ(caller.Read, c.Read);
    EXPECT_EQ(U8(this->Open()->GetConfigValue(caller.Keys[0], u"Second", Variant(u""), false).AsString()),
              c.Second);
  }
}

// Inside a transaction open on the connection, which may still roll back, a
// merge tells no version.
TYPED_TEST(MergeValues, AMergeInsideAnOpenTransactionTellsNoVersion) {
  auto cm = this->Open();
  const std::vector<String> keys = {u"/m/t"};
  const std::vector<StringView> names = {u"First"};
  const auto merge = [](std::size_t, std::vector<std::optional<String>>&) { return std::vector<String>{u"t"}; };
  std::vector<String> versions;
  ASSERT_TRUE(cm->RunInTransaction([&] { return cm->MergeNodesValues(keys, names, merge, {}, &versions); }))
      << U8(cm->Message());
  EXPECT_EQ(versions, std::vector<String>{String()});
}

// A merge of a node whose rows are missing, beside a one-value write of one
// of its names on another connection that starts before the merge, while
// the merge holds the node, or as it writes: both succeed, whatever the
// order, and each name has one row. (Had one of them taken the name's lock
// before the node and the other the node first, each would wait for the
// other.)
TYPED_TEST(MergeValues, AOneValueWriteBesideAMergeOfMissingRowsSucceedsInEveryOrder) {
  constexpr bool kPostgres = TypeParam::kEngine == ov::test::TestEngine::PostgreSQL;
  enum class When { Before, During, After };
  const struct {
    const char* Name;
    When At;
    std::vector<std::string> Token;  // the outcomes of the orders this one allows
  } cases[] = {
      // On SQLite the two waiting writers take turns in no order the test
      // can tell.
      {"before the merge", When::Before,
       kPostgres ? std::vector<std::string>{"theirsm"} : std::vector<std::string>{"theirsm", "theirs"}},
      {"while the merge holds the node", When::During, {"theirs"}},
      {"as the merge writes", When::After, {"theirs"}},
  };
  auto cm = this->Open();
  auto other = this->Open();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const String key = u"/objects/o" + ov::IntToStr(n++);
    // The node stands; the rows the merge writes do not.
    ASSERT_TRUE(cm->SetConfigValue(key, u"Roles", Variant(String(u"r"))));
    bool written = false, merged = false, started = false;
    std::string writeFailure, mergeFailure;  // Message is kept per thread
    std::thread writer, merger;
    const auto write = [&] {
      writer = std::thread([&] {
        written = other->SetConfigValue(key, u"Token", Variant(String(u"theirs")));
        writeFailure = U8(other->Message());
      });
    };
    const auto merge = [&] {
      const std::vector<String> keys = {key};
      static constexpr StringView kNames[] = {u"Token", u"Sessions"};
      merged = cm->MergeNodesValues(keys, kNames, [&](std::size_t, std::vector<std::optional<String>>& stored) {
        // Once only: a retried write runs this again.
        if (!std::exchange(started, true) && c.At != When::Before) {
          write();
          // Held until the write waits for the merge.
          if (c.At == When::During) {
            if (kPostgres) {
              EXPECT_TRUE(this->WaitForLockWaiters(1));
            } else {
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
          }
        }
        return std::vector<String>{stored[0].value_or(u"") + u"m", u"s"};
      });
      mergeFailure = U8(cm->Message());
    };
    if (c.At == When::Before) {
      // Another transaction holds the node: the write waits for it first,
      // then the merge.
      this->Raw().Begin(ov::platform::DbTransactionMode::Write);
      if (kPostgres)
        this->Raw().Query("SELECT ID FROM ov_configuration WHERE KEYNAME = '" + U8(key.substr(9)) +
                          "' AND DATATYPE = 'TREE' FOR UPDATE");
      write();
      if (kPostgres) {
        EXPECT_TRUE(this->WaitForLockWaiters(1));
      }
      merger = std::thread(merge);
      if (kPostgres) {
        EXPECT_TRUE(this->WaitForLockWaiters(2));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      this->Raw().Commit();
    } else {
      merger = std::thread(merge);
    }
    merger.join();
    writer.join();
    EXPECT_TRUE(merged) << mergeFailure;
    EXPECT_TRUE(written) << writeFailure;
    const std::string token = U8(this->Open()->GetConfigValue(key, u"Token", Variant(u""), false).AsString());
    EXPECT_TRUE(std::find(c.Token.begin(), c.Token.end(), token) != c.Token.end()) << token;
    EXPECT_EQ(U8(this->Open()->GetConfigValue(key, u"Sessions", Variant(u""), false).AsString()), "s");
  }
  EXPECT_EQ(this->DuplicateNames(), 0);
  EXPECT_EQ(this->Orphans(), 0);
}

using MergeOnPostgreSQL = ConfigManagerTest<ov::test::EngineTag<ov::test::TestEngine::PostgreSQL>>;

// A write that another process commits while the merge waits for the rows'
// lock is seen: the version is the one the lock was granted on. The rows
// are found by their node the first time, by their ids once known.
TEST_F(MergeOnPostgreSQL, AWriteCommittedWhileTheMergeWaitsForTheLockIsRead) {
  auto cm = this->Open();
  for (const bool byId : {false, true}) {
    SCOPED_TRACE(byId ? "rows known by id" : "rows found by their node");
    CopyKeeper caller(byId ? u"/m/id" : u"/m/node");
    for (int write = 0; write < (byId ? 2 : 1); ++write) ASSERT_TRUE(caller.Write(*cm, false)) << U8(cm->Message());
    this->Raw().Begin(ov::platform::DbTransactionMode::Write);
    this->Raw().Exec("UPDATE ov_configuration SET KEYVALUE = 'theirs' WHERE KEYNAME = 'Second' AND PARENTID = "
                     "(SELECT ID FROM ov_configuration WHERE KEYNAME = '" +
                     U8(caller.Keys[0].substr(3)) + "')");
    bool merged = false;
    std::thread writer([&] { merged = caller.Write(*cm, true); });
    const auto watch = this->FDatabase.Connect();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool waits = false;
    while (!(waits = watch->Query("SELECT count(*) AS N FROM pg_stat_activity WHERE wait_event_type = 'Lock'")
                         .Int(0, "N") > 0) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    this->Raw().Commit();
    writer.join();
    EXPECT_TRUE(waits);
    ASSERT_TRUE(merged) << U8(cm->Message());
    EXPECT_TRUE(caller.Read);
    EXPECT_EQ(U8(this->Open()->GetConfigValue(caller.Keys[0], u"Second", Variant(u""), false).AsString()),
              "theirs+");
  }
}

TYPED_TEST(MergeValues, AMergeThatRaisesWritesNothing) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->SetConfigValue(u"/m/a", u"First", Variant(String(u"a1"))));
  const std::vector<String> keys = {u"/m/a"};
  const std::vector<StringView> names = {u"First"};
  EXPECT_FALSE(
      cm->MergeNodesValues(keys, names, [](std::size_t, std::vector<std::optional<String>>&) -> std::vector<String> {
        throw Exception(u"cannot merge");
      }));
  EXPECT_NE(U8(cm->Message()).find("cannot merge"), std::string::npos) << U8(cm->Message());
  EXPECT_EQ(U8(this->Open()->GetConfigValue(u"/m/a", u"First", Variant(u""), false).AsString()), "a1");
}

// A writer that must not make nodes (Gone given): the nodes that are gone
// at the write get nothing and are told, the others are written as usual,
// also where another connection deleted the node after this object wrote
// it and knows its rows, and a node made anew elsewhere is written.
TYPED_TEST(MergeValues, WithGoneNodesThatAreGoneAreToldAndNotMade) {
  auto cm = this->Open();
  auto other = this->Open();
  // As another program deletes a node in SQL: with everything below it.
  const auto deleteTree = [&](const std::string& Name) {
    const ov::platform::DbParam name[] = {{"K", Name}};
    this->Raw().Exec(
        "WITH RECURSIVE t(ID) AS (SELECT ID FROM ov_configuration WHERE KEYNAME = :K AND DATATYPE = 'TREE' "
        "UNION ALL SELECT c.ID FROM ov_configuration c JOIN t ON c.PARENTID = t.ID) "
        "DELETE FROM ov_configuration WHERE ID IN (SELECT ID FROM t)",
        name);
  };
  const std::vector<StringView> names = {u"First", u"Second"};
  const struct {
    const char* Name;
    String Key;
    std::function<void(const String& Key)> Before;  // after this object's first write
    bool Gone;
  } cases[] = {
      {"there", u"/g/there", [](const String&) {}, false},
      {"never made", u"/g/never", {}, true},
      {"deleted on another connection", u"/g/deleted", [&](const String&) { deleteTree("deleted"); }, true},
      {"its parent deleted on another connection", u"/g/folder/leaf", [&](const String&) { deleteTree("folder"); },
       true},
      {"deleted and made anew elsewhere", u"/g/anew",
       [&](const String& Key) {
         deleteTree("anew");
         ASSERT_TRUE(other->SetConfigValue(Key, u"Roles", Variant(String(u"/Sales"))));
       },
       false},
  };
  std::vector<String> keys;
  for (const auto& c : cases) keys.push_back(c.Key);
  std::vector<String> versions;
  std::vector<bool> merged;
  const auto merge = [&](std::size_t Node, std::vector<std::optional<String>>&) {
    merged[Node] = true;
    return std::vector<String>{u"f" + ov::IntToStr(static_cast<int>(Node)), u"s"};
  };
  const auto known = [&](std::size_t Node, StringView Version) { return Version == versions[Node]; };
  // This object writes each node first (the one never made aside), so that
  // it knows their ids and rows.
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    if (!cases[n].Before) continue;
    const std::vector<String> one = {keys[n]};
    ASSERT_TRUE(cm->MergeNodesValues(one, names, [](std::size_t, std::vector<std::optional<String>>&) {
      return std::vector<String>{u"first", u"write"};
    })) << U8(cm->Message());
    cases[n].Before(keys[n]);
  }
  versions.assign(keys.size(), String());
  merged.assign(keys.size(), false);
  std::vector<std::size_t> gone = {99};
  ASSERT_TRUE(cm->MergeNodesValues(keys, names, merge, known, &versions, &gone)) << U8(cm->Message());
  std::vector<std::size_t> expected;
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(cases[n].Name);
    if (cases[n].Gone) expected.push_back(n);
    // Merged only once found there (one deleted later may have been merged
    // before that was found).
    if (!cases[n].Gone || !cases[n].Before) {
      EXPECT_EQ(merged[n], !cases[n].Gone);
    }
    EXPECT_EQ(versions[n].empty(), cases[n].Gone);
    EXPECT_EQ(this->Open()->NodeExists(keys[n], false), !cases[n].Gone);
    EXPECT_EQ(U8(this->Open()->GetConfigValue(keys[n], u"First", Variant(u"<none>"), false).AsString()),
              cases[n].Gone ? "<none>" : "f" + std::to_string(n));
  }
  EXPECT_EQ(gone, expected);
  EXPECT_EQ(U8(this->Open()->GetConfigValue(u"/g/anew", u"Roles", Variant(u""), false).AsString()), "/Sales");
  EXPECT_EQ(this->Orphans(), 0);
  EXPECT_EQ(this->DuplicateNames(), 0);
}

// Long merged texts are mostly ASCII, narrowed in blocks: a letter beyond
// ASCII anywhere, at a block's edge or after many blocks, comes back whole.
TYPED_TEST(MergeValues, TextsOfEveryLetterComeBackWhole) {
  auto cm = this->Open();
  const String ascii(200, u'a');
  const String pair = u"\U0001F600";
  const struct {
    const char* Name;
    String Text;
  } cases[] = {
      {"ASCII, two blocks and some", ascii},
      {"ASCII, one block exactly", ascii.substr(0, 64)},
      {"a letter first", u"\u00e9" + ascii},
      {"the last unit of the first block", ascii.substr(0, 63) + u"\u00fc" + ascii.substr(0, 10)},
      {"the first unit of the second block", ascii.substr(0, 64) + u"\u00fc"},
      {"after three blocks", ascii.substr(0, 192) + u"\u20ac" + ascii.substr(0, 70)},
      {"a pair across the edge of a block", ascii.substr(0, 63) + pair + ascii.substr(0, 64)},
      {"only letters beyond ASCII", String(130, u'\u00df')},
  };
  const std::vector<String> keys = {u"/m/t"};
  const std::vector<StringView> names = {u"Text"};
  for (const auto& c : cases) {
    ASSERT_TRUE(cm->MergeNodesValues(keys, names, [&](std::size_t, std::vector<std::optional<String>>&) {
      return std::vector<String>{c.Text};
    })) << c.Name << ": " << U8(cm->Message());
    EXPECT_EQ(U8(this->Open()->GetConfigValue(u"/m/t", u"Text", Variant(u""), false).AsString()), U8(c.Text))
        << c.Name;
  }
}

// Rows it wrote before are read by id; rows another process replaced since
// are looked up again, and what they hold is merged.
TYPED_TEST(MergeValues, RowsReplacedSinceTheLastWriteAreReadAfresh) {
  auto cm = this->Open();
  const std::vector<String> keys = {u"/m/r"};
  const std::vector<StringView> names = {u"First", u"Second"};
  std::vector<std::optional<String>> seen;
  const auto merge = [&](std::size_t, std::vector<std::optional<String>>& stored) {
    seen = stored;
    return std::vector<String>{stored[0].value_or(u"") + u"+", stored[1].value_or(u"") + u"+"};
  };
  const auto never = [](std::size_t, StringView) { return false; };
  ASSERT_TRUE(cm->MergeNodesValues(keys, names, merge, never)) << U8(cm->Message());
  ASSERT_TRUE(cm->MergeNodesValues(keys, names, merge, never)) << U8(cm->Message());
  EXPECT_EQ(seen, (std::vector<std::optional<String>>{u"+", u"+"}));
  // Another process deletes the rows and writes them anew, with other ids.
  this->Raw().Exec("DELETE FROM ov_configuration WHERE KEYNAME IN ('First', 'Second')");
  auto other = this->Open();
  ASSERT_TRUE(other->SetConfigValue(u"/m/r", u"First", Variant(String(u"x"))));
  ASSERT_TRUE(other->SetConfigValue(u"/m/r", u"Second", Variant(String(u"y"))));
  ASSERT_TRUE(cm->MergeNodesValues(keys, names, merge, never)) << U8(cm->Message());
  EXPECT_EQ(seen, (std::vector<std::optional<String>>{u"x", u"y"}));
  EXPECT_EQ(U8(this->Open()->GetConfigValue(u"/m/r", u"Second", Variant(u""), false).AsString()), "y+");
  EXPECT_EQ(this->DuplicateNames(), 0);
}

// Two writers, each on its own connection, append lines to one value at the
// same time: each reads what the other wrote, so no line is lost.
TYPED_TEST(MergeValues, WritersOfOneNodeTakeTurns) {
  constexpr int kWriters = 2, kLines = 40;
  ASSERT_TRUE(this->Open()->SetConfigValue(u"/m/shared", u"Lines", Variant(String(u""))));
  std::vector<std::thread> writers;
  std::vector<std::string> failures(kWriters);
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      auto cm = this->Open();
      const std::vector<String> keys = {u"/m/shared"};
      const std::vector<StringView> names = {u"Lines"};
      for (int i = 0; i < kLines; ++i) {
        const bool ok = cm->MergeNodesValues(keys, names, [&](std::size_t, std::vector<std::optional<String>>& stored) {
          const String line = ov::IntToStr(w) + u"-" + ov::IntToStr(i);
          const String before = stored[0].value_or(u"");
          return std::vector<String>{before.empty() ? line : before + u"," + line};
        });
        if (!ok) failures[w] = U8(cm->Message());
      }
    });
  for (std::thread& t : writers) t.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  const String text = this->Open()->GetConfigValue(u"/m/shared", u"Lines", Variant(u""), false).AsString();
  EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), u',')) + 1, kWriters * kLines) << U8(text);
}

}  // namespace
