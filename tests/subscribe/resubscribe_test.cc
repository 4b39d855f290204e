// A client's subscribe after its unsubscribe begins a new session: the record
// forgets what it asked upstream in the old one, so a hole reopened by an
// earlier position is asked for at once, not after the repeat window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

class ResubscribeTest : public PluginTest {
 protected:
  // A context that only serves DrainDispatcher, loaded after the test's own.
  SimContext& Marker() {
    if (marker_ == nullptr) marker_ = &AddContext();
    return *marker_;
  }
  void Drain() { ASSERT_TRUE(DrainDispatcher(Marker())); }

  void Push(SimContext& c, const std::string& account, uint32_t sequence) {
    ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText(account, Position(sequence)))));
    Drain();
  }

  SimContext* marker_ = nullptr;
};

TEST_F(ResubscribeTest, AResubscribeFromAnEarlierPositionAsksForTheSameHoleAtOnce) {
  SimContext& c = AddContext();
  ASSERT_TRUE(DoSend(c, SubscribeRequest("1600", 33101, Position(41))));
  Push(c, "1600", 43);
  ASSERT_EQ(QueryStarts(c, "1600"), std::vector<std::string>{Position(42)});
  Push(c, "1600", 42);  // fills the hole: 42 and 43 delivered
  ASSERT_EQ(StateOf(c, "1600").position_str, Position(43));

  ASSERT_TRUE(DoSend(c, UnsubscribeRequest("1600")));
  ASSERT_TRUE(DoSend(c, SubscribeRequest("1600", 33101, Position(41))));
  Drain();
  ASSERT_EQ(StateOf(c, "1600").position_str, Position(41));
  // The clock has not moved: well inside the window that holds back a
  // repeat of the start just asked for.
  Push(c, "1600", 43);
  EXPECT_EQ(QueryStarts(c, "1600"), (std::vector<std::string>{Position(42), Position(42)}));
}

}  // namespace
}  // namespace velmora::testing
