#include "platform/ovPostgresDriver.h"

#include <libpq-fe.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ov::platform {

namespace {

using dbdetail::WaitClock;

// The server's statement_timeout ends a slow statement with its own clear
// error and keeps the connection; the client's deadline comes this much
// later, for a server that does not answer at all.
constexpr auto kServerFirst = std::chrono::seconds(2);

constexpr char kUnknownOutcome[] = "; whether the transaction was committed is unknown";

// SQLSTATE query_canceled.
constexpr std::string_view kQueryCanceled = "57014";

// Reads of an idle connection's socket before it is judged: notices may
// come ahead of the end.
constexpr int kIdleReads = 8;

struct ConnCloser {
  void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
struct ResultClearer {
  void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using ConnHandle = std::unique_ptr<PGconn, ConnCloser>;
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;

// Type oids of the server's catalogue (pg_type.h).
enum : Oid {
  kBool = 16,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kNumeric = 1700,
};

DbColumnType TypeOfOid(Oid oid) {
  switch (oid) {
    case kBool:
    case kInt8:
    case kInt2:
    case kInt4:
    case kOid:
      return DbColumnType::Integer;
    case kFloat4:
    case kFloat8:
    case kNumeric:
      return DbColumnType::Real;
    case kText:
    case kBpchar:
    case kVarchar:
      return DbColumnType::Text;
    case kDate:
    case kTimestamp:
    case kTimestampTz:
      return DbColumnType::Timestamp;
    default:
      return DbColumnType::Other;
  }
}

// libpq's messages span lines ("...failed: Connection refused\n\tIs the
// server running..."); one line reads better in a log.
std::string OneLine(const char* message) {
  std::string out;
  bool blank = false;
  for (const char* p = message != nullptr ? message : ""; *p; ++p) {
    const char c = *p;
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// A view into Result; booleans as 1 and 0, numbers that do not parse as text.
DbCell ReadValue(const PGresult* result, int row, int col, Oid type) {
  DbCell cell;
  if (PQgetisnull(result, row, col)) return cell;
  const char* text = PQgetvalue(result, row, col);
  const std::size_t length = static_cast<std::size_t>(PQgetlength(result, row, col));
  switch (type) {
    case kBool:
      cell.Kind = DbValue::Kind::Integer;
      cell.Integer = text[0] == 't' ? 1 : 0;
      return cell;
    case kInt8:
    case kInt2:
    case kInt4:
    case kOid: {
      const auto [ptr, ec] = std::from_chars(text, text + length, cell.Integer);
      if (ec == std::errc() && ptr == text + length) {
        cell.Kind = DbValue::Kind::Integer;
        return cell;
      }
      break;
    }
    case kFloat4:
    case kFloat8: {
      const auto [ptr, ec] = std::from_chars(text, text + length, cell.Real);
      if (ec == std::errc() && ptr == text + length) {
        cell.Kind = DbValue::Kind::Real;
        return cell;
      }
      break;
    }
    default:
      break;
  }
  cell.Kind = DbValue::Kind::Text;
  cell.Text = std::string_view(text, length);
  return cell;
}

// The servers that stopped answering (see DbServerSilence). Never
// destroyed: connections may close during the process's exit.
class SilentServers {
 public:
  static SilentServers& Instance() {
    alignas(SilentServers) static unsigned char storage[sizeof(SilentServers)];
    static SilentServers* instance = new (storage) SilentServers;
    return *instance;
  }

  // By database: a server that stopped answering stops for all of them,
  // but a test's relay port used again later leads elsewhere.
  static std::string KeyOf(const DbSettings& settings) { return DbLocation(settings); }

  std::optional<std::string> Cause(const std::string& server) {
    if (FCount.load(std::memory_order_acquire) == 0) return std::nullopt;
    std::lock_guard lock(FLock);
    const auto it = FServers.find(server);
    if (it == FServers.end()) return std::nullopt;
    return it->second.Cause;
  }

  void Silent(const std::string& server, std::string cause) {
    std::lock_guard lock(FLock);
    FServers[server].Cause = std::move(cause);
    FCount.store(FServers.size(), std::memory_order_release);
  }

  // Costs one atomic load while no server is silent: results come often.
  void Answered(const std::string& server) noexcept {
    if (FCount.load(std::memory_order_acquire) == 0) return;
    std::lock_guard lock(FLock);
    FServers.erase(server);
    FCount.store(FServers.size(), std::memory_order_release);
  }

  // For a connect to Server: nullopt when it may be tried, else why not. A
  // connect to a silent server is tried only as its probe (Probing set; the
  // caller ends it with EndProbe).
  std::optional<std::string> RefusedConnect(const std::string& server, bool& probing) {
    probing = false;
    if (FCount.load(std::memory_order_acquire) == 0) return std::nullopt;
    std::lock_guard lock(FLock);
    const auto it = FServers.find(server);
    if (it == FServers.end()) return std::nullopt;
    if (!DbProbeScope::Active() || it->second.Probing) return it->second.Cause;
    it->second.Probing = probing = true;
    return std::nullopt;
  }

  void EndProbe(const std::string& server) noexcept {
    std::lock_guard lock(FLock);
    if (const auto it = FServers.find(server); it != FServers.end()) it->second.Probing = false;
  }

 private:
  struct Entry {
    std::string Cause;
    bool Probing = false;
  };
  std::atomic<std::size_t> FCount{0};
  std::mutex FLock;
  std::unordered_map<std::string, Entry> FServers;
};

thread_local int tProbeDepth = 0;

class PostgresConnection final : public DbConnection {
 public:
  explicit PostgresConnection(const DbSettings& settings)
      : FServer(SilentServers::KeyOf(settings)), FCommandTimeout(std::max(0, settings.CommandTimeoutSeconds)) {
    std::vector<std::pair<const char*, std::string>> params;
    auto add = [&](const char* key, const std::string& value) {
      if (!value.empty()) params.emplace_back(key, value);
    };
    add("host", settings.DataSource);
    add("port", settings.Port);
    add("dbname", settings.Database);
    add("user", settings.User);
    add("password", settings.Password);
    add("sslmode", settings.SslMode);
    if (settings.ConnectTimeoutSeconds > 0) add("connect_timeout", std::to_string(settings.ConnectTimeoutSeconds));
    add("client_encoding", "UTF8");
    // An idle connection that a network dropped without a word is found by
    // the keepalives, so that the check before its next use sees it closed.
    add("keepalives", "1");
    add("keepalives_idle", "10");
    add("keepalives_interval", "5");
    add("keepalives_count", "3");
    if (FCommandTimeout > 0) add("tcp_user_timeout", std::to_string((FCommandTimeout + 10) * 1000));
    add("options", "-c statement_timeout=" + TimeoutMilliseconds(FCommandTimeout) + " -c DateStyle=ISO");
    std::vector<const char*> keys, values;
    for (const auto& [key, value] : params) {
      keys.push_back(key);
      values.push_back(value.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    Connect(keys.data(), values.data(), settings);
    FAppliedTimeout = FCommandTimeout;
    // Notices ("relation ... already exists, skipping") would go to stderr.
    // libpq hands the server's last word to an idle connection (FATAL,
    // before it closes it: an idle-session time-out, a terminated backend)
    // over as a notice too.
    PQsetNoticeReceiver(
        FConn.get(),
        [](void* self, const PGresult* notice) {
          const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
          if (severity == nullptr || (std::string_view(severity) != "FATAL" && std::string_view(severity) != "PANIC"))
            return;
          auto* connection = static_cast<PostgresConnection*>(self);
          connection->FEnded = true;
          try {
            connection->FEndedWhy = OneLine(PQresultErrorMessage(notice));
          } catch (...) {  // a callback of libpq's must not raise
          }
        },
        this);
  }

  DbEngine Engine() const noexcept override { return DbEngine::PostgreSQL; }

  void QueryEach(std::string_view sql, DbParams params, DbRowReader& reader) override {
    ResultHandle r = Run(sql, params);
    const PGresult* res = r.get();
    const int columns = PQnfields(res);
    const int rows = PQntuples(res);
    std::vector<Oid> types(static_cast<std::size_t>(columns));
    std::vector<DbColumn> names;
    names.reserve(types.size());
    for (int c = 0; c < columns; ++c) {
      types[static_cast<std::size_t>(c)] = PQftype(res, c);
      names.push_back({PQfname(res, c), TypeOfOid(PQftype(res, c))});
    }
    reader.Begin(names, static_cast<std::size_t>(rows));
    std::vector<DbCell> cells(types.size());
    for (int row = 0; row < rows; ++row) {
      for (int c = 0; c < columns; ++c)
        cells[static_cast<std::size_t>(c)] = ReadValue(res, row, c, types[static_cast<std::size_t>(c)]);
      reader.Row(cells);
    }
  }

  std::int64_t Exec(std::string_view sql, DbParams params) override {
    CountExec();
    ResultHandle r = Run(sql, params);
    const std::string_view command = PQcmdStatus(r.get());
    if (!command.starts_with("INSERT") && !command.starts_with("UPDATE") && !command.starts_with("DELETE") &&
        !command.starts_with("MERGE"))
      return 0;  // PQcmdTuples also counts the rows of a SELECT
    const char* tuples = PQcmdTuples(r.get());
    std::int64_t count = 0;
    if (tuples != nullptr && *tuples != '\0') std::from_chars(tuples, tuples + std::char_traits<char>::length(tuples), count);
    return count;
  }

  void Begin(DbTransactionMode) override {
    CheckStatement();
    if (InTransaction()) throw DbError("PostgreSQL: a transaction is already open");
    RunPlain("BEGIN ISOLATION LEVEL READ COMMITTED");
    TransactionBegun();
  }

  void Commit() override {
    try {
      // The server answers COMMIT outside a transaction with a mere warning.
      CheckStatement();
      ResultHandle r = RunPlain("COMMIT", kUnknownOutcome);
      // The server answers COMMIT in a failed transaction with a rollback, and
      // reports that as success.
      if (std::string_view(PQcmdStatus(r.get())) == "ROLLBACK") {
        FAppliedTimeout = -1;
        throw DbError("PostgreSQL: the transaction was rolled back, since a statement in it had failed");
      }
    } catch (const DbError&) {
      if (!InTransaction()) TransactionEnded();
      throw;
    }
    TransactionEnded();
  }

  void Rollback() override {
    TransactionEnded();
    // A rolled-back SET statement_timeout is undone as well.
    FAppliedTimeout = -1;
    if (!InTransaction()) return;
    // The server rolls back a connection that ends; a silent one would not
    // read the ROLLBACK anyway.
    if (const auto cause = SilentServers::Instance().Cause(FServer)) {
      GiveUp("given up, since the server does not answer");
      return;
    }
    RunPlain("ROLLBACK");
  }

  bool InTransaction() const noexcept override {
    if (!FConn) return false;
    const PGTransactionStatusType status = PQtransactionStatus(FConn.get());
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
  }

  void LockKey(std::int64_t key) override {
    CheckStatement();
    if (!InTransaction()) throw DbError("PostgreSQL: a key lock needs an open transaction");
    const DbParam param{"KEY", DbValue(key)};
    Run("SELECT pg_advisory_xact_lock(CAST(:KEY AS bigint))", DbParams(&param, 1));
  }

  void LockKeys(std::span<const std::int64_t> keys) override {
    CheckStatement();
    if (!InTransaction()) throw DbError("PostgreSQL: a key lock needs an open transaction");
    std::vector<std::int64_t> sorted(keys.begin(), keys.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.empty()) return;
    std::string array = "{";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (i > 0) array += ',';
      array += std::to_string(sorted[i]);
    }
    array += '}';
    const DbParam param{"KEYS", DbValue(std::move(array))};
    // One round trip; the array is read in order, so the locks are taken in it.
    Run("SELECT pg_advisory_xact_lock(k) FROM unnest(CAST(:KEYS AS bigint[])) WITH ORDINALITY AS u(k, n) ORDER BY n",
        DbParams(&param, 1));
  }

  std::vector<std::string> PrimaryKey(std::string_view table) override {
    const DbParam param{"T", std::string(table)};
    std::vector<std::string> columns;
    for (const auto& row : Query("SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
                                 "AND a.attnum = ANY(i.indkey) WHERE i.indrelid = CAST(:T AS regclass) "
                                 "AND i.indisprimary ORDER BY array_position(CAST(i.indkey AS int2[]), a.attnum)",
                                 DbParams(&param, 1))
                               .Rows)
      columns.push_back(row[0].AsText());
    return columns;
  }

  void SetCommandTimeout(int seconds) override { FCommandTimeout = seconds < 0 ? 0 : seconds; }

  int CommandTimeout() const noexcept override { return FCommandTimeout; }

  bool IsConnected() const noexcept override { return FConn != nullptr && PQstatus(FConn.get()) == CONNECTION_OK; }

  bool Superseded() noexcept override {
    if (!IsConnected()) return false;
    // What an idle connection gets is its end: the server's FATAL message
    // and the close, which may take two reads (or notices, read and dropped).
    for (int reads = 0; reads < kIdleReads && !FEnded; ++reads) {
      pollfd socket{PQsocket(FConn.get()), POLLIN, 0};
      if (!Pending() && (::poll(&socket, 1, 0) <= 0 || socket.revents == 0)) return false;
      if (PQconsumeInput(FConn.get()) != 1 || PQstatus(FConn.get()) != CONNECTION_OK) {
        GiveUp("lost: " + OneLine(PQerrorMessage(FConn.get())));
        return true;
      }
      // Reading only buffers what came; this has libpq parse it, notices too.
      PQisBusy(FConn.get());
    }
    if (!FEnded) return false;
    GiveUp("lost: " + FEndedWhy);
    return true;
  }

  bool Ping() noexcept override {
    if (!IsConnected()) return false;
    try {
      if (SilentServers::Instance().Cause(FServer)) return false;
      RunPlain("SELECT 1");
    } catch (...) {  // the state of the connection tells
    }
    return IsConnected();
  }

  void Close() noexcept override {
    FConn.reset();
    FGone.clear();
    FEnded = false;
    TransactionEnded();
  }

 private:
  static std::string TimeoutMilliseconds(int seconds) { return std::to_string(static_cast<long long>(seconds) * 1000); }

  // Connects without blocking, so that the connection time-out and the cut
  // hold whatever the server does (libpq's own wait knows neither).
  void Connect(const char* const* keys, const char* const* values, const DbSettings& settings) {
    SilentServers& silent = SilentServers::Instance();
    bool probing = false;
    if (const auto refused = silent.RefusedConnect(FServer, probing)) throw DbError(*refused);
    struct ProbeEnd {
      const std::string* Server;
      ~ProbeEnd() {
        if (Server != nullptr) SilentServers::Instance().EndProbe(*Server);
      }
    } probeEnd{probing ? &FServer : nullptr};
    const std::string failed = "PostgreSQL: cannot connect to " + DbLocation(settings) + ": ";
    FConn.reset(PQconnectStartParams(keys, values, 0));
    if (!FConn) throw DbError(failed + "out of memory");
    const WaitClock::time_point deadline = dbdetail::DeadlineAfter(settings.ConnectTimeoutSeconds);
    // libpq's rule: the first wait is for the socket to take what it sends.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
      std::string why;
      bool answered = true;  // a refusal is an answer too
      if (state == PGRES_POLLING_FAILED || PQstatus(FConn.get()) == CONNECTION_BAD) {
        why = OneLine(PQerrorMessage(FConn.get()));
      } else {
        switch (dbdetail::WaitForSocket(PQsocket(FConn.get()), state == PGRES_POLLING_READING ? POLLIN : POLLOUT,
                                        deadline)) {
          case dbdetail::SocketWait::Ready:
            state = PQconnectPoll(FConn.get());
            continue;
          case dbdetail::SocketWait::Expired:
            why = "no answer within the connection time-out of " + std::to_string(settings.ConnectTimeoutSeconds) +
                  " s";
            silent.Silent(FServer, failed + why);
            answered = false;
            break;
          case dbdetail::SocketWait::Cut:
            why = "the wait was cut short, the process is ending";
            answered = false;
            break;
        }
      }
      if (answered) silent.Answered(FServer);
      FConn.reset();
      throw DbError(failed + why);
    }
    silent.Answered(FServer);
    // Sends never wait for the socket either.
    if (PQsetnonblocking(FConn.get(), 1) != 0) {
      const std::string why = OneLine(PQerrorMessage(FConn.get()));
      FConn.reset();
      throw DbError(failed + why);
    }
  }

  PGconn* Handle() {
    if (!FConn) throw DbError("PostgreSQL: the connection is closed" + (FGone.empty() ? "" : " (" + FGone + ")"));
    return FConn.get();
  }

  // Closes the connection at once, without a word to the server: one that
  // does not answer would not read it, nor a cancel request.
  void GiveUp(std::string why) noexcept {
    FConn.reset();
    FEnded = false;
    FGone = std::move(why);
    FAppliedTimeout = -1;
  }

  // OpenSSL may hold bytes it has read from the socket already; the socket
  // then shows nothing more to read.
  bool Pending() const noexcept {
    if (!PQsslInUse(FConn.get())) return false;
    const auto* ssl = static_cast<const SSL*>(PQsslStruct(FConn.get(), "OpenSSL"));
    return ssl != nullptr && SSL_pending(ssl) > 0;
  }

  // Until the socket is ready for Events, at most until Deadline or the cut;
  // gives the connection up and raises DbError when one of them comes first.
  void Await(short events, WaitClock::time_point deadline, const char* outcome) {
    if ((events & POLLIN) != 0 && Pending()) return;
    switch (dbdetail::WaitForSocket(PQsocket(FConn.get()), events, deadline)) {
      case dbdetail::SocketWait::Ready:
        return;
      case dbdetail::SocketWait::Expired: {
        GiveUp("given up after the command time-out of " + std::to_string(FCommandTimeout) + " s");
        const std::string cause = "PostgreSQL: no answer from the server within the command time-out of " +
                                  std::to_string(FCommandTimeout) + " s; the connection was given up";
        SilentServers::Instance().Silent(FServer, cause);
        throw DbError(cause + outcome);
      }
      case dbdetail::SocketWait::Cut:
        GiveUp("given up as the process ends");
        throw DbError("PostgreSQL: the wait for the server was cut short, the process is ending; the connection was "
                      "given up" +
                      std::string(outcome));
    }
  }

  [[noreturn]] void Lost(const char* outcome) {
    const std::string why = OneLine(PQerrorMessage(FConn.get()));
    GiveUp("lost: " + why);
    throw DbConnectionLost("PostgreSQL: the connection to the database was lost: " + why + outcome);
  }

  // Sends what Send puts on the connection and takes the whole answer,
  // waiting at most the command time-out (a moment longer than the server's
  // own). Outcome is added to the text of a failure that leaves it open
  // whether the server did the work.
  template <typename Send>
  ResultHandle Exchange(Send&& send, const char* outcome) {
    PGconn* conn = Handle();
    // Nothing is sent, so nothing of the outcome is unknown.
    if (const auto cause = SilentServers::Instance().Cause(FServer)) throw DbError(*cause);
    const WaitClock::time_point deadline =
        FCommandTimeout > 0 ? WaitClock::now() + std::chrono::seconds(FCommandTimeout) + kServerFirst
                            : WaitClock::time_point::max();
    if (send(conn) != 1) {
      if (PQstatus(conn) != CONNECTION_OK) Lost(outcome);
      throw DbError("PostgreSQL: " + OneLine(PQerrorMessage(conn)));
    }
    // The server may wait for us to read before it reads the rest.
    for (int left; (left = PQflush(conn)) != 0;) {
      if (left < 0) Lost(outcome);
      Await(POLLIN | POLLOUT, deadline, outcome);
      if (PQconsumeInput(conn) != 1) Lost(outcome);
    }
    // As PQexec: the first failure, else the last result.
    ResultHandle result;
    for (;;) {
      while (PQisBusy(conn)) {
        Await(POLLIN, deadline, outcome);
        if (PQconsumeInput(conn) != 1) Lost(outcome);
      }
      ResultHandle next(PQgetResult(conn));
      if (!next) break;
      if (!result || !Failed(result.get())) result = std::move(next);
    }
    SilentServers::Instance().Answered(FServer);
    return Checked(std::move(result), outcome);
  }

  static bool Failed(const PGresult* r) {
    const ExecStatusType status = PQresultStatus(r);
    return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY;
  }

  ResultHandle Checked(ResultHandle r, const char* outcome) {
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return r;
    if (status == PGRES_EMPTY_QUERY) throw DbError("PostgreSQL: the statement is empty");
    if (PQstatus(FConn.get()) != CONNECTION_OK) Lost(outcome);
    // This layer sends no cancel request: a cancelled statement ran out of
    // the statement_timeout.
    const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    if (state != nullptr && std::string_view(state) == kQueryCanceled) dbdetail::NoteWaitRunOut();
    const char* primary = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    throw DbError("PostgreSQL: " + OneLine(primary != nullptr ? primary : PQerrorMessage(FConn.get())));
  }

  ResultHandle RunPlain(const char* sql, const char* outcome = "") {
    return Exchange([sql](PGconn* conn) { return PQsendQuery(conn, sql); }, outcome);
  }

  ResultHandle Run(std::string_view sql, DbParams params) {
    CheckStatement();
    Handle();
    if (FAppliedTimeout != FCommandTimeout) {
      RunPlain(("SET statement_timeout = " + TimeoutMilliseconds(FCommandTimeout)).c_str());
      FAppliedTimeout = FCommandTimeout;
    }
    const dbdetail::TranslatedSql translated = dbdetail::TranslateParameters(sql, DbEngine::PostgreSQL);
    const std::vector<const DbValue*> values = dbdetail::BindOrder(translated.Names, params);
    std::vector<std::string> texts(values.size());
    std::vector<const char*> pointers(values.size(), nullptr);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i]->IsNull()) continue;
      // A text is passed where it lies (it may be megabytes; its string ends
      // in a NUL), other values as their text.
      if (values[i]->GetKind() != DbValue::Kind::Text) texts[i] = values[i]->AsText();
      const std::string_view text =
          values[i]->GetKind() == DbValue::Kind::Text ? values[i]->TextView() : std::string_view(texts[i]);
      // Text parameters end at a NUL: the rest would be cut off unnoticed.
      if (text.find('\0') != std::string_view::npos)
        throw DbError("PostgreSQL: the value of :" + translated.Names[i] + " holds a NUL character");
      pointers[i] = text.data();
    }
    return Exchange(
        [&](PGconn* conn) {
          return PQsendQueryParams(conn, translated.Sql.c_str(), static_cast<int>(values.size()), nullptr,
                                   pointers.data(), nullptr, nullptr, 0);
        },
        "");
  }

  const std::string FServer;  // the key of SilentServers
  ConnHandle FConn;
  int FCommandTimeout;
  int FAppliedTimeout = -1;  // what the server has; -1 unknown
  std::string FGone;         // why the connection was closed here, for the calls after
  bool FEnded = false;       // the server said FATAL to this connection: it is closing it
  std::string FEndedWhy;
};

}  // namespace

std::unique_ptr<DbConnection> OpenPostgresConnection(const DbSettings& settings) {
  return std::make_unique<PostgresConnection>(settings);
}

std::optional<std::string> DbServerSilence(const DbSettings& settings) {
  if (settings.Engine != DbEngine::PostgreSQL) return std::nullopt;
  return SilentServers::Instance().Cause(SilentServers::KeyOf(settings));
}

DbProbeScope::DbProbeScope() noexcept { ++tProbeDepth; }
DbProbeScope::~DbProbeScope() { --tProbeDepth; }
bool DbProbeScope::Active() noexcept { return tProbeDepth > 0; }

}  // namespace ov::platform
