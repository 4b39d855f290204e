// The process-wide byte budget of held reports: what all reorder buffers of
// all subscriptions hold together, counted as each held report's image, its
// held log text and a fixed overhead. A PendingReport charges its bytes when
// it is made and gives them back when it is destroyed, on whatever path that
// happens (delivery, a refreshed record, a closed or destroyed entry), so the
// use is exact. The budget is set at each start from the configuration.
//
// Thread-safety: atomics only, no lock; callable from any thread.
#ifndef VELMORA_SUBSCRIBE_HOLD_BUDGET_H_
#define VELMORA_SUBSCRIBE_HOLD_BUDGET_H_

#include <cstddef>
#include <cstdint>

namespace velmora {

// The plug-in's own heap per held report beside its image and log text: the
// PendingReport and its node in pending_reports, 192 bytes measured on x86-64
// with glibc (about 160 on a 32-bit build). A held log text adds its node in
// pending_logs, about 90 bytes more, which is not counted: logging is for
// diagnosis, and the host's own cost of a message is not counted either.
constexpr uint64_t kHeldReportOverheadBytes = 192;

// The bytes one held report counts.
inline uint64_t HeldReportBytes(size_t image_length, size_t log_length) {
  return static_cast<uint64_t>(image_length) + log_length + kHeldReportOverheadBytes;
}

void SetHoldBudget(uint64_t bytes);            // at each start
void SetHoldBudgetForTesting(uint64_t bytes);  // wins over SetHoldBudget; 0 ends that
uint64_t HoldBudget();
uint64_t HeldBytes();  // what held reports count now

// Whether `bytes` more stay within the budget. When they do not and this is
// the first time since the use was last below 90% of the budget, *warn is
// set: the caller writes one Warning line.
bool HoldBudgetHasRoom(uint64_t bytes, bool* warn);

void ChargeHeld(uint64_t bytes);
void RefundHeld(uint64_t bytes);

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_HOLD_BUDGET_H_
