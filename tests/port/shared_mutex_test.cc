// The reader-writer lock: readers share it, a writer has it alone, and a
// writer that waits keeps new readers out so that readers cannot starve it.
#include "port/shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "port/progress_signal.h"
#include "tests/support/test_env.h"

namespace velmora::testing {
namespace {

TEST(SharedMutexTest, ReadersShareTheLock) {
  SharedMutex mu;
  ReaderLock held(&mu);
  std::atomic<bool> second_in{false};
  std::thread other([&] {
    ReaderLock l(&mu);
    second_in = true;
    SignalProgress();
  });
  EXPECT_TRUE(WaitUntil([&] { return second_in.load(); }, std::chrono::seconds(5)));
  other.join();
}

TEST(SharedMutexTest, WaitingWriterKeepsNewReadersOutUntilItIsDone) {
  SharedMutex mu;
  std::atomic<bool> writer_done{false};
  mu.LockShared();
  std::thread writer([&] {
    WriterLock l(&mu);
    writer_done = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return mu.WriterPresent(); }));
  // Another reader is turned away while the writer waits for the first.
  bool late_reader_in = true;
  std::thread late([&] {
    if (mu.TryLockShared()) {
      mu.UnlockShared();
    } else {
      late_reader_in = false;
    }
  });
  late.join();
  EXPECT_FALSE(late_reader_in);
  EXPECT_FALSE(writer_done.load());
  mu.UnlockShared();
  writer.join();
  EXPECT_TRUE(writer_done.load());
  if (mu.TryLockShared()) {
    mu.UnlockShared();
  } else {
    ADD_FAILURE() << "a reader is turned away after the writer left";
  }
}

// Scoped readers on more threads than there are slots, so that some share
// one: a writer waits until the last of them has left, and a scoped reader
// that comes while it waits gets in only after it.
TEST(SharedMutexTest, WriterWaitsForEveryScopedReaderAndKeepsLaterOnesOut) {
  SharedMutex mu;
  constexpr int kReaders = 40;
  std::mutex m;
  std::condition_variable changed;
  int inside = 0;
  int released = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      ReaderLock l(&mu);
      std::unique_lock<std::mutex> hold(m);
      ++inside;
      changed.notify_all();
      changed.wait(hold, [&] { return released > i; });
    });
  }
  {
    std::unique_lock<std::mutex> hold(m);
    changed.wait(hold, [&] { return inside == kReaders; });
  }
  std::atomic<bool> writer_done{false};
  std::thread writer([&] {
    WriterLock l(&mu);
    writer_done = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return mu.WriterPresent(); }));
  std::atomic<bool> late_in{false};
  bool writer_done_before_late = false;
  std::thread late([&] {
    ReaderLock l(&mu);
    writer_done_before_late = writer_done.load();
    late_in = true;
  });
  for (int i = 0; i < kReaders; ++i) {
    EXPECT_FALSE(writer_done.load()) << i << " readers left";
    {
      std::lock_guard<std::mutex> hold(m);
      released = i + 1;
    }
    changed.notify_all();
    readers[i].join();
  }
  writer.join();
  late.join();
  EXPECT_TRUE(writer_done.load());
  EXPECT_TRUE(late_in.load());
  EXPECT_TRUE(writer_done_before_late);
}

// Writers change a pair that readers must never see half changed, and two
// writers never run at once (ThreadSanitizer also checks the ordering).
TEST(SharedMutexTest, WritersExcludeReadersAndEachOther) {
  struct Guarded {
    SharedMutex mu;
    long a GUARDED_BY(mu) = 0;
    long b GUARDED_BY(mu) = 0;
  } g;
  constexpr int kWrites = 2000;
  std::atomic<int> torn{0};
  std::atomic<int> writers_done{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kWrites; ++i) {
        WriterLock l(&g.mu);
        ++g.a;
        ++g.b;
      }
      ++writers_done;
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      while (writers_done.load() < 2) {
        ReaderLock l(&g.mu);
        if (g.a != g.b) ++torn;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  ReaderLock l(&g.mu);
  EXPECT_EQ(g.a, 2 * kWrites);
  EXPECT_EQ(g.b, 2 * kWrites);
}

}  // namespace
}  // namespace velmora::testing
