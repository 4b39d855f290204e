// TextField reads one field of a report text: GBK bytes ending with NUL, in
// which every byte 0x01 ends a field, fields numbered from 0. FieldReader
// reads the fields of a text in order, for readers that take many fields of
// one text. Plain functions and values, no shared state.
#ifndef VELMORA_REPORT_TEXT_FIELD_H_
#define VELMORA_REPORT_TEXT_FIELD_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "port/byte_mask.h"

namespace velmora {

constexpr char kFieldSeparator = '\x01';

// A pushed QH text is read without its last byte (the separator of its last
// field) and at most this many bytes of it: its work text.
constexpr size_t kWorkTextBytes = 1023;

// Copies at most `limit` bytes of field `n` of `text` into `destination`,
// which must hold `limit` + 1 bytes, and ends them with NUL. A missing field,
// an empty one, a null text or a negative `n` gives the empty text; a null
// destination is left alone. Walks the text once and allocates nothing.
void TextField(const char* text, int n, char* destination, int limit);

// One field of a text: a view into the text, which must outlive it.
struct FieldView {
  const char* begin;
  size_t size;

  // The first byte, NUL for an empty field.
  char First() const { return size > 0 ? begin[0] : '\0'; }
  // Copies at most `limit` bytes into `destination` (`limit` + 1 bytes) and
  // ends them with NUL, as TextField does; returns the bytes copied.
  size_t Copy(char* destination, size_t limit) const {
    const size_t bytes = size < limit ? size : limit;
    std::memcpy(destination, begin, bytes);
    destination[bytes] = '\0';
    return bytes;
  }
};

// Reads the fields of a text one after another from field 0, each found as
// the reader comes to it: no table of the fields is made, so a reader that
// takes the fields in order (the record fill, routing) looks at each byte
// once, and one that needs only a few stops after them. Fields past the last
// are empty at the end of the text. A small value: a copy goes on from where
// the original stood.
class FieldReader {
  using Bits = unsigned long long;

 public:
  // [text, text + length), which holds no NUL; the byte at text + length
  // must be readable too (readers of a field's number look at the byte
  // after it), as it is for the two below.
  FieldReader(const char* text, size_t length) : text_(text), length_(length) {}
  // The work text of a pushed QH text: up to its NUL, at most
  // kWorkTextBytes + 1 bytes of it, without the last; null reads as empty.
  // Inline, so that the reader it gives is built in place.
  static FieldReader OfWorkText(const char* qh) {
    if (qh == nullptr) return FieldReader("", 0);
    // Up to the NUL, at most one byte past the work text: memchr stops at the
    // first NUL, so a shorter text is never read past its end. Then without
    // its last byte, which also cuts a longer text to the work text.
    const void* nul = std::memchr(qh, '\0', kWorkTextBytes + 1);
    const size_t bytes = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - qh)
                                        : kWorkTextBytes + 1;
    return FieldReader(qh, bytes == 0 ? 0 : bytes - 1);
  }
  // A NUL-terminated text; null reads as the empty text.
  static FieldReader Of(const char* text);

  const char* text() const { return text_; }
  size_t length() const { return length_; }
  // The number of the field Next gives.
  int index() const { return index_; }

  // The field at index(), then moves to the one after it.
  FieldView Next() {
    const char* const start = at_;
    ++index_;
    if (bits_ == 0 && !NextWindowWithSeparator()) {
      at_ = text_ + length_;
      return {start, static_cast<size_t>(at_ - start)};
    }
    const char* const end = window_at_ + LowestSeparator(bits_);
    bits_ &= bits_ - 1;
    at_ = end + 1;
    return {start, static_cast<size_t>(end - start)};
  }
  // Passes over the fields before field n (none when index() is n or more):
  // a window whose separators all lie before it is passed over whole.
  void SkipTo(int n) {
    if (index_ >= n) return;
    size_t window = static_cast<size_t>(window_at_ - text_);
    size_t next_window = next_window_;
    Bits bits = bits_;
    int index = index_;
    for (;;) {
      const int in_window = CountSeparators(bits);
      if (index + in_window >= n) break;
      index += in_window;
      if (next_window >= length_) {
        // Fewer fields than n: every later one is empty at the end.
        index_ = n;
        at_ = text_ + length_;
        window_at_ = text_ + window;
        next_window_ = next_window;
        bits_ = 0;
        return;
      }
      window = next_window;
      bits = next_window + kWindow <= length_ ? WindowBits(text_ + window)
                                              : TailBits(text_, length_, window);
      next_window += kWindow;
    }
    // The separator that ends field n - 1 lies in this window.
    for (; index + 1 < n; ++index) bits &= bits - 1;
    const char* const end = text_ + window + LowestSeparator(bits);
    bits &= bits - 1;
    index_ = n;
    at_ = end + 1;
    window_at_ = text_ + window;
    next_window_ = next_window;
    bits_ = bits;
  }

 private:
  // The separators of one window: 64 bytes, a bit per byte, where the
  // processor compares sixteen bytes at once; else a word of 8, the high
  // bit of each of its bytes.
  static constexpr size_t kWindow = kHaveByteMask16 ? 64 : 8;
  static Bits WindowBits(const char* bytes);
  static unsigned LowestSeparator(Bits bits);
  static int CountSeparators(Bits bits);
  // The window at `window` that runs past the end of the `length` bytes at
  // `text`, read from a padded copy. Static, so a reader's state never has
  // its address taken and stays in registers.
  static Bits TailBits(const char* text, size_t length, size_t window);
  // Moves to the next window that holds a separator; false at the end.
  bool NextWindowWithSeparator() {
    while (next_window_ < length_) {
      window_at_ = text_ + next_window_;
      bits_ = next_window_ + kWindow <= length_ ? WindowBits(window_at_)
                                                : TailBits(text_, length_, next_window_);
      next_window_ += kWindow;
      if (bits_ != 0) return true;
    }
    return false;
  }

  const char* text_;
  size_t length_;
  const char* at_ = text_;         // where the next field starts
  const char* window_at_ = text_;  // the window `bits_` belongs to
  size_t next_window_ = 0;         // the offset of the next window to look at
  Bits bits_ = 0;                  // separators of the window not yet passed
  int index_ = 0;
};

inline FieldReader::Bits FieldReader::WindowBits(const char* bytes) {
  Bits bits = 0;
  if constexpr (kHaveByteMask16) {
    bits = Bits{ByteMask16(bytes, kFieldSeparator)} |
           Bits{ByteMask16(bytes + 16, kFieldSeparator)} << 16 |
           Bits{ByteMask16(bytes + 32, kFieldSeparator)} << 32 |
           Bits{ByteMask16(bytes + 48, kFieldSeparator)} << 48;
  } else {
    // The byte equal to the separator gives 0 in x, whose high bit alone is
    // then set below; a byte 0x00 above a separator may be marked too, but a
    // window holds no NUL (the text has none, the tail's padding is not 0).
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighs = 0x8080808080808080u;
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    if (first == 1) {
      uint64_t word;
      std::memcpy(&word, bytes, sizeof word);
      const uint64_t x = word ^ (kOnes * static_cast<unsigned char>(kFieldSeparator));
      bits = (x - kOnes) & ~x & kHighs;
    } else {
      for (size_t i = 0; i < 8; ++i) {
        if (bytes[i] == kFieldSeparator) bits |= Bits{0x80} << (8 * i);
      }
    }
  }
  return bits;
}

inline int FieldReader::CountSeparators(Bits bits) {
  if constexpr (kHaveByteMask16) {
#if defined(__POPCNT__)
    return __builtin_popcountll(bits);
#else
    // Sixty-four bits, summed in pairs, nibbles, then bytes.
    Bits x = bits - ((bits >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((x * 0x0101010101010101u) >> 56);
#endif
  } else {
    // The high bit of each byte: the eight of them summed in the top byte.
    return static_cast<int>(((bits >> 7) * 0x0101010101010101u) >> 56);
  }
}

inline unsigned FieldReader::LowestSeparator(Bits bits) {
  constexpr int kShift = kHaveByteMask16 ? 0 : 3;  // a bit per byte, or eight
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctzll(bits)) >> kShift;
#else
  unsigned n = 0;
  while ((bits & 1u) == 0) bits >>= 1, ++n;
  return n >> kShift;
#endif
}

}  // namespace velmora

#endif  // VELMORA_REPORT_TEXT_FIELD_H_
