// In-order delivery: each subscription's client gets its reports strictly in
// increasing sequence order and each at most once. Reports at or before the
// delivered position are dropped, early ones are held in the subscription's
// reorder buffer, every unbroken run after the position is posted (moving
// position_str along and queueing a position save), and a hole queues a query
// for the missing reports. Serialised per subscription on its lock, posts
// included, so the order holds when several host threads deliver at once.
#ifndef VELMORA_REPORT_DELIVER_IN_ORDER_H_
#define VELMORA_REPORT_DELIVER_IN_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "log/plugin_logs.h"
#include "plugin/host_interfaces.h"
#include "port/mutex.h"
#include "subscribe/subscription.h"
#include "subscribe/task_channel.h"

namespace velmora {

class CHostEntry;

// The most reports one subscription holds at once, so a hole upstream never
// fills cannot grow its memory without end; the hold budget
// (subscribe/hold_budget.h) bounds all subscriptions together the same way.
// The report right after the delivered position, and any report while there
// is no position, is always taken; a refused report is asked for again once
// the hole closes.
constexpr size_t kMaxPendingReports = 100000;
void SetPendingReportLimitForTesting(size_t limit);  // 0 restores the default

// What delivery works with.
struct DeliveryParts {
  TaskChannel& tasks;
  PluginLogs& logs;
};

// Delivers a report of `sub`, the entry's subscription its caller found and
// read under the subscription's lock, which it still holds (one holding for
// the whole report serialises delivery per subscription); the report always
// counts as taken. The caller keeps and releases its own
// message; what is held or posted is a copy of it. When the
// host fails to give the copy (GetBuffer, CreateMessage, LoadBuffer) nothing
// is posted or held, an Error line names the call, and the position stays
// before the report, which is asked for again like any hole.
// `position` is the report's position text, its NUL right after the view.
void DeliverInOrder(const DeliveryParts& parts, const std::shared_ptr<CHostEntry>& entry,
                    CSubscription& sub, IHostMessage* message, const char* log_text,
                    std::string_view position, bool needs_noreport, bool receipt_log)
    REQUIRES(sub.mu);

// A report that could not be converted for its subscriber because
// `failed_call` failed: dealt with as a report whose copy failed.
void DeliverUnconverted(const DeliveryParts& parts, const std::shared_ptr<CHostEntry>& entry,
                        CSubscription& sub, const char* failed_call, const char* log_text,
                        std::string_view position, bool receipt_log) REQUIRES(sub.mu);

// The Error line of a report lost to a failed host call; what happens next
// depends on whether the subscription has a delivered position to hold it
// back from.
void LogReportNotDelivered(PluginLogs& logs, const char* failed_call, const char* fund_account,
                           const char* position, bool has_delivered_position);

}  // namespace velmora

#endif  // VELMORA_REPORT_DELIVER_IN_ORDER_H_
