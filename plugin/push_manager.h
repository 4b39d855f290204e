// CPushManager: the plug-in's one global object, from library load to library
// unload. Holds the settings, the registry of host entries, the task queue and
// in-flight map, the worker thread records, the dispatcher's host objects and
// the two log writers, and runs the start (first Load or Send) and the stop
// (UnLoad of the last context).
//
// Start and attach are one step against the stop: a Load, or a Send for a
// context not attached yet, holds lifecycle_lock across both, and the stop
// decides under entries_lock, clearing `started` there, so a context attached
// to a started plug-in is never left with a stopped one.
//
// Locks, in the order they are taken:
//   lifecycle_lock_  serialises starts (with their attach) and StopIfLast;
//                    worker threads never take it.
//   the dispatcher's host objects' lock  held by the dispatcher while it
//                    builds and sends one request (its answer may come back
//                    through Receive then) and by UnLoad to give back the
//                    objects its context made.
//   entries_lock_    guards entries_ (and orders the stop's decision with
//                    lookups). Before an entry's accounts_lock.
//   (an entry's accounts_lock, a subscription's lock, an entry's send_lock,
//    which is never taken while entries_lock_ is held)
//   in-flight map's lock | task queue's lock  (leaves, never held together)
//   logs_lock_       guards the two writer references (a leaf).
//   workers_end_.mu  a leaf: stop requests and the workers' ends.
// Thread-safety: every member function may be called from any thread.
#ifndef VELMORA_PLUGIN_PUSH_MANAGER_H_
#define VELMORA_PLUGIN_PUSH_MANAGER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dispatch/dispatcher_host_objects.h"
#include "log/log_info.h"
#include "plugin/host_entry.h"
#include "plugin/host_interfaces.h"
#include "plugin/thread_record.h"
#include "port/mutex.h"
#include "subscribe/in_flight_map.h"
#include "subscribe/push_task.h"
#include "subscribe/task_queue.h"

namespace velmora {

namespace log_category {
constexpr int kPlain = 0;
constexpr int kEvent = 1;
constexpr int kWarning = 2;
constexpr int kError = 3;
constexpr int kSub = 4;
constexpr int kUnSub = 5;
constexpr int kHttp = 6;
constexpr int kQuery = 7;
}  // namespace log_category

class CPushManager {
 public:
  CPushManager();
  // At a library unload without UnLoad of the last context: asks the worker
  // threads to end and waits (bounded) for that, then frees everything. Not
  // run when the process ends (see Manager()).
  ~CPushManager();
  CPushManager(const CPushManager&) = delete;
  CPushManager& operator=(const CPushManager&) = delete;

  // ---- Lifecycle
  void StartOnce() EXCLUDES(lifecycle_lock_, entries_lock_);
  // StartOnce and Attach in one holding of lifecycle_lock; returns Attach's result.
  bool StartAndAttach(IHostContext* context) EXCLUDES(lifecycle_lock_, entries_lock_);
  // The context's entry when it is attached and the plug-in started, else
  // null. Such an entry keeps the plug-in started until its own UnLoad.
  std::shared_ptr<CHostEntry> AttachedAndStarted(IHostContext* context) EXCLUDES(entries_lock_);
  void StopIfLast() EXCLUDES(lifecycle_lock_, entries_lock_);

  // ---- Registry
  bool Attach(IHostContext* context) EXCLUDES(entries_lock_);
  std::shared_ptr<CHostEntry> Lookup(IHostContext* context) EXCLUDES(entries_lock_);
  bool Contains(const CHostEntry* entry) EXCLUDES(entries_lock_);
  // Removes the context's entry from the list; the caller finishes it off.
  std::shared_ptr<CHostEntry> Detach(IHostContext* context) EXCLUDES(entries_lock_);
  // Detach, then wait for worker use of the context and give back what the
  // entry and the dispatcher hold of it. Returns once no worker thread uses
  // the context or anything it made.
  void DetachAndClose(IHostContext* context) EXCLUDES(entries_lock_);
  // The task's entry if it is still registered, else null (the task is
  // stale). With `for_worker`, the entry is marked in use by a worker before
  // entries_lock is released; the caller ends that use. With `touch_activity`
  // the entry's last_activity is set to now, still under the lock.
  std::shared_ptr<CHostEntry> RegisteredEntryOf(const PushTask& task, bool for_worker,
                                                bool touch_activity) EXCLUDES(entries_lock_);
  // Calls `visit` for each entry in attachment order holding entries_lock.
  void ForEachEntry(const std::function<void(const std::shared_ptr<CHostEntry>&)>& visit)
      EXCLUDES(entries_lock_);
  size_t EntryCount() EXCLUDES(entries_lock_);

  // ---- Tasks: into the in-flight map first, then the queue.
  void Submit(std::shared_ptr<PushTask> task);
  InFlightMap& in_flight() { return in_flight_; }
  TaskQueue& task_queue() { return task_queue_; }
  DispatcherHostObjects& dispatcher_objects() { return dispatcher_objects_; }

  // ---- Logging: a writer stays alive for whoever holds the reference.
  std::shared_ptr<CLogInfo> recv_log() EXCLUDES(logs_lock_);
  std::shared_ptr<CLogInfo> push_log() EXCLUDES(logs_lock_);
  void LogRecv(const char* text, int category);  // no-op while logging is off
  void LogPush(const char* text, int category);

  // ---- Settings, written by StartOnce, read by everyone.
  std::atomic<int32_t> query_seconds{0};
  std::atomic<int32_t> heart_seconds{0};
  std::atomic<bool> log_on{false};
  std::atomic<bool> timed_query_on{false};

  // ---- Worker threads. A stop request cuts their pauses short.
  // Waits `duration` or until a stop is requested; false when one is.
  bool PauseUnlessStopped(std::chrono::milliseconds duration) EXCLUDES(workers_end_.mu);
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> started{false};
  std::atomic<bool> dispatcher_exited{true};
  std::atomic<bool> heartbeat_exited{true};
  std::atomic<bool> timed_query_exited{true};

  // Starts the timed query thread unless it runs. Requires lifecycle_lock_
  // (called from StartOnce).
  void StartTimedQuery() REQUIRES(lifecycle_lock_);

  bool DispatcherRunningForTesting() const { return dispatcher_thread_.running(); }
  bool HeartbeatRunningForTesting() const { return heartbeat_thread_.running(); }
  bool TimedQueryRunningForTesting() const { return timed_query_thread_.running(); }
  bool AnyThreadHandleForTesting() const;

 private:
  void StartLocked() REQUIRES(lifecycle_lock_);
  void RequestStop() EXCLUDES(workers_end_.mu);
  bool WorkersEnded() REQUIRES(workers_end_.mu);
  void WaitForWorkersToEnd() REQUIRES(lifecycle_lock_);

  Mutex lifecycle_lock_ ACQUIRED_BEFORE(entries_lock_);
  Mutex entries_lock_;
  std::vector<std::shared_ptr<CHostEntry>> entries_ GUARDED_BY(entries_lock_);

  InFlightMap in_flight_;
  TaskQueue task_queue_;
  DispatcherHostObjects dispatcher_objects_;

  ThreadEndSignal workers_end_;
  ThreadRecord dispatcher_thread_{&workers_end_};
  ThreadRecord heartbeat_thread_{&workers_end_};
  ThreadRecord timed_query_thread_{&workers_end_};

  Mutex logs_lock_;
  std::shared_ptr<CLogInfo> recv_log_ GUARDED_BY(logs_lock_);
  std::shared_ptr<CLogInfo> push_log_ GUARDED_BY(logs_lock_);
};

// The global instance: made at library load, destroyed at library unload,
// left as it is when the process ends (port/process_end.h).
CPushManager& Manager();

}  // namespace velmora

#endif  // VELMORA_PLUGIN_PUSH_MANAGER_H_
