#include "platform/ovWorkerPool.h"

#include <algorithm>

namespace ov::platform {

WorkerPool::WorkerPool(int maxThreads) : FMax(static_cast<std::size_t>(std::max(1, maxThreads))) {}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Submit(Task task) {
  std::unique_lock lock(FLock);
  if (FStopping) return false;
  FQueue.push_back(std::move(task));
  // Idle threads that were woken but have not yet taken a task still count as
  // idle, so compare with the whole queue.
  if (FIdle < FQueue.size() && FThreads.size() < FMax) FThreads.emplace_back([this] { Run(); });
  lock.unlock();
  FWake.notify_one();
  return true;
}

void WorkerPool::Run() {
  std::unique_lock lock(FLock);
  for (;;) {
    ++FIdle;
    FWake.wait(lock, [this] { return FStopping || !FQueue.empty(); });
    --FIdle;
    if (FStopping) return;
    Task task = std::move(FQueue.front());
    FQueue.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the next wait
    lock.lock();
  }
}

void WorkerPool::Stop() noexcept {
  std::deque<Task> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(FLock);
    FStopping = true;
    dropped.swap(FQueue);
    threads.swap(FThreads);
  }
  FWake.notify_all();
  for (auto& t : threads) t.join();
}

std::size_t WorkerPool::Threads() const {
  std::lock_guard lock(FLock);
  return FThreads.size();
}

}  // namespace ov::platform
