#include "platform/ovConfigurationSchema.h"

#include <algorithm>
#include <set>

namespace ov::platform {

namespace {

void CheckTableName(std::string_view table) {
  bool ok = !table.empty() && table.size() <= 48 && !(table.front() >= '0' && table.front() <= '9');
  for (char c : table)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  if (!ok) throw DbError("invalid table name \"" + std::string(table) + "\"");
}

// A table or index of the schema: its name as the catalogue holds it (both
// engines fold the plain names used here to lower case, or compare them so)
// and the statement that makes it when missing.
struct SchemaObject {
  std::string Name;
  std::string Statement;
};

std::string LowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

std::vector<SchemaObject> SchemaObjects(DbEngine engine, std::string_view table) {
  CheckTableName(table);
  const std::string t(table);
  const std::string foldedName = engine == DbEngine::SQLite ? "KEYNAME COLLATE NOCASE" : "upper(KEYNAME)";
  const auto index = [&](const std::string& suffix, const std::string& columns) {
    const std::string name = t + "_" + suffix;
    return SchemaObject{LowerAscii(name), "CREATE INDEX IF NOT EXISTS " + name + " ON " + t + " (" + columns + ")"};
  };
  return {
      {LowerAscii(t), "CREATE TABLE IF NOT EXISTS " + t +
                          " (ID varchar(32) NOT NULL PRIMARY KEY, PARENTID varchar(32), KEYNAME text, DATATYPE "
                          "varchar(8), KEYVALUE text, DIMENSION text, CHANGEUSER text, CHANGEDATE timestamp)"},
      index("parent_type", "PARENTID, DATATYPE"),
      index("parent_name", "PARENTID, " + foldedName),
  };
}

// The statements of the objects the catalogue of Connection lacks, in order.
// Reads the catalogue only: no lock on the table, which a load may hold for
// long (PostgreSQL's CREATE INDEX IF NOT EXISTS takes a share lock on it
// before it looks; on SQLite a read waits for no writer).
std::vector<std::string> MissingStatements(DbConnection& connection, const std::vector<SchemaObject>& objects) {
  const std::string sql =
      connection.Engine() == DbEngine::SQLite
          ? "SELECT lower(name) AS NAME FROM sqlite_master WHERE type IN ('table', 'index') AND lower(name) IN "
            "(:A, :B, :C)"
          : "SELECT c.relname AS NAME FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
            "WHERE n.nspname = current_schema() AND c.relname IN (:A, :B, :C)";
  const DbParam names[] = {{"A", objects[0].Name}, {"B", objects[1].Name}, {"C", objects[2].Name}};
  const DbResult found = connection.Query(sql, names);
  std::set<std::string> present;
  for (std::size_t row = 0; row < found.Rows.size(); ++row) present.insert(found.Text(row, "NAME"));
  std::vector<std::string> missing;
  for (const SchemaObject& object : objects)
    if (!present.contains(object.Name)) missing.push_back(object.Statement);
  return missing;
}

}  // namespace

std::vector<std::string> ConfigurationSchema(DbEngine engine, std::string_view table) {
  std::vector<std::string> statements;
  for (SchemaObject& object : SchemaObjects(engine, table)) statements.push_back(std::move(object.Statement));
  return statements;
}

void ApplyConfigurationSchema(DbConnection& connection, std::string_view table) {
  const std::vector<std::string> missing = MissingStatements(connection, SchemaObjects(connection.Engine(), table));
  // Setup runs before each start of the service: with everything there it
  // must not wait for a load that holds the table.
  if (missing.empty()) return;
  DbTransaction transaction(connection, DbTransactionMode::Write);
  // Two servers creating the same table at once collide in PostgreSQL's
  // catalogue even with IF NOT EXISTS.
  if (connection.Engine() == DbEngine::PostgreSQL) transaction.LockKey("ov schema " + std::string(table));
  for (const std::string& statement : missing) connection.Exec(statement);
  transaction.Commit();
}

}  // namespace ov::platform
