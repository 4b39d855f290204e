// ThreadRecord: one worker thread's handle, procedure, argument and running
// flag. The thread runs through a trampoline that keeps `running` true while
// the procedure runs, then turns it false and notifies the record's
// ThreadEndSignal as its last step in the plug-in's code. Start and Join are
// called by one thread at a time (under lifecycle_lock or by the owner);
// running() may be read from any thread.
#ifndef VELMORA_PLUGIN_THREAD_RECORD_H_
#define VELMORA_PLUGIN_THREAD_RECORD_H_

#include <atomic>

#include "port/mutex.h"
#include "port/thread.h"

namespace velmora {

// Shared by the records of a group of threads: `mu` is held while a record's
// running flag turns false and `changed` is notified then, so whoever waits
// for the group's end waits on `changed`, never on a thread handle. Others may
// notify `changed` too (a stop request); waiters check their own condition.
struct ThreadEndSignal {
  Mutex mu;  // a leaf
  CondVar changed;
};

class ThreadRecord {
 public:
  using Procedure = void (*)(void* argument);

  explicit ThreadRecord(ThreadEndSignal* signal) : signal_(signal) {}
  ~ThreadRecord();  // a joinable thread is never destroyed: waits for it
  ThreadRecord(const ThreadRecord&) = delete;
  ThreadRecord& operator=(const ThreadRecord&) = delete;

  // Starts `procedure(argument)` unless a thread of this record runs.
  // Returns whether a thread was started.
  bool Start(Procedure procedure, void* argument);
  // Turns false under the signal's mu once the procedure has returned.
  bool running() const { return running_.load(std::memory_order_acquire); }
  bool has_handle() const { return handle_.joinable(); }
  // Waits for the thread to end and closes its handle.
  void Join();
  // At library unload, once running() is false: see port/thread_end.h.
  void FinishAtUnload();

 private:
  static void Trampoline(void* record);

  ThreadEndSignal* const signal_;
  Thread handle_;
  Procedure procedure_ = nullptr;
  void* argument_ = nullptr;
  std::atomic<bool> running_{false};
};

}  // namespace velmora

#endif  // VELMORA_PLUGIN_THREAD_RECORD_H_
