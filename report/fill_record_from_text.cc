#include "report/fill_record_from_text.h"

#include <cstring>

#include "report/code_texts.h"
#include "report/record_encoding.h"
#include "report/report_layouts.h"
#include "util/lenient_number.h"

namespace velmora {
namespace {

// Numbers are read from at most this many bytes of their field.
constexpr size_t kNumberBytes = 15;

}  // namespace

void FillRecordFromText(const TextFields& fields, int issue_type, char report_kind,
                        uint8_t* record) {
  if (record == nullptr) return;
  const RecordLayout* layout = FindRecordLayout(issue_type, report_kind);
  if (layout == nullptr) return;
  for (const RecordField& field : *layout) {
    if (field.text_field == kNoTextField) continue;
    uint8_t* slot = record + field.offset;
    const int n = field.text_field;
    const char* const at = fields.begin(n);
    const size_t size = fields.size(n);
    const char* const number_end = at + (size < kNumberBytes ? size : kNumberBytes);
    switch (field.kind) {
      case FieldKind::kInt32:
        EncodeInt32(slot, LenientInt32(at, number_end));
        break;
      case FieldKind::kDouble:
        EncodeDouble(slot, LenientDouble(at, number_end));
        break;
      case FieldKind::kIntAsDouble:
        EncodeDouble(slot, static_cast<double>(LenientInt32(at, number_end)));
        break;
      case FieldKind::kChar:
        slot[0] = static_cast<uint8_t>(fields.First(n));
        break;
      case FieldKind::kText:
      case FieldKind::kBusinessId: {
        const size_t limit = static_cast<size_t>(field.limit);
        const size_t bytes = size < limit ? size : limit;
        std::memcpy(slot, at, bytes);
        slot[bytes] = 0;
        break;
      }
      case FieldKind::kCodeText:
        EncodeText(slot, field.width, field.limit, CodeText(field.column, fields.First(n)));
        break;
    }
  }
}

void FillRecordFromText(const char* text, int issue_type, char report_kind, uint8_t* record) {
  if (text == nullptr) return;
  FillRecordFromText(TextFields::Of(text), issue_type, report_kind, record);
}

}  // namespace velmora
