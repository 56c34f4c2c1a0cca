// The data lock: nested reads while a writer waits, writers exclude readers.
#include "service/ovDataLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(DataLock, AReaderReadsAgainWhileAWriterWaits) {
  TovDataLock lock;
  std::atomic<bool> writing{false};
  lock.BeginRead();
  std::thread writer([&] {
    TovWriteLock w(lock);
    writing = true;
  });
  std::this_thread::sleep_for(50ms);  // the writer is waiting now
  EXPECT_FALSE(writing);
  {
    TovReadLock again(lock);  // would deadlock with a plain shared_mutex
    EXPECT_TRUE(lock.HeldByThisThread());
  }
  EXPECT_FALSE(writing);
  lock.EndRead();
  writer.join();
  EXPECT_TRUE(writing);
  EXPECT_FALSE(lock.HeldByThisThread());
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

TEST(DataLock, AWriterMayReadAndWriteAgainButAReaderCannotUpgrade) {
  TovDataLock lock;
  {
    TovWriteLock w(lock);
    TovReadLock r(lock);
    TovWriteLock again(lock);
    EXPECT_TRUE(lock.WrittenByThisThread());
  }
  EXPECT_FALSE(lock.HeldByThisThread());
  TovReadLock r(lock);
  EXPECT_THROW(lock.BeginWrite(), std::logic_error);
}

TEST(DataLock, AReadBegunInsideAWriteOutlivesIt) {
  TovDataLock lock;
  lock.BeginWrite();
  lock.BeginRead();
  lock.EndWrite();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    TovWriteLock w(lock);
    written = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(written);  // still a reader
  lock.EndRead();
  writer.join();
  EXPECT_TRUE(written);
}

}  // namespace
