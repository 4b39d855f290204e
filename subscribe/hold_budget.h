// The process-wide byte budget of held reports: what all reorder buffers of
// all subscriptions hold together, counted as each held report's image, its
// held log text and a fixed overhead, and each reorder buffer's own storage
// while it holds anything. A HeldReport is charged when it is made and gives
// its bytes back when it is destroyed, a buffer likewise, on whatever path
// that happens (delivery, a refreshed record, a closed or destroyed entry),
// so the use is exact. The budget is set at each start from the configuration.
//
// Thread-safety: atomics only, no lock; callable from any thread.
#ifndef VELMORA_SUBSCRIBE_HOLD_BUDGET_H_
#define VELMORA_SUBSCRIBE_HOLD_BUDGET_H_

#include <cstddef>
#include <cstdint>

namespace velmora {

// The plug-in's own heap per held report beside its image and log text: its
// HeldReport (48 bytes) in the buffer's blocks and its share of the blocks'
// index, 54 bytes measured on x86-64 with glibc (bench/push_path_bench.cc,
// BM_HeldReportMemory: 10,000 reports with an 18-byte position, every
// allocation counted as glibc rounds it, the index's regrowth included). A
// position longer than a HeldReport keeps inside adds its own copy; a held
// log text adds its node in pending_logs, about 90 bytes, which is not
// counted: logging is for diagnosis, and the host's own cost of a message is
// not counted either.
constexpr uint64_t kHeldReportOverheadBytes = 54;

// What a reorder buffer costs while it holds anything, beside its reports:
// its deque, the blocks' index and the first block, 672 bytes measured the
// same way (BM_HeldReportMemory, a buffer holding one report).
constexpr uint64_t kHeldBufferOverheadBytes = 672;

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
