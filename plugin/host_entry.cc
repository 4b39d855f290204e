/*
 * Holds a context's subscriptions and counts the workers using it, with separate locks for
 * accounts, posting and worker use, so a slow post does not hold up an account lookup. At unload
 * WaitForWorkers comes first, then Close, which shuts off posting before it drops what the
 * subscriptions hold.
 */
#include "plugin/host_entry.h"

#include "port/clock.h"

namespace velmora {

CHostEntry::CHostEntry(IHostContext* context, uint64_t number)
    : last_activity(NowSeconds()), context_(context), number_(number) {}

CHostEntry::~CHostEntry() {
  MutexLock l(&accounts_lock_);
  accounts_.clear();
}

CSubscription* CHostEntry::FindAccount(std::string_view account) {
  MutexLock l(&accounts_lock_);
  auto it = accounts_.find(account);
  return it == accounts_.end() ? nullptr : it->second.get();
}

CSubscription* CHostEntry::FindOrAddAccount(const std::string& account) {
  MutexLock l(&accounts_lock_);
  std::unique_ptr<CSubscription>& slot = accounts_[account];
  if (!slot) slot = std::make_unique<CSubscription>();
  return slot.get();
}

void CHostEntry::ForEachAccount(const std::function<void(CSubscription&)>& visit) {
  MutexLock l(&accounts_lock_);
  for (auto& [account, subscription] : accounts_) visit(*subscription);
}

size_t CHostEntry::AccountCount() {
  MutexLock l(&accounts_lock_);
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
  MutexLock l(&accounts_lock_);
  // The subscription's mu is taken inside accounts_lock_; code already holding a mu must not call
  // the account methods, or two threads could deadlock.
  for (auto& [account, subscription] : accounts_) {
    MutexLock s(&subscription->mu);
    subscription->DropHeld();
  }
}

}  // namespace velmora
