// The one clock seam: every time rule of the plug-in asks here for "now", so a
// test can set it. Thread-safe; the clock in use may be swapped at any time.
#ifndef VELMORA_PORT_CLOCK_H_
#define VELMORA_PORT_CLOCK_H_

#include <atomic>
#include <cstdint>
#include <mutex>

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
};

// The clock currently in use (the system clock unless a test set another).
Clock& CurrentClock();
int64_t NowSeconds();
int64_t MonotonicMillis();
LocalDateTime LocalNow();

// Installs `clock` (not owned; nullptr restores the system clock).
void SetClockForTesting(Clock* clock);

// A clock that stands still until told to move.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t seconds = 1700000000, int64_t millis = 1000000)
      : seconds_(seconds), millis_(millis) {}
  int64_t NowSeconds() override { return seconds_.load(); }
  int64_t MonotonicMillis() override { return millis_.load(); }
  LocalDateTime LocalNow() override {
    std::lock_guard<std::mutex> l(mu_);
    return local_;
  }
  void SetSeconds(int64_t s) { seconds_.store(s); }
  void AdvanceSeconds(int64_t s) {
    seconds_.fetch_add(s);
    millis_.fetch_add(s * 1000);
  }
  void AdvanceMillis(int64_t ms) { millis_.fetch_add(ms); }
  void SetLocal(const LocalDateTime& t) {
    std::lock_guard<std::mutex> l(mu_);
    local_ = t;
  }

 private:
  std::atomic<int64_t> seconds_;
  std::atomic<int64_t> millis_;
  std::mutex mu_;
  LocalDateTime local_{20261222, 9, 5, 3, 7};
};

}  // namespace velmora

#endif  // VELMORA_PORT_CLOCK_H_
