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

size_t FieldView::Copy(char* destination, size_t limit) const {
  const size_t bytes = size < limit ? size : limit;
  std::memcpy(destination, begin, bytes);
  destination[bytes] = '\0';
  return bytes;
}

FieldReader FieldReader::OfWorkText(const char* qh) {
  if (qh == nullptr) return FieldReader("", 0);
  // Up to the NUL, at most one byte past the work text: memchr stops at the
  // first NUL, so a shorter text is never read past its end. Then without
  // its last byte, which also cuts a longer text to the work text.
  const void* nul = std::memchr(qh, '\0', kWorkTextBytes + 1);
  const size_t bytes =
      nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - qh) : kWorkTextBytes + 1;
  return FieldReader(qh, bytes == 0 ? 0 : bytes - 1);
}

FieldReader FieldReader::Of(const char* text) {
  if (text == nullptr) return FieldReader("", 0);
  return FieldReader(text, std::strlen(text));
}

FieldReader::Bits FieldReader::TailBits(const char* text, size_t length, size_t window_at) {
  // Padded with a byte that is neither a separator nor NUL, which the word
  // test could take for one.
  char window[kWindow];
  std::memset(window, 'x', sizeof window);
  std::memcpy(window, text + window_at, length - window_at);
  return WindowBits(window);
}

}  // namespace velmora
