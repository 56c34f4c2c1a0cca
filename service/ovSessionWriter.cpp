#include "service/ovSessionWriter.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "config/ovConfigManager.h"
#include "platform/ovFutex.h"
#include "service/ovDaemonState.h"
#include "service/ovSessionManager.h"

class TovSessionWriter::TGroup {
 public:
  struct TChange {
    String Key;
    std::vector<TovSlotUndo> Undo;
  };
  std::vector<TChange> Changes;  // in the order noted, so in stamp order
  // Each object's persisted form as its last note in the group left it.
  std::unordered_map<String, TConfigNodeValues> Objects;
  // Objects of failed groups written again with this one, from memory.
  std::vector<String> Rewritten;
  // Result is written once, before Done becomes 1; waiters wait on Done
  // alone, so that the end of a group does not send them all to the
  // writer's mutex.
  TovCommitResult Result;
  std::atomic<int> Done{0};
  // The writer wakes one waiter, which wakes the others (Relayed tells that
  // one of them does): waking a dozen threads one by one on the writer's
  // thread held up the next group.
  std::atomic<bool> Relayed{false};
  // Called once Done is 1, by the thread that ended the group; guarded by
  // the writer's mutex until then.
  std::vector<std::function<void(const TovCommitResult&)>> Completions;
};

TovSlotUndo TovSlotUndo::Keep(TovSession& Slot, std::size_t Index, std::uint64_t Stamp) {
  TovSlotUndo undo{Index, Stamp, Slot};
  Slot.Generation = Stamp;
  return undo;
}

TovSessionWriter::TovSessionWriter(TovDaemonState& State) : FState(State), FThread([this] { Run(); }) {}

TovSessionWriter::~TovSessionWriter() {
  {
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  FThreadWake.notify_one();
  FThread.join();
}

void TovSessionWriter::Run() {
  std::unique_lock lock(FMutex);
  for (;;) {
    FThreadWake.wait(lock, [this] { return FHandOff || FStop; });
    // A group handed over is written even when the writer is asked to end.
    if (!FHandOff) return;
    FHandOff = false;
    lock.unlock();
    WriteOpenGroup();
    lock.lock();
  }
}

TovSessionWriter::TTicket TovSessionWriter::Note(StringView Key, std::vector<TovSlotUndo> Undo,
                                                 TConfigNodeValues Persisted) {
  std::lock_guard lock(FMutex);
  if (!FOpen) FOpen = std::make_shared<TGroup>();
  String key(Key);
  FTouched[key] = FState.NextSessionStamp();
  FOpen->Objects.insert_or_assign(key, std::move(Persisted));
  FOpen->Changes.push_back({std::move(key), std::move(Undo)});
  ++FStats.Changes;
  return FOpen;
}

TovCommitResult TovSessionWriter::Wait(const TTicket& Ticket) {
  if (!Ticket) return {};
  bool lead = false;
  {
    std::lock_guard lock(FMutex);
    // No transaction under way: this command writes the open group, its own
    // change among them, without waking anyone. Otherwise the group is
    // written by whoever writes now, or next by the writer's thread.
    lead = Lead(Ticket);
  }
  if (lead) WriteOpenGroup();
  if (ov::platform::WaitWhileZero(Ticket->Done) && !Ticket->Relayed.exchange(true, std::memory_order_relaxed))
    ov::platform::WakeWaiters(Ticket->Done, INT_MAX);
  return Ticket->Result;
}

bool TovSessionWriter::Lead(const TTicket& Ticket) {
  const bool lead = !FWriting && Ticket == FOpen;
  if (lead) FWriting = true;
  return lead;
}

void TovSessionWriter::Then(const TTicket& Ticket, std::function<void(const TovCommitResult&)> Done) {
  bool queued = false, lead = false;
  {
    std::lock_guard lock(FMutex);
    if (Ticket && Ticket->Done.load(std::memory_order_acquire) == 0) {
      Ticket->Completions.push_back(std::move(Done));
      queued = true;
      lead = Lead(Ticket);
    }
  }
  if (lead) WriteOpenGroup();
  if (!queued) Done(Ticket ? Ticket->Result : TovCommitResult{});
}

TovCommitResult TovSessionWriter::Flush() {
  TTicket ticket;
  {
    std::lock_guard lock(FMutex);
    if (FOpen || !FRewrite.empty()) {
      if (!FOpen) FOpen = std::make_shared<TGroup>();
      ticket = FOpen;
    } else {
      ticket = FInFlight;
    }
  }
  return Wait(ticket);
}

std::shared_ptr<TovSessionWriter::TGroup> TovSessionWriter::CloseOpenGroup(std::vector<TConfigNodeValues>& Nodes) {
  std::lock_guard lock(FMutex);
  std::shared_ptr<TGroup> group = std::exchange(FOpen, nullptr);
  if (!group) group = std::make_shared<TGroup>();
  for (const String& key : FRewrite)
    if (!group->Objects.contains(key)) group->Rewritten.push_back(key);
  FRewrite.clear();
  FInFlight = group;
  Nodes.reserve(group->Objects.size() + group->Rewritten.size());
  for (auto& [key, node] : group->Objects) Nodes.push_back(std::move(node));
  return group;
}

void TovSessionWriter::WriteOpenGroup() {
  std::shared_ptr<TGroup> group;
  std::vector<TConfigNodeValues> nodes;
  TovCommitResult result;
  try {
    bool rewrite = false;
    {
      std::lock_guard lock(FMutex);
      rewrite = !FRewrite.empty();
    }
    // Objects left of a failed group are copied from memory, the group closed
    // under the read lock, which keeps out every change: the copy holds
    // exactly the changes up to this group. Otherwise no data lock is needed:
    // every note brought its object's persisted form.
    if (rewrite) {
      TovReadLock data(FState.Model.DataLock);
      group = CloseOpenGroup(nodes);
      for (const String& key : group->Rewritten) {
        const int index = FState.Model.FindPermissionObjectLocked(key);
        // A deactivated object's sessions are no longer written.
        if (index >= 0) nodes.push_back(BuildPersistedSessions(FState, index));
      }
    } else {
      group = CloseOpenGroup(nodes);
    }
  } catch (const std::exception& e) {
    result = {false, ov::ExceptionText(e)};
  }
  if (result.Committed && !nodes.empty()) {
    {
      std::lock_guard lock(FMutex);
      ++FStats.Started;
    }
    try {
      TovConfigManager* repository = Repository();
      if (!repository) result = {false, u"no configuration manager"};
      else if (!repository->SetNodesValues(nodes)) result = {false, repository->Message()};
    } catch (const std::exception& e) {
      result = {false, ov::ExceptionText(e)};
    }
  }
  if (!result.Committed && group) {
    try {
      Undo(*group);
    } catch (const std::exception& e) {
      FState.Log(ovLog_Error, u"session changes could not be undone (" + ov::ExceptionText(e) + u")");
    }
  }
  std::vector<std::function<void(const TovCommitResult&)>> completions;
  {
    std::lock_guard lock(FMutex);
    EndGroup(group, result, !nodes.empty());
    if (group) completions = std::move(group->Completions);
  }
  // After the mutex: a command noting its change must not wait for the wake.
  if (group) ov::platform::WakeWaiters(group->Done, 1);
  for (const auto& done : completions) {
    try {
      done(result);
    } catch (...) {
      // Out of memory building one answer: the others still go out.
    }
  }
}

void TovSessionWriter::EndGroup(const std::shared_ptr<TGroup>& Group, const TovCommitResult& Result, bool Wrote) {
  if (Wrote) ++FStats.Transactions;
  if (Group) {
    const auto ended = [&](const String& Key) {
      // Whatever a load read before now may be older than the tree.
      FTouched[Key] = FState.NextSessionStamp();
      // A failure may hide a commit: the next group writes memory's state.
      if (!Result.Committed) FRewrite.insert(Key);
    };
    for (const auto& [key, node] : Group->Objects) ended(key);
    for (const String& key : Group->Rewritten) ended(key);
    Group->Result = Result;
    Group->Done.store(1, std::memory_order_release);
  }
  if (!Result.Committed) ++FStats.Failed;
  FInFlight.reset();
  if (FOpen) {
    // The group that gathered meanwhile goes to the writer's thread, which
    // goes on while groups keep coming: no waiting command has to be woken
    // first to write it.
    FHandOff = true;
    FThreadWake.notify_one();
  } else {
    FWriting = false;
  }
}

void TovSessionWriter::Undo(const TGroup& Group) {
  TovIdentityModel& model = FState.Model;
  TovWriteLock lock(model.DataLock);
  for (auto change = Group.Changes.rbegin(); change != Group.Changes.rend(); ++change) {
    const int index = model.FindPermissionObjectLocked(change->Key);
    if (index < 0) continue;
    TovSessions& sessions = model.PermissionObjects[static_cast<std::size_t>(index)].Sessions;
    for (auto undo = change->Undo.rbegin(); undo != change->Undo.rend(); ++undo) {
      if (undo->Slot >= sessions.size()) continue;
      TovSession& slot = sessions[undo->Slot];
      // A later change has built on this one; its own answer covers both.
      if (slot.Generation != undo->Stamp) continue;
      const bool sameSession = slot.Active && undo->Before.Active && slot.Token == undo->Before.Token;
      if (slot.Active && !sameSession) model.UnindexToken(slot.Token, change->Key, undo->Slot);
      const std::uint32_t ticks = slot.Ticks.Load();
      slot = undo->Before;
      // A heartbeat since the change still counts.
      if (sameSession) slot.Ticks.Store(ticks);
      if (slot.Active) model.IndexToken(slot.Token, change->Key, undo->Slot);
    }
  }
}

bool TovSessionWriter::MayRestore(StringView Key, std::uint64_t ReadStamp) const {
  const String key(Key);
  std::lock_guard lock(FMutex);
  const auto holds = [&](const std::shared_ptr<TGroup>& Group) {
    return Group && (Group->Objects.contains(key) ||
                     std::find(Group->Rewritten.begin(), Group->Rewritten.end(), key) != Group->Rewritten.end());
  };
  if (holds(FOpen) || holds(FInFlight) || FRewrite.contains(key)) return false;
  const auto touched = FTouched.find(key);
  return touched == FTouched.end() || touched->second <= ReadStamp;
}

TovConfigManager* TovSessionWriter::Repository() {
  if (TovConfigManager* opened = FOpened.load()) return opened;
  std::lock_guard lock(FRepositoryMutex);
  if (!FRepository) {
    const TovConfigManager* main = FState.ConfigManager;
    if (!main) return nullptr;
    FRepository = std::make_unique<TovConfigManager>(false, main->ConnectionString(), main->CfgTabName);
    FRepository->CacheEnabled = main->CacheEnabled.load();
    FOpened = FRepository.get();
  }
  return FRepository.get();
}

TovSessionWriter::TStats TovSessionWriter::Stats() const {
  std::lock_guard lock(FMutex);
  return FStats;
}
