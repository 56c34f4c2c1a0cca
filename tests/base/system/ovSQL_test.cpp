/*
 * Tests the SQL helper functions and the ADO-style connection, command, dataset and transaction
 * classes built on the platform's database layer. The first tests check statement texts and errors
 * without a working database. A typed fixture then runs the same tests on SQLite and on
 * PostgreSQL, each time with a new database and an items table. The last part covers behaviour on
 * a single engine, with a relay in front of PostgreSQL that can cut connections at a chosen
 * moment. In the fixtures the database is declared before the connection that uses it, so the
 * connection is gone before the database is removed.
 */
#include "base/system/ovSQL.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "base/system/ovADO.h"
#include "base/system/ovDateTime.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovExceptions.h"
#include "platform/ovDatabase.h"
#include "support/ovPgTestCluster.h"
#include "support/ovScopedEnv.h"
#include "support/ovTcpRelay.h"
#include "support/ovTempFolder.h"
#include "support/ovTestDatabase.h"

namespace {

namespace fs = std::filesystem;
using ov::Ascii;
using ov::StringToUtf8;
using ov::Utf8ToString;

// Turns what() into a std::string, so that tests can search a message for a part of it and print
// it.
std::string Utf8Of(const Exception& e) { return e.what(); }

// --- Statement texts ------------------------------------------------------------

TEST(TovSQLTest, TransactionIdCarriesTimeRandomPartAndProgram) {
  const std::string id = StringToUtf8(TovSQL::CreateTransactionId());
  // The program "ov_tests_base" makes 33 characters, cut to 32.
  EXPECT_EQ(id.size(), 32u) << id;
  // The lengths add up to the limit: 4 for the prefix, 9 digits, an underscore, 5 hexadecimal
  // digits, another underscore and 12 characters of the program name make 32.
  EXPECT_TRUE(std::regex_match(id, std::regex("OVTA[0-9]{9}_[0-9A-F]{5}_OV_TESTS_BAS"))) << id;
  // The nine digits start with two for the hour and two for the minute; the remaining five are
  // checked by the pattern alone.
  const int hour = std::stoi(id.substr(4, 2)), minute = std::stoi(id.substr(6, 2));
  EXPECT_LT(hour, 24);
  EXPECT_LT(minute, 60);
}

// Just some engines take the transaction's name. An unknown engine gets the same texts as SQL
// Server, while Oracle marks the beginning with a savepoint, and its rollback goes back to that.
TEST(TovSQLTest, TransactionStatementsPerEngine) {
  struct Case {
    TovDatabaseType type;
    const char16_t* begin;
    const char16_t* commit;
    const char16_t* rollback;
  };
  const Case cases[] = {
      {ovDBT_MSSQL, u"BEGIN TRANSACTION T1", u"COMMIT TRANSACTION T1", u"ROLLBACK TRANSACTION T1"},
      {ovDBT_MSSQL2012, u"BEGIN TRANSACTION T1", u"COMMIT TRANSACTION T1", u"ROLLBACK TRANSACTION T1"},
      {ovDBT_Unknown, u"BEGIN TRANSACTION T1", u"COMMIT TRANSACTION T1", u"ROLLBACK TRANSACTION T1"},
      {ovDBT_Informix, u"BEGIN TRANSACTION T1", u"COMMIT TRANSACTION T1", u"ROLLBACK TRANSACTION T1"},
      {ovDBT_MySQL, u"START TRANSACTION", u"COMMIT", u"ROLLBACK"},
      {ovDBT_Oracle, u"SAVEPOINT T1", u"COMMIT WORK RELEASE", u"ROLLBACK TO SAVEPOINT T1"},
      {ovDBT_SQLite, u"BEGIN TRANSACTION", u"COMMIT TRANSACTION", u"ROLLBACK TRANSACTION"},
      {ovDBT_PostgreSQL, u"START TRANSACTION", u"COMMIT", u"ROLLBACK"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TovSQL::GetTransactionStatement(u"T1", c.type, ovTT_Begin), c.begin) << c.type;
    EXPECT_EQ(TovSQL::GetTransactionStatement(u"T1", c.type, ovTT_Commit), c.commit) << c.type;
    EXPECT_EQ(TovSQL::GetTransactionStatement(u"T1", c.type, ovTT_RollBack), c.rollback) << c.type;
  }
}

TEST(TovSQLTest, PrepareSqlTurnsDoubleQuotesIntoSingleOnes) {
  EXPECT_EQ(TovSQL::PrepareSQL(u"SELECT * FROM T WHERE A = \"x\""), u"SELECT * FROM T WHERE A = 'x'");
  // A single quote already in the text stays as it is, and two double quotes become an empty SQL
  // literal.
  EXPECT_EQ(TovSQL::PrepareSQL(u"it's \"\""), u"it's ''");
  TStringList list;
  list.Add(u"SELECT \"a\"");
  list.Add(u"FROM t");
  list.Add(u"WHERE b = \"c\" AND d = \"\"");
  // The list overload rewrites the lines in place and leaves their number and order alone.
  EXPECT_TRUE(TovSQL::PrepareSQL(list));
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], u"SELECT 'a'");
  EXPECT_EQ(list[1], u"FROM t");
  EXPECT_EQ(list[2], u"WHERE b = 'c' AND d = ''");
}

TEST(TovSQLTest, SecureSqlEscapesAndRefusesInjectedStatements) {
  // One call to SecureSQL: the text, whether to escape it, the kind of statement it is meant for,
  // and what should come back.
  struct Case {
    const char16_t* text;
    bool convert;
    TovSQLQueryType type;
    const char16_t* result;  // nullptr: refused
  };
  // In these rows escaping takes both the convert flag and the SELECT type: a quote is doubled and
  // a special character is put in square brackets, so O'Brien (x) becomes O''Brien [(]x[)]. The
  // search for statements also runs where nothing is escaped. It looks for an opening word with a
  // follow word close behind, which is why a SELECT far from its FROM passes.
  const Case cases[] = {
      {u"name", false, ovSQT_SELECT, u"name"},
      {u"O'Brien (x)", true, ovSQT_SELECT, u"O''Brien [(]x[)]"},
      {u"a^b\"c;d", true, ovSQT_SELECT, u"a[^]b[\"]c[;]d"},
      {u"O'Brien (x)", true, ovSQT_INSERT, u"O'Brien (x)"},  // no escaping but still tested
      {u"x; DROP TABLE users", false, ovSQT_SELECT, nullptr},
      {u"x;   drop  me", false, ovSQT_SELECT, nullptr},  // "DROP " right after ";"
      {u"select  from x", false, ovSQT_SELECT, nullptr},
      {u"update the note", false, ovSQT_SELECT, u"update the note"},
      {u"select from", false, ovSQT_SELECT, u"select from"},  // a follow word needs its blank
      {u"insert into t", true, ovSQT_UPDATE, nullptr},
      {u"delete (x)", false, ovSQT_DELETE, nullptr},
      {u"delete (x)", true, ovSQT_SELECT, nullptr},  // the escaped "[(]" still holds "("
      {u"-- where x", false, ovSQT_SELECT, nullptr},
      {u"SELECT is a word far from the FROM x", false, ovSQT_SELECT, u"SELECT is a word far from the FROM x"},
      // Only the first occurrence of an opening is looked at.
      {u"select the long list, then select from t", false, ovSQT_SELECT, u"select the long list, then select from t"},
      {u"ok select a; b", false, ovSQT_SELECT, nullptr},  // ";" within 10 characters
  };
  for (const Case& c : cases) {
    const std::string shown = StringToUtf8(c.text);
    if (c.result != nullptr) {
      EXPECT_EQ(TovSQL::SecureSQL(c.text, c.convert, c.type), c.result) << shown;
      continue;
    }
    // ADD_FAILURE records the failure and goes on, so one text that slips through does not hide
    // the results of the rows after it.
    try {
      TovSQL::SecureSQL(c.text, c.convert, c.type);
      ADD_FAILURE() << "passed: " << shown;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"possible SQL injection attack detected!") << shown;
    }
  }
}

TEST(TovSQLTest, ListingsRefuseTypesWithoutAListing) {
  TStringList list;
  for (TovDatabaseType type : {ovDBT_MSSQL2005, ovDBT_Q9, ovDBT_Informix, ovDBT_Unknown}) {
    try {
      // The database file does not exist, yet the message is about the type: an engine without a
      // listing is refused before a connection is tried.
      TovSQL::GetTables(u"Provider=SQLite;Data Source=/nonexistent/x.db", type, list);
      ADD_FAILURE() << type;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"unsupported database type");
    }
    EXPECT_THROW(TovSQL::GetColumns(u"Provider=SQLite;Data Source=/nonexistent/x.db", type, u"t", list), Exception);
  }
  // None of the refusals above may leave anything in the caller's list.
  EXPECT_EQ(list.Count(), 0);
  // A connection that fails reaches the caller.
  EXPECT_THROW(TovSQL::GetTables(u"Provider=SQLite;Data Source=/nonexistent/x.db", ovDBT_SQLite, list), EDatabaseError);
  EXPECT_THROW(TovSQL::GetColumns(u"Provider=SQLite;Data Source=/nonexistent/x.db", ovDBT_SQLite, u"t", list),
               EDatabaseError);
}

TEST(TovSQLTest, AnUnreachableDatabaseIsUnknown) {
  // Four ways to fail: a port where no server answers, a file in a missing folder, a provider that
  // is not supported, and no connection string at all. The probe turns each of them into
  // ovDBT_Unknown instead of raising.
  for (const char16_t* cs : {u"Provider=PostgreSQL;Data Source=127.0.0.1;Port=1;Initial Catalog=x",
                             u"Provider=SQLite;Data Source=/nonexistent/folder/x.db", u"Provider=Jet;Data Source=x",
                             u""}) {
    // Filled beforehand to show that the probe overwrites the text when it fails, too.
    String version = u"before";
    EXPECT_EQ(TovSQL::GetDatabaseType(cs, version), ovDBT_Unknown);
    EXPECT_EQ(version, u"Unknown");
    EXPECT_EQ(TovSQL::GetDatabaseType(cs), ovDBT_Unknown);
  }
}

// --- Both engines ------------------------------------------------------------------

class SqliteDatabase {
 public:
  // Lets the typed tests ask for their engine at compile time, as TypeParam::kType.
  static constexpr TovDatabaseType kType = ovDBT_SQLite;
  // The file has to be made first, because opening a connection to a missing SQLite file fails
  // instead of creating it.
  SqliteDatabase() { ov::test::CreateSqliteDatabase(FFolder.File("t.db")); }
  String ConnectionString() const { return Utf8ToString("Provider=SQLite;Data Source=" + FFolder.File("t.db")); }
  void Sever() {}

 private:
  ov::test::TempFolder FFolder;
};

// A database of its own on the cluster that OV_TEST_PG names.
class PostgresDatabase {
 public:
  static constexpr TovDatabaseType kType = ovDBT_PostgreSQL;

  // Keeps the cluster's own database in FAdmin and creates a new one beside it. Creating, severing
  // and dropping all go through FAdmin, since PostgreSQL does not drop a database from a session
  // connected to it.
  PostgresDatabase() {
    const ov::test::PgTestCluster cluster = ov::test::ReadPgTestCluster();
    FAdmin.DataSource = cluster.Host;
    FAdmin.Port = cluster.Port;
    FAdmin.User = cluster.User;
    FAdmin.Password = cluster.Password;
    FAdmin.Database = cluster.Database;
    FAdmin.Engine = ov::platform::DbEngine::PostgreSQL;
    // A name of its own keeps test runs that share the cluster out of each other's tables.
    FName = ov::test::UniqueTestName("ovsqltest_");
    ov::platform::DbConnection::Open(FAdmin)->Exec("CREATE DATABASE " + FName);
  }

  ~PostgresDatabase() {
    // An exception that left a destructor would end the test program, so a failed drop is ignored
    // and the database stays on the cluster.
    try {
      // FORCE ends sessions that are still connected; without it a single open session would make
      // the server refuse the drop.
      ov::platform::DbConnection::Open(FAdmin)->Exec("DROP DATABASE IF EXISTS " + FName + " WITH (FORCE)");
    } catch (...) {
    }
  }

  // Through another port on this machine (a relay) when one is given.
  String ConnectionString(int port = 0) const {
    const std::string where = port == 0 ? FAdmin.DataSource + ";Port=" + FAdmin.Port
                                        : "127.0.0.1;Port=" + std::to_string(port);
    return Utf8ToString("Provider=PostgreSQL;Data Source=" + where + ";Initial Catalog=" + FName +
                        ";User ID=" + FAdmin.User + ";Password='" + FAdmin.Password + "'");
  }
  const std::string& Host() const { return FAdmin.DataSource; }
  int Port() const { return std::stoi(FAdmin.Port); }
  // Ends the server's sessions on this database. The session that sends the statement is connected
  // to the cluster's own database, so it does not end itself.
  void Sever() {
    ov::platform::DbConnection::Open(FAdmin)->Exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + FName + "'");
  }

 private:
  ov::platform::DbSettings FAdmin;
  std::string FName;
};

// The test body is written once and compiled for each database class, which has to offer a default
// constructor, kType and ConnectionString.
template <typename Database>
class SqlOnEngineTest : public ::testing::Test {
 protected:
  // FConnection takes its text from FDatabase, which works because FDatabase is declared, and
  // therefore built, first.
  SqlOnEngineTest() : FConnection(FDatabase.ConnectionString()) {
    FConnection.Open();
    Run(u"CREATE TABLE items (ID varchar(32) NOT NULL PRIMARY KEY, NAME varchar(40), AMOUNT integer, "
        u"CHANGED timestamp)");
  }

  // Runs on the fixture's connection, so the statement belongs to whatever transaction is open
  // there. The result is the number of rows affected, such as 1 for a single INSERT.
  std::int64_t Run(StringView sql) {
    TADOCommand command;
    command.SetConnection(&FConnection);
    command.SetCommandText(sql);
    return command.Execute();
  }

  // Opens Sql with the parameters, as the family's code does.
  void OpenQuery(TovADODataSet& query, StringView sql, std::initializer_list<std::pair<StringView, Variant>> params) {
    // The order matters: the parameters come from the command text, so ParamByName finds a name
    // after the text is set, and the values must be in place before Open.
    query.SetConnection(&FConnection);
    query.SetCommandText(sql);
    for (const auto& [name, value] : params) query.Parameters().ParamByName(name).SetValue(value);
    query.Open();
  }

  Database FDatabase;
  TADOConnection FConnection;
};

using Databases = ::testing::Types<SqliteDatabase, PostgresDatabase>;
// Gives the typed suites the engine's name in the test output, where gtest would otherwise show a
// bare index.
class DatabaseNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return T::kType == ovDBT_SQLite ? "SQLite" : "PostgreSQL";
  }
};
TYPED_TEST_SUITE(SqlOnEngineTest, Databases, DatabaseNames);

TYPED_TEST(SqlOnEngineTest, ProbeFindsTheEngineAndItsVersion) {
  String version;
  // The base class depends on the template parameter, so its members are found through this-> and
  // not by their bare names.
  EXPECT_EQ(TovSQL::GetDatabaseType(this->FDatabase.ConnectionString(), version), TypeParam::kType);
  const std::string text = StringToUtf8(version);
  // SQLite reports a version of three numbers. For PostgreSQL just the leading number is fixed, as
  // the rest may vary with the server's build.
  const std::regex expected(TypeParam::kType == ovDBT_SQLite ? "SQLITE 3\\.[0-9]+\\.[0-9]+" : "POSTGRESQL [0-9]+.*");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  EXPECT_EQ(this->FConnection.Provider(), TypeParam::kType == ovDBT_SQLite ? u"SQLite" : u"PostgreSQL");
}

TYPED_TEST(SqlOnEngineTest, TablesAndColumnsAreListed) {
  this->Run(u"CREATE TABLE another (X integer, Y text)");
  TStringList tables;
  // An entry made beforehand shows that the listing adds to the caller's list and does not clear
  // it.
  tables.Add(u"kept");
  EXPECT_TRUE(TovSQL::GetTables(this->FDatabase.ConnectionString(), TypeParam::kType, tables));
  ASSERT_EQ(tables.Count(), 3);
  EXPECT_EQ(tables[0], u"kept");
  // Compared in upper case because engines differ in how they keep unquoted names; PostgreSQL
  // folds them to lower case.
  EXPECT_EQ(UpperCaseStr(tables[1]), u"ANOTHER");
  // The table items is older than another, so this order shows that the listing goes by name and
  // not by creation.
  EXPECT_EQ(UpperCaseStr(tables[2]), u"ITEMS");

  TStringList columns;
  // The table was created as items and is asked for as ITEMS, so its name has to match without
  // regard to case. Columns come in the order of their declaration.
  EXPECT_TRUE(TovSQL::GetColumns(this->FDatabase.ConnectionString(), TypeParam::kType, u"ITEMS", columns));
  ASSERT_EQ(columns.Count(), 4);
  EXPECT_EQ(UpperCaseStr(columns[0]), u"ID");
  EXPECT_EQ(UpperCaseStr(columns[3]), u"CHANGED");

}

// A is rolled back and B is committed under the same id. Had the begin statement no effect, A
// would have been stored at once and two rows would come back.
TYPED_TEST(SqlOnEngineTest, TransactionStatementsRunOnTheEngine) {
  const String id = TovSQL::CreateTransactionId();
  this->Run(TovSQL::GetTransactionStatement(id, TypeParam::kType, ovTT_Begin));
  this->Run(u"INSERT INTO items (ID) VALUES ('A')");
  this->Run(TovSQL::GetTransactionStatement(id, TypeParam::kType, ovTT_RollBack));
  this->Run(TovSQL::GetTransactionStatement(id, TypeParam::kType, ovTT_Begin));
  this->Run(u"INSERT INTO items (ID) VALUES ('B')");
  this->Run(TovSQL::GetTransactionStatement(id, TypeParam::kType, ovTT_Commit));
  TovADODataSet query;
  this->OpenQuery(query, u"SELECT ID FROM items", {});
  ASSERT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(query.FieldByName(u"id").AsString(), u"B");
}

TYPED_TEST(SqlOnEngineTest, DataSetReadsRowsWithParametersAndTypes) {
  this->Run(u"INSERT INTO items VALUES ('1', 'Gr\u00FC\u00DFe \u65E5\u672C', 42, '2024-02-29 13:45:10.250')");
  this->Run(u"INSERT INTO items VALUES ('2', '', NULL, NULL)");
  this->Run(u"INSERT INTO items VALUES ('3', NULL, 7, NULL)");

  TovADODataSet query;
  // Parameter names ignore case, so :A and :a are one parameter, and the three places in the text
  // make two parameters. The comparison of NAME with '1' matches no row, which leaves rows 1 and
  // 2.
  this->OpenQuery(query, u"SELECT ID, NAME, AMOUNT, CHANGED FROM items WHERE ID = :A OR ID = :B OR NAME = :a ORDER BY ID",
                  {{u"a", Variant(String(u"1"))}, {u"B", Variant(String(u"2"))}});
  EXPECT_EQ(query.Parameters().Count(), 2);
  ASSERT_EQ(query.RecordCount(), 2);
  EXPECT_FALSE(query.Eof());
  EXPECT_EQ(query.RecNo(), 1);
  EXPECT_EQ(query.FieldByName(u"name").AsString(), u"Gr\u00FC\u00DFe \u65E5\u672C");
  // The two Japanese characters have no ANSI form and become question marks. The literal is split
  // after \xDF because the e behind it would otherwise be read as another hexadecimal digit.
  EXPECT_EQ(query.FieldByName(u"NAME").AsAnsiString(), "Gr\xFC\xDF" "e ??");
  EXPECT_EQ(query.FieldByName(u"Amount").AsInteger(), 42);
  EXPECT_EQ(query.FieldByName(u"AMOUNT").AsVariant().VarType(), varInteger);
  EXPECT_EQ(query.FieldByName(u"ID").AsVariant().VarType(), varOleStr);
  EXPECT_EQ(query.FieldByName(u"CHANGED").AsVariant().VarType(), varDate);
  // The 250 milliseconds must survive the way through the engine's timestamp.
  EXPECT_DOUBLE_EQ(query.FieldByName(u"CHANGED").AsDateTime(), EncodeDateTime(2024, 2, 29, 13, 45, 10, 250));

  query.Next();
  EXPECT_FALSE(query.Eof());
  EXPECT_FALSE(query.FieldByName(u"NAME").IsNull());  // '' is no NULL
  EXPECT_EQ(query.FieldByName(u"NAME").AsString(), u"");
  EXPECT_TRUE(query.FieldByName(u"AMOUNT").IsNull());
  EXPECT_TRUE(query.FieldByName(u"AMOUNT").AsVariant().IsNull());
  // NULL reads as zero through the typed readers, so a caller who needs to tell it from a stored 0
  // has to ask IsNull.
  EXPECT_EQ(query.FieldByName(u"AMOUNT").AsInteger(), 0);
  EXPECT_EQ(query.FieldByName(u"CHANGED").AsDateTime(), 0);
  query.Next();
  EXPECT_TRUE(query.Eof());
  EXPECT_EQ(query.FieldByName(u"ID").AsString(), u"2");  // stays on the last row

  try {
    query.FieldByName(u"MISSING");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Field 'MISSING' not found");
  }
  try {
    query.Parameters().ParamByName(u"C");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Parameter 'C' not found");
  }

  query.Close();
  // The name appears in the text but gets no value, and Open raises instead of running the query.
  // The dataset stays closed, so moving in it raises as well.
  query.SetCommandText(u"SELECT ID FROM items WHERE ID = :NEVERSET");
  EXPECT_THROW(query.Open(), EDatabaseError);
  EXPECT_FALSE(query.Active());
  EXPECT_THROW(query.Next(), EDatabaseError);
}

// Reads the same rows twice, first through the fields of an opened dataset and then through
// ReadEach, and uses the first reading as the expectation for the second.
TYPED_TEST(SqlOnEngineTest, ReadEachHandsOverEveryRowAsTheFieldsReadIt) {
  // The last character lies outside the 16-bit range and takes two UTF-16 units, which a row
  // reader must not tear apart.
  this->Run(u"INSERT INTO items VALUES ('1', 'Gr\u00FC\u00DFe \u65E5\u672C \U0001F600', 42, '2024-02-29 13:45:10.250')");
  this->Run(u"INSERT INTO items VALUES ('2', '', NULL, NULL)");
  this->Run(u"INSERT INTO items VALUES ('3', NULL, -7, NULL)");
  const StringView sql = u"SELECT ID, NAME, AMOUNT, CHANGED FROM items WHERE NOT(ID = :NOT) ORDER BY ID";
  // One field as the opened dataset gives it. Date stays 0 except in the CHANGED column.
  struct Reading {
    bool Null;
    String Text;
    TDateTime Date;
  };
  // What the fields of the opened dataset give, row by row.
  std::vector<std::vector<Reading>> expected;
  TovADODataSet query;
  this->OpenQuery(query, sql, {{u"NOT", Variant(String(u"x"))}});
  for (; !query.Eof(); query.Next()) {
    std::vector<Reading>& row = expected.emplace_back();
    for (int i = 0; i < query.FieldCount(); ++i) {
      TField& f = query.Fields(i);
      // Column 3 is the one timestamp; the other columns are not asked for a date.
      row.push_back({f.IsNull(), f.AsString(), i == 3 ? f.AsDateTime() : 0});
    }
  }
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected[1][2].Text, u"");

  std::size_t rows = 0;
  query.ReadEach([&](const TADORow& r) {
    // A failing ASSERT leaves just this callback and not the test, so the count is checked again
    // after the loop.
    ASSERT_LT(rows, expected.size());
    ASSERT_EQ(r.FieldCount(), 4);
    EXPECT_EQ(r.FieldIndex(u"name"), 1);
    EXPECT_EQ(r.FieldIndex(u"MISSING"), -1);
    // The number of rows may be unknown while they are still being read; 0 stands for that, and 3
    // is the real number.
    EXPECT_TRUE(r.ExpectedRows() == 0 || r.ExpectedRows() == 3) << r.ExpectedRows();
    for (int i = 0; i < 4; ++i) {
      const Reading& want = expected[rows][static_cast<std::size_t>(i)];
      EXPECT_EQ(r.IsNull(i), want.Null) << rows << "/" << i;
      EXPECT_EQ(r.AsString(i), want.Text) << rows << "/" << i;
      // AppendString has to add to the text it is given, so the part before the field must still
      // be there.
      String appended = u"kept:";
      r.AppendString(i, appended);
      EXPECT_EQ(appended, u"kept:" + want.Text) << rows << "/" << i;
      if (i == 3) {
        EXPECT_DOUBLE_EQ(r.AsDateTime(i), want.Date) << rows;
      }
    }
    // Four fields have the indexes 0 to 3, so 4 is the first one out of range.
    EXPECT_THROW(r.AsString(4), EDatabaseError);
    ++rows;
  });
  EXPECT_EQ(rows, 3u);
  // The dataset was open when ReadEach began and is closed afterwards; it has to be opened again
  // before its fields can be used.
  EXPECT_FALSE(query.Active());

  // What the reader raises ends the statement; the connection serves on.
  rows = 0;
  // Raising at the second of three rows and then finding a count of 2 shows that the third row was
  // not delivered.
  EXPECT_THROW(query.ReadEach([&](const TADORow&) {
    if (++rows == 2) throw Exception(u"stop");
  }),
               Exception);
  EXPECT_EQ(rows, 2u);
  this->Run(u"DELETE FROM items WHERE ID = '3'");
  query.ReadEach([&](const TADORow& r) { EXPECT_NE(r.AsString(0), u"3"); });
  // The parameter value set at the start is still in force, so the dataset opens without setting
  // it again and finds the two rows left.
  query.Open();
  EXPECT_EQ(query.RecordCount(), 2);
}

TYPED_TEST(SqlOnEngineTest, AppendAndEditWriteRowsBack) {
  TovADODataSet query;
  // No row has this ID. The query is opened for its columns, which Append needs to build a new
  // row.
  this->OpenQuery(query, u"SELECT ID, NAME, AMOUNT, CHANGED FROM items WHERE ID = :FAKEID", {{u"FAKEID", Variant(String(u"NIL"))}});
  EXPECT_TRUE(query.IsEmpty());
  EXPECT_THROW(query.FieldByName(u"NAME").SetAsString(u"x"), EDatabaseError);  // not editing

  // Five milliseconds, to catch a fraction that is cut off or written without its leading zeros.
  const TDateTime when = EncodeDateTime(2023, 12, 31, 23, 59, 58, 5);
  query.Append();
  query.FieldByName(u"ID").SetAsString(u"A1");
  query.FieldByName(u"NAME").SetValue(Variant(String(u"\u00C4rger")));
  query.FieldByName(u"AMOUNT").SetAsInteger(5);
  query.FieldByName(u"CHANGED").SetValue(Variant::FromDateTime(when));
  query.Post();
  // The posted row is in the dataset at once, without reopening the query.
  EXPECT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(query.FieldByName(u"NAME").AsString(), u"\u00C4rger");

  // The key itself may change: the row is found by the key as read.
  query.Edit();
  query.FieldByName(u"ID").SetAsString(u"B2");
  // Clear writes NULL, which the second dataset below must tell apart from an empty text.
  query.FieldByName(u"NAME").Clear();
  query.Post();

  // A dataset of its own reads what the database holds, where query would show the values from its
  // own memory.
  TovADODataSet check;
  this->OpenQuery(check, u"SELECT ID, NAME, AMOUNT, CHANGED FROM items", {});
  ASSERT_EQ(check.RecordCount(), 1);
  EXPECT_EQ(check.FieldByName(u"ID").AsString(), u"B2");
  EXPECT_TRUE(check.FieldByName(u"NAME").IsNull());
  EXPECT_EQ(check.FieldByName(u"AMOUNT").AsInteger(), 5);
  EXPECT_DOUBLE_EQ(check.FieldByName(u"CHANGED").AsDateTime(), when);

  // A row deleted meanwhile is reported, not silently lost.
  this->Run(u"DELETE FROM items");
  // The dataset still holds the row B2 it read before the deletion, so editing can begin; the loss
  // comes out when Post finds no row to change.
  check.Edit();
  check.FieldByName(u"AMOUNT").SetAsInteger(6);
  try {
    check.Post();
    ADD_FAILURE() << "posted to a deleted row";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              u"Row cannot be located for updating. Some values may have been changed since it was last read.");
  }
  // A failed Post leaves the dataset editing with the new values, so the caller can try again or
  // give up with Cancel.
  EXPECT_EQ(check.State(), dsEdit);
  check.Cancel();
  EXPECT_EQ(check.State(), dsBrowse);
}

TYPED_TEST(SqlOnEngineTest, EditWithoutKeyChangesOnlyAnUnambiguousRow) {
  // Without a primary key a row can be found just by comparing all the values it had when it was
  // read.
  this->Run(u"CREATE TABLE nokey (A integer, B varchar(10))");
  this->Run(u"INSERT INTO nokey VALUES (1, 'x')");
  this->Run(u"INSERT INTO nokey VALUES (1, 'x')");
  this->Run(u"INSERT INTO nokey VALUES (2, NULL)");

  TovADODataSet query;
  this->OpenQuery(query, u"SELECT A, B FROM nokey ORDER BY A", {});
  query.Edit();
  query.FieldByName(u"B").SetAsString(u"changed");
  // Two rows hold the same values: an update would change both.
  EXPECT_THROW(query.Post(), EDatabaseError);
  // The failed Post has left the dataset in its edit state, which has to end before moving to
  // another row.
  query.Cancel();
  // The row with A = 2, whose B is NULL. In SQL a comparison with NULL by = is not true, so the
  // search for the old values must treat NULL separately or it would miss this row.
  query.Last();
  query.Edit();
  query.FieldByName(u"B").SetAsString(u"was null");
  query.Post();

  TovADODataSet check;
  // Neither of the two equal rows may carry the new text: the refused update must leave no trace.
  this->OpenQuery(check, u"SELECT A, B FROM nokey WHERE B = :B", {{u"B", Variant(String(u"changed"))}});
  EXPECT_TRUE(check.IsEmpty());
  // The same statement runs again with another value, so the dataset is closed before the
  // parameter changes.
  check.Close();
  check.Parameters().ParamByName(u"B").SetValue(Variant(String(u"was null")));
  check.Open();
  ASSERT_EQ(check.RecordCount(), 1);
  EXPECT_EQ(check.FieldByName(u"A").AsInteger(), 2);
}

// An AdoTransaction that ends without a Commit rolls back in its destructor, so of the rows T1, T2
// and T3 just T1 remains.
TYPED_TEST(SqlOnEngineTest, TransactionsAndKeyLocksThroughTheConnection) {
  {
    ov::AdoTransaction transaction(this->FConnection, true);
    transaction.LockKey(u"node/\u00E4");
    this->Run(u"INSERT INTO items (ID) VALUES ('T1')");
    transaction.Commit();
  }
  {
    ov::AdoTransaction transaction(this->FConnection, true);
    this->Run(u"INSERT INTO items (ID) VALUES ('T2')");
  }  // rolled back
  EXPECT_FALSE(this->FConnection.InTransaction());
  // BeginTrans returns the depth reached, here 1. A second call raises, whereas a second
  // AdoTransaction joins the open one, as the next test shows.
  EXPECT_EQ(this->FConnection.BeginTrans(), 1);
  this->Run(u"INSERT INTO items (ID) VALUES ('T3')");
  EXPECT_THROW(this->FConnection.BeginTrans(), EDatabaseError);
  this->FConnection.RollbackTrans();

  TovADODataSet query;
  this->OpenQuery(query, u"SELECT ID FROM items", {});
  ASSERT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(query.FieldByName(u"ID").AsString(), u"T1");

  // Closing the connection under a transaction leaves nothing dangling.
  auto transaction = std::make_unique<ov::AdoTransaction>(this->FConnection, false);
  // The pointer lets the test choose when the destructor runs: here after the connection was
  // closed, when there is nothing left to roll back and it must not throw.
  this->FConnection.Close();
  EXPECT_THROW(transaction->Commit(), EDatabaseError);
  transaction.reset();
}

TYPED_TEST(SqlOnEngineTest, ATransactionOnAConnectionInATransactionJoinsIt) {
  // Joins the stored IDs into one text, each followed by a blank, so that one comparison shows
  // which inserts survived.
  const auto ids = [this] {
    TovADODataSet query;
    this->OpenQuery(query, u"SELECT ID FROM items ORDER BY ID", {});
    String all;
    for (; !query.Eof(); query.Next()) all += query.FieldByName(u"ID").AsString() + u" ";
    return ov::StringToUtf8(all);
  };
  for (const bool outerCommits : {true, false}) {
    SCOPED_TRACE(outerCommits ? "outer commits" : "outer rolls back");
    // Clears what the first pass committed, since both passes insert the same primary keys.
    this->Run(u"DELETE FROM items");
    {
      ov::AdoTransaction outer(this->FConnection, true);
      this->Run(u"INSERT INTO items (ID) VALUES ('A')");
      {
        ov::AdoTransaction kept(this->FConnection, false);
        kept.LockKey(u"node");
        this->Run(u"INSERT INTO items (ID) VALUES ('B')");
        // Committing the inner transaction hands its row over to the outer one and makes nothing
        // permanent: B vanishes when the outer one rolls back.
        kept.Commit();
      }
      {
        ov::AdoTransaction undone(this->FConnection, true);
        this->Run(u"INSERT INTO items (ID) VALUES ('C')");
      }  // only its own row goes
      {
        ov::AdoTransaction undone(this->FConnection, true);
        this->Run(u"INSERT INTO items (ID) VALUES ('D')");
        // The explicit call has to do the same as the destructor did for C: remove D and leave A
        // and B alone.
        undone.Rollback();
      }
      // The three inner transactions have ended, and the outer one is still open for further work.
      EXPECT_EQ(this->FConnection.TransactionDepth(), 1);
      this->Run(u"INSERT INTO items (ID) VALUES ('E')");
      if (outerCommits) outer.Commit();
    }
    EXPECT_EQ(this->FConnection.TransactionDepth(), 0);
    EXPECT_FALSE(this->FConnection.InTransaction());
    // C and D are gone in both passes. Whether A, B and E stay is decided by the outer transaction
    // alone.
    EXPECT_EQ(ids(), outerCommits ? "A B E " : "");
  }
}

TYPED_TEST(SqlOnEngineTest, AConnectionClosedUnderATransactionIsNotOpenedAgainInsideIt) {
  auto transaction = std::make_unique<ov::AdoTransaction>(this->FConnection, true);
  this->Run(u"INSERT INTO items (ID) VALUES ('lost')");
  this->FConnection.Close();
  // Reopened, the connection would take the transaction's next rows in autocommit.
  EXPECT_THROW(this->Run(u"INSERT INTO items (ID) VALUES ('outside')"), EDatabaseError);
  // A nested transaction must not open the connection again either; it would start one of its own
  // where the caller expects to join the lost one.
  EXPECT_THROW({ ov::AdoTransaction nested(this->FConnection, true); }, EDatabaseError);
  EXPECT_FALSE(this->FConnection.Connected());
  // Once the transaction object is gone, the connection may be opened by the next statement, which
  // then stores its one row.
  transaction.reset();
  EXPECT_EQ(this->Run(u"INSERT INTO items (ID) VALUES ('after')"), 1);
  TovADODataSet query;
  this->OpenQuery(query, u"SELECT ID FROM items", {});
  ASSERT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(query.FieldByName(u"ID").AsString(), u"after");
}

TYPED_TEST(SqlOnEngineTest, ConnectionStatusTellsOpenFromClosed) {
  ASSERT_EQ(this->FConnection.PropertyCount(), 1);
  EXPECT_EQ(this->FConnection.PropertyName(0), u"Connection Status");
  EXPECT_TRUE(this->FConnection.Connected());
  // The status is a text: 1 for open and 0 for closed. The value 2, for a connection the server
  // has dropped, is covered by the next test.
  EXPECT_EQ(this->FConnection.PropertyValue(0), u"1");
  this->FConnection.Close();
  EXPECT_FALSE(this->FConnection.Connected());
  EXPECT_EQ(this->FConnection.PropertyValue(0), u"0");
  // A dataset connects a closed connection by itself.
  TovADODataSet query;
  this->OpenQuery(query, u"SELECT count(*) AS N FROM items", {});
  EXPECT_EQ(query.FieldByName(u"N").AsInteger(), 0);
  EXPECT_TRUE(this->FConnection.Connected());
}

// --- One engine ------------------------------------------------------------------------

TEST(TADOConnectionTest, ADroppedPostgresConnectionReadsAsStatusTwo) {
  PostgresDatabase database;
  TADOConnection connection(database.ConnectionString());
  connection.Open();
  database.Sever();
  // Nobody has called Close here, yet reading the status must notice that the server has ended the
  // session.
  EXPECT_EQ(connection.PropertyValue(0), u"2");
  EXPECT_FALSE(connection.Connected());
  TovADODataSet query;
  query.SetConnection(&connection);
  query.SetCommandText(u"SELECT 1 AS ONE");
  try {
    // The query must fail with a message that names the engine, and not return an empty result.
    query.Open();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(Utf8Of(e).find("PostgreSQL: "), std::string::npos) << Utf8Of(e);
  }
  // Closing and opening again is how the owner restores it.
  connection.Close();
  connection.Open();
  EXPECT_EQ(connection.PropertyValue(0), u"1");
}

// A held connection that the server (or a pooler, or a firewall) closed:
// the database of the test's own, reached through a relay that can close
// the connections, and a table.
class HeldConnectionTest : public ::testing::Test {
 protected:
  // The relay needs the database's address and the connection needs the relay's port, hence the
  // order of the members. The connection is not opened explicitly: the first Run does that, and so
  // makes the relay's first accepted connection.
  HeldConnectionTest()
      : FRelay(FDatabase.Host(), FDatabase.Port()), FConnection(FDatabase.ConnectionString(FRelay.Port())) {
    Run(u"CREATE TABLE items (ID varchar(32) NOT NULL PRIMARY KEY)");
  }

  std::int64_t Run(StringView sql) {
    TADOCommand command;
    command.SetConnection(&FConnection);
    command.SetCommandText(sql);
    return command.Execute();
  }
  // The rows, read past the relay.
  std::int64_t Count() {
    // Goes straight to the server, so it works after the relay has cut its connections and does
    // not add to the number the relay has accepted.
    TADOConnection direct(FDatabase.ConnectionString());
    TovADODataSet query;
    query.SetConnection(&direct);
    query.SetCommandText(u"SELECT count(*) AS N FROM items");
    query.Open();
    return query.FieldByName(u"N").AsInteger();
  }

  PostgresDatabase FDatabase;
  ov::test::TcpRelay FRelay;
  TADOConnection FConnection;
};

// Closed while it sat idle: the next work runs on a new connection, whether
// it is a transaction or a statement outside one, and the caller never hears
// of it.
TEST_F(HeldConnectionTest, AConnectionClosedWhileIdleIsOpenedAnewForTheNextWork) {
  // The same loss met by two kinds of work. The lambdas capture the fixture and run on its one
  // connection.
  const struct {
    const char* Name;
    std::function<void()> Work;
  } cases[] = {
      {"transaction",
       [&] {
         ov::AdoTransaction transaction(FConnection, true);
         Run(u"INSERT INTO items (ID) VALUES ('in a transaction')");
         transaction.Commit();
       }},
      {"statement", [&] { Run(u"INSERT INTO items (ID) VALUES ('alone')"); }},
  };
  // Starts from the connection made by the fixture's constructor, so the checks below count from
  // there.
  int accepted = FRelay.Accepted();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FRelay.CloseAll();
    // Taken before the work, so that the higher number afterwards proves the session is a new one
    // and not the old one still in use.
    const std::uint64_t generation = FConnection.Generation();
    ASSERT_NO_THROW(c.Work());
    // Exactly one new connection for each case: the expected number goes up by one before it is
    // compared.
    EXPECT_EQ(FRelay.Accepted(), ++accepted);
    EXPECT_GT(FConnection.Generation(), generation);
  }
  // One row from each case, read past the relay: the work was stored, and stored once.
  EXPECT_EQ(Count(), 2);
}

// The connection closed under the BEGIN, when nothing else of the
// transaction has been sent: the transaction runs on a new one.
TEST_F(HeldConnectionTest, ATransactionWhoseBeginFindsTheConnectionClosedRunsOnANewOne) {
  // Sets the relay to cut the connection as soon as the client sends something, and the next thing
  // sent is the transaction's BEGIN.
  FRelay.CloseAtNextSend();
  {
    ov::AdoTransaction transaction(FConnection, true);
    Run(u"INSERT INTO items (ID) VALUES ('once')");
    transaction.Commit();
  }
  // The fixture's own connection and one replacement make two.
  EXPECT_EQ(FRelay.Accepted(), 2);
  EXPECT_EQ(Count(), 1);
}

// What may have reached the server is never sent again: a statement outside
// a transaction, or one inside, whose connection closes as it is sent fails,
// and nothing of it is stored.
TEST_F(HeldConnectionTest, WorkThatMayHaveReachedTheServerIsNeverSentTwice) {
  const struct {
    const char* Name;
    bool InTransaction;
  } cases[] = {{"statement", false}, {"statement in a transaction", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The case before has broken the connection, so each one starts with a new session.
    FConnection.Close();
    FConnection.Open();
    std::optional<ov::AdoTransaction> transaction;
    // The transaction begins before the relay is set to cut; otherwise its BEGIN would be the
    // thing lost, which may be repeated, and not the INSERT.
    if (c.InTransaction) transaction.emplace(FConnection, true);
    const int accepted = FRelay.Accepted();
    FRelay.CloseAtNextSend();
    EXPECT_THROW(Run(u"INSERT INTO items (ID) VALUES ('twice?')"), EDatabaseError);
    if (transaction) {
      // The rest of the transaction is lost as well, and a Commit that returned quietly would tell
      // the caller that its rows were stored.
      EXPECT_THROW(transaction->Commit(), EDatabaseError);
    }
    // Unchanged, so no second connection was tried on which the statement could have been
    // repeated.
    EXPECT_EQ(FRelay.Accepted(), accepted);
  }
  EXPECT_EQ(Count(), 0);
}

TEST(TADOConnectionTest, BadConnectionStringsRaiseWithTheReason) {
  struct Case {
    const char16_t* text;
    const char* message;
  };
  const Case cases[] = {
      {u"Provider=SQLOLEDB.1;Data Source=srv", "unsupported database provider \"SQLOLEDB.1\""},
      {u"FILE NAME=/nonexistent/ovsyscfg.udl", "cannot read the data-link file /nonexistent/ovsyscfg.udl"},
      {u"Provider=PostgreSQL;Data Source=127.0.0.1;Port=1;Initial Catalog=x", "cannot connect to 127.0.0.1:1/x"},
  };
  for (const Case& c : cases) {
    // Built outside the try block: a bad text is accepted by the constructor and raises when the
    // connection is opened.
    TADOConnection connection(c.text);
    try {
      connection.Open();
      ADD_FAILURE() << c.message;
    } catch (const EDatabaseError& e) {
      // Just a part of the message is compared, since the text around it may come from the driver
      // and the system.
      EXPECT_NE(Utf8Of(e).find(c.message), std::string::npos) << Utf8Of(e);
    }
    EXPECT_FALSE(connection.Connected());
  }
  TovADODataSet query;
  // The dataset has a statement but neither a connection nor a connection string, and must say so
  // instead of using a null pointer.
  query.SetCommandText(u"SELECT 1");
  try {
    query.Open();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Missing Connection or ConnectionString");
  }
}

TEST(TADOConnectionTest, ARelativeSqliteFileLiesInTheInstallationsCfgFolder) {
  const ov::test::TempFolder root;
  fs::create_directories(root.File("cfg"));
  fs::create_directories(root.File("reg"));
  // Points the registry at an empty folder, so that settings of the machine running the test
  // cannot decide where the file is looked for.
  const ov::test::ScopedEnv registry("ORVENREG", root.File("reg"));
  const ov::test::ScopedEnv installation("ORVENSYS", root.Path());
  TADOConnection connection(u"Provider=SQLite;Data Source=ovconfig.db");
  try {
    connection.Open();
    ADD_FAILURE() << "a missing database file was made";
  } catch (const EDatabaseError& e) {
    // The message carries the full path, which shows that the bare name was placed in the cfg
    // folder below ORVENSYS and not in the working directory.
    EXPECT_EQ(StringToUtf8(e.Message()),
              "SQLite: cannot open the database file " + root.File("cfg/ovconfig.db") + ": it does not exist");
  }
  ov::test::CreateSqliteDatabase(root.File("cfg/ovconfig.db"));
  // The same connection object opens after the failed attempt, once the file is there.
  connection.Open();
  EXPECT_TRUE(connection.Connected());
}

}  // namespace
