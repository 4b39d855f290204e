// FillRecordFromText turns a pushed report text (fields ended by 0x01, the
// deal layout for report kind 'B', the entrust layout otherwise) into the
// report record of a subscriber's issue type (report_layouts.h). Plain
// functions: no state, callable from any thread.
#ifndef VELMORA_REPORT_FILL_RECORD_FROM_TEXT_H_
#define VELMORA_REPORT_FILL_RECORD_FROM_TEXT_H_

#include <cstdint>

#include "report/text_field.h"

namespace velmora {

// Where the fields routing reads beside the account lie in a pushed text,
// noted as the fill passes them.
struct RoutingFields {
  FieldView status{"", 0};    // field 16 of an entrust text; a deal text's stays empty
  FieldView position{"", 0};  // field 33 of a deal text, 31 of an entrust text
};

// Fills `record`, a zeroed buffer of the layout's size (248 bytes for issue
// type 17, 304 for 23), from the fields of a text, read in one pass from
// `reader` (at field 0) where they stand: numbers leniently from at most the
// first 15 bytes of their field, whatever the process locale. Notes the
// routing fields in `routing` unless it is null. Allocates nothing. Does
// nothing with a null record or another issue type.
void FillRecordFromText(FieldReader reader, int issue_type, char report_kind, uint8_t* record,
                        RoutingFields* routing);

// The same from a whole text; a null text does nothing.
void FillRecordFromText(const char* text, int issue_type, char report_kind, uint8_t* record);

}  // namespace velmora

#endif  // VELMORA_REPORT_FILL_RECORD_FROM_TEXT_H_
