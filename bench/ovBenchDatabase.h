// What the database benchmarks share: the PostgreSQL server OV_TEST_PG names,
// the connection string of a database on it, the skip of a benchmark whose
// engine is missing, and raw statements through sqlite3 and libpq.
#pragma once

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// Creates Database on the server of Admin; the function returned drops it.
inline std::function<void()> CreatePgDatabase(const ov::platform::DbSettings& Admin, const std::string& Database) {
  ov::platform::DbConnection::Open(Admin)->Exec("CREATE DATABASE " + Database);
  return [Admin, Database] {
    ov::platform::DbConnection::Open(Admin)->Exec("DROP DATABASE IF EXISTS " + Database + " WITH (FORCE)");
  };
}

// The settings of the SQLite file ConnectionString names, to be made when
// missing: a benchmark sets its database up as ovkelsrv-setup does.
inline ov::platform::DbSettings NewSqlite(const std::string& ConnectionString) {
  ov::platform::DbSettings settings = ov::platform::ParseConnectionString(ConnectionString);
  settings.CreateDatabase = true;
  return settings;
}

// Prefix and number filled to the 32 characters of an id.
inline std::string Id(const std::string& Prefix, long N) {
  const std::string number = std::to_string(N);
  return Prefix + std::string(32 - Prefix.size() - number.size(), '0') + number;
}

// One row of the configuration table, without change columns.
inline void InsertConfigRow(ov::platform::DbConnection& C, const std::string& Id, const std::string& Parent,
                            const std::string& Name, const std::string& Type, const std::string& Value) {
  const ov::platform::DbParam p[] = {{"I", Id}, {"P", Parent}, {"N", Name}, {"T", Type}, {"V", Value}};
  C.Exec("INSERT INTO ov_configuration (ID, PARENTID, KEYNAME, DATATYPE, KEYVALUE) VALUES (:I, :P, :N, :T, :V)", p);
}

// True when Skip is empty; else the benchmark is skipped with it.
inline bool Usable(benchmark::State& State, const std::string& Skip) {
  if (Skip.empty()) return true;
  State.SkipWithError(Skip.c_str());
  return false;
}

// Raw statements on either engine: text parameters in, rows of text out.
class RawDb {
 public:
  virtual ~RawDb() = default;
  virtual std::vector<std::vector<std::string>> Query(const std::string& sql, const std::vector<std::string>& params) = 0;
  virtual void Exec(const std::string& sql, const std::vector<std::string>& params) = 0;
};

class RawSqlite : public RawDb {
 public:
  explicit RawSqlite(const std::string& file) {
    sqlite3_open_v2(file.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(FDb, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(FDb, 30000);
  }
  ~RawSqlite() override {
    for (auto& [sql, stmt] : FStatements) sqlite3_finalize(stmt);
    sqlite3_close_v2(FDb);
  }
  std::vector<std::vector<std::string>> Query(const std::string& sql, const std::vector<std::string>& params) override {
    sqlite3_stmt* stmt = Bound(sql, params);
    std::vector<std::vector<std::string>> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      auto& row = rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        row.emplace_back(text == nullptr ? "" : text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
      }
    }
    sqlite3_reset(stmt);
    return rows;
  }
  void Exec(const std::string& sql, const std::vector<std::string>& params) override {
    sqlite3_stmt* stmt = Bound(sql, params);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }

 private:
  sqlite3_stmt* Bound(const std::string& sql, const std::vector<std::string>& params) {
    sqlite3_stmt*& stmt = FStatements[sql];
    if (stmt == nullptr) sqlite3_prepare_v3(FDb, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    for (std::size_t i = 0; i < params.size(); ++i)
      sqlite3_bind_text(stmt, static_cast<int>(i) + 1, params[i].data(), static_cast<int>(params[i].size()),
                        SQLITE_TRANSIENT);
    return stmt;
  }
  sqlite3* FDb = nullptr;
  std::map<std::string, sqlite3_stmt*> FStatements;
};

class RawPostgres : public RawDb {
 public:
  explicit RawPostgres(const std::string& conninfo) : FConn(PQconnectdb(conninfo.c_str())) {}
  ~RawPostgres() override { PQfinish(FConn); }
  std::vector<std::vector<std::string>> Query(const std::string& sql, const std::vector<std::string>& params) override {
    PGresult* r = Run(sql, params);
    std::vector<std::vector<std::string>> rows(static_cast<std::size_t>(PQntuples(r)));
    for (int row = 0; row < PQntuples(r); ++row)
      for (int c = 0; c < PQnfields(r); ++c) rows[static_cast<std::size_t>(row)].emplace_back(PQgetvalue(r, row, c));
    PQclear(r);
    return rows;
  }
  void Exec(const std::string& sql, const std::vector<std::string>& params) override { PQclear(Run(sql, params)); }

 private:
  PGresult* Run(const std::string& sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    return PQexecParams(FConn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                        0);
  }
  PGconn* FConn;
};

}  // namespace ov::bench
