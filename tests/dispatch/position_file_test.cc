#include "dispatch/position_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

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

}  // namespace
}  // namespace velmora
