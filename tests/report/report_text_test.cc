/*
 * Checks the text that BuildReportText writes from a one-row set, for kind 'B' and for other
 * kinds. Two tables pair an input column with the text it must print, and the tests derive both
 * the row and the expected fields from them, changing a column or a field for the case at hand.
 * Build packs the row, opens a reader on it and returns the text up to the first NUL, and
 * ExpectFields compares that text field by field and as a whole. The field numbers written in the
 * tests depend on the order of the table entries.
 */
#include "report/report_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "hostsim/sim_host.h"
#include "tests/report/report_samples.h"

namespace velmora {
namespace {

using hostsim::Col;
using report_test::JoinFields;
using report_test::RowReader;
using report_test::SplitFields;

// The expected text is a literal without its separator, so no number formatting in the test can
// hide a fault: Col::Double of 40 is paired with "40.000000" as written, not with a computed
// string.
struct PrintedColumn {
  Col column;
  const char* printed;
};

// Every column of the deal layout in field order, with its own value.
const std::vector<PrintedColumn>& DealColumns() {
  // The place in this list is the field number used further down: entry 7 is futu_business_price,
  // read as fields[7] by the decimals test, and entry 33 is position_str. Inserting or moving an
  // entry shifts those numbers and changes the 43 fields which that test asserts.
  static const std::vector<PrintedColumn> columns = {
      {Col("entrust_no", 7001), "7001"},
      {Col("futures_account", "FA01"), "FA01"},
      {Col("futu_exch_type", "F"), "F"},
      {Col("business_id", 778899), "778899"},
      {Col("futu_code", "IF2406"), "IF2406"},
      {Col::Char("entrust_bs", '1'), "1"},
      {Col::Char("futures_direction", '2'), "2"},
      {Col::Double("futu_business_price", 3.25), "3.250000"},
      {Col("business_amount", 17), "17"},
      {Col::Char("hedge_type", '0'), "0"},
      {Col("fund_account", "10086"), "10086"},
      {Col("report_id", "R-77"), "R-77"},
      {Col("firm_id", "FIRM"), "FIRM"},
      {Col("operator_no", "OP9"), "OP9"},
      {Col("client_group", -5), "-5"},
      {Col("entrust_amount", 100), "100"},
      {Col::Double("total_business_amount", 40), "40.000000"},
      {Col("withdraw_amount", 60), "60"},
      {Col::Double("futu_entrust_price", -1234.5), "-1234.500000"},
      {Col::Char("entrust_status", '8'), "8"},
      {Col("branch_no", 12), "12"},
      {Col("batch_no", 34), "34"},
      {Col::Char("entrust_type", 'E'), "E"},
      {Col("amount_per_hand", 10), "10"},
      {Col::Char("forcedrop_reason", 'R'), "R"},
      {Col("init_date", 20240517), "20240517"},
      {Col("business_time", 93015), "93015"},
      {Col("confirm_id", "CONF"), "CONF"},
      {Col("entrust_occasion", "OCC"), "OCC"},
      {Col::Double("futu_entrust_price2", 0.5), "0.500000"},
      {Col("entrust_prop", "EP"), "EP"},
      {Col("arbit_code", "ARB"), "ARB"},
      {Col("entrust_reference", "REF"), "REF"},
      {Col("position_str", "202405170000000042"), "202405170000000042"},
      {Col("session_no", 3), "3"},
      {Col::Double("delta_entrust_fare", 1.25), "1.250000"},
      {Col::Double("delta_business_fare", 2.5), "2.500000"},
      {Col::Double("delta_entrust_margin", 3.75), "3.750000"},
      {Col::Double("delta_hold_margin", 4.125), "4.125000"},
      {Col::Double("delta_entrust_premium", 10), "10.000000"},
      {Col::Double("delta_premium", -2.5), "-2.500000"},
      {Col::Double("delta_drop_income", 100.5), "100.500000"},
      {Col::Double("delta_drop_income_float", 0.125), "0.125000"},
  };
  return columns;
}

// Every column of the entrust layout in field order, with its own value.
const std::vector<PrintedColumn>& EntrustColumns() {
  // The 38 entries are numbered apart from the deal ones. There is no business_id here, so
  // futu_code is field 3 instead of 4, and position_str is 31 instead of 33. Take field numbers
  // for entrust cases from this table.
  static const std::vector<PrintedColumn> columns = {
      {Col("entrust_no", 7002), "7002"},
      {Col("futures_account", "FA02"), "FA02"},
      {Col("futu_exch_type", "G"), "G"},
      {Col("futu_code", "CU2407"), "CU2407"},
      {Col::Char("entrust_bs", '2'), "2"},
      {Col::Char("futures_direction", '4'), "4"},
      {Col::Char("hedge_type", '1'), "1"},
      {Col("fund_account", "10087"), "10087"},
      {Col("report_id", "R-88"), "R-88"},
      {Col("firm_id", "FIRM2"), "FIRM2"},
      {Col("operator_no", "OP8"), "OP8"},
      {Col("client_group", 6), "6"},
      {Col("entrust_amount", 200), "200"},
      {Col::Double("total_business_amount", 50), "50.000000"},
      {Col("withdraw_amount", 70), "70"},
      {Col::Double("futu_entrust_price", 66.75), "66.750000"},
      {Col::Char("entrust_status", '2'), "2"},
      {Col("branch_no", 13), "13"},
      {Col("batch_no", 35), "35"},
      {Col::Char("entrust_type", '1'), "1"},
      {Col("amount_per_hand", 5), "5"},
      {Col::Char("forcedrop_reason", 'F'), "F"},
      {Col("init_date", 20240518), "20240518"},
      {Col("entrust_time", 101500), "101500"},
      {Col("confirm_id", "CONF2"), "CONF2"},
      {Col("entrust_occasion", "OCC2"), "OCC2"},
      {Col::Double("futu_entrust_price2", 1.5), "1.500000"},
      {Col("entrust_prop", "EP2"), "EP2"},
      {Col("arbit_code", "ARB2"), "ARB2"},
      {Col("entrust_reference", "REF2"), "REF2"},
      {Col("error_message", "ERR"), "ERR"},
      {Col("position_str", "202405180000000043"), "202405180000000043"},
      {Col("session_no", 4), "4"},
      {Col("second_code", "SC"), "SC"},
      {Col::Char("weave_type", '3'), "3"},
      {Col::Double("delta_entrust_fare", 0.25), "0.250000"},
      {Col::Double("delta_entrust_margin", -8.5), "-8.500000"},
      {Col::Double("delta_entrust_premium", 9.75), "9.750000"},
  };
  return columns;
}

// Returns copies in table order, so a test may alter the row freely while the shared static table
// stays as it is for the next test.
std::vector<Col> ColumnsOf(const std::vector<PrintedColumn>& printed) {
  std::vector<Col> columns;
  for (const PrintedColumn& p : printed) columns.push_back(p.column);
  return columns;
}

// Index i here and in ColumnsOf means the same column, which lets a test change one column and
// then overwrite just expected[i].
std::vector<std::string> FieldsOf(const std::vector<PrintedColumn>& printed) {
  std::vector<std::string> fields;
  for (const PrintedColumn& p : printed) fields.push_back(p.printed);
  return fields;
}

// Replaces the column named `name` (or adds it) in a copy of `columns`.
std::vector<Col> With(std::vector<Col> columns, const Col& column) {
  // A match is replaced in place and keeps its position; a name that is not found is appended, so
  // the result may be one column longer than the input.
  for (Col& c : columns) {
    if (c.name == column.name) {
      c = column;
      return columns;
    }
  }
  columns.push_back(column);
  return columns;
}

// The column is missing from the set altogether, which is a different input from a column that is
// present and holds the byte 0.
std::vector<Col> Without(std::vector<Col> columns, const std::string& name) {
  std::vector<Col> kept;
  for (const Col& c : columns) {
    if (c.name != name) kept.push_back(c);
  }
  return kept;
}

// The text built from a one-row set; the buffer must hold a NUL.
std::string Build(const std::vector<Col>& columns, char kind) {
  // The reader has to live until the text is built, because its destructor releases the unpacker.
  // A null unpacker is reported here, since BuildReportText answers a null row with an empty text
  // that could pass for a result.
  RowReader row(hostsim::PackOneRow(columns));
  EXPECT_NE(row.get(), nullptr);
  // Filling with 'x' means that a NUL found below was written by BuildReportText; find looks at
  // the buffer's own characters, not at the string's terminator. Without a NUL the length is npos,
  // and the whole buffer is returned after the failure is recorded.
  std::string buffer(kReportTextSize, 'x');
  BuildReportText(row.get(), kind, &buffer[0]);
  const size_t length = buffer.find('\0');
  EXPECT_NE(length, std::string::npos) << "no NUL in the 1024-byte buffer";
  return buffer.substr(0, length);
}

// The columns serve only to name a field in a failure message and must be as many as the expected
// fields. ASSERT_EQ leaves this helper, not the calling test.
void ExpectFields(const std::string& text, const std::vector<std::string>& expected,
                  const std::vector<PrintedColumn>& columns) {
  const std::vector<std::string> fields = SplitFields(text);
  ASSERT_EQ(fields.size(), expected.size()) << text;
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i], expected[i]) << "field " << i << " (" << columns[i].column.name << ")";
  }
  // The whole text is compared too, so the separators count as well, including the one after the
  // last field.
  EXPECT_EQ(text, JoinFields(expected));
}

TEST(BuildReportText, DealLayoutPrintsEveryColumnInItsField) {
  const std::string text = Build(ColumnsOf(DealColumns()), 'B');
  ExpectFields(text, FieldsOf(DealColumns()), DealColumns());
}

// A kind is not checked against a list: arbitrary letters and even the byte 0 must give the
// entrust text. The trace prints the kind as a number because the last one is not printable.
TEST(BuildReportText, AnyOtherKindPrintsTheEntrustLayout) {
  for (char kind : {'A', 'S', '\0'}) {
    SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind));
    const std::string text = Build(ColumnsOf(EntrustColumns()), kind);
    ExpectFields(text, FieldsOf(EntrustColumns()), EntrustColumns());
  }
}

// Field 3 comes from business_id, and from business_no when that gives 0. A missing column counts
// as 0, so "id 0" and "no id column" both print 9, while an id of 5 wins over 9. With neither
// column the field is 0, not empty.
TEST(BuildReportText, BusinessNoStandsInWhenBusinessIdGivesZero) {
  static const struct {
    const char* name;
    bool has_id;
    int id;
    bool has_no;
    int no;
    const char* start;  // '|' stands for 0x01
  } cases[] = {
      {"id 0", true, 0, true, 9, "7|F1|F|9|"},
      {"no id column", false, 0, true, 9, "7|F1|F|9|"},
      {"id given", true, 5, true, 9, "7|F1|F|5|"},
      {"neither", false, 0, false, 0, "7|F1|F|0|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Col> columns = {Col("entrust_no", 7), Col("futures_account", "F1"),
                                Col("futu_exch_type", "F")};
    if (c.has_id) columns.emplace_back("business_id", c.id);
    if (c.has_no) columns.emplace_back("business_no", c.no);
    const std::string start = report_test::Bars(c.start);
    // The rows hold just a few columns, so only the first four fields are compared. The start ends
    // in a separator, so a 5 cannot pass for the beginning of 55.
    EXPECT_EQ(Build(columns, 'B').substr(0, start.size()), start);
  }
}

// The seventh decimal is rounded, not cut: 0.1234567 gives 0.123457, and 0.0000001 gives 0.000000.
// 2^100 is exact as a double, so all its 31 digits must appear, with no exponent.
TEST(BuildReportText, DecimalsPrintInFixedNotationWithSixDigits) {
  static const struct {
    const char* value;  // the row's text, read by the host as a decimal
    const char* printed;
  } cases[] = {
      {"12.5", "12.500000"},
      {"3.25", "3.250000"},
      {"0", "0.000000"},
      {"-0.5", "-0.500000"},
      {"0.1234567", "0.123457"},
      {"-98765.4321", "-98765.432100"},
      {"0.0000001", "0.000000"},
      {"1267650600228229401496703205376", "1267650600228229401496703205376.000000"},  // 2^100
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string text = Build({Col("futu_business_price", c.value)}, 'B');
    const std::vector<std::string> fields = SplitFields(text);
    // One column in the row still gives all 43 fields, and the check keeps fields[7] within range.
    ASSERT_EQ(fields.size(), 43u);
    EXPECT_EQ(fields[7], c.printed);
  }
}

TEST(BuildReportText, IntegersPrintAsSignedDecimals) {
  static const struct {
    int value;
    const char* printed;
  } cases[] = {
      {0, "0"},
      {-1, "-1"},
      {INT_MAX, "2147483647"},
      {INT_MIN, "-2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    const std::string text = Build({Col("entrust_no", c.value)}, 'A');
    EXPECT_EQ(SplitFields(text).at(0), c.printed);
  }
}

// The buffer takes 1023 bytes and the NUL. A full text of 1023 bytes therefore comes out whole,
// 1024 loses just its last separator, and 1500 is cut in mid-text.
TEST(BuildReportText, TextIsCutAfter1023Bytes) {
  const std::vector<std::string> base = FieldsOf(DealColumns());
  const size_t base_length = JoinFields(base).size();
  // Text columns that take the padding, at most 200 bytes each.
  static const struct {
    int field;
    const char* column;
  } padded[] = {{1, "futures_account"}, {2, "futu_exch_type"},   {4, "futu_code"},
                {11, "report_id"},      {12, "firm_id"},         {13, "operator_no"},
                {27, "confirm_id"},     {28, "entrust_occasion"}};
  for (size_t full_length : {size_t{1022}, size_t{1023}, size_t{1024}, size_t{1500}}) {
    SCOPED_TRACE(::testing::Message() << "full text of " << full_length << " bytes");
    std::vector<Col> columns = ColumnsOf(DealColumns());
    std::vector<std::string> expected = base;
    size_t extra = full_length - base_length;
    char fill = 'a';
    for (const auto& p : padded) {
      // The unpadded text has 253 bytes, so a full length of 1022 needs 769 more: 196 go to
      // futures_account, 199 to futu_exch_type, 194 to futu_code and the remaining 180 to
      // report_id. Later columns then get 0.
      const size_t add = std::min<size_t>(extra, 200 - expected[p.field].size());
      // Each column is padded with its own letter, so text from the wrong column shows up in the
      // comparison.
      expected[p.field] += std::string(add, fill++);
      columns = With(columns, Col(p.column, expected[p.field]));
      extra -= add;
    }
    ASSERT_EQ(extra, 0u);
    const std::string full = JoinFields(expected);
    ASSERT_EQ(full.size(), full_length);
    EXPECT_EQ(Build(columns, 'B'), full.substr(0, 1023));
  }
}

// An absent character column and one holding the byte 0 must print alike. The empty field keeps
// its separator, so the fields after it keep their numbers; a zero byte copied into the text would
// end it there.
TEST(BuildReportText, CharacterGivingZeroPrintsAnEmptyFieldAndKeepsTheLayout) {
  static const struct {
    const char* name;
    bool deal;
    size_t field;
    const char* column;
    bool absent;  // else a column holding the byte 0
  } cases[] = {
      {"deal entrust_bs absent", true, 5, "entrust_bs", true},
      {"deal entrust_bs zero", true, 5, "entrust_bs", false},
      {"deal forcedrop_reason absent", true, 24, "forcedrop_reason", true},
      {"entrust weave_type absent", false, 34, "weave_type", true},
      {"entrust hedge_type zero", false, 6, "hedge_type", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PrintedColumn>& layout = c.deal ? DealColumns() : EntrustColumns();
    const std::vector<Col> columns = c.absent ? Without(ColumnsOf(layout), c.column)
                                              : With(ColumnsOf(layout), Col::Char(c.column, '\0'));
    std::vector<std::string> expected = FieldsOf(layout);
    expected[c.field] = "";
    ExpectFields(Build(columns, c.deal ? 'B' : 'A'), expected, layout);
  }
}

// Each 0x01 inside a value becomes one blank, so "||" gives two blanks. Left as it is, the byte
// would split the value and move every later field.
TEST(BuildReportText, SeparatorInsideATextValuePrintsAsBlank) {
  static const struct {
    const char* name;
    bool deal;
    size_t field;
    const char* column;
    const char* value;  // '|' stands for 0x01
    const char* printed;
  } cases[] = {
      {"deal futu_code", true, 4, "futu_code", "IF|2406", "IF 2406"},
      {"deal position_str", true, 33, "position_str", "||", "  "},
      {"entrust error_message", false, 30, "error_message", "bad|x|", "bad x "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PrintedColumn>& layout = c.deal ? DealColumns() : EntrustColumns();
    std::vector<std::string> expected = FieldsOf(layout);
    expected[c.field] = c.printed;
    ExpectFields(Build(With(ColumnsOf(layout), Col(c.column, report_test::Bars(c.value))),
                       c.deal ? 'B' : 'A'),
                 expected, layout);
  }
}

TEST(BuildReportText, NullRowGivesTheEmptyText) {
  char text[kReportTextSize];
  // The fill shows that the first byte was written by the call and was not zero beforehand.
  std::memset(text, 'x', sizeof text);
  BuildReportText(nullptr, 'B', text);
  EXPECT_EQ(text[0], '\0');
}

}  // namespace
}  // namespace velmora
