// StopRequest: the request that the worker threads end, looked at between
// their steps and seen at once by a pause in progress. The timer threads wait
// on the clock seam instead, which the stop wakes (WakeClockWaiters).
//
// Thread-safety: every function may be called from any thread; mu_ is a leaf.
#ifndef VELMORA_PLUGIN_STOP_REQUEST_H_
#define VELMORA_PLUGIN_STOP_REQUEST_H_

#include <atomic>
#include <chrono>

#include "port/mutex.h"
#include "port/steady_clock.h"

namespace velmora {

class StopRequest {
 public:
  bool requested() const { return requested_.load(); }
  // Sets the request and ends every pause in progress.
  void Request() EXCLUDES(mu_) {
    {
      MutexLock l(&mu_);
      requested_.store(true);
    }
    changed_.NotifyAll();
  }
  void Clear() { requested_.store(false); }

  // Waits `duration` or until a stop is requested; false when one is.
  bool PauseUnlessStopped(std::chrono::milliseconds duration) EXCLUDES(mu_) {
    const auto deadline = SteadyClock::now() + duration;
    MutexLock l(&mu_);
    while (!requested_.load()) {
      const auto now = SteadyClock::now();
      if (now >= deadline) return true;
      changed_.WaitFor(&mu_, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                 std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  Mutex mu_;
  CondVar changed_;
  std::atomic<bool> requested_{false};
};

}  // namespace velmora

#endif  // VELMORA_PLUGIN_STOP_REQUEST_H_
