#include "port/clock.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>

#include "port/local_time.h"
#include "port/progress_signal.h"
#include "port/steady_clock.h"
#include "port/wall_clock.h"

namespace velmora {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t NowSeconds() override { return SystemNowSeconds(); }
  int64_t MonotonicMillis() override { return SystemSteadyMillis(); }
  LocalDateTime LocalNow() override { return SystemLocalNow(); }
};

SystemClock g_system_clock;
std::atomic<Clock*> g_clock{&g_system_clock};

// One block of a wait is at most this long, so that the deadline of a very
// long wait cannot overflow the library's time arithmetic.
constexpr int64_t kLongestBlockMillis = int64_t{3600} * 1000;

// What the waits of the clocks that keep Clock's own wait block on.
struct SystemWaits {
  Mutex mu;  // a leaf: `stop` takes no lock
  CondVar woken;
};

// Made at library load and never destroyed: a process may end with a worker
// still waiting here, and a condition torn down under a waiter is undefined.
// Static storage rather than the heap, so that a library unloaded leaves no
// block behind; at namespace scope, as a function's static would take the
// runtime's lock for guarded statics (on Windows a semaphore per load).
alignas(SystemWaits) unsigned char g_waits_storage[sizeof(SystemWaits)];
SystemWaits* const g_waits = new (g_waits_storage) SystemWaits;

SystemWaits& Waits() { return *g_waits; }

// `millis` after `now`, held to the 64-bit range: a wait asked for longer
// than it reaches simply has no end of its own.
int64_t Deadline(int64_t now, int64_t millis) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (millis > 0 && now > kMax - millis) return kMax;
  if (millis < 0 && now < kMin - millis) return kMin;
  return now + millis;
}

}  // namespace

bool Clock::WaitMillis(int64_t millis, const std::function<bool()>& stop) {
  SystemWaits& w = Waits();
  const int64_t end = Deadline(MonotonicMillis(), millis);
  MutexLock l(&w.mu);
  for (;;) {
    if (stop()) return false;
    const int64_t left = end - MonotonicMillis();
    if (left <= 0) return true;
    w.woken.WaitFor(&w.mu, std::chrono::milliseconds(std::min(left, kLongestBlockMillis)));
  }
}

void Clock::WakeWaiters() {
  SystemWaits& w = Waits();
  { MutexLock l(&w.mu); }  // a waiter between its look at `stop` and its wait is not missed
  w.woken.NotifyAll();
}

Clock& CurrentClock() { return *g_clock.load(std::memory_order_acquire); }
int64_t NowSeconds() { return CurrentClock().NowSeconds(); }
int64_t MonotonicMillis() { return CurrentClock().MonotonicMillis(); }
LocalDateTime LocalNow() { return CurrentClock().LocalNow(); }
bool WaitMillis(int64_t millis, const std::function<bool()>& stop) {
  return CurrentClock().WaitMillis(millis, stop);
}

void WakeClockWaiters() {
  g_system_clock.WakeWaiters();
  Clock& current = CurrentClock();
  if (&current != &g_system_clock) current.WakeWaiters();
}

void SetClockForTesting(Clock* clock) {
  g_clock.store(clock != nullptr ? clock : &g_system_clock, std::memory_order_release);
}

// ---- ManualClock

bool ManualClock::WaitMillis(int64_t millis, const std::function<bool()>& stop) {
  MutexLock l(&wait_mu_);
  const int64_t end = Deadline(millis_.load(), millis);
  uint64_t seen = moves_;
  ++settled_;
  SignalProgress();
  bool passed;
  for (;;) {
    if (seen != moves_) {
      seen = moves_;
      ++settled_;
      SignalProgress();
    }
    if (stop()) {
      passed = false;
      break;
    }
    if (millis_.load() >= end) {
      passed = true;
      break;
    }
    woken_.Wait(&wait_mu_);
  }
  if (seen == moves_) {
    --settled_;
    SignalProgress();
  }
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
  SignalProgress();
  woken_.NotifyAll();
}

int ManualClock::SettledWaiters() {
  MutexLock l(&wait_mu_);
  return settled_;
}

}  // namespace velmora
