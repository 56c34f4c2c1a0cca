// The process list while other processes come and go.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/ovProcess.h"

extern char** environ;

namespace {

// Processes that end while the list is read (a busy build machine has them
// all the time) neither spoil the list nor go into it as zombies.
TEST(ProcessList, ProcessesEndingMeanwhileLeaveTheRestListed) {
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::thread> churn;
  for (int t = 0; t < 4; ++t)
    churn.emplace_back([&] {
      char* argv[] = {const_cast<char*>("true"), nullptr};
      while (!stop) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) continue;
        ++started;
        ::waitpid(pid, nullptr, 0);
      }
    });
  const pid_t self = ::getpid();
  int lists = 0, missing = 0, failed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until || started < 100) {
    try {
      const auto list = ov::platform::ListProcesses();
      if (std::none_of(list.begin(), list.end(), [&](const auto& p) { return p.Pid == self; })) ++missing;
    } catch (const std::exception&) {
      ++failed;
    }
    ++lists;
  }
  stop = true;
  for (auto& t : churn) t.join();
  EXPECT_EQ(failed, 0) << "of " << lists << " lists, while " << started << " processes came and went";
  EXPECT_EQ(missing, 0) << "of " << lists << " lists";
}

}  // namespace
