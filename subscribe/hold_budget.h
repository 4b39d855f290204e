// The process-wide byte budget of held reports: what all reorder buffers of
// all subscriptions hold together, counted as what each held report takes in
// the process (the host's copy of its message, the plug-in's own part and its
// held log text) and each reorder buffer's own storage while it holds
// anything. A HeldReport is charged when it is made and gives its bytes back
// when it is destroyed, a buffer likewise, on whatever path that happens
// (delivery, a refreshed record, a closed or destroyed entry), so the use is
// exact. The budget is set at each start from the configuration.
//
// Thread-safety: atomics only, no lock; callable from any thread.
#ifndef VELMORA_SUBSCRIBE_HOLD_BUDGET_H_
#define VELMORA_SUBSCRIBE_HOLD_BUDGET_H_

#include <cstddef>
#include <cstdint>

namespace velmora {

// The figures below were measured for the simulated host's messages and the
// plug-in's own containers, on x86-64 with glibc (bench/push_path_bench.cc,
// every allocation counted as glibc rounds it) and in the 32-bit build under
// wine, its C runtime's heap walked with each block's own overhead (as
// tests/support/heap_in_use_windows.cc walks it).

// The host's copy of a held report beside its serialised image: a held
// report is a message the plug-in makes with CreateMessage and loads from the
// report's image, and only the image's length is known here. A host keeps at
// least the image's bytes, and its message object with the fields and items
// read from them beside those. Copies of a held deal record's image (771
// bytes; 567 in tests/report/held_report_memory_test.cc) and of a held raw
// text's (384; 180) took 1,613 and 1,456 bytes beside the image on x86-64
// (BM_HeldHostCopyMemory; 1,600 and 1,451 in the test), 885 and 796 in the
// 32-bit build (the test). The larger is kept, so that the budget bounds a
// record's copy too; in the 32-bit build with one 8-byte heap granule more,
// which the image's block may round up to.
constexpr uint64_t kHostMessageOverheadBytes = sizeof(void*) >= 8 ? 1613 : 893;

// The plug-in's own heap per held report beside its image and log text: its
// HeldReport (48 bytes; 44 in the 32-bit build) in the buffer's blocks and its
// share of the blocks' index, 54 bytes on x86-64 (BM_HeldReportMemory: 10,000
// reports with an 18-byte position, the index's regrowth included) and 46.2
// in the 32-bit build (tests/report/held_report_memory_test.cc), counted as
// 47. A position longer than a HeldReport keeps inside adds its own copy.
constexpr uint64_t kHeldReportOverheadBytes = sizeof(void*) >= 8 ? 54 : 47;

// What a held log text costs beside the bytes of its report's heap block
// (HeldReport::HeapBytes: the position, the text and their terminators): the
// block's header and rounding, 19.9 bytes on x86-64 and 12.0 in the 32-bit
// build for a 92-byte block (tests/report/held_report_memory_test.cc), and by
// the block's length at most 23 (glibc: an 8-byte header, 16-byte granules)
// and 15 (8 and 8), counted as 24 and 16. Counted for every report held while
// logging is on, its text empty or not.
constexpr uint64_t kHeldLogOverheadBytes = sizeof(void*) >= 8 ? 24 : 16;

// What a reorder buffer costs while it holds anything, beside its reports:
// its deque, the blocks' index and the first block, 672 bytes on x86-64
// (BM_HeldReportMemory, a buffer holding one report) and 584 in the 32-bit
// build (the heap walked around one buffer's first report).
constexpr uint64_t kHeldBufferOverheadBytes = sizeof(void*) >= 8 ? 672 : 584;

// The bytes one held report counts: its image of `image_length` bytes with
// the host's copy around it, the plug-in's own part, its heap block of
// `block_bytes` (HeldReport::HeapBytes) and with `keeps_log` that block's
// header and rounding.
inline uint64_t HeldReportBytes(size_t image_length, size_t block_bytes, bool keeps_log) {
  return static_cast<uint64_t>(image_length) + kHostMessageOverheadBytes +
         kHeldReportOverheadBytes + block_bytes + (keeps_log ? kHeldLogOverheadBytes : 0);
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
