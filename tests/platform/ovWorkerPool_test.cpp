/*
 * Pins down how the thread pool grows, queues and stops. Tasks are held at a gate or put to sleep,
 * so that the pool can be looked at while its threads are known to be busy.
 */
#include "platform/ovWorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace {

using namespace std::chrono_literals;
using ov::platform::WorkerPool;

TEST(ovWorkerPool, GrowsOnDemandUpToTheCapThenQueues) {
  WorkerPool pool(3);
  EXPECT_EQ(pool.Threads(), 0u);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> running{0}, done{0};
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(pool.Submit([&, gate] {
      ++running;
      gate.wait();
      ++done;
    }));
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (running < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  // Leaves time for a fourth task to start by mistake; without the pause the count could be read
  // too early.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(running.load(), 3);  // two wait in the queue
  EXPECT_EQ(pool.Threads(), 3u);
  release.set_value();
  while (done < 5 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done.load(), 5);
  // Idle threads take new work; none is added.
  std::promise<void> ran;
  pool.Submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pool.Threads(), 3u);
}

TEST(ovWorkerPool, StopFinishesRunningDropsQueuedRefusesNew) {
  WorkerPool pool(1);
  std::atomic<bool> started{false}, finished{false};
  auto queued = std::make_shared<int>(0);
  std::weak_ptr<int> queuedAlive = queued;
  pool.Submit([&] {
    started = true;
    std::this_thread::sleep_for(200ms);
    finished = true;
  });
  std::atomic<bool> queuedRan{false};
  // The closure takes over the one strong reference, so the weak pointer expires only when the
  // pool destroys the task. The single thread is still asleep in the first task, which keeps this
  // one queued.
  pool.Submit([&, queued = std::move(queued)] { queuedRan = true; });
  while (!started) std::this_thread::sleep_for(1ms);
  pool.Stop();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(queuedRan);
  EXPECT_TRUE(queuedAlive.expired());  // what the dropped task held is released
  EXPECT_FALSE(pool.Submit([] {}));
  pool.Stop();
}

}  // namespace
