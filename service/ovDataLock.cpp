#include "service/ovDataLock.h"

#include <system_error>

namespace {

void Check(int Result, const char* What) {
  if (Result != 0) throw std::system_error(Result, std::generic_category(), What);
}

}  // namespace

TovDataLock::TovDataLock() {
  pthread_rwlockattr_t attributes;
  Check(pthread_rwlockattr_init(&attributes), "data lock");
  // glibc's default lets a stream of readers keep a writer out for good.
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  const int made = pthread_rwlock_init(&FLock, &attributes);
  pthread_rwlockattr_destroy(&attributes);
  Check(made, "data lock");
}

TovDataLock::~TovDataLock() { pthread_rwlock_destroy(&FLock); }

void TovDataLock::BeginRead() {
  // EAGAIN (too many readers) and EDEADLK (a hold of this thread) are
  // faults of the caller, not waits.
  Check(pthread_rwlock_rdlock(&FLock), "data lock (read)");
}

void TovDataLock::EndRead() { pthread_rwlock_unlock(&FLock); }

void TovDataLock::BeginWrite() { Check(pthread_rwlock_wrlock(&FLock), "data lock (write)"); }

void TovDataLock::EndWrite() { pthread_rwlock_unlock(&FLock); }
