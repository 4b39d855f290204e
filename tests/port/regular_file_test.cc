#include "port/regular_file.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/test_env.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// What a reader gets through the file, or "(none)" when it was not opened.
std::string Read(const char* name) {
  std::FILE* file = OpenRegularFileForReading(name);
  if (file == nullptr) return "(none)";
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  (void)std::fclose(file);
  return text;
}

TEST(OpenRegularFileTest, OpensARegularFileAndNothingElse) {
  testing::ScopedWorkDir dir;
  testing::WriteFile("file", "a=1\r\nb=2\n");
  fs::create_directory("folder");
  static const struct {
    const char* name;
    const char* read;
  } cases[] = {
    {"file", "a=1\r\nb=2\n"},  // binary: the CR stays
    {"missing", "(none)"},
    {"folder", "(none)"},
    {"NUL", "(none)"},  // a device on Windows, a missing name elsewhere
#if !defined(_WIN32)
    {"/dev/null", "(none)"},
    {"fifo", "(none)"},  // opened, it would wait for a writer
    {"link-to-file", "a=1\r\nb=2\n"},
    {"link-to-fifo", "(none)"},
    {"link-to-folder", "(none)"},
#endif
  };
#if !defined(_WIN32)
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  fs::create_symlink("file", "link-to-file");
  fs::create_symlink("fifo", "link-to-fifo");
  fs::create_symlink("folder", "link-to-folder");
#endif
  for (const auto& k : cases) EXPECT_EQ(Read(k.name), k.read) << k.name;
  EXPECT_EQ(OpenRegularFileForReading(nullptr), nullptr);
}

}  // namespace
}  // namespace velmora
