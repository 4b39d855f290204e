// CHostEntry: one per attached host context. Owns the subscriptions made
// through that context (one per fund account, never removed while the entry
// lives), serialises every message handed back to the host for the context,
// and keeps the context's last sign of life for the heartbeat.
//
// Lifetime: entries are shared. The registry holds one reference while the
// context is attached; a host thread that looked the entry up, or the
// dispatcher serving one of its tasks, holds another, so a concurrent UnLoad
// never frees an entry under them. UnLoad waits for worker use of the context
// to end (BeginWorkerUse/EndWorkerUse) and then Close()s the entry, which gives
// back every host message it still holds.
//
// Locks: accounts_lock_, a reader-writer lock, guards the account records
// and their index: lookups and walks read (concurrent Receive calls on one
// context never wait on each other), only adding a record writes. A record
// found stays valid after the lock is let go, as records go only with the
// entry. send_lock_ is held around every PostMessage on the context; use_mu_
// guards the worker-use count. Their places in the lock order are in
// docs/architecture.md.
#ifndef VELMORA_PLUGIN_HOST_ENTRY_H_
#define VELMORA_PLUGIN_HOST_ENTRY_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/host_interfaces.h"
#include "port/mutex.h"
#include "port/shared_mutex.h"
#include "subscribe/subscription.h"
#include "util/byte_index.h"

namespace velmora {

class CHostEntry {
 public:
  // `number` names the context in log lines and the status files: 1 for the
  // first context attached since the process began, then 2, 3...
  CHostEntry(IHostContext* context, uint64_t number);
  ~CHostEntry();
  CHostEntry(const CHostEntry&) = delete;
  CHostEntry& operator=(const CHostEntry&) = delete;

  IHostContext* context() const { return context_; }
  uint64_t number() const { return number_; }

  // The subscription stored under the whole account text (bytes compared
  // as they are), or null. Allocates nothing.
  CSubscription* FindAccount(std::string_view account) EXCLUDES(accounts_lock_);
  // Finds or creates in one holding of accounts_lock, so two requests for one
  // account never make two records.
  CSubscription* FindOrAddAccount(const std::string& account) EXCLUDES(accounts_lock_);
  // Calls `visit` for each subscription in account order, holding accounts_lock.
  void ForEachAccount(const std::function<void(CSubscription&)>& visit) EXCLUDES(accounts_lock_);
  size_t AccountCount() EXCLUDES(accounts_lock_);

  // Hands a message to the host for this context under send_lock. Once the
  // entry is closed nothing more is posted (the host may free the context
  // as soon as UnLoad returns); returns whether it was posted.
  bool Post(IHostMessage* message) EXCLUDES(send_lock_);

  // Worker threads bracket every use of the context with these. Begin is
  // called only while the entry is known to be registered (under entries_lock).
  void BeginWorkerUse() EXCLUDES(use_mu_);
  void EndWorkerUse() EXCLUDES(use_mu_);
  // Returns once no worker uses the context. Call after the entry is detached.
  void WaitForWorkers() EXCLUDES(use_mu_);

  // Marks the entry detached and gives back every held report.
  void Close() EXCLUDES(accounts_lock_);
  bool closed() const { return closed_.load(std::memory_order_acquire); }

  std::atomic<int64_t> last_activity;

 private:
  IHostContext* const context_;  // not owned, never AddRef'd
  const uint64_t number_;
  struct AccountRecord {
    explicit AccountRecord(const std::string& text) : account(text) {}
    const std::string account;  // the whole text; the index's key views it
    CSubscription subscription;
  };
  SharedMutex accounts_lock_;
  // Owns the records, in account order for the walks.
  std::vector<std::unique_ptr<AccountRecord>> accounts_ GUARDED_BY(accounts_lock_);
  // The lookup of every push: the cost does not grow with the accounts, and a
  // lookup by a view builds no string.
  ByteIndex<CSubscription> index_ GUARDED_BY(accounts_lock_);
  Mutex send_lock_;
  Mutex use_mu_;
  CondVar use_done_;
  int workers_ GUARDED_BY(use_mu_) = 0;
  std::atomic<bool> closed_{false};
};

}  // namespace velmora

#endif  // VELMORA_PLUGIN_HOST_ENTRY_H_
