// Writes gathered in one transaction (RunInTransaction): stored all together
// or not at all, and the connection check leaves a connection alone while a
// transaction is open on it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/ovConfigManagerFixture.h"
#include "support/ovText.h"

namespace {

using ov::test::ConfigManagerTest;

template <typename Tag>
using ConfigTransaction = ConfigManagerTest<Tag>;
TYPED_TEST_SUITE(ConfigTransaction, ov::test::BothEngines, ov::test::EngineNames);

using ov::test::U8;

TYPED_TEST(ConfigTransaction, RunInTransactionStoresAllOrNothing) {
  this->RefuseInsertsNamed("Poison", "poisoned value");
  struct Case {
    const char* Name;
    bool RaiseExceptions;
    // Runs after two values were written; its result is Work's.
    std::function<bool(TovConfigManager&)> End;
    bool Stored;
    const char* Message;  // a part of Message afterwards, "" for none
  };
  const Case cases[] = {
      {"work done", false, [](TovConfigManager&) { return true; }, true, ""},
      {"work gives up", false, [](TovConfigManager&) { return false; }, false, ""},
      {"a write inside fails", false,
       [](TovConfigManager& cm) { return cm.SetConfigValue(u"/orven/Tx/Deep", u"Poison", Variant(1)); }, false,
       "poisoned value"},
      {"a write inside raises", true,
       [](TovConfigManager& cm) { return cm.SetConfigValue(u"/orven/Tx/Deep", u"Poison", Variant(1)); }, false,
       "poisoned value"},
      {"work raises", false, [](TovConfigManager&) -> bool { throw Exception(u"work broke"); }, false, "work broke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto cm = this->Open();
    cm->RaiseExceptions = c.RaiseExceptions;
    bool result = false;
    try {
      const std::vector<std::pair<String, Variant>> two = {{u"Two", Variant(2)}, {u"Three", Variant(3)}};
      result = cm->RunInTransaction([&] {
        return cm->SetConfigValue(u"/orven/Tx/A", u"One", Variant(1)) && cm->SetConfigValues(u"/orven/Tx/B", two) &&
               c.End(*cm);
      });
      EXPECT_FALSE(c.RaiseExceptions && !c.Stored) << "nothing raised";
    } catch (const Exception& e) {
      EXPECT_TRUE(c.RaiseExceptions) << e.what();
    }
    EXPECT_EQ(result, c.Stored);
    EXPECT_NE(U8(cm->Message()).find(c.Message), std::string::npos) << U8(cm->Message());
    EXPECT_EQ(this->Count("KEYNAME IN ('One', 'Two', 'Three')"), c.Stored ? 3 : 0);
    EXPECT_EQ(this->Count("KEYNAME = 'Tx'"), c.Stored ? 1 : 0);
    // Nothing of a rolled-back node stays known to the object.
    EXPECT_EQ(cm->NodeExists(u"/orven/Tx/A", false), c.Stored);
    EXPECT_EQ(this->Orphans(), 0);
    this->Raw().Exec("DELETE FROM ov_configuration");
  }
}

TYPED_TEST(ConfigTransaction, TheConnectionCheckKeepsTheConnectionOfAnOpenTransaction) {
  auto cm = this->Open();
  ASSERT_TRUE(cm->IsConnected());
  ASSERT_TRUE(cm->RunInTransaction([&] {
    EXPECT_TRUE(cm->SetConfigValue(u"/orven/Tx", u"Before", Variant(1)));
    // Every fifth check rebuilds even a healthy connection, but not this one.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(cm->CheckADOConnection());
    return cm->SetConfigValue(u"/orven/Tx", u"After", Variant(2));
  })) << U8(cm->Message());
  EXPECT_EQ(this->Count("KEYNAME IN ('Before', 'After')"), 2);
  EXPECT_EQ(this->Orphans(), 0);
  // Outside it the rebuild comes at the next fifth check.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(cm->CheckADOConnection());
  EXPECT_TRUE(cm->CheckADOConnection());
  EXPECT_EQ(U8(cm->Message()), "database connection to " + std::string(ov::test::TestEngineName(TypeParam::kEngine)) +
                                   " successful restored");
}

}  // namespace
