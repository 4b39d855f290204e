/*
 * Builds made-up deal and entrust reports from a seeded random source and gives each two forms: a
 * flat text for a push and a one-row result set for a query. MakeReport fills the column list
 * first; RenderText then walks the layout for the report's kind and looks the columns up by name,
 * so column order and text order are independent. Value's getters turn a stored value into the
 * type a reader asks for. ReportBook keeps the finished reports per account in sequence order,
 * each account under its own mutex, and hands out shared pointers.
 */
#include "sim/report_model.h"

#include <utility>

#include "sim/gbk_texts.h"
#include "sim/text_format.h"

namespace velmora::sim {
namespace {

// The order here is the order of the fields in the pushed text, and a conversion may differ from
// the column's own type: total_business_amount is stored as an integer but goes out with 'f', so 5
// is written with six decimals.
constexpr TextLayoutField kDealText[] = {
    {"entrust_no", 'd'},
    {"futures_account", 's'},
    {"futu_exch_type", 's'},
    {"business_id", 'd'},
    {"futu_code", 's'},
    {"entrust_bs", 'c'},
    {"futures_direction", 'c'},
    {"futu_business_price", 'f'},
    {"business_amount", 'd'},
    {"hedge_type", 'c'},
    {"fund_account", 's'},
    {"report_id", 's'},
    {"firm_id", 's'},
    {"operator_no", 's'},
    {"client_group", 'd'},
    {"entrust_amount", 'd'},
    {"total_business_amount", 'f'},
    {"withdraw_amount", 'd'},
    {"futu_entrust_price", 'f'},
    {"entrust_status", 'c'},
    {"branch_no", 'd'},
    {"batch_no", 'd'},
    {"entrust_type", 'c'},
    {"amount_per_hand", 'd'},
    {"forcedrop_reason", 'c'},
    {"init_date", 'd'},
    {"business_time", 'd'},
    {"confirm_id", 's'},
    {"entrust_occasion", 's'},
    {"futu_entrust_price2", 'f'},
    {"entrust_prop", 's'},
    {"arbit_code", 's'},
    {"entrust_reference", 's'},
    {"position_str", 's'},
    {"session_no", 'd'},
    {"delta_entrust_fare", 'f'},
    {"delta_business_fare", 'f'},
    {"delta_entrust_margin", 'f'},
    {"delta_hold_margin", 'f'},
    {"delta_entrust_premium", 'f'},
    {"delta_premium", 'f'},
    {"delta_drop_income", 'f'},
    {"delta_drop_income_float", 'f'},
};

constexpr TextLayoutField kEntrustText[] = {
    {"entrust_no", 'd'},
    {"futures_account", 's'},
    {"futu_exch_type", 's'},
    {"futu_code", 's'},
    {"entrust_bs", 'c'},
    {"futures_direction", 'c'},
    {"hedge_type", 'c'},
    {"fund_account", 's'},
    {"report_id", 's'},
    {"firm_id", 's'},
    {"operator_no", 's'},
    {"client_group", 'd'},
    {"entrust_amount", 'd'},
    {"total_business_amount", 'f'},
    {"withdraw_amount", 'd'},
    {"futu_entrust_price", 'f'},
    {"entrust_status", 'c'},
    {"branch_no", 'd'},
    {"batch_no", 'd'},
    {"entrust_type", 'c'},
    {"amount_per_hand", 'd'},
    {"forcedrop_reason", 'c'},
    {"init_date", 'd'},
    {"entrust_time", 'd'},
    {"confirm_id", 's'},
    {"entrust_occasion", 's'},
    {"futu_entrust_price2", 'f'},
    {"entrust_prop", 's'},
    {"arbit_code", 's'},
    {"entrust_reference", 's'},
    {"error_message", 's'},
    {"position_str", 's'},
    {"session_no", 'd'},
    {"second_code", 's'},
    {"weave_type", 'c'},
    {"delta_entrust_fare", 'f'},
    {"delta_entrust_margin", 'f'},
    {"delta_entrust_premium", 'f'},
};

// The last three numbers are zero-based indexes into the table: fund_account, position_str and
// entrust_status. They are written by hand, so a field added or moved before one of them means
// changing them too; the count follows the table by itself. The deal layout gives -1 although its
// text has an entrust_status, at 19.
const TextLayout kDealLayout = {kDealText, static_cast<int>(std::size(kDealText)), 10, 33, -1};
const TextLayout kEntrustLayout = {kEntrustText, static_cast<int>(std::size(kEntrustText)), 7, 31,
                                   16};

Value Int(int64_t n) {
  Value v;
  v.kind = Value::kInt;
  v.number = static_cast<int32_t>(n);
  return v;
}
Value Text(std::string s) {
  Value v;
  v.kind = Value::kText;
  v.text = std::move(s);
  return v;
}
Value Char(char c) {
  Value v;
  v.kind = Value::kChar;
  v.text = std::string(1, c);
  return v;
}
// Prices and amounts in hundredths, as the upstream books them.
Value Money(int64_t hundredths) {
  Value v;
  v.kind = Value::kDouble;
  v.real = static_cast<double>(hundredths) / 100.0;
  return v;
}

hostsim::Item CellOf(const Value& v) {
  switch (v.kind) {
    case Value::kInt:
      return hostsim::Item::Int(v.number);
    case Value::kDouble:
      return hostsim::Item::Text(FixedText(v.real, 6));
    case Value::kText:
    case Value::kChar:
      break;
  }
  return hostsim::Item::Text(v.text);
}

// Must agree with CellOf: an integer cell is 'I', and a double falls to 'S' with plain text
// because its cell is text.
char ColumnType(const Value& v) {
  switch (v.kind) {
    case Value::kInt:
      return 'I';
    case Value::kChar:
      return 'C';
    default:
      return 'S';
  }
}

}  // namespace

// A double is first written with six decimals and then read back, so the result is what a reader
// of the text form would get, not a direct cast of the binary value.
int32_t Value::AsInt() const {
  switch (kind) {
    case kInt:
      return number;
    case kDouble:
      return LenientInt(FixedText(real, 6));
    default:
      return LenientInt(text);
  }
}

double Value::AsDouble() const {
  switch (kind) {
    case kInt:
      return number;
    case kDouble:
      return LenientDouble(FixedText(real, 6));
    default:
      return LenientDouble(text);
  }
}

std::string Value::AsText() const {
  switch (kind) {
    case kInt:
      return IntText(number);
    case kDouble:
      return FixedText(real, 6);
    default:
      return text;
  }
}

char Value::AsChar() const {
  const std::string t = AsText();
  return t.empty() ? '\0' : t[0];
}

// A linear search for the first match. The pointer leads into columns, so it is good only while
// the report lives and its columns do not change.
const Value* Report::Find(const std::string& name) const {
  for (const Column& c : columns) {
    if (c.name == name) return &c.value;
  }
  return nullptr;
}

const TextLayout& DealTextLayout() { return kDealLayout; }
const TextLayout& EntrustTextLayout() { return kEntrustLayout; }
const TextLayout& TextLayoutFor(char kind) {
  return kind == kDealKind ? kDealLayout : kEntrustLayout;
}

std::string RenderText(const Report& report) {
  const TextLayout& layout = TextLayoutFor(report.kind);
  std::string text;
  for (int i = 0; i < layout.count; ++i) {
    const TextLayoutField& f = layout.fields[i];
    const Value* v = report.Find(f.column);
    // Used for a column the report lacks, so that the field is still written and later fields keep
    // their index. It must be declared before the reference that may bind to it.
    const Value none = Text("");
    const Value& value = v != nullptr ? *v : none;
    switch (f.conversion) {
      case 'd':
        text += IntText(value.AsInt());
        break;
      case 'f':
        text += FixedText(value.AsDouble(), 6);
        break;
      case 'c':
        text += value.AsChar();
        break;
      default:
        text += value.AsText();
        break;
    }
    // The last field gets its end mark too, so the text ends with 0x01 and has one mark per layout
    // field, as long as no value contains that byte.
    text += '\x01';
  }
  return text;
}

std::shared_ptr<const Report> MakeReport(const AccountPlan& a, uint32_t sequence, Random& r,
                                         bool settle) {
  static const char* const kExchanges[] = {"F1", "F2", "F3", "F4", "F1", "FX-INTL-EXCH"};
  // Option codes are longer than the 12 bytes that records of issue type 17 keep.
  static const char* const kCodes[] = {"IF2612", "IC2703",        "rb2605",        "m2609",
                                       "SR609",  "IO2612-C-4500", "MO2703-P-6200", "au2612"};
  static const char* const kArbitCodes[] = {"", "", "SP IF2612&IF2703", "SPC m2609&y2609-LONGER-X"};
  static const char* const kOccasions[] = {"", gbk::kOccasionPhone, gbk::kOccasionCounter, "PC"};
  // '0' and '1' are the statuses that only noreport subscribers get.
  static const char kEntrustStatuses[] = {'0', '1', '2', '5', '6', '8', '9', '2', '8'};
  static const int kHandSizes[] = {10, 100, 300, 1000};

  // The draws below come from one random source in statement order, so adding, removing or moving
  // one changes the later values for the same seed. Remaking a report from its seed depends on
  // this order.
  auto report = std::make_shared<Report>();
  Report& p = *report;
  p.account = a.index;
  p.sequence = sequence;
  // A settle report skips this draw because || stops early, so from the same random state its
  // later values differ from those of an ordinary deal.
  p.kind = settle || r.Chance(0.55) ? kDealKind : kEntrustKind;
  p.position = PositionText(a.date, sequence);
  const bool deal = p.deal();
  const char status = deal ? (r.Chance(0.8) ? '8' : '7') : r.Pick(kEntrustStatuses);
  p.needs_noreport = !deal && (status == '0' || status == '1');
  const int64_t price = r.Between(100000, 900000);
  const int64_t amount = r.Between(1, 100);
  const std::string code = r.Pick(kCodes);
  auto add = [&p](const char* name, Value v) { p.columns.push_back({name, std::move(v)}); };

  add("LY", Char(p.kind));
  add("error_no", Int(0));
  // Stays between 100000 and 999999: sequence 2 of account 1 gives 26 + 7 = 33, so 100033. The sum
  // is unsigned, so the remainder cannot be negative.
  add("entrust_no", Int(100000 + (sequence * 13 + static_cast<uint32_t>(a.index) * 7) % 900000));
  add("futures_account", Text(a.futures_account));
  add("futu_exch_type", Text(r.Pick(kExchanges)));
  add("futu_code", Text(code));
  add("entrust_bs", Char(r.Chance(0.03) ? '3' : r.Chance(0.5) ? '1' : '2'));
  add("futures_direction", Char(r.Chance(0.03) ? '3' : "124"[r.Below(3)]));
  add("hedge_type", Char(r.Chance(0.03) ? '9' : "012"[r.Below(3)]));
  add("fund_account", Text(a.account));
  add("report_id", Text(a.account + "-" + PaddedText(sequence, 6)));
  add("firm_id", Text(r.Chance(0.1) ? "FIRM-LONG-ID" : "FM" + PaddedText(r.Below(100), 2)));
  add("operator_no", Text("op" + PaddedText(r.Below(1000), 3)));
  add("client_group", Int(r.Between(1, 9)));
  add("entrust_amount", Int(amount));
  add("total_business_amount", Int(r.Between(0, amount)));
  add("withdraw_amount", Int(r.Between(0, 3)));
  add("futu_entrust_price", Money(price));
  add("entrust_status", Char(status));
  add("branch_no", Int(a.branch_no));
  add("batch_no", Int(r.Between(0, 5000)));
  add("entrust_type", Char("013"[r.Below(3)]));
  add("amount_per_hand", Int(r.Pick(kHandSizes)));
  add("forcedrop_reason", Char(r.Chance(0.9) ? '0' : '2'));
  add("init_date", Int(LenientInt(a.date)));
  add("confirm_id", Text(r.Chance(0.1) ? "CF" + PaddedText(r.Next() % 1000000000000ull, 22)
                                       : "CF" + PaddedText(r.Below(10000000000ull), 10)));
  add("entrust_occasion", Text(r.Pick(kOccasions)));
  add("futu_entrust_price2", Money(r.Chance(0.8) ? 0 : price + r.Between(-500, 500)));
  add("entrust_prop", Text(IntText(r.Between(0, 3))));
  add("arbit_code", Text(r.Pick(kArbitCodes)));
  add("entrust_reference", Text("ref" + IntText(r.Between(1, 99999))));
  add("position_str", Text(p.position));
  add("session_no", Int(r.Between(1, 8)));
  // Hours, minutes and seconds packed as decimal digits: 9, 5 and 7 give 90507, without a leading
  // zero.
  const int64_t hhmmss = r.Between(9, 14) * 10000 + r.Between(0, 59) * 100 + r.Between(0, 59);
  if (deal) {
    add("business_id", Int(5000000 + sequence * 3));
    add("futu_business_price", Money(price + r.Between(-200, 200)));
    add("business_amount", Int(r.Between(1, amount)));
    add("business_time", Int(hhmmss));
    add("frozen_fare", Int(r.Between(0, 500)));
    for (const char* d : {"delta_entrust_fare", "delta_business_fare", "delta_entrust_margin",
                          "delta_hold_margin", "delta_entrust_premium", "delta_premium",
                          "delta_drop_income", "delta_drop_income_float"}) {
      add(d, Money(r.Between(-500000, 500000)));
    }
  } else {
    add("entrust_time", Int(hhmmss));
    add("error_message", Text(r.Chance(0.1) ? gbk::kErrorFunds : ""));
    add("second_code", Text(r.Chance(0.3) ? code : ""));
    add("weave_type", Char("0123"[r.Below(4)]));
    for (const char* d : {"delta_entrust_fare", "delta_entrust_margin", "delta_entrust_premium"}) {
      add(d, Money(r.Between(-500000, 500000)));
    }
  }
  // Comes last because RenderText reads the finished columns; a layout field whose column was
  // added later would be rendered as empty.
  p.text = RenderText(p);
  return report;
}

std::string QueryRow(const Report& report) {
  hostsim::ResultSet set;
  set.rows.emplace_back();
  for (const Column& c : report.columns) {
    // Column and cell are added in the same pass, so position i of the header describes position i
    // of the row. The row also carries columns the pushed text leaves out, such as error_no.
    set.columns.push_back({c.name, ColumnType(c.value), 255, 4});
    set.rows[0].push_back(CellOf(c.value));
  }
  return hostsim::EncodeResultSet(set);
}

std::string PushBody(const Report& report) {
  return hostsim::PackOneRow(
      {hostsim::Col::Char("LY", report.kind), hostsim::Col("QH", report.text)});
}

void ReportBook::Add(std::shared_ptr<const Report> report) {
  Stream& s = accounts_[static_cast<size_t>(report->account)];
  std::lock_guard<std::mutex> l(s.mu);
  // Accepts just the next sequence: with three reports held, 4 is added, while a second 3 or a 6
  // is silently dropped. This keeps reports[sequence - 1] right and gives a repeated add no
  // effect.
  if (report->sequence != s.reports.size() + 1) return;
  s.reports.push_back(std::move(report));
}

std::shared_ptr<const Report> ReportBook::Get(int account, uint32_t sequence) const {
  // Sequences start at 1, so 0 is refused before sequence - 1 below can wrap around.
  if (account < 0 || static_cast<size_t>(account) >= accounts_.size() || sequence == 0) {
    return nullptr;
  }
  const Stream& s = accounts_[static_cast<size_t>(account)];
  std::lock_guard<std::mutex> l(s.mu);
  return sequence <= s.reports.size() ? s.reports[sequence - 1] : nullptr;
}

void ReportBook::Forget(int account, uint32_t sequence) {
  Stream& s = accounts_[static_cast<size_t>(account)];
  std::lock_guard<std::mutex> l(s.mu);
  // Empties the slots instead of erasing them, so later sequences keep their index and Head its
  // count. A caller that already holds a pointer keeps its report alive.
  for (size_t q = 0; q < s.reports.size() && q < sequence; ++q) s.reports[q].reset();
}

// Replaces what the accounts present in both books held; the pointers are copied, not the reports.
// Both mutexes of an account are held at once, so the other book must not be this one.
void ReportBook::CopyFrom(const ReportBook& other) {
  for (size_t a = 0; a < accounts_.size() && a < other.accounts_.size(); ++a) {
    std::lock_guard<std::mutex> mine(accounts_[a].mu);
    std::lock_guard<std::mutex> theirs(other.accounts_[a].mu);
    accounts_[a].reports = other.accounts_[a].reports;
  }
}

uint32_t ReportBook::Head(int account) const {
  const Stream& s = accounts_[static_cast<size_t>(account)];
  std::lock_guard<std::mutex> l(s.mu);
  return static_cast<uint32_t>(s.reports.size());
}

}  // namespace velmora::sim
