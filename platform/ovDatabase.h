// The data-access layer: one connection to SQLite or PostgreSQL, statements
// with ":NAME" parameters, fully fetched results, transactions.
//
// Text is UTF-8 everywhere. Values never enter the SQL text: parameters are
// bound by the driver. Every failure raises DbError with a text that names
// the engine and the cause; passwords never appear in it.
//
// A DbConnection serves one thread at a time (REQUIRES: external
// synchronization); different connections may be used from different threads
// at once. The free functions are pure and safe from any thread.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ov::platform {

enum class DbEngine { SQLite, PostgreSQL };

// "SQLite" or "PostgreSQL".
const char* DbEngineName(DbEngine engine) noexcept;

// The one error class of the layer.
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A DbError raised where the call found its connection closed or cut by the
// other side (the server, a pooler, the network): not where it gave the
// connection up at a time-out.
class DbConnectionLost : public DbError {
 public:
  using DbError::DbError;
};

// --- Waits of a process that ends ------------------------------------------------

// Brings the end of every wait of this layer in the process - connects,
// statements, commits, SQLite's waits for a lock - those under way and those
// to come, to Grace from now at the latest, so that a process that is ending
// is not held by a database that does not answer. A call cut short raises
// DbError as at its time-out (a PostgreSQL connection is given up). A second
// call can only bring that end forward; nothing takes it back.
// Async-signal-safe.
void CutDatabaseWaits(std::chrono::milliseconds grace) noexcept;

// --- Waits that ran out ----------------------------------------------------------

// How many waits of this layer have run out on the calling thread since it
// began: a connect's time-out, a statement's or a commit's command time-out
// (the client's deadline, or the server's statement_timeout on PostgreSQL),
// SQLite's wait for another writer's lock, and such waits cut by
// CutDatabaseWaits. Two readings around a failed call tell a failure that
// came of a wait from one that came at once (an error the engine answered).
std::uint64_t DbWaitsRunOut() noexcept;

// --- A server that stopped answering ----------------------------------------------

struct DbSettings;

// A PostgreSQL server that let a wait of this process run out on its
// deadline (a connect, a statement, a commit or a ping; not a cut) is
// silent until it answers again: until then the process's connects to it
// and statements on its connections raise DbError at once with the text of
// the wait that ran out, Ping answers false and Rollback closes the
// connection instead of asking the server, so that no caller waits a
// deadline of its own behind one that ran out already. Only a thread inside
// a DbProbeScope tries a connect meanwhile, one such thread per server at a
// time; any answer of the server (a connect, a result, a refusal) ends the
// silence. Servers are told apart by host, port and database. Safe from any
// thread.

// Why the server Settings name is silent; nullopt while it is not (and
// always for SQLite).
std::optional<std::string> DbServerSilence(const DbSettings& settings);

// Marks the calling thread as the one that may try the silent servers
// again, for as long as it lives (a watchdog's thread, never one a caller
// waits on). Nests.
class DbProbeScope {
 public:
  DbProbeScope() noexcept;
  ~DbProbeScope();
  DbProbeScope(const DbProbeScope&) = delete;
  DbProbeScope& operator=(const DbProbeScope&) = delete;
  // Whether the calling thread is inside one.
  static bool Active() noexcept;
};

// --- Connection settings ------------------------------------------------------

struct DbSettings {
  DbEngine Engine = DbEngine::SQLite;
  // SQLite: the database file (absolute once parsed with a base folder);
  // PostgreSQL: the host.
  std::string DataSource;
  std::string Port;      // PostgreSQL
  std::string Database;  // PostgreSQL "Initial Catalog"
  std::string User;
  std::string Password;
  std::string SslMode;
  // Seconds; 0 waits without limit. Defaults as ADO's.
  int ConnectTimeoutSeconds = 15;
  int CommandTimeoutSeconds = 30;
  // SQLite: make the file when it is missing (owner and group only). Only
  // setting up a database asks for this; an ordinary open of a missing file
  // fails, so that a file deleted under a running program is never replaced
  // by an empty one. Never set by ParseConnectionString.
  bool CreateDatabase = false;
};

// The database Settings name, in words for messages: the SQLite file, or
// "<host>[:<port>][/<database>]" ("the local server" without a host). Never
// the user or the password.
std::string DbLocation(const DbSettings& settings);

// Reads an OLE DB style connection string: "key=value" entries separated by
// ";", keys without regard to case and blanks around them, a value in double
// or single quotes may hold ";" (a doubled quote stands for one). Providers:
//   Provider=SQLite;Data Source=<file>
//   Provider=PostgreSQL;Data Source=<host>;Port=<n>;Initial Catalog=<db>;
//     User ID=<u>;Password=<p>;SSL Mode=<m>
// "File Name=<path>" without a provider reads the connection string from that
// data-link file; a relative SQLite file is then taken from the data-link
// file's folder, otherwise from BaseFolder (when not empty). "\" in a SQLite
// path counts as "/". Unknown keys are ignored. Raises DbError for a missing
// or unknown provider, a SQLite string without a file, a bad port, a NUL
// character in a key or value, or a data-link file that cannot be read.
DbSettings ParseConnectionString(std::string_view connectionString, std::string_view baseFolder = {});

// Whether the connection string carries a non-empty "Password" (or "Pwd"):
// a data-link file that holds one is for its owner's eyes only.
bool ConnectionStringHoldsPassword(std::string_view connectionString);

// The connection string held by a data-link file: UTF-16LE with byte-order
// mark, or UTF-8; the first line that is not "[oledb]", not a ";" comment and
// not blank. Raises DbError when the file cannot be read, is larger than
// 64 KiB or holds none.
std::string ReadDataLinkFile(const std::string& path);

// --- Values and results ---------------------------------------------------------

struct DbCell;

// A parameter or field value. NULL is its own kind, apart from "".
class DbValue {
 public:
  enum class Kind { Null, Integer, Real, Text };

  DbValue() noexcept = default;  // NULL
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  DbValue(T v) noexcept : FValue(static_cast<std::int64_t>(v)) {}
  DbValue(double v) noexcept : FValue(v) {}
  DbValue(std::string v) noexcept : FValue(std::move(v)) {}
  DbValue(std::string_view v) : FValue(std::string(v)) {}
  DbValue(const char* v) : FValue(std::string(v)) {}
  DbValue(bool) = delete;

  static DbValue Null() noexcept { return {}; }

  Kind GetKind() const noexcept { return static_cast<Kind>(FValue.index()); }
  bool IsNull() const noexcept { return FValue.index() == 0; }

  // Conversions: NULL gives "" and 0. A text converts to a number when it is
  // one whole (blanks around it allowed); anything else raises DbError.
  // Reals are written in their shortest exact form with ".".
  std::string AsText() const;
  // The text itself, without a copy; empty unless the kind is Text.
  std::string_view TextView() const noexcept {
    const std::string* text = std::get_if<std::string>(&FValue);
    return text ? std::string_view(*text) : std::string_view();
  }
  std::int64_t AsInt64() const;
  double AsDouble() const;

  friend bool operator==(const DbValue&, const DbValue&) = default;

  // A view of this value as a cell (see DbCell); valid while the value lives.
  DbCell Cell() const noexcept;

 private:
  std::variant<std::monostate, std::int64_t, double, std::string> FValue;
};

// A field value as QueryEach hands it over: a view into the engine's own
// result, valid until the reader's Row returns.
struct DbCell {
  DbValue::Kind Kind = DbValue::Kind::Null;
  std::string_view Text;  // a Text cell's text
  std::int64_t Integer = 0;
  double Real = 0;

  bool IsNull() const noexcept { return Kind == DbValue::Kind::Null; }
  DbValue ToValue() const;
};

inline DbCell DbValue::Cell() const noexcept {
  DbCell cell;
  cell.Kind = GetKind();
  if (const auto* i = std::get_if<std::int64_t>(&FValue)) cell.Integer = *i;
  else if (const auto* d = std::get_if<double>(&FValue)) cell.Real = *d;
  else cell.Text = TextView();
  return cell;
}

struct DbParam {
  std::string Name;  // without ":"; compared without regard to ASCII case
  DbValue Value;
};
using DbParams = std::span<const DbParam>;

// What the engine declares for a result column. Timestamps arrive as text
// "yyyy-mm-dd hh:nn:ss[.fff]".
enum class DbColumnType { Other, Integer, Real, Text, Timestamp };

struct DbColumn {
  std::string Name;
  DbColumnType Type = DbColumnType::Other;
};

// All rows of a query, fetched before the call returns.
struct DbResult {
  std::vector<DbColumn> Columns;
  std::vector<std::vector<DbValue>> Rows;

  // Column lookup folds ASCII letters only (PostgreSQL hands back unquoted
  // names in lower case, SQLite as written).
  std::optional<std::size_t> FindColumn(std::string_view name) const noexcept;
  // As FindColumn; raises DbError when there is no such column.
  std::size_t ColumnIndex(std::string_view name) const;

  // Typed getters of one cell; they raise DbError for a row out of range or an
  // unknown column and convert as DbValue does.
  const DbValue& Value(std::size_t row, std::string_view column) const;
  bool IsNull(std::size_t row, std::string_view column) const { return Value(row, column).IsNull(); }
  std::string Text(std::size_t row, std::string_view column) const { return Value(row, column).AsText(); }
  std::int64_t Int(std::size_t row, std::string_view column) const { return Value(row, column).AsInt64(); }
  double Real(std::size_t row, std::string_view column) const { return Value(row, column).AsDouble(); }
};

// Takes the rows of a query one at a time, as the engine reads them, so that
// a caller who builds its own structures copies each text once.
class DbRowReader {
 public:
  // Once, before the first row: the columns, and the number of rows when
  // the engine knows it beforehand (PostgreSQL), else 0.
  virtual void Begin(std::span<const DbColumn> columns, std::size_t rows) = 0;
  // One cell per column, in column order.
  virtual void Row(std::span<const DbCell> cells) = 0;

 protected:
  ~DbRowReader() = default;
};

// The ":NAME" parameters of a statement, each once, in order of first
// appearance and in the case of that appearance. Texts in quotes, comments and
// PostgreSQL's "::" casts are passed over.
std::vector<std::string> DbParameterNames(std::string_view sql);

// The table a "SELECT ... FROM <table> ..." reads, as written there;
// nullopt when the statement reads no single table (no FROM, a join, a list
// of tables, a sub-select).
std::optional<std::string> DbBaseTable(std::string_view selectSql);

// A stable 64-bit key for Text, for DbConnection::LockKey: the same in every
// process and on every machine.
std::int64_t DbLockKey(std::string_view text) noexcept;

// --- Connection -------------------------------------------------------------------

enum class DbTransactionMode {
  Read,   // SQLite BEGIN (deferred); PostgreSQL BEGIN
  Write,  // SQLite BEGIN IMMEDIATE: takes the write lock at once, so a
          // read-then-write transaction cannot fail half-way on a busy file
};

class DbConnection {
 public:
  // Connects; raises DbError with the reason. SQLite opens an existing file
  // only (see CreateDatabase) and runs in WAL mode with synchronous=NORMAL
  // and the command time-out as busy time-out (ovSqliteDriver.h); PostgreSQL
  // gets the settings as separate libpq keywords, client encoding UTF8, ISO
  // dates and the command time-out as statement_timeout (ovPostgresDriver.h
  // tells its own deadlines). Isolation is read committed on PostgreSQL;
  // SQLite's is serialisable.
  static std::unique_ptr<DbConnection> Open(const DbSettings& settings);

  virtual ~DbConnection() = default;
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  virtual DbEngine Engine() const noexcept = 0;

  // Runs one statement and returns all its rows. Every ":NAME" of the
  // statement must have a value in Params (a name used twice binds one
  // value); Params the statement does not use are ignored. Raises DbError.
  DbResult Query(std::string_view sql, DbParams params = {});
  // As Query, handing each row to Reader instead of keeping it; what Reader
  // raises ends the statement and reaches the caller.
  virtual void QueryEach(std::string_view sql, DbParams params, DbRowReader& reader) = 0;
  // Runs one statement; the rows it inserted, changed or deleted (0 for
  // others). Raises DbError.
  virtual std::int64_t Exec(std::string_view sql, DbParams params = {}) = 0;
  // The statements run through Exec (writes, transaction steps) since the
  // connection opened, failed ones included: two readings tell whether
  // anything may have been written in between.
  std::uint64_t ExecCount() const noexcept { return FExecCount; }
  // Tells this connection apart from every other one the process has made,
  // closed ones included (an address may be reused, this never is).
  std::uint64_t Serial() const noexcept { return FSerial; }

  // Transaction steps; prefer DbTransaction. Begin raises DbError when a
  // transaction is already open. Once the engine has ended a transaction by
  // itself (SQLite rolls back on some errors; a lost connection takes it
  // along), every statement, Begin and Commit raise DbError until Rollback
  // is called: nothing meant for the transaction runs outside it.
  virtual void Begin(DbTransactionMode mode) = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // The engine holds an open transaction on this connection.
  virtual bool InTransaction() const noexcept = 0;

  // Savepoints of the open transaction, for work that joins it: Savepoint
  // starts one named Name (letters, digits and "_"), ReleaseSavepoint keeps
  // its work as part of the transaction (stored when that commits),
  // RollbackToSavepoint undoes the work done since it started and ends it.
  // Raise DbError, also outside a transaction.
  void Savepoint(std::string_view name);
  void ReleaseSavepoint(std::string_view name);
  void RollbackToSavepoint(std::string_view name);
  // Serialises transactions that lock the same key, until this one ends:
  // PostgreSQL pg_advisory_xact_lock, shared by every client of the database.
  // On SQLite a Write transaction already excludes all other writers, so this
  // only checks that one is open. Raises DbError outside a transaction (and on
  // SQLite outside a Write transaction).
  virtual void LockKey(std::int64_t key) = 0;
  // LockKey for each of Keys, in ascending order, so that two transactions
  // locking overlapping sets this way never wait for each other in a
  // circle; PostgreSQL takes them in one statement. Raises as LockKey.
  virtual void LockKeys(std::span<const std::int64_t> keys);

  // The columns of Table's primary key in key order, as the catalogue spells
  // them; empty when it has none. Raises DbError.
  virtual std::vector<std::string> PrimaryKey(std::string_view table) = 0;

  // Seconds a statement may run (and on SQLite wait for a lock); 0 no limit.
  virtual void SetCommandTimeout(int seconds) = 0;
  virtual int CommandTimeout() const noexcept = 0;

  // Open and not known to be broken; asks nothing of the server.
  virtual bool IsConnected() const noexcept = 0;
  // Whether a new connection would serve where this one cannot: on
  // PostgreSQL the other side has closed it (read from what its socket holds,
  // without a wait; an idle-session time-out, a pooler, a restart), and it is
  // closed here then; on SQLite another file stands at its path (one put
  // back from a backup). Asks nothing of the server; for the moment before
  // a transaction or a statement outside one, when nothing is lost by
  // opening anew.
  virtual bool Superseded() noexcept = 0;
  // Asks the server; false when the connection does not answer (on SQLite
  // also when its file is no longer the one at its path).
  virtual bool Ping() noexcept = 0;
  // Ends the connection (an open transaction is rolled back); afterwards
  // every statement raises DbError.
  virtual void Close() noexcept = 0;

 protected:
  DbConnection() noexcept;

  // For the drivers: Begun and Ended mark the transaction the caller opened
  // (Begin) and closed (Commit, Rollback, Close); CheckStatement raises
  // before a statement while the engine has ended that transaction by
  // itself.
  void TransactionBegun() noexcept { FTransactionOpened = true; }
  void TransactionEnded() noexcept { FTransactionOpened = false; }
  void CheckStatement() const;
  // Exec counts each statement here.
  void CountExec() noexcept { ++FExecCount; }

 private:
  bool FTransactionOpened = false;
  std::uint64_t FExecCount = 0;
  const std::uint64_t FSerial;
};

// RAII transaction: begins in the constructor; the destructor rolls back
// unless Commit or Rollback ran, and never raises.
class DbTransaction {
 public:
  explicit DbTransaction(DbConnection& connection, DbTransactionMode mode = DbTransactionMode::Read);
  ~DbTransaction();
  DbTransaction(const DbTransaction&) = delete;
  DbTransaction& operator=(const DbTransaction&) = delete;

  void Commit();
  void Rollback();
  void LockKey(std::int64_t key) { FConnection.LockKey(key); }
  void LockKey(std::string_view text) { FConnection.LockKey(DbLockKey(text)); }
  bool Active() const noexcept { return FActive; }

 private:
  DbConnection& FConnection;
  bool FActive = false;
};

// --- For the drivers ------------------------------------------------------------

namespace dbdetail {

// A statement with its parameters turned into positional placeholders
// ("?N" for SQLite, "$N" for PostgreSQL); Names[i] belongs to number i+1.
struct TranslatedSql {
  std::string Sql;
  std::vector<std::string> Names;
};
TranslatedSql TranslateParameters(std::string_view sql, DbEngine engine);

// The values for Names, in their order; raises DbError for a missing one.
std::vector<const DbValue*> BindOrder(const std::vector<std::string>& names, DbParams params);

using WaitClock = std::chrono::steady_clock;

// The end CutDatabaseWaits has set; time_point::max() while none is set.
WaitClock::time_point WaitCut() noexcept;

// Counts a wait of the calling thread that ran out (DbWaitsRunOut).
void NoteWaitRunOut() noexcept;

// A deadline Seconds from now; time_point::max() for 0 (no limit).
WaitClock::time_point DeadlineAfter(int seconds) noexcept;

enum class SocketWait { Ready, Expired, Cut };
// Waits until Fd is ready for Events (poll(2) bits; an error or hang-up
// counts as ready) or until Deadline or the cut, whichever comes first.
// Expired when Deadline came, Cut when the cut did; both are counted
// (NoteWaitRunOut).
SocketWait WaitForSocket(int fd, short events, WaitClock::time_point deadline) noexcept;

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) noexcept;

}  // namespace dbdetail

}  // namespace ov::platform
