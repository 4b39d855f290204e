#include "subscribe/push_task.h"

#include <atomic>

#include "port/clock.h"
#include "subscribe/subscription.h"

namespace velmora {
namespace {
// Constant-initialised, so it holds -1 before any code of the library runs.
std::atomic<int32_t> g_serial_counter{-1};
}  // namespace

int32_t NextSerial() {
  // Wraps after 2^32 tasks; atomic arithmetic wraps without undefined behaviour.
  const int32_t old = g_serial_counter.fetch_sub(1, std::memory_order_relaxed);
  return static_cast<int32_t>(static_cast<uint32_t>(old) - 1u);
}

int32_t PeekSerialCounterForTesting() { return g_serial_counter.load(); }

PushTask::PushTask(TaskKind k, const std::shared_ptr<CHostEntry>& e, CSubscription* s)
    : entry(e), subscription(s), kind(k), serial(NextSerial()) {
  if (s != nullptr) s->last_time.store(NowSeconds());
}

}  // namespace velmora
