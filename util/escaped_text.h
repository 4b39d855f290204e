// Texts from outside the plug-in (accounts, positions, bytes of velmora.ini,
// paths) shown where lines are quoted: in the logs, the status text file and
// velmora-config's output. A CR or LF there would start a line that looks
// real, so every control byte is shown as an escape: \r, \n and \t, \xhh (two
// lower-case hex digits) for the others below 0x20 and for 0x7F, and the
// backslash itself as \\ so that an escape cannot be mistaken for the bytes
// it stands for. GBK characters (a lead byte 0x81-0xFE and its trail byte
// 0x40-0x7E or 0x80-0xFE, a trail 0x5C included) pass as they are.
// Pure functions.
#ifndef VELMORA_UTIL_ESCAPED_TEXT_H_
#define VELMORA_UTIL_ESCAPED_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// Whether `text` has a byte that Escaped would change: one scan, no copy.
bool NeedsEscaping(std::string_view text);

// Appends `text` escaped to *out, cutting it so that *out keeps at most
// `max_size` bytes; an escape is never cut in two. A text that needs no
// escape is appended as one copy after its scan.
void AppendEscaped(std::string* out, std::string_view text, size_t max_size = std::string::npos);

std::string Escaped(std::string_view text);

}  // namespace velmora

#endif  // VELMORA_UTIL_ESCAPED_TEXT_H_
