// Task serials: -1 at library load, so the first task of the process is -2;
// each further task one lower; UnLoad and a later Load never reset them. Its
// own program, so no other test has made a task before it.
#include <gtest/gtest.h>

#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

class SerialTest : public PluginTest {
 protected:
  int32_t SerialOfRequest(SimContext& c, size_t n) {
    EXPECT_TRUE(WaitForRequests(c, n + 1));
    return c.sender().Requests().at(n).message.Int(12);
  }
};

TEST_F(SerialTest, SerialsRunFromMinusTwoDownAcrossUnloadAndLoad) {
  ASSERT_EQ(PeekSerialCounterForTesting(), -1) << "no task may have been made in this process";
  SimContext& c = AddContext();
  ASSERT_TRUE(DoSend(c, SubscribeRequest("1001", 23)));
  EXPECT_EQ(SerialOfRequest(c, 0), -2);
  ASSERT_TRUE(DoSend(c, SubscribeRequest("1002", 17)));
  EXPECT_EQ(SerialOfRequest(c, 1), -3);

  Unload(c);
  ASSERT_FALSE(manager().registry().started());
  ASSERT_TRUE(Reload(c));
  ASSERT_TRUE(DoSend(c, SubscribeRequest("1001", 23)));
  EXPECT_EQ(SerialOfRequest(c, 2), -4) << "a restart goes on counting";
}

}  // namespace
}  // namespace velmora::testing
