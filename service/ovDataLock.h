// TovDataLock, the one lock of the daemon's identity data: many readers or
// one writer, a plain reader-writer lock. It is not re-entrant: a thread that
// holds it calls the "...Locked" forms of the model's operations instead of
// taking it again (the rules are in ovIdentity.h). A waiting writer keeps new
// readers out, so that registrations never starve behind heartbeats.
//
// The annotations below state which lock guards a field and what a function
// requires; Clang checks them with -Wthread-safety, other compilers read them
// as comments.
#pragma once

#include <pthread.h>

#if defined(__clang__)
#define OV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OV_THREAD_ANNOTATION(x)
#endif

#define OV_CAPABILITY(x) OV_THREAD_ANNOTATION(capability(x))
#define OV_SCOPED_CAPABILITY OV_THREAD_ANNOTATION(scoped_lockable)
#define OV_GUARDED_BY(x) OV_THREAD_ANNOTATION(guarded_by(x))
#define OV_REQUIRES(...) OV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define OV_REQUIRES_SHARED(...) OV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define OV_EXCLUDES(...) OV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define OV_ACQUIRE(...) OV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define OV_ACQUIRE_SHARED(...) OV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define OV_RELEASE(...) OV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define OV_RELEASE_SHARED(...) OV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define OV_RELEASE_GENERIC(...) OV_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define OV_NO_THREAD_SAFETY_ANALYSIS OV_THREAD_ANNOTATION(no_thread_safety_analysis)

class OV_CAPABILITY("mutex") TovDataLock {
 public:
  TovDataLock();
  ~TovDataLock();
  TovDataLock(const TovDataLock&) = delete;
  TovDataLock& operator=(const TovDataLock&) = delete;

  // Blocks while a writer holds or awaits the lock. REQUIRES: the calling
  // thread does not hold it (a second read would wait for that writer, who
  // waits for the first read).
  void BeginRead() OV_ACQUIRE_SHARED();
  void EndRead() OV_RELEASE_SHARED();
  // Blocks until no other thread holds it. REQUIRES: not held by the caller.
  void BeginWrite() OV_ACQUIRE();
  void EndWrite() OV_RELEASE();

 private:
  pthread_rwlock_t FLock;
};

// Scoped holds.
class OV_SCOPED_CAPABILITY TovReadLock {
 public:
  explicit TovReadLock(TovDataLock& Lock) OV_ACQUIRE_SHARED(Lock) : FLock(Lock) { FLock.BeginRead(); }
  ~TovReadLock() OV_RELEASE_GENERIC() { FLock.EndRead(); }
  TovReadLock(const TovReadLock&) = delete;
  TovReadLock& operator=(const TovReadLock&) = delete;

 private:
  TovDataLock& FLock;
};

class OV_SCOPED_CAPABILITY TovWriteLock {
 public:
  explicit TovWriteLock(TovDataLock& Lock) OV_ACQUIRE(Lock) : FLock(Lock) { FLock.BeginWrite(); }
  ~TovWriteLock() OV_RELEASE() { FLock.EndWrite(); }
  TovWriteLock(const TovWriteLock&) = delete;
  TovWriteLock& operator=(const TovWriteLock&) = delete;

 private:
  TovDataLock& FLock;
};
