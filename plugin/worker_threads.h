// WorkerThreads: the records of the worker threads (the dispatcher, the
// heartbeat, the timed query, the status writer), each with the exited flag its thread sets
// as its last step, and the waits for their ends. Started and stopped under
// lifecycle_lock (by CPushManager), one thread at a time.
//
// Thread-safety: Start, WaitForEnd and FinishAtUnload are called by one
// thread at a time; Running and AnyHandle from any thread. end_.mu is a leaf.
#ifndef VELMORA_PLUGIN_WORKER_THREADS_H_
#define VELMORA_PLUGIN_WORKER_THREADS_H_

#include <atomic>
#include <chrono>

#include "plugin/thread_record.h"
#include "port/mutex.h"

namespace velmora {

enum class Worker { kDispatcher = 0, kHeartbeat = 1, kTimedQuery = 2, kStatus = 3 };

class WorkerThreads {
 public:
  using Procedure = void (*)(void* argument);

  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts `procedure(argument)` as the worker unless it runs. Returns
  // whether a thread was started.
  bool Start(Worker worker, Procedure procedure, void* argument);
  bool Running(Worker worker) const { return slot(worker).record.running(); }
  // The worker's procedure has returned (or it never started).
  bool Exited(Worker worker) const { return slot(worker).exited.load(); }
  bool AnyHandle() const;

  // Waits until every worker has ended, then closes their handles. The
  // caller has requested the stop.
  void WaitForEnd() EXCLUDES(end_.mu);
  // At a library unload: waits at most `bound` for the workers to end, then
  // lets go of their threads (port/thread_end.h). Never waits for a handle.
  void FinishAtUnload(std::chrono::milliseconds bound) EXCLUDES(end_.mu);

 private:
  struct Slot {
    explicit Slot(ThreadEndSignal* signal) : record(signal) {}
    ThreadRecord record;
    std::atomic<bool> exited{true};
    Procedure procedure = nullptr;
    void* argument = nullptr;
  };
  static void Run(void* slot);
  Slot& slot(Worker w) { return slots_[static_cast<int>(w)]; }
  const Slot& slot(Worker w) const { return slots_[static_cast<int>(w)]; }
  bool Ended() const REQUIRES(end_.mu);

  ThreadEndSignal end_;
  Slot slots_[4]{Slot(&end_), Slot(&end_), Slot(&end_), Slot(&end_)};
};

}  // namespace velmora

#endif  // VELMORA_PLUGIN_WORKER_THREADS_H_
