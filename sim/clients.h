// The downstream clients: one per account, each subscribing with its issue
// type, noreport flag and start position, and some leaving and coming back
// from a position during the run. Requests go to the plug-in's Send on the
// calling thread. Not thread-safe: one driver thread calls Step.
#ifndef VELMORA_SIM_CLIENTS_H_
#define VELMORA_SIM_CLIENTS_H_

#include <chrono>
#include <string>
#include <vector>

#include "hostsim/sim_host.h"
#include "sim/checker.h"
#include "sim/host_threads.h"
#include "sim/report_model.h"
#include "sim/scenario.h"

namespace velmora::sim {

class Clients {
 public:
  Clients(const Scenario& scenario, const hostsim::PluginExports& plugin,
          std::vector<hostsim::SimContext*> contexts, const ReportBook& book,
          const HostThreads& host, Checker& checker);

  void SubscribeAll();
  // Moves each client's plan along; `reports_done`: upstream has made every
  // report of the main phase, so a client still waiting to leave goes now.
  void Step(bool reports_done);
  // Every client is in its last session and that session's subscribe was answered.
  bool PlansDone() const;  // a client once done stays done
  uint64_t Requests() const { return requests_; }

 private:
  enum class State { kFirst, kLeaving, kBack };
  struct Client {
    State state = State::kFirst;
    bool repeated = false;
    uint32_t left_at_head = 0;
    std::chrono::steady_clock::time_point left_at;
  };

  void StepOne(const AccountPlan& a, Client& c, bool reports_done,
               std::chrono::steady_clock::time_point now);
  void Subscribe(const AccountPlan& a, const std::string& position, uint32_t asked, bool from_zero);
  void Unsubscribe(const AccountPlan& a);
  hostsim::MessageRef SubscribeRequest(const AccountPlan& a, const std::string& position) const;
  bool Send(const AccountPlan& a, const hostsim::MessageRef& request);

  const Scenario& scenario_;
  const hostsim::PluginExports plugin_;
  std::vector<hostsim::SimContext*> contexts_;
  const ReportBook& book_;
  const HostThreads& host_;
  Checker& checker_;
  std::vector<Client> clients_;
  // Accounts whose plan still has a step to take, and those not yet in
  // their last session with its subscribe answered: a step looks at these
  // only, so 5,000 clients with nothing to do cost nothing.
  std::vector<int> moving_;
  mutable std::vector<int> unsettled_;
  uint64_t requests_ = 0;
};

}  // namespace velmora::sim

#endif  // VELMORA_SIM_CLIENTS_H_
