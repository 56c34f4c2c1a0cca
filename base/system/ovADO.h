// The family's database objects: a connection, the dataset TovADODataSet and a
// command, shaped after the class library's ADO objects and standing on the
// data-access layer of platform/ (SQLite and PostgreSQL).
//
// Connection strings: "Provider=SQLite;Data Source=<file>", "Provider=
// PostgreSQL;Data Source=<host>;Port=<n>;Initial Catalog=<db>;User ID=<u>;
// Password=<p>;SSL Mode=<m>", or "FILE NAME=<data-link file>". A relative
// SQLite file lies in the data-link file's folder, or, for a string given
// directly, in the installation's "cfg/" folder.
//
// Statements are text with ":NAME" parameters; values never enter the SQL
// text. Results are fetched whole when the dataset opens (client cursor).
// Every failure of the database raises EDatabaseError with the layer's text;
// misuse of an object (no connection, a closed dataset, an unknown field or
// parameter) raises EDatabaseError with the class library's text.
//
// Each object serves one thread at a time (REQUIRES: external
// synchronization); the datasets and commands of one connection share it and
// with it that rule.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "base/text/ovExceptions.h"
#include "base/text/ovText.h"
#include "base/text/ovVariant.h"

namespace ov {
class AdoTransaction;
}
namespace ov::platform {
class DbConnection;
struct DbSettings;
struct DbResult;
class DbValue;
struct DbColumn;
struct DbCell;
}  // namespace ov::platform

OV_DECLARE_EXCEPTION(EDatabaseError, Exception);

enum TCursorLocation : std::uint8_t { clUseServer = 0, clUseClient = 1 };
enum TCommandType : std::uint8_t { cmdUnknown = 0, cmdText = 1 };
enum TIsolationLevel : std::uint8_t { ilReadUncommitted = 0, ilReadCommitted = 1, ilRepeatableRead = 2, ilSerializable = 3 };
enum TDataSetState : std::uint8_t { dsInactive = 0, dsBrowse = 1, dsEdit = 2, dsInsert = 3 };

// --- Connection -------------------------------------------------------------------

class TADOConnection {
 public:
  TADOConnection();
  explicit TADOConnection(StringView ConnectionString);
  ~TADOConnection();  // closes; never raises
  TADOConnection(const TADOConnection&) = delete;
  TADOConnection& operator=(const TADOConnection&) = delete;

  const String& ConnectionString() const { return FConnectionString; }
  // A new string takes effect at the next Open; an open connection is closed.
  void SetConnectionString(StringView Value);
  // The provider the connection string names ("SQLite", "PostgreSQL"), for
  // messages; "" when it names none or cannot be read.
  String Provider() const;
  // The database in words, for messages: the SQLite file, or
  // "<host>[:<port>][/<database>]"; never the user or the password. "" when
  // the string cannot be read.
  String Location() const;
  // The settings Open connects with; null when the string cannot be read.
  std::shared_ptr<const ov::platform::DbSettings> Settings() const;

  // Seconds; 0 waits without limit. Defaults 15 and 30.
  int ConnectionTimeout() const { return FConnectionTimeout; }
  void SetConnectionTimeout(int Seconds) { FConnectionTimeout = Seconds; }
  int CommandTimeout() const { return FCommandTimeout; }
  void SetCommandTimeout(int Seconds);

  // Accepted for the family's set-up code. There is no login prompt; results
  // are always kept on the client; PostgreSQL runs read committed and SQLite
  // serialisable whatever is set here.
  void SetLoginPrompt(bool Value) { FLoginPrompt = Value; }
  void SetKeepConnection(bool Value) { FKeepConnection = Value; }
  void SetCursorLocation(TCursorLocation Value) { FCursorLocation = Value; }
  void SetIsolationLevel(TIsolationLevel Value) { FIsolationLevel = Value; }
  bool LoginPrompt() const { return FLoginPrompt; }
  bool KeepConnection() const { return FKeepConnection; }
  TCursorLocation CursorLocation() const { return FCursorLocation; }
  TIsolationLevel IsolationLevel() const { return FIsolationLevel; }

  // Connects (nothing happens when already connected). Raises EDatabaseError
  // with the reason (bad connection string, unreachable server, refused login).
  void Open();
  // Disconnects; an open transaction is rolled back. Never raises.
  void Close();
  // Open and not known to be broken; asks nothing of the server.
  bool Connected() const;
  // Open, and a new connection would serve where this one cannot (the
  // server has closed it, or another SQLite file stands at its path; see
  // DbConnection::Superseded). Asks nothing of the server, never waits.
  bool Superseded();

  // The dynamic properties. There is one, "Connection Status": "1" when the
  // connection is open and the server answers (asked on every read), "2"
  // when it no longer answers, "0" when it is closed.
  int PropertyCount() const { return 1; }
  // Raise EDatabaseError for an index other than 0.
  String PropertyName(int Index) const;
  String PropertyValue(int Index);

  // Transactions of the connection; prefer ov::AdoTransaction. BeginTrans
  // returns the nesting level (always 1: transactions do not nest) and raises
  // EDatabaseError when one is open.
  int BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  bool InTransaction() const;

  // The open data-access connection; raises EDatabaseError when closed. For
  // the units of the database layer.
  ov::platform::DbConnection& Handle();
  // Handle, for the start of a transaction or of a statement outside one: a
  // connection that is Superseded (a server's idle-session time-out, a
  // pooler, a file put back) is opened anew first, since nothing of the
  // work has been sent on it. Inside a transaction the handle as it is.
  // Raises EDatabaseError when closed or when the new one cannot be opened.
  ov::platform::DbConnection& Live();
  // Counts the connections opened and closed; see ov::AdoTransaction.
  std::uint64_t Generation() const { return FGeneration; }
  // The ov::AdoTransaction objects alive on this connection: while there is
  // one, a closed connection is not opened again (Open raises), since the
  // transaction's remaining statements would run outside it.
  int TransactionDepth() const { return FTransactionDepth; }

 private:
  friend class ov::AdoTransaction;

  String FConnectionString;
  std::uint64_t FGeneration = 0;
  int FTransactionDepth = 0;
  int FConnectionTimeout = 15;
  int FCommandTimeout = 30;
  bool FLoginPrompt = true;
  bool FKeepConnection = true;
  TCursorLocation FCursorLocation = clUseClient;
  TIsolationLevel FIsolationLevel = ilReadCommitted;
  std::unique_ptr<ov::platform::DbConnection> FHandle;
};

namespace ov {

// RAII transaction on a TADOConnection: begins in the constructor; the
// destructor rolls back unless Commit or Rollback ran, and never raises.
// Write takes SQLite's write lock at once; use it for every transaction that
// reads and then writes. On a connection that holds an open transaction
// already it joins that one as a savepoint of it (whatever Write says):
// Commit keeps its work for the outer transaction's commit, Rollback undoes
// only its own work. Raise EDatabaseError. An outermost transaction begins
// on TADOConnection::Live, and once more on a connection opened anew when
// its BEGIN finds the connection closed (BEGIN alone changes nothing).
class AdoTransaction {
 public:
  AdoTransaction(TADOConnection& Connection, bool Write);
  ~AdoTransaction();
  AdoTransaction(const AdoTransaction&) = delete;
  AdoTransaction& operator=(const AdoTransaction&) = delete;

  // Transactions of every process that lock the same Key (compared exactly,
  // as UTF-8) run one after the other until they end; a check-then-insert
  // under such a lock cannot race another. Needs a Write transaction.
  void LockKey(StringView Key);
  // LockKey for each of Keys, in one go and in an order every caller shares.
  void LockKeys(std::span<const String> Keys);
  void Commit();
  void Rollback();

 private:
  ov::platform::DbConnection& Handle();

  TADOConnection& FConnection;
  // The connection's Close ends the transaction; a newer generation means it
  // is no longer ours to roll back.
  std::uint64_t FGeneration = 0;
  std::string FSavepoint;  // empty for the outermost transaction
  bool FActive = false;
};

}  // namespace ov

// --- Parameters -------------------------------------------------------------------

class TParameter {
 public:
  explicit TParameter(StringView Name) : FName(Name) {}
  const String& Name() const { return FName; }
  // Empty until set; an Empty value at execution raises EDatabaseError. Null
  // binds SQL NULL.
  const Variant& Value() const { return FValue; }
  void SetValue(const Variant& Value) { FValue = Value; }

 private:
  String FName;
  Variant FValue;
};

class TParameters {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EDatabaseError for an index out of range.
  TParameter& Items(int Index);
  // Names compare as UpperCaseStr folds them. nullptr when there is none.
  TParameter* FindParam(StringView Name);
  // Raises EDatabaseError "Parameter '<Name>' not found".
  TParameter& ParamByName(StringView Name);
  void Clear() { FItems.clear(); }
  // One parameter per ":NAME" of Sql, each name once, in order.
  void ParseSQL(StringView Sql);

 private:
  std::vector<TParameter> FItems;
};

// --- Dataset ------------------------------------------------------------------------

class TovADODataSet;

// A column of the open dataset, read and written in the current row.
// Reading a NULL gives "", 0 or the Null Variant; other conversions follow
// Variant's rules and raise as it does. Writing needs the dataset in Edit or
// Insert state (EDatabaseError "Dataset not in edit or insert mode").
class TField {
 public:
  TField(TovADODataSet& DataSet, int Index, String FieldName)
      : FDataSet(&DataSet), FIndex(Index), FFieldName(std::move(FieldName)) {}
  const String& FieldName() const { return FFieldName; }

  bool IsNull() const;
  // Integers as integers (32-bit when they fit), reals as doubles, date and
  // time columns as dates, other text as OLE strings, NULL as Null.
  Variant AsVariant() const;
  Variant Value() const { return AsVariant(); }
  String AsString() const;
  String AsWideString() const { return AsString(); }
  AnsiString AsAnsiString() const;
  std::int32_t AsInteger() const;
  TDateTime AsDateTime() const;

  // Empty and Null store NULL; dates are stored as "yyyy-mm-dd hh:nn:ss.zzz";
  // arrays and objects raise EDatabaseError.
  void SetValue(const Variant& Value);
  void SetAsVariant(const Variant& Value) { SetValue(Value); }
  void SetAsString(StringView Value);
  void SetAsWideString(StringView Value) { SetAsString(Value); }
  void SetAsAnsiString(AnsiStringView Value);
  void SetAsInteger(std::int32_t Value);
  void SetAsDateTime(TDateTime Value);
  void Clear();

 private:
  TovADODataSet* FDataSet;
  int FIndex;
  String FFieldName;
};

// A row as TovADODataSet::ReadEach hands it over: its fields by index, read
// as TField reads them. Valid until the callback returns.
class TADORow {
 public:
  int FieldCount() const { return static_cast<int>(FNames.size()); }
  // The index of the field Name, compared as FindField compares; -1 when
  // there is none.
  int FieldIndex(StringView Name) const;
  // The rows the statement returned, when the engine tells before the
  // first (PostgreSQL); else 0.
  std::size_t ExpectedRows() const { return FExpectedRows; }
  // Raise EDatabaseError for an index out of range.
  bool IsNull(int Index) const;
  String AsString(int Index) const;
  // AsString(Index) appended to Out: never more units than the field's
  // text has bytes.
  void AppendString(int Index, String& Out) const;
  TDateTime AsDateTime(int Index) const;

 private:
  friend class TovADODataSet;
  const ov::platform::DbCell& Cell(int Index) const;

  std::vector<String> FNames;
  std::vector<bool> FTimestamp;
  std::span<const ov::platform::DbCell> FCells;
  std::size_t FExpectedRows = 0;
};

class TovADODataSet {
 public:
  TovADODataSet();
  ~TovADODataSet();
  TovADODataSet(const TovADODataSet&) = delete;
  TovADODataSet& operator=(const TovADODataSet&) = delete;

  // The connection to run on (not owned; it must outlive the dataset's use).
  // Setting it closes the dataset and drops an own connection.
  TADOConnection* Connection() const { return FConnection; }
  void SetConnection(TADOConnection* Value);
  // An own connection on this string instead, opened by Open.
  void SetConnectionString(StringView Value);

  void SetCursorLocation(TCursorLocation Value) { FCursorLocation = Value; }
  // Only text commands exist; cmdUnknown counts as text.
  void SetCommandType(TCommandType Value) { FCommandType = Value; }
  // When true (the default) every new CommandText sets the parameters anew
  // from its ":NAME"s; when false they are kept.
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  // Seconds per statement, 0 without limit; default 30.
  void SetCommandTimeout(int Seconds) { FCommandTimeout = Seconds; }
  int CommandTimeout() const { return FCommandTimeout; }
  // Statements are always prepared and kept by the connection.
  void SetPrepared(bool Value) { FPrepared = Value; }
  TCursorLocation CursorLocation() const { return FCursorLocation; }
  TCommandType CommandType() const { return FCommandType; }
  bool ParamCheck() const { return FParamCheck; }
  bool Prepared() const { return FPrepared; }

  const String& CommandText() const { return FCommandText; }
  // Closes the dataset first.
  void SetCommandText(StringView Value);
  TParameters& Parameters() { return FParameters; }

  // Runs the statement and fetches all rows; the first row is current.
  // Connects the connection when needed (see TADOConnection::Live). Raises
  // EDatabaseError; the dataset then stays closed.
  void Open();
  // Runs the statement as Open does, but hands each row to Each as the
  // engine reads it and keeps none: for readers of many rows that build
  // their own. The dataset is closed before and after. Raises EDatabaseError,
  // and what Each raises.
  void ReadEach(const std::function<void(const TADORow&)>& Each);
  // Discards a pending Append or Edit. Never raises.
  void Close();
  bool Active() const { return FState != dsInactive; }
  TDataSetState State() const { return FState; }

  // Navigation; a pending Append or Edit is posted first.
  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const;
  bool Bof() const;
  bool IsEmpty() const;
  int RecordCount() const;
  // 1-based number of the current row; 0 when there is none.
  int RecNo() const;

  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TField& Fields(int Index);
  // Names compare as UpperCaseStr folds them. nullptr when there is none.
  TField* FindField(StringView Name);
  // Raises EDatabaseError "Field '<Name>' not found".
  TField& FieldByName(StringView Name);

  // A new row at the end, all fields NULL, current; Post inserts it with the
  // fields that were set.
  void Append();
  // Edits the current row (on an empty dataset: Append); Post updates the
  // fields that were set, finding the row by the table's primary key as it
  // was read (by all its read values when the key is not among them).
  void Edit();
  // Raises EDatabaseError with the database's text, or "Row cannot be located
  // for updating. Some values may have been changed since it was last read."
  // when the row is gone; the row stays in Edit or Insert state then.
  void Post();
  void Cancel();

 private:
  friend class TField;
  void CheckActive() const;
  void CheckBrowseMode();
  const ov::platform::DbValue& CurrentValue(int Index) const;
  ov::platform::DbValue& EditValue(int Index);
  bool IsTimestampColumn(int Index) const;
  ov::platform::DbConnection& Database();
  const std::vector<std::string>& KeyColumns(ov::platform::DbConnection& Db, const std::string& Table);
  void PostInsert(ov::platform::DbConnection& Db, const std::string& Table);
  void PostEdit(ov::platform::DbConnection& Db, const std::string& Table);

  TADOConnection* FConnection = nullptr;
  std::unique_ptr<TADOConnection> FOwnConnection;
  TCursorLocation FCursorLocation = clUseClient;
  TCommandType FCommandType = cmdText;
  bool FParamCheck = true;
  bool FPrepared = false;
  int FCommandTimeout = 30;
  String FCommandText;
  TParameters FParameters;

  TDataSetState FState = dsInactive;
  std::unique_ptr<ov::platform::DbResult> FResult;
  std::vector<TField> FFields;
  std::size_t FRow = 0;  // the current row; 0 in an empty result
  bool FBof = true;
  bool FEof = true;
  // The row being appended or edited, and which of its fields were set.
  std::vector<ov::platform::DbValue> FBuffer;
  std::vector<bool> FModified;
  std::string FKeyTable;
  std::vector<std::string> FKeyColumns;
};

// --- Command --------------------------------------------------------------------------

class TADOCommand {
 public:
  TADOCommand() = default;
  TADOCommand(const TADOCommand&) = delete;
  TADOCommand& operator=(const TADOCommand&) = delete;

  TADOConnection* Connection() const { return FConnection; }
  void SetConnection(TADOConnection* Value) { FConnection = Value; }
  void SetCommandType(TCommandType Value) { FCommandType = Value; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  void SetCommandTimeout(int Seconds) { FCommandTimeout = Seconds; }
  const String& CommandText() const { return FCommandText; }
  void SetCommandText(StringView Value);
  TParameters& Parameters() { return FParameters; }

  // Runs the statement; the rows it inserted, changed or deleted. Connects
  // the connection when needed (see TADOConnection::Live). Raises
  // EDatabaseError.
  std::int64_t Execute();

 private:
  TADOConnection* FConnection = nullptr;
  TCommandType FCommandType = cmdText;
  bool FParamCheck = true;
  int FCommandTimeout = 30;
  String FCommandText;
  TParameters FParameters;
};
