#include <chrono>

#include "port/wall_clock.h"

namespace velmora {

// 64-bit on the Linux targets, whose time_t is.
int64_t SystemNowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace velmora
