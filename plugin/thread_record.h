// ThreadRecord: one worker thread's handle, procedure, argument and running
// flag. The thread runs through a trampoline that keeps `running` true while
// the procedure runs. Start and Join are called by one thread at a time (under
// lifecycle_lock or by the owner); running() may be read from any thread.
#ifndef VELMORA_PLUGIN_THREAD_RECORD_H_
#define VELMORA_PLUGIN_THREAD_RECORD_H_

#include <atomic>
#include <thread>

namespace velmora {

class ThreadRecord {
 public:
  using Procedure = void (*)(void* argument);

  ThreadRecord() = default;
  ~ThreadRecord();  // a joinable thread is never destroyed: waits for it
  ThreadRecord(const ThreadRecord&) = delete;
  ThreadRecord& operator=(const ThreadRecord&) = delete;

  // Starts `procedure(argument)` unless a thread of this record runs.
  // Returns whether a thread was started.
  bool Start(Procedure procedure, void* argument);
  bool running() const { return running_.load(std::memory_order_acquire); }
  bool has_handle() const { return handle_.joinable(); }
  // Waits for the thread to end and closes its handle.
  void Join();
  // At library unload, after the thread has signalled its end: see port/thread_end.h.
  void FinishAtUnload();

 private:
  static void Trampoline(ThreadRecord* record);

  std::thread handle_;
  Procedure procedure_ = nullptr;
  void* argument_ = nullptr;
  std::atomic<bool> running_{false};
};

}  // namespace velmora

#endif  // VELMORA_PLUGIN_THREAD_RECORD_H_
