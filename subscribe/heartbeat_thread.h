// The heartbeat thread: it gives each subscription of every host entry idle
// longer than heart_seconds a re-subscribe task about every 3 seconds, which
// keeps the upstream link of a quiet context alive, and asks again for a
// subscribe whose answer upstream lost. Each subscription is sent on its own
// second of that 3 s cycle (subscribe/timer_phase.h), the first within a
// cycle of its entry turning idle, so that contexts attached (or gone idle)
// together do not all send in the same second. After every third pass it ends
// the tasks whose requests went unanswered too long (subscribe/in_flight_map.h),
// warns of gaps open too long (subscribe/gap_life.h) and tries failed position
// file saves again (dispatch/position_file.h).
#ifndef VELMORA_SUBSCRIBE_HEARTBEAT_THREAD_H_
#define VELMORA_SUBSCRIBE_HEARTBEAT_THREAD_H_

#include "log/plugin_logs.h"
#include "plugin/entry_registry.h"
#include "plugin/settings_in_force.h"
#include "plugin/stop_request.h"
#include "subscribe/task_channel.h"

namespace velmora {

// A subscription gets at most one re-subscribe in each cycle of its own.
constexpr int64_t kHeartbeatCycleSeconds = 3;

// The thread body: a pass after every 1,000 ms of the clock seam's monotonic
// time, counted from the end of the pass before, and the gap warning and the
// retry of failed saves after every third. Returns after a stop request (at
// once: the stop wakes the clock's waiters).
void HeartbeatThread(EntryRegistry& registry, TaskChannel& tasks, const SettingsInForce& settings,
                     PluginLogs& logs, const StopRequest& stop);

// One pass over the entries, holding entries_lock for all of it: a task for
// each record wanting one whose own mark has come since its last task (one
// task, however many marks a late pass has missed). Returns the number of
// tasks queued.
int HeartbeatPass(EntryRegistry& registry, TaskChannel& tasks, const SettingsInForce& settings);

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_HEARTBEAT_THREAD_H_
