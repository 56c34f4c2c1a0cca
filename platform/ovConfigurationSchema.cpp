#include "platform/ovConfigurationSchema.h"

namespace ov::platform {

namespace {

void CheckTableName(std::string_view table) {
  bool ok = !table.empty() && table.size() <= 48 && !(table.front() >= '0' && table.front() <= '9');
  for (char c : table)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  if (!ok) throw DbError("invalid table name \"" + std::string(table) + "\"");
}

}  // namespace

std::vector<std::string> ConfigurationSchema(DbEngine engine, std::string_view table) {
  CheckTableName(table);
  const std::string t(table);
  const std::string foldedName = engine == DbEngine::SQLite ? "KEYNAME COLLATE NOCASE" : "upper(KEYNAME)";
  return {
      "CREATE TABLE IF NOT EXISTS " + t +
          " (ID varchar(32) NOT NULL PRIMARY KEY, PARENTID varchar(32), KEYNAME text, DATATYPE varchar(8),"
          " KEYVALUE text, DIMENSION text, CHANGEUSER text, CHANGEDATE timestamp)",
      "CREATE INDEX IF NOT EXISTS " + t + "_parent_type ON " + t + " (PARENTID, DATATYPE)",
      "CREATE INDEX IF NOT EXISTS " + t + "_parent_name ON " + t + " (PARENTID, " + foldedName + ")",
  };
}

void ApplyConfigurationSchema(DbConnection& connection, std::string_view table) {
  const std::vector<std::string> statements = ConfigurationSchema(connection.Engine(), table);
  DbTransaction transaction(connection, DbTransactionMode::Write);
  // Two servers creating the same table at once collide in PostgreSQL's
  // catalogue even with IF NOT EXISTS.
  if (connection.Engine() == DbEngine::PostgreSQL) transaction.LockKey("ov schema " + std::string(table));
  for (const std::string& statement : statements) connection.Exec(statement);
  transaction.Commit();
}

}  // namespace ov::platform
