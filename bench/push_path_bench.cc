// The push path: one in-order pushed report through Receive to the client's
// PostMessage, for each issue type and report kind, against its floor: the
// same message with an issue type the plug-in passes on unchanged, on the same
// host. Every delivered run queues a position save; the dispatcher serves them
// in the background, and the share of them it served while a batch streamed in
// is reported beside the cost. The host-call model (host_call_model.h) runs on the
// same host beside them, to tell the host's share of the cost from the
// plug-in's own. Heap allocations are counted on the pushing thread
// (alloc_count.h): those of the push path less those of the host-call model
// are the plug-in's own; and the plug-in's heap per held report is counted
// on its reorder buffer alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/bench_host.h"
#include "bench/bench_main.h"
#include "bench/host_call_model.h"
#include "bench/sample_reports.h"
#include "plugin/host_entry.h"
#include "subscribe/subscription.h"
#include "tests/support/heap_in_use.h"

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

// Puts a report into the reorder buffer as delivery holds one.
void HoldForMeasuring(CSubscription& sub, uint32_t sequence, const char* position)
    REQUIRES(sub.mu) {
  sub.pending_reports.Insert(HeldReport(sequence, HostRef<IHostMessage>(), position, false, 0));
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

// Holds the dispatcher inside the answer to a query until released, so that
// every task queued meanwhile stays waiting.
class DispatcherHold {
 public:
  explicit DispatcherHold(BenchHost& host) : host_(host) {
    host_.SetQueryAnswerer([this](const MessageData&) {
      std::unique_lock<std::mutex> l(mu_);
      held_ = true;
      cv_.notify_all();
      cv_.wait(l, [this] { return released_; });
      return MessageRef();
    });
  }
  ~DispatcherHold() {
    {
      std::lock_guard<std::mutex> l(mu_);
      released_ = true;
    }
    cv_.notify_all();
    host_.SetQueryAnswerer(nullptr);
  }
  // True once the dispatcher waits inside the answer.
  bool WaitHeld() {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(60), [this] { return held_; });
  }

 private:
  BenchHost& host_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
};

// Heap allocations per in-order push on the pushing thread, of the push path
// and of the host-call model, counted by the same counter in the same run.
// The dispatcher is held in a query of another account first, so that the
// one save the first report queues stays waiting: no report after it queues
// another, and what is counted is the steady path alone.
void BM_InOrderAllocations(benchmark::State& state, int issue_type, char kind) {
  static int round = 0;
  BenchHost& host = Host();
  const std::string account = "A" + std::to_string(issue_type) + kind + std::to_string(++round);
  const std::string gap_account = "G" + account;
  if (!host.Subscribe(account, issue_type, 1) || !host.Subscribe(gap_account, 23, 1)) {
    state.SkipWithError("setup failed");
    return;
  }
  constexpr int kReports = 2000;
  const PushFactory factory(kind, account);
  const PushFactory gap_factory(kDeal, gap_account);
  std::vector<MessageRef> pushes, replays;
  for (int i = 0; i < kReports + 1; ++i) {
    pushes.push_back(factory.Make(static_cast<uint32_t>(i + 2)));
    replays.push_back(factory.Make(static_cast<uint32_t>(i + 2)));
  }
  double push_allocs = 0, host_allocs = 0;
  {
    DispatcherHold hold(host);
    MessageRef hole = gap_factory.Make(3);  // 2 is missing: a query
    host.Receive(hole.get());
    if (!hold.WaitHeld()) {
      state.SkipWithError("the dispatcher never queried");
      return;
    }
    host.Receive(pushes[0].get());  // queues the one save
    for (auto _ : state) {
      const uint64_t a = ThreadAllocCounts().allocations;
      for (int i = 1; i <= kReports; ++i) host.Receive(pushes[static_cast<size_t>(i)].get());
      const uint64_t b = ThreadAllocCounts().allocations;
      for (int i = 1; i <= kReports; ++i) {
        ReplayPushHostCalls(&host.context(), replays[static_cast<size_t>(i)].get(), issue_type);
      }
      const uint64_t c = ThreadAllocCounts().allocations;
      push_allocs = static_cast<double>(b - a) / kReports;
      host_allocs = static_cast<double>(c - b) / kReports;
    }
  }
  if (!host.DrainDispatcher()) state.SkipWithError("the dispatcher did not drain");
  state.counters["push_allocs_per_report"] = push_allocs;
  state.counters["host_call_model_allocs_per_report"] = host_allocs;
  state.counters["plugin_allocs_per_report"] = push_allocs - host_allocs;
  std::printf(
      "plug-in allocations per in-order push (%d %s, logging off): %.3f (push path %.3f, "
      "host-call model %.3f)\n",
      issue_type, kind == kDeal ? "deal" : "entrust", push_allocs - host_allocs, push_allocs,
      host_allocs);
}

// The plug-in's own heap per held report: reports with an 18-byte position put
// into a subscription's reorder buffer as delivery holds them, without a host
// message (BM_HeldHostCopyMemory counts that), counted in bytes as requested
// and as glibc on x86-64 rounds them (chunks of 16 bytes with an 8-byte
// header, 32 at least); every allocation is counted, also those the buffer's
// growth has freed again. A buffer holding one report shows what the buffer
// itself costs beside its reports; the same reports held with log texts (73
// bytes, as a pushed deal report's is) what a text costs beside its bytes.
void BM_HeldReportMemory(benchmark::State& state) {
  constexpr uint32_t kHeld = 10000;
  const std::string log_text(73, 'L');
  double requested = 0, rounded = 0, first = 0, log_node = 0;
  std::vector<std::string> positions;
  for (uint32_t k = 0; k < kHeld; ++k) positions.push_back(PositionText(k + 3));
  for (auto _ : state) {
    CSubscription sub;
    MutexLock l(&sub.mu);
    const AllocCounts before = ThreadAllocCounts();
    HoldForMeasuring(sub, 3, positions[0].c_str());
    first = static_cast<double>(ThreadAllocCounts().chunk_bytes - before.chunk_bytes);
    for (uint32_t k = 1; k < kHeld; ++k) HoldForMeasuring(sub, k + 3, positions[k].c_str());
    const AllocCounts after = ThreadAllocCounts();
    requested = static_cast<double>(after.bytes - before.bytes) / kHeld;
    rounded = static_cast<double>(after.chunk_bytes - before.chunk_bytes) / kHeld;
    sub.DropHeld();
    // The same reports held with their log texts, beside the reports alone
    // and the texts' bytes.
    const AllocCounts logged = ThreadAllocCounts();
    for (uint32_t k = 0; k < kHeld; ++k) {
      sub.pending_reports.Insert(HeldReport(k + 3, HostRef<IHostMessage>(), positions[k].c_str(),
                                            false, 0, log_text.c_str()));
    }
    log_node = static_cast<double>(ThreadAllocCounts().chunk_bytes - logged.chunk_bytes) / kHeld -
               rounded - static_cast<double>(log_text.size());
    sub.DropHeld();
  }
  state.counters["requested_bytes_per_held_report"] = requested;
  state.counters["glibc_bytes_per_held_report"] = rounded;
  state.counters["glibc_bytes_of_one_held_report"] = first;
  state.counters["glibc_bytes_per_held_log_beside_text"] = log_node;
  state.counters["held_log_text_bytes"] = static_cast<double>(log_text.size());
  std::printf(
      "plug-in bytes per held report (18-byte position, %u held): %.1f requested, %.1f "
      "in glibc chunks; a buffer holding one report: %.0f in glibc chunks; a held log text "
      "beside its %zu bytes: %.1f in glibc chunks\n",
      kHeld, requested, rounded, first, log_text.size(), log_node);
}

// The plug-in's heap per subscription, all threads together (the C library's
// bytes in use): kSubscriptions subscribe through the plug-in and the
// dispatcher has served them; the host's part of a subscribe is transient and
// freed by then. A subscription holding nothing, as most do.
void BM_SubscriptionMemory(benchmark::State& state) {
  constexpr int kSubscriptions = 2000;
  static int round = 0;
  double per_subscription = 0;
  for (auto _ : state) {
    BenchHost& host = Host();
    const std::string prefix = std::string(g_log_on ? "SL" : "SP") + std::to_string(round++) + "_";
    if (!host.DrainDispatcher()) state.SkipWithError("the dispatcher did not drain");
    const std::optional<uint64_t> before = testing::HeapBytesInUse();
    for (int i = 0; i < kSubscriptions; ++i) {
      if (!host.Subscribe(prefix + std::to_string(10000 + i), 23, 41)) {
        state.SkipWithError("a subscribe failed");
        return;
      }
    }
    const std::optional<uint64_t> after = testing::HeapBytesInUse();
    if (!before || !after) {
      state.SkipWithError("the heap's use cannot be read here");
      return;
    }
    per_subscription =
        (static_cast<double>(*after) - static_cast<double>(*before)) / kSubscriptions;
  }
  state.counters["heap_bytes_per_subscription"] = per_subscription;
  std::printf("plug-in heap per subscription (%d subscribed, logging %s): %.1f bytes\n",
              kSubscriptions, g_log_on ? "on" : "off", per_subscription);
}

// The image of the report the plug-in holds at `sequence` for `account`, read
// from its copy; "" when none is held.
std::string HeldImage(BenchHost& host, const std::string& account, uint32_t sequence) {
  std::shared_ptr<CHostEntry> entry = BenchManager().registry().Lookup(&host.context());
  CSubscription* sub = entry ? entry->FindAccount(account) : nullptr;
  if (sub == nullptr) return "";
  MutexLock l(&sub->mu);
  const HeldReport* held = sub->pending_reports.Find(sequence);
  int length = 0;
  const void* image = held != nullptr ? held->message()->GetBuffer(&length) : nullptr;
  return image != nullptr && length > 0
             ? std::string(static_cast<const char*>(image), static_cast<size_t>(length))
             : std::string();
}

// The host's copy of a held report, on the simulated host: the plug-in holds
// a deal report ahead of its turn (as a record for a subscriber of 23, as its
// raw text for one of 33101), and copies of its image are made as delivery
// makes one (CreateMessage, LoadBuffer), counted like the plug-in's heap above.
// What a copy takes beside the image's length is what the budget adds to it.
void BM_HeldHostCopyMemory(benchmark::State& state, int issue_type) {
  constexpr int kCopies = 10000;
  static int round = 0;
  BenchHost& host = Host();
  const std::string account = "M" + std::to_string(issue_type) + "_" + std::to_string(++round);
  if (!host.Subscribe(account, issue_type, 1)) {
    state.SkipWithError("setup failed");
    return;
  }
  const PushFactory factory(kDeal, account);
  MessageRef early = factory.Make(3);  // 2 is missing: held
  host.Receive(early.get());
  const std::string image = HeldImage(host, account, 3);
  if (image.empty()) {
    state.SkipWithError("the report was not held");
    return;
  }
  double per_copy = 0;
  std::vector<MessageRef> copies;
  copies.reserve(kCopies);
  for (auto _ : state) {
    const AllocCounts before = ThreadAllocCounts();
    for (int i = 0; i < kCopies; ++i) {
      copies.emplace_back(static_cast<hostsim::SimMessage*>(host.context().CreateMessage()));
      if (copies.back()->LoadBuffer(image.data(), static_cast<int>(image.size())) < 0) {
        state.SkipWithError("LoadBuffer failed");
        return;
      }
    }
    per_copy = static_cast<double>(ThreadAllocCounts().chunk_bytes - before.chunk_bytes) / kCopies;
    copies.clear();
  }
  MessageRef next = factory.Make(2);  // closes the hole: nothing stays held
  host.Receive(next.get());
  const double beside = per_copy - static_cast<double>(image.size());
  state.counters["image_bytes"] = static_cast<double>(image.size());
  state.counters["glibc_bytes_per_copy"] = per_copy;
  state.counters["glibc_bytes_per_copy_beside_image"] = beside;
  std::printf(
      "simulated host's copy of a held report (%d deal, %d copies): image %zu bytes, %.1f in "
      "glibc chunks per copy, %.1f beside the image\n",
      issue_type, kCopies, image.size(), per_copy, beside);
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
BENCHMARK_CAPTURE(BM_InOrderAllocations, 23_deal, 23, kDeal)->Iterations(1);
BENCHMARK_CAPTURE(BM_InOrderAllocations, 17_deal, 17, kDeal)->Iterations(1);
BENCHMARK_CAPTURE(BM_InOrderAllocations, 33101_deal, 33101, kDeal)->Iterations(1);
BENCHMARK_CAPTURE(BM_InOrderAllocations, 23_entrust, 23, kEntrust)->Iterations(1);
BENCHMARK_CAPTURE(BM_InOrderAllocations, 17_entrust, 17, kEntrust)->Iterations(1);
BENCHMARK_CAPTURE(BM_InOrderAllocations, 33101_entrust, 33101, kEntrust)->Iterations(1);
BENCHMARK(BM_HeldReportMemory)->Iterations(1);
BENCHMARK(BM_SubscriptionMemory)->Iterations(1);
BENCHMARK_CAPTURE(BM_HeldHostCopyMemory, 23_deal, 23)->Iterations(1);
BENCHMARK_CAPTURE(BM_HeldHostCopyMemory, 33101_deal, 33101)->Iterations(1);
// Last: these restart the plug-in with logging on for the rest of the program.
BENCHMARK_CAPTURE(BM_FloorLogOn, deal, kDeal)->UseRealTime();
BENCHMARK_CAPTURE(BM_PushLogOn, 23_deal, 23, kDeal)->UseRealTime();
BENCHMARK(BM_SubscriptionMemory)->Name("BM_SubscriptionMemoryLogOn")->Iterations(1);

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  return velmora::bench::BenchMain(argc, argv, [] { velmora::bench::g_host.reset(); });
}
