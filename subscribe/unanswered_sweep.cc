/*
 * Ends overdue tasks and logs the first pass of each run of them.
 */
#include "subscribe/unanswered_sweep.h"

#include <cstdint>

#include "log/log_lines.h"
#include "port/clock.h"

namespace velmora {

size_t UnansweredSweep::Run(InFlightMap& in_flight, PluginLogs& logs) {
  const int64_t now = MonotonicMillis();
  const size_t ended = in_flight.EndUnanswered(now);
  if (ended == 0) return 0;
  if (last_ended_millis_ < 0 || now - last_ended_millis_ > kUnansweredMillis) {
    WriteLine(logs, LineId::kRequestsUnanswered,
              {{"requests", static_cast<int64_t>(ended)}, {"seconds", kUnansweredMillis / 1000}});
  }
  // Moved on even when no line was written, so steady endings stay one episode.
  last_ended_millis_ = now;
  return ended;
}

}  // namespace velmora
