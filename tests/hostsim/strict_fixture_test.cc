// The plug-in fixture on a strict host: Unload marks the context on the
// host, Reload revives it, and a strict test fails when anything called into
// a context after its UnLoad, while the strictness ends with the test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "hostsim/strict_host.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

// A plug-in test run inside another test, so that what its end checks can be seen.
class Probe : public PluginTest {
 public:
  using PluginTest::AddContext;
  using PluginTest::Reload;
  using PluginTest::Unload;
  using PluginTest::UseStrictHost;
  void TestBody() override {}
};

bool KindHost() {
  const hostsim::HostStrictness s = hostsim::CurrentHostStrictness();
  return !s.keep_tags_on_prepare && !s.poison_after_unload && s.fault_rate == 0;
}

TEST(StrictFixtureTest, UnloadPoisonsTheContextOnAStrictHostAndReloadRevivesIt) {
  Probe t;
  t.UseStrictHost();
  SimContext& c = t.AddContext();
  t.Unload(c);
  EXPECT_TRUE(c.poisoned());
  ASSERT_TRUE(t.Reload(c));
  EXPECT_FALSE(c.poisoned());
  EXPECT_EQ(hostsim::PoisonedCalls(), 0u) << hostsim::PoisonedCallReport();
}

TEST(StrictFixtureTest, AStrictTestFailsWhenAContextIsCalledAfterItsUnLoad) {
  EXPECT_NONFATAL_FAILURE(
      {
        Probe t;
        t.UseStrictHost();
        SimContext& c = t.AddContext();
        t.Unload(c);
        c.GetSender();
      },
      "GetSender on context");
  EXPECT_TRUE(KindHost()) << "the strictness ended with the test";
  hostsim::ResetHostCounters();
}

TEST(StrictFixtureTest, WithoutUseStrictHostCallsAfterUnLoadAreNotCounted) {
  {
    Probe t;
    SimContext& c = t.AddContext();
    t.Unload(c);
    EXPECT_FALSE(c.poisoned());
    c.GetSender();
  }
  EXPECT_EQ(hostsim::PoisonedCalls(), 0u);
}

TEST(StrictFixtureTest, TheEndOfAStrictTestMarksEveryContextUnloaded) {
  IHostMessage* kept = nullptr;
  {
    Probe t;
    t.UseStrictHost();
    kept = t.AddContext().CreateMessage();
    kept->AddRef();
  }
  EXPECT_EQ(hostsim::PoisonedCalls(), 0u);
  kept->Release();  // a message of the context, used after the test's end
  EXPECT_EQ(hostsim::PoisonedCalls(), 1u);
  hostsim::ResetHostCounters();
}

}  // namespace
}  // namespace velmora::testing
