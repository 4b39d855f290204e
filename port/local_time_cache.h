// LocalTimeCache: the local date and time of a wall-clock instant, converted
// by the system once per second. A log line per report asks for the local
// time thousands of times a second, and the zone conversion costs far more
// than the arithmetic from a known offset. Thread-safe without a lock.
#ifndef VELMORA_PORT_LOCAL_TIME_CACHE_H_
#define VELMORA_PORT_LOCAL_TIME_CACHE_H_

#include <atomic>
#include <cstdint>

#include "port/clock.h"

namespace velmora {

class LocalTimeCache {
 public:
  // The system's local time of a whole second since the Unix epoch (the
  // millisecond is not read); false when the system cannot convert it.
  using Convert = bool (*)(int64_t unix_seconds, LocalDateTime* local);

  constexpr explicit LocalTimeCache(Convert convert) : convert_(convert) {}

  // The local time of `unix_millis` (milliseconds since the Unix epoch). The
  // offset from UTC found for a second serves only that same second, so a
  // new second, a day's turn, a clock set back or a change of daylight
  // saving each converts afresh. A failed conversion is given as the
  // converter left it, and not kept.
  LocalDateTime At(int64_t unix_millis);

 private:
  LocalDateTime FromLocalSeconds(int64_t local_seconds, int millisecond);

  const Convert convert_;
  // The second last converted and its offset from UTC, in one word so that
  // no reader sees one without the other; kEmpty before the first.
  static constexpr uint64_t kEmpty = 0;
  std::atomic<uint64_t> second_and_offset_{kEmpty};
  // The local day last turned into a date: the day (days since 1970-01-01,
  // its low 32 bits) in the upper half, its date below; no date is 0, so no
  // stored day reads as kEmpty.
  std::atomic<uint64_t> day_and_date_{kEmpty};
};

}  // namespace velmora

#endif  // VELMORA_PORT_LOCAL_TIME_CACHE_H_
