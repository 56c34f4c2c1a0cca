/*
 * Runs SQL for connections, data sets, commands and transactions on top of the platform layer's
 * DbConnection. Opening a data set sends its command text and parameters and holds the whole
 * result in memory; cursor moves then only shift a row index. Edits gather in a buffer until Post
 * writes an INSERT or UPDATE and, once that succeeds, brings the held rows up to date. Data sets
 * and commands get their handle through Live, which may replace a superseded connection, but never
 * inside a transaction. A generation count on the connection tells a transaction that its handle
 * was closed or replaced.
 */
#include "base/system/ovADO.h"

#include <cstdio>
#include <limits>

#include "base/system/ovDateTime.h"
#include "base/system/ovOrven.h"
#include "base/system/ovToolsEvo2.h"
#include "platform/ovDatabase.h"

using ov::platform::DbCell;
using ov::platform::DbColumn;
using ov::platform::DbConnection;
using ov::platform::DbError;
using ov::platform::DbParam;
using ov::platform::DbResult;
using ov::platform::DbTransactionMode;
using ov::platform::DbValue;

namespace {

constexpr const char* kRowNotFound =
    "Row cannot be located for updating. Some values may have been changed since it was last read.";

// Runs F and turns the layer's errors into the family's.
template <typename F>
decltype(auto) Guarded(F&& f) {
  try {
    // Only DbError is translated. Whatever else F throws, such as the EDatabaseError of a nested
    // Guarded call, passes through unchanged.
    return f();
  } catch (const DbError& e) {
    throw EDatabaseError(std::string_view(e.what()));
  }
}

std::string Utf8(StringView s) { return ov::StringToUtf8(s); }

// Where a SQLite file named without folder lies: the installation's "cfg/".
std::string ConfigFolder() {
  std::string folder = Utf8(TovOrven::GetConfigPath());
  // The trailing slash is cut, "/x/cfg/" becoming "/x/cfg", but a lone "/" stays as the root
  // folder.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Prefix followed by N; appending sidesteps a false -Wrestrict of GCC 12 on
// literal + std::string.
std::string ParameterName(char prefix, std::size_t n) {
  std::string name(1, prefix);
  name += std::to_string(n);
  return name;
}

// Fixed-width, zero-padded text such as "2024-03-05 07:08:09.050", with the milliseconds written
// even when zero. ParseIso reads it back, and texts of this form sort in time order.
String FormatIso(TDateTime value) {
  int y, m, d, h, n, s, ms;
  DecodeDate(value, y, m, d);
  DecodeTime(value, h, n, s, ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s, ms);
  return ov::Ascii(buf);
}

// Reads "yyyy-mm-dd[ hh:nn[:ss[.f...]]]" (also with "T"); a zone suffix is
// ignored: the wall-clock time counts, as the family stores local times.
bool ParseIso(std::string_view t, TDateTime& value) {
  std::size_t i = 0;
  // Reads exactly the given count of digits and leaves i behind them. A shorter run fails, so
  // "2024-1-05" is refused at the month.
  auto number = [&](std::size_t digits, int& out) {
    if (i + digits > t.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < digits; ++k, ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int y, mo, d, h = 0, n = 0, s = 0, ms = 0;
  if (!number(4, y) || i >= t.size() || t[i++] != '-' || !number(2, mo) || i >= t.size() || t[i++] != '-' ||
      !number(2, d))
    return false;
  if (i < t.size() && (t[i] == ' ' || t[i] == 'T')) {
    ++i;
    if (!number(2, h) || i >= t.size() || t[i++] != ':' || !number(2, n)) return false;
    if (i < t.size() && t[i] == ':') {
      ++i;
      if (!number(2, s)) return false;
      if (i < t.size() && t[i] == '.') {
        ++i;
        int scale = 100;
        // The digits weigh 100, 10, 1 and then 0: ".5" gives 500 ms and ".1239" gives 123. Further
        // digits are consumed but cut off, not rounded.
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, scale /= 10) ms += (t[i] - '0') * scale;
      }
    }
  }
  // Behind the part read, only the start of a zone suffix or the end of the text may follow. Any
  // other tail, as in "2024-01-05x", means this is ordinary text and not a date.
  if (i < t.size() && t[i] != '+' && t[i] != '-' && t[i] != 'Z') return false;
  try {
    // The digits may be well formed and still name no real date or time. The EConvertError then
    // becomes a plain false, so callers can fall back to treating the text as a string.
    value = EncodeDateTime(y, mo, d, h, n, s, ms);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

DbValue ToDbValue(const Variant& value) {
  const Variant& v = value.Dereference();
  const TVarType type = v.VarType();
  // Empty and Null both become SQL NULL. ParamsOf refuses an empty parameter beforehand, so an
  // empty value gets this far only through TField::SetValue.
  if (type == varEmpty || type == varNull) return DbValue::Null();
  if (ov::IsIntegerVarType(type) || type == varUInt64) return DbValue(v.AsInt64());
  if (type == varBoolean) return DbValue(v.AsBoolean() ? 1 : 0);
  if (ov::IsRealVarType(type)) return DbValue(v.AsDouble());
  // Dates travel as text in FormatIso's form, the one ParseIso turns back into a date on reading.
  if (type == varDate) return DbValue(Utf8(FormatIso(v.AsDateTime())));
  if (ov::IsTextVarType(type)) return DbValue(Utf8(v.AsString()));
  throw EDatabaseError(u"unsupported value of type " + ov::IntToStr(type) + u" for the database");
}

Variant ToVariant(const DbValue& v, bool timestamp) {
  switch (v.GetKind()) {
    case DbValue::Kind::Null:
      return Variant::Null();
    case DbValue::Kind::Integer: {
      const std::int64_t i = v.AsInt64();
      // Whole numbers take the narrower variant type when they fit: 2147483647 comes back as
      // 32-bit, 2147483648 as 64-bit.
      if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max())
        return Variant(static_cast<std::int32_t>(i));
      return Variant(i);
    }
    case DbValue::Kind::Real:
      return Variant(v.AsDouble());
    case DbValue::Kind::Text:
      break;
  }
  const std::string text = v.AsText();
  TDateTime date;
  // Text of a timestamp column that does not parse as a date is no error; it is handed out as a
  // string.
  if (timestamp && ParseIso(text, date)) return Variant::FromDateTime(date);
  return Variant::FromOleStr(ov::Utf8ToString(text));
}

// The readings of a field, shared by TField and TADORow.
String CellAsString(const DbCell& cell, bool timestamp) {
  if (cell.IsNull()) return String();
  // Plain text needs no Variant on its way: readers of whole subtrees take
  // tens of thousands of these.
  if (cell.Kind == DbValue::Kind::Text && !timestamp) return ov::Utf8ToString(cell.Text);
  return ToVariant(cell.ToValue(), timestamp).AsString();
}

TDateTime CellAsDateTime(const DbCell& cell, bool timestamp) {
  if (cell.IsNull()) return 0;
  TDateTime date;
  // Any text cell is tried as an ISO date, whatever its column's type, so dates kept in plain text
  // columns can be read too. The variant conversion is the fallback.
  if (cell.Kind == DbValue::Kind::Text && ParseIso(cell.Text, date)) return date;
  return ToVariant(cell.ToValue(), timestamp).AsDateTime();
}

std::vector<DbParam> ParamsOf(TParameters& parameters) {
  std::vector<DbParam> params;
  params.reserve(static_cast<std::size_t>(parameters.Count()));
  for (int i = 0; i < parameters.Count(); ++i) {
    const TParameter& p = parameters.Items(i);
    // A parameter that was never given a value stops the command before anything is sent. One set
    // to Null on purpose passes and is bound as SQL NULL.
    if (p.Value().Dereference().IsEmpty()) throw EDatabaseError("No value given for one or more required parameters.");
    params.push_back({Utf8(p.Name()), ToDbValue(p.Value())});
  }
  return params;
}

// Makes a column name usable inside SQL text by doubling quotes within it: a"b becomes "a""b".
// PostInsert and PostEdit need this because names cannot be bound as parameters.
std::string Quoted(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

// Case is ignored. Comparing the lengths first spares the two upper-case copies for most names
// that differ.
bool SameName(StringView a, StringView b) { return a.size() == b.size() && UpperCaseStr(a) == UpperCaseStr(b); }

}  // namespace

// --- TADOConnection ---------------------------------------------------------------

TADOConnection::TADOConnection() = default;

TADOConnection::TADOConnection(StringView ConnectionString) : FConnectionString(ConnectionString) {}

TADOConnection::~TADOConnection() { Close(); }

void TADOConnection::SetConnectionString(StringView Value) {
  // The open handle belongs to the old string, so it is closed first. The new string is not
  // checked until something parses it.
  Close();
  FConnectionString = String(Value);
}

// Works from the connection string alone, so no open connection is needed; a string that cannot be
// parsed gives an empty name.
String TADOConnection::Provider() const {
  try {
    return ov::Ascii(ov::platform::DbEngineName(
        ov::platform::ParseConnectionString(Utf8(FConnectionString), ConfigFolder()).Engine));
  } catch (const std::exception&) {
    return {};
  }
}

String TADOConnection::Location() const {
  try {
    return ov::Utf8ToString(
        ov::platform::DbLocation(ov::platform::ParseConnectionString(Utf8(FConnectionString), ConfigFolder())));
  } catch (const std::exception&) {
    return {};
  }
}

// The settings as parsed from the string, without the two timeouts that Open adds from the fields;
// null when the string cannot be parsed.
std::shared_ptr<const ov::platform::DbSettings> TADOConnection::Settings() const {
  try {
    return std::make_shared<const ov::platform::DbSettings>(
        ov::platform::ParseConnectionString(Utf8(FConnectionString), ConfigFolder()));
  } catch (const std::exception&) {
    return nullptr;
  }
}

void TADOConnection::SetCommandTimeout(int Seconds) {
  FCommandTimeout = Seconds;
  // An open handle gets the new limit at once; otherwise Open passes it on from the field.
  if (FHandle) FHandle->SetCommandTimeout(Seconds);
}

void TADOConnection::Open() {
  if (FHandle) return;
  // While an AdoTransaction object lives, a fresh connection would run its remaining statements
  // outside the transaction they belong to, so reopening is refused.
  if (FTransactionDepth > 0) throw EDatabaseError("the connection was closed during the transaction");
  Guarded([&] {
    ov::platform::DbSettings settings =
        ov::platform::ParseConnectionString(Utf8(FConnectionString), ConfigFolder());
    settings.ConnectTimeoutSeconds = FConnectionTimeout;
    settings.CommandTimeoutSeconds = FCommandTimeout;
    FHandle = DbConnection::Open(settings);
  });
  // Reached only when the open succeeded. Closing an open handle counts as well, so a reconnect
  // moves the number by two, and a transaction holding the earlier value notices.
  ++FGeneration;
}

void TADOConnection::Close() {
  if (!FHandle) return;
  FHandle.reset();
  ++FGeneration;
}

bool TADOConnection::Connected() const { return FHandle != nullptr && FHandle->IsConnected(); }

bool TADOConnection::Superseded() { return FHandle != nullptr && FHandle->Superseded(); }

String TADOConnection::PropertyName(int Index) const {
  if (Index != 0) throw EDatabaseError(ov::FormatOne(u"List index out of bounds (%d)", ov::IntToStr(Index)));
  return u"Connection Status";
}

String TADOConnection::PropertyValue(int Index) {
  // Called only for its index check; the name it returns is dropped.
  PropertyName(Index);
  if (!FHandle) return u"0";
  // "0" stands for closed, "1" for a handle that answers the ping, "2" for one that is held but
  // does not answer.
  return FHandle->Ping() ? u"1" : u"2";
}

// Needs an open connection, as Handle raises on a closed one. This transaction is not counted in
// FTransactionDepth; Live and AdoTransaction learn of it from the handle's InTransaction.
int TADOConnection::BeginTrans() {
  // Explicit transactions mostly write: take SQLite's write lock up front.
  Guarded([&] { Handle().Begin(DbTransactionMode::Write); });
  return 1;
}

void TADOConnection::CommitTrans() {
  Guarded([&] { Handle().Commit(); });
}

void TADOConnection::RollbackTrans() {
  Guarded([&] { Handle().Rollback(); });
}

bool TADOConnection::InTransaction() const { return FHandle != nullptr && FHandle->InTransaction(); }

DbConnection& TADOConnection::Handle() {
  if (!FHandle) throw EDatabaseError("Operation is not allowed when the object is closed.");
  return *FHandle;
}

DbConnection& TADOConnection::Live() {
  DbConnection& db = Handle();
  // A superseded handle is replaced only between transactions, because closing it would drop the
  // work of the one under way. The reference returned by an earlier call is dead after a
  // replacement, so callers fetch it anew for each operation.
  if (FTransactionDepth > 0 || db.InTransaction() || !db.Superseded()) return db;
  Close();
  Open();
  return Handle();
}

// --- ov::AdoTransaction -------------------------------------------------------------

namespace ov {

AdoTransaction::AdoTransaction(TADOConnection& Connection, bool Write) : FConnection(Connection) {
  const DbTransactionMode mode = Write ? DbTransactionMode::Write : DbTransactionMode::Read;
  Guarded([&] {
    DbConnection& db = FConnection.Handle();
    // Inside a running transaction this one becomes a savepoint and Write has no effect. The name
    // takes the depth plus one: under a single outer AdoTransaction, depth 1, it is
    // "ov_savepoint_2".
    if (FConnection.FTransactionDepth > 0 || db.InTransaction()) {
      FSavepoint = "ov_savepoint_" + std::to_string(FConnection.FTransactionDepth + 1);
      db.Savepoint(FSavepoint);
      return;
    }
    try {
      // Begin is called on the handle directly and not through BeginTrans, whose Guarded would
      // turn DbConnectionLost into an EDatabaseError that the catch below misses.
      FConnection.Live().Begin(mode);
    } catch (const ov::platform::DbConnectionLost&) {
      // Closed under the BEGIN, which is all that was sent: once more on a
      // new connection.
      FConnection.Close();
      // Open accepts this because the depth is still 0 here; with a greater depth the savepoint
      // branch has already returned.
      FConnection.Open();
      FConnection.Handle().Begin(mode);
    }
  });
  // Taken after the begin, since Live or the retry may have changed the connection and with it the
  // generation.
  FGeneration = FConnection.Generation();
  // Raised only once the begin has succeeded. A constructor that throws runs no destructor, so an
  // earlier increment would never be taken back.
  ++FConnection.FTransactionDepth;
  FActive = true;
}

AdoTransaction::~AdoTransaction() {
  // Without a Commit the work is undone. If the generation has moved, the handle is gone or
  // belongs to a new session, where a rollback would hit somebody else's transaction.
  if (FActive && FConnection.Generation() == FGeneration) {
    try {
      if (FSavepoint.empty()) {
        FConnection.Handle().Rollback();
      } else {
        FConnection.Handle().RollbackToSavepoint(FSavepoint);
      }
    } catch (...) {  // a lost connection has dropped the transaction anyway
    }
  }
  // The depth drops when the object dies, not at Commit or Rollback, so every successful
  // construction is matched by exactly one decrement.
  --FConnection.FTransactionDepth;
}

DbConnection& AdoTransaction::Handle() {
  if (!FActive) throw EDatabaseError("the transaction has already ended");
  if (FConnection.Generation() != FGeneration)
    throw EDatabaseError("the connection was closed during the transaction");
  return FConnection.Handle();
}

void AdoTransaction::LockKey(StringView Key) {
  Guarded([&] { Handle().LockKey(ov::platform::DbLockKey(Utf8(Key))); });
}

void AdoTransaction::LockKeys(std::span<const String> Keys) {
  std::vector<std::int64_t> keys;
  keys.reserve(Keys.size());
  // Each name is mapped to a 64-bit number, and the whole set is handed over in a single call.
  for (const String& key : Keys) keys.push_back(ov::platform::DbLockKey(Utf8(key)));
  Guarded([&] { Handle().LockKeys(keys); });
}

void AdoTransaction::Commit() {
  DbConnection& db = Handle();
  if (!FSavepoint.empty()) {
    // Releasing a savepoint only merges its changes into the enclosing transaction; they become
    // permanent when that one commits.
    Guarded([&] { db.ReleaseSavepoint(FSavepoint); });
    FActive = false;
    return;
  }
  try {
    db.Commit();
    FActive = false;
  } catch (const DbError& e) {
    // Guarded is not used here because the flag must follow the outcome. If the transaction is
    // still open after the failed commit, the destructor has to roll it back; if not, nothing is
    // left to undo.
    FActive = db.InTransaction();
    throw EDatabaseError(std::string_view(e.what()));
  }
}

void AdoTransaction::Rollback() {
  DbConnection& db = Handle();
  // Cleared before the attempt, so that the destructor does not repeat a rollback that failed.
  FActive = false;
  Guarded([&] {
    if (FSavepoint.empty()) {
      db.Rollback();
    } else {
      db.RollbackToSavepoint(FSavepoint);
    }
  });
}

}  // namespace ov

// --- TParameters ---------------------------------------------------------------------

TParameter& TParameters::Items(int Index) {
  if (Index < 0 || Index >= Count())
    throw EDatabaseError(ov::FormatOne(u"List index out of bounds (%d)", ov::IntToStr(Index)));
  return FItems[static_cast<std::size_t>(Index)];
}

TParameter* TParameters::FindParam(StringView Name) {
  for (TParameter& p : FItems)
    if (SameName(p.Name(), Name)) return &p;
  return nullptr;
}

TParameter& TParameters::ParamByName(StringView Name) {
  if (TParameter* p = FindParam(Name)) return *p;
  throw EDatabaseError(u"Parameter '" + String(Name) + u"' not found");
}

void TParameters::ParseSQL(StringView Sql) {
  const std::vector<std::string> names = ov::platform::DbParameterNames(Utf8(Sql));
  // The list is rebuilt from the names in the SQL, which drops values set before and ends
  // references from Items or ParamByName. Parameters are therefore filled after the command text
  // is set.
  FItems.clear();
  FItems.reserve(names.size());
  for (const std::string& name : names) FItems.emplace_back(ov::Utf8ToString(name));
}

// --- TField -----------------------------------------------------------------------------

bool TField::IsNull() const { return FDataSet->CurrentValue(FIndex).IsNull(); }

Variant TField::AsVariant() const {
  // A field holds no value of its own, just its column index. The same TField therefore shows
  // another row after each cursor move, and the edit buffer while editing.
  return ToVariant(FDataSet->CurrentValue(FIndex), FDataSet->IsTimestampColumn(FIndex));
}

String TField::AsString() const {
  return CellAsString(FDataSet->CurrentValue(FIndex).Cell(), FDataSet->IsTimestampColumn(FIndex));
}

AnsiString TField::AsAnsiString() const { return ov::StringToAnsi(AsString()); }

std::int32_t TField::AsInteger() const { return IsNull() ? 0 : AsVariant().AsInteger(); }

TDateTime TField::AsDateTime() const {
  return CellAsDateTime(FDataSet->CurrentValue(FIndex).Cell(), FDataSet->IsTimestampColumn(FIndex));
}

// --- TADORow ----------------------------------------------------------------------------------

int TADORow::FieldIndex(StringView Name) const {
  for (std::size_t i = 0; i < FNames.size(); ++i)
    if (SameName(FNames[i], Name)) return static_cast<int>(i);
  return -1;
}

const DbCell& TADORow::Cell(int Index) const {
  if (Index < 0 || static_cast<std::size_t>(Index) >= FCells.size())
    throw EDatabaseError(ov::FormatOne(u"List index out of bounds (%d)", ov::IntToStr(Index)));
  return FCells[static_cast<std::size_t>(Index)];
}

bool TADORow::IsNull(int Index) const { return Cell(Index).IsNull(); }

String TADORow::AsString(int Index) const {
  return CellAsString(Cell(Index), FTimestamp[static_cast<std::size_t>(Index)]);
}

void TADORow::AppendString(int Index, String& Out) const {
  // Cell checks the index and must run before FTimestamp is read, as that access has no check.
  const DbCell& cell = Cell(Index);
  const bool timestamp = FTimestamp[static_cast<std::size_t>(Index)];
  // Plain text is decoded straight onto the end of Out, without a temporary string for each cell.
  if (cell.Kind == DbValue::Kind::Text && !timestamp) ov::AppendUtf8ToString(Out, cell.Text);
  else Out += CellAsString(cell, timestamp);
}

TDateTime TADORow::AsDateTime(int Index) const {
  return CellAsDateTime(Cell(Index), FTimestamp[static_cast<std::size_t>(Index)]);
}

// The right side of the assignment is evaluated first, so a value that ToDbValue refuses raises
// before EditValue marks the field as modified.
void TField::SetValue(const Variant& Value) { FDataSet->EditValue(FIndex) = ToDbValue(Value); }

void TField::SetAsString(StringView Value) { FDataSet->EditValue(FIndex) = DbValue(Utf8(Value)); }

void TField::SetAsAnsiString(AnsiStringView Value) { SetAsString(ov::AnsiToString(Value)); }

void TField::SetAsInteger(std::int32_t Value) { FDataSet->EditValue(FIndex) = DbValue(Value); }

void TField::SetAsDateTime(TDateTime Value) { FDataSet->EditValue(FIndex) = DbValue(Utf8(FormatIso(Value))); }

void TField::Clear() { FDataSet->EditValue(FIndex) = DbValue::Null(); }

// --- TovADODataSet -----------------------------------------------------------------------

TovADODataSet::TovADODataSet() = default;

// Closing does not post, so an edit still pending is dropped.
TovADODataSet::~TovADODataSet() { Close(); }

void TovADODataSet::SetConnection(TADOConnection* Value) {
  // The result and any pending edit belong to the old connection and go first. Value is only
  // borrowed: it must outlive its use here, unlike the connection made by SetConnectionString.
  Close();
  FOwnConnection.reset();
  FConnection = Value;
}

void TovADODataSet::SetConnectionString(StringView Value) {
  Close();
  FOwnConnection = std::make_unique<TADOConnection>(Value);
  FConnection = FOwnConnection.get();
}

void TovADODataSet::SetCommandText(StringView Value) {
  Close();
  FCommandText = String(Value);
  // With FParamCheck off the parameter list stays as the caller built it, values included.
  if (FParamCheck) FParameters.ParseSQL(Value);
}

DbConnection& TovADODataSet::Database() {
  if (FConnection == nullptr) throw EDatabaseError("Missing Connection or ConnectionString");
  // Opens on demand and does nothing when already open; Live then swaps a superseded handle if no
  // transaction forbids it.
  FConnection->Open();
  return FConnection->Live();
}

void TovADODataSet::Open() {
  // An active set is not queried again; fresh data needs Close and then Open.
  if (Active()) return;
  DbConnection& db = Database();
  const std::vector<DbParam> params = ParamsOf(FParameters);
  // The result lands in a local first. When the query raises, the data set is still closed and
  // none of its fields have changed.
  DbResult result = Guarded([&] {
    db.SetCommandTimeout(FCommandTimeout);
    return db.Query(Utf8(FCommandText), params);
  });
  FResult = std::make_unique<DbResult>(std::move(result));
  FFields.clear();
  for (std::size_t i = 0; i < FResult->Columns.size(); ++i)
    FFields.emplace_back(*this, static_cast<int>(i), ov::Utf8ToString(FResult->Columns[i].Name));
  FState = dsBrowse;
  FRow = 0;
  FBof = true;
  // An empty result is at its beginning and its end at once, so a loop until Eof does not run.
  FEof = FResult->Rows.empty();
}

// Passes the rows to Each one at a time without holding the result. The data set is closed
// beforehand and stays inactive, so its own fields and cursor cannot be used for this.
void TovADODataSet::ReadEach(const std::function<void(const TADORow&)>& Each) {
  Close();
  DbConnection& db = Database();
  const std::vector<DbParam> params = ParamsOf(FParameters);
  struct Reader final : ov::platform::DbRowReader {
    const std::function<void(const TADORow&)>& Each;
    TADORow Current;
    explicit Reader(const std::function<void(const TADORow&)>& each) : Each(each) {}
    void Begin(std::span<const DbColumn> columns, std::size_t rows) override {
      for (const DbColumn& c : columns) {
        Current.FNames.push_back(ov::Utf8ToString(c.Name));
        Current.FTimestamp.push_back(c.Type == ov::platform::DbColumnType::Timestamp);
      }
      Current.FExpectedRows = rows;
    }
    void Row(std::span<const DbCell> cells) override {
      // One TADORow serves all rows and merely points at the current cells, so Each must copy
      // whatever it wants to keep beyond its own call.
      Current.FCells = cells;
      Each(Current);
    }
  } reader(Each);
  Guarded([&] {
    db.SetCommandTimeout(FCommandTimeout);
    db.QueryEach(Utf8(FCommandText), params, reader);
  });
}

void TovADODataSet::Close() {
  FState = dsInactive;
  FResult.reset();
  FFields.clear();
  FBuffer.clear();
  FModified.clear();
  FRow = 0;
  FBof = FEof = true;
}

void TovADODataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TovADODataSet::CheckBrowseMode() {
  CheckActive();
  // Moving the cursor posts a pending edit. If Post raises, the caller's move does not happen and
  // the edit stays open.
  if (FState == dsEdit || FState == dsInsert) Post();
}

void TovADODataSet::First() {
  CheckBrowseMode();
  FRow = 0;
  FBof = true;
  FEof = FResult->Rows.empty();
}

void TovADODataSet::Next() {
  CheckBrowseMode();
  if (FRow + 1 < FResult->Rows.size()) {
    ++FRow;
    FBof = false;
  } else {
    // The cursor stays on the last row. With three rows FRow goes 0, 1, 2, and the third Next only
    // sets the end flag, so reading a field still finds a row.
    FEof = true;
  }
}

void TovADODataSet::Prior() {
  CheckBrowseMode();
  if (FRow > 0 && !FResult->Rows.empty()) {
    --FRow;
    FEof = false;
  } else {
    FBof = true;
  }
}

void TovADODataSet::Last() {
  CheckBrowseMode();
  FRow = FResult->Rows.empty() ? 0 : FResult->Rows.size() - 1;
  FEof = true;
  // Eof is already true here, yet Bof is false even for a single row, so a backward loop with
  // Prior visits it.
  FBof = FResult->Rows.empty();
}

// A closed set reports the end, which stops read loops at once. During an insert neither end is
// reported, as the buffer acts as the current row.
bool TovADODataSet::Eof() const { return !Active() || (FState != dsInsert && FEof); }

bool TovADODataSet::Bof() const { return !Active() || (FState != dsInsert && FBof); }

bool TovADODataSet::IsEmpty() const { return !Active() || (FState != dsInsert && FResult->Rows.empty()); }

int TovADODataSet::RecordCount() const { return Active() ? static_cast<int>(FResult->Rows.size()) : -1; }

int TovADODataSet::RecNo() const {
  if (!Active() || FState == dsInsert || FResult->Rows.empty()) return 0;
  return static_cast<int>(FRow) + 1;
}

TField& TovADODataSet::Fields(int Index) {
  CheckActive();
  if (Index < 0 || Index >= FieldCount())
    throw EDatabaseError(ov::FormatOne(u"List index out of bounds (%d)", ov::IntToStr(Index)));
  return FFields[static_cast<std::size_t>(Index)];
}

TField* TovADODataSet::FindField(StringView Name) {
  for (TField& f : FFields)
    if (SameName(f.FieldName(), Name)) return &f;
  return nullptr;
}

TField& TovADODataSet::FieldByName(StringView Name) {
  if (TField* f = FindField(Name)) return *f;
  throw EDatabaseError(u"Field '" + String(Name) + u"' not found");
}

const DbValue& TovADODataSet::CurrentValue(int Index) const {
  static const DbValue kNull;
  // While editing, reads come from the buffer, so values assigned but not yet posted are visible.
  if (FState == dsEdit || FState == dsInsert) return FBuffer[static_cast<std::size_t>(Index)];
  if (!Active() || FResult->Rows.empty()) return kNull;
  return FResult->Rows[FRow][static_cast<std::size_t>(Index)];
}

DbValue& TovADODataSet::EditValue(int Index) {
  if (FState != dsEdit && FState != dsInsert) throw EDatabaseError("Dataset not in edit or insert mode");
  // The mark is set by the access itself, even if the same value is written again; only marked
  // columns reach the INSERT or UPDATE.
  FModified[static_cast<std::size_t>(Index)] = true;
  return FBuffer[static_cast<std::size_t>(Index)];
}

bool TovADODataSet::IsTimestampColumn(int Index) const {
  return Active() && FResult->Columns[static_cast<std::size_t>(Index)].Type == ov::platform::DbColumnType::Timestamp;
}

void TovADODataSet::Append() {
  CheckBrowseMode();
  FBuffer.assign(FResult->Columns.size(), DbValue::Null());
  FModified.assign(FResult->Columns.size(), false);
  FState = dsInsert;
}

void TovADODataSet::Edit() {
  CheckActive();
  // A repeated Edit keeps the buffer, so earlier assignments are not lost.
  if (FState == dsEdit || FState == dsInsert) return;
  if (FResult->Rows.empty()) {
    Append();
    return;
  }
  // The buffer is a copy. The held row keeps the values as read, which lets Cancel simply drop the
  // buffer and PostEdit search for the original row.
  FBuffer = FResult->Rows[FRow];
  FModified.assign(FResult->Columns.size(), false);
  FState = dsEdit;
}

void TovADODataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  FState = dsBrowse;
  FBuffer.clear();
  FModified.clear();
}

void TovADODataSet::Post() {
  if (FState != dsEdit && FState != dsInsert) throw EDatabaseError("Dataset not in edit or insert mode");
  DbConnection& db = Database();
  const std::optional<std::string> table = ov::platform::DbBaseTable(Utf8(FCommandText));
  if (!table) throw EDatabaseError("Insufficient base table information for updating or refreshing.");
  Guarded([&] {
    db.SetCommandTimeout(FCommandTimeout);
    if (FState == dsInsert) {
      PostInsert(db, *table);
    } else {
      PostEdit(db, *table);
    }
  });
  // Reached only on success. After a failed Post the state, buffer and marks remain, so the caller
  // can correct a value and post again, or cancel.
  FState = dsBrowse;
  FBuffer.clear();
  FModified.clear();
}

void TovADODataSet::PostInsert(DbConnection& Db, const std::string& Table) {
  std::string columns, values;
  std::vector<DbParam> params;
  for (std::size_t i = 0; i < FBuffer.size(); ++i) {
    // Columns never assigned are left out of the statement, so the database applies its own
    // defaults instead of receiving NULL.
    if (!FModified[i]) continue;
    const std::string name = ParameterName('P', params.size());
    columns += (params.empty() ? "" : ", ") + Quoted(FResult->Columns[i].Name);
    values += (params.empty() ? ":" : ", :") + name;
    // Pushed last, because the empty test above decides on the comma. Assigning A and C gives
    // ("A", "C") VALUES (:P0, :P1).
    params.push_back({name, FBuffer[i]});
  }
  Db.Exec(params.empty() ? "INSERT INTO " + Table + " DEFAULT VALUES"
                         : "INSERT INTO " + Table + " (" + columns + ") VALUES (" + values + ")",
          params);
  // The new row goes to the end of the held rows, whatever order the query asked for, and the
  // cursor moves onto it.
  FResult->Rows.push_back(FBuffer);
  FRow = FResult->Rows.size() - 1;
  FBof = false;
  FEof = false;
}

void TovADODataSet::PostEdit(DbConnection& Db, const std::string& Table) {
  std::string assignments;
  std::vector<DbParam> params;
  for (std::size_t i = 0; i < FBuffer.size(); ++i) {
    if (!FModified[i]) continue;
    const std::string name = ParameterName('P', params.size());
    assignments += (params.empty() ? "" : ", ") + Quoted(FResult->Columns[i].Name) + " = :" + name;
    params.push_back({name, FBuffer[i]});
  }
  if (params.empty()) return;

  // The row is found by its key as read; without the key among the columns,
  // by every value read, and then it must be the only such row.
  std::vector<std::size_t> criteria;
  for (const std::string& key : KeyColumns(Db, Table)) {
    const auto column = FResult->FindColumn(key);
    if (!column) {
      // One missing column spoils a composite key, since the remaining part could match several
      // rows; the search then falls back to all columns. A table without a primary key ends up
      // there too.
      criteria.clear();
      break;
    }
    criteria.push_back(*column);
  }
  const bool byKey = !criteria.empty();
  if (!byKey)
    for (std::size_t i = 0; i < FResult->Columns.size(); ++i) criteria.push_back(i);
  std::string where;
  std::vector<DbParam> whereParams;
  for (std::size_t i : criteria) {
    // Taken from the held row and not from the buffer, so the row is found even when the edit
    // changes its key.
    const DbValue& original = FResult->Rows[FRow][i];
    where += where.empty() ? " WHERE " : " AND ";
    // In SQL "= NULL" matches nothing, so nulls need their own test and take no parameter.
    // Originals 5, NULL, 7 give "A" = :K0 AND "B" IS NULL AND "C" = :K1.
    if (original.IsNull()) {
      where += Quoted(FResult->Columns[i].Name) + " IS NULL";
      continue;
    }
    const std::string name = ParameterName('K', whereParams.size());
    where += Quoted(FResult->Columns[i].Name) + " = :" + name;
    whereParams.push_back({name, original});
  }
  if (!byKey) {
    const std::int64_t matches = Db.Query("SELECT count(*) AS N FROM " + Table + where, whereParams).Int(0, "N");
    // An update by values that several rows share would change them all.
    if (matches > 1) throw EDatabaseError("Insufficient key column information for updating or refreshing.");
  }
  params.insert(params.end(), whereParams.begin(), whereParams.end());
  // No row hit means that the row was deleted or the searched values changed since the read. The
  // held row is replaced only after this check.
  if (Db.Exec("UPDATE " + Table + " SET " + assignments + where, params) == 0) throw EDatabaseError(kRowNotFound);
  FResult->Rows[FRow] = FBuffer;
}

const std::vector<std::string>& TovADODataSet::KeyColumns(DbConnection& Db, const std::string& Table) {
  // The key is asked for once per table and kept while the table stays the same. The name is
  // stored last, so a failed lookup is not taken for a cached one.
  if (FKeyTable != Table) {
    FKeyColumns = Db.PrimaryKey(Table);
    FKeyTable = Table;
  }
  return FKeyColumns;
}

// --- TADOCommand --------------------------------------------------------------------------

void TADOCommand::SetCommandText(StringView Value) {
  FCommandText = String(Value);
  if (FParamCheck) FParameters.ParseSQL(Value);
}

std::int64_t TADOCommand::Execute() {
  if (FConnection == nullptr) throw EDatabaseError("Missing Connection or ConnectionString");
  // Opens the connection on demand and leaves it open for later commands.
  FConnection->Open();
  DbConnection& db = FConnection->Live();
  const std::vector<DbParam> params = ParamsOf(FParameters);
  return Guarded([&] {
    db.SetCommandTimeout(FCommandTimeout);
    return db.Exec(Utf8(FCommandText), params);
  });
}
