/*
 * Judges a simulated run from outside the plug-in: it follows what each account's client asked
 * for, what was handed to Receive and what was posted back, and counts every check as passed or
 * failed. BeforeReceive and AfterReceive bracket one delivery, and posts made in between reach
 * OnPost, which finds their cause through the thread's current delivery. Reports are decoded, then
 * judged for content, order and timing against the account's track. Tracks and figures are shared
 * by all threads under mu_, and helpers such as Record and Advance rely on their caller holding
 * it. Completeness, files and logs are judged by separate checks over the whole run.
 */
#include "sim/checker.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "sim/event_clock.h"
#include "sim/record_check.h"
#include "sim/text_format.h"

namespace velmora::sim {
namespace {

constexpr int kSubscribeFn = 620001;
constexpr int kUnsubscribeFn = 620002;
constexpr int kPushFn = 620003;
constexpr int kActivityFn = 620000;
// Caps the stored failure lines, so a run that fails everywhere does not pile up text;
// violation_count keeps counting past it, and an observer still gets every line.
constexpr size_t kViolationsKept = 200;

// One slot per thread, because several Receive calls can run at once and each post has to be
// matched with the delivery its own thread is handling. A post from a thread with nothing set
// counts as made outside any Receive.
thread_local Delivery* t_current = nullptr;

// The second tag is tried only when the first is absent, not when the first is present but cannot
// be decoded. A second tag of 0 means there is no alternative.
std::optional<hostsim::ResultSet> BodySet(const hostsim::MessageData& m, int first, int second) {
  std::optional<std::string> raw = m.Raw(first);
  if (!raw && second != 0) raw = m.Raw(second);
  if (!raw) return std::nullopt;
  return hostsim::DecodeResultSet(raw->data(), raw->size());
}

// A missing column and an empty one both read as "", so a caller that must tell them apart has to
// ask Cell itself, as Decode does for futu_hb_raw.
std::string CellText(const hostsim::ResultSet& set, const char* column) {
  const hostsim::Item* cell = set.Cell(column);
  if (cell == nullptr) return "";
  return cell->kind == hostsim::Item::kInt ? IntText(cell->number) : cell->bytes;
}

const char* KindName(DeliveryKind kind) {
  switch (kind) {
    case DeliveryKind::kPush:
      return "push";
    case DeliveryKind::kSubscribeAnswer:
      return "subscribe answer";
    case DeliveryKind::kUnsubscribeAnswer:
      return "unsubscribe answer";
    case DeliveryKind::kQueryAnswer:
      return "query answer";
    case DeliveryKind::kQueryError:
      return "refused query";
    case DeliveryKind::kQueryEmpty:
      return "empty query answer";
    case DeliveryKind::kActivity:
      return "activity message";
  }
  return "message";
}

}  // namespace

// A report posted to a client, read back.
struct Checker::Decoded {
  // Stays -1 until the report is matched to an account. OnReport stops after the content failure
  // when it is still -1; a report with a problem but a known account goes on to the order checks.
  int account = -1;
  uint32_t sequence = 0;
  int issue_type = 0;
  std::string problem;  // the report is wrong (or unreadable) when not empty
};

// Tracks and account figures are both subscripted by the plan's index, so the indexes must run
// from 0 to one less than the number of accounts. Accounts are also looked up by number, because a
// record report carries its account as an integer where a text report carries the text.
Checker::Checker(const Scenario& scenario, const ReportBook& book)
    : scenario_(scenario), book_(book), tracks_(scenario.accounts.size()) {
  figures_.accounts.resize(scenario.accounts.size());
  for (const AccountPlan& a : scenario.accounts) {
    by_text_[a.account] = a.index;
    figures_.accounts[static_cast<size_t>(a.index)].issue_type = a.issue_type;
    by_number_[LenientInt(a.account)] = a.index;
  }
}

void Checker::SetCurrent(Delivery* d) { t_current = d; }
Delivery* Checker::Current() { return t_current; }

std::string Checker::Name(int account) const {
  return account >= 0 && static_cast<size_t>(account) < scenario_.accounts.size()
             ? scenario_.accounts[static_cast<size_t>(account)].account
             : "?";
}

// The caller must hold mu_. Account -1 and sequence 0 mean "none" and are left out of the line, so
// a full one reads "[order] account X seq 7: ...". The observer runs with mu_ held, so it must not
// call back into a method that locks it: the mutex is not recursive and the thread would block
// itself.
void Checker::Record(const char* what, bool ok, int account, uint32_t sequence,
                     const std::string& failure) {
  CheckCount& c = figures_.checks[what];
  if (ok) {
    ++c.passed;
    return;
  }
  ++c.failed;
  ++figures_.violation_count;
  if (figures_.violations.size() < kViolationsKept || observer_.violation) {
    std::string line = std::string("[") + what + "]";
    if (account >= 0) line += " account " + Name(account);
    if (sequence != 0) line += " seq " + IntText(sequence);
    line += ": " + failure;
    // The observer has to see the line before the next step moves it into the list.
    if (observer_.violation) observer_.violation(line);
    if (figures_.violations.size() < kViolationsKept)
      figures_.violations.push_back(std::move(line));
  }
}

// The locking form of Record, for callers outside this class's own locked methods; calling it with
// mu_ already held would deadlock.
void Checker::Check(const char* what, bool ok, int account, uint32_t sequence,
                    const std::string& failure) {
  std::lock_guard<std::mutex> l(mu_);
  Record(what, ok, account, sequence, failure);
}

// ---- Client side --------------------------------------------------------------

void Checker::BeginSubscribe(int account, uint32_t asked, bool from_zero) {
  std::lock_guard<std::mutex> l(mu_);
  Track& t = tracks_[static_cast<size_t>(account)];
  if (!t.sessions.empty() && !t.readings.empty()) {
    // Still read two ways: the session before goes on from its furthest reading.
    const std::vector<Reading> readings = LatestReadings(t);
    // Readings come sorted by how far they got, so the last one is the furthest. The session
    // before is closed on it, and the new session's first reading below starts from that value.
    t.sessions.back().last = readings.back().last;
    t.sessions.back().delivered = readings.back().delivered;
  }
  t.readings.clear();
  if (!t.sessions.empty()) {
    // The refresh gives back what the record held for the session before.
    figures_.held_now -= t.arrived.size();
    t.arrived.clear();
  }
  Session s;
  s.t0 = NextStamp();
  s.from_zero = from_zero;
  // A subscribe from "0" learns its start only from the position in the answer, which OnPostedSelf
  // fills in. Any other subscribe starts right after the asked position.
  s.start_known = !from_zero;
  s.start = s.last = asked;
  // While Send runs, a post may still belong to the old session or already to the new one, so both
  // places are kept. With 40 delivered before and 30 asked for, before_last is 40 and last is 30:
  // a post of 41 then continues the old session and one of 31 the new.
  if (!t.sessions.empty() && !from_zero) {
    Reading r;
    r.before_last = t.sessions.back().last;
    r.last = asked;
    t.readings.push_back(r);
  }
  t.sessions.push_back(s);
  t.unsubscribe_answered = false;
  // Latency is measured only for pushes noted since this subscribe; a report that was pushed
  // earlier and is now caught up on would otherwise show the client's absence as delay.
  t.pushed_at.clear();
  if (!from_zero) {
    t.frontier = asked;
    Advance(account);
  }
}

void Checker::EndSubscribe(int account, bool taken) {
  std::lock_guard<std::mutex> l(mu_);
  Track& t = tracks_[static_cast<size_t>(account)];
  // The end stamp must be set before the block is looked at again: BlockedBetween counts a refusal
  // as cleared only when the session's t1 lies before the start of the look, here a newer stamp.
  t.sessions.back().t1 = NextStamp();
  t.blocked_now = BlockedBetween(t, NextStamp(), UINT64_MAX) != Block::kNo;
  Record("client requests", taken, account, 0, "Send did not take the subscribe request");
}

void Checker::BeginUnsubscribe(int account) {
  std::lock_guard<std::mutex> l(mu_);
  // Reset before the request goes out, so that UnsubscribeAnswered cannot report the answer to an
  // earlier request.
  tracks_[static_cast<size_t>(account)].unsubscribe_answered = false;
}

void Checker::EndUnsubscribe(int account, bool taken) {
  std::lock_guard<std::mutex> l(mu_);
  Record("client requests", taken, account, 0, "Send did not take the unsubscribe request");
}

bool Checker::SubscribeAnswered(int account) const {
  std::lock_guard<std::mutex> l(mu_);
  const Track& t = tracks_[static_cast<size_t>(account)];
  return !t.sessions.empty() && t.sessions.back().answered;
}

bool Checker::UnsubscribeAnswered(int account) const {
  std::lock_guard<std::mutex> l(mu_);
  return tracks_[static_cast<size_t>(account)].unsubscribe_answered;
}

uint32_t Checker::LastOfSession(int account) const {
  std::lock_guard<std::mutex> l(mu_);
  const Track& t = tracks_[static_cast<size_t>(account)];
  // Takes the reading that got least far, so the result is never beyond what some reading of the
  // session counts as delivered. An account that never subscribed gives 0.
  return t.sessions.empty() ? 0 : LatestReadings(t).front().last;
}

// The result is never empty and is sorted by last, so callers may take front() as the most
// cautious reading and back() as the furthest. Without open readings it is made from the latest
// session, which must then exist.
std::vector<Checker::Reading> Checker::LatestReadings(const Track& t) const {
  std::vector<Reading> readings = t.readings;
  if (readings.empty()) {
    Reading r;
    r.last = t.sessions.back().last;
    r.delivered = t.sessions.back().delivered;
    readings.push_back(r);
  }
  std::sort(readings.begin(), readings.end(),
            [](const Reading& a, const Reading& b) { return a.last < b.last; });
  return readings;
}

// ---- Visibility -------------------------------------------------------------------

bool Checker::Visible(int account, uint32_t sequence) const {
  // A report the book does not hold is not visible, and one that needs noreport is visible only to
  // an account subscribed with it.
  std::shared_ptr<const Report> r = book_.Get(account, sequence);
  return r != nullptr &&
         (scenario_.accounts[static_cast<size_t>(account)].noreport || !r->needs_noreport);
}

uint32_t Checker::NextVisible(int account, uint32_t after) const {
  // Gives 0 when nothing visible follows, which no real result can be, since the search starts at
  // 1 or later. With head 8 and report 6 hidden from the account, a call with 5 gives 7 and a call
  // with 8 gives 0.
  const uint32_t head = book_.Head(account);
  for (uint32_t q = after + 1; q <= head; ++q) {
    if (Visible(account, q)) return q;
  }
  return 0;
}

bool Checker::CaughtUp(int account) const {
  std::lock_guard<std::mutex> l(mu_);
  const Track& t = tracks_[static_cast<size_t>(account)];
  // Blocked: nothing more is owed in order until the client subscribes anew.
  if (BlockedBetween(t, NextStamp(), UINT64_MAX) != Block::kNo) return true;
  // Before the answer to a subscribe from "0" there is no start to measure from, so the account
  // cannot count as caught up yet.
  if (t.sessions.empty() || !t.sessions.back().start_known) return false;
  // Every reading: settle reports go on until what follows tells them apart.
  return NextVisible(account, LatestReadings(t).front().last) == 0;
}

// Each refusal spans the stamps of the Receive that brought it, open-ended while that call runs.
// Take a refusal at 10 to 12 and a look from 20 to 25. With no later subscribe the answer is kYes;
// with one sent from 15 to 18 it is cleared and gives kNo; with one from 15 to 22 the refresh may
// or may not have come before the look, which gives kMaybe. One refusal that surely blocks
// outweighs all the others.
Checker::Block Checker::BlockedBetween(const Track& t, uint64_t from, uint64_t to) const {
  bool maybe = false;
  for (const auto& [set_from, set_to] : t.refusals) {
    if (set_from > to) continue;  // blocks only after the look
    // Every session after the first began with a subscribe that refreshed
    // the record: the client had unsubscribed before.
    bool cleared = false;
    bool may_clear = false;
    for (size_t i = 1; i < t.sessions.size(); ++i) {
      const Session& s = t.sessions[i];
      if (s.t0 > set_to && s.t1 < from) {
        cleared = true;
      } else if (s.t1 > set_from && s.t0 < to) {
        may_clear = true;
      }
    }
    if (cleared) continue;
    if (set_to < from && !may_clear) return Block::kYes;
    maybe = true;
  }
  return maybe ? Block::kMaybe : Block::kNo;
}

// ---- What the plug-in holds, seen from outside --------------------------------------

void Checker::Advance(int account) {
  // Drops held reports the frontier has reached and steps the frontier over directly following
  // ones this account does not get. With the frontier at 4, 5 hidden and 6 visible, both arrived,
  // the frontier moves to 5 and 6 stays held until it is posted.
  Track& t = tracks_[static_cast<size_t>(account)];
  const size_t before = t.arrived.size();
  while (!t.arrived.empty()) {
    const uint32_t first = *t.arrived.begin();
    if (first <= t.frontier) {
      t.arrived.erase(t.arrived.begin());
    } else if (first == t.frontier + 1 && !Visible(account, first)) {
      // Skipped for a subscriber without noreport, yet the position passes it.
      t.frontier = first;
      t.arrived.erase(t.arrived.begin());
    } else {
      break;
    }
  }
  figures_.held_now -= before - t.arrived.size();
  ForgetHolesUpTo(t, t.frontier);
}

void Checker::ForgetHolesUpTo(Track& t, uint32_t frontier) {
  // upper_bound takes the frontier's own entry along, so holes and queries are left only for
  // reports still to come.
  t.holes.erase(t.holes.begin(), t.holes.upper_bound(frontier));
  t.asked.erase(t.asked.begin(), t.asked.upper_bound(frontier));
}

void Checker::Arrived(int account, uint32_t sequence, const Delivery* push) {
  Track& t = tracks_[static_cast<size_t>(account)];
  // A report delivered during its own Receive has already moved the frontier through OnReport, so
  // it ends here and is not counted as held.
  if (t.blocked_now || sequence <= t.frontier) return;
  // A hole closed without a query is not a wait for one.
  t.holes.erase(sequence);
  if (push != nullptr) {
    // A push shows that every report below it exists, so those neither arrived nor already noted
    // become holes. With the frontier at 4 and 5 arrived, a push of 7 opens a hole at 6 alone.
    for (uint32_t q = t.frontier + 1; q < sequence; ++q) {
      if (t.arrived.count(q) != 0 || t.holes.count(q) != 0) continue;
      // The plug-in may send its query while still inside Receive, before this runs. NoteQuery
      // then had no hole to close, so the wait is worked out here from the remembered query, and
      // the hole is stored as already asked for.
      const std::optional<int64_t> asked = AskedSince(t, q, push->receive_us);
      if (asked)
        figures_.gap_wait_ms.push_back(static_cast<double>(*asked - push->receive_us) / 1000.0);
      t.holes.emplace(q, asked ? Track::kAsked : push->receive_us);
    }
  }
  const bool none_held = t.arrived.empty();
  if (t.arrived.insert(sequence).second) ++figures_.held_now;
  Advance(account);
  figures_.most_held = std::max(figures_.most_held, figures_.held_now);
  held_peak_ = std::max(held_peak_, figures_.held_now);
  AccountFigures& a = figures_.accounts[static_cast<size_t>(account)];
  // A gap is counted when the account goes from holding nothing to holding something that Advance
  // could not pass at once. Further reports arriving behind the same hole do not count again.
  if (none_held && !t.arrived.empty()) ++a.gaps;
  a.most_held = std::max<uint64_t>(a.most_held, t.arrived.size());
}

// ---- Host side ------------------------------------------------------------------------

bool Checker::NextInTurn(const Track& t, int account, uint32_t sequence) const {
  // With two readings still open there is no single last report, so nothing is said to be next. A
  // session whose Send has not returned is ruled out too, because the refresh may still be under
  // way.
  if (t.sessions.empty() || !t.readings.empty()) return false;
  const Session& s = t.sessions.back();
  // Right after the last delivered one: with a report it does not pass on in
  // between, the plug-in may still be waiting for that one.
  return s.start_known && s.t1 != UINT64_MAX && sequence == s.last + 1 &&
         Visible(account, sequence);
}

void Checker::BeforeReceive(Delivery& d) {
  d.start_stamp = NextStamp();
  d.receive_us = NowMicros();
  if (d.kind == DeliveryKind::kPush && d.account >= 0) {
    std::lock_guard<std::mutex> l(mu_);
    // Noted before the plug-in sees the push; AfterReceive asks again, and only a report that was
    // next both times counts as not delivered at once.
    d.in_turn = NextInTurn(tracks_[static_cast<size_t>(d.account)], d.account, d.sequence);
  }
  // An answer without rows stops a gap query as an error does; only timed
  // queries, which upstream cannot tell apart, are let off.
  const bool refusal = d.kind == DeliveryKind::kQueryError ||
                       (d.kind == DeliveryKind::kQueryEmpty && !scenario_.options.timed_query);
  if (!refusal) return;
  std::lock_guard<std::mutex> l(mu_);
  Track& t = tracks_[static_cast<size_t>(d.account)];
  // Opened before the plug-in sees the refusal, with no end yet, so that posts made during this
  // Receive find the block as kMaybe rather than kNo. AfterReceive finds the entry by its start
  // stamp and sets the end.
  t.refusals.emplace_back(d.start_stamp, UINT64_MAX);
}

void Checker::AfterReceive(Delivery& d, bool result) {
  d.end_stamp = NextStamp();
  std::lock_guard<std::mutex> l(mu_);
  Record("host", result, d.account, d.sequence,
         std::string("Receive returned false for a ") + KindName(d.kind));
  // A delivery without an account is not the plug-in's business and must come out exactly once;
  // OnPostedSelf has already compared its contents.
  if (d.account < 0) {
    Record("passed on", d.posted_self == 1, -1, 0,
           std::string("the ") + KindName(d.kind) + " was posted " + IntText(d.posted_self) +
               " times, expected once, unchanged");
    return;
  }
  Track& t = tracks_[static_cast<size_t>(d.account)];
  switch (d.kind) {
    case DeliveryKind::kPush:
      // Only a certain block demands that the push be passed on. Under kMaybe either behaviour is
      // accepted: a push that was not posted counts as arrived, and one that was posted has been
      // judged in OnPostedSelf.
      if (BlockedBetween(t, d.start_stamp, d.end_stamp) == Block::kYes) {
        Record("blocked", d.posted_self == 1, d.account, d.sequence,
               "a push of the blocked account was posted " + IntText(d.posted_self) +
                   " times unchanged, expected once");
      } else if (d.posted_self == 0) {
        // Next in turn before and after, and not blocked: the plug-in could
        // not hold it (a failed host call) and asks for it again later.
        if (d.in_turn && NextInTurn(t, d.account, d.sequence) &&
            BlockedBetween(t, d.start_stamp, d.end_stamp) == Block::kNo) {
          ++figures_.not_at_once;
        }
        Arrived(d.account, d.sequence, &d);
      }
      break;
    case DeliveryKind::kQueryAnswer:
      // A null push, because the row of a query answer says nothing about when the reports before
      // it went missing and must open no holes.
      if (d.posted_self == 0) Arrived(d.account, d.sequence, nullptr);
      break;
    case DeliveryKind::kQueryEmpty:
      if (scenario_.options.timed_query) break;
      [[fallthrough]];
    case DeliveryKind::kQueryError:
      for (auto& refusal : t.refusals) {
        if (refusal.first == d.start_stamp) refusal.second = d.end_stamp;
      }
      if (t.refusals.size() == 1) ++figures_.blocked_accounts;
      if (observer_.blocked) observer_.blocked(d.account);
      // From here Arrived and OnReport leave the frontier and the held set alone, until
      // EndSubscribe finds the block lifted.
      t.blocked_now = true;
      // Blocked, it asks for nothing more: its holes are no wait.
      t.holes.clear();
      t.asked.clear();
      figures_.held_now -= t.arrived.size();
      t.arrived.clear();
      break;
    case DeliveryKind::kSubscribeAnswer:
    case DeliveryKind::kUnsubscribeAnswer:
      Record("answers", d.posted_self == 1, d.account, 0,
             std::string("the ") + KindName(d.kind) + " reached the client " +
                 IntText(d.posted_self) + " times, expected once");
      break;
    case DeliveryKind::kActivity:
      break;
  }
}

void Checker::OnPost(int context, const hostsim::Recorded& posted) {
  // Stamped before waiting for mu_, so that the order of posts and subscribes does not depend on
  // which thread gets the lock first.
  const uint64_t stamp = NextStamp();
  Delivery* cause = Current();
  const hostsim::MessageData& m = posted.message;
  // Identity decides here, not contents: the message handed to Receive has been passed on itself,
  // while a report the plug-in built is another message and goes through Decode.
  if (cause != nullptr && posted.original == cause->handed) {
    ++cause->posted_self;
    std::lock_guard<std::mutex> l(mu_);
    OnPostedSelf(*cause, m, stamp);
    return;
  }
  const int function_id = m.Int(5);
  if (function_id != kPushFn) {
    std::lock_guard<std::mutex> l(mu_);
    Record("delivery", false, cause != nullptr ? cause->account : -1, 0,
           "the plug-in posted a message with function " + IntText(function_id) +
               (m.Has(7) ? " and answer code " + IntText(m.Int(7)) : std::string()) +
               (cause != nullptr ? std::string(" while receiving a ") + KindName(cause->kind)
                                 : std::string(" outside any Receive")));
    return;
  }
  // Done before taking the lock: it reads only the scenario, the book and the account maps filled
  // in the constructor, so comparing whole reports does not hold up other threads.
  const Decoded d = Decode(m);
  std::lock_guard<std::mutex> l(mu_);
  OnReport(context, d, cause, stamp);
}

void Checker::OnPostedSelf(Delivery& cause, const hostsim::MessageData& m, uint64_t stamp) {
  const int account = cause.account;
  const int function_id = m.Int(5);
  switch (cause.kind) {
    case DeliveryKind::kActivity:
      Record("passed on", function_id == kActivityFn && m.fields == cause.message.fields, -1, 0,
             "an activity message was changed on its way to the client");
      return;
    case DeliveryKind::kPush: {
      Track& t = tracks_[static_cast<size_t>(account)];
      ++figures_.passed_on;
      ++figures_.accounts[static_cast<size_t>(account)].passed_on;
      const bool unchanged = m.fields == cause.message.fields;
      // The look runs from the start of the delivery to this post. If no refusal can have blocked
      // the account then, passing the push on is a failure in itself; if one did or may have, the
      // push only has to be unchanged.
      if (BlockedBetween(t, cause.start_stamp, stamp) == Block::kNo) {
        Record("blocked", false, account, cause.sequence,
               !unchanged ? "the pushed message itself was posted, converted, outside in-order "
                            "delivery"
               : t.refusals.empty()
                   ? "a push was passed on unchanged though no query of the account was refused"
                   : "a push was passed on unchanged though the client subscribed anew after "
                     "the account's refused query");
      } else {
        Record("blocked", unchanged, account, cause.sequence,
               "a push of a blocked account was changed on its way to the client");
      }
      return;
    }
    case DeliveryKind::kSubscribeAnswer:
    case DeliveryKind::kUnsubscribeAnswer: {
      const AccountPlan& plan = scenario_.accounts[static_cast<size_t>(account)];
      const bool subscribe = cause.kind == DeliveryKind::kSubscribeAnswer;
      const int want_fn = subscribe ? kSubscribeFn : kUnsubscribeFn;
      Record("answers", function_id == want_fn && m.Int(53) == plan.issue_type, account, 0,
             std::string("the ") + KindName(cause.kind) + " reached the client with function " +
                 IntText(function_id) + " and issue type " + IntText(m.Int(53)) + ", expected " +
                 IntText(want_fn) + " and " + IntText(plan.issue_type));
      Track& t = tracks_[static_cast<size_t>(account)];
      if (!subscribe) {
        t.unsubscribe_answered = true;
        return;
      }
      if (t.sessions.empty()) return;
      Session& s = t.sessions.back();
      s.answered = true;
      // The answer supplies the start the session was waiting for. If a report came too early,
      // InSession has already assumed a start, and the answer no longer replaces it.
      if (s.from_zero && !s.start_known) {
        std::string position;
        if (std::optional<hostsim::ResultSet> set = BodySet(m, 8, 0)) {
          position = CellText(*set, "position");
        }
        s.start = s.last = PositionSequence(position);
        s.start_known = true;
        t.frontier = s.start;
        Advance(account);
      }
      return;
    }
    case DeliveryKind::kQueryAnswer:
    case DeliveryKind::kQueryError:
    case DeliveryKind::kQueryEmpty:
      // These answer the plug-in's own gap queries, which the client never asked for, so passing
      // one on fails whatever it holds.
      Record("delivery", false, account, cause.sequence,
             std::string("a ") + KindName(cause.kind) + " was passed on to the client unchanged");
      return;
  }
}

// Works out which report a message claims to be, then compares it with the book's copy. It returns
// at the first problem, with account and sequence filled in as far as they were established, so
// the failure can still name them.
Checker::Decoded Checker::Decode(const hostsim::MessageData& m) const {
  Decoded d;
  d.issue_type = m.Int(53);
  std::shared_ptr<const Report> report;
  if (d.issue_type == 33101) {
    std::optional<hostsim::ResultSet> set = BodySet(m, 8, 54);
    if (!set) {
      d.problem = "a raw-mode report without a readable body";
      return d;
    }
    const std::string kind = CellText(*set, "LY");
    const std::string text = CellText(*set, "QH");
    const std::vector<std::string> fields = SplitFields(text);
    const TextLayout& layout = TextLayoutFor(kind.empty() ? '\0' : kind[0]);
    // A field past the end of a short text reads as empty, so a cut text fails the account lookup
    // instead of reading outside the vector.
    const auto field = [&fields](int n) {
      return static_cast<size_t>(n) < fields.size() ? fields[static_cast<size_t>(n)] : "";
    };
    const auto it = by_text_.find(field(layout.account_field));
    if (it == by_text_.end()) {
      d.problem = "a report text for no known account (\"" + field(layout.account_field) + "\")";
      return d;
    }
    d.account = it->second;
    d.sequence = PositionSequence(field(layout.position_field));
    report = book_.Get(d.account, d.sequence);
    if (!report) {
      d.problem = "a report text at a position upstream never made";
      return d;
    }
    if (kind != std::string(1, report->kind)) {
      d.problem = "LY is \"" + kind + "\", expected \"" + std::string(1, report->kind) + "\"";
      return d;
    }
    d.problem = CheckReportText(text, *report);
    return d;
  }
  if (d.issue_type != 17 && d.issue_type != 23) {
    d.problem = "a report with issue type " + IntText(d.issue_type);
    return d;
  }
  std::optional<hostsim::ResultSet> set = BodySet(m, 54, 0);
  if (!set) {
    d.problem = "a record report without a readable body in tag 54";
    return d;
  }
  const std::string kind = CellText(*set, "business_type");
  const hostsim::Item* raw = set->Cell("futu_hb_raw");
  // The kind must be exactly one byte, since kind[0] selects the record layout below and is
  // compared with the book.
  if (kind.size() != 1 || raw == nullptr) {
    d.problem = "a record set without business_type or futu_hb_raw";
    return d;
  }
  int32_t number = 0;
  std::string report_id;
  if (!IdentifyRecord(raw->bytes, d.issue_type, kind[0], &number, &report_id)) {
    d.problem = "a record of " + IntText(static_cast<int64_t>(raw->bytes.size())) +
                " bytes for issue type " + IntText(d.issue_type);
    return d;
  }
  const auto it = by_number_.find(number);
  // The report id is the account, a dash and the sequence. Splitting at the last dash allows
  // dashes in the account: "A-1-57" gives "A-1" and 57. The part before it is compared with the
  // account's name below, so a match by number alone is not enough.
  const size_t dash = report_id.rfind('-');
  if (it == by_number_.end() || dash == std::string::npos) {
    d.problem = "a record of no known account or report (fund_account " + IntText(number) +
                ", report_id \"" + report_id + "\")";
    return d;
  }
  d.account = it->second;
  d.sequence = static_cast<uint32_t>(LenientInt(report_id.substr(dash + 1)));
  report = book_.Get(d.account, d.sequence);
  if (!report || report_id.substr(0, dash) != Name(d.account)) {
    d.problem = "a record whose report_id \"" + report_id + "\" upstream never made";
    return d;
  }
  if (kind[0] != report->kind) {
    d.problem =
        "business_type is \"" + kind + "\", expected \"" + std::string(1, report->kind) + "\"";
    return d;
  }
  d.problem = CheckRecord(raw->bytes, d.issue_type, *report);
  return d;
}

void Checker::InSession(Session& s, int account, uint32_t sequence) {
  // After the failure, the report just before this one is taken as the start, so one early report
  // does not make every later one fail as well. For an early report 12 the session then starts at
  // 11.
  if (!s.start_known) {
    Record("order", false, account, sequence,
           "a report before the answer to a subscribe from \"0\"");
    s.start_known = true;
    s.start = s.last = sequence - 1;
  }
  // With 7 delivered and 8 hidden from the account, 9 is expected: 9 passes, 10 fails because 9 is
  // missing, and 7 again fails as a repeat. A hidden 8 passes here, since the noreport check
  // judges it.
  const uint32_t expected = NextVisible(account, s.last);
  if (sequence <= s.last) {
    Record("order", false, account, sequence,
           "delivered again or out of order, after " + IntText(s.last) + " (session from " +
               IntText(s.start) + ")");
  } else if (expected != 0 && sequence > expected) {
    Record("order", false, account, sequence,
           "report " + IntText(expected) + " is missing: " + IntText(sequence) + " came after " +
               IntText(s.last) + " (session from " + IntText(s.start) + ")");
  } else {
    Record("order", true, account, sequence, "");
  }
  // The larger value is kept, so a repeat does not move the session back, and after a jump the
  // missing report is blamed once and not again on each later one.
  s.last = std::max(s.last, sequence);
  ++s.delivered;
}

void Checker::CheckOrder(Track& t, int account, uint64_t stamp, uint32_t sequence) {
  Session& latest = t.sessions.back();
  if (t.sessions.size() > 1) {
    Session& before = t.sessions[t.sessions.size() - 2];
    if (stamp < latest.t0) {
      // Posted before the Send began. Posts of one account are serialised,
      // so no post of the window has been read yet.
      InSession(before, account, sequence);
      // The open readings start from where the session before stands, so they must follow when it
      // moves on.
      for (Reading& r : t.readings) r.before_last = before.last;
      return;
    }
    if (!t.readings.empty()) {
      ReadWindowPost(t, account, stamp, sequence);
      return;
    }
    // A session from "0" has no report to expect before its answer: a post
    // that continues the session before, ahead of any of its own, is that one's.
    if (!latest.start_known && !latest.took_window_post && stamp < latest.t1 &&
        sequence == NextVisible(account, before.last)) {
      InSession(before, account, sequence);
      return;
    }
    // Once the new session has taken a post inside the window, a later one is no longer credited
    // to the session before.
    if (stamp < latest.t1) latest.took_window_post = true;
  }
  InSession(latest, account, sequence);
}

// Carries every way of splitting the posts between the old and the new session. Take 40 delivered
// and 40 asked for. A post of 41 gives two readings: the old session reached 41, or the new one
// did. If 41 comes again, only "old, then new" and its like remain, all past the refresh, and the
// window is settled. If 42 comes instead, both stay open.
void Checker::ReadWindowPost(Track& t, int account, uint64_t stamp, uint32_t sequence) {
  Session& latest = t.sessions.back();
  // After the Send returned, the refresh is behind us.
  const bool in_window = stamp < latest.t1;
  std::vector<Reading> next;
  // Two readings can reach the same state by different steps; keeping one of them stops the list
  // from growing with copies.
  const auto add = [&next](const Reading& r) {
    if (std::find(next.begin(), next.end(), r) == next.end()) next.push_back(r);
  };
  for (const Reading& r : t.readings) {
    // The old session can continue only before the refresh and while Send is running. A reading
    // already marked refreshed never goes back to it.
    if (!r.refreshed && in_window && sequence == NextVisible(account, r.before_last)) {
      Reading old = r;
      old.before_last = sequence;
      add(old);
    }
    if (sequence == NextVisible(account, r.last)) {
      Reading fresh = r;
      fresh.last = sequence;
      ++fresh.delivered;
      fresh.refreshed = true;
      add(fresh);
    }
  }
  if (next.empty()) {
    // No reading explains it: judged as the latest session's, read from
    // where it got furthest.
    const Reading furthest = LatestReadings(t).back();
    latest.last = furthest.last;
    latest.delivered = furthest.delivered;
    t.readings.clear();
    InSession(latest, account, sequence);
    return;
  }
  Record("order", true, account, sequence, "");
  const bool settled =
      std::all_of(next.begin(), next.end(), [](const Reading& r) { return r.refreshed; });
  if (settled) {
    // Every reading has the refresh behind it and this report as the last.
    latest.last = sequence;
    latest.delivered = next.front().delivered;
    t.sessions[t.sessions.size() - 2].last = next.front().before_last;
    t.readings.clear();
  } else {
    // Some reading still lets the old session run on, so the choice is left to later posts.
    // read_twice makes a window count once, however many posts it stays open for.
    t.readings = std::move(next);
    if (t.readings.size() > 1 && !latest.read_twice) {
      latest.read_twice = true;
      ++figures_.windows_read_twice;
    }
  }
}

void Checker::OnReport(int context, const Decoded& d, const Delivery* cause, uint64_t stamp) {
  if (d.account < 0) {
    Record("content", false, cause != nullptr ? cause->account : -1, d.sequence, d.problem);
    return;
  }
  const AccountPlan& plan = scenario_.accounts[static_cast<size_t>(d.account)];
  if (observer_.delivered) observer_.delivered(d.account, d.sequence);
  Record("content", d.problem.empty(), d.account, d.sequence, d.problem);
  Record("delivery", plan.context == context && plan.issue_type == d.issue_type, d.account,
         d.sequence,
         "delivered with issue type " + IntText(d.issue_type) + " through context " +
             IntText(context) + ", expected " + IntText(plan.issue_type) + " through context " +
             IntText(plan.context));
  // Leaves the first report with a sequence above 2 out of the track on purpose, once per run. The
  // session stays where it was, so the next report in line is judged to have one missing before
  // it, which shows that the order check can fail.
  if (scenario_.options.check_drop_one && figures_.dropped_on_purpose.empty() && d.sequence > 2) {
    figures_.dropped_on_purpose = "account " + plan.account + " seq " + IntText(d.sequence);
    return;  // as if it never came
  }
  Track& t = tracks_[static_cast<size_t>(d.account)];
  if (t.sessions.empty()) {
    Record("order", false, d.account, d.sequence, "a report before any subscribe request");
    return;
  }
  CheckOrder(t, d.account, stamp, d.sequence);
  if (std::shared_ptr<const Report> r = book_.Get(d.account, d.sequence)) {
    Record("noreport", plan.noreport || !r->needs_noreport, d.account, d.sequence,
           "a report for noreport subscribers reached a subscriber without noreport_flag 1");
  }
  ++figures_.delivered[d.issue_type];
  AccountFigures& figures = figures_.accounts[static_cast<size_t>(d.account)];
  ++figures.delivered;
  t.any_delivered = true;
  t.last_delivered = d.sequence;
  const auto pushed = t.pushed_at.find(d.sequence);
  // No entry means the report was not pushed since the latest subscribe, so there is no latency to
  // measure.
  if (pushed != t.pushed_at.end()) {
    const double ms = static_cast<double>(NowMicros() - pushed->second) / 1000.0;
    if (ms > figures_.slowest_ms) {
      figures_.slowest_ms = ms;
      figures_.slowest =
          "account " + plan.account + " seq " + IntText(d.sequence) + ", " + FixedText(ms, 1) +
          " ms, " +
          (cause == nullptr ? "posted outside Receive"
                            : std::string("posted on receiving a ") + KindName(cause->kind) +
                                  " of seq " + IntText(cause->sequence));
    }
    figures_.latency_ms.push_back(ms);
    figures.latency_ms.push_back(ms);
  }
  // Counts only the report the answer itself carried; held reports released by the same answer
  // have other sequences.
  if (cause != nullptr && cause->kind == DeliveryKind::kQueryAnswer &&
      cause->account == d.account && cause->sequence == d.sequence) {
    ++figures_.filled_by_query;
  }
  // The frontier follows what the client has just received, and Advance drops it from the held set
  // along with anything below it.
  if (!t.blocked_now) {
    t.frontier = d.sequence;
    Advance(d.account);
  }
}

// ---- Upstream ------------------------------------------------------------------------

void Checker::NotePush(int account, uint32_t sequence) {
  // The clock is read before waiting for the lock, so that wait does not shorten the measured
  // latency. emplace keeps the first time when a report is pushed more than once.
  const int64_t now = NowMicros();
  std::lock_guard<std::mutex> l(mu_);
  tracks_[static_cast<size_t>(account)].pushed_at.emplace(sequence, now);
}

void Checker::NoteQuery(int account, uint32_t sequence, int64_t received_us) {
  std::lock_guard<std::mutex> l(mu_);
  ++figures_.accounts[static_cast<size_t>(account)].queries;
  Track& t = tracks_[static_cast<size_t>(account)];
  // A query asks for every report from its start on, though the plug-in
  // reads only the first row: it is the query for every hole past it.
  for (auto hole = t.holes.lower_bound(sequence); hole != t.holes.end(); ++hole) {
    // Each hole gives one waiting time, ended by the first query that covers it; later queries are
    // repeats.
    if (hole->second == Track::kAsked) continue;
    figures_.gap_wait_ms.push_back(
        static_cast<double>(std::max<int64_t>(received_us - hole->second, 0)) / 1000.0);
    hole->second = Track::kAsked;
  }
  // Remembered for a hole that is recorded only after its query came in. Per start, the latest
  // time is kept, which AskedSince compares with the arrival of the push.
  if (sequence > t.frontier) {
    int64_t& latest = t.asked[sequence];
    latest = std::max(latest, received_us);
  }
}

// Finds the earliest noted query that covers the report and came no sooner than since_us. With
// queries from 5 at time 1000 and from 8 at time 3000, report 6 since 900 gives 1000; since 2000
// it gives nothing, because the query from 8 starts past it.
std::optional<int64_t> Checker::AskedSince(const Track& t, uint32_t sequence, int64_t since_us) {
  std::optional<int64_t> first;
  for (auto it = t.asked.begin(); it != t.asked.end() && it->first <= sequence; ++it) {
    if (it->second >= since_us && (!first || it->second < *first)) first = it->second;
  }
  return first;
}

// ---- End of the run ---------------------------------------------------------------------

void Checker::CheckCompleteness() {
  std::lock_guard<std::mutex> l(mu_);
  for (size_t i = 0; i < tracks_.size(); ++i) {
    const int account = static_cast<int>(i);
    const Track& t = tracks_[i];
    if (t.sessions.empty()) {
      Record("completeness", false, account, 0, "the client never subscribed");
      continue;
    }
    const Session& s = t.sessions.back();
    if (!t.refusals.empty()) {
      // A block that is merely possible excuses the account as well, so completeness is demanded
      // only where the block is surely lifted.
      if (BlockedBetween(t, NextStamp(), UINT64_MAX) != Block::kNo) {
        // Blocked in its last session: its pushes were checked one by one,
        // and no report is owed in order until the client subscribes anew.
        ++figures_.completeness_blocked;
        continue;
      }
      ++figures_.unblocked_accounts;
    }
    ++figures_.completeness_covered;
    if (!s.start_known) {
      Record("completeness", false, account, 0, "the subscribe from \"0\" was never answered");
      continue;
    }
    // Missing only when missing under every reading of a re-subscribe.
    const uint32_t last = LatestReadings(t).back().last;
    const uint32_t missing = NextVisible(account, last);
    uint32_t count = 0;
    // With 7 delivered last and 8 to 10 visible, missing is 8 and count is 3, so the text says 2
    // more after it. When nothing is missing the count is 0 and the text built from it is not
    // used.
    for (uint32_t q = missing; q != 0; q = NextVisible(account, q)) ++count;
    Record("completeness", missing == 0, account, missing,
           "never delivered, with " + IntText(count - 1) + " more after it (session from " +
               IntText(s.start) + ", last delivered " + IntText(last) + ", upstream's last " +
               IntText(book_.Head(account)) + ")");
  }
}

bool Checker::CheckPositionFiles(const std::filesystem::path& folder, bool record) {
  // With record false it only tells whether the files are right by now, without counting passes or
  // failures, so it can be called repeatedly while waiting for them. Accounts that were never
  // delivered anything are skipped.
  std::lock_guard<std::mutex> l(mu_);
  bool all_good = true;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    const int account = static_cast<int>(i);
    const Track& t = tracks_[i];
    if (!t.any_delivered) continue;
    const AccountPlan& plan = scenario_.accounts[i];
    const std::filesystem::path path = folder / "flow" / (plan.account + "_position.con");
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint32_t held = PositionSequence(content);
    // A file that cannot be opened reads as empty and fails on its length. The eight leading bytes
    // must be the plan's date, and a position past upstream's last report cannot be right.
    const bool readable = (in.good() || in.eof()) && content.size() == 18 &&
                          content.compare(0, 8, plan.date) == 0 && held <= book_.Head(account);
    // The file follows the plug-in's position: the last report delivered, or
    // a later one that this subscriber does not get. A session that has
    // delivered nothing yet may have had its start saved instead.
    const auto follows = [&](uint32_t delivered) {
      // With 7 delivered and 8 hidden from the account, a file holding 7 or 8 follows; 6 is
      // behind, and 9, if visible, claims a report the client never got.
      if (held < delivered) return false;
      for (uint32_t q = delivered + 1; q <= held; ++q) {
        if (Visible(account, q)) return false;
      }
      return true;
    };
    const Session& latest = t.sessions.back();
    const std::vector<Reading> readings = LatestReadings(t);
    const bool none_yet = std::any_of(readings.begin(), readings.end(),
                                      [](const Reading& r) { return r.delivered == 0; });
    const bool ok = readable && (follows(t.last_delivered) ||
                                 (none_yet && latest.start_known && follows(latest.start)));
    all_good = all_good && ok;
    if (record) {
      Record("position file", ok, account, held,
             "flow/" + plan.account + "_position.con holds \"" + content +
                 "\", the last report delivered is " + IntText(t.last_delivered));
    }
  }
  return all_good;
}

void Checker::CheckNoPassword(const std::filesystem::path& folder) {
  // The error_code forms keep a folder that is missing or changing from throwing; the walk just
  // ends. The file list is gathered before taking mu_.
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // velmora.ini is left out of the search; every other regular file below the folder is read
    // whole.
    if (it->is_regular_file(ec) && it->path().filename() != "velmora.ini") {
      files.push_back(it->path());
    }
  }
  std::lock_guard<std::mutex> l(mu_);
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    std::string leaked;
    int account = -1;
    for (const AccountPlan& a : scenario_.accounts) {
      // Relies on every plan having a password that is not empty, since find succeeds at once for
      // an empty string. The first match settles the file, and the failure names the file and the
      // account but not the password.
      if (content.find(a.password) != std::string::npos) {
        leaked = a.password;
        account = a.index;
        break;
      }
    }
    Record("no password", leaked.empty(), account, 0,
           file.lexically_relative(folder).generic_string() + " holds the account's password");
  }
}

void Checker::CheckLogsWritten(const std::filesystem::path& folder) {
  std::error_code ec;
  int logs = 0;
  bool received_lines = false;
  // A missing Log folder sets ec, the loop does not run, and the check below fails with 0 logs.
  for (auto it = std::filesystem::directory_iterator(folder / "Log", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->path().extension() != ".log") continue;
    ++logs;
    if (name.find("recvlog") != std::string::npos && it->file_size(ec) > 0) received_lines = true;
  }
  std::lock_guard<std::mutex> l(mu_);
  Record("logs", logs == 2 && received_lines, -1, 0,
         "logging is on, but Log/ holds " + IntText(logs) +
             " log files (expected 2) and the receive log is " +
             (received_lines ? "written" : "empty"));
}

// ---- Figures ----------------------------------------------------------------------------

uint64_t Checker::Delivered() const {
  std::lock_guard<std::mutex> l(mu_);
  uint64_t n = 0;
  for (const auto& [type, count] : figures_.delivered) n += count;
  // Pushes passed on unchanged to blocked accounts are counted apart from converted reports, yet
  // they reached the client too.
  return n + figures_.passed_on;
}

uint64_t Checker::ViolationCount() const {
  std::lock_guard<std::mutex> l(mu_);
  return figures_.violation_count;
}

uint64_t Checker::TakeHeldPeak() {
  std::lock_guard<std::mutex> l(mu_);
  const uint64_t peak = held_peak_;
  // The next peak starts from what is held now, not from 0, because those reports are still held.
  // If 9 were held at most and 4 are left, this call gives 9 and the next gives at least 4.
  held_peak_ = figures_.held_now;
  return peak;
}

DeliveryFigures Checker::Figures(int64_t end_us) const {
  std::lock_guard<std::mutex> l(mu_);
  // Works on a copy, so the waits added below for holes still open at end_us do not enter the
  // running figures, and a second call does not count them twice.
  DeliveryFigures figures = figures_;
  for (const Track& t : tracks_) {
    for (const auto& [sequence, since] : t.holes) {
      if (since == Track::kAsked) continue;
      figures.gap_wait_ms.push_back(static_cast<double>(end_us - since) / 1000.0);
    }
  }
  return figures;
}

}  // namespace velmora::sim
