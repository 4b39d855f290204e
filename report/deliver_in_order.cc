#include "report/deliver_in_order.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "dispatch/position.h"
#include "log/log_lines.h"
#include "plugin/host_entry.h"
#include "plugin/host_ref.h"
#include "port/clock.h"
#include "subscribe/gap_life.h"
#include "subscribe/hold_budget.h"
#include "subscribe/subscription.h"
#include "util/bounded_copy.h"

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

// Notes that `position_str` now reads as `sequence`, when the text fits the
// key whole (a longer one is read each time).
void KeepSequence(CSubscription& sub, uint32_t sequence) REQUIRES(sub.mu) {
  // A NUL in the key's last byte puts the text's end inside the key.
  if (sub.position_str[sizeof sub.sequence_key - 1] != '\0') return;
  std::memcpy(sub.sequence_key, sub.position_str, sizeof sub.sequence_key);
  sub.sequence_of_key = sequence;
}

// The delivered sequence: the one kept with the text, unless `position_str`
// has become another text since.
uint32_t DeliveredSequence(CSubscription& sub) REQUIRES(sub.mu) {
  static_assert(sizeof sub.sequence_key <= sizeof sub.position_str, "the key is a prefix");
  if (std::memcmp(sub.sequence_key, sub.position_str, sizeof sub.sequence_key) == 0) {
    return sub.sequence_of_key;
  }
  const uint32_t c = PositionSequence(sub.position_str);
  KeepSequence(sub, c);
  return c;
}

// Posts the report in turn, or skips it when it is for noreport subscribers
// only and this one is not, and moves the position to it (read as
// `sequence`) either way. Returns whether it posted (and so stamped last_time).
bool PostInTurn(CSubscription& sub, CHostEntry& entry, IHostMessage* message, bool needs_noreport,
                std::string_view position, uint32_t sequence) REQUIRES(sub.mu) {
  const bool post = sub.noreport || !needs_noreport;
  if (post) {
    entry.Post(message);
    sub.last_time.store(NowSeconds());
    ++sub.reports_delivered;
  }
  CopyBoundedText(sub.position_str, position);
  KeepSequence(sub, sequence);
  return post;
}

// Delivers the report held at `k`, if one is, and writes the log text held
// with it.
bool DeliverHeld(PluginLogs& logs, CSubscription& sub, CHostEntry& entry, uint32_t k)
    REQUIRES(sub.mu) {
  HeldReport held;
  if (!sub.pending_reports.Take(k, &held)) return false;
  PostInTurn(sub, entry, held.message(), held.needs_noreport(), held.position(), k);
  if (held.log_text() != nullptr && logs.on()) {
    WriteLine(logs, LineId::kDeliveryDelivered, {LineArg::Verbatim("report", held.log_text())});
  }
  return true;  // `held` releases the message and its text
}

void LogNotHeld(PluginLogs& logs, CSubscription& sub, uint32_t s) REQUIRES(sub.mu) {
  WriteShortLine(logs, LineId::kDeliveryNotHeld,
                 {{"sequence", s}, {"fund_account", sub.fund_account}});
}

void LogOverBudget(PluginLogs& logs) {
  WriteShortLine(logs, LineId::kDeliveryOverBudget,
                 {{"bytes", static_cast<int64_t>(HoldBudget())}});
}

// `message` null: the report could not be converted for the subscriber,
// `failed_call` says why. Either way nothing is posted or held for a report
// whose copy fails; the position stays before it, so it is asked for again.
// A report in turn is copied and posted at once; only one ahead of its turn
// is held.
void Deliver(const DeliveryParts& p, const std::shared_ptr<CHostEntry>& entry, CSubscription& sub,
             IHostMessage* message, const char* failed_call, const char* log_text,
             std::string_view position, bool needs_noreport, bool receipt_log) REQUIRES(sub.mu) {
  // Detached: what it held has been given back; hold nothing more.
  if (entry->closed()) return;

  const uint32_t c = DeliveredSequence(sub);
  const uint32_t s = PositionSequence(position.data(), position.size());
  if (receipt_log && p.logs.on()) {
    WriteLine(p.logs, LineId::kDeliveryReceived, {LineArg::Verbatim("report", log_text)});
  }
  if (c >= s) return;

  const bool next_in_turn = c == 0 || s == c + 1;
  bool delivered_s = false;
  // A repeat of a held report is not held again; the run or the query below
  // still follows.
  if (!sub.pending_reports.contains(s)) {
    const bool keep_log = p.logs.on();
    // Kept with the report, in its one heap block, until it leaves.
    const char* kept_log = keep_log ? (log_text != nullptr ? log_text : "") : nullptr;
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
                                  HeldReport::HeapBytes(position.data(), kept_log), keep_log);
          // The first report held also makes the buffer's storage.
          const uint64_t buffer =
              sub.pending_reports.empty() ? kHeldBufferOverheadBytes : uint64_t{0};
          over_budget = !HoldBudgetHasRoom(bytes + buffer, &warn_budget);
        }
        if (!over_budget) copy = CopyImage(entry->context(), image, length, &failed);
      }
    }
    if (copy) {
      if (next_in_turn) {
        // A post stamps last_time itself; a skipped report is stamped here.
        if (!PostInTurn(sub, *entry, copy.get(), needs_noreport, position, s)) {
          sub.last_time.store(NowSeconds());
        }
        copy.reset();
        if (p.logs.on()) {
          WriteLine(p.logs, LineId::kDeliveryDelivered, {LineArg::Verbatim("report", log_text)});
        }
        delivered_s = true;
      } else {
        sub.last_time.store(NowSeconds());
        ChargeHeld(bytes);
        sub.pending_reports.Insert(
            HeldReport(s, std::move(copy), position.data(), needs_noreport, bytes, kept_log));
      }
      // Both branches stamped last_time just now: no second clock reading.
      sub.last_report_seconds = sub.last_time.load(std::memory_order_relaxed);
    } else {
      // Not held: the position never passes it, so the query after the hole
      // closes brings it again.
      if (s > sub.refused_beyond) sub.refused_beyond = s;
      if (failed != nullptr) {
        LogReportNotDelivered(p.logs, failed, sub.fund_account, position.data(), c != 0);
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

  // A report posted here alone moved the position to `s`, unless its text
  // was cut to fit; after a run of held ones the position is read back.
  bool read_back = delivered_s && position.size() >= sizeof sub.position_str;
  // Nothing held, nothing to look up: the usual push in turn.
  if (!sub.pending_reports.empty()) {
    for (uint32_t k = delivered_s ? s + 1 : s; DeliverHeld(p.logs, sub, *entry, k); ++k) {
      read_back = true;
    }
  }
  const uint32_t delivered = read_back ? DeliveredSequence(sub) : delivered_s ? s : c;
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
                    std::string_view position, bool needs_noreport, bool receipt_log) {
  Deliver(p, entry, sub, message, nullptr, log_text, position, needs_noreport, receipt_log);
}

void DeliverUnconverted(const DeliveryParts& p, const std::shared_ptr<CHostEntry>& entry,
                        CSubscription& sub, const char* failed_call, const char* log_text,
                        std::string_view position, bool receipt_log) {
  Deliver(p, entry, sub, nullptr, failed_call, log_text, position, false, receipt_log);
}

void LogReportNotDelivered(PluginLogs& logs, const char* failed_call, const char* fund_account,
                           const char* position, bool has_delivered_position) {
  const uint32_t s = PositionSequence(position);
  const LineId id = s == 0                   ? LineId::kDeliveryFailedNoPosition
                    : has_delivered_position ? LineId::kDeliveryFailed
                                             : LineId::kDeliveryFailedBeforePosition;
  WriteShortLine(logs, id,
                 {{"function", failed_call}, {"sequence", s}, {"fund_account", fund_account}});
}

}  // namespace velmora
