#include "port/shared_mutex.h"

#include <cstdint>

#include "port/progress_signal.h"
#include "port/thread.h"

namespace velmora {

// Every count and flag below is sequentially consistent: a reader counts
// itself and then looks for a writer, a writer announces itself and then
// looks at the counts, so at least one of the two sees the other.

// Thread numbers come in steps (of 4 on Windows, of the stack size on Linux):
// a multiplicative mix spreads them over the slots. Two threads in one slot
// only share a cache line.
size_t SharedMutex::SlotOfThisThread() {
  const uint64_t key = CurrentThreadKey();
  return static_cast<size_t>(((key * 0x9E3779B97F4A7C15ull) >> 32) % kSlots);
}

void SharedMutex::WakeWriter() {
  // A writer may be waiting for a slot to empty: wake it under the lock it
  // checks the counts under, so the wake-up cannot be lost.
  MutexLock l(&wait_mu_);
  changed_.NotifyAll();
}

void SharedMutex::WaitToEnterShared(Slot& slot) {
  do {
    MutexLock l(&wait_mu_);
    while (writer_.load()) changed_.Wait(&wait_mu_);
  } while (!EnterShared(slot));
}

bool SharedMutex::NoReaders() const {
  for (const Slot& slot : slots_) {
    if (slot.readers.load() != 0) return false;
  }
  return true;
}

void SharedMutex::LockShared() {
  Slot& slot = slots_[SlotOfThisThread()];
  if (!EnterShared(slot)) WaitToEnterShared(slot);
}

bool SharedMutex::TryLockShared() { return EnterShared(slots_[SlotOfThisThread()]); }

void SharedMutex::UnlockShared() { LeaveShared(slots_[SlotOfThisThread()]); }

void SharedMutex::Lock() {
  MutexLock l(&wait_mu_);
  while (writer_inside_) changed_.Wait(&wait_mu_);
  writer_inside_ = true;
  writer_.store(true);
  SignalProgress();
  while (!NoReaders()) changed_.Wait(&wait_mu_);
}

void SharedMutex::Unlock() {
  {
    MutexLock l(&wait_mu_);
    writer_inside_ = false;
    writer_.store(false);
  }
  changed_.NotifyAll();
}

}  // namespace velmora
