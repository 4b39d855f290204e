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

}  // namespace

void FillRecordFromText(const char* text, int issue_type, char report_kind, uint8_t* record) {
  if (text == nullptr || record == nullptr) return;
  const RecordLayout* layout = FindRecordLayout(issue_type, report_kind);
  if (layout == nullptr) return;
  char work[kNumberBytes + 1];
  for (const RecordField& field : *layout) {
    if (field.text_field == kNoTextField) continue;
    uint8_t* slot = record + field.offset;
    switch (field.kind) {
      case FieldKind::kInt32:
        TextField(text, field.text_field, work, kNumberBytes);
        EncodeInt32(slot, LenientInt32(work));
        break;
      case FieldKind::kDouble:
        TextField(text, field.text_field, work, kNumberBytes);
        EncodeDouble(slot, LenientDouble(work));
        break;
      case FieldKind::kIntAsDouble:
        TextField(text, field.text_field, work, kNumberBytes);
        EncodeDouble(slot, static_cast<double>(LenientInt32(work)));
        break;
      case FieldKind::kChar:
        TextField(text, field.text_field, work, 1);
        slot[0] = static_cast<uint8_t>(work[0]);
        break;
      case FieldKind::kText:
      case FieldKind::kBusinessId:
        TextField(text, field.text_field, reinterpret_cast<char*>(slot), field.limit);
        break;
      case FieldKind::kCodeText:
        TextField(text, field.text_field, work, 1);
        EncodeText(slot, field.width, field.limit, CodeText(field.column, work[0]));
        break;
    }
  }
}

}  // namespace velmora
