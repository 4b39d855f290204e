#include <windows.h>

#include "port/thread.h"

namespace velmora {

// The thread starts here, and returns from here into the system: once Join's
// wait returns, none of the thread's code remains to run in the library.
struct ThreadEntry {
  static DWORD WINAPI Run(void* p) {
    Thread* t = static_cast<Thread*>(p);
    const Thread::Procedure procedure = t->procedure_;
    void* const argument = t->argument_;
    {
      MutexLock l(&t->start_mu_);
      t->started_ = true;
      t->started_cv_.NotifyAll();
    }
    procedure(argument);
    return 0;
  }
};

Thread::~Thread() { Join(); }

bool Thread::Start(Procedure procedure, void* argument) {
  if (handle_ != nullptr) return false;
  procedure_ = procedure;
  argument_ = argument;
  // Through the system, not the runtime's thread start: msvcrt.dll gives its
  // per-thread data back as the thread detaches, and nothing of the thread's
  // start or end lives in this library.
  {
    MutexLock l(&start_mu_);
    started_ = false;
  }
  handle_ = CreateThread(nullptr, 0, &ThreadEntry::Run, this, 0, nullptr);
  if (handle_ == nullptr) return false;
  MutexLock l(&start_mu_);
  while (!started_) started_cv_.Wait(&start_mu_);
  return true;
}

void Thread::Join() {
  if (handle_ == nullptr) return;
  WaitForSingleObject(handle_, INFINITE);
  CloseHandle(handle_);
  handle_ = nullptr;
}

void Thread::Detach() {
  if (handle_ == nullptr) return;
  CloseHandle(handle_);
  handle_ = nullptr;
}

uintptr_t CurrentThreadKey() { return GetCurrentThreadId(); }

}  // namespace velmora
