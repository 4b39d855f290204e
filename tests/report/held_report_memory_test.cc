// What reports held behind holes take in the process, set against what the
// hold budget counts for them. Fifty accounts each miss one report, upstream
// never answers the queries, and every later report is held until the budget
// refuses one for every account. A small budget and a large one differ only
// in the reports they hold, so the heap's growth between the two is what
// those reports really take, the host's copies included.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "plugin/host_entry.h"
#include "subscribe/hold_budget.h"
#include "subscribe/subscription.h"
#include "tests/support/heap_in_use.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

constexpr int kAccounts = 50;
// A bound far past what any budget here holds, so a budget never reached
// fails the test instead of looping.
constexpr uint32_t kLastSequence = 100000;
constexpr char kNoHeapFigure[] =
    "the heap's use cannot be read here (a sanitizer's allocator stands in for the C library's, "
    "or the C library has no such call)";

// The last `bytes` of the day's receive log.
std::string ReceiveLogTail(size_t bytes) {
  const std::string path = "Log/" + std::to_string(LocalNow().date) + "-recvlog.log";
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  const std::streamoff size = in.tellg();
  const std::streamoff from = size > static_cast<std::streamoff>(bytes) ? size - bytes : 0;
  in.seekg(from);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HeldReportMemoryTest : public PluginTest {
 protected:
  ~HeldReportMemoryTest() override { SetHoldBudgetForTesting(0); }

  struct Filled {
    uint64_t heap_growth = 0;
    uint64_t counted = 0;
    uint64_t held = 0;
  };

  // Fills a budget of `mib` MiB in a context of its own, which is unloaded
  // again; the heap's growth and the count's from before the first report.
  Filled Fill(uint64_t mib, int issue_type, bool log_on) {
    SimContext& c = AddContext();
    SimContext& marker = AddContext();
    std::vector<std::string> accounts;
    for (int i = 0; i < kAccounts; ++i) {
      // Of one width, so that no account's text is the start of another's.
      accounts.push_back("HM" + std::to_string(mib) + "_" + std::to_string(100 + i));
      EXPECT_TRUE(DoSend(c, SubscribeRequest(accounts.back(), issue_type, Position(41))));
    }
    EXPECT_TRUE(DrainDispatcher(marker));
    c.TakePosted();
    const std::optional<uint64_t> heap_before = HeapBytesInUse();
    const uint64_t counted_before = HeldBytes();
    SetHoldBudgetForTesting(counted_before + (mib << 20));

    // 42 never comes: from 43 on everything waits behind it.
    Filled f;
    size_t refused = 0;
    uint32_t s = 43;
    for (; refused < accounts.size() && s < kLastSequence; ++s) {
      for (const std::string& account : accounts) {
        const uint64_t before = HeldBytes();
        EXPECT_TRUE(DoReceive(c, PushMessage('B', DealText(account, Position(s)))));
        if (HeldBytes() == before) {
          ++refused;
        } else {
          ++f.held;
        }
      }
    }
    EXPECT_LT(s, kLastSequence) << "the budget was never reached";
    EXPECT_LE(HeldBytes() - counted_before, mib << 20) << "the budget holds";
    EXPECT_TRUE(DrainDispatcher(marker));
    if (log_on) {
      // Lines go out in order: once the last report's is written, the queue
      // holds nothing of the reports any more.
      const std::string position = Position(s - 1);
      EXPECT_TRUE(PollUntil(
          [&] {
            const std::string tail = ReceiveLogTail(4096);
            const size_t at = tail.rfind(position);
            return at != std::string::npos && tail.rfind(accounts.back(), at) != std::string::npos;
          },
          std::chrono::seconds(60)));
    }
    const std::optional<uint64_t> heap_after = HeapBytesInUse();
    f.counted = HeldBytes() - counted_before;
    f.heap_growth = heap_before && heap_after ? *heap_after - *heap_before : 0;
    Unload(c);
    Unload(marker);
    EXPECT_EQ(HeldBytes(), counted_before) << "an unload gives every byte back";
    return f;
  }
};

TEST_F(HeldReportMemoryTest, TheHeapGrowsByWhatTheBudgetCounts) {
  if (!HeapBytesInUse()) GTEST_SKIP() << kNoHeapFigure;
  static const struct {
    const char* name;
    int issue_type;
    bool log_on;
  } cases[] = {
      {"deal records, logging off", 23, false},
      {"raw texts, logging on", 33101, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    WriteIni(k.log_on ? "log=1\nstatus=0\n" : "log=0\n");
    const Filled small = Fill(16, k.issue_type, k.log_on);
    const Filled large = Fill(256, k.issue_type, k.log_on);
    ASSERT_GT(large.counted, small.counted);
    ASSERT_GT(large.heap_growth, small.heap_growth);
    const double grown = static_cast<double>(large.heap_growth - small.heap_growth);
    const double counted = static_cast<double>(large.counted - small.counted);
    const double held = static_cast<double>(large.held - small.held);
    std::printf("%s: %.0f more reports held, %.1f bytes each on the heap, %.1f counted: %.3f\n",
                k.name, held, grown / held, counted / held, grown / counted);
    EXPECT_LE(grown, 1.3 * counted) << "the budget counts less than held reports take";
    // Nor much more than they take: every byte counted beyond that is a
    // report refused.
    EXPECT_GE(grown, counted / 1.3) << "the budget counts more than held reports take";
  }
}

// With logging on, a held report keeps its log text until it leaves, and that
// text should cost its own bytes (with the position's, each with its
// terminator) and at most one heap block's header and rounding: 8 + 15 bytes
// with glibc, less elsewhere. Measured as the heap's growth per held report
// with logging on against logging off, whatever the budget counts.
TEST_F(HeldReportMemoryTest, AHeldLogTextCostsItsBytesInOneBlock) {
  if (!HeapBytesInUse()) GTEST_SKIP() << kNoHeapFigure;
  constexpr double kOneBlockAtMost = 8 + 15;
  // Every account's text is as long as the others' (Fill's accounts are of one width).
  const std::string pushed = DealText("HM64_100", Position(43));
  const double text_bytes = static_cast<double>(pushed.size() - 1);  // as logs get it
  const double position_bytes = static_cast<double>(Position(43).size());
  double per_report[2] = {};
  for (const bool log_on : {false, true}) {
    SCOPED_TRACE(log_on ? "logging on" : "logging off");
    WriteIni(log_on ? "log=1\nstatus=0\n" : "log=0\n");
    const Filled small = Fill(16, 23, log_on);
    const Filled large = Fill(64, 23, log_on);
    ASSERT_GT(large.held, small.held);
    ASSERT_GT(large.heap_growth, small.heap_growth);
    per_report[log_on] = static_cast<double>(large.heap_growth - small.heap_growth) /
                         static_cast<double>(large.held - small.held);
  }
  const double beside = per_report[1] - per_report[0] - text_bytes - position_bytes - 2;
  std::printf(
      "a held report: %.1f bytes on the heap with logging off, %.1f with it on; its "
      "%.0f-byte log text and position take %.1f bytes beside their own\n",
      per_report[0], per_report[1], text_bytes, beside);
  EXPECT_LE(beside, kOneBlockAtMost) << "a held log text takes more than one block of its bytes";
}

// Each part of a held report, made 10,000 times the way delivery makes it:
// what one takes beside its known length (the image's; a log text's block and
// a report without one) must not exceed what the budget counts for it, nor
// fall far below that (a figure left stale by a change of the host's messages
// or the plug-in's containers).
// The host's copies are made from the image of a report the plug-in holds.
TEST_F(HeldReportMemoryTest, EachPartOfAHeldReportTakesWhatTheBudgetCountsForIt) {
  if (!HeapBytesInUse()) GTEST_SKIP() << kNoHeapFigure;
  enum class Part { kHostCopy, kOwnPart, kLogBlock };
  static const struct {
    const char* name;
    Part part;
    int issue_type;
    uint64_t counted;
    // The least share of it taken. A block's header and rounding, counted at
    // their most, depend on its length: between the header and the header
    // and a granule less a byte.
    double least_share;
  } cases[] = {
      {"the host's copy of a deal record", Part::kHostCopy, 23, kHostMessageOverheadBytes, 0.8},
      {"the host's copy of a raw text", Part::kHostCopy, 33101, kHostMessageOverheadBytes, 0.8},
      {"the plug-in's own part", Part::kOwnPart, 0, kHeldReportOverheadBytes, 0.8},
      {"a held log text's block", Part::kLogBlock, 0, kHeldLogOverheadBytes, 0.5},
  };
  constexpr uint32_t kMade = 10000;
  SimContext& c = AddContext();
  const std::string pushed = DealText("HC", Position(43));
  const std::string log_text = pushed.substr(0, pushed.size() - 1);  // as logs get it
  double own_part = 0;  // a report's own part as measured, beside which its block is
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string image;
    if (k.part == Part::kHostCopy) {
      const std::string account = "HC" + std::to_string(k.issue_type);
      ASSERT_TRUE(DoSend(c, SubscribeRequest(account, k.issue_type, Position(41))));
      ASSERT_TRUE(WaitForIdleQueue());
      ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText(account, Position(43)))));
      CSubscription* sub = manager().registry().Lookup(&c)->FindAccount(account);
      ASSERT_NE(sub, nullptr);
      MutexLock l(&sub->mu);
      const HeldReport* held = sub->pending_reports.Find(43);
      ASSERT_NE(held, nullptr) << "43 waits behind 42";
      int length = 0;
      const void* bytes = held->message()->GetBuffer(&length);
      ASSERT_GT(length, 0);
      image.assign(static_cast<const char*>(bytes), static_cast<size_t>(length));
    }
    std::vector<MessageRef> copies;
    copies.reserve(kMade);
    std::vector<std::string> positions;
    for (uint32_t i = 0; i < kMade; ++i) positions.push_back(Position(i + 3));
    CSubscription sub;
    MutexLock l(&sub.mu);
    double known = 0;  // bytes of each one that the budget counts as they are
    const uint64_t before = *HeapBytesInUse();
    for (uint32_t i = 0; i < kMade; ++i) {
      switch (k.part) {
        case Part::kHostCopy:
          copies.emplace_back(static_cast<hostsim::SimMessage*>(c.CreateMessage()));
          ASSERT_EQ(copies.back()->LoadBuffer(image.data(), static_cast<int>(image.size())), 0);
          known = static_cast<double>(image.size());
          break;
        case Part::kOwnPart:
          sub.pending_reports.Insert(
              HeldReport(i + 3, HostRef<IHostMessage>(), positions[i].c_str(), false, 0));
          break;
        case Part::kLogBlock:
          // Beside a report without one, and the text's block as counted.
          sub.pending_reports.Insert(HeldReport(i + 3, HostRef<IHostMessage>(),
                                                positions[i].c_str(), false, 0, log_text.c_str()));
          known =
              static_cast<double>(HeldReport::HeapBytes(positions[i].c_str(), log_text.c_str())) +
              own_part;
          break;
      }
    }
    const double beside = static_cast<double>(*HeapBytesInUse() - before) / kMade - known;
    if (k.part == Part::kOwnPart) own_part = beside;
    std::printf("%s: %.1f bytes beside %.1f, %llu counted\n", k.name, beside, known,
                static_cast<unsigned long long>(k.counted));
    // A byte more for what the heap takes once for all of them.
    EXPECT_LE(beside, static_cast<double>(k.counted) + 1);
    EXPECT_GE(beside, k.least_share * static_cast<double>(k.counted));
  }
}

}  // namespace
}  // namespace velmora::testing
