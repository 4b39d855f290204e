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

// The layout for a subscriber's issue type and a report kind; nullptr for an
// issue type other than 17 and 23.
const RecordLayout* FindRecordLayout(int issue_type, char report_kind);

}  // namespace velmora

#endif  // VELMORA_REPORT_REPORT_LAYOUTS_H_
