/*
 * Checks, byte by byte, how a host row becomes a fixed binary record. A test packs columns into a
 * row string, FillFromRow opens it and fills a zeroed buffer, and the bytes are compared with a
 * whole expected image or, through Slot, at one offset. Issue type 17 or 23 together with kind 'B'
 * or 'A' selects the layout, so one column may sit at different offsets. Comparing raw bytes pins
 * offsets, widths, byte order and padding at once.
 */
#include "report/fill_record_from_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostsim/sim_host.h"
#include "tests/report/report_samples.h"

namespace velmora {
namespace {

using hostsim::Col;
using hostsim::PackOneRow;
using report_test::ExpectedLayout;
using report_test::ExpectedLayouts;
using report_test::LittleEndian32;
using report_test::LittleEndianDouble;
using report_test::RowReader;

// The buffer starts as zeros, so a byte the filler skips reads as zero in the comparison. Its size
// must match the layout, 248 bytes for type 17 and 304 for the rest, or the filler would write
// past the end. A failed ASSERT cannot leave a function that returns a value, hence EXPECT_NE.
std::vector<uint8_t> FillFromRow(const std::string& packed, int issue_type, char kind) {
  RowReader row(packed);
  EXPECT_NE(row.get(), nullptr);
  std::vector<uint8_t> record(issue_type == 17 ? 248 : 304, 0);
  FillRecordFromRow(row.get(), issue_type, kind, record.data());
  return record;
}

std::string Slot(const std::vector<uint8_t>& record, int offset, int width) {
  return std::string(reinterpret_cast<const char*>(record.data()) + offset, width);
}

TEST(FillRecordFromRow, EveryColumnLandsInItsSlotAndGapsStayZero) {
  const std::string row = report_test::SampleRow();
  for (const ExpectedLayout& layout : ExpectedLayouts()) {
    SCOPED_TRACE(layout.name);
    const std::vector<uint8_t> record = FillFromRow(row, layout.issue_type, layout.kind);
    const std::vector<uint8_t> expected = report_test::ExpectedImage(layout, false);
    EXPECT_EQ(report_test::DescribeDifference(layout, record, expected), "");
  }
}

TEST(FillRecordFromRow, NumbersAreLittleEndianWhateverTheHostOrder) {
  static const struct {
    int issue_type;
    char kind;
    int offset;
    int width;
    const char* bytes;
  } cases[] = {
      {17, 'B', 0, 4, "\x44\x33\x22\x11"},                    // entrust_no 0x11223344
      {17, 'B', 160, 4, "\xFB\xFF\xFF\xFF"},                  // client_group -5
      {17, 'B', 88, 8, "\x00\x00\x00\x00\x00\x00\x0A\x40"},   // futu_business_price 3.25
      {17, 'B', 240, 8, "\x00\x00\x00\x00\x00\x00\x28\x40"},  // frozen_fare 12 as 12.0
      {23, 'B', 196, 8, "\x00\x00\x00\x00\x00\x4A\x93\xC0"},  // futu_entrust_price -1234.5
      {23, 'A', 256, 4, "\x34\x33\x32\x31"},                  // entrust_prop 0x31323334
  };
  const std::string row = report_test::SampleRow();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.issue_type << " '" << c.kind << "' at " << c.offset);
    const std::vector<uint8_t> record = FillFromRow(row, c.issue_type, c.kind);
    // The width is passed because the doubles in the table begin with zero bytes: read as a plain
    // C string, the image of 3.25 would be empty.
    EXPECT_EQ(Slot(record, c.offset, c.width), std::string(c.bytes, c.width));
  }
}

TEST(FillRecordFromRow, AbsentColumnsLeaveZeroAndBlankCodeTexts) {
  const std::string row = PackOneRow({Col("unrelated", 1)});
  for (const ExpectedLayout& layout : ExpectedLayouts()) {
    SCOPED_TRACE(layout.name);
    std::vector<uint8_t> expected(layout.size, 0);
    for (const auto& f : layout.fields) {
      // A 'k' slot is not left all zero when its code is absent: it holds one space, then zeros.
      if (f.type == 'k') expected[f.offset] = ' ';
    }
    const std::vector<uint8_t> record = FillFromRow(row, layout.issue_type, layout.kind);
    EXPECT_EQ(report_test::DescribeDifference(layout, record, expected), "");
  }
}

// The fallback depends on business_id being absent, not on its being blank: a present but empty
// business_id keeps the slot empty although business_no holds "123".
TEST(FillRecordFromRow, BusinessNoStandsInOnlyWhenBusinessIdGivesNothing) {
  static const struct {
    const char* name;
    bool has_id;
    const char* id;
    bool has_no;
    const char* no;
    const char* slot;
  } cases[] = {
      {"business_no alone", false, "", true, "123", "123"},
      {"both", true, "456", true, "123", "456"},
      {"empty business_id is still a text", true, "", true, "123", ""},
      {"neither", false, "", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Col> columns = {Col("entrust_no", 1)};
    if (c.has_id) columns.emplace_back("business_id", c.id);
    if (c.has_no) columns.emplace_back("business_no", c.no);
    const std::string row = PackOneRow(columns);
    for (int issue_type : {17, 23}) {
      SCOPED_TRACE(issue_type);
      const std::vector<uint8_t> record = FillFromRow(row, issue_type, 'B');
      std::string expected(c.slot);
      // Padding to the full 21 bytes also checks what follows the text: "456" must be trailed by
      // 18 zeros.
      expected.resize(21, '\0');
      EXPECT_EQ(Slot(record, 36, 21), expected);
    }
  }
}

// The slot is a text, so the number 9876 has to arrive as four digits and a zero byte, not as a
// binary integer.
TEST(FillRecordFromRow, BusinessNoOfANumberColumnGivesItsDecimalText) {
  const std::vector<uint8_t> record = FillFromRow(PackOneRow({Col("business_no", 9876)}), 23, 'B');
  EXPECT_EQ(Slot(record, 36, 5), std::string("9876\0", 5));
}

// The text "250" must end up as the double 250.0, just as a number column would. An absent column
// gives 0.0, whose bytes equal those of an untouched slot.
TEST(FillRecordFromRow, FrozenFareIsTheIntegerAsDouble) {
  static const struct {
    const char* name;
    Col column;
    double value;
  } cases[] = {
      {"integer", Col("frozen_fare", 12), 12.0},
      {"negative", Col("frozen_fare", -3), -3.0},
      {"decimal text", Col("frozen_fare", "250"), 250.0},
      {"absent", Col("other", 5), 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = PackOneRow({c.column});
    EXPECT_EQ(Slot(FillFromRow(row, 17, 'B'), 240, 8), LittleEndianDouble(c.value));
    EXPECT_EQ(Slot(FillFromRow(row, 23, 'B'), 260, 8), LittleEndianDouble(c.value));
  }
}

// Kind 'B' records keep frozen_fare at these same offsets, 240 for type 17 and 260 for type 23.
// The row holds that column, so a mix-up of the two kinds would show here.
TEST(FillRecordFromRow, EntrustRecordsKeepTheirReservedBytesZero) {
  const std::string row = PackOneRow({Col("frozen_fare", 12), Col("weave_type", 3)});
  EXPECT_EQ(Slot(FillFromRow(row, 17, 'A'), 240, 8), std::string(8, '\0'));
  EXPECT_EQ(Slot(FillFromRow(row, 23, 'A'), 260, 8), std::string(8, '\0'));
}

// The column arrives as text: "10086" must be parsed to 0x2766 and stored as 66 27 00 00, where
// copied characters would begin with 31 30.
TEST(FillRecordFromRow, FundAccountIsStoredAsInt32NeverAsText) {
  static const struct {
    int issue_type;
    char kind;
    int offset;
  } cases[] = {{17, 'B', 116}, {17, 'A', 76}, {23, 'B', 136}, {23, 'A', 96}};
  const std::string row = PackOneRow({Col("fund_account", "10086")});
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.issue_type << " '" << c.kind << "'");
    EXPECT_EQ(Slot(FillFromRow(row, c.issue_type, c.kind), c.offset, 4), LittleEndian32(10086));
  }
}

// The width is the size of the slot, kept the number of text bytes allowed in it. Kept is one less
// than the width to leave a closing zero, except for arbit_code, which has 32 bytes and still
// stops at 20.
TEST(FillRecordFromRow, TextsAreCutAtTheirSlotLimit) {
  static const struct {
    int issue_type;
    char kind;
    const char* column;
    int offset;
    int width;
    int kept;
  } cases[] = {
      {17, 'B', "futu_code", 57, 13, 12},
      {23, 'B', "futu_code", 57, 30, 29},
      {17, 'A', "futu_code", 36, 13, 12},
      {23, 'A', "futu_code", 36, 30, 29},
      {17, 'A', "arbit_code", 204, 32, 20},
      {23, 'A', "arbit_code", 224, 32, 20},
      {17, 'B', "report_id", 120, 21, 20},
      {23, 'A', "report_id", 100, 21, 20},
      {17, 'B', "futures_account", 4, 21, 20},
      {17, 'B', "futu_exch_type", 25, 11, 10},
      {23, 'B', "firm_id", 161, 9, 8},
      {17, 'A', "operator_no", 110, 9, 8},
      {23, 'B', "business_id", 36, 21, 20},
      {23, 'B', "confirm_id", 236, 21, 20},
      {23, 'B', "entrust_occasion", 268, 33, 32},
      {23, 'A', "entrust_occasion", 268, 33, 32},
  };
  const std::string long_text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";
  for (const auto& c : cases) {
    // Lengths around the limit catch a cut that is off by one, and 44, the whole of long_text,
    // runs past every slot. With a limit of 12, the 13 byte value loses its "c".
    for (int length : {c.kept - 1, c.kept, c.kept + 1, 44}) {
      SCOPED_TRACE(::testing::Message() << c.issue_type << " '" << c.kind << "' " << c.column
                                        << " of " << length << " bytes");
      const std::string value = long_text.substr(0, length);
      const std::vector<uint8_t> record =
          FillFromRow(PackOneRow({Col(c.column, value)}), c.issue_type, c.kind);
      std::string expected = value.substr(0, c.kept);
      expected.resize(c.width, '\0');
      EXPECT_EQ(Slot(record, c.offset, c.width), expected);
    }
  }
}

TEST(FillRecordFromRow, WritesNothingWithoutRowOrKnownIssueType) {
  RowReader row(report_test::SampleRow());
  std::vector<uint8_t> record(304, 0);
  // A null row differs from a row without matching columns: that one still writes blank code
  // texts, this one may not write even those.
  FillRecordFromRow(nullptr, 23, 'B', record.data());
  FillRecordFromRow(row.get(), 33101, 'B', record.data());
  FillRecordFromRow(row.get(), 23, 'B', nullptr);
  EXPECT_EQ(record, std::vector<uint8_t>(304, 0));
}

}  // namespace
}  // namespace velmora
