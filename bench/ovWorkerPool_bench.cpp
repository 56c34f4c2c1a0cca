// The hand-off of a request to the worker pool against running its handler
// inline: the same trivial handler, once called directly and once sent to a
// pool thread with the caller waiting for it to finish (the reactor's view of
// one request that may wait).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "platform/ovHttpMessage.h"
#include "platform/ovWorkerPool.h"

namespace {

void TrivialHandler(const ov::http::Request& request, ov::http::Reply& reply) {
  reply.ContentType = "text/plain";
  reply.Body = request.Document;
}

void BM_Handler_Inline(benchmark::State& state) {
  ov::http::Request request;
  request.Document = "/status";
  for (auto _ : state) {
    ov::http::Reply reply;
    TrivialHandler(request, reply);
    benchmark::DoNotOptimize(reply.Body.data());
  }
}
BENCHMARK(BM_Handler_Inline);

void BM_Handler_WorkerPoolRoundTrip(benchmark::State& state) {
  ov::platform::WorkerPool pool(4);
  ov::http::Request request;
  request.Document = "/status";
  std::mutex lock;
  std::condition_variable doneSignal;
  for (auto _ : state) {
    ov::http::Reply reply;
    bool done = false;
    pool.Submit([&] {
      TrivialHandler(request, reply);
      std::lock_guard l(lock);
      done = true;
      doneSignal.notify_one();
    });
    std::unique_lock l(lock);
    doneSignal.wait(l, [&] { return done; });
    benchmark::DoNotOptimize(reply.Body.data());
  }
}
BENCHMARK(BM_Handler_WorkerPoolRoundTrip)->UseRealTime();

}  // namespace
