// The system's wall clock as seconds since the Unix epoch, in 64 bits on every
// target: the 32-bit Windows runtime's time_t, and with it the C++ library's
// system_clock there, run out in January 2038. Thread-safe.
#ifndef VELMORA_PORT_WALL_CLOCK_H_
#define VELMORA_PORT_WALL_CLOCK_H_

#include <cstdint>

namespace velmora {

int64_t SystemNowSeconds();

// Whole seconds since the Unix epoch (rounded down) of a Windows file time:
// 100 ns units since 1601-01-01 UTC, as the system clock gives it there.
constexpr int64_t UnixSecondsOfFileTime(uint64_t file_time) {
  constexpr int64_t kUnitsPerSecond = 10000000;
  constexpr int64_t kEpochUnits = int64_t{11644473600} * kUnitsPerSecond;  // 1601 to 1970
  const int64_t units = static_cast<int64_t>(file_time) - kEpochUnits;
  return units >= 0 ? units / kUnitsPerSecond : -((kUnitsPerSecond - 1 - units) / kUnitsPerSecond);
}

}  // namespace velmora

#endif  // VELMORA_PORT_WALL_CLOCK_H_
