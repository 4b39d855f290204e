#include "plugin/thread_record.h"

#include <system_error>

#include "port/progress_signal.h"
#include "port/thread_end.h"

namespace velmora {

ThreadRecord::~ThreadRecord() { Join(); }

bool ThreadRecord::Start(Procedure procedure, void* argument) {
  if (running()) return false;
  if (handle_.joinable()) handle_.join();  // an earlier thread that already ended
  procedure_ = procedure;
  argument_ = argument;
  running_.store(true, std::memory_order_release);
  try {
    handle_ = std::thread(&ThreadRecord::Trampoline, this);
  } catch (const std::system_error&) {
    running_.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

void ThreadRecord::Join() {
  if (handle_.joinable()) handle_.join();
}

void ThreadRecord::FinishAtUnload() { ReleaseEndedThread(handle_); }

void ThreadRecord::Trampoline(ThreadRecord* record) {
  record->running_.store(true, std::memory_order_release);
  record->procedure_(record->argument_);
  // Notified under the lock: whoever waits at a library unload cannot go on
  // (and let the code be unmapped) before this thread has let go of it.
  {
    MutexLock l(&record->signal_->mu);
    record->running_.store(false, std::memory_order_release);
    record->signal_->changed.NotifyAll();
    SignalProgress();  // still under the lock, for the same reason
  }
  EndThreadHereIfUnloading();
}

}  // namespace velmora
