/*
 * Reads the system clock once and splits that one instant into local date, time and milliseconds,
 * so the parts belong together.
 */
#include <time.h>

#include <chrono>
#include <ctime>

#include "port/local_time.h"

namespace velmora {

LocalDateTime SystemLocalNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // A failed conversion leaves every field zero, and the date comes out as 19000100.
  if (::localtime_r(&secs, &tm) == nullptr) tm = std::tm{};
  LocalDateTime t;
  // tm_year counts from 1900 and tm_mon from 0: 124, 4 and 7 give 20240507.
  t.date = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = static_cast<int>(ms);
  return t;
}

}  // namespace velmora
