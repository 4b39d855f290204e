/*
 * Checks how velmora.ini is read: what each line yields, which values are clamped or fall back,
 * and what is reported about lines that do not apply. Most tests are tables in which each row gets
 * a fresh work directory, writes one file there, reads it once and compares the result.
 * ReadConfiguration is checked for the values, ReadConfigurationReport for their origin and for
 * the problems with their line numbers. Other tests put a folder or a FIFO in the file's place
 * under a time limit, and the last one starts the plug-in that way.
 */
#include "plugin/configuration.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/plugin_fixture.h"
#include "tests/support/test_env.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Nothing past this many bytes of the file is applied; rows below place line ends just before, on
// and past it.
constexpr size_t k64KiB = 64 * 1024;

// A line of exactly `size` bytes before its line end: the setting, then blanks
// (which end the number, so the value read is that of `setting`).
std::string Padded(const std::string& setting, size_t size) {
  // `size` must be at least the length of `setting`, since the unsigned difference would wrap
  // otherwise.
  return setting + std::string(size - setting.size(), ' ');
}

// Exactly `size` bytes of lines without "=", which change nothing.
std::string Filler(size_t size) {
  // Full lines are 100 bytes with their LF, far below the 511-byte line limit, so the filler never
  // stops the reading by itself.
  std::string text;
  while (size - text.size() > 100) text += std::string(99, 'x') + '\n';
  // The loop leaves at most 100 bytes for this last line. For 250 it adds two full lines, then 49
  // x and the LF.
  if (text.size() < size) text += std::string(size - text.size() - 1, 'x') + '\n';
  return text;
}

TEST(ConfigurationTest, ReadsClampsAndIgnoresAsTheFileSays) {
  static const struct {
    const char* name;
    // A line may have 511 bytes before its LF or CR LF; a longer one ends the reading, and
    // settings from earlier lines stay. "heart=90\n" is 9 bytes, so after Filler(k64KiB - 9) it
    // ends exactly on the limit and applies. Without its LF it is 8 bytes: after k64KiB - 8 it
    // fits, after k64KiB - 7 it is dropped whole and not read as heart=9.
    std::string file;
    // 5 and 9 rise to the floor of 10, but 0, negative and unreadable values give the default 15.
    // With 62 blanks before 25, the 63-byte cut leaves the 2, which then rises to 10.
    int32_t query_seconds;
    // 30 rises to the floor of 60, while 0 and -5 give the default 120. 63 zeros before 90 fill
    // the value's 63 bytes, so it reads as 0 and also gives 120.
    int32_t heart_seconds;
    // Any number but 0 turns logging on, so 2 and -1 both do, and letters read as 0. In log==1 the
    // value is "=1", which is no number, so it switches off the log=1 before it.
    bool log_on;
    // Just 0 and 1 are taken. 7 leaves the setting as it was: on after timedquery=1, off when it
    // stands alone.
    bool timed_query_on;
  } cases[] = {
      {"empty file", "", 15, 120, false, false},
      {"query 5 rises to 10", "query=5\n", 10, 120, false, false},
      {"query 9 rises to 10", "query=9\n", 10, 120, false, false},
      {"query 0", "query=0\n", 15, 120, false, false},
      {"query -3", "query=-3\n", 15, 120, false, false},
      {"query abc", "query=abc\n", 15, 120, false, false},
      {"query empty", "query=\n", 15, 120, false, false},
      {"query 25", "query=25\n", 25, 120, false, false},
      {"query blank and sign before digits", "query= +30s\n", 30, 120, false, false},
      {"query beyond int32", "query=99999999999\n", 2147483647, 120, false, false},
      {"heart 30 rises to 60", "heart=30\n", 15, 60, false, false},
      {"heart 0", "heart=0\n", 15, 120, false, false},
      {"heart -5", "heart=-5\n", 15, 120, false, false},
      {"heart 300", "heart=300\n", 15, 300, false, false},
      {"log 2", "log=2\n", 15, 120, true, false},
      {"log -1", "log=-1\n", 15, 120, true, false},
      {"log 0", "log=0\n", 15, 120, false, false},
      {"log x", "log=x\n", 15, 120, false, false},
      {"later line overrides", "log=1\nquery=20\nlog=0\nquery=30\n", 30, 120, false, false},
      {"timedquery 1 then 7 stays on", "timedquery=1\ntimedquery=7\n", 15, 120, false, true},
      {"timedquery 1 then 0", "timedquery=1\ntimedquery=0\n", 15, 120, false, false},
      {"timedquery 7 alone", "timedquery=7\n", 15, 120, false, false},
      {"blank before = is part of the key", "query = 20\n", 15, 120, false, false},
      {"leading blank in key", " query=20\n", 15, 120, false, false},
      {"key is case-sensitive", "Query=20\nLOG=1\n", 15, 120, false, false},
      {"first = splits", "log=1\nlog==1\n", 15, 120, false, false},
      {"line without = skipped", "garbage\nlog=1\n", 15, 120, true, false},
      {"unknown key ignored", "queryx=20\nheartbeat=90\n", 15, 120, false, false},
      {"last line without line end", "heart=90\nlog=1", 15, 90, true, false},
      {"CR LF lines", "query=20\r\nheart=90\r\nlog=1\r\ntimedquery=1\r\n", 20, 90, true, true},
      {"mixed line ends", "query=20\nheart=90\r\nlog=1\n", 20, 90, true, false},
      {"over-long line stops reading", "query=20\n" + std::string(600, 'x') + "\nheart=90\n", 20,
       120, false, false},
      {"511-byte line applied", Padded("heart=90", 511) + "\nlog=1\n", 15, 90, true, false},
      {"512-byte line stops reading", "query=20\n" + Padded("heart=90", 512) + "\nlog=1\n", 20, 120,
       false, false},
      {"511-byte line before CR LF applied", Padded("heart=90", 511) + "\r\nlog=1\r\n", 15, 90,
       true, false},
      {"512-byte line before CR LF stops reading", Padded("heart=90", 512) + "\r\nlog=1\r\n", 15,
       120, false, false},
      {"511-byte last line without line end", "log=1\n" + Padded("heart=90", 511), 15, 90, true,
       false},
      {"512-byte last line without line end", "log=1\n" + Padded("heart=90", 512), 15, 120, true,
       false},
      // Only 63 bytes of a value count: here the cut leaves "<62 blanks>2".
      {"value cut to 63 bytes", "query=" + std::string(62, ' ') + "25\n", 10, 120, false, false},
      {"value of 63 bytes whole", "query=" + std::string(61, ' ') + "25\n", 25, 120, false, false},
      {"value cut drops digits", "heart=" + std::string(63, '0') + "90\n", 15, 120, false, false},
      {"line ending at 64 KiB applied, the next not", Filler(k64KiB - 9) + "heart=90\nlog=1\n", 15,
       90, false, false},
      {"line crossing 64 KiB stops reading",
       Filler(k64KiB - 13) + "query=20\n" + "heart=90\nlog=1\n", 20, 120, false, false},
      {"line after 64 KiB not applied", Filler(k64KiB) + "heart=90\n", 15, 120, false, false},
      {"last line ending at 64 KiB without line end", Filler(k64KiB - 8) + "heart=90", 15, 90,
       false, false},
      {"last line crossing 64 KiB without line end", Filler(k64KiB - 7) + "heart=90", 15, 120,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row and before the file is written, because velmora.ini is a relative
    // name and must land in this directory.
    testing::ScopedWorkDir dir;
    testing::WriteFile("velmora.ini", c.file);
    const Settings s = ReadConfiguration();
    EXPECT_EQ(s.query_seconds, c.query_seconds);
    EXPECT_EQ(s.heart_seconds, c.heart_seconds);
    EXPECT_EQ(s.log_on, c.log_on);
    EXPECT_EQ(s.timed_query_on, c.timed_query_on);
  }
}

TEST(ConfigurationTest, HoldBudgetIsReadInMibAndClamped) {
  // The default depends on the pointer size, 256 MiB in a 64-bit build and 128 in a 32-bit one, so
  // the expected value does too.
  const int32_t fallback = sizeof(void*) >= 8 ? 256 : 128;
  static const struct {
    const char* name;
    std::string file;
    // Small positive values rise to the floor, so 1 and 15 give 16, but 0, negative values and
    // letters count as not given and yield the fallback. A number beyond 32 bits ends at the
    // ceiling and does not wrap.
    int32_t hold_mib;
  } cases[] = {
      {"no key", "log=1\n", fallback},
      {"64", "holdmb=64\n", 64},
      {"16 is the floor", "holdmb=16\n", 16},
      {"15 rises to 16", "holdmb=15\n", 16},
      {"1 rises to 16", "holdmb=1\n", 16},
      {"0", "holdmb=0\n", fallback},
      {"-8", "holdmb=-8\n", fallback},
      {"letters", "holdmb=lots\n", fallback},
      {"the ceiling", "holdmb=" + std::to_string(kMaxHoldMib) + "\n", kMaxHoldMib},
      {"above the ceiling", "holdmb=" + std::to_string(kMaxHoldMib + 1) + "\n", kMaxHoldMib},
      {"beyond int32", "holdmb=99999999999\n", kMaxHoldMib},
      {"later line overrides", "holdmb=64\nholdmb=32\n", 32},
      {"key is case-sensitive", "HoldMB=64\n", fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedWorkDir dir;
    testing::WriteFile("velmora.ini", c.file);
    EXPECT_EQ(ReadConfiguration().hold_mib, c.hold_mib);
  }
}

TEST(ConfigurationTest, LogQueueLimitIsReadInMibAndClamped) {
  const int32_t fallback = sizeof(void*) >= 8 ? 64 : 8;
  // Both the default and the ceiling are smaller in a 32-bit build, where address space is scarce.
  // They are spelled out here, so a changed limit in the code fails the test.
  const int32_t ceiling = sizeof(void*) >= 8 ? 1024 : 64;
  static const struct {
    const char* name;
    std::string file;
    // The floor is 1, so there is no positive value to raise; 0 and -3 go to the fallback.
    int32_t queue_mib;
  } cases[] = {
      {"no key", "log=1\n", fallback},
      {"16", "logqmb=16\n", 16},
      {"1 is the floor", "logqmb=1\n", 1},
      {"0", "logqmb=0\n", fallback},
      {"-3", "logqmb=-3\n", fallback},
      {"letters", "logqmb=big\n", fallback},
      {"the ceiling", "logqmb=" + std::to_string(ceiling) + "\n", ceiling},
      {"above the ceiling", "logqmb=" + std::to_string(ceiling + 1) + "\n", ceiling},
      {"beyond int32", "logqmb=99999999999\n", ceiling},
      {"later line overrides", "logqmb=4\nlogqmb=2\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedWorkDir dir;
    testing::WriteFile("velmora.ini", c.file);
    EXPECT_EQ(ReadConfiguration().log_queue_mib, c.queue_mib);
  }
}

TEST(ConfigurationTest, QueryRateAndBurstAreReadAndClamped) {
  // A default-constructed Settings supplies the expected defaults, so these rows follow when a
  // default changes.
  const Settings d;
  static const struct {
    const char* name;
    const char* file;
    // Zero means different things for the two keys: for the rate it is a real value, no limit,
    // while for the burst, whose floor is 1, it gives the default. Letters in qrate must therefore
    // give the default and not read as 0, or a typing error would lift the limit.
    int32_t rate, burst;
  } cases[] = {
      {"no key", "log=1\n", d.query_rate, d.query_burst},
      {"both", "qrate=500\nqburst=100\n", 500, 100},
      {"rate 0 is no limit", "qrate=0\n", 0, d.query_burst},
      {"negative rate", "qrate=-1\n", d.query_rate, d.query_burst},
      {"letters do not turn the limit off", "qrate=fast\nqburst=big\n", d.query_rate,
       d.query_burst},
      {"burst 1 is the floor", "qburst=1\n", d.query_rate, 1},
      {"burst 0", "qburst=0\n", d.query_rate, d.query_burst},
      {"the ceilings", "qrate=1000000\nqburst=1000000\n", kMaxQueryRate, kMaxQueryBurst},
      {"beyond them", "qrate=1000001\nqburst=99999999999\n", kMaxQueryRate, kMaxQueryBurst},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedWorkDir dir;
    testing::WriteFile("velmora.ini", c.file);
    const Settings s = ReadConfiguration();
    EXPECT_EQ(s.query_rate, c.rate);
    EXPECT_EQ(s.query_burst, c.burst);
  }
}

TEST(ConfigurationTest, StatusHoleWarningAndLogDaysAreReadAndClamped) {
  static const struct {
    const char* name;
    std::string file;
    // The default depends on another key: 10 with logging on, 0 with it off. A status line
    // overrides that wherever it stands, so status=5 before log=1 stays 5. Negative values and
    // letters give 0, which means off, and not the default.
    int32_t status_seconds;
    // Zero is no off switch here: holewarn=0 gives the default 60.
    int32_t hole_warn_seconds;
    // 0 is the default and keeps all logs; -1 ends there too, so a negative number never makes a
    // keeping time.
    int32_t log_keep_days;
  } cases[] = {
      {"none, logging off: no status files", "", 0, 60, 0},
      {"none, logging on: every 10 s", "log=1\n", 10, 60, 0},
      {"status 0 with logging on stays off", "log=1\nstatus=0\n", 0, 60, 0},
      {"status asked for with logging off", "status=30\n", 30, 60, 0},
      {"status before log counts as given", "status=5\nlog=1\n", 5, 60, 0},
      {"negative status is off", "log=1\nstatus=-4\n", 0, 60, 0},
      {"status letters read as 0", "log=1\nstatus=often\n", 0, 60, 0},
      {"status above the ceiling", "status=99999\n", kMaxStatusSeconds, 60, 0},
      {"holewarn 5", "holewarn=5\n", 0, 5, 0},
      {"holewarn 0 falls back", "holewarn=0\n", 0, 60, 0},
      {"holewarn above the ceiling", "holewarn=999999\n", 0, kMaxHoleWarnSeconds, 0},
      {"logdays 14", "logdays=14\n", 0, 60, 14},
      {"negative logdays keeps all", "logdays=-1\n", 0, 60, 0},
      {"logdays above the ceiling", "logdays=99999999\n", 0, 60, kMaxLogKeepDays},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedWorkDir dir;
    testing::WriteFile("velmora.ini", c.file);
    const Settings s = ReadConfiguration();
    EXPECT_EQ(s.status_seconds, c.status_seconds);
    EXPECT_EQ(s.hole_warn_seconds, c.hole_warn_seconds);
    EXPECT_EQ(s.log_keep_days, c.log_keep_days);
  }
}

TEST(ConfigurationTest, UnreadableFileGivesDefaults) {
  testing::ScopedWorkDir dir;
  fs::create_directory("folder.ini");
  // The first name does not exist in the fresh directory, the second is a folder, the third is a
  // null pointer. The cast is needed because a bare nullptr has another type and the list's
  // element type could not be deduced.
  for (const char* path : {"velmora.ini", "folder.ini", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(path != nullptr ? path : "(null)");
    const Settings s = ReadConfiguration(path);
    EXPECT_EQ(s.query_seconds, 15);
    EXPECT_EQ(s.heart_seconds, 120);
    EXPECT_FALSE(s.log_on);
    EXPECT_FALSE(s.timed_query_on);
  }
}

using Kind = ConfigurationProblem::Kind;

// Filler made of comment lines, which the report passes over in silence.
std::string Comments(size_t size) {
  std::string text = Filler(size);
  // Overwrites the first byte of each line, so length and line count stay as Filler made them. The
  // text must end in LF: the step after the last line then lands on text.size() and ends the loop.
  // Each line also needs a byte before its LF, as it has with the sizes used here.
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) text[at] = '#';
  return text;
}
// The number of the line that follows `text`.
int NextLine(const std::string& text) {
  // Lines count from 1, so an empty text gives 1 and "a\nb\n" gives 3.
  return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A problem as a test names it: its kind and line.
struct Seen {
  Kind kind;
  // 0 stands for a problem of the file as a whole, such as a folder in its place.
  int line;
  // Needed to compare whole vectors of problems in one EXPECT_EQ.
  bool operator==(const Seen& o) const { return kind == o.kind && line == o.line; }
};

// GoogleTest finds this when it prints a mismatch; without it a failure would show raw bytes in
// place of kind and line.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "kind " << static_cast<int>(s.kind) << " line " << s.line;
}

// Keeps the order of the report, so the expected lists also fix the order of problems on one line:
// a repeated key comes before its clamping.
std::vector<Seen> ProblemsOf(const ConfigurationReport& r) {
  std::vector<Seen> seen;
  for (const auto& p : r.problems) seen.push_back({p.kind, p.line});
  return seen;
}

TEST(ConfigurationReportTest, NamesEveryProblemWithItsLine) {
  static const struct {
    const char* name;
    std::string file;
    // The report is stricter than the reading: query=25s is named as unreadable here, though a
    // number followed by letters still gives its digits, as +30s does above. A line can have two
    // entries, as the second logqmb does, and an ignored timedquery=7 is not counted as a
    // duplicate. In the 64 KiB row the query line still fits, so the cut is reported one line
    // after it.
    std::vector<Seen> problems;
  } cases[] = {
      {"clean, CR LF, comments and blank lines",
       "# comment with query=5\r\n; another=1\r\n\r\n   \r\nquery=20\r\nlog=1\r\n",
       {}},
      {"value with blanks around the number", "query= 20 \nheart=\t90\n", {}},
      {"unknown key",
       "log=1\nqueryx=20\nQuery=20\n",
       {{Kind::kUnknownKey, 2}, {Kind::kUnknownKey, 3}}},
      {"no =", "log 1\n", {{Kind::kNoEquals, 1}}},
      {"no digits",
       "log=yes\nquery=\n",
       {{Kind::kUnreadableValue, 1}, {Kind::kUnreadableValue, 2}}},
      {"trailing junk",
       "query=25s\nheart=90 # ninety\n",
       {{Kind::kUnreadableValue, 1}, {Kind::kUnreadableValue, 2}}},
      {"value longer than 63 bytes",
       "heart=" + std::string(63, '0') + "90\n",
       {{Kind::kLongValue, 1}}},
      {"timedquery neither 0 nor 1", "timedquery=7\n", {{Kind::kIgnoredValue, 1}}},
      {"clamped up, to the fallback, down, beyond 32 bits",
       "query=5\nheart=0\nholdmb=99999\nstatus=-4\nlog=99999999999\nlogqmb=0\nlogqmb=99999\n",
       {{Kind::kClamped, 1},
        {Kind::kClamped, 2},
        {Kind::kClamped, 3},
        {Kind::kClamped, 4},
        {Kind::kClamped, 5},
        {Kind::kClamped, 6},
        {Kind::kDuplicateKey, 7},
        {Kind::kClamped, 7}}},
      {"in range is not clamped",
       "query=10\nheart=60\nholdmb=16\nstatus=0\nlogdays=0\nlog=-1\nlogqmb=1\n",
       {}},
      {"byte-order mark before a key",
       "\xEF\xBB\xBFquery=20\nlog=1\n",
       {{Kind::kByteOrderMark, 1}}},
      {"byte-order mark before a comment", "\xEF\xBB\xBF# settings\n", {{Kind::kByteOrderMark, 1}}},
      {"blanks around the key",
       "query = 20\n heart=90\n",
       {{Kind::kBlanksInKey, 1}, {Kind::kBlanksInKey, 2}}},
      {"duplicate key", "log=1\nquery=20\nlog=0\n", {{Kind::kDuplicateKey, 3}}},
      {"ignored timedquery is no duplicate",
       "timedquery=1\ntimedquery=7\n",
       {{Kind::kIgnoredValue, 2}}},
      {"over-long line",
       "query=20\n" + std::string(600, 'x') + "\nheart=90\n",
       {{Kind::kOverLongLine, 2}}},
      {"over-long last line without line end",
       "log=1\n" + Padded("heart=90", 512),
       {{Kind::kOverLongLine, 2}}},
      {"511-byte line is fine", Padded("heart=90", 511) + "\n", {}},
      {"cut at 64 KiB",
       Comments(k64KiB - 13) + "query=20\n" + "heart=90\n",
       {{Kind::kCutAt64KiB, NextLine(Comments(k64KiB - 13)) + 1}}},
      {"exactly 64 KiB is whole", Comments(k64KiB - 9) + "heart=90\n", {}},
      {"a byte beyond 64 KiB",
       Comments(k64KiB) + "\n",
       {{Kind::kCutAt64KiB, NextLine(Comments(k64KiB))}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedWorkDir dir;
    testing::WriteFile("velmora.ini", c.file);
    const ConfigurationReport r = ReadConfigurationReport();
    // A file with problems still counts as found; `found` tells just whether there was a regular
    // file to read.
    EXPECT_TRUE(r.found);
    EXPECT_EQ(ProblemsOf(r), c.problems);
  }
}

TEST(ConfigurationReportTest, SaysWhichSettingsCameFromTheFile) {
  testing::ScopedWorkDir dir;
  // Three lines set nothing: queryx is unknown, timedquery=7 is ignored and the blank before query
  // makes it another key, so query and timedquery stay "(default)". log=1 moves status to 10, yet
  // status is still shown as a default because no line gave it.
  testing::WriteFile("velmora.ini", "heart=90\nlog=1\nqueryx=5\ntimedquery=7\n query=20\n");
  const ConfigurationReport r = ReadConfigurationReport();
  EXPECT_EQ(SettingsText(r),
            "query=15 (default); heart=90 (file); log=1 (file); timedquery=0 (default); "
            "holdmb=" +
                std::to_string(kDefaultHoldMib) +
                " (default); status=10 (default); holewarn=60 (default); logdays=0 (default); "
                "logqmb=" +
                std::to_string(kDefaultLogQueueMib) +
                " (default); qrate=" + std::to_string(kDefaultQueryRate) +
                " (default); qburst=" + std::to_string(kDefaultQueryBurst) + " (default)");
}

TEST(ConfigurationReportTest, ProblemTextsSayWhatAndWhatFollows) {
  static const struct {
    std::string file;
    // Each text names the problem and also the value or line that then counts. The byte-order mark
    // gets its own wording, as it belongs to the file's start and costs the whole first line.
    std::string text;
  } cases[] = {
      {"query=5\n", "velmora.ini line 1: query=5 is out of range; query is clamped to 10"},
      {"log=yes\n",
       "velmora.ini line 1: log=yes is not a whole number; it reads as 0, so log is 0"},
      {"query=20\nquery=30\n",
       "velmora.ini line 2: query again (first on line 1); the later line wins"},
      {"query = 20\n",
       "velmora.ini line 1: blanks around the key \"query \"; the line is not applied"},
      {"\xEF\xBB\xBFlog=1\n",
       "velmora.ini starts with a byte-order mark; its line 1 is not applied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing::ScopedWorkDir dir;
    testing::WriteFile("velmora.ini", c.file);
    const ConfigurationReport r = ReadConfigurationReport();
    // An assertion that stops this test, because the next line reads problems[0].
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(ProblemText(r, r.problems[0]), c.text);
  }
}

TEST(ConfigurationReportTest, AMissingFileIsNoProblemButOneThatIsNoRegularFileIs) {
  testing::ScopedWorkDir dir;
  const ConfigurationReport missing = ReadConfigurationReport();
  // A missing file and a folder both give found == false; the list of problems is what tells them
  // apart.
  EXPECT_FALSE(missing.found);
  EXPECT_TRUE(missing.problems.empty());
  fs::create_directory("velmora.ini");
  const ConfigurationReport folder = ReadConfigurationReport();
  EXPECT_FALSE(folder.found);
  EXPECT_EQ(ProblemsOf(folder), (std::vector<Seen>{{Kind::kNotRegularFile, 0}}));
}

// Runs `work` on a thread of its own for up to 5 s; on a time-out `release`
// lets it end, so that a hang fails the test rather than hanging it.
bool ReturnsInTime(const std::function<void()>& work, const std::function<void()>& release) {
  // The async policy is required: a deferred task would not start until waited for, and wait_for
  // would report it as deferred and never as ready.
  std::future<void> done = std::async(std::launch::async, work);
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
  // Release comes before the wait, which would otherwise block on the same hang. The wait itself
  // is needed since `work` uses variables of the caller, which must outlive the thread.
  release();
  done.wait();
  return false;
}

// What may stand in a file's place. FIFOs are POSIX only: Windows has none in
// its file system (its named pipes live apart, under \\.\pipe\).
struct NotAFile {
  const char* name;
  // Creates the entry under the name the reader will open, in the current work directory.
  void (*make)(const char* path);
  void (*release)(const char* path);  // ends a reader blocked on it
};

void MakeFolder(const char* path) { fs::create_directory(path); }
// Opening a folder does not block, so there is no reader to free.
void ReleaseNothing(const char*) {}
#if !defined(_WIN32)
void MakeFifo(const char* path) { ASSERT_EQ(::mkfifo(path, 0600), 0); }
void MakeLinkToFifo(const char* path) {
  // The FIFO gets a name of its own and `path` is a link to it, so a check that looks at the link
  // itself and does not follow it would be caught.
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  fs::create_symlink("fifo", path);
}
// A writer that opens and closes: a reader blocked opening the FIFO reads an
// empty file and goes on.
void ReleaseFifo(const char* path) {
  // With O_NONBLOCK, opening a FIFO for writing fails at once when no reader has it open. The
  // release can then not hang itself, and a failed open means there was no one to free.
  const int fd = ::open(path, O_WRONLY | O_NONBLOCK);
  if (fd >= 0) (void)::close(fd);
}
#endif

// On Windows just the folder row remains.
const NotAFile kNotAFile[] = {
    {"a folder", &MakeFolder, &ReleaseNothing},
#if !defined(_WIN32)
    {"a FIFO", &MakeFifo, &ReleaseFifo},
    {"a link to a FIFO", &MakeLinkToFifo, &ReleaseFifo},
#endif
};

TEST(ConfigurationTest, ANameThatIsNoRegularFileGivesTheDefaultsAtOnce) {
  for (const auto& k : kNotAFile) {
    SCOPED_TRACE(k.name);
    testing::ScopedWorkDir dir;
    k.make("velmora.ini");
    Settings s;
    // A value the reader does not return, so the 120 expected below can only come from a finished
    // read and not from the initial Settings.
    s.heart_seconds = 0;
    EXPECT_TRUE(ReturnsInTime([&] { s = ReadConfiguration(); }, [&] { k.release("velmora.ini"); }));
    EXPECT_EQ(s.query_seconds, 15);
    EXPECT_EQ(s.heart_seconds, 120);
    EXPECT_FALSE(s.log_on);
    EXPECT_FALSE(s.timed_query_on);
  }
}

// Sparse where the file system allows: made at once, read in no time.
TEST(ConfigurationTest, A200MegabyteFileIsReadOnlyToItsFirst64KiB) {
  testing::ScopedWorkDir dir;
  testing::WriteFile("velmora.ini", "heart=90\n");
  // Growing a file fills it with zero bytes. They contain no LF, so all that follows the heart
  // line is one endless line, and heart=90 has already been applied.
  fs::resize_file("velmora.ini", 200u << 20);
  // Taken after the file is made, so that just the reading is timed; a steady clock is not
  // disturbed by changes of the system time.
  const auto start = std::chrono::steady_clock::now();
  const Settings s = ReadConfiguration();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_EQ(s.heart_seconds, 90);
  // Reading it whole takes about a second; 64 KiB take well under one millisecond.
  EXPECT_LT(took.count(), 300) << "ms";
}

TEST(ConfigurationTest, ReadingCreatesNoFolder) {
  testing::ScopedWorkDir dir;
  testing::WriteFile("velmora.ini", "log=1\ntimedquery=1\n");
  // Asserted first, since the missing folders prove nothing unless the file was read and logging
  // was on.
  ASSERT_TRUE(ReadConfiguration().log_on);
  EXPECT_FALSE(fs::exists("Log"));
  EXPECT_FALSE(fs::exists("flow"));
}

TEST(ConfigurationTest, LogFileNameCarriesDateAndWhich) {
  static const struct {
    int date;
    const char* which;
    const char* name;
  } cases[] = {
      {20261222, "pushlog", "./Log/20261222-pushlog.log"},
      {20260105, "recvlog", "./Log/20260105-recvlog.log"},
  };
  for (const auto& c : cases) {
    // The date goes into the name as its eight digits, 20261222 giving "20261222-", and the folder
    // is always the relative ./Log.
    EXPECT_EQ(LogFileName(c.date, c.which), c.name) << c.date << " " << c.which;
  }
}

// The plug-in starts as without a file: logging off, so no Log folder.
class ConfigurationLoadTest : public testing::PluginTest {};

// The rows share the fixture's directory and differ just in what stands in the file's place, so
// each pass must undo its own traces before the next.
TEST_F(ConfigurationLoadTest, ANameThatIsNoRegularFileStartsTheDefaults) {
  for (const auto& k : kNotAFile) {
    SCOPED_TRACE(k.name);
    k.make("velmora.ini");
    hostsim::SimContext& c = AddContext(false);
    bool loaded = false;
    // The whole start runs under the time limit, so a reader that blocks on the FIFO fails this
    // line and the release lets Load end.
    EXPECT_TRUE(ReturnsInTime([&] { loaded = ::Load(&c, 0); }, [&] { k.release("velmora.ini"); }));
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(manager().logs().on());
    EXPECT_EQ(manager().settings().heart_seconds(), 120);
    // A subscription that reaches the simulated host shows that the plug-in works after such a
    // start and did not merely report success.
    ASSERT_TRUE(DoSend(c, testing::SubscribeRequest("1700", 23)));
    ASSERT_TRUE(WaitForRequests(c, 1));
    Unload(c);
    EXPECT_FALSE(fs::exists("Log"));
    fs::remove_all("velmora.ini");
    // Removing the link leaves its target behind, and the next mkfifo would fail on it. remove_all
    // accepts a name that does not exist, so the rows without this FIFO need no special case.
    fs::remove_all("fifo");
  }
}

}  // namespace
}  // namespace velmora
