// Reverse-order bursts: N reports of one account arrive last first, so all
// but the final one are held and the final one releases the whole run. The
// figure is the cost per report as N grows. Every report held beyond the
// hole queues a query; upstream is left silent here, so the queries the
// dispatcher sends stay unanswered and never reorder the burst.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_main.h"
#include "bench/sample_reports.h"

namespace velmora::bench {
namespace {

constexpr int64_t kReportsPerIteration = 20000;  // small bursts are repeated up to this

std::unique_ptr<BenchHost> g_host;

void BM_ReverseBurst(benchmark::State& state) {
  static uint32_t next = 2;
  static bool subscribed = false;
  if (!g_host) g_host = std::make_unique<BenchHost>();
  BenchHost& host = *g_host;
  const std::string account = "R23B";
  if (!subscribed) subscribed = host.Subscribe(account, 23, 1);
  if (!subscribed || !host.DrainDispatcher()) {
    state.SkipWithError("setup failed");
    return;
  }
  const PushFactory factory(kDeal, account);
  const auto n = static_cast<uint32_t>(state.range(0));
  const int64_t bursts = std::max<int64_t>(1, kReportsPerIteration / n);
  std::vector<MessageRef> reports;
  const uint64_t posted_before = host.reports_posted();
  const uint64_t queries_before = host.queries();
  for (auto _ : state) {
    state.PauseTiming();
    reports.clear();
    for (int64_t b = 0; b < bursts; ++b) {
      for (uint32_t i = n; i > 0; --i) reports.push_back(factory.Make(next + i - 1));
      next += n;
    }
    state.ResumeTiming();
    for (auto& m : reports) host.Receive(m.get());
  }
  const uint64_t posted = host.reports_posted() - posted_before;
  const auto expected = static_cast<uint64_t>(state.iterations() * bursts * n);
  if (posted != expected) state.SkipWithError("not every report reached the client");
  state.SetItemsProcessed(static_cast<int64_t>(expected));
  state.counters["burst"] = static_cast<double>(n);
  state.counters["queries_per_burst"] = static_cast<double>(host.queries() - queries_before) /
                                        static_cast<double>(state.iterations() * bursts);
}

BENCHMARK(BM_ReverseBurst)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  return velmora::bench::BenchMain(argc, argv, [] { velmora::bench::g_host.reset(); });
}
