// The per-second cache of the local time, driven by a stand-in for the
// system's conversion that knows a few seconds by heart and counts its calls.
#include "port/local_time_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace velmora {
namespace {

struct Known {
  int64_t second;
  LocalDateTime local;  // the millisecond is not used
};

// UTC+8 unless said; the last two are a zone turning to UTC+9 and a leap second.
const Known kKnown[] = {
    {1798732799, {20261231, 23, 59, 59, 0}},
    {1798732800, {20270101, 0, 0, 0, 0}},
    {1835366399, {20280228, 23, 59, 59, 0}},
    {1835366400, {20280229, 0, 0, 0, 0}},
    {1835366401, {20280229, 1, 0, 1, 0}},  // the offset is now nine hours
    {-1, {19700101, 7, 59, 59, 0}},
    {1483228799, {20170101, 7, 59, 60, 0}},  // a leap second, as a right/ zone gives it
};
// A second the conversion fails on, and what it leaves behind.
constexpr int64_t kUnconvertible = 4000000000;
constexpr LocalDateTime kLeftByFailure{19000100, 0, 0, 0, 0};

std::atomic<int> g_converts{0};

bool KnownLocal(int64_t second, LocalDateTime* local) {
  g_converts.fetch_add(1);
  for (const Known& k : kKnown) {
    if (k.second == second) {
      *local = k.local;
      return true;
    }
  }
  *local = kLeftByFailure;
  if (second != kUnconvertible) ADD_FAILURE() << "no local time known for second " << second;
  return false;
}

TEST(LocalTimeCacheTest, ConvertsOncePerSecondAndAfreshOnEveryChangeOfSecond) {
  static const struct {
    const char* what;
    int64_t millis;
    LocalDateTime expected;
    bool converts;
  } cases[] = {
      {"the first call", 1798732799998, {20261231, 23, 59, 59, 998}, true},
      {"the same second", 1798732799999, {20261231, 23, 59, 59, 999}, false},
      {"midnight and a new year", 1798732800000, {20270101, 0, 0, 0, 0}, true},
      {"within the new second", 1798732800500, {20270101, 0, 0, 0, 500}, false},
      {"the clock set back a second", 1798732799100, {20261231, 23, 59, 59, 100}, true},
      {"a jump of a year", 1835366399000, {20280228, 23, 59, 59, 0}, true},
      {"midnight into a leap day", 1835366400001, {20280229, 0, 0, 0, 1}, true},
      {"the leap day's first second", 1835366400999, {20280229, 0, 0, 0, 999}, false},
      {"the zone's offset changes", 1835366401000, {20280229, 1, 0, 1, 0}, true},
      {"the new offset is kept", 1835366401750, {20280229, 1, 0, 1, 750}, false},
      {"back to the old offset", 1835366400200, {20280229, 0, 0, 0, 200}, true},
      {"before 1970", -1, {19700101, 7, 59, 59, 999}, true},
      {"before 1970, same second", -1000, {19700101, 7, 59, 59, 0}, false},
      {"a leap second", 1483228799100, {20170101, 7, 59, 60, 100}, true},
      {"a leap second is not kept", 1483228799900, {20170101, 7, 59, 60, 900}, true},
      {"a failed conversion", kUnconvertible * 1000 + 5, {19000100, 0, 0, 0, 5}, true},
      {"a failure is not kept", kUnconvertible * 1000 + 6, {19000100, 0, 0, 0, 6}, true},
  };
  LocalTimeCache cache(&KnownLocal);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << " (" << c.millis << " ms)");
    const int before = g_converts.load();
    const LocalDateTime t = cache.At(c.millis);
    EXPECT_EQ(t.date, c.expected.date);
    EXPECT_EQ(t.hour, c.expected.hour);
    EXPECT_EQ(t.minute, c.expected.minute);
    EXPECT_EQ(t.second, c.expected.second);
    EXPECT_EQ(t.millisecond, c.expected.millisecond);
    EXPECT_EQ(g_converts.load() - before, c.converts ? 1 : 0);
  }
}

// Threads taking turns between two seconds of different offsets never get
// one second's time with the other's offset.
TEST(LocalTimeCacheTest, ThreadsSwappingSecondsNeverMixThem) {
  LocalTimeCache cache(&KnownLocal);
  std::atomic<int> wrong{0};
  auto run = [&](int64_t first_millis, int64_t second_millis) {
    for (int i = 0; i < 20000; ++i) {
      const int64_t millis = (i & 1) != 0 ? second_millis : first_millis;
      const LocalDateTime t = cache.At(millis);
      const int hour = millis == 1835366401000 ? 1 : 0;
      if (t.date != 20280229 || t.hour != hour || t.minute != 0 || t.second != hour) ++wrong;
    }
  };
  std::thread a(run, 1835366400000, 1835366401000);
  std::thread b(run, 1835366401000, 1835366400000);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace velmora
