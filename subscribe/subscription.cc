#include "subscribe/subscription.h"

#include "port/clock.h"
#include "subscribe/hold_budget.h"
#include "util/bounded_copy.h"

namespace velmora {

PendingReport::PendingReport(uint64_t bytes) : counted_bytes(bytes) { ChargeHeld(bytes); }

PendingReport::~PendingReport() {
  if (counted_bytes != 0) RefundHeld(counted_bytes);
}

CSubscription::CSubscription() : last_time(NowSeconds()) {}

CSubscription::~CSubscription() {
  MutexLock l(&mu);
  DropHeld();
  WipeSecret(password, sizeof password);
}

void CSubscription::DropHeld() {
  pending_reports.clear();
  pending_logs.clear();
  // Nothing refused waits to be asked for again: what comes next starts afresh.
  refused_beyond = 0;
  lost_answers = 0;
}

void CSubscription::SetPassword(const char* text) {
  WipeSecret(password, sizeof password);
  CopyBounded(password, text);
}

}  // namespace velmora
