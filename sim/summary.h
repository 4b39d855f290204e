// The figures of a finished run, as the table printed at the end and as
// JSON for machines. Every number is written without the process locale.
#ifndef VELMORA_SIM_SUMMARY_H_
#define VELMORA_SIM_SUMMARY_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hostsim/strict_host.h"
#include "sim/checker.h"
#include "sim/options.h"

namespace velmora::sim {

// The reports held at once over a run: the most in each step of the main
// loop, from the run's start.
struct HeldSample {
  double seconds = 0;
  uint64_t held = 0;
};

struct Summary {
  Options options;
  std::string plugin;
  std::string workdir;
  double seconds = 0;  // main and settle phases
  double settle_seconds = 0;
  double settle_allowed_seconds = 0;  // --settle, plus what a qrate needs for the reports owed
  bool settled = false;               // every subscriber caught up in time

  uint64_t made = 0;
  uint64_t settle_made = 0;
  uint64_t pushed = 0;
  uint64_t lost = 0;
  uint64_t reordered = 0;
  uint64_t duplicated = 0;
  uint64_t subscribes = 0;
  uint64_t unsubscribes = 0;
  uint64_t queries = 0;
  uint64_t refused = 0;
  uint64_t empty_answers = 0;
  uint64_t delayed = 0;
  uint64_t client_requests = 0;
  uint64_t outage_lost = 0;
  uint64_t outage_unanswered = 0;
  uint64_t outage_unanswered_subscribes = 0;
  uint64_t queries_most_in_one_second = 0;

  DeliveryFigures delivery;
  uint64_t poisoned_calls = 0;
  hostsim::HostFaultCounts host_faults;
  std::vector<HeldSample> held_over_time;
  std::vector<std::string> account_names;  // fund_account by account index

  uint64_t Delivered() const;
  double QueriesPerFilledGap() const;  // 0 when no gap was filled by a query
  double ReportsPerSecond() const;
  double LatencyPercentile(double p) const;  // ms; 0 without deliveries
  double GapWaitPercentile(double p) const;  // ms; 0 without a queried hole
  uint64_t ChecksPassed() const;
  uint64_t ChecksFailed() const;
};

// The value below which a share `p` (0 to 1) of `values` lies; 0 when empty.
double Percentile(std::vector<double> values, double p);

std::string SummaryTable(const Summary& s);
std::string SummaryJson(const Summary& s);

}  // namespace velmora::sim

#endif  // VELMORA_SIM_SUMMARY_H_
