// Scale: 1, 2, 4 and 8 host threads, each delivering in-order pushes to its
// own account, at once. Each iteration every thread first builds its batch of
// reports (not timed), then all deliver together; the time is the wall time
// of that delivery. Variants: all accounts on one host context (their posts
// share its send lock), or one context per thread; and the floor (messages
// the plug-in passes on unchanged) both ways, to show what the host itself
// allows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_main.h"
#include "bench/sample_reports.h"

namespace velmora::bench {
namespace {

constexpr size_t kBatch = 2048;  // reports per thread and iteration

// Keeps the plug-in started while contexts of a run come and go.
std::unique_ptr<BenchHost> g_base;

// Threads that run one step at a time on command, each its own part of it.
// Waiting members and the caller sleep rather than spin, so that on a shared
// machine they leave the cores to those still at work.
class Crew {
 public:
  Crew(int size, std::function<void(int member, bool deliver)> step) : step_(std::move(step)) {
    for (int i = 0; i < size; ++i) threads_.emplace_back([this, i] { Loop(i); });
  }
  ~Crew() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stop_ = true;
      ++round_;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // Runs the step on every member and returns when all have finished.
  void Run(bool deliver) {
    std::unique_lock<std::mutex> l(mu_);
    deliver_ = deliver;
    done_ = 0;
    ++round_;
    start_.notify_all();
    finished_.wait(l, [this] { return done_ == static_cast<int>(threads_.size()); });
  }

 private:
  void Loop(int member) {
    uint64_t seen = 0;
    for (;;) {
      bool deliver;
      {
        std::unique_lock<std::mutex> l(mu_);
        start_.wait(l, [&] { return round_ != seen; });
        seen = round_;
        if (stop_) return;
        deliver = deliver_;
      }
      step_(member, deliver);
      std::lock_guard<std::mutex> l(mu_);
      if (++done_ == static_cast<int>(threads_.size())) finished_.notify_one();
    }
  }

  std::function<void(int, bool)> step_;
  std::vector<std::thread> threads_;
  std::mutex mu_;  // guards the fields below
  std::condition_variable start_;
  std::condition_variable finished_;
  uint64_t round_ = 0;
  int done_ = 0;
  bool deliver_ = false;
  bool stop_ = false;
};

struct Lane {
  Lane(BenchHost* h, const std::string& account) : host(h), factory(kDeal, account) {}
  BenchHost* host;
  PushFactory factory;
  uint32_t next = 2;
  std::vector<MessageRef> batch;
};

void BM_Scale(benchmark::State& state, bool floor, bool context_per_thread) {
  static int run = 0;
  ++run;
  if (!g_base) g_base = std::make_unique<BenchHost>();
  const int threads = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<BenchHost>> own;
  std::vector<std::unique_ptr<Lane>> lanes;
  for (int t = 0; t < threads; ++t) {
    BenchHost* host = g_base.get();
    if (context_per_thread) {
      own.push_back(std::make_unique<BenchHost>());
      host = own.back().get();
    }
    const std::string account = "S" + std::to_string(run) + "-" + std::to_string(t);
    if (!host->Subscribe(account, 23, 1)) {
      state.SkipWithError("subscribe failed");
      return;
    }
    lanes.push_back(std::make_unique<Lane>(host, account));
  }
  if (!g_base->DrainDispatcher()) {
    state.SkipWithError("dispatcher did not drain");
    return;
  }
  Crew crew(threads, [&](int member, bool deliver) {
    Lane& lane = *lanes[static_cast<size_t>(member)];
    if (!deliver) {
      lane.batch.clear();
      for (size_t i = 0; i < kBatch; ++i) {
        lane.batch.push_back(floor ? lane.factory.Make(lane.next, 17)
                                   : lane.factory.Make(lane.next++));
      }
      return;
    }
    for (auto& m : lane.batch) lane.host->Receive(m.get());
  });
  uint64_t posted_before = 0;
  for (auto& l : lanes) posted_before += l->host == g_base.get() ? 0 : l->host->reports_posted();
  posted_before += g_base->reports_posted();
  for (auto _ : state) {
    crew.Run(false);
    const auto start = std::chrono::steady_clock::now();
    crew.Run(true);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  uint64_t posted = g_base->reports_posted();
  for (auto& h : own) posted += h->reports_posted();
  const auto expected = static_cast<uint64_t>(state.iterations()) * kBatch * threads;
  if (posted - posted_before != expected)
    state.SkipWithError("not every report reached the client");
  state.SetItemsProcessed(static_cast<int64_t>(expected));
  state.counters["threads"] = threads;
}

void BM_ScalePush(benchmark::State& state, bool context_per_thread) {
  BM_Scale(state, false, context_per_thread);
}
void BM_ScaleFloor(benchmark::State& state, bool context_per_thread) {
  BM_Scale(state, true, context_per_thread);
}

BENCHMARK_CAPTURE(BM_ScalePush, one_context, false)
    ->RangeMultiplier(2)
    ->Range(1, 8)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_ScalePush, context_per_thread, true)
    ->RangeMultiplier(2)
    ->Range(1, 8)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_ScaleFloor, one_context, false)
    ->RangeMultiplier(2)
    ->Range(1, 8)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_ScaleFloor, context_per_thread, true)
    ->RangeMultiplier(2)
    ->Range(1, 8)
    ->UseManualTime();

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  return velmora::bench::BenchMain(argc, argv, [] { velmora::bench::g_base.reset(); });
}
