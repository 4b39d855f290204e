#include "plugin/thread_record.h"

#include "port/progress_signal.h"
#include "port/thread_end.h"

namespace velmora {

ThreadRecord::~ThreadRecord() { Join(); }

bool ThreadRecord::Start(Procedure procedure, void* argument) {
  if (running()) return false;
  handle_.Join();  // an earlier thread that already ended
  procedure_ = procedure;
  argument_ = argument;
  running_.store(true, std::memory_order_release);
  if (handle_.Start(&ThreadRecord::Trampoline, this)) return true;
  running_.store(false, std::memory_order_release);
  return false;
}

void ThreadRecord::Join() { handle_.Join(); }

void ThreadRecord::FinishAtUnload() { ReleaseEndedThread(handle_); }

void ThreadRecord::Trampoline(void* p) {
  ThreadRecord* record = static_cast<ThreadRecord*>(p);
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
