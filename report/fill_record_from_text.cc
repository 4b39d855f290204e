#include "report/fill_record_from_text.h"

#include "report/code_texts.h"
#include "report/record_encoding.h"
#include "report/report_layouts.h"
#include "report/text_field.h"
#include "util/lenient_number.h"

namespace velmora {
namespace {

// Numbers are read from at most this many bytes of their field.
constexpr int kNumberBytes = 15;

// Where each of the first kMaxFields fields starts, found in one walk of the
// text, so reading thirty fields does not walk the text thirty times.
class FieldStarts {
 public:
  explicit FieldStarts(const char* text) {
    starts_[count_++] = text;
    for (const char* p = text; *p != '\0' && count_ < kMaxFields; ++p) {
      if (*p == kFieldSeparator) starts_[count_++] = p + 1;
    }
  }
  // Field n as a text of its own (it ends at the next separator or the end);
  // the empty text when the text has fewer fields.
  const char* Field(int n) const { return n >= 0 && n < count_ ? starts_[n] : ""; }

 private:
  static constexpr int kMaxFields = 40;  // the layouts read fields 0 to 34
  const char* starts_[kMaxFields] = {};
  int count_ = 0;
};

}  // namespace

void FillRecordFromText(const char* text, int issue_type, char report_kind, uint8_t* record) {
  if (text == nullptr || record == nullptr) return;
  const RecordLayout* layout = FindRecordLayout(issue_type, report_kind);
  if (layout == nullptr) return;
  const FieldStarts fields(text);
  char work[kNumberBytes + 1];
  for (const RecordField& field : *layout) {
    if (field.text_field == kNoTextField) continue;
    uint8_t* slot = record + field.offset;
    // Field 0 of the text that starts where the wanted field starts.
    const char* const at = fields.Field(field.text_field);
    switch (field.kind) {
      case FieldKind::kInt32:
        TextField(at, 0, work, kNumberBytes);
        EncodeInt32(slot, LenientInt32(work));
        break;
      case FieldKind::kDouble:
        TextField(at, 0, work, kNumberBytes);
        EncodeDouble(slot, LenientDouble(work));
        break;
      case FieldKind::kIntAsDouble:
        TextField(at, 0, work, kNumberBytes);
        EncodeDouble(slot, static_cast<double>(LenientInt32(work)));
        break;
      case FieldKind::kChar:
        TextField(at, 0, work, 1);
        slot[0] = static_cast<uint8_t>(work[0]);
        break;
      case FieldKind::kText:
      case FieldKind::kBusinessId:
        TextField(at, 0, reinterpret_cast<char*>(slot), field.limit);
        break;
      case FieldKind::kCodeText:
        TextField(at, 0, work, 1);
        EncodeText(slot, field.width, field.limit, CodeText(field.column, work[0]));
        break;
    }
  }
}

}  // namespace velmora
