/*
 * Feeds the system clock's milliseconds to one process-wide LocalTimeCache, which calls
 * localtime_r through ConvertLocal only when the second is not the one it holds.
 */
#include <time.h>

#include <chrono>
#include <ctime>

#include "port/local_time.h"
#include "port/local_time_cache.h"

namespace velmora {
namespace {

bool ConvertLocal(int64_t unix_seconds, LocalDateTime* local) {
  const std::time_t secs = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  const bool converted = ::localtime_r(&secs, &tm) != nullptr;
  // A failed conversion reads as all zeros, so the date becomes 1900 * 10000 + 1 * 100 + 0 =
  // 19000100.
  if (!converted) tm = std::tm{};
  local->date = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
  local->hour = tm.tm_hour;
  local->minute = tm.tm_min;
  local->second = tm.tm_sec;
  return converted;
}

// Constant-initialised: no guard lock, nothing to run at load.
LocalTimeCache g_local_cache(&ConvertLocal);

}  // namespace

LocalDateTime SystemLocalNow() {
  using namespace std::chrono;
  return g_local_cache.At(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace velmora
