// Counters that many threads bump at once without meeting on a cache line:
// each thread adds into the slot it was given on its first use, and a read
// sums the slots. A thread's slot is its own while fewer than kThreadSlots
// threads count at once; past that, threads share a slot, which costs speed,
// never a count. Exact: a sum taken when no thread is counting (or after the
// counting threads ended, or after a wait that saw their work) is the total.
// A count may go negative in one slot and positive in another (an object made
// on one thread and freed on another); only the sum has a meaning.
// Thread-safety: Add and Sum from any thread.
#ifndef VELMORA_HOSTSIM_THREAD_SLOTS_H_
#define VELMORA_HOSTSIM_THREAD_SLOTS_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velmora::hostsim {

constexpr size_t kThreadSlots = 64;

// This thread's slot: threads are numbered in the order of their first use.
size_t ThisThreadSlot();

// `Kinds` counters per slot, one cache line or more per slot.
template <size_t Kinds>
class ThreadSlotCounters {
 public:
  void Add(size_t kind, int64_t delta) {
    slots_[ThisThreadSlot()].counts[kind].fetch_add(delta, std::memory_order_relaxed);
  }
  int64_t Sum(size_t kind) const {
    int64_t sum = 0;
    for (const Slot& slot : slots_) sum += slot.counts[kind].load(std::memory_order_relaxed);
    return sum;
  }

 private:
  struct alignas(64) Slot {
    std::array<std::atomic<int64_t>, Kinds> counts{};
  };
  std::array<Slot, kThreadSlots> slots_{};
};

}  // namespace velmora::hostsim

#endif  // VELMORA_HOSTSIM_THREAD_SLOTS_H_
