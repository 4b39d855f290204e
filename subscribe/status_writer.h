// StatusWriter: rewrites ./Log/velmora-status.txt (a table for people) and
// ./Log/velmora-status.json (the same for monitoring) from a status snapshot,
// each by writing a temporary file and renaming it over the old one. A write
// or rename that fails leaves the old file; the next period writes again.
// Its thread (the status writer, docs/architecture.md) writes every `status`
// seconds; the stop writes once more before the log writers go.
//
// Thread-safety: Begin runs at the start, before the thread; WriteNow runs
// on the status thread, or at the stop after it has ended: never two at once.
#ifndef VELMORA_SUBSCRIBE_STATUS_WRITER_H_
#define VELMORA_SUBSCRIBE_STATUS_WRITER_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "log/plugin_logs.h"
#include "plugin/entry_registry.h"
#include "plugin/settings_in_force.h"
#include "plugin/stop_request.h"
#include "port/clock.h"
#include "subscribe/in_flight_map.h"
#include "subscribe/status_snapshot.h"

namespace velmora {

constexpr const char kStatusTextFile[] = "./Log/velmora-status.txt";
constexpr const char kStatusJsonFile[] = "./Log/velmora-status.json";

// What the files say beside the snapshot: the start and the settings.
struct StatusHeader {
  int64_t start_seconds = 0;
  LocalDateTime start_local;
  LocalDateTime written_local;
  bool log_on = false;
  int32_t query_seconds = 0;
  int32_t heart_seconds = 0;
  bool timed_query_on = false;
  int32_t status_seconds = 0;
  int32_t hole_warn_seconds = 0;
  int32_t log_keep_days = 0;
  int32_t log_queue_mib = 0;
  int32_t query_rate = 0;
  int32_t query_burst = 0;
  // The two log files' state: a failing file, and lines the logs dropped.
  LogFileFailure recv_log;
  LogFileFailure push_log;
  uint64_t log_queue_dropped = 0;  // by the two logs' full queues
};

std::string StatusText(const StatusHeader& header, const StatusSnapshot& snapshot);
// Strings in UTF-8 (accounts converted from GBK).
std::string StatusJson(const StatusHeader& header, const StatusSnapshot& snapshot);

// A file that cannot be written logs one Error line (with its cause) when it
// first fails and one recovery line when it is written again, nothing for the
// failures between.
class StatusWriter {
 public:
  // At each start: the time the files give as the start, and the query
  // budget and the in-flight map to show (they outlive the writer's use).
  void Begin(QueryBudget* budget = nullptr, InFlightMap* in_flight = nullptr);
  // Writes both files now; true when both are in place.
  bool WriteNow(EntryRegistry& registry, const SettingsInForce& settings, PluginLogs& logs);

 private:
  struct FileState {
    uint64_t failures = 0;  // since its last success
  };
  void Write(const char* path, const std::string& content, FileState* state,
             const SettingsInForce& settings, PluginLogs& logs, bool* ok);

  std::atomic<int64_t> start_seconds_{0};
  QueryBudget* budget_ = nullptr;     // set by Begin, before the thread
  InFlightMap* in_flight_ = nullptr;  // likewise
  // Written by Begin, before the thread, and by WriteNow, one at a time.
  LocalDateTime start_local_;
  FileState text_state_;
  FileState json_state_;
};

// The thread body: writes at once, then every `status` seconds of the clock
// seam's time until a stop request.
void StatusThread(StatusWriter& writer, EntryRegistry& registry, const SettingsInForce& settings,
                  PluginLogs& logs, const StopRequest& stop);

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_STATUS_WRITER_H_
