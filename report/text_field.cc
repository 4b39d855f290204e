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
