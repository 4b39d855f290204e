/*
 * Builds a subscriber's binary report record from the current row of a query answer. The issue
 * type and report kind select a layout, and each of its fields names the column to read, the
 * offset to write at and the encoding to use. Slots are written independently of one another.
 */
#include "report/fill_record_from_row.h"

#include "report/code_texts.h"
#include "report/record_encoding.h"
#include "report/report_layouts.h"

namespace velmora {

void FillRecordFromRow(IUnpacker* row, int issue_type, char report_kind, uint8_t* record) {
  if (row == nullptr || record == nullptr) return;
  const RecordLayout* layout = FindRecordLayout(issue_type, report_kind);
  if (layout == nullptr) return;
  for (const RecordField& field : *layout) {
    uint8_t* slot = record + field.offset;
    switch (field.kind) {
      case FieldKind::kInt32:
        EncodeInt32(slot, row->GetInt(field.column));
        break;
      case FieldKind::kDouble:
        EncodeDouble(slot, row->GetDouble(field.column));
        break;
      case FieldKind::kIntAsDouble:
        EncodeDouble(slot, static_cast<double>(row->GetInt(field.column)));
        break;
      case FieldKind::kChar:
        slot[0] = static_cast<uint8_t>(row->GetChar(field.column));
        break;
      case FieldKind::kText:
        EncodeText(slot, field.width, field.limit, row->GetStr(field.column));
        break;
      case FieldKind::kBusinessId: {
        // Falls back when the column gives null; an empty string is kept as the id.
        const char* id = row->GetStr(field.column);
        if (id == nullptr) id = row->GetStr(kBusinessNoColumn);
        EncodeText(slot, field.width, field.limit, id);
        break;
      }
      case FieldKind::kCodeText:
        // An absent column reads as byte 0, for which CodeText gives " ", so this slot gets a
        // space where a plain text column would leave zeros.
        EncodeText(slot, field.width, field.limit,
                   CodeText(field.column, row->GetChar(field.column)));
        break;
    }
  }
}

}  // namespace velmora
