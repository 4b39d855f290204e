// EntryRegistry: the host entries of the attached contexts, in attachment
// order, and whether the plug-in is started. The entries are shared
// (plugin/host_entry.h); the registry holds one reference per attached
// context.
//
// entries_lock (mu_) is a reader-writer lock (port/shared_mutex.h): host
// threads and workers only read the list, so lookups on concurrent Receive
// calls never wait on each other; attach, detach, the start and the stop
// write it, and a writer is never starved by readers.
//
// `started` is read under the shared lock and cleared under the exclusive
// one: a lookup that finds the entry of a started plug-in (AttachedAndStarted)
// comes either before the stop's decision (StopIfEmpty), and then the list is
// not empty, or after it, and then sees `started` false.
//
// Thread-safety: every function may be called from any thread, but none from
// inside ForEachEntry's visit (the shared lock is not recursive). Its place
// in the lock order is in docs/architecture.md.
#ifndef VELMORA_PLUGIN_ENTRY_REGISTRY_H_
#define VELMORA_PLUGIN_ENTRY_REGISTRY_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "plugin/host_entry.h"
#include "plugin/host_interfaces.h"
#include "port/shared_mutex.h"
#include "subscribe/push_task.h"

namespace velmora {

class EntryRegistry {
 public:
  EntryRegistry() = default;
  EntryRegistry(const EntryRegistry&) = delete;
  EntryRegistry& operator=(const EntryRegistry&) = delete;

  // The context's entry, made when it has none; null for a context that
  // cannot be served (null, or without a sender).
  std::shared_ptr<CHostEntry> Attach(IHostContext* context) EXCLUDES(mu_);
  std::shared_ptr<CHostEntry> Lookup(IHostContext* context) EXCLUDES(mu_);
  bool Contains(const CHostEntry* entry) EXCLUDES(mu_);
  // Removes the context's entry from the list; the caller finishes it off.
  std::shared_ptr<CHostEntry> Detach(IHostContext* context) EXCLUDES(mu_);
  // The task's entry if it is still registered, else null (the task is
  // stale). With `for_worker`, the entry is marked in use by a worker before
  // entries_lock is released; the caller ends that use. With `touch_activity`
  // the entry's last_activity is set to now, still under the lock.
  std::shared_ptr<CHostEntry> RegisteredEntryOf(const PushTask& task, bool for_worker,
                                                bool touch_activity) EXCLUDES(mu_);
  // Calls `visit` for each entry in attachment order holding entries_lock
  // shared; `visit` must not call back into the registry.
  void ForEachEntry(const std::function<void(const std::shared_ptr<CHostEntry>&)>& visit)
      EXCLUDES(mu_);
  size_t Count() EXCLUDES(mu_);

  // ---- The started flag, ordered with the list by entries_lock.
  void MarkStarted() EXCLUDES(mu_);
  bool started() const { return started_.load(std::memory_order_acquire); }
  // The context's entry when it is attached and the plug-in started, else
  // null. Such an entry keeps the plug-in started until its own UnLoad.
  std::shared_ptr<CHostEntry> AttachedAndStarted(IHostContext* context) EXCLUDES(mu_);
  // When the plug-in is started and no entry is left: clears `started` and
  // returns true (the caller stops the workers).
  bool StopIfEmpty() EXCLUDES(mu_);

  // Lets go of every entry (the library is being unloaded).
  void Clear() EXCLUDES(mu_);

 private:
  std::shared_ptr<CHostEntry> FindLocked(IHostContext* context) REQUIRES_SHARED(mu_);

  SharedMutex mu_;
  // The context beside its entry: a lookup compares contexts without
  // reading any entry, whose reference count its own thread keeps writing.
  struct Attached {
    IHostContext* context;
    std::shared_ptr<CHostEntry> entry;
  };
  std::vector<Attached> entries_ GUARDED_BY(mu_);
  uint64_t attached_ GUARDED_BY(mu_) = 0;  // contexts attached so far: the last number given
  std::atomic<bool> started_{false};
};

}  // namespace velmora

#endif  // VELMORA_PLUGIN_ENTRY_REGISTRY_H_
