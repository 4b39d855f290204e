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
// Entries from `count` on are unused. The default initialisers matter: MakeCodes declares its
// result without one and relies on counts starting at 0.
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

// Field I of a layout from its text field, its place and kind known when
// compiled, so that a record is filled without a walk over a table and a
// test of each kind.
template <size_t N, const RecordField (&kFields)[N], size_t I>
void FillField(FieldView text_field, const KnownCodes* codes, uint8_t* record) {
  constexpr RecordField field = kFields[I];
  uint8_t* const slot = record + field.offset;
  const char* const at = text_field.begin;
  const size_t size = text_field.size;
  // The byte after a field's first 15 is readable: a separator, the
  // text's own byte past its end (FieldReader), or one of the field.
  if constexpr (field.kind == FieldKind::kInt32) {
    EncodeInt32(slot, LenientInt32Delimited(at, at + (size < kNumberBytes ? size : kNumberBytes)));
  } else if constexpr (field.kind == FieldKind::kDouble) {
    EncodeDouble(slot,
                 LenientDoubleDelimited(at, at + (size < kNumberBytes ? size : kNumberBytes)));
  } else if constexpr (field.kind == FieldKind::kIntAsDouble) {
    EncodeDouble(slot, static_cast<double>(LenientInt32Delimited(
                           at, at + (size < kNumberBytes ? size : kNumberBytes))));
  } else if constexpr (field.kind == FieldKind::kChar) {
    slot[0] = static_cast<uint8_t>(size > 0 ? at[0] : '\0');
  } else if constexpr (field.kind == FieldKind::kText || field.kind == FieldKind::kBusinessId) {
    // The slot is zero: the bytes alone end with its NUL.
    constexpr size_t kLimit = static_cast<size_t>(field.limit);
    std::memcpy(slot, at, size < kLimit ? size : kLimit);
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

// One step of a layout's program: a text field and the record field it
// fills, or kRoutingOnly for a field only noted for routing.
constexpr int kRoutingOnly = -1;
struct Step {
  int text_field;
  int record_field;
};

// The fields a layout fills from a text and the position routing reads, in
// the order of the text, so that one reader passes over the text once.
template <size_t N>
struct Program {
  Step step[N + 1] = {};
  size_t count = 0;
};

template <size_t N>
constexpr Program<N> MakeProgram(const RecordField (&fields)[N], bool deal) {
  Program<N> program;
  for (size_t i = 0; i < N; ++i) {
    if (fields[i].text_field != kNoTextField) {
      program.step[program.count++] = {fields[i].text_field, static_cast<int>(i)};
    }
  }
  program.step[program.count++] = {deal ? kDealPositionField : kEntrustPositionField, kRoutingOnly};
  for (size_t i = 1; i < program.count; ++i) {
    for (size_t j = i; j > 0 && program.step[j - 1].text_field > program.step[j].text_field; --j) {
      const Step before = program.step[j - 1];
      program.step[j - 1] = program.step[j];
      program.step[j] = before;
    }
  }
  return program;
}

template <size_t N>
constexpr bool EachTextFieldOnce(const Program<N>& program) {
  for (size_t i = 1; i < program.count; ++i) {
    if (program.step[i - 1].text_field >= program.step[i].text_field) return false;
  }
  return true;
}

template <size_t N, const RecordField (&kFields)[N], bool kDeal>
constexpr Program<N> kProgram = MakeProgram(kFields, kDeal);

template <size_t N, const RecordField (&kFields)[N], bool kDeal, size_t K>
void RunStep(FieldReader& reader, const KnownCodes* codes, uint8_t* record,
             RoutingFields* routing) {
  constexpr Program<N> program = kProgram<N, kFields, kDeal>;
  static_assert(EachTextFieldOnce(program), "a text field is read once, in order");
  constexpr Step step = program.step[K];
  constexpr int kFirst = K == 0 ? 0 : program.step[K - 1].text_field + 1;
  for (int skipped = kFirst; skipped < step.text_field; ++skipped) reader.Next();
  const FieldView field = reader.Next();
  if constexpr (step.record_field == kRoutingOnly) {
    if (routing != nullptr) routing->position = field;
  } else {
    FillField<N, kFields, static_cast<size_t>(step.record_field)>(field, codes, record);
    if constexpr (!kDeal && step.text_field == kEntrustStatusField) {
      if (routing != nullptr) routing->status = field;
    }
  }
}

// Every reading of a number inlined into the program, the reader's state kept
// in registers across them: the compiler otherwise calls them from so large
// a function.
#if defined(__GNUC__)
#define VELMORA_INLINE_CALLEES __attribute__((flatten))
#else
#define VELMORA_INLINE_CALLEES
#endif

template <size_t N, const RecordField (&kFields)[N], bool kDeal, size_t... K>
VELMORA_INLINE_CALLEES void RunSteps(const FieldReader& start, const KnownCodes* codes,
                                     uint8_t* record, RoutingFields* routing,
                                     std::index_sequence<K...> /*every step*/) {
  // A local copy, which the compiler keeps in registers.
  FieldReader reader = start;
  (RunStep<N, kFields, kDeal, K>(reader, codes, record, routing), ...);
}

// Built at library load; read-only after, so safe from any thread. Not a
// function's static: that would take the runtime's guard lock, which on
// Windows makes a semaphore per load that nothing closes.
template <size_t N, const RecordField (&kFields)[N]>
const LayoutCodes<N> kLayoutCodes = MakeCodes(kFields);

template <size_t N, const RecordField (&kFields)[N], bool kDeal>
void FillLayout(FieldReader reader, uint8_t* record, RoutingFields* routing) {
  RunSteps<N, kFields, kDeal>(reader, kLayoutCodes<N, kFields>.field, record, routing,
                              std::make_index_sequence<kProgram<N, kFields, kDeal>.count>());
}

}  // namespace

void FillRecordFromText(FieldReader reader, int issue_type, char report_kind, uint8_t* record,
                        RoutingFields* routing) {
  namespace rf = record_fields;
  if (record == nullptr) return;
  const bool deal = IsDealReport(report_kind);
  switch (issue_type) {
    case issue_type::kRecord17:
      if (deal) {
        FillLayout<std::size(rf::kDealRecord17Fields), rf::kDealRecord17Fields, true>(
            reader, record, routing);
      } else {
        FillLayout<std::size(rf::kEntrustRecord17Fields), rf::kEntrustRecord17Fields, false>(
            reader, record, routing);
      }
      break;
    case issue_type::kRecord23:
      if (deal) {
        FillLayout<std::size(rf::kDealRecord23Fields), rf::kDealRecord23Fields, true>(
            reader, record, routing);
      } else {
        FillLayout<std::size(rf::kEntrustRecord23Fields), rf::kEntrustRecord23Fields, false>(
            reader, record, routing);
      }
      break;
    default:
      break;
  }
}

void FillRecordFromText(const char* text, int issue_type, char report_kind, uint8_t* record) {
  if (text == nullptr) return;
  FillRecordFromText(FieldReader::Of(text), issue_type, report_kind, record, nullptr);
}

}  // namespace velmora
