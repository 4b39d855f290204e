/*
 * Drives the plug-in through its exports and plays the upstream side for it. A subscribe request
 * goes out through Send and comes back to OnRequest on the dispatcher's thread, which answers it
 * through Receive; a query takes the same way back when an answerer is set. The post observer adds
 * to a count, and the atomics carry progress from the dispatcher's thread to the waiting benchmark
 * thread. Draining relies on order: first a numbered marker subscription, then an empty save.
 */
#include "bench/bench_host.h"

#include <memory>
#include <thread>
#include <utility>

#include "bench/sample_reports.h"
#include "hostsim/linked_plugin.h"

namespace velmora::bench {
namespace {

using hostsim::Col;
using hostsim::SimMessage;

// The marker's number is added to this base: the third drain sends 700000003 and OnRequest stores
// 3. Numbers start at 1, so a marker is strictly above the base.
constexpr int32_t kMarkerBase = 700000000;  // tag 11 values of marker subscriptions
constexpr char kMarkerAccount[] = "bench-marker";

MessageRef NewMessage(int function_id, int issue_type) {
  MessageRef m = SimMessage::New();
  m->GetField(5)->SetInt(function_id, 0);
  m->GetField(53)->SetInt(issue_type, 0);
  return m;
}

void SetBody(const MessageRef& m, int tag, const std::vector<Col>& columns) {
  const std::string bytes = hostsim::PackOneRow(columns);
  m->GetField(tag)->SetRaw(bytes.data(), static_cast<int>(bytes.size()));
}

MessageRef SubscribeRequest(const std::string& account, int issue_type,
                            const std::string& position) {
  MessageRef m = NewMessage(kSubscribeFunction, issue_type);
  SetBody(m, 54,
          {Col("fund_account", account), Col("branch_no", 8), Col("password", "bench-pw"),
           Col("position_str", position), Col::Char("noreport_flag", '1')});
  return m;
}

}  // namespace

PushFactory::PushFactory(char kind, const std::string& account) {
  const std::string placeholder = PositionText(0);
  const std::string body = hostsim::PackOneRow(
      {Col::Char("LY", kind), Col("QH", ReportText(kind, account, placeholder))});
  base_.fields[5] = {hostsim::Item::Int(kPushFunction)};
  base_.fields[53] = {hostsim::Item::Int(kRawIssueType)};
  base_.fields[8] = {hostsim::Item::Raw(body)};
  // Make overwrites only what follows the position's first 8 characters, so those stay as the
  // placeholder has them.
  position_at_ = body.find(placeholder) + 8;
}

MessageRef PushFactory::Make(uint32_t sequence, int issue_type) const {
  MessageRef m = SimMessage::New(base_);
  MessageData& data = m->data();
  const std::string digits = PositionText(sequence).substr(8);
  // Replaces exactly as many bytes as it writes, so the packed row keeps its length and needs no
  // repacking.
  data.fields[8][0].bytes.replace(position_at_, digits.size(), digits);
  if (issue_type != kRawIssueType) data.fields[53][0].number = issue_type;
  return m;
}

CPushManager& BenchManager() {
  static CPushManager* const manager = [] {
    auto* m = new CPushManager;
    static ScopedManagerForTesting* const use = new ScopedManagerForTesting(m);
    static_cast<void>(use);
    return m;
  }();
  return *manager;
}

BenchHost::BenchHost() : context_(std::make_unique<SimContext>(hostsim::LinkedPlugin())) {
  // The manager must be in place before Load, and so must the observer and handler below, or calls
  // made while loading would miss them.
  BenchManager();
  context_->SetRecordPosts(false);
  context_->sender().SetRecord(false);
  context_->SetPostObserver([this](const IHostMessage& /*original*/, const MessageData& content) {
    if (content.Int(5) == kPushFunction) reports_posted_.Add(0, 1);
  });
  context_->sender().SetHandler(
      [this](SimContext& /*context*/, const MessageData& request) { OnRequest(request); });
  ::Load(context_.get(), 0);
}

// Unloads in the destructor's body, while the members that the observer and handler reach through
// this still exist.
BenchHost::~BenchHost() { ::UnLoad(context_.get()); }

bool BenchHost::Receive(IHostMessage* message) { return ::Receive(context_.get(), message, 0); }

// Runs on the dispatcher's thread, inside its SendRequest.
void BenchHost::OnRequest(const MessageData& request) {
  const int function_id = request.Int(5);
  if (function_id == kSubscribeFunction) {
    MessageRef answer = NewMessage(kSubscribeFunction, kRawIssueType);
    answer->GetField(12)->SetInt(request.Int(12), 0);
    // The answer is delivered before the marker is stored, so a drain that sees the marker knows
    // the answer has been received.
    Receive(answer.get());
    const int32_t tag11 = request.Int(11);
    if (tag11 > kMarkerBase) marker_seen_.store(tag11 - kMarkerBase);
    return;
  }
  if (function_id != kQueryFunction) return;
  // Counted before the answerer is looked up, so an unanswered query counts too.
  queries_.fetch_add(1);
  QueryAnswerer answerer;
  {
    // The answerer is copied under the lock and called outside it, so SetQueryAnswerer never waits
    // for a running answer.
    std::lock_guard<std::mutex> l(mu_);
    answerer = answerer_;
  }
  if (!answerer) return;
  MessageRef answer = answerer(request);
  if (answer) Receive(answer.get());
}

bool BenchHost::Subscribe(const std::string& account, int issue_type, uint32_t sequence) {
  return SendSubscribe(account, issue_type, sequence) && DrainDispatcher();
}

bool BenchHost::SendSubscribe(const std::string& account, int issue_type, uint32_t sequence) {
  MessageRef request = SubscribeRequest(account, issue_type, PositionText(sequence));
  return ::Send(context_.get(), request.get(), 0) != 0;
}

void BenchHost::SetQueryAnswerer(QueryAnswerer answerer) {
  std::lock_guard<std::mutex> l(mu_);
  answerer_ = std::move(answerer);
}

bool BenchHost::DrainDispatcher(std::chrono::seconds timeout) {
  const int32_t marker = ++next_marker_;
  MessageRef request = SubscribeRequest(kMarkerAccount, 23, "0");
  request->GetField(11)->SetInt(kMarkerBase + marker, 0);
  if (!::Send(context_.get(), request.get(), 0)) return false;
  // One deadline covers both waits: time spent on the marker is taken from the saves.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A late marker from a drain that timed out cannot end this wait: with 4 awaited, a stored 3 is
  // still too low.
  while (marker_seen_.load() < marker) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // Saves have a lane of their own: a save of no entry, queued behind them,
  // ends once every save before it is written.
  TaskChannel& tasks = BenchManager().tasks();
  std::shared_ptr<PushTask> save = tasks.Submit(TaskKind::kSavePosition, nullptr, nullptr);
  // Holding the shared pointer keeps the task's address from being reused while it is looked up by
  // address.
  while (tasks.in_flight().Holds(save.get())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

// Both sizes come from the shared manager, so they cover every BenchHost in the program.
size_t QueuedTasks() { return BenchManager().tasks().queue().Size(); }
size_t TasksInFlight() { return BenchManager().tasks().in_flight().Size(); }

}  // namespace velmora::bench
