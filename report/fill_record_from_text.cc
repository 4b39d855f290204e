#include "report/fill_record_from_text.h"

#include <cstring>

#include "plugin/protocol.h"
#include "report/code_texts.h"
#include "report/record_encoding.h"
#include "report/report_layouts.h"
#include "util/lenient_number.h"

namespace velmora {
namespace {

// Numbers are read from at most this many bytes of their field.
constexpr size_t kNumberBytes = 15;

// The codes a code-text field knows, looked up once from CodeText.
constexpr int kMaxCodes = 4;
struct KnownCode {
  char code;
  const char* text;
};

// A layout's fields that a text fills, without those it does not fill and
// with their code texts at hand, so that filling a record walks only these.
struct TextPlanField {
  RecordField field{};
  int codes = 0;
  KnownCode known[kMaxCodes] = {};
};

constexpr int kMaxPlanFields = 64;  // the layouts have at most 30 fields

struct TextPlan {
  const RecordLayout* layout = nullptr;
  int count = 0;
  TextPlanField fields[kMaxPlanFields];
};

TextPlan MakePlan(const RecordLayout* layout) {
  TextPlan plan;
  plan.layout = layout;
  const char* const unknown = CodeText(nullptr, '\0');
  for (const RecordField& field : *layout) {
    if (field.text_field == kNoTextField || plan.count == kMaxPlanFields) continue;
    TextPlanField& entry = plan.fields[plan.count++];
    entry.field = field;
    if (field.kind != FieldKind::kCodeText) continue;
    for (int c = 1; c < 256; ++c) {
      const char code = static_cast<char>(c);
      const char* text = CodeText(field.column, code);
      if (text != unknown && entry.codes < kMaxCodes) entry.known[entry.codes++] = {code, text};
    }
  }
  return plan;
}

const TextPlan* FindPlan(const RecordLayout* layout) {
  // Built once, on first use; read-only after, so safe from any thread.
  static const TextPlan kPlans[] = {
      MakePlan(FindRecordLayout(issue_type::kRecord17, kDealReport)),
      MakePlan(FindRecordLayout(issue_type::kRecord17, '\0')),
      MakePlan(FindRecordLayout(issue_type::kRecord23, kDealReport)),
      MakePlan(FindRecordLayout(issue_type::kRecord23, '\0')),
  };
  for (const TextPlan& plan : kPlans) {
    if (plan.layout == layout) return &plan;
  }
  return nullptr;
}

const char* KnownCodeText(const TextPlanField& entry, char code) {
  for (int i = 0; i < entry.codes; ++i) {
    if (entry.known[i].code == code) return entry.known[i].text;
  }
  return CodeText(entry.field.column, code);
}

}  // namespace

void FillRecordFromText(const TextFields& fields, int issue_type, char report_kind,
                        uint8_t* record) {
  if (record == nullptr) return;
  const RecordLayout* layout = FindRecordLayout(issue_type, report_kind);
  if (layout == nullptr) return;
  const TextPlan* plan = FindPlan(layout);
  if (plan == nullptr) return;
  for (int i = 0; i < plan->count; ++i) {
    const TextPlanField& entry = plan->fields[i];
    const RecordField& field = entry.field;
    uint8_t* slot = record + field.offset;
    const int n = field.text_field;
    const char* const at = fields.begin(n);
    const size_t size = fields.size(n);
    const char* const number_end = at + (size < kNumberBytes ? size : kNumberBytes);
    switch (field.kind) {
      case FieldKind::kInt32:
        EncodeInt32(slot, LenientInt32(at, number_end));
        break;
      case FieldKind::kDouble:
        EncodeDouble(slot, LenientDouble(at, number_end));
        break;
      case FieldKind::kIntAsDouble:
        EncodeDouble(slot, static_cast<double>(LenientInt32(at, number_end)));
        break;
      case FieldKind::kChar:
        slot[0] = static_cast<uint8_t>(size > 0 ? at[0] : '\0');
        break;
      case FieldKind::kText:
      case FieldKind::kBusinessId: {
        const size_t limit = static_cast<size_t>(field.limit);
        const size_t bytes = size < limit ? size : limit;
        std::memcpy(slot, at, bytes);
        slot[bytes] = 0;
        break;
      }
      case FieldKind::kCodeText:
        EncodeText(slot, field.width, field.limit, KnownCodeText(entry, size > 0 ? at[0] : '\0'));
        break;
    }
  }
}

void FillRecordFromText(const char* text, int issue_type, char report_kind, uint8_t* record) {
  if (text == nullptr) return;
  FillRecordFromText(TextFields::Of(text), issue_type, report_kind, record);
}

}  // namespace velmora
