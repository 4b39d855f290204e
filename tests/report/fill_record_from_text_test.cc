/*
 * Checks how a delimited report text is turned into a fixed-size binary record, for issue types 17
 * and 23 and for deal ('B') and entrust ('A') texts. Most tests build a text with a few chosen
 * fields, fill a zeroed record from it, and compare raw bytes at fixed offsets, so padding and
 * untouched bytes count as much as values. Others read the text through FieldReader::OfWorkText,
 * which shortens it first, and check what survives at the cut and which fields are noted for
 * routing. Slot offsets are written out as numbers, so a change to the record layout must be
 * repeated here.
 */
#include "report/fill_record_from_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/report/code_texts_gbk.h"
#include "tests/report/report_samples.h"

namespace velmora {
namespace {

namespace gbk = report_test::gbk_texts;
using report_test::ExpectedLayout;
using report_test::ExpectedLayouts;
using report_test::LittleEndian32;
using report_test::LittleEndianDouble;

// A text of `count` fields, empty but for the given ones.
std::string TextWith(const std::map<int, std::string>& fields, int count) {
  std::vector<std::string> all(count);
  // The field number is the vector index and is not range checked, so a number must be below
  // `count`: a 38-field text accepts 0 to 37.
  for (const auto& [n, value] : fields) all[n] = value;
  return report_test::JoinFields(all);
}

std::vector<uint8_t> FillFromText(const std::string& text, int issue_type, char kind) {
  // Issue type 17 gets a 248-byte record and any other type 304 bytes. Starting from zeros lets a
  // test tell bytes the fill wrote from bytes it left alone.
  std::vector<uint8_t> record(issue_type == 17 ? 248 : 304, 0);
  FillRecordFromText(text.c_str(), issue_type, kind, record.data());
  return record;
}

std::string Slot(const std::vector<uint8_t>& record, int offset, int width) {
  // The explicit width keeps embedded zero bytes, so comparing a slot also checks its padding. The
  // offset and width must lie inside the record; nothing checks that here.
  return std::string(reinterpret_cast<const char*>(record.data()) + offset, width);
}

TEST(FillRecordFromText, EveryFieldLandsInItsSlotAndTheRestStaysZero) {
  for (const ExpectedLayout& layout : ExpectedLayouts()) {
    SCOPED_TRACE(layout.name);
    const std::vector<uint8_t> record =
        FillFromText(report_test::SampleText(layout), layout.issue_type, layout.kind);
    // The whole record is compared with an expected image, not field by field, so a write outside
    // the listed slots shows up too.
    const std::vector<uint8_t> expected = report_test::ExpectedImage(layout, true);
    EXPECT_EQ(report_test::DescribeDifference(layout, record, expected), "");
  }
}

TEST(FillRecordFromText, EmptyTextGivesOnlyBlankCodeTexts) {
  for (const ExpectedLayout& layout : ExpectedLayouts()) {
    SCOPED_TRACE(layout.name);
    std::vector<uint8_t> expected(layout.size, 0);
    for (const auto& f : layout.fields) {
      // An empty code field still produces text: one space in the slot's first byte, with zeros
      // after it. Other field types stay entirely zero.
      if (f.type == 'k') expected[f.offset] = ' ';
    }
    const std::vector<uint8_t> record = FillFromText("", layout.issue_type, layout.kind);
    EXPECT_EQ(report_test::DescribeDifference(layout, record, expected), "");
  }
}

TEST(FillRecordFromText, DealTextFillsEntrustOccasionOfDealRecord23FromField28) {
  const std::string text = TextWith({{28, "OCCASION"}}, 43);
  std::string expected("OCCASION");
  // Pads the 8 characters with 25 zero bytes to the full 33, so leftovers after the text would
  // fail the comparison.
  expected.resize(33, '\0');
  EXPECT_EQ(Slot(FillFromText(text, 23, 'B'), 268, 33), expected);
}

TEST(FillRecordFromText, TextsAreCutAtTheirLimits) {
  // `kept` is the number of text bytes that survive and `width` the span compared. They usually
  // differ by one for the closing zero, but arbit_code keeps 20 bytes in a 32-byte span, so there
  // the last 12 must be zero.
  static const struct {
    int issue_type;
    char kind;
    const char* column;
    int text_field;
    int offset;
    int width;
    int kept;
  } cases[] = {
      {17, 'B', "futu_code", 4, 57, 13, 12},
      {23, 'B', "futu_code", 4, 57, 30, 29},
      {17, 'A', "futu_code", 3, 36, 13, 12},
      {23, 'A', "futu_code", 3, 36, 30, 29},
      {17, 'A', "arbit_code", 28, 204, 32, 20},
      {23, 'A', "arbit_code", 28, 224, 32, 20},
      {17, 'B', "report_id", 11, 120, 21, 20},
      {23, 'A', "report_id", 8, 100, 21, 20},
      {17, 'B', "futures_account", 1, 4, 21, 20},
      {17, 'B', "futu_exch_type", 2, 25, 11, 10},
      {23, 'B', "business_id", 3, 36, 21, 20},
      {23, 'B', "firm_id", 12, 161, 9, 8},
      {17, 'A', "operator_no", 10, 110, 9, 8},
      {23, 'B', "confirm_id", 27, 236, 21, 20},
      {23, 'B', "entrust_occasion", 28, 268, 33, 32},
      {23, 'A', "entrust_occasion", 25, 268, 33, 32},
  };
  // Has 44 characters, more than the largest `kept` of 32, and none repeat, so a cut or shift at
  // the wrong place changes the result.
  const std::string long_text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";
  for (const auto& c : cases) {
    // Tries one byte under the limit, exactly at it, one over and far over. For futu_code in
    // record 17 that is 11, 12, 13 and 44 bytes, and the last two must both leave "0123456789ab".
    for (int length : {c.kept - 1, c.kept, c.kept + 1, 44}) {
      SCOPED_TRACE(::testing::Message() << c.issue_type << " '" << c.kind << "' " << c.column
                                        << " of " << length << " bytes");
      const std::string value = long_text.substr(0, length);
      const std::string text = TextWith({{c.text_field, value}}, c.kind == 'B' ? 43 : 38);
      std::string expected = value.substr(0, c.kept);
      expected.resize(c.width, '\0');
      EXPECT_EQ(Slot(FillFromText(text, c.issue_type, c.kind), c.offset, c.width), expected);
    }
  }
}

TEST(FillRecordFromText, EntrustTimeOfTheEntrustTextIsTheBusinessTime) {
  static const struct {
    int issue_type;
    int offset;
  } cases[] = {{17, 172}, {23, 192}};
  // Field 26 is where the deal text has business_time; the entrust text's must not be taken.
  const std::string text = TextWith({{23, "93015"}, {26, "11111"}}, 38);
  // The same text serves both record types; only the slot moves, from offset 172 to 192. Had field
  // 26 been read, the slot would hold 11111 instead of 93015.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.issue_type);
    EXPECT_EQ(Slot(FillFromText(text, c.issue_type, 'A'), c.offset, 4), LittleEndian32(93015));
  }
}

TEST(FillRecordFromText, EntrustTextOfThirtyFieldsLeavesWeaveTypeZero) {
  static const struct {
    int issue_type;
    int weave_type;
    int arbit_code;
    int entrust_prop;
  } offsets[] = {{17, 200, 204, 236}, {23, 220, 224, 256}};
  static const struct {
    const char* name;
    int field_count;
    // 35 is the smallest count that includes field 34, the source of weave_type; with 30 fields
    // the last is number 29. Fields 27 and 28 exist in all three texts and must arrive regardless.
    int weave_type;
  } cases[] = {{"30 fields", 30, 0}, {"35 fields", 35, 7}, {"38 fields", 38, 7}};
  for (const auto& c : cases) {
    std::map<int, std::string> fields = {{27, "5"}, {28, "ARB-1"}};
    // Field 34 may only be set when the text has it: with 30 fields, TextWith would write past the
    // end of its vector.
    if (c.field_count > 34) fields[34] = "7";
    const std::string text = TextWith(fields, c.field_count);
    for (const auto& o : offsets) {
      SCOPED_TRACE(::testing::Message() << c.name << ", issue type " << o.issue_type);
      const std::vector<uint8_t> record = FillFromText(text, o.issue_type, 'A');
      EXPECT_EQ(Slot(record, o.weave_type, 4), LittleEndian32(c.weave_type));
      EXPECT_EQ(Slot(record, o.entrust_prop, 4), LittleEndian32(5));
      // The length of 6 takes in the closing zero. Without it the string would stop at the first
      // zero byte and hold only 5 characters.
      EXPECT_EQ(Slot(record, o.arbit_code, 6), std::string("ARB-1\0", 6));
    }
  }
}

TEST(FillRecordFromText, NumbersAreReadLenientlyFromTheirFirst15Bytes) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // One field text is paired with both readings. The integer stops at the first non-digit and is
  // held at the int32 limits instead of wrapping, while the decimal goes on through point and
  // exponent. The 15-byte cut comes first and counts sign and point: "-123456789012345678" is read
  // as "-12345678901234", and "0.00000000000012345" as "0.0000000000001", which is 1e-13.
  static const struct {
    const char* field;
    int32_t integer;
    double decimal;
  } cases[] = {
      {"  42abc", 42, 42.0},
      {"\t 8", 8, 8.0},
      {"abc", 0, 0.0},
      {"", 0, 0.0},
      {"-7", -7, -7.0},
      {"+3", 3, 3.0},
      {"- 3", 0, 0.0},
      {"12.5", 12, 12.5},
      {"12,5", 12, 12.0},  // a comma is no decimal point, whatever the locale
      {"1.5e3", 1, 1500.0},
      {"2E-2x", 2, 0.02},
      {"5e", 5, 5.0},
      {"2147483647", kMax, 2147483647.0},
      {"2147483648", kMax, 2147483648.0},
      {"-99999999999", kMin, -99999999999.0},
      {"000000000000001234", 1, 1.0},  // only "000000000000001" is read
      {"1234567890.1234567", 1234567890, 1234567890.1234},
      {"123456789012345", kMax, 123456789012345.0},
      {"1234567890123456789", kMax, 123456789012345.0},
      {"-123456789012345678", kMin, -12345678901234.0},
      {"99999999999999.99", kMax, 99999999999999.0},
      {"0.00000000000012345", 0, 1e-13},
      {"000000000000000000042", 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "\"" << c.field << "\"");
    // entrust_no (field 0) is an integer, futu_entrust_price (field 15) a decimal.
    const std::string text = TextWith({{0, c.field}, {15, c.field}}, 38);
    const std::vector<uint8_t> record = FillFromText(text, 17, 'A');
    EXPECT_EQ(Slot(record, 0, 4), LittleEndian32(c.integer));
    EXPECT_EQ(Slot(record, 136, 8), LittleEndianDouble(c.decimal));
  }
}

// A number at the end of a pushed text's work text is read only as far as the
// work text goes: a long text cut at 1,023 bytes, and a short one without its
// last byte. Fields 14 (withdraw_amount) and 15 (futu_entrust_price) of the
// entrust record 17.
TEST(FillRecordFromText, NumbersCutAtTheWorkTextsEndReadOnlyWhatIsLeft) {
  static const struct {
    int field;
    int slot;
    bool decimal;
    size_t kept;     // digits of "1234567890" inside the work text
    bool long_text;  // cut at 1,023 bytes; else the text ends after the number
  } cases[] = {
      {14, 132, false, 0, true}, {14, 132, false, 1, true}, {14, 132, false, 3, true},
      {14, 132, false, 7, true}, {14, 132, false, 8, true}, {14, 132, false, 9, false},
      {15, 136, true, 0, true},  {15, 136, true, 2, true},  {15, 136, true, 7, true},
      {15, 136, true, 8, true},  {15, 136, true, 9, false}, {15, 136, true, 4, false},
  };
  const std::string digits = "1234567890";
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "field " << c.field << ", " << c.kept << " digits kept"
                                      << (c.long_text ? ", long text" : ", short text"));
    // Fields before the number: empty but for a filler in the one before it,
    // long enough that the number starts `kept` bytes before the cut.
    std::vector<std::string> fields(static_cast<size_t>(c.field));
    std::string qh;
    if (c.long_text) {
      const size_t before = static_cast<size_t>(c.field);  // the separators
      // Sizes the filler so that filler, separators and kept digits add up to the work text's
      // length. For field 14 with 3 digits kept: 1,023 - 3 - 14 = 1,006 filler bytes, so the
      // number starts at byte 1,020 and "123" fills the last three.
      fields.back() = std::string(kWorkTextBytes - c.kept - before, 'f');
      // The remaining digits and 200 more bytes follow, so the number is shortened by the length
      // limit and not by the end of the pushed text.
      qh = report_test::JoinFields(fields) + digits + "\x01" + std::string(200, 'x') + "\x01";
      ASSERT_EQ(qh.find(digits), kWorkTextBytes - c.kept);
    } else {
      // The pushed text's last byte is the number's next digit.
      qh = report_test::JoinFields(fields) + digits.substr(0, c.kept + 1);
    }
    std::vector<uint8_t> record(248, 0);
    FillRecordFromText(FieldReader::OfWorkText(qh.c_str()), 17, 'A', record.data(), nullptr);
    const std::string kept = digits.substr(0, c.kept);
    // std::stoi throws on an empty string, so the cases with no digits left are given 0 directly.
    // The longest kept run, "123456789", fits an int32.
    const int32_t value = kept.empty() ? 0 : std::stoi(kept);
    EXPECT_EQ(Slot(record, c.slot, c.decimal ? 8 : 4),
              c.decimal ? LittleEndianDouble(value) : LittleEndian32(value));
  }
}

// The fill notes the fields routing reads as it passes them: an entrust
// text's status (16) and either text's position (33 deal, 31 entrust), also
// when the text ends inside or before them.
TEST(FillRecordFromText, NotesTheStatusAndPositionRoutingReads) {
  static const struct {
    const char* name;
    char kind;
    int fields;  // in the text; the last is cut at the work text's end
    const char* status;
    const char* position;
  } cases[] = {
      {"deal", 'B', 43, "", "201509230000000041"},
      {"entrust", 'A', 38, "1", "201509230000000041"},
      {"deal ending in its position", 'B', 34, "", "2015092300000000"},
      {"entrust ending in its position", 'A', 32, "1", "2015092300000000"},
      {"deal ending before its position", 'B', 33, "", ""},
      {"entrust ending before its status", 'A', 16, "", ""},
  };
  for (const auto& c : cases) {
    const bool deal = c.kind == 'B';
    const int position_field = deal ? 33 : 31;
    // Filling the other fields with "9" means a status or position taken from a neighbouring field
    // gives a wrong value, not an empty one.
    std::vector<std::string> all(static_cast<size_t>(c.fields), "9");
    if (!deal && c.fields > 16) all[16] = "1";
    if (c.fields > position_field) all[position_field] = "201509230000000041";
    // A pushed QH text's last byte is dropped: the separator after the last
    // field, or, for the cut cases, the last two digits and that separator.
    std::string qh = report_test::JoinFields(all);
    // Applies only when the position is the last field (34 deal or 32 entrust fields). Removing
    // "41" before the separator leaves 16 of the 18 digits once the separator itself is dropped.
    if (c.fields == position_field + 1) qh.erase(qh.size() - 3, 2);
    for (int issue_type : {17, 23}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", issue type " << issue_type);
      std::vector<uint8_t> record(304, 0);
      // Declared anew for each fill, so a status or position from the previous case cannot pass
      // for one noted now. A deal text must leave the status empty.
      RoutingFields routing;
      FillRecordFromText(FieldReader::OfWorkText(qh.c_str()), issue_type, c.kind, record.data(),
                         &routing);
      EXPECT_EQ(std::string(routing.status.begin, routing.status.size), c.status);
      EXPECT_EQ(std::string(routing.position.begin, routing.position.size), c.position);
    }
  }
}

TEST(FillRecordFromText, CharacterAndCodeFieldsTakeTheFirstByte) {
  // Only the first byte decides, so "1abc" counts as "1". A code without a text, here "3", gives
  // the same blank as an empty field, whereas the status slot stores the character as it came.
  static const struct {
    const char* field;
    char status;
    const char* code_text;
  } cases[] = {
      {"", '\0', gbk::kBlank},
      {"2", '2', gbk::kSell},
      {"1abc", '1', gbk::kBuy},
      {"3", '3', gbk::kBlank},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "\"" << c.field << "\"");
    // entrust_status is field 16 of the entrust text, entrust_bs field 4.
    const std::string text = TextWith({{16, c.field}, {4, c.field}}, 38);
    const std::vector<uint8_t> record = FillFromText(text, 17, 'A');
    EXPECT_EQ(record[144], static_cast<uint8_t>(c.status));
    std::string expected(c.code_text);
    // The code text's slot is 9 bytes wide, so the expected text is padded with zeros to match.
    expected.resize(9, '\0');
    EXPECT_EQ(Slot(record, 49, 9), expected);
  }
}

TEST(FillRecordFromText, WritesNothingWithoutTextOrKnownIssueType) {
  const std::string text = report_test::SampleText(ExpectedLayouts()[2]);
  std::vector<uint8_t> record(304, 0);
  // A null text differs from an empty one: the empty text still writes blank code texts, while
  // null must leave the record untouched.
  FillRecordFromText(nullptr, 23, 'B', record.data());
  FillRecordFromText(text.c_str(), 33101, 'B', record.data());
  FillRecordFromText(text.c_str(), 23, 'B', nullptr);
  // One check covers the first two calls, since either writing a byte would break the all-zero
  // record. The call with a null record has only to return.
  EXPECT_EQ(record, std::vector<uint8_t>(304, 0));
}

}  // namespace
}  // namespace velmora
