// The dispatcher's rate: tasks served per second, with and without position
// saves. Each iteration queues a round of tasks and waits until the
// dispatcher has served them all (a marker subscription queued behind them
// has gone upstream).
//  - sends: re-subscribe tasks, each built, sent upstream and answered by
//    the host at once (the answer goes to the client through Receive);
//  - saves: one in-order push for each of kAccounts accounts, so each save
//    writes a new position to its file (the pushes are a small part of it);
//  - saves, position unchanged: save tasks for positions already on file;
//  - mixed: a push (and so a save) and a re-subscribe for every account;
//  - query behind saves: the time from queueing a gap query to its reaching
//    upstream, queued right after a push for each of N accounts (N saves of
//    new positions waiting); the saves are drained outside the timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_main.h"
#include "bench/sample_reports.h"

namespace velmora::bench {
namespace {

constexpr int kAccounts = 200;
// Rounds of the cheap tasks per iteration, so that waiting for the marker is
// a small part of an iteration.
constexpr int kCheapRounds = 20;

struct World {
  BenchHost host;
  std::shared_ptr<CHostEntry> entry;
  std::vector<std::string> accounts;
  std::vector<PushFactory> factories;
  std::vector<CSubscription*> subscriptions;
  std::vector<uint32_t> next = std::vector<uint32_t>(kAccounts, 2);  // per account
  bool ready = false;

  World() {
    for (int i = 0; i < kAccounts; ++i) {
      accounts.push_back("D" + std::to_string(i));
      if (!host.Subscribe(accounts.back(), 23, 1)) return;
      factories.emplace_back(kDeal, accounts.back());
    }
    entry = BenchManager().registry().Lookup(&host.context());
    if (!entry) return;
    for (const auto& a : accounts) subscriptions.push_back(entry->FindAccount(a));
    ready = true;
  }

  void Queue(CSubscription* sub, TaskKind kind) { BenchManager().tasks().Submit(kind, entry, sub); }

  // One in-order report for every account, each queueing a save of a new position.
  void PushRound(std::vector<MessageRef>* reports) {
    for (auto& m : *reports) host.Receive(m.get());
  }
  // The next in-order report of each of the first `n` accounts (all: -1).
  std::vector<MessageRef> MakeRound(size_t n = static_cast<size_t>(-1)) {
    std::vector<MessageRef> reports;
    for (size_t i = 0; i < factories.size() && i < n; ++i) {
      reports.push_back(factories[i].Make(next[i]++));
    }
    return reports;
  }
};

std::unique_ptr<World> g_world;

World* TheWorld(benchmark::State& state) {
  if (!g_world) g_world = std::make_unique<World>();
  if (!g_world->ready || !g_world->host.DrainDispatcher()) {
    state.SkipWithError("setup failed");
    return nullptr;
  }
  return g_world.get();
}

void Finish(benchmark::State& state, int64_t tasks_per_iteration) {
  state.SetItemsProcessed(state.iterations() * tasks_per_iteration);
}

void BM_Sends(benchmark::State& state) {
  World* w = TheWorld(state);
  if (w == nullptr) return;
  for (auto _ : state) {
    for (int r = 0; r < kCheapRounds; ++r) {
      for (CSubscription* sub : w->subscriptions) w->Queue(sub, TaskKind::kResubscribe);
    }
    if (!w->host.DrainDispatcher()) state.SkipWithError("dispatcher did not drain");
  }
  Finish(state, kCheapRounds * kAccounts);
}

void BM_SavesNewPosition(benchmark::State& state) {
  World* w = TheWorld(state);
  if (w == nullptr) return;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<MessageRef> round = w->MakeRound();
    state.ResumeTiming();
    w->PushRound(&round);
    if (!w->host.DrainDispatcher()) state.SkipWithError("dispatcher did not drain");
  }
  Finish(state, kAccounts);
}

void BM_SavesSamePosition(benchmark::State& state) {
  World* w = TheWorld(state);
  if (w == nullptr) return;
  for (auto _ : state) {
    for (int r = 0; r < kCheapRounds; ++r) {
      for (CSubscription* sub : w->subscriptions) w->Queue(sub, TaskKind::kSavePosition);
    }
    if (!w->host.DrainDispatcher()) state.SkipWithError("dispatcher did not drain");
  }
  Finish(state, kCheapRounds * kAccounts);
}

void BM_Mixed(benchmark::State& state) {
  World* w = TheWorld(state);
  if (w == nullptr) return;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<MessageRef> round = w->MakeRound();
    state.ResumeTiming();
    for (size_t i = 0; i < round.size(); ++i) {
      w->host.Receive(round[i].get());
      w->Queue(w->subscriptions[i], TaskKind::kResubscribe);
    }
    if (!w->host.DrainDispatcher()) state.SkipWithError("dispatcher did not drain");
  }
  Finish(state, 2 * kAccounts);
}

// A query whose start is new every time, so the repeat window never holds it.
void ArmQuery(CSubscription* sub, uint32_t sequence) {
  MutexLock l(&sub->mu);
  std::snprintf(sub->position_str, sizeof sub->position_str, "20261222%010u", 1u);
  std::snprintf(sub->query_position, sizeof sub->query_position, "20261222%010u", sequence);
}

void BM_QueryBehindSaves(benchmark::State& state) {
  World* w = TheWorld(state);
  if (w == nullptr) return;
  static CSubscription* asking = nullptr;
  if (asking == nullptr && w->host.Subscribe("DQ", 23, 1)) asking = w->entry->FindAccount("DQ");
  if (asking == nullptr) {
    state.SkipWithError("query account not set up");
    return;
  }
  static uint32_t start = 1000;
  const size_t saves = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<MessageRef> round = w->MakeRound(saves);
    ArmQuery(asking, ++start);
    for (auto& m : round) w->host.Receive(m.get());
    const uint64_t before = w->host.queries();
    const auto began = std::chrono::steady_clock::now();
    w->Queue(asking, TaskKind::kQuery);
    while (w->host.queries() == before) {
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    if (!w->host.DrainDispatcher()) state.SkipWithError("dispatcher did not drain");
  }
}

BENCHMARK(BM_Sends)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavesNewPosition)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavesSamePosition)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed)->UseRealTime()->Unit(benchmark::kMillisecond);
// Each iteration drains its saves outside the timing: a time target would take minutes.
BENCHMARK(BM_QueryBehindSaves)
    ->Arg(50)
    ->Arg(200)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  return velmora::bench::BenchMain(argc, argv, [] { velmora::bench::g_world.reset(); });
}
