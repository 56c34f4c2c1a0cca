// TovDataLock, the one lock of the daemon's identity data: many readers or
// one writer. A thread that holds it (for reading or writing) may take it for
// reading again at once, even while another writer waits, because the
// lookups nest inside the permission checks and the answers; a waiting
// writer keeps new threads from starting to read, so writers never starve.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class TovDataLock {
 public:
  TovDataLock() = default;
  ~TovDataLock() = default;
  TovDataLock(const TovDataLock&) = delete;
  TovDataLock& operator=(const TovDataLock&) = delete;

  // Blocks until no writer holds or awaits the lock, unless the calling
  // thread holds it already (then it returns at once). Raises nothing.
  void BeginRead();
  void EndRead();
  // Blocks until no other thread holds the lock. Re-entrant for a writer.
  // REQUIRES: the calling thread does not hold it for reading only (an
  // upgrade would wait for itself); raises std::logic_error when it does.
  void BeginWrite();
  void EndWrite();

  // The calling thread's hold on this lock.
  bool HeldByThisThread() const;
  bool WrittenByThisThread() const;

 private:
  struct Hold;
  Hold& ThreadHold() const;

  std::mutex FMutex;
  // Readers and writers wait apart, so a release wakes only those who can go on.
  std::condition_variable FReadable;
  std::condition_variable FWritable;
  int FReaders = 0;         // threads holding it for reading
  int FWritersWaiting = 0;  // threads in BeginWrite
  bool FWriter = false;
};

// Scoped holds.
class TovReadLock {
 public:
  explicit TovReadLock(TovDataLock& Lock) : FLock(Lock) { FLock.BeginRead(); }
  ~TovReadLock() { FLock.EndRead(); }
  TovReadLock(const TovReadLock&) = delete;
  TovReadLock& operator=(const TovReadLock&) = delete;

 private:
  TovDataLock& FLock;
};

class TovWriteLock {
 public:
  explicit TovWriteLock(TovDataLock& Lock) : FLock(Lock) { FLock.BeginWrite(); }
  ~TovWriteLock() { FLock.EndWrite(); }
  TovWriteLock(const TovWriteLock&) = delete;
  TovWriteLock& operator=(const TovWriteLock&) = delete;

 private:
  TovDataLock& FLock;
};
