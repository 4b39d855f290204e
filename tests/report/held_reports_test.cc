// The reorder buffer on its own: held reports come out by sequence whatever
// the order they went in, keep their position text whole (inside or in a copy
// of its own), and give back every byte and message they and the buffer
// counted, moved or not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subscribe/hold_budget.h"
#include "subscribe/subscription.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

using hostsim::SimContext;

// The bytes are charged before the report exists because the report gives them back when it goes;
// without the charge the total would fall below its start. The defaults make a report with no
// message that counts nothing.
HeldReport Report(uint32_t sequence, const std::string& position = "",
                  IHostMessage* message = nullptr, uint64_t bytes = 0) {
  if (bytes != 0) ChargeHeld(bytes);
  return HeldReport(sequence, HostRef<IHostMessage>(message), position.c_str(), false, bytes);
}

// Each case must hold an unbroken run of sequences, since the loop that empties the buffer walks
// from the lowest to the highest and expects a report at every step. The last case runs from 3 to
// 40.
TEST(HeldReportsTest, ReportsLeaveBySequenceWhateverTheOrderTheyCameIn) {
  static const struct {
    const char* name;
    std::vector<uint32_t> arrivals;
  } cases[] = {
      {"in order", {5, 6, 7, 8, 9}},
      {"last first", {9, 8, 7, 6, 5}},
      {"into the middle", {5, 9, 7, 6, 8}},
      {"across blocks",
       {40, 3,  25, 4,  39, 12, 5,  30, 6,  7,  8,  9,  10, 11, 13, 14, 15, 16, 17,
        18, 19, 20, 21, 22, 23, 24, 26, 27, 28, 29, 31, 32, 33, 34, 35, 36, 37, 38}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    HeldReports buffer;
    uint32_t low = k.arrivals.front(), high = low;
    for (uint32_t s : k.arrivals) {
      // The position carries the sequence, so a number and a text parted while reports are shifted
      // would be noticed: sequence 7 has "201509231000000007".
      buffer.Insert(Report(s, "20150923" + std::to_string(1000000000 + s)));
      low = std::min(low, s);
      high = std::max(high, s);
    }
    ASSERT_EQ(buffer.size(), k.arrivals.size());
    EXPECT_FALSE(buffer.contains(low - 1));
    EXPECT_FALSE(buffer.contains(high + 1));
    HeldReport out;
    // A failed Take must leave the buffer as it was; the loop that follows still finds every
    // report.
    EXPECT_FALSE(buffer.Take(high + 1, &out));
    for (uint32_t s = low; s <= high; ++s) {
      ASSERT_TRUE(buffer.contains(s)) << s;
      ASSERT_TRUE(buffer.Take(s, &out)) << s;
      EXPECT_EQ(out.sequence(), s);
      EXPECT_EQ(out.position(), "20150923" + std::to_string(1000000000 + s));
      EXPECT_FALSE(buffer.contains(s)) << "taken once";
    }
    EXPECT_TRUE(buffer.empty());
  }
}

// Up to kInlinePosition bytes fit inside the report and cost nothing extra. A longer text needs
// its length plus a closing zero, so 31 bytes take 32, and a text of 120 is cut to 99 and takes
// 100.
TEST(HeldReportsTest, APositionIsKeptWholeInsideOrInItsOwnCopy) {
  static const struct {
    size_t length;
    size_t kept;
    size_t heap_bytes;  // what the budget is told beside the report
  } cases[] = {
      {0, 0, 0},    {18, 18, 0},   {HeldReport::kInlinePosition, HeldReport::kInlinePosition, 0},
      {31, 31, 32}, {99, 99, 100}, {120, 99, 100},  // a subscription keeps 99 bytes
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.length);
    std::string position;
    for (size_t i = 0; i < k.length; ++i) position += static_cast<char>('0' + i % 10);
    EXPECT_EQ(HeldReport::PositionHeapBytes(position.c_str()), k.heap_bytes);
    HeldReports buffer;
    // Moved into the buffer, behind and in front of others, and out again.
    buffer.Insert(Report(10));
    buffer.Insert(Report(30));
    buffer.Insert(Report(20, position));
    HeldReport out;
    ASSERT_TRUE(buffer.Take(20, &out));
    EXPECT_EQ(out.position(), position.substr(0, k.kept));
    HeldReport moved(std::move(out));
    EXPECT_EQ(moved.position(), position.substr(0, k.kept));
  }
}

TEST(HeldReportsTest, EveryCountedByteAndMessageIsGivenBackOnce) {
  SimContext c;
  const uint64_t base = HeldBytes();
  const long messages = hostsim::LiveObjects().messages;
  {
    HeldReports buffer;
    buffer.Insert(Report(7, "201509230000000007", c.CreateMessage(), 100));
    // The buffer charges for its own storage once, with the first report; the later sums contain
    // the same single overhead.
    EXPECT_EQ(HeldBytes(), base + kHeldBufferOverheadBytes + 100);
    buffer.Insert(Report(8, "201509230000000008", c.CreateMessage(), 200));
    buffer.Insert(Report(9, std::string(60, '9'), c.CreateMessage(), 300));
    EXPECT_EQ(hostsim::LiveObjects().messages, messages + 3);
    {
      HeldReport out;
      ASSERT_TRUE(buffer.Take(7, &out));
      // The three reports add up to 600. Taking one out moves its charge along with it, so the
      // total does not change yet.
      EXPECT_EQ(HeldBytes(), base + kHeldBufferOverheadBytes + 600) << "the taken one still holds";
      HeldReport moved(std::move(out));
      HeldReport assigned;
      assigned = std::move(moved);
      EXPECT_EQ(HeldBytes(), base + kHeldBufferOverheadBytes + 600);
      EXPECT_EQ(hostsim::LiveObjects().messages, messages + 3);
    }
    // Of the three report objects in the ended scope only the last one assigned still owned the
    // charge, so 100 goes back once and 500 remains.
    EXPECT_EQ(HeldBytes(), base + kHeldBufferOverheadBytes + 500);
    EXPECT_EQ(hostsim::LiveObjects().messages, messages + 2);
    HeldReport out;
    ASSERT_TRUE(buffer.Take(8, &out));
    ASSERT_TRUE(buffer.Take(9, &out));  // the assignment gives 8 back
    // From 500, the 200 of report 8 and the buffer's overhead are gone, which leaves the 300 of
    // report 9, still held by out.
    EXPECT_EQ(HeldBytes(), base + 300) << "an emptied buffer gives its storage back";
    EXPECT_EQ(hostsim::LiveObjects().messages, messages + 1);
    out = HeldReport();
    EXPECT_EQ(HeldBytes(), base);

    // The emptied buffer is filled again and then destroyed with reports inside, one of them with
    // a 40 byte position in its own copy.
    buffer.Insert(Report(11, "", c.CreateMessage(), 10));
    buffer.Insert(Report(12, std::string(40, '1'), c.CreateMessage(), 20));
  }
  EXPECT_EQ(HeldBytes(), base) << "a destroyed buffer gives back all it held";
  EXPECT_EQ(hostsim::LiveObjects().messages, messages);
}

}  // namespace
}  // namespace velmora::testing
