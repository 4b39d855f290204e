#include "report/deliver_in_order.h"

#include <atomic>
#include <memory>
#include <string>

#include "dispatch/position.h"
#include "plugin/push_manager.h"
#include "port/clock.h"
#include "util/bounded_copy.h"
#include "util/text_line.h"

namespace velmora {
namespace {

std::atomic<size_t> g_pending_limit{kMaxPendingReports};

void QueueTask(CPushManager& m, const std::shared_ptr<CHostEntry>& entry, CSubscription* sub,
               char kind) {
  auto task = std::make_shared<PushTask>(entry, sub);
  task->kind = kind;
  m.Submit(std::move(task));
}

// A copy of the message through its serialised image; null when the host
// gives no message.
IHostMessage* CopyMessage(IHostContext* context, IHostMessage* message) {
  int length = 0;
  const void* image = message->GetBuffer(&length);
  IHostMessage* copy = context->CreateMessage();
  if (copy == nullptr) return nullptr;
  copy->AddRef();
  copy->LoadBuffer(image, length);
  return copy;
}

// Posts or skips the report held at `k` and moves the position to it.
bool DeliverHeld(CSubscription& sub, CHostEntry& entry, uint32_t k) REQUIRES(sub.mu) {
  auto it = sub.pending_reports.find(k);
  if (it == sub.pending_reports.end()) return false;
  PendingReport& held = *it->second;
  if (sub.noreport || !held.needs_noreport) {
    entry.Post(held.message);
    sub.last_time.store(NowSeconds());
  }
  CopyBounded(sub.position_str, held.position_str);
  sub.pending_reports.erase(it);  // releases the held message
  return true;
}

}  // namespace

void SetPendingReportLimitForTesting(size_t limit) {
  g_pending_limit.store(limit == 0 ? kMaxPendingReports : limit);
}

bool DeliverInOrder(CPushManager& m, const std::shared_ptr<CHostEntry>& entry,
                    IHostMessage* message, const char* log_text, const char* fund_account,
                    const char* position, bool needs_noreport, bool receipt_log) {
  CSubscription* sub = entry->FindAccount(fund_account != nullptr ? fund_account : "");
  if (sub == nullptr) return true;
  MutexLock l(&sub->mu);
  // Detached: what it held has been given back; hold nothing more.
  if (entry->closed()) return true;

  const uint32_t c = PositionSequence(sub->position_str);
  const uint32_t s = PositionSequence(position);
  if (receipt_log && m.log_on.load()) m.LogRecv(log_text, log_category::kEvent);
  if (c >= s) return true;

  const bool next_in_turn = c == 0 || s == c + 1;
  if (sub->pending_reports.count(s) == 0) {
    const size_t limit = g_pending_limit.load();
    IHostMessage* copy = nullptr;
    if (next_in_turn || sub->pending_reports.size() < limit) {
      copy = CopyMessage(entry->context(), message);
    }
    if (copy != nullptr) {
      auto held = std::make_unique<PendingReport>();
      held->message = copy;
      held->needs_noreport = needs_noreport;
      CopyBounded(held->position_str, position);
      sub->last_time.store(NowSeconds());
      sub->pending_reports.emplace(s, std::move(held));
      if (m.log_on.load()) sub->pending_logs[s] = log_text != nullptr ? log_text : "";
    } else {
      // Not held: the position never passes it, so the query after the hole
      // closes brings it again.
      if (s > sub->refused_beyond) sub->refused_beyond = s;
      TextLine<256> line;
      line.Add("reorder buffer full: report ")
          .Add(static_cast<int64_t>(s))
          .Add(" of fund_account:[")
          .Add(sub->fund_account)
          .Add("] not held");
      m.LogRecv(line.c_str(), log_category::kWarning);
    }
  }

  if (!next_in_turn) {
    CopyBounded(sub->query_position, sub->position_str);
    QueueTask(m, entry, sub, task_kind::kQuery);
    return true;
  }

  for (uint32_t k = s; DeliverHeld(*sub, *entry, k); ++k) {
    auto log = sub->pending_logs.find(k);
    if (log != sub->pending_logs.end()) {
      if (m.log_on.load()) m.LogPush(log->second.c_str(), log_category::kEvent);
      sub->pending_logs.erase(log);
    }
  }
  if (!sub->save_queued) {
    sub->save_queued = true;
    QueueTask(m, entry, sub, task_kind::kSavePosition);
  }

  const uint32_t delivered = PositionSequence(sub->position_str);
  if (sub->refused_beyond <= delivered) sub->refused_beyond = 0;
  if ((!sub->pending_reports.empty() || sub->refused_beyond != 0) && c != 0) {
    CopyBounded(sub->query_position, sub->position_str);
    QueueTask(m, entry, sub, task_kind::kQuery);
  }
  return true;
}

}  // namespace velmora
