/*
 * Prints one row as text by walking a table of columns: BuildReportText picks the table by report
 * kind, AppendLayout takes its entries in order, AppendColumn fetches and converts each value, and
 * TextWriter keeps the result inside the buffer. Table order is the format. The text_field numbers
 * in the record layouts count these entries from 0, so inserting or moving one means renumbering
 * there, or records filled from text take the wrong values.
 */
#include "report/report_text.h"

#include <charconv>
#include <system_error>

#include "report/report_layouts.h"
#include "report/text_field.h"

namespace velmora {
namespace {

enum class Conversion : char {
  kInt,         // %d of GetInt
  kText,        // %s of GetStr, empty when it gives nothing
  kChar,        // %c of GetChar
  kFixed,       // %f of GetDouble: fixed notation, six decimals
  kBusinessId,  // %d of business_id, or of business_no when that gives 0
};

struct TextColumn {
  const char* column;
  Conversion conversion;
};

using C = Conversion;

// Entry numbers match text_field in the deal records: futu_business_price is entry 7 here and 7
// there. position_str is entry 33, the last one that kDealTextFields takes in.
constexpr TextColumn kDealText[] = {
    {"entrust_no", C::kInt},
    {"futures_account", C::kText},
    {"futu_exch_type", C::kText},
    {"business_id", C::kBusinessId},
    {"futu_code", C::kText},
    {"entrust_bs", C::kChar},
    {"futures_direction", C::kChar},
    {"futu_business_price", C::kFixed},
    {"business_amount", C::kInt},
    {"hedge_type", C::kChar},
    {"fund_account", C::kText},
    {"report_id", C::kText},
    {"firm_id", C::kText},
    {"operator_no", C::kText},
    {"client_group", C::kInt},
    {"entrust_amount", C::kInt},
    {"total_business_amount", C::kFixed},
    {"withdraw_amount", C::kInt},
    {"futu_entrust_price", C::kFixed},
    {"entrust_status", C::kChar},
    {"branch_no", C::kInt},
    {"batch_no", C::kInt},
    {"entrust_type", C::kChar},
    {"amount_per_hand", C::kInt},
    {"forcedrop_reason", C::kChar},
    {"init_date", C::kInt},
    {"business_time", C::kInt},
    {"confirm_id", C::kText},
    {"entrust_occasion", C::kText},
    {"futu_entrust_price2", C::kFixed},
    {"entrust_prop", C::kText},
    {"arbit_code", C::kText},
    {"entrust_reference", C::kText},
    {"position_str", C::kText},
    {"session_no", C::kInt},
    {"delta_entrust_fare", C::kFixed},
    {"delta_business_fare", C::kFixed},
    {"delta_entrust_margin", C::kFixed},
    {"delta_hold_margin", C::kFixed},
    {"delta_entrust_premium", C::kFixed},
    {"delta_premium", C::kFixed},
    {"delta_drop_income", C::kFixed},
    {"delta_drop_income_float", C::kFixed},
};

// Has no business_id, so its numbers part from the deal text at entry 3: futu_code is 3 here and 4
// there, position_str 31 instead of 33.
constexpr TextColumn kEntrustText[] = {
    {"entrust_no", C::kInt},
    {"futures_account", C::kText},
    {"futu_exch_type", C::kText},
    {"futu_code", C::kText},
    {"entrust_bs", C::kChar},
    {"futures_direction", C::kChar},
    {"hedge_type", C::kChar},
    {"fund_account", C::kText},
    {"report_id", C::kText},
    {"firm_id", C::kText},
    {"operator_no", C::kText},
    {"client_group", C::kInt},
    {"entrust_amount", C::kInt},
    {"total_business_amount", C::kFixed},
    {"withdraw_amount", C::kInt},
    {"futu_entrust_price", C::kFixed},
    {"entrust_status", C::kChar},
    {"branch_no", C::kInt},
    {"batch_no", C::kInt},
    {"entrust_type", C::kChar},
    {"amount_per_hand", C::kInt},
    {"forcedrop_reason", C::kChar},
    {"init_date", C::kInt},
    {"entrust_time", C::kInt},
    {"confirm_id", C::kText},
    {"entrust_occasion", C::kText},
    {"futu_entrust_price2", C::kFixed},
    {"entrust_prop", C::kText},
    {"arbit_code", C::kText},
    {"entrust_reference", C::kText},
    {"error_message", C::kText},
    {"position_str", C::kText},
    {"session_no", C::kInt},
    {"second_code", C::kText},
    {"weave_type", C::kChar},
    {"delta_entrust_fare", C::kFixed},
    {"delta_entrust_margin", C::kFixed},
    {"delta_entrust_premium", C::kFixed},
};

// Appends into the caller's buffer, dropping whatever passes 1023 bytes.
class TextWriter {
 public:
  explicit TextWriter(char* out) : out_(out) {}

  // The cut goes by bytes alone, so it can fall in the middle of a value, and the fields after it
  // are then missing altogether. length_ stops at 1023, which leaves the buffer's last byte for
  // Finish.
  void Put(char c) {
    if (length_ < kCapacity) out_[length_++] = c;
  }
  void Append(const char* begin, const char* end) {
    for (const char* p = begin; p < end; ++p) Put(*p);
  }
  // A separator inside a value would shift every later field for a reader.
  void AppendValue(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) Put(*p == kFieldSeparator ? ' ' : *p);
  }
  void Finish() { out_[length_] = '\0'; }

 private:
  static constexpr int kCapacity = kReportTextSize - 1;
  char* out_;
  int length_ = 0;
};

void AppendInt(TextWriter& writer, int value) {
  char digits[16] = {};  // the analyzer does not see std::to_chars fill it
  // The longest 32-bit value, -2147483648, takes 11 characters, so the conversion cannot run out
  // of room and its error code needs no test. It writes no NUL; result.ptr marks the end.
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  writer.Append(digits, result.ptr);
}

void AppendFixed(TextWriter& writer, double value) {
  // DBL_MAX has 309 integer digits; with sign, point and six decimals 317 bytes.
  char digits[330];
  // Precision 6 pads as well as rounds: 12.5 prints as 12.500000.
  const auto result =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
  // After a failed conversion the digits are unspecified, so the field is left empty.
  if (result.ec == std::errc()) writer.Append(digits, result.ptr);
}

void AppendColumn(TextWriter& writer, IUnpacker* row, const TextColumn& column) {
  switch (column.conversion) {
    case Conversion::kInt:
      AppendInt(writer, row->GetInt(column.column));
      break;
    case Conversion::kBusinessId: {
      int id = row->GetInt(column.column);
      // 0 counts as missing: with business_id 0 and business_no 815 the field reads 815; with both
      // 0 it prints 0, not an empty field.
      if (id == 0) id = row->GetInt(kBusinessNoColumn);
      AppendInt(writer, id);
      break;
    }
    case Conversion::kText: {
      const char* value = row->GetStr(column.column);
      if (value != nullptr) writer.AppendValue(value);
      break;
    }
    case Conversion::kChar: {
      // A NUL in the text would end it here for every reader.
      const char c = row->GetChar(column.column);
      if (c != '\0') writer.Put(c);
      break;
    }
    case Conversion::kFixed:
      AppendFixed(writer, row->GetDouble(column.column));
      break;
  }
}

template <int N>
void AppendLayout(TextWriter& writer, IUnpacker* row, const TextColumn (&layout)[N]) {
  for (const TextColumn& column : layout) {
    AppendColumn(writer, row, column);
    // Written even after an empty value, so a missing column keeps its place and later fields keep
    // their numbers: the values 7, nothing, 9 give 7, 0x01, 0x01, 9, 0x01.
    writer.Put(kFieldSeparator);
  }
}

}  // namespace

void BuildReportText(IUnpacker* row, char report_kind, char* text) {
  if (text == nullptr) return;
  TextWriter writer(text);
  if (row != nullptr) {
    if (IsDealReport(report_kind)) {
      AppendLayout(writer, row, kDealText);
    } else {
      AppendLayout(writer, row, kEntrustText);
    }
  }
  // Reached with a null row too, which is how the buffer becomes the empty text instead of keeping
  // its old bytes.
  writer.Finish();
}

}  // namespace velmora
