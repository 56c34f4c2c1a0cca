#include "service/ovDataLock.h"

#include <stdexcept>
#include <vector>

struct TovDataLock::Hold {
  const TovDataLock* Lock;
  int ReadDepth;
  int WriteDepth;
};

// The holds of the calling thread, one per lock it touches; a thread rarely
// holds more than one, so a short vector serves.
TovDataLock::Hold& TovDataLock::ThreadHold() const {
  thread_local std::vector<Hold> holds;
  for (Hold& h : holds)
    if (h.Lock == this) return h;
  for (Hold& h : holds)
    if (h.ReadDepth == 0 && h.WriteDepth == 0) {
      h.Lock = this;
      return h;
    }
  return holds.emplace_back(Hold{this, 0, 0});
}

bool TovDataLock::HeldByThisThread() const {
  const Hold& h = ThreadHold();
  return h.ReadDepth > 0 || h.WriteDepth > 0;
}

bool TovDataLock::WrittenByThisThread() const { return ThreadHold().WriteDepth > 0; }

void TovDataLock::BeginRead() {
  Hold& h = ThreadHold();
  if (h.ReadDepth > 0 || h.WriteDepth > 0) {
    ++h.ReadDepth;
    return;
  }
  std::unique_lock lock(FMutex);
  FReadable.wait(lock, [this] { return !FWriter && FWritersWaiting == 0; });
  ++FReaders;
  h.ReadDepth = 1;
}

void TovDataLock::EndRead() {
  Hold& h = ThreadHold();
  if (--h.ReadDepth > 0 || h.WriteDepth > 0) return;
  std::lock_guard lock(FMutex);
  if (--FReaders == 0 && FWritersWaiting > 0) FWritable.notify_one();
}

void TovDataLock::BeginWrite() {
  Hold& h = ThreadHold();
  if (h.WriteDepth > 0) {
    ++h.WriteDepth;
    return;
  }
  if (h.ReadDepth > 0) throw std::logic_error("data lock: a reader cannot become a writer");
  std::unique_lock lock(FMutex);
  ++FWritersWaiting;
  FWritable.wait(lock, [this] { return !FWriter && FReaders == 0; });
  --FWritersWaiting;
  FWriter = true;
  h.WriteDepth = 1;
}

void TovDataLock::EndWrite() {
  Hold& h = ThreadHold();
  if (--h.WriteDepth > 0) return;
  std::lock_guard lock(FMutex);
  FWriter = false;
  // A read taken inside the write outlives it: the thread stays a reader.
  if (h.ReadDepth > 0) ++FReaders;
  // Waiting writers go first; readers wait for them anyway.
  if (FWritersWaiting > 0)
    FWritable.notify_one();
  else
    FReadable.notify_all();
}
