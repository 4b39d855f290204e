// The timed query thread (only with "timedquery" on): once a second it gives
// every subscription quiet for query_seconds, that has a password and whose
// queries are not blocked, a query task from its current position. The task
// comes on the subscription's phase (subscribe/timer_phase.h), within one
// period of its becoming quiet, and then once per period while it stays
// quiet: subscriptions made together are not all queried in one second.
#ifndef VELMORA_SUBSCRIBE_TIMED_QUERY_THREAD_H_
#define VELMORA_SUBSCRIBE_TIMED_QUERY_THREAD_H_

#include "plugin/entry_registry.h"
#include "plugin/settings_in_force.h"
#include "plugin/stop_request.h"
#include "subscribe/task_channel.h"

namespace velmora {

// The thread body: a pass after every 1,000 ms of the clock seam's monotonic
// time, counted from the end of the pass before. Returns after a stop request
// (at once: the stop wakes the clock's waiters).
void TimedQueryThread(EntryRegistry& registry, TaskChannel& tasks, const SettingsInForce& settings,
                      const StopRequest& stop);

// One pass over the entries and their subscriptions. Returns the tasks queued.
int TimedQueryPass(EntryRegistry& registry, TaskChannel& tasks, const SettingsInForce& settings);

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_TIMED_QUERY_THREAD_H_
