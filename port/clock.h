// The one clock seam: every time rule of the plug-in asks here for "now", and
// the worker threads wait here between their passes, so a test can set the
// time and release the waits. Thread-safe; the clock in use may be swapped at
// any time (a wait in progress stays with the clock it began on).
#ifndef VELMORA_PORT_CLOCK_H_
#define VELMORA_PORT_CLOCK_H_

#include <atomic>
#include <cstdint>
#include <functional>

#include "port/mutex.h"

namespace velmora {

struct LocalDateTime {
  int date = 0;  // year * 10000 + month * 100 + day
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowSeconds() = 0;       // seconds since the Unix epoch
  virtual int64_t MonotonicMillis() = 0;  // for intervals only
  virtual LocalDateTime LocalNow() = 0;   // for log stamps and file names

  // Waits until MonotonicMillis has moved on by `millis` or `stop()` holds;
  // returns false when it ended on `stop`. `stop` is looked at first, then
  // whenever the wait is woken: by WakeWaiters on this clock, by its time
  // moving on, or by the deadline. It is called under the clock's wait lock,
  // so it must be cheap, take no lock and not use this clock. This one (the
  // system clock's) waits on a condition with the deadline in real time.
  virtual bool WaitMillis(int64_t millis, const std::function<bool()>& stop);
  // Makes every wait on this clock look at its `stop` now. A waker sets what
  // `stop` reads first; no wait that has yet to block is missed.
  virtual void WakeWaiters();
};

// The clock currently in use (the system clock unless a test set another).
Clock& CurrentClock();
int64_t NowSeconds();
int64_t MonotonicMillis();
LocalDateTime LocalNow();
bool WaitMillis(int64_t millis, const std::function<bool()>& stop);
// Called after a stop request: wakes the waits on the system clock and on the
// current one (a test may have swapped the clock while a worker waits on the
// system one). A wait on a clock that is neither is left to that clock.
void WakeClockWaiters();

// Installs `clock` (not owned; nullptr restores the system clock).
void SetClockForTesting(Clock* clock);

// A clock that stands still until told to move. Its waits end when it is
// advanced to their end, and wake on an advance or WakeWaiters to look at
// their `stop`; nothing else wakes them. Each change of SettledWaiters is
// signalled as progress (port/progress_signal.h).
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t seconds = 1700000000, int64_t millis = 1000000)
      : seconds_(seconds), millis_(millis) {}
  int64_t NowSeconds() override { return seconds_.load(); }
  int64_t MonotonicMillis() override { return millis_.load(); }
  LocalDateTime LocalNow() override EXCLUDES(mu_) {
    MutexLock l(&mu_);
    return local_;
  }
  bool WaitMillis(int64_t millis, const std::function<bool()>& stop) override EXCLUDES(wait_mu_);
  void WakeWaiters() override EXCLUDES(wait_mu_);

  void SetSeconds(int64_t s) { seconds_.store(s); }  // the wall clock only: waits go on
  void AdvanceSeconds(int64_t s) EXCLUDES(wait_mu_);
  void AdvanceMillis(int64_t ms) EXCLUDES(wait_mu_);
  void SetLocal(const LocalDateTime& t) EXCLUDES(mu_) {
    MutexLock l(&mu_);
    local_ = t;
  }

  // The waits in progress that have looked at the time since it last moved.
  // After an advance a test waits for this to be the number of waiting
  // threads: then each has done what the new time asked of it, and waits.
  int SettledWaiters() EXCLUDES(wait_mu_);

 private:
  void Moved() REQUIRES(wait_mu_);

  std::atomic<int64_t> seconds_;
  std::atomic<int64_t> millis_;
  Mutex mu_;
  LocalDateTime local_ GUARDED_BY(mu_){20261222, 9, 5, 3, 7};

  // Orders an advance against a waiter's look at the time: none is missed.
  Mutex wait_mu_;
  CondVar woken_;
  uint64_t moves_ GUARDED_BY(wait_mu_) = 0;
  int settled_ GUARDED_BY(wait_mu_) = 0;
};

}  // namespace velmora

#endif  // VELMORA_PORT_CLOCK_H_
