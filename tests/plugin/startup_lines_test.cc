// The lines of a start, of Load and UnLoad and of the stop, as the plug-in
// writes them to ./Log's receive log.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/plugin_fixture.h"
#include "velmora_version.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Runs whole starts and stops with a given velmora.ini and compares the lines that the plug-in
// leaves in the receive log. A test writes the file, loads and unloads contexts, and reads the
// events and warnings back. The order matters: the settings are read at the start, and the log is
// complete only after the last UnLoad has stopped the threads. The expected order is the start
// line, its warnings, the lines of Load and UnLoad, and the stop line.
std::string Comments(size_t size) {
  // Builds exactly `size` bytes of comment lines. A full line is # plus 98 x plus a newline, 100
  // bytes, and the last line takes the rest. For 65526 bytes that is 655 full lines and one of 26
  // bytes, 656 in all.
  std::string text;
  while (size - text.size() > 100) text += "#" + std::string(98, 'x') + '\n';
  // The 2 bytes taken off are the # and the newline, so the rest must be at least 2 bytes; a rest
  // of 1 would make the unsigned count wrap around.
  if (text.size() < size) text += "#" + std::string(size - text.size() - 2, 'x') + '\n';
  return text;
}

// The address in decimal, the form in which the log names a context that was refused.
std::string Number(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }

class StartupLinesTest : public PluginTest {
 protected:
  // Loads and unloads one context, which writes every queued line.
  void StartAndStop() {
    SimContext& c = AddContext();
    Unload(c);
  }
};

TEST_F(StartupLinesTest, EachProblemOfTheFileIsOneWarningAfterTheStartLine) {
  static const struct {
    const char* name;
    std::string ini;
    std::string settings;  // the start line's settings of the case
    std::vector<std::string> warnings;
  } cases[] = {
      {"clean",
       "log=1\r\n# comment\r\nheart=90\r\n",
       "query=15 (default); heart=90 (file); log=1 (file)",
       {}},
      {"unknown key",
       "log=1\nHeart=90\n",
       "query=15 (default); heart=120 (default); log=1 (file)",
       {"velmora.ini line 2: unknown key \"Heart\"; the line is ignored"}},
      {"no =",
       "log=1\nquery 20\n",
       "query=15 (default); heart=120 (default); log=1 (file)",
       {"velmora.ini line 2: no \"=\" in \"query 20\"; the line is ignored"}},
      {"unreadable value",
       "log=1\nquery=20s\n",
       "query=20 (file); heart=120 (default); log=1 (file)",
       {"velmora.ini line 2: query=20s is not a whole number; it reads as 20, so query is 20"}},
      {"value longer than 63 bytes",
       "log=1\nheart=" + std::string(62, ' ') + "90\n",
       // The cut leaves "<62 blanks>9".
       "query=15 (default); heart=60 (file); log=1 (file)",
       {"velmora.ini line 2: the value of heart is longer than 63 bytes and only they count; "
        "heart is 60"}},
      {"timedquery 2",
       "log=1\ntimedquery=2\n",
       "query=15 (default); heart=120 (default); log=1 (file); timedquery=0 (default)",
       {"velmora.ini line 2: timedquery=2 is neither 0 nor 1; the line is ignored and timedquery "
        "is 0"}},
      {"clamped",
       "log=1\nheart=30\n",
       "query=15 (default); heart=60 (file); log=1 (file)",
       {"velmora.ini line 2: heart=30 is out of range; heart is clamped to 60"}},
      {"byte-order mark",
       "\xEF\xBB\xBFheart=90\nlog=1\n",
       "query=15 (default); heart=120 (default); log=1 (file)",
       {"velmora.ini starts with a byte-order mark; its line 1 is not applied"}},
      {"blanks around =",
       "log=1\nquery = 20\n",
       "query=15 (default); heart=120 (default); log=1 (file)",
       {"velmora.ini line 2: blanks around the key \"query \"; the line is not applied"}},
      {"duplicate key",
       "log=1\nheart=90\nheart=100\n",
       "query=15 (default); heart=100 (file); log=1 (file)",
       {"velmora.ini line 3: heart again (first on line 2); the later line wins"}},
      {"over-long line",
       "log=1\n" + std::string(600, '#') + "\nheart=90\n",
       "query=15 (default); heart=120 (default); log=1 (file)",
       {"velmora.ini line 2: the line is longer than 511 bytes; it and the lines after it are "
        "not applied"}},
      // 656 lines of comments, then a line from byte 65532 on.
      {"cut at 64 KiB",
       "log=1\n" + Comments(64 * 1024 - 6 - 4) + "heart=90\n",
       "query=15 (default); heart=120 (default); log=1 (file)",
       {"velmora.ini line 658: the line does not end within the first 64 KiB; it and the lines "
        "after it are not applied"}},
      // Bytes of the file are quoted with their control bytes escaped.
      {"a control byte in a key",
       "log=1\nhe\x01"
       "art=90\n",
       "query=15 (default); heart=120 (default); log=1 (file)",
       {"velmora.ini line 2: unknown key \"he\\x01art\"; the line is ignored"}},
      {"a CR before the line end",
       "log=1\nquery=20\r\r\n",
       "query=20 (file); heart=120 (default); log=1 (file)",
       {"velmora.ini line 2: query=20\\r is not a whole number; it reads as 20, so query is 20"}},
      {"a terminal's escape and DEL",
       "log=1\n\x1b[2J\x7f\n",
       "query=15 (default); heart=120 (default); log=1 (file)",
       {"velmora.ini line 2: no \"=\" in \"\\x1b[2J\\x7f\"; the line is ignored"}},
      // 張誠: GBK, a trail byte 0x5C included, passes as it is.
      {"a GBK key",
       "log=1\n\xd5\xc5\x95\x5c=1\n",
       "query=15 (default); heart=120 (default); log=1 (file)",
       {"velmora.ini line 2: unknown key \"\xd5\xc5\x95\x5c\"; the line is ignored"}},
      {"two problems in file order",
       "query=5\nlog=1\nlog=2\n",
       "query=10 (file); heart=120 (default); log=1 (file)",
       {"velmora.ini line 1: query=5 is out of range; query is clamped to 10",
        "velmora.ini line 3: log again (first on line 2); the later line wins"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("Log");
    WriteIni(c.ini);
    StartAndStop();
    const std::vector<std::string> events = LoggedTexts("recvlog", "  Event");
    ASSERT_FALSE(events.empty());
    const std::string start = std::string("velmora ") + kVersion + " started; settings in force: ";
    EXPECT_EQ(events[0].substr(0, start.size() + c.settings.size()), start + c.settings);
    EXPECT_EQ(LoggedTexts("recvlog", "Warning"), c.warnings);
    // The start line comes first, its warnings right after it.
    const std::vector<std::string> lines = LogLines("recvlog");
    ASSERT_GE(lines.size(), 1 + c.warnings.size());
    EXPECT_NE(lines[0].find(start), std::string::npos);
    for (size_t i = 0; i < c.warnings.size(); ++i) {
      EXPECT_NE(lines[1 + i].find("[Warning] " + c.warnings[i]), std::string::npos) << i;
    }
  }
}

TEST_F(StartupLinesTest, TheStartLineListsEverySettingInForce) {
  WriteIni("log=1\nholewarn=30\nlogdays=7\nlogqmb=2\nqrate=0\n");
  StartAndStop();
  const std::vector<std::string> events = LoggedTexts("recvlog", "  Event");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], std::string("velmora ") + kVersion +
                           " started; settings in force: query=15 (default); heart=120 "
                           "(default); log=1 (file); timedquery=0 (default); holdmb=" +
                           std::to_string(kDefaultHoldMib) +
                           " (default); status=10 (default); holewarn=30 (file); logdays=7 (file); "
                           "logqmb=2 (file); qrate=0 (file); qburst=" +
                           std::to_string(kDefaultQueryBurst) + " (default)");
}

TEST_F(StartupLinesTest, WithLoggingOffNothingIsWrittenWhateverTheFileHolds) {
  // The first two files hold problems that give warnings when logging is on, such as blanks around
  // a key, a value out of range and an unknown key. With log at yes, 0 or missing, not even the
  // folder may appear.
  for (const std::string ini : {"log=yes\nquery = 20\n", "log=0\nheart=5\nfoo=1\n", ""}) {
    SCOPED_TRACE(ini);
    WriteIni(ini);
    StartAndStop();
    EXPECT_FALSE(fs::exists("Log"));
  }
}

TEST_F(StartupLinesTest, LoadUnLoadAndTheStopAreLogged) {
  WriteIni("log=1\n");
  SimContext& a = AddContext();
  SimContext& b = AddContext();
  // Made without a Load, so that its sender can be taken away before the plug-in sees it.
  SimContext& mute = AddContext(false);
  mute.SetSenderAvailable(false);
  EXPECT_FALSE(::Load(&mute, 0));
  Unload(a);
  Unload(b);
  const std::vector<std::string> events = LoggedTexts("recvlog", "  Event");
  // A context keeps its number until its UnLoad: b is still context 2 after a has gone. The live
  // count is the one after the step, so it runs 1, 2, 1, 0.
  const std::vector<std::string> expected = {
      "Load: context 1 is attached; 1 live",
      "Load: context 2 is attached; 2 live",
      "UnLoad: context 1 is detached; 1 live",
      "UnLoad: context 2 is detached; 0 live",
      // The manual clock stands still.
      "stop: the worker threads ended in 0 ms; the logs close now",
  };
  // One more than the list, for the start line at the front, which other tests check.
  ASSERT_EQ(events.size(), 1 + expected.size());
  EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.end()), expected);
  // The refusal is a warning and so is missing from the events above. Its count stays at 2 live,
  // since the refused context was never added.
  EXPECT_EQ(LoggedTexts("recvlog", "Warning"),
            std::vector<std::string>{"Load: the context at " + Number(&mute) +
                                     " gives no sender and is not attached; 2 live"});
}

TEST_F(StartupLinesTest, NoStopComesWhileAnotherUnLoadIsUnderWay) {
  WriteIni("log=1\n");
  SimContext& a = AddContext();
  SimContext& b = AddContext();
  // a's UnLoad, held between its detach and its line.
  manager_.BeginUnload();
  // The 1 returned is the number of contexts still attached, here b.
  ASSERT_EQ(manager_.DetachAndClose(&a), 1u);
  a.MarkUnloaded();
  // The last detach, but not the last UnLoad: a's line may still come.
  Unload(b);
  // No context is attached any more, but the unload begun above is still open, and that alone
  // holds the stop back.
  EXPECT_TRUE(manager_.workers().Running(Worker::kDispatcher)) << "not stopped";
  manager_.EndUnload();
  // EndUnload closes the last open unload and does the stop itself, so the handles are already
  // gone when it returns.
  EXPECT_FALSE(manager_.workers().AnyHandle()) << "stopped by the UnLoad under way";
  const std::vector<std::string> events = LoggedTexts("recvlog", "  Event");
  // Makes sure that end() - 2 stays inside the list.
  ASSERT_GE(events.size(), 2u);
  // Only the tail is compared. The stop line must come after b's line, and a has no line of its
  // own because the test made only its detach.
  EXPECT_EQ(
      std::vector<std::string>(events.end() - 2, events.end()),
      (std::vector<std::string>{"UnLoad: context 2 is detached; 0 live",
                                "stop: the worker threads ended in 0 ms; the logs close now"}));
}

TEST_F(StartupLinesTest, EveryStartWritesItsLineAgain) {
  WriteIni("log=1\n");
  SimContext& c = AddContext();
  Unload(c);
  // Written between the stop and the next Load, so only the second start can see it.
  WriteIni("log=1\nquery=30\n");
  ASSERT_TRUE(Reload(c));
  Unload(c);
  const std::vector<std::string> events = LoggedTexts("recvlog", "  Event");
  std::vector<std::string> starts;
  for (const std::string& e : events) {
    // Picks out the start lines by their fixed middle part, which leaves out the version and the
    // settings.
    if (e.find(" started; settings in force: ") != std::string::npos) starts.push_back(e);
  }
  ASSERT_EQ(starts.size(), 2u);
  // Read anew at the second start.
  EXPECT_NE(starts[0].find("query=15 (default)"), std::string::npos) << starts[0];
  EXPECT_NE(starts[1].find("query=30 (file)"), std::string::npos) << starts[1];
  // The second stop must be the last event, so nothing is logged after the line that says the logs
  // close.
  EXPECT_EQ(events.back(), "stop: the worker threads ended in 0 ms; the logs close now");
}

}  // namespace
}  // namespace velmora::testing
