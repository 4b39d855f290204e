// Conversion alone, without Receive: a pushed report text into each of the
// four records (its fields found, then the record filled from them, as
// routing does; and the filling alone), a query answer's row into each record, and a row into each
// report text. The rows are read through the simulated host's unpacker; the
// cost of only reading every column of the row through it is the row's floor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "bench/bench_main.h"
#include "bench/sample_reports.h"
#include "hostsim/sim_host.h"
#include "report/fill_record_from_row.h"
#include "report/fill_record_from_text.h"
#include "report/report_layouts.h"
#include "report/report_text.h"
#include "report/text_field.h"

namespace velmora::bench {
namespace {

const std::string kAccount = "C23B";
const std::string kPosition = PositionText(1234567);

// A pushed text as upstream sends it, its last field ended by a separator.
std::string PushedText(char kind) { return ReportText(kind, kAccount, kPosition); }

// An unpacker on the row, held for the benchmark's life.
class Row {
 public:
  explicit Row(char kind) : context_() {
    const std::string bytes = ReportRow(kind, kAccount, kPosition);
    row_ = context_.CreateUnpacker(bytes.data(), static_cast<int>(bytes.size()));
    row_->AddRef();
  }
  ~Row() { row_->Release(); }
  IUnpacker* get() const { return row_; }

 private:
  hostsim::SimContext context_;
  IUnpacker* row_;
};

void BM_TextToRecord(benchmark::State& state, int issue_type, char kind) {
  const std::string text = PushedText(kind);
  uint8_t record[304];
  for (auto _ : state) {
    std::memset(record, 0, sizeof record);
    FillRecordFromText(FieldReader::OfWorkText(text.c_str()), issue_type, kind, record, nullptr);
    benchmark::DoNotOptimize(record);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// The record filled from a reader of a work text measured once before.
void BM_FieldsToRecord(benchmark::State& state, int issue_type, char kind) {
  const std::string text = PushedText(kind);
  const FieldReader fields = FieldReader::OfWorkText(text.c_str());
  uint8_t record[304];
  for (auto _ : state) {
    std::memset(record, 0, sizeof record);
    FillRecordFromText(fields, issue_type, kind, record, nullptr);
    benchmark::DoNotOptimize(record);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RowToRecord(benchmark::State& state, int issue_type, char kind) {
  Row row(kind);
  uint8_t record[304];
  for (auto _ : state) {
    std::memset(record, 0, sizeof record);
    FillRecordFromRow(row.get(), issue_type, kind, record);
    benchmark::DoNotOptimize(record);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RowToText(benchmark::State& state, char kind) {
  Row row(kind);
  char text[kReportTextSize];
  for (auto _ : state) {
    BuildReportText(row.get(), kind, text);
    benchmark::DoNotOptimize(text);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// Each column of the record layout read once, as its kind reads it.
void BM_RowReadFloor(benchmark::State& state, int issue_type, char kind) {
  Row row(kind);
  const RecordLayout* layout = FindRecordLayout(issue_type, kind);
  for (auto _ : state) {
    for (const RecordField& f : *layout) {
      switch (f.kind) {
        case FieldKind::kInt32:
        case FieldKind::kIntAsDouble:
          benchmark::DoNotOptimize(row.get()->GetInt(f.column));
          break;
        case FieldKind::kDouble:
          benchmark::DoNotOptimize(row.get()->GetDouble(f.column));
          break;
        case FieldKind::kChar:
        case FieldKind::kCodeText:
          benchmark::DoNotOptimize(row.get()->GetChar(f.column));
          break;
        default:
          benchmark::DoNotOptimize(row.get()->GetStr(f.column));
          break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_TextToRecord, 17_deal, 17, kDeal);
BENCHMARK_CAPTURE(BM_TextToRecord, 17_entrust, 17, kEntrust);
BENCHMARK_CAPTURE(BM_TextToRecord, 23_deal, 23, kDeal);
BENCHMARK_CAPTURE(BM_TextToRecord, 23_entrust, 23, kEntrust);
BENCHMARK_CAPTURE(BM_FieldsToRecord, 23_deal, 23, kDeal);
BENCHMARK_CAPTURE(BM_FieldsToRecord, 23_entrust, 23, kEntrust);
BENCHMARK_CAPTURE(BM_RowToRecord, 17_deal, 17, kDeal);
BENCHMARK_CAPTURE(BM_RowToRecord, 17_entrust, 17, kEntrust);
BENCHMARK_CAPTURE(BM_RowToRecord, 23_deal, 23, kDeal);
BENCHMARK_CAPTURE(BM_RowToRecord, 23_entrust, 23, kEntrust);
BENCHMARK_CAPTURE(BM_RowReadFloor, 23_deal, 23, kDeal);
BENCHMARK_CAPTURE(BM_RowReadFloor, 23_entrust, 23, kEntrust);
BENCHMARK_CAPTURE(BM_RowToText, deal, kDeal);
BENCHMARK_CAPTURE(BM_RowToText, entrust, kEntrust);

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  return velmora::bench::BenchMain(argc, argv, [] {});
}
