#include <windows.h>

#include "port/mutex.h"

namespace velmora {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the slim lock and the condition variable are one pointer each");

PSRWLOCK Srw(void** p) { return reinterpret_cast<PSRWLOCK>(p); }
PCONDITION_VARIABLE Cv(void** p) { return reinterpret_cast<PCONDITION_VARIABLE>(p); }

// INFINITE is all ones: a longer wait is cut just below it and reported as a
// timeout, which the callers take as "look again".
DWORD Millis(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return 0;
  if (timeout.count() >= static_cast<long long>(INFINITE)) return INFINITE - 1;
  return static_cast<DWORD>(timeout.count());
}

}  // namespace

void Mutex::Lock() { AcquireSRWLockExclusive(Srw(&lock_)); }
void Mutex::Unlock() { ReleaseSRWLockExclusive(Srw(&lock_)); }

void CondVar::Wait(Mutex* mu) { SleepConditionVariableSRW(Cv(&cv_), Srw(&mu->lock_), INFINITE, 0); }

bool CondVar::WaitFor(Mutex* mu, std::chrono::milliseconds timeout) {
  if (SleepConditionVariableSRW(Cv(&cv_), Srw(&mu->lock_), Millis(timeout), 0)) return true;
  return GetLastError() != ERROR_TIMEOUT;
}

void CondVar::NotifyOne() { WakeConditionVariable(Cv(&cv_)); }
void CondVar::NotifyAll() { WakeAllConditionVariable(Cv(&cv_)); }

}  // namespace velmora
