// The checker: watches every message the plug-in posts to the clients and
// every message handed to its Receive, and holds the plug-in to what a
// subscriber is owed:
//  - every report is decoded back (records field by field, texts split at
//    0x01) and compared with the report upstream made;
//  - within each subscribe session the reports after the session's position
//    come exactly once and in sequence, and after the settle phase none is
//    missing;
//  - an account whose query was refused is blocked: its pushes reach the
//    client unchanged until the client subscribes anew (a refresh of the
//    record after its unsubscribe clears the block);
//  - reports flagged for noreport subscribers reach no other subscriber;
//  - each position file holds the last delivered position, no file of the
//    run holds a password, and every host object is given back.
// A session is told apart from the one before it by event stamps taken
// around the client's Send. The plug-in goes on delivering to a record after
// its unsubscribe, so a post inside that window may come before the refresh
// (the session before) or after it (the new one). Where both sessions expect
// the same report next, the window is read both ways, and what follows tells
// them apart: a violation is one that no reading explains.
// Thread-safe: the hooks are called from host threads, the client thread,
// the upstream thread and the main thread; one lock guards all state, and
// no call into the plug-in is made while it is held.
#ifndef VELMORA_SIM_CHECKER_H_
#define VELMORA_SIM_CHECKER_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hostsim/sim_host.h"
#include "sim/host_threads.h"
#include "sim/report_model.h"
#include "sim/scenario.h"

namespace velmora::sim {

struct CheckCount {
  uint64_t passed = 0;
  uint64_t failed = 0;
};

// One account's share of the figures below.
struct AccountFigures {
  int issue_type = 0;
  uint64_t delivered = 0;  // in order, as records or texts
  uint64_t most_held = 0;  // reports held for it at once
  uint64_t gaps = 0;       // times it began holding reports: one before them was missing
  uint64_t queries = 0;    // gap queries upstream got for it
  uint64_t passed_on = 0;  // pushes left to the host unchanged while it was blocked
  std::vector<double> latency_ms;
};

// What the checker counted; a copy taken under its lock.
struct DeliveryFigures {
  std::map<int, uint64_t> delivered;  // by issue type
  uint64_t passed_on = 0;             // pushes of blocked accounts, passed on unchanged
  uint64_t filled_by_query = 0;       // reports that reached a subscriber by a query answer
  uint64_t held_now = 0;
  uint64_t most_held = 0;
  uint64_t blocked_accounts = 0;      // accounts with a refused query
  uint64_t unblocked_accounts = 0;    // of those, blocked no more: the client subscribed anew
  uint64_t completeness_covered = 0;  // accounts the completeness check covered
  uint64_t completeness_blocked = 0;  // not covered: blocked in their last session
  uint64_t not_at_once = 0;  // pushes in turn that Receive did not deliver (a failed host call)
  uint64_t windows_read_twice = 0;  // re-subscribes whose window posts fitted either session
  std::vector<double> latency_ms;   // push to delivery, per delivered report
  // Per missing report, from the Receive of the push that showed it missing
  // to upstream's receipt of the first query from it or an earlier start;
  // one still unasked at the end counts to the end.
  std::vector<double> gap_wait_ms;
  double slowest_ms = 0;
  std::string slowest;  // the report that took longest, and what brought it
  std::map<std::string, CheckCount> checks;
  std::vector<std::string> violations;  // the first ones, printable
  uint64_t violation_count = 0;
  std::string dropped_on_purpose;        // --check-drop-one: the report the checker forgot
  std::vector<AccountFigures> accounts;  // by account index
};

class Checker {
 public:
  Checker(const Scenario& scenario, const ReportBook& book);

  // Told, under the checker's lock, of each report delivered in order (on
  // the posting thread, inside PostMessage), each account a refused query
  // blocks and each violation. Set before the run starts.
  struct Observer {
    std::function<void(int account, uint32_t sequence)> delivered;
    std::function<void(int account)> blocked;
    std::function<void(const std::string& violation)> violation;
  };
  void SetObserver(Observer observer) { observer_ = std::move(observer); }

  // The delivery whose Receive call runs on this thread, or nullptr.
  static void SetCurrent(Delivery* d);
  static Delivery* Current();

  // ---- Client thread, around its Send calls.
  void BeginSubscribe(int account, uint32_t asked, bool from_zero);
  void EndSubscribe(int account, bool taken);
  void BeginUnsubscribe(int account);
  void EndUnsubscribe(int account, bool taken);

  // ---- Host threads.
  void OnPost(int context, const hostsim::Recorded& posted);
  void BeforeReceive(Delivery& d);
  void AfterReceive(Delivery& d, bool result);

  // ---- Upstream thread.
  void NotePush(int account, uint32_t sequence);
  // A query for `sequence` reached upstream at `received_us` (steady clock).
  void NoteQuery(int account, uint32_t sequence, int64_t received_us);
  // Records one check; `failure` is printed when it failed.
  void Check(const char* what, bool ok, int account, uint32_t sequence, const std::string& failure);

  // ---- Drivers.
  bool SubscribeAnswered(int account) const;
  bool UnsubscribeAnswered(int account) const;
  // The position a client resumes from: the last report of its session.
  uint32_t LastOfSession(int account) const;
  bool CaughtUp(int account) const;
  uint64_t Delivered() const;
  uint64_t ViolationCount() const;
  // The most reports held at once since the call before (or the start).
  uint64_t TakeHeldPeak();

  // ---- End of the run.
  void CheckCompleteness();
  // True when every position file is right; records the checks only when
  // `record` (the last look), so a file the dispatcher has yet to write is
  // not a failure before then.
  bool CheckPositionFiles(const std::filesystem::path& folder, bool record);
  void CheckNoPassword(const std::filesystem::path& folder);
  // With logging on: both log files exist and the receive log has lines.
  void CheckLogsWritten(const std::filesystem::path& folder);

  // The figures; holes never asked for count to `end_us`.
  DeliveryFigures Figures(int64_t end_us) const;

 private:
  struct Session {
    uint64_t t0 = 0;           // stamp before the client's Send
    uint64_t t1 = UINT64_MAX;  // stamp after it
    bool from_zero = false;
    bool start_known = false;  // from zero: known once the answer arrives
    uint32_t start = 0;
    uint32_t last = 0;  // last report delivered in order
    bool answered = false;
    bool took_window_post = false;  // from "0": a post in the window went to it
    bool read_twice = false;        // its window was read more than one way
    uint64_t delivered = 0;
  };
  // One reading of the posts made since the latest session's Send began:
  // those before the refresh continue the session before, the rest belong
  // to the latest.
  struct Reading {
    uint32_t before_last = 0;
    uint32_t last = 0;  // of the latest session
    uint64_t delivered = 0;
    bool refreshed = false;  // a post of the latest session came: none of the one before follows
    bool operator==(const Reading& o) const {
      return before_last == o.before_last && last == o.last && delivered == o.delivered &&
             refreshed == o.refreshed;
    }
  };
  struct Track {
    std::vector<Session> sessions;
    // While the latest session's window is still read more than one way;
    // empty once settled, when the latest session's own fields hold.
    std::vector<Reading> readings;
    bool unsubscribe_answered = false;
    // The Receive calls of refused queries, each of which blocks the account
    // somewhere inside its stamps; end is UINT64_MAX while it runs.
    std::vector<std::pair<uint64_t, uint64_t>> refusals;
    bool blocked_now = false;    // for the held-reports figure only
    uint32_t frontier = 0;       // where the plug-in's position stands, seen from outside
    std::set<uint32_t> arrived;  // reports it got beyond the frontier: held
    bool any_delivered = false;
    uint32_t last_delivered = 0;                      // the latest one in time
    std::unordered_map<uint32_t, int64_t> pushed_at;  // first push of the session, us
    // Missing reports beyond the frontier that a push showed, by when its
    // Receive began (kAsked once a query asked for one: a later push that
    // shows it again opens no new wait), until it arrives or the frontier
    // passes it.
    std::map<uint32_t, int64_t> holes;
    static constexpr int64_t kAsked = -1;
    // The latest query upstream got from each start beyond the frontier: a
    // query may reach upstream before the Receive that showed the hole has
    // returned.
    std::map<uint32_t, int64_t> asked;
  };
  struct Decoded;

  Decoded Decode(const hostsim::MessageData& m) const;
  void OnPostedSelf(Delivery& cause, const hostsim::MessageData& m, uint64_t stamp);
  void OnReport(int context, const Decoded& d, const Delivery* cause, uint64_t stamp);
  // Holds a delivered report to the order of the session it belongs to.
  void CheckOrder(Track& t, int account, uint64_t stamp, uint32_t sequence);
  void ReadWindowPost(Track& t, int account, uint64_t stamp, uint32_t sequence);
  void InSession(Session& s, int account, uint32_t sequence);
  // The latest session's last report and count, one per reading.
  std::vector<Reading> LatestReadings(const Track& t) const;
  bool Visible(int account, uint32_t sequence) const;
  // The latest session, settled, is due this report next.
  bool NextInTurn(const Track& t, int account, uint32_t sequence) const;
  enum class Block { kNo, kYes, kMaybe };
  // Whether the plug-in finds the account blocked when it looks somewhere
  // between the stamps `from` and `to`: a refused query blocks it, a later
  // subscribe of a new session (a refresh after the unsubscribe) clears it.
  Block BlockedBetween(const Track& t, uint64_t from, uint64_t to) const;
  uint32_t NextVisible(int account, uint32_t after) const;  // 0: none yet
  // `push`: the push that brought it, whose Receive may show holes.
  void Arrived(int account, uint32_t sequence, const Delivery* push);
  void ForgetHolesUpTo(Track& t, uint32_t frontier);
  // When upstream got a query that asks for `sequence` (from it or before),
  // at or after `since_us`; nullopt when none did.
  static std::optional<int64_t> AskedSince(const Track& t, uint32_t sequence, int64_t since_us);
  void Advance(int account);
  void Record(const char* what, bool ok, int account, uint32_t sequence,
              const std::string& failure);
  std::string Name(int account) const;

  const Scenario& scenario_;
  const ReportBook& book_;
  std::map<std::string, int> by_text_;  // fund_account text -> account
  std::map<int32_t, int> by_number_;    // fund_account as int32 -> account

  Observer observer_;
  mutable std::mutex mu_;
  std::vector<Track> tracks_;
  DeliveryFigures figures_;
  uint64_t held_peak_ = 0;  // since the last TakeHeldPeak
};

}  // namespace velmora::sim

#endif  // VELMORA_SIM_CHECKER_H_
