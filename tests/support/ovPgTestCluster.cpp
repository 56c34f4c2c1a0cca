/*
 * Splits the libpq string in OV_TEST_PG into its parts with libpq's own parser, so that a test can
 * connect to other databases of that cluster, and makes names for such databases.
 */
#include "support/ovPgTestCluster.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace ov::test {

PgTestCluster ReadPgTestCluster() {
  const char* conninfo = std::getenv("OV_TEST_PG");
  if (conninfo == nullptr || *conninfo == '\0')
    throw std::runtime_error("OV_TEST_PG is not set: start a test cluster (scripts/pg-test-cluster.sh)");
  PQconninfoOption* options = PQconninfoParse(conninfo, nullptr);
  if (options == nullptr) throw std::runtime_error("OV_TEST_PG does not parse");
  PgTestCluster cluster;
  cluster.Conninfo = conninfo;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    // libpq lists every keyword it knows, with a null value where the string does not set it.
    if (o->val == nullptr) continue;
    const std::string key = o->keyword;
    if (key == "host") cluster.Host = o->val;
    if (key == "port") cluster.Port = o->val;
    if (key == "user") cluster.User = o->val;
    if (key == "password") cluster.Password = o->val;
    if (key == "dbname") cluster.Database = o->val;
  }
  PQconninfoFree(options);
  return cluster;
}

std::string UniqueTestName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  // In process 4711 the first call with "ovtest_" gives "ovtest_4711_1_" and up to six clock
  // digits.
  return prefix + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

}  // namespace ov::test
