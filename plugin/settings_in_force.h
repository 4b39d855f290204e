// SettingsInForce: the settings of the last start, read by every thread. Each
// is its own atomic: a reader may see one start's value beside another's
// only across a stop and a start, when no timer runs.
#ifndef VELMORA_PLUGIN_SETTINGS_IN_FORCE_H_
#define VELMORA_PLUGIN_SETTINGS_IN_FORCE_H_

#include <atomic>
#include <cstdint>

#include "plugin/configuration.h"

namespace velmora {

class SettingsInForce {
 public:
  SettingsInForce() { Apply(Settings{}); }
  void Apply(const Settings& s) {
    query_seconds_.store(s.query_seconds);
    heart_seconds_.store(s.heart_seconds);
    timed_query_on_.store(s.timed_query_on);
    status_seconds_.store(s.status_seconds);
    hole_warn_seconds_.store(s.hole_warn_seconds);
    log_keep_days_.store(s.log_keep_days);
    log_queue_mib_.store(s.log_queue_mib);
    query_rate_.store(s.query_rate);
    query_burst_.store(s.query_burst);
  }
  int32_t query_seconds() const { return query_seconds_.load(); }
  int32_t heart_seconds() const { return heart_seconds_.load(); }
  bool timed_query_on() const { return timed_query_on_.load(); }
  int32_t status_seconds() const { return status_seconds_.load(); }
  int32_t hole_warn_seconds() const { return hole_warn_seconds_.load(); }
  int32_t log_keep_days() const { return log_keep_days_.load(); }
  int32_t log_queue_mib() const { return log_queue_mib_.load(); }
  int32_t query_rate() const { return query_rate_.load(); }
  int32_t query_burst() const { return query_burst_.load(); }

 private:
  std::atomic<int32_t> query_seconds_{0};
  std::atomic<int32_t> heart_seconds_{0};
  std::atomic<bool> timed_query_on_{false};
  std::atomic<int32_t> status_seconds_{0};
  std::atomic<int32_t> hole_warn_seconds_{0};
  std::atomic<int32_t> log_keep_days_{0};
  std::atomic<int32_t> log_queue_mib_{0};
  std::atomic<int32_t> query_rate_{0};
  std::atomic<int32_t> query_burst_{0};
};

}  // namespace velmora

#endif  // VELMORA_PLUGIN_SETTINGS_IN_FORCE_H_
