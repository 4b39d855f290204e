// A host may end its process with a context still loaded: the library's
// statics are then destroyed while the worker threads still run, until the
// manager's own destructor stops them. Nothing those threads use may be gone
// before that. Under AddressSanitizer a use after free ends the child with a
// report and a non-zero code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

TEST(ExitWithoutUnloadDeathTest, ProcessEndsCleanlyWhileTheDispatcherSavesPositions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedWorkDir dir;
  EXPECT_EXIT(
      {
        // Never destroyed: the host's objects outlive the plug-in.
        auto* context = new SimContext(hostsim::LinkedPlugin());
        context->SetRecordPosts(false);
        context->sender().SetRecord(false);
        if (!::Load(context, 0)) std::_Exit(3);
        ::Send(context, SubscribeRequest("7001", 23, Position(1000)).get(), 0);
        // Deliveries keep a position save waiting: the dispatcher is busy
        // writing them when the process ends.
        for (uint32_t k = 1001; k <= 3000; ++k) {
          ::Receive(context, PushMessage('B', DealText("7001", Position(k))).get(), 0);
        }
        if (!WaitUntil([] { return std::filesystem::exists("flow/7001_position.con"); })) {
          std::_Exit(4);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmora::testing
