// FillRecordFromText turns a pushed report text (fields ended by 0x01, the
// deal layout for report kind 'B', the entrust layout otherwise) into the
// report record of a subscriber's issue type (report_layouts.h). Plain
// functions: no state, callable from any thread.
#ifndef VELMORA_REPORT_FILL_RECORD_FROM_TEXT_H_
#define VELMORA_REPORT_FILL_RECORD_FROM_TEXT_H_

#include <cstdint>

#include "report/text_field.h"

namespace velmora {

// Fills `record`, a zeroed buffer of the layout's size (248 bytes for issue
// type 17, 304 for 23), from the fields of a text, read where they stand in
// it: numbers leniently from at most the first 15 bytes of their field,
// whatever the process locale. Allocates nothing. Does nothing with a null
// record or another issue type.
void FillRecordFromText(const TextFields& fields, int issue_type, char report_kind,
                        uint8_t* record);

// The same from a whole text; a null text does nothing.
void FillRecordFromText(const char* text, int issue_type, char report_kind, uint8_t* record);

}  // namespace velmora

#endif  // VELMORA_REPORT_FILL_RECORD_FROM_TEXT_H_
