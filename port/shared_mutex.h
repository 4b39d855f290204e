// A reader-writer lock for data that many threads read and few change, with
// its scoped holders, annotated for clang's thread-safety analysis.
//
// Readers never wait on each other and share no counter: each thread counts
// itself in one of kSlots cache lines (chosen by a mix of its thread number,
// so that no per-thread storage is needed), and checks for a writer. A
// ReaderLock keeps the line it counted itself in, so it chooses it by where
// the thread's stack lies, with no call, and leaves it with no second choice;
// its way in and out is inline, and only a writer present takes a call. A writer announces itself
// first, so readers that come after it wait and a stream of readers cannot
// starve it; it then waits for the readers already inside to leave. Writers
// take turns. Not recursive, for readers either: a thread that reads again
// while it reads can deadlock with a writer waiting in between.
#ifndef VELMORA_PORT_SHARED_MUTEX_H_
#define VELMORA_PORT_SHARED_MUTEX_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace velmora {

class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ACQUIRE();
  void Unlock() RELEASE();
  void LockShared() ACQUIRE_SHARED();
  // Fails while a writer holds the lock or waits for it.
  bool TryLockShared() TRY_ACQUIRE_SHARED(true);
  void UnlockShared() RELEASE_SHARED();

  // Whether a writer holds the lock or waits for it (for tests).
  bool WriterPresent() const { return writer_.load(); }

 private:
  friend class ReaderLock;
  static constexpr size_t kSlots = 32;
  struct alignas(64) Slot {
    std::atomic<long> readers{0};
  };
  static size_t SlotOfThisThread();
  // For a holder that leaves the slot it entered: any thread's stack is
  // apart from another's by more than 64 KiB, and the mix spreads them.
  static size_t SlotOfThisStack() {
    const char here = 0;
    const uint64_t key = reinterpret_cast<uintptr_t>(&here) >> 16;
    return static_cast<size_t>(((key * 0x9E3779B97F4A7C15ull) >> 32) % kSlots);
  }
  Slot& LockSharedInSlot() ACQUIRE_SHARED() {
    Slot& slot = slots_[SlotOfThisStack()];
    if (!EnterShared(slot)) WaitToEnterShared(slot);
    return slot;
  }
  void UnlockSharedInSlot(Slot& slot) RELEASE_SHARED() { LeaveShared(slot); }
  bool EnterShared(Slot& slot) {
    slot.readers.fetch_add(1);
    if (!writer_.load()) return true;
    LeaveShared(slot);
    return false;
  }
  void LeaveShared(Slot& slot) {
    slot.readers.fetch_sub(1);
    if (writer_.load()) WakeWriter();
  }
  void WaitToEnterShared(Slot& slot);
  void WakeWriter();
  bool NoReaders() const;

  Slot slots_[kSlots];
  std::atomic<bool> writer_{false};
  // Guards the slow paths: writers taking turns, readers waiting for a
  // writer to leave, a writer waiting for readers to leave.
  Mutex wait_mu_;  // a leaf
  CondVar changed_;
  bool writer_inside_ GUARDED_BY(wait_mu_) = false;
};

class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex* mu) ACQUIRE_SHARED(mu)
      : mu_(mu), slot_(mu->LockSharedInSlot()) {}
  ~ReaderLock() RELEASE() { mu_->UnlockSharedInSlot(slot_); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex* const mu_;
  SharedMutex::Slot& slot_;
};

class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~WriterLock() RELEASE() { mu_->Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex* const mu_;
};

}  // namespace velmora

#endif  // VELMORA_PORT_SHARED_MUTEX_H_
