// The library loaded, used and freed again and again in one process, as a
// host that reloads it over months does. Whatever a load takes from the
// process (thread-local slots, handles, threads, memory) must be back by the
// end of the unload, or a host dies after a thousand reloads. Each cycle
// subscribes and pushes reports with logging, the status files and the timed
// query on, and waits for the position file the dispatcher writes; then the
// library is freed after the UnLoad of its context, or without it. After a
// warm-up of 100 cycles the rest may move each figure only a little.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/dynamic_library.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/process_probe.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZED 1
#endif
#endif

namespace velmora::testing {
namespace {

constexpr int kWarmUp = 100;
#if defined(VELMORA_SANITIZED)
// A sanitizer's own bookkeeping grows with every load: the counts and the
// slots are checked, the memory is not.
constexpr int kCycles = 300;
constexpr bool kCheckMemory = false;
#elif defined(_WIN32)
constexpr int kCycles = 1200;
constexpr bool kCheckMemory = true;
#else
constexpr int kCycles = 2000;
constexpr bool kCheckMemory = true;
#endif
constexpr uint32_t kPushes = 5;

// How far a figure may move from the end of the warm-up to the last cycle.
struct Bound {
  const char* name;
  int64_t ProcessFigures::*figure;
  int64_t most;
  bool checked;
};
const Bound kBounds[] = {
    {"the index of a new thread-local slot", &ProcessFigures::tls_slot, 8, true},
    {"handles", &ProcessFigures::handles, 8, true},
    {"memory bytes", &ProcessFigures::memory_bytes, int64_t{16} << 20, kCheckMemory},
};

// Joined threads are gone from the list at once on Windows; Linux may list a
// joined thread for a moment after its join has returned. `*seen` is the
// last count read.
bool ThreadsBackTo(int64_t count, int64_t* seen) {
#if defined(_WIN32)
  *seen = ProcessThreadCount();
  return *seen == count;
#else
  return PollUntil(
      [&] {
        *seen = ProcessThreadCount();
        return *seen == count;
      },
      std::chrono::seconds(2));
#endif
}

void Print(const char* run, int cycle, const ProcessFigures& f) {
  std::printf("reload cycles %s, after cycle %d: slot %lld, handles %lld, threads %lld, %lld KiB\n",
              run, cycle, static_cast<long long>(f.tls_slot), static_cast<long long>(f.handles),
              static_cast<long long>(f.threads), static_cast<long long>(f.memory_bytes / 1024));
}

class ReloadCyclesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile("velmora.ini", "log=1\nstatus=1\ntimedquery=1\n");
    // ThreadSanitizer's runtime starts a thread of its own with the first
    // thread of the process: it is there before anything is counted.
    std::thread([] {}).join();
  }

  void Cycle(int cycle, bool unload) {
    SCOPED_TRACE(::testing::Message() << "cycle " << cycle);
    const int64_t threads_before = ProcessThreadCount();
    DynamicLibrary library(VELMORA_TEST_LIBRARY);
    ASSERT_TRUE(library.opened()) << library.error();
    hostsim::PluginExports exports;
    ASSERT_TRUE(library.Bind("Load", &exports.Load) && library.Bind("Send", &exports.Send) &&
                library.Bind("Receive", &exports.Receive) &&
                library.Bind("GetErrorMsgStartNo", &exports.GetErrorMsgStartNo) &&
                library.Bind("GetErrorMsg", &exports.GetErrorMsg) &&
                library.Bind("UnLoad", &exports.UnLoad));
    {
      // Outlives the library: an unload without UnLoad gives back what the
      // plug-in holds of it.
      SimContext context(exports);
      context.SetRecordPosts(false);
      ASSERT_TRUE(exports.Load(&context, 0));
      const uint32_t from = 10u * static_cast<uint32_t>(cycle);
      ASSERT_TRUE(exports.Send(&context, SubscribeRequest("7001", 23, Position(from)).get(), 0));
      for (uint32_t k = 1; k <= kPushes; ++k) {
        exports.Receive(&context, PushMessage('B', DealText("7001", Position(from + k))).get(), 0);
      }
      ASSERT_TRUE(PollUntil(
          [&] { return ReadFile("flow/7001_position.con") == Position(from + kPushes); }));
      if (unload) {
        exports.UnLoad(&context);
        // No thread of the plug-in is left to run its code once the last
        // UnLoad has returned, the log writers' included.
        int64_t after = 0;
        ASSERT_TRUE(ThreadsBackTo(threads_before, &after))
            << after << " threads right after the UnLoad, " << threads_before << " before the load";
      }
      ASSERT_TRUE(library.Close()) << library.error();
    }
  }

  void Run(const char* run, bool unload) {
    const auto start = std::chrono::steady_clock::now();
    const ProcessFigures before = ReadProcessFigures();
    Print(run, 0, before);
    ProcessFigures warmed_up;
    for (int cycle = 1; cycle <= kCycles && !HasFatalFailure(); ++cycle) {
      Cycle(cycle, unload);
      if (cycle % 100 == 0) {
        const ProcessFigures now = ReadProcessFigures();
        Print(run, cycle, now);
        if (cycle == kWarmUp) warmed_up = now;
      }
    }
    if (HasFatalFailure()) return;
    const ProcessFigures last = ReadProcessFigures();
    for (const Bound& b : kBounds) {
      if (!b.checked) continue;
      ASSERT_GE(last.*b.figure, 0) << b.name << ": not read";
      EXPECT_LE(last.*b.figure - warmed_up.*b.figure, b.most)
          << b.name << ": " << warmed_up.*b.figure << " after cycle " << kWarmUp << ", "
          << last.*b.figure << " after cycle " << kCycles;
    }
    EXPECT_TRUE(
        PollUntil([&] { return ProcessThreadCount() == before.threads; }, std::chrono::seconds(2)))
        << ProcessThreadCount() << " threads 2 s after the last cycle, " << before.threads
        << " before the first";
    std::printf("reload cycles %s: %d cycles in %lld ms\n", run, kCycles,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
  }

  ScopedWorkDir dir_;
};

TEST_F(ReloadCyclesTest, FreedAfterTheUnLoadOfItsContextGivesEverythingBack) {
  Run("with UnLoad", true);
}

TEST_F(ReloadCyclesTest, FreedWithoutUnLoadWhileItsThreadsRunGivesEverythingBack) {
  Run("without UnLoad", false);
}

}  // namespace
}  // namespace velmora::testing
