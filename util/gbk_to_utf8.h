// GBK texts as UTF-8, for files that people and programs read as Unicode
// (the status file's JSON, the pages of the documentation). Pure functions.
#ifndef VELMORA_UTIL_GBK_TO_UTF8_H_
#define VELMORA_UTIL_GBK_TO_UTF8_H_

#include <string>
#include <string_view>

namespace velmora {

// ASCII stays as it is; a two-byte GBK character becomes its UTF-8 bytes, the
// single byte 0x80 the euro sign (as Windows reads it); a byte or pair that is
// no GBK character becomes U+FFFD, so the result is always valid UTF-8.
std::string GbkToUtf8(std::string_view gbk);

// Whether `text` is well-formed UTF-8 (no overlong form, no surrogate, at
// most U+10FFFF).
bool IsValidUtf8(std::string_view text);

}  // namespace velmora

#endif  // VELMORA_UTIL_GBK_TO_UTF8_H_
