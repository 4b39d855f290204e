// The upstream system as the plug-in meets it: it answers the plug-in's
// subscribe, unsubscribe and query requests, and pushes each subscribed
// account's reports as they are made, resuming a stream after the position
// a subscribe names. Each fault is a function of the seed and of what it
// befalls, never of a shared stream, so that two runs of one seed fault the
// same things whatever the threads' timing: a main-phase report's first push
// may be lost, held back or doubled; the first query for a lost report may be
// refused or answered late; a subscribe or unsubscribe answer may be late
// (by the account and the request's number, until EndFaults). Everything it
// sends goes through the host threads.
// Thread-safe: requests arrive on the plug-in's dispatcher thread and
// commands on the main thread; one thread of its own does all the work.
#ifndef VELMORA_SIM_UPSTREAM_H_
#define VELMORA_SIM_UPSTREAM_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "hostsim/sim_host.h"
#include "sim/checker.h"
#include "sim/host_threads.h"
#include "sim/random.h"
#include "sim/report_model.h"
#include "sim/scenario.h"

namespace velmora::sim {

struct UpstreamCounts {
  std::atomic<uint64_t> made{0};         // reports made before the settle phase
  std::atomic<uint64_t> settle_made{0};  // and during it
  std::atomic<uint64_t> pushed{0};       // push attempts, replays included
  std::atomic<uint64_t> lost{0};
  std::atomic<uint64_t> reordered{0};
  std::atomic<uint64_t> duplicated{0};
  std::atomic<uint64_t> subscribes{0};
  std::atomic<uint64_t> unsubscribes{0};
  std::atomic<uint64_t> queries{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<uint64_t> empty{0};
  std::atomic<uint64_t> delayed{0};
  std::atomic<uint64_t> activity{0};
  std::atomic<uint64_t> outage_lost{0};                   // pushes an outage swallowed
  std::atomic<uint64_t> outage_unanswered{0};             // requests an outage swallowed
  std::atomic<uint64_t> outage_unanswered_subscribes{0};  // of those, subscribes
  std::atomic<uint64_t> queries_most_in_one_second{0};
};

class Upstream {
 public:
  Upstream(const Scenario& scenario, ReportBook& book, HostThreads& host, Checker& checker);
  ~Upstream();

  // Makes every account's history, then starts the thread. With `made`, the
  // book already holds reports from the first on, and (*made)[account] is the
  // content stream just past the last of them.
  void Start(const std::vector<Random>* made = nullptr);
  void Stop();

  // A request the plug-in sent and its host left to upstream.
  void OnRequest(int context, const hostsim::MessageData& request);
  // No new fault from now on; what is already on its way still arrives.
  void EndFaults();
  // One more report (a deal) for the account, pushed like the others.
  void AddSettleReport(int account);

  uint64_t MainTarget() const { return main_target_; }
  bool MainDone() const { return main_done_.load(); }
  // Nothing to answer, nothing held back, every subscribed stream pushed.
  bool Idle() const { return idle_.load(); }
  const UpstreamCounts& counts() const { return counts_; }

 private:
  struct HeldBack {
    std::unique_ptr<Delivery> delivery;
    int later_pushes;  // released after this many more pushes of its account
    SteadyTime deadline;
  };
  struct Stream {
    bool subscribed = false;
    bool ready = false;  // the subscribe answer has been handed over
    uint64_t token = 0;  // tells one subscribe from the next
    uint32_t next_push = 1;
    Random content{0};
    bool ever_subscribed = false;  // live reports wait for it, so none is skipped unseen
    uint32_t pushed_up_to = 0;     // a push beyond it is a report's first
    uint64_t answers = 0;          // subscribe and unsubscribe answers sent
    std::set<uint32_t> lost;       // lost reports a query fault may befall, not yet asked for
    std::vector<HeldBack> held_back;
  };
  struct Command {
    enum Kind { kRequest, kAnswerHandedOver, kSettleReport } kind;
    int context = 0;
    int account = 0;
    uint64_t token = 0;
    hostsim::MessageData request;
    SteadyTime at;  // when a request reached upstream
  };

  void Run();
  void Handle(Command& c);
  void HandleRequest(int context, const hostsim::MessageData& m, SteadyTime at);
  bool InOutage(SteadyTime t) const;
  // What the streams would have pushed while upstream is out: lost.
  void LoseDuringOutage();
  void CountQuery(SteadyTime at);
  void CheckOwnTags(const hostsim::MessageData& m);
  void Subscribe(int context, const hostsim::MessageData& m);
  void Unsubscribe(int context, const hostsim::MessageData& m);
  void Query(int context, const hostsim::MessageData& m, SteadyTime at);
  void MakeReports(SteadyTime now);
  void PushReady();
  void PushOne(int account, uint32_t sequence);
  void ReleaseHeldBack(int account, bool after_push, SteadyTime now);
  void SendAnswer(std::unique_ptr<Delivery> d, bool late, Random& draw);
  // Keys the host faults `d` may meet to what it is and how many of its like
  // were sent before.
  void SetFaultKey(Delivery& d);
  // The draws for one thing a fault may befall: `salt` names the kind.
  Random DrawFor(uint64_t salt, int account, uint64_t n) const;
  void Post(Command c);
  int AccountOf(const hostsim::ResultSet& body, int context, const char* what);
  void Check(bool ok, int account, const std::string& failure);

  const Scenario& scenario_;
  const Faults faults_;
  ReportBook& book_;
  HostThreads& host_;
  Checker& checker_;
  std::map<std::string, int> by_account_;
  std::unordered_map<std::string, int> by_password_;
  uint64_t main_target_ = 0;
  UpstreamCounts counts_;

  // Only the upstream thread touches these.
  std::vector<Stream> streams_;
  std::map<std::tuple<int, int, int, uint32_t>, uint64_t>
      sent_;                     // by kind, context, account, sequence
  std::vector<int> unfinished_;  // accounts still making main-phase reports
  Random pick_;
  uint64_t made_live_ = 0;
  SteadyTime started_;
  SteadyTime last_activity_;
  std::vector<uint64_t> queries_per_second_;  // by whole seconds since started_

  std::atomic<bool> faults_on_{true};
  std::atomic<bool> main_done_{false};
  std::atomic<bool> idle_{false};

  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Command> inbox_;  // guarded by mu_
  bool stop_ = false;           // guarded by mu_
  std::thread thread_;
};

}  // namespace velmora::sim

#endif  // VELMORA_SIM_UPSTREAM_H_
