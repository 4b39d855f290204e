#include "port/clock.h"

#include <chrono>
#include <ctime>
#include <mutex>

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
  LocalDateTime LocalNow() override {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    {
      // localtime is not reentrant; localtime_r/localtime_s are not both portable.
      static std::mutex mu;
      std::lock_guard<std::mutex> l(mu);
      const std::tm* p = std::localtime(&secs);
      if (p != nullptr) tm = *p;
    }
    LocalDateTime t;
    t.date = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = static_cast<int>(ms);
    return t;
  }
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
