// Scale: 1, 2, 4 and 8 host threads, each delivering messages on its own
// account, at once. In each round every thread first builds its batch (not
// timed), then all deliver together; the time is the wall time of that
// delivery, from the first thread's start (once all are awake) to the last
// one's end, summed over the iteration's rounds. Variants: in-order pushes
// with all accounts on one host context (their posts share its send lock), or
// one context per thread; the floor (messages the plug-in passes on
// unchanged) both ways; the host's post of those messages alone, to show what
// the host itself allows; and a reference loop that touches no memory, to
// show what the machine itself gives on N threads in the same run. Each
// delivery lasts milliseconds: over tens of microseconds, how late the last
// thread got a core would be the figure. At the end it prints the scaling
// figures: the floor's N threads / 1 thread against 0.8 x N (N up to the
// machine's cores), beside the reference's, and the push path's scaling over
// the floor's at 8 threads, both ways.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_main.h"
#include "bench/sample_reports.h"

namespace velmora::bench {
namespace {

// Every batch stays in its thread's cache, as a message the host has just
// read does: batches of thousands of messages on 8 threads outgrow the
// machine's shared cache, and the figures then measure its memory instead of
// what the threads share. Pushed reports are delivered once each, in rounds
// of a fresh batch; messages passed on are gone over many times (the plug-in
// does not change them).
constexpr size_t kBatch = 512;  // pushed reports per thread and round
constexpr int kPushRounds = 4;  // per iteration
constexpr size_t kPassedBatch = 256;
constexpr int kFloorPasses = 512;
constexpr int kPostPasses = 2048;
// The reference: items per thread and delivery, and steps of its loop per
// item, about the floor's time per message on one thread.
constexpr size_t kReferenceItems = kPassedBatch * kFloorPasses;
constexpr int kReferenceSteps = 24;

// Keeps the plug-in started while contexts of a run come and go.
std::unique_ptr<BenchHost> g_base;

// Threads that run one step at a time on command, each its own part of it.
// Waiting members and the caller sleep rather than spin, so that on a shared
// machine they leave the cores to those still at work.
enum class Step {
  kBuild,      // make the batch
  kDeliver,    // deliver it
  kReference,  // run the reference loop
};

class Crew {
 public:
  Crew(int size, std::function<void(int member, Step step)> step) : step_(std::move(step)) {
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
  void Run(Step step) {
    std::unique_lock<std::mutex> l(mu_);
    step_kind_ = step;
    done_ = 0;
    ++round_;
    start_.notify_all();
    finished_.wait(l, [this] { return done_ == static_cast<int>(threads_.size()); });
  }

 private:
  void Loop(int member) {
    uint64_t seen = 0;
    for (;;) {
      Step step;
      {
        std::unique_lock<std::mutex> l(mu_);
        start_.wait(l, [&] { return round_ != seen; });
        seen = round_;
        if (stop_) return;
        step = step_kind_;
      }
      step_(member, step);
      std::lock_guard<std::mutex> l(mu_);
      if (++done_ == static_cast<int>(threads_.size())) finished_.notify_one();
    }
  }

  std::function<void(int, Step)> step_;
  std::vector<std::thread> threads_;
  std::mutex mu_;  // guards the fields below
  std::condition_variable start_;
  std::condition_variable finished_;
  uint64_t round_ = 0;
  int done_ = 0;
  Step step_kind_ = Step::kBuild;
  bool stop_ = false;
};

// One thread's data, on cache lines of its own: the threads write their
// times and the reference its result there while the others run.
struct alignas(64) Lane {
  Lane(BenchHost* h, const std::string& account) : host(h), factory(kDeal, account) {}
  BenchHost* host;
  PushFactory factory;
  uint32_t next = 2;
  std::vector<MessageRef> batch;
  std::chrono::steady_clock::time_point began, ended;  // of the last delivery
  uint64_t result = 0;                                 // of the reference loop
};

// A multiply-xorshift chain in registers: no memory, nothing shared.
uint64_t ReferenceLoop(uint64_t seed) {
  uint64_t x = seed | 1;
  for (size_t i = 0; i < kReferenceItems; ++i) {
    for (int s = 0; s < kReferenceSteps; ++s) {
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      x *= 0x2545f4914f6cdd1dULL;
    }
  }
  return x;
}

// What each thread does with its reports.
enum class Path {
  kPush,       // in-order pushes through Receive
  kFloor,      // Receive of messages the plug-in passes on unchanged
  kHostPost,   // PostMessage of those messages, the plug-in not involved
  kReference,  // ReferenceLoop, no host and no plug-in
};

size_t ItemsPerDelivery(Path path) {
  switch (path) {
    case Path::kPush:
      return kBatch * kPushRounds;
    case Path::kFloor:
      return kPassedBatch * kFloorPasses;
    case Path::kHostPost:
      return kPassedBatch * kPostPasses;
    case Path::kReference:
      return kReferenceItems;
  }
  return 0;
}

void BM_Scale(benchmark::State& state, Path path, bool context_per_thread) {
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
  // The delivery starts when every member is awake: how soon a sleeping
  // thread gets a core on a loaded machine is not the host's cost.
  std::atomic<int> awake{0};
  Crew crew(threads, [&](int member, Step step) {
    Lane& lane = *lanes[static_cast<size_t>(member)];
    if (step == Step::kBuild) {
      lane.batch.clear();
      if (path == Path::kReference) return;
      for (size_t i = 0, n = path == Path::kPush ? kBatch : kPassedBatch; i < n; ++i) {
        lane.batch.push_back(path == Path::kPush ? lane.factory.Make(lane.next++)
                                                 : lane.factory.Make(lane.next, 17));
      }
      return;
    }
    awake.fetch_add(1);
    while (awake.load() < threads) std::this_thread::yield();
    lane.began = std::chrono::steady_clock::now();
    if (step == Step::kReference) {
      lane.result += ReferenceLoop(lane.result + static_cast<uint64_t>(member));
      lane.ended = std::chrono::steady_clock::now();
      return;
    }
    switch (path) {
      case Path::kPush:
        for (auto& m : lane.batch) lane.host->Receive(m.get());
        break;
      case Path::kFloor:
        for (int pass = 0; pass < kFloorPasses; ++pass) {
          for (auto& m : lane.batch) lane.host->Receive(m.get());
        }
        break;
      case Path::kHostPost:
        for (int pass = 0; pass < kPostPasses; ++pass) {
          for (auto& m : lane.batch) lane.host->context().PostMessage(m.get());
        }
        break;
      case Path::kReference:
        lane.result += ReferenceLoop(lane.result + static_cast<uint64_t>(member));
        break;
    }
    lane.ended = std::chrono::steady_clock::now();
  });
  uint64_t posted_before = 0;
  for (auto& l : lanes) posted_before += l->host == g_base.get() ? 0 : l->host->reports_posted();
  posted_before += g_base->reports_posted();
  double start_spread = 0;  // seconds between the first and the last start, summed
  // Runs `step` on every member at once; gives its wall time.
  const auto timed = [&](Step step) {
    awake.store(0);
    crew.Run(step);
    auto began = lanes[0]->began;
    auto last_began = began;
    auto ended = lanes[0]->ended;
    for (auto& l : lanes) {
      began = std::min(began, l->began);
      last_began = std::max(last_began, l->began);
      ended = std::max(ended, l->ended);
    }
    start_spread += std::chrono::duration<double>(last_began - began).count();
    return std::chrono::duration<double>(ended - began).count();
  };
  // Beside each iteration the same threads run the reference loop, so that
  // a figure and what the machine gave at that moment are measured together:
  // on a shared machine the load changes from one benchmark to the next.
  const bool beside = path != Path::kReference;
  double reference_time = 0;
  const int rounds = path == Path::kPush ? kPushRounds : 1;
  for (auto _ : state) {
    double span = 0;
    for (int round = 0; round < rounds; ++round) {
      crew.Run(Step::kBuild);
      span += timed(Step::kDeliver);
    }
    state.SetIterationTime(span);
    if (beside) reference_time += timed(Step::kReference);
  }
  uint64_t posted = g_base->reports_posted();
  for (auto& h : own) posted += h->reports_posted();
  const auto delivered = static_cast<uint64_t>(state.iterations()) * ItemsPerDelivery(path) *
                         static_cast<uint64_t>(threads);
  const uint64_t expected = path == Path::kReference ? 0 : delivered;
  if (posted - posted_before != expected)
    state.SkipWithError("not every report reached the client");
  state.SetItemsProcessed(static_cast<int64_t>(delivered));
  state.counters["threads"] = threads;
  const auto iterations =
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  // Mean time from the first thread's start to the last one's, per round.
  state.counters["start_spread_us"] =
      1e6 * start_spread / (iterations * (rounds + (beside ? 1 : 0)));
  if (beside && reference_time > 0) {
    state.counters["reference_per_s"] =
        iterations * static_cast<double>(kReferenceItems) * threads / reference_time;
  }
  uint64_t results = 0;
  for (auto& l : lanes) results ^= l->result;
  benchmark::DoNotOptimize(results);
}

void BM_ScalePush(benchmark::State& state, bool context_per_thread) {
  BM_Scale(state, Path::kPush, context_per_thread);
}
void BM_ScaleFloor(benchmark::State& state, bool context_per_thread) {
  BM_Scale(state, Path::kFloor, context_per_thread);
}
// The host's share of the floor: what the simulated host itself allows.
void BM_ScaleHostPost(benchmark::State& state, bool context_per_thread) {
  BM_Scale(state, Path::kHostPost, context_per_thread);
}

// The machine's own scaling: a loop in registers on each thread.
void BM_ScaleReference(benchmark::State& state) { BM_Scale(state, Path::kReference, false); }

BENCHMARK(BM_ScaleReference)->RangeMultiplier(2)->Range(1, 8)->UseManualTime();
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
BENCHMARK_CAPTURE(BM_ScaleHostPost, one_context, false)
    ->RangeMultiplier(2)
    ->Range(1, 8)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_ScaleHostPost, context_per_thread, true)
    ->RangeMultiplier(2)
    ->Range(1, 8)
    ->UseManualTime();

// The console's reporter that also keeps each benchmark's reports/s and the
// reference loop's rate beside it: the median of the repetitions where there
// are several, else the run's own.
class RateKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      for (const char* counter : {"items_per_second", "reference_per_s"}) {
        const auto value = run.counters.find(counter);
        if (value == run.counters.end()) continue;
        const std::string name = run.run_name.str() + "#" + counter;
        if (run.run_type == Run::RT_Aggregate) {
          if (run.aggregate_name == "median") medians_[name] = value->second.value;
        } else {
          runs_[name].push_back(value->second.value);
        }
      }
    }
    ConsoleReporter::ReportRuns(reports);
  }

  // Reports/s of `variant` ("BM_ScaleFloor/context_per_thread") on `threads`,
  // or with `beside` the reference loop's rate measured with it; 0 if not run.
  double Rate(const std::string& variant, int threads, bool beside = false) const {
    const std::string name = variant + "/" + std::to_string(threads) + "/manual_time#" +
                             (beside ? "reference_per_s" : "items_per_second");
    const auto median = medians_.find(name);
    if (median != medians_.end()) return median->second;
    const auto found = runs_.find(name);
    if (found == runs_.end() || found->second.empty()) return 0;
    std::vector<double> rates = found->second;
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> runs_;
};

// N threads / 1 thread of `variant`; 0 when either was not run.
double Scaling(const RateKeeper& rates, const std::string& variant, int threads,
               bool beside = false) {
  const double one = rates.Rate(variant, 1, beside);
  const double n = rates.Rate(variant, threads, beside);
  return one > 0 && n > 0 ? n / one : 0;
}

const char* Verdict(double figure, double goal) {
  if (figure <= 0) return "not run";
  return figure >= goal ? "met" : "missed";
}

void PrintScaling(const RateKeeper& rates) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("\nScaling (reports/s, one run; %d cores)\n", cores);
  std::printf("floor N threads / 1 thread, a context per thread, against 0.8 x min(N, cores):\n");
  for (int n : {1, 2, 4, 8}) {
    const double figure = Scaling(rates, "BM_ScaleFloor/context_per_thread", n);
    const double goal = 0.8 * std::min(n, cores);
    std::printf("  N = %d: %.2f (goal >= %.2f) %s\n", n, figure, goal, Verdict(figure, goal));
  }
  std::printf("the reference loop, no memory (what the machine gives; no goal):");
  for (int n : {2, 4, 8}) {
    std::printf(" N = %d: %.2f;", n, Scaling(rates, "BM_ScaleReference", n));
  }
  std::printf("\nthe reference loop run beside the floor, and the floor's share of it:");
  for (int n : {2, 4, 8}) {
    const double beside = Scaling(rates, "BM_ScaleFloor/context_per_thread", n, true);
    const double floor = Scaling(rates, "BM_ScaleFloor/context_per_thread", n);
    std::printf(" N = %d: %.2f, floor / it %.2f;", n, beside, beside > 0 ? floor / beside : 0);
  }
  std::printf("\nthe host's post alone, a context per thread (no goal):");
  for (int n : {2, 4, 8}) {
    std::printf(" N = %d: %.2f;", n, Scaling(rates, "BM_ScaleHostPost/context_per_thread", n));
  }
  const double floor8 = Scaling(rates, "BM_ScaleFloor/context_per_thread", 8);
  const bool floor_scales = floor8 >= 0.8 * std::min(8, cores);
  std::printf("\npush scaling / floor scaling at 8 threads:\n");
  for (const auto& [label, variant, goal] :
       {std::make_tuple("a context per thread", "context_per_thread", 0.8),
        std::make_tuple("one context", "one_context", 0.6)}) {
    const double push = Scaling(rates, std::string("BM_ScalePush/") + variant, 8);
    const double floor = Scaling(rates, std::string("BM_ScaleFloor/") + variant, 8);
    const double figure = floor > 0 ? push / floor : 0;
    // Against a floor that does not scale, any push path looks good.
    const bool meaningful = floor_scales || std::string(variant) == "one_context";
    std::printf("  %s: push %.2f / floor %.2f = %.2f (goal >= %.1f) %s\n", label, push, floor,
                figure, goal,
                meaningful ? Verdict(push > 0 ? figure : 0, goal)
                           : "not meaningful: the floor misses its goal");
  }
  std::fflush(stdout);
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  velmora::bench::RateKeeper rates;
  return velmora::bench::BenchMain(
      argc, argv,
      [&rates] {
        velmora::bench::g_base.reset();
        velmora::bench::PrintScaling(rates);
      },
      "log=0\n", &rates);
}
