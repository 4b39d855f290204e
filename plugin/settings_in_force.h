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
  }
  int32_t query_seconds() const { return query_seconds_.load(); }
  int32_t heart_seconds() const { return heart_seconds_.load(); }
  bool timed_query_on() const { return timed_query_on_.load(); }

 private:
  std::atomic<int32_t> query_seconds_{0};
  std::atomic<int32_t> heart_seconds_{0};
  std::atomic<bool> timed_query_on_{false};
};

}  // namespace velmora

#endif  // VELMORA_PLUGIN_SETTINGS_IN_FORCE_H_
