#include "port/local_time_cache.h"

#include "port/civil_date.h"

namespace velmora {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// The word holds the second in its upper 44 bits (about 278,000 years either
// side of 1970) and the offset plus kOffsetBias in its lower 20 (offsets of
// less than six days, and real zones stay within a day). A stored offset
// field is never zero, which keeps kEmpty apart from every stored second.
constexpr int kOffsetBits = 20;
constexpr int64_t kOffsetBias = int64_t{1} << (kOffsetBits - 1);
constexpr int64_t kSecondLimit = int64_t{1} << (63 - kOffsetBits);

}  // namespace

LocalDateTime LocalTimeCache::FromLocalSeconds(int64_t local_seconds, int millisecond) {
  const int64_t days = FloorDiv(local_seconds, kSecondsPerDay);
  const int64_t in_day = local_seconds - days * kSecondsPerDay;
  LocalDateTime t;
  // The date's arithmetic is most of the cost; it changes once a day. Days
  // fit 32 bits for every second the offset word can hold.
  const uint64_t day_key = static_cast<uint64_t>(days) << 32;
  const uint64_t known = day_and_date_.load(std::memory_order_relaxed);
  if (known != kEmpty && (known & ~uint64_t{0xFFFFFFFFu}) == day_key) {
    t.date = static_cast<int>(static_cast<uint32_t>(known));
  } else {
    t.date = CivilFromDays(days);
    day_and_date_.store(day_key | static_cast<uint32_t>(t.date), std::memory_order_relaxed);
  }
  t.hour = static_cast<int>(in_day / 3600);
  t.minute = static_cast<int>(in_day / 60 % 60);
  t.second = static_cast<int>(in_day % 60);
  t.millisecond = millisecond;
  return t;
}

LocalDateTime LocalTimeCache::At(int64_t unix_millis) {
  const int64_t second = FloorDiv(unix_millis, 1000);
  const int millisecond = static_cast<int>(unix_millis - second * 1000);
  const uint64_t cached = second_and_offset_.load(std::memory_order_relaxed);
  if (cached != kEmpty && static_cast<int64_t>(cached) >> kOffsetBits == second) {
    const int64_t offset =
        static_cast<int64_t>(cached & ((uint64_t{1} << kOffsetBits) - 1)) - kOffsetBias;
    return FromLocalSeconds(second + offset, millisecond);
  }
  LocalDateTime t;
  const bool converted = convert_(second, &t);
  t.millisecond = millisecond;
  // A leap second (:60) or a date out of the word's reach is not kept: the
  // arithmetic from an offset could not give it back.
  if (converted && t.second < 60 && second > -kSecondLimit && second < kSecondLimit) {
    const int64_t offset = DaysFromCivil(t.date) * kSecondsPerDay + int64_t{t.hour} * 3600 +
                           int64_t{t.minute} * 60 + t.second - second;
    if (offset > -kOffsetBias && offset < kOffsetBias) {
      const uint64_t word = (static_cast<uint64_t>(second) << kOffsetBits) |
                            static_cast<uint64_t>(offset + kOffsetBias);
      second_and_offset_.store(word, std::memory_order_relaxed);
    }
  }
  return t;
}

}  // namespace velmora
