// The library itself loaded and unloaded again and again in one process, as a
// host does: after the UnLoad of its context, and freed without that UnLoad
// (a host that shuts down without it) while its threads run and logs are
// written. Every call returns within a second, the workers ran inside the
// library (a report delivered is saved), and nothing the library owned is
// left behind (in the AddressSanitizer build, LeakSanitizer checks that).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/dynamic_library.h"
#include "tests/support/plugin_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_LEAK_CHECK 1
#endif
#endif
#ifdef VELMORA_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace velmora::testing {
namespace {

constexpr auto kCallLimit = std::chrono::seconds(1);

// How long `call` took.
std::chrono::milliseconds Timed(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

class LibraryUnloadTest : public ::testing::Test {
 protected:
  // One round: open, Load, subscribe, a report saved, UnLoad when asked, close.
  void Round(int round, bool unload) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    std::unique_ptr<DynamicLibrary> library;
    EXPECT_LT(Timed([&] { library = std::make_unique<DynamicLibrary>(VELMORA_TEST_LIBRARY); }),
              kCallLimit);
    ASSERT_TRUE(library->opened()) << library->error();
    hostsim::PluginExports exports;
    ASSERT_TRUE(library->Bind("Load", &exports.Load) && library->Bind("Send", &exports.Send) &&
                library->Bind("Receive", &exports.Receive) &&
                library->Bind("GetErrorMsgStartNo", &exports.GetErrorMsgStartNo) &&
                library->Bind("GetErrorMsg", &exports.GetErrorMsg) &&
                library->Bind("UnLoad", &exports.UnLoad));
    {
      // Outlives the library: an unload without UnLoad gives back what the
      // plug-in holds of it.
      SimContext context(exports);
      context.SetRecordPosts(false);
      bool ok = false;
      EXPECT_LT(Timed([&] { ok = exports.Load(&context, 0); }), kCallLimit);
      ASSERT_TRUE(ok);
      const uint32_t from = 10u * static_cast<uint32_t>(round);
      MessageRef subscribe = SubscribeRequest("7001", 23, Position(from));
      EXPECT_LT(Timed([&] { ok = exports.Send(&context, subscribe.get(), 0); }), kCallLimit);
      ASSERT_TRUE(ok);
      exports.Receive(&context, PushMessage('B', DealText("7001", Position(from + 1))).get(), 0);
      ASSERT_TRUE(
          PollUntil([&] { return ReadFile("flow/7001_position.con") == Position(from + 1); }));
      ASSERT_TRUE(WaitUntil([&] { return context.sender().RequestCount() >= 1; }));
      if (unload) {
        EXPECT_LT(Timed([&] { exports.UnLoad(&context); }), kCallLimit);
      }
      EXPECT_LT(Timed([&] { ok = library->Close(); }), kCallLimit);
      ASSERT_TRUE(ok) << library->error();
    }
    EXPECT_FALSE(DynamicLibrary::IsLoaded(VELMORA_TEST_LIBRARY)) << "the library stays mapped";
  }

  void ExpectNoLeak() {
#ifdef VELMORA_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the library left memory behind";
#endif
  }

  ScopedWorkDir dir_;
};

TEST_F(LibraryUnloadTest, FreedAfterTheUnLoadOfItsContext) {
  for (int round = 0; round < 5; ++round) Round(round, true);
  ExpectNoLeak();
}

TEST_F(LibraryUnloadTest, FreedWithoutUnLoadWhileItsThreadsRunAndLog) {
  WriteFile("velmora.ini", "log=1\ntimedquery=1\n");
  for (int round = 0; round < 50 && !HasFatalFailure(); ++round) Round(round, false);
  ExpectNoLeak();
}

// A host that ends its process with the library still loaded and its
// threads running. On Windows those threads are gone by the time the library
// is told, so its unload must wait for none of them.
TEST(LibraryAtProcessEndDeathTest, TheProcessEndsAtOnceWithTheLibraryLoaded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedWorkDir dir;
  WriteFile("velmora.ini", "log=1\ntimedquery=1\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        // Neither is ever freed (the host ends with both in place), but both
        // stay reachable, so the leak check does not count them.
        static auto* library = new DynamicLibrary(VELMORA_TEST_LIBRARY);
        hostsim::PluginExports exports;
        if (!library->Bind("Load", &exports.Load) || !library->Bind("Send", &exports.Send) ||
            !library->Bind("Receive", &exports.Receive)) {
          std::_Exit(3);
        }
        static auto* context = new SimContext(exports);
        if (!exports.Load(context, 0)) std::_Exit(4);
        exports.Send(context, SubscribeRequest("7001", 23, Position(1)).get(), 0);
        exports.Receive(context, PushMessage('B', DealText("7001", Position(2))).get(), 0);
        if (!PollUntil([] { return ReadFile("flow/7001_position.con") == Position(2); })) {
          std::_Exit(5);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Starting the child takes part of it; waiting for threads that are gone
  // would take seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace velmora::testing
