// The per-thread counter slots: threads running at once count in slots of
// their own, a thread keeps its slot, and a sum adds every slot's count.
#include "hostsim/thread_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace velmora::hostsim {
namespace {

TEST(ThreadSlotsTest, ThreadsRunningAtOnceCountInSlotsOfTheirOwn) {
  constexpr int kThreads = 16;
  std::vector<size_t> slots(kThreads);
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const size_t first = ThisThreadSlot();
      ++started;
      while (started.load() < kThreads) std::this_thread::yield();  // all alive at once
      EXPECT_EQ(ThisThreadSlot(), first);
      slots[static_cast<size_t>(t)] = first;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::set<size_t>(slots.begin(), slots.end()).size(), slots.size());
  for (size_t slot : slots) EXPECT_LT(slot, kThreadSlots);
}

TEST(ThreadSlotsTest, SumsAddEveryThreadsCountsOfAKind) {
  ThreadSlotCounters<2> counters;
  constexpr int kThreads = kThreadSlots + 8;  // some threads share a slot
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) counters.Add(0, 1);
      counters.Add(1, t % 2 == 0 ? 3 : -1);  // a slot may go below zero
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counters.Sum(0), 100 * kThreads);
  EXPECT_EQ(counters.Sum(1), (kThreads / 2) * 3 - (kThreads / 2));
}

}  // namespace
}  // namespace velmora::hostsim
