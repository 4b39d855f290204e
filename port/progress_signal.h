// The progress seam: the plug-in and the simulated host call SignalProgress
// where a worker or the host has done something a test may wait for (a
// request sent, a line logged, a task queued or taken, a thread ended...), so
// that a test waiting for it is woken instead of polling. Production installs
// no observer, and then a signal is one atomic load.
// Thread-safety: SignalProgress may be called from any thread, under any lock
// of the plug-in or the host; the observer must therefore take no lock but a
// leaf of its own, never block, and never call back into the plug-in.
// Installing is for tests, before or while threads signal; an observer once
// installed must stay callable until the process ends, even when replaced.
#ifndef VELMORA_PORT_PROGRESS_SIGNAL_H_
#define VELMORA_PORT_PROGRESS_SIGNAL_H_

#include <atomic>

namespace velmora {

using ProgressObserver = void (*)();

namespace progress_internal {
// Inline so that the host and the plug-in linked into one program share it;
// a plug-in loaded as a library keeps its own, which no test observes.
inline std::atomic<ProgressObserver> observer{nullptr};
}  // namespace progress_internal

inline void SignalProgress() {
  const ProgressObserver o = progress_internal::observer.load(std::memory_order_acquire);
  if (o != nullptr) o();
}

inline void SetProgressObserverForTesting(ProgressObserver o) {
  progress_internal::observer.store(o, std::memory_order_release);
}

}  // namespace velmora

#endif  // VELMORA_PORT_PROGRESS_SIGNAL_H_
