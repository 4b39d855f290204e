// BenchHost: one host context of the simulated host with the plug-in linked
// into the program loaded on it, set up for measuring rather than checking:
// posts and upstream requests are counted, not stored. The host answers the
// plug-in's upstream subscribe requests at once and its queries through an
// answerer the benchmark sets. PushFactory makes pushed reports cheaply, so
// that building them stays small beside what is measured.
//
// Thread-safety: Receive may be called from many threads; each thread counts
// its posts in a slot of its own (hostsim/thread_slots.h), so threads posting
// on one context share no counter. Subscribe, SetQueryAnswerer and
// DrainDispatcher are for one thread.
#ifndef VELMORA_BENCH_BENCH_HOST_H_
#define VELMORA_BENCH_BENCH_HOST_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hostsim/sim_host.h"
#include "hostsim/thread_slots.h"
#include "plugin/push_manager.h"

namespace velmora::bench {

using hostsim::MessageData;
using hostsim::MessageRef;
using hostsim::SimContext;

// Pushed reports (620003, issue type 33101, LY and QH in tag 8) of one kind
// for one account, differing only in their position.
class PushFactory {
 public:
  PushFactory(char kind, const std::string& account);
  // The report at `sequence`. With `issue_type` other than 33101 the plug-in
  // passes it on unchanged: the floor of the push path.
  MessageRef Make(uint32_t sequence, int issue_type = 33101) const;

 private:
  MessageData base_;
  size_t position_at_ = 0;  // offset of the position's sequence digits in tag 8
};

class BenchHost {
 public:
  BenchHost();   // creates the context and loads the plug-in on it
  ~BenchHost();  // unloads it
  BenchHost(const BenchHost&) = delete;
  BenchHost& operator=(const BenchHost&) = delete;

  SimContext& context() { return *context_; }
  bool Receive(IHostMessage* message);

  // Subscribes `account` for `issue_type` with the delivered position at
  // `sequence`, and waits until upstream has answered the subscription.
  bool Subscribe(const std::string& account, int issue_type, uint32_t sequence);
  // The same without the wait: many subscribes, then one DrainDispatcher.
  bool SendSubscribe(const std::string& account, int issue_type, uint32_t sequence);

  // Gives the answer to a query request, or a null ref to leave it unanswered.
  using QueryAnswerer = std::function<MessageRef(const MessageData& request)>;
  void SetQueryAnswerer(QueryAnswerer answerer);

  // Returns once the dispatcher has served every task queued before the call
  // (a marker subscription queued behind the requests has gone upstream, and a
  // save of no entry behind the saves has ended); false on timeout.
  bool DrainDispatcher(std::chrono::seconds timeout = std::chrono::seconds(300));

  // Exact when no thread is posting on this host.
  uint64_t reports_posted() const { return static_cast<uint64_t>(reports_posted_.Sum(0)); }
  uint64_t queries() const { return queries_.load(); }

 private:
  void OnRequest(const MessageData& request);

  std::unique_ptr<SimContext> context_;
  hostsim::ThreadSlotCounters<1> reports_posted_;
  std::atomic<uint64_t> queries_{0};
  std::atomic<int32_t> marker_seen_{0};
  int32_t next_marker_ = 0;
  std::mutex mu_;  // guards answerer_
  QueryAnswerer answerer_;
};

// The plug-in state every BenchHost of the program loads into (the exports
// use it), made on first use and never destroyed: hosts on several threads
// share it, as contexts of one host process share the plug-in.
CPushManager& BenchManager();

// The plug-in's queued tasks (save positions, queries) waiting for the dispatcher.
size_t QueuedTasks();
// Tasks sent upstream or queued and not yet answered or ended.
size_t TasksInFlight();

}  // namespace velmora::bench

#endif  // VELMORA_BENCH_BENCH_HOST_H_
