#include "plugin/configuration.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "port/regular_file.h"
#include "util/lenient_number.h"

namespace velmora {
namespace {

constexpr size_t kMaxLine = 511;  // bytes before the line end
constexpr size_t kMaxField = 63;  // bytes kept of a key and of a value
// Bytes read at most: a line not ended within them is not applied.
constexpr size_t kMaxFile = size_t{64} * 1024;

bool KeyIs(const char* key, size_t key_size, const char* name) {
  return key_size == std::strlen(name) && std::memcmp(key, name, key_size) == 0;
}

// One "key=value" line, without its line end. Lines are texts: a NUL ends them.
void ApplyLine(const char* line, size_t size, Settings* settings, bool* status_given) {
  const void* nul = std::memchr(line, '\0', size);
  if (nul != nullptr) size = static_cast<size_t>(static_cast<const char*>(nul) - line);
  const void* eq = std::memchr(line, '=', size);
  if (eq == nullptr) return;

  const char* key = line;
  size_t key_size = static_cast<size_t>(static_cast<const char*>(eq) - line);
  const char* value = key + key_size + 1;
  size_t value_size = size - key_size - 1;
  if (key_size > kMaxField) key_size = kMaxField;
  if (value_size > kMaxField) value_size = kMaxField;
  const int32_t n = LenientInt32(value, value + value_size);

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
}

// The status period the file left unset follows logging: no "./Log" appears
// with logging off unless the file asks for it.
Settings Finished(Settings settings, bool status_given) {
  if (!status_given) settings.status_seconds = settings.log_on ? kDefaultStatusSeconds : 0;
  return settings;
}

}  // namespace

Settings ReadConfiguration(const char* path) {
  Settings settings;
  bool status_given = false;
  if (path == nullptr) return Finished(settings, status_given);
  // Binary, with CR LF handled here, so a file reads the same on every system.
  // A FIFO or a device would hold the start for as long as it likes.
  std::FILE* file = OpenRegularFileForReading(path);
  if (file == nullptr) return Finished(settings, status_given);

  // Room for the longest line that fits plus the CR of a CR LF.
  char line[kMaxLine + 1];
  size_t size = 0;
  bool too_long = false;
  for (size_t offset = 0;; ++offset) {
    const int c = std::fgetc(file);
    if (c == EOF) {
      // A last line without a line end counts like any other.
      if (!std::ferror(file) && !too_long && size > 0 && size <= kMaxLine) {
        ApplyLine(line, size, &settings, &status_given);
      }
      break;
    }
    if (offset == kMaxFile) break;  // the line this byte is in crosses the limit
    if (c == '\n') {
      if (size > 0 && line[size - 1] == '\r') --size;
      if (too_long || size > kMaxLine) break;
      ApplyLine(line, size, &settings, &status_given);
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
  return Finished(settings, status_given);
}

}  // namespace velmora
