/*
 * Composes and screens SQL text, and asks a database which engine it is and which tables and
 * columns it has. Statements are picked by engine type from fixed literals; the probes and table
 * listings write their string literals in double quotes and go through PrepareSQL before they run,
 * while the column listings already use single quotes. Both listings end in AppendColumn, which
 * opens a dataset of its own and reads one agreed column name. The engine probe reuses one dataset
 * and takes an exception to mean that the next engine should be tried. No state outlives a call.
 */
#include "base/system/ovSQL.h"

#include <algorithm>
#include <iterator>

#include "base/system/ovADO.h"
#include "base/system/ovDateTime.h"
#include "base/system/ovFiles.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"

namespace {

// Works in one pass and does not scan inserted text again, so replacing ' by '' comes to an end.
// From must not be empty: an empty text is found at every position and the loop would never
// advance.
String ReplaceEvery(StringView text, StringView from, StringView to) {
  String result;
  std::size_t start = 0;
  for (std::size_t hit; (hit = text.find(from, start)) != StringView::npos; start = hit + from.size()) {
    result.append(text.substr(start, hit - start));
    result.append(to);
  }
  result.append(text.substr(start));
  return result;
}

// The trailing blank keeps longer words apart: "SELECTED " does not contain "SELECT ".
constexpr StringView kOpenings[] = {u"SELECT ", u"INSERT ", u"UPDATE ", u"DELETE ", u"ALTER ", u"CREATE ",
                                    u"EXEC ",   u"DROP ",   u"MODIFY ", u"DUMP ",   u"--"};
constexpr StringView kFollowWords[] = {u"FROM ",  u"TABLE ", u"DATABASE ", u"SET ",     u"WHERE ", u"INTO ",
                                       u"INDEX ", u"VIEW ",  u"PRIMARY ",  u"KEY ", u"(",      u";"};

struct Probe {
  StringView Sql;
  TovDatabaseType Type;
  StringView Name;
};

// The engines this system connects to come first: PostgreSQL also answers
// "SELECT VERSION()" and would pass for MySQL.
constexpr Probe kProbes[] = {
    {u"SELECT SQLITE_VERSION()", ovDBT_SQLite, u"SQLITE"},
    {u"SHOW SERVER_VERSION", ovDBT_PostgreSQL, u"POSTGRESQL"},
    {u"SELECT SERVERPROPERTY(\"PRODUCTVERSION\"), SERVERPROPERTY (\"PRODUCTLEVEL\"), SERVERPROPERTY (\"EDITION\")",
     ovDBT_MSSQL, u"MSSQL"},
    {u"SELECT VERSION()", ovDBT_MySQL, u"MYSQL"},
    {u"SELECT * FROM V$VERSION", ovDBT_Oracle, u"ORACLE"},
    {u"SELECT SERVICE_LEVEL, FIXPACK_NUM, BLD_LEVEL FROM TABLE (SYSPROC.ENV_GET_INST_INFO()) AS A;);", ovDBT_DB2,
     u"DB2"},
};

// Opens Sql on its own connection and appends the text of Field of each row.
void AppendColumn(StringView ConnectionString, StringView Sql, const Variant* TableName, StringView Field,
                  TStrings& List) {
  TovADODataSet query;
  query.SetConnectionString(ConnectionString);
  query.SetCommandText(Sql);
  // A null TableName means that Sql has no such parameter. A given name is bound, not pasted into
  // the statement, so quotes in it need no doubling here.
  if (TableName != nullptr) query.Parameters().ParamByName(u"TABLE_NAME").SetValue(*TableName);
  query.Open();
  // Names are added row by row; when a later row raises, those already added stay in List.
  for (; !query.Eof(); query.Next()) List.Add(query.FieldByName(Field).AsString());
}

}  // namespace

String TovSQL::CreateTransactionId() {
  // The parts before the program name take 4 + 9 + 1 + 5 + 1 = 20 characters, so the cut to 32
  // leaves at most 12 for the name.
  const String id = u"OVTA" + FormatDateTime(u"hhnnsszzz", Now()) + u"_" + ov::Copy(TovTools::CreateId(), 1, 5) +
                    u"_" + UpperCaseStr(TovFiles::ExtractPureFileName(TovTools::GetModuleFileName()));
  // T-SQL accepts no transaction name longer than 32 characters, so a longer id would break the
  // MSSQL statements.
  return ov::Copy(id, 1, 32);
}

// TransactionId enters the text unquoted, so it must be a valid identifier for the engine. Any
// step other than begin and commit gives the rollback statement.
String TovSQL::GetTransactionStatement(StringView TransactionId, TovDatabaseType DatabaseType,
                                       TovTransactionType TransactionType) {
  const String id(TransactionId);
  switch (DatabaseType) {
    case ovDBT_MySQL:
    case ovDBT_PostgreSQL:
      return TransactionType == ovTT_Begin ? u"START TRANSACTION" : TransactionType == ovTT_Commit ? u"COMMIT" : u"ROLLBACK";
    case ovDBT_Oracle:
      // Oracle opens a transaction by itself with the first change, so the begin step only marks a
      // savepoint. The rollback must be given the same id as the begin, or it names a savepoint
      // that was not set.
      return TransactionType == ovTT_Begin    ? u"SAVEPOINT " + id
             : TransactionType == ovTT_Commit ? String(u"COMMIT WORK RELEASE")
                                              : u"ROLLBACK TO SAVEPOINT " + id;
    case ovDBT_SQLite:
      return TransactionType == ovTT_Begin    ? u"BEGIN TRANSACTION"
             : TransactionType == ovTT_Commit ? u"COMMIT TRANSACTION"
                                              : u"ROLLBACK TRANSACTION";
    default:
      return TransactionType == ovTT_Begin    ? u"BEGIN TRANSACTION " + id
             : TransactionType == ovTT_Commit ? u"COMMIT TRANSACTION " + id
                                              : u"ROLLBACK TRANSACTION " + id;
  }
}

bool TovSQL::PrepareSQL(TStrings& SQL) {
  for (int i = 0; i < SQL.Count(); ++i) SQL.Put(i, PrepareSQL(SQL.Get(i)));
  return true;
}

String TovSQL::PrepareSQL(StringView Statement) {
  String result(Statement);
  // Double quotes around identifiers change too: "Name" becomes the string literal 'Name'. Pass
  // only statements that use double quotes for strings.
  std::replace(result.begin(), result.end(), u'"', u'\'');
  return result;
}

String TovSQL::SecureSQL(StringView InStr, bool Convert, TovSQLQueryType SQLQueryType) {
  String text(InStr);
  if (Convert && SQLQueryType == ovSQT_SELECT) {
    // None of these replacements inserts a character that a later one looks for, so their order
    // does not matter. Text must pass through only once, as a second call would escape the
    // escapes.
    text = ReplaceEvery(text, u"'", u"''");
    text = ReplaceEvery(text, u"(", u"[(]");
    text = ReplaceEvery(text, u")", u"[)]");
    text = ReplaceEvery(text, u"^", u"[^]");
    text = ReplaceEvery(text, u"\"", u"[\"]");
    text = ReplaceEvery(text, u";", u"[;]");
  }
  // Only this copy is normalised; the caller gets text. The passes below repeat because one pass
  // merely halves a run: five blanks become three, then two, then one.
  String test = UpperCaseStr(text);
  while (test.find(u"  ") != String::npos) test = ReplaceEvery(test, u"  ", u" ");
  while (test.find(u"; ") != String::npos) test = ReplaceEvery(test, u"; ", u";");
  for (StringView opening : kOpenings) {
    const std::size_t at = test.find(opening);
    if (at == String::npos) continue;
    bool suspicious = at > 0 && test[at - 1] == u';';
    // For "select name from t" the 10 characters after "SELECT " are "NAME FROM ", which hold
    // "FROM ", so the text is refused. A window that reaches past the end is simply shorter.
    const StringView after = StringView(test).substr(at + opening.size(), 10);
    for (StringView follow : kFollowWords) suspicious = suspicious || after.find(follow) != StringView::npos;
    if (suspicious) throw Exception(String(u"possible SQL injection attack detected!"));
  }
  return text;
}

TovDatabaseType TovSQL::GetDatabaseType(StringView ConnectionString, String& DatabaseVersion) {
  // Set first, so that each failure path below leaves a defined text.
  DatabaseVersion = u"Unknown";
  try {
    TovADODataSet query;
    query.SetConnectionString(ConnectionString);
    // Without a connection every probe fails: try it once, not six times.
    query.Connection()->Open();
    for (const Probe& probe : kProbes) {
      try {
        // The dataset is reused, so whatever the previous probe left open is closed before the
        // command changes.
        query.Close();
        query.SetCommandText(PrepareSQL(probe.Sql));
        query.Open();
        String version(probe.Name);
        for (int i = 0; i < query.FieldCount(); ++i) {
          version += u' ';
          version += query.Fields(i).AsString();
        }
        // Assigned only after all fields were read: a probe that fails halfway leaves "Unknown"
        // standing while the next one is tried.
        DatabaseVersion = version;
        return probe.Type;
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  return ovDBT_Unknown;
}

TovDatabaseType TovSQL::GetDatabaseType(StringView ConnectionString) {
  String version;
  return GetDatabaseType(ConnectionString, version);
}

bool TovSQL::GetTables(StringView ConnectionString, TovDatabaseType DatabaseType, TStrings& Tables) {
  // Each engine's statement names its result column TABLE_NAME, by alias where needed, because
  // AppendColumn reads that field for all of them.
  StringView sql;
  switch (DatabaseType) {
    case ovDBT_MSSQL:
    case ovDBT_MySQL:
      sql = u"SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES ORDER BY TABLE_NAME";
      break;
    case ovDBT_Oracle:
      sql = u"SELECT TABLE_NAME FROM DBA_TABLES ORDER BY TABLE_NAME";
      break;
    case ovDBT_DB2:
      sql = u"SELECT TABNAME AS TABLE_NAME FROM SYSCAT.TABLES ORDER BY TABLE_NAME";
      break;
    case ovDBT_SQLite:
      // The prefix is compared through SUBSTR because LIKE would treat the underscore in "sqlite_"
      // as a wildcard.
      sql = u"SELECT NAME AS TABLE_NAME FROM SQLITE_MASTER WHERE TYPE = \"table\" AND SUBSTR(NAME, 1, 7) <> \"sqlite_\" "
            u"ORDER BY NAME";
      break;
    case ovDBT_PostgreSQL:
      sql = u"SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA NOT IN (\"pg_catalog\", "
            u"\"information_schema\") ORDER BY TABLE_NAME";
      break;
    default:
      throw Exception(String(u"unsupported database type"));
  }
  AppendColumn(ConnectionString, PrepareSQL(sql), nullptr, u"TABLE_NAME", Tables);
  return true;
}

bool TovSQL::GetColumns(StringView ConnectionString, TovDatabaseType DatabaseType, StringView Table,
                        TStrings& Columns) {
  StringView sql;
  switch (DatabaseType) {
    case ovDBT_MSSQL:
    case ovDBT_MySQL:
      sql = u"SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = :TABLE_NAME";
      break;
    case ovDBT_Oracle:
      sql = u"SELECT COLUMN_NAME FROM COLS WHERE TABLE_NAME = :TABLE_NAME";
      break;
    case ovDBT_DB2:
      sql = u"SELECT COLNAME AS COLUMN_NAME FROM SYSCAT.COLUMNS WHERE TABNAME = :TABLE_NAME";
      break;
    case ovDBT_SQLite:
      sql = u"SELECT NAME AS COLUMN_NAME FROM PRAGMA_TABLE_INFO(:TABLE_NAME) ORDER BY CID";
      break;
    case ovDBT_PostgreSQL:
      // PostgreSQL folds unquoted names to lower case, so both sides are put in upper case to find
      // a table however the caller spells it.
      sql = u"SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE UPPER(TABLE_NAME) = UPPER(:TABLE_NAME) "
            u"AND TABLE_SCHEMA NOT IN ('pg_catalog', 'information_schema') ORDER BY ORDINAL_POSITION";
      break;
    default:
      throw Exception(String(u"unsupported database type"));
  }
  const Variant table{String(Table)};
  // These statements run without PrepareSQL, so string literals in them must be written with
  // single quotes.
  AppendColumn(ConnectionString, sql, &table, u"COLUMN_NAME", Columns);
  return true;
}
