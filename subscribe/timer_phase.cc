#include "subscribe/timer_phase.h"

namespace velmora {
namespace {

// 2^32 over the golden ratio: successive multiples mod 2^32 fill the circle
// evenly whatever the index they start from.
constexpr uint32_t kGolden = 0x9E3779B9u;

// `t - phase` mod `period`, never negative.
int64_t Offset(int64_t t, int64_t phase, int64_t period) {
  const int64_t r = (t - phase) % period;
  return r < 0 ? r + period : r;
}

}  // namespace

int64_t TimerPhase(uint32_t index, int64_t period) {
  if (period < 2) return 0;
  const uint64_t turn = static_cast<uint32_t>(index * kGolden);
  const uint64_t span = static_cast<uint64_t>(period > INT64_C(0xFFFFFFFF) ? 0xFFFFFFFF : period);
  return static_cast<int64_t>((turn * span) >> 32);
}

int64_t FirstMarkFrom(int64_t t, int64_t phase, int64_t period) {
  const int64_t r = Offset(t, phase, period);
  return r == 0 ? t : t + (period - r);
}

int64_t LastMarkUpTo(int64_t t, int64_t phase, int64_t period) {
  return t - Offset(t, phase, period);
}

}  // namespace velmora
