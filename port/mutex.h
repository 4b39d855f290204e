// A mutex, its scoped holder and a condition variable, annotated for clang's
// thread-safety analysis. Not recursive.
//
// On Windows both are the system's slim reader-writer lock and condition
// variable: they own no handle and need no cleanup, so a library loaded and
// freed again and again leaves nothing behind, and they bring in no thread
// library of the runtime. Elsewhere they are the standard ones.
#ifndef VELMORA_PORT_MUTEX_H_
#define VELMORA_PORT_MUTEX_H_

#include <chrono>

#include "port/thread_annotations.h"

#if !defined(_WIN32)
#include <condition_variable>
#include <mutex>
#endif

namespace velmora {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

#if defined(_WIN32)
  void Lock() ACQUIRE();
  void Unlock() RELEASE();
#else
  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
#endif

 private:
  friend class CondVar;
#if defined(_WIN32)
  void* lock_ = nullptr;  // an SRWLOCK, whose initial state is all zero
#else
  std::mutex mu_;
#endif
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() RELEASE() { mu_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

#if defined(_WIN32)
  // Requires `mu` held; it is released while waiting and held again on return.
  void Wait(Mutex* mu) REQUIRES(mu);
  // Returns false on timeout.
  bool WaitFor(Mutex* mu, std::chrono::milliseconds timeout) REQUIRES(mu);
  void NotifyOne();
  void NotifyAll();
#else
  void Wait(Mutex* mu) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu->mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  bool WaitFor(Mutex* mu, std::chrono::milliseconds timeout) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu->mu_, std::adopt_lock);
    const bool woken = cv_.wait_for(lock, timeout) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }
#endif

 private:
#if defined(_WIN32)
  void* cv_ = nullptr;  // a CONDITION_VARIABLE, whose initial state is all zero
#else
  std::condition_variable cv_;
#endif
};

}  // namespace velmora

#endif  // VELMORA_PORT_MUTEX_H_
