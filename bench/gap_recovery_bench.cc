// Gap recovery: with the position at c, the report c + k + 1 arrives alone,
// so the gap of k reports is filled through the query path: the plug-in
// queries upstream from the first missing position, the host answers each
// query at once with that report, and every answer moves the hole on by one.
// Measured: the wall time until the whole gap and the report after it have
// reached the client, and the queries (round trips) that took.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_host.h"
#include "bench/bench_main.h"
#include "bench/sample_reports.h"

namespace velmora::bench {
namespace {

std::unique_ptr<BenchHost> g_host;

// The answer to a query: its serial and the report at the position asked from.
MessageRef AnswerQuery(const MessageData& request) {
  const auto body = request.Raw(8);
  if (!body) return MessageRef();
  const auto set = hostsim::DecodeResultSet(body->data(), body->size());
  if (!set) return MessageRef();
  const hostsim::Item* account = set->Cell("fund_account");
  const hostsim::Item* position = set->Cell("position_str");
  if (account == nullptr || position == nullptr) return MessageRef();
  MessageRef answer = hostsim::SimMessage::New();
  answer->GetField(5)->SetInt(kQueryFunction, 0);
  answer->GetField(12)->SetInt(request.Int(12), 0);
  const std::string row = ReportRow(kDeal, account->bytes, position->bytes);
  answer->GetField(8)->SetRaw(row.data(), static_cast<int>(row.size()));
  return answer;
}

void BM_GapRecovery(benchmark::State& state) {
  static uint32_t delivered = 1;
  if (!g_host) {
    g_host = std::make_unique<BenchHost>();
    g_host->SetQueryAnswerer(&AnswerQuery);
    if (!g_host->Subscribe("G23B", 23, delivered)) g_host.reset();
  }
  if (!g_host || !g_host->DrainDispatcher()) {
    state.SkipWithError("setup failed");
    return;
  }
  BenchHost& host = *g_host;
  const PushFactory factory(kDeal, "G23B");
  const auto k = static_cast<uint32_t>(state.range(0));
  const uint64_t queries_before = host.queries();
  for (auto _ : state) {
    state.PauseTiming();
    MessageRef beyond = factory.Make(delivered + k + 1);
    const uint64_t target = host.reports_posted() + k + 1;
    state.ResumeTiming();
    host.Receive(beyond.get());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (host.reports_posted() < target) {
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("the gap was not filled within 60 s");
        return;
      }
      std::this_thread::yield();
    }
    delivered += k + 1;
  }
  const double gaps = static_cast<double>(state.iterations());
  state.counters["gap"] = k;
  state.counters["queries_per_gap"] = static_cast<double>(host.queries() - queries_before) / gaps;
  state.counters["filled_per_second"] = benchmark::Counter(gaps * k, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_GapRecovery)->Arg(1)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GapRecovery)->Arg(10)->Iterations(50)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GapRecovery)->Arg(100)->Iterations(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  return velmora::bench::BenchMain(argc, argv, [] { velmora::bench::g_host.reset(); });
}
