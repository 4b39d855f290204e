/*
 * Plays the server side of the simulation on one worker thread. Requests, settle orders and
 * hand-over notices enter through a locked inbox; each round of Run drains it, makes new reports
 * into the book, pushes them to subscribed streams and releases held-back pushes, while requests
 * are checked and answered as they are drained. Everything sent is a Delivery queued on the host
 * threads. Stream state belongs to the worker once Start has launched it, so other threads must
 * post a command rather than touch it. Start comes first, and Stop joins the worker before the
 * members go away.
 */
#include "sim/upstream.h"

#include <algorithm>
#include <utility>

#include "sim/event_clock.h"
#include "sim/text_format.h"

namespace velmora::sim {
namespace {

using hostsim::Col;
using hostsim::Item;
using hostsim::MessageData;
using hostsim::ResultSet;

// The function number travels in tag 5 of requests, answers and pushes; HandleRequest and
// CheckOwnTags both choose by it, so a new request kind needs a case in each.
constexpr int kSubscribeFn = 620001;
constexpr int kUnsubscribeFn = 620002;
constexpr int kPushFn = 620003;
constexpr int kQueryFn = 338330;
constexpr int kActivityFn = 620000;
// Set in tag 53 of pushes and of subscribe and unsubscribe answers, and demanded there in both
// requests.
constexpr int kRawIssueType = 33101;
// A refusal in tag 19 carries this number, one in the answer's row this number plus 1 (3002), so
// the two forms can be told apart.
constexpr int kRefusedErrorNo = 3001;

constexpr auto kActivityEvery = std::chrono::milliseconds(500);
// Bounds the wait of a held-back push when its account has no further push to release it, as with
// the last report of a run.
constexpr auto kHeldBackAtMost = std::chrono::milliseconds(150);
constexpr int kPushesPerRound = 32;  // per account, so a long replay does not starve the others

// Replaces whatever the tag held with a single raw item.
void SetRaw(MessageData* m, int tag, const std::string& bytes) {
  m->fields[tag] = {Item::Raw(bytes)};
}

// Gives nullopt when the tag holds no raw bytes. A set that was decoded may still have no rows, so
// the handlers test for both before reading cells.
std::optional<ResultSet> Body(const MessageData& m, int tag) {
  std::optional<std::string> raw = m.Raw(tag);
  if (!raw) return std::nullopt;
  return hostsim::DecodeResultSet(raw->data(), raw->size());
}

// Salts of Random::For: 1 to 5 are taken by the scenario, the content and the
// crash rounds.
constexpr uint64_t kPushFaultSalt = 6;
// Pushes and queries are both keyed by account and sequence; the separate salts keep a report's
// push draws from repeating as its query draws.
constexpr uint64_t kQueryFaultSalt = 7;
constexpr uint64_t kAnswerFaultSalt = 8;
constexpr uint64_t kHostFaultSalt = 9;

// A cell as text ("" when absent) and whether the column is there.
std::string Text(const ResultSet& set, const char* column, bool* present = nullptr) {
  const Item* cell = set.Cell(column);
  if (present != nullptr) *present = cell != nullptr && cell->kind != Item::kNone;
  if (cell == nullptr) return "";
  // An integer cell becomes its decimal text, so a check passes whether the column was sent as a
  // number or as a string.
  return cell->kind == Item::kInt ? IntText(cell->number) : cell->bytes;
}

// Gathers every failed expectation into one text joined by "; ", so a request yields one check
// naming all its problems. An empty text means that the request passed.
void Expect(std::string* problems, bool ok, const std::string& what) {
  if (ok) return;
  if (!problems->empty()) *problems += "; ";
  *problems += what;
}

}  // namespace

// Streams are addressed by account index but appended in list order, so scenario.accounts must be
// ordered with each index equal to its place. Each account gets a content generator of its own,
// which keeps its reports' content apart from the order in which accounts are picked.
Upstream::Upstream(const Scenario& scenario, ReportBook& book, HostThreads& host, Checker& checker)
    : scenario_(scenario),
      faults_(scenario.options.faults),
      book_(book),
      host_(host),
      checker_(checker),
      pick_(Random::For(scenario.options.seed, 2, 0)) {
  for (const AccountPlan& a : scenario.accounts) {
    by_account_[a.account] = a.index;
    by_password_[a.password] = a.index;
    Stream s;
    s.content = Random::For(scenario.options.seed, 3, a.index);
    streams_.push_back(std::move(s));
    unfinished_.push_back(a.index);
    // With two accounts of history 10 and 100 reports each, the target is 220.
    main_target_ += a.history + static_cast<uint64_t>(scenario.options.reports);
  }
}

// The worker uses the members until it is joined, so this has to happen before they are destroyed.
Upstream::~Upstream() { Stop(); }

// Fills the book before the thread exists, continuing after what it already holds: with a head of
// 40 and a history of 100, reports 41 to 100 are made. In that case the content stream must be the
// one left after report 40, hence `made`.
void Upstream::Start(const std::vector<Random>* made) {
  for (const AccountPlan& a : scenario_.accounts) {
    Stream& s = streams_[static_cast<size_t>(a.index)];
    if (made != nullptr) s.content = (*made)[static_cast<size_t>(a.index)];
    for (uint32_t q = book_.Head(a.index) + 1; q <= a.history; ++q) {
      book_.Add(MakeReport(a, q, s.content, false));
    }
    // Counts the whole history, including reports the book held before the call.
    counts_.made += a.history;
  }
  // The zero point of the rate, the outage window and the per-second query counts. It is taken
  // after the history is made, so that this work uses up none of them, and before the thread
  // starts, so that Run reads it without a lock.
  started_ = last_activity_ = std::chrono::steady_clock::now();
  thread_ = std::thread([this] { Run(); });
}

// Ends the worker at its next look at stop_; commands still in the inbox are dropped. The joinable
// test lets the destructor call this again after an explicit Stop, or without a Start.
void Upstream::Stop() {
  {
    // The flag is set under the mutex the worker waits with, so the change cannot slip in between
    // its test and its wait.
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// The one way in for other threads. It takes mu_, so it must not be called with mu_ held.
void Upstream::Post(Command c) {
  {
    std::lock_guard<std::mutex> l(mu_);
    inbox_.push_back(std::move(c));
  }
  wake_.notify_all();
}

// Copies the message, so the caller need not keep it, and stamps the arrival. The outage test and
// the query rate go by this time, not by when the worker gets to the request.
void Upstream::OnRequest(int context, const MessageData& request) {
  Command c;
  c.kind = Command::kRequest;
  c.context = context;
  c.request = request;
  c.at = std::chrono::steady_clock::now();
  Post(std::move(c));
}

// Only the late subscribe and unsubscribe answers look at this flag. Push faults end by sequence
// number, and query faults end when no lost report is left to be asked for.
void Upstream::EndFaults() { faults_on_.store(false); }

// The report is made on the worker, since the account's content stream is used there without a
// lock.
void Upstream::AddSettleReport(int account) {
  Command c;
  c.kind = Command::kSettleReport;
  c.account = account;
  Post(std::move(c));
}

// Gives the nth delivery of the same kind, context, account and sequence the nth draw of a
// generator seeded by those four: the third such delivery skips two draws and takes the next. All
// four must be filled in before the call. The cost grows with the number of repeats.
void Upstream::SetFaultKey(Delivery& d) {
  const uint64_t n = sent_[{static_cast<int>(d.kind), d.context, d.account, d.sequence}]++;
  Random key =
      Random::For(scenario_.options.seed, kHostFaultSalt,
                  (static_cast<uint64_t>(d.kind) << 56) ^ (static_cast<uint64_t>(d.context) << 48) ^
                      (static_cast<uint64_t>(d.account + 1) << 32) ^ d.sequence);
  for (uint64_t i = 0; i < n; ++i) key.Next();
  d.fault_key = key.Next() | 1;  // never 0, which means no key
}

// Builds a new generator at each call, so the same arguments give the same draws whenever they are
// made. The account sits above bit 40: account 2 with n 7 is keyed by (2 << 40) ^ 7, and keys stay
// distinct while n is below 2^40.
Random Upstream::DrawFor(uint64_t salt, int account, uint64_t n) const {
  return Random::For(scenario_.options.seed, salt, (static_cast<uint64_t>(account) << 40) ^ n);
}

// Files the result under "requests"; an account of -1 stands for no particular account.
void Upstream::Check(bool ok, int account, const std::string& failure) {
  checker_.Check("requests", ok, account, 0, failure);
}

// The order within a round matters: commands first, so a new subscribe or hand-over takes effect
// at once, then new reports, then their pushes, and the idle state last, when all of that is
// known. The mutex is held just to take the inbox and to wait, so posting threads are not held up
// by the work.
void Upstream::Run() {
  for (;;) {
    std::vector<Command> commands;
    {
      std::unique_lock<std::mutex> l(mu_);
      if (stop_) return;
      // Takes the whole batch in one step and keeps its order of arrival.
      commands.swap(inbox_);
    }
    for (Command& c : commands) Handle(c);
    const SteadyTime now = std::chrono::steady_clock::now();
    // Decided once for the round, so reports made in it are either all offered for pushing or all
    // lost. Requests are judged separately, by their own arrival time.
    const bool out = InOutage(now);
    MakeReports(now);
    if (out) {
      LoseDuringOutage();
    } else {
      PushReady();
    }
    bool held = false;
    for (size_t a = 0; a < streams_.size(); ++a) {
      // During an outage held-back pushes stay where they are, even past their deadline, and keep
      // the state from being idle; the first round after it lets the overdue ones go.
      if (!out) ReleaseHeldBack(static_cast<int>(a), false, now);
      held = held || !streams_[a].held_back.empty();
    }
    // The time is set to now rather than moved on by one interval, so the end of an outage brings
    // one message per context and no burst to catch up.
    if (!out && scenario_.options.heart == 0 && now - last_activity_ >= kActivityEvery) {
      last_activity_ = now;
      for (int c = 0; c < scenario_.options.contexts; ++c) {
        auto d = std::make_unique<Delivery>();
        d->kind = DeliveryKind::kActivity;
        d->context = c;
        d->message.fields[5] = {Item::Int(kActivityFn)};
        ++counts_.activity;
        SetFaultKey(*d);
        host_.Enqueue(std::move(d));
      }
    }
    // PushReady may stop at its per-round limit or at a full host queue; what it left over shows
    // up here. A stream whose subscribe answer is not yet handed over does not count.
    bool behind = false;
    for (size_t a = 0; a < streams_.size() && !behind; ++a) {
      const Stream& s = streams_[a];
      behind = s.subscribed && s.ready && s.next_push <= book_.Head(static_cast<int>(a));
    }
    std::unique_lock<std::mutex> l(mu_);
    // Worked out under mu_ together with the inbox, so a command already posted keeps it false.
    // The value then stands until the next round.
    idle_.store(inbox_.empty() && !held && !behind);
    if (stop_) return;
    // The wait is short because rounds are needed without commands too: the rate allowance,
    // deadlines and the host queue all move with time alone.
    if (inbox_.empty()) wake_.wait_for(l, std::chrono::milliseconds(1));
  }
}

void Upstream::Handle(Command& c) {
  switch (c.kind) {
    case Command::kRequest:
      // A request that arrived during the outage gets neither checks nor an answer, even when it
      // is handled after the end.
      if (InOutage(c.at)) {
        ++counts_.outage_unanswered;
        if (c.request.Int(5) == kSubscribeFn) ++counts_.outage_unanswered_subscribes;
        return;
      }
      HandleRequest(c.context, c.request, c.at);
      return;
    case Command::kAnswerHandedOver: {
      Stream& s = streams_[static_cast<size_t>(c.account)];
      // The token drops stale notices: if a second subscribe raises it to 2 before the first
      // answer is handed over, the notice with token 1 changes nothing, and pushes wait for the
      // second answer.
      if (s.subscribed && s.token == c.token) s.ready = true;
      return;
    }
    case Command::kSettleReport: {
      const AccountPlan& a = scenario_.accounts[static_cast<size_t>(c.account)];
      Stream& s = streams_[static_cast<size_t>(c.account)];
      // Takes the number after the book's head. Once the main phase is done, that lies beyond the
      // range PushOne may fault.
      book_.Add(MakeReport(a, book_.Head(a.index) + 1, s.content, scenario_.settle_deals));
      ++counts_.settle_made;
      return;
    }
  }
}

bool Upstream::InOutage(SteadyTime t) const {
  const Options& o = scenario_.options;
  if (o.outage_seconds <= 0) return false;
  const double since = std::chrono::duration<double>(t - started_).count();
  // The end is exclusive: an outage at 10 lasting 5 seconds covers 10.0 but not 15.0.
  return since >= o.outage_at && since < o.outage_at + o.outage_seconds;
}

void Upstream::LoseDuringOutage() {
  for (size_t a = 0; a < streams_.size(); ++a) {
    Stream& s = streams_[a];
    const int account = static_cast<int>(a);
    const uint32_t head = book_.Head(account);
    // Moves the stream on as if it had pushed. Since pushed_up_to advances as well, a later replay
    // is no first push and meets no push fault; nor do these reports enter s.lost, so queries for
    // them are not faulted either.
    for (; s.subscribed && s.ready && s.next_push <= head; ++s.next_push) {
      checker_.NotePush(account, s.next_push);
      s.pushed_up_to = std::max(s.pushed_up_to, s.next_push);
      ++counts_.outage_lost;
    }
  }
}

// A query 3.7 seconds after the start counts in slot 3; seconds without queries are filled with 0.
// The separate load and store of the maximum are enough because the worker is its sole writer.
void Upstream::CountQuery(SteadyTime at) {
  const auto second = std::chrono::duration_cast<std::chrono::seconds>(at - started_).count();
  const size_t i = static_cast<size_t>(std::max<int64_t>(second, 0));
  if (queries_per_second_.size() <= i) queries_per_second_.resize(i + 1, 0);
  const uint64_t n = ++queries_per_second_[i];
  if (n > counts_.queries_most_in_one_second.load()) counts_.queries_most_in_one_second.store(n);
}

void Upstream::MakeReports(SteadyTime now) {
  if (unfinished_.empty()) return;
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  // A total since the start, not a share per round: at 1000 per second, 2.5 seconds allow 2500
  // live reports, so a round that falls short is made up for later.
  const uint64_t allowed = static_cast<uint64_t>(elapsed * scenario_.options.rate);
  // Making pauses while the host threads have this much queued: 256 deliveries with four threads.
  const size_t backlog = 64 * static_cast<size_t>(scenario_.options.threads);
  // Only accounts whose first subscribe has come: a report made before it
  // would be skipped, and whether it was would depend on timing.
  std::vector<int> ready;
  for (int account : unfinished_) {
    if (streams_[static_cast<size_t>(account)].ever_subscribed) ready.push_back(account);
  }
  while (made_live_ < allowed && !ready.empty() && host_.Pending() < backlog) {
    // The account is picked at random, but the report's content comes from that account's own
    // stream, so the interleaving of accounts does not alter it.
    const size_t pick = pick_.Below(ready.size());
    const int account = ready[pick];
    const AccountPlan& a = scenario_.accounts[static_cast<size_t>(account)];
    const uint32_t next = book_.Head(account) + 1;
    book_.Add(MakeReport(a, next, streams_[static_cast<size_t>(account)].content, false));
    ++made_live_;
    ++counts_.made;
    // With a history of 10 and 100 reports, number 110 is the account's last. It leaves both
    // lists: `ready` for the rest of this loop, unfinished_ for later rounds.
    if (next >= a.history + static_cast<uint32_t>(scenario_.options.reports)) {
      ready.erase(ready.begin() + static_cast<std::ptrdiff_t>(pick));
      unfinished_.erase(std::find(unfinished_.begin(), unfinished_.end(), account));
    }
  }
  if (unfinished_.empty()) main_done_.store(true);
}

// Sends from each ready stream up to the head. A full host queue ends the whole pass, not just
// this account's turn; next_push remembers where each stream stopped.
void Upstream::PushReady() {
  const size_t backlog = 64 * static_cast<size_t>(scenario_.options.threads);
  for (size_t a = 0; a < streams_.size(); ++a) {
    Stream& s = streams_[a];
    const uint32_t head = book_.Head(static_cast<int>(a));
    for (int n = 0; n < kPushesPerRound && s.subscribed && s.ready && s.next_push <= head; ++n) {
      if (host_.Pending() >= backlog) return;
      PushOne(static_cast<int>(a), s.next_push++);
    }
  }
}

// Counts and notes the push whatever becomes of it, then decides its fate: lost, sent twice, held
// back or sent plainly. The caller has already moved next_push on.
void Upstream::PushOne(int account, uint32_t sequence) {
  const AccountPlan& a = scenario_.accounts[static_cast<size_t>(account)];
  Stream& s = streams_[static_cast<size_t>(account)];
  std::shared_ptr<const Report> report = book_.Get(account, sequence);
  auto d = std::make_unique<Delivery>();
  d->kind = DeliveryKind::kPush;
  d->context = a.context;
  d->account = account;
  d->sequence = sequence;
  d->message.fields[5] = {Item::Int(kPushFn)};
  d->message.fields[53] = {Item::Int(kRawIssueType)};
  SetRaw(&d->message, a.push_body_tag, PushBody(*report));
  ++counts_.pushed;
  // Noted before anything is queued, so the checker knows of the push before a host thread can
  // hand it over.
  checker_.NotePush(account, sequence);

  // Only a main-phase report's first push: replays and the settle phase's
  // reports, whose number depends on timing, are never faulted.
  const bool first = sequence > s.pushed_up_to;
  if (first) s.pushed_up_to = sequence;
  const bool faulted =
      first && sequence <= a.history + static_cast<uint32_t>(scenario_.options.reports);
  // The draws are taken in a fixed order before any is acted on, with Chance to the left of &&, so
  // a fault that does not apply cannot shift the draws after it.
  Random draw = DrawFor(kPushFaultSalt, account, sequence);
  const bool lose = draw.Chance(faults_.loss) && faulted;
  const bool hold = draw.Chance(faults_.reorder) && faulted;
  const bool twice = draw.Chance(faults_.dup) && faulted;
  const int later = static_cast<int>(draw.Between(1, 4));
  const SteadyTime now = std::chrono::steady_clock::now();
  // Done before this push can itself be held, so that it does not count as its own later push. A
  // lost push still counts for those held earlier.
  ReleaseHeldBack(account, true, now);
  if (lose) {
    ++counts_.lost;
    // An account that subscribes again may have a lost report replayed
    // before anyone queries it, depending on timing: only the others' lost
    // reports are sure to be queried, so only theirs may meet query faults.
    if (!a.cycles && a.repeat_at == 0) s.lost.insert(sequence);
    return;
  }
  SetFaultKey(*d);
  if (twice) {
    ++counts_.duplicated;
    // With both faults drawn, the copy goes out now and the original later. The copy gets a key of
    // its own, so the host may treat the two differently.
    auto copy = std::make_unique<Delivery>();
    *copy = *d;
    SetFaultKey(*copy);
    host_.Enqueue(std::move(copy));
  }
  if (hold) {
    ++counts_.reordered;
    s.held_back.push_back({std::move(d), later, now + kHeldBackAtMost});
  } else {
    host_.Enqueue(std::move(d));
  }
}

// PushOne calls this with after_push set, which counts one push against each held delivery; Run
// calls it for the deadlines alone. If report 5 is held for two pushes, 6 goes out, then 5 is
// queued just ahead of 7.
void Upstream::ReleaseHeldBack(int account, bool after_push, SteadyTime now) {
  std::vector<HeldBack>& held = streams_[static_cast<size_t>(account)].held_back;
  for (auto it = held.begin(); it != held.end();) {
    if (after_push) --it->later_pushes;
    if (it->later_pushes <= 0 || now >= it->deadline) {
      host_.Enqueue(std::move(it->delivery));
      it = held.erase(it);
    } else {
      ++it;
    }
  }
}

// The last step for every answer. Kind, context, account and sequence must be set by now, as the
// fault key is built from them. A late answer is queued for 100 to 1500 ms from now.
void Upstream::SendAnswer(std::unique_ptr<Delivery> d, bool late, Random& draw) {
  d->message.is_reply = true;
  SetFaultKey(*d);
  const auto delay = std::chrono::milliseconds(draw.Between(100, 1500));
  if (late) {
    ++counts_.delayed;
    host_.EnqueueAt(std::move(d), std::chrono::steady_clock::now() + delay);
  } else {
    host_.Enqueue(std::move(d));
  }
}

// Returns the account's index, or -1 after a failed check when the account is unknown. A request
// through the wrong context also fails a check but still gets its index, so it is served.
int Upstream::AccountOf(const ResultSet& body, int context, const char* what) {
  const std::string account = Text(body, "fund_account");
  const auto it = by_account_.find(account);
  if (it == by_account_.end()) {
    Check(false, -1, std::string("a ") + what + " for unknown fund_account \"" + account + "\"");
    return -1;
  }
  const AccountPlan& a = scenario_.accounts[static_cast<size_t>(it->second)];
  Check(a.context == context, a.index,
        std::string("a ") + what + " came through context " + IntText(context) +
            ", the account's client is on context " + IntText(a.context));
  return it->second;
}

// What a request of the plug-in's may carry: tags it does not set for this
// request (left on a reused message by a host whose Prepare keeps tags), and
// above all another account's password, must not reach upstream.
void Upstream::CheckOwnTags(const MessageData& m) {
  const int function_id = m.Int(5);
  std::vector<int> allowed;
  switch (function_id) {
    case kSubscribeFn:
      allowed = {5, 10, 11, 12, 53, 54};
      break;
    case kUnsubscribeFn:
      allowed = {5, 11, 12, 53, 54};
      break;
    case kQueryFn:
      allowed = {5, 12, 8};
      break;
    default:
      // HandleRequest fails the check for an unknown function, so it is not reported twice.
      return;
  }
  std::string extra;
  for (const auto& [tag, items] : m.fields) {
    // A tag left without items counts as absent.
    if (m.ItemCount(tag) == 0 || std::find(allowed.begin(), allowed.end(), tag) != allowed.end()) {
      continue;
    }
    extra += (extra.empty() ? "" : ", ") + IntText(tag);
  }
  Check(extra.empty(), -1,
        "a request with function " + IntText(function_id) + " carries tag " + extra +
            ", which it does not set");
  // The search runs over the serialized message, so a password is found in whichever tag it sits.
  const std::string bytes = m.Serialize();
  std::optional<ResultSet> body = Body(m, function_id == kQueryFn ? 8 : 54);
  const std::string own = body ? Text(*body, "fund_account") : "";
  // Every password is "Zq", the account and "!x": each place one may start
  // is looked up, so a request costs the same with 5,000 accounts as with 5.
  const size_t length = scenario_.accounts.empty() ? 0 : scenario_.accounts[0].password.size();
  // A set, so a password that occurs several times in one request is reported once.
  std::set<int> carried;
  for (size_t at = bytes.find("Zq"); at != std::string::npos; at = bytes.find("Zq", at + 1)) {
    const auto it = by_password_.find(bytes.substr(at, length));
    if (it != by_password_.end()) carried.insert(it->second);
  }
  for (int index : carried) {
    const AccountPlan& a = scenario_.accounts[static_cast<size_t>(index)];
    // The request's own password is allowed here. With an unreadable body `own` is empty, and a
    // password found then fails the check.
    if (a.account == own) continue;
    Check(false, a.index, "a request for account \"" + own + "\" carries this account's password");
  }
}

// The tag check does not stop the request: one with stray tags is still served.
void Upstream::HandleRequest(int context, const MessageData& m, SteadyTime at) {
  CheckOwnTags(m);
  const int function_id = m.Int(5);
  switch (function_id) {
    case kSubscribeFn:
      Subscribe(context, m);
      return;
    case kUnsubscribeFn:
      Unsubscribe(context, m);
      return;
    case kQueryFn:
      Query(context, m, at);
      return;
    default:
      Check(false, -1, "a request with function " + IntText(function_id));
  }
}

// Without a readable body or a known account there is no answer. Other problems are only reported,
// and the stream is subscribed all the same.
void Upstream::Subscribe(int context, const MessageData& m) {
  std::optional<ResultSet> body = Body(m, 54);
  if (!body || body->rows.empty()) {
    Check(false, -1, "a subscribe request without a readable body in tag 54");
    return;
  }
  const int account = AccountOf(*body, context, "subscribe request");
  if (account < 0) return;
  const AccountPlan& a = scenario_.accounts[static_cast<size_t>(account)];
  Stream& s = streams_[static_cast<size_t>(account)];
  const uint32_t head = book_.Head(account);
  bool has_password = false;
  const std::string password = Text(*body, "password", &has_password);
  const std::string position = Text(*body, "position_str");
  // The digits after the eight-byte date: 0000000042 gives 42. An empty text or "0" gives 0, which
  // below means that no position was named.
  const uint32_t from = PositionSequence(position);

  std::string problems;
  Expect(&problems, m.Int(53) == kRawIssueType, "issue type " + IntText(m.Int(53)));
  Expect(&problems, m.Has(12), "no serial in tag 12");
  Expect(&problems, Text(*body, "branch_no") == IntText(a.branch_no),
         "branch_no " + Text(*body, "branch_no"));
  Expect(&problems, Text(*body, "noreport_flag") == "1",
         "noreport_flag \"" + Text(*body, "noreport_flag") + "\"");
  Expect(&problems, Text(*body, "plus_send") == "0", "no plus_send \"0\"");
  // Eight bytes of date and ten digits make the 18. The date must be the account's, and the
  // sequence must not lie beyond what has been made.
  Expect(&problems,
         position.empty() || position == "0" ||
             (position.size() == 18 && position.compare(0, 8, a.date) == 0 && from <= head),
         "position_str \"" + position + "\"");
  if (has_password) {
    // The client's own subscribe, made again by the plug-in.
    Expect(&problems, password == a.password, "a password other than the client's");
    Expect(&problems, m.Int(11) == a.tag11, "tag 11 " + IntText(m.Int(11)));
  }
  Expect(&problems, m.Str(10, 0).value_or("") == a.tag10_item0, "tag 10 item 0");
  Expect(&problems, m.Str(10, 2).value_or("") == a.tag10_item2, "tag 10 item 2");
  Expect(&problems, !m.Has(10, 1) && !m.Has(10, 3) && !m.Has(10, 4), "tag 10 items 1, 3 or 4");
  Expect(&problems, m.Int(10, 5) == a.tag10_item5, "tag 10 item 5");
  Check(problems.empty(), account, "subscribe request: " + problems);

  if (scenario_.options.open_backlog > 0 && !s.ever_subscribed) {
    s.next_push = head + 1;  // at the open only what is new is pushed: the backlog is a gap
  } else if (from > 0) {
    // With a head of 100 and a position of 42, reports 43 to 100 are pushed again.
    s.next_push = from + 1;  // a real upstream resumes the stream after the position
  } else if (!s.subscribed) {
    // Without a position a new subscriber starts at what comes next, 101 for a head of 100. A
    // stream that is already subscribed matches no branch and goes on from where it was.
    s.next_push = head + 1;
  }
  s.subscribed = true;
  s.ever_subscribed = true;
  // Holds back all pushes until this answer has been handed over; the new token makes notices of
  // earlier answers void.
  s.ready = false;
  const uint64_t token = ++s.token;
  ++counts_.subscribes;

  auto d = std::make_unique<Delivery>();
  d->kind = DeliveryKind::kSubscribeAnswer;
  d->context = context;
  d->account = account;
  d->message.fields[5] = {Item::Int(kSubscribeFn)};
  d->message.fields[53] = {Item::Int(kRawIssueType)};
  d->message.fields[12] = {Item::Int(m.Int(12))};
  // The position told is that of the last report made, which may be ahead of what has been pushed.
  SetRaw(&d->message, 8,
         hostsim::PackOneRow({Col("error_no", 0), Col("position", PositionText(a.date, head))}));
  SetRaw(&d->message, 54,
         hostsim::PackOneRow({Col("fund_account", a.account), Col("branch_no", a.branch_no)}));
  // Posts a command instead of setting `ready` itself, because the stream belongs to the worker.
  // The token is captured by value, so it names this subscribe even if another follows.
  d->done = [this, account, token] {
    Command c;
    c.kind = Command::kAnswerHandedOver;
    c.account = account;
    c.token = token;
    Post(std::move(c));
  };
  // Subscribe and unsubscribe answers share one count, so each answer of an account has its own
  // draw.
  Random draw = DrawFor(kAnswerFaultSalt, account, s.answers++);
  const bool late = draw.Chance(faults_.delay) && faults_on_.load();
  SendAnswer(std::move(d), late, draw);
}

// Checks and answers as Subscribe does, except that tag 11 is compared in every case, not just
// when a password is present.
void Upstream::Unsubscribe(int context, const MessageData& m) {
  std::optional<ResultSet> body = Body(m, 54);
  if (!body || body->rows.empty()) {
    Check(false, -1, "an unsubscribe request without a readable body in tag 54");
    return;
  }
  const int account = AccountOf(*body, context, "unsubscribe request");
  if (account < 0) return;
  const AccountPlan& a = scenario_.accounts[static_cast<size_t>(account)];
  Stream& s = streams_[static_cast<size_t>(account)];
  std::string problems;
  Expect(&problems, m.Int(53) == kRawIssueType, "issue type " + IntText(m.Int(53)));
  Expect(&problems, m.Has(12), "no serial in tag 12");
  Expect(&problems, Text(*body, "issue_type") == IntText(kRawIssueType),
         "issue_type column " + Text(*body, "issue_type"));
  Expect(&problems, Text(*body, "branch_no") == IntText(a.branch_no),
         "branch_no " + Text(*body, "branch_no"));
  Expect(&problems, Text(*body, "plus_send") == "0", "no plus_send \"0\"");
  Expect(&problems, m.Int(11) == a.tag11, "tag 11 " + IntText(m.Int(11)));
  Check(problems.empty(), account, "unsubscribe request: " + problems);

  // Stops new pushes at once, before the answer is sent; pushes already held back still go out. A
  // hand-over notice still on its way no longer matches and cannot make the stream ready.
  s.subscribed = false;
  s.ready = false;
  ++s.token;
  ++counts_.unsubscribes;
  auto d = std::make_unique<Delivery>();
  d->kind = DeliveryKind::kUnsubscribeAnswer;
  d->context = context;
  d->account = account;
  d->message.fields[5] = {Item::Int(kUnsubscribeFn)};
  d->message.fields[53] = {Item::Int(kRawIssueType)};
  d->message.fields[12] = {Item::Int(m.Int(12))};
  SetRaw(&d->message, 54, hostsim::PackOneRow({Col("fund_account", a.account)}));
  Random draw = DrawFor(kAnswerFaultSalt, account, s.answers++);
  const bool late = draw.Chance(faults_.delay) && faults_on_.load();
  SendAnswer(std::move(d), late, draw);
}

// Answers from the book with a refusal, the report or an empty set. Neither a failed check nor the
// account's subscription state prevents the answer.
void Upstream::Query(int context, const MessageData& m, SteadyTime at) {
  std::optional<ResultSet> body = Body(m, 8);
  if (!body || body->rows.empty()) {
    Check(false, -1, "a query without a readable body in tag 8");
    return;
  }
  const int account = AccountOf(*body, context, "query");
  if (account < 0) return;
  const AccountPlan& a = scenario_.accounts[static_cast<size_t>(account)];
  Stream& s = streams_[static_cast<size_t>(account)];
  const std::string position = Text(*body, "position_str");
  const uint32_t from = PositionSequence(position);
  const uint32_t head = book_.Head(account);
  std::string problems;
  Expect(&problems, m.Has(12), "no serial in tag 12");
  Expect(&problems, Text(*body, "branch_no") == IntText(a.branch_no),
         "branch_no " + Text(*body, "branch_no"));
  Expect(&problems, Text(*body, "password") == a.password, "a password other than the client's");
  Expect(&problems, Text(*body, "plus_send") == "0", "no plus_send \"0\"");
  // A gap query asks for a report that exists; only a timed query may ask
  // beyond the last one.
  Expect(&problems,
         position.size() == 18 && position.compare(0, 8, a.date) == 0 && from >= 1 &&
             (from <= head || scenario_.options.timed_query),
         "position_str \"" + position + "\" (upstream's last is " + IntText(head) + ")");
  Check(problems.empty(), account, "query: " + problems);
  ++counts_.queries;
  CountQuery(at);
  checker_.NoteQuery(account, from, MicrosOf(at));

  auto d = std::make_unique<Delivery>();
  d->context = context;
  d->account = account;
  d->sequence = from;
  d->message.fields[5] = {Item::Int(kQueryFn)};
  d->message.fields[12] = {Item::Int(m.Int(12))};
  // Only the first query for a lost report: which other reports are asked
  // for, and how often, depends on timing.
  const bool faulted = s.lost.erase(from) != 0;
  // Keyed by account and sequence, so the fate of a lost report's first query does not depend on
  // when it is asked. The draws below keep one order, as in PushOne.
  Random draw = DrawFor(kQueryFaultSalt, account, from);
  const bool refuse = draw.Chance(faults_.query_errors) && faulted;
  // A refusal in the answer's row does not stop a timed query; in tag 19 it
  // stops every query, so with timed queries on, refusals go in tag 19.
  const bool in_tag19 = draw.Chance(0.5) || scenario_.options.timed_query;
  const bool late = draw.Chance(faults_.delay) && faulted;
  std::shared_ptr<const Report> report = book_.Get(account, from);
  if (refuse) {
    ++counts_.refused;
    d->kind = DeliveryKind::kQueryError;
    if (in_tag19) {
      d->message.fields[19] = {Item::Int(kRefusedErrorNo)};
      d->message.fields[20] = {Item::Text("query refused by the counter")};
    } else {
      SetRaw(&d->message, a.query_body_tag,
             hostsim::PackOneRow({Col("error_no", kRefusedErrorNo + 1),
                                  Col("error_info", "no right to query this account")}));
    }
  } else if (report) {
    d->kind = DeliveryKind::kQueryAnswer;
    SetRaw(&d->message, a.query_body_tag, QueryRow(*report));
  } else {
    // Reached when the book has no such report, as when a timed query asks for the one after the
    // head. The answer names its columns but has no row.
    ++counts_.empty;
    d->kind = DeliveryKind::kQueryEmpty;
    SetRaw(&d->message, a.query_body_tag,
           hostsim::PackNoRows({{"error_no", 'I', 255, 4}, {"position_str", 'S', 255, 4}}));
  }
  SendAnswer(std::move(d), late, draw);
}

}  // namespace velmora::sim
