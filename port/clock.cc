#include "port/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "port/local_time.h"

namespace velmora {
namespace {

// Waits look at their stop condition at least this often in real time.
constexpr int64_t kStopPollMillis = 100;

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

// Sleeps rather than waits on a condition: the system clock lives until the
// library's very end, and a condition variable torn down at exit under a
// thread still waiting on it is worse than a 100 ms poll.
bool Clock::WaitMillis(int64_t millis, const std::function<bool()>& stop) {
  const int64_t end = MonotonicMillis() + millis;
  for (;;) {
    if (stop()) return false;
    const int64_t left = end - MonotonicMillis();
    if (left <= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kStopPollMillis)));
  }
}

Clock& CurrentClock() { return *g_clock.load(std::memory_order_acquire); }
int64_t NowSeconds() { return CurrentClock().NowSeconds(); }
int64_t MonotonicMillis() { return CurrentClock().MonotonicMillis(); }
LocalDateTime LocalNow() { return CurrentClock().LocalNow(); }
bool WaitMillis(int64_t millis, const std::function<bool()>& stop) {
  return CurrentClock().WaitMillis(millis, stop);
}
void WakeClockWaiters() { CurrentClock().WakeWaiters(); }

void SetClockForTesting(Clock* clock) {
  g_clock.store(clock != nullptr ? clock : &g_system_clock, std::memory_order_release);
}

// ---- ManualClock

bool ManualClock::WaitMillis(int64_t millis, const std::function<bool()>& stop) {
  MutexLock l(&wait_mu_);
  const int64_t end = millis_.load() + millis;
  uint64_t seen = moves_;
  ++settled_;
  bool passed;
  for (;;) {
    if (seen != moves_) {
      seen = moves_;
      ++settled_;
    }
    if (stop()) {
      passed = false;
      break;
    }
    if (millis_.load() >= end) {
      passed = true;
      break;
    }
    woken_.WaitFor(&wait_mu_, std::chrono::milliseconds(kStopPollMillis));
  }
  if (seen == moves_) --settled_;
  return passed;
}

void ManualClock::WakeWaiters() {
  { MutexLock l(&wait_mu_); }  // a waiter between its look and its wait is not missed
  woken_.NotifyAll();
}

void ManualClock::AdvanceSeconds(int64_t s) {
  MutexLock l(&wait_mu_);
  seconds_.fetch_add(s);
  millis_.fetch_add(s * 1000);
  Moved();
}

void ManualClock::AdvanceMillis(int64_t ms) {
  MutexLock l(&wait_mu_);
  millis_.fetch_add(ms);
  Moved();
}

void ManualClock::Moved() {
  ++moves_;
  settled_ = 0;  // every waiter has yet to look
  woken_.NotifyAll();
}

int ManualClock::SettledWaiters() {
  MutexLock l(&wait_mu_);
  return settled_;
}

}  // namespace velmora
