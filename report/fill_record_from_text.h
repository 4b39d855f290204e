// FillRecordFromText turns a pushed report text (fields ended by 0x01, the
// deal layout for report kind 'B', the entrust layout otherwise) into the
// report record of a subscriber's issue type (report_layouts.h).
#ifndef VELMORA_REPORT_FILL_RECORD_FROM_TEXT_H_
#define VELMORA_REPORT_FILL_RECORD_FROM_TEXT_H_

#include <cstdint>

namespace velmora {

// Fills `record`, a zeroed buffer of the layout's size (248 bytes for issue
// type 17, 304 for 23), from `text`; the text is not changed. Numbers are
// read leniently from the first 15 bytes of their field, whatever the process
// locale. Allocates nothing. Does nothing with a null text or record or
// another issue type.
void FillRecordFromText(const char* text, int issue_type, char report_kind, uint8_t* record);

}  // namespace velmora

#endif  // VELMORA_REPORT_FILL_RECORD_FROM_TEXT_H_
