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

// The separators of [text, text + length), the first kMax of them, which end
// the first kMax fields; std::memchr looks at each byte once.
TextFields::TextFields(const char* text, size_t length) : text_(text), length_(length) {
  const char* p = text_;
  const char* const end = text_ + length_;
  while (separators_ < kMax && p != end) {
    const void* found = std::memchr(p, kFieldSeparator, static_cast<size_t>(end - p));
    if (found == nullptr) break;
    const char* separator = static_cast<const char*>(found);
    separator_[separators_++] = static_cast<size_t>(separator - text_);
    p = separator + 1;
  }
}

TextFields TextFields::Of(const char* text) {
  if (text == nullptr) return TextFields("", 0);
  return TextFields(text, std::strlen(text));
}

TextFields TextFields::OfWorkText(const char* qh) {
  if (qh == nullptr) return TextFields("", 0);
  // Up to the NUL, at most one byte past the work text: memchr stops at the
  // first NUL, so a shorter text is never read past its end.
  const void* nul = std::memchr(qh, '\0', kWorkTextBytes + 1);
  const size_t bytes =
      nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - qh) : kWorkTextBytes + 1;
  // Without its last byte, which also cuts a longer text to the work text.
  return TextFields(qh, bytes == 0 ? 0 : bytes - 1);
}

size_t TextFields::Copy(int n, char* destination, size_t limit) const {
  size_t bytes = size(n);
  if (bytes > limit) bytes = limit;
  std::memcpy(destination, begin(n), bytes);
  destination[bytes] = '\0';
  return bytes;
}

}  // namespace velmora
