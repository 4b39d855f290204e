/*
 * Escapes text by alternating between plain runs, copied whole, and single bytes written as
 * escapes. One scanner finds where each run ends, and both the yes-or-no test and the appending
 * loop use it, so they agree on what needs escaping. The size limit counts what the output already
 * held.
 */
#include "util/escaped_text.h"

#include <algorithm>

namespace velmora {
namespace {

bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsGbkTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }
bool IsEscaped(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }

// The bytes of `text` from `from` on that pass as they are: up to the first
// byte to escape, or the end.
size_t PlainEnd(std::string_view text, size_t from) {
  size_t i = from;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A pair is stepped over whole, so a trail byte 0x5C is not taken for a backslash. A lead byte
    // without a valid trail passes alone.
    if (IsGbkLead(c) && i + 1 < text.size() &&
        IsGbkTrail(static_cast<unsigned char>(text[i + 1]))) {
      i += 2;
    } else if (IsEscaped(c)) {
      break;
    } else {
      ++i;
    }
  }
  return i;
}

// Appends up to `n` bytes of `bytes`, as room under `max_size` allows.
void AppendCut(std::string* out, const char* bytes, size_t n, size_t max_size) {
  // Without this test the subtraction below would wrap when *out is already longer than max_size.
  if (out->size() >= max_size) return;
  out->append(bytes, std::min(n, max_size - out->size()));
}

}  // namespace

bool NeedsEscaping(std::string_view text) { return PlainEnd(text, 0) != text.size(); }

void AppendEscaped(std::string* out, std::string_view text, size_t max_size) {
  size_t i = 0;
  for (;;) {
    const size_t plain = PlainEnd(text, i);
    AppendCut(out, text.data() + i, plain - i, max_size);
    if (plain == text.size()) return;
    const auto c = static_cast<unsigned char>(text[plain]);
    char escape[4] = {'\\', 0, 0, 0};
    size_t size = 2;
    switch (c) {
      case '\r':
        escape[1] = 'r';
        break;
      case '\n':
        escape[1] = 'n';
        break;
      case '\t':
        escape[1] = 't';
        break;
      case '\\':
        escape[1] = '\\';
        break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        escape[1] = 'x';
        // Byte 0x1B gives digits 1 and 11, so \x1b.
        escape[2] = kHex[c >> 4];
        escape[3] = kHex[c & 15];
        size = 4;
      }
    }
    // Stopping, not skipping, leaves no gap before later text.
    if (out->size() + size > max_size) return;
    out->append(escape, size);
    i = plain + 1;
  }
}

std::string Escaped(std::string_view text) {
  std::string out;
  AppendEscaped(&out, text);
  return out;
}

}  // namespace velmora
