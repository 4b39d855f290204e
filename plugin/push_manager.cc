#include "plugin/push_manager.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "dispatch/dispatcher.h"
#include "dispatch/position_file.h"
#include "log/make_folders.h"
#include "plugin/configuration.h"
#include "port/clock.h"
#include "subscribe/cut_accounts.h"
#include "subscribe/heartbeat_thread.h"
#include "subscribe/hold_budget.h"
#include "subscribe/timed_query_thread.h"
#include "util/text_line.h"

namespace velmora {
namespace {

CPushManager g_manager;

void RunDispatcher(void* m) { DispatcherThread(static_cast<CPushManager*>(m)); }
void RunHeartbeat(void* m) { HeartbeatThread(static_cast<CPushManager*>(m)); }
void RunTimedQuery(void* m) { TimedQueryThread(static_cast<CPushManager*>(m)); }

}  // namespace

CPushManager& Manager() { return g_manager; }

CPushManager::CPushManager() = default;

CPushManager::~CPushManager() {
  // The host freed the library without UnLoad of its last context: the
  // workers must not outlive the code they run. A bounded wait, because at
  // process exit on Windows they may already have been ended without a trace.
  if (started.load()) {
    stop_requested.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!(dispatcher_exited.load() && heartbeat_exited.load() && timed_query_exited.load()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    dispatcher_thread_.FinishAtUnload();
    heartbeat_thread_.FinishAtUnload();
    timed_query_thread_.FinishAtUnload();
  }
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
  // The dispatcher's own requests come back through Send on its thread while
  // StopIfLast may hold lifecycle_lock waiting for it: never block then.
  if (started.load(std::memory_order_acquire)) return;
  MutexLock l(&lifecycle_lock_);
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
    MutexLock e(&entries_lock_);
    if (!entries_.empty()) return;
  }
  if (!started.load()) return;
  stop_requested.store(true);
  WakeClockWaiters();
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
  started.store(false, std::memory_order_release);
}

void CPushManager::WaitForWorkersToEnd() {
  while (!(dispatcher_exited.load() && heartbeat_exited.load() && timed_query_exited.load())) {
    std::this_thread::yield();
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
