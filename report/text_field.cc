#include "report/text_field.h"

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

}  // namespace velmora
