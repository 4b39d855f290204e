// The log files' life: the midnight roll, the days kept, and a file that
// cannot be opened or written, reported in the other log.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_info.h"
#include "log/log_lines.h"
#include "log/log_retention.h"
#include "log/plugin_logs.h"
#include "port/append_file.h"
#include "port/clock.h"
#include "port/os_error.h"
#include "tests/log/log_text.h"
#include "tests/log/stalled_writer.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/test_env.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::EndsWith;
using testing::Lines;
using testing::ReadFile;
using testing::WaitUntil;

// Logs a plain marker and waits until `path` ends with it.
void Drain(CLogInfo& log, const std::string& path) {
  // Category 0 writes the text alone, without stamp or label, so the marker's bytes are the same
  // whatever the clock says. Lines reach the file in call order, so once the marker is last, every
  // line this thread logged before it has been dealt with.
  log.WriteLog("--end--", 0);
  std::string bytes;
  // Only the file's end is compared, so a second drain of the same path could be satisfied by the
  // first one's marker. `bytes` lives outside the lambda so that a timeout can print what the last
  // poll read.
  EXPECT_TRUE(WaitUntil([&] {
    bytes = ReadFile(path);
    return EndsWith(bytes, "--end--\r\n");
  })) << path
      << " holds: " << bytes;
}

// Runs each test in a work folder of its own under a clock that moves only when told to. Members
// are destroyed in reverse order, so `dir_` goes last, after `logs_`.
class LogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClockForTesting(&clock_); }
  void TearDown() override {
    // The logs are closed while the manual clock is still installed, so nothing they do on closing
    // reads another clock.
    logs_.Close();
    SetClockForTesting(nullptr);
  }

  // `date` is a number such as 20261222. Tests that never call this run at the clock's default,
  // 2026-12-22 09:05:03.007, which is why that stamp stands in their expected lines.
  void At(int date, int hour, int minute, int second, int millisecond) {
    clock_.SetLocal(LocalDateTime{date, hour, minute, second, millisecond});
  }

  testing::ScopedWorkDir dir_;
  ManualClock clock_;
  PluginLogs logs_;
};

TEST_F(LogFilesTest, EachLineGoesToTheFileOfItsStampsDate) {
  At(20261222, 23, 59, 59, 998);
  CLogInfo log(std::string("./Log"), std::string("pushlog"), 20261222, 0);
  EXPECT_EQ(log.path(), "./Log/20261222-pushlog.log");
  std::vector<std::string> before, after;
  // Enough lines that the writer's batches are likely to span midnight.
  for (int i = 0; i < 200; ++i) {
    before.push_back("before " + std::to_string(i));
    log.WriteLog(before.back().c_str(), 1);
  }
  // The clock jumps while earlier lines may still be queued. A writer that chose the file by the
  // time of writing instead of the line's stamp would put some "before" lines into the new day's
  // file.
  At(20261223, 0, 0, 0, 1);
  for (int i = 0; i < 200; ++i) {
    after.push_back("after " + std::to_string(i));
    log.WriteLog(after.back().c_str(), 1);
  }
  // Waiting for the second file is enough for the first one too: one writer takes the lines in
  // order, so all 200 "before" lines are written by the time the marker appears.
  Drain(log, "./Log/20261223-pushlog.log");
  EXPECT_EQ(log.current_path(), "./Log/20261223-pushlog.log");

  const std::vector<std::string> first = Lines(ReadFile("./Log/20261222-pushlog.log"));
  ASSERT_EQ(first.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(first[i], "[20261222 23:59:59.998][  Event] " + before[i]);
  }
  const std::vector<std::string> second = Lines(ReadFile("./Log/20261223-pushlog.log"));
  // One more than the 200 logged, for the marker that Drain added.
  ASSERT_EQ(second.size(), after.size() + 1);
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(second[i], "[20261223 00:00:00.001][  Event] " + after[i]);
  }
}

// The two lines of a pair share one stamp, so they never part at midnight.
TEST_F(LogFilesTest, PluginLogsRollBothLogs) {
  At(20261222, 23, 59, 59, 999);
  logs_.Open(true, 20261222);
  logs_.Recv("recv before", 1);
  logs_.Push("push before", 1);
  At(20261223, 0, 0, 0, 0);
  logs_.Recv("recv after", 1);
  logs_.push()->WriteLogPair("pair one", 3, "pair two", 2);
  // Each log has a queue and writer of its own, so a marker in one says nothing about the other
  // and both must be drained.
  Drain(*logs_.recv(), LogFileName(20261223, "recvlog"));
  Drain(*logs_.push(), LogFileName(20261223, "pushlog"));

  EXPECT_EQ(ReadFile(LogFileName(20261222, "recvlog")),
            "[20261222 23:59:59.999][  Event] recv before\r\n");
  EXPECT_EQ(ReadFile(LogFileName(20261223, "recvlog")),
            "[20261223 00:00:00.000][  Event] recv after\r\n--end--\r\n");
  EXPECT_EQ(ReadFile(LogFileName(20261222, "pushlog")),
            "[20261222 23:59:59.999][  Event] push before\r\n");
  EXPECT_EQ(ReadFile(LogFileName(20261223, "pushlog")),
            "[20261223 00:00:00.000][  Error] pair one\r\n"
            "[20261223 00:00:00.000][Warning] pair two\r\n--end--\r\n");
}

// `date` and `tail` are compared only in rows where `log_file` is true; in the others they are
// fillers.
struct NameCase {
  const char* name;
  bool log_file;
  int date;
  const char* tail;
};

// The name check looks at form only: "00000000" passes although it is no calendar day. Whether a
// date exists is left to DaysOfDate. The match is exact, so a trailing blank, a longer extension
// or "LOG" in capitals is enough to fail.
TEST(LogFileNameTest, OnlyEightDigitsAndAKnownTailMakeALogFile) {
  const NameCase cases[] = {
      {"20261201-pushlog.log", true, 20261201, "pushlog"},
      {"20261201-recvlog.log", true, 20261201, "recvlog"},
      {"00000000-recvlog.log", true, 0, "recvlog"},
      {"2026122-pushlog.log", false, 0, ""},
      {"202612011-pushlog.log", false, 0, ""},
      {"20261201-pushlog.log.bak", false, 0, ""},
      {"x20261201-recvlog.log", false, 0, ""},
      {"20261201-otherlog.log", false, 0, ""},
      {"20261201-pushlog.LOG", false, 0, ""},
      {"20261201_pushlog.log", false, 0, ""},
      {"20261201pushlog.log", false, 0, ""},
      {"2026120a-pushlog.log", false, 0, ""},
      {"20261201-pushlog.log ", false, 0, ""},
      {"20261201-.log", false, 0, ""},
      {"velmora-status.txt", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value no row expects, so the row whose date is 0 passes only if the parser
    // really stored it.
    int date = -1;
    std::string_view tail;
    EXPECT_EQ(ParseLogFileName(c.name, &date, &tail), c.log_file);
    if (c.log_file) {
      EXPECT_EQ(date, c.date);
      EXPECT_EQ(tail, c.tail);
    }
  }
}

// Days are counted from 1970-01-01 and go negative before it. The rows cover the leap rules: 2000
// has a 29 February (divisible by 400), 2100 has none (divisible by 100 only), nor has 2023. Month
// 13, day 0 and 31 April are refused.
TEST(LogFileNameTest, DaysCountTheCalendar) {
  struct {
    int date;
    bool valid;
    long days;
  } const cases[] = {
      {19700101, true, 0},     {19700102, true, 1},     {19691231, true, -1},
      {20000301, true, 11017}, {20261222, true, 20809}, {20000229, true, 11016},
      {20240229, true, 19782}, {20230229, false, 0},    {21000229, false, 0},
      {20261301, false, 0},    {20261200, false, 0},    {20260431, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    long days = 0;
    EXPECT_EQ(DaysOfDate(c.date, &days), c.valid);
    if (c.valid) {
      EXPECT_EQ(days, c.days);
    }
  }
  // Subtracting the dates as plain numbers would give 8870 here, and 73 for the February pair
  // below. Day counts give the true distances, 1 and 2, the latter because 2024 has a 29 February.
  long a = 0, b = 0;
  ASSERT_TRUE(DaysOfDate(20270101, &a) && DaysOfDate(20261231, &b));
  EXPECT_EQ(a - b, 1);
  ASSERT_TRUE(DaysOfDate(20240301, &a) && DaysOfDate(20240228, &b));
  EXPECT_EQ(a - b, 2);
}

// Fills the log folder before any log is opened, so that a start or a roll finds old logs, names
// that only resemble them, and a folder in the way.
class RetentionTest : public LogFilesTest {
 protected:
  void SetUp() override {
    // The base class installs the manual clock. The work folder is already in place, being a
    // member, so "Log" is created inside it.
    LogFilesTest::SetUp();
    fs::create_directories("Log");
    for (const char* name : kLogs) testing::WriteFile(fs::path("Log") / name, "old\r\n");
    for (const char* name : kDecoys) testing::WriteFile(fs::path("Log") / name, "keep\r\n");
    // A folder named like an old log, with a file inside.
    fs::create_directories("Log/20261101-recvlog.log");
    // With a file inside, the folder also shows whether a deletion would reach into it.
    testing::WriteFile("Log/20261101-recvlog.log/inner.txt", "keep\r\n");
  }

  static bool Exists(const char* name) { return fs::exists(fs::path("Log") / name); }

  // Two files a day for three days running, plus two far older ones. The recv log of 20261101 is
  // left out because that name belongs to the folder made in SetUp.
  static constexpr const char* kLogs[] = {
      "20261222-pushlog.log", "20261222-recvlog.log", "20261221-pushlog.log",
      "20261221-recvlog.log", "20261220-pushlog.log", "20261220-recvlog.log",
      "20251231-pushlog.log", "20261101-pushlog.log",
  };
  // Most of these fail on the form of the name. "20261301" has its eight digits but no such month,
  // and "20261223-recvlog.log" is a proper log name dated one day after the start.
  static constexpr const char* kDecoys[] = {
      "2026122-pushlog.log",
      "20261201-pushlog.log.bak",
      "x20261201-recvlog.log",
      "20261201-pushlog.txt",
      "20261301-pushlog.log",
      "20261223-recvlog.log",
      "notes.txt",
  };
};

constexpr const char* RetentionTest::kLogs[];
constexpr const char* RetentionTest::kDecoys[];

TEST_F(RetentionTest, StartKeepsTheDaysAskedForAndNothingElseIsTouched) {
  // Keeping 2 days counts the start day itself: the 22nd and 21st stay, the 20th goes. The checks
  // below do not wait, so the deletion must be finished when Open returns.
  logs_.Open(true, 20261222, 2);
  for (const char* name : {"20261222-pushlog.log", "20261222-recvlog.log", "20261221-pushlog.log",
                           "20261221-recvlog.log"}) {
    EXPECT_TRUE(Exists(name)) << name;
  }
  for (const char* name : {"20261220-pushlog.log", "20261220-recvlog.log", "20251231-pushlog.log",
                           "20261101-pushlog.log"}) {
    EXPECT_FALSE(Exists(name)) << name;
  }
  // Comparing contents and not just existence also catches a file that was emptied or appended to.
  for (const char* name : kDecoys) EXPECT_EQ(ReadFile(fs::path("Log") / name), "keep\r\n") << name;
  EXPECT_EQ(ReadFile("Log/20261101-recvlog.log/inner.txt"), "keep\r\n");
}

TEST_F(RetentionTest, ARollDeletesTheDayThatFallsOut) {
  At(20261222, 23, 59, 59, 0);
  logs_.Open(true, 20261222, 2);
  ASSERT_TRUE(Exists("20261221-pushlog.log"));
  // The two days kept are now the 22nd and 23rd, so the 21st falls out. Moving the clock does
  // nothing by itself; the first line stamped with the new day causes the roll.
  At(20261223, 0, 0, 1, 0);
  logs_.Push("a new day", 1);
  // The checks that follow rely on the old file being gone by the time the marker is in the new
  // day's file.
  Drain(*logs_.push(), LogFileName(20261223, "pushlog"));
  EXPECT_FALSE(Exists("20261221-pushlog.log"));
  EXPECT_TRUE(Exists("20261222-pushlog.log"));
  // The recv log has not rolled yet: it deletes its own files at its roll.
  EXPECT_TRUE(Exists("20261221-recvlog.log"));
  logs_.Recv("a new day", 1);
  Drain(*logs_.recv(), LogFileName(20261223, "recvlog"));
  EXPECT_FALSE(Exists("20261221-recvlog.log"));
  EXPECT_TRUE(Exists("20261222-recvlog.log"));
  // Only existence is checked here, since "20261223-recvlog.log" has become the recv log's current
  // file and holds new lines after its old text.
  for (const char* name : kDecoys) EXPECT_TRUE(Exists(name)) << name;
}

// Without a third argument neither the start nor the roll deletes anything, not even the file from
// 2025.
TEST_F(RetentionTest, NoDaysSetKeepsEveryFile) {
  logs_.Open(true, 20261222);
  At(20261223, 0, 0, 1, 0);
  logs_.Push("a new day", 1);
  Drain(*logs_.push(), LogFileName(20261223, "pushlog"));
  for (const char* name : kLogs) EXPECT_TRUE(Exists(name)) << name;
}

// The plug-in's start applies "logdays" from velmora.ini.
class LogDaysAtStartTest : public testing::PluginTest {};

TEST_F(LogDaysAtStartTest, TheStartDeletesTheDaysBeyondTheSetting) {
  fs::create_directories("Log");
  for (const char* name : {"20261221-pushlog.log", "20261221-recvlog.log"}) {
    testing::WriteFile(fs::path("Log") / name, "old\r\n");
  }
  // The settings must be on disk before AddContext, which starts the plug-in and reads them. With
  // one day kept, only the 22nd remains.
  WriteIni("log=1\nlogdays=1\n");
  AddContext();
  EXPECT_FALSE(fs::exists("Log/20261221-pushlog.log"));
  EXPECT_FALSE(fs::exists("Log/20261221-recvlog.log"));
  EXPECT_TRUE(fs::exists(LogFileName(20261222, "pushlog")));
  EXPECT_TRUE(fs::exists(LogFileName(20261222, "recvlog")));
}

// Counts the lines of `bytes` that contain `part`.
int Count(const std::string& bytes, const std::string& part) {
  int n = 0;
  // Counts lines, not occurrences: a line that holds `part` twice adds one.
  for (const std::string& line : Lines(bytes)) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

TEST_F(LogFilesTest, AnUnopenableLogIsReportedOnceInTheOtherLogUntilItRecovers) {
  const std::string push_path = LogFileName(20261222, "pushlog");
  const std::string recv_path = LogFileName(20261222, "recvlog");
  fs::create_directories(push_path);  // a folder where the file should be
  logs_.Open(true, 20261222);

  // No wait is needed: the first attempt to open the file is made before Open returns, and its
  // failure does not keep Open from setting up the other log.
  const LogFileFailure failure = logs_.PushFileFailure();
  ASSERT_TRUE(failure.failing);
  EXPECT_EQ(failure.path, push_path);
  EXPECT_EQ(failure.since, clock_.NowSeconds());
  // The error number differs between platforms, so the name is checked against the number in
  // general and against a fixed name only where a folder is known to give EISDIR.
  EXPECT_STREQ(failure.error_name, OsErrorName(failure.error));
#if !defined(_WIN32)
  EXPECT_STREQ(failure.error_name, "EISDIR");
#endif
  EXPECT_FALSE(logs_.RecvFileFailure().failing);

  // Three batches of lines, each a new try at the file, all lost.
  for (uint64_t i = 1; i <= 3; ++i) {
    // Waiting for the count after each line makes it a batch of its own. Three lines pushed in a
    // row could be taken as one batch, and the test would then see a single try.
    logs_.Push("lost", 1);
    EXPECT_TRUE(WaitUntil([&] { return logs_.PushFileFailure().lost_lines == i; }));
  }
  const std::string error_line = "[20261222 09:05:03.007][  Error] push log file " + push_path +
                                 " cannot be opened: error " + std::to_string(failure.error) + " " +
                                 failure.error_name;
  const std::string cause_line =
      "[20261222 09:05:03.007][Warning]   cause: no account: the push "
      "log's writer, opened of " +
      push_path + ", error " + std::to_string(failure.error) +
      "; the push log's lines are lost until its file takes them again "
      "(tried with each new batch of lines); reports are delivered as "
      "before";
  std::vector<std::string> recv_lines;
  EXPECT_TRUE(WaitUntil([&] {
    recv_lines = Lines(ReadFile(recv_path));
    return !recv_lines.empty();
  }));
  // Three failed batches still leave a single report of two lines. The poll above stops at the
  // first line it sees, so this also relies on both lines of the report arriving together.
  ASSERT_EQ(recv_lines.size(), 2u);
  EXPECT_EQ(recv_lines[0], error_line);
  EXPECT_EQ(recv_lines[1], cause_line);

  // Freeing the name is all it takes; nobody reopens the log. The next batch tries the file again
  // and finds it can be created.
  fs::remove(push_path);
  logs_.Push("written", 1);
  EXPECT_TRUE(WaitUntil([&] { return !logs_.PushFileFailure().failing; }));
  logs_.Push("written too", 1);
  Drain(*logs_.push(), push_path);
  // The three "lost" lines are absent: a failed batch is given up, not kept for a later try.
  EXPECT_EQ(ReadFile(push_path),
            "[20261222 09:05:03.007][  Event] written\r\n"
            "[20261222 09:05:03.007][  Event] written too\r\n--end--\r\n");
  // The count is of lines, not of tries: the failed attempt during Open had no line to lose and
  // adds nothing to the 3.
  const std::string recovery = "[20261222 09:05:03.007][  Event] push log file " + push_path +
                               " is written again; 3 lines were lost";
  std::string recv_bytes;
  // The recovery report is queued in the recv log by the push log's side, at a time of its own.
  // Draining before it shows up could put the marker ahead of it and break the exact comparison
  // below.
  EXPECT_TRUE(WaitUntil([&] {
    recv_bytes = ReadFile(recv_path);
    return Count(recv_bytes, "written again") > 0;
  }));
  Drain(*logs_.recv(), recv_path);
  recv_bytes = ReadFile(recv_path);
  EXPECT_EQ(recv_bytes, error_line + "\r\n" + cause_line + "\r\n" + recovery + "\r\n--end--\r\n");
}

TEST_F(LogFilesTest, AFailureStartsAnotherEpisodeOnlyAfterARecovery) {
  const std::string recv_path = LogFileName(20261222, "recvlog");
  const std::string push_path = LogFileName(20261222, "pushlog");
  // The same failure with the roles swapped: now the recv log fails and the push log carries the
  // reports.
  fs::create_directories(recv_path);
  logs_.Open(true, 20261222);
  logs_.Recv("lost", 1);
  EXPECT_TRUE(WaitUntil([&] { return logs_.RecvFileFailure().lost_lines == 1; }));
  fs::remove(recv_path);
  logs_.Recv("kept", 1);
  // The recovery must be complete before the next obstacle is set up, or both failures would count
  // as one episode.
  EXPECT_TRUE(WaitUntil([&] { return !logs_.RecvFileFailure().failing; }));
  // Fails again: the next day's name is taken by a folder.
  fs::create_directories(LogFileName(20261223, "recvlog"));
  At(20261223, 0, 0, 0, 0);
  logs_.Recv("lost again", 1);
  // 1 and not 2: the count of lost lines starts again with each episode.
  EXPECT_TRUE(WaitUntil([&] { return logs_.RecvFileFailure().lost_lines == 1; }));
  EXPECT_EQ(logs_.RecvFileFailure().path, LogFileName(20261223, "recvlog"));

  // The reports are lines of the push log like any other: the last one,
  // stamped on the new day, is in the new day's file.
  std::string push_bytes;
  EXPECT_TRUE(WaitUntil([&] {
    push_bytes = ReadFile(push_path) + ReadFile(LogFileName(20261223, "pushlog"));
    // Three lines name the file: failure, recovery, second failure. The cause lines are worded
    // differently and are counted on their own below, one for each failure.
    return Count(push_bytes, "recv log file") == 3;
  })) << push_bytes;
  EXPECT_EQ(Count(push_bytes, "][  Error] recv log file " + recv_path + " cannot be opened"), 1);
  EXPECT_EQ(Count(push_bytes,
                  "][  Event] recv log file " + recv_path + " is written again; 1 lines were lost"),
            1);
  EXPECT_EQ(Count(push_bytes, "][  Error] recv log file " + LogFileName(20261223, "recvlog") +
                                  " cannot be opened"),
            1);
  EXPECT_EQ(Count(push_bytes, "  cause: "), 2);
}

// An operator may read, copy and rename the file while it is written (on
// Windows only a file opened with every sharing right allows this); the lines
// then go on to the renamed file, and the next open makes the name anew.
TEST_F(LogFilesTest, AnOpenLogCanBeCopiedRenamedAndRemoved) {
  CLogInfo log("./Log/shared.log");
  log.WriteLog("first", 0);
  Drain(log, "./Log/shared.log");
  fs::copy_file("Log/shared.log", "Log/copy.log");
  EXPECT_EQ(ReadFile("Log/copy.log"), "first\r\n--end--\r\n");
  std::error_code error;
  // The overload with an error code turns a refused rename into a failed assertion with its
  // message instead of an exception.
  fs::rename("Log/shared.log", "Log/moved.log", error);
  ASSERT_FALSE(error) << error.message();
  // The log still holds its open handle, which follows the file and not its name, so this line
  // lands in moved.log.
  log.WriteLog("second", 0);
  std::string bytes;
  EXPECT_TRUE(WaitUntil([&] {
    bytes = ReadFile("Log/moved.log");
    return EndsWith(bytes, "second\r\n");
  }));
  EXPECT_EQ(bytes, "first\r\n--end--\r\nsecond\r\n");
  fs::remove("Log/moved.log", error);
  EXPECT_FALSE(error) << error.message();
}

#if defined(__linux__)
// A file that opens but takes no bytes: one report, however many batches fail.
TEST_F(LogFilesTest, AFileThatCannotBeWrittenIsReportedOnce) {
  // Declared before the log, so it stays in force until the log is gone.
  testing::ScopedAppendToAnyFile full_device;
  // This Linux device opens normally and fails every write with ENOSPC, which separates a failed
  // write from a failed open.
  CLogInfo log("/dev/full");
  std::mutex mu;
  std::vector<LogFileEvent> events;
  // The sink can run on the log's writer thread, so the events are shared with the test under
  // `mu`.
  log.SetFileEventSink([&](const LogFileEvent& event) {
    std::lock_guard<std::mutex> l(mu);
    events.push_back(event);
  });
  for (uint64_t i = 1; i <= 3; ++i) {
    log.WriteLog("lost", 1);
    EXPECT_TRUE(WaitUntil([&] { return log.failure().lost_lines == i; }));
  }
  const LogFileFailure failure = log.failure();
  EXPECT_TRUE(failure.failing);
  EXPECT_STREQ(failure.error_name, "ENOSPC");
  // The failure state and the event are separate: seeing the third lost line does not prove that
  // the event has arrived yet.
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> l(mu);
    return !events.empty();
  }));
  std::lock_guard<std::mutex> l(mu);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].recovered);
  // False because the file did open and only the write failed.
  EXPECT_FALSE(events[0].opening);
  EXPECT_EQ(events[0].path, "/dev/full");
  EXPECT_STREQ(events[0].error_name, "ENOSPC");
}

// A handle that has gone bad for good (a network volume back after an outage)
// while the name opens again: the next batch opens the file anew, as it does
// one that could not be opened, instead of writing into the dead handle until
// the day ends. Here the dead handle is a pipe whose reader has gone, and the
// name then becomes a plain file.
TEST_F(LogFilesTest, AFileThatFailedAWriteIsOpenedAnewAtTheNextBatch) {
  testing::ScopedAppendToAnyFile pipe;
  struct sigaction ignore = {}, before = {};
  // By default SIGPIPE would end the whole test process at the first write without a reader. The
  // previous handling is kept in `before` and restored at the end.
  ignore.sa_handler = SIG_IGN;  // a write into the pipe fails with EPIPE
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  ASSERT_EQ(::mkfifo("dead.log", 0600), 0);
  // O_NONBLOCK lets this open return although nobody writes yet, and having a reader lets the
  // log's own open go through. It also makes the read loop below stop when the pipe is empty
  // instead of waiting.
  const int reader = ::open("dead.log", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    // Declared ahead of the log, so both outlive its writer, which may call the sink until the log
    // is destroyed.
    std::mutex mu;
    std::vector<LogFileEvent> events;
    CLogInfo log("dead.log");
    log.SetFileEventSink([&](const LogFileEvent& event) {
      std::lock_guard<std::mutex> l(mu);
      events.push_back(event);
    });
    log.WriteLog("first", 0);
    std::string piped;
    EXPECT_TRUE(WaitUntil([&] {
      char buffer[64];
      // Reading takes the bytes out of the pipe, so `piped` collects them across polls; a line
      // that arrives in two parts is still put together.
      for (ssize_t n; (n = ::read(reader, buffer, sizeof(buffer))) > 0;) piped.append(buffer, n);
      return piped == "first\r\n";
    })) << piped;
    ::close(reader);
    // With the reader closed the log's handle is dead, and with the name removed the next open
    // creates a plain file. Both happen before the next line, so that line meets the dead handle.
    ASSERT_EQ(::unlink("dead.log"), 0);

    log.WriteLog("lost", 0);
    // Without this wait "lost" and "written" could share one batch and be lost together.
    EXPECT_TRUE(WaitUntil([&] { return log.failure().lost_lines == 1; }));
    log.WriteLog("written", 0);
    EXPECT_TRUE(WaitUntil([&] { return ReadFile("dead.log") == "written\r\n"; }));
    EXPECT_FALSE(log.failure().failing);
    // A later batch on disk shows that the earlier one's events were handed over.
    Drain(log, "dead.log");
    EXPECT_EQ(ReadFile("dead.log"), "written\r\n--end--\r\n");
    std::lock_guard<std::mutex> l(mu);
    // One event for the failed write and one for the recovery; the reopening in between is not
    // reported separately.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].recovered);
    EXPECT_FALSE(events[0].opening);
    EXPECT_EQ(events[0].error, EPIPE);
    EXPECT_TRUE(events[1].recovered);
    EXPECT_EQ(events[1].lost_lines, 1u);
  }
  ASSERT_EQ(::sigaction(SIGPIPE, &before, nullptr), 0);
}
#endif

// A queue that filled while its file took nothing says so in its own log,
// right after the last line it kept, once its writer goes on.
TEST_F(LogFilesTest, AFullQueueIsToldInItsOwnLogWhereTheLinesAreMissing) {
  // The last argument limits the queue to 4096 bytes. The 100 reports below hold 9890 bytes of
  // text, so some must be dropped while the writer stands still.
  logs_.Open(true, 20261222, 0, 4096);
  const std::shared_ptr<CLogInfo> push = logs_.push();
  const std::string path = LogFileName(20261222, "pushlog");
  std::vector<std::string> reports;
  for (int n = 0; n < 100; ++n)
    reports.push_back("report " + std::to_string(n) + std::string(90, 'r'));
  uint64_t dropped = 0;
  {
    // The writer is held until this block ends, so nothing leaves the queue while the reports are
    // logged and the number dropped is final when it is read.
    testing::StalledWriter stall(*push);
    logs_.Push("first", 0);
    // Makes sure the writer has already taken "first". Otherwise it might still pick up some of
    // the reports, or "first" might use up room in the queue.
    ASSERT_TRUE(stall.WaitUntilHeld());
    for (const std::string& report : reports) {
      WriteLine(logs_, LineId::kDeliveryDelivered, {LineArg::Verbatim("report", report)});
    }
    dropped = push->queue_dropped_lines();
    ASSERT_GT(dropped, 0u);
    ASSERT_LT(dropped, reports.size());
    EXPECT_EQ(logs_.QueueDroppedLines(), dropped);
  }
  std::vector<std::string> lines;
  ASSERT_TRUE(WaitUntil([&] {
    lines = Lines(ReadFile(path));
    return !lines.empty() && lines.back().find("queue full") != std::string::npos;
  })) << ReadFile(path);
  const size_t kept = reports.size() - static_cast<size_t>(dropped);
  // "first", the reports that fitted, and the line about the full queue. The kept ones are the
  // earliest: later reports are never shorter, so none fits where one before it did not.
  ASSERT_EQ(lines.size(), 1 + kept + 1);
  EXPECT_EQ(lines[0], "first");
  for (size_t i = 0; i < kept; ++i) {
    EXPECT_EQ(lines[1 + i], "[20261222 09:05:03.007][  Event] " + reports[i]);
  }
  // The same number appears twice in the message because this is the first time lines were
  // dropped: the count since the last kept line equals the count since the start.
  const std::string count = std::to_string(dropped);
  EXPECT_EQ(lines.back(), "[20261222 09:05:03.007][Warning] push log queue full: " + count +
                              " lines were dropped before this line, " + count +
                              " since the start (logqmb)");
  // The other log's queue had room: nothing of it was dropped or said.
  EXPECT_EQ(logs_.recv()->queue_dropped_lines(), 0u);
  // PluginLogs adds up both logs' drops, and with none in the recv log the sum is the push log's
  // number.
  EXPECT_EQ(logs_.QueueDroppedLines(), dropped);
}

}  // namespace
}  // namespace velmora
