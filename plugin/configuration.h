// The settings read from "velmora.ini" at every start, and the reader's report on them: where each
// setting in force came from and what in the file was not as it should be. The readers are pure:
// they keep no state and create nothing, so they may be called from any thread.
#ifndef VELMORA_PLUGIN_CONFIGURATION_H_
#define VELMORA_PLUGIN_CONFIGURATION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "log/log_lines.h"
#include "log/plugin_logs.h"

namespace velmora {

// The budget of held reports when "holdmb" does not say: 256 MiB on a
// 64-bit build, 128 MiB on a 32-bit one.
constexpr int32_t kDefaultHoldMib = sizeof(void*) >= 8 ? 256 : 128;

// Well above what a normal day asks for (docs/velmora.ini says why), so that
// the budget only holds back a storm: every account asking at the open, or
// again after an upstream outage.
constexpr int32_t kDefaultQueryRate = 2000;
constexpr int32_t kDefaultQueryBurst = 4000;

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
  // MiB each log may queue ("logqmb"): 64 on a 64-bit build, 8 on a 32-bit
  // one; at least 1, at most kMaxLogQueueMib.
  int32_t log_queue_mib = kDefaultLogQueueMib;
  // Queries a second the whole process may send upstream ("qrate"), 0 = no
  // limit, and how many may go at once after a quiet time ("qburst").
  int32_t query_rate = kDefaultQueryRate;
  int32_t query_burst = kDefaultQueryBurst;
};

constexpr int32_t kMinHoldMib = 16;
constexpr int32_t kMaxHoldMib = sizeof(void*) >= 8 ? 16384 : 1024;
constexpr int32_t kDefaultStatusSeconds = 10;
constexpr int32_t kMaxStatusSeconds = 3600;
constexpr int32_t kMaxHoleWarnSeconds = 86400;
constexpr int32_t kMaxLogKeepDays = 36500;
constexpr int32_t kMinLogQueueMib = 1;
constexpr int32_t kMaxLogQueueMib = sizeof(void*) >= 8 ? 1024 : 64;
constexpr int32_t kMaxQueryRate = 1000000;
constexpr int32_t kMaxQueryBurst = 1000000;

// Reads "key=value" lines (LF or CR LF ended) from `path`; keys are matched
// exactly and untrimmed, values are read leniently and clamped. A missing file
// gives the defaults, and so does a name that is not a regular file (a
// folder, a FIFO, a device), which is not read. Reading stops at the first
// line longer than 511 bytes before its line end, and at the first line not
// ended within the file's first 64 KiB; neither it nor any later line is
// applied.
Settings ReadConfiguration(const char* path = "velmora.ini");

// The keys, in the order the reports list them.
constexpr size_t kSettingKeyCount = 11;
extern const char* const kSettingKeys[kSettingKeyCount];

enum class SettingSource : uint8_t { kDefault, kFile };

// One thing in the file that is not as the reader expects. The values apply
// as ReadConfiguration says all the same; this only tells.
struct ConfigurationProblem {
  enum class Kind : uint8_t {
    kUnknownKey,       // no key of the table, nor one with blanks around it
    kNoEquals,         // neither blank, nor a comment ("#" or ";"), nor key=value
    kUnreadableValue,  // no digits, or more after them than blanks
    kLongValue,        // longer than 63 bytes: only they count
    kIgnoredValue,     // timedquery neither 0 nor 1
    kClamped,          // out of the key's range, or of 32 bits
    kByteOrderMark,    // at the start: it voids line 1
    kBlanksInKey,      // a key of the table with blanks around it: not applied
    kDuplicateKey,     // the later line wins
    kNotRegularFile,   // there, but not a regular file that can be read
    kCutAt64KiB,       // this line and those after it are not applied
    kOverLongLine,     // this line and those after it are not applied
  };
  Kind kind = Kind::kUnknownKey;
  int line = 0;          // 1-based; 0 for the file as a whole
  std::string key;       // as written, without a byte-order mark, at most 63 bytes
  std::string value;     // as written, at most 63 bytes
  int32_t read = 0;      // the number the value reads as
  int32_t to = 0;        // the key's value after the line
  int earlier_line = 0;  // kDuplicateKey: the line it overrides
};

struct ConfigurationReport {
  std::string path;
  bool found = false;  // a regular file was read
  Settings settings;
  SettingSource sources[kSettingKeyCount] = {};  // by kSettingKeys
  std::vector<ConfigurationProblem> problems;    // in file order
};

// Reads as ReadConfiguration does (its `settings` are those), and reports.
ConfigurationReport ReadConfigurationReport(const char* path = "velmora.ini");

// The value of kSettingKeys[key] in `settings`; log and timedquery as 0 or 1.
int32_t SettingValue(const Settings& settings, size_t key);
// "query=15 (default); heart=90 (file); ...", every key in table order.
std::string SettingsText(const ConfigurationReport& report);
// The catalogue line of a problem, and its text as the Warning line says it.
LineId ProblemLine(ConfigurationProblem::Kind kind);
std::string ProblemText(const ConfigurationReport& report, const ConfigurationProblem& problem);
// The start-up Event line (version and settings in force), then one Warning
// line per problem; nothing while logging is off.
void WriteStartLines(PluginLogs& logs, const ConfigurationReport& report);

}  // namespace velmora

#endif  // VELMORA_PLUGIN_CONFIGURATION_H_
