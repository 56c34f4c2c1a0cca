#include <gtest/gtest.h>

#include "support/ovDaemonInstance.h"

namespace {

using namespace ov::test;

class SetupProgram : public ::testing::TestWithParam<TestEngine> {};

TEST_P(SetupProgram, LoadsValuesIntoTheTreeAndRefusesMalformedLines) {
  DaemonInstance instance(GetParam());
  TempFolder files;
  const auto good = files.Write("good.tsv",
                                "# comment\n\n/orven/Permissions/Users/alice\teMail\tSTRING\talice@example.org\r\n"
                                "/orven/Permissions/Users/alice\tLocked\tBOOLEAN\tFalse\n");
  instance.LoadTree(good);
  auto db = instance.Database().Connect();
  const auto rows = db->Query("SELECT KEYNAME, DATATYPE, KEYVALUE FROM ov_configuration WHERE KEYNAME = 'eMail'");
  ASSERT_EQ(rows.Rows.size(), 1u);
  EXPECT_EQ(rows.Text(0, "KEYVALUE"), "alice@example.org");
  EXPECT_EQ(rows.Text(0, "DATATYPE"), "STRING");

  const auto bad = files.Write("bad.tsv", "/orven/x\tonly-two-fields\n");
  try {
    instance.LoadTree(bad);
    FAIL() << "a malformed line was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("bad.tsv:1: expected 4 tab-separated fields"), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, SetupProgram, ::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                         [](const auto& info) { return std::string(TestEngineName(info.param)); });

}  // namespace
