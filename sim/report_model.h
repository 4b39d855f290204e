// Upstream's reports: the column values of each deal or entrust report, the
// raw text it pushes (fields ended by 0x01, in the two text layouts), and the
// row it answers a query with. A report is immutable once made and shared by
// the upstream, which sends it, and the checker, which compares what the
// subscriber got with it.
#ifndef VELMORA_SIM_REPORT_MODEL_H_
#define VELMORA_SIM_REPORT_MODEL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostsim/sim_host.h"
#include "sim/random.h"
#include "sim/scenario.h"

namespace velmora::sim {

constexpr char kDealKind = 'B';
constexpr char kEntrustKind = 'W';

struct Value {
  enum Kind { kInt, kText, kChar, kDouble };
  Kind kind = kInt;
  int32_t number = 0;
  std::string text;  // kText; kChar holds its one byte here too
  double real = 0;

  // What a host's getters give for the column that holds this value.
  int32_t AsInt() const;
  double AsDouble() const;
  std::string AsText() const;
  char AsChar() const;
};

struct Column {
  std::string name;
  Value value;
};

struct Report {
  int account = 0;
  uint32_t sequence = 0;
  char kind = kDealKind;
  bool needs_noreport = false;  // an entrust report with status '0' or '1'
  std::string position;
  std::vector<Column> columns;  // every column of the report, in row order
  std::string text;             // the pushed QH text

  bool deal() const { return kind == kDealKind; }
  // nullptr when the report has no such column.
  const Value* Find(const std::string& name) const;
};

// One conversion of a text layout: %d, %s, %c or %f of a column.
struct TextLayoutField {
  const char* column;
  char conversion;
};
struct TextLayout {
  const TextLayoutField* fields;
  int count;
  int account_field;
  int position_field;
  int status_field;  // -1: the layout carries no status that routing reads
};
const TextLayout& DealTextLayout();
const TextLayout& EntrustTextLayout();
const TextLayout& TextLayoutFor(char kind);

// The text of a report in its layout, every field followed by 0x01.
std::string RenderText(const Report& report);

// A report of `account` at `sequence`. Settle reports are deals, which reach
// every subscriber.
std::shared_ptr<const Report> MakeReport(const AccountPlan& account, uint32_t sequence,
                                         Random& random, bool settle);

// The one-row result set of a query answer holding the report.
std::string QueryRow(const Report& report);
// The LY/QH result set of a push.
std::string PushBody(const Report& report);

// Every report upstream has made, per account; written by upstream, read by
// the checker. Thread-safe.
class ReportBook {
 public:
  explicit ReportBook(size_t accounts) : accounts_(accounts) {}
  void Add(std::shared_ptr<const Report> report);
  // nullptr when the account has no report at that sequence yet.
  std::shared_ptr<const Report> Get(int account, uint32_t sequence) const;
  uint32_t Head(int account) const;  // highest sequence made; 0 before any
  // Lets go of the reports up to `sequence` (Get gives nullptr for them);
  // Head stays.
  void Forget(int account, uint32_t sequence);
  // Takes every report of `other`, forgotten ones included, into an empty book.
  void CopyFrom(const ReportBook& other);

 private:
  struct Stream {
    mutable std::mutex mu;
    std::vector<std::shared_ptr<const Report>> reports;  // [sequence - 1]
  };
  std::vector<Stream> accounts_;
};

}  // namespace velmora::sim

#endif  // VELMORA_SIM_REPORT_MODEL_H_
