// TextField reads one field of a report text: GBK bytes ending with NUL, in
// which every byte 0x01 ends a field, fields numbered from 0.
#ifndef VELMORA_REPORT_TEXT_FIELD_H_
#define VELMORA_REPORT_TEXT_FIELD_H_

namespace velmora {

constexpr char kFieldSeparator = '\x01';

// Copies at most `limit` bytes of field `n` of `text` into `destination`,
// which must hold `limit` + 1 bytes, and ends them with NUL. A missing field,
// an empty one, a null text or a negative `n` gives the empty text; a null
// destination is left alone. Walks the text once and allocates nothing.
void TextField(const char* text, int n, char* destination, int limit);

}  // namespace velmora

#endif  // VELMORA_REPORT_TEXT_FIELD_H_
