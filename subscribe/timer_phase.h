// Where in its period a timer of one subscription fires. Subscriptions made
// in one second would otherwise all be re-subscribed, or queried, in one
// second of every period; each takes instead a phase from its creation
// index, and fires only on the seconds of its own grid: the times t with
// t mod period == phase. Consecutive indices give phases spread evenly over
// the period (a golden-ratio sequence): any n of them put about
// ceil(n * k / period) into any k seconds running, never more than 2 above
// that in the cases checked.
#ifndef VELMORA_SUBSCRIBE_TIMER_PHASE_H_
#define VELMORA_SUBSCRIBE_TIMER_PHASE_H_

#include <cstdint>

namespace velmora {

// The phase of `index` in a period of `period` seconds, in [0, period);
// 0 for a period below 2.
int64_t TimerPhase(uint32_t index, int64_t period);

// The first time at or after `t`, and the last one at or before it, that lies
// on the grid of `phase` in `period` (which must be at least 1).
int64_t FirstMarkFrom(int64_t t, int64_t phase, int64_t period);
int64_t LastMarkUpTo(int64_t t, int64_t phase, int64_t period);

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_TIMER_PHASE_H_
