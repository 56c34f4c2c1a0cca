// The data lock: readers share it, a writer has it alone, a waiting writer
// keeps new readers out.
#include "service/ovDataLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The first half shows that two readers can hold the lock together, the second that the writer
// gets in only after both have let go.
TEST(DataLock, ReadersShareItAndAWriterWaitsForThemAll) {
  TovDataLock lock;
  std::atomic<int> readers{0};
  std::atomic<bool> written{false};
  std::atomic<bool> leave{false};
  const auto read = [&] {
    TovReadLock r(lock);
    ++readers;
    while (!leave) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(written);
  };
  std::thread first(read), second(read);
  while (readers < 2) std::this_thread::sleep_for(1ms);  // both hold it at once
  std::thread writer([&] {
    TovWriteLock w(lock);
    written = true;
  });
  // Gives the writer time to reach the lock. A slow start cannot fail the check, since written is
  // still false then.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(written);
  leave = true;
  first.join();
  second.join();
  writer.join();
  EXPECT_TRUE(written);
}

TEST(DataLock, AWaitingWriterHoldsBackNewReaders) {
  TovDataLock lock;
  std::atomic<int> order{0};
  std::atomic<int> writerAt{0}, readerAt{0};
  lock.BeginRead();
  std::thread writer([&] {
    TovWriteLock w(lock);
    writerAt = ++order;
  });
  // The writer has to be queued before the reader starts. Otherwise the reader would share the
  // read lock held here and take number 1, and the order checked at the end would be reversed.
  std::this_thread::sleep_for(50ms);
  std::thread reader([&] {
    TovReadLock r(lock);
    readerAt = ++order;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(readerAt.load(), 0);
  lock.EndRead();
  writer.join();
  reader.join();
  EXPECT_EQ(writerAt.load(), 1);
  EXPECT_EQ(readerAt.load(), 2);
}

}  // namespace
