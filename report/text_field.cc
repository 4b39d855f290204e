#include "report/text_field.h"

#include <cstring>

namespace velmora {

void TextField(const char* text, int n, char* destination, int limit) {
  if (destination == nullptr) return;
  int copied = 0;
  if (text != nullptr && n >= 0 && limit > 0) {
    int field = 0;
    for (const char* p = text; *p != '\0'; ++p) {
      if (*p == kFieldSeparator) {
        if (field == n) break;
        ++field;
      } else if (field == n) {
        destination[copied++] = *p;
        if (copied == limit) break;
      }
    }
  }
  destination[copied] = '\0';
}

// Walks at most `scan` bytes, stopping at a NUL; notes the first kMax
// separators, which end the first kMax fields.
TextFields::TextFields(const char* text, size_t scan) : text_(text != nullptr ? text : "") {
  size_t i = 0;
  for (; i < scan; ++i) {
    const char c = text_[i];
    if (c == '\0') break;
    if (c == kFieldSeparator && separators_ < kMax) separator_[separators_++] = i;
  }
  length_ = i;
}

TextFields TextFields::Of(const char* text) { return TextFields(text, static_cast<size_t>(-1)); }

TextFields TextFields::OfWorkText(const char* qh) {
  TextFields fields(qh, kWorkTextBytes + 1);
  // Without its last byte, which also cuts a text longer than the work text.
  if (fields.length_ > 0) --fields.length_;
  while (fields.separators_ > 0 && fields.separator_[fields.separators_ - 1] >= fields.length_) {
    --fields.separators_;
  }
  return fields;
}

size_t TextFields::Copy(int n, char* destination, size_t limit) const {
  size_t bytes = size(n);
  if (bytes > limit) bytes = limit;
  std::memcpy(destination, begin(n), bytes);
  destination[bytes] = '\0';
  return bytes;
}

}  // namespace velmora
