#include "config/ovConfigManager.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/system/ovDateTime.h"
#include "base/system/ovOrven.h"
#include "base/system/ovRegistry.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovConversion.h"
#include "base/text/ovStrings.h"
#include "base/text/ovVariantTypes.h"
#include "platform/ovClock.h"
#include "platform/ovDatabase.h"
#include "platform/ovThreadPriority.h"

namespace {

constexpr StringView kSystemKey = u"SOFTWARE\\orven\\System\\";
constexpr StringView kTree = u"TREE";
constexpr StringView kBinary = u"BINARY";
constexpr StringView kStatusesKey = u"/orven/Classes/Statuses";
constexpr StringView kChangeTicksName = u"DatabaseChangeTicks";
constexpr StringView kCommonKey = u"/orven/Software/Basics/Common";
constexpr StringView kConnectionStatus = u"Connection Status";
constexpr int kMaxWalkAttempts = 10;

// A node id that was valid when it was looked up (or cached) but is no longer
// a node row when a child is to be written below it.
OV_DECLARE_EXCEPTION(EParentGone, Exception);
// A failure whose connection check has run and whose report is in the text:
// an enclosing operation passes it on instead of checking and reporting again.
OV_DECLARE_EXCEPTION(EHandledFailure, Exception);
// The cache's change stamp could not be read; the read has run the check.
OV_DECLARE_EXCEPTION(EUnreadChangeState, EHandledFailure);

int RegistryInt(StringView name, int fallback) {
  try {
    return TovTypes::VarToInteger(
        TovRegistry::GetValue(HKEY_LOCAL_MACHINE, kSystemKey, name, Variant(fallback), false));
  } catch (const Exception&) {
    return fallback;
  }
}

String ProcessUser() {
  try {
    return TovTools::GetUserNameEx(8);
  } catch (const Exception&) {
    return {};
  }
}

// Message slots of every object, per thread: a thread reads the text of its
// own last call, never one that another thread or the watchdog left there.
// A slot watches its object's token, so slots of objects destroyed on other
// threads are dropped when the thread next adds one; a thread that outlives
// many objects keeps no more slots than it has live objects.
struct MessageSlot {
  std::weak_ptr<const std::uint64_t> Owner;
  String Text;
};

std::unordered_map<std::uint64_t, MessageSlot>& ThreadMessages() {
  thread_local std::unordered_map<std::uint64_t, MessageSlot> messages;
  return messages;
}

std::atomic<std::uint64_t> gNextSerial{1};

// Ids are read trimmed and cut to their 32 characters.
std::pair<std::size_t, std::size_t> IdSpan(StringView text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] <= 0x20) ++b;
  while (e > b && text[e - 1] <= 0x20) --e;
  return {b, std::min(e, b + 32)};
}

StringView IdOf(StringView text) {
  const auto [b, e] = IdSpan(text);
  return text.substr(b, e - b);
}

// An id column's text, trimmed and cut in place.
TIdType ReadId(String text) {
  const auto [b, e] = IdSpan(text);
  text.resize(e);
  text.erase(0, b);
  return text;
}

// The columns of a configuration row in a result; -1 for those it lacks.
struct TRowColumns {
  explicit TRowColumns(const TADORow& Row)
      : Id(Row.FieldIndex(u"ID")),
        ParentId(Row.FieldIndex(u"PARENTID")),
        KeyName(Row.FieldIndex(u"KEYNAME")),
        DataType(Row.FieldIndex(u"DATATYPE")),
        KeyValue(Row.FieldIndex(u"KEYVALUE")),
        Dimension(Row.FieldIndex(u"DIMENSION")),
        ChangeUser(Row.FieldIndex(u"CHANGEUSER")),
        ChangeDate(Row.FieldIndex(u"CHANGEDATE")) {}
  int Id, ParentId, KeyName, DataType, KeyValue, Dimension, ChangeUser, ChangeDate;
};

// The reader of ReadRows that appends each row to Rows (of TRow or
// TRowView): Text(row, column) gives a field in Rows' form (empty for the
// column -1), Id cuts an id from it.
template <typename Row, typename Text, typename Id>
auto RowsReader(std::vector<Row>& Rows, Text Text_, Id Id_) {
  return [&Rows, Text_, Id_, columns = std::optional<TRowColumns>()](const TADORow& r) mutable {
    if (!columns) {
      columns.emplace(r);
      Rows.reserve(r.ExpectedRows());
    }
    const TRowColumns& c = *columns;
    Row& row = Rows.emplace_back();
    row.Id = Id_(Text_(r, c.Id));
    row.ParentId = Id_(Text_(r, c.ParentId));
    row.KeyName = Text_(r, c.KeyName);
    row.DataType = Text_(r, c.DataType);
    row.KeyValue = Text_(r, c.KeyValue);
    row.Dimension = Text_(r, c.Dimension);
    row.ChangeUser = Text_(r, c.ChangeUser);
    if (c.ChangeDate >= 0) row.ChangeDate = r.AsDateTime(c.ChangeDate);
  };
}

// The texts of many rows in a few blocks: one allocation per block, not one
// per text. A view it returns stays valid while it lives. Blocks grow from
// small ones, so that reading a few rows costs no large allocation.
class TTextBlocks {
 public:
  StringView Add(StringView Text) {
    if (FBlocks.empty() || FBlocks.back().capacity() - FBlocks.back().size() < Text.size()) {
      FBlocks.emplace_back().reserve(std::max(Text.size(), FNextBlock));
      FNextBlock = std::min(FNextBlock * 2, kLargestBlock);
    }
    String& block = FBlocks.back();
    const std::size_t start = block.size();
    block.append(Text);  // within the capacity: the block's text never moves
    return StringView(block).substr(start);
  }

 private:
  static constexpr std::size_t kLargestBlock = 1 << 15;
  std::size_t FNextBlock = 256;
  std::vector<String> FBlocks;
};

// A table name enters the statements as text, so only plain identifiers
// (optionally "schema.table") pass; anything else could change the SQL.
bool IsSafeTableName(StringView name) {
  if (name.empty() || name.size() > 128) return false;
  std::size_t partStart = 0;
  int parts = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == u'.') {
      if (i == partStart || ++parts > 2) return false;
      const Char first = name[partStart];
      if (first >= u'0' && first <= u'9') return false;
      partStart = i + 1;
      continue;
    }
    const Char c = name[i];
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'))
      return false;
  }
  return true;
}

bool IsAscii(StringView s) {
  return std::all_of(s.begin(), s.end(), [](Char c) { return c < 0x80; });
}

// What SQLite's length() counts: code points.
std::int64_t CodePoints(StringView s) {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool pairedLow = i > 0 && s[i] >= 0xDC00 && s[i] <= 0xDFFF && s[i - 1] >= 0xD800 && s[i - 1] <= 0xDBFF;
    if (!pairedLow) ++n;
  }
  return n;
}

// LIKE with "%" and "_" on texts already folded.
bool LikeMatch(StringView pattern, StringView text) {
  std::size_t p = 0, t = 0, star = StringView::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == u'_' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == u'%') {
      star = p++;
      mark = t;
    } else if (star != StringView::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'%') ++p;
  return p == pattern.size();
}

String ReplaceAll(StringView text, StringView from, StringView to) {
  String out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == StringView::npos) break;
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::vector<String> SplitSegments(StringView relKey) {
  std::vector<String> parts;
  if (relKey.empty()) return parts;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t slash = relKey.find(u'/', pos);
    parts.emplace_back(relKey.substr(pos, slash == StringView::npos ? StringView::npos : slash - pos));
    if (slash == StringView::npos) break;
    pos = slash + 1;
  }
  return parts;
}

String TypeWordOf(const Variant& value) {
  return ov::Copy(TovTypes::GetVarTypeStr(value.Dereference().VarType()), 1, 8);
}

}  // namespace

namespace ov {

std::size_t ConfigMessageSlots() noexcept { return ThreadMessages().size(); }

int CompareKeyNames(StringView a, StringView b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Char ca = UpperChar(a[i]), cb = UpperChar(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int exact = a.compare(b);
  return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

}  // namespace ov

// --- THelperThread ------------------------------------------------------------------

THelperThread::THelperThread(std::uint32_t AdoCheckInterval, TCheckCallBackProc CheckCallBackProc,
                             TCheckCallBackProc TickCallBackProc)
    : AdoCheckInterval(AdoCheckInterval),
      CheckCallBackProc(std::move(CheckCallBackProc)),
      TickCallBackProc(std::move(TickCallBackProc)) {
  FThread = std::thread([this] { Execute(); });
}

THelperThread::~THelperThread() {
  Terminate();
  if (FThread.joinable()) FThread.join();
}

void THelperThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FTerminated = true;
  }
  FWake.notify_all();
}

bool THelperThread::Terminated() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FTerminated;
}

void THelperThread::Execute() {
  ov::platform::SetThreadNice(0, ov::platform::ThreadPriorityNice(2));
  std::unique_lock<std::mutex> lock(FLock);
  while (!FTerminated) {
    if (ov::platform::WaitForTicks(FWake, lock, std::chrono::seconds(1), [this] { return FTerminated; })) break;
    const bool due = ++TimerTicks >= AdoCheckInterval;
    if (due) TimerTicks = 0;
    const TCheckCallBackProc& callback = due ? CheckCallBackProc : TickCallBackProc;
    if (!callback) continue;
    lock.unlock();
    try {
      callback();
    } catch (...) {  // the watchdog must outlive a failing check
    }
    lock.lock();
  }
}

// --- Creation and destruction ------------------------------------------------------

TovConfigManager::TovConfigManager(bool q9Init, StringView UserConStr, StringView TableName)
    : q9Mode(q9Init),
      CfgTabName(TableName),
      Username(ProcessUser()),
      MaxDbRetry(RegistryInt(u"DbConReadRetries", 2)),
      FSerial(std::make_shared<const std::uint64_t>(gNextSerial++)),
      FTableNameValid(IsSafeTableName(CfgTabName)) {
  ClearMessage();
  LastDbChangeTicks = GetTickCount();
  FConnectionTimeout = RegistryInt(u"DbConTimeout", 120);
  FConnectionCommandTimeout = RegistryInt(u"DbConCmdTimeout", 180);
  FDataSetCommandTimeout = RegistryInt(u"DbConCmdTimeout", 120);
  try {
    FDatabaseType = TovOrven::GetDatabaseType(true, ovDBT_MSSQL);
    FConnectionString = UserConStr.empty() ? TovOrven::GetConnectionString(true) : String(UserConStr);
  } catch (const Exception& e) {
    SetMessage(e.Message());
  }

  ADOConnection = std::make_unique<TADOConnection>(FConnectionString);
  FSettings = ADOConnection->Settings();
  // The SQL dialect follows the engine actually reached, whatever the
  // registry's "DatabaseType" says.
  const String provider = ADOConnection->Provider();
  if (provider == u"SQLite") FDatabaseType = ovDBT_SQLite;
  if (provider == u"PostgreSQL") FDatabaseType = ovDBT_PostgreSQL;
  try {
    OpenConnection(*ADOConnection);
    const std::uint32_t start = GetTickCount();
    for (;;) {
      ADOConnection->Open();
      if (ADOConnection->Connected()) break;
      if (static_cast<int>((GetTickCount() - start) / 1000) > FConnectionTimeout) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    }
  } catch (const Exception& e) {
    SetMessage(u"ado connection exception (" + e.Message() + u")");
  }

  ADODataSet = std::make_unique<TovADODataSet>();
  ADODataSet->SetConnection(ADOConnection.get());
  ADODataSet->SetCursorLocation(clUseClient);
  ADODataSet->SetCommandType(cmdText);
  ADODataSet->SetParamCheck(true);
  ADODataSet->SetCommandTimeout(FDataSetCommandTimeout);
  ADOCommand = std::make_unique<TADOCommand>();
  ADOCommand->SetConnection(ADOConnection.get());
  ADOCommand->SetCommandType(cmdText);
  ADOCommand->SetParamCheck(true);
  // The dataset's time-out, so that the connection need not switch between them.
  ADOCommand->SetCommandTimeout(FDataSetCommandTimeout);

  // Without a connection the probe would only wait for the server once more.
  FTableStructureType = ADOConnection->Connected() ? GetTableStructureType() : TST_V1;

  if (q9Init) {
    try {
      LoadClassNodeIds(false);
      const auto setting = [this](StringView name, const Variant& fallback) {
        const Variant v = GetConfigValue(kCommonKey, name, fallback, true);
        return v.IsEmpty() ? TovTypes::VarToInt64(fallback) : TovTypes::VarToInt64(v);
      };
      CacheSize = static_cast<int>(std::clamp<std::int64_t>(setting(u"ConfigCacheSize", Variant(std::uint16_t{1000})), 0,
                                                            100000));
      CacheLeaseTime = static_cast<std::uint32_t>(setting(u"ConfigCacheLeaseTime", Variant(std::uint32_t{600000})));
      CacheCheckTime = static_cast<std::uint32_t>(setting(u"ConfigCacheCheckTime", Variant(std::uint16_t{5000})));
    } catch (const Exception& e) {
      SetMessage(e.Message());
    }
  }
  InitCache();
  if (!FTableNameValid) SetMessage(u"invalid table name \"" + CfgTabName + u"\"");

  HelperThread = std::make_unique<THelperThread>(static_cast<std::uint32_t>(RegistryInt(u"DbConCheckInterval", 1800)),
                                                 [this] { WStringCheckCallBackProc(); },
                                                 [this] { WatchBetweenChecks(); });
}

TovConfigManager::~TovConfigManager() {
  try {
    HelperThread.reset();
    { std::lock_guard<std::recursive_mutex> wait(DatabaseLock); }
    { std::lock_guard<std::recursive_mutex> wait(CacheLock); }
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    if (ADODataSet) ADODataSet->Close();
    ADODataSet.reset();
    ADOCommand.reset();
    if (ADOConnection) ADOConnection->Close();
    ADOConnection.reset();
  } catch (...) {  // a destructor never raises
  }
  ThreadMessages().erase(*FSerial);
}

void TovConfigManager::OpenConnection(TADOConnection& Connection) {
  Connection.SetLoginPrompt(false);
  Connection.SetKeepConnection(true);
  Connection.SetIsolationLevel(ilReadCommitted);
  Connection.SetCursorLocation(clUseClient);
  Connection.SetConnectionTimeout(FConnectionTimeout);
  Connection.SetCommandTimeout(FConnectionCommandTimeout);
}

String TovConfigManager::ConnectionString() const { return FConnectionString; }

// --- Messages and errors ---------------------------------------------------------------

String TovConfigManager::Message() const {
  const auto& messages = ThreadMessages();
  const auto it = messages.find(*FSerial);
  return it == messages.end() ? String() : it->second.Text;
}

void TovConfigManager::SetMessage(StringView Text) const {
  auto& messages = ThreadMessages();
  if (Text.empty()) {
    messages.erase(*FSerial);
    return;
  }
  auto it = messages.find(*FSerial);
  if (it == messages.end()) {
    std::erase_if(messages, [](const auto& slot) { return slot.second.Owner.expired(); });
    it = messages.emplace(*FSerial, MessageSlot{FSerial, {}}).first;
  }
  it->second.Text = String(Text);
}

void TovConfigManager::RaiseException(StringView MyMessage) const {
  // Every raise of this object ends a failure already handled.
  if (RaiseExceptions) throw EHandledFailure(String(MyMessage));
}

bool TovConfigManager::CheckAfterFailure(const String& Text) {
  SetMessage(Text);
  const bool usable = CheckConnection(true);
  // A connection still missing is part of the failure's story; one rebuilt
  // meanwhile is not, and must not read as if the failure had been mended.
  const String report = Message();
  SetMessage(usable || report == Text ? Text : Text + u"; " + report);
  return usable;
}

void TovConfigManager::HandleFailure(const Exception& Failure) {
  if (dynamic_cast<const EHandledFailure*>(&Failure) != nullptr) {
    SetMessage(Failure.Message());
  } else {
    CheckAfterFailure(Failure.Message());
  }
  RaiseException(Message());
}

// --- Connection ------------------------------------------------------------------------

String TovConfigManager::ReadConnectionProperty(TADOConnection* Connection, StringView Name) {
  if (!Connection) return u"-1";
  const String wanted = UpperCaseStr(Name);
  try {
    for (int i = 0; i < Connection->PropertyCount(); ++i) {
      try {
        if (UpperCaseStr(Connection->PropertyName(i)) == wanted) return Connection->PropertyValue(i);
      } catch (const Exception&) {  // a property that cannot be read is passed over
      }
    }
    return {};
  } catch (const Exception&) {
    return u"-1";
  }
}

bool TovConfigManager::IsConnected() {
  std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
  try {
    const String status = ReadConnectionProperty(ADOConnection.get(), kConnectionStatus);
    if (status == u"1") {
      SetMessage(u"database connection is online");
      return true;
    }
    SetMessage(u"database connection to " + ProviderName() + u" is offline (state = " + status + u")");
  } catch (const Exception& e) {
    SetMessage(u"error during database connection check (" + e.Message() + u")");
  }
  return false;
}

bool TovConfigManager::CheckADOConnection() { return CheckConnection(false); }

bool TovConfigManager::CheckConnection(bool AfterFailure) {
  std::unique_lock<std::recursive_mutex> lock(DatabaseLock);
  const int count = ++FADOConCheckCount;
  // A loss begun here: its reason is the failure that found the connection
  // gone when a new one stands at once, else this check's own. It is told
  // (TakeConnectionLoss) once the check has ended, not during its pause.
  String gone = AfterFailure ? Message() : String();
  bool began = false;
  bool result = true;
  try {
    const String status = ReadConnectionProperty(ADOConnection.get(), kConnectionStatus);
    // Gone under a caller's operation: a loss to tell of, even when a new
    // connection stands at once.
    if (AfterFailure && status != u"1") {
      began = !FConnectionLost.exchange(true);
      if (gone.empty()) gone = u"database connection to " + ProviderName() + u" is offline (state = " + status + u")";
    }
    const bool rebuild = status != u"1" || count % 5 == 0;
    if (rebuild && InOpenTransaction()) {
      // A new connection would run the rest of the open transaction outside
      // it: the transaction fails whole instead, and the connection is
      // rebuilt by the first check after it has ended.
      if (status != u"1") {
        SetMessage(u"database connection to " + ADOConnection->Provider() +
                   u" was lost during a transaction, which fails whole");
        result = false;
      }
    } else if (const String silence = rebuild && !ov::platform::DbProbeScope::Active() ? ServerSilence() : String();
               !silence.empty()) {
      // A wait for this server ran out and nothing has answered since: the
      // caller fails at once, and the watchdog tries the server again.
      SetMessage(u"error during database connection check (" + silence + u")");
      result = false;
    } else if (rebuild && FRebuilding) {
      // Another thread's rebuild is under way; a second one beside it would
      // only stand in its way. The last check's reason still holds.
      if (status != u"1") {
        SetMessage(!FLastCheckFailure.empty() ? FLastCheckFailure
                                              : u"database connection to " + ProviderName() +
                                                    u" is still offline - possible network or database problem");
        result = false;
      }
    } else if (rebuild) {
      result = RebuildConnection(lock, status == u"1");
    }
  } catch (const Exception& e) {
    SetMessage(u"error during database connection check (" + e.Message() + u")");
    result = false;
  }
  if (!result && !began) began = !FConnectionLost.exchange(true);
  if (began) {
    std::lock_guard<std::mutex> hold(FLossLock);
    FLossReason = result ? gone : Message();
    FLossUntaken = true;
  }
  FConnectionLost = !result;
  FLastCheckFailure = result ? String() : Message();
  return result;
}

bool TovConfigManager::TakeConnectionLoss(String& Reason) {
  std::lock_guard<std::mutex> hold(FLossLock);
  if (!FLossUntaken.exchange(false)) return false;
  Reason = FLossReason;
  return true;
}

bool TovConfigManager::RebuildConnection(std::unique_lock<std::recursive_mutex>& Lock, bool Answers) {
  const String connectionString = ADOConnection ? ADOConnection->ConnectionString() : FConnectionString;
  // A connection that does not answer goes at once; one that answers serves
  // the other threads until the new one stands.
  if (!Answers) DropConnection();
  std::unique_ptr<TADOConnection> fresh;
  String failure;
  {
    // The pause and the opening hold no lock, so that other threads' work
    // does not wait for them (a caller that holds DatabaseLock itself still
    // makes them wait).
    struct Relock {
      std::unique_lock<std::recursive_mutex>& Lock;
      bool& Rebuilding;
      ~Relock() {
        Lock.lock();
        Rebuilding = false;
      }
    } relock{Lock, FRebuilding};
    FRebuilding = true;
    Lock.unlock();
    try {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      fresh = std::make_unique<TADOConnection>(connectionString);
      OpenConnection(*fresh);
      fresh->Open();
    } catch (const Exception& e) {
      failure = e.Message();
    }
  }
  const String provider = fresh ? fresh->Provider() : ProviderName();
  const bool back =
      failure.empty() && fresh->Connected() && ReadConnectionProperty(fresh.get(), kConnectionStatus) == u"1";
  if (!back && ReadConnectionProperty(ADOConnection.get(), kConnectionStatus) == u"1") return true;
  if (!back) {
    DropConnection();
    SetMessage(failure.empty() ? u"database connection to " + provider +
                                     u" is still offline - possible network or database problem"
                               : u"error during database connection check (" + failure + u")");
    return false;
  }
  // Not taken while a transaction runs on the old connection.
  if (InOpenTransaction()) return true;
  DropConnection();
  ADOConnection = std::move(fresh);
  ADODataSet->SetConnection(ADOConnection.get());
  ADOCommand->SetConnection(ADOConnection.get());
  SetMessage(u"database connection to " + provider + u" successful restored");
  // The server now reached may hold the table in another layout.
  FTableStructureType = GetTableStructureType();
  return true;
}

void TovConfigManager::DropConnection() {
  ADODataSet->SetConnection(nullptr);
  ADOCommand->SetConnection(nullptr);
  if (ADOConnection) ADOConnection->Close();
  ADOConnection.reset();
}

String TovConfigManager::ProviderName() const { return TADOConnection(FConnectionString).Provider(); }

String TovConfigManager::ServerSilence() const {
  const std::optional<std::string> silence = FSettings ? ov::platform::DbServerSilence(*FSettings) : std::nullopt;
  return silence ? ov::Utf8ToString(*silence) : String();
}

void TovConfigManager::WStringCheckCallBackProc() {
  const ov::platform::DbProbeScope probe;
  CheckADOConnection();
}

void TovConfigManager::WatchBetweenChecks() {
  const ov::platform::DbProbeScope probe;
  std::unique_lock<std::recursive_mutex> lock(DatabaseLock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (!ServerSilence().empty()) {
    // Tried again here, so that callers need not wait for it.
  } else if (ADOConnection) {
    // A closed PostgreSQL connection is opened anew at its next use.
    if (!UseSqliteSql() || !ADOConnection->Superseded()) return;
    // What operations meet while the rebuild pauses without the lock.
    FLastCheckFailure = u"the database file " + ADOConnection->Location() + u" was replaced while open: reopening it";
  } else if (!FConnectionLost) {
    return;
  }
  // Also a connection the last check could not open again: a SQLite file
  // put back is opened once this process's claim admits it, a server back
  // after a silence is connected again, neither waiting for an operation
  // to fail first.
  CheckADOConnection();
}

bool TovConfigManager::InOpenTransaction() const {
  return ADOConnection && (ADOConnection->TransactionDepth() > 0 || ADOConnection->InTransaction());
}

bool TovConfigManager::KeepsWhatItLearns() {
  std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
  return !InOpenTransaction();
}

bool TovConfigManager::RunInTransaction(const std::function<bool()>& Work) {
  try {
    CheckTableName();
    bool done = false;
    {
      std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
      ov::AdoTransaction transaction(AttachedConnection(), true);
      done = Work();
      if (done) transaction.Commit();
    }
    return done;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

TTableStructureType TovConfigManager::GetTableStructureType() {
  std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
  try {
    // From the catalogue: a look at the table itself would wait for a lock
    // another client holds on it (LOCK TABLE) a command time-out at every
    // opening of a connection, and then take the old layout for the answer.
    if (UsePostgresSql())
      return QueryCount(u"SELECT count(*) FROM pg_attribute WHERE attrelid = to_regclass(CAST(:T AS text)) AND "
                        u"attnum > 0 AND NOT attisdropped AND attname IN ('dimension', 'changeuser', 'changedate')",
                        {{u"T", Variant(CfgTabName)}}) == 3
                 ? TST_V2
                 : TST_V1;
    QueryRows(u"SELECT ID,PARENTID,KEYNAME,DIMENSION,DATATYPE,KEYVALUE,CHANGEUSER,CHANGEDATE FROM " + CfgTabName +
                  u" WHERE ID = :FAKEID",
              {{u"FAKEID", Variant(u"NIL")}});
    return TST_V2;
  } catch (const Exception&) {
    return TST_V1;
  }
}

// --- Change columns -----------------------------------------------------------------------

TovConfigManager::TChangeStamp TovConfigManager::ChangeStamp() const {
  if (TableStructureType() != TST_V2 || !TrackChanges) return {};
  return {true, Username, Now()};
}

TovConfigManager::TChangeStamp TovConfigManager::ChangeStamp(StringView User, TDateTime Date,
                                                             bool ForceTrackChanges) const {
  if (TableStructureType() != TST_V2 || !(TrackChanges || ForceTrackChanges) || User.empty()) return {};
  return {true, String(User), Date};
}

bool TovConfigManager::ExtendRecord(TovADODataSet& DataSet) {
  const TChangeStamp stamp = ChangeStamp();
  if (stamp.Apply) {
    DataSet.FieldByName(u"CHANGEUSER").SetAsString(stamp.User);
    DataSet.FieldByName(u"CHANGEDATE").SetAsDateTime(stamp.Date);
  }
  return true;
}

bool TovConfigManager::ExtendRecord(TovADODataSet& DataSet, StringView User, TDateTime Date, bool ForceTrackChanges) {
  const TChangeStamp stamp = ChangeStamp(User, Date, ForceTrackChanges);
  if (stamp.Apply) {
    DataSet.FieldByName(u"CHANGEUSER").SetAsString(stamp.User);
    DataSet.FieldByName(u"CHANGEDATE").SetAsDateTime(stamp.Date);
  }
  return true;
}

bool TovConfigManager::IsTIdStringEmpty(StringView Id) { return ov::KeyTrim(Id).empty(); }

String TovConfigManager::Q9PathToWindowsPath(StringView Path) {
  String out(Path);
  std::replace(out.begin(), out.end(), u'/', u'\\');
  return out;
}

// --- Statements ------------------------------------------------------------------------------

void TovConfigManager::CheckTableName() const {
  // Guards against SQL injection through the table name given to the constructor.
  if (!FTableNameValid) throw Exception(u"invalid table name \"" + CfgTabName + u"\"");
}

void TovConfigManager::ReadRows(StringView Sql, std::span<const TSqlParam> Params,
                                const std::function<void(const TADORow&)>& Each) {
  CheckTableName();
  AttachedConnection();
  TovADODataSet& ds = *ADODataSet;
  ds.SetCommandText(Sql);
  for (const TSqlParam& p : Params)
    if (TParameter* parameter = ds.Parameters().FindParam(p.Name)) parameter->SetValue(p.Value);
  ds.SetPrepared(true);
  ds.ReadEach(Each);
}

std::vector<TovConfigManager::TRow> TovConfigManager::QueryRows(StringView Sql, std::span<const TSqlParam> Params) {
  std::vector<TRow> rows;
  const auto text = [](const TADORow& r, int index) { return index < 0 ? String() : r.AsString(index); };
  ReadRows(Sql, Params, RowsReader(rows, text, ReadId));
  return rows;
}

std::int64_t TovConfigManager::QueryCount(StringView Sql, std::initializer_list<TSqlParam> Params) {
  CheckTableName();
  AttachedConnection();
  TovADODataSet& ds = *ADODataSet;
  ds.SetCommandText(Sql);
  for (const TSqlParam& p : Params)
    if (TParameter* parameter = ds.Parameters().FindParam(p.Name)) parameter->SetValue(p.Value);
  ds.SetPrepared(true);
  struct Closer {
    TovADODataSet& DataSet;
    ~Closer() { DataSet.Close(); }
  } closer{ds};
  ds.Open();
  return ds.Eof() ? 0 : ds.Fields(0).AsInteger();
}

std::int64_t TovConfigManager::Execute(StringView Sql, std::span<const TSqlParam> Params) {
  CheckTableName();
  AttachedConnection();
  TADOCommand& command = *ADOCommand;
  command.SetCommandText(Sql);
  for (const TSqlParam& p : Params)
    if (TParameter* parameter = command.Parameters().FindParam(p.Name)) parameter->SetValue(p.Value);
  return command.Execute();
}

std::vector<TovConfigManager::TRow> TovConfigManager::FindNamedRows(StringView ParentId, StringView Name,
                                                                    TRowKind Kind) {
  String sql = u"SELECT * FROM " + CfgTabName + u" WHERE ";
  if (UsePostgresSql()) {
    // What upper() folds beyond ASCII depends on the database's locale (with
    // LC_CTYPE C nothing): other names are picked like on SQLite.
    sql += IsAscii(Name) ? u"upper(KEYNAME) = upper(:KEYNAME)" : u"char_length(KEYNAME) = :KEYLEN";
  } else if (UseSqliteSql()) {
    // NOCASE folds ASCII only; other names are picked from the siblings of
    // the same length and confirmed by our fold below.
    sql += IsAscii(Name) ? u"KEYNAME = :KEYNAME COLLATE NOCASE" : u"length(KEYNAME) = :KEYLEN";
  } else {
    sql += u"KEYNAME = :KEYNAME";
  }
  sql += ParentId.empty() ? u" AND (PARENTID = :PARENTID OR PARENTID IS NULL)" : u" AND PARENTID = :PARENTID";
  if (Kind == TRowKind::Node) sql += u" AND DATATYPE = :DATATYPE";
  if (Kind == TRowKind::Value) sql += u" AND NOT DATATYPE = :DATATYPE";
  std::vector<TRow> rows = QueryRows(sql, {{u"KEYNAME", Variant(Name)},
                                           {u"KEYLEN", Variant(CodePoints(Name))},
                                           {u"PARENTID", Variant(ParentId)},
                                           {u"DATATYPE", Variant(kTree)}});
  const String folded = UpperCaseStr(Name);
  std::erase_if(rows, [&](const TRow& row) { return UpperCaseStr(row.KeyName) != folded; });
  return rows;
}

void TovConfigManager::InsertRow(StringView Id, StringView ParentId, StringView Name, StringView DataType,
                                 StringView Text, const TChangeStamp& Stamp) {
  const String columns = Stamp.Apply ? u"ID,PARENTID,KEYNAME,DATATYPE,KEYVALUE,CHANGEUSER,CHANGEDATE"
                                     : u"ID,PARENTID,KEYNAME,DATATYPE,KEYVALUE";
  const String values = Stamp.Apply ? u":ID,:PARENTID,:KEYNAME,:DATATYPE,:KEYVALUE,:CHANGEUSER,:CHANGEDATE"
                                    : u":ID,:PARENTID,:KEYNAME,:DATATYPE,:KEYVALUE";
  Execute(u"INSERT INTO " + CfgTabName + u" (" + columns + u") VALUES (" + values + u")",
          {{u"ID", Variant(Id)},
           {u"PARENTID", Variant(ParentId)},
           {u"KEYNAME", Variant(Name)},
           {u"DATATYPE", Variant(DataType)},
           {u"KEYVALUE", Variant(Text)},
           {u"CHANGEUSER", Variant(Stamp.User)},
           {u"CHANGEDATE", Variant::FromDateTime(Stamp.Date)}});
}

std::int64_t TovConfigManager::UpdateValueRow(StringView Id, StringView Name, StringView DataType, StringView Text,
                                              const TChangeStamp& Stamp, bool NameAndTypeStored) {
  return Execute(u"UPDATE " + CfgTabName +
                     (NameAndTypeStored ? u" SET KEYVALUE = :KEYVALUE"
                                        : u" SET KEYNAME = :KEYNAME, DATATYPE = :DATATYPE, KEYVALUE = :KEYVALUE") +
                     (Stamp.Apply ? u", CHANGEUSER = :CHANGEUSER, CHANGEDATE = :CHANGEDATE" : u"") +
                     u" WHERE ID = :ID",
                 {{u"ID", Variant(Id)},
                  {u"KEYNAME", Variant(Name)},
                  {u"DATATYPE", Variant(DataType)},
                  {u"KEYVALUE", Variant(Text)},
                  {u"CHANGEUSER", Variant(Stamp.User)},
                  {u"CHANGEDATE", Variant::FromDateTime(Stamp.Date)}});
}

TADOConnection& TovConfigManager::AttachedConnection() {
  TADOConnection* connection = ADODataSet->Connection();
  // The check that dropped the connection knows why; it is being rebuilt
  // while that check has not ended.
  if (connection == nullptr)
    throw EDatabaseError(!FLastCheckFailure.empty()
                             ? FLastCheckFailure
                             : u"database connection to " + ProviderName() + u" is being opened anew");
  connection->Open();
  return *connection;
}

TIdType TovConfigManager::FindOrCreateNode(StringView ParentId, StringView Name, StringView NewId) {
  // Another process may create the same node at the same moment: look again
  // and insert inside one transaction that holds the parent.
  ov::AdoTransaction transaction(AttachedConnection(), true);
  // A cached id of a node that another process has deleted would leave the
  // new row without a parent.
  if (!HoldParent(transaction, ParentId))
    throw EParentGone(u"parent node " + String(ParentId) + u" of " + String(Name) + u" no longer exists");
  const std::vector<TRow> rows = FindNamedRows(ParentId, Name, TRowKind::Node);
  if (!rows.empty()) {
    transaction.Commit();
    return rows.front().Id;
  }
  const TIdType id = NewId.empty() ? TovTools::CreateId() : TIdType(NewId);
  InsertRow(id, ParentId, Name, kTree, u"", ChangeStamp());
  transaction.Commit();
  return id;
}

TovConfigManager::TUpsert TovConfigManager::UpsertValue(StringView ParentId, StringView Name, StringView DataType,
                                                        StringView Text, const TChangeStamp& Stamp,
                                                        const std::function<bool(const TRow&)>& Unchanged) {
  std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
  std::vector<TRow> rows;
  // A stored row is updated at once, on its own; inside an open transaction
  // its lock would last to the end and come before the node's: there the
  // node is held first, as by every writer.
  if (!InOpenTransaction()) {
    rows = FindNamedRows(ParentId, Name, TRowKind::Value);
    if (!rows.empty()) {
      if (Unchanged(rows.front())) return TUpsert::Unchanged;
      if (UpdateValueRow(rows.front().Id, Name, DataType, Text, Stamp) > 0) return TUpsert::Written;
    }
  }
  ov::AdoTransaction transaction(AttachedConnection(), true);
  if (!HoldParent(transaction, ParentId)) return TUpsert::ParentGone;
  rows = FindNamedRows(ParentId, Name, TRowKind::Value);
  TUpsert result = TUpsert::Written;
  if (rows.empty()) {
    InsertRow(TovTools::CreateId(), ParentId, Name, DataType, Text, Stamp);
  } else if (Unchanged(rows.front())) {
    result = TUpsert::Unchanged;
  } else {
    UpdateValueRow(rows.front().Id, Name, DataType, Text, Stamp);
  }
  transaction.Commit();
  return result;
}

TovConfigManager::TUpsert TovConfigManager::UpsertValues(StringView ParentId,
                                                         const std::vector<std::array<String, 3>>& Entries,
                                                         const TChangeStamp& Stamp) {
  std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
  ov::AdoTransaction transaction(AttachedConnection(), true);
  // The node is held before any row below it is locked (the one lock
  // order), and no row is written below a node that is gone. Held, it
  // gets no new row from anyone else: what is read below is all there is.
  if (!HoldParent(transaction, ParentId)) return TUpsert::ParentGone;
  // The node's values in one query, matched by our fold, instead of one
  // query per name.
  const std::vector<TRow> stored =
      QueryRows(u"SELECT ID,KEYNAME,DATATYPE,KEYVALUE FROM " + CfgTabName +
                    (ParentId.empty() ? u" WHERE (PARENTID = :PARENTID OR PARENTID IS NULL)"
                                      : u" WHERE PARENTID = :PARENTID") +
                    u" AND NOT DATATYPE = :DATATYPE",
                {{u"PARENTID", Variant(ParentId)}, {u"DATATYPE", Variant(kTree)}});
  for (const auto& [name, word, text] : Entries) {
    const String folded = UpperCaseStr(name);
    const auto found = std::find_if(stored.begin(), stored.end(),
                                    [&](const TRow& row) { return UpperCaseStr(row.KeyName) == folded; });
    if (found != stored.end()) {
      // A row deleted since it was read is written again below.
      if (found->KeyValue == text && found->DataType == word) continue;
      if (UpdateValueRow(found->Id, name, word, text, Stamp, found->KeyName == name && found->DataType == word) > 0)
        continue;
    }
    // A second look: an entry of the same name before may have written it.
    const std::vector<TRow> rows = FindNamedRows(ParentId, name, TRowKind::Value);
    if (rows.empty())
      InsertRow(TovTools::CreateId(), ParentId, name, word, text, Stamp);
    else if (rows.front().KeyValue != text || rows.front().DataType != word)
      UpdateValueRow(rows.front().Id, name, word, text, Stamp);
  }
  transaction.Commit();
  return TUpsert::Written;
}

namespace {

std::string ParamName(std::size_t N) {
  std::string text = "P";
  text += std::to_string(N);
  return text;
}

// ":P0,:P2,..." for Count parameters, every Step-th from P0, appended to Sql.
void AppendParamList(std::string& Sql, std::size_t Count, std::size_t Step) {
  for (std::size_t i = 0; i < Count; ++i) {
    Sql += i > 0 ? ",:" : ":";
    Sql += ParamName(i * Step);
  }
}

// The driver's failure as the data-access layer raises it.
template <typename F>
decltype(auto) Driver(F&& Run) {
  try {
    return Run();
  } catch (const ov::platform::DbError& e) {
    throw EDatabaseError(std::string_view(e.what()));
  }
}

// Rows per statement: far below every engine's limit of parameters.
constexpr std::size_t kBulkRows = 200;

// The UTF-8 of Text, its leading ASCII copied unit by unit: the texts
// written in bulk (persisted sessions of megabytes) are ASCII nearly always.
std::string Utf8Of(StringView Text) {
  // Blocks without a branch per unit, which the compiler vectorises.
  constexpr std::size_t kBlock = 64;
  std::string out(Text.size(), '\0');
  std::size_t i = 0;
  for (; i + kBlock <= Text.size(); i += kBlock) {
    char16_t high = 0;
    for (std::size_t k = 0; k < kBlock; ++k) high |= Text[i + k];
    if (high >= 0x80) break;
    for (std::size_t k = 0; k < kBlock; ++k) out[i + k] = static_cast<char>(Text[i + k]);
  }
  for (; i < Text.size() && Text[i] < 0x80; ++i) out[i] = static_cast<char>(Text[i]);
  if (i == Text.size()) return out;
  out.resize(i);
  out += ov::StringToUtf8(Text.substr(i));
  return out;
}

}  // namespace

String TovConfigManager::ValueRowKey(StringView ParentId, StringView Name) {
  return String(ParentId) + u'\x1f' + UpperCaseStr(Name);
}

std::int64_t TovConfigManager::UpdateTexts(std::vector<std::pair<TIdType, const String*>> Texts) {
  // In id order across statements too, so that a group of more rows than
  // one statement takes still locks them in the one order.
  std::sort(Texts.begin(), Texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ov::platform::DbConnection& db = AttachedConnection().Handle();
  const std::string table = ov::StringToUtf8(CfgTabName);
  std::vector<ov::platform::DbParam> params;
  std::int64_t changed = 0;
  for (std::size_t from = 0; from < Texts.size(); from += kBulkRows) {
    const std::size_t count = std::min(kBulkRows, Texts.size() - from);
    // Ids and texts alternate: P0 an id, P1 its text, ...
    params.clear();
    std::string cases;
    for (std::size_t i = 0; i < count; ++i) {
      const auto& [id, text] = Texts[from + i];
      cases += " WHEN :";
      cases += ParamName(2 * i);
      cases += " THEN :";
      cases += ParamName(2 * i + 1);
      params.push_back({ParamName(2 * i), ov::StringToUtf8(id)});
      params.push_back({ParamName(2 * i + 1), Utf8Of(*text)});
    }
    std::string ids;
    AppendParamList(ids, count, 2);
    // On PostgreSQL the rows are locked in id order first, the one order
    // every writer of overlapping nodes takes, so two never deadlock.
    const std::string sql =
        UsePostgresSql()
            ? "UPDATE " + table + " SET KEYVALUE = CASE " + table + ".ID" + cases + " END FROM (SELECT ID FROM " +
                  table + " WHERE ID IN (" + ids + ") ORDER BY ID FOR UPDATE) locked WHERE " + table +
                  ".ID = locked.ID"
            : "UPDATE " + table + " SET KEYVALUE = CASE ID" + cases + " END WHERE ID IN (" + ids + ")";
    changed += Driver([&] { return db.Exec(sql, params); });
  }
  return changed;
}

std::unordered_map<String, TovConfigManager::TRow> TovConfigManager::ReadValueRows(std::vector<TIdType> Parents) {
  std::sort(Parents.begin(), Parents.end());
  Parents.erase(std::unique(Parents.begin(), Parents.end()), Parents.end());
  ov::platform::DbConnection& db = AttachedConnection().Handle();
  const std::string table = ov::StringToUtf8(CfgTabName);
  std::unordered_map<String, TRow> rows;
  std::vector<ov::platform::DbParam> params;
  for (std::size_t from = 0; from < Parents.size(); from += kBulkRows) {
    const std::size_t count = std::min(kBulkRows, Parents.size() - from);
    std::string sql = "SELECT ID,PARENTID,KEYNAME,DATATYPE FROM " + table + " WHERE PARENTID IN (";
    AppendParamList(sql, count, 1);
    sql += ") AND NOT DATATYPE = :DATATYPE ORDER BY ID";
    // Locked in id order, the one order every writer of overlapping nodes takes.
    if (UsePostgresSql()) sql += " FOR UPDATE";
    params.clear();
    for (std::size_t i = 0; i < count; ++i) params.push_back({ParamName(i), ov::StringToUtf8(Parents[from + i])});
    params.push_back({"DATATYPE", "TREE"});
    const ov::platform::DbResult result = Driver([&] { return db.Query(sql, params); });
    const std::size_t id = result.ColumnIndex("ID"), parent = result.ColumnIndex("PARENTID"),
                      name = result.ColumnIndex("KEYNAME"), type = result.ColumnIndex("DATATYPE");
    for (const auto& cells : result.Rows) {
      TRow row;
      row.Id = ReadId(ov::Utf8ToString(cells[id].AsText()));
      row.ParentId = ReadId(ov::Utf8ToString(cells[parent].AsText()));
      row.KeyName = ov::Utf8ToString(cells[name].AsText());
      row.DataType = ov::Utf8ToString(cells[type].AsText());
      // Of two rows with one name (written by other tools) the first by id.
      const String key = ValueRowKey(row.ParentId, row.KeyName);
      rows.try_emplace(key, std::move(row));
    }
  }
  return rows;
}

namespace {

// Calls Each(list, params) for the ids Ids (sorted, each once) in statements
// of at most kBulkRows: list ":P0,:P1,..." and params binding them.
template <typename F>
void InBulk(std::vector<TIdType> Ids, F&& Each) {
  std::sort(Ids.begin(), Ids.end());
  Ids.erase(std::unique(Ids.begin(), Ids.end()), Ids.end());
  std::vector<ov::platform::DbParam> params;
  for (std::size_t from = 0; from < Ids.size(); from += kBulkRows) {
    const std::size_t count = std::min(kBulkRows, Ids.size() - from);
    params.clear();
    for (std::size_t i = 0; i < count; ++i) params.push_back({ParamName(i), ov::StringToUtf8(Ids[from + i])});
    std::string list;
    AppendParamList(list, count, 1);
    Each(list, params);
  }
}

}  // namespace

std::unordered_set<TIdType> TovConfigManager::HoldNodes(std::vector<TIdType> Ids) {
  ov::platform::DbConnection& db = AttachedConnection().Handle();
  const std::string table = ov::StringToUtf8(CfgTabName);
  std::erase_if(Ids, [](const TIdType& Id) { return Id.empty(); });
  std::unordered_set<TIdType> nodes;
  // In id order, as every writer of several nodes locks them.
  InBulk(std::move(Ids), [&](const std::string& List, std::vector<ov::platform::DbParam>& Params) {
    Params.push_back({"DATATYPE", "TREE"});
    const ov::platform::DbResult result = Driver([&] {
      return db.Query("SELECT ID FROM " + table + " WHERE ID IN (" + List + ") AND DATATYPE = :DATATYPE ORDER BY ID" +
                          (UsePostgresSql() ? " FOR NO KEY UPDATE" : ""),
                      Params);
    });
    for (const auto& cells : result.Rows) nodes.insert(ReadId(ov::Utf8ToString(cells.at(0).TextView())));
  });
  return nodes;
}

bool TovConfigManager::HoldNode(StringView Id) { return HoldNodes({TIdType(Id)}).contains(ReadId(TIdType(Id))); }

bool TovConfigManager::HoldParent(ov::AdoTransaction& Transaction, StringView ParentId) {
  if (!ParentId.empty()) return HoldNode(ParentId);
  // The top level has no row to hold: one key stands for it.
  Transaction.LockKey(CfgTabName + u"\x1f");
  return true;
}

void TovConfigManager::LockNodes(std::vector<TIdType> Parents) {
  if (!UsePostgresSql()) return;
  ov::platform::DbConnection& db = AttachedConnection().Handle();
  const std::string table = ov::StringToUtf8(CfgTabName);
  // The one order every writer takes: the nodes' rows by id.
  InBulk(std::move(Parents), [&](const std::string& List, const std::vector<ov::platform::DbParam>& Params) {
    Driver([&] {
      return db.Query("SELECT ID FROM " + table + " WHERE ID IN (" + List + ") ORDER BY ID FOR UPDATE", Params);
    });
  });
}

std::unordered_map<String, TovConfigManager::TNodeRow> TovConfigManager::ListValueRows(std::vector<TIdType> Parents,
                                                                                      std::span<const String> Names,
                                                                                      bool Lock) {
  std::vector<String> folded;
  for (const String& name : Names) folded.push_back(UpperCaseStr(name));
  ov::platform::DbConnection& db = AttachedConnection().Handle();
  const std::string table = ov::StringToUtf8(CfgTabName);
  // The rows' own versions on PostgreSQL; on SQLite those this object keeps.
  const std::string version = UsePostgresSql() ? ",xmin::text AS VERSION" : "";
  std::unordered_map<String, TNodeRow> rows;
  InBulk(std::move(Parents), [&](const std::string& List, std::vector<ov::platform::DbParam>& Params) {
    Params.push_back({"DATATYPE", "TREE"});
    const ov::platform::DbResult result = Driver([&] {
      return db.Query("SELECT ID,PARENTID,KEYNAME" + version + " FROM " + table + " WHERE PARENTID IN (" + List +
                          ") AND NOT DATATYPE = :DATATYPE ORDER BY ID" + (Lock && UsePostgresSql() ? " FOR UPDATE" : ""),
                      Params);
    });
    const std::size_t id = result.ColumnIndex("ID"), parent = result.ColumnIndex("PARENTID"),
                      name = result.ColumnIndex("KEYNAME");
    const std::optional<std::size_t> versionColumn = result.FindColumn("VERSION");
    for (const auto& cells : result.Rows) {
      const String keyName = ov::KeyTrim(ov::Utf8ToString(cells[name].TextView()));
      if (std::find(folded.begin(), folded.end(), UpperCaseStr(keyName)) == folded.end()) continue;
      // The first by id: the row the write updates.
      TNodeRow row{ReadId(ov::Utf8ToString(cells[id].TextView())), String(), std::nullopt};
      row.Version = versionColumn ? ov::Utf8ToString(cells[*versionColumn].TextView()) : MergedRowVersion(row.Id);
      rows.try_emplace(ValueRowKey(ReadId(ov::Utf8ToString(cells[parent].TextView())), keyName), std::move(row));
    }
  });
  return rows;
}

TovConfigManager::TKnownRows TovConfigManager::KnownValueRows(const std::vector<TIdType>& Parents,
                                                              std::span<const String> Names,
                                                              std::unordered_map<String, TNodeRow>& Rows,
                                                              String& Ours) {
  if (Names.empty()) return TKnownRows::Read;
  // Per parent in id order, its rows' ids.
  std::vector<std::pair<TIdType, std::vector<TIdType>>> known;
  bool merged = UseSqliteSql();
  for (const TIdType& parent : Parents) {
    auto& ids = known.emplace_back(parent, std::vector<TIdType>()).second;
    for (const String& name : Names) {
      String key = ValueRowKey(parent, name);
      const auto row = FValueRows.find(key);
      if (row == FValueRows.end()) return TKnownRows::Unknown;
      ids.push_back(row->second.Id);
      String version = MergedRowVersion(row->second.Id);
      merged = merged && !version.empty();
      Rows.insert_or_assign(std::move(key), TNodeRow{row->second.Id, std::move(version), std::nullopt});
    }
  }
  // On SQLite rows that merges of this object wrote, with nothing written
  // since, stand as written: no need to look.
  if (merged) return TKnownRows::Read;
  std::sort(known.begin(), known.end());
  ov::platform::DbConnection& db = AttachedConnection().Handle();
  const std::string table = ov::StringToUtf8(CfgTabName);
  const std::size_t perStatement = std::max<std::size_t>(1, kBulkRows / (Names.size() + 1));
  std::size_t wanted = 0;
  std::unordered_set<TIdType> seen;
  for (std::size_t from = 0; from < known.size(); from += perStatement) {
    std::vector<ov::platform::DbParam> params;
    std::string parents, ids;
    // Parents and rows alternate in the parameters: P0 a parent, P1... its rows.
    std::size_t count = 0;
    const auto bind = [&](std::string& List, const TIdType& Id) {
      List += List.empty() ? ":" : ",:";
      List += ParamName(count);
      params.push_back({ParamName(count++), ov::StringToUtf8(Id)});
    };
    for (std::size_t n = from; n < known.size() && n < from + perStatement; ++n) {
      bind(parents, known[n].first);
      for (const TIdType& id : known[n].second) {
        bind(ids, id);
        ++wanted;
      }
    }
    // On PostgreSQL the rows with their parents, which are locked first
    // (rows are locked in the order sorted): a version read once the lock is
    // held is the latest. SQLite's write transaction holds the whole file.
    const ov::platform::DbResult result = Driver([&] {
      return UsePostgresSql()
                 ? db.Query("SELECT v.ID,v.PARENTID,v.KEYNAME,v.xmin::text AS VERSION,"
                            "(txid_current() % 4294967296)::text AS OURS FROM " +
                                table + " n JOIN " + table + " v ON v.PARENTID = n.ID WHERE n.ID IN (" + parents +
                                ") AND v.ID IN (" + ids + ") ORDER BY n.ID FOR UPDATE",
                            params)
                 : db.Query("SELECT ID,PARENTID,KEYNAME FROM " + table + " WHERE ID IN (" + ids + ")", params);
    });
    const std::size_t id = result.ColumnIndex("ID"), parent = result.ColumnIndex("PARENTID"),
                      name = result.ColumnIndex("KEYNAME");
    const std::optional<std::size_t> versionColumn = result.FindColumn("VERSION"), oursColumn = result.FindColumn("OURS");
    for (const auto& cells : result.Rows) {
      if (oursColumn) Ours = ov::Utf8ToString(cells[*oursColumn].TextView());
      const auto row = Rows.find(ValueRowKey(ReadId(ov::Utf8ToString(cells[parent].TextView())),
                                             ov::KeyTrim(ov::Utf8ToString(cells[name].TextView()))));
      if (row == Rows.end() || row->second.Id != ReadId(ov::Utf8ToString(cells[id].TextView())) ||
          !seen.insert(row->second.Id).second)
        return TKnownRows::Stale;
      row->second.Version =
          versionColumn ? ov::Utf8ToString(cells[*versionColumn].TextView()) : MergedRowVersion(row->second.Id);
    }
  }
  return seen.size() == wanted ? TKnownRows::Read : TKnownRows::Stale;
}

String TovConfigManager::NodeVersion(const std::unordered_map<String, TNodeRow>& Rows, const TIdType& Parent,
                                     std::span<const String> Names) {
  String version;
  for (const String& name : Names) {
    const auto row = Rows.find(ValueRowKey(Parent, name));
    if (row == Rows.end() || row->second.Version.empty()) return String();
    version += row->second.Id + u'@' + row->second.Version + u';';
  }
  return version;
}

String TovConfigManager::MergedRowVersion(const TIdType& Id) const {
  const auto merged = FMergedRows.find(Id);
  return merged == FMergedRows.end() ? String() : ov::IntToStr(static_cast<std::int64_t>(merged->second));
}

TovConfigManager::TWriteMark TovConfigManager::ReadWriteMark() {
  ov::platform::DbConnection& db = AttachedConnection().Handle();
  const ov::platform::DbResult result = Driver([&] {
    return db.Query("SELECT (SELECT data_version FROM pragma_data_version()) AS DATAVERSION,"
                    "total_changes() AS CHANGES");
  });
  return {db.Serial(), result.Value(0, "DATAVERSION").AsInt64(), result.Value(0, "CHANGES").AsInt64()};
}

std::unordered_map<TIdType, String> TovConfigManager::ReadTexts(std::vector<TIdType> Ids) {
  ov::platform::DbConnection& db = AttachedConnection().Handle();
  const std::string table = ov::StringToUtf8(CfgTabName);
  std::unordered_map<TIdType, String> texts;
  InBulk(std::move(Ids), [&](const std::string& List, const std::vector<ov::platform::DbParam>& Params) {
    const ov::platform::DbResult result =
        Driver([&] { return db.Query("SELECT ID,KEYVALUE FROM " + table + " WHERE ID IN (" + List + ")", Params); });
    const std::size_t id = result.ColumnIndex("ID"), value = result.ColumnIndex("KEYVALUE");
    for (const auto& cells : result.Rows)
      texts.insert_or_assign(ReadId(ov::Utf8ToString(cells[id].TextView())), ov::Utf8ToString(cells[value].TextView()));
  });
  return texts;
}

void TovConfigManager::InsertValueRows(const std::vector<std::array<String, 4>>& Rows, const TChangeStamp& Stamp) {
  if (Stamp.Apply) {
    for (const auto& [parent, name, word, text] : Rows) {
      const TIdType id = TovTools::CreateId();
      InsertRow(id, parent, name, word, text, Stamp);
    }
    return;
  }
  ov::platform::DbConnection& db = AttachedConnection().Handle();
  const std::string table = ov::StringToUtf8(CfgTabName);
  std::vector<ov::platform::DbParam> params;
  for (std::size_t from = 0; from < Rows.size(); from += kBulkRows) {
    const std::size_t count = std::min(kBulkRows, Rows.size() - from);
    params.clear();
    std::string sql = "INSERT INTO " + table + " (ID,PARENTID,KEYNAME,DATATYPE,KEYVALUE) VALUES ";
    for (std::size_t i = 0; i < count; ++i) {
      const auto& [parent, name, word, text] = Rows[from + i];
      sql += i > 0 ? ",(" : "(";
      for (std::size_t c = 0; c < 5; ++c) {
        sql += c > 0 ? ",:" : ":";
        sql += ParamName(5 * i + c);
      }
      sql += ")";
      const std::string values[] = {ov::StringToUtf8(TovTools::CreateId()), ov::StringToUtf8(parent),
                                    ov::StringToUtf8(name), ov::StringToUtf8(word), ov::StringToUtf8(text)};
      for (std::size_t c = 0; c < 5; ++c) params.push_back({ParamName(5 * i + c), values[c]});
    }
    Driver([&] { return db.Exec(sql, params); });
  }
}

TovConfigManager::TUpsert TovConfigManager::UpsertNodesValues(
    const std::vector<TIdType>& Parents, const std::vector<std::vector<std::array<String, 3>>>& Entries,
    const TChangeStamp& Stamp, std::size_t& Gone, const std::function<void()>& Prepare,
    const std::function<void()>& Finish) {
  CheckTableName();
  std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
  ov::AdoTransaction transaction(AttachedConnection(), true);
  if (Prepare) Prepare();

  // Rows whose name and type stand as given change their text only, in bulk
  // (the change columns row by row, as every other writer writes them). The
  // rows this object wrote before are known by id; when one of them is gone
  // (another process deleted it) the nodes' rows are read again.
  std::vector<std::pair<TIdType, const String*>> texts;
  std::unordered_set<TIdType> ids;
  bool known = !Stamp.Apply;
  for (std::size_t n = 0; known && n < Parents.size(); ++n) {
    if (Parents[n].empty()) continue;
    for (const auto& [name, word, text] : Entries[n]) {
      const auto row = FValueRows.find(ValueRowKey(Parents[n], name));
      known = row != FValueRows.end() && row->second.KeyName == name && row->second.DataType == word;
      if (!known) break;
      texts.emplace_back(row->second.Id, &text);
      ids.insert(row->second.Id);
    }
  }
  if (known && UpdateTexts(std::move(texts)) == static_cast<std::int64_t>(ids.size())) {
    if (Finish) Finish();
    transaction.Commit();
    return TUpsert::Written;
  }
  texts.clear();

  // Rows are written only below nodes that stand, held before any row below
  // them is locked (the one lock order; Prepare has taken them so when it
  // locks rows itself): a row written below a node that another process has
  // deleted would be seen by no one.
  std::vector<TIdType> parents;
  for (const TIdType& parent : Parents)
    if (!parent.empty()) parents.push_back(parent);
  const std::unordered_set<TIdType> alive = HoldNodes(parents);
  for (std::size_t n = 0; n < Parents.size(); ++n) {
    if (Parents[n].empty() || alive.contains(Parents[n])) continue;
    for (const auto& entry : Entries[n]) FValueRows.erase(ValueRowKey(Parents[n], entry[0]));
    Gone = n;
    return TUpsert::ParentGone;
  }

  // Sorts every entry by what its node holds: a row to set the text of, a
  // row to rewrite whole, or none (Missing).
  struct TEntry {
    std::size_t Node;
    const std::array<String, 3>* Values;
  };
  const auto sortOut = [&](const std::unordered_map<String, TRow>& Stored, const std::vector<TEntry>& Todo,
                           std::vector<TEntry>& Missing) {
    for (const TEntry& entry : Todo) {
      const auto& [name, word, text] = *entry.Values;
      const String key = ValueRowKey(Parents[entry.Node], name);
      const auto found = Stored.find(key);
      if (found == Stored.end()) {
        FValueRows.erase(key);
        Missing.push_back(entry);
      } else if (found->second.KeyName == name && found->second.DataType == word) {
        texts.emplace_back(found->second.Id, &text);
        FValueRows.insert_or_assign(key, found->second);
      } else {
        UpdateValueRow(found->second.Id, name, word, text, Stamp);
        FValueRows.erase(key);
      }
    }
  };
  std::vector<TEntry> all, missing;
  for (std::size_t n = 0; n < Parents.size(); ++n)
    if (!Parents[n].empty())
      for (const auto& entry : Entries[n]) all.push_back({n, &entry});
  sortOut(ReadValueRows(parents), all, missing);

  if (!missing.empty()) {
    // The nodes are held: no other writer adds a row below them meanwhile.
    std::vector<std::array<String, 4>> inserts;
    for (const TEntry& entry : missing) {
      const auto& [name, word, text] = *entry.Values;
      inserts.push_back({Parents[entry.Node], name, word, text});
    }
    InsertValueRows(inserts, Stamp);
  }
  if (Stamp.Apply)
    for (const auto& [id, text] : texts) UpdateValueRow(id, u"", u"", *text, Stamp, true);
  else
    UpdateTexts(std::move(texts));
  if (Finish) Finish();
  transaction.Commit();
  return TUpsert::Written;
}

std::vector<TovConfigManager::TRow> TovConfigManager::ListChildRows(StringView ParentId) {
  std::vector<TRow> rows =
      QueryRows(u"SELECT ID,KEYNAME FROM " + CfgTabName +
                    (ParentId.empty() ? u" WHERE (PARENTID = :PARENTID OR PARENTID IS NULL)" : u" WHERE PARENTID = :PARENTID") +
                    u" AND DATATYPE = :DATATYPE",
                {{u"PARENTID", Variant(ParentId)}, {u"DATATYPE", Variant(kTree)}});
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TRow& a, const TRow& b) { return ov::CompareKeyNames(a.KeyName, b.KeyName) < 0; });
  return rows;
}

// --- Key forms ----------------------------------------------------------------------------------

String TovConfigManager::PrepareKey(StringView Key) {
  String key = ov::KeyTrim(Key);
  if (!key.empty() && key.front() == u'/') key.erase(0, 1);
  if (!key.empty() && key.back() != u'/') key += u'/';
  return ov::KeyTrim(key);
}

String TovConfigManager::Convert2VisKey(StringView Key) {
  StringView key = Key;
  while (!key.empty() && ov::IsKeyTrimChar(key.front())) key.remove_prefix(1);
  while (!key.empty() && ov::IsKeyTrimChar(key.back())) key.remove_suffix(1);
  if (key.empty()) return String();
  const bool lead = key.front() != u'/';
  if (key.back() == u'/') key.remove_suffix(1);
  String out;
  out.reserve(key.size() + 1);
  if (lead) out.push_back(u'/');
  out.append(key);
  return out;
}

String TovConfigManager::Convert2NamedRelKey(StringView Key) {
  String key = ov::KeyTrim(Key);
  if (!key.empty() && key.front() == u'/') key.erase(0, 1);
  if (!key.empty() && key.back() == u'/') key.pop_back();
  return key;
}

String TovConfigManager::EncodeKeyPart(StringView KeyPart) { return ReplaceAll(KeyPart, u"/", u"%2F"); }

String TovConfigManager::DecodeKeyPart(StringView KeyPart) { return ReplaceAll(KeyPart, u"%2F", u"/"); }

String TovConfigManager::GetNextLowerKey(StringView Key) {
  const String rel = Convert2NamedRelKey(Key);
  const std::size_t slash = rel.rfind(u'/');
  return Convert2VisKey(slash == String::npos ? String() : rel.substr(0, slash + 1));
}

TovKeyCompareResult TovConfigManager::CompareKeys(StringView Key1, StringView Key2) {
  const std::vector<String> pattern = SplitSegments(Convert2NamedRelKey(Key1));
  const std::vector<String> key = SplitSegments(Convert2NamedRelKey(Key2));
  if (pattern.empty() || key.size() < pattern.size()) return ovKCR_NoMatch;
  std::size_t matches = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] == u"*" || pattern[i] == key[i]) ++matches;
  if (matches != pattern.size()) return ovKCR_NoMatch;
  if (key.size() == pattern.size()) return ovKCR_Identical;
  return key.size() == pattern.size() + 1 ? ovKCR_OneLevelLower : ovKCR_MoreThanOneLevelLower;
}

// --- Change state ---------------------------------------------------------------------------------

bool TovConfigManager::SetDatabaseChangeState() {
  if (!q9Mode) return true;
  const std::uint32_t ticks = GetTickCount();
  const bool written = SetConfigValue(kStatusesKey, kChangeTicksName, Variant(ticks));
  LastDbChangeTicks = ticks;
  return written;
}

std::optional<std::uint32_t> TovConfigManager::ReadStatusStamp(StringView Name, const Variant& Default) {
  const Variant stored = GetConfigValue(KId_ClassesStatus(), Name, Default, true);
  // Only a failed read leaves a text: an unread stamp is no change.
  if (!Message().empty()) return std::nullopt;
  return static_cast<std::uint32_t>(TovTypes::VarToInt64(stored));
}

TovConfigManager::TChangeState TovConfigManager::ReadChangeState() {
  LoadClassNodeIds(false);
  const std::uint32_t now = GetTickCount();
  if (static_cast<std::uint32_t>(now - LastDbChangeTicksTest) <= CacheCheckTime) return TChangeState::Unchanged;
  LastDbChangeTicksTest = now;
  const std::uint32_t known = LastDbChangeTicks;
  const std::optional<std::uint32_t> ticks = ReadStatusStamp(kChangeTicksName, Variant(known));
  if (!ticks) return TChangeState::Unread;
  if (*ticks == known) return TChangeState::Unchanged;
  LastDbChangeTicks = *ticks;
  ResetCache();
  return TChangeState::Changed;
}

bool TovConfigManager::CheckDatabaseChangeState() { return ReadChangeState() != TChangeState::Changed; }

bool TovConfigManager::CheckSpecificDatabaseChangeState(StringView Flag) {
  std::uint32_t known = 0;
  {
    std::lock_guard<std::mutex> lock(FFlagsLock);
    const auto it = std::find_if(DbChangeFlags.begin(), DbChangeFlags.end(),
                                 [&](const TDbChangeFlag& f) { return f.Flag == Flag; });
    if (it != DbChangeFlags.end()) known = it->Ticks;
  }
  if (static_cast<std::uint32_t>(GetTickCount() - LastDbChangeTicksTest) <= CacheCheckTime) return true;
  LoadClassNodeIds(false);
  const std::optional<std::uint32_t> stored = ReadStatusStamp(Flag, Variant(std::int8_t{-1}));
  if (!stored || *stored == known) return true;
  const std::uint32_t ticks = GetTickCount();
  SetConfigValue(kStatusesKey, Flag, Variant(ticks));
  std::lock_guard<std::mutex> lock(FFlagsLock);
  const auto it = std::find_if(DbChangeFlags.begin(), DbChangeFlags.end(),
                               [&](const TDbChangeFlag& f) { return f.Flag == Flag; });
  if (it != DbChangeFlags.end()) {
    it->Ticks = ticks;
  } else {
    DbChangeFlags.push_back({String(Flag), ticks});
  }
  return false;
}

bool TovConfigManager::SetSpecificDatabaseChangeState(StringView Flag) {
  return SetConfigValue(kStatusesKey, Flag, Variant(GetTickCount()));
}

// --- Key cache ------------------------------------------------------------------------------------

void TovConfigManager::FillSlot(std::size_t Index, StringView Key, StringView KeyId) {
  TConfigCacheRecord& slot = ConfigCache[Index];
  slot = {String(Key), TIdType(KeyId), GetTickCount(), true};
  FSlotByKey[slot.Key] = Index;
  FSlotsById[slot.KeyId].push_back(Index);
}

void TovConfigManager::FreeSlot(std::size_t Index) {
  TConfigCacheRecord& slot = ConfigCache[Index];
  if (!slot.Active) return;
  slot.Active = false;
  if (const auto it = FSlotByKey.find(slot.Key); it != FSlotByKey.end() && it->second == Index) FSlotByKey.erase(it);
  if (const auto it = FSlotsById.find(slot.KeyId); it != FSlotsById.end()) {
    std::erase(it->second, Index);
    if (it->second.empty()) FSlotsById.erase(it);
  }
  FFreeSlots.push(Index);
}

std::vector<std::size_t> TovConfigManager::SlotsOfId(StringView KeyId) const {
  const auto it = FSlotsById.find(KeyId);
  if (it == FSlotsById.end()) return {};
  std::vector<std::size_t> slots = it->second;
  std::sort(slots.begin(), slots.end());
  return slots;
}

bool TovConfigManager::InitCache() {
  std::lock_guard<std::recursive_mutex> lock(CacheLock);
  const auto size = static_cast<std::size_t>(std::max(CacheSize, 0));
  ConfigCache.assign(size, TConfigCacheRecord{});
  FSlotByKey.clear();
  FSlotsById.clear();
  std::vector<std::size_t> free(size);
  for (std::size_t i = 0; i < size; ++i) free[i] = i;
  FFreeSlots = decltype(FFreeSlots)(std::greater<>(), std::move(free));
  return true;
}

bool TovConfigManager::ResetCache() {
  InitCache();
  LoadClassNodeIds(false);
  return true;
}

bool TovConfigManager::GetCacheKeyId(StringView Key, TIdType& KeyId, bool CheckState) {
  if (!CacheEnabled) return false;
  if (CheckState) CheckDatabaseChangeState();
  std::lock_guard<std::recursive_mutex> lock(CacheLock);
  KeyId.clear();
  const auto it = FSlotByKey.find(Key);
  if (it == FSlotByKey.end()) return false;
  const TConfigCacheRecord& slot = ConfigCache[it->second];
  if (static_cast<std::uint32_t>(GetTickCount() - slot.Ticks) < CacheLeaseTime) {
    KeyId = slot.KeyId;
    return true;
  }
  FreeSlot(it->second);
  return false;
}

bool TovConfigManager::GetCacheKeyById(StringView KeyId, String& Key) {
  if (!CacheEnabled) return false;
  CheckDatabaseChangeState();
  std::lock_guard<std::recursive_mutex> lock(CacheLock);
  Key.clear();
  const std::uint32_t now = GetTickCount();
  for (std::size_t index : SlotsOfId(KeyId)) {
    const TConfigCacheRecord& slot = ConfigCache[index];
    if (static_cast<std::uint32_t>(now - slot.Ticks) < CacheLeaseTime) {
      Key = slot.Key;
      return true;
    }
    FreeSlot(index);
  }
  return false;
}

bool TovConfigManager::SetCacheKeyId(StringView Key, StringView KeyId) {
  if (!CacheEnabled || Key.empty()) return false;
  const String prepared = PrepareKey(Key);
  if (prepared.empty() || IsTIdStringEmpty(KeyId)) return false;
  std::lock_guard<std::recursive_mutex> lock(CacheLock);
  TIdType existing;
  if (GetCacheKeyId(prepared, existing, false) || FFreeSlots.empty()) return false;
  const std::size_t index = FFreeSlots.top();
  FFreeSlots.pop();
  FillSlot(index, prepared, KeyId);
  return true;
}

bool TovConfigManager::RemoveKeyFromCache(StringView Key) {
  const String prepared = PrepareKey(Key);
  if (prepared.empty()) return true;
  std::lock_guard<std::recursive_mutex> lock(CacheLock);
  for (std::size_t i = 0; i < ConfigCache.size(); ++i)
    if (ConfigCache[i].Key.starts_with(prepared)) FreeSlot(i);
  return true;
}

bool TovConfigManager::RemoveKeyIdFromCache(StringView KeyId) {
  std::lock_guard<std::recursive_mutex> lock(CacheLock);
  const std::vector<std::size_t> slots = SlotsOfId(KeyId);
  if (!slots.empty()) FreeSlot(slots.front());
  return true;
}

void TovConfigManager::ForgetKeyPath(StringView Prepared) {
  std::lock_guard<std::recursive_mutex> lock(CacheLock);
  for (std::size_t slash = Prepared.find(u'/'); slash != StringView::npos; slash = Prepared.find(u'/', slash + 1))
    if (const auto it = FSlotByKey.find(Prepared.substr(0, slash + 1)); it != FSlotByKey.end()) FreeSlot(it->second);
}

// --- Class-node ids -------------------------------------------------------------------------------

void TovConfigManager::LoadClassNodeIds(bool Force) {
  // Every cached lookup passes here: once the ids are known, no lock is taken.
  if (!Force && FClassIdsLoaded) return;
  const TIdType icons = GetParentTreeId(u"/orven/Classes/Style/Icons", true, true);
  const TIdType helpSys = GetParentTreeId(u"/orven/Classes/Help/Context/System", true, true);
  const TIdType helpCus = GetParentTreeId(u"/orven/Classes/Help/Context/Customer", true, true);
  const TIdType statuses = GetParentTreeId(kStatusesKey, true, true);
  const TIdType locale = GetParentTreeId(u"/orven/Classes/Behaviour/Local", true, true);
  const bool keep = KeepsWhatItLearns();
  std::lock_guard<std::recursive_mutex> lock(CacheLock);
  FKId_ClassesStyleIcons = icons;
  FKId_ClassesContextHelpSys = helpSys;
  FKId_ClassesContextHelpCus = helpCus;
  FKId_ClassesStatus = statuses;
  FKId_ClassesLocale = locale;
  // Nodes created inside an open transaction may still be rolled back:
  // their ids serve this call only and are resolved again later.
  FClassIdsLoaded = keep && !IsTIdStringEmpty(icons) && !IsTIdStringEmpty(helpSys) && !IsTIdStringEmpty(helpCus) &&
                    !IsTIdStringEmpty(statuses) && !IsTIdStringEmpty(locale);
}

TIdType TovConfigManager::KId_ClassesStyleIcons() const {
  std::lock_guard<std::recursive_mutex> lock(CacheLock);
  return FKId_ClassesStyleIcons;
}

TIdType TovConfigManager::KId_ClassesContextHelpSys() const {
  std::lock_guard<std::recursive_mutex> lock(CacheLock);
  return FKId_ClassesContextHelpSys;
}

TIdType TovConfigManager::KId_ClassesContextHelpCus() const {
  std::lock_guard<std::recursive_mutex> lock(CacheLock);
  return FKId_ClassesContextHelpCus;
}

TIdType TovConfigManager::KId_ClassesStatus() const {
  std::lock_guard<std::recursive_mutex> lock(CacheLock);
  return FKId_ClassesStatus;
}

TIdType TovConfigManager::KId_ClassesLocale() const {
  std::lock_guard<std::recursive_mutex> lock(CacheLock);
  return FKId_ClassesLocale;
}

// --- Path resolution ----------------------------------------------------------------------------

TIdType TovConfigManager::WalkKey(const String& Prepared, bool Create, bool& PrefixCache, bool& Keep) {
  std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
  Keep = !InOpenTransaction();
  std::vector<String> segments;
  std::vector<String> prefixes;
  for (std::size_t pos = 0;;) {
    const std::size_t slash = Prepared.find(u'/', pos);
    if (slash == String::npos) break;
    String segment = Prepared.substr(pos, slash - pos);
    pos = slash + 1;
    if (segment.empty()) segment = u"Unnamed";
    prefixes.push_back((prefixes.empty() ? String() : prefixes.back()) + segment + u"/");
    segments.push_back(std::move(segment));
  }
  TIdType id;
  std::size_t first = 0;
  if (PrefixCache) {
    // The longest cached prefix saves a query for every segment above it,
    // also when a shorter prefix has dropped out of a full cache.
    for (std::size_t n = prefixes.size(); n > 0; --n) {
      TIdType cached;
      if (GetCacheKeyId(prefixes[n - 1], cached, false)) {
        id = cached;
        first = n;
        break;
      }
    }
    if (first == 0) PrefixCache = false;
  }
  for (std::size_t i = first; i < segments.size(); ++i) {
    const String name = DecodeKeyPart(segments[i]);
    const std::vector<TRow> rows = FindNamedRows(id, name, TRowKind::Node);
    if (!rows.empty()) {
      id = rows.front().Id;
    } else if (Create) {
      id = FindOrCreateNode(id, name, u"");
    } else {
      return {};
    }
  }
  return id;
}

TIdType TovConfigManager::GetParentTreeId(StringView Key, bool Create, bool ForceLoad) {
  const String prepared = PrepareKey(Key);
  if (prepared.empty()) return {};
  bool prefixCache = CacheEnabled;
  bool wholeKeyLookup = !ForceLoad;
  bool parentRetried = false;
  // Every attempt counts, also one after which the connection answers: a
  // statement that waited out its time-out for a lock held elsewhere would
  // otherwise be tried ten times, each waiting as long.
  const int maxAttempts = std::clamp(MaxDbRetry, 1, kMaxWalkAttempts);
  int attempts = 0;
  for (;;) {
    try {
      TIdType id;
      if (wholeKeyLookup && CacheEnabled && ReadChangeState() == TChangeState::Unread)
        throw EUnreadChangeState(Message());
      if (wholeKeyLookup && GetCacheKeyId(prepared, id, false)) return id;
      bool keep = true;
      id = WalkKey(prepared, Create, prefixCache, keep);
      if (keep) SetCacheKeyId(prepared, id);
      return id;
    } catch (const EUnreadChangeState&) {
      // This attempt's statement, checked by the read already.
      if (++attempts >= maxAttempts) throw;
    } catch (const EHandledFailure&) {
      throw;  // a nested walk has spent its own attempts
    } catch (const Exception& e) {
      if (!parentRetried && dynamic_cast<const EParentGone*>(&e) != nullptr) {
        // A cached node on the path was deleted meanwhile: walk once more
        // through the database.
        parentRetried = true;
        ForgetKeyPath(prepared);
        prefixCache = false;
        wholeKeyLookup = false;
        continue;
      }
      CheckAfterFailure(e.Message());
      if (++attempts >= maxAttempts) throw EHandledFailure(Message());
    }
  }
}

TIdType TovConfigManager::GetParentTreeId(StringView Key, StringView DefKeyId, bool Create) {
  const String prepared = PrepareKey(Key);
  TIdType id;
  try {
    std::size_t pos = 0;
    for (;;) {
      const std::size_t slash = prepared.find(u'/', pos);
      if (slash == String::npos) break;
      const String name = DecodeKeyPart(prepared.substr(pos, slash - pos));
      pos = slash + 1;
      const bool last = pos >= prepared.size();
      std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
      const std::vector<TRow> rows = FindNamedRows(id, name, TRowKind::Node);
      if (!rows.empty()) {
        id = rows.front().Id;
        if (Create && last && !DefKeyId.empty() && DefKeyId != id) {
          try {
            // The rows below the node and the cache follow the new id, so
            // nothing is left pointing at the old one.
            ov::AdoTransaction transaction(AttachedConnection(), true);
            Execute(u"UPDATE " + CfgTabName + u" SET ID = :NEWID WHERE ID = :ID",
                    {{u"NEWID", Variant(DefKeyId)}, {u"ID", Variant(id)}});
            Execute(u"UPDATE " + CfgTabName + u" SET PARENTID = :NEWID WHERE PARENTID = :ID",
                    {{u"NEWID", Variant(DefKeyId)}, {u"ID", Variant(id)}});
            transaction.Commit();
            std::lock_guard<std::recursive_mutex> cacheLock(CacheLock);
            for (std::size_t index : SlotsOfId(id)) FreeSlot(index);
            id = TIdType(DefKeyId);
          } catch (const Exception&) {  // the node keeps the id it has
          }
        }
      } else if (Create) {
        id = FindOrCreateNode(id, name, last ? DefKeyId : StringView());
      } else {
        return {};
      }
    }
  } catch (const Exception& e) {
    CheckAfterFailure(e.Message());
    throw EHandledFailure(Message());
  }
  return id;
}

String TovConfigManager::GetKeyNameByNodeId(StringView NodeId) {
  try {
    String cached;
    if (GetCacheKeyById(NodeId, cached)) return cached;
    String key;
    bool isNode = false;
    bool keep = true;
    {
      std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
      keep = !InOpenTransaction();
      TIdType next(NodeId);
      std::unordered_set<String> seen;
      bool first = true;
      while (!ov::ToolboxTrim(next).empty()) {
        // Parent links that run in a circle would never reach the top.
        if (!seen.insert(next).second)
          throw Exception(u"the parent links of node " + String(NodeId) + u" run in a circle");
        const std::vector<TRow> rows = QueryRows(
            u"SELECT ID,PARENTID,KEYNAME,DATATYPE FROM " + CfgTabName + u" WHERE ID = :NODEID", {{u"NODEID", Variant(next)}});
        if (rows.empty()) break;
        const bool tree = ov::ToolboxTrim(rows.front().DataType) == kTree;
        if (first) isNode = tree;
        first = false;
        if (tree) key = u"/" + EncodeKeyPart(rows.front().KeyName) + key;
        next = rows.front().ParentId;
      }
    }
    if (keep && isNode && !key.empty()) SetCacheKeyId(key, NodeId);
    return key;
  } catch (const Exception& e) {
    HandleFailure(e);
    return {};
  }
}

// --- Value rows ---------------------------------------------------------------------------------

void TovConfigManager::WriteUnderKey(StringView Key, TIdType ParentId,
                                     const std::function<TUpsert(const TIdType&)>& Write) {
  if (Write(ParentId) != TUpsert::ParentGone) return;
  const String prepared = PrepareKey(Key);
  ForgetKeyPath(prepared);
  ParentId = GetParentTreeId(prepared, true, true);
  if (ParentId.empty() || Write(ParentId) == TUpsert::ParentGone)
    throw Exception(u"node " + Convert2VisKey(Key) + u" was deleted while it was written");
}

TIdType TovConfigManager::ResolveValueParent(StringView Key, bool Create) {
  if (Key.find(u'/') != StringView::npos) return GetParentTreeId(Key, Create, false);
  return ov::Copy(Key, 1, 32);
}

bool TovConfigManager::SetConfigValue(StringView Key, StringView VarName, const Variant& Value) {
  try {
    const String name = ov::KeyTrim(VarName);
    const TIdType parent = GetParentTreeId(Key, true, false);
    if (!parent.empty() && !name.empty()) {
      const String word = TypeWordOf(Value);
      const String text = TovTypes::VarToStrExt(Value);
      const TChangeStamp stamp = ChangeStamp();
      WriteUnderKey(Key, parent, [&](const TIdType& p) {
        return UpsertValue(p, name, word, text, stamp,
                           [&](const TRow& row) { return row.KeyValue == text && row.DataType == word; });
      });
    }
    ClearMessage();
    return true;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

bool TovConfigManager::SetConfigValues(StringView Key, std::span<const std::pair<String, Variant>> Values) {
  try {
    std::vector<std::array<String, 3>> entries;
    for (const auto& [varName, value] : Values)
      if (String name = ov::KeyTrim(varName); !name.empty())
        entries.push_back({std::move(name), TypeWordOf(value), TovTypes::VarToStrExt(value)});
    const TIdType parent = GetParentTreeId(Key, true, false);
    if (!parent.empty() && !entries.empty()) {
      const TChangeStamp stamp = ChangeStamp();
      WriteUnderKey(Key, parent, [&](const TIdType& p) { return UpsertValues(p, entries, stamp); });
    }
    ClearMessage();
    return true;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

void TovConfigManager::UpsertNodesValuesOf(std::span<const String> Keys, std::vector<TIdType>& Parents,
                                           const std::vector<std::vector<std::array<String, 3>>>& Entries,
                                           const std::function<void()>& Prepare,
                                           const std::function<void()>& Finish,
                                           std::vector<std::size_t>* Gone) {
  const TChangeStamp stamp = ChangeStamp();
  // Once more after a deletion; without creating, as long as each round
  // drops a node that is gone, so that the rounds are bounded by the nodes.
  bool retry = true;
  for (;;) {
    std::size_t gone = 0;
    if (UpsertNodesValues(Parents, Entries, stamp, gone, Prepare, Finish) != TUpsert::ParentGone) return;
    if (!retry) throw Exception(u"node " + Convert2VisKey(Keys[gone]) + u" was deleted while it was written");
    retry = false;
    // Another process deleted a node meanwhile: resolve every key through
    // the database again, then write once more.
    for (std::size_t n = 0; n < Keys.size(); ++n) {
      if (Parents[n].empty()) continue;
      const String prepared = PrepareKey(Keys[n]);
      ForgetKeyPath(prepared);
      Parents[n] = GetParentTreeId(prepared, Gone == nullptr, true);
      if (Parents[n].empty() && Gone) {
        Gone->push_back(n);
        retry = true;
      }
    }
  }
}

bool TovConfigManager::SetNodesValues(std::span<const TConfigNodeValues> Nodes) {
  try {
    std::vector<String> keys;
    std::vector<TIdType> parents;
    std::vector<std::vector<std::array<String, 3>>> entries;
    keys.reserve(Nodes.size());
    parents.reserve(Nodes.size());
    entries.reserve(Nodes.size());
    for (const TConfigNodeValues& node : Nodes) {
      auto& own = entries.emplace_back();
      for (const auto& [varName, value] : node.Values)
        if (String name = ov::KeyTrim(varName); !name.empty())
          own.push_back({std::move(name), TypeWordOf(value), TovTypes::VarToStrExt(value)});
      keys.push_back(node.Key);
      parents.push_back(own.empty() ? TIdType() : GetParentTreeId(node.Key, true, false));
    }
    // The nodes are held before any row below them is locked, the one lock
    // order, also by the write of known rows that comes first.
    UpsertNodesValuesOf(keys, parents, entries, [&] { HoldNodes(parents); });
    ClearMessage();
    return true;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

bool TovConfigManager::MergeNodesValues(std::span<const String> Keys, std::span<const StringView> Names,
                                        const TNodeTextsMerge& Merge, const TNodeTextKnown& Known,
                                        std::vector<String>* Versions, std::vector<std::size_t>* Gone) {
  try {
    std::vector<TIdType> parents;
    parents.reserve(Keys.size());
    // A writer that must not make a node someone deleted learns which are gone.
    std::vector<std::size_t> gone;
    for (const String& key : Keys) {
      parents.push_back(GetParentTreeId(key, Gone == nullptr, false));
      if (parents.back().empty()) gone.push_back(parents.size() - 1);
    }
    std::vector<String> names;
    for (StringView name : Names) names.push_back(ov::KeyTrim(name));
    const String word = TypeWordOf(Variant(String()));
    std::vector<std::vector<std::array<String, 3>>> entries(Keys.size());
    // From the transaction's start to the bookkeeping after its end: another
    // thread's merge must not come between.
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    // Inside a transaction open on the connection, which may still roll
    // back, no version is told or kept.
    const bool keep = !InOpenTransaction();
    // The rows this object wrote before are read by id, with the nodes
    // locked; when one is not known, the nodes are locked and their rows
    // listed. When one no longer stands as written, the write starts over
    // without them. Only the nodes whose version Known does not know have
    // their texts read.
    struct EStale {};
    bool fromKnown = true;
    // The rows as read under the lock, and on PostgreSQL the version the
    // rows this transaction writes get (its id), when told.
    std::unordered_map<String, TNodeRow> rows;
    String ours;
    const auto rowOf = [&](std::size_t Node, std::size_t Name) -> TNodeRow* {
      const auto it = rows.find(ValueRowKey(parents[Node], names[Name]));
      return it == rows.end() ? nullptr : &it->second;
    };
    const auto prepare = [&] {
      // On SQLite a write on this connection that was no merge, or a commit
      // of another connection, may have changed any row.
      if (UseSqliteSql() && ReadWriteMark() != FMergeMark) FMergedRows.clear();
      rows.clear();
      ours.clear();
      // An empty parent (a node gone) would name the top level's rows.
      std::vector<TIdType> held;
      for (const TIdType& parent : parents)
        if (!parent.empty()) held.push_back(parent);
      TKnownRows found = TKnownRows::Unknown;
      if (fromKnown) found = KnownValueRows(held, names, rows, ours);
      if (found == TKnownRows::Stale) throw EStale();
      if (found == TKnownRows::Unknown) {
        LockNodes(held);
        rows = ListValueRows(held, names, true);
      }
      std::vector<bool> known(Keys.size(), false);
      std::vector<TIdType> ids;
      for (std::size_t n = 0; n < Keys.size(); ++n) {
        if (parents[n].empty()) continue;
        if (Known)
          if (const String version = NodeVersion(rows, parents[n], names); !version.empty()) known[n] = Known(n, version);
        for (std::size_t v = 0; v < names.size() && !known[n]; ++v)
          if (const TNodeRow* row = rowOf(n, v)) ids.push_back(row->Id);
      }
      std::unordered_map<TIdType, String> texts = ReadTexts(ids);
      for (std::size_t n = 0; n < Keys.size(); ++n) {
        entries[n].clear();
        if (parents[n].empty()) continue;
        std::vector<std::optional<String>> stored(names.size());
        for (std::size_t v = 0; v < names.size() && !known[n]; ++v)
          if (const TNodeRow* row = rowOf(n, v))
            if (const auto it = texts.find(row->Id); it != texts.end()) stored[v] = std::move(it->second);
        std::vector<String> merged = Merge(n, stored);
        // A string value's text is itself: moved, not copied through a Variant.
        for (std::size_t v = 0; v < names.size() && v < merged.size(); ++v)
          entries[n].push_back({names[v], word, std::move(merged[v])});
      }
    };
    // The rows as the write leaves them, before its commit.
    std::unordered_map<String, TNodeRow> written;
    TWriteMark mark;
    const auto finish = [&] {
      written.clear();
      if (!keep || (!Versions && !UseSqliteSql())) return;
      // Where every row was there before, the write kept their ids, and on
      // PostgreSQL gave those it wrote the transaction's id: nothing to read.
      bool complete = !UsePostgresSql() || !ours.empty();
      std::vector<TIdType> held;
      for (std::size_t n = 0; n < Keys.size(); ++n) {
        if (parents[n].empty()) continue;
        held.push_back(parents[n]);
        for (std::size_t v = 0; v < names.size() && complete; ++v) complete = rowOf(n, v) != nullptr;
      }
      if (!complete) {
        written = ListValueRows(held, names, false);
      } else {
        written = rows;
        if (UsePostgresSql())
          for (std::size_t n = 0; n < Keys.size(); ++n)
            for (std::size_t v = 0; v < entries[n].size(); ++v)
              written.at(ValueRowKey(parents[n], names[v])).Version = ours;
      }
      if (UseSqliteSql()) mark = ReadWriteMark();
    };
    std::vector<std::size_t>* goneToo = Gone ? &gone : nullptr;
    try {
      UpsertNodesValuesOf(Keys, parents, entries, prepare, finish, goneToo);
    } catch (const EStale&) {
      // Rolled back: the rows are looked up afresh.
      for (const TIdType& parent : parents)
        for (const String& name : names) FValueRows.erase(ValueRowKey(parent, name));
      fromKnown = false;
      UpsertNodesValuesOf(Keys, parents, entries, prepare, finish, goneToo);
    }
    if (keep && UseSqliteSql()) {
      // Committed: the rows are this merge's until anything else is written.
      FMergeMark = mark;
      ++FMerges;
      for (auto& [key, row] : written) {
        FMergedRows.insert_or_assign(row.Id, FMerges);
        row.Version = MergedRowVersion(row.Id);
      }
    }
    if (Versions) {
      Versions->assign(Keys.size(), String());
      for (std::size_t n = 0; n < Keys.size() && keep; ++n)
        if (!parents[n].empty()) (*Versions)[n] = NodeVersion(written, parents[n], names);
    }
    if (Gone) {
      std::sort(gone.begin(), gone.end());
      *Gone = std::move(gone);
    }
    ClearMessage();
    return true;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

bool TovConfigManager::SetConfigValue(StringView Key, StringView VarName, const Variant& Value, StringView DataType,
                                      StringView User, TDateTime Date, bool ForceTrackChanges) {
  try {
    const String name = ov::KeyTrim(VarName);
    const TIdType parent = GetParentTreeId(Key, true, false);
    if (!parent.empty() && !name.empty()) {
      String word;
      if (DataType.empty()) {
        word = TypeWordOf(Value);
      } else {
        word = ov::Copy(UpperCaseStr(DataType), 1, 8);
        if (ov::ToolboxTrim(word) == u"BOOL") word = u"BOOLEAN";
      }
      // Always the canonical text: the locale's "3,5" would not read back
      // elsewhere.
      const String text = TovTypes::VarToStrExt(Value);
      const bool binary = DataType == kBinary;
      const TChangeStamp stamp = ChangeStamp(User, Date, ForceTrackChanges);
      WriteUnderKey(Key, parent, [&](const TIdType& p) {
        return UpsertValue(p, name, word, text, stamp, [&](const TRow& row) {
          return !binary && row.KeyValue == text && row.DataType == DataType;
        });
      });
    }
    ClearMessage();
    return true;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

bool TovConfigManager::SetConfigValues(StringView Key, std::initializer_list<std::pair<StringView, Variant>> Values) {
  std::vector<std::pair<String, Variant>> values;
  values.reserve(Values.size());
  for (const auto& [name, value] : Values) values.emplace_back(String(name), value);
  return SetConfigValues(Key, values);
}

bool TovConfigManager::SetConfigValue(StringView Key, StringView VarName, const Variant& Value, StringView DataType) {
  return SetConfigValue(Key, VarName, Value, DataType, Username, Now(), false);
}

Variant TovConfigManager::GetConfigValue(StringView Key, StringView VarName, const Variant& Default, bool Create) {
  try {
    const String name = ov::KeyTrim(VarName);
    const TIdType parent = ResolveValueParent(Key, Create);
    if (parent.empty()) {
      ClearMessage();
      return Default;
    }
    std::optional<Variant> found;
    const auto readRow = [&](const TRow& row) {
      found = TovTypes::StrToVarExt(row.KeyValue, row.DataType);
      return true;
    };
    {
      std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
      // Only value rows answer: a child node of the same name is no value.
      const std::vector<TRow> rows = FindNamedRows(parent, name, TRowKind::Value);
      if (!rows.empty()) readRow(rows.front());
    }
    if (!found && Create) {
      const String word = TypeWordOf(Default);
      const String text = TovTypes::VarToStrExt(Default);
      const TChangeStamp stamp = ChangeStamp();
      const auto write = [&](const TIdType& p) { return UpsertValue(p, name, word, text, stamp, readRow); };
      if (Key.find(u'/') != StringView::npos) {
        WriteUnderKey(Key, parent, write);
      } else {
        write(parent);  // an id that names no node gets no value written
      }
    }
    ClearMessage();
    return found ? *found : Default;
  } catch (const Exception& e) {
    HandleFailure(e);
    return {};
  }
}

Variant TovConfigManager::GetConfigValueById(StringView Id, const Variant& Default, bool Raw) {
  try {
    std::vector<TRow> rows;
    {
      std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
      rows = QueryRows(u"SELECT * FROM " + CfgTabName + u" WHERE ID = :ID", {{u"ID", Variant(Id)}});
    }
    ClearMessage();
    if (rows.empty()) return Default;
    if (Raw) return Variant(rows.front().KeyValue);
    return TovTypes::StrToVarExt(rows.front().KeyValue, rows.front().DataType);
  } catch (const Exception& e) {
    HandleFailure(e);
    return {};
  }
}

bool TovConfigManager::ConfigValueExists(StringView Key, StringView VarName) {
  try {
    const String name = ov::KeyTrim(VarName);
    const TIdType parent = ResolveValueParent(Key, false);
    bool exists = false;
    if (!parent.empty()) {
      std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
      exists = !FindNamedRows(parent, name, TRowKind::Any).empty();
    }
    ClearMessage();
    return exists;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

bool TovConfigManager::ConfigValueChangedByUser(StringView Key, StringView VarName) {
  if (TableStructureType() != TST_V2) return false;
  try {
    const String name = ov::KeyTrim(VarName);
    const TIdType parent = ResolveValueParent(Key, false);
    bool changed = false;
    if (!parent.empty()) {
      std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
      const std::vector<TRow> rows = FindNamedRows(parent, name, TRowKind::Any);
      changed = !rows.empty() && !rows.front().ChangeUser.empty();
    }
    ClearMessage();
    return changed;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

bool TovConfigManager::DeleteConfigValue(StringView Key, StringView VarName, bool DeleteAlike) {
  try {
    const String name = ov::KeyTrim(VarName);
    const TIdType parent = GetParentTreeId(Key, false, false);
    if (parent.empty()) {
      ClearMessage();
      return false;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
      std::vector<TRow> rows;
      if (DeleteAlike) {
        // A plain prefix: "%" and "_" in the name must not widen it to other
        // values, and node rows are spared so that no subtree loses its top.
        rows = QueryRows(u"SELECT ID,KEYNAME FROM " + CfgTabName +
                             u" WHERE PARENTID = :PARENTID AND NOT DATATYPE = :DATATYPE",
                         {{u"PARENTID", Variant(parent)}, {u"DATATYPE", Variant(kTree)}});
        const String prefix = UpperCaseStr(name);
        std::erase_if(rows, [&](const TRow& row) { return !UpperCaseStr(row.KeyName).starts_with(prefix); });
      } else {
        rows = FindNamedRows(parent, name, TRowKind::Value);
      }
      for (const TRow& row : rows)
        Execute(u"DELETE FROM " + CfgTabName + u" WHERE ID = :ID", {{u"ID", Variant(row.Id)}});
    }
    ClearMessage();
    return true;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

bool TovConfigManager::DeleteConfigValueById(StringView PropertyId) {
  try {
    {
      std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
      // A node row would leave its subtree without a top.
      Execute(u"DELETE FROM " + CfgTabName + u" WHERE ID = :ID AND (DATATYPE IS NULL OR NOT DATATYPE = :DATATYPE)",
              {{u"ID", Variant(PropertyId)}, {u"DATATYPE", Variant(kTree)}});
    }
    ClearMessage();
    return true;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

// --- Property arrays --------------------------------------------------------------------------------

void TovConfigManager::FillProperty(TProperty& Entry, const TRowView& Row, StringView Path, bool WithValues,
                                    bool Raw) const {
  Entry.Name = ov::ToolboxTrim(Row.KeyName);
  Entry.SubName.clear();
  Entry.SORTL = UpperCaseStr(Entry.Name);
  Entry.SORTLN = static_cast<std::uint32_t>(TovConversion::StrToInt(Entry.Name, 0));
  Entry.Id = Row.Id;
  Entry.DataType = ov::Copy(ov::ToolboxTrim(Row.DataType), 1, 8);
  Entry.Values.clear();
  Entry.Path = Path;
  const bool v2 = TableStructureType() == TST_V2;
  Entry.User = v2 ? ov::ToolboxTrim(Row.ChangeUser) : String();
  Entry.Changed = v2 ? Row.ChangeDate : 0;
  Entry.Dimension = v2 ? ov::ToolboxTrim(Row.Dimension) : String();
  if (!WithValues) {
    Entry.Value = Variant::Null();
  } else if (Raw) {
    Entry.Value = Variant(Row.KeyValue);
  } else {
    Entry.Value = TovTypes::StrToVarExt(Row.KeyValue, Row.DataType);
  }
}

bool TovConfigManager::GetNodeProperties(StringView Key, TProperties& Properties, bool WithValues, bool Raw,
                                         bool CanCreate, StringView PropertyPrefix, AnsiStringView ValueSeparator,
                                         bool ExtendList, bool WithBinaries, bool AllowDuplicates) {
  ClearMessage();
  if (!ExtendList) Properties.clear();
  const String key = Convert2VisKey(Key);
  try {
    const TIdType parent = GetParentTreeId(key, CanCreate, false);
    if (parent.empty()) return !CanCreate;
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    const bool v2 = TableStructureType() == TST_V2;
    String sql = u"SELECT ID,DATATYPE,KEYNAME";
    if (WithValues) sql += u",KEYVALUE";
    if (v2) sql += u",DIMENSION,CHANGEUSER,CHANGEDATE";
    sql += u" FROM " + CfgTabName + u" WHERE PARENTID = :PARENTID AND NOT(DATATYPE = :DATATYPE)";
    if (WithValues && !WithBinaries) sql += u" AND NOT(DATATYPE = :BINDATATYPE)";
    std::vector<TRow> rows =
        QueryRows(sql, {{u"PARENTID", Variant(parent)}, {u"DATATYPE", Variant(kTree)}, {u"BINDATATYPE", Variant(kBinary)}});
    if (!PropertyPrefix.empty()) {
      const String pattern = UpperCaseStr(PropertyPrefix) + u"%";
      std::erase_if(rows, [&](const TRow& row) { return !LikeMatch(pattern, UpperCaseStr(row.KeyName)); });
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TRow& a, const TRow& b) { return ov::CompareKeyNames(a.KeyName, b.KeyName) < 0; });

    const std::size_t before = Properties.size();
    Properties.resize(before + rows.size());
    std::size_t next = before;
    for (const TRow& row : rows) {
      std::size_t target = next;
      if (ExtendList && !AllowDuplicates) {
        const String name = ov::ToolboxTrim(row.KeyName);
        const auto it = std::find_if(Properties.begin(), Properties.begin() + static_cast<std::ptrdiff_t>(next),
                                     [&](const TProperty& p) { return p.Name == name; });
        if (it != Properties.begin() + static_cast<std::ptrdiff_t>(next))
          target = static_cast<std::size_t>(it - Properties.begin());
      }
      if (target == next) ++next;
      FillProperty(Properties[target], row, key, WithValues, Raw);
    }
    Properties.resize(next);
    return true;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

bool TovConfigManager::GetRecursiveNodeProperties(StringView Key, TProperties& Properties, bool WithValues,
                                                  bool AddRelativePaths) {
  TConfigNodes nodes;
  GetRecursiveChildNodes(Key, nodes, true, true, true);
  for (const TConfigNode& node : nodes)
    GetNodeProperties(node.Key, Properties, WithValues, false, true, u"", "", true, true, true);
  if (AddRelativePaths) {
    const std::size_t length = Convert2VisKey(Key).size();
    for (TProperty& p : Properties) p.Path = p.Path.size() > length ? p.Path.substr(length) : String();
  }
  return true;
}

bool TovConfigManager::GetNodeSubProperties(StringView Key, TProperties& Properties, StringView PropertyPrefix,
                                            bool WithValues, bool NumSort) {
  try {
    TProperties work;
    if (!GetNodeProperties(Key, work, WithValues, false, false, PropertyPrefix, "", false, true, false)) return false;
    const std::size_t length = PropertyPrefix.size();
    TProperties taken;
    taken.reserve(work.size());
    for (const TProperty& entry : work) {
      if (entry.Name.size() <= length) continue;
      const Char separator = entry.Name[length];
      String rest = ov::KeyTrim(StringView(entry.Name).substr(length));
      const bool spaced = separator == u' ' || separator == u'_';
      if (!PropertyPrefix.empty() && (rest.empty() || !(spaced || TovStrings::IsNumeric(rest, false, false))))
        continue;
      if (spaced) rest = ov::KeyTrim(StringView(entry.Name).substr(length + 1));
      TProperty& p = taken.emplace_back(entry);
      p.SubName = rest;
      p.SORTL = UpperCaseStr(p.Name);
      p.SORTLN = static_cast<std::uint32_t>(TovConversion::StrToInt(p.SubName, 0));
    }
    if (NumSort && taken.size() >= 2 &&
        std::any_of(taken.begin(), taken.end(), [](const TProperty& p) { return p.SORTLN != 0; }))
      std::stable_sort(taken.begin(), taken.end(),
                       [](const TProperty& a, const TProperty& b) { return a.SORTLN < b.SORTLN; });
    Properties = std::move(taken);
    return true;
  } catch (const Exception& e) {
    SetMessage(e.Message());
    RaiseException(Message());
    return false;
  }
}

bool TovConfigManager::SaveNodeProperties(StringView Key, TProperties& Properties, bool ForceDataType,
                                          bool UsePropertyPath, const TProgressCallBackProc& CallBack) {
  ClearMessage();
  const String key = Convert2VisKey(Key);
  String target = key;
  std::optional<String> firstFailure;
  try {
    for (const TProperty& p : Properties) {
      if (UsePropertyPath) target = key.empty() ? p.Path : key + p.Path;
      if (CallBack) CallBack(target + u"/" + p.Name);
      const bool written = ForceDataType ? SetConfigValue(target, p.Name, p.Value, p.DataType)
                                         : SetConfigValue(target, p.Name, p.Value);
      if (!written && !firstFailure) firstFailure = Message();
    }
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
  // A write that failed quietly is still a failure of the whole save.
  if (firstFailure) {
    SetMessage(*firstFailure);
    return false;
  }
  return true;
}

int TovConfigManager::GetPropertyIdByName(StringView Name, const TProperties& Properties) const {
  const String wanted = UpperCaseStr(Name);
  for (std::size_t i = 0; i < Properties.size(); ++i)
    if (Properties[i].SORTL == wanted) return static_cast<int>(i);
  return -1;
}

Variant TovConfigManager::GetPropertyValueByName(StringView Name, const Variant& Default, TProperties& Properties,
                                                 bool Extend) const {
  const int index = GetPropertyIdByName(Name, Properties);
  if (index >= 0) return Properties[static_cast<std::size_t>(index)].Value;
  if (Extend) {
    TProperty& p = Properties.emplace_back();
    p.Id = TovTools::CreateId();
    p.Name = String(Name);
    p.SORTL = UpperCaseStr(Name);
    p.SORTLN = static_cast<std::uint32_t>(TovConversion::StrToInt(p.SORTL, 0));
    p.Value = Default;
    p.DataType = TypeWordOf(Default);
    p.User = Username;
    p.Changed = Now();
  }
  return Default;
}

Variant TovConfigManager::GetPropertyValueByName(StringView Name, const Variant& Default, TProperties& Properties,
                                                 TProperties& DefaultProperties) const {
  const Variant fallback = GetPropertyValueByName(Name, Default, DefaultProperties, false);
  return GetPropertyValueByName(Name, fallback, Properties, false);
}

bool TovConfigManager::SetPropertyValueByName(StringView Name, StringView SubName, const Variant& Value,
                                              TProperties& Properties) const {
  const int index = GetPropertyIdByName(Name, Properties);
  TProperty& p = index >= 0 ? Properties[static_cast<std::size_t>(index)] : Properties.emplace_back();
  p.Name = String(Name);
  p.SubName = String(SubName);
  p.SORTL = UpperCaseStr(Name);
  p.Value = Value;
  p.DataType = TypeWordOf(Value);
  p.User = Username;
  p.Changed = Now();
  return index >= 0;
}

bool TovConfigManager::SetPropertyValueByName(StringView Name, const Variant& Value, TProperties& Properties) const {
  return SetPropertyValueByName(Name, u"", Value, Properties);
}

bool TovConfigManager::DeletePropertyValueByName(StringView Name, TProperties& Properties) const {
  const int index = GetPropertyIdByName(Name, Properties);
  if (index < 0) return false;
  Properties.erase(Properties.begin() + index);
  return true;
}

bool TovConfigManager::Check4ContextHelp(StringView Key, String& HelpBuffer, TContextHelpArea& CHArea) {
  CHArea = CH_None;
  try {
    LoadClassNodeIds(false);
    HelpBuffer = TovTypes::VarToStr(GetConfigValue(KId_ClassesContextHelpSys(), Key, Variant(String()), false));
    if (!HelpBuffer.empty()) {
      CHArea = CH_System;
    } else {
      HelpBuffer = TovTypes::VarToStr(GetConfigValue(KId_ClassesContextHelpCus(), Key, Variant(String()), false));
      if (!HelpBuffer.empty()) CHArea = CH_Customer;
    }
    return !HelpBuffer.empty();
  } catch (const Exception& e) {
    SetMessage(e.Message());
    HelpBuffer.clear();
    return false;
  }
}

// --- Rename, search, locale settings and node exchange ------------------------------------------

bool TovConfigManager::RenameKeyById(StringView KeyId, StringView NewName) {
  try {
    if (ov::ToolboxTrim(NewName).empty()) throw Exception(u"empty node names not allowed here!");
    const String name = DecodeKeyPart(NewName);
    // The old key is needed to drop the cached keys below the node once the
    // name has changed.
    const String oldKey = PrepareKey(GetKeyNameByNodeId(KeyId));
    bool renamed = false, taken = false;
    {
      std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
      const std::vector<TRow> rows =
          QueryRows(u"SELECT ID,PARENTID FROM " + CfgTabName + u" WHERE ID = :ID", {{u"ID", Variant(KeyId)}});
      if (rows.empty()) throw Exception(u"configuration node " + String(KeyId) + u" not found");
      // A top-level row's parent may be empty or NULL, and names are one in
      // our fold: a plain KEYNAME comparison would let duplicates through.
      ov::AdoTransaction transaction(AttachedConnection(), true);
      // A parent that is gone took the node with it: the update finds nothing.
      HoldParent(transaction, rows.front().ParentId);
      taken = !FindNamedRows(rows.front().ParentId, name, TRowKind::Any).empty();
      if (!taken) {
        renamed = Execute(u"UPDATE " + CfgTabName + u" SET KEYNAME = :KEYNAME WHERE ID = :ID",
                          {{u"KEYNAME", Variant(name)}, {u"ID", Variant(KeyId)}}) > 0;
        transaction.Commit();
      }
    }
    // Every cached key below the node named it by its old name.
    RemoveKeyIdFromCache(KeyId);
    if (!oldKey.empty()) RemoveKeyFromCache(oldKey);
    if (taken) {
      SetMessage(u"configuration node with name " + name + u" already exists!");
      return false;
    }
    if (!renamed) throw Exception(u"configuration node " + String(KeyId) + u" not found");
    SetDatabaseChangeState();
    ClearMessage();
    return true;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

bool TovConfigManager::RenameKey(StringView Key, StringView NewName) {
  const TIdType id = GetParentTreeId(Key, false, false);
  if (id.empty()) return false;
  return RenameKeyById(id, NewName);
}

bool TovConfigManager::Search(StringView Value, std::int32_t MaxHits, TSearchResults& Results) {
  Results.clear();
  try {
    String pattern = ReplaceAll(Value, u"*", u"%");
    if (pattern.empty()) pattern = u"%";
    if (pattern.find(u'%') == String::npos) pattern = u"%" + pattern + u"%";
    const String needle = UpperCaseStr(ReplaceAll(pattern, u"%", u""));
    const String folded = UpperCaseStr(pattern);
    // The database narrows the rows with a pattern that matches a superset
    // of ours (a letter outside ASCII stands for any one character there);
    // our fold decides, so both engines find the same rows.
    String coarse;
    for (std::size_t i = 0; i < folded.size(); ++i) {
      const Char c = folded[i];
      if (c < 0x80) {
        coarse += c;
      } else if (!(c >= 0xDC00 && c <= 0xDFFF && i > 0 && folded[i - 1] >= 0xD800 && folded[i - 1] <= 0xDBFF)) {
        coarse += u'_';  // a surrogate pair is one character to the database
      }
    }
    const auto like = [&](StringView column, StringView param) {
      // PostgreSQL's LIKE is case-sensitive and reads "\" as an escape.
      return UsePostgresSql() ? u"upper(" + String(column) + u") LIKE :" + String(param) + u" ESCAPE ''"
                              : String(column) + u" LIKE :" + String(param);
    };
    std::vector<TRow> rows;
    {
      std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
      rows = QueryRows(u"SELECT ID,KEYNAME,KEYVALUE,DATATYPE FROM " + CfgTabName + u" WHERE (" +
                           like(u"KEYNAME", u"QUERYVAL1") + u" OR " + like(u"KEYVALUE", u"QUERYVAL2") +
                           u") AND (DATATYPE <> :DATATYPEVAL)",
                       {{u"QUERYVAL1", Variant(coarse)},
                        {u"QUERYVAL2", Variant(coarse)},
                        {u"DATATYPEVAL", Variant(kBinary)}});
    }
    std::erase_if(rows, [&](const TRow& row) {
      return !LikeMatch(folded, UpperCaseStr(row.KeyName)) && !LikeMatch(folded, UpperCaseStr(row.KeyValue));
    });
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TRow& a, const TRow& b) { return ov::CompareKeyNames(a.KeyName, b.KeyName) < 0; });
    for (const TRow& row : rows) {
      if (MaxHits > 0 && static_cast<std::int64_t>(Results.size()) >= MaxHits) break;
      TSearchResult& hit = Results.emplace_back();
      hit.Id = row.Id;
      if (ov::ToolboxTrim(row.DataType) != kTree) hit.Name = row.KeyName;
      const int at = needle.empty() ? 0 : ov::Pos(needle, UpperCaseStr(row.KeyValue));
      if (at < 51) {
        hit.Value = row.KeyValue.size() < 51 ? row.KeyValue : ov::Copy(row.KeyValue, 1, 50) + u"...";
      } else {
        hit.Value = u"..." + ov::Copy(row.KeyValue, at - 20, 50) + u"...";
      }
    }
    for (TSearchResult& hit : Results) hit.Key = Convert2VisKey(GetKeyNameByNodeId(hit.Id));
    ClearMessage();
    return true;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

TFormatSettings TovConfigManager::GetQ9FormatSettings() {
  LoadClassNodeIds(false);
  TFormatSettings settings = *TFormatSettings::Process();
  const TIdType locale = KId_ClassesLocale();
  const auto picture = [&](StringView name, String& field) {
    const Variant stored = GetConfigValue(locale, name, Variant(field), true);
    field = ov::AnsiToString(ov::StringToAnsi(TovTypes::VarToStr(stored)));
  };
  picture(u"ShortDateFormat", settings.ShortDateFormat);
  picture(u"LongDateFormat", settings.LongDateFormat);
  picture(u"ShortTimeFormat", settings.ShortTimeFormat);
  picture(u"LongTimeFormat", settings.LongTimeFormat);
  const auto separator = [&](StringView name, Char& field) {
    const AnsiString fallback = ov::StringToAnsi(field ? String(1, field) : String());
    const AnsiString stored =
        ov::StringToAnsi(TovTypes::VarToStr(GetConfigValue(locale, name, Variant::FromAnsiString(fallback), true)));
    if (!stored.empty()) field = ov::AnsiCharToChar(static_cast<unsigned char>(stored.front()));
  };
  separator(u"DecimalSeparator", settings.DecimalSeparator);
  separator(u"ThousandSeparator", settings.ThousandSeparator);
  separator(u"DateSeparator", settings.DateSeparator);
  separator(u"TimeSeparator", settings.TimeSeparator);
  return settings;
}

AnsiString TovConfigManager::GetNodeXML(StringView Key) {
  try {
    TProperties properties;
    if (!GetNodeProperties(Key, properties, true, false, false, u"", "", false, true, false)) return {};
    TovConfigTools document;
    document.AllowMultiParams = false;
    for (const TProperty& p : properties) document.AddConfigParam(p.Name, p.Value, false, false);
    return document.BuiltConfigString(u"ovConfig", false, true, false);
  } catch (const Exception& e) {
    SetMessage(e.Message());
    return {};
  }
}

AnsiString TovConfigManager::GetNodesXML(StringView Key, bool Recursive, bool RelativeNames, bool JustNames) {
  TConfigNodes nodes;
  const bool listed =
      Recursive ? GetRecursiveChildNodes(Key, nodes, true, true, false) : GetChildNodes(Key, nodes, false);
  if (!listed) return {};
  TovConfigTools document;
  document.AllowMultiParams = true;
  for (const TConfigNode& node : nodes) {
    const String& text = !RelativeNames ? node.Key : (JustNames ? node.Name : node.RelKey);
    document.AddConfigParam(u"Node", Variant(text), false, false);
  }
  return document.BuiltConfigString(u"ovNodes", false, true, false);
}

bool TovConfigManager::SaveNodeXML(StringView Key, AnsiStringView XML) {
  TovConfigTools document;
  String root;
  if (!document.ParseConfigString(XML, root, false)) {
    SetMessage(document.Message);
    return false;
  }
  std::vector<std::pair<String, Variant>> values;
  for (const TovConfigPart& part : document.ConfigList)
    if (part.Active) values.emplace_back(part.Param, part.Value);
  if (values.empty()) {
    ClearMessage();
    return true;
  }
  // One transaction: a write that fails leaves none of the entries behind.
  return SetConfigValues(Key, values);
}

bool TovConfigManager::GetNodeParts(StringView Key, TStrings& NodeParts) {
  NodeParts.Clear();
  const String prepared = PrepareKey(Key);
  for (std::size_t pos = 0, slash; (slash = prepared.find(u'/', pos)) != String::npos; pos = slash + 1)
    NodeParts.Add(StringView(prepared).substr(pos, slash - pos));
  return true;
}

String TovConfigManager::GetTopNodeName(StringView Key) {
  const String rel = Convert2NamedRelKey(PrepareKey(Key));
  const std::size_t slash = rel.rfind(u'/');
  return slash == String::npos ? rel : rel.substr(slash + 1);
}

bool TovConfigManager::IsNameSpaceNode(StringView Key) {
  static constexpr std::array<StringView, 11> kNameSpaces = {
      u"ORVEN/RESOURCES/",          u"ORVEN/SCRIPTS/ADDINS/",     u"ORVEN/SCRIPTS/AUTOMATION/",
      u"ORVEN/SCRIPTS/COMPONENTS/", u"ORVEN/SCRIPTS/FIELDS/",     u"ORVEN/SCRIPTS/INCLUDES/",
      u"ORVEN/SCRIPTS/QUENTAR/",    u"ORVEN/SCRIPTS/PROCESS/",    u"ORVEN/SCRIPTS/RECOGNITION/",
      u"ORVEN/SCRIPTS/REMOTEQUERY/", u"ORVEN/SCRIPTS/TESSERA/"};
  const String key = UpperCaseStr(PrepareKey(Key));
  if (key.empty()) return false;
  return std::any_of(kNameSpaces.begin(), kNameSpaces.end(),
                     [&](StringView prefix) { return prefix.starts_with(key); });
}

String TovConfigManager::GetShortPath(StringView Path, std::int32_t MaxLen) {
  if (MaxLen >= static_cast<std::int64_t>(Path.size())) return String(Path);
  const String last = GetTopNodeName(Path);
  const std::int64_t room = static_cast<std::int64_t>(MaxLen) - static_cast<std::int64_t>(last.size()) - 4;
  String head;
  String rest(Path);
  // A rest without "/" ends the loop, which would otherwise move nothing for ever.
  for (int slash = ov::Pos(u"/", rest); slash > 0 && slash + static_cast<std::int64_t>(head.size()) < room;
       slash = ov::Pos(u"/", rest)) {
    head += rest.substr(0, static_cast<std::size_t>(slash));
    rest.erase(0, static_cast<std::size_t>(slash));
  }
  return head + u".../" + last;
}

// --- Node enumeration ---------------------------------------------------------------------------------

bool TovConfigManager::ListChildren(StringView ParentId, StringView ParentKey, TConfigNodes& NodeList) {
  std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
  const bool keep = !InOpenTransaction();
  for (const TRow& row : ListChildRows(ParentId)) {
    TConfigNode& node = NodeList.emplace_back();
    node.Id = row.Id;
    node.Name = EncodeKeyPart(row.KeyName);
    node.Key = String(ParentKey) + node.Name + u"/";
    node.RelKey = node.Name;
    if (keep) SetCacheKeyId(node.Key, node.Id);
  }
  return true;
}

bool TovConfigManager::GetChildNodes(StringView Key, TConfigNodes& NodeList, bool Create) {
  NodeList.clear();
  try {
    const String prepared = PrepareKey(Key);
    // The root has no row of its own; its children are the top-level nodes.
    if (prepared.empty()) {
      ListChildren(u"", u"", NodeList);
      ClearMessage();
      return true;
    }
    const TIdType id = GetParentTreeId(prepared, Create, false);
    if (id.empty()) {
      ClearMessage();
      return !Create;
    }
    ListChildren(id, prepared, NodeList);
    ClearMessage();
    return true;
  } catch (const Exception& e) {
    NodeList.clear();
    HandleFailure(e);
    return false;
  }
}

bool TovConfigManager::GetRootNodes(TConfigNodes& NodeList) {
  NodeList.clear();
  try {
    ListChildren(u"", u"", NodeList);
    ClearMessage();
    return true;
  } catch (const Exception& e) {
    NodeList.clear();
    HandleFailure(e);
    return false;
  }
}

bool TovConfigManager::GetRecursiveChildNodes(StringView RootKey, TConfigNodes& NodeList, bool AddParentNodes,
                                              bool AddRootNodes, bool AddRootKey) {
  const String root = PrepareKey(RootKey);
  NodeList.clear();
  try {
    TConfigNodes result;
    result.reserve(100);
    if (AddRootKey) result.push_back({root.empty() ? TIdType() : GetParentTreeId(root, false, false), u"", root, u""});
    const auto listed = [this](bool ok) {
      if (!ok) throw Exception(u"getchildnodes operation failed (" + Message() + u")");
    };
    TConfigNodes children;
    listed(GetChildNodes(root, children, true));

    struct Visit {
      TConfigNode Node;
      int Level;
    };
    std::vector<Visit> pending;
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back({std::move(*it), 1});
    // A loop in the table's links must not make the walk endless.
    std::unordered_set<TIdType> visited;
    if (!root.empty()) visited.insert(GetParentTreeId(root, false, false));
    while (!pending.empty()) {
      Visit visit = std::move(pending.back());
      pending.pop_back();
      if (IsTIdStringEmpty(visit.Node.Id) || !visited.insert(visit.Node.Id).second) continue;
      children.clear();
      try {
        ListChildren(visit.Node.Id, visit.Node.Key, children);
      } catch (const Exception& e) {
        children.clear();
        HandleFailure(e);
        listed(false);
      }
      if (AddParentNodes || (children.empty() && (visit.Level >= 2 || AddRootNodes))) {
        TConfigNode entry = visit.Node;
        entry.RelKey = Convert2NamedRelKey(ov::CopyFrom(entry.Key, static_cast<std::int64_t>(root.size()) + 1));
        result.push_back(std::move(entry));
      }
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        pending.push_back({std::move(*it), visit.Level + 1});
    }
    NodeList = std::move(result);
    ClearMessage();
    return true;
  } catch (const Exception& e) {
    SetMessage(e.Message());
    NodeList.clear();
    RaiseException(Message());
    return false;
  }
}

bool TovConfigManager::SortNodes(TConfigNodes& NodeList) {
  std::stable_sort(NodeList.begin(), NodeList.end(),
                   [](const TConfigNode& a, const TConfigNode& b) { return a.Name < b.Name; });
  return true;
}

bool TovConfigManager::ProbeChildNode(StringView ParentId) {
  const String where = u" WHERE PARENTID = :PARENTID AND DATATYPE = :DATATYPE";
  String sql;
  switch (FDatabaseType) {
    case ovDBT_MSSQL:
      sql = u"SELECT TOP 1 ID FROM " + CfgTabName + where;
      break;
    case ovDBT_MySQL:
      sql = u"SELECT ID FROM " + CfgTabName + where + u" LIMIT 0,1";
      break;
    case ovDBT_Oracle:
      sql = u"SELECT ID FROM " + CfgTabName + where + u" AND ROWNUM <= 1";
      break;
    case ovDBT_SQLite:
    case ovDBT_PostgreSQL:
      sql = u"SELECT ID FROM " + CfgTabName + where + u" LIMIT 1";
      break;
    default:
      throw Exception(u"unsupported database type");
  }
  std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
  return !QueryRows(sql, {{u"PARENTID", Variant(ParentId)}, {u"DATATYPE", Variant(kTree)}}).empty();
}

bool TovConfigManager::ChildNodesExists(StringView Key) {
  try {
    const TIdType id = GetParentTreeId(Key, true, false);
    const bool exists = !id.empty() && ProbeChildNode(id);
    ClearMessage();
    return exists;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

bool TovConfigManager::ChildNodesExistsFast(StringView ParentId) {
  if (ParentId.empty()) return false;
  try {
    {
      std::lock_guard<std::recursive_mutex> lock(CacheLock);
      const std::vector<std::size_t> slots = SlotsOfId(ParentId);
      // Only a key below the node's own proves a child; one that merely
      // contains it elsewhere does not.
      if (!slots.empty()) {
        const String& key = ConfigCache[slots.front()].Key;
        if (std::any_of(ConfigCache.begin(), ConfigCache.end(), [&](const TConfigCacheRecord& slot) {
              return slot.Active && slot.Key.size() > key.size() && slot.Key.starts_with(key);
            }))
          return true;
      }
    }
    const bool exists = ProbeChildNode(ParentId);
    ClearMessage();
    return exists;
  } catch (const Exception& e) {
    HandleFailure(e);
    return false;
  }
}

bool TovConfigManager::NodeExists(StringView Key, bool CanCreate) {
  return !IsTIdStringEmpty(GetParentTreeId(Key, CanCreate, false));
}

bool TovConfigManager::IsNodeEmpty(StringView Key) {
  ClearMessage();
  try {
    const TIdType id = GetParentTreeId(Key, false, false);
    if (id.empty()) return true;
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    return QueryCount(u"SELECT COUNT(*) AS PROPCOUNT FROM " + CfgTabName +
                          u" WHERE PARENTID = :PARENTID AND NOT(DATATYPE = :TREEDATATYPE)",
                      {{u"PARENTID", Variant(id)}, {u"TREEDATATYPE", Variant(kTree)}}) == 0;
  } catch (const Exception& e) {
    // A failed count is no proof of an empty node.
    HandleFailure(e);
    return false;
  }
}

// --- Subtree reading in bulk ------------------------------------------------------------------

String ov::SubtreeNodesStatement(StringView Table, bool WithChangeColumns, bool WithBinaries) {
  const String table(Table);
  // Every row whose parent lies in the subtree, the root included: its nodes
  // and their values (and the root's own values, dropped by the reader). A
  // join with the ids the recursion found, never "IN (SELECT ...)" beside
  // another condition: PostgreSQL runs that as a subplan probed once per
  // row of the table as soon as its statistics make the ids look too many
  // to hash. UNION drops an id met twice, so a loop in the table ends.
  String sql = u"WITH RECURSIVE sub(ID) AS (SELECT ID FROM " + table + u" WHERE ID = :ROOTID UNION SELECT c.ID FROM " +
               table + u" c JOIN sub s ON c.PARENTID = s.ID WHERE c.DATATYPE = :TREE) SELECT t.ID,t.PARENTID,"
               u"t.DATATYPE,t.KEYNAME,t.KEYVALUE";
  if (WithChangeColumns) sql += u",t.DIMENSION,t.CHANGEUSER,t.CHANGEDATE";
  sql += u" FROM sub JOIN " + table + u" t ON t.PARENTID = sub.ID";
  if (!WithBinaries) sql += u" WHERE NOT(t.DATATYPE = :BINDATATYPE)";
  return sql;
}

bool TovConfigManager::GetSubtreeNodes(StringView RootKey, TConfigSubtreeNodes& Nodes, bool WithBinaries) {
  Nodes.clear();
  ClearMessage();
  const String root = PrepareKey(RootKey);
  try {
    if (root.empty()) throw Exception(u"the root of the tree is no subtree");
    const TIdType rootId = GetParentTreeId(root, true, false);
    if (rootId.empty()) throw Exception(u"node " + Convert2VisKey(root) + u" not found");
    const String sql = ov::SubtreeNodesStatement(CfgTabName, TableStructureType() == TST_V2, WithBinaries);
    // The rows' texts go into a few blocks as they are read, not into
    // strings of their own: a large subtree is tens of thousands of rows.
    TTextBlocks texts;
    std::vector<TRowView> rows;
    {
      String scratch;
      const auto text = [&](const TADORow& r, int index) -> StringView {
        if (index < 0) return {};
        scratch.clear();
        r.AppendString(index, scratch);
        return texts.Add(scratch);
      };
      const TSqlParam params[] = {
          {u"ROOTID", Variant(rootId)}, {u"TREE", Variant(kTree)}, {u"BINDATATYPE", Variant(kBinary)}};
      std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
      ReadRows(sql, params, RowsReader(rows, text, IdOf));
    }
    // Per id, in one entry: the rows of its child nodes and of its values,
    // chained through the rows' indices in the order read, and whether the
    // walk has been there. Keyed by views into the blocks, which outlive it.
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    if (rows.size() >= kNone) throw Exception(u"the subtree has too many rows");
    struct TChain {
      std::uint32_t First = kNone, Last = kNone;
    };
    struct TGroup {
      TChain Nodes, Values;
      bool Visited = false;
    };
    std::vector<std::uint32_t> next(rows.size(), kNone);
    std::unordered_map<StringView, TGroup> groups;
    groups.reserve(rows.size() / 4 + 1);
    std::size_t nodeRows = 0;
    for (std::uint32_t i = 0; i < rows.size(); ++i) {
      const TRowView& row = rows[i];
      const bool node = row.DataType == kTree || ov::ToolboxTrim(row.DataType) == kTree;
      if (node) ++nodeRows;
      TGroup& group = groups[row.ParentId];
      TChain& chain = node ? group.Nodes : group.Values;
      if (chain.Last == kNone) chain.First = i;
      else next[chain.Last] = i;
      chain.Last = i;
    }
    // A chain's rows in name order, equal names in the order read.
    std::vector<const TRowView*> list;
    const auto collect = [&](const TChain& chain) {
      list.clear();
      for (std::uint32_t i = chain.First; i != kNone; i = next[i]) list.push_back(&rows[i]);
      const auto byName = [](const TRowView* a, const TRowView* b) {
        return ov::CompareKeyNames(a->KeyName, b->KeyName) < 0;
      };
      // A node's handful of values needs no sorting buffer.
      if (list.size() > 16) {
        std::stable_sort(list.begin(), list.end(), byName);
        return;
      }
      for (std::size_t i = 1; i < list.size(); ++i)
        for (std::size_t j = i; j > 0 && byName(list[j], list[j - 1]); --j) std::swap(list[j], list[j - 1]);
    };

    // Pre-order, siblings in name order, as the recursive listing walks.
    // A visit names its parent by its index in Nodes (npos: the root).
    constexpr std::size_t kRoot = static_cast<std::size_t>(-1);
    struct Visit {
      const TRowView* Row;
      std::size_t Parent;
    };
    std::vector<Visit> pending;
    const auto pushChildren = [&](const TGroup& group, std::size_t parentIndex) {
      collect(group.Nodes);
      for (auto child = list.rbegin(); child != list.rend(); ++child) pending.push_back({*child, parentIndex});
    };
    Nodes.reserve(nodeRows);
    TGroup& top = groups[rootId];
    top.Visited = true;
    pushChildren(top, kRoot);
    while (!pending.empty()) {
      const Visit visit = pending.back();
      pending.pop_back();
      const TRowView& row = *visit.Row;
      if (IsTIdStringEmpty(row.Id)) continue;
      TGroup& group = groups[row.Id];
      if (group.Visited) continue;
      group.Visited = true;
      const std::size_t index = Nodes.size();
      TConfigSubtreeNode& entry = Nodes.emplace_back();
      entry.Node.Id = row.Id;
      entry.Node.Name = EncodeKeyPart(row.KeyName);
      const String& parentKey = visit.Parent == kRoot ? root : Nodes[visit.Parent].Node.Key;
      entry.Node.Key.reserve(parentKey.size() + entry.Node.Name.size() + 1);
      entry.Node.Key.append(parentKey).append(entry.Node.Name).push_back(u'/');
      entry.Node.RelKey = Convert2NamedRelKey(StringView(entry.Node.Key).substr(root.size()));
      entry.HasChildNodes = group.Nodes.First != kNone;
      if (group.Values.First != kNone) {
        collect(group.Values);
        const String path = Convert2VisKey(entry.Node.Key);
        entry.Properties.resize(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) FillProperty(entry.Properties[i], *list[i], path, true, false);
      }
      pushChildren(group, index);
    }
    return true;
  } catch (const Exception& e) {
    Nodes.clear();
    // The connection check runs once, here or in the operation that raised.
    if (dynamic_cast<const EHandledFailure*>(&e) == nullptr) CheckAfterFailure(e.Message());
    else SetMessage(e.Message());
    SetMessage(u"getsubtree operation failed (" + Message() + u")");
    RaiseException(Message());
    return false;
  }
}
