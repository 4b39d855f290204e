#include "plugin/push_manager.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/dispatcher.h"
#include "dispatch/position_file.h"
#include "log/log_info.h"
#include "log/log_lines.h"
#include "log/make_folders.h"
#include "plugin/configuration.h"
#include "port/clock.h"
#include "port/process_end.h"
#include "port/thread_end.h"
#include "subscribe/cut_accounts.h"
#include "subscribe/gap_life.h"
#include "subscribe/heartbeat_thread.h"
#include "subscribe/hold_budget.h"
#include "subscribe/subscription.h"
#include "subscribe/timed_query_thread.h"
#include "util/bounded_copy.h"

namespace velmora {
namespace {

// Made at library load, destroyed at library unload, but not when the
// process ends: its other threads are gone then, maybe in the middle of
// holding a lock of the manager or of a log writer, so nothing of it is
// touched and the system takes the memory back.
class ManagerOwner {
 public:
  ManagerOwner() : manager(new CPushManager) {}
  ~ManagerOwner() {
    if (ProcessIsEnding()) return;
    // The host freed the library without UnLoad of its last context.
    NoteLibraryUnloading();
    delete manager;
    ReleasePositionFileCache();
  }
  ManagerOwner(const ManagerOwner&) = delete;
  ManagerOwner& operator=(const ManagerOwner&) = delete;

  CPushManager* const manager;
};

ManagerOwner g_owner;
std::atomic<CPushManager*> g_in_use{nullptr};

}  // namespace

CPushManager& Manager() {
  CPushManager* m = g_in_use.load(std::memory_order_acquire);
  return m != nullptr ? *m : *g_owner.manager;
}

ScopedManagerForTesting::ScopedManagerForTesting(CPushManager* manager)
    : previous_(g_in_use.exchange(manager)) {}

ScopedManagerForTesting::~ScopedManagerForTesting() { g_in_use.store(previous_); }

// The position-file cache is made here, and given back by the library's
// unload after the manager (ManagerOwner).
CPushManager::CPushManager() { ResetPositionFileCache(); }

CPushManager::~CPushManager() {
  // Workers still running (no UnLoad of the last context) must not outlive
  // the parts they use, nor, at a library unload, the code they run.
  RequestStop();
  workers_.FinishAtUnload(std::chrono::seconds(3));
  registry_.Clear();
  tasks_.Clear();
}

void CPushManager::StartOnce() {
  MutexLock l(&lifecycle_lock_);
  StartLocked();
}

std::shared_ptr<CHostEntry> CPushManager::StartAndAttach(IHostContext* context) {
  // Attached before the lock is released: a StopIfLast waiting for it then
  // sees the entry and does not stop.
  MutexLock l(&lifecycle_lock_);
  StartLocked();
  return registry_.Attach(context);
}

void CPushManager::StartLocked() {
  if (registry_.started()) return;

  const ConfigurationReport configuration = ReadConfigurationReport("velmora.ini");
  const Settings& settings = configuration.settings;
  settings_.Apply(settings);
  logs_.Open(settings.log_on, LocalNow().date, settings.log_keep_days,
             static_cast<size_t>(settings.log_queue_mib) << 20);
  WriteStartLines(logs_, configuration);
  MakeFolders("./flow");
  ResetPositionFileCache();
  SetHoldBudget(static_cast<uint64_t>(settings.hold_mib) << 20);
  ResetCutAccounts();
  ResetRetiredSubscriptionCounts();
  query_budget_.Configure(settings.query_rate, settings.query_burst, MonotonicMillis());
  tasks_.in_flight().ResetUnansweredCount();
  status_.Begin(&query_budget_, &tasks_.in_flight());

  stop_.Clear();
  workers_.Start(Worker::kDispatcher, &RunDispatcher, this);
  workers_.Start(Worker::kHeartbeat, &RunHeartbeat, this);
  if (settings.timed_query_on) StartTimedQuery();
  if (settings.status_seconds > 0) workers_.Start(Worker::kStatus, &RunStatus, this);
  registry_.MarkStarted();
}

void CPushManager::StartTimedQuery() {
  if (!workers_.Start(Worker::kTimedQuery, &RunTimedQuery, this)) return;
  WriteLine(logs_, LineId::kTimedQueryOn, {{"seconds", settings_.query_seconds()}});
}

uint64_t CPushManager::DetachAndClose(IHostContext* context) {
  std::shared_ptr<CHostEntry> entry = registry_.Detach(context);
  if (!entry) return 0;
  // Outside entries_lock: the dispatcher may be inside SendRequest for this
  // context, and its answer may come back through Receive on that thread.
  entry->WaitForWorkers();
  // The saves still waiting are written now, as one batch: once the entry is
  // closed the dispatcher drops them, and a stop ends it before it comes to
  // them. No worker uses the entry any more, so no save of it is under way.
  std::vector<std::pair<std::string, std::string>> waiting;
  entry->ForEachAccount([this, &waiting](CSubscription& sub) {
    MutexLock l(&sub.mu);
    NoteGapDropped(logs_, sub, "its context was unloaded");
    if (sub.save_queued) {
      sub.save_queued = false;
      char account[sizeof sub.fund_account];
      char position[sizeof sub.position_str];
      CopyBounded(account, sub.fund_account);
      CopyBounded(position, sub.position_str);
      waiting.emplace_back(account, position);
    }
  });
  if (!waiting.empty()) {
    PositionFileBatch batch(logs_);
    for (const auto& [account, position] : waiting) batch.Add(account.c_str(), position.c_str());
  }
  entry->Close();
  // The host frees what the context made once UnLoad returns; the dispatcher
  // makes new ones from the context of its next task.
  dispatcher_objects_.GiveBackIfMadeBy(context);
  return entry->number();
}

void CPushManager::StopIfLast() {
  MutexLock l(&lifecycle_lock_);
  StopIfLastLocked();
}

void CPushManager::EndUnload() {
  MutexLock l(&lifecycle_lock_);
  unloads_.fetch_sub(1);
  StopIfLastLocked();
}

void CPushManager::StopIfLastLocked() {
  // The registry before the count: an UnLoad whose detach emptied the
  // registry had raised the count before it, and lowers it only under this
  // lock. Under it the registry only shrinks (attaches hold it too).
  if (registry_.Count() != 0 || unloads_.load() != 0) return;
  if (!registry_.StopIfEmpty()) return;
  const int64_t began = MonotonicMillis();
  RequestStop();
  workers_.WaitForEnd();
  // The last status, with the workers gone and the logs still open.
  if (settings_.status_seconds() > 0) status_.WriteNow(registry_, settings_, logs_);
  WriteLine(logs_, LineId::kStop, {{"ms", MonotonicMillis() - began}});
  logs_.Close();
}

void CPushManager::RequestStop() {
  stop_.Request();
  tasks_.queue().WakeConsumer();
  // The timer threads wait on the clock seam.
  WakeClockWaiters();
}

void CPushManager::RunDispatcher(void* m) {
  auto* self = static_cast<CPushManager*>(m);
  DispatcherThread({self->registry_, self->tasks_, self->dispatcher_objects_, self->logs_,
                    self->stop_, self->query_budget_});
}

void CPushManager::RunHeartbeat(void* m) {
  auto* self = static_cast<CPushManager*>(m);
  HeartbeatThread(self->registry_, self->tasks_, self->settings_, self->logs_, self->stop_);
}

void CPushManager::RunTimedQuery(void* m) {
  auto* self = static_cast<CPushManager*>(m);
  TimedQueryThread(self->registry_, self->tasks_, self->settings_, self->stop_);
}

void CPushManager::RunStatus(void* m) {
  auto* self = static_cast<CPushManager*>(m);
  StatusThread(self->status_, self->registry_, self->settings_, self->logs_, self->stop_);
}

}  // namespace velmora
