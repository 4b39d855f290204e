#include "plugin/host_entry.h"

#include <algorithm>

#include "port/clock.h"

namespace velmora {

CHostEntry::CHostEntry(IHostContext* context, uint64_t number)
    : last_activity(NowSeconds()), context_(context), number_(number) {}

CHostEntry::~CHostEntry() {
  WriterLock l(&accounts_lock_);
  index_.Clear();
  accounts_.clear();
}

CSubscription* CHostEntry::FindAccount(std::string_view account) {
  ReaderLock l(&accounts_lock_);
  return index_.Find(account);
}

CSubscription* CHostEntry::FindOrAddAccount(const std::string& account) {
  // Most subscribes are of an account already known: no writer for those.
  if (CSubscription* found = FindAccount(account)) return found;
  WriterLock l(&accounts_lock_);
  if (CSubscription* found = index_.Find(account)) return found;
  auto record = std::make_unique<AccountRecord>(account);
  CSubscription* const sub = &record->subscription;
  // Room first, so that nothing below can fail once the index names the
  // record: moving the owners into reserved room does not throw.
  if (accounts_.size() == accounts_.capacity()) {
    accounts_.reserve(std::max<size_t>(16, 2 * accounts_.capacity()));
  }
  index_.Add(record->account, sub);
  const auto at = std::lower_bound(
      accounts_.begin(), accounts_.end(), account,
      [](const std::unique_ptr<AccountRecord>& r, const std::string& a) { return r->account < a; });
  accounts_.insert(at, std::move(record));
  return sub;
}

void CHostEntry::ForEachAccount(const std::function<void(CSubscription&)>& visit) {
  ReaderLock l(&accounts_lock_);
  for (const auto& record : accounts_) visit(record->subscription);
}

size_t CHostEntry::AccountCount() {
  ReaderLock l(&accounts_lock_);
  return accounts_.size();
}

bool CHostEntry::Post(IHostMessage* message) {
  MutexLock l(&send_lock_);
  // Tested under send_lock_, which Close also takes to set the flag, so the entry cannot become
  // closed between this test and the post.
  if (closed()) return false;
  context_->PostMessage(message);
  return true;
}

void CHostEntry::BeginWorkerUse() {
  MutexLock l(&use_mu_);
  ++workers_;
}

void CHostEntry::EndWorkerUse() {
  {
    MutexLock l(&use_mu_);
    --workers_;
  }
  use_done_.NotifyAll();
}

void CHostEntry::WaitForWorkers() {
  MutexLock l(&use_mu_);
  while (workers_ > 0) use_done_.Wait(&use_mu_);
}

void CHostEntry::Close() {
  {
    // Under send_lock: a post under way finishes first, none starts after.
    MutexLock s(&send_lock_);
    closed_.store(true, std::memory_order_release);
  }
  ReaderLock l(&accounts_lock_);
  for (const auto& record : accounts_) {
    MutexLock s(&record->subscription.mu);
    record->subscription.DropHeld();
  }
}

}  // namespace velmora
