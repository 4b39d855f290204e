#include "port/file_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/test_env.h"

namespace velmora {
namespace {

// On Windows a reader that has the target open refuses the replace until it
// closes; readers of the position files hold them for a moment only.
TEST(RenameReplacingTest, WaitsOutAReaderThatHoldsTheTargetBriefly) {
  testing::ScopedWorkDir dir;
  testing::WriteFile("target", "old");
  testing::WriteFile("temp", "new");
  std::FILE* reader = std::fopen("target", "rb");
  ASSERT_NE(reader, nullptr);
  std::thread closer([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)std::fclose(reader);
  });
  const bool replaced = RenameReplacing("temp", "target", std::chrono::milliseconds(5000));
  closer.join();
  EXPECT_TRUE(replaced);
  EXPECT_EQ(testing::ReadFile("target"), "new");
  EXPECT_FALSE(std::filesystem::exists("temp"));
}

TEST(RenameReplacingTest, AFolderInTheTargetsPlaceFailsAndKeepsBoth) {
  testing::ScopedWorkDir dir;
  std::filesystem::create_directory("target");
  testing::WriteFile("temp", "new");
  EXPECT_FALSE(RenameReplacing("temp", "target"));
  EXPECT_TRUE(std::filesystem::is_directory("target"));
  EXPECT_EQ(testing::ReadFile("temp"), "new");
}

TEST(FlushFolderToDiskTest, FlushesAFolderAndFailsForOneThatIsNot) {
  testing::ScopedWorkDir dir;
  std::filesystem::create_directory("folder");
  testing::WriteFile("file", "x");
  EXPECT_TRUE(FlushFolderToDisk("folder"));
  EXPECT_TRUE(FlushFolderToDisk("./folder/"));
  EXPECT_FALSE(FlushFolderToDisk(nullptr));
#if !defined(_WIN32)
  // On Windows nothing is opened, so nothing can fail.
  EXPECT_FALSE(FlushFolderToDisk("missing"));
  EXPECT_FALSE(FlushFolderToDisk("file"));
#endif
}

}  // namespace
}  // namespace velmora
