#include "subscribe/push_task.h"

#include <atomic>
#include <limits>

#include "port/clock.h"
#include "subscribe/subscription.h"

namespace velmora {
namespace {
// Constant-initialised, so it holds -1 before any code of the library runs.
std::atomic<int32_t> g_serial_counter{-1};
}  // namespace

int32_t NextSerial() {
  // Serials stay negative: past the lowest the count starts again at -2, never
  // passing through 0 and the positive serials a host's own requests carry.
  int32_t old = g_serial_counter.load(std::memory_order_relaxed);
  int32_t next;
  do {
    next = old == std::numeric_limits<int32_t>::min() ? -2 : old - 1;
  } while (!g_serial_counter.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return next;
}

int32_t PeekSerialCounterForTesting() { return g_serial_counter.load(); }
void SetSerialCounterForTesting(int32_t value) { g_serial_counter.store(value); }

PushTask::PushTask(TaskKind k, const std::shared_ptr<CHostEntry>& e, CSubscription* s)
    : entry(e), subscription(s), kind(k), serial(NextSerial()) {
  if (s != nullptr) s->last_time.store(NowSeconds());
}

}  // namespace velmora
