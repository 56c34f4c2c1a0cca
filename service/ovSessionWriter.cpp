#include "service/ovSessionWriter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "config/ovConfigManager.h"
#include "platform/ovDatabase.h"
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
  // The objects noted in the group.
  std::unordered_set<String> Objects;
  // Objects of failed groups written again with this one.
  std::vector<String> Rewritten;
  // Result is written once, before Done becomes 1; waiters wait on Done
  // alone, so that the end of a group does not send them all to the
  // writer's mutex.
  TovCommitResult Result;
  std::atomic<int> Done{0};
  // Set with Done; outlives the group in the slots it holds (TovHeldSlot).
  std::shared_ptr<std::atomic<bool>> Ended = std::make_shared<std::atomic<bool>>(false);
  // The writer wakes one waiter, which wakes the others (Relayed tells that
  // one of them does): waking a dozen threads one by one on the writer's
  // thread held up the next group.
  std::atomic<bool> Relayed{false};
  // Called once Done is 1, by the thread that ended the group; guarded by
  // the writer's mutex until then.
  std::vector<std::function<void(const TovCommitResult&)>> Completions;
  TLane* Lane = nullptr;
};

// One lane: its groups, its transaction at a time, its thread and its
// repository. Its operations are those of the writer for the objects of
// the lane.
class TovSessionWriter::TLane {
 public:
  explicit TLane(TovDaemonState& State) : FState(State), FThread([this] { Run(); }) {}
  ~TLane();
  TLane(const TLane&) = delete;
  TLane& operator=(const TLane&) = delete;

  TTicket Note(StringView Key, std::vector<TovSlotUndo> Undo, ov::TovLineChanges Lines)
      OV_REQUIRES(FState.Model.DataLock);
  void Track(StringView Key, ov::TovLineChanges Lines) OV_REQUIRES(FState.Model.DataLock);
  TovCommitResult Wait(const TTicket& Ticket) OV_EXCLUDES(FState.Model.DataLock);
  // Whether Ticket's group has ended; when not, after queueing Done when
  // given, whether this thread is to write the next open group (Leads: no
  // transaction is under way and Ticket is an open group).
  bool Join(const TTicket& Ticket, bool& Leads, std::function<void(const TovCommitResult&)>* Done);
  // Hands Ticket's group to the lane's thread when no transaction is under
  // way and Ticket is an open group.
  void HandOver(const TTicket& Ticket);
  // Appends the groups that hold what is noted or left to write again,
  // else the one in flight; nothing when there is neither.
  void Pending(std::vector<TTicket>& Tickets);
  bool MayRestore(const String& Key, std::uint64_t ReadStamp) const OV_REQUIRES(FState.Model.DataLock);
  TovConfigManager* Repository();
  TovConfigManager* OpenedRepository() const { return FOpened.load(); }
  TStats Stats() const;

  // Closes the open group, writes it and ends it; hands the next one to the
  // thread when one has gathered. REQUIRES: FWriting set by the caller, no
  // lock held.
  void WriteOpenGroup() OV_EXCLUDES(FState.Model.DataLock);

 private:
  // The writer's copy of one object's persisted lines. Touched by the
  // thread writing the lane's group (FWriting makes that one at a time), and
  // under FMutex while FWriting is false.
  struct TObjectLines {
    std::vector<std::optional<ov::TovSessionLine>> Slots;  // by slot
    // The tokens of the lines that do not name this daemon's owner number
    // (restored sessions of no owner), counted.
    ov::TovTextMap<std::size_t> Others;
    // Such tokens of lines freed or discarded since the object was last
    // written; a token that names this daemon needs no note.
    std::unordered_set<String, ov::TovTextHash, ov::TovTextEqual> Dropped;
    // The size of each of the five texts of the lines, line breaks included.
    std::array<std::size_t, 5> Sizes{};
    // What the last write of the object left in the tree: the node's version
    // (TovConfigManager::MergeNodesValues) and the lines of others it kept.
    // While the node is at that version, nobody else wrote since: its values
    // need no reading. A text such as the tokens would be no proof: a session
    // registered again with its token changes its other values only.
    std::optional<String> Written;
    ov::TovSessionTexts Kept;
  };
  using TPendingLines = std::vector<std::pair<String, ov::TovLineChanges>>;
  // The open groups: of the objects whose last write was small, and of those
  // whose last write was large (kLargeWrite units of texts or more).
  enum TKind : std::size_t { kSmall, kLarge };
  static constexpr std::size_t kLargeWrite = 256 * 1024;

  // Takes an open group (a new one when none is open) as the one in flight,
  // with the objects of failed groups to write again, and the line changes
  // made up to now; which one, NextKind tells. Takes FMutex.
  std::shared_ptr<TGroup> CloseOpenGroup(TPendingLines& Lines);
  // Applies line changes to FLines, in order.
  void ApplyLines(TPendingLines& Lines);
  // Whether Token names this daemon's owner number.
  bool Owns(StringView Token) const {
    const auto owner = ov::SessionTokenOwner(Token);
    return owner && *owner == FState.SessionOwner;
  }
  // Writes the objects Keys in one transaction, each merged with what its
  // node holds; the repository's failure as the result, else the objects
  // whose node was gone (nothing of them written) in Gone. Sizes: the units
  // of each object's texts.
  TovCommitResult WriteObjects(const std::vector<String>& Keys, std::vector<std::size_t>& Sizes);
  // Records the end of Group (null when closing it failed) with Result and
  // the sizes of the objects Keys it wrote, marks it and the groups sealed
  // behind it (SealOpenGroups) done with Result and hands the next open
  // group to the thread. The caller wakes their waiters.
  // REQUIRES: FMutex held.
  void EndGroup(const std::shared_ptr<TGroup>& Group, const TovCommitResult& Result, const std::vector<String>& Keys,
                const std::vector<std::size_t>& Sizes, std::chrono::steady_clock::duration Took);
  // Marks Group ended with Result. REQUIRES: FMutex held.
  void Finish(TGroup& Group, const TovCommitResult& Result);
  // Closes the open groups to further notes, as the answer of a failure
  // that came of a wait that ran out: they gathered while it waited. Their
  // changes are undone and told with that failure, unwritten, by the thread
  // that wrote the failed group; notes from now on open new groups. Takes
  // FMutex; returns the groups sealed.
  std::vector<std::shared_ptr<TGroup>> SealOpenGroups();
  // How long the lane's thread waits before it closes the group it is to
  // write: after a large write (of an object with many sessions, which takes
  // as long whatever it carries) and before the next large group, an eighth
  // of its time and at most 2 ms, so that the commands it answered come back
  // in time to share the next one. REQUIRES: FMutex held.
  std::chrono::steady_clock::duration Linger() const;
  // The kind of the open group to close next: where both are open, small
  // groups go first for a quarter of the last large write's time after it
  // ended, then the large one. Its clients wait for one large write at most,
  // and not again for their next change just after it.
  // REQUIRES: FMutex held.
  TKind NextKind() const;
  // The open group of Kind, made when none is open. REQUIRES: FMutex held.
  const std::shared_ptr<TGroup>& OpenGroup(TKind Kind);
  // Takes the lane's next write for this thread when no transaction is
  // under way and Ticket is an open group. REQUIRES: FMutex held.
  bool Lead(const TTicket& Ticket);
  // The thread: writes the groups handed over until asked to end.
  void Run();
  // Puts back every slot of Group that no later change has touched, the
  // newest change first; where a later change (of an open or a sealed
  // group) has, hands what the slot held before to that change's undo.
  // Takes the write lock.
  void Undo(const TGroup& Group) OV_EXCLUDES(FState.Model.DataLock);
  // The undo records of the open groups, by the generation of the slot each
  // change found.
  using TLaterUndos = std::unordered_map<std::uint64_t, TovSlotUndo*>;
  // Gives the undo of the change that built on Undo's slot after Undo's
  // change what the slot held before Undo's change. Later: made on the
  // first call. REQUIRES: DataLock held for writing (no note changes the
  // open groups meanwhile).
  void HandOn(const TovSlotUndo& Undo, std::optional<TLaterUndos>& Later) OV_REQUIRES(FState.Model.DataLock);
  // Deactivates the active objects of Keys, whose nodes are gone. Takes the
  // write lock.
  void Deactivate(const std::vector<String>& Keys) OV_EXCLUDES(FState.Model.DataLock);

  TovDaemonState& FState;
  mutable std::mutex FMutex;
  // Guarded by FMutex.
  std::array<std::shared_ptr<TGroup>, 2> FOpen;  // collect notes, by TKind; null when empty
  TKind FInFlightKind = kSmall;
  std::chrono::steady_clock::time_point FLargeEnded;  // the last large group's end
  std::chrono::steady_clock::duration FLargeWrite{};  // and its write
  std::shared_ptr<TGroup> FInFlight;  // being written
  // Closed behind a failure of FInFlight's (SealOpenGroups); ended with it.
  std::vector<std::shared_ptr<TGroup>> FSealed;
  bool FWriting = false;              // a transaction is under way or handed over
  bool FHandOff = false;              // the thread writes the open group next
  bool FStop = false;
  std::condition_variable FThreadWake;
  std::unordered_set<String> FRewrite;  // objects of failed groups, for the next one
  std::unordered_set<String> FLarge;    // objects whose last write was large
  TPendingLines FPendingLines;          // line changes not yet in FLines, in order
  // The thread writing the lane's group, or FMutex while none writes.
  std::unordered_map<String, TObjectLines> FLines;
  std::unordered_map<String, std::uint64_t> FTouched;  // per object: last change or end of a write
  std::chrono::steady_clock::duration FLastWrite{};     // the last group's write
  std::size_t FLastWritten = 0;                         // and the units of its texts
  TStats FStats;
  std::mutex FRepositoryMutex;  // held while the repository is opened
  std::unique_ptr<TovConfigManager> FRepository;
  std::atomic<TovConfigManager*> FOpened{nullptr};
  std::thread FThread;  // last: starts when everything above is made
};

TovSessionWriter::TovSessionWriter(TovDaemonState& State) : FState(State) {
  for (auto& lane : FLanes) lane = std::make_unique<TLane>(State);
}

TovSessionWriter::~TovSessionWriter() = default;

TovChangeEnd TovSessionWriter::EndOf(const TTicket& Ticket) { return Ticket ? Ticket->Ended : nullptr; }

std::size_t TovSessionWriter::Shard(StringView Key) { return std::hash<StringView>()(Key) % kLanes; }

TovSessionWriter::TLane& TovSessionWriter::LaneOf(StringView Key) const {
  int sharded = FSharded.load(std::memory_order_acquire);
  if (sharded < 0) {
    // Decided once, by the repository's engine: an object must never move
    // to another lane, or two lanes could write it out of order.
    const TovConfigManager* main = FState.ConfigManager;
    if (!main) return *FLanes[0];
    const int engine = main->DatabaseType() == ovDBT_PostgreSQL ? 1 : 0;
    FSharded.compare_exchange_strong(sharded, engine, std::memory_order_acq_rel);
    sharded = FSharded.load(std::memory_order_acquire);
  }
  return *FLanes[sharded > 0 ? Shard(Key) : 0];
}

TovSessionWriter::TTicket TovSessionWriter::Note(StringView Key, std::vector<TovSlotUndo> Undo,
                                                 ov::TovLineChanges Lines) {
  return LaneOf(Key).Note(Key, std::move(Undo), std::move(Lines));
}

void TovSessionWriter::Track(StringView Key, ov::TovLineChanges Lines) { LaneOf(Key).Track(Key, std::move(Lines)); }

TovCommitResult TovSessionWriter::Wait(const TTicket& Ticket) {
  return Ticket ? Ticket->Lane->Wait(Ticket) : TovCommitResult{};
}

TovCommitResult TovSessionWriter::Wait(std::span<const TTicket> Tickets) {
  // The lanes write at once, each on its thread, rather than one after the
  // other on this one.
  for (const TTicket& ticket : Tickets)
    if (ticket) ticket->Lane->HandOver(ticket);
  TovCommitResult first;
  for (const TTicket& ticket : Tickets) {
    TovCommitResult result = Wait(ticket);
    if (first.Committed && !result.Committed) first = std::move(result);
  }
  return first;
}

void TovSessionWriter::Then(const TTicket& Ticket, std::function<void(const TovCommitResult&)> Done) {
  bool lead = false;
  const bool queued = Ticket && Ticket->Lane->Join(Ticket, lead, &Done);
  if (lead) Ticket->Lane->WriteOpenGroup();
  if (!queued) Done(Ticket ? Ticket->Result : TovCommitResult{});
}

TovCommitResult TovSessionWriter::Flush() {
  std::vector<TTicket> tickets;
  for (const auto& lane : FLanes) lane->Pending(tickets);
  return Wait(tickets);
}

bool TovSessionWriter::MayRestore(StringView Key, std::uint64_t ReadStamp) const {
  return LaneOf(Key).MayRestore(String(Key), ReadStamp);
}

TovConfigManager* TovSessionWriter::Repository() { return FLanes[0]->Repository(); }

std::vector<TovConfigManager*> TovSessionWriter::OpenedRepositories() const {
  std::vector<TovConfigManager*> opened;
  for (const auto& lane : FLanes)
    if (TovConfigManager* repository = lane->OpenedRepository()) opened.push_back(repository);
  return opened;
}

TovSessionWriter::TStats TovSessionWriter::Stats() const {
  TStats sum;
  for (const auto& lane : FLanes) {
    const TStats s = lane->Stats();
    sum.Changes += s.Changes;
    sum.Started += s.Started;
    sum.Transactions += s.Transactions;
    sum.Failed += s.Failed;
  }
  return sum;
}

// --- A lane ---------------------------------------------------------------------------------------

TovSessionWriter::TLane::~TLane() {
  {
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  FThreadWake.notify_one();
  FThread.join();
}

TovSessionWriter::TLane::TKind TovSessionWriter::TLane::NextKind() const {
  if (!FOpen[kLarge]) return kSmall;
  if (!FOpen[kSmall]) return kLarge;
  return std::chrono::steady_clock::now() - FLargeEnded < FLargeWrite / 4 ? kSmall : kLarge;
}

std::chrono::steady_clock::duration TovSessionWriter::TLane::Linger() const {
  using namespace std::chrono_literals;
  // Large writes only: a write that waited for the database is no reason.
  return FLastWritten < kLargeWrite || NextKind() != kLarge ? std::chrono::steady_clock::duration::zero()
                                    : std::min<std::chrono::steady_clock::duration>(FLastWrite / 8, 2ms);
}

void TovSessionWriter::TLane::Run() {
  std::unique_lock lock(FMutex);
  for (;;) {
    FThreadWake.wait(lock, [this] { return FHandOff || FStop; });
    // A group handed over is written even when the writer is asked to end.
    if (!FHandOff) return;
    if (const auto linger = Linger(); linger > linger.zero())
      FThreadWake.wait_for(lock, linger, [this] { return FStop; });
    FHandOff = false;
    lock.unlock();
    WriteOpenGroup();
    lock.lock();
  }
}

TovSessionWriter::TTicket TovSessionWriter::TLane::Note(StringView Key, std::vector<TovSlotUndo> Undo,
                                                        ov::TovLineChanges Lines) {
  std::lock_guard lock(FMutex);
  String key(Key);
  // An object is in one open group at most: a group written before the
  // other must not carry a change that the other's failure would undo.
  const auto holds = [&](TKind Kind) { return FOpen[Kind] && FOpen[Kind]->Objects.contains(key); };
  const TKind kind = holds(kLarge) || (!holds(kSmall) && FLarge.contains(key)) ? kLarge : kSmall;
  const std::shared_ptr<TGroup>& group = OpenGroup(kind);
  FTouched[key] = FState.NextSessionStamp();
  group->Objects.insert(key);
  FPendingLines.emplace_back(key, std::move(Lines));
  group->Changes.push_back({std::move(key), std::move(Undo)});
  ++FStats.Changes;
  return group;
}

void TovSessionWriter::TLane::Track(StringView Key, ov::TovLineChanges Lines) {
  std::lock_guard lock(FMutex);
  FPendingLines.emplace_back(String(Key), std::move(Lines));
  // While no group is written the copy is this thread's to bring up to
  // date: changes that need no write do not pile up until the next one.
  if (!FWriting) ApplyLines(FPendingLines);
}

TovCommitResult TovSessionWriter::TLane::Wait(const TTicket& Ticket) {
  bool lead = false;
  Join(Ticket, lead, nullptr);
  if (lead) WriteOpenGroup();
  if (ov::platform::WaitWhileZero(Ticket->Done) && !Ticket->Relayed.exchange(true, std::memory_order_relaxed))
    ov::platform::WakeWaiters(Ticket->Done, INT_MAX);
  return Ticket->Result;
}

const std::shared_ptr<TovSessionWriter::TGroup>& TovSessionWriter::TLane::OpenGroup(TKind Kind) {
  std::shared_ptr<TGroup>& group = FOpen[Kind];
  if (!group) {
    group = std::make_shared<TGroup>();
    group->Lane = this;
  }
  return group;
}

bool TovSessionWriter::TLane::Lead(const TTicket& Ticket) {
  const bool lead = !FWriting && Ticket && (Ticket == FOpen[kSmall] || Ticket == FOpen[kLarge]);
  if (lead) FWriting = true;
  return lead;
}

bool TovSessionWriter::TLane::Join(const TTicket& Ticket, bool& Leads,
                                   std::function<void(const TovCommitResult&)>* Done) {
  std::lock_guard lock(FMutex);
  if (Ticket->Done.load(std::memory_order_acquire) != 0) return false;
  if (Done) Ticket->Completions.push_back(std::move(*Done));
  // No transaction under way: this command writes the open group, its own
  // change among them, without waking anyone. Otherwise the group is
  // written by whoever writes now, or next by the lane's thread. After a
  // long write the thread takes it, to wait for the commands that write
  // answered.
  Leads = Lead(Ticket);
  if (Leads && Linger() > Linger().zero()) {
    Leads = false;
    FHandOff = true;
    FThreadWake.notify_one();
  }
  return true;
}

void TovSessionWriter::TLane::HandOver(const TTicket& Ticket) {
  std::lock_guard lock(FMutex);
  if (!Lead(Ticket)) return;
  FHandOff = true;
  FThreadWake.notify_one();
}

void TovSessionWriter::TLane::Pending(std::vector<TTicket>& Tickets) {
  std::lock_guard lock(FMutex);
  if (!FRewrite.empty() && !FOpen[kSmall] && !FOpen[kLarge]) OpenGroup(kSmall);
  for (const auto& group : FOpen)
    if (group) Tickets.push_back(group);
  if (!FOpen[kSmall] && !FOpen[kLarge] && FInFlight) Tickets.push_back(FInFlight);
}

std::shared_ptr<TovSessionWriter::TGroup> TovSessionWriter::TLane::CloseOpenGroup(TPendingLines& Lines) {
  std::lock_guard lock(FMutex);
  const TKind kind = NextKind();
  OpenGroup(kind);
  std::shared_ptr<TGroup> group = std::exchange(FOpen[kind], nullptr);
  FInFlightKind = kind;
  // An object the other group holds is written with its change there.
  const std::shared_ptr<TGroup>& other = FOpen[kind == kSmall ? kLarge : kSmall];
  std::unordered_set<String> later;
  for (const String& key : FRewrite)
    if (other && other->Objects.contains(key)) later.insert(key);
    else if (!group->Objects.contains(key)) group->Rewritten.push_back(key);
  FRewrite = std::move(later);
  FInFlight = group;
  // Exactly the changes of the group and of those before it: the lines
  // written are memory's state when the group closed.
  Lines = std::exchange(FPendingLines, {});
  return group;
}

void TovSessionWriter::TLane::ApplyLines(TPendingLines& Lines) {
  for (auto& [key, change] : Lines) {
    if (change.Forget) {
      FLines.erase(key);
      continue;
    }
    TObjectLines& object = FLines[key];
    if (change.Reset) object = {};
    for (auto& [slot, line] : change.Slots) {
      if (slot >= object.Slots.size()) object.Slots.resize(slot + 1);
      std::optional<ov::TovSessionLine>& held = object.Slots[slot];
      const auto count = [&](const ov::TovSessionLine& Line, int By) {
        for (std::size_t v = 0; v < object.Sizes.size(); ++v)
          object.Sizes[v] += static_cast<std::size_t>(By) * (Line.Piece(v).size() + 2);
      };
      if (held) {
        if (!Owns(held->Token())) {
          const auto token = object.Others.find(held->Token());
          if (token != object.Others.end() && --token->second == 0) object.Others.erase(token);
          object.Dropped.insert(String(held->Token()));
        }
        count(*held, -1);
      }
      if (line) {
        if (!Owns(line->Token())) {
          const auto token = object.Others.find(line->Token());
          if (token == object.Others.end())
            object.Others.emplace(String(line->Token()), 1);
          else
            ++token->second;
        }
        count(*line, 1);
      }
      held = std::move(line);
    }
    for (String& token : change.Dropped) object.Dropped.insert(std::move(token));
  }
  Lines.clear();
}

TovCommitResult TovSessionWriter::TLane::WriteObjects(const std::vector<String>& Keys, std::vector<std::size_t>& Sizes) {
  TovConfigManager* repository = Repository();
  if (!repository) return {false, u"no configuration manager"};
  std::vector<String> nodes;
  std::vector<TObjectLines*> objects;
  for (const String& key : Keys) {
    nodes.push_back(String(ov::kPermissionObjectsRoot) + key);
    objects.push_back(&FLines.at(key));
  }
  std::vector<bool> known(Keys.size(), false);
  std::vector<ov::TovSessionTexts> kept(Keys.size());
  const auto isKnown = [&](std::size_t Node, StringView Version) {
    const TObjectLines& object = *objects[Node];
    return known[Node] = object.Written && *object.Written == Version;
  };
  const auto merge = [&](std::size_t Node, std::vector<std::optional<String>>& Stored) {
    TObjectLines& object = *objects[Node];
    const auto mine = [&](StringView Token) {
      return Owns(Token) || object.Others.find(Token) != object.Others.end() ||
             object.Dropped.find(Token) != object.Dropped.end();
    };
    ov::TovSessionTexts& others = kept[Node];
    others = {};
    if (!known[Node]) {
      others = ov::KeptSessions(Stored, mine);
    } else if (object.Kept.Lines > 0) {
      // Read before: what is kept of it may have become this daemon's since.
      std::vector<std::optional<String>> before(object.Kept.Texts.begin(), object.Kept.Texts.end());
      others = ov::KeptSessions(before, mine);
    }
    ov::TovSessionTexts texts;
    for (std::size_t v = 0; v < texts.Texts.size(); ++v)
      texts.Texts[v].reserve(object.Sizes[v] + others.Texts[v].size() + 2);
    for (const auto& line : object.Slots)
      if (line) texts.Append(*line);
    texts.Append(others);
    Sizes[Node] = 0;
    for (const String& text : texts.Texts) Sizes[Node] += text.size();
    return texts.Take();
  };
  std::vector<String> versions;
  std::vector<std::size_t> gone;
  if (!repository->MergeNodesValues(nodes, ov::kSessionValues, merge, isKnown, &versions, &gone)) {
    // What the tree holds is unknown now: read it at the next write.
    for (TObjectLines* object : objects) object->Written.reset();
    return {false, repository->Message()};
  }
  for (std::size_t n = 0; n < objects.size(); ++n) {
    TObjectLines& object = *objects[n];
    // What was dropped is gone from the tree now.
    object.Dropped.clear();
    object.Kept = std::move(kept[n]);
    // No version (written inside another transaction): read at the next write.
    if (versions[n].empty()) object.Written.reset();
    else object.Written = std::move(versions[n]);
  }
  TovCommitResult result;
  for (const std::size_t n : gone) result.Gone.push_back(Keys[n]);
  return result;
}

void TovSessionWriter::TLane::WriteOpenGroup() {
  std::shared_ptr<TGroup> group;
  std::vector<String> keys;
  // Objects noted in the group and deactivated since: nothing to write.
  std::vector<String> forgotten;
  TovCommitResult result;
  std::chrono::steady_clock::duration took{};
  std::vector<std::size_t> sizes;
  // Closed behind the failure, to answer with it.
  std::vector<std::shared_ptr<TGroup>> sealed;
  try {
    TPendingLines lines;
    group = CloseOpenGroup(lines);
    ApplyLines(lines);
    // A deactivated object's sessions are no longer written.
    for (const String& key : group->Objects)
      if (FLines.contains(key)) keys.push_back(key);
      else forgotten.push_back(key);
    for (const String& key : group->Rewritten)
      if (FLines.contains(key)) keys.push_back(key);
  } catch (const std::exception& e) {
    result = {false, ov::ExceptionText(e)};
  }
  if (result.Committed && !keys.empty()) {
    {
      std::lock_guard lock(FMutex);
      ++FStats.Started;
    }
    const auto began = std::chrono::steady_clock::now();
    // The repository works on this thread: its waits are counted here.
    const std::uint64_t runOut = ov::platform::DbWaitsRunOut();
    try {
      sizes.assign(keys.size(), 0);
      result = WriteObjects(keys, sizes);
    } catch (const std::exception& e) {
      result = {false, ov::ExceptionText(e)};
    }
    took = std::chrono::steady_clock::now() - began;
    // Told by how the write failed, not by how long it took: one that
    // failed at once (a full disk) is no answer for changes it never held.
    if (!result.Committed && ov::platform::DbWaitsRunOut() != runOut) sealed = SealOpenGroups();
  }
  // The failed group first: a change of the sealed ones may have built on
  // its slots.
  std::vector<TGroup*> undo;
  if (!result.Committed && group) undo.push_back(group.get());
  for (const auto& behind : sealed) undo.push_back(behind.get());
  for (TGroup* undone : undo) {
    try {
      Undo(*undone);
    } catch (const std::exception& e) {
      FState.Log(ovLog_Error, u"session changes could not be undone (" + ov::ExceptionText(e) + u")");
    }
  }
  if (result.Committed && !result.Gone.empty()) {
    try {
      Deactivate(result.Gone);
    } catch (const std::exception& e) {
      FState.Log(ovLog_Error, u"permission objects could not be deactivated (" + ov::ExceptionText(e) + u")");
    }
  }
  if (result.Committed) result.Gone.insert(result.Gone.end(), forgotten.begin(), forgotten.end());
  std::vector<std::function<void(const TovCommitResult&)>> completions;
  {
    std::lock_guard lock(FMutex);
    EndGroup(group, result, keys, sizes, took);
    if (group) completions = std::move(group->Completions);
    for (const auto& behind : sealed)
      for (auto& done : behind->Completions) completions.push_back(std::move(done));
  }
  // After the mutex: a command noting its change must not wait for the wake.
  if (group) ov::platform::WakeWaiters(group->Done, 1);
  for (const auto& behind : sealed) ov::platform::WakeWaiters(behind->Done, 1);
  for (const auto& done : completions) {
    try {
      done(result);
    } catch (...) {
      // Out of memory building one answer: the others still go out.
    }
  }
}

void TovSessionWriter::TLane::EndGroup(const std::shared_ptr<TGroup>& Group, const TovCommitResult& Result,
                                       const std::vector<String>& Keys, const std::vector<std::size_t>& Sizes,
                                       std::chrono::steady_clock::duration Took) {
  if (!Keys.empty()) ++FStats.Transactions;
  if (FInFlightKind == kLarge) {
    FLargeEnded = std::chrono::steady_clock::now();
    FLargeWrite = Took;
  }
  FLastWrite = Took;
  FLastWritten = 0;
  for (std::size_t n = 0; n < Keys.size() && n < Sizes.size(); ++n) {
    FLastWritten += Sizes[n];
    if (Sizes[n] >= kLargeWrite) FLarge.insert(Keys[n]);
    else FLarge.erase(Keys[n]);
  }
  if (Group) Finish(*Group, Result);
  for (const auto& behind : FSealed) Finish(*behind, Result);
  FSealed.clear();
  if (!Result.Committed) ++FStats.Failed;
  FInFlight.reset();
  if (FOpen[kSmall] || FOpen[kLarge]) {
    // The group that gathered meanwhile goes to the writer's thread, which
    // goes on while groups keep coming: no waiting command has to be woken
    // first to write it.
    FHandOff = true;
    FThreadWake.notify_one();
  } else {
    FWriting = false;
  }
}

void TovSessionWriter::TLane::Finish(TGroup& Group, const TovCommitResult& Result) {
  const auto ended = [&](const String& Key) {
    // Whatever a load read before now may be older than the tree.
    FTouched[Key] = FState.NextSessionStamp();
    // A failure may hide a commit: the next group writes memory's state.
    if (!Result.Committed) FRewrite.insert(Key);
  };
  for (const String& key : Group.Objects) ended(key);
  for (const String& key : Group.Rewritten) ended(key);
  Group.Result = Result;
  Group.Ended->store(true, std::memory_order_release);
  Group.Done.store(1, std::memory_order_release);
}

std::vector<std::shared_ptr<TovSessionWriter::TGroup>> TovSessionWriter::TLane::SealOpenGroups() {
  std::lock_guard lock(FMutex);
  for (auto& open : FOpen)
    if (open) FSealed.push_back(std::exchange(open, nullptr));
  return FSealed;
}

void TovSessionWriter::TLane::Undo(const TGroup& Group) {
  TovIdentityModel& model = FState.Model;
  TovWriteLock lock(model.DataLock);
  std::optional<TLaterUndos> later;
  for (auto change = Group.Changes.rbegin(); change != Group.Changes.rend(); ++change) {
    const int index = model.FindPermissionObjectLocked(change->Key);
    if (index < 0) continue;
    TovPermissionObject& object = model.PermissionObjects[static_cast<std::size_t>(index)];
    ov::TovLineChanges lines;
    for (auto undo = change->Undo.rbegin(); undo != change->Undo.rend(); ++undo) {
      if (undo->Slot >= object.Sessions.size()) continue;
      const TovSession& slot = object.Sessions[undo->Slot];
      // A later change has built on this one: its answer covers both, and
      // should it fail too, the slot must not keep this one's state.
      if (slot.Generation != undo->Stamp) {
        HandOn(*undo, later);
        continue;
      }
      TovSession before = undo->Before;
      // A heartbeat since the change still counts.
      if (slot.Active && before.Active && slot.Token == before.Token) before.Ticks.Store(slot.Ticks.Load());
      SetSessionSlot(FState, object, undo->Slot, std::move(before), lines);
    }
    if (!lines.Empty()) Track(change->Key, std::move(lines));
  }
}

void TovSessionWriter::TLane::HandOn(const TovSlotUndo& Undo, std::optional<TLaterUndos>& Later) {
  if (!Later) {
    Later.emplace();
    std::vector<std::shared_ptr<TGroup>> open;
    {
      std::lock_guard lock(FMutex);
      open.assign(FSealed.begin(), FSealed.end());
      open.insert(open.end(), FOpen.begin(), FOpen.end());
    }
    for (const auto& group : open) {
      if (!group) continue;
      for (auto& change : group->Changes)
        for (TovSlotUndo& undo : change.Undo) Later->emplace(undo.Before.Generation, &undo);
    }
  }
  // Stamps are unique: only the next change of the slot found this one's.
  const auto next = Later->find(Undo.Stamp);
  if (next == Later->end() || next->second->Slot != Undo.Slot) return;
  TovSlotUndo* built = next->second;
  Later->erase(next);
  built->Before = Undo.Before;
  // An older change of the failed group may hand on to it in turn.
  Later->insert_or_assign(built->Before.Generation, built);
}

void TovSessionWriter::TLane::Deactivate(const std::vector<String>& Keys) {
  TovIdentityModel& model = FState.Model;
  TovWriteLock lock(model.DataLock);
  for (const String& key : Keys)
    // A load may have deactivated it meanwhile.
    if (const int index = model.FindPermissionObjectLocked(key); index >= 0)
      DeactivatePermissionObject(FState, model.PermissionObjects[static_cast<std::size_t>(index)]);
}

bool TovSessionWriter::TLane::MayRestore(const String& key, std::uint64_t ReadStamp) const {
  std::lock_guard lock(FMutex);
  const auto holds = [&](const std::shared_ptr<TGroup>& Group) {
    return Group && (Group->Objects.contains(key) ||
                     std::find(Group->Rewritten.begin(), Group->Rewritten.end(), key) != Group->Rewritten.end());
  };
  if (holds(FOpen[kSmall]) || holds(FOpen[kLarge]) || holds(FInFlight) || FRewrite.contains(key) ||
      std::any_of(FSealed.begin(), FSealed.end(), holds))
    return false;
  const auto touched = FTouched.find(key);
  return touched == FTouched.end() || touched->second <= ReadStamp;
}

TovConfigManager* TovSessionWriter::TLane::Repository() {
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

TovSessionWriter::TStats TovSessionWriter::TLane::Stats() const {
  std::lock_guard lock(FMutex);
  return FStats;
}
