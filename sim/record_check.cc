/*
 * Checks fixed-size binary records and report texts against the Report they should carry. Tables
 * of slots describe each record; CheckRecord renders every slot into the bytes expected from the
 * report's query row and from its pushed text, and accepts either. IdentifyRecord reads the
 * account and report id out of a record, which is enough to look up the Report to check it
 * against. CheckRecord and CheckReportText return an empty string on success, else a message about
 * the first difference.
 */
#include "sim/record_check.h"

#include <cstring>
#include <vector>

#include "sim/gbk_texts.h"
#include "sim/text_format.h"

namespace velmora::sim {
namespace {

// How a value lies in its slot: a 4-byte integer, an 8-byte double, an integer column stored as a
// double, a single byte, NUL-padded text, or a one-character code written out by CodeText. FromRow
// and FromText both switch on it, so a new kind needs a case in each.
enum class Slot { kInt32, kDouble, kIntAsDouble, kChar, kText, kCode };

// `text_column` names the text-layout field that fills the slot from a pushed
// text; nullptr when that way leaves the slot zero.
struct RecordSlot {
  int offset;
  int width;
  Slot kind;
  const char* column;
  const char* text_column;
  int limit;  // text slots: bytes kept before the NUL
};

struct RecordLayout {
  // The full length, bytes after the last slot included: the entrust slots of type 17 end at 240
  // of 248.
  int size;
  const RecordSlot* slots;
  size_t count;
};

using S = Slot;

// Slots must not overlap, and the gaps between them are checked as zero bytes: hedge_type ends at
// 104 + 9 = 113 and fund_account starts at 116, leaving 113 to 115. Every table needs its
// fund_account and report_id slots, or IdentifyRecord would return true with an output not set.
constexpr RecordSlot kDeal17[] = {
    {0, 4, S::kInt32, "entrust_no", "entrust_no", 0},
    {4, 21, S::kText, "futures_account", "futures_account", 20},
    {25, 11, S::kText, "futu_exch_type", "futu_exch_type", 10},
    {36, 21, S::kText, "business_id", "business_id", 20},
    {57, 13, S::kText, "futu_code", "futu_code", 12},
    {70, 9, S::kCode, "entrust_bs", "entrust_bs", 0},
    {79, 9, S::kCode, "futures_direction", "futures_direction", 0},
    {88, 8, S::kDouble, "futu_business_price", "futu_business_price", 0},
    {96, 8, S::kDouble, "business_amount", "business_amount", 0},
    {104, 9, S::kCode, "hedge_type", "hedge_type", 0},
    {116, 4, S::kInt32, "fund_account", "fund_account", 0},
    {120, 21, S::kText, "report_id", "report_id", 20},
    {141, 9, S::kText, "firm_id", "firm_id", 8},
    {150, 9, S::kText, "operator_no", "operator_no", 8},
    {160, 4, S::kInt32, "client_group", "client_group", 0},
    {164, 4, S::kInt32, "entrust_amount", "entrust_amount", 0},
    {168, 4, S::kInt32, "total_business_amount", "total_business_amount", 0},
    {172, 4, S::kInt32, "withdraw_amount", "withdraw_amount", 0},
    {176, 8, S::kDouble, "futu_entrust_price", "futu_entrust_price", 0},
    {184, 1, S::kChar, "entrust_status", "entrust_status", 0},
    {188, 4, S::kInt32, "branch_no", "branch_no", 0},
    {192, 4, S::kInt32, "batch_no", "batch_no", 0},
    {196, 1, S::kChar, "entrust_type", "entrust_type", 0},
    {200, 4, S::kInt32, "amount_per_hand", "amount_per_hand", 0},
    {204, 1, S::kChar, "forcedrop_reason", "forcedrop_reason", 0},
    {208, 4, S::kInt32, "init_date", "init_date", 0},
    {212, 4, S::kInt32, "business_time", "business_time", 0},
    {216, 21, S::kText, "confirm_id", "confirm_id", 20},
    {240, 8, S::kIntAsDouble, "frozen_fare", nullptr, 0},
};

// The entrust text has no business_time; its entrust_time fills that slot,
// while a query row fills it from a business_time column that entrust rows
// do not carry.
constexpr RecordSlot kEntrust17[] = {
    {0, 4, S::kInt32, "entrust_no", "entrust_no", 0},
    {4, 21, S::kText, "futures_account", "futures_account", 20},
    {25, 11, S::kText, "futu_exch_type", "futu_exch_type", 10},
    {36, 13, S::kText, "futu_code", "futu_code", 12},
    {49, 9, S::kCode, "entrust_bs", "entrust_bs", 0},
    {58, 9, S::kCode, "futures_direction", "futures_direction", 0},
    {67, 9, S::kCode, "hedge_type", "hedge_type", 0},
    {76, 4, S::kInt32, "fund_account", "fund_account", 0},
    {80, 21, S::kText, "report_id", "report_id", 20},
    {101, 9, S::kText, "firm_id", "firm_id", 8},
    {110, 9, S::kText, "operator_no", "operator_no", 8},
    {120, 4, S::kInt32, "client_group", "client_group", 0},
    {124, 4, S::kInt32, "entrust_amount", "entrust_amount", 0},
    {128, 4, S::kInt32, "total_business_amount", "total_business_amount", 0},
    {132, 4, S::kInt32, "withdraw_amount", "withdraw_amount", 0},
    {136, 8, S::kDouble, "futu_entrust_price", "futu_entrust_price", 0},
    {144, 1, S::kChar, "entrust_status", "entrust_status", 0},
    {148, 4, S::kInt32, "branch_no", "branch_no", 0},
    {152, 4, S::kInt32, "batch_no", "batch_no", 0},
    {156, 1, S::kChar, "entrust_type", "entrust_type", 0},
    {160, 4, S::kInt32, "amount_per_hand", "amount_per_hand", 0},
    {164, 1, S::kChar, "forcedrop_reason", "forcedrop_reason", 0},
    {168, 4, S::kInt32, "init_date", "init_date", 0},
    {172, 4, S::kInt32, "business_time", "entrust_time", 0},
    {176, 21, S::kText, "confirm_id", "confirm_id", 20},
    {200, 4, S::kInt32, "weave_type", "weave_type", 0},
    {204, 32, S::kText, "arbit_code", "arbit_code", 20},
    {236, 4, S::kInt32, "entrust_prop", "entrust_prop", 0},
};

// entrust_occasion: the row fills it; a pushed deal text may or may not.
constexpr RecordSlot kDeal23[] = {
    {0, 4, S::kInt32, "entrust_no", "entrust_no", 0},
    {4, 21, S::kText, "futures_account", "futures_account", 20},
    {25, 11, S::kText, "futu_exch_type", "futu_exch_type", 10},
    {36, 21, S::kText, "business_id", "business_id", 20},
    {57, 30, S::kText, "futu_code", "futu_code", 29},
    {87, 9, S::kCode, "entrust_bs", "entrust_bs", 0},
    {96, 9, S::kCode, "futures_direction", "futures_direction", 0},
    {108, 8, S::kDouble, "futu_business_price", "futu_business_price", 0},
    {116, 8, S::kDouble, "business_amount", "business_amount", 0},
    {124, 9, S::kCode, "hedge_type", "hedge_type", 0},
    {136, 4, S::kInt32, "fund_account", "fund_account", 0},
    {140, 21, S::kText, "report_id", "report_id", 20},
    {161, 9, S::kText, "firm_id", "firm_id", 8},
    {170, 9, S::kText, "operator_no", "operator_no", 8},
    {180, 4, S::kInt32, "client_group", "client_group", 0},
    {184, 4, S::kInt32, "entrust_amount", "entrust_amount", 0},
    {188, 4, S::kInt32, "total_business_amount", "total_business_amount", 0},
    {192, 4, S::kInt32, "withdraw_amount", "withdraw_amount", 0},
    {196, 8, S::kDouble, "futu_entrust_price", "futu_entrust_price", 0},
    {204, 1, S::kChar, "entrust_status", "entrust_status", 0},
    {208, 4, S::kInt32, "branch_no", "branch_no", 0},
    {212, 4, S::kInt32, "batch_no", "batch_no", 0},
    {216, 1, S::kChar, "entrust_type", "entrust_type", 0},
    {220, 4, S::kInt32, "amount_per_hand", "amount_per_hand", 0},
    {224, 1, S::kChar, "forcedrop_reason", "forcedrop_reason", 0},
    {228, 4, S::kInt32, "init_date", "init_date", 0},
    {232, 4, S::kInt32, "business_time", "business_time", 0},
    {236, 21, S::kText, "confirm_id", "confirm_id", 20},
    {260, 8, S::kIntAsDouble, "frozen_fare", nullptr, 0},
    {268, 33, S::kText, "entrust_occasion", nullptr, 32},
};

// Unlike type 17, futu_code keeps 29 bytes instead of 12, which shifts the later offsets, and
// entrust_occasion is added. Bytes 260 to 267 belong to no slot and must be zero. arbit_code is 32
// wide but keeps 20, so its last 12 bytes must be zero too.
constexpr RecordSlot kEntrust23[] = {
    {0, 4, S::kInt32, "entrust_no", "entrust_no", 0},
    {4, 21, S::kText, "futures_account", "futures_account", 20},
    {25, 11, S::kText, "futu_exch_type", "futu_exch_type", 10},
    {36, 30, S::kText, "futu_code", "futu_code", 29},
    {66, 9, S::kCode, "entrust_bs", "entrust_bs", 0},
    {75, 9, S::kCode, "futures_direction", "futures_direction", 0},
    {84, 9, S::kCode, "hedge_type", "hedge_type", 0},
    {96, 4, S::kInt32, "fund_account", "fund_account", 0},
    {100, 21, S::kText, "report_id", "report_id", 20},
    {121, 9, S::kText, "firm_id", "firm_id", 8},
    {130, 9, S::kText, "operator_no", "operator_no", 8},
    {140, 4, S::kInt32, "client_group", "client_group", 0},
    {144, 4, S::kInt32, "entrust_amount", "entrust_amount", 0},
    {148, 4, S::kInt32, "total_business_amount", "total_business_amount", 0},
    {152, 4, S::kInt32, "withdraw_amount", "withdraw_amount", 0},
    {156, 8, S::kDouble, "futu_entrust_price", "futu_entrust_price", 0},
    {164, 1, S::kChar, "entrust_status", "entrust_status", 0},
    {168, 4, S::kInt32, "branch_no", "branch_no", 0},
    {172, 4, S::kInt32, "batch_no", "batch_no", 0},
    {176, 1, S::kChar, "entrust_type", "entrust_type", 0},
    {180, 4, S::kInt32, "amount_per_hand", "amount_per_hand", 0},
    {184, 1, S::kChar, "forcedrop_reason", "forcedrop_reason", 0},
    {188, 4, S::kInt32, "init_date", "init_date", 0},
    {192, 4, S::kInt32, "business_time", "entrust_time", 0},
    {196, 21, S::kText, "confirm_id", "confirm_id", 20},
    {220, 4, S::kInt32, "weave_type", "weave_type", 0},
    {224, 32, S::kText, "arbit_code", "arbit_code", 20},
    {256, 4, S::kInt32, "entrust_prop", "entrust_prop", 0},
    {268, 33, S::kText, "entrust_occasion", "entrust_occasion", 32},
};

// Any kind other than kDealKind gets the entrust layout. Issue types other than 17 and 23 give
// nullptr, which callers must test for. The layouts are static, so the pointer stays valid.
const RecordLayout* LayoutFor(int issue_type, char kind) {
  static const RecordLayout deal17 = {248, kDeal17, std::size(kDeal17)};
  static const RecordLayout entrust17 = {248, kEntrust17, std::size(kEntrust17)};
  static const RecordLayout deal23 = {304, kDeal23, std::size(kDeal23)};
  static const RecordLayout entrust23 = {304, kEntrust23, std::size(kEntrust23)};
  const bool deal = kind == kDealKind;
  if (issue_type == 17) return deal ? &deal17 : &entrust17;
  if (issue_type == 23) return deal ? &deal23 : &entrust23;
  return nullptr;
}

// Turns a one-character code into the GBK text a record shows for it, by column. A code not
// listed, such as '3' for futures_direction, or no code at all gives one space, so the slot is
// expected to hold 0x20 and then zeros, not zeros alone.
std::string CodeText(const char* column, char code) {
  const std::string c = column;
  if (c == "entrust_bs") {
    if (code == '1') return gbk::kBuy;
    if (code == '2') return gbk::kSell;
  } else if (c == "futures_direction") {
    if (code == '1') return gbk::kOpen;
    if (code == '2') return gbk::kClose;
    if (code == '4') return gbk::kCloseToday;
  } else if (c == "hedge_type") {
    if (code == '0') return gbk::kSpeculation;
    if (code == '1') return gbk::kHedge;
    if (code == '2') return gbk::kArbitrage;
  }
  return " ";
}

// Little-endian images of the slot values.
std::string Int32Bytes(int32_t v) {
  // Unsigned, so the shifts work on the plain bit pattern of a negative value. The low byte comes
  // first whatever the host's byte order: 258 gives 02 01 00 00.
  const uint32_t u = static_cast<uint32_t>(v);
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xff);
  return b;
}
std::string DoubleBytes(double v) {
  uint64_t u = 0;
  // Takes the bit pattern, so two doubles match only when every bit does; 0.0 and -0.0 differ.
  std::memcpy(&u, &v, sizeof u);
  std::string b(8, '\0');
  for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xff);
  return b;
}
// Keeps at most `limit` bytes and pads with zeros to `width`. With 20 and 21, a 25-byte text keeps
// 20 bytes and one NUL, and a 3-byte text is followed by 18 zeros. Stray bytes after the NUL
// therefore fail the comparison.
std::string TextBytes(const std::string& text, int limit, int width) {
  std::string b = text.substr(0, static_cast<size_t>(limit));
  b.resize(static_cast<size_t>(width), '\0');
  return b;
}

// What the slot holds when filled from a query row.
std::string FromRow(const RecordSlot& s, const Report& report) {
  const Value* v = report.Find(s.column);
  // The one column with a second name: a row without business_id may carry the value as
  // business_no.
  if (v == nullptr && std::strcmp(s.column, "business_id") == 0) v = report.Find("business_no");
  const std::string zeros(static_cast<size_t>(s.width), '\0');
  switch (s.kind) {
    case S::kInt32:
      return Int32Bytes(v != nullptr ? v->AsInt() : 0);
    case S::kDouble:
      return DoubleBytes(v != nullptr ? v->AsDouble() : 0.0);
    case S::kIntAsDouble:
      return DoubleBytes(v != nullptr ? static_cast<double>(v->AsInt()) : 0.0);
    case S::kChar:
      return std::string(1, v != nullptr ? v->AsChar() : '\0');
    case S::kText:
      return v != nullptr ? TextBytes(v->AsText(), s.limit, s.width) : zeros;
    case S::kCode:
      return TextBytes(CodeText(s.column, v != nullptr ? v->AsChar() : '\0'), 8, s.width);
  }
  return zeros;
}

// A pushed text is matched by position: a column's index in the layout for the report's kind is
// its field's index in the text. A column the layout lacks and a text too short to reach it both
// give an empty string.
std::string TextFieldOf(const Report& report, const char* column) {
  const TextLayout& layout = TextLayoutFor(report.kind);
  const std::vector<std::string> fields = SplitFields(report.text);
  for (int i = 0; i < layout.count; ++i) {
    if (std::strcmp(layout.fields[i].column, column) == 0) {
      return static_cast<size_t>(i) < fields.size() ? fields[static_cast<size_t>(i)] : "";
    }
  }
  return "";
}

// What the slot holds when filled from the pushed text.
std::string FromText(const RecordSlot& s, const Report& report) {
  const std::string zeros(static_cast<size_t>(s.width), '\0');
  if (s.text_column == nullptr) return zeros;
  const std::string field = TextFieldOf(report, s.text_column);
  // Numbers are read from the first 15 bytes only, so anything past them does not count in the
  // expected value; text slots take the whole field up to their own limit.
  const std::string number = field.substr(0, 15);
  switch (s.kind) {
    case S::kInt32:
      return Int32Bytes(LenientInt(number));
    case S::kDouble:
      return DoubleBytes(LenientDouble(number));
    case S::kIntAsDouble:
      return DoubleBytes(LenientInt(number));
    case S::kChar:
      return std::string(1, field.empty() ? '\0' : field[0]);
    case S::kText:
      return TextBytes(field, s.limit, s.width);
    case S::kCode:
      return TextBytes(CodeText(s.column, field.empty() ? '\0' : field[0]), 8, s.width);
  }
  return zeros;
}

std::string Printable(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // A backslash is escaped as well, so one in the data cannot pass for the start of an escape.
    // Slot padding shows as \x00, and messages stay plain ASCII whatever the record holds.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Asking for the deal layout is enough, as both kinds share one size per type: 248 for 17 and 304
// for 23. Any other type gives 0.
int RecordSize(int issue_type) {
  const RecordLayout* layout = LayoutFor(issue_type, kDealKind);
  return layout != nullptr ? layout->size : 0;
}

// A wrong size or an unknown type returns false with both outputs untouched. The caller must know
// `kind` beforehand: deal and entrust records of a type are equally long but place these slots
// differently, fund_account at 116 or 76 for type 17.
bool IdentifyRecord(const std::string& record, int issue_type, char kind, int32_t* fund_account,
                    std::string* report_id) {
  const RecordLayout* layout = LayoutFor(issue_type, kind);
  if (layout == nullptr || record.size() != static_cast<size_t>(layout->size)) return false;
  for (size_t i = 0; i < layout->count; ++i) {
    const RecordSlot& s = layout->slots[i];
    const std::string slot =
        record.substr(static_cast<size_t>(s.offset), static_cast<size_t>(s.width));
    if (std::strcmp(s.column, "fund_account") == 0) {
      uint32_t u = 0;
      // Builds the number from the top byte down: 39 30 00 00 in hex gives 0x3039, which is 12345.
      for (int b = 3; b >= 0; --b)
        u = (u << 8) | static_cast<unsigned char>(slot[static_cast<size_t>(b)]);
      *fund_account = static_cast<int32_t>(u);
    } else if (std::strcmp(s.column, "report_id") == 0) {
      *report_id = slot.substr(0, slot.find('\0'));
    }
  }
  return true;
}

// The size is settled before any slot is read, which keeps every offset within the record. Slots
// are then judged in table order, and the first that fits neither source ends the check.
std::string CheckRecord(const std::string& record, int issue_type, const Report& report) {
  const RecordLayout* layout = LayoutFor(issue_type, report.kind);
  if (layout == nullptr) return "no record layout for issue type " + IntText(issue_type);
  if (record.size() != static_cast<size_t>(layout->size)) {
    return "record of " + IntText(static_cast<int64_t>(record.size())) + " bytes, expected " +
           IntText(layout->size);
  }
  std::vector<bool> covered(record.size(), false);
  for (size_t i = 0; i < layout->count; ++i) {
    const RecordSlot& s = layout->slots[i];
    const std::string got =
        record.substr(static_cast<size_t>(s.offset), static_cast<size_t>(s.width));
    const std::string row = FromRow(s, report);
    const std::string text = FromText(s, report);
    for (int b = 0; b < s.width; ++b) covered[static_cast<size_t>(s.offset + b)] = true;
    // Either source will do, since the two can rightly differ: frozen_fare holds the row's value
    // after a query but zero after a push. The choice is made for each slot, not once for the
    // whole record.
    if (got != row && got != text) {
      return std::string("field ") + s.column + " at offset " + IntText(s.offset) + " holds \"" +
             Printable(got) + "\", expected \"" + Printable(row) + "\"" +
             (row != text ? " or \"" + Printable(text) + "\"" : "");
    }
  }
  // Gaps carry no value but must still be zero; a leftover byte at 114 of a type 17 deal, between
  // hedge_type and fund_account, is reported here.
  for (size_t b = 0; b < record.size(); ++b) {
    if (!covered[b] && record[b] != '\0') {
      return "byte " + IntText(static_cast<int64_t>(b)) + " outside every field is not zero";
    }
  }
  return "";
}

// Exact equality decides; the splitting that follows only finds out where the two texts part, to
// name the field in the message.
std::string CheckReportText(const std::string& text, const Report& report) {
  if (text == report.text) return "";
  const std::vector<std::string> got = SplitFields(text);
  const std::vector<std::string> want = SplitFields(report.text);
  const TextLayout& layout = TextLayoutFor(report.kind);
  for (size_t i = 0; i < want.size(); ++i) {
    // Walking the expected fields makes a text cut short fail at the first field it lacks, with
    // that field's name.
    const std::string g = i < got.size() ? got[i] : "(missing)";
    if (g != want[i]) {
      const char* name =
          static_cast<int>(i) < layout.count ? layout.fields[i].column : "(beyond the layout)";
      return "text field " + IntText(static_cast<int64_t>(i)) + " (" + name + ") holds \"" +
             Printable(g) + "\", expected \"" + Printable(want[i]) + "\"";
    }
  }
  // The expected fields all matched, so a different count here means extra fields at the end.
  if (got.size() != want.size()) {
    return "text has " + IntText(static_cast<int64_t>(got.size())) + " fields, expected " +
           IntText(static_cast<int64_t>(want.size()));
  }
  return "text differs from the one upstream sent (separators or the end)";
}

}  // namespace velmora::sim
