// The heartbeat thread: every 3 seconds it gives each subscription of every
// host entry idle longer than heart_seconds a re-subscribe task, which keeps
// the upstream link of a quiet context alive. After each pass it ends the
// tasks whose requests went unanswered too long (subscribe/in_flight_map.h),
// warns of
// gaps open too long (subscribe/gap_life.h) and tries failed position file
// saves again (dispatch/position_file.h).
#ifndef VELMORA_SUBSCRIBE_HEARTBEAT_THREAD_H_
#define VELMORA_SUBSCRIBE_HEARTBEAT_THREAD_H_

#include "log/plugin_logs.h"
#include "plugin/entry_registry.h"
#include "plugin/settings_in_force.h"
#include "plugin/stop_request.h"
#include "subscribe/task_channel.h"

namespace velmora {

// The thread body: a pass after every 3,000 ms of the clock seam's monotonic
// time, counted from the end of the pass before. Returns after a stop request
// (at once: the stop wakes the clock's waiters).
void HeartbeatThread(EntryRegistry& registry, TaskChannel& tasks, const SettingsInForce& settings,
                     PluginLogs& logs, const StopRequest& stop);

// One pass over the entries, holding entries_lock for all of it. Returns the
// number of tasks queued.
int HeartbeatPass(EntryRegistry& registry, TaskChannel& tasks, const SettingsInForce& settings);

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_HEARTBEAT_THREAD_H_
