#include "log/log_info.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/clock.h"
#include "tests/log/log_text.h"
#include "tests/log/stalled_writer.h"
#include "tests/support/test_env.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::EndsWith;
using testing::Lines;
using testing::ReadFile;
using testing::WaitUntil;

// The stamp of the default ManualClock time, 2026-12-22 09:05:03.007.
const std::string kStamp = "[20261222 09:05:03.007]";

// The clock stands at its default time unless a test moves it, which is why most expected lines
// can be built from the constant kStamp.
class LogInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClockForTesting(&clock_); }
  void TearDown() override { SetClockForTesting(nullptr); }

  // Logs a plain end marker and waits for it, so everything logged before it
  // has been written (or dropped); returns the file without the marker.
  std::string Drain(CLogInfo& log) {
    static const std::string kMarker = "--end--\r\n";
    log.WriteLog("--end--", 0);
    std::string bytes;
    const bool seen = WaitUntil([&] {
      bytes = ReadFile(log.path());
      // Looks at the tail only, so other threads must have stopped logging: a line queued after
      // the marker could hide it until the wait runs out.
      return EndsWith(bytes, kMarker);
    });
    EXPECT_TRUE(seen) << "marker never written; file holds: " << bytes;
    // Without the marker the whole content is returned, so the caller's comparison still shows
    // what was written.
    return seen ? bytes.substr(0, bytes.size() - kMarker.size()) : bytes;
  }

  testing::ScopedWorkDir dir_;
  ManualClock clock_;
};

// A logging call and the exact bytes it should add, line end included. An empty line means that
// the call is dropped.
struct FormatCase {
  int category;
  const char* text;
  std::string line;
};

// Built at the first call and then shared by two tests. Categories 0 to 7 are written and the
// values on either side, -1 and 8, are dropped; null text counts as empty text, so the line still
// appears.
const std::vector<FormatCase>& FormatCases() {
  static const std::vector<FormatCase> cases = {
      {0, "abc", "abc\r\n"},
      {1, "abc", kStamp + "[  Event] abc\r\n"},
      {2, "abc", kStamp + "[Warning] abc\r\n"},
      {3, "abc", kStamp + "[  Error] abc\r\n"},
      {4, "abc", kStamp + "[  Sub] abc\r\n"},
      {5, "abc", kStamp + "[  UnSub] abc\r\n"},
      {6, "abc", kStamp + "[  Http] abc\r\n"},
      {7, "abc", kStamp + "[  Query] abc\r\n"},
      {8, "abc", ""},
      {-1, "abc", ""},
      {1, nullptr, kStamp + "[  Event] \r\n"},
      {0, nullptr, "\r\n"},
      {7, "", kStamp + "[  Query] \r\n"},
      // GBK bytes and a bare LF pass through untouched.
      {4, "\xD6\xD0\xCE\xC4", kStamp + "[  Sub] \xD6\xD0\xCE\xC4\r\n"},  // 中文
      {0, "a\nb", "a\nb\r\n"},
  };
  return cases;
}

TEST_F(LogInfoTest, LineFormatFollowsTheCategory) {
  int i = 0;
  for (const FormatCase& c : FormatCases()) {
    SCOPED_TRACE(::testing::Message() << "category " << c.category << " text "
                                      << (c.text != nullptr ? c.text : "(null)"));
    // A file of its own for every case, because opening appends and an earlier case's line would
    // otherwise be read again.
    CLogInfo log(("./Log/case" + std::to_string(i++) + ".log").c_str());
    log.WriteLog(c.text, c.category);
    EXPECT_EQ(Drain(log), c.line);
  }
}

// The same lines queued together and written as one batch (or a few): each
// keeps its own bytes, and the dropped categories leave no trace between them.
TEST_F(LogInfoTest, LinesWrittenTogetherKeepTheBytesOfEachCategory) {
  std::string expected;
  {
    CLogInfo log("./Log/batch.log");
    for (int round = 0; round < 3; ++round) {
      for (const FormatCase& c : FormatCases()) {
        log.WriteLog(c.text, c.category);
        // A dropped category adds an empty string here, so the expected bytes hold no gap for it.
        expected += c.line;
      }
    }
  }
  // No Drain is needed: the block above destroyed the log, and that writes what is still queued.
  EXPECT_EQ(ReadFile("./Log/batch.log"), expected);
}

// Tells the time only to the thread that made it; any other thread reads a
// wrong one, so a stamp taken on the writer thread shows.
class CallerOnlyClock : public ManualClock {
 public:
  LocalDateTime LocalNow() override {
    if (std::this_thread::get_id() == caller_) return ManualClock::LocalNow();
    // A moment that no case uses, so a stamp read on the wrong thread cannot match by chance.
    return {19991231, 23, 59, 59, 999};
  }

 private:
  // Taken when the clock is constructed, so the clock has to be made on the thread that will log.
  const std::thread::id caller_ = std::this_thread::get_id();
};

TEST_F(LogInfoTest, StampIsZeroPaddedLocalTimeOfTheCall) {
  static const struct {
    LocalDateTime at;
    const char* stamp;
  } cases[] = {
      {{20260105, 0, 0, 0, 0}, "[20260105 00:00:00.000]"},
      {{20261231, 23, 59, 59, 999}, "[20261231 23:59:59.999]"},
      {{20261222, 9, 5, 3, 7}, "[20261222 09:05:03.007]"},
      {{20270601, 10, 40, 9, 50}, "[20270601 10:40:09.050]"},
  };
  // Declared before the log, so it is still alive while the log's destructor runs.
  CallerOnlyClock clock;
  SetClockForTesting(&clock);
  CLogInfo log("./Log/stamp.log");
  std::string expected;
  for (const auto& c : cases) {
    // The clock moves on without waiting for the line before, which may still be queued. Its stamp
    // must stay that of its own call.
    clock.SetLocal(c.at);
    log.WriteLog("x", 3);
    expected += std::string(c.stamp) + "[  Error] x\r\n";
  }
  EXPECT_EQ(Drain(log), expected);
}

TEST_F(LogInfoTest, LongTextAndLongLineAreCutTo1023Bytes) {
  // 23 bytes of stamp and 10 of label leave 1023 - 33 = 990 bytes for the text, which is where the
  // category 1 cases change from whole to cut.
  const std::string prefix = kStamp + "[  Event] ";  // 33 bytes
  static const struct {
    int category;
    size_t text_size;
    size_t kept;  // bytes of the text on the line
  } cases[] = {
      {0, 1023, 1023}, {0, 1024, 1023}, {0, 2000, 1023},
      {1, 989, 989},   {1, 990, 990},   {1, 2000, 990},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "category " << c.category << " size " << c.text_size);
    std::string text;
    // A running alphabet rather than one repeated letter, so text cut at the wrong end would show.
    for (size_t k = 0; k < c.text_size; ++k) text += static_cast<char>('a' + k % 26);
    CLogInfo log(("./Log/long" + std::to_string(i++) + ".log").c_str());
    log.WriteLog(text.c_str(), c.category);
    const std::string line = Drain(log);
    EXPECT_EQ(line, (c.category == 0 ? "" : prefix) + text.substr(0, c.kept) + "\r\n");
    // The line end is added after the cut and is not counted in the 1023, so a line takes at most
    // 1025 bytes in the file.
    EXPECT_LE(line.size(), 1023u + 2u);
  }
}

TEST_F(LogInfoTest, OpeningAppendsToAnExistingFile) {
  testing::WriteFile("app.log", "old line\r\n");
  CLogInfo log("app.log");
  log.WriteLog("new line", 0);
  EXPECT_EQ(Drain(log), "old line\r\nnew line\r\n");
}

TEST_F(LogInfoTest, ConstructorCreatesTheLogFolder) {
  ASSERT_FALSE(fs::exists("Log"));
  CLogInfo log("./Log/20261222-pushlog.log");
  // Checked before anything is logged: the folder is made by the constructor, not by the first
  // line.
  EXPECT_TRUE(fs::is_directory("Log"));
  log.WriteLog("abc", 1);
  EXPECT_EQ(Drain(log), kStamp + "[  Event] abc\r\n");
}

TEST_F(LogInfoTest, CallsFromSeveralThreadsAreWrittenInCallOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  CLogInfo log("order.log");
  // The test lock makes the order of the WriteLog calls known: call n logs "n".
  std::mutex call_order;
  int next = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < kPerThread; ++k) {
        std::lock_guard<std::mutex> hold(call_order);
        // The number is taken and logged under one lock, so number n belongs to the n-th call
        // whichever thread makes it.
        log.WriteLog(std::to_string(next++).c_str(), 0);
      }
    });
  }
  // All callers must be done before Drain logs its marker, or the marker would not be the last
  // line.
  for (auto& th : threads) th.join();

  const std::vector<std::string> lines = Lines(Drain(log));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread));
  for (size_t n = 0; n < lines.size(); ++n) {
    ASSERT_EQ(lines[n], std::to_string(n)) << "line " << n;
  }
}

// Moves on by one millisecond at every reading, so no two calls share a
// stamp: a stamp taken apart from the queueing shows as a line whose stamp is
// older than the one before it.
class TickingClock : public ManualClock {
 public:
  LocalDateTime LocalNow() override {
    // One atomic step gives every reading its own number, which is then split into a time from
    // 09:00 on. Reading 3723004 becomes 10:02:03.004.
    const int n = ticks_.fetch_add(1);
    return {20261222, 9 + n / 3600000, n / 60000 % 60, n / 1000 % 60, n % 1000};
  }

 private:
  std::atomic<int> ticks_{0};
};

TEST_F(LogInfoTest, ConcurrentCallersLoseNoLineAndKeepCallAndStampOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  TickingClock clock;
  SetClockForTesting(&clock);
  CLogInfo log("race.log");
  testing::OnThreadsAtOnce(kThreads, [&](int t) {
    for (int k = 0; k < kPerThread; ++k) {
      // Categories run from 1 to 7, with thread 7 back at 1. Category 0 is left out because its
      // lines carry no stamp to compare.
      log.WriteLog((std::to_string(t) + " " + std::to_string(k)).c_str(), t % 7 + 1);
    }
  });

  // The number expected next from each thread. Any lost, doubled or swapped line of a thread
  // breaks its sequence.
  std::vector<int> next(kThreads, 0);
  std::string last_stamp;
  const std::vector<std::string> lines = Lines(Drain(log));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread));
  for (const std::string& line : lines) {
    // "[20261222 HH:MM:SS.mmm][  Label] t k"
    ASSERT_GT(line.size(), kStamp.size()) << line;
    const std::string stamp = line.substr(0, kStamp.size());
    // Stamps have a fixed width with leading zeros, so comparing them as text compares the times.
    // The first line is compared with an empty string and passes.
    ASSERT_GT(stamp, last_stamp) << "stamps out of line order";
    last_stamp = stamp;
    // The search starts behind the stamp, so it finds the bracket that closes the label. Two
    // characters further on the logged text begins.
    const size_t label_end = line.find("] ", kStamp.size());
    ASSERT_NE(label_end, std::string::npos) << line;
    const std::string rest = line.substr(label_end + 2);
    const size_t blank = rest.find(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    const int t = std::stoi(rest.substr(0, blank));
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(std::stoi(rest.substr(blank + 1)), next[t]++) << "thread " << t;
  }
}

TEST_F(LogInfoTest, APairIsWrittenTogetherWithOneStampWhileOthersLog) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 300;
  TickingClock clock;
  SetClockForTesting(&clock);
  CLogInfo log("pair.log");
  testing::OnThreadsAtOnce(kThreads, [&](int t) {
    for (int k = 0; k < kPerThread; ++k) {
      const std::string id = std::to_string(t) + " " + std::to_string(k);
      // Even threads log pairs and odd ones single lines, so there are always others trying to get
      // between the two lines of a pair.
      if (t % 2 == 0) {
        log.WriteLogPair(("first " + id).c_str(), log_category::kError, ("second " + id).c_str(),
                         log_category::kWarning);
      } else {
        log.WriteLog(("single " + id).c_str(), log_category::kEvent);
      }
    }
  });

  const std::vector<std::string> lines = Lines(Drain(log));
  // Three threads write two lines a call and three write one: 3 * 300 * 3 = 2700 lines.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads / 2 * kPerThread * 3));
  int pairs = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string body = lines[i].substr(kStamp.size());
    if (body.rfind("[  Error] first ", 0) != 0) continue;
    // Guards the look at the next line; a first line at the very end of the file has lost its
    // partner.
    ASSERT_LT(i + 1, lines.size());
    const std::string id = body.substr(std::string("[  Error] first ").size());
    // The id holds thread and call number, so the second line must come from the same call and not
    // merely from another pair.
    EXPECT_EQ(lines[i + 1].substr(kStamp.size()), "[Warning] second " + id);
    EXPECT_EQ(lines[i + 1].substr(0, kStamp.size()), lines[i].substr(0, kStamp.size()))
        << "the two lines of a pair carry one stamp";
    ++pairs;
  }
  // Without this count the loop would pass even if no first line had been recognised.
  EXPECT_EQ(pairs, kThreads / 2 * kPerThread);
}

// Each record is judged by itself: the unknown category is once the second and once the first, and
// the other line is written both times.
TEST_F(LogInfoTest, APairLeavesOutARecordOfAnUnknownCategory) {
  CLogInfo log("pair.log");
  log.WriteLogPair("kept", log_category::kError, "dropped", 8);
  log.WriteLogPair("dropped", -1, "kept too", log_category::kWarning);
  EXPECT_EQ(Drain(log), kStamp + "[  Error] kept\r\n" + kStamp + "[Warning] kept too\r\n");
}

TEST_F(LogInfoTest, DestroyingRightAfterConstructionEndsTheWriter) {
  // Repeated because the outcome depends on how far the writer thread has come when the destructor
  // runs.
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    { CLogInfo log("./Log/short.log"); }
    // The file exists although nothing was logged, and it stays empty through all fifty openings.
    EXPECT_TRUE(fs::is_regular_file("./Log/short.log"));
    EXPECT_EQ(ReadFile("./Log/short.log"), "");
  }
}

TEST_F(LogInfoTest, DestroyingWritesEveryLineQueuedBeforeIt) {
  static const struct {
    int threads;
    int per_thread;
  } cases[] = {{1, 1}, {1, 20000}, {4, 5000}};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads x " << c.per_thread);
    const std::string path = "queued" + std::to_string(i++) + ".log";
    {
      CLogInfo log(path.c_str());
      std::vector<std::thread> threads;
      for (int t = 0; t < c.threads; ++t) {
        threads.emplace_back([&, t] {
          for (int k = 0; k < c.per_thread; ++k) {
            log.WriteLog((std::to_string(t) + " " + std::to_string(k)).c_str(), 0);
          }
        });
      }
      for (auto& th : threads) th.join();
    }  // destroyed at once: most lines are still queued
    std::vector<int> next(c.threads, 0);
    const std::string bytes = ReadFile(path);
    ASSERT_TRUE(EndsWith(bytes, "\r\n"));
    const std::vector<std::string> lines = Lines(bytes);
    ASSERT_EQ(lines.size(), static_cast<size_t>(c.threads * c.per_thread));
    for (const std::string& line : lines) {
      const size_t blank = line.find(' ');
      ASSERT_NE(blank, std::string::npos) << line;
      const int t = std::stoi(line.substr(0, blank));
      ASSERT_TRUE(t >= 0 && t < c.threads) << line;
      ASSERT_EQ(std::stoi(line.substr(blank + 1)), next[t]++) << "thread " << t;
    }
  }
}

#if !defined(_WIN32)
// A log file that takes no more bytes (a pipe nobody reads) holds the writer
// inside its write; the callers must go on regardless.
TEST_F(LogInfoTest, CallersGoOnWhileTheWriterIsStuckInAWrite) {
  testing::ScopedAppendToAnyFile pipe;
  ASSERT_EQ(::mkfifo("stuck.log", 0600), 0);
  // A reader must exist for the writer's open not to wait; it reads nothing yet.
  const int reader = ::open("stuck.log", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string text(500, 'x');  // 2000 lines: far more than a pipe holds
  constexpr int kLines = 2000;
  std::atomic<bool> done{false};
  std::atomic<long long> read_bytes{0};
  std::thread drain;
  {
    CLogInfo log("stuck.log");
    std::thread caller([&] {
      for (int k = 0; k < kLines; ++k) log.WriteLog(text.c_str(), 0);
      done.store(true);
    });
    EXPECT_TRUE(testing::PollUntil([&] { return done.load(); }, std::chrono::seconds(5)))
        << "a logging call waited for the file";
    // Reads everything to the end, so that the writer and a waiting caller get free.
    EXPECT_EQ(::fcntl(reader, F_SETFL, 0), 0);
    drain = std::thread([&] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(reader, buffer, sizeof(buffer))) > 0;) read_bytes += n;
    });
    caller.join();
  }
  drain.join();
  ::close(reader);
  EXPECT_EQ(read_bytes.load(), static_cast<long long>(kLines) * (500 + 2));
}
#endif  // !defined(_WIN32)

// Lines queued while the writer is held fill many of the queue's chunks; texts
// of every size from none to the most a line keeps, so that chunks end after
// records of all kinds, must come out whole and in order, also from the spare
// chunks that a second batch fills again.
TEST_F(LogInfoTest, ManyBatchesOfLinesOfEverySizeComeOutWholeAndInOrder) {
  static const size_t kSizes[] = {0, 1, 1023, 700, 16, 1022, 333, 1023, 1023, 5};
  std::string expected;
  int n = 0;
  auto log_round = [&](CLogInfo& log, int lines) {
    for (int i = 0; i < lines; ++i, ++n) {
      std::string text = std::to_string(n) + ":";
      text.resize(std::max(text.size(), kSizes[n % std::size(kSizes)]),
                  static_cast<char>('a' + n % 26));
      log.WriteLog(text.c_str(), 0);
      expected += text + "\r\n";
    }
  };
  {
    CLogInfo log("chunks.log");
    {
      testing::StalledWriter stall(log);
      log.WriteLog("held", 0);
      expected += "held\r\n";
      ASSERT_TRUE(stall.WaitUntilHeld());
      log_round(log, 400);  // about 200 KiB: many chunks while the writer is held
    }
    EXPECT_EQ(Drain(log), expected);
    expected += "--end--\r\n";
    log_round(log, 97);  // into the spare chunks of the first batch
  }                      // the destructor writes what is queued
  EXPECT_EQ(ReadFile("chunks.log"), expected);
}

TEST_F(LogInfoTest, LinesAreOnDiskOnceWrittenAndAfterDestruction) {
  // Held by pointer so that the test can destroy the log midway and read the file again.
  auto log = std::make_unique<CLogInfo>("disk.log");
  log->WriteLog("first", 2);
  // Readable through another handle while the writer still runs: flushed per line.
  EXPECT_TRUE(WaitUntil([] { return ReadFile("disk.log") == kStamp + "[Warning] first\r\n"; }));
  log.reset();
  EXPECT_EQ(ReadFile("disk.log"), kStamp + "[Warning] first\r\n");
}

// The paths are a folder, a file in a folder that does not exist, an empty path and a null one.
// None may create anything: a missing parent other than the log folder is not made, and without a
// path no log folder appears either.
TEST_F(LogInfoTest, WriterWithoutAFileDropsLinesSilently) {
  static const struct {
    const char* path;
    const char* not_created;  // must not appear
  } cases[] = {
      {"a_folder", nullptr},
      {"missing/x.log", "missing"},
      {"", "Log"},
      {nullptr, "Log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
    // A fresh folder for each case, so that nothing left by one path can be taken for the work of
    // the next.
    testing::ScopedWorkDir dir;
    fs::create_directory("a_folder");
    {
      CLogInfo log(c.path);
      // The lines have nowhere to go; the calls must still return and the destructor must still
      // end.
      for (int n = 0; n < 100; ++n) log.WriteLog("lost", 1);
    }
    EXPECT_TRUE(fs::is_directory("a_folder"));
    EXPECT_TRUE(fs::is_empty("a_folder"));
    if (c.not_created != nullptr) {
      EXPECT_FALSE(fs::exists(c.not_created));
    }
  }
}

// The queue's limit with a writer that cannot write: the lines beyond it are
// dropped and counted, those before it are written in order once the file
// takes lines again, and the sink hears of the drop once, as the writer
// takes the queue again.
class QueueLimitTest : public LogInfoTest {
 protected:
  // Collects the sink's drop events.
  struct Drops {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<LogFileEvent> events;

    CLogInfo::FileEventSink Sink() {
      return [this](const LogFileEvent& event) {
        std::lock_guard<std::mutex> hold(mu);
        if (event.queue_dropped != 0) events.push_back(event);
        cv.notify_all();
      };
    }
    bool WaitForOne() {
      std::unique_lock<std::mutex> hold(mu);
      return cv.wait_for(hold, std::chrono::seconds(30), [this] { return !events.empty(); });
    }
  };

  static std::string Numbered(int n) {
    std::string text = "line " + std::to_string(n) + " ";
    text.resize(100, 'x');
    return text;
  }
};

TEST_F(QueueLimitTest, LinesBeyondTheLimitAreDroppedCountedAndToldOnceWritingGoesOn) {
  constexpr size_t kLimit = 4096;
  constexpr int kLogged = 100;
  CLogInfo log("./Log/stall.log");
  Drops drops;
  log.SetFileEventSink(drops.Sink());
  log.SetQueueLimit(kLimit);
  testing::StalledWriter stall(log);
  log.WriteLog("first", 0);
  ASSERT_TRUE(stall.WaitUntilHeld());
  for (int n = 0; n < kLogged; ++n) log.WriteLog(Numbered(n).c_str(), 0);
  const uint64_t dropped = log.queue_dropped_lines();
  const int kept = kLogged - static_cast<int>(dropped);
  // Each line takes its 100 bytes and a record of a few dozen.
  EXPECT_GT(kept, static_cast<int>(kLimit / (100 + 64)));
  EXPECT_LE(kept * 100, static_cast<int>(kLimit));
  {
    std::lock_guard<std::mutex> hold(drops.mu);
    EXPECT_TRUE(drops.events.empty()) << "told before the writer went on";
  }

  stall.Release();
  ASSERT_TRUE(drops.WaitForOne());
  std::string expected = "first\r\n";
  for (int n = 0; n < kept; ++n) expected += Numbered(n) + "\r\n";
  EXPECT_EQ(Drain(log), expected);
  std::lock_guard<std::mutex> hold(drops.mu);
  ASSERT_EQ(drops.events.size(), 1u);
  EXPECT_EQ(drops.events[0].queue_dropped, dropped);
  EXPECT_EQ(drops.events[0].queue_dropped_total, dropped);
  EXPECT_EQ(log.queue_dropped_lines(), dropped);
}

// An Error line is not queued without its cause: a pair that does not fit is
// dropped whole, and a single line that fits still goes in after it.
TEST_F(QueueLimitTest, APairThatDoesNotFitIsDroppedWhole) {
  const std::string text(200, 'e');
  CLogInfo log("./Log/pair.log");
  log.SetQueueLimit(300);
  testing::StalledWriter stall(log);
  log.WriteLog("first", 0);
  ASSERT_TRUE(stall.WaitUntilHeld());
  log.WriteLogPair(text.c_str(), 0, text.c_str(), 0);
  log.WriteLog("single", 0);
  EXPECT_EQ(log.queue_dropped_lines(), 2u);
  stall.Release();
  EXPECT_EQ(Drain(log), "first\r\nsingle\r\n");
}

}  // namespace
}  // namespace velmora
