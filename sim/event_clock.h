// Event stamps that order what happens on different threads (a post, the
// start and end of a Receive or a Send), and the steady clock in
// microseconds for latencies. Thread-safe.
#ifndef VELMORA_SIM_EVENT_CLOCK_H_
#define VELMORA_SIM_EVENT_CLOCK_H_

#include <atomic>
#include <chrono>
#include <cstdint>

namespace velmora::sim {

inline uint64_t NextStamp() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

inline int64_t MicrosOf(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

inline int64_t NowMicros() { return MicrosOf(std::chrono::steady_clock::now()); }

}  // namespace velmora::sim

#endif  // VELMORA_SIM_EVENT_CLOCK_H_
