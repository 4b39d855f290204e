/*
 * Copies the state of the subscriptions into rows and sums them up. The walk fills each row under
 * its subscription's lock and adds the running counters; the other totals are then counted from
 * the copied rows, with no lock. A row is consistent in itself, but rows are taken one after
 * another, not at one instant.
 */
#include "subscribe/status_snapshot.h"

#include <memory>

#include "plugin/host_entry.h"
#include "port/clock.h"
#include "subscribe/gap_life.h"
#include "subscribe/hold_budget.h"
#include "subscribe/subscription.h"

namespace velmora {

const char* StatusName(SubscriptionStatus status) {
  switch (status) {
    case SubscriptionStatus::kActive:
      return "active";
    case SubscriptionStatus::kInactive:
      return "inactive";
    case SubscriptionStatus::kLeftToHost:
      return "host";
    case SubscriptionStatus::kBlocked:
      return "blocked";
  }
  return "inactive";
}

namespace {

// The order decides: a missing password wins over a block, and a block over the active flag.
SubscriptionStatus StatusOf(const CSubscription& sub) REQUIRES(sub.mu) {
  if (!sub.has_password) return SubscriptionStatus::kLeftToHost;
  if (sub.query_blocked) return SubscriptionStatus::kBlocked;
  return sub.active ? SubscriptionStatus::kActive : SubscriptionStatus::kInactive;
}

}  // namespace

StatusSnapshot TakeStatusSnapshot(EntryRegistry& registry, const SettingsInForce& settings) {
  StatusSnapshot out;
  const int64_t warn_millis = static_cast<int64_t>(settings.hole_warn_seconds()) * 1000;
  const RetiredCounts retired = RetiredSubscriptionCounts();
  StatusTotals& t = out.totals;
  // Starting from the retired counts keeps the work of ended subscriptions in the sums.
  t.reports_delivered = retired.reports_delivered;
  t.queries_sent = retired.queries_sent;
  t.subscriptions_ended = retired.subscriptions;
  uint64_t contexts = 0;
  registry.ForEachEntry([&](const std::shared_ptr<CHostEntry>& entry) {
    ++contexts;
    const uint64_t context = entry->number();
    entry->ForEachAccount([&](CSubscription& sub) {
      StatusRow row;
      row.context = context;
      MutexLock l(&sub.mu);
      // Read under the lock: a gap opened or a report stamped while this
      // waited for it is never later than "now".
      const int64_t now_millis = MonotonicMillis();
      const int64_t now_seconds = NowSeconds();
      row.account = sub.fund_account;
      row.issue_type = sub.issue_type;
      row.status = StatusOf(sub);
      row.position = sub.position_str;
      row.held = sub.pending_reports.size();
      const int64_t age = GapAgeMillis(sub, now_millis);
      // An age of -1 means no gap, and the row then keeps its default.
      if (age >= 0) row.gap_age_seconds = age / 1000;
      if (sub.last_report_seconds != 0) {
        row.since_last_report_seconds = now_seconds - sub.last_report_seconds;
      }
      row.queries_sent = sub.queries_sent;
      // The same strict limit as in GapWarnPass, in milliseconds: with 30 s set, 30,001 ms is
      // stale though the row shows 30. A setting of 0 or less marks nothing stale.
      row.stale = age >= 0 && warn_millis > 0 && age > warn_millis;
      t.reports_delivered += sub.reports_delivered;
      t.queries_sent += sub.queries_sent;
      out.rows.push_back(std::move(row));
    });
  });
  t.contexts = contexts;
  for (const StatusRow& row : out.rows) {
    ++t.subscriptions;
    t.held_reports += row.held;
    t.left_to_host += row.status == SubscriptionStatus::kLeftToHost;
    t.blocked += row.status == SubscriptionStatus::kBlocked;
    t.stale += row.stale;
  }
  // Read after the walk, so it may differ from what held_reports counted if reports came or went
  // meanwhile.
  t.held_bytes = HeldBytes();
  t.hold_budget_bytes = HoldBudget();
  out.written_seconds = NowSeconds();
  return out;
}

}  // namespace velmora
