#include "platform/ovSqliteDriver.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/ovFileSystem.h"

namespace ov::platform {

namespace {

using Clock = dbdetail::WaitClock;

struct DbCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct CachedStatement {
  StmtHandle Stmt;
  std::vector<std::string> Names;
  std::uint64_t LastUse = 0;
};

// Leaves a statement reset and unbound, so that it holds no read snapshot
// (which would keep WAL checkpoints from finishing) once the call is over.
class StatementReset {
 public:
  explicit StatementReset(sqlite3_stmt* stmt) : FStmt(stmt) {}
  ~StatementReset() {
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
  }
  StatementReset(const StatementReset&) = delete;
  StatementReset& operator=(const StatementReset&) = delete;

 private:
  sqlite3_stmt* FStmt;
};

constexpr std::size_t kCacheSize = 64;

DbColumnType TypeOfDeclaration(const char* decl) {
  if (decl == nullptr) return DbColumnType::Other;
  std::string d;
  for (const char* p = decl; *p; ++p) d += static_cast<char>((*p >= 'a' && *p <= 'z') ? *p - 'a' + 'A' : *p);
  // SQLite's own affinity rules, with dates and times told apart.
  if (d.find("INT") != std::string::npos) return DbColumnType::Integer;
  if (d.find("CHAR") != std::string::npos || d.find("CLOB") != std::string::npos ||
      d.find("TEXT") != std::string::npos)
    return DbColumnType::Text;
  if (d.find("REAL") != std::string::npos || d.find("FLOA") != std::string::npos ||
      d.find("DOUB") != std::string::npos)
    return DbColumnType::Real;
  if (d.find("DATE") != std::string::npos || d.find("TIME") != std::string::npos) return DbColumnType::Timestamp;
  return DbColumnType::Other;
}

// A new database file holds what its writers keep (password digests,
// session tokens): owner and group only, whatever the umask. SQLite gives
// its -wal and -shm files the mode of the database file.
void CreatePrivateFile(const std::string& path) {
  if (path.empty() || path == ":memory:") return;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kPrivateFileMode);
  if (fd < 0) return;  // there already, or SQLite tells why it cannot open it
  fchmod(fd, kPrivateFileMode);
  close(fd);
}

int BusyMilliseconds(int seconds) { return seconds > 0 && seconds < INT_MAX / 1000 ? seconds * 1000 : INT_MAX; }

constexpr char kCutShort[] = "the wait was cut short, the process is ending";

bool IsFileDatabase(const std::string& path) { return !path.empty() && path != ":memory:"; }

using FileId = SqliteFileId;

// The database files this process holds open, by path. SQLite finds a
// file's write-ahead log and its index by the file's path: a file put back at
// the path of one still open here would share them with the old one, whose
// index this process holds mapped and locked, and be read through the old
// one's log. So a file is not opened while another one opened at its path is
// still open. Also the files a claim admits at a path (AdmitSqliteFile).
// Never destroyed: connections may close during the process's exit.
class OpenFiles {
 public:
  static OpenFiles& Instance() {
    alignas(OpenFiles) static unsigned char storage[sizeof(OpenFiles)];
    static OpenFiles* instance = new (storage) OpenFiles;
    return *instance;
  }

  enum class Refusal { None, Replaced, NotAdmitted };

  // Notes the file as open at Path, unless another file opened at Path is
  // still open or a claim admits another one there (Why: the claim's reason
  // when it refused this one).
  Refusal Add(const std::string& path, FileId id, std::string& why) {
    std::lock_guard lock(FLock);
    const auto [first, last] = FFiles.equal_range(path);
    for (auto it = first; it != last; ++it)
      if (!(it->second == id)) return Refusal::Replaced;
    const auto [admitFirst, admitLast] = FAdmitted.equal_range(AdmissionKey(path));
    if (admitFirst != admitLast &&
        std::none_of(admitFirst, admitLast, [&](const auto& a) { return a.second.File == std::optional(id); })) {
      for (auto it = admitFirst; it != admitLast; ++it)
        if (it->second.Refused == std::optional(id)) why = it->second.Why;
      return Refusal::NotAdmitted;
    }
    FFiles.emplace(path, id);
    return Refusal::None;
  }

  void Remove(const std::string& path, FileId id) noexcept {
    std::lock_guard lock(FLock);
    const auto [first, last] = FFiles.equal_range(path);
    for (auto it = first; it != last; ++it) {
      if (it->second == id) {
        FFiles.erase(it);
        return;
      }
    }
  }

  void Admit(const std::string& path, const void* claim, std::optional<FileId> file) {
    std::lock_guard lock(FLock);
    AdmissionOf(path, claim).File = file;
  }

  void Refuse(const std::string& path, const void* claim, FileId file, const std::string& why) {
    std::lock_guard lock(FLock);
    Admission& admission = AdmissionOf(path, claim);
    admission.Refused = file;
    admission.Why = why;
  }

  void EndAdmission(const std::string& path, const void* claim) {
    const std::string key = AdmissionKey(path);
    std::lock_guard lock(FLock);
    const auto [first, last] = FAdmitted.equal_range(key);
    for (auto it = first; it != last; ++it) {
      if (it->second.Claim == claim) {
        FAdmitted.erase(it);
        return;
      }
    }
  }

  // Closes Fd unless a connection holds File open: under the lock, so that
  // no connection registers the file in between.
  bool CloseIfUnused(FileId file, int fd) noexcept {
    std::lock_guard lock(FLock);
    for (const auto& [path, id] : FFiles)
      if (id == file) return false;
    ::close(fd);
    return true;
  }

 private:
  // One key for every spelling of a path that differs only in "//", "./".
  static std::string AdmissionKey(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
  }

  struct Admission {
    const void* Claim;
    std::optional<FileId> File;
    std::optional<FileId> Refused;  // and why
    std::string Why;
  };

  // REQUIRES: FLock held.
  Admission& AdmissionOf(const std::string& path, const void* claim) {
    const std::string key = AdmissionKey(path);
    const auto [first, last] = FAdmitted.equal_range(key);
    for (auto it = first; it != last; ++it)
      if (it->second.Claim == claim) return it->second;
    return FAdmitted.emplace(key, Admission{claim, std::nullopt, std::nullopt, {}})->second;
  }

  std::mutex FLock;
  std::unordered_multimap<std::string, FileId> FFiles;
  std::unordered_multimap<std::string, Admission> FAdmitted;
};

class SqliteConnection final : public DbConnection {
 public:
  explicit SqliteConnection(const DbSettings& settings)
      : FPath(settings.DataSource), FCommandTimeout(settings.CommandTimeoutSeconds) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (settings.CreateDatabase) {
      CreatePrivateFile(FPath);
      flags |= SQLITE_OPEN_CREATE;
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(FPath.c_str(), &raw, flags, nullptr);
    FDb.reset(raw);
    if (rc != SQLITE_OK)
      OpenFailed(Missing() ? "it does not exist" : raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    // Nothing is read before the file is known to be the one at the path.
    if (IsFileDatabase(FPath)) Register();
    sqlite3_extended_result_codes(FDb.get(), 1);
    // SQLite's own busy wait would not end for CutDatabaseWaits.
    sqlite3_busy_handler(FDb.get(), &SqliteConnection::OnBusy, this);
    FBusyMilliseconds = BusyMilliseconds(settings.ConnectTimeoutSeconds);
    // The first statements read the file: a file that is no database fails here.
    if (sqlite3_exec(FDb.get(), "PRAGMA encoding = 'UTF-8'", nullptr, nullptr, nullptr) != SQLITE_OK)
      OpenFailed(sqlite3_errmsg(FDb.get()));
    std::string mode;
    const int walRc = sqlite3_exec(
        FDb.get(), "PRAGMA journal_mode = WAL",
        [](void* out, int, char** values, char**) {
          if (values[0] != nullptr) *static_cast<std::string*>(out) = values[0];
          return 0;
        },
        &mode, nullptr);
    if (walRc != SQLITE_OK) OpenFailed(sqlite3_errmsg(FDb.get()));
    if (mode != "wal") OpenFailed("the file cannot run in WAL mode (journal mode \"" + mode + "\")");
    if (sqlite3_exec(FDb.get(), "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK)
      OpenFailed(sqlite3_errmsg(FDb.get()));
    FBusyMilliseconds = BusyMilliseconds(FCommandTimeout);
    sqlite3_progress_handler(FDb.get(), 1000, &SqliteConnection::OnProgress, this);
  }

  DbEngine Engine() const noexcept override { return DbEngine::SQLite; }

  void QueryEach(std::string_view sql, DbParams params, DbRowReader& reader) override {
    CachedStatement& cached = Prepare(sql);
    sqlite3_stmt* stmt = cached.Stmt.get();
    StatementReset reset(stmt);
    Bind(cached, params);
    const int columns = sqlite3_column_count(stmt);
    std::vector<DbColumn> names;
    names.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c)
      names.push_back({sqlite3_column_name(stmt, c), TypeOfDeclaration(sqlite3_column_decltype(stmt, c))});
    reader.Begin(names, 0);
    std::vector<DbCell> cells(static_cast<std::size_t>(columns));
    const bool write = AutocommitWrite(stmt);
    RefuseWriteIfGone(write, kNothingWritten);
    StartCommand();
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) Fail(rc);
      for (int c = 0; c < columns; ++c) cells[static_cast<std::size_t>(c)] = ReadColumn(stmt, c);
      reader.Row(cells);
    }
    RefuseWriteIfGone(write && !InTransaction(), kWrittenIntoGone);
  }

  std::int64_t Exec(std::string_view sql, DbParams params) override {
    CountExec();
    CachedStatement& cached = Prepare(sql);
    sqlite3_stmt* stmt = cached.Stmt.get();
    StatementReset reset(stmt);
    Bind(cached, params);
    const sqlite3_int64 before = sqlite3_total_changes64(FDb.get());
    const bool write = AutocommitWrite(stmt);
    RefuseWriteIfGone(write, kNothingWritten);
    StartCommand();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) Fail(rc);
    RefuseWriteIfGone(write && !InTransaction(), kWrittenIntoGone);
    // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE,
    // so a DDL statement after one would report its rows.
    return sqlite3_total_changes64(FDb.get()) == before ? 0 : sqlite3_changes64(FDb.get());
  }

  void Begin(DbTransactionMode mode) override {
    CheckStatement();
    if (InTransaction()) throw DbError("SQLite: a transaction is already open");
    Exec(mode == DbTransactionMode::Write ? "BEGIN IMMEDIATE" : "BEGIN", {});
    FWriteTransaction = mode == DbTransactionMode::Write;
    TransactionBegun();
  }

  void Commit() override {
    Handle();  // raises when closed
    const bool writes = sqlite3_txn_state(FDb.get(), "main") == SQLITE_TXN_WRITE;
    // A write into a file that is no longer at its path is lost with that
    // file: it is never reported done.
    if (writes && Moved()) {
      Ended();
      sqlite3_exec(FDb.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      EmptyLog();
      throw DbError(GoneText() + "; the transaction was rolled back");
    }
    try {
      Exec("COMMIT", {});
    } catch (const DbError&) {
      // A busy file keeps the transaction for the caller's rollback; an I/O
      // error may have ended it already.
      if (!InTransaction()) Ended();
      throw;
    }
    Ended();
    if (writes && Gone()) throw DbError(GoneText() + "; the transaction went into the file that is gone");
  }

  void Rollback() override {
    Ended();
    // Some errors (a full disk, an I/O error) end the transaction by themselves.
    if (InTransaction()) Exec("ROLLBACK", {});
  }

  bool InTransaction() const noexcept override { return FDb != nullptr && sqlite3_get_autocommit(FDb.get()) == 0; }

  void LockKey(std::int64_t) override {
    CheckStatement();
    if (!InTransaction()) throw DbError("SQLite: a key lock needs an open transaction");
    if (!FWriteTransaction) throw DbError("SQLite: a key lock needs a write transaction");
  }

  std::vector<std::string> PrimaryKey(std::string_view table) override {
    const DbParam param{"T", std::string(table)};
    std::vector<std::string> columns;
    for (const auto& row :
         Query("SELECT name FROM pragma_table_info(:T) WHERE pk > 0 ORDER BY pk", DbParams(&param, 1)).Rows)
      columns.push_back(row[0].AsText());
    return columns;
  }

  void SetCommandTimeout(int seconds) override {
    FCommandTimeout = seconds < 0 ? 0 : seconds;
    FBusyMilliseconds = BusyMilliseconds(FCommandTimeout);
  }

  int CommandTimeout() const noexcept override { return FCommandTimeout; }

  bool IsConnected() const noexcept override { return FDb != nullptr; }

  bool Superseded() noexcept override {
    struct stat st {};
    return Moved() && ::stat(FPath.c_str(), &st) == 0;
  }

  bool Ping() noexcept override {
    return FDb != nullptr && !Gone() &&
           sqlite3_exec(FDb.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  void Close() noexcept override {
    FCache.clear();
    if (Moved()) {
      if (InTransaction()) sqlite3_exec(FDb.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      EmptyLog();
    }
    FDb.reset();  // rolls back an open transaction
    // Only now: the close above may still delete the old file's log by its path.
    if (FRegistered) OpenFiles::Instance().Remove(FPath, FFile);
    FRegistered = false;
    Ended();
  }

  ~SqliteConnection() override { Close(); }

 private:
  [[noreturn]] void OpenFailed(const std::string& why) {
    Refused("SQLite: cannot open the database file " + FPath + ": " + why);
  }
  [[noreturn]] void Refused(const std::string& text) {
    Close();
    throw DbError(text);
  }

  bool Missing() const noexcept {
    struct stat st {};
    return IsFileDatabase(FPath) && ::stat(FPath.c_str(), &st) != 0 && errno == ENOENT;
  }

  // Notes the file as open here, once it is known to be the one at the path
  // and no other file opened at that path is still open here.
  void Register() {
    struct stat st {};
    if (::stat(FPath.c_str(), &st) != 0)
      OpenFailed(errno == ENOENT ? "it does not exist" : std::string(std::strerror(errno)));
    // SQLite finds a file's write-ahead log and its index by the name it is
    // opened under: through two names, two logs would write into one file.
    if (st.st_nlink > 1)
      Refused("the database file " + FPath + " has " + std::to_string(st.st_nlink) +
              " names (hard links); SQLite corrupts a file opened under two names: keep one");
    FFile = {st.st_dev, st.st_ino};
    std::string refusedWhy;
    switch (OpenFiles::Instance().Add(FPath, FFile, refusedWhy)) {
      case OpenFiles::Refusal::None:
        break;
      case OpenFiles::Refusal::Replaced:
        Close();
        throw DbError("SQLite: the database file " + FPath + " was replaced while open: reopening it");
      case OpenFiles::Refusal::NotAdmitted:
        // A file put in the database's place may be another daemon's: it is
        // neither read nor written before this process holds its claim.
        Close();
        throw DbError("SQLite: the database file " + FPath + " was replaced; the file now there is " +
                      (refusedWhy.empty() ? "opened once this process holds its claim on it"
                                          : "not opened: " + refusedWhy));
    }
    FRegistered = true;
    if (Moved()) OpenFailed("it was replaced while being opened");
  }

  // The open file is no longer the one at its path (deleted, moved away or
  // replaced).
  bool Moved() const noexcept {
    int moved = 0;
    return FDb != nullptr && sqlite3_file_control(FDb.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved != 0;
  }

  // Moved, and then the log emptied (see EmptyLog).
  bool Gone() noexcept {
    if (!Moved()) return false;
    EmptyLog();
    return true;
  }

  // SQLite leaves the write-ahead log of a file no longer at its path behind
  // at close, under the path's name, where a file put back there would be
  // read through it. What the log holds goes into the file it belongs to,
  // and the log is emptied, as far as readers let it without a wait.
  void EmptyLog() noexcept {
    if (FLogEmptied || InTransaction()) return;
    FBusyMilliseconds = 0;
    FLogEmptied =
        sqlite3_wal_checkpoint_v2(FDb.get(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
    FBusyMilliseconds = BusyMilliseconds(FCommandTimeout);
  }

  std::string GoneText() const {
    return "SQLite: the database file " + FPath + " is gone (deleted, moved away or replaced while open)";
  }

  // A write outside a transaction commits by itself: it gets the check a
  // commit gets, before and after (BEGIN IMMEDIATE counts as a write too:
  // a write transaction is not begun on a file that is gone).
  bool AutocommitWrite(sqlite3_stmt* stmt) const noexcept {
    return sqlite3_stmt_readonly(stmt) == 0 && sqlite3_get_autocommit(FDb.get()) != 0;
  }
  void RefuseWriteIfGone(bool write, const char* outcome) {
    if (write && Gone()) throw DbError(GoneText() + outcome);
  }

  [[noreturn]] void Fail(int rc) {
    if ((rc & 0xFF) == SQLITE_INTERRUPT && FTimedOut) {
      if (FCut) throw DbError(std::string("SQLite: ") + kCutShort);
      throw DbError("SQLite: the command time-out of " + std::to_string(FCommandTimeout) + " s has expired");
    }
    if ((rc & 0xFF) == SQLITE_BUSY && FBusyCut)
      throw DbError(std::string("SQLite: ") + sqlite3_errmsg(FDb.get()) + "; " + kCutShort);
    throw DbError(std::string("SQLite: ") + sqlite3_errmsg(FDb.get()));
  }

  sqlite3* Handle() {
    if (!FDb) throw DbError("SQLite: the connection is closed");
    return FDb.get();
  }

  void Ended() noexcept {
    FWriteTransaction = false;
    TransactionEnded();
  }

  CachedStatement& Prepare(std::string_view sql) {
    sqlite3* db = Handle();
    CheckStatement();
    if (const auto it = FCache.find(sql); it != FCache.end()) {
      it->second.LastUse = ++FUseCounter;
      return it->second;
    }
    dbdetail::TranslatedSql translated = dbdetail::TranslateParameters(sql, DbEngine::SQLite);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db, translated.Sql.c_str(), static_cast<int>(translated.Sql.size()) + 1,
                           SQLITE_PREPARE_PERSISTENT, &raw, &tail) != SQLITE_OK)
      throw DbError(std::string("SQLite: ") + sqlite3_errmsg(db));
    StmtHandle stmt(raw);
    if (!stmt) throw DbError("SQLite: the statement is empty");
    // SQLite would silently run only the first of several statements.
    if (tail != nullptr && *tail != '\0') {
      sqlite3_stmt* rest = nullptr;
      const int rc = sqlite3_prepare_v2(db, tail, -1, &rest, nullptr);
      StmtHandle restHandle(rest);
      if (rc != SQLITE_OK || restHandle) throw DbError("SQLite: only one statement may run per call");
    }
    if (FCache.size() >= kCacheSize) {
      auto oldest = FCache.begin();
      for (auto it = FCache.begin(); it != FCache.end(); ++it)
        if (it->second.LastUse < oldest->second.LastUse) oldest = it;
      FCache.erase(oldest);
    }
    CachedStatement entry{std::move(stmt), std::move(translated.Names), ++FUseCounter};
    return FCache.emplace(std::string(sql), std::move(entry)).first->second;
  }

  void Bind(const CachedStatement& cached, DbParams params) {
    const std::vector<const DbValue*> values = dbdetail::BindOrder(cached.Names, params);
    sqlite3_stmt* stmt = cached.Stmt.get();
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int n = static_cast<int>(i) + 1;
      const DbValue& v = *values[i];
      int rc = SQLITE_OK;
      switch (v.GetKind()) {
        case DbValue::Kind::Null:
          rc = sqlite3_bind_null(stmt, n);
          break;
        case DbValue::Kind::Integer:
          rc = sqlite3_bind_int64(stmt, n, v.AsInt64());
          break;
        case DbValue::Kind::Real:
          rc = sqlite3_bind_double(stmt, n, v.AsDouble());
          break;
        case DbValue::Kind::Text: {
          // Bound where it lies, not copied twice: a text may be megabytes,
          // and the caller's value outlives the statement's run, whose end
          // clears the bindings (StatementReset).
          const std::string_view text = v.TextView();
          rc = sqlite3_bind_text64(stmt, n, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
          break;
        }
      }
      if (rc != SQLITE_OK) Fail(rc);
    }
  }

  // A view into the statement's current row.
  static DbCell ReadColumn(sqlite3_stmt* stmt, int c) {
    DbCell cell;
    switch (sqlite3_column_type(stmt, c)) {
      case SQLITE_INTEGER:
        cell.Kind = DbValue::Kind::Integer;
        cell.Integer = static_cast<std::int64_t>(sqlite3_column_int64(stmt, c));
        break;
      case SQLITE_FLOAT:
        cell.Kind = DbValue::Kind::Real;
        cell.Real = sqlite3_column_double(stmt, c);
        break;
      case SQLITE_NULL:
        break;
      default: {
        // The text first, then its length, as SQLite asks.
        const auto* text = static_cast<const char*>(static_cast<const void*>(sqlite3_column_text(stmt, c)));
        cell.Kind = DbValue::Kind::Text;
        if (text != nullptr) cell.Text = std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
      }
    }
    return cell;
  }

  void StartCommand() {
    FTimedOut = false;
    FCut = false;
    FDeadline = FCommandTimeout > 0 ? Clock::now() + std::chrono::seconds(FCommandTimeout) : Clock::time_point::max();
  }

  static int OnProgress(void* self) {
    auto* connection = static_cast<SqliteConnection*>(self);
    const Clock::time_point cut = dbdetail::WaitCut();
    if (Clock::now() < std::min(connection->FDeadline, cut)) return 0;
    if (!connection->FTimedOut) dbdetail::NoteWaitRunOut();
    connection->FTimedOut = true;
    connection->FCut = cut <= connection->FDeadline;
    return 1;
  }

  // SQLite's default wait for another writer's lock, in its steps, until the
  // busy time-out or the cut.
  static int OnBusy(void* self, int count) {
    static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    auto* connection = static_cast<SqliteConnection*>(self);
    const Clock::time_point now = Clock::now();
    if (count == 0) {
      connection->FBusyCut = false;
      connection->FBusyEnd = now + std::chrono::milliseconds(connection->FBusyMilliseconds);
    }
    const Clock::time_point cut = dbdetail::WaitCut();
    const Clock::time_point end = std::min(connection->FBusyEnd, cut);
    if (now >= end) {
      connection->FBusyCut = cut <= connection->FBusyEnd;
      // A look without a wait (EmptyLog's) is no wait that ran out.
      if (connection->FBusyMilliseconds > 0) dbdetail::NoteWaitRunOut();
      return 0;
    }
    const std::size_t step = std::min<std::size_t>(static_cast<std::size_t>(count), std::size(kSteps) - 1);
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(kSteps[step]), end - now));
    return 1;
  }

  static constexpr const char* kNothingWritten = "; nothing was written";
  static constexpr const char* kWrittenIntoGone = "; the change went into the file that is gone";

  std::string FPath;
  FileId FFile;
  bool FRegistered = false;
  bool FLogEmptied = false;
  DbHandle FDb;  // declared before the cache: statements go first
  std::unordered_map<std::string, CachedStatement, StringHash, std::equal_to<>> FCache;
  std::uint64_t FUseCounter = 0;
  int FCommandTimeout;
  Clock::time_point FDeadline = Clock::time_point::max();
  bool FTimedOut = false;
  bool FCut = false;  // the time-out was the cut's
  int FBusyMilliseconds = 0;
  Clock::time_point FBusyEnd;
  bool FBusyCut = false;
  bool FWriteTransaction = false;
};

// --- Reading a file through a descriptor that its owner keeps ---------------

// A read-only VFS over a descriptor the caller owns, so that a file is read
// without opening it again (closing that descriptor would drop the process's
// POSIX locks on the file) and without its write-ahead log: it reports the
// file immutable, so SQLite neither locks it nor looks for a log.
struct BorrowedFile {
  sqlite3_file Base;
  int Fd;
};

int BorrowedFd(sqlite3_file* file) { return reinterpret_cast<BorrowedFile*>(file)->Fd; }

int BorrowedRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  auto* out = static_cast<unsigned char*>(buffer);
  int got = 0;
  while (got < amount) {
    const ssize_t n = ::pread(BorrowedFd(file), out + got, static_cast<std::size_t>(amount - got), offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SQLITE_IOERR_READ;
    if (n == 0) break;
    got += static_cast<int>(n);
  }
  if (got == amount) return SQLITE_OK;
  std::memset(out + got, 0, static_cast<std::size_t>(amount - got));
  return SQLITE_IOERR_SHORT_READ;
}

int BorrowedFileSize(sqlite3_file* file, sqlite3_int64* size) {
  struct stat st {};
  if (::fstat(BorrowedFd(file), &st) != 0) return SQLITE_IOERR_FSTAT;
  *size = st.st_size;
  return SQLITE_OK;
}

const sqlite3_io_methods kBorrowedMethods = {
    1,
    [](sqlite3_file*) { return SQLITE_OK; },  // the descriptor stays its owner's
    BorrowedRead,
    [](sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; },
    [](sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; },
    [](sqlite3_file*, int) { return SQLITE_OK; },
    BorrowedFileSize,
    [](sqlite3_file*, int) { return SQLITE_OK; },
    [](sqlite3_file*, int) { return SQLITE_OK; },
    [](sqlite3_file*, int* reserved) {
      *reserved = 0;
      return SQLITE_OK;
    },
    [](sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; },
    [](sqlite3_file*) { return 4096; },
    [](sqlite3_file*) { return SQLITE_IOCAP_IMMUTABLE; },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

constexpr char kBorrowedVfs[] = "ovkelsrv-borrowed-fd";

sqlite3_vfs* DefaultVfs() { return sqlite3_vfs_find(nullptr); }

// The descriptor travels in the URI parameter "fd"; only a main database opens.
int BorrowedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  file->pMethods = nullptr;
  const sqlite3_int64 fd = name != nullptr ? sqlite3_uri_int64(name, "fd", -1) : -1;
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0 || fd < 0 || fd > INT_MAX) return SQLITE_CANTOPEN;
  auto* borrowed = reinterpret_cast<BorrowedFile*>(file);
  borrowed->Fd = static_cast<int>(fd);
  borrowed->Base.pMethods = &kBorrowedMethods;
  if (outFlags != nullptr) *outFlags = SQLITE_OPEN_READONLY;
  return SQLITE_OK;
}

sqlite3_vfs* BorrowedVfs() {
  static sqlite3_vfs* const vfs = [] {
    static sqlite3_vfs v{};
    v.iVersion = 1;
    v.szOsFile = sizeof(BorrowedFile);
    v.mxPathname = 64;
    v.zName = kBorrowedVfs;
    v.xOpen = BorrowedOpen;
    v.xDelete = [](sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; };
    v.xAccess = [](sqlite3_vfs*, const char*, int, int* exists) {
      *exists = 0;  // no journal, no log
      return SQLITE_OK;
    };
    v.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
      sqlite3_snprintf(size, out, "%s", name);
      return SQLITE_OK;
    };
    v.xDlOpen = [](sqlite3_vfs*, const char*) -> void* { return nullptr; };
    v.xDlError = [](sqlite3_vfs*, int size, char* out) { sqlite3_snprintf(size, out, "no extensions"); };
    v.xDlSym = [](sqlite3_vfs*, void*, const char*) -> void (*)(void) { return nullptr; };
    v.xDlClose = [](sqlite3_vfs*, void*) {};
    v.xRandomness = [](sqlite3_vfs*, int size, char* out) {
      return DefaultVfs()->xRandomness(DefaultVfs(), size, out);
    };
    v.xSleep = [](sqlite3_vfs*, int micro) { return DefaultVfs()->xSleep(DefaultVfs(), micro); };
    v.xCurrentTime = [](sqlite3_vfs*, double* now) { return DefaultVfs()->xCurrentTime(DefaultVfs(), now); };
    v.xGetLastError = [](sqlite3_vfs*, int, char*) { return 0; };
    sqlite3_vfs_register(&v, 0);
    return &v;
  }();
  return vfs;
}

// --- The identity -------------------------------------------------------------------

constexpr char kIdentityTable[] = "ovkelsrv_identity";
constexpr char kIdentityTableSql[] =
    "CREATE TABLE IF NOT EXISTS ovkelsrv_identity "
    "(ONLYROW integer NOT NULL PRIMARY KEY CHECK (ONLYROW = 1), IDENTITY varchar(32) NOT NULL)";
constexpr char kMakeIdentitySql[] =
    "INSERT OR IGNORE INTO ovkelsrv_identity (ONLYROW, IDENTITY) VALUES (1, lower(hex(randomblob(16))))";
constexpr char kIdentityTableFoundSql[] =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND lower(name) = 'ovkelsrv_identity'";
constexpr char kIdentitySql[] = "SELECT IDENTITY FROM ovkelsrv_identity WHERE ONLYROW = 1";

std::optional<std::string> StoredIdentity(DbConnection& connection) {
  if (connection.Query(kIdentityTableFoundSql).Rows.empty()) return std::nullopt;
  const DbResult found = connection.Query(kIdentitySql);
  if (found.Rows.empty() || found.Rows[0][0].GetKind() != DbValue::Kind::Text) return std::nullopt;
  return found.Text(0, "IDENTITY");
}

}  // namespace

std::string SqliteIdentity(DbConnection& connection) {
  if (std::optional<std::string> known = StoredIdentity(connection)) return *known;
  {
    DbTransaction transaction(connection, DbTransactionMode::Write);
    connection.Exec(kIdentityTableSql);
    connection.Exec(kMakeIdentitySql);
    transaction.Commit();
  }
  // So that a copy of the file alone, its log left behind, carries it.
  connection.Query("PRAGMA wal_checkpoint(PASSIVE)");
  if (std::optional<std::string> made = StoredIdentity(connection)) return *made;
  throw DbError(std::string("SQLite: no identity found in the table ") + kIdentityTable + " just made");
}

std::optional<std::string> ReadSqliteIdentity(int fd) {
  sqlite3_vfs* const vfs = BorrowedVfs();
  const std::string uri = "file:/borrowed?immutable=1&fd=" + std::to_string(fd);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 vfs->zName);
  const DbHandle db(raw);
  const auto failed = [&db](int code) {
    return DbError(std::string("SQLite: ") + (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(code)));
  };
  if (rc != SQLITE_OK) throw failed(rc);
  // Another program's file: nothing in its schema runs here.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // A checkpoint of another process writes the first page, with the size the
  // file is growing to, before the pages that make it that large: the file's
  // own size counts meanwhile, as it does for a schema that may be written
  // (nothing can be through this connection).
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_WRITABLE_SCHEMA, 1, nullptr);
  const auto single = [&](const char* sql) -> std::optional<std::string> {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) throw failed(SQLITE_ERROR);
    const StmtHandle handle(stmt);
    const int step = sqlite3_step(stmt);
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) throw failed(step);
    if (sqlite3_column_type(stmt, 0) != SQLITE_TEXT) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
  };
  if (!single(kIdentityTableFoundSql)) return std::nullopt;
  return single(kIdentitySql);
}

std::unique_ptr<DbConnection> OpenSqliteConnection(const DbSettings& settings) {
  return std::make_unique<SqliteConnection>(settings);
}

void AdmitSqliteFile(const std::string& path, const void* claim, std::optional<SqliteFileId> file) {
  OpenFiles::Instance().Admit(path, claim, file);
}

void EndSqliteAdmission(const std::string& path, const void* claim) {
  OpenFiles::Instance().EndAdmission(path, claim);
}

void RefuseSqliteFile(const std::string& path, const void* claim, SqliteFileId file, const std::string& why) {
  OpenFiles::Instance().Refuse(path, claim, file, why);
}

bool CloseUnlessSqliteHoldsIt(SqliteFileId file, int fd) noexcept {
  return OpenFiles::Instance().CloseIfUnused(file, fd);
}

}  // namespace ov::platform
