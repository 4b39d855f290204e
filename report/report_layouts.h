// The four report records that subscribers of issue types 17 and 23 receive,
// described as data. Each field says where it lies in the record, how it is
// stored, which row column fills it and which field of a report text fills
// it; FillRecordFromRow and FillRecordFromText walk these tables. Bytes no
// field covers (gaps, reserved bytes) stay as the caller zeroed them.
// Integers are int32 and doubles IEEE binary64, both little-endian; text slots
// hold GBK bytes and a NUL. The tables are constant: safe from any thread.
#ifndef VELMORA_REPORT_REPORT_LAYOUTS_H_
#define VELMORA_REPORT_REPORT_LAYOUTS_H_

#include <cstdint>

namespace velmora {

// Report kind (the LY column): 'B' is a deal report, any other byte an entrust report.
constexpr char kDealReport = 'B';
inline bool IsDealReport(char report_kind) { return report_kind == kDealReport; }

constexpr int kDealRecord17Size = 248;
constexpr int kEntrustRecord17Size = 248;
constexpr int kDealRecord23Size = 304;
constexpr int kEntrustRecord23Size = 304;

enum class FieldKind : uint8_t {
  kInt32,        // GetInt; text: integer
  kDouble,       // GetDouble; text: decimal
  kIntAsDouble,  // GetInt, stored as a double
  kChar,         // GetChar; text: the field's first byte
  kText,         // GetStr, at most `limit` bytes and a NUL
  kCodeText,     // GetChar translated by CodeText into its slot
  kBusinessId,   // as kText, but from kBusinessNoColumn when the column gives nothing
};

// The row column that stands in for a missing business_id.
constexpr char kBusinessNoColumn[] = "business_no";

constexpr int kNoTextField = -1;

// The fields of a pushed text that routing reads: the account, an entrust
// text's status, and the position.
constexpr int kDealAccountField = 10;
constexpr int kEntrustAccountField = 7;
constexpr int kEntrustStatusField = 16;
constexpr int kDealPositionField = 33;
constexpr int kEntrustPositionField = 31;

struct RecordField {
  int offset;
  int width;
  FieldKind kind;
  const char* column;
  int text_field;  // field number in the report text; kNoTextField: not filled from text
  int limit;       // text kinds: bytes kept before the NUL (limit + 1 <= width)
};

struct RecordLayout {
  const char* name;
  int size;
  const RecordField* fields;
  int field_count;

  const RecordField* begin() const { return fields; }
  const RecordField* end() const { return fields + field_count; }
};

// The fields of the four layouts, visible here so that a reader can be made
// for each at compile time.
namespace record_fields {

using K = FieldKind;

// {offset, width, kind, column, text field, limit}; the text fields are those
// of the deal text for deal records and of the entrust text for entrust records.
inline constexpr RecordField kDealRecord17Fields[] = {
    {0, 4, K::kInt32, "entrust_no", 0, 0},
    {4, 21, K::kText, "futures_account", 1, 20},
    {25, 11, K::kText, "futu_exch_type", 2, 10},
    {36, 21, K::kBusinessId, "business_id", 3, 20},
    {57, 13, K::kText, "futu_code", 4, 12},
    {70, 9, K::kCodeText, "entrust_bs", 5, 8},
    {79, 9, K::kCodeText, "futures_direction", 6, 8},
    {88, 8, K::kDouble, "futu_business_price", 7, 0},
    {96, 8, K::kDouble, "business_amount", 8, 0},
    {104, 9, K::kCodeText, "hedge_type", 9, 8},
    {116, 4, K::kInt32, "fund_account", 10, 0},
    {120, 21, K::kText, "report_id", 11, 20},
    {141, 9, K::kText, "firm_id", 12, 8},
    {150, 9, K::kText, "operator_no", 13, 8},
    {160, 4, K::kInt32, "client_group", 14, 0},
    {164, 4, K::kInt32, "entrust_amount", 15, 0},
    {168, 4, K::kInt32, "total_business_amount", 16, 0},
    {172, 4, K::kInt32, "withdraw_amount", 17, 0},
    {176, 8, K::kDouble, "futu_entrust_price", 18, 0},
    {184, 1, K::kChar, "entrust_status", 19, 0},
    {188, 4, K::kInt32, "branch_no", 20, 0},
    {192, 4, K::kInt32, "batch_no", 21, 0},
    {196, 1, K::kChar, "entrust_type", 22, 0},
    {200, 4, K::kInt32, "amount_per_hand", 23, 0},
    {204, 1, K::kChar, "forcedrop_reason", 24, 0},
    {208, 4, K::kInt32, "init_date", 25, 0},
    {212, 4, K::kInt32, "business_time", 26, 0},
    {216, 21, K::kText, "confirm_id", 27, 20},
    {240, 8, K::kIntAsDouble, "frozen_fare", kNoTextField, 0},
};

inline constexpr RecordField kEntrustRecord17Fields[] = {
    {0, 4, K::kInt32, "entrust_no", 0, 0},
    {4, 21, K::kText, "futures_account", 1, 20},
    {25, 11, K::kText, "futu_exch_type", 2, 10},
    {36, 13, K::kText, "futu_code", 3, 12},
    {49, 9, K::kCodeText, "entrust_bs", 4, 8},
    {58, 9, K::kCodeText, "futures_direction", 5, 8},
    {67, 9, K::kCodeText, "hedge_type", 6, 8},
    {76, 4, K::kInt32, "fund_account", 7, 0},
    {80, 21, K::kText, "report_id", 8, 20},
    {101, 9, K::kText, "firm_id", 9, 8},
    {110, 9, K::kText, "operator_no", 10, 8},
    {120, 4, K::kInt32, "client_group", 11, 0},
    {124, 4, K::kInt32, "entrust_amount", 12, 0},
    {128, 4, K::kInt32, "total_business_amount", 13, 0},
    {132, 4, K::kInt32, "withdraw_amount", 14, 0},
    {136, 8, K::kDouble, "futu_entrust_price", 15, 0},
    {144, 1, K::kChar, "entrust_status", 16, 0},
    {148, 4, K::kInt32, "branch_no", 17, 0},
    {152, 4, K::kInt32, "batch_no", 18, 0},
    {156, 1, K::kChar, "entrust_type", 19, 0},
    {160, 4, K::kInt32, "amount_per_hand", 20, 0},
    {164, 1, K::kChar, "forcedrop_reason", 21, 0},
    {168, 4, K::kInt32, "init_date", 22, 0},
    // The entrust text carries this as its entrust_time.
    {172, 4, K::kInt32, "business_time", 23, 0},
    {176, 21, K::kText, "confirm_id", 24, 20},
    {200, 4, K::kInt32, "weave_type", 34, 0},
    {204, 32, K::kText, "arbit_code", 28, 20},
    {236, 4, K::kInt32, "entrust_prop", 27, 0},
};

// Field 28 of the deal text fills entrust_occasion, as the row does, so a
// subscriber sees the same record whether the report was pushed or queried.
inline constexpr RecordField kDealRecord23Fields[] = {
    {0, 4, K::kInt32, "entrust_no", 0, 0},
    {4, 21, K::kText, "futures_account", 1, 20},
    {25, 11, K::kText, "futu_exch_type", 2, 10},
    {36, 21, K::kBusinessId, "business_id", 3, 20},
    {57, 30, K::kText, "futu_code", 4, 29},
    {87, 9, K::kCodeText, "entrust_bs", 5, 8},
    {96, 9, K::kCodeText, "futures_direction", 6, 8},
    {108, 8, K::kDouble, "futu_business_price", 7, 0},
    {116, 8, K::kDouble, "business_amount", 8, 0},
    {124, 9, K::kCodeText, "hedge_type", 9, 8},
    {136, 4, K::kInt32, "fund_account", 10, 0},
    {140, 21, K::kText, "report_id", 11, 20},
    {161, 9, K::kText, "firm_id", 12, 8},
    {170, 9, K::kText, "operator_no", 13, 8},
    {180, 4, K::kInt32, "client_group", 14, 0},
    {184, 4, K::kInt32, "entrust_amount", 15, 0},
    {188, 4, K::kInt32, "total_business_amount", 16, 0},
    {192, 4, K::kInt32, "withdraw_amount", 17, 0},
    {196, 8, K::kDouble, "futu_entrust_price", 18, 0},
    {204, 1, K::kChar, "entrust_status", 19, 0},
    {208, 4, K::kInt32, "branch_no", 20, 0},
    {212, 4, K::kInt32, "batch_no", 21, 0},
    {216, 1, K::kChar, "entrust_type", 22, 0},
    {220, 4, K::kInt32, "amount_per_hand", 23, 0},
    {224, 1, K::kChar, "forcedrop_reason", 24, 0},
    {228, 4, K::kInt32, "init_date", 25, 0},
    {232, 4, K::kInt32, "business_time", 26, 0},
    {236, 21, K::kText, "confirm_id", 27, 20},
    {260, 8, K::kIntAsDouble, "frozen_fare", kNoTextField, 0},
    {268, 33, K::kText, "entrust_occasion", 28, 32},
};

inline constexpr RecordField kEntrustRecord23Fields[] = {
    {0, 4, K::kInt32, "entrust_no", 0, 0},
    {4, 21, K::kText, "futures_account", 1, 20},
    {25, 11, K::kText, "futu_exch_type", 2, 10},
    {36, 30, K::kText, "futu_code", 3, 29},
    {66, 9, K::kCodeText, "entrust_bs", 4, 8},
    {75, 9, K::kCodeText, "futures_direction", 5, 8},
    {84, 9, K::kCodeText, "hedge_type", 6, 8},
    {96, 4, K::kInt32, "fund_account", 7, 0},
    {100, 21, K::kText, "report_id", 8, 20},
    {121, 9, K::kText, "firm_id", 9, 8},
    {130, 9, K::kText, "operator_no", 10, 8},
    {140, 4, K::kInt32, "client_group", 11, 0},
    {144, 4, K::kInt32, "entrust_amount", 12, 0},
    {148, 4, K::kInt32, "total_business_amount", 13, 0},
    {152, 4, K::kInt32, "withdraw_amount", 14, 0},
    {156, 8, K::kDouble, "futu_entrust_price", 15, 0},
    {164, 1, K::kChar, "entrust_status", 16, 0},
    {168, 4, K::kInt32, "branch_no", 17, 0},
    {172, 4, K::kInt32, "batch_no", 18, 0},
    {176, 1, K::kChar, "entrust_type", 19, 0},
    {180, 4, K::kInt32, "amount_per_hand", 20, 0},
    {184, 1, K::kChar, "forcedrop_reason", 21, 0},
    {188, 4, K::kInt32, "init_date", 22, 0},
    {192, 4, K::kInt32, "business_time", 23, 0},  // the text's entrust_time
    {196, 21, K::kText, "confirm_id", 24, 20},
    {220, 4, K::kInt32, "weave_type", 34, 0},
    {224, 32, K::kText, "arbit_code", 28, 20},
    {256, 4, K::kInt32, "entrust_prop", 27, 0},
    {268, 33, K::kText, "entrust_occasion", 25, 32},
};

}  // namespace record_fields

// The layout for a subscriber's issue type and a report kind; nullptr for an
// issue type other than 17 and 23.
const RecordLayout* FindRecordLayout(int issue_type, char report_kind);

}  // namespace velmora

#endif  // VELMORA_REPORT_REPORT_LAYOUTS_H_
