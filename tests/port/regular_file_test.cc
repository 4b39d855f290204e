#include "port/regular_file.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "port/append_file.h"
#include "port/os_error.h"
#include "tests/support/test_env.h"
#if !defined(_WIN32)
#include "tests/support/bounded_call.h"
#include "tests/support/planted_names.h"
#endif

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

// What CreateRegularFile makes of a name: the file written through it, or
// "(none) <error name>".
std::string Create(const char* name, const char* bytes) {
  std::FILE* file = CreateRegularFile(name);
  if (file == nullptr) return std::string("(none) ") + LastOsError().name;
  const size_t size = std::strlen(bytes);
  const bool written = std::fwrite(bytes, 1, size, file) == size;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return "(not written)";
  return testing::ReadFile(name);
}

#if !defined(_WIN32)
class PlantedNamesTest : public ::testing::Test {
 protected:
  bool PlantOrFail(const char* kind, const std::string& name) {
    if (planted_.Plant(kind, name)) return true;
    ADD_FAILURE() << "cannot plant " << kind << " at " << name << ": " << std::strerror(errno);
    return false;
  }

  testing::ScopedWorkDir dir_;
  testing::PlantedNames planted_;
};

// A temporary's name is the plug-in's own: whatever is found there is
// removed, never opened, followed or waited on.
TEST_F(PlantedNamesTest, CreateRegularFileReplacesWhateverHasTheName) {
  static const struct {
    const char* planted;
    const char* made;  // what the name holds after writing "new"
  } cases[] = {
      {"nothing", "new"},  {"file", "new"},   {"fifo", "new"},   {"link", "new"},
      {"dangling", "new"}, {"device", "new"}, {"socket", "new"}, {"folder", "(none) EISDIR"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.planted);
    const std::string name = std::string("at-") + k.planted;
    if (!PlantOrFail(k.planted, name)) continue;
    std::string made;
    testing::BoundedCall bounded({name});
    EXPECT_TRUE(bounded.Within([&] { made = Create(name.c_str(), "new"); })) << "waited";
    EXPECT_EQ(made, k.made);
    if (std::strcmp(k.made, "new") == 0) {
      EXPECT_EQ(testing::PlantedNames::KindOf(name), "file");
    }
    EXPECT_TRUE(testing::PlantedNames::NothingWrittenThroughALink());
  }
  EXPECT_EQ(CreateRegularFile(nullptr), nullptr);
}

// A log's name may hold the operator's own files: what is no regular file is
// refused and left as it is.
TEST_F(PlantedNamesTest, AppendFileOpensOnlyARegularFileAndFollowsNoLink) {
  static const struct {
    const char* planted;
    const char* error;  // "" when it opens
    const char* kind_after;
  } cases[] = {
      {"nothing", "", "file"},      {"file", "", "file"},           {"fifo", "ENXIO", "other"},
      {"link", "ELOOP", "link"},    {"dangling", "ELOOP", "link"},  {"device", "ENXIO", "other"},
      {"socket", "ENXIO", "other"}, {"folder", "EISDIR", "folder"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.planted);
    const std::string name = std::string("at-") + k.planted;
    if (!PlantOrFail(k.planted, name)) continue;
    AppendFile file;
    bool opened = false;
    int error = 0;
    testing::BoundedCall bounded({name});
    EXPECT_TRUE(bounded.Within([&] { opened = file.Open(name.c_str(), &error); })) << "waited";
    EXPECT_EQ(opened ? "" : OsErrorName(error), std::string(k.error));
    if (opened) {
      EXPECT_TRUE(file.Write("line\r\n", 6, &error));
    }
    file.Close();
    EXPECT_EQ(testing::PlantedNames::KindOf(name), k.kind_after);
    EXPECT_TRUE(testing::PlantedNames::NothingWrittenThroughALink());
  }
}

// A FIFO that has a reader opens at once: the check is on the open handle.
TEST_F(PlantedNamesTest, AFifoWithAReaderIsRefusedToo) {
  ASSERT_TRUE(planted_.Plant("fifo", "log"));
  const int reader = ::open("log", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  AppendFile file;
  int error = 0;
  EXPECT_FALSE(file.Open("log", &error));
  EXPECT_STREQ(OsErrorName(error), "ENXIO");
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into it";
  (void)::close(reader);
}
#endif

#if defined(_WIN32)
// Devices open at once under any folder; none is taken for a file.
TEST(PlantedNamesTest, ADeviceNameIsNoFileToWrite) {
  testing::ScopedWorkDir dir;
  static const struct {
    const char* name;
    const char* error;  // null: any (wine refuses CON's open itself)
  } cases[] = {
      {"NUL", "ERROR_BAD_FILE_TYPE"},
      {"CON", nullptr},
      {"folder\\NUL", "ERROR_BAD_FILE_TYPE"},
  };
  std::filesystem::create_directory("folder");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    AppendFile file;
    int error = 0;
    EXPECT_FALSE(file.Open(k.name, &error));
    if (k.error != nullptr) {
      EXPECT_STREQ(OsErrorName(error), k.error);
    }
    EXPECT_EQ(CreateRegularFile(k.name), nullptr);
  }
  EXPECT_EQ(Create("plain", "new"), "new");
}

// A symbolic link at a log's name is refused, one at a temporary's replaced;
// neither is written through. Wine makes no links (its call says it did): the
// test then says it did not run.
TEST(PlantedNamesTest, ALinkIsNeverWrittenThrough) {
  testing::ScopedWorkDir dir;
  testing::WriteFile("victim", "precious");
  for (const char* name : {"log-link", "temp-link"}) {
    (void)::CreateSymbolicLinkA(name, "victim", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = ::GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      GTEST_SKIP() << "this system made no symbolic link";
    }
  }
  AppendFile file;
  int error = 0;
  EXPECT_FALSE(file.Open("log-link", &error));
  EXPECT_STREQ(OsErrorName(error), "ERROR_BAD_FILE_TYPE");
  EXPECT_EQ(Create("temp-link", "new"), "new");
  EXPECT_EQ((::GetFileAttributesA("temp-link") & FILE_ATTRIBUTE_REPARSE_POINT), 0u);
  EXPECT_EQ(testing::ReadFile("victim"), "precious");
}
#endif

}  // namespace
}  // namespace velmora
