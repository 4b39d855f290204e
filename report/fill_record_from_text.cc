#include "report/fill_record_from_text.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "plugin/protocol.h"
#include "report/code_texts.h"
#include "report/record_encoding.h"
#include "report/report_layouts.h"
#include "util/lenient_number.h"

namespace velmora {
namespace {

// Numbers are read from at most this many bytes of their field.
constexpr size_t kNumberBytes = 15;

// The codes a code-text field knows, looked up once from CodeText, each with
// its slot as EncodeText fills it, so that a known code is one fixed copy.
constexpr int kMaxCodes = 4;
constexpr int kMaxCodeSlot = 16;
struct KnownCode {
  char code;
  uint8_t slot[kMaxCodeSlot];
};
struct KnownCodes {
  int count = 0;
  KnownCode known[kMaxCodes] = {};
};

// The known codes of every field of a layout (none for other kinds).
template <size_t N>
struct LayoutCodes {
  KnownCodes field[N];
};

template <size_t N>
LayoutCodes<N> MakeCodes(const RecordField (&fields)[N]) {
  LayoutCodes<N> codes;
  const char* const unknown = CodeText(nullptr, '\0');
  for (size_t i = 0; i < N; ++i) {
    if (fields[i].kind != FieldKind::kCodeText) continue;
    KnownCodes& entry = codes.field[i];
    for (int c = 1; c < 256; ++c) {
      const char code = static_cast<char>(c);
      const char* text = CodeText(fields[i].column, code);
      if (text != unknown && entry.count < kMaxCodes) {
        KnownCode& known = entry.known[entry.count++];
        known.code = code;
        EncodeText(known.slot, fields[i].width, fields[i].limit, text);
      }
    }
  }
  return codes;
}

// The slot of a known code, or null.
const uint8_t* KnownCodeSlot(const KnownCodes& entry, char code) {
  for (int i = 0; i < entry.count; ++i) {
    if (entry.known[i].code == code) return entry.known[i].slot;
  }
  return nullptr;
}

// Field I of a layout, its place and kind known when compiled, so that a
// record is filled without a walk over a table and a test of each kind.
template <size_t N, const RecordField (&kFields)[N], size_t I>
void FillField(const TextFields& fields, const KnownCodes* codes, uint8_t* record) {
  constexpr RecordField field = kFields[I];
  if constexpr (field.text_field != kNoTextField) {
    uint8_t* const slot = record + field.offset;
    const char* const at = fields.begin(field.text_field);
    const size_t size = fields.size(field.text_field);
    const char* const number_end = at + (size < kNumberBytes ? size : kNumberBytes);
    if constexpr (field.kind == FieldKind::kInt32) {
      EncodeInt32(slot, LenientInt32(at, number_end));
    } else if constexpr (field.kind == FieldKind::kDouble) {
      EncodeDouble(slot, LenientDouble(at, number_end));
    } else if constexpr (field.kind == FieldKind::kIntAsDouble) {
      EncodeDouble(slot, static_cast<double>(LenientInt32(at, number_end)));
    } else if constexpr (field.kind == FieldKind::kChar) {
      slot[0] = static_cast<uint8_t>(size > 0 ? at[0] : '\0');
    } else if constexpr (field.kind == FieldKind::kText || field.kind == FieldKind::kBusinessId) {
      constexpr size_t kLimit = static_cast<size_t>(field.limit);
      const size_t bytes = size < kLimit ? size : kLimit;
      std::memcpy(slot, at, bytes);
      slot[bytes] = 0;
    } else {
      static_assert(field.kind == FieldKind::kCodeText, "every kind is filled");
      static_assert(field.width <= kMaxCodeSlot, "a known code's slot holds the field");
      const char code = size > 0 ? at[0] : '\0';
      if (const uint8_t* known = KnownCodeSlot(codes[I], code)) {
        std::memcpy(slot, known, static_cast<size_t>(field.width));
      } else {
        EncodeText(slot, field.width, field.limit, CodeText(field.column, code));
      }
    }
  }
}

template <size_t N, const RecordField (&kFields)[N], size_t... I>
void FillFields(const TextFields& fields, const KnownCodes* codes, uint8_t* record,
                std::index_sequence<I...> /*every field*/) {
  (FillField<N, kFields, I>(fields, codes, record), ...);
}

// Built at library load; read-only after, so safe from any thread. Not a
// function's static: that would take the runtime's guard lock, which on
// Windows makes a semaphore per load that nothing closes.
template <size_t N, const RecordField (&kFields)[N]>
const LayoutCodes<N> kLayoutCodes = MakeCodes(kFields);

template <size_t N, const RecordField (&kFields)[N]>
void FillLayout(const TextFields& fields, uint8_t* record) {
  FillFields<N, kFields>(fields, kLayoutCodes<N, kFields>.field, record,
                         std::make_index_sequence<N>());
}

}  // namespace

void FillRecordFromText(const TextFields& fields, int issue_type, char report_kind,
                        uint8_t* record) {
  namespace rf = record_fields;
  if (record == nullptr) return;
  const bool deal = IsDealReport(report_kind);
  switch (issue_type) {
    case issue_type::kRecord17:
      if (deal) {
        FillLayout<std::size(rf::kDealRecord17Fields), rf::kDealRecord17Fields>(fields, record);
      } else {
        FillLayout<std::size(rf::kEntrustRecord17Fields), rf::kEntrustRecord17Fields>(fields,
                                                                                      record);
      }
      break;
    case issue_type::kRecord23:
      if (deal) {
        FillLayout<std::size(rf::kDealRecord23Fields), rf::kDealRecord23Fields>(fields, record);
      } else {
        FillLayout<std::size(rf::kEntrustRecord23Fields), rf::kEntrustRecord23Fields>(fields,
                                                                                      record);
      }
      break;
    default:
      break;
  }
}

void FillRecordFromText(const char* text, int issue_type, char report_kind, uint8_t* record) {
  if (text == nullptr) return;
  FillRecordFromText(TextFields::Of(text), issue_type, report_kind, record);
}

}  // namespace velmora
