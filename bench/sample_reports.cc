/*
 * Builds sample deal and entrust reports from two constant field tables, either as pushed text or
 * as a packed one-row set. Both forms walk the same table in order and fill in the account and
 * position through the same substitution, so equal arguments give equal field values in either
 * form. The position is an ordinary argument, which PositionText can make from a sequence number.
 */
#include "bench/sample_reports.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hostsim/sim_host.h"

namespace velmora::bench {
namespace {

using hostsim::Col;

// Column type: 'I' integer, 'S' text, 'C' one character, 'D' decimal text.
struct Field {
  // Used only for the row set; the pushed text carries no names, so there a field is known by its
  // place in the table alone.
  const char* column;
  char type;
  const char* value;  // "@A" stands for the account, "@P" for the position
};

// In the order of the pushed texts.
const Field kDealFields[] = {
    {"entrust_no", 'I', "70012"},
    {"futures_account", 'S', "FA20481632"},
    {"futu_exch_type", 'S', "F4"},
    {"business_id", 'I', "5541207"},
    {"futu_code", 'S', "IF2612"},
    {"entrust_bs", 'C', "1"},
    {"futures_direction", 'C', "1"},
    {"futu_business_price", 'D', "3921.400000"},
    {"business_amount", 'I', "3"},
    {"hedge_type", 'C', "0"},
    {"fund_account", 'S', "@A"},
    {"report_id", 'S', "R0000554120"},
    {"firm_id", 'S', "0118"},
    {"operator_no", 'S', "op8"},
    {"client_group", 'I', "2"},
    {"entrust_amount", 'I', "5"},
    {"total_business_amount", 'D', "3.000000"},
    {"withdraw_amount", 'I', "0"},
    {"futu_entrust_price", 'D', "3921.400000"},
    {"entrust_status", 'C', "7"},
    {"branch_no", 'I', "8"},
    {"batch_no", 'I', "114"},
    {"entrust_type", 'C', "0"},
    {"amount_per_hand", 'I', "300"},
    {"forcedrop_reason", 'C', "0"},
    {"init_date", 'I', "20261222"},
    {"business_time", 'I', "93503"},
    {"confirm_id", 'S', "C77120"},
    {"entrust_occasion", 'S', "web"},
    {"futu_entrust_price2", 'D', "0.000000"},
    {"entrust_prop", 'S', "F0"},
    {"arbit_code", 'S', ""},
    {"entrust_reference", 'S', "ref-0012"},
    {"position_str", 'S', "@P"},
    {"session_no", 'I', "31"},
    {"delta_entrust_fare", 'D', "-1.250000"},
    {"delta_business_fare", 'D', "1.250000"},
    {"delta_entrust_margin", 'D', "-35292.600000"},
    {"delta_hold_margin", 'D', "35292.600000"},
    {"delta_entrust_premium", 'D', "0.000000"},
    {"delta_premium", 'D', "0.000000"},
    {"delta_drop_income", 'D', "0.000000"},
    {"delta_drop_income_float", 'D', "120.000000"},
};

// The layout is not the deal table's: the account is the 8th field here and the 11th there, the
// position the 32nd here and the 34th there.
const Field kEntrustFields[] = {
    {"entrust_no", 'I', "70013"},
    {"futures_account", 'S', "FA20481632"},
    {"futu_exch_type", 'S', "F4"},
    {"futu_code", 'S', "IF2612"},
    {"entrust_bs", 'C', "2"},
    {"futures_direction", 'C', "2"},
    {"hedge_type", 'C', "0"},
    {"fund_account", 'S', "@A"},
    {"report_id", 'S', "R0000554121"},
    {"firm_id", 'S', "0118"},
    {"operator_no", 'S', "op8"},
    {"client_group", 'I', "2"},
    {"entrust_amount", 'I', "4"},
    {"total_business_amount", 'D', "0.000000"},
    {"withdraw_amount", 'I', "0"},
    {"futu_entrust_price", 'D', "3922.000000"},
    {"entrust_status", 'C', "2"},
    {"branch_no", 'I', "8"},
    {"batch_no", 'I', "115"},
    {"entrust_type", 'C', "0"},
    {"amount_per_hand", 'I', "300"},
    {"forcedrop_reason", 'C', "0"},
    {"init_date", 'I', "20261222"},
    {"entrust_time", 'I', "93504"},
    {"confirm_id", 'S', "C77121"},
    {"entrust_occasion", 'S', "web"},
    {"futu_entrust_price2", 'D', "0.000000"},
    {"entrust_prop", 'S', "F0"},
    {"arbit_code", 'S', ""},
    {"entrust_reference", 'S', "ref-0013"},
    {"error_message", 'S', ""},
    {"position_str", 'S', "@P"},
    {"session_no", 'I', "31"},
    {"second_code", 'S', ""},
    {"weave_type", 'C', "0"},
    {"delta_entrust_fare", 'D', "1.250000"},
    {"delta_entrust_margin", 'D', "47064.000000"},
    {"delta_entrust_premium", 'D', "0.000000"},
};

// Copies a table into a vector, since arrays of different lengths are different types and FieldsOf
// must return one. N is deduced, so a row added to a table needs no count changed.
template <size_t N>
std::vector<Field> Fields(const Field (&fields)[N]) {
  return std::vector<Field>(fields, fields + N);
}

std::vector<Field> FieldsOf(char kind) {
  return kind == kDeal ? Fields(kDealFields) : Fields(kEntrustFields);
}

// A placeholder counts only when it is the whole value; inside a longer text it would stay as
// written.
std::string ValueOf(const Field& f, const std::string& account, const std::string& position) {
  const std::string v = f.value;
  if (v == "@A") return account;
  if (v == "@P") return position;
  return v;
}

}  // namespace

std::string PositionText(uint32_t sequence) {
  char text[32];
  // Sequence 3 gives "202612220000000003". The largest uint32_t has ten digits, so the length
  // never changes and text order equals sequence order.
  std::snprintf(text, sizeof text, "20261222%010u", sequence);
  return text;
}

std::string ReportText(char kind, const std::string& account, const std::string& position) {
  std::string text;
  for (const Field& f : FieldsOf(kind)) {
    text += ValueOf(f, account, position);
    // Ends every field, the last and empty ones included, so later fields keep their places. The
    // account and position must not contain this byte, as nothing escapes it.
    text += '\x01';
  }
  return text;
}

std::string ReportRow(char kind, const std::string& account, const std::string& position) {
  // These two columns lead the row and have no counterpart in the pushed text. LY takes the kind
  // as given, even where FieldsOf falls back to the entrust table.
  std::vector<Col> cols = {Col("error_no", 0), Col::Char("LY", kind)};
  for (const Field& f : FieldsOf(kind)) {
    const std::string v = ValueOf(f, account, position);
    switch (f.type) {
      case 'I':
        cols.emplace_back(f.column, std::atoi(v.c_str()));
        break;
      case 'C':
        cols.push_back(Col::Char(f.column, v.empty() ? '\0' : v[0]));
        break;
      // Covers 'S' and 'D': decimals stay text, so "3921.400000" keeps its trailing zeros.
      default:
        cols.emplace_back(f.column, v);
        break;
    }
  }
  return hostsim::PackOneRow(cols);
}

}  // namespace velmora::bench
