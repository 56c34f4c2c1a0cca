// The daemon's model on each engine: a full reload of 10,002 users with their
// roles, 25 roles and 1,006 permission objects (the table analysed) beside the
// one raw query that fetches the same rows; and session work with 1,000,
// 10,000 and 100,000 active sessions (spread over the objects): a
// register-release cycle beside the raw update of the same ten value rows, a
// cycle on one object that holds 10 or 10,000 sessions, and a heartbeat; and
// the restore of 10,000 to 40,000 sessions of one object.
// SQLite works on a temporary file; PostgreSQL needs OV_TEST_PG (a database
// of its own is made there) and is skipped without it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bench/ovBenchDatabase.h"
#include "base/system/ovToolsEvo2.h"
#include "base/text/ovStrings.h"
#include "config/ovConfigManager.h"
#include "platform/ovConfigurationSchema.h"
#include "platform/ovDatabase.h"
#include "runtime/ovConsoleTools.h"
#include "service/ovDaemonState.h"
#include "service/ovIdentity.h"
#include "service/ovLDAPManager.h"
#include "service/ovSessionManager.h"
#include "service/ovSessionWriter.h"

namespace {

namespace fs = std::filesystem;
using namespace ov::platform;

constexpr int kUsers = 10002, kObjects = 1006, kRoles = 25;

using ov::bench::Id;
std::string Number(int n, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, n);
  return text;
}

// The identity tree written directly, in one transaction.
void Fill(DbConnection& c) {
  ApplyConfigurationSchema(c);
  DbTransaction tx(c, DbTransactionMode::Write);
  const auto insert = [&](const std::string& id, const std::string& parent, const std::string& name,
                          const std::string& type, const std::string& value) {
    ov::bench::InsertConfigRow(c, id, parent, name, type, value);
  };
  insert(Id("ORVEN", 0), "", "orven", "TREE", "");
  insert(Id("PERM", 0), Id("ORVEN", 0), "Permissions", "TREE", "");
  for (const char* root : {"Objects", "Roles", "Users"}) insert(Id(root, 0), Id("PERM", 0), root, "TREE", "");
  for (int r = 0; r < kRoles; ++r) {
    insert(Id("ROLE", r), Id("Roles", 0), std::string("R") + Number(r, 2), "TREE", "");
    insert(Id("ROLELOCK", r), Id("ROLE", r), "Locked", "BOOLEAN", "False");
    insert(Id("ROLEDELAY", r), Id("ROLE", r), "LoginDelay", "INT", std::to_string(r * 10));
  }
  for (int o = 0; o < kObjects; ++o) {
    insert(Id("OBJ", o), Id("Objects", 0), std::string("O") + Number(o, 4), "TREE", "");
    insert(Id("OBJROLES", o), Id("OBJ", o), "Roles", "UCS4STR", std::string("/R") + Number(o % kRoles, 2) + ",/R00");
  }
  for (int u = 0; u < kUsers; ++u) {
    const std::string id = Id("USER", u), name = std::string("user") + std::to_string(u);
    insert(id, Id("Users", 0), name, "TREE", "");
    insert(Id("ULOCK", u), id, "Locked", "BOOLEAN", "False");
    insert(Id("UROLES", u), id, "Roles", "UCS4STR", std::string("/R") + Number(u % kRoles, 2) + std::string(",/R") + Number((u + 7) % kRoles, 2));
    insert(Id("UMAIL", u), id, "eMail", "UCS4STR", name + "@example.org");
    insert(Id("UPWD", u), id, "Password", "UCS4STR", "D41D8CD98F00B204E9800998ECF8427E");
    insert(Id("USALT", u), id, "Salt", "UCS4STR", std::string("salt") + std::to_string(u));
  }
  tx.Commit();
  // With statistics, as autovacuum leaves a table soon after a load.
  c.Exec("ANALYZE ov_configuration");
}

struct Setup {
  std::string Skip;
  DbSettings Settings;
  std::unique_ptr<DbConnection> Raw;
  std::unique_ptr<TovConfigManager> Manager;
  TovConsoleTools Console;
  TovLDAPManager Directory;
  std::unique_ptr<TovDaemonState> State;
  std::function<void()> CleanUp;
  int Sessions = -1;  // active sessions in State
  int SessionObjects = 0;
  std::vector<String> Tokens;

  ~Setup() {
    State.reset();
    Manager.reset();
    Raw.reset();
    if (CleanUp) CleanUp();
  }
  void Open(const std::string& connectionString) {
    Fill(*DbConnection::Open(Settings));
    Raw = DbConnection::Open(Settings);
    Manager = std::make_unique<TovConfigManager>(false, ov::Utf8ToString(connectionString), u"ov_configuration");
    Manager->RaiseExceptions = true;
    State = std::make_unique<TovDaemonState>();
    State->ConfigManager = Manager.get();
    State->ConsoleTools = &Console;
    State->LDAPManager = &Directory;
    if (!LoadPermissionObjects(*State) || !LoadRoles(*State) || !LoadUsers(*State)) Skip = "the first load failed";
  }
  // Exactly Count active sessions in memory, spread evenly over the first
  // Objects objects, made as registrations make them (the writer's copy of
  // the lines included); the tree is written at the next change of each.
  void Sessions_(int Count, int Objects = kObjects) {
    if (Sessions == Count && SessionObjects == Objects) return;
    if (!State->SessionWriter().Flush().Committed) std::abort();
    TovWriteLock lock(State->Model.DataLock);
    Tokens.clear();
    auto& objects = State->Model.PermissionObjects;
    std::vector<ov::TovLineChanges> lines(objects.size());
    for (auto& object : objects)
      if (object.Active) ClearSessionSlots(*State, object, object.Key);
    for (int i = 0; i < Count; ++i) {
      const int index = i % Objects;
      TovSession s;
      s.Active = true;
      s.User = ov::Utf8ToString("user" + std::to_string(i % kUsers));
      s.Host = ov::Utf8ToString("10.0." + std::to_string(i / 250) + std::string(".") + std::to_string(i % 250));
      s.Token = ov::NewSessionToken(State->SessionOwner);
      s.Hash = SessionHashOf(s.User, s.Host, s.Token);
      s.Date = 46000;
      Tokens.push_back(s.Token);
      const int slot = GetFreeSession(*State, index);
      SetSessionSlot(*State, objects[static_cast<std::size_t>(index)], static_cast<std::size_t>(slot), std::move(s),
                     lines[static_cast<std::size_t>(index)]);
    }
    for (std::size_t o = 0; o < objects.size(); ++o)
      if (!lines[o].Empty()) State->SessionWriter().Track(objects[o].Key, std::move(lines[o]));
    Sessions = Count;
    SessionObjects = Objects;
  }
};

std::unique_ptr<Setup> MakeSqlite() {
  auto s = std::make_unique<Setup>();
  std::string pattern = (fs::temp_directory_path() / "ovsvcbench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::string folder = pattern;
  const std::string cs = "Provider=SQLite;Data Source=" + folder + "/config.db";
  s->Settings = ov::bench::NewSqlite(cs);
  s->CleanUp = [folder] { fs::remove_all(folder); };
  s->Open(cs);
  return s;
}

std::unique_ptr<Setup> MakePostgres(const std::string& Suffix = "") {
  auto s = std::make_unique<Setup>();
  DbSettings admin;
  if (!ov::bench::ReadPgAdmin(admin, s->Skip)) return s;
  admin.Database = "postgres";
  const std::string database = std::string("ovsvcbench_") + std::to_string(getpid()) + Suffix;
  s->CleanUp = ov::bench::CreatePgDatabase(admin, database);
  s->Settings = admin;
  s->Settings.Database = database;
  s->Open(ov::bench::PgConnectionString(admin, database));
  return s;
}

Setup& Sqlite() {
  static const std::unique_ptr<Setup> s = MakeSqlite();
  return *s;
}
Setup& Postgres() {
  static const std::unique_ptr<Setup> s = MakePostgres();
  return *s;
}
// The same with the session writer on one lane, as it was before the lanes.
Setup& PostgresOneLane() {
  static const std::unique_ptr<Setup> s = [] {
    auto setup = MakePostgres("_onelane");
    if (setup->State) setup->State->SessionWriter().UseOneLane();
    return setup;
  }();
  return *s;
}

bool Usable(benchmark::State& state, Setup& s) { return ov::bench::Usable(state, s.Skip); }

// --- Full reload --------------------------------------------------------------------------

void Reload_Ours(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!Usable(state, s)) return;
  s.Sessions_(0);
  for (auto _ : state) {
    if (!LoadPermissionObjects(*s.State) || !LoadRoles(*s.State) || !LoadUsers(*s.State))
      state.SkipWithError("a load failed");
  }
  if (s.State->Model.UserTable().size() != kUsers) state.SkipWithError("not every user was loaded");
}

// The rows of the three subtrees, fetched raw with the same statement.
void Reload_Raw(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!Usable(state, s)) return;
  const std::string sql = ov::StringToUtf8(ov::SubtreeNodesStatement(u"ov_configuration", true, true));
  for (auto _ : state) {
    std::size_t rows = 0;
    for (const char* root : {"Objects", "Roles", "Users"}) {
      const DbParam p[] = {{"ROOTID", Id(root, 0)}, {"TREE", "TREE"}, {"BINDATATYPE", "BINARY"}};
      rows += s.Raw->Query(sql, p).Rows.size();
    }
    benchmark::DoNotOptimize(rows);
  }
}

// --- Sessions -----------------------------------------------------------------------------

// One registration of user0 from Host on Object and its release.
void RegisterAndRelease(benchmark::State& state, Setup& s, const String& Object, const String& Host) {
  String token, message;
  if (!RegisterSession(*s.State, Object, u"user0", Host, Host, token, message) ||
      !ReleaseSession(*s.State, Object, u"user0", token, message))
    state.SkipWithError(ov::StringToUtf8(message).c_str());
}

void Cycle_Ours(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!Usable(state, s)) return;
  s.Sessions_(static_cast<int>(state.range(0)));
  int i = 0;
  for (auto _ : state) RegisterAndRelease(state, s, ov::Utf8ToString("/O" + Number(i++ % kObjects, 4)), u"bench");
}

// Register-release cycles of many threads at once, each on objects of its
// own: the writer groups the changes that meet; the counter "per_tx" tells
// how many a transaction carried.
void CycleConcurrent_Ours(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (state.thread_index() == 0) {
    if (Usable(state, s)) s.Sessions_(1000);
  }
  if (!s.Skip.empty()) return;
  const auto before = s.State->SessionWriter().Stats();
  int i = state.thread_index();
  // A host per thread: the same user from the same host would take over another thread's slot.
  const String host = u"bench" + ov::IntToStr(state.thread_index());
  for (auto _ : state) {
    RegisterAndRelease(state, s, ov::Utf8ToString("/O" + Number(i % kObjects, 4)), host);
    i += state.threads();
  }
  state.SetItemsProcessed(state.iterations() * 2);
  if (state.thread_index() == 0) {
    const auto after = s.State->SessionWriter().Stats();
    state.counters["per_tx"] = static_cast<double>(after.Changes - before.Changes) /
                               static_cast<double>(std::max<std::uint64_t>(1, after.Transactions - before.Transactions));
  }
}

// One client's cycle on one object that holds range(0) sessions (the other
// objects hold none): each write carries all of them.
void CycleOneObject_Ours(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!Usable(state, s)) return;
  s.Sessions_(static_cast<int>(state.range(0)), 1);
  for (auto _ : state) RegisterAndRelease(state, s, u"/O0000", u"bench");
}

// Cycles of many threads at once on one object that holds range(0)
// sessions: the writer writes the object once per group, so the rate of a
// crowded object is the group's size over the time one write of it takes.
void CycleOneObjectConcurrent_Ours(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (state.thread_index() == 0) {
    if (Usable(state, s)) s.Sessions_(static_cast<int>(state.range(0)), 1);
  }
  if (!s.Skip.empty()) return;
  const auto before = s.State->SessionWriter().Stats();
  const String host = u"bench" + ov::IntToStr(state.thread_index());
  for (auto _ : state) RegisterAndRelease(state, s, u"/O0000", host);
  state.SetItemsProcessed(state.iterations() * 2);
  if (state.thread_index() == 0) {
    const auto after = s.State->SessionWriter().Stats();
    state.counters["per_tx"] = static_cast<double>(after.Changes - before.Changes) /
                               static_cast<double>(std::max<std::uint64_t>(1, after.Transactions - before.Transactions));
  }
}

// The engine's part of that cycle: the five value rows of one object, with
// texts of range(0) lines of the sizes ours has, updated by id in a
// transaction, twice.
void CycleOneObject_Raw(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!Usable(state, s)) return;
  const int lines = static_cast<int>(state.range(0));
  // The lines as ours: users, hosts and dates like the sessions', tokens
  // and hashes random (they decide how well the engine compresses).
  const char* const names[] = {"SessionUser", "SessionHost", "SessionDate", "SessionToken", "SessionHash"};
  const auto line = [](int Value, int Line) -> std::string {
    switch (Value) {
      case 0: return "user" + std::to_string(Line % kUsers);
      case 1: return "10.0." + std::to_string(Line / 250) + "." + std::to_string(Line % 250);
      case 2: return "2025-12-09 00:00:00";
      default: return ov::StringToUtf8(TovStrings::CreateId());
    }
  };
  std::vector<std::string> texts;
  for (int v = 0; v < 5; ++v) {
    std::string text;
    for (int l = 0; l < lines; ++l) {
      if (l > 0) text += "\r\n";
      text += line(v, l);
    }
    texts.push_back(text);
    const DbParam p[] = {{"I", Id(names[v], 0)}, {"P", Id("OBJ", 0)}, {"N", names[v]}};
    s.Raw->Exec("INSERT INTO ov_configuration (ID, PARENTID, KEYNAME, DATATYPE, KEYVALUE) VALUES (:I, :P, :N, "
                "'UCS4STR', '') ON CONFLICT DO NOTHING",
                p);
  }
  for (auto _ : state) {
    for (int write = 0; write < 2; ++write) {
      DbTransaction tx(*s.Raw, DbTransactionMode::Write);
      for (std::size_t v = 0; v < texts.size(); ++v) {
        // A line more or less, as a registration and a release make it.
        const std::string_view text(texts[v].data(), texts[v].size() - static_cast<std::size_t>(write));
        const DbParam p[] = {{"I", Id(names[v], 0)}, {"V", text}};
        s.Raw->Exec("UPDATE ov_configuration SET KEYVALUE = :V WHERE ID = :I", p);
      }
      tx.Commit();
    }
  }
}

// The same ten value rows (five per write, two writes) updated by raw statements.
void Cycle_RawUpsert(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!Usable(state, s)) return;
  s.Sessions_(static_cast<int>(state.range(0)));
  // Texts of the size an object's values have at this count.
  const int lines = std::max<int>(1, static_cast<int>(state.range(0)) / kObjects);
  std::string text;
  for (int l = 0; l < lines; ++l) {
    if (l > 0) text += "\r\n";
    text += Id("TOKEN", l);
  }
  for (int o = 0; o < kObjects; ++o)
    for (const char* name : {"SessionUser", "SessionHost", "SessionDate", "SessionToken", "SessionHash"}) {
      const DbParam p[] = {{"I", Id(name, o)}, {"P", Id("OBJ", o)}, {"N", name}};
      s.Raw->Exec("INSERT INTO ov_configuration (ID, PARENTID, KEYNAME, DATATYPE, KEYVALUE) VALUES (:I, :P, :N, "
                  "'UCS4STR', '') ON CONFLICT DO NOTHING",
                  p);
    }
  int i = 0;
  for (auto _ : state) {
    const int o = i++ % kObjects;
    for (int write = 0; write < 2; ++write) {
      DbTransaction tx(*s.Raw, DbTransactionMode::Write);
      for (const char* name : {"SessionUser", "SessionHost", "SessionDate", "SessionToken", "SessionHash"}) {
        const DbParam p[] = {{"I", Id(name, o)}, {"V", text + std::to_string(i)}};
        s.Raw->Exec("UPDATE ov_configuration SET KEYVALUE = :V WHERE ID = :I", p);
      }
      tx.Commit();
    }
  }
}

void Heartbeat_Ours(benchmark::State& state, Setup& (*engine)()) {
  Setup& s = engine();
  if (!Usable(state, s)) return;
  s.Sessions_(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  String message;
  for (auto _ : state) {
    if (!UpdateSession(*s.State, s.Tokens[(i += 7919) % s.Tokens.size()], message))
      state.SkipWithError("heartbeat missed");
  }
}

// The restore of range(0) persisted sessions of one object, as a load
// makes it: the five values read, checked and put into slots, beside the
// part no restore can skip (the lines split and each one's hash computed).
// Linear: twice the sessions take twice the time.
TProperties StoredValues(int Lines, std::uint16_t Owner) {
  std::array<String, 5> texts;
  for (int l = 0; l < Lines; ++l) {
    TovSession s;
    s.User = ov::Utf8ToString("user" + std::to_string(l % kUsers));
    s.Host = ov::Utf8ToString("host-" + std::to_string(l));
    s.Token = ov::NewSessionToken(Owner);
    s.Hash = SessionHashOf(s.User, s.Host, s.Token);
    s.Date = 46000;
    const ov::TovSessionLine line(s);
    for (std::size_t v = 0; v < texts.size(); ++v) texts[v] += (l > 0 ? u"\r\n" : u"") + String(line.Piece(v));
  }
  TProperties values(texts.size());
  for (std::size_t v = 0; v < texts.size(); ++v) {
    values[v].Name = String(ov::kSessionValues[v]);
    values[v].SORTL = UpperCaseStr(values[v].Name);
    values[v].Value = Variant(std::move(texts[v]));
  }
  return values;
}

void Restore_Ours(benchmark::State& state) {
  Setup& s = Sqlite();
  if (!Usable(state, s)) return;
  s.Sessions_(0);
  const TProperties values = StoredValues(static_cast<int>(state.range(0)), s.State->SessionOwner);
  for (auto _ : state) {
    TovWriteLock lock(s.State->Model.DataLock);
    const int index = s.State->Model.FindPermissionObjectLocked(u"/O0000");
    TovPermissionObject& object = s.State->Model.PermissionObjects[static_cast<std::size_t>(index)];
    ClearSessionSlots(*s.State, object, object.Key);
    RestoreSessions(*s.State, index, values, s.State->NextSessionStamp());
    if (CountActiveSessions(*s.State, index) != state.range(0)) state.SkipWithError("not every session came back");
  }
  s.Sessions = -1;
}

void Restore_Raw(benchmark::State& state) {
  const TProperties values = StoredValues(static_cast<int>(state.range(0)), 0);
  for (auto _ : state) {
    std::array<std::vector<String>, 5> lines;
    for (std::size_t v = 0; v < lines.size(); ++v) lines[v] = ov::SplitLines(values[v].Value.AsString());
    std::size_t matching = 0;
    for (std::size_t n = 0; n < lines[0].size(); ++n)
      matching += SessionHashOf(lines[ov::kUserValue][n], lines[ov::kHostValue][n], lines[ov::kTokenValue][n]) ==
                  lines[ov::kHashValue][n];
    benchmark::DoNotOptimize(matching);
  }
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(1000)->Arg(10000)->Arg(100000); }
void RestoreSizes(benchmark::internal::Benchmark* b) { b->Arg(10000)->Arg(20000)->Arg(40000); }

BENCHMARK_CAPTURE(Reload_Ours, SQLite, Sqlite)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Reload_Raw, SQLite, Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reload_Ours, PostgreSQL, Postgres)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK_CAPTURE(Reload_Raw, PostgreSQL, Postgres)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Cycle_Ours, SQLite, Sqlite)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Cycle_RawUpsert, SQLite, Sqlite)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Cycle_Ours, PostgreSQL, Postgres)->Apply(Sizes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Cycle_RawUpsert, PostgreSQL, Postgres)->Apply(Sizes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(CycleConcurrent_Ours, SQLite, Sqlite)->Threads(1)->Threads(32)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CycleConcurrent_Ours, PostgreSQL, Postgres)
    ->Threads(1)
    ->Threads(32)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CycleConcurrent_Ours, PostgreSQLOneLane, PostgresOneLane)
    ->Threads(1)
    ->Threads(32)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CycleOneObject_Ours, SQLite, Sqlite)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CycleOneObject_Ours, PostgreSQL, Postgres)
    ->Arg(10)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(CycleOneObjectConcurrent_Ours, SQLite, Sqlite)
    ->Arg(10)
    ->Arg(10000)
    ->Threads(32)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CycleOneObject_Raw, SQLite, Sqlite)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CycleOneObject_Raw, PostgreSQL, Postgres)
    ->Arg(10)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Heartbeat_Ours, SQLite, Sqlite)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(Restore_Ours)->Apply(RestoreSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(Restore_Raw)->Apply(RestoreSizes)->Unit(benchmark::kMillisecond);

}  // namespace
