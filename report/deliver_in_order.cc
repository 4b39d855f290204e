#include "report/deliver_in_order.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "dispatch/position.h"
#include "log/log_info.h"
#include "plugin/host_entry.h"
#include "plugin/host_ref.h"
#include "port/clock.h"
#include "subscribe/gap_life.h"
#include "subscribe/hold_budget.h"
#include "subscribe/subscription.h"
#include "util/bounded_copy.h"
#include "util/text_line.h"

namespace velmora {
namespace {

std::atomic<size_t> g_pending_limit{kMaxPendingReports};

// Answers lost to failed host calls after which a hole is asked for again at
// once, before it waits for the next report or the timers.
constexpr int kLostAnswersAskedAgain = 3;

// A copy of the message from its serialised image; empty when the host gives
// no message or cannot load the image, *failed then names the call.
HostRef<IHostMessage> CopyImage(IHostContext* context, const void* image, int length,
                                const char** failed) {
  HostRef<IHostMessage> copy(context->CreateMessage());
  if (!copy) {
    *failed = "CreateMessage";
  } else if (copy->LoadBuffer(image, length) < 0) {
    copy.reset();
    *failed = "LoadBuffer";
  }
  return copy;
}

// Posts the report in turn, or skips it when it is for noreport subscribers
// only and this one is not, and moves the position to it either way.
void PostInTurn(CSubscription& sub, CHostEntry& entry, IHostMessage* message, bool needs_noreport,
                const char* position) REQUIRES(sub.mu) {
  if (sub.noreport || !needs_noreport) {
    entry.Post(message);
    sub.last_time.store(NowSeconds());
    ++sub.reports_delivered;
  }
  CopyBounded(sub.position_str, position);
}

// Delivers the report held at `k`, if one is.
bool DeliverHeld(CSubscription& sub, CHostEntry& entry, uint32_t k) REQUIRES(sub.mu) {
  HeldReport held;
  if (!sub.pending_reports.Take(k, &held)) return false;
  PostInTurn(sub, entry, held.message(), held.needs_noreport(), held.position());
  return true;  // `held` releases the message
}

void LogNotHeld(PluginLogs& logs, CSubscription& sub, uint32_t s) REQUIRES(sub.mu) {
  TextLine<256> line;
  line.Add("reorder buffer full: report ")
      .Add(static_cast<int64_t>(s))
      .Add(" of fund_account:[")
      .Add(sub.fund_account)
      .Add("] not held");
  logs.Recv(line.c_str(), log_category::kWarning);
}

void LogOverBudget(PluginLogs& logs) {
  TextLine<256> line;
  line.Add("held reports reached the budget of ")
      .Add(static_cast<int64_t>(HoldBudget()))
      .Add(" bytes: reports behind a hole are not held until they are asked for again");
  logs.Recv(line.c_str(), log_category::kWarning);
}

// `message` null: the report could not be converted for the subscriber,
// `failed_call` says why. Either way nothing is posted or held for a report
// whose copy fails; the position stays before it, so it is asked for again.
// A report in turn is copied and posted at once; only one ahead of its turn
// is held.
void Deliver(const DeliveryParts& p, const std::shared_ptr<CHostEntry>& entry, CSubscription& sub,
             IHostMessage* message, const char* failed_call, const char* log_text,
             const char* position, bool needs_noreport, bool receipt_log) REQUIRES(sub.mu) {
  // Detached: what it held has been given back; hold nothing more.
  if (entry->closed()) return;

  const uint32_t c = PositionSequence(sub.position_str);
  const uint32_t s = PositionSequence(position);
  if (receipt_log && p.logs.on()) p.logs.Recv(log_text, log_category::kEvent);
  if (c >= s) return;

  const bool next_in_turn = c == 0 || s == c + 1;
  bool delivered_s = false;
  // A repeat of a held report is not held again; the run or the query below
  // still follows.
  if (!sub.pending_reports.contains(s)) {
    const bool keep_log = p.logs.on();
    const char* failed = failed_call;
    bool full = !next_in_turn && sub.pending_reports.size() >= g_pending_limit.load();
    bool over_budget = false;
    bool warn_budget = false;
    HostRef<IHostMessage> copy;
    uint64_t bytes = 0;
    if (failed == nullptr && !full) {
      int length = 0;
      // No message: the report could not be converted (failed_call says why).
      const void* image = message != nullptr ? message->GetBuffer(&length) : nullptr;
      if (image == nullptr || length <= 0) {
        failed = "GetBuffer";
      } else {
        if (!next_in_turn) {
          // The report next in turn leaves at once: it is always taken.
          bytes = HeldReportBytes(static_cast<size_t>(length),
                                  keep_log && log_text != nullptr ? std::strlen(log_text) : 0) +
                  HeldReport::PositionHeapBytes(position);
          // The first report held also makes the buffer's storage.
          const uint64_t buffer =
              sub.pending_reports.empty() ? kHeldBufferOverheadBytes : uint64_t{0};
          over_budget = !HoldBudgetHasRoom(bytes + buffer, &warn_budget);
        }
        if (!over_budget) copy = CopyImage(entry->context(), image, length, &failed);
      }
    }
    if (copy) {
      const int64_t now = NowSeconds();
      sub.last_time.store(now);
      sub.last_report_seconds = now;
      if (next_in_turn) {
        PostInTurn(sub, *entry, copy.get(), needs_noreport, position);
        copy.reset();
        if (p.logs.on()) p.logs.Push(log_text != nullptr ? log_text : "", log_category::kEvent);
        delivered_s = true;
      } else {
        ChargeHeld(bytes);
        sub.pending_reports.Insert(HeldReport(s, std::move(copy), position, needs_noreport, bytes));
        if (keep_log) sub.pending_logs[s] = log_text != nullptr ? log_text : "";
      }
    } else {
      // Not held: the position never passes it, so the query after the hole
      // closes brings it again.
      if (s > sub.refused_beyond) sub.refused_beyond = s;
      if (failed != nullptr) {
        LogReportNotDelivered(p.logs, failed, sub.fund_account, position);
        // The answer to the query just sent is gone, and no later report
        // may come to ask again: let the query below go at once. A few
        // times only, so a host that keeps failing is not asked in a loop.
        if (!receipt_log && PositionSequence(sub.last_query_start) == s &&
            sub.lost_answers < kLostAnswersAskedAgain) {
          ++sub.lost_answers;
          CopyBounded(sub.last_query_start, "");
        }
      } else if (full) {
        LogNotHeld(p.logs, sub, s);
      } else if (warn_budget) {
        LogOverBudget(p.logs);
      }
    }
  }

  if (!next_in_turn) {
    NoteGapAfterReport(p.logs, sub);
    CopyBounded(sub.query_position, sub.position_str);
    p.tasks.Submit(TaskKind::kQuery, entry, &sub);
    return;
  }

  for (uint32_t k = delivered_s ? s + 1 : s; DeliverHeld(sub, *entry, k); ++k) {
    auto log = sub.pending_logs.find(k);
    if (log != sub.pending_logs.end()) {
      if (p.logs.on()) p.logs.Push(log->second.c_str(), log_category::kEvent);
      sub.pending_logs.erase(log);
    }
  }
  const uint32_t delivered = PositionSequence(sub.position_str);
  if (delivered != c) {
    sub.lost_answers = 0;
    if (!sub.save_queued) {
      sub.save_queued = true;
      p.tasks.Submit(TaskKind::kSavePosition, entry, &sub);
    }
  }
  if (sub.refused_beyond <= delivered) sub.refused_beyond = 0;
  NoteGapAfterReport(p.logs, sub);
  // A report next in turn that could not be held leaves its own hole.
  if ((!sub.pending_reports.empty() || sub.refused_beyond != 0) && c != 0) {
    CopyBounded(sub.query_position, sub.position_str);
    p.tasks.Submit(TaskKind::kQuery, entry, &sub);
  }
}

}  // namespace

void SetPendingReportLimitForTesting(size_t limit) {
  g_pending_limit.store(limit == 0 ? kMaxPendingReports : limit);
}

void DeliverInOrder(const DeliveryParts& p, const std::shared_ptr<CHostEntry>& entry,
                    CSubscription& sub, IHostMessage* message, const char* log_text,
                    const char* position, bool needs_noreport, bool receipt_log) {
  Deliver(p, entry, sub, message, nullptr, log_text, position, needs_noreport, receipt_log);
}

void DeliverUnconverted(const DeliveryParts& p, const std::shared_ptr<CHostEntry>& entry,
                        CSubscription& sub, const char* failed_call, const char* log_text,
                        const char* position, bool receipt_log) {
  Deliver(p, entry, sub, nullptr, failed_call, log_text, position, false, receipt_log);
}

void LogReportNotDelivered(PluginLogs& logs, const char* failed_call, const char* fund_account,
                           const char* position) {
  TextLine<256> line;
  line.Add(failed_call).Add(" failed: report ");
  if (PositionSequence(position) != 0) {
    line.Add(static_cast<int64_t>(PositionSequence(position)));
  } else {
    line.Add("without position");
  }
  line.Add(" of fund_account:[").Add(fund_account).Add("] not delivered");
  logs.Recv(line.c_str(), log_category::kError);
}

}  // namespace velmora
