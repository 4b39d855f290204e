/*
 * Ties the header's field tables to their record sizes at compile time and picks one of the four
 * layouts by issue type and report kind. Callers get a pointer to a static constant, which stays
 * valid for the whole run and is not theirs to free.
 */
#include "report/report_layouts.h"

#include "plugin/protocol.h"

namespace velmora {
namespace {

// N is deduced from the array, so field_count follows when a table gains or loses a field.
template <int N>
constexpr RecordLayout MakeLayout(const char* name, int size, const RecordField (&fields)[N]) {
  return RecordLayout{name, size, fields, N};
}

constexpr RecordLayout kDealRecord17 =
    MakeLayout("DealRecord17", kDealRecord17Size, record_fields::kDealRecord17Fields);
constexpr RecordLayout kEntrustRecord17 =
    MakeLayout("EntrustRecord17", kEntrustRecord17Size, record_fields::kEntrustRecord17Fields);
constexpr RecordLayout kDealRecord23 =
    MakeLayout("DealRecord23", kDealRecord23Size, record_fields::kDealRecord23Fields);
constexpr RecordLayout kEntrustRecord23 =
    MakeLayout("EntrustRecord23", kEntrustRecord23Size, record_fields::kEntrustRecord23Fields);

}  // namespace

const RecordLayout* FindRecordLayout(int issue_type, char report_kind) {
  const bool deal = IsDealReport(report_kind);
  switch (issue_type) {
    case issue_type::kRecord17:
      return deal ? &kDealRecord17 : &kEntrustRecord17;
    case issue_type::kRecord23:
      return deal ? &kDealRecord23 : &kEntrustRecord23;
    default:
      return nullptr;
  }
}

}  // namespace velmora
