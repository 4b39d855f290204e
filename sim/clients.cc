/*
 * Builds the subscribe and unsubscribe requests, hands them to the plug-in's Send and walks
 * accounts through an optional repeated subscribe and an optional leave and return. SubscribeAll
 * opens the first sessions; Step must then be called repeatedly, because it polls and takes just
 * the steps whose conditions hold by then. Those conditions come from the report book's head, the
 * checker's view of the answers and the host's pending count. PlansDone turns true once the last
 * sessions are answered.
 */
#include "sim/clients.h"

#include <utility>

#include "sim/text_format.h"

namespace velmora::sim {
namespace {

using hostsim::Col;
using hostsim::MessageRef;

constexpr int kSubscribeFn = 620001;
constexpr int kUnsubscribeFn = 620002;
// A client that left waits at most this long for the answer before it comes back.
constexpr auto kAnswerWait = std::chrono::seconds(5);

MessageRef Request(int function_id, const AccountPlan& a, const std::vector<Col>& body) {
  MessageRef m = hostsim::SimMessage::New();
  m->GetField(5)->SetInt(function_id, 0);
  m->GetField(53)->SetInt(a.issue_type, 0);
  m->GetField(11)->SetInt(a.tag11, 0);
  const std::string bytes = hostsim::PackOneRow(body);
  m->GetField(54)->SetRaw(bytes.data(), static_cast<int>(bytes.size()));
  return m;
}

}  // namespace

Clients::Clients(const Scenario& scenario, const hostsim::PluginExports& plugin,
                 std::vector<hostsim::SimContext*> contexts, const ReportBook& book,
                 const HostThreads& host, Checker& checker)
    : scenario_(scenario),
      plugin_(plugin),
      contexts_(std::move(contexts)),
      book_(book),
      host_(host),
      checker_(checker),
      clients_(scenario.accounts.size()) {
  for (const AccountPlan& a : scenario.accounts) {
    if (a.cycles || a.repeat_at != 0) moving_.push_back(a.index);
    unsettled_.push_back(a.index);
  }
}

bool Clients::Send(const AccountPlan& a, const MessageRef& request) {
  // Counted before the result is known, so requests that Send refuses are in the figure too.
  ++requests_;
  return plugin_.Send(contexts_[static_cast<size_t>(a.context)], request.get(), 0);
}

MessageRef Clients::SubscribeRequest(const AccountPlan& a, const std::string& position) const {
  MessageRef m = Request(
      kSubscribeFn, a,
      {Col("fund_account", a.account), Col("branch_no", a.branch_no), Col("password", a.password),
       Col("position_str", position), Col::Char("noreport_flag", a.noreport ? '1' : '0')});
  m->GetField(10)->SetStr(a.tag10_item0.c_str(), 0);
  if (!a.tag10_item2.empty()) m->GetField(10)->SetStr(a.tag10_item2.c_str(), 2);
  m->GetField(10)->SetInt(a.tag10_item5, 5);
  return m;
}

void Clients::Subscribe(const AccountPlan& a, const std::string& position, uint32_t asked,
                        bool from_zero) {
  MessageRef m = SubscribeRequest(a, position);
  // The request is built beforehand so that the checker's two stamps enclose little more than the
  // Send itself; a wider window would leave more posts that could belong to either session.
  checker_.BeginSubscribe(a.index, asked, from_zero);
  const bool taken = Send(a, m);
  checker_.EndSubscribe(a.index, taken);
}

void Clients::Unsubscribe(const AccountPlan& a) {
  MessageRef m =
      Request(kUnsubscribeFn, a, {Col("fund_account", a.account), Col("branch_no", a.branch_no)});
  checker_.BeginUnsubscribe(a.index);
  const bool taken = Send(a, m);
  checker_.EndUnsubscribe(a.index, taken);
}

void Clients::SubscribeAll() {
  for (const AccountPlan& a : scenario_.accounts) {
    switch (a.start) {
      case StartFrom::kZero:
        Subscribe(a, "0", 0, true);
        break;
      case StartFrom::kEmpty:
        Subscribe(a, "", 0, true);
        break;
      case StartFrom::kResume:
        Subscribe(a, PositionText(a.date, a.resume_from), a.resume_from, false);
        break;
    }
  }
}

void Clients::Step(bool reports_done) {
  const auto now = std::chrono::steady_clock::now();
  size_t kept = 0;
  for (const int index : moving_) {
    const AccountPlan& a = scenario_.accounts[static_cast<size_t>(index)];
    Client& c = clients_[static_cast<size_t>(index)];
    StepOne(a, c, reports_done, now);
    // An account stays listed while its repeat is unsent or its return is outstanding. Survivors
    // are written over the front of the same vector, which works because kept never passes the
    // read position: {4, 7, 9} with 7 finished becomes {4, 9}.
    const bool more = (a.repeat_at != 0 && !c.repeated) || (a.cycles && c.state != State::kBack);
    if (more) moving_[kept++] = index;
  }
  moving_.resize(kept);
}

void Clients::StepOne(const AccountPlan& a, Client& c, bool reports_done,
                      std::chrono::steady_clock::time_point now) {
  const uint32_t head = book_.Head(a.index);
  if (a.repeat_at != 0 && !c.repeated && head >= a.repeat_at &&
      checker_.SubscribeAnswered(a.index)) {
    // The plug-in keeps the subscription it has and asks upstream again
    // from where delivery stands; the session goes on.
    c.repeated = true;
    // Goes out without BeginSubscribe and EndSubscribe, since the checker must not start a new
    // session here. The flag is already set, so a refused request fails one check and is not tried
    // again.
    const bool taken = Send(a, SubscribeRequest(a, "0"));
    checker_.Check("client requests", taken, a.index, 0,
                   "Send did not take a repeated subscribe request");
  }
  if (!a.cycles) return;
  switch (c.state) {
    case State::kFirst:
      if (checker_.SubscribeAnswered(a.index) && (head >= a.unsubscribe_after || reports_done)) {
        Unsubscribe(a);
        c.state = State::kLeaving;
        c.left_at_head = head;
        c.left_at = now;
      }
      break;
    case State::kLeaving: {
      // Back once the leave is answered and nothing of the account is on
      // the wire any more, so the new session starts clean.
      const bool answered = checker_.UnsubscribeAnswered(a.index) && host_.PendingFor(a.index) == 0;
      const bool away_long_enough = head >= c.left_at_head + a.away_reports || reports_done;
      // The timeout overrides both conditions, so an unanswered leave cannot keep the client away
      // for good. reports_done lifts just the wait for more reports, not the wait for the answer.
      if ((answered && away_long_enough) || now - c.left_at > kAnswerWait) {
        const uint32_t last = checker_.LastOfSession(a.index);
        // With last 40 and rewind 5 the client resumes from 35 and is owed 36 to 40 again; with
        // last 3 it resumes from 3, not rewound. So from is 0 only when last is 0, and the client
        // then subscribes from "0".
        const uint32_t from = last > a.rewind ? last - a.rewind : last;
        if (from == 0) {
          Subscribe(a, "0", 0, true);
        } else {
          Subscribe(a, PositionText(a.date, from), from, false);
        }
        c.state = State::kBack;
      }
      break;
    }
    case State::kBack:
      break;
  }
}

bool Clients::PlansDone() const {
  while (!unsettled_.empty()) {
    const AccountPlan& a = scenario_.accounts[static_cast<size_t>(unsettled_.back())];
    // A cycling account must be back before its answer counts, or the answer to its first
    // subscribe would pass for that of its last. The scan stops at the first account not done, and
    // popped ones are not asked about again.
    if (a.cycles && clients_[static_cast<size_t>(a.index)].state != State::kBack) return false;
    if (!checker_.SubscribeAnswered(a.index)) return false;
    unsettled_.pop_back();
  }
  return true;
}

}  // namespace velmora::sim
