#include "log/make_folders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(MakeFoldersTest, CreatesTheFolderBeforeEachSeparatorAndTheWholePath) {
  static const struct {
    const char* path;
    std::vector<const char*> folders;
  } cases[] = {
      {"./flow", {"flow"}},
      {"Log", {"Log"}},
      {"a/b/c", {"a", "a/b", "a/b/c"}},
      // A backslash cuts like a slash; on Windows it also nests.
      {"d\\e\\f", {"d", "d\\e", "d\\e\\f"}},
      {"g/h\\i", {"g", "g/h", "g/h\\i"}},
      {"j/k/", {"j", "j/k"}},
      {"l//m", {"l", "l/m"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testing::ScopedWorkDir dir;
    MakeFolders(c.path);
    for (const char* folder : c.folders) EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
}

TEST(MakeFoldersTest, AbsolutePathIsMadeBelowItsExistingRoot) {
  testing::ScopedWorkDir dir;
  const fs::path deep = dir.path() / "abs" / "deep";
  MakeFolders(deep.string().c_str());
  EXPECT_TRUE(fs::is_directory(deep));
}

TEST(MakeFoldersTest, FailuresAreIgnored) {
  testing::ScopedWorkDir dir;
  MakeFolders(nullptr);
  MakeFolders("");
  EXPECT_TRUE(fs::is_empty(dir.path()));

  MakeFolders("again/inner");
  MakeFolders("again/inner");  // everything exists already
  EXPECT_TRUE(fs::is_directory("again/inner"));

  testing::WriteFile("file", "x");
  MakeFolders("file/sub/deeper");  // a file stands in the way
  EXPECT_TRUE(fs::is_regular_file("file"));
  EXPECT_EQ(testing::ReadFile("file"), "x");
  EXPECT_FALSE(fs::exists("file/sub"));
}

// Folder names are narrow texts in the encoding std::fopen takes: GBK bytes on
// the hosts we serve. The folders made must be the ones fopen then finds.
TEST(MakeFoldersTest, NamesBeyondAsciiAreTheOnesFopenFinds) {
  testing::ScopedWorkDir dir;
  MakeFolders("\xb6\xa9\xd4\xc4/\xc8\xd5\xd6\xbe");
  std::FILE* file = std::fopen("\xb6\xa9\xd4\xc4/\xc8\xd5\xd6\xbe/x.log", "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::fclose(file), 0);
}

}  // namespace
}  // namespace velmora
