// FillRecordFromRow turns the current row of an upstream query answer into
// the report record of a subscriber's issue type (report_layouts.h).
#ifndef VELMORA_REPORT_FILL_RECORD_FROM_ROW_H_
#define VELMORA_REPORT_FILL_RECORD_FROM_ROW_H_

#include <cstdint>

#include "plugin/host_interfaces.h"

namespace velmora {

// Fills `record`, a zeroed buffer of the layout's size (248 bytes for issue
// type 17, 304 for 23), from `row`. Each column is read once; the row is not
// advanced. A text column that gives nothing leaves its slot zero. Does
// nothing with a null row or record or another issue type.
void FillRecordFromRow(IUnpacker* row, int issue_type, char report_kind, uint8_t* record);

}  // namespace velmora

#endif  // VELMORA_REPORT_FILL_RECORD_FROM_ROW_H_
