// Many host threads at once, with the dispatcher, heartbeat and timed query
// threads running: subscribe, unsubscribe and malformed requests; pushed
// reports out of order, repeated and lost; upstream answers given inline,
// late, twice or never; unknown messages; contexts loaded and unloaded. The
// subscribers of contexts that stay loaded must get each report exactly once
// and in order, whether it came pushed or as a query answer, and nothing the
// plug-in took from the host may be left at the end. Bounded in time and in
// iterations; run under ThreadSanitizer and AddressSanitizer in CI.
//
// Upstream here holds an endless stream per strict subscriber: report k has
// position Position(k), entrust_no k and report_id "R<k>", and a query from
// position k is answered with report k. So a query never comes back empty
// (which would block the subscription's queries) and the expected deliveries
// are known exactly: every k after the subscribed position, less the entrust
// reports of status '0' and '1' for a subscriber without noreport.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "report/report_layouts.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

using hostsim::Item;
using hostsim::Recorded;
using hostsim::ResultSet;
using hostsim::SimMessage;

constexpr int kStableContexts = 3;  // never unloaded: their subscribers are checked strictly
constexpr int kChurnContexts = 4;   // loaded and unloaded all the time
constexpr int kStrictPerContext = 3;
constexpr uint32_t kSubscribedAt = 1000;  // strict subscribers start after Position(1000)
// The load phase ends at whichever comes first.
constexpr auto kLoadTime = std::chrono::seconds(8);
constexpr int kMaxOpsPerThread = 30000;
// Upstream pushes new reports at most this far ahead of what a strict
// subscriber has been given, so the reorder buffers stay small.
constexpr uint32_t kMaxAhead = 48;
// Each strict subscriber must in the end have every report up to at least this.
constexpr uint32_t kMinLast = kSubscribedAt + 200;
constexpr auto kSettleTime = std::chrono::seconds(20);

// ---- The report stream ---------------------------------------------------------

char KindOf(uint32_t k) { return k % 3 == 0 ? 'B' : '0'; }
char StatusOf(uint32_t k) {
  if (KindOf(k) == 'B') return '8';
  return k % 6 == 2 ? '0' : (k % 6 == 5 ? '1' : '8');
}
// Entrust reports of status '0' or '1' reach only noreport subscribers.
bool NoreportOnly(uint32_t k) { return KindOf(k) != 'B' && StatusOf(k) != '8'; }
std::string ReportId(uint32_t k) { return "R" + std::to_string(k); }

std::string PushText(const std::string& account, uint32_t k) {
  const std::string no = std::to_string(k);
  if (KindOf(k) == 'B') return DealText(account, Position(k), {{0, no}, {11, ReportId(k)}});
  return EntrustText(account, Position(k), StatusOf(k), {{0, no}, {8, ReportId(k)}});
}

// The first row of a query answer carrying report k.
std::vector<Col> QueryRow(const std::string& account, uint32_t k) {
  return {Col("error_no", 0),
          Col("fund_account", account),
          Col("position_str", Position(k)),
          Col::Char("LY", KindOf(k)),
          Col::Char("entrust_status", StatusOf(k)),
          Col("entrust_no", static_cast<int>(k)),
          Col("report_id", ReportId(k)),
          Col("futu_code", "IF2612")};
}

uint32_t SequenceOf(const std::string& position) {
  if (position.size() < 12) return 0;
  return static_cast<uint32_t>(std::strtoul(position.c_str() + 8, nullptr, 10));
}

// ---- Strict subscribers and the check of what they are given --------------------

struct Subscriber {
  std::string account;
  int context = 0;  // index of its stable context
  int issue_type = 0;
  bool noreport = false;
  std::atomic<uint32_t> head{kSubscribedAt};  // newest report upstream has pushed

  // The next report this subscriber must get after `k`.
  uint32_t NextAfter(uint32_t k) const {
    do {
      ++k;
    } while (!noreport && NoreportOnly(k));
    return k;
  }

  std::mutex mu;  // guards the two below
  uint32_t last = kSubscribedAt;
  uint32_t delivered = 0;

  uint32_t Last() {
    std::lock_guard<std::mutex> l(mu);
    return last;
  }
};

// A report as a client received it.
struct Delivery {
  bool record = false;  // record set in tag 54; else report text in tag 8
  int issue_type = 0;
  char kind = 0;
  std::string account;
  uint32_t k = 0;
  std::string report_id;
  std::string position;  // texts only; records carry none
};

std::string TextAt(const std::string& bytes, int offset, int width) {
  const std::string slot = bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(width));
  return slot.substr(0, slot.find('\0'));
}

int32_t Int32At(const std::string& bytes, int offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(offset + i)]);
  }
  return static_cast<int32_t>(v);
}

std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == '\x01') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string CellBytes(const ResultSet& set, const char* column) {
  const Item* cell = set.Cell(column);
  if (cell == nullptr) return "";
  return cell->kind == Item::kInt ? std::to_string(cell->number) : cell->bytes;
}

// Reads a posted 620003 message as a report; false when it is none.
bool ReadDelivery(const MessageData& m, Delivery* d) {
  if (const auto raw = m.Raw(54)) {
    const auto set = hostsim::DecodeResultSet(raw->data(), raw->size());
    if (set && set->ColumnIndex("futu_hb_raw") >= 0) {
      d->record = true;
      d->issue_type = m.Int(53);
      d->kind = CellBytes(*set, "business_type")[0];
      const std::string image = CellBytes(*set, "futu_hb_raw");
      const RecordLayout* layout = FindRecordLayout(d->issue_type, d->kind);
      if (layout == nullptr || image.size() != static_cast<size_t>(layout->size)) {
        return false;
      }
      for (const RecordField& f : *layout) {
        const std::string column = f.column;
        if (column == "entrust_no") d->k = static_cast<uint32_t>(Int32At(image, f.offset));
        if (column == "fund_account") d->account = std::to_string(Int32At(image, f.offset));
        if (column == "report_id") d->report_id = TextAt(image, f.offset, f.width);
      }
      return true;
    }
  }
  const auto raw = m.Raw(8);
  if (!raw) return false;
  const auto set = hostsim::DecodeResultSet(raw->data(), raw->size());
  if (!set || set->ColumnIndex("QH") < 0) return false;
  d->issue_type = m.Int(53);
  d->kind = CellBytes(*set, "LY")[0];
  const bool deal = d->kind == 'B';
  const std::vector<std::string> f = SplitFields(CellBytes(*set, "QH"));
  if (f.size() < (deal ? 43u : 38u)) {
    return false;
  }
  d->k = static_cast<uint32_t>(std::strtoul(f[0].c_str(), nullptr, 10));
  d->account = f[deal ? 10 : 7];
  d->report_id = f[deal ? 11 : 8];
  d->position = f[deal ? 33 : 31];
  return true;
}

class Checker {
 public:
  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> l(mu_);
    ++count_;
    if (first_.size() < 20) first_.push_back(what);
  }
  long count() {
    std::lock_guard<std::mutex> l(mu_);
    return count_;
  }
  std::string Summary() {
    std::lock_guard<std::mutex> l(mu_);
    std::string s;
    for (const auto& f : first_) s += "  " + f + "\n";
    return s;
  }

 private:
  std::mutex mu_;
  long count_ = 0;
  std::vector<std::string> first_;
};

// ---- Upstream -------------------------------------------------------------------

// An answer waiting for a host thread.
struct LateAnswer {
  SimContext* context;
  MessageRef message;
};

class Upstream {
 public:
  explicit Upstream(const std::vector<std::unique_ptr<Subscriber>>* strict) : strict_(strict) {}

  Subscriber* Strict(const std::string& account) const {
    for (const auto& s : *strict_) {
      if (s->account == account) return s.get();
    }
    return nullptr;
  }

  // Called on the dispatcher thread for every request the plug-in sends.
  void OnRequest(SimContext& context, const MessageData& request) {
    thread_local std::mt19937 rng(std::random_device{}());
    MessageRef answer = AnswerFor(request, rng);
    if (!answer) return;
    const uint32_t r = rng() % 100;
    if (!late_on_.load() || r < 45) {
      context.plugin().Receive(&context, answer.get(), 0);
      inline_answers_.fetch_add(1);
      return;
    }
    if (r < 97) {
      std::lock_guard<std::mutex> l(mu_);
      if (late_.size() > 4000) {
        lost_answers_.fetch_add(1);  // a backlog: upstream drops it
        return;
      }
      // Sent twice: two messages, since the plug-in rewrites the one it routes.
      if (r >= 92) late_.push_back({&context, SimMessage::New(answer->Snapshot())});
      late_.push_back({&context, answer});
      return;
    }
    lost_answers_.fetch_add(1);
  }

  // A late answer for a host thread to hand to Receive, or false.
  bool TakeLate(LateAnswer* out) {
    std::lock_guard<std::mutex> l(mu_);
    if (late_.empty()) return false;
    *out = std::move(late_.front());
    late_.pop_front();
    return true;
  }
  void StopLateAnswers() { late_on_.store(false); }

  long strict_queries() const { return strict_queries_.load(); }
  long queries() const { return queries_.load(); }
  long subscribes() const { return subscribes_.load(); }
  long unsubscribes() const { return unsubscribes_.load(); }
  long inline_answers() const { return inline_answers_.load(); }
  long lost_answers() const { return lost_answers_.load(); }

 private:
  MessageRef AnswerFor(const MessageData& request, std::mt19937& rng) {
    const int function_id = request.Int(5);
    if (function_id == kSubscribeFn) {
      subscribes_.fetch_add(1);
      MessageRef answer = SimMessage::New(request);
      answer->ChangeToReply();
      std::string position = CellText(request, 54, "position_str");
      if (position.size() < 12) position = Position(kSubscribedAt + rng() % 100);
      SetBody(answer, {Col("position", position)}, 8);
      return answer;
    }
    if (function_id == kUnsubscribeFn) {
      unsubscribes_.fetch_add(1);
      MessageRef answer = SimMessage::New(request);
      answer->ChangeToReply();
      return answer;
    }
    if (function_id != kQueryFn) return MessageRef();
    queries_.fetch_add(1);
    const std::string account = CellText(request, 8, "fund_account");
    const uint32_t k = SequenceOf(CellText(request, 8, "position_str"));
    MessageRef answer = AnswerTo(request, kQueryFn, 33101);
    if (Strict(account) != nullptr) {
      strict_queries_.fetch_add(1);
      SetBody(answer, QueryRow(account, k), 8);
      return answer;
    }
    // Anyone else gets whatever upstream feels like.
    switch (rng() % 8) {
      case 0:
        answer->GetField(19)->SetInt(-1, 0);
        answer->GetField(20)->SetStr("query failed", 0);
        break;
      case 1:
        SetBody(answer, {Col("error_no", 7), Col("error_info", "no such account")}, 8);
        break;
      case 2: {
        const std::string none = hostsim::PackNoRows({{"error_no", 'I'}, {"fund_account", 'S'}});
        answer->GetField(8)->SetRaw(none.data(), static_cast<int>(none.size()));
        break;
      }
      case 3: {
        std::vector<Col> row = QueryRow(account, k);
        row.erase(row.begin() + 2);  // no position_str: posted at once
        SetBody(answer, row, 54);
        break;
      }
      case 4:
        SetBody(answer, {Col("error_no", 0), Col("LY", "B")}, 8);  // no fund_account
        break;
      default:
        SetBody(answer, QueryRow(account, k + rng() % 3), 8);
        break;
    }
    return answer;
  }

  const std::vector<std::unique_ptr<Subscriber>>* strict_;
  std::atomic<bool> late_on_{true};
  std::mutex mu_;
  std::deque<LateAnswer> late_;
  std::atomic<long> strict_queries_{0}, queries_{0}, subscribes_{0}, unsubscribes_{0};
  std::atomic<long> inline_answers_{0}, lost_answers_{0};
};

// ---- What the host threads send -------------------------------------------------

std::string RandomPosition(std::mt19937& rng) {
  switch (rng() % 3) {
    case 0:
      return "0";
    case 1:
      return "";
    default:
      return Position(1 + rng() % 2000);
  }
}

// A subscribe or unsubscribe request, valid or not. Unsubscribes only with
// `may_unsubscribe`: a strict subscription must stay active, because a later
// subscribe would then reset its position.
MessageRef ClientRequest(std::mt19937& rng, const std::string& account, bool may_unsubscribe) {
  static const int kIssueTypes[] = {17, 23, 33101};
  const int issue = kIssueTypes[rng() % 3];
  const char noreport = rng() % 2 ? '1' : '0';
  switch (rng() % 14) {
    case 0:
    case 1:
    case 2:
      return SubscribeRequest(account, issue, RandomPosition(rng), true, noreport);
    case 3:
    case 4:
      if (may_unsubscribe) return UnsubscribeRequest(account, 8, rng() % 2 ? 23 : 18);
      return SubscribeRequest(account, issue, Position(1 + rng() % 2000), true, noreport);
    case 5: {
      MessageRef m = NewMessage(kSubscribeFn, issue);
      SetBody(m, {Col("fund_account", account)});  // no branch_no column
      return m;
    }
    case 6: {
      MessageRef m = NewMessage(kSubscribeFn, issue);
      const std::string none = hostsim::PackNoRows({{"fund_account", 'S'}, {"branch_no", 'I'}});
      m->GetField(54)->SetRaw(none.data(), static_cast<int>(none.size()));
      return m;
    }
    case 7: {
      MessageRef m = NewMessage(kSubscribeFn, issue);
      SetBody(m, {Col("fund_account", ""), Col("branch_no", 8)});
      return m;
    }
    case 8:
      return SubscribeRequest(account, issue, "20261399000000000001");  // no such month
    case 9:
      return SubscribeRequest(account, issue, "0", false);  // no password
    case 10:
      return SubscribeRequest(account, 18);  // not a subscribable issue type
    case 11: {
      MessageRef m = NewMessage(kSubscribeFn, issue);
      m->GetField(54)->SetRaw("\x01\x02garbage", 9);  // no readable set
      return m;
    }
    case 12: {
      MessageRef m = NewMessage(kSubscribeFn, issue);  // one of "our own" requests
      SetBody(m, {Col("fund_account", account), Col("branch_no", 8), Col::Char("plus_send", '0')});
      return m;
    }
    default: {
      MessageRef m = NewMessage(kSubscribeFn, issue);  // the body in tag 8
      SetBody(m,
              {Col("fund_account", account), Col("branch_no", 8), Col("password", "pw"),
               Col("position_str", RandomPosition(rng)), Col::Char("noreport_flag", noreport)},
              8);
      return m;
    }
  }
}

// A pushed report for a subscriber nobody checks: any position, any form.
MessageRef LoosePush(std::mt19937& rng, const std::string& account) {
  const uint32_t k = 1 + rng() % 3000;
  switch (rng() % 10) {
    case 0:
      return PushMessage('B', DealText(account, "123"));  // too short: posted at once
    case 1:
      return PushMessage('0', EntrustText(account, "", rng() % 2 ? '0' : '8'));
    case 2:
      return PushMessage('B', std::string(3000, 'x'));  // cut to the work text
    case 3: {
      MessageRef m = NewMessage(kPushFn, 33101);  // no QH, no LY
      SetBody(m, {Col("other", 1)}, 8);
      return m;
    }
    case 4: {
      MessageRef m = NewMessage(kPushFn, 17);  // not the raw issue type: passed on
      SetBody(m, {Col::Char("LY", 'B'), Col("QH", PushText(account, k))}, 8);
      return m;
    }
    case 5: {
      MessageRef m = NewMessage(kPushFn, 33101);  // the body in tag 54
      SetBody(m, {Col::Char("LY", KindOf(k)), Col("QH", PushText(account, k))}, 54);
      return m;
    }
    case 6: {
      MessageRef m = NewMessage(kPushFn, 33101);
      m->GetField(8)->SetRaw("VRS1\xff\xff", 6);  // truncated set
      return m;
    }
    default:
      return PushMessage(KindOf(k), PushText(account, k));
  }
}

// A message the plug-in has no business with, or one that only touches activity.
MessageRef OtherMessage(std::mt19937& rng) {
  switch (rng() % 5) {
    case 0:
      return NewMessage(kActivityFn, 0);
    case 1:
      return NewMessage(777001, 23);
    case 2: {
      MessageRef m = NewMessage(kSubscribeFn, 17);  // answer-like, wrong issue type
      m->GetField(12)->SetInt(-5, 0);
      return m;
    }
    case 3: {
      // Serials of real tasks are negative: this one belongs to no task.
      MessageRef m = NewMessage(kQueryFn, 33101);
      m->GetField(12)->SetInt(static_cast<int>(1 + rng() % 100000), 0);
      return m;
    }
    default: {
      MessageRef m = NewMessage(kUnsubscribeFn, 33101);
      m->GetField(12)->SetInt(static_cast<int>(1 + rng() % 100000), 0);
      return m;
    }
  }
}

class StressTest : public PluginTest {
 protected:
  // What a stable context's client is given.
  void OnPosted(int context, const MessageData& m) {
    if (m.Int(5) != kPushFn) {
      other_posts_.fetch_add(1);
      return;
    }
    Delivery d;
    const bool report = ReadDelivery(m, &d);
    Subscriber* s = report ? upstream_.Strict(d.account) : nullptr;
    // Not a strict subscriber's, or not readable as a report: a strict
    // report that went astray shows as a hole in its subscriber's order.
    if (s == nullptr) return;
    const std::string who = "account " + s->account + " report " + std::to_string(d.k) + ": ";
    if (s->context != context) checker_.Fail(who + "posted on another context");
    if (d.record != (s->issue_type != 33101)) {
      checker_.Fail(who + "not converted for its issue type");
    }
    if (d.issue_type != s->issue_type) {
      checker_.Fail(who + "tag 53 is " + std::to_string(d.issue_type));
    }
    if (d.kind != KindOf(d.k) || d.report_id != ReportId(d.k)) {
      checker_.Fail(who + "content of another report (" + d.report_id + ")");
    }
    if (!d.record && d.position != Position(d.k)) checker_.Fail(who + "position " + d.position);
    std::lock_guard<std::mutex> l(s->mu);
    const uint32_t expected = s->NextAfter(s->last);
    if (d.k != expected) {
      checker_.Fail(who + "given after " + std::to_string(s->last) + ", expected " +
                    std::to_string(expected));
    }
    if (d.k > s->last) s->last = d.k;
    ++s->delivered;
  }

  Checker checker_;
  std::vector<std::unique_ptr<Subscriber>> strict_;
  Upstream upstream_{&strict_};
  std::atomic<long> other_posts_{0};
};

TEST_F(StressTest, StrictSubscribersGetEveryReportOnceAndInOrderWhileAllElseChurns) {
  WriteIni("timedquery=1\nlog=1\nquery=10\nheart=60\n");
  const hostsim::LiveCounts before = hostsim::LiveObjects();

  std::vector<SimContext*> stable, churn;
  for (int i = 0; i < kStableContexts; ++i) stable.push_back(&AddContext(true));
  for (int i = 0; i < kChurnContexts; ++i) churn.push_back(&AddContext(false));
  for (int i = 0; i < kStableContexts; ++i) {
    stable[i]->SetRecordPosts(false);
    stable[i]->SetPostHandler([this, i](const Recorded& r) { OnPosted(i, r.message); });
  }
  for (SimContext* c : churn) c->SetRecordPosts(false);
  for (SimContext* c : stable) {
    c->sender().SetRecord(false);
    c->sender().SetHandler(
        [this](SimContext& ctx, const MessageData& request) { upstream_.OnRequest(ctx, request); });
  }
  for (SimContext* c : churn) {
    c->sender().SetRecord(false);
    c->sender().SetHandler(
        [this](SimContext& ctx, const MessageData& request) { upstream_.OnRequest(ctx, request); });
  }

  static const int kIssueTypes[kStrictPerContext] = {17, 23, 33101};
  for (int c = 0; c < kStableContexts; ++c) {
    for (int j = 0; j < kStrictPerContext; ++j) {
      auto s = std::make_unique<Subscriber>();
      s->account = std::to_string(3000 + 10 * c + j);
      s->context = c;
      s->issue_type = kIssueTypes[j];
      s->noreport = (c + j) % 2 == 1;
      ASSERT_TRUE(
          DoSend(*stable[c], SubscribeRequest(s->account, s->issue_type, Position(kSubscribedAt),
                                              true, s->noreport ? '1' : '0')));
      strict_.push_back(std::move(s));
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + kLoadTime;
  auto running = [&](int op) {
    return op < kMaxOpsPerThread && std::chrono::steady_clock::now() < deadline;
  };
  std::atomic<long> loads{0}, unloads{0}, sends{0}, pushes{0}, late{0};
  // Accounts nobody checks: a few on each stable context, and on the churning ones.
  auto loose_account = [](std::mt19937& rng, bool churning) {
    return std::to_string((churning ? 5000 : 4000) + rng() % 6);
  };

  // Ten host threads: three send clients' requests, four hand upstream's
  // pushes to Receive, one its late answers and stray messages, and two load
  // and unload contexts.
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {  // clients' requests
    threads.emplace_back([&, t] {
      std::mt19937 rng(10 + t);
      for (int op = 0; running(op); ++op) {
        const uint32_t r = rng() % 10;
        if (r < 4) {
          SimContext* c = churn[rng() % churn.size()];
          ::Send(c, ClientRequest(rng, loose_account(rng, true), true).get(), 0);
        } else if (r < 7) {
          SimContext* c = stable[rng() % stable.size()];
          ::Send(c, ClientRequest(rng, loose_account(rng, false), true).get(), 0);
        } else {
          const Subscriber& s = *strict_[rng() % strict_.size()];
          ::Send(stable[s.context], ClientRequest(rng, s.account, false).get(), 0);
        }
        sends.fetch_add(1);
      }
    });
  }
  for (int t = 0; t < 3; ++t) {  // upstream's pushes to the stable contexts
    threads.emplace_back([&, t] {
      std::mt19937 rng(20 + t);
      for (int op = 0; running(op); ++op) {
        if (t == 0 && op % 64 == 0) clock_.AdvanceSeconds(1);  // time for both timers
        if (rng() % 5 == 0) {
          ::Receive(stable[rng() % stable.size()], LoosePush(rng, loose_account(rng, false)).get(),
                    0);
          continue;
        }
        Subscriber& s = *strict_[rng() % strict_.size()];
        const uint32_t last = s.Last();
        const uint32_t head = s.head.load();
        uint32_t k;
        const uint32_t r = rng() % 20;
        if (r < 10 && head < last + kMaxAhead) {
          k = s.head.fetch_add(1) + 1;  // a new report...
          if (r == 0) continue;         // ...that upstream loses: only a query brings it
        } else if (r < 14) {
          k = head - rng() % 8;  // a recent one again
        } else if (r < 18) {
          k = head + 1 + rng() % 4;  // one ahead of its turn
        } else {
          k = kSubscribedAt + 1 + rng() % (head - kSubscribedAt + 1);  // an old one
        }
        if (k <= kSubscribedAt) continue;
        ::Receive(stable[s.context], PushMessage(KindOf(k), PushText(s.account, k)).get(), 0);
        pushes.fetch_add(1);
      }
    });
  }
  threads.emplace_back([&] {  // upstream's pushes to the churning contexts
    std::mt19937 rng(30);
    for (int op = 0; running(op); ++op) {
      ::Receive(churn[rng() % churn.size()], LoosePush(rng, loose_account(rng, true)).get(), 0);
    }
  });
  threads.emplace_back([&] {  // late answers and messages nobody asked for
    std::mt19937 rng(40);
    for (int op = 0; running(op); ++op) {
      LateAnswer answer;
      if (upstream_.TakeLate(&answer)) {
        ::Receive(answer.context, answer.message.get(), 0);
        late.fetch_add(1);
      } else {
        SimContext* c = rng() % 2 ? stable[rng() % stable.size()] : churn[rng() % churn.size()];
        ::Receive(c, OtherMessage(rng).get(), 0);
      }
    }
  });
  for (int t = 0; t < 2; ++t) {  // the host loads and unloads contexts
    threads.emplace_back([&, t] {
      std::mt19937 rng(50 + t);
      for (int op = 0; running(op); ++op) {
        SimContext* c = churn[rng() % churn.size()];
        const uint32_t r = rng() % 16;
        if (r < 7) {
          ::Load(c, 0);
          loads.fetch_add(1);
        } else if (r < 14) {
          ::UnLoad(c);
          unloads.fetch_add(1);
        } else {
          ::Load(stable[rng() % stable.size()], 0);  // already loaded: no change
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  // Settle: the late answers go in, then upstream pushes every report up to
  // the target in order, which closes every hole that a lost push or a lost
  // answer left.
  upstream_.StopLateAnswers();
  for (LateAnswer answer; upstream_.TakeLate(&answer);) {
    ::Receive(answer.context, answer.message.get(), 0);
    late.fetch_add(1);
  }
  std::vector<uint32_t> target(strict_.size());
  for (size_t i = 0; i < strict_.size(); ++i) {
    Subscriber& s = *strict_[i];
    // Pushes ahead of their turn went at most 4 past the head.
    target[i] = std::max(s.head.load() + 4, kMinLast);
    for (uint32_t k = s.Last() + 1; k <= target[i]; ++k) {
      ::Receive(stable[s.context], PushMessage(KindOf(k), PushText(s.account, k)).get(), 0);
    }
  }
  const bool settled = WaitUntil(
      [&] {
        for (size_t i = 0; i < strict_.size(); ++i) {
          if (strict_[i]->NextAfter(strict_[i]->Last()) <= target[i]) return false;
        }
        return true;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(kSettleTime));

  std::printf(
      "stress: %ld sends, %ld strict pushes, %ld loads, %ld unloads; upstream saw %ld "
      "subscribes, %ld unsubscribes, %ld queries (%ld for strict subscribers); answers: %ld "
      "inline, %ld late, %ld lost; %ld other posts\n",
      sends.load(), pushes.load(), loads.load(), unloads.load(), upstream_.subscribes(),
      upstream_.unsubscribes(), upstream_.queries(), upstream_.strict_queries(),
      upstream_.inline_answers(), late.load(), upstream_.lost_answers(), other_posts_.load());

  EXPECT_EQ(checker_.count(), 0) << checker_.Summary();
  EXPECT_TRUE(settled);
  for (size_t i = 0; i < strict_.size(); ++i) {
    Subscriber& s = *strict_[i];
    // Every report held back has been given: none waits beyond the target.
    // Read before taking s.mu, which a post takes under the plug-in's locks.
    EXPECT_EQ(StateOf(*stable[s.context], s.account).held, 0u) << "account " << s.account;
    std::lock_guard<std::mutex> l(s.mu);
    uint32_t expected = 0;
    for (uint32_t k = s.NextAfter(kSubscribedAt); k <= s.last; k = s.NextAfter(k)) ++expected;
    EXPECT_GT(s.NextAfter(s.last), target[i]) << "account " << s.account;
    EXPECT_EQ(s.delivered, expected) << "account " << s.account;
  }
  // The holes were there and were asked for.
  EXPECT_GT(upstream_.strict_queries(), 0);

  for (SimContext* c : churn) ::UnLoad(c);
  for (SimContext* c : stable) ::UnLoad(c);
  EXPECT_FALSE(manager().registry().started());
  EXPECT_EQ(manager().registry().Count(), 0u);
  for (LateAnswer answer; upstream_.TakeLate(&answer);) {
  }
  for (SimContext* c : stable) c->SetPostHandler(nullptr);
  for (SimContext* c : stable) c->sender().SetHandler(nullptr);
  for (SimContext* c : churn) c->sender().SetHandler(nullptr);
  const hostsim::LiveCounts after = hostsim::LiveObjects();
  EXPECT_EQ(after.messages, before.messages);
  EXPECT_EQ(after.packers, before.packers);
  EXPECT_EQ(after.unpackers, before.unpackers);
  EXPECT_EQ(after.pack_buffers, before.pack_buffers);
}

}  // namespace
}  // namespace velmora::testing
