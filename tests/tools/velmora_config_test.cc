// velmora-config's output and exit code on good and bad files, run in process.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/configuration.h"
#include "tests/support/test_env.h"
#include "tools/velmora-config/config_check.h"
#include "velmora_version.h"

namespace velmora::config_check {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Run takes its streams as arguments, so the report and the complaints are captured apart and each
// test can check which of the two a text went to. With no arguments Run reads velmora.ini by its
// relative name, so a test that needs that file writes it to its work folder first.
Outcome RunWith(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = Run(args, out, err);
  return {code, out.str(), err.str()};
}

// Built from the constants, so a changed default for these three needs no edit here. Defaults such
// as query=15 and heart=120 are written out in the cases and must be edited there.
const std::string kDefaultQueue = "logqmb=" + std::to_string(kDefaultLogQueueMib) + " (default)";
const std::string kDefaultRate = "qrate=" + std::to_string(kDefaultQueryRate) + " (default)";
const std::string kDefaultBurst = "qburst=" + std::to_string(kDefaultQueryBurst) + " (default)";

// Builds the block Run prints between its heading line and the warnings, giving each entry the
// two-space indent. The entries must stand in the order of kSettingKeys, because the test below
// compares the whole output as one string.
std::string Settings(const std::vector<std::string>& lines) {
  std::string text = "settings in force:\n";
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

// The cases also pin how settings depend on each other: status is in neither the clean nor the
// empty file, yet it defaults to 10 where log=1 applies and to 0 where the log is off. In the last
// case the byte-order mark costs the file its log=1 line, so status stays 0 as well.
TEST(VelmoraConfigTest, PrintsTheSettingsInForceAndEveryWarning) {
  static const struct {
    const char* name;
    std::string ini;
    int code;
    // A value counts as "(file)" even when it was corrected: log=yes gives log=0 (file) and
    // holewarn=999999 gives holewarn=86400 (file). A line that is not applied, such as "query =
    // 20", leaves the setting at its "(default)".
    std::string settings_and_warnings;
  } cases[] = {
      {"clean",
       "# every "
       "key\nquery=20\nheart=90\nlog=1\ntimedquery=1\nholdmb=64\nlogqmb=16\nqrate=300\nqburst=50\n",
       kClean,
       Settings({"query=20 (file)", "heart=90 (file)", "log=1 (file)", "timedquery=1 (file)",
                 "holdmb=64 (file)", "status=10 (default)", "holewarn=60 (default)",
                 "logdays=0 (default)", "logqmb=16 (file)", "qrate=300 (file)",
                 "qburst=50 (file)"}) +
           "warnings: none\n"},
      {"empty", "", kClean,
       Settings({"query=15 (default)", "heart=120 (default)", "log=0 (default)",
                 "timedquery=0 (default)",
                 "holdmb=" + std::to_string(kDefaultHoldMib) + " (default)", "status=0 (default)",
                 "holewarn=60 (default)", "logdays=0 (default)", kDefaultQueue, kDefaultRate,
                 kDefaultBurst}) +
           "warnings: none\n"},
      // Problems that leave logging off are told here only.
      {"log=yes", "log=yes\nstatus=5\n", kWarnings,
       Settings({"query=15 (default)", "heart=120 (default)", "log=0 (file)",
                 "timedquery=0 (default)",
                 "holdmb=" + std::to_string(kDefaultHoldMib) + " (default)", "status=5 (file)",
                 "holewarn=60 (default)", "logdays=0 (default)", kDefaultQueue, kDefaultRate,
                 kDefaultBurst}) +
           "warnings: 1\n"
           "  velmora.ini line 1: log=yes is not a whole number; it reads as 0, so log is 0\n"},
      {"three problems", "\xEF\xBB\xBFlog=1\nquery = 20\nholewarn=999999\n", kWarnings,
       Settings({"query=15 (default)", "heart=120 (default)", "log=0 (default)",
                 "timedquery=0 (default)",
                 "holdmb=" + std::to_string(kDefaultHoldMib) + " (default)", "status=0 (default)",
                 "holewarn=86400 (file)", "logdays=0 (default)", kDefaultQueue, kDefaultRate,
                 kDefaultBurst}) +
           "warnings: 3\n"
           "  velmora.ini starts with a byte-order mark; its line 1 is not applied\n"
           "  velmora.ini line 2: blanks around the key \"query \"; the line is not applied\n"
           "  velmora.ini line 3: holewarn=999999 is out of range; holewarn is clamped to 86400\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedWorkDir dir;
    testing::WriteFile("velmora.ini", c.ini);
    const Outcome o = RunWith({});
    EXPECT_EQ(o.code, c.code);
    // Equality over the whole output means that a new setting or a reworded warning has to be
    // added to every case it touches.
    EXPECT_EQ(o.out, std::string("velmora ") + kVersion + ", settings file velmora.ini\n" +
                         c.settings_and_warnings);
    EXPECT_EQ(o.err, "");
  }
}

TEST(VelmoraConfigTest, ReadsTheFileNamedOnTheCommandLine) {
  testing::ScopedWorkDir dir;
  testing::WriteFile("velmora.ini", "heart=90\n");
  testing::WriteFile("other.ini", "heart=30\n");
  const Outcome o = RunWith({"other.ini"});
  EXPECT_EQ(o.code, kWarnings);
  EXPECT_NE(o.out.find("  heart=60 (file)\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  other.ini line 1: heart=30 is out of range; heart is clamped to 60\n"),
            std::string::npos)
      << o.out;
}

TEST(VelmoraConfigTest, ControlBytesOfTheFileAndItsNameAreShownEscaped) {
  static const struct {
    const char* name;
    std::string ini;
    // The warning as printed, without its indent. A doubled backslash here is one backslash in the
    // output, so the byte 0x01 must appear as the four characters \x01. In the GBK case the trail
    // byte 0x5c is itself a backslash and must come through undoubled.
    std::string warning;
  } cases[] = {
      {"in a key", "quer\x01y=5\n",
       "velmora.ini line 1: unknown key \"quer\\x01y\"; the line is ignored"},
      {"a CR in a value", "heart=90\r\r\n",
       "velmora.ini line 1: heart=90\\r is not a whole number; it reads as 90, so heart is 90"},
      {"a tab after a key", "log\t=1\n",
       "velmora.ini line 1: blanks around the key \"log\\t\"; the line is not applied"},
      {"a line of a terminal's escape", "\x1b[2J\n",
       "velmora.ini line 1: no \"=\" in \"\\x1b[2J\"; the line is ignored"},
      {"GBK passes", "\xd5\xc5\x95\x5c=1\n",
       "velmora.ini line 1: unknown key \"\xd5\xc5\x95\x5c\"; the line is ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedWorkDir dir;
    testing::WriteFile("velmora.ini", c.ini);
    const Outcome o = RunWith({});
    EXPECT_EQ(o.code, kWarnings);
    // Matching from the count to the line's end shows that the file gave this one warning and
    // nothing more. For "heart=90\r\r\n" the last CR goes with the line end and the other stays in
    // the value, which is why just one \r is shown.
    EXPECT_NE(o.out.find("warnings: 1\n  " + c.warning + "\n"), std::string::npos) << o.out;
  }
#if !defined(_WIN32)  // a CR cannot be in a Windows file name
  // No file is written here, so the name leads to the "does not exist" path, which prints the name
  // twice: in the report's first line and in the complaint. Both must escape it.
  testing::ScopedWorkDir dir;
  const Outcome o = RunWith({"a\rb.ini"});
  EXPECT_EQ(o.code, kUnreadable);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // settings after it unchecked.
  EXPECT_EQ(o.out.rfind(std::string("velmora ") + kVersion + ", settings file a\\rb.ini\n", 0), 0u)
      << o.out;
  EXPECT_EQ(o.err,
            "velmora-config: a\\rb.ini does not exist; the plug-in starts with the defaults\n");
#endif
}

// Both runs exit with 2, but they differ in the report: a missing file counts as no problem and
// prints "warnings: none", while a folder of that name is one problem. Run picks the wording of
// its complaint by that difference.
TEST(VelmoraConfigTest, AFileThatCannotBeReadGivesTwo) {
  testing::ScopedWorkDir dir;
  fs::create_directory("folder.ini");
  const Outcome missing = RunWith({"none.ini"});
  EXPECT_EQ(missing.code, kUnreadable);
  EXPECT_NE(missing.out.find("warnings: none\n"), std::string::npos) << missing.out;
  EXPECT_EQ(missing.err,
            "velmora-config: none.ini does not exist; the plug-in starts with the defaults\n");
  const Outcome folder = RunWith({"folder.ini"});
  EXPECT_EQ(folder.code, kUnreadable);
  EXPECT_NE(folder.out.find("warnings: 1\n  folder.ini is not a regular file that can be read; "
                            "the defaults are in force\n"),
            std::string::npos)
      << folder.out;
  EXPECT_EQ(folder.err,
            "velmora-config: folder.ini cannot be read as a regular file; the plug-in starts with "
            "the defaults\n");
}

TEST(VelmoraConfigTest, TheCommandLine) {
  testing::ScopedWorkDir dir;
  const Outcome version = RunWith({"--version"});
  EXPECT_EQ(version.code, kClean);
  EXPECT_EQ(version.out, std::string("velmora-config ") + kVersion + "\n");
  for (const char* help : {"-h", "--help"}) {
    const Outcome o = RunWith({help});
    EXPECT_EQ(o.code, kClean) << help;
    EXPECT_EQ(o.out.rfind("usage: velmora-config [FILE]\n", 0), 0u) << help;
    EXPECT_NE(o.out.find("  2  the file cannot be read at all"), std::string::npos) << help;
  }
  // The vectors are spelled out because a loop over nested bare braces has no type to deduce. In
  // the second one a.ini is accepted as the path and b.ini is the argument refused.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--frobnicate"}, std::vector<std::string>{"a.ini", "b.ini"}}) {
    const Outcome o = RunWith(bad);
    EXPECT_EQ(o.code, kUnreadable) << bad[0];
    // Arguments are checked before anything is read or printed, so a refused command line leaves
    // the report stream empty.
    EXPECT_EQ(o.out, "") << bad[0];
    EXPECT_EQ(o.err.rfind("velmora-config: unexpected argument", 0), 0u) << o.err;
  }
}

}  // namespace
}  // namespace velmora::config_check
