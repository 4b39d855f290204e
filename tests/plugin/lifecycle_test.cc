// Start and stop of the worker threads around the first Load and the last
// UnLoad, and the configuration read anew at every start.
#include <gtest/gtest.h>

#include <string>

#include "tests/plugin_texts.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

// Drives the plug-in through Load, Send and UnLoad and watches the worker threads, the logs and
// the settings from outside. The first Load or Send reads velmora.ini, opens the logs if they are
// switched on and starts the threads; later ones join what runs. The UnLoad of the last context
// ends the threads and closes the logs. The ini file must therefore be written before the context
// is loaded, or the start does not see it.
class LifecycleTest : public PluginTest {
 protected:
  // Asks for the handles as well as the running state, so a thread that has ended but still has
  // its handle does not count as stopped.
  bool ThreadsStopped() {
    return !manager().workers().Running(Worker::kDispatcher) &&
           !manager().workers().Running(Worker::kHeartbeat) &&
           !manager().workers().Running(Worker::kTimedQuery) && !manager().workers().AnyHandle();
  }
};

TEST_F(LifecycleTest, TwoContextsStartOnceAndTheLastUnLoadStops) {
  WriteIni("log=1\ntimedquery=1\n");
  SimContext& a = AddContext();
  EXPECT_TRUE(manager().registry().started());
  EXPECT_TRUE(manager().workers().Running(Worker::kDispatcher));
  // Kept to compare by identity: a second start would open another log object, and the pointer
  // after b's Load would differ.
  std::shared_ptr<CLogInfo> first_log = manager().logs().recv();
  ASSERT_NE(first_log, nullptr);
  SimContext& b = AddContext();
  EXPECT_EQ(manager().logs().recv(), first_log) << "the second Load must not start again";
  // Gives up the test's share, so that it does not keep the log object alive beyond the stop.
  first_log.reset();

  Unload(a);
  EXPECT_TRUE(manager().registry().started());
  EXPECT_TRUE(manager().workers().Running(Worker::kDispatcher));
  EXPECT_TRUE(manager().workers().Running(Worker::kHeartbeat));
  EXPECT_TRUE(manager().workers().Running(Worker::kTimedQuery));

  Unload(b);
  EXPECT_FALSE(manager().registry().started());
  EXPECT_TRUE(ThreadsStopped()) << "StopIfLast returns only after every thread ended";
  for (Worker w : {Worker::kDispatcher, Worker::kHeartbeat, Worker::kTimedQuery}) {
    EXPECT_TRUE(manager().workers().Exited(w));
  }
  EXPECT_EQ(manager().logs().recv(), nullptr);
  EXPECT_EQ(manager().logs().push(), nullptr);
}

TEST_F(LifecycleTest, RestartReadsAChangedConfiguration) {
  WriteIni("query=25\nheart=300\n");
  SimContext& c = AddContext();
  EXPECT_EQ(manager().settings().query_seconds(), 25);
  EXPECT_EQ(manager().settings().heart_seconds(), 300);
  EXPECT_EQ(manager().logs().recv(), nullptr);
  Unload(c);

  // The file now lacks heart, so it must fall back to the default 120 and not keep the 300 of the
  // first run. The value query=5 is below the minimum and becomes 10.
  WriteIni("query=5\nlog=1\n");
  ASSERT_TRUE(Reload(c));
  EXPECT_EQ(manager().settings().query_seconds(), 10);
  EXPECT_EQ(manager().settings().heart_seconds(), 120);
  EXPECT_NE(manager().logs().recv(), nullptr);
}

TEST_F(LifecycleTest, StartMakesTheFlowFolderAndOnlyWithLoggingTheLogFolder) {
  AddContext();
  EXPECT_TRUE(std::filesystem::is_directory("flow"));
  EXPECT_FALSE(std::filesystem::exists("Log"));
}

TEST_F(LifecycleTest, TimedQueryThreadStartsOnlyWhenSwitchedOnAndSaysSo) {
  static const struct {
    const char* ini;
    bool runs;
  } cases[] = {{"timedquery=1\nlog=1\nquery=20\n", true},
               {"timedquery=0\nlog=1\n", false},
               {"timedquery=2\nlog=1\n", false}};
  // Only the value 1 switches the thread on; 2 leaves it off just as 0 does.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.ini);
    WriteIni(k.ini);
    // Removes the lines of the previous case, which would otherwise satisfy the search for this
    // one.
    std::filesystem::remove_all("Log");
    SimContext& c = AddContext();
    EXPECT_EQ(manager().workers().Running(Worker::kTimedQuery), k.runs);
    const std::string path = "Log/20261222-recvlog.log";
    const std::string line = std::string(expected::kTimedQueryOn) + "20";
    auto logged = [&] { return ReadFile(path).find(line) != std::string::npos; };
    if (k.runs) {
      EXPECT_TRUE(WaitUntil(logged));
    }
    Unload(c);
    // Looked up again after the UnLoad, when the queued lines are written. Only then does a
    // missing line prove that the thread never announced itself.
    EXPECT_EQ(logged(), k.runs);
  }
}

TEST_F(LifecycleTest, AStartRightAfterAStopStillEndsAllThreads) {
  WriteIni("timedquery=1\n");
  // The context is made without a Load, so each round's Reload is a full start and its Unload a
  // full stop.
  SimContext& c = AddContext(false);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(Reload(c));
    Unload(c);
    ASSERT_TRUE(ThreadsStopped()) << "round " << i;
  }
}

TEST_F(LifecycleTest, SendStartsTheThreadsAndAttaches) {
  SimContext& c = AddContext(false);
  // Send answers false because the message is not for the plug-in, yet the start and the attach
  // have already taken place.
  EXPECT_FALSE(DoSend(c, NewMessage(123456, 0)));
  EXPECT_TRUE(manager().registry().started());
  EXPECT_NE(manager().registry().Lookup(&c), nullptr);
}

}  // namespace
}  // namespace velmora::testing
