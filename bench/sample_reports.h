// Report samples for the benchmarks: a deal and an entrust report with a
// value in every field, as the raw text that upstream pushes (fields ended by
// 0x01) and as the one-row set of a query answer. Pure functions.
#ifndef VELMORA_BENCH_SAMPLE_REPORTS_H_
#define VELMORA_BENCH_SAMPLE_REPORTS_H_

#include <cstdint>
#include <string>

namespace velmora::bench {

constexpr int kPushFunction = 620003;
constexpr int kQueryFunction = 338330;
constexpr int kSubscribeFunction = 620001;
constexpr int kRawIssueType = 33101;
constexpr char kDeal = 'B';
constexpr char kEntrust = '0';

// "20261222" and the sequence in ten digits: 18 bytes.
std::string PositionText(uint32_t sequence);

// The pushed text of a report of `kind` (kDeal or any other for an entrust report).
std::string ReportText(char kind, const std::string& account, const std::string& position);

// A query answer's row set: error_no 0, LY and every report column.
std::string ReportRow(char kind, const std::string& account, const std::string& position);

}  // namespace velmora::bench

#endif  // VELMORA_BENCH_SAMPLE_REPORTS_H_
