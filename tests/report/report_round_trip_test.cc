// A queried report reaches a subscriber of issue type 17 or 23 as a record
// filled from its row; the same report pushed comes as a text. Both roads
// must give the same record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostsim/sim_host.h"
#include "report/fill_record_from_row.h"
#include "report/fill_record_from_text.h"
#include "report/report_text.h"
#include "tests/report/report_samples.h"

namespace velmora {
namespace {

using hostsim::Col;
using report_test::ExpectedLayout;
using report_test::RowReader;

// No frozen_fare, which only the row fills. forcedrop_reason is absent, so
// GetChar gives 0 and the text carries an empty field in its place.
std::string DealRow() {
  return hostsim::PackOneRow({
      Col("entrust_no", 7001),
      Col("futures_account", "FA01"),
      Col("futu_exch_type", "F"),
      Col("business_id", 778899),
      Col("futu_code", "IF2406"),
      Col::Char("entrust_bs", '1'),
      Col::Char("futures_direction", '4'),
      Col::Double("futu_business_price", 3.25),
      Col("business_amount", 17),
      Col::Char("hedge_type", '2'),
      Col("fund_account", 10086),
      Col("report_id", "R-77"),
      Col("firm_id", "FIRM"),
      Col("operator_no", "OP9"),
      Col("client_group", -5),
      Col("entrust_amount", 100),
      Col("total_business_amount", 40),
      Col("withdraw_amount", 60),
      Col::Double("futu_entrust_price", -1234.5),
      Col::Char("entrust_status", '8'),
      Col("branch_no", 12),
      Col("batch_no", 34),
      Col::Char("entrust_type", 'E'),
      Col("amount_per_hand", 10),
      Col("init_date", 20240517),
      Col("business_time", 93015),
      Col("confirm_id", "CONF"),
      Col("entrust_occasion", "OCC-2406"),
      Col("position_str", "202405170000000042"),
  });
}

// The record's business_time is the text's entrust_time, so the row holds both.
std::string EntrustRow() {
  return hostsim::PackOneRow({
      Col("entrust_no", 7002),
      Col("futures_account", "FA02"),
      Col("futu_exch_type", "G"),
      Col("futu_code", "CU2407"),
      Col::Char("entrust_bs", '2'),
      Col::Char("futures_direction", '1'),
      Col::Char("hedge_type", '0'),
      Col("fund_account", 10087),
      Col("report_id", "R-88"),
      Col("firm_id", "FIRM2"),
      Col("operator_no", "OP8"),
      Col("client_group", 6),
      Col("entrust_amount", 200),
      Col("total_business_amount", 50),
      Col("withdraw_amount", 70),
      Col::Double("futu_entrust_price", 66.75),
      Col::Char("entrust_status", '2'),
      Col("branch_no", 13),
      Col("batch_no", 35),
      Col::Char("entrust_type", '1'),
      Col("amount_per_hand", 5),
      Col::Char("forcedrop_reason", 'F'),
      Col("init_date", 20240518),
      Col("business_time", 101500),
      Col("entrust_time", 101500),
      Col("confirm_id", "CONF2"),
      Col("entrust_occasion", "OCC2"),
      Col("entrust_prop", 5),
      Col("arbit_code", "ARB2"),
      Col("weave_type", "3"),
      Col("position_str", "202405180000000043"),
  });
}

TEST(ReportRoundTrip, RecordFromTheRowsTextEqualsRecordFromTheRow) {
  for (const ExpectedLayout& layout : report_test::ExpectedLayouts()) {
    SCOPED_TRACE(layout.name);
    RowReader row(layout.kind == 'B' ? DealRow() : EntrustRow());
    ASSERT_NE(row.get(), nullptr);

    std::vector<uint8_t> from_row(layout.size, 0);
    FillRecordFromRow(row.get(), layout.issue_type, layout.kind, from_row.data());

    char text[kReportTextSize];
    BuildReportText(row.get(), layout.kind, text);
    std::vector<uint8_t> from_text(layout.size, 0);
    FillRecordFromText(text, layout.issue_type, layout.kind, from_text.data());

    EXPECT_NE(from_row, std::vector<uint8_t>(layout.size, 0));
    EXPECT_EQ(report_test::DescribeDifference(layout, from_text, from_row), "") << text;
  }
}

}  // namespace
}  // namespace velmora
