// CPushManager: the plug-in's one global object, from library load to library
// unload, composed of its parts (docs/architecture.md lists them with their
// jobs and locks): the settings in force, the two logs, the entry registry,
// the task channel, the dispatcher's host objects, the stop request and the
// worker threads. It runs the start (first Load or Send) and the stop (UnLoad
// of the last context), and hands each caller the parts it uses.
//
// Start and attach are one step against the stop: a Load, or a Send for a
// context not attached yet, holds lifecycle_lock across both, and the stop
// decides under entries_lock (EntryRegistry::StopIfEmpty), so a context
// attached to a started plug-in is never left with a stopped one.
//
// Thread-safety: every member function may be called from any thread.
// lifecycle_lock_ serialises starts (with their attach) and StopIfLast; it
// comes first in the lock order, and worker threads never take it.
#ifndef VELMORA_PLUGIN_PUSH_MANAGER_H_
#define VELMORA_PLUGIN_PUSH_MANAGER_H_

#include <atomic>
#include <memory>

#include "dispatch/dispatcher_host_objects.h"
#include "log/plugin_logs.h"
#include "plugin/entry_registry.h"
#include "plugin/host_interfaces.h"
#include "plugin/settings_in_force.h"
#include "plugin/stop_request.h"
#include "plugin/worker_threads.h"
#include "port/mutex.h"
#include "subscribe/query_budget.h"
#include "subscribe/status_writer.h"
#include "subscribe/task_channel.h"

namespace velmora {

class CPushManager {
 public:
  CPushManager();
  // At a library unload without UnLoad of the last context: asks the worker
  // threads to end and waits (bounded) for that, then frees everything. Not
  // run when the process ends (see Manager()).
  ~CPushManager();
  CPushManager(const CPushManager&) = delete;
  CPushManager& operator=(const CPushManager&) = delete;

  // Reads the settings and starts the workers unless started, then attaches
  // the context, in one holding of lifecycle_lock; returns the context's
  // entry, or null when it cannot be attached (it has no sender).
  std::shared_ptr<CHostEntry> StartAndAttach(IHostContext* context) EXCLUDES(lifecycle_lock_);
  void StartOnce() EXCLUDES(lifecycle_lock_);
  // Detaches the context, waits for worker use of it to end, and gives back
  // what its entry and the dispatcher hold of it. Gives the context's number
  // (CHostEntry::number), 0 when it was not attached.
  uint64_t DetachAndClose(IHostContext* context);
  // Stops the workers and closes the logs when no context is left and no
  // UnLoad is under way.
  void StopIfLast() EXCLUDES(lifecycle_lock_);
  // An UnLoad is under way from BeginUnload to EndUnload, which runs the stop
  // if it was the last: the line a concurrent UnLoad writes after its detach
  // then still reaches the logs.
  void BeginUnload() { unloads_.fetch_add(1); }
  void EndUnload() EXCLUDES(lifecycle_lock_);

  EntryRegistry& registry() { return registry_; }
  TaskChannel& tasks() { return tasks_; }
  PluginLogs& logs() { return logs_; }
  const SettingsInForce& settings() const { return settings_; }
  const WorkerThreads& workers() const { return workers_; }
  const StopRequest& stop() const { return stop_; }
  DispatcherHostObjects& dispatcher_objects() { return dispatcher_objects_; }
  QueryBudget& query_budget() { return query_budget_; }

 private:
  void StartLocked() REQUIRES(lifecycle_lock_);
  void StartTimedQuery() REQUIRES(lifecycle_lock_);
  void StopIfLastLocked() REQUIRES(lifecycle_lock_);
  void RequestStop();
  static void RunDispatcher(void* manager);
  static void RunHeartbeat(void* manager);
  static void RunTimedQuery(void* manager);
  static void RunStatus(void* manager);

  Mutex lifecycle_lock_;
  // UnLoad calls between BeginUnload and EndUnload; lowered under
  // lifecycle_lock_, raised before the call's detach.
  std::atomic<int> unloads_{0};
  SettingsInForce settings_;
  PluginLogs logs_;
  EntryRegistry registry_;
  TaskChannel tasks_;
  QueryBudget query_budget_;
  DispatcherHostObjects dispatcher_objects_;
  StopRequest stop_;
  StatusWriter status_;
  WorkerThreads workers_;  // last: its threads end before the parts they use go
};

// The instance the exports use: the global one, made at library load,
// destroyed at library unload, left as it is when the process ends
// (port/process_end.h), unless a test has put its own in its place.
CPushManager& Manager();

// Makes the exports use `manager` (not owned) while it lives; restores the
// global one when destroyed. For tests, which build a fresh set of parts each.
class ScopedManagerForTesting {
 public:
  explicit ScopedManagerForTesting(CPushManager* manager);
  ~ScopedManagerForTesting();
  ScopedManagerForTesting(const ScopedManagerForTesting&) = delete;
  ScopedManagerForTesting& operator=(const ScopedManagerForTesting&) = delete;

 private:
  CPushManager* const previous_;
};

}  // namespace velmora

#endif  // VELMORA_PLUGIN_PUSH_MANAGER_H_
