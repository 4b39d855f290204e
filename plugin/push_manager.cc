#include "plugin/push_manager.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "dispatch/dispatcher.h"
#include "dispatch/position_file.h"
#include "log/make_folders.h"
#include "plugin/configuration.h"
#include "port/clock.h"
#include "port/process_end.h"
#include "port/thread_end.h"
#include "subscribe/cut_accounts.h"
#include "subscribe/heartbeat_thread.h"
#include "subscribe/hold_budget.h"
#include "subscribe/timed_query_thread.h"
#include "util/text_line.h"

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
    if (!ProcessIsEnding()) delete manager;
  }
  ManagerOwner(const ManagerOwner&) = delete;
  ManagerOwner& operator=(const ManagerOwner&) = delete;

  CPushManager* const manager;
};

ManagerOwner g_owner;

void RunDispatcher(void* m) { DispatcherThread(static_cast<CPushManager*>(m)); }
void RunHeartbeat(void* m) { HeartbeatThread(static_cast<CPushManager*>(m)); }
void RunTimedQuery(void* m) { TimedQueryThread(static_cast<CPushManager*>(m)); }

}  // namespace

CPushManager& Manager() { return *g_owner.manager; }

// The position-file cache is made first, so that it is destroyed after the
// manager, whose destructor stops the dispatcher that saves through it.
CPushManager::CPushManager() { ResetPositionFileCache(); }

CPushManager::~CPushManager() {
  // The host freed the library without UnLoad of its last context: the
  // workers must not outlive the code they run. The wait is for their running
  // flags, never for a thread handle: on Windows a thread cannot finish
  // exiting while the loader lock is held, as it is now.
  NoteLibraryUnloading();
  RequestStop();
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    MutexLock l(&workers_end_.mu);
    while (!WorkersEnded() && std::chrono::steady_clock::now() < deadline) {
      workers_end_.changed.WaitFor(&workers_end_.mu, std::chrono::milliseconds(100));
    }
  }
  dispatcher_thread_.FinishAtUnload();
  heartbeat_thread_.FinishAtUnload();
  timed_query_thread_.FinishAtUnload();
  std::vector<std::shared_ptr<CHostEntry>> entries;
  {
    MutexLock l(&entries_lock_);
    entries.swap(entries_);
  }
  entries.clear();
  in_flight_.Clear();
  while (task_queue_.Pop() != nullptr) {
  }
}

void CPushManager::StartOnce() {
  MutexLock l(&lifecycle_lock_);
  StartLocked();
}

bool CPushManager::StartAndAttach(IHostContext* context) {
  // Attached before the lock is released: a StopIfLast waiting for it then
  // sees the entry and does not stop.
  MutexLock l(&lifecycle_lock_);
  StartLocked();
  return Attach(context);
}

std::shared_ptr<CHostEntry> CPushManager::AttachedAndStarted(IHostContext* context) {
  MutexLock l(&entries_lock_);
  if (!started.load(std::memory_order_acquire)) return nullptr;
  for (const auto& entry : entries_) {
    if (entry->context() == context) return entry;
  }
  return nullptr;
}

void CPushManager::StartLocked() {
  if (started.load()) return;

  const Settings settings = ReadConfiguration("velmora.ini");
  query_seconds.store(settings.query_seconds);
  heart_seconds.store(settings.heart_seconds);
  log_on.store(settings.log_on);
  timed_query_on.store(settings.timed_query_on);
  if (settings.log_on) {
    const int date = LocalNow().date;
    auto push = std::make_shared<CLogInfo>(LogFileName(date, "pushlog"));
    auto recv = std::make_shared<CLogInfo>(LogFileName(date, "recvlog"));
    MutexLock g(&logs_lock_);
    push_log_ = std::move(push);
    recv_log_ = std::move(recv);
  }
  MakeFolders("./flow");
  ResetPositionFileCache();
  SetHoldBudget(static_cast<uint64_t>(settings.hold_mib) << 20);
  ResetCutAccounts();

  stop_requested.store(false);
  if (!dispatcher_thread_.running()) {
    dispatcher_exited.store(false);
    if (!dispatcher_thread_.Start(&RunDispatcher, this)) dispatcher_exited.store(true);
  }
  if (!heartbeat_thread_.running()) {
    heartbeat_exited.store(false);
    if (!heartbeat_thread_.Start(&RunHeartbeat, this)) heartbeat_exited.store(true);
  }
  if (timed_query_on.load()) StartTimedQuery();
  started.store(true, std::memory_order_release);
}

void CPushManager::StartTimedQuery() {
  if (timed_query_thread_.running()) return;
  timed_query_exited.store(false);
  if (!timed_query_thread_.Start(&RunTimedQuery, this)) {
    timed_query_exited.store(true);
    return;
  }
  // 定时查询开启，查询时间为:%d
  TextLine<64> line;
  line.Add(
          "\xb6\xa8\xca\xb1\xb2\xe9\xd1\xaf\xbf\xaa\xc6\xf4\xa3\xac\xb2\xe9\xd1\xaf\xca\xb1\xbc\xe4"
          "\xce\xaa:")
      .Add(query_seconds.load());
  LogRecv(line.c_str(), log_category::kQuery);
}

void CPushManager::StopIfLast() {
  MutexLock l(&lifecycle_lock_);
  {
    // Decided and marked under entries_lock: a lookup that finds an entry of
    // a started plug-in (AttachedAndStarted) comes before this, and then the
    // list is not empty, or after it, and then sees `started` false.
    MutexLock e(&entries_lock_);
    if (!entries_.empty() || !started.load()) return;
    started.store(false, std::memory_order_release);
  }
  RequestStop();
  WaitForWorkersToEnd();
  std::shared_ptr<CLogInfo> recv, push;
  {
    MutexLock g(&logs_lock_);
    recv = std::move(recv_log_);
    push = std::move(push_log_);
  }
  // Destroyed here unless a host thread still logs through them; then the
  // last such thread destroys them.
  recv.reset();
  push.reset();
}

void CPushManager::RequestStop() {
  {
    MutexLock l(&workers_end_.mu);
    stop_requested.store(true);
  }
  workers_end_.changed.NotifyAll();
  task_queue_.wake_event().Set();
  // The timer threads wait on the clock seam; a manual clock's waits end now.
  WakeClockWaiters();
}

bool CPushManager::PauseUnlessStopped(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  MutexLock l(&workers_end_.mu);
  while (!stop_requested.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    workers_end_.changed.WaitFor(
        &workers_end_.mu, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                              std::chrono::milliseconds(1));
  }
  return false;
}

bool CPushManager::WorkersEnded() {
  return dispatcher_exited.load() && heartbeat_exited.load() && timed_query_exited.load() &&
         !dispatcher_thread_.running() && !heartbeat_thread_.running() &&
         !timed_query_thread_.running();
}

void CPushManager::WaitForWorkersToEnd() {
  {
    MutexLock l(&workers_end_.mu);
    while (!WorkersEnded()) workers_end_.changed.Wait(&workers_end_.mu);
  }
  dispatcher_thread_.Join();
  heartbeat_thread_.Join();
  timed_query_thread_.Join();
}

bool CPushManager::AnyThreadHandleForTesting() const {
  return dispatcher_thread_.has_handle() || heartbeat_thread_.has_handle() ||
         timed_query_thread_.has_handle();
}

bool CPushManager::Attach(IHostContext* context) {
  if (context == nullptr || context->GetSender() == nullptr) return false;
  MutexLock l(&entries_lock_);
  for (const auto& entry : entries_) {
    if (entry->context() == context) return true;
  }
  entries_.push_back(std::make_shared<CHostEntry>(context));
  return true;
}

std::shared_ptr<CHostEntry> CPushManager::Lookup(IHostContext* context) {
  MutexLock l(&entries_lock_);
  for (const auto& entry : entries_) {
    if (entry->context() == context) return entry;
  }
  return nullptr;
}

bool CPushManager::Contains(const CHostEntry* entry) {
  MutexLock l(&entries_lock_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [entry](const auto& e) { return e.get() == entry; });
}

std::shared_ptr<CHostEntry> CPushManager::Detach(IHostContext* context) {
  MutexLock l(&entries_lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if ((*it)->context() == context) {
      std::shared_ptr<CHostEntry> entry = std::move(*it);
      entries_.erase(it);
      return entry;
    }
  }
  return nullptr;
}

void CPushManager::DetachAndClose(IHostContext* context) {
  std::shared_ptr<CHostEntry> entry = Detach(context);
  if (!entry) return;
  // Outside entries_lock: the dispatcher may be inside SendRequest for this
  // context, and its answer may come back through Receive on that thread.
  entry->WaitForWorkers();
  entry->Close();
  // The host frees what the context made once UnLoad returns; the dispatcher
  // makes new ones from the context of its next task.
  dispatcher_objects_.GiveBackIfMadeBy(context);
}

std::shared_ptr<CHostEntry> CPushManager::RegisteredEntryOf(const PushTask& task, bool for_worker,
                                                            bool touch_activity) {
  std::shared_ptr<CHostEntry> entry = task.entry.lock();
  if (!entry) return nullptr;
  MutexLock l(&entries_lock_);
  if (std::none_of(entries_.begin(), entries_.end(),
                   [&entry](const auto& e) { return e == entry; })) {
    return nullptr;
  }
  if (for_worker) entry->BeginWorkerUse();
  if (touch_activity) entry->last_activity.store(NowSeconds());
  return entry;
}

void CPushManager::ForEachEntry(
    const std::function<void(const std::shared_ptr<CHostEntry>&)>& visit) {
  MutexLock l(&entries_lock_);
  for (const auto& entry : entries_) visit(entry);
}

size_t CPushManager::EntryCount() {
  MutexLock l(&entries_lock_);
  return entries_.size();
}

void CPushManager::Submit(std::shared_ptr<PushTask> task) {
  in_flight_.Put(task);
  task_queue_.Push(std::move(task));
}

std::shared_ptr<CLogInfo> CPushManager::recv_log() {
  MutexLock l(&logs_lock_);
  return recv_log_;
}

std::shared_ptr<CLogInfo> CPushManager::push_log() {
  MutexLock l(&logs_lock_);
  return push_log_;
}

void CPushManager::LogRecv(const char* text, int category) {
  if (auto log = recv_log()) log->WriteLog(text, category);
}

void CPushManager::LogPush(const char* text, int category) {
  if (auto log = push_log()) log->WriteLog(text, category);
}

}  // namespace velmora
