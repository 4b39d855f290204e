// An auto-reset event: Set wakes one waiter, or the next one to wait if none
// waits now; a successful wait resets it. Thread-safe.
#ifndef VELMORA_PORT_AUTO_RESET_EVENT_H_
#define VELMORA_PORT_AUTO_RESET_EVENT_H_

#include <chrono>

#include "port/mutex.h"
#include "port/steady_clock.h"

namespace velmora {

class AutoResetEvent {
 public:
  void Set() EXCLUDES(mu_) {
    {
      MutexLock l(&mu_);
      signalled_ = true;
    }
    cv_.NotifyOne();
  }

  // Waits until signalled.
  void Wait() EXCLUDES(mu_) {
    MutexLock l(&mu_);
    while (!signalled_) cv_.Wait(&mu_);
    signalled_ = false;
  }

  // Waits until signalled or `timeout` passes. Returns whether it was signalled.
  bool WaitFor(std::chrono::milliseconds timeout) EXCLUDES(mu_) {
    const auto deadline = SteadyClock::now() + timeout;
    MutexLock l(&mu_);
    while (!signalled_) {
      const auto now = SteadyClock::now();
      if (now >= deadline) return false;
      cv_.WaitFor(&mu_, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                            std::chrono::milliseconds(1));
    }
    signalled_ = false;
    return true;
  }

  bool IsSetForTesting() EXCLUDES(mu_) {
    MutexLock l(&mu_);
    return signalled_;
  }

 private:
  Mutex mu_;
  CondVar cv_;
  bool signalled_ GUARDED_BY(mu_) = false;
};

}  // namespace velmora

#endif  // VELMORA_PORT_AUTO_RESET_EVENT_H_
