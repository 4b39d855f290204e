#include "port/shared_mutex.h"

#include "port/progress_signal.h"

namespace velmora {

// Every count and flag below is sequentially consistent: a reader counts
// itself and then looks for a writer, a writer announces itself and then
// looks at the counts, so at least one of the two sees the other.

size_t SharedMutex::SlotOfThisThread() {
  static std::atomic<size_t> next{0};
  thread_local const size_t slot = next.fetch_add(1) % kSlots;
  return slot;
}

bool SharedMutex::EnterShared(Slot& slot) {
  slot.readers.fetch_add(1);
  if (!writer_.load()) return true;
  LeaveShared(slot);
  return false;
}

void SharedMutex::LeaveShared(Slot& slot) {
  slot.readers.fetch_sub(1);
  if (writer_.load()) {
    // A writer may be waiting for this slot to empty: wake it under the
    // lock it checks the counts under, so the wake-up cannot be lost.
    std::lock_guard<std::mutex> l(wait_mu_);
    changed_.notify_all();
  }
}

bool SharedMutex::NoReaders() const {
  for (const Slot& slot : slots_) {
    if (slot.readers.load() != 0) return false;
  }
  return true;
}

void SharedMutex::LockShared() {
  Slot& slot = slots_[SlotOfThisThread()];
  while (!EnterShared(slot)) {
    std::unique_lock<std::mutex> l(wait_mu_);
    changed_.wait(l, [this] { return !writer_.load(); });
  }
}

bool SharedMutex::TryLockShared() { return EnterShared(slots_[SlotOfThisThread()]); }

void SharedMutex::UnlockShared() { LeaveShared(slots_[SlotOfThisThread()]); }

void SharedMutex::Lock() {
  std::unique_lock<std::mutex> l(wait_mu_);
  changed_.wait(l, [this] { return !writer_inside_; });
  writer_inside_ = true;
  writer_.store(true);
  SignalProgress();
  changed_.wait(l, [this] { return NoReaders(); });
}

void SharedMutex::Unlock() {
  {
    std::lock_guard<std::mutex> l(wait_mu_);
    writer_inside_ = false;
    writer_.store(false);
  }
  changed_.notify_all();
}

}  // namespace velmora
