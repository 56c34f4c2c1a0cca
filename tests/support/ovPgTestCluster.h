// Test helper: the PostgreSQL test cluster that OV_TEST_PG names (a libpq
// keyword string, see scripts/pg-test-cluster.sh), and names for databases of
// a test's own on it.
#pragma once

#include <string>

namespace ov::test {

struct PgTestCluster {
  std::string Conninfo;  // OV_TEST_PG as it stands
  // Its keywords; empty where it has none.
  std::string Host, Port, User, Password, Database;
};

// Raises std::runtime_error when OV_TEST_PG is not set or does not parse: a
// PostgreSQL test must fail, not pass silently, when its server is missing.
PgTestCluster ReadPgTestCluster();

// Prefix + process id + a count + a clock part, so that test processes
// running side by side never meet.
std::string UniqueTestName(const std::string& prefix);

}  // namespace ov::test
