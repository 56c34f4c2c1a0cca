// TovSQL: the family's small SQL dialect toolbox - transaction identifiers
// and statements per engine, the quote normalisation of query texts written
// with double quotes, a guard against SQL injected through user text, and
// probing, table and column listings over a connection string (see ovADO.h
// for the connection string forms).
//
// Field-less; every operation is a static method. Stateless and safe from any
// thread. Raising: SecureSQL, GetTables and GetColumns as their comments say;
// the others raise nothing.
#pragma once

#include "base/text/ovStringList.h"
#include "base/text/ovText.h"
#include "base/text/ovTypes.h"

class TovSQL {
 public:
  TovSQL() = delete;

  // "OVTA", the local time as "hhnnsszzz", "_", five upper-case hex digits of
  // a new identifier, "_" and the program's file name without folder and
  // extension in upper case; cut to 32 characters.
  static String CreateTransactionId();

  // The statement for one transaction step:
  //   MSSQL (and every type without a row of its own):
  //     "BEGIN TRANSACTION " / "COMMIT TRANSACTION " / "ROLLBACK TRANSACTION " + id
  //   MySQL and PostgreSQL: "START TRANSACTION" / "COMMIT" / "ROLLBACK"
  //   Oracle: "SAVEPOINT " + id / "COMMIT WORK RELEASE" / "ROLLBACK TO SAVEPOINT " + id
  //   SQLite: "BEGIN TRANSACTION" / "COMMIT TRANSACTION" / "ROLLBACK TRANSACTION"
  static String GetTransactionStatement(StringView TransactionId, TovDatabaseType DatabaseType,
                                        TovTransactionType TransactionType);

  // Every double quote becomes a single quote, in every line of SQL (each line
  // replaced in place), or in Statement. The list form returns true.
  static bool PrepareSQL(TStrings& SQL);
  static String PrepareSQL(StringView Statement);

  // With Convert and ovSQT_SELECT InStr is first escaped: ' -> '', ( -> [(],
  // ) -> [)], ^ -> [^], " -> ["], ; -> [;]. Then a copy in upper case, its
  // runs of blanks collapsed and "; " made ";", is searched for the first
  // occurrence of each of SELECT, INSERT, UPDATE, DELETE, ALTER, CREATE,
  // EXEC, DROP, MODIFY, DUMP (each with a trailing blank) and "--": one that
  // directly follows ";", or is followed within 10 characters by FROM, TABLE,
  // DATABASE, SET, WHERE, INTO, INDEX, VIEW, PRIMARY, KEY (each with a
  // trailing blank), "(" or ";", raises Exception "possible SQL injection
  // attack detected!". Otherwise the (escaped) text, case and blanks kept.
  static String SecureSQL(StringView InStr, bool Convert, TovSQLQueryType SQLQueryType);

  // Which engine ConnectionString reaches, by probes run in turn until one
  // succeeds: SQLite ("SELECT SQLITE_VERSION()"), PostgreSQL ("SHOW
  // SERVER_VERSION"), MSSQL (SERVERPROPERTY), MySQL ("SELECT VERSION()"),
  // Oracle (V$VERSION), DB2 (ENV_GET_INST_INFO). DatabaseVersion becomes the
  // engine's name in upper case followed by a blank and the text of each
  // field of the first row. ovDBT_Unknown and "Unknown" when the connection
  // cannot be made or no probe succeeds; never raises.
  static TovDatabaseType GetDatabaseType(StringView ConnectionString, String& DatabaseVersion);
  static TovDatabaseType GetDatabaseType(StringView ConnectionString);

  // Appends the names of the database's tables, in order, to Tables (not
  // cleared first). SQLite lists its tables without its own sqlite_ ones,
  // PostgreSQL the tables and views outside its catalogue schemas. Returns
  // true; raises Exception "unsupported database type" for a type without a
  // listing (the numbered MSSQL types, ovDBT_Q9, ovDBT_Informix,
  // ovDBT_Unknown), EDatabaseError when the connection or query fails.
  static bool GetTables(StringView ConnectionString, TovDatabaseType DatabaseType, TStrings& Tables);

  // As GetTables for the column names of Table, in the table's order where
  // the engine keeps one. On SQLite and PostgreSQL Table matches without
  // regard to case.
  static bool GetColumns(StringView ConnectionString, TovDatabaseType DatabaseType, StringView Table,
                         TStrings& Columns);
};
