// TextLine: a text built into a fixed buffer of N bytes, for log lines. What
// does not fit is cut, never refused; numbers are printed without the locale.
// No allocation.
#ifndef VELMORA_UTIL_TEXT_LINE_H_
#define VELMORA_UTIL_TEXT_LINE_H_

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmora {

template <size_t N>
class TextLine {
 public:
  TextLine() = default;

  TextLine& Add(const char* text) {
    if (text == nullptr) return *this;
    while (*text != '\0' && len_ + 1 < N) buf_[len_++] = *text++;
    buf_[len_] = '\0';
    return *this;
  }
  TextLine& Add(int64_t value) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    *r.ptr = '\0';
    return Add(digits);
  }
  TextLine& Add(int32_t value) { return Add(static_cast<int64_t>(value)); }

  const char* c_str() const { return buf_; }
  size_t size() const { return len_; }

 private:
  char buf_[N] = {};
  size_t len_ = 0;
};

}  // namespace velmora

#endif  // VELMORA_UTIL_TEXT_LINE_H_
