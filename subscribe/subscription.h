// CSubscription: what the plug-in knows of one client subscription, one per
// (host entry, fund account), owned by the entry's account map and destroyed
// only with the entry. PendingReport: a report held in its reorder buffer,
// counted in the process-wide hold budget (subscribe/hold_budget.h) for as
// long as it lives.
//
// Thread-safety: every field except `last_time` is guarded by `mu`, which
// also serialises in-order delivery for the subscription (posts included), so
// no reader on another thread ever sees a half-written text. Its place in the
// lock order is in docs/architecture.md.
#ifndef VELMORA_SUBSCRIBE_SUBSCRIPTION_H_
#define VELMORA_SUBSCRIBE_SUBSCRIPTION_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "plugin/host_interfaces.h"
#include "plugin/host_ref.h"
#include "port/mutex.h"

namespace velmora {

// Holds one reference to the message for the client, and `counted_bytes` of
// the hold budget (its image, its held log text and the fixed overhead).
struct PendingReport {
  PendingReport() = default;
  explicit PendingReport(uint64_t counted_bytes);
  PendingReport(const PendingReport&) = delete;
  PendingReport& operator=(const PendingReport&) = delete;
  ~PendingReport();  // gives the bytes back; `message` releases itself

  HostRef<IHostMessage> message;
  bool needs_noreport = false;
  char position_str[100] = {};
  const uint64_t counted_bytes = 0;
};

class CSubscription {
 public:
  CSubscription();
  ~CSubscription();  // releases held messages, wipes the password
  CSubscription(const CSubscription&) = delete;
  CSubscription& operator=(const CSubscription&) = delete;

  // Releases every held report and log text (the entry is being detached,
  // or a new session refreshes the record).
  void DropHeld() REQUIRES(mu);
  // Stores a password, wiping the one it replaces.
  void SetPassword(const char* text) REQUIRES(mu);

  Mutex mu;
  int32_t issue_type GUARDED_BY(mu) = 0;
  int32_t branch_no GUARDED_BY(mu) = 0;
  char fund_account[18] GUARDED_BY(mu) = {};
  // Lives only here: never logged, saved or echoed in a reply.
  char password[16] GUARDED_BY(mu) = {};
  bool has_password GUARDED_BY(mu) = true;
  // Set by a refused or empty query answer; cleared only when a client's
  // subscribe refreshes the record (a new session).
  bool query_blocked GUARDED_BY(mu) = false;
  char position_str[100] GUARDED_BY(mu) = {};
  bool noreport GUARDED_BY(mu) = false;
  std::map<uint32_t, std::unique_ptr<PendingReport>> pending_reports GUARDED_BY(mu);
  // Written whenever a task is made for the record, with or without `mu`.
  std::atomic<int64_t> last_time;
  bool active GUARDED_BY(mu) = false;
  char query_position[100] GUARDED_BY(mu) = {};
  char tag10_item0[38] GUARDED_BY(mu) = {};
  char tag10_item1[38] GUARDED_BY(mu) = {};
  char tag10_item2[262] GUARDED_BY(mu) = {};
  char tag10_item3[262] GUARDED_BY(mu) = {};
  int32_t tag10_item4 GUARDED_BY(mu) = 0;
  int32_t tag10_item5 GUARDED_BY(mu) = 0;
  std::map<uint32_t, std::string> pending_logs GUARDED_BY(mu);

  // The highest sequence the full reorder buffer refused, 0 when none; while
  // it lies beyond the position, a closed hole still queues a query.
  uint32_t refused_beyond GUARDED_BY(mu) = 0;

  // A save-position task is queued and not yet served. The save writes the
  // position current when it is served, so one waiting save stands for every
  // later run, and a stream of reports cannot pile up saves behind the disk.
  bool save_queued GUARDED_BY(mu) = false;

  // The query start the dispatcher last sent and when (monotonic ms), so one
  // open hole is not asked for again and again while its answer is on the way.
  char last_query_start[128] GUARDED_BY(mu) = {};
  int64_t last_query_millis GUARDED_BY(mu) = 0;

  // Answers to that query lost to a failed host call since the position last
  // moved; each lets the hole be asked for again at once, up to a few times.
  int lost_answers GUARDED_BY(mu) = 0;
};

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_SUBSCRIPTION_H_
