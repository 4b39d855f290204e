/*
 * Keeps a heap-allocated std::thread behind handle_, which is non-null from a successful Start
 * until Join or Detach deletes it.
 */
#include <pthread.h>

#include <system_error>
#include <thread>

#include "port/thread.h"

namespace velmora {

Thread::~Thread() { Join(); }

bool Thread::Start(Procedure procedure, void* argument) {
  if (handle_ != nullptr) return false;
  try {
    // When the allocation or the thread's creation throws, handle_ stays null, so Start may be
    // called again.
    handle_ = new std::thread(procedure, argument);
  } catch (const std::exception&) {  // std::system_error, or std::bad_alloc
    return false;
  }
  return true;
}

void Thread::Join() {
  auto* t = static_cast<std::thread*>(handle_);
  if (t == nullptr) return;
  t->join();
  delete t;
  handle_ = nullptr;
}

void Thread::Detach() {
  auto* t = static_cast<std::thread*>(handle_);
  if (t == nullptr) return;
  t->detach();
  // Only after the detach: deleting a still joinable std::thread calls std::terminate.
  delete t;
  handle_ = nullptr;
}

// glibc's pthread_t is the address of the thread's control block.
uintptr_t CurrentThreadKey() { return static_cast<uintptr_t>(pthread_self()); }

}  // namespace velmora
