// TovSessionWriter: the one writer of the sessions persisted in the tree.
//
// A command changes an object's sessions in memory under the data lock and
// notes the change here (Note), with the slots as they were and the
// persisted lines the change made; it then waits (Wait) until a transaction
// that holds its change has ended, or leaves a completion (Then) that the
// thread ending that transaction calls. The writer writes every object whose
// sessions changed while its previous transaction ran, all in one
// transaction (a group commit); the objects whose last write was large (some
// hundred kilobytes of texts) gather in a group of their own. After a large
// write the others' groups go first for a quarter of its time, then the next
// large group: a change of a small object waits for one large write at most,
// not for a large write in flight and then again for its own, and a large
// group waits for the small ones about a quarter of a large write. Each
// object is written whole, its five values "SessionUser", "SessionHost",
// "SessionDate", "SessionToken" and "SessionHash" together, as memory held
// them when the group closed.
//
// The writer keeps its own copy of every object's persisted lines, brought
// up to date from the line changes of the notes (and of restores, Track)
// when a group closes, and builds an object's texts from it outside the data
// lock, once per group: no command's hold of the lock grows with the
// sessions an object holds.
//
// Daemons sharing a database: in the group's transaction the writer reads
// what each object's node holds (on PostgreSQL after locking the node's row)
// and writes its own lines followed by every stored line it does not own.
// Where the node is still at the version the writer's last write of it left
// (no one has written its values since, see
// TovConfigManager::MergeNodesValues), the writer's copy of the lines it kept
// then stands for the node's texts, which are not read. It
// owns the lines whose token names its owner number
// (TovDaemonState::SessionOwner), the lines of sessions active in its
// memory, and those it released or expired since its last write
// (ovSessionManager.h MergePersistedSessions).
//
// A failed transaction is undone in memory before any command of the group
// hears of it, so a command told True finds its change in the tree, and one
// told False finds nothing of it there, nor in memory. Every slot of the
// group that no later change has touched gets back what it held before; a
// slot that a later change (noted in a group still to be written) has built
// on keeps that change, whose undo, should it fail too, puts back what the
// slot held before the failed one. No later change takes a slot that a release or expiry
// freed while that one's transaction runs (TovSessionIndex::Held,
// ovSessionManager.h), so a session is never lost to a failed release. The
// objects of a failed group are written again with the next group, in case
// the failure hid a commit. A transaction that failed because a wait of
// its ran out (a command time-out on a lock another client holds, a server
// that stopped answering; ov::platform::DbWaitsRunOut) is also the answer
// of the changes noted while it waited: their groups are closed at that
// failure and fail with its reason, unwritten, instead of waiting a
// time-out of their own, so no change waits much longer than one command
// time-out from its note. Changes noted after that failure join new groups
// and are written, and a failure that came at once (the database refused
// the write) answers only the changes of its own group.
//
// The writer never makes an object's node: one deleted by someone else
// stays deleted. When the node is gone at the write, nothing of that object
// is written and the object is deactivated as a load deactivates it (its
// sessions freed, "permission object <key> deactivated"), before any
// command of the group hears of it; the other objects of the group are
// written. The result names such objects (Gone), and so does it for an
// object deactivated after its change was noted.
//
// Lanes: on PostgreSQL the objects are shared out by key over kLanes lanes,
// each with its own groups, transaction, thread and connection, so that
// disjoint objects are written at once; an object always goes to the same
// lane, which keeps the order of its writes. On SQLite, where one writer at a
// time is the engine's rule, every object goes to the first lane. Each lane
// writes one transaction at a time. Rows are locked in id order within each
// statement, and the lanes' objects (so their rows and the names they
// insert) are disjoint, so lanes do not deadlock each other.
//
// Each lane keeps a repository object of its own, opened at its first write
// on the connection string and table of the state's ConfigManager: on
// PostgreSQL a connection of its own, on SQLite a second connection to the
// file, so readers of the daemon's repository never wait for a session write.
//
// Threads: every operation is safe from any thread. A command that finds no
// transaction of its lane under way writes its group on its own thread; a
// group that gathers while one runs is written next by the lane's thread
// (started with the writer, joined by its destructor after writing a group
// handed to it), which goes on as long as groups keep coming, so that no
// waiting command has to be woken to write.
//
// Results: a TovCommitResult. Nothing here raises but std::bad_alloc; a
// failure of the database or of building a group ends as a result that is
// not committed.
//
// Locks: the data lock (State.Model.DataLock, ovIdentity.h) comes first, then a
// lane's own mutex; a lane never takes the data lock while it holds its
// mutex, and never holds two lanes' mutexes. Writing a group takes the data
// lock for writing, after the transaction has ended, to undo a failed group
// or to deactivate the objects whose node was gone, and not otherwise.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/text/ovText.h"
#include "config/ovConfigManager.h"
#include "service/ovDaemonState.h"
#include "service/ovSessionManager.h"

// What a transaction came to: committed, or not with the repository's reason.
// Gone: of a committed transaction, the objects of which nothing was written
// because their node no longer existed (or they were deactivated after their
// change was noted); they are deactivated by the time the result is told.
struct TovCommitResult {
  TovCommitResult() = default;
  TovCommitResult(bool Ok, String Why) : Committed(Ok), Reason(std::move(Why)) {}

  bool Committed = true;
  String Reason;
  std::vector<String> Gone;

  // Whether the object Key's change is in the tree.
  bool Wrote(StringView Key) const {
    return Committed && std::find(Gone.begin(), Gone.end(), Key) == Gone.end();
  }
};

// A slot as it was before a change, to put back should the change's
// transaction fail. Stamp is the change's stamp, which the slot carries in
// Generation as long as no later change has touched it.
struct TovSlotUndo {
  std::size_t Slot = 0;
  std::uint64_t Stamp = 0;
  TovSession Before;
};

class TovSessionWriter {
 public:
  class TGroup;
  // The group a change joined; Wait tells how its transaction ended.
  using TTicket = std::shared_ptr<TGroup>;

  // Lanes on PostgreSQL.
  static constexpr std::size_t kLanes = 4;

  // Counts since creation, summed over the lanes, for tests and benchmarks.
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
  // as they were (each with the stamp of TovDaemonState::NextSessionStamp
  // its change gave the slot's Generation), Lines the persisted lines the
  // change made (SetSessionSlot). All notes of one lane made during one
  // hold of the write lock join one group.
  // REQUIRES: DataLock held for writing.
  TTicket Note(StringView Key, std::vector<TovSlotUndo> Undo, ov::TovLineChanges Lines)
      OV_REQUIRES(FState.Model.DataLock);
  // Brings the writer's copy of the lines of Key up to date with a change
  // that needs no write: a restore (the lines came from the tree), an object
  // that starts over or is no longer written. REQUIRES: DataLock held for
  // writing.
  void Track(StringView Key, ov::TovLineChanges Lines) OV_REQUIRES(FState.Model.DataLock);
  // Returns when the transaction of Ticket's group has ended; when it
  // failed, the group's changes are undone in memory by then. REQUIRES:
  // DataLock not held by the calling thread.
  TovCommitResult Wait(const TTicket& Ticket) OV_EXCLUDES(FState.Model.DataLock);
  // The same for several groups (of several lanes), which the lanes' threads
  // write at once: returns when every one has ended, with the first failure
  // among them.
  TovCommitResult Wait(std::span<const TTicket> Tickets) OV_EXCLUDES(FState.Model.DataLock);
  // Calls Done once with the result when the transaction of Ticket's group
  // has ended (after the undo of a failed one), on the thread that ended it:
  // this one, before returning, when it has ended already or when no
  // transaction of its lane was under way (this thread writes the group
  // then), else the thread writing the group. After a large write (some
  // hundred kilobytes of texts) the lane's thread writes the next group,
  // shortly after, so that more commands share it. Done runs with neither a
  // lane's mutex nor the data lock held; it must not raise, nor wait for the
  // writer. REQUIRES: DataLock not held by the calling thread.
  void Then(const TTicket& Ticket, std::function<void(const TovCommitResult&)> Done) OV_EXCLUDES(FState.Model.DataLock);
  // Writes what is noted but not yet written in every lane, the lanes at
  // once, objects left of a failed transaction included; committed at once
  // when there is nothing.
  // REQUIRES: DataLock not held by the calling thread.
  TovCommitResult Flush() OV_EXCLUDES(FState.Model.DataLock);

  // Whether the persisted values of Key, read after the stamp ReadStamp was
  // taken, may be restored into memory: no change of Key waits for its
  // transaction or is being written, and no transaction or change of Key
  // ended after ReadStamp. Otherwise memory is newer than what was read.
  // REQUIRES: DataLock held for writing.
  bool MayRestore(StringView Key, std::uint64_t ReadStamp) const OV_REQUIRES(FState.Model.DataLock);

  // The first lane's repository, opened on first use; null while the state
  // has no ConfigManager. Safe from any thread; the object lives as long as
  // the writer.
  TovConfigManager* Repository();
  // The lanes' repositories that are open already; never opens one. For
  // the watch of the database connections.
  std::vector<TovConfigManager*> OpenedRepositories() const;

  // The flag that is set when the transaction of Ticket's group has ended,
  // after the undo of a failed one; it does not keep the group. Null for a
  // null Ticket. Safe from any thread.
  static TovChangeEnd EndOf(const TTicket& Ticket);

  // The lane of Key on PostgreSQL, below kLanes.
  static std::size_t Shard(StringView Key);
  // For benchmarks comparing with the single writer: every object goes to
  // the first lane. Call before the first note.
  void UseOneLane() { FSharded = 0; }

  TStats Stats() const;

 private:
  class TLane;
  TLane& LaneOf(StringView Key) const;

  TovDaemonState& FState;
  // Whether objects are shared out over the lanes: -1 until decided.
  mutable std::atomic<int> FSharded{-1};
  std::array<std::unique_ptr<TLane>, kLanes> FLanes;
};
