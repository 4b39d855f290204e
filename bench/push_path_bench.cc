// The push path: one in-order pushed report through Receive to the client's
// PostMessage, for each issue type and report kind, against its floor: the
// same message with an issue type the plug-in passes on unchanged, on the same
// host. Every delivered run queues a position save; the dispatcher serves them
// in the background, and the share of them it served while a batch streamed in
// is reported beside the cost. The host-call model (host_call_model.h) runs on the
// same host beside them, to tell the host's share of the cost from the
// plug-in's own.
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_main.h"
#include "bench/host_call_model.h"
#include "bench/sample_reports.h"

namespace velmora::bench {
namespace {

// Reports built at a time, outside the timing. Large, so that the dispatcher
// meets a sustained stream: while the timing is paused the position stands
// still and its queued saves cost it nothing.
constexpr size_t kBatch = 8192;
constexpr int kPassedOn = 17;  // 620003 with an issue type other than 33101 passes unchanged

std::unique_ptr<BenchHost> g_host;
bool g_log_on = false;

BenchHost& Host() {
  if (!g_host) g_host = std::make_unique<BenchHost>();
  return *g_host;
}

// Restarts the plug-in with logging on: the settings are read at every start.
void RestartWithLogging() {
  if (g_log_on) return;
  g_host.reset();  // the last UnLoad stops the plug-in
  std::ofstream("velmora.ini", std::ios::binary | std::ios::trunc) << "log=1\n";
  g_log_on = true;
}

// One subscription and the sequence of its next report.
struct Lane {
  Lane(char kind, const std::string& account) : factory(kind, account) {}
  PushFactory factory;
  uint32_t next = 2;
};

Lane* LaneFor(int issue_type, char kind) {
  static std::map<std::string, std::unique_ptr<Lane>> lanes;
  const std::string account = std::string(g_log_on ? "L" : "P") + std::to_string(issue_type) + kind;
  std::unique_ptr<Lane>& lane = lanes[account];
  if (!lane) {
    if (!Host().Subscribe(account, issue_type, 1)) return nullptr;
    lane = std::make_unique<Lane>(kind, account);
  }
  return lane.get();
}

enum class Path { kPlugin, kFloor, kHostCalls };

void Run(benchmark::State& state, Path path, int issue_type, char kind) {
  BenchHost& host = Host();
  Lane* lane = LaneFor(path == Path::kPlugin ? issue_type : 23, kind);
  if (lane == nullptr || !host.DrainDispatcher()) {
    state.SkipWithError("setup failed");
    return;
  }
  IHostContext* context = &host.context();
  std::vector<MessageRef> batch;
  size_t at = 0;
  // Saves the dispatcher served while a full batch streamed in, of the saves
  // that batch queued.
  double served = 0;
  double queued = 0;
  size_t queue_at_start = 0;
  const uint64_t posted_before = host.reports_posted();
  for (auto _ : state) {
    if (at == batch.size()) {
      state.PauseTiming();
      if (!batch.empty() && path == Path::kPlugin) {
        served +=
            static_cast<double>(queue_at_start + batch.size()) - static_cast<double>(QueuedTasks());
        queued += static_cast<double>(batch.size());
      }
      batch.clear();
      for (size_t i = 0; i < kBatch; ++i) {
        batch.push_back(path == Path::kFloor ? lane->factory.Make(lane->next, kPassedOn)
                                             : lane->factory.Make(lane->next++));
      }
      at = 0;
      queue_at_start = QueuedTasks();
      state.ResumeTiming();
    }
    IHostMessage* message = batch[at++].get();
    if (path == Path::kHostCalls) {
      ReplayPushHostCalls(context, message, issue_type);
    } else {
      host.Receive(message);
    }
  }
  // The reports built and not received are made again by the next run.
  if (path != Path::kFloor) lane->next -= static_cast<uint32_t>(batch.size() - at);
  const uint64_t posted = host.reports_posted() - posted_before;
  if (posted != static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("not every report reached the client");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  if (path == Path::kPlugin && queued > 0) state.counters["saves_served_share"] = served / queued;
}

void BM_Push(benchmark::State& state, int issue_type, char kind) {
  Run(state, Path::kPlugin, issue_type, kind);
}
void BM_Floor(benchmark::State& state, char kind) { Run(state, Path::kFloor, 0, kind); }
void BM_HostCalls(benchmark::State& state, int issue_type, char kind) {
  Run(state, Path::kHostCalls, issue_type, kind);
}

void BM_PushLogOn(benchmark::State& state, int issue_type, char kind) {
  RestartWithLogging();
  Run(state, Path::kPlugin, issue_type, kind);
}
void BM_FloorLogOn(benchmark::State& state, char kind) {
  RestartWithLogging();
  Run(state, Path::kFloor, 0, kind);
}

BENCHMARK_CAPTURE(BM_Floor, deal, kDeal)->UseRealTime();
BENCHMARK_CAPTURE(BM_Push, 23_deal, 23, kDeal)->UseRealTime();
BENCHMARK_CAPTURE(BM_Push, 17_deal, 17, kDeal)->UseRealTime();
BENCHMARK_CAPTURE(BM_Push, 33101_deal, 33101, kDeal)->UseRealTime();
BENCHMARK_CAPTURE(BM_HostCalls, 23_deal, 23, kDeal)->UseRealTime();
BENCHMARK_CAPTURE(BM_HostCalls, 17_deal, 17, kDeal)->UseRealTime();
BENCHMARK_CAPTURE(BM_HostCalls, 33101_deal, 33101, kDeal)->UseRealTime();
BENCHMARK_CAPTURE(BM_Floor, entrust, kEntrust)->UseRealTime();
BENCHMARK_CAPTURE(BM_Push, 23_entrust, 23, kEntrust)->UseRealTime();
BENCHMARK_CAPTURE(BM_Push, 17_entrust, 17, kEntrust)->UseRealTime();
BENCHMARK_CAPTURE(BM_Push, 33101_entrust, 33101, kEntrust)->UseRealTime();
BENCHMARK_CAPTURE(BM_HostCalls, 23_entrust, 23, kEntrust)->UseRealTime();
BENCHMARK_CAPTURE(BM_HostCalls, 17_entrust, 17, kEntrust)->UseRealTime();
BENCHMARK_CAPTURE(BM_HostCalls, 33101_entrust, 33101, kEntrust)->UseRealTime();
// Last: these restart the plug-in with logging on for the rest of the program.
BENCHMARK_CAPTURE(BM_FloorLogOn, deal, kDeal)->UseRealTime();
BENCHMARK_CAPTURE(BM_PushLogOn, 23_deal, 23, kDeal)->UseRealTime();

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  return velmora::bench::BenchMain(argc, argv, [] { velmora::bench::g_host.reset(); });
}
