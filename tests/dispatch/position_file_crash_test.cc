// Needs POSIX fork and signals: a save must be cut at a random instruction by
// a real process death, which no thread of this process can stand in for.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "dispatch/position_file.h"
#include "tests/support/test_env.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(PositionFileCrashTest, KilledSaveLeavesOneWholePosition) {
  testing::ScopedWorkDir dir;
  fs::create_directory("flow");
  ResetPositionFileCache();
  const std::string file = "flow/K_position.con";
  const std::string long_position = "20150923" + std::string(90, '7') + "1";
  const std::string short_position = "0";
  ASSERT_TRUE(WritePositionFile("K", short_position.c_str()));

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> kill_after_us(0, 3000);
  const auto whole = [&](const std::string& bytes) {
    return bytes == long_position || bytes == short_position;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string before = testing::ReadFile(file);
    ASSERT_TRUE(whole(before)) << "[" << before << "]";
    const bool long_first = before == short_position;

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // The child saves, alternating, until it is killed; the bound only
      // ends an orphan whose parent died.
      for (int i = 0; i < 1000000; ++i) {
        const bool use_long = (i % 2 == 0) == long_first;
        WritePositionFile("K", use_long ? long_position.c_str() : short_position.c_str());
      }
      ::_exit(0);
    }

    // Once the child has finished one save, the kill lands somewhere in the
    // next ones; the sleep only picks that moment.
    bool every_read_whole = true;
    const bool saved = testing::PollUntil([&] {
      const std::string now = testing::ReadFile(file);
      every_read_whole = every_read_whole && whole(now);
      return now != before;
    });
    std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(every_read_whole);
    const std::string after = testing::ReadFile(file);
    ASSERT_TRUE(whole(after)) << "[" << after << "] after a kill";
  }

  // A fresh save in this process, whose cache knows nothing of the child's,
  // replaces whatever temporary the last kill left.
  ASSERT_TRUE(WritePositionFile("K", long_position.c_str()));
  EXPECT_EQ(testing::ReadFile(file), long_position);
  EXPECT_FALSE(fs::exists("flow/K_position.tmp"));
}

}  // namespace
}  // namespace velmora

#endif  // !defined(_WIN32)
