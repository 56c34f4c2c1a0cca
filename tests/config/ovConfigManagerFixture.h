// The fixture of the configuration repository tests: a registry of the test's
// own (short time-outs, no watchdog checks unless asked for) and a database
// with the configuration table, on each engine.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/system/ovRegistry.h"
#include "config/ovConfigManager.h"
#include "platform/ovDatabase.h"
#include "support/ovScopedEnv.h"
#include "support/ovTestDatabase.h"

namespace ov::test {

// Registry values under HKLM "SOFTWARE\orven\System\" in a folder of the
// scope's own.
class ScopedRegistry {
 public:
  explicit ScopedRegistry(std::initializer_list<std::pair<const char16_t*, int>> values = {})
      : FEnv("ORVENREG", FFolder.Path()) {
    Set(u"DbConTimeout", 5);
    Set(u"DbConCmdTimeout", 30);
    Set(u"DbConCheckInterval", 100000);
    for (const auto& [name, value] : values) Set(name, value);
  }
  static void Set(const char16_t* name, int value) {
    TovRegistry::SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\orven\\System\\", name, Variant(value), false);
  }

 private:
  TempFolder FFolder;
  ScopedEnv FEnv;
};

template <TestEngine E>
struct EngineTag {
  static constexpr TestEngine kEngine = E;
};
using BothEngines = ::testing::Types<EngineTag<TestEngine::SQLite>, EngineTag<TestEngine::PostgreSQL>>;

struct EngineNames {
  template <typename T>
  static std::string GetName(int) {
    return TestEngineName(T::kEngine);
  }
};

template <typename Tag>
class ConfigManagerTest : public ::testing::Test {
 protected:
  ConfigManagerTest() : FDatabase(Tag::kEngine) { FDatabase.ApplyConfigurationSchema(); }

  std::unique_ptr<TovConfigManager> Open(bool q9Init = false, const String& table = u"ov_configuration") {
    return std::make_unique<TovConfigManager>(q9Init, FDatabase.ConnectionStringW(), table);
  }

  // Direct access to the rows, bypassing the object under test.
  ov::platform::DbConnection& Raw() {
    if (!FRaw) FRaw = FDatabase.Connect();
    return *FRaw;
  }
  ov::platform::DbResult Rows(const std::string& sql) { return Raw().Query(sql); }
  std::int64_t Count(const std::string& where) {
    return Raw().Query("SELECT count(*) AS N FROM ov_configuration WHERE " + where).Int(0, "N");
  }
  // The database refuses to insert a row named Name, failing with Text.
  void RefuseInsertsNamed(const std::string& name, const std::string& text) {
    if (Tag::kEngine == TestEngine::SQLite) {
      Raw().Exec("CREATE TRIGGER refuse BEFORE INSERT ON ov_configuration WHEN NEW.KEYNAME = '" + name +
                 "' BEGIN SELECT RAISE(ABORT, '" + text + "'); END");
    } else {
      Raw().Exec("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION '" + text +
                 "'; END $$ LANGUAGE plpgsql");
      Raw().Exec("CREATE TRIGGER refuse BEFORE INSERT ON ov_configuration FOR EACH ROW WHEN (NEW.KEYNAME = '" + name +
                 "') EXECUTE FUNCTION refuse()");
    }
  }
  // Rows whose PARENTID names no node row.
  std::int64_t Orphans(const std::string& table = "ov_configuration") {
    return Raw()
        .Query("SELECT count(*) AS N FROM " + table + " c WHERE c.PARENTID <> '' AND NOT EXISTS (SELECT 1 FROM " +
               table + " p WHERE p.ID = c.PARENTID AND p.DATATYPE = 'TREE')")
        .Int(0, "N");
  }
  // PostgreSQL: true once Count sessions of the test's database wait for a
  // lock; false when they do not within 30 s.
  bool WaitForLockWaiters(std::int64_t Count) {
    const auto watcher = FDatabase.Connect();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      if (watcher
              ->Query("SELECT count(*) AS N FROM pg_stat_activity WHERE datname = current_database() AND "
                      "wait_event_type = 'Lock'")
              .Int(0, "N") >= Count)
        return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // PostgreSQL: runs Work on a thread while the fixture's own connection
  // holds the node row NodeId, as a writer holds the node it adds a row
  // below (FOR NO KEY UPDATE); once a session waits for a lock, adds the
  // row Name = Text of the type word DataType ("TREE": a node) below the
  // node and lets go. False when no session waited within 30 s.
  bool AddRowWhileWaitedFor(const std::string& NodeId, const std::string& Name, const std::string& Text,
                            const std::function<void()>& Work, const std::string& DataType = "UCS2STR") {
    Raw().Begin(ov::platform::DbTransactionMode::Write);
    Raw().Query("SELECT ID FROM ov_configuration WHERE ID = '" + NodeId + "' FOR NO KEY UPDATE");
    std::thread worker(Work);
    const bool waited = WaitForLockWaiters(1);
    Raw().Exec("INSERT INTO ov_configuration (ID, PARENTID, KEYNAME, DATATYPE, KEYVALUE) VALUES ('ADDEDROW" +
               std::to_string(++FAddedRows) + "', '" + NodeId + "', '" + Name + "', '" + DataType + "', '" + Text +
               "')");
    Raw().Commit();
    worker.join();
    return waited;
  }
  // A connection of its own that holds the table until it is destroyed: on
  // PostgreSQL locked ACCESS EXCLUSIVE, so that every statement on it waits;
  // on SQLite in a write transaction, so that every write waits (readers go
  // on beside it).
  std::unique_ptr<ov::platform::DbConnection> HoldTable() {
    auto holder = FDatabase.Connect();
    holder->Begin(ov::platform::DbTransactionMode::Write);
    if (Tag::kEngine == TestEngine::PostgreSQL) holder->Exec("LOCK TABLE ov_configuration IN ACCESS EXCLUSIVE MODE");
    return holder;
  }
  // Groups of rows of one kind sharing parent and folded name.
  std::int64_t DuplicateNames(const std::string& table = "ov_configuration") {
    return static_cast<std::int64_t>(
        Raw()
            .Query("SELECT PARENTID FROM " + table +
                   " GROUP BY PARENTID, upper(KEYNAME), CASE WHEN DATATYPE = 'TREE' THEN 1 ELSE 0 END"
                   " HAVING count(*) > 1")
            .Rows.size());
  }

  ScopedRegistry FRegistry;
  TestDatabase FDatabase;
  int FAddedRows = 0;  // rows AddRowWhileWaitedFor added
  std::unique_ptr<ov::platform::DbConnection> FRaw;
};

}  // namespace ov::test
