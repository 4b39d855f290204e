// A FIFO, a link, a device or a socket planted where the plug-in writes a
// file: the day's log, a position file's temporary, a status file's
// temporary. Nothing may hang (Load, the dispatcher, the last UnLoad) and
// nothing may be written through a link. Each call that could hang runs
// bounded (tests/support/bounded_call.h).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "log/plugin_logs.h"
#include "tests/support/bounded_call.h"
#include "tests/support/planted_names.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Plants a special file at a name the plug-in is about to write, drives the plug-in through the
// simulated host, then checks both that the calls came back and what the disk and logs hold. The
// three kinds of target differ in when the planting must happen: the log before Load, a position
// temporary after the subscription has gone out, a status temporary after the first status is
// written. Errors are read from the plug-in's own logs, so each test turns logging on before it
// adds a context.
class PlantedFilesTest : public PluginTest {
 protected:
  std::string LogPath(const char* which) { return LogFileName(clock_.LocalNow().date, which); }

  // The texts of the Error lines of log `which` that start with `start`.
  static std::vector<std::string> Errors(const char* which, const std::string& start) {
    // A match must begin at the first character: rfind with position 0 looks nowhere else, so a
    // line that merely mentions the text further on is not counted.
    std::vector<std::string> out;
    for (const std::string& t : LoggedTexts(which, "  Error")) {
      if (t.rfind(start, 0) == 0) out.push_back(t);
    }
    return out;
  }

  PlantedNames planted_;
};

TEST_F(PlantedFilesTest, LoadReturnsAtOnceAndTheRefusedLogIsReportedInTheOther) {
  static const struct {
    const char* planted;
    const char* error;
  } cases[] = {
      {"fifo", "6 ENXIO"},   {"link", "40 ELOOP"},  {"dangling", "40 ELOOP"},
      {"device", "6 ENXIO"}, {"socket", "6 ENXIO"},
  };
  WriteIni("log=1\nstatus=0\n");
  // The folder has to exist before the first Load, since the name is planted inside it while no
  // context is there yet.
  fs::create_directory("Log");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.planted);
    const std::string recv = LogPath("recvlog");
    ASSERT_TRUE(planted_.Plant(k.planted, recv)) << std::strerror(errno);
    SimContext* c = nullptr;
    BoundedCall bounded({recv});
    EXPECT_TRUE(bounded.Within([&] { c = &AddContext(); })) << "Load waited";
    const std::string error =
        "recv log file " + recv + " cannot be opened: error " + std::string(k.error);
    // Wait for the line first, then compare the whole list, so a wrong text shows up in the
    // failure message rather than as a mere timeout.
    EXPECT_TRUE(WaitUntil([&] { return Errors("pushlog", "recv log file").size() == 1; }));
    EXPECT_EQ(Errors("pushlog", "recv log file"), std::vector<std::string>{error});
    EXPECT_TRUE(PlantedNames::NothingWrittenThroughALink());
    BoundedCall unload({recv});
    EXPECT_TRUE(unload.Within([&] { Unload(*c); })) << "UnLoad waited";
    // Each case starts afresh: the next one plants at this same name, and an old line left in the
    // other log would make the count two.
    fs::remove(recv);
    fs::remove(LogPath("pushlog"));
  }
}

TEST_F(PlantedFilesTest, TheDispatcherSavesEveryAccountWhateverIsAtItsTemporary) {
  static const char* const kinds[] = {"fifo", "link", "dangling", "device", "socket", "nothing"};
  WriteIni("log=1\nheart=100000\n");
  SimContext& c = AddContext();
  SimContext& marker = AddContext();
  std::vector<std::string> temps;
  for (size_t i = 0; i < sizeof(kinds) / sizeof(kinds[0]); ++i) {
    const std::string account = std::to_string(6201 + i);
    ASSERT_TRUE(DoSend(c, SubscribeRequest(account, 23, Position(41))));
    // With i at 2 this waits for the third request, so every account is subscribed before its
    // temporary is planted and no later push can overtake the subscription.
    ASSERT_TRUE(WaitUntil([&] { return RequestsFor(c, kSubscribeFn).size() == i + 1; }));
    temps.push_back("flow/" + account + "_position.tmp");
    ASSERT_TRUE(planted_.Plant(kinds[i], temps.back())) << kinds[i] << ": " << std::strerror(errno);
  }
  BoundedCall bounded(temps);
  EXPECT_TRUE(bounded.Within([&] {
    for (size_t i = 0; i < temps.size(); ++i) {
      // A failed ASSERT here leaves only the lambda, not the test, so the checks below still run.
      ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText(std::to_string(6201 + i), Position(42)))));
    }
    ASSERT_TRUE(DrainDispatcher(marker));
  })) << "the dispatcher waited";
  for (size_t i = 0; i < temps.size(); ++i) {
    SCOPED_TRACE(kinds[i]);
    const std::string account = std::to_string(6201 + i);
    // The kind is checked as well as the content, because reading through a link would show the
    // same text.
    EXPECT_EQ(PlantedNames::KindOf("flow/" + account + "_position.con"), "file");
    EXPECT_EQ(ReadFile("flow/" + account + "_position.con"), Position(42));
    EXPECT_EQ(PlantedNames::KindOf(temps[i]), "missing");
  }
  EXPECT_TRUE(PlantedNames::NothingWrittenThroughALink());
  EXPECT_TRUE(Errors("recvlog", "position file [").empty());
}

// What cannot be removed fails the save, once per episode, and blocks no
// other account.
TEST_F(PlantedFilesTest, AFolderAtATemporaryFailsItsSavesWithOneError) {
  WriteIni("log=1\nheart=100000\n");
  SimContext& c = AddContext();
  SimContext& marker = AddContext();
  for (const char* account : {"6301", "6302"}) {
    ASSERT_TRUE(DoSend(c, SubscribeRequest(account, 23, Position(41))));
  }
  ASSERT_TRUE(WaitUntil([&] { return RequestsFor(c, kSubscribeFn).size() == 2; }));
  // The inner folder keeps the outer one from being empty, so a plain remove of the temporary
  // fails.
  fs::create_directories("flow/6301_position.tmp/held");
  // Draining after each pair gives every position its own chance to be saved, so three failing
  // saves must still leave a single error.
  for (uint32_t s = 42; s <= 44; ++s) {
    ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText("6301", Position(s)))));
    ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText("6302", Position(s)))));
    ASSERT_TRUE(DrainDispatcher(marker));
  }
  EXPECT_EQ(ReadFile("flow/6302_position.con"), Position(44));
  EXPECT_FALSE(fs::exists("flow/6301_position.con"));
  ASSERT_TRUE(WaitUntil([&] { return Errors("recvlog", "position file [").size() == 1; }));
  EXPECT_EQ(Errors("recvlog", "position file ["),
            std::vector<std::string>{"position file [./flow/6301_position.con] cannot be written: "
                                     "CreateRegularFile failed with error 21 EISDIR"});
}

TEST_F(PlantedFilesTest, TheLastUnloadReturnsWhateverIsAtTheStatusTemporaries) {
  WriteIni("log=1\nstatus=3600\n");
  SimContext& c = AddContext();
  // The status writer and the heartbeat wait: the first status is written.
  ASSERT_TRUE(WaitUntil([&] { return clock_.SettledWaiters() == 2; }));
  // Planting any earlier could hit the first write instead of the one made during the unload.
  ASSERT_EQ(PlantedNames::KindOf("Log/velmora-status.txt"), "file");
  ASSERT_TRUE(planted_.Plant("fifo", "Log/velmora-status.txt.tmp"));
  ASSERT_TRUE(planted_.Plant("link", "Log/velmora-status.json.tmp"));
  BoundedCall bounded({"Log/velmora-status.txt.tmp"});
  EXPECT_TRUE(bounded.Within([&] { Unload(c); })) << "UnLoad waited";
  for (const char* file : {"Log/velmora-status.txt", "Log/velmora-status.json"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(PlantedNames::KindOf(file), "file");
    EXPECT_EQ(PlantedNames::KindOf(std::string(file) + ".tmp"), "missing");
  }
  // The first status was written with a context loaded, so a count of zero shows that the unload
  // replaced the file rather than leaving the old one.
  EXPECT_NE(ReadFile("Log/velmora-status.txt").find("contexts 0,"), std::string::npos)
      << ReadFile("Log/velmora-status.txt");
  EXPECT_TRUE(PlantedNames::NothingWrittenThroughALink());
}

}  // namespace
}  // namespace velmora::testing
