// The settings read from "velmora.ini" at every start. ReadConfiguration is a pure reader: it keeps
// no state and creates nothing, so it may be called from any thread.
#ifndef VELMORA_PLUGIN_CONFIGURATION_H_
#define VELMORA_PLUGIN_CONFIGURATION_H_

#include <cstdint>
#include <string>

namespace velmora {

// The budget of held reports when "holdmb" does not say: 256 MiB on a
// 64-bit build, 128 MiB on a 32-bit one.
constexpr int32_t kDefaultHoldMib = sizeof(void*) >= 8 ? 256 : 128;

struct Settings {
  int32_t query_seconds = 15;   // timed query interval, at least 10
  int32_t heart_seconds = 120;  // idle time before a re-subscription, at least 60
  bool log_on = false;
  bool timed_query_on = false;
  // The budget of held reports, MiB ("holdmb"): 256 on a 64-bit build, 128
  // on a 32-bit one; at least 16, at most kMaxHoldMib.
  int32_t hold_mib = kDefaultHoldMib;
  // Seconds between rewrites of the status files ("status"), 0 = none; when
  // the file does not say, 10 with logging on and 0 with it off.
  int32_t status_seconds = 0;
  // Seconds a hole may stay open before it is warned about ("holewarn").
  int32_t hole_warn_seconds = 60;
  // Days of log files kept ("logdays"), 0 = every file is kept.
  int32_t log_keep_days = 0;
};

constexpr int32_t kMinHoldMib = 16;
constexpr int32_t kMaxHoldMib = sizeof(void*) >= 8 ? 16384 : 1024;
constexpr int32_t kDefaultStatusSeconds = 10;
constexpr int32_t kMaxStatusSeconds = 3600;
constexpr int32_t kMaxHoleWarnSeconds = 86400;
constexpr int32_t kMaxLogKeepDays = 36500;

// Reads "key=value" lines (LF or CR LF ended) from `path`; keys are matched
// exactly and untrimmed, values are read leniently and clamped. A missing file
// gives the defaults, and so does a name that is not a regular file (a
// folder, a FIFO, a device), which is not read. Reading stops at the first
// line longer than 511 bytes before its line end, and at the first line not
// ended within the file's first 64 KiB; neither it nor any later line is
// applied.
Settings ReadConfiguration(const char* path = "velmora.ini");

}  // namespace velmora

#endif  // VELMORA_PLUGIN_CONFIGURATION_H_
