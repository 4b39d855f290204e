// A position file that cannot be written, seen in the receive log: one Error
// line and its cause for the whole failure episode, however many saves fail,
// and one recovery line at the next save that succeeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dispatch/position_file.h"
#include "log/log_lines.h"
#include "port/os_error.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

class PositionFileLogTest : public PluginTest {
 protected:
  // Pushes the report at `sequence` and waits until its save is done.
  void Deliver(SimContext& c, const std::string& account, uint32_t sequence) {
    ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText(account, Position(sequence)))));
    if (marker_ == nullptr) marker_ = &AddContext();
    ASSERT_TRUE(DrainDispatcher(*marker_));
  }

  // With logging on, a context whose client subscribed `account` at `sequence`.
  SimContext& Subscribed(const std::string& account, uint32_t sequence) {
    WriteIni("log=1\nheart=100000\n");
    SimContext& c = AddContext();
    EXPECT_TRUE(DoSend(c, SubscribeRequest(account, 23, Position(sequence))));
    EXPECT_TRUE(WaitUntil([&] { return RequestsFor(c, kSubscribeFn).size() == 1; }));
    return c;
  }
  static std::string PathOf(const std::string& account) {
    return "./flow/" + account + "_position.con";
  }

  SimContext* marker_ = nullptr;

  static std::vector<std::string> LinesStartingWith(const std::string& label,
                                                    const std::string& start) {
    std::vector<std::string> out;
    for (const std::string& text : LoggedTexts("recvlog", label)) {
      if (text.rfind(start, 0) == 0) out.push_back(text);
    }
    return out;
  }
};

TEST_F(PositionFileLogTest, OneErrorPerFailureEpisodeAndOneRecoveryLine) {
  const std::string account = "6101";
  const std::string path = PathOf(account);
  SimContext& c = Subscribed(account, 41);
  Deliver(c, account, 42);
  ASSERT_EQ(ReadFile(path), Position(42));

  // A folder in the file's place: no save can replace it, whatever rights
  // the test runs with.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path + "/held");
  for (uint32_t s = 43; s <= 45; ++s) Deliver(c, account, s);
  EXPECT_EQ(StateOf(c, account).position_str, Position(45)) << "delivery goes on";

  std::filesystem::remove_all(path);
  Deliver(c, account, 46);
  EXPECT_EQ(ReadFile(path), Position(46));

  const std::string failed = "position file [" + path + "] cannot be written: ";
  const std::string recovered = "position file [" + path + "] written again after 3 failed saves";
  ASSERT_TRUE(WaitUntil([&] { return CountLogLines("recvlog", "  Event", recovered) == 1; }));
  const std::vector<std::string> errors = LinesStartingWith("  Error", "position file [");
  ASSERT_EQ(errors.size(), 1u);
  const std::vector<std::string> causes = LinesStartingWith("Warning", kCausePrefix);
  ASSERT_EQ(causes.size(), 1u);
  EXPECT_EQ(LinesStartingWith("  Event", "position file [").size(), 1u);

  // "<call> failed with error <number> <name>": the OS error by its fixed
  // name, never the system's text.
  ASSERT_EQ(errors[0].rfind(failed, 0), 0u) << errors[0];
  const std::string rest = errors[0].substr(failed.size());
  const size_t with = rest.find(" failed with error ");
  ASSERT_NE(with, std::string::npos) << rest;
  const std::string function = rest.substr(0, with);
  const std::string number_and_name = rest.substr(with + 19);
  const size_t space = number_and_name.find(' ');
  ASSERT_NE(space, std::string::npos) << rest;
  const int number = std::stoi(number_and_name.substr(0, space));
  EXPECT_NE(number, 0);
  EXPECT_EQ(number_and_name.substr(space + 1), OsErrorName(number));
  EXPECT_STRNE(OsErrorName(number), "unknown");
  EXPECT_EQ(function, "RenameReplacing");
  EXPECT_EQ(causes[0].rfind(std::string(kCausePrefix) + "fund_account:[" + account +
                                "] function:[RenameReplacing] error_no:[" + std::to_string(number) +
                                "]: ",
                            0),
            0u)
      << causes[0];

  // The Error line and its cause are next to each other.
  const std::vector<std::string> lines = LogLines("recvlog");
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].find("][  Error] " + failed) == std::string::npos) continue;
    EXPECT_NE(lines[i + 1].find(std::string("][Warning] ") + kCausePrefix), std::string::npos);
  }
}

#if !defined(_WIN32)
// A batch whose folder flush fails logs each of its files as a failed save,
// one Error line each with the call that failed, and one recovery line each
// once written again.
TEST_F(PositionFileLogTest, AFailedFolderFlushLogsEachFileOfTheBatch) {
  static const char* const accounts[] = {"6111", "6112"};
  Subscribed("6110", 1);  // logging on
  {
    PositionFileBatch batch(manager().logs());
    for (const char* account : accounts) ASSERT_TRUE(batch.Add(account, Position(7).c_str()));
    // A file in the folder's place: the folder cannot be opened to flush it.
    std::filesystem::rename("flow", "flow.away");
    WriteFile("flow", "");
    batch.Finish();
    std::filesystem::remove("flow");
    std::filesystem::rename("flow.away", "flow");
  }
  for (const char* account : accounts) {
    SCOPED_TRACE(account);
    const std::string failed = "position file [" + PathOf(account) + "] cannot be written: ";
    std::vector<std::string> errors;
    EXPECT_TRUE(WaitUntil([&] {
      errors = LinesStartingWith("  Error", failed);
      return !errors.empty();
    }));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(" FlushFolderToDisk failed with error "), std::string::npos)
        << errors[0];
  }
  EXPECT_TRUE(WaitUntil([] { return LinesStartingWith("Warning", kCausePrefix).size() == 2; }))
      << "a cause line for each";
  RetryFailedPositionFiles(manager().logs());
  for (const char* account : accounts) {
    const std::string recovered =
        "position file [" + PathOf(account) + "] written again after 1 failed saves";
    EXPECT_TRUE(WaitUntil([&] { return CountLogLines("recvlog", "  Event", recovered) == 1; }))
        << account;
    EXPECT_EQ(ReadFile(PathOf(account)), Position(7));
  }
}
#endif

// A disk that stays refused for months counts its failed saves past 32 bits.
TEST_F(PositionFileLogTest, TheRecoveryLineCountsFailedSavesBeyondThirtyTwoBits) {
  const std::string account = "6102";
  const std::string path = PathOf(account);
  SimContext& c = Subscribed(account, 10);
  static const struct {
    uint64_t counted;  // failed saves before the last one
    const char* shown;
  } cases[] = {
      {2147483647u, "2147483648"},
      {4294967295u, "4294967296"},
  };
  uint32_t sequence = 10;
  for (const auto& k : cases) {
    std::filesystem::remove(path);
    std::filesystem::create_directories(path + "/held");
    Deliver(c, account, ++sequence);
    SetFailedSavesForTesting(account.c_str(), k.counted);
    Deliver(c, account, ++sequence);
    std::filesystem::remove_all(path);
    Deliver(c, account, ++sequence);
    const std::string recovered =
        "position file [" + path + "] written again after " + k.shown + " failed saves";
    EXPECT_TRUE(WaitUntil([&] { return CountLogLines("recvlog", "  Event", recovered) == 1; }))
        << k.counted << " counted";
  }
  EXPECT_EQ(LinesStartingWith("  Error", "position file [").size(), 2u)
      << "one Error line per episode, however far its count goes";
}

// The last position delivered reaches the file although the account gets no
// later report: the heartbeat tries a failed save again every 3 s.
TEST_F(PositionFileLogTest, AFailedSaveIsTriedAgainWithoutAnotherDelivery) {
  WriteIni("log=1\nheart=100000\nstatus=0\n");
  SimContext& c = AddContext();
  const std::string account = "6103";
  const std::string path = PathOf(account);
  ASSERT_TRUE(DoSend(c, SubscribeRequest(account, 23, Position(41))));
  ASSERT_TRUE(WaitUntil([&] { return RequestsFor(c, kSubscribeFn).size() == 1; }));
  std::filesystem::create_directories(path + "/held");
  Deliver(c, account, 42);
  // The heartbeat is the one thread that waits on the clock; it retries
  // after every third of its 1 s waits.
  const auto next_pass = [&] {
    for (int tick = 0; tick < 3; ++tick) {
      ASSERT_TRUE(WaitUntil([&] { return clock_.SettledWaiters() == 1; }));
      clock_.AdvanceMillis(1000);
    }
    ASSERT_TRUE(WaitUntil([&] { return clock_.SettledWaiters() == 1; }));
  };
  next_pass();  // still refused
  EXPECT_TRUE(std::filesystem::is_directory(path));
  std::filesystem::remove_all(path);
  next_pass();
  EXPECT_EQ(ReadFile(path), Position(42));
  const std::string recovered = "position file [" + path + "] written again after 2 failed saves";
  EXPECT_TRUE(WaitUntil([&] { return CountLogLines("recvlog", "  Event", recovered) == 1; }));
  EXPECT_EQ(LinesStartingWith("  Error", "position file [").size(), 1u);
}

}  // namespace
}  // namespace velmora::testing
