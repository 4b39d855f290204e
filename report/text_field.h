// TextField reads one field of a report text: GBK bytes ending with NUL, in
// which every byte 0x01 ends a field, fields numbered from 0. TextFields
// holds where the fields of a text lie, found in one walk, for readers that
// take many fields of one text. Plain functions and values, no shared state.
#ifndef VELMORA_REPORT_TEXT_FIELD_H_
#define VELMORA_REPORT_TEXT_FIELD_H_

#include <cstddef>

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

// Where the first kMax fields of a text lie in it: views into the text, which
// must outlive them. A field past those found is empty. Found in one walk,
// so reading many fields does not walk the text again for each.
class TextFields {
 public:
  // The layouts read fields 0 to 34 and routing none beyond them: the walk
  // stops at the separator that ends field 34.
  static constexpr int kMax = 35;

  // The fields of `text` up to its NUL; a null text has one empty field.
  static TextFields Of(const char* text);
  // The fields of the work text of a pushed QH text, which is read up to its
  // NUL or kWorkTextBytes + 1 bytes; a null text has one empty field. Only
  // the first `count` (at most kMax) fields are looked for: a reader that
  // needs fewer saves the walk over the rest, which then read as empty.
  static TextFields OfWorkText(const char* qh, int count = kMax);

  // The text the fields are in, and the bytes of it they cover.
  const char* text() const { return text_; }
  size_t length() const { return length_; }

  const char* begin(int n) const { return text_ + Start(n); }
  size_t size(int n) const { return End(n) - Start(n); }
  // The first byte of field n, NUL for an empty field.
  char First(int n) const { return size(n) > 0 ? text_[Start(n)] : '\0'; }
  // Copies at most `limit` bytes of field n into `destination` (`limit` + 1
  // bytes) and ends them with NUL, as TextField does; returns the bytes copied.
  size_t Copy(int n, char* destination, size_t limit) const;

 private:
  TextFields(const char* text, size_t length, int count);
  // Field n runs from Start(n) to End(n); one not found is empty at the end.
  size_t Start(int n) const { return InRange(n) ? start_[n] : length_; }
  size_t End(int n) const { return InRange(n) ? end_[n] : length_; }
  // Against a constant, so a reader of a fixed field pays no test.
  static bool InRange(int n) { return static_cast<unsigned>(n) < static_cast<unsigned>(kMax); }

  // One step of the walk looks at at most this many bytes and tests the
  // count once, so it may note that many separators past the last field.
  static constexpr int kSlack = 16;

  const char* text_;
  size_t length_ = 0;
  // Where each of the first kMax fields starts and ends, those not found or
  // not looked for included, so that reading a field takes no walk and no
  // test of the count.
  size_t start_[kMax + kSlack + 1];
  size_t end_[kMax + kSlack];
};

}  // namespace velmora

#endif  // VELMORA_REPORT_TEXT_FIELD_H_
