/*
 * Checks how log lines are built from patterns and how they reach the log file. The plain tests
 * call the formatter or walk the line table directly and need no folder, clock or open log. The
 * WriteLineTest cases open logs in a scratch directory under a manual clock, write through the
 * line functions and then poll the file, since the bytes may land later than the call. Expected
 * lines include the time stamp, so they hold only while the manual clock is installed.
 */
#include "log/log_lines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "log/plugin_logs.h"
#include "port/clock.h"
#include "tests/support/test_env.h"

namespace velmora {
namespace {

TEST(LogLinesTest, FormatFillsPlaceholdersByName) {
  // The last row splits its literal because a hex escape takes every hex digit that follows:
  // \xd0A1 in one piece would be read as a single escape.
  static const struct {
    const char* name;
    const char* pattern;
    std::string expected;
  } cases[] = {
      {"no placeholder", "plain text", "plain text"},
      {"text and number", "fund_account:[{account}] error_no:[{no}]",
       "fund_account:[A1] error_no:[-7]"},
      {"order of the arguments does not matter", "{no}/{account}", "-7/A1"},
      {"a placeholder used twice", "{account}{account}", "A1A1"},
      {"no argument of that name: empty", "[{missing}]", "[]"},
      {"an unclosed brace stays", "a{b", "a{b"},
      {"GBK bytes pass", "\xd6\xd0{account}",
       "\xd6\xd0"
       "A1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatLine(c.pattern, {{"account", "A1"}, {"no", int64_t{-7}}}), c.expected);
  }
}

TEST(LogLinesTest, TextArgumentsAreEscapedUnlessVerbatim) {
  static const std::string kString = "a\x01z";  // outlives the argument that views it
  // Escaping turns each control byte into visible characters, so CR LF becomes the four characters
  // \r\n. The GBK row ends in byte 0x5c, a backslash on its own; as the second half of a two-byte
  // character it must come through unchanged.
  static const struct {
    const char* name;
    LineArg arg;
    std::string expected;
  } cases[] = {
      {"CR LF", {"t", "16\r\n00"}, "[16\\r\\n00]"},
      {"given as a string", {"t", kString}, "[a\\x01z]"},
      {"given as a view", {"t", std::string_view("a\x7f", 2)}, "[a\\x7f]"},
      {"GBK passes", {"t", "\xd5\xc5\x95\x5c"}, "[\xd5\xc5\x95\x5c]"},
      {"verbatim",
       LineArg::Verbatim("t",
                         "a\x01"
                         "b\r"),
       "[a\x01"
       "b\r]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatLine("[{t}]", {c.arg}), c.expected);
  }
}

TEST(LogLinesTest, FormatCutsAt1023Bytes) {
  const std::string long_text(2000, 'x');
  // The limit counts the finished line, fixed text included: 2 + 2000 bytes are cut to 1023. In
  // the next check 1022 + 4 bytes leave room for just the t of "tail".
  EXPECT_EQ(FormatLine("ab{t}", {{"t", long_text}}).size(), 1023u);
  EXPECT_EQ(FormatLine("{t}tail", {{"t", std::string(1022, 'y')}}), std::string(1022, 'y') + "t");
}

TEST(LogLinesTest, CatalogueIsWellFormed) {
  size_t count = 0;
  const LineEntry* lines = AllLines(&count);
  // Stops here on an empty table, as the loop below would then pass without checking anything.
  ASSERT_GT(count, 0u);
  std::set<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    const LineEntry& line = lines[i];
    SCOPED_TRACE(line.name);
    // An entry's id must equal its position, so an entry added out of step with its id fails here,
    // as do those it shifts.
    EXPECT_EQ(static_cast<size_t>(line.id), i);
    EXPECT_EQ(&EntryOf(line.id), &line);
    EXPECT_TRUE(names.insert(line.name).second) << "name used twice";
    EXPECT_GE(line.category, log_category::kPlain);
    EXPECT_LE(line.category, log_category::kQuery);
    // Every Error line says who, what and what next; no other line has a cause.
    EXPECT_EQ(line.cause != nullptr, line.category == log_category::kError);
  }
}

class WriteLineTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClockForTesting(&clock_); }
  void TearDown() override {
    // Closed while the manual clock is still installed; the clock is taken out before the fixture
    // that owns it is destroyed.
    logs_.Close();
    SetClockForTesting(nullptr);
  }

  testing::ScopedWorkDir dir_;
  ManualClock clock_;
  PluginLogs logs_;
};

TEST_F(WriteLineTest, WritesTheLineToItsLog) {
  logs_.Open(true, 20261222);
  WriteLine(logs_, LineId::kTimedQueryOn, {{"seconds", int32_t{20}}});
  // 定时查询开启，查询时间为:20
  const std::string expected =
      "[20261222 09:05:03.007][  Query] "
      "\xb6\xa8\xca\xb1\xb2\xe9\xd1\xaf\xbf\xaa\xc6\xf4\xa3\xac\xb2\xe9\xd1\xaf\xca\xb1\xbc\xe4"
      "\xce\xaa:20\r\n";
  const std::string path = LogFileName(20261222, "recvlog");
  std::string bytes;
  // Waits for enough bytes, not for the right ones, so wrong content shows up as a readable
  // difference below and not as a time-out.
  EXPECT_TRUE(testing::WaitUntil([&] {
    bytes = testing::ReadFile(path);
    return bytes.size() >= expected.size();
  }));
  EXPECT_EQ(bytes, expected);
}

TEST_F(WriteLineTest, AShortLineIsCutAt255BytesButNotItsCause) {
  logs_.Open(true, 20261222);
  const std::string account(300, 'a');
  WriteShortLine(logs_, LineId::kRequestSubscribe, {{"branch_no", 8}, {"fund_account", account}});
  WriteShortLine(logs_, LineId::kRequestNoPassword, {{"fund_account", account}});
  const std::string path = LogFileName(20261222, "recvlog");
  std::vector<std::string> texts;
  ASSERT_TRUE(testing::WaitUntil([&] {
    texts.clear();
    const std::string bytes = testing::ReadFile(path);
    for (size_t start = 0, end; (end = bytes.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
      const std::string line = bytes.substr(start, end - start);
      // The stamp's bracket is followed directly by "[", so the first "] " is the end of the
      // category and the text starts right after it.
      texts.push_back(line.substr(line.find("] ") + 2));
    }
    // Two calls give three lines, because the second one also writes a cause.
    return texts.size() == 3;
  }));
  EXPECT_EQ(texts[0], ("RECV SUBINFO:branch_no:[8],fund_account:[" + account).substr(0, 255));
  EXPECT_EQ(texts[1], account.substr(0, 255));
  // rfind from position 0 is a starts-with test. The cause keeps all 300 bytes of the account,
  // while the line above it stops at 255.
  EXPECT_EQ(texts[2].rfind(std::string(kCausePrefix) + "fund_account:[" + account + "]", 0), 0u);
}

// An account that carries a line end and a stamp of its own adds no line
// that looks real; a report text keeps its separators.
TEST_F(WriteLineTest, QuotedTextsCannotStartALineButReportTextsPassAsTheyAre) {
  logs_.Open(true, 20261222);
  const std::string forged = "1600\r\n[20261222 09:05:03.007][  Sub] x\x01";
  WriteShortLine(logs_, LineId::kRequestSubscribe, {{"branch_no", 8}, {"fund_account", forged}});
  WriteShortLine(logs_, LineId::kRequestNoPassword, {{"fund_account", forged}});
  const std::string report =
      "f1\x01"
      "1600\r\x01";
  WriteLine(logs_, LineId::kDeliveryReceived, {LineArg::Verbatim("report", report)});
  const std::string escaped = "1600\\r\\n[20261222 09:05:03.007][  Sub] x\\x01";
  const std::string stamp = "[20261222 09:05:03.007]";
  // substr(14) drops the 14 bytes of "{fund_account}" from the front of the pattern, leaving the
  // fixed text. The expected bytes stop after the account in the cause, so just the start of the
  // file is compared.
  const std::string expected = stamp + "[  Sub] RECV SUBINFO:branch_no:[8],fund_account:[" +
                               escaped + "]\r\n" + stamp + "[  Error] " + escaped +
                               std::string(EntryOf(LineId::kRequestNoPassword).text).substr(14) +
                               "\r\n" + stamp + "[Warning]   cause: fund_account:[" + escaped + "]";
  const std::string path = LogFileName(20261222, "recvlog");
  std::string bytes;
  ASSERT_TRUE(testing::WaitUntil([&] {
    bytes = testing::ReadFile(path);
    return bytes.find(stamp + "[  Event] ") != std::string::npos;
  }));
  EXPECT_EQ(bytes.substr(0, expected.size()), expected);
  EXPECT_NE(bytes.find(stamp + "[  Event] " + report + "\r\n"), std::string::npos);
}

TEST_F(WriteLineTest, LoggingOffWritesNothing) {
  logs_.Open(false, 20261222);
  WriteLine(logs_, LineId::kTimedQueryOn, {{"seconds", int32_t{20}}});
  EXPECT_FALSE(std::filesystem::exists("Log"));
}

}  // namespace
}  // namespace velmora
