#include "subscribe/hold_budget.h"

#include <atomic>

#include "plugin/configuration.h"

namespace velmora {
namespace {

std::atomic<uint64_t> g_budget{uint64_t{kDefaultHoldMib} << 20};
std::atomic<uint64_t> g_budget_for_testing{0};
std::atomic<uint64_t> g_held{0};
// A Warning may be written: the use has not reached the budget since it was
// last below 90% of it.
std::atomic<bool> g_warning_armed{true};

}  // namespace

void SetHoldBudget(uint64_t bytes) {
  g_budget.store(bytes);
  g_warning_armed.store(true);
}

void SetHoldBudgetForTesting(uint64_t bytes) {
  g_budget_for_testing.store(bytes);
  g_warning_armed.store(true);
}

uint64_t HoldBudget() {
  const uint64_t testing = g_budget_for_testing.load();
  return testing != 0 ? testing : g_budget.load();
}

uint64_t HeldBytes() { return g_held.load(); }

bool HoldBudgetHasRoom(uint64_t bytes, bool* warn) {
  if (g_held.load() + bytes <= HoldBudget()) return true;
  *warn = g_warning_armed.exchange(false);
  return false;
}

void ChargeHeld(uint64_t bytes) { g_held.fetch_add(bytes); }

void RefundHeld(uint64_t bytes) {
  const uint64_t held = g_held.fetch_sub(bytes) - bytes;
  if (held < HoldBudget() / 10 * 9) g_warning_armed.store(true);
}

}  // namespace velmora
