// The texts that report records carry for the one-byte codes of the
// entrust_bs, futures_direction and hedge_type columns. GBK, NUL-terminated,
// at most kCodeTextMaxBytes bytes; static storage, safe from any thread.
#ifndef VELMORA_REPORT_CODE_TEXTS_H_
#define VELMORA_REPORT_CODE_TEXTS_H_

namespace velmora {

constexpr int kCodeTextMaxBytes = 8;

// The text of `code` in `column`; " " for a code or column without one,
// including the byte 0 of an absent column or an empty text field.
const char* CodeText(const char* column, char code);

}  // namespace velmora

#endif  // VELMORA_REPORT_CODE_TEXTS_H_
