// TovSessionWriter: the one writer of the sessions persisted in the tree.
//
// A command changes an object's sessions in memory under the data lock and
// notes the change here (Note), with the object's persisted form as the
// change left it; it then waits (Wait) until a transaction that holds its
// change has ended, or leaves a completion (Then) that the thread ending
// that transaction calls. The writer writes every object whose sessions changed
// while its previous transaction ran, all in one transaction (a group
// commit), one transaction at a time. Each object is written whole, its five
// values "SessionUser", "SessionHost", "SessionDate", "SessionToken" and
// "SessionHash" together, as its last note in the group left them.
//
// A failed transaction is undone in memory (every slot of the group that no
// later change has touched gets back what it held before) before any command
// of the group hears of it, so a command told True finds its change in the
// tree, and one told False finds nothing of it there. The objects of a
// failed group are written again with the next group, in case the failure
// hid a commit.
//
// The writer keeps a repository object of its own, opened at the first write
// on the connection string and table of the state's ConfigManager: on
// PostgreSQL a connection of its own, on SQLite a second connection to the
// file, so readers of the daemon's repository never wait for a session write.
//
// Threads: every operation is safe from any thread. A command that finds no
// transaction under way writes its group on its own thread; a group that
// gathers while one runs is written next by the writer's thread (started
// with the writer, joined by its destructor after writing a group handed to
// it), which goes on as long as groups keep coming, so that no waiting
// command has to be woken to write.
//
// Results: a TovCommitResult. Nothing here raises but std::bad_alloc; a
// failure of the database or of building a group ends as a result that is
// not committed.
//
// Locks: the data lock (State.Model.DataLock, ovIdentity.h) comes first, then the
// writer's own mutex; the writer never takes the data lock while it holds
// its mutex. Writing a group takes the data lock for writing to undo a failed
// group, and for reading to copy the objects of a failed group into the
// next one; otherwise it writes without it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/text/ovText.h"
#include "config/ovConfigManager.h"
#include "service/ovDaemonState.h"

// What a transaction came to: committed, or not with the repository's reason.
struct TovCommitResult {
  bool Committed = true;
  String Reason;
};

// A slot as it was before a change, to put back should the change's
// transaction fail. Stamp is the change's stamp, which the slot carries in
// Generation as long as no later change has touched it.
struct TovSlotUndo {
  std::size_t Slot = 0;
  std::uint64_t Stamp = 0;
  TovSession Before;

  // Keeps Slot as it is and stamps it with Stamp. Call before changing it.
  static TovSlotUndo Keep(TovSession& Slot, std::size_t Index, std::uint64_t Stamp);
};

class TovSessionWriter {
 public:
  class TGroup;
  // The group a change joined; Wait tells how its transaction ended.
  using TTicket = std::shared_ptr<TGroup>;

  // Counts since creation, for tests and benchmarks.
  struct TStats {
    std::uint64_t Changes = 0;       // changes noted
    std::uint64_t Started = 0;       // transactions begun
    std::uint64_t Transactions = 0;  // transactions ended (committed or not)
    std::uint64_t Failed = 0;        // transactions that failed
  };

  explicit TovSessionWriter(TovDaemonState& State);
  ~TovSessionWriter();
  TovSessionWriter(const TovSessionWriter&) = delete;
  TovSessionWriter& operator=(const TovSessionWriter&) = delete;

  // Notes that the sessions of the object Key changed; Undo holds the slots
  // as they were (TovSlotUndo::Keep with a stamp of
  // TovDaemonState::NextSessionStamp), Persisted the object's persisted form
  // after the change (BuildPersistedSessions), which the group writes unless
  // a later note of the object in the group brings a newer one. All notes
  // made during one hold of the write lock join one group. REQUIRES:
  // DataLock held for writing.
  TTicket Note(StringView Key, std::vector<TovSlotUndo> Undo, TConfigNodeValues Persisted)
      OV_REQUIRES(FState.Model.DataLock);
  // Returns when the transaction of Ticket's group has ended; when it
  // failed, the group's changes are undone in memory by then. REQUIRES:
  // DataLock not held by the calling thread.
  TovCommitResult Wait(const TTicket& Ticket) OV_EXCLUDES(FState.Model.DataLock);
  // Calls Done once with the result when the transaction of Ticket's group
  // has ended (after the undo of a failed one), on the thread that ended it:
  // this one, before returning, when it has ended already or when no
  // transaction was under way (this thread writes the group then), else the
  // thread writing the group. Done runs with neither the writer's mutex
  // nor the data lock held; it must not raise, nor wait for the writer. REQUIRES: DataLock not held by the calling thread.
  void Then(const TTicket& Ticket, std::function<void(const TovCommitResult&)> Done)
      OV_EXCLUDES(FState.Model.DataLock);
  // Writes what is noted but not yet written, objects left of a failed
  // transaction included; committed at once when there is nothing. REQUIRES:
  // DataLock not held by the calling thread.
  TovCommitResult Flush() OV_EXCLUDES(FState.Model.DataLock);

  // Whether the persisted values of Key, read after the stamp ReadStamp was
  // taken, may be restored into memory: no change of Key waits for its
  // transaction or is being written, and no transaction or change of Key
  // ended after ReadStamp. Otherwise memory is newer than what was read.
  // REQUIRES: DataLock held for writing.
  bool MayRestore(StringView Key, std::uint64_t ReadStamp) const OV_REQUIRES(FState.Model.DataLock);

  // The writer's repository, opened on first use; null while the state has
  // no ConfigManager. Safe from any thread; the object lives as long as the
  // writer.
  TovConfigManager* Repository();
  // The same when it is open already, else null; never opens it. For the
  // watch of the database connection.
  TovConfigManager* OpenedRepository() const { return FOpened.load(); }

  TStats Stats() const;

 private:
  // Closes the open group, writes it and ends it; hands the next one to the
  // thread when one has gathered. REQUIRES: FWriting set by the caller, no
  // lock held.
  void WriteOpenGroup() OV_EXCLUDES(FState.Model.DataLock);
  // Takes the open group (a new one when none is open) as the one in
  // flight, with the objects of failed groups to write again, and moves its
  // persisted forms to Nodes. Takes FMutex.
  std::shared_ptr<TGroup> CloseOpenGroup(std::vector<TConfigNodeValues>& Nodes);
  // Records the end of Group (null when closing it failed) with Result,
  // marks it done and hands the next open group to the thread. The caller
  // wakes the group's waiters. REQUIRES: FMutex held.
  void EndGroup(const std::shared_ptr<TGroup>& Group, const TovCommitResult& Result, bool Wrote);
  // Takes the open group to write when no transaction is under way and
  // Ticket is that group. REQUIRES: FMutex held.
  bool Lead(const TTicket& Ticket);
  // The thread: writes the groups handed over until asked to end.
  void Run();
  // Puts back every slot of Group that no later change has touched, the
  // newest change first. Takes the write lock.
  void Undo(const TGroup& Group) OV_EXCLUDES(FState.Model.DataLock);

  TovDaemonState& FState;
  mutable std::mutex FMutex;
  // Guarded by FMutex.
  std::shared_ptr<TGroup> FOpen;                  // collects notes; null when empty
  std::shared_ptr<TGroup> FInFlight;              // being written
  bool FWriting = false;                          // a transaction is under way or handed over
  bool FHandOff = false;                          // the thread writes the open group next
  bool FStop = false;
  std::condition_variable FThreadWake;
  std::unordered_set<String> FRewrite;            // objects of failed groups, for the next one
  std::unordered_map<String, std::uint64_t> FTouched;  // per object: last change or end of a write
  TStats FStats;
  std::mutex FRepositoryMutex;  // held while the repository is opened
  std::unique_ptr<TovConfigManager> FRepository;
  std::atomic<TovConfigManager*> FOpened{nullptr};
  std::thread FThread;  // last: starts when everything above is made
};
