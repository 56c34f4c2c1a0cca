// What the database benchmarks share: the PostgreSQL server OV_TEST_PG names,
// the connection string of a database on it, and the skip of a benchmark
// whose engine is missing.
#pragma once

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <string>

#include "platform/ovDatabase.h"

namespace ov::bench {

// The server of OV_TEST_PG (libpq keywords) as settings on its database
// "postgres"; false with the reason in Skip when it is not set.
inline bool ReadPgAdmin(ov::platform::DbSettings& Admin, std::string& Skip) {
  const char* conninfo = std::getenv("OV_TEST_PG");
  if (conninfo == nullptr || *conninfo == '\0') {
    Skip = "OV_TEST_PG is not set";
    return false;
  }
  Admin.Engine = ov::platform::DbEngine::PostgreSQL;
  Admin.Database = "postgres";
  PQconninfoOption* options = PQconninfoParse(conninfo, nullptr);
  for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    const std::string key = o->keyword;
    if (key == "host") Admin.DataSource = o->val;
    if (key == "port") Admin.Port = o->val;
    if (key == "user") Admin.User = o->val;
    if (key == "password") Admin.Password = o->val;
    if (key == "dbname") Admin.Database = o->val;
  }
  PQconninfoFree(options);
  return true;
}

// The OLE DB style string of Database on the server of Admin.
inline std::string PgConnectionString(const ov::platform::DbSettings& Admin, const std::string& Database) {
  return "Provider=PostgreSQL;Data Source=" + Admin.DataSource + ";Port=" + Admin.Port + ";Initial Catalog=" +
         Database + ";User ID=" + Admin.User + ";Password=\"" + Admin.Password + "\"";
}

// True when Skip is empty; else the benchmark is skipped with it.
inline bool Usable(benchmark::State& State, const std::string& Skip) {
  if (Skip.empty()) return true;
  State.SkipWithError(Skip.c_str());
  return false;
}

}  // namespace ov::bench
