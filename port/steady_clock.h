// The system's steady clock, for intervals and timed waits: it never moves
// back with the wall clock and counts in 64 bits on every target. On Windows
// std::chrono::steady_clock is built on the wall clock's 32-bit seconds in
// the DLL's thread model, so a wait there would stretch by however far the
// clock is set back, and every deadline would fail in 2038. Thread-safe.
#ifndef VELMORA_PORT_STEADY_CLOCK_H_
#define VELMORA_PORT_STEADY_CLOCK_H_

#include <chrono>
#include <cstdint>

namespace velmora {

// Milliseconds since an arbitrary start (the machine's, on Windows).
int64_t SystemSteadyMillis();

// A chrono clock over SystemSteadyMillis, for code that keeps deadlines as
// time points.
struct SteadyClock {
  using rep = int64_t;
  using period = std::milli;
  using duration = std::chrono::milliseconds;
  using time_point = std::chrono::time_point<SteadyClock>;
  static constexpr bool is_steady = true;
  static time_point now() { return time_point(duration(SystemSteadyMillis())); }
};

}  // namespace velmora

#endif  // VELMORA_PORT_STEADY_CLOCK_H_
