// The position functions on fuzzed texts: PositionSequence, NextPositionText
// and IsValidPosition. Beyond the sanitizers it checks what each promises:
// the next text keeps the date part, fits its buffer and, for a plain
// decimal sequence, holds that number plus one at no less than the old
// width; an accepted subscribe position is empty, starts with '0' or is at
// least 18 digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dispatch/position.h"
#include "fuzz/fuzz_support.h"
#include "subscribe/position_validation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velmora::fuzz::Fail;
  // A text ends at its first NUL, as the plug-in's texts do.
  const std::string owned(reinterpret_cast<const char*>(data), size);
  const char* text = owned.c_str();
  const size_t length = std::strlen(text);

  (void)velmora::PositionSequence(text);

  char next[velmora::kNextPositionBuffer + 16];
  std::memset(next, 'x', sizeof next);
  if (velmora::NextPositionText(text, next)) {
    if (length < 8 || length >= velmora::kNextPositionBuffer) Fail("accepted a text it refuses");
    const void* end = std::memchr(next, '\0', velmora::kNextPositionBuffer);
    if (end == nullptr) Fail("next position does not fit its buffer");
    if (std::memcmp(next, text, 8) != 0) Fail("next position lost the date part");
    const std::string tail = owned.substr(8, length - 8);
    const bool plain = !tail.empty() && tail.size() <= 9 &&
                       tail.find_first_not_of("0123456789") == std::string::npos;
    if (plain) {
      const long long expected = std::atoll(tail.c_str()) + 1;
      const std::string written = next + 8;
      if (std::atoll(written.c_str()) != expected) Fail("next position is not the sequence + 1");
      if (written.size() < tail.size()) Fail("next position is narrower than the text");
    }
  } else if (length >= 8 && length < velmora::kNextPositionBuffer) {
    Fail("refused a text of a usable length");
  }
  if (velmora::NextPositionText(nullptr, next)) Fail("accepted null");

  if (velmora::IsValidPosition(text) && length > 0 && text[0] != '0') {
    if (length < 18 ||
        owned.substr(0, length).find_first_not_of("0123456789") != std::string::npos) {
      Fail("accepted a position that is neither empty, '0'-led nor 18 digits");
    }
  }
  return 0;
}
