// StatusSnapshot: what the status files show at one moment, summed by their
// writer from the counters each subscription keeps under its own lock (and
// those of the subscriptions gone since the start), so nothing process-wide
// is written per report.
//
// Thread-safety: TakeStatusSnapshot takes entries_lock (shared), each entry's
// accounts_lock and each subscription's lock in the documented order, one
// subscription at a time; a snapshot itself is a plain value.
#ifndef VELMORA_SUBSCRIBE_STATUS_SNAPSHOT_H_
#define VELMORA_SUBSCRIBE_STATUS_SNAPSHOT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/entry_registry.h"
#include "plugin/settings_in_force.h"
#include "subscribe/query_budget.h"

namespace velmora {

enum class SubscriptionStatus {
  kActive,
  kInactive,
  kLeftToHost,  // subscribed without a password: the host serves it
  kBlocked,     // queries blocked by a refused or empty answer
};
const char* StatusName(SubscriptionStatus status);

struct StatusRow {
  uint64_t context = 0;  // the context's number (CHostEntry::number), as the log lines name it
  std::string account;   // GBK, as the client gave it
  int32_t issue_type = 0;
  SubscriptionStatus status = SubscriptionStatus::kInactive;
  std::string position;  // delivered
  uint64_t held = 0;
  int64_t gap_age_seconds = -1;            // -1: no gap open
  int64_t since_last_report_seconds = -1;  // -1: no report yet
  uint64_t queries_sent = 0;
  bool stale = false;  // its gap is older than holewarn
};

struct StatusTotals {
  uint64_t contexts = 0;
  uint64_t subscriptions = 0;
  uint64_t subscriptions_ended = 0;  // since the start, with their contexts
  uint64_t held_reports = 0;
  uint64_t held_bytes = 0;
  uint64_t hold_budget_bytes = 0;
  uint64_t reports_delivered = 0;  // since the start, gone subscriptions included
  uint64_t queries_sent = 0;       // likewise
  uint64_t left_to_host = 0;
  uint64_t blocked = 0;
  uint64_t stale = 0;
  QueryBudgetStatus query_budget;  // set by the status writer
  // Set by the status writer: the tasks in flight (queued, waiting for a
  // token or for an answer), and those ended unanswered since the start.
  uint64_t requests_in_flight = 0;
  uint64_t requests_unanswered = 0;
};

struct StatusSnapshot {
  int64_t written_seconds = 0;  // wall clock
  StatusTotals totals;
  std::vector<StatusRow> rows;
};

StatusSnapshot TakeStatusSnapshot(EntryRegistry& registry, const SettingsInForce& settings);

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_STATUS_SNAPSHOT_H_
