#include "port/clock.h"

#include <chrono>

#include "port/local_time.h"

namespace velmora {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t NowSeconds() override {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  }
  int64_t MonotonicMillis() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  LocalDateTime LocalNow() override { return SystemLocalNow(); }
};

SystemClock g_system_clock;
std::atomic<Clock*> g_clock{&g_system_clock};

}  // namespace

Clock& CurrentClock() { return *g_clock.load(std::memory_order_acquire); }
int64_t NowSeconds() { return CurrentClock().NowSeconds(); }
int64_t MonotonicMillis() { return CurrentClock().MonotonicMillis(); }
LocalDateTime LocalNow() { return CurrentClock().LocalNow(); }

void SetClockForTesting(Clock* clock) {
  g_clock.store(clock != nullptr ? clock : &g_system_clock, std::memory_order_release);
}

}  // namespace velmora
