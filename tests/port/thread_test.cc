// The plug-in's own threads and their end: a thread that has signalled its
// end may still be running the library's last instructions, so letting go of
// it must wait for the rest (outside a library unload); and the locks and
// waits that the threads use.
#include "port/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "port/mutex.h"
#include "port/thread_end.h"

namespace velmora::testing {
namespace {

// A thread that signals its end under a lock, as the worker records and the
// log writers do, and then still has work left before it returns.
struct SlowEnd {
  Mutex mu;
  CondVar changed;
  bool signalled GUARDED_BY(mu) = false;
  std::atomic<bool> returned{false};

  static void Run(void* p) {
    SlowEnd* s = static_cast<SlowEnd*>(p);
    {
      MutexLock l(&s->mu);
      s->signalled = true;
      s->changed.NotifyAll();
    }
    // Stands for the rest of a thread's exit after its flag: the runtime's
    // cleanups, the return into the system.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s->returned.store(true);
  }

  void WaitForSignal() {
    MutexLock l(&mu);
    while (!signalled) changed.Wait(&mu);
  }
};

TEST(ThreadEndTest, ReleasingAnEndedThreadWaitsUntilItHasReturned) {
  SlowEnd s;
  Thread thread;
  ASSERT_TRUE(thread.Start(&SlowEnd::Run, &s));
  s.WaitForSignal();
  ReleaseEndedThread(thread);
  EXPECT_TRUE(s.returned.load()) << "let go of while it still ran";
  EXPECT_FALSE(thread.joinable());
}

void Store(void* p) { static_cast<std::atomic<uintptr_t>*>(p)->store(CurrentThreadKey()); }

TEST(ThreadTest, RunsTheProcedureOnAThreadOfItsOwnUntilJoined) {
  std::atomic<uintptr_t> key{0};
  Thread thread;
  EXPECT_FALSE(thread.joinable());
  ASSERT_TRUE(thread.Start(&Store, &key));
  EXPECT_TRUE(thread.joinable());
  EXPECT_FALSE(thread.Start(&Store, &key)) << "a second start while the first is joinable";
  thread.Join();
  EXPECT_FALSE(thread.joinable());
  EXPECT_NE(key.load(), 0u);
  EXPECT_NE(key.load(), CurrentThreadKey());
  // Joined, it can start again.
  ASSERT_TRUE(thread.Start(&Store, &key));
  thread.Join();
  thread.Join();  // nothing left to join
}

TEST(ThreadTest, ThreadKeysDifferWhileBothThreadsLive) {
  const uintptr_t mine = CurrentThreadKey();
  EXPECT_EQ(CurrentThreadKey(), mine);
  std::atomic<uintptr_t> other{0};
  std::thread t([&] { other = CurrentThreadKey(); });
  t.join();
  EXPECT_NE(other.load(), 0u);
  EXPECT_NE(other.load(), mine);
}

TEST(CondVarTest, WaitForTellsATimeoutFromANotification) {
  Mutex mu;
  CondVar cv;
  {
    MutexLock l(&mu);
    EXPECT_FALSE(cv.WaitFor(&mu, std::chrono::milliseconds(20)));
  }
  bool told = false;
  bool woken = false;
  std::thread notifier;
  {
    MutexLock l(&mu);
    // The notifier gets the lock only once this thread waits: the
    // notification cannot come before the wait.
    notifier = std::thread([&] {
      MutexLock nl(&mu);
      told = true;
      cv.NotifyOne();
    });
    while (!told) woken = cv.WaitFor(&mu, std::chrono::seconds(10));
  }
  notifier.join();
  EXPECT_TRUE(woken);
}

}  // namespace
}  // namespace velmora::testing
