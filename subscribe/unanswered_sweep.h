// UnansweredSweep: ends the tasks whose requests upstream left unanswered too
// long (subscribe/in_flight_map.h) and says so in one Warning line per
// episode: an episode ends once a whole kUnansweredMillis has passed without
// a task ended, so an outage's steady re-sends make one line, not one a pass.
//
// Thread-safety: one sweep at a time (the heartbeat thread's).
#ifndef VELMORA_SUBSCRIBE_UNANSWERED_SWEEP_H_
#define VELMORA_SUBSCRIBE_UNANSWERED_SWEEP_H_

#include <cstddef>
#include <cstdint>

#include "log/plugin_logs.h"
#include "subscribe/in_flight_map.h"

namespace velmora {

class UnansweredSweep {
 public:
  // Returns the number of tasks ended.
  size_t Run(InFlightMap& in_flight, PluginLogs& logs);

 private:
  int64_t last_ended_millis_ = -1;  // -1: none ended since the start
};

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_UNANSWERED_SWEEP_H_
