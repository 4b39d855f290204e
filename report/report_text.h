// BuildReportText prints a report row of an upstream query answer as the text
// that upstream pushes: the deal layout (43 fields) for report kind 'B', the
// entrust layout (38 fields) otherwise, every field followed by 0x01. It
// serves raw-mode subscribers and the report logs. Two departures from a
// plain print keep the layout whole for readers that split at 0x01: a
// character column that gives the byte 0 prints as an empty field, and a
// byte 0x01 inside a text column prints as a blank.
#ifndef VELMORA_REPORT_REPORT_TEXT_H_
#define VELMORA_REPORT_REPORT_TEXT_H_

#include "plugin/host_interfaces.h"

namespace velmora {

constexpr int kReportTextSize = 1024;  // text buffer: at most 1023 bytes and a NUL

// Writes the text of `row` into `text`, a buffer of kReportTextSize bytes;
// a longer text is cut after 1023 bytes. Numbers print the same under every
// process locale. A null row gives the empty text; a null buffer is left alone.
void BuildReportText(IUnpacker* row, char report_kind, char* text);

}  // namespace velmora

#endif  // VELMORA_REPORT_REPORT_TEXT_H_
