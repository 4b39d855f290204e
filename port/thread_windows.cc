#include <windows.h>

#include "port/thread.h"

namespace velmora {

// The thread starts here, and returns from here into the system: once Join's
// wait returns, none of the thread's code remains to run in the library.
struct ThreadEntry {
  static DWORD WINAPI Run(void* p) {
    const Thread* t = static_cast<const Thread*>(p);
    t->procedure_(t->argument_);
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
  handle_ = CreateThread(nullptr, 0, &ThreadEntry::Run, this, 0, nullptr);
  return handle_ != nullptr;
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
