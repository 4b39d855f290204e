#include "plugin/configuration.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "port/regular_file.h"
#include "util/lenient_number.h"
#include "velmora_version.h"

namespace velmora {
namespace {

constexpr size_t kMaxLine = 511;  // bytes before the line end
constexpr size_t kMaxField = 63;  // bytes kept of a key and of a value
// Bytes read at most: a line not ended within them is not applied.
constexpr size_t kMaxFile = size_t{64} * 1024;

bool KeyIs(const char* key, size_t key_size, const char* name) {
  return key_size == std::strlen(name) && std::memcmp(key, name, key_size) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int KeyIndex(std::string_view key) {
  for (size_t k = 0; k < kSettingKeyCount; ++k) {
    if (key == kSettingKeys[k]) return static_cast<int>(k);
  }
  return -1;
}

// What one line was, for the report.
struct LineSeen {
  bool has_equals = false;
  int key = -1;  // index in kSettingKeys of the key applied, or -1
  std::string_view key_text;
  std::string_view value_text;  // cut to kMaxField
  std::string_view value_rest;  // what the cut left out
  int32_t number = 0;
};

// One "key=value" line, without its line end. Lines are texts: a NUL ends them.
LineSeen ApplyLine(const char* line, size_t size, Settings* settings, bool* status_given) {
  LineSeen seen;
  const void* nul = std::memchr(line, '\0', size);
  if (nul != nullptr) size = static_cast<size_t>(static_cast<const char*>(nul) - line);
  const void* eq = std::memchr(line, '=', size);
  if (eq == nullptr) {
    seen.key_text = std::string_view(line, size);
    return seen;
  }
  seen.has_equals = true;

  const char* key = line;
  size_t key_size = static_cast<size_t>(static_cast<const char*>(eq) - line);
  const char* value = key + key_size + 1;
  size_t value_size = size - key_size - 1;
  if (key_size > kMaxField) key_size = kMaxField;
  if (value_size > kMaxField) {
    seen.value_rest = std::string_view(value + kMaxField, value_size - kMaxField);
    value_size = kMaxField;
  }
  const int32_t n = LenientInt32(value, value + value_size);
  seen.key_text = std::string_view(key, key_size);
  seen.value_text = std::string_view(value, value_size);
  seen.number = n;
  seen.key = KeyIndex(seen.key_text);

  if (KeyIs(key, key_size, "query")) {
    int32_t seconds = n;
    if (seconds < 1) seconds = 15;
    if (seconds < 10) seconds = 10;
    settings->query_seconds = seconds;
  }
  if (KeyIs(key, key_size, "heart")) {
    int32_t seconds = n;
    if (seconds < 1) seconds = 120;
    if (seconds < 60) seconds = 60;
    settings->heart_seconds = seconds;
  }
  if (KeyIs(key, key_size, "log")) settings->log_on = n != 0;
  if (KeyIs(key, key_size, "timedquery")) {
    if (n == 0) settings->timed_query_on = false;
    if (n == 1) settings->timed_query_on = true;
  }
  if (KeyIs(key, key_size, "holdmb")) {
    int32_t mib = n;
    if (mib < 1) mib = Settings().hold_mib;
    if (mib < kMinHoldMib) mib = kMinHoldMib;
    if (mib > kMaxHoldMib) mib = kMaxHoldMib;
    settings->hold_mib = mib;
  }
  if (KeyIs(key, key_size, "status")) {
    settings->status_seconds = n < 0 ? 0 : (n > kMaxStatusSeconds ? kMaxStatusSeconds : n);
    *status_given = true;
  }
  if (KeyIs(key, key_size, "holewarn")) {
    int32_t seconds = n;
    if (seconds < 1) seconds = Settings().hole_warn_seconds;
    if (seconds > kMaxHoleWarnSeconds) seconds = kMaxHoleWarnSeconds;
    settings->hole_warn_seconds = seconds;
  }
  if (KeyIs(key, key_size, "logdays")) {
    settings->log_keep_days = n < 0 ? 0 : (n > kMaxLogKeepDays ? kMaxLogKeepDays : n);
  }
  if (KeyIs(key, key_size, "logqmb")) {
    int32_t mib = n;
    if (mib < kMinLogQueueMib) mib = Settings().log_queue_mib;
    if (mib > kMaxLogQueueMib) mib = kMaxLogQueueMib;
    settings->log_queue_mib = mib;
  }
  if (KeyIs(key, key_size, "qrate")) {
    // 0 turns the limit off: a value without digits, which reads as 0 too,
    // keeps the default instead.
    const bool unreadable = seen.value_text.find_first_of("0123456789") == std::string_view::npos;
    settings->query_rate =
        n < 0 || unreadable ? Settings().query_rate : (n > kMaxQueryRate ? kMaxQueryRate : n);
  }
  if (KeyIs(key, key_size, "qburst")) {
    settings->query_burst =
        n < 1 ? Settings().query_burst : (n > kMaxQueryBurst ? kMaxQueryBurst : n);
  }
  return seen;
}

// The status period the file left unset follows logging: no "./Log" appears
// with logging off unless the file asks for it.
Settings Finished(Settings settings, bool status_given) {
  if (!status_given) settings.status_seconds = settings.log_on ? kDefaultStatusSeconds : 0;
  return settings;
}

// How a value reads, beyond the number LenientInt32 gives: whether it has
// digits, whether only blanks follow them, and whether they fit 32 bits.
struct ValueShape {
  bool digits = false;
  bool clean_end = true;
  bool overflow = false;
};

ValueShape ShapeOf(std::string_view v) {
  ValueShape shape;
  size_t i = 0;
  while (i < v.size() &&
         (IsBlank(v[i]) || v[i] == '\n' || v[i] == '\v' || v[i] == '\f' || v[i] == '\r')) {
    ++i;
  }
  const bool negative = i < v.size() && v[i] == '-';
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  int64_t magnitude = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    shape.digits = true;
    if (magnitude <= int64_t{1} << 32) magnitude = magnitude * 10 + (v[i] - '0');
  }
  shape.overflow = negative ? magnitude > (int64_t{1} << 31) : magnitude > INT32_MAX;
  for (; i < v.size(); ++i) {
    if (!IsBlank(v[i])) shape.clean_end = false;
  }
  return shape;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

using Kind = ConfigurationProblem::Kind;

// Reads the file and applies its lines; `report` gets the settings and, per
// line, what was not as it should be.
class ReportingReader {
 public:
  explicit ReportingReader(ConfigurationReport* report) : report_(report) {}

  void Line(const char* line, size_t size) {
    ++number_;
    const LineSeen seen = ApplyLine(line, size, &report_->settings, &status_given_);
    std::string_view key = seen.key_text;
    bool bom = false;
    if (number_ == 1) {
      static constexpr std::string_view kMarks[] = {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
      for (std::string_view mark : kMarks) {
        if (key.substr(0, mark.size()) == mark) {
          bom = true;
          key.remove_prefix(mark.size());
          Add(Kind::kByteOrderMark, {});
          break;
        }
      }
    }
    if (!seen.has_equals) {
      const std::string_view text = Trimmed(key);
      if (!text.empty() && text.front() != '#' && text.front() != ';') {
        Add(Kind::kNoEquals, std::string(text.substr(0, kMaxField)));
      }
      return;
    }
    if (seen.key < 0) {
      const std::string_view trimmed = Trimmed(key);
      if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') return;
      if (KeyIndex(trimmed) >= 0 && trimmed.size() != key.size()) {
        Add(Kind::kBlanksInKey, std::string(key), seen);
      } else if (!bom || KeyIndex(trimmed) < 0) {
        Add(Kind::kUnknownKey, std::string(key), seen);
      }
      return;
    }
    const auto k = static_cast<size_t>(seen.key);
    // timedquery other than 0 or 1 leaves the setting as it was.
    if (KeyIs(key.data(), key.size(), "timedquery") && seen.number != 0 && seen.number != 1) {
      Add(Kind::kIgnoredValue, std::string(key), seen);
      return;
    }
    if (line_of_[k] != 0) {
      ConfigurationProblem& p = Add(Kind::kDuplicateKey, std::string(key), seen);
      p.earlier_line = line_of_[k];
    }
    line_of_[k] = number_;
    report_->sources[k] = SettingSource::kFile;

    const ValueShape shape = ShapeOf(seen.value_text);
    const int32_t in_force = SettingValue(report_->settings, k);
    if (Trimmed(seen.value_rest).size() > 0) {
      Add(Kind::kLongValue, std::string(key), seen);
    } else if (!shape.digits || !shape.clean_end) {
      Add(Kind::kUnreadableValue, std::string(key), seen);
    } else if (shape.overflow ||
               (!KeyIs(key.data(), key.size(), "log") &&
                !KeyIs(key.data(), key.size(), "timedquery") && in_force != seen.number)) {
      Add(Kind::kClamped, std::string(key), seen);
    }
  }

  // Reading ended at the next line (kCutAt64KiB, kOverLongLine).
  void Stopped(Kind kind) { Add(kind, {}).line = number_ + 1; }
  // The file as a whole (kNotRegularFile).
  void OfFile(Kind kind) { Add(kind, {}).line = 0; }

  void Finish() { report_->settings = Finished(report_->settings, status_given_); }

 private:
  ConfigurationProblem& Add(Kind kind, std::string key, const LineSeen& seen = {}) {
    ConfigurationProblem p;
    p.kind = kind;
    p.line = number_;
    p.key = std::move(key);
    p.value = std::string(seen.value_text);
    p.read = seen.number;
    if (seen.key >= 0) p.to = SettingValue(report_->settings, static_cast<size_t>(seen.key));
    report_->problems.push_back(std::move(p));
    return report_->problems.back();
  }

  ConfigurationReport* report_;
  int number_ = 0;
  int line_of_[kSettingKeyCount] = {};
  bool status_given_ = false;
};

}  // namespace

const char* const kSettingKeys[kSettingKeyCount] = {"query",  "heart",  "log",      "timedquery",
                                                    "holdmb", "status", "holewarn", "logdays",
                                                    "logqmb", "qrate",  "qburst"};

Settings ReadConfiguration(const char* path) { return ReadConfigurationReport(path).settings; }

ConfigurationReport ReadConfigurationReport(const char* path) {
  ConfigurationReport report;
  report.path = path != nullptr ? path : "";
  ReportingReader reader(&report);
  if (path == nullptr) {
    reader.Finish();
    return report;
  }
  // Binary, with CR LF handled here, so a file reads the same on every system.
  // A FIFO or a device would hold the start for as long as it likes.
  std::FILE* file = OpenRegularFileForReading(path);
  if (file == nullptr) {
    if (NameExists(path)) reader.OfFile(Kind::kNotRegularFile);
    reader.Finish();
    return report;
  }
  report.found = true;

  // Room for the longest line that fits plus the CR of a CR LF.
  char line[kMaxLine + 1];
  size_t size = 0;
  bool too_long = false;
  for (size_t offset = 0;; ++offset) {
    const int c = std::fgetc(file);
    if (c == EOF) {
      // A last line without a line end counts like any other.
      if (!std::ferror(file) && !too_long && size > 0 && size <= kMaxLine) {
        reader.Line(line, size);
      } else if (!std::ferror(file) && size > 0) {
        reader.Stopped(Kind::kOverLongLine);
      }
      break;
    }
    if (offset == kMaxFile) {  // the line this byte is in crosses the limit
      reader.Stopped(Kind::kCutAt64KiB);
      break;
    }
    if (c == '\n') {
      if (size > 0 && line[size - 1] == '\r') --size;
      if (too_long || size > kMaxLine) {
        reader.Stopped(Kind::kOverLongLine);
        break;
      }
      reader.Line(line, size);
      size = 0;
      continue;
    }
    if (size < sizeof(line)) {
      line[size++] = static_cast<char>(c);
    } else {
      too_long = true;
    }
  }
  (void)std::fclose(file);  // read only: nothing was lost
  reader.Finish();
  return report;
}

int32_t SettingValue(const Settings& s, size_t key) {
  switch (key) {  // in the order of kSettingKeys
    case 0:
      return s.query_seconds;
    case 1:
      return s.heart_seconds;
    case 2:
      return s.log_on ? 1 : 0;
    case 3:
      return s.timed_query_on ? 1 : 0;
    case 4:
      return s.hold_mib;
    case 5:
      return s.status_seconds;
    case 6:
      return s.hole_warn_seconds;
    case 7:
      return s.log_keep_days;
    case 8:
      return s.log_queue_mib;
    case 9:
      return s.query_rate;
    case 10:
      return s.query_burst;
    default:
      return 0;
  }
}

std::string SettingsText(const ConfigurationReport& report) {
  std::string text;
  for (size_t k = 0; k < kSettingKeyCount; ++k) {
    if (k > 0) text += "; ";
    char digits[16];
    const char* end =
        std::to_chars(digits, digits + sizeof(digits), SettingValue(report.settings, k)).ptr;
    text += kSettingKeys[k];
    text += '=';
    text.append(digits, static_cast<size_t>(end - digits));
    text += report.sources[k] == SettingSource::kFile ? " (file)" : " (default)";
  }
  return text;
}

LineId ProblemLine(Kind kind) {
  switch (kind) {
    case Kind::kUnknownKey:
      return LineId::kSettingUnknownKey;
    case Kind::kNoEquals:
      return LineId::kSettingNoEquals;
    case Kind::kUnreadableValue:
      return LineId::kSettingUnreadable;
    case Kind::kLongValue:
      return LineId::kSettingLongValue;
    case Kind::kIgnoredValue:
      return LineId::kSettingIgnored;
    case Kind::kClamped:
      return LineId::kSettingClamped;
    case Kind::kByteOrderMark:
      return LineId::kSettingByteOrderMark;
    case Kind::kBlanksInKey:
      return LineId::kSettingBlanksInKey;
    case Kind::kDuplicateKey:
      return LineId::kSettingDuplicate;
    case Kind::kNotRegularFile:
      return LineId::kSettingNotRegularFile;
    case Kind::kCutAt64KiB:
      return LineId::kSettingCutAt64KiB;
    case Kind::kOverLongLine:
      return LineId::kSettingOverLongLine;
  }
  return LineId::kSettingUnknownKey;
}

// Calls `use` with every argument any problem's text may name; each text
// takes those it needs.
template <typename Use>
auto WithProblemArgs(const ConfigurationReport& report, const ConfigurationProblem& p, Use use) {
  return use({{"file", report.path},
              {"line", p.line},
              {"key", p.key},
              {"value", p.value},
              {"read", p.read},
              {"to", p.to},
              {"earlier", p.earlier_line}});
}

std::string ProblemText(const ConfigurationReport& report, const ConfigurationProblem& p) {
  return WithProblemArgs(report, p, [&](std::initializer_list<LineArg> args) {
    return FormatLine(EntryOf(ProblemLine(p.kind)).text, args);
  });
}

void WriteStartLines(PluginLogs& logs, const ConfigurationReport& report) {
  if (!logs.on()) return;
  WriteLine(logs, LineId::kStartSettings,
            {{"version", kVersion}, {"settings", SettingsText(report)}});
  for (const ConfigurationProblem& p : report.problems) {
    WithProblemArgs(report, p, [&](std::initializer_list<LineArg> args) {
      WriteLine(logs, ProblemLine(p.kind), args);
    });
  }
}

}  // namespace velmora
