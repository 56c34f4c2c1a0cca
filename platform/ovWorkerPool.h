// A pool of threads for tasks that may wait (database, directory, a login
// delay): it starts a thread only when no idle one can take a task, up to a
// cap; above the cap tasks queue. Threads stay until Stop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ov::platform {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  // MaxThreads below 1 counts as 1. Starts no thread yet.
  explicit WorkerPool(int maxThreads);
  ~WorkerPool();  // Stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues Task and starts a thread when needed. False (Task dropped) once
  // Stop has begun. A task must not raise; one that does ends the process.
  // Safe from any thread, also from a task.
  bool Submit(Task task);
  // Lets running tasks finish, drops queued ones (destroyed on the calling
  // thread) and joins every thread. Idempotent; never from a task.
  void Stop() noexcept;
  // Threads started so far.
  std::size_t Threads() const;

 private:
  void Run();

  const std::size_t FMax;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::deque<Task> FQueue;
  std::vector<std::thread> FThreads;
  std::size_t FIdle = 0;
  bool FStopping = false;
};

}  // namespace ov::platform
