// The strictness settings and the counters. The settings live twice: whole,
// under g_mu, for CurrentHostStrictness, and as atomics that the host calls
// read without a lock. A rate draw is a mix of the seed, the kind of call and
// the number of the draw, so the draws need no lock either.
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

#include "hostsim/strict_checks.h"
#include "port/mutex.h"

namespace velmora::hostsim {
namespace {

constexpr int kCallKinds = 4;
constexpr size_t kReported = 8;  // descriptions kept for PoisonedCallReport

Mutex g_mu;  // guards the whole settings and the kept descriptions
HostStrictness g_strictness GUARDED_BY(g_mu);
std::vector<std::string> g_descriptions GUARDED_BY(g_mu);

std::atomic<bool> g_keep_tags{false};
std::atomic<bool> g_poison{false};
// A draw fails when its top 53 bits are below this; 0: no draws.
std::atomic<uint64_t> g_threshold{0};
std::atomic<uint64_t> g_seed{1};

std::array<std::atomic<uint64_t>, kCallKinds> g_draws{};
std::array<std::atomic<int>, kCallKinds> g_fail_next{};
std::array<std::atomic<uint64_t>, kCallKinds> g_injected{};
std::atomic<uint64_t> g_poisoned_calls{0};

// The thread's FaultKeyScope, if any, and its calls of each kind so far.
thread_local bool t_keyed = false;
thread_local uint64_t t_key = 0;
thread_local std::array<uint64_t, kCallKinds> t_calls{};

int Index(HostCall call) { return static_cast<int>(call); }

// splitmix64's finaliser: every input bit reaches every output bit.
uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

uint64_t ThresholdOf(double rate) {
  if (!(rate > 0)) return 0;  // also NaN
  if (rate >= 1) return uint64_t{1} << 53;
  const uint64_t t = static_cast<uint64_t>(std::ldexp(rate, 53));
  return t == 0 ? 1 : t;  // a rate below 2^-53 still fails now and then
}

void RestartDraws() {
  for (auto& d : g_draws) d.store(0);
}

// Takes one of the pending failures of `kind`, if any.
bool TakeFailNext(int kind) {
  std::atomic<int>& pending = g_fail_next[static_cast<size_t>(kind)];
  int n = pending.load();
  while (n > 0 && !pending.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}

bool Draw(int kind) {
  const uint64_t threshold = g_threshold.load(std::memory_order_relaxed);
  if (threshold == 0) return false;
  uint64_t stream = Mix(g_seed.load(std::memory_order_relaxed) ^ Mix(uint64_t(kind) + 1));
  uint64_t n;
  if (t_keyed) {
    stream = Mix(stream ^ Mix(t_key));
    n = t_calls[static_cast<size_t>(kind)]++;
  } else {
    n = g_draws[static_cast<size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
  }
  return (Mix(stream + n) >> 11) < threshold;
}

}  // namespace

void SetHostStrictness(const HostStrictness& s) {
  MutexLock l(&g_mu);
  g_strictness = s;
  g_keep_tags.store(s.keep_tags_on_prepare);
  g_poison.store(s.poison_after_unload);
  g_seed.store(s.seed);
  RestartDraws();
  g_threshold.store(ThresholdOf(s.fault_rate));
}

HostStrictness CurrentHostStrictness() {
  MutexLock l(&g_mu);
  return g_strictness;
}

ScopedHostStrictness::ScopedHostStrictness(const HostStrictness& s)
    : previous_(CurrentHostStrictness()) {
  SetHostStrictness(s);
}

ScopedHostStrictness::~ScopedHostStrictness() { SetHostStrictness(previous_); }

FaultKeyScope::FaultKeyScope(uint64_t key) : previous_key_(t_key), previous_keyed_(t_keyed) {
  for (int k = 0; k < kCallKinds; ++k) previous_counts_[k] = t_calls[static_cast<size_t>(k)];
  t_keyed = true;
  t_key = key;
  t_calls.fill(0);
}

FaultKeyScope::~FaultKeyScope() {
  t_keyed = previous_keyed_;
  t_key = previous_key_;
  for (int k = 0; k < kCallKinds; ++k) t_calls[static_cast<size_t>(k)] = previous_counts_[k];
}

void FailNextHostCalls(HostCall call, int count) {
  g_fail_next[static_cast<size_t>(Index(call))].store(count < 0 ? 0 : count);
}

uint64_t HostFaultCounts::Total() const {
  return create_message + create_packer + get_buffer + load_buffer;
}

HostFaultCounts InjectedFaults() {
  HostFaultCounts c;
  c.create_message = g_injected[Index(HostCall::kCreateMessage)].load();
  c.create_packer = g_injected[Index(HostCall::kCreatePacker)].load();
  c.get_buffer = g_injected[Index(HostCall::kGetBuffer)].load();
  c.load_buffer = g_injected[Index(HostCall::kLoadBuffer)].load();
  return c;
}

uint64_t PoisonedCalls() { return g_poisoned_calls.load(); }

std::string PoisonedCallReport() {
  const uint64_t calls = PoisonedCalls();
  MutexLock l(&g_mu);
  std::string report;
  for (const std::string& d : g_descriptions) report += d + "\n";
  if (calls > g_descriptions.size()) {
    report += "... and " + std::to_string(calls - g_descriptions.size()) + " more\n";
  }
  return report;
}

void ResetHostCounters() {
  MutexLock l(&g_mu);
  g_poisoned_calls.store(0);
  g_descriptions.clear();
  for (auto& n : g_injected) n.store(0);
  for (auto& n : g_fail_next) n.store(0);
  RestartDraws();
}

bool KeepTagsOnPrepare() { return g_keep_tags.load(std::memory_order_relaxed); }

bool PoisonAfterUnload() { return g_poison.load(std::memory_order_relaxed); }

bool InjectFault(HostCall call) {
  const int kind = Index(call);
  if (!TakeFailNext(kind) && !Draw(kind)) return false;
  g_injected[static_cast<size_t>(kind)].fetch_add(1);
  return true;
}

void CountPoisonedCall(const std::string& description) {
  if (g_poisoned_calls.fetch_add(1) >= kReported) return;
  MutexLock l(&g_mu);
  if (g_descriptions.size() < kReported) g_descriptions.push_back(description);
}

}  // namespace velmora::hostsim
