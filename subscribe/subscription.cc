#include "subscribe/subscription.h"

#include "port/clock.h"
#include "util/bounded_copy.h"

namespace velmora {

PendingReport::~PendingReport() {
  if (message != nullptr) message->Release();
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
}

void CSubscription::SetPassword(const char* text) {
  WipeSecret(password, sizeof password);
  CopyBounded(password, text);
}

}  // namespace velmora
