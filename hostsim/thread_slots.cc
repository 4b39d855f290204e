/*
 * Hands each calling thread a lasting slot; the 65th shares slot 0.
 */
#include "hostsim/thread_slots.h"

namespace velmora::hostsim {

size_t ThisThreadSlot() {
  static std::atomic<size_t> next{0};
  thread_local const size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kThreadSlots;
  return slot;
}

}  // namespace velmora::hostsim
