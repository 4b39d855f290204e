/*
 * Reads the standard library's monotonic clock, dropping any fraction of a millisecond.
 */
#include <chrono>

#include "port/steady_clock.h"

namespace velmora {

int64_t SystemSteadyMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace velmora
