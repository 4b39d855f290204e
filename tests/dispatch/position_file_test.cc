#include "dispatch/position_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "log/plugin_logs.h"
#include "port/clock.h"
#include "port/file_sync.h"
#include "tests/support/test_env.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A fresh working folder with ./flow, as the plug-in makes at start. The cache
// is cleared as at a start too: it is keyed by the relative path, which every
// test shares.
class PositionFileTest : public ::testing::Test {
 protected:
  PositionFileTest() {
    fs::create_directory("flow");
    ResetPositionFileCache();
  }

  static fs::path FileOf(const std::string& account) {
    return fs::path("flow") / (account + "_position.con");
  }
  // Every regular file below the working folder.
  static std::set<std::string> AllFiles() {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(".")) {
      if (e.is_regular_file()) files.insert(e.path().lexically_relative(".").generic_string());
    }
    return files;
  }

  testing::ScopedWorkDir dir_;
};

TEST_F(PositionFileTest, FileHoldsExactlyThePositionBytes) {
  static const struct {
    const char* account;
    const char* position;
  } cases[] = {
      {"10001", "201509230000000001"},
      {"10002", "0"},
      {"10003", ""},
      {"10004", "0\r\nx"},  // no text-mode translation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    EXPECT_TRUE(WritePositionFile(c.account, c.position));
    ASSERT_TRUE(fs::is_regular_file(FileOf(c.account)));
    EXPECT_EQ(testing::ReadFile(FileOf(c.account)), c.position);
  }
}

TEST_F(PositionFileTest, LaterSaveReplacesTheWholeFile) {
  ASSERT_TRUE(WritePositionFile("10001", "201509230000000123"));
  ASSERT_TRUE(WritePositionFile("10001", "0"));
  EXPECT_EQ(testing::ReadFile(FileOf("10001")), "0");
  ASSERT_TRUE(WritePositionFile("10001", ""));
  EXPECT_TRUE(fs::is_regular_file(FileOf("10001")));
  EXPECT_EQ(fs::file_size(FileOf("10001")), 0u);
}

TEST_F(PositionFileTest, AccountThatIsNoFileNameWritesNothing) {
  // Each of these would name a file somewhere if it were let through.
  fs::create_directory("flow/a");
  static const char* const accounts[] = {"a/b", "../up", "a\\b", "c:d", "x:", "/abs"};
  for (const char* account : accounts) {
    SCOPED_TRACE(account);
    EXPECT_FALSE(WritePositionFile(account, "201509230000000001"));
  }
  EXPECT_TRUE(AllFiles().empty());
}

TEST_F(PositionFileTest, AccountMustFitThePathBuffer) {
  // "./flow/" + account + "_position.con" and the terminator in 128 bytes.
  const std::string longest(107, 'a');
  EXPECT_TRUE(WritePositionFile(longest.c_str(), "1"));
  EXPECT_EQ(testing::ReadFile(FileOf(longest)), "1");
  const std::string too_long(108, 'b');
  EXPECT_FALSE(WritePositionFile(too_long.c_str(), "1"));
  EXPECT_EQ(AllFiles(), std::set<std::string>{FileOf(longest).generic_string()});
}

TEST_F(PositionFileTest, NullWritesNothing) {
  EXPECT_FALSE(WritePositionFile(nullptr, "1"));
  EXPECT_FALSE(WritePositionFile("10001", nullptr));
  EXPECT_TRUE(AllFiles().empty());
}

TEST_F(PositionFileTest, NoTemporaryIsLeftAndAStaleOneIsOverwritten) {
  // A save killed between its temporary and the rename leaves this behind.
  testing::WriteFile("flow/10001_position.tmp", "stale bytes of a longer position");
  ASSERT_TRUE(WritePositionFile("10001", "201509230000000007"));
  ASSERT_TRUE(WritePositionFile("10002", "0"));
  ASSERT_TRUE(WritePositionFile("10001", "201509230000000008"));
  EXPECT_EQ(AllFiles(),
            (std::set<std::string>{"flow/10001_position.con", "flow/10002_position.con"}));
  EXPECT_EQ(testing::ReadFile(FileOf("10001")), "201509230000000008");
}

TEST_F(PositionFileTest, SamePositionIsNotWrittenAgainUntilTheCacheIsReset) {
  ASSERT_TRUE(WritePositionFile("10001", "201509230000000001"));
  testing::WriteFile(FileOf("10001"), "edited");

  EXPECT_TRUE(WritePositionFile("10001", "201509230000000001"));
  EXPECT_EQ(testing::ReadFile(FileOf("10001")), "edited");

  // Another account's file is another cache entry.
  EXPECT_TRUE(WritePositionFile("10002", "201509230000000001"));
  EXPECT_EQ(testing::ReadFile(FileOf("10002")), "201509230000000001");

  EXPECT_TRUE(WritePositionFile("10001", "201509230000000002"));
  EXPECT_EQ(testing::ReadFile(FileOf("10001")), "201509230000000002");

  testing::WriteFile(FileOf("10001"), "edited");
  ResetPositionFileCache();
  EXPECT_TRUE(WritePositionFile("10001", "201509230000000002"));
  EXPECT_EQ(testing::ReadFile(FileOf("10001")), "201509230000000002");
}

TEST_F(PositionFileTest, SaveWithoutTheFolderIsTriedAgainOnceItExists) {
  fs::remove("flow");
  EXPECT_FALSE(WritePositionFile("10001", "201509230000000001"));
  EXPECT_TRUE(AllFiles().empty());

  fs::create_directory("flow");
  EXPECT_TRUE(WritePositionFile("10001", "201509230000000001"));
  EXPECT_EQ(testing::ReadFile(FileOf("10001")), "201509230000000001");
}

TEST_F(PositionFileTest, FailedRenameForgetsTheEarlierSave) {
  ASSERT_TRUE(WritePositionFile("10001", "201509230000000001"));
  // A folder in the file's place makes the rename fail.
  fs::remove(FileOf("10001"));
  fs::create_directory(FileOf("10001"));
  EXPECT_FALSE(WritePositionFile("10001", "201509230000000002"));
  EXPECT_TRUE(AllFiles().empty());  // the temporary is gone too

  fs::remove(FileOf("10001"));
  EXPECT_TRUE(WritePositionFile("10001", "201509230000000001"));
  EXPECT_EQ(testing::ReadFile(FileOf("10001")), "201509230000000001");
}

// A retry writes the path's last failed save, and nothing once a later save
// has succeeded.
TEST_F(PositionFileTest, ARetryWritesTheLastFailedSaveAndNeverAnOlderOne) {
  static const struct {
    const char* account;
    const char* failed[2];  // saved while a folder stands in the file's place
    const char* later;      // saved once it is gone, before the retry; "" none
    const char* file;       // after the retry
  } cases[] = {
      {"10001", {"42", nullptr}, "", "42"},
      {"10002", {"42", "43"}, "", "43"},
      {"10003", {"42", nullptr}, "44", "44"},
  };
  for (const auto& k : cases) fs::create_directory(FileOf(k.account));
  for (const auto& k : cases) {
    for (const char* position : k.failed) {
      if (position != nullptr) {
        EXPECT_FALSE(WritePositionFile(k.account, position)) << k.account;
      }
    }
  }
  for (const auto& k : cases) fs::remove(FileOf(k.account));
  for (const auto& k : cases) {
    if (*k.later != '\0') {
      EXPECT_TRUE(WritePositionFile(k.account, k.later)) << k.account;
    }
  }
  PluginLogs none;
  RetryFailedPositionFiles(none);
  for (const auto& k : cases) {
    EXPECT_EQ(testing::ReadFile(FileOf(k.account)), k.file) << k.account;
  }
  // Nothing is left to retry: an edit of a file stays.
  testing::WriteFile(FileOf("10001"), "edited");
  RetryFailedPositionFiles(none);
  EXPECT_EQ(testing::ReadFile(FileOf("10001")), "edited");
}

// The file layer's steps, as "disk", "rename <target>" and "folder <name>".
class FileSteps : public FileStepObserver {
 public:
  FileSteps() { SetFileStepObserverForTesting(this); }
  ~FileSteps() { SetFileStepObserverForTesting(nullptr); }
  void OnFileStep(FileStep step, const char* name) override {
    std::lock_guard<std::mutex> l(mu_);
    switch (step) {
      case FileStep::kFileToDisk:
        steps_.push_back(name == nullptr ? "disk" : "disk with a name");
        break;
      case FileStep::kRename:
        steps_.push_back(std::string("rename ") + name);
        break;
      case FileStep::kFolderToDisk:
        steps_.push_back(std::string("folder ") + name);
        break;
      case FileStep::kRenameHeld:
        steps_.push_back(std::string("held ") + name);
        break;
    }
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> l(mu_);
    return std::move(steps_);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> steps_;
};

// A power cut must leave the new position or the one before: the content is
// on disk before the rename, and the rename before the save counts as done.
TEST_F(PositionFileTest, EachSavePutsTheFileOnDiskBeforeTheRenameAndTheFolderAfterIt) {
  FileSteps steps;
  static const struct {
    const char* account;
    const char* position;
    bool written;  // false: the cache knows it, no file call at all
  } cases[] = {
      {"10001", "201509230000000001", true},
      {"10002", "0", true},
      {"10001", "201509230000000002", true},
      {"10001", "201509230000000002", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.account << " " << c.position);
    ASSERT_TRUE(WritePositionFile(c.account, c.position));
    std::vector<std::string> expected;
    if (c.written) {
      expected = {"disk", std::string("rename ./flow/") + c.account + "_position.con"};
#if !defined(_WIN32)
      expected.push_back("folder ./flow/");  // the write-through rename needs none on Windows
#endif
    }
    EXPECT_EQ(steps.Take(), expected);
  }
}

// A batch puts each file on disk and renames it as a single save does, and
// the folder once, after every rename: a path without the file flushes or the
// folder flush, or with one folder flush per file, cannot pass.
TEST_F(PositionFileTest, ABatchFlushesEachFileAndTheFolderOnceAfterAllRenames) {
  FileSteps steps;
  static const struct {
    std::vector<const char*> saves;  // account=position, added in order
    std::vector<std::string> expected;
  } cases[] = {
      {{"10001=1", "10002=2", "10003=3"},
       {"disk", "rename ./flow/10001_position.con", "disk", "rename ./flow/10002_position.con",
        "disk", "rename ./flow/10003_position.con", "folder ./flow/"}},
      // Known already: no file call, and no folder flush for nothing.
      {{"10001=1", "10002=2"}, {}},
      {{"10001=1", "10002=5"}, {"disk", "rename ./flow/10002_position.con", "folder ./flow/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.saves.size() << " saves, first " << c.saves[0]);
    {
      PluginLogs none;
      PositionFileBatch batch(none);
      for (const char* save : c.saves) {
        const std::string text(save);
        const size_t eq = text.find('=');
        EXPECT_TRUE(batch.Add(text.substr(0, eq).c_str(), text.substr(eq + 1).c_str())) << save;
      }
    }  // the destructor finishes the batch
    std::vector<std::string> expected = c.expected;
#if defined(_WIN32)
    expected.erase(std::remove(expected.begin(), expected.end(), "folder ./flow/"),
                   expected.end());  // the write-through rename needs none
#endif
    EXPECT_EQ(steps.Take(), expected);
  }
  EXPECT_EQ(testing::ReadFile(FileOf("10002")), "5");
}

#if !defined(_WIN32)
// A folder flush that fails leaves each file of the batch a failed save: the
// heartbeat's retry writes it again, and so does the next save of the same
// position. A file that a later save went over keeps the later position: no
// retry takes a file backwards.
TEST_F(PositionFileTest, AFailedFolderFlushFailsEveryFileOfTheBatch) {
  PluginLogs none;
  ASSERT_TRUE(WritePositionFile("10003", "30"));
  {
    PositionFileBatch batch(none);
    ASSERT_TRUE(batch.Add("10001", "10"));
    ASSERT_TRUE(batch.Add("10002", "20"));
    ASSERT_TRUE(batch.Add("10003", "31"));
    // A file in the folder's place: the folder cannot be opened to flush it.
    fs::rename("flow", "flow.away");
    testing::WriteFile("flow", "");
    batch.Finish();
    fs::remove("flow");
    fs::rename("flow.away", "flow");
  }
  FileSteps steps;
  ASSERT_TRUE(WritePositionFile("10003", "32"));  // goes over the failed "31"
  RetryFailedPositionFiles(none);
  std::vector<std::string> renamed;
  for (const std::string& step : steps.Take()) {
    if (step.rfind("rename ", 0) == 0) renamed.push_back(step);
  }
  EXPECT_EQ(renamed, (std::vector<std::string>{"rename ./flow/10003_position.con",
                                               "rename ./flow/10001_position.con",
                                               "rename ./flow/10002_position.con"}));
  EXPECT_EQ(testing::ReadFile(FileOf("10003")), "32");
  RetryFailedPositionFiles(none);
  EXPECT_TRUE(steps.Take().empty()) << "every failed file was written again";
}
#endif

// A retry of an older failed save that runs while a batch is under way never
// goes over the file the batch has renamed, before or after its folder flush.
TEST_F(PositionFileTest, ARetryDuringABatchNeverTakesTheFileBackwards) {
  PluginLogs none;
  fs::create_directory(FileOf("10001"));
  EXPECT_FALSE(WritePositionFile("10001", "41"));  // failed: kept for the retry
  fs::remove(FileOf("10001"));
  {
    PositionFileBatch batch(none);
    ASSERT_TRUE(batch.Add("10001", "42"));
    RetryFailedPositionFiles(none);
    EXPECT_EQ(testing::ReadFile(FileOf("10001")), "42");
  }
  RetryFailedPositionFiles(none);
  EXPECT_EQ(testing::ReadFile(FileOf("10001")), "42");
}

#if defined(_WIN32)
// A save timed, with the renames that a holder of the file refused.
struct TimedSave {
  bool saved = false;
  int64_t millis = 0;
  size_t refused = 0;
};
TimedSave SaveTimed(PluginLogs& logs, const char* account, const char* position) {
  FileSteps steps;
  TimedSave out;
  const auto began = std::chrono::steady_clock::now();
  out.saved = WritePositionFile(logs, account, position);
  out.millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - began)
                   .count();
  for (const std::string& step : steps.Take()) out.refused += step.rfind("held ", 0) == 0;
  return out;
}

// A program that holds the position file open (sharing no delete access, as
// std::fopen does) refuses its replace. The first failed save waits for it a
// while; the later saves of the episode try once, so the dispatcher, and every
// account behind it, is not held up at each save. One Error line names the
// refusal, one recovery line ends the episode.
TEST_F(PositionFileTest, AHeldFileCostsOneWaitPerFailureEpisode) {
  ManualClock clock;
  SetClockForTesting(&clock);
  PluginLogs logs;
  logs.Open(true, 20261222);
  ASSERT_TRUE(WritePositionFile(logs, "7001", "41"));
  std::FILE* holder = std::fopen("flow/7001_position.con", "rb");
  ASSERT_NE(holder, nullptr);
  const TimedSave first = SaveTimed(logs, "7001", "42");
  // Later, when a wait would be allowed again: this path fails already.
  clock.AdvanceMillis(60000);
  const TimedSave second = SaveTimed(logs, "7001", "43");
  EXPECT_FALSE(first.saved);
  EXPECT_GE(first.millis, 450) << "the first refusal is waited out a while";
  EXPECT_LT(first.millis, 3000);
  EXPECT_GT(first.refused, 1u);
  EXPECT_FALSE(second.saved);
  EXPECT_EQ(second.refused, 1u) << "a save of a failing file tries once";
  EXPECT_EQ(testing::ReadFile(FileOf("7001")), "41");
  std::fclose(holder);
  EXPECT_TRUE(WritePositionFile(logs, "7001", "44"));
  EXPECT_EQ(testing::ReadFile(FileOf("7001")), "44");

  const std::string path = LogFileName(20261222, "recvlog");
  const std::string recovered =
      "position file [./flow/7001_position.con] written again after 2 failed saves";
  std::string bytes;
  EXPECT_TRUE(testing::WaitUntil([&] {
    bytes = testing::ReadFile(path);
    return bytes.find(recovered) != std::string::npos;
  })) << bytes;
  const std::string failed = "RenameReplacing failed with error ";
  const size_t at = bytes.find(failed);
  ASSERT_NE(at, std::string::npos) << bytes;
  EXPECT_EQ(bytes.find(failed, at + 1), std::string::npos) << "one Error per episode: " << bytes;
  const std::string error = bytes.substr(at + failed.size());
  EXPECT_TRUE(error.rfind("32 ERROR_SHARING_VIOLATION\r\n", 0) == 0 ||
              error.rfind("5 ERROR_ACCESS_DENIED\r\n", 0) == 0)
      << error;
  logs.Close();
  SetClockForTesting(nullptr);
}

// A program that holds many position files (a backup) costs the dispatcher
// one wait per 10 s, not one per file.
TEST_F(PositionFileTest, ManyHeldFilesCostOneWaitPerTenSeconds) {
  ManualClock clock;
  SetClockForTesting(&clock);
  static const struct {
    const char* account;
    int64_t advance_ms;  // the clock moved on first
    bool waits;
  } cases[] = {
      {"7101", 0, true},      // a first refusal
      {"7102", 0, false},     // within 10 s of a wait that did not help
      {"7103", 9999, false},  // still within them
      {"7104", 1, true},      // 10 s on
  };
  std::vector<std::FILE*> holders;
  for (const auto& k : cases) {
    ASSERT_TRUE(WritePositionFile(k.account, "1"));
    holders.push_back(std::fopen(FileOf(k.account).string().c_str(), "rb"));
    ASSERT_NE(holders.back(), nullptr);
  }
  PluginLogs none;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.account);
    clock.AdvanceMillis(k.advance_ms);
    const TimedSave save = SaveTimed(none, k.account, "2");
    EXPECT_FALSE(save.saved);
    if (k.waits) {
      EXPECT_GE(save.millis, 450);
      EXPECT_GT(save.refused, 1u);
    } else {
      EXPECT_EQ(save.refused, 1u);
    }
  }
  for (std::FILE* holder : holders) std::fclose(holder);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.account);
    EXPECT_TRUE(WritePositionFile(k.account, "2"));
    EXPECT_EQ(testing::ReadFile(FileOf(k.account)), "2");
  }
  SetClockForTesting(nullptr);
}
#endif

}  // namespace
}  // namespace velmora
