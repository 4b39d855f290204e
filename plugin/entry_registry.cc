/*
 * Keeps a vector of context and entry pairs, which lookups scan from the front under the shared
 * lock. Attach adds a pair and Detach takes it out, while callers hold shared references of their
 * own, so an entry can outlive its place in the list. The started flag changes under the same
 * exclusive lock as the list, so StopIfEmpty tests for emptiness and clears the flag as one step.
 */
#include "plugin/entry_registry.h"

#include <algorithm>
#include <utility>

#include "port/clock.h"
#include "port/progress_signal.h"

namespace velmora {

std::shared_ptr<CHostEntry> EntryRegistry::FindLocked(IHostContext* context) {
  for (const Attached& attached : entries_) {
    if (attached.context == context) return attached.entry;
  }
  return nullptr;
}

std::shared_ptr<CHostEntry> EntryRegistry::Attach(IHostContext* context) {
  if (context == nullptr || context->GetSender() == nullptr) return nullptr;
  {
    ReaderLock l(&mu_);
    if (auto entry = FindLocked(context)) return entry;
  }
  WriterLock l(&mu_);
  // Searched again because another thread may have attached this context between the two locks;
  // without this, one context could get two entries.
  if (auto entry = FindLocked(context)) return entry;
  // The count goes up only after the push succeeds, so an exception uses up no number. Detach does
  // not lower it: after two attaches and one detach, the next entry is number 3.
  entries_.push_back(Attached{context, std::make_shared<CHostEntry>(context, attached_ + 1)});
  ++attached_;
  return entries_.back().entry;
}

std::shared_ptr<CHostEntry> EntryRegistry::Lookup(IHostContext* context) {
  ReaderLock l(&mu_);
  return FindLocked(context);
}

bool EntryRegistry::Contains(const CHostEntry* entry) {
  ReaderLock l(&mu_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [entry](const Attached& e) { return e.entry.get() == entry; });
}

std::shared_ptr<CHostEntry> EntryRegistry::Detach(IHostContext* context) {
  WriterLock l(&mu_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->context == context) {
      std::shared_ptr<CHostEntry> entry = std::move(it->entry);
      entries_.erase(it);
      SignalProgress();
      return entry;
    }
  }
  return nullptr;
}

std::shared_ptr<CHostEntry> EntryRegistry::RegisteredEntryOf(const PushTask& task, bool for_worker,
                                                             bool touch_activity) {
  std::shared_ptr<CHostEntry> entry = task.entry.lock();
  if (!entry) return nullptr;
  ReaderLock l(&mu_);
  if (std::none_of(entries_.begin(), entries_.end(),
                   [&entry](const Attached& e) { return e.entry == entry; })) {
    return nullptr;
  }
  // Detach needs the exclusive lock, so this use is counted before the entry can leave the list,
  // and a WaitForWorkers after Detach waits for it.
  if (for_worker) entry->BeginWorkerUse();
  if (touch_activity) entry->last_activity.store(NowSeconds());
  return entry;
}

void EntryRegistry::ForEachEntry(
    const std::function<void(const std::shared_ptr<CHostEntry>&)>& visit) {
  ReaderLock l(&mu_);
  for (const Attached& attached : entries_) visit(attached.entry);
}

size_t EntryRegistry::Count() {
  ReaderLock l(&mu_);
  return entries_.size();
}

void EntryRegistry::MarkStarted() {
  WriterLock l(&mu_);
  started_.store(true, std::memory_order_release);
}

std::shared_ptr<CHostEntry> EntryRegistry::AttachedAndStarted(IHostContext* context) {
  ReaderLock l(&mu_);
  if (!started_.load(std::memory_order_acquire)) return nullptr;
  return FindLocked(context);
}

bool EntryRegistry::StopIfEmpty() {
  WriterLock l(&mu_);
  // Once the flag is cleared, further calls return false until the next MarkStarted, so one start
  // gives at most one true.
  if (!entries_.empty() || !started_.load()) return false;
  started_.store(false, std::memory_order_release);
  SignalProgress();
  return true;
}

void EntryRegistry::Clear() {
  std::vector<Attached> entries;
  {
    WriterLock l(&mu_);
    entries.swap(entries_);
  }
  // Destroyed outside the lock: an entry gives back the messages it holds.
}

}  // namespace velmora
