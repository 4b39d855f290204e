#include "sim/crash_rounds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/crash_link.h"
#include "sim/platform.h"
#include "sim/random.h"
#include "sim/report_model.h"
#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/text_format.h"

namespace velmora::sim {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kViolationsKept = 200;
// A child that has not subscribed by then is stuck.
constexpr auto kReadyAtMost = std::chrono::seconds(10);
// The last child runs its main and settle phases.
constexpr auto kLastRoundAtMost = std::chrono::seconds(120);
// The kill comes this long after the clients subscribed.
constexpr int kKillAfterLeastMs = 100;
constexpr int kKillAfterMostMs = 900;

// What a child started anew needs of its round, in the work folder.
constexpr char kRoundFile[] = "crash-round.txt";

// The checker self-test is the parent's: the children check everything.
Options ChildOptions(Options o) {
  o.check_drop_one = false;
  o.check_file_ahead = false;
  o.json.clear();
  return o;
}

// One line per account: upstream's history, a space, the position its
// client subscribes from ("0", empty or a position text).
bool WriteRoundFile(const fs::path& path, const ChildRound& given) {
  std::string text;
  // An account at history 12 gives "12 0" when it starts from zero, and "12 " with nothing after
  // the space when its position is empty.
  for (size_t i = 0; i < given.positions.size(); ++i) {
    text += IntText(given.history[i]) + " " + given.positions[i] + "\n";
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the state is tested, so that a write that fails only on the final flush is
  // noticed too.
  out.close();
  return static_cast<bool>(out);
}

// Appends to the vectors in `given`, which must be empty on entry. False on a line without a
// space, a history outside 32 bits, a position with anything but digits, or a line count that
// differs from the accounts. An empty position passes.
bool ReadRoundFile(const fs::path& path, size_t accounts, ChildRound* given) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    const std::optional<int64_t> history = ParseInt(std::string_view(line).substr(0, space));
    const std::string position = line.substr(space + 1);
    if (!history || *history < 0 || *history > UINT32_MAX ||
        !std::all_of(position.begin(), position.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    given->history.push_back(static_cast<uint32_t>(*history));
    given->positions.push_back(position);
  }
  return given->positions.size() == accounts;
}

struct Totals {
  int rounds = 0;  // children killed
  uint64_t files_checked = 0;
  uint64_t delivered = 0;
  uint64_t repeated = 0;  // delivered again after a resume, delivered before a kill
  uint64_t lost = 0;
  uint64_t blocked_rounds = 0;  // (account, round) pairs not held to order: blocked
  uint64_t violation_count = 0;
  std::vector<std::string> violations;
  int last_status = -1;
  // Of the last child, which ran to its end: accounts its completeness check
  // covered, and those it did not, being blocked; -1 until it says.
  int64_t last_covered = -1;
  int64_t last_not_covered = 0;
  std::vector<uint32_t> last_faults;  // its upstream's, as in LinkRecord::counts
  std::string dropped_on_purpose;     // --check-drop-one: the delivery the parent forgot
  std::string planted_on_purpose;     // --check-file-ahead: the file made to run ahead
};

// Upstream's reports as the children make them from the seed, remade here
// as far as the checks need them.
class Reports {
 public:
  explicit Reports(const Scenario& scenario)
      : scenario_(scenario), book_(scenario.accounts.size()) {
    for (const AccountPlan& a : scenario.accounts) {
      // Each account draws from its own generator, so the order in which accounts are asked about
      // does not change their reports.
      content_.push_back(Random::For(scenario.options.seed, 3, static_cast<uint64_t>(a.index)));
      hidden_.emplace_back();
    }
  }
  // Makes the account's missing reports up to `sequence`, strictly in turn, because each one moves
  // the generator on. The answer is kept as a flag, so it can still be given after Forget.
  // `sequence` must be at least 1, as the flag of report 1 sits at index 0.
  bool Visible(int account, uint32_t sequence) {
    const AccountPlan& a = scenario_.accounts[static_cast<size_t>(account)];
    std::vector<bool>& hidden = hidden_[static_cast<size_t>(account)];
    while (book_.Head(account) < sequence) {
      std::shared_ptr<const Report> r =
          MakeReport(a, book_.Head(account) + 1, content_[static_cast<size_t>(account)], false);
      hidden.push_back(!a.noreport && r->needs_noreport);
      book_.Add(std::move(r));
    }
    return !hidden[sequence - 1];
  }
  // No child reads a report at or before the position it resumes from.
  void Forget(int account, uint32_t sequence) { book_.Forget(account, sequence); }
  // Has no upper bound: past the head it makes new reports until one is visible to this account.
  uint32_t NextVisible(int account, uint32_t after) {
    for (uint32_t q = after + 1;; ++q) {
      if (Visible(account, q)) return q;
    }
  }
  // Makes every account's reports up to its history, so that a child need
  // not make them again.
  void MakeUpTo(const std::vector<uint32_t>& history) {
    for (size_t i = 0; i < history.size(); ++i) {
      // An account without history is skipped, since Visible takes no sequence 0.
      if (history[i] > 0) Visible(static_cast<int>(i), history[i]);
    }
  }
  const ReportBook& book() const { return book_; }
  const std::vector<Random>& content() const { return content_; }

 private:
  const Scenario& scenario_;
  ReportBook book_;
  std::vector<Random> content_;
  std::vector<std::vector<bool>> hidden_;  // per account and sequence - 1
};

// What carries over from one child to the next. `history` is the highest report known to exist
// upstream, raised by deliveries and by position files, so a new child's upstream is never behind
// its client.
struct AccountState {
  std::string position;         // what the next child's client subscribes from
  uint32_t last_delivered = 0;  // over every round so far
  uint32_t history = 0;
};

class Rounds {
 public:
  Rounds(const Options& options, const fs::path& folder)
      : options_(options),
        child_options_(ChildOptions(options)),
        folder_(folder),
        scenario_(MakeScenario(options)),
        reports_(scenario_) {
    for (const AccountPlan& a : scenario_.accounts) {
      AccountState s;
      switch (a.start) {
        case StartFrom::kZero:
          s.position = "0";
          break;
        case StartFrom::kEmpty:
          s.position = "";
          break;
        case StartFrom::kResume:
          s.position = PositionText(a.date, a.resume_from);
          break;
      }
      s.history = a.history;
      accounts_.push_back(s);
    }
  }

  // Plays one child to its kill (or, the last, to its end) and checks it.
  bool Play(int round, bool last) {
    ChildRound given;
    for (const AccountState& s : accounts_) {
      given.positions.push_back(s.position);
      given.history.push_back(s.history);
    }
    reports_.MakeUpTo(given.history);
    given_history_ = given.history;
    for (size_t i = 0; i < accounts_.size(); ++i) {
      reports_.Forget(static_cast<int>(i), PositionSequence(accounts_[i].position));
    }
    given.made = &reports_.book();
    given.content = &reports_.content();
    if (!ChildIsFork() && !WriteRoundFile(folder_ / kRoundFile, given)) {
      std::fprintf(stderr, "velmora-sim: cannot write %s\n",
                   (folder_ / kRoundFile).string().c_str());
      return false;
    }
    std::string error;
    std::unique_ptr<ChildProcess> child = StartChild(
        [&](int pipe) {
          given.pipe = pipe;
          return RunSimulation(child_options_, &given);
        },
        kCrashChildFlag, &error);
    if (!child) {
      std::fprintf(stderr, "velmora-sim: %s\n", error.c_str());
      return false;
    }
    BeginRound();
    Random draw = Random::For(options_.seed, 5, static_cast<uint64_t>(round));
    const auto kill_after =
        std::chrono::milliseconds(draw.Between(kKillAfterLeastMs, kKillAfterMostMs));
    const auto started = Clock::now();
    Clock::time_point kill_at = started + kReadyAtMost;
    bool ready = false;
    bool ended = false;
    LinkReader reader;
    while (!ended) {
      std::string bytes;
      child->Read(&bytes, 5, &ended);
      reader.Add(bytes);
      while (std::optional<LinkRecord> r = reader.Next()) {
        if (r->kind == LinkRecord::kReady && !ready) {
          ready = true;
          kill_at = last ? started + kLastRoundAtMost : Clock::now() + kill_after;
        }
        Take(*r);
      }
      if (Clock::now() >= kill_at) {
        if (last || !ready) {
          Violation(std::string("the ") + (last ? "last child" : "child") + " of round " +
                    IntText(round) + (ready ? " did not end in time" : " never subscribed"));
        }
        child->Kill();
        kill_at = Clock::time_point::max();
      }
    }
    const int status = child->Wait();
    if (reader.Leftover() != 0) Violation("half a record in the pipe after the child ended");
    if (last) {
      totals_.last_status = status;
      if (status != kExitPassed) {
        Violation("the last child, which ran to its end, exited with " + IntText(status));
      }
      return true;
    }
    // One that ended by itself (a child that could not set up, a kill that
    // did not happen) tested no crash.
    if (status != -1) {
      Violation("the child of round " + IntText(round) + " exited with " + IntText(status) +
                " before its kill");
    }
    ++totals_.rounds;
    if (options_.check_file_ahead && totals_.planted_on_purpose.empty() && !PlantFileAhead()) {
      return false;
    }
    CheckPositionFiles(round);
    return true;
  }

  const Totals& totals() const { return totals_; }

 private:
  struct InRound {
    bool blocked = false;
    bool any = false;
    uint32_t prev = 0;    // the last delivered in this round, or the resume position
    uint32_t before = 0;  // last delivered over the rounds before
    // Where the round's session starts at the earliest: its resume position,
    // or for a subscribe from "0" or the empty position upstream's last
    // report at the answer, which is no earlier than the history the child's
    // upstream began with. A subscriber whose first report after that is one
    // it does not get has the position moved past it and saved with nothing
    // delivered.
    uint32_t start = 0;
  };

  void BeginRound() {
    round_.assign(accounts_.size(), InRound());
    for (size_t i = 0; i < accounts_.size(); ++i) {
      const uint32_t resume = PositionSequence(accounts_[i].position);
      round_[i].prev = resume;
      round_[i].before = accounts_[i].last_delivered;
      round_[i].start = resume != 0 ? resume : accounts_[i].history;
    }
  }

  void Violation(const std::string& text) {
    ++totals_.violation_count;
    // Only the first 200 texts are kept, but the count goes on, and the verdict rests on the
    // count.
    if (totals_.violations.size() < kViolationsKept) totals_.violations.push_back(text);
  }

  const std::string& Name(int account) const {
    return scenario_.accounts[static_cast<size_t>(account)].account;
  }

  void Take(const LinkRecord& r) {
    const bool known = r.account >= 0 && static_cast<size_t>(r.account) < accounts_.size();
    switch (r.kind) {
      case LinkRecord::kReady:
        return;
      case LinkRecord::kViolation:
        Violation("(child) " + r.text);
        return;
      case LinkRecord::kCovered:
        totals_.last_covered = r.account;
        totals_.last_not_covered = r.sequence;
        return;
      case LinkRecord::kFaults:
        totals_.last_faults = r.counts;
        return;
      case LinkRecord::kBlocked:
        if (known && !round_[static_cast<size_t>(r.account)].blocked) {
          round_[static_cast<size_t>(r.account)].blocked = true;
          ++totals_.blocked_rounds;
        }
        return;
      case LinkRecord::kDelivered:
        break;
    }
    if (!known || r.sequence == 0) {
      Violation("a delivery of no known account or report");
      return;
    }
    InRound& in = round_[static_cast<size_t>(r.account)];
    if (options_.check_drop_one && totals_.dropped_on_purpose.empty() && totals_.rounds > 0 &&
        in.any && !in.blocked) {
      totals_.dropped_on_purpose = "account " + Name(r.account) + " seq " + IntText(r.sequence);
      return;  // as if it never came
    }
    ++totals_.delivered;
    AccountState& s = accounts_[static_cast<size_t>(r.account)];
    if (r.sequence <= in.before) ++totals_.repeated;
    s.last_delivered = std::max(s.last_delivered, r.sequence);
    s.history = std::max(s.history, r.sequence);
    // A subscribe from "0" starts where upstream stands; the child checks it.
    const bool first_from_zero = !in.any && in.prev == 0;
    const bool was_any = in.any;
    in.any = true;
    if (in.blocked || first_from_zero) {
      in.prev = std::max(in.prev, r.sequence);
      return;
    }
    const uint32_t expected = reports_.NextVisible(r.account, in.prev);
    if (r.sequence < expected) {
      Violation("account " + Name(r.account) + " seq " + IntText(r.sequence) +
                ": delivered twice after the resume from " +
                accounts_[static_cast<size_t>(r.account)].position + " (after " + IntText(in.prev) +
                ")");
    } else if (r.sequence > expected) {
      uint64_t missing = 0;
      for (uint32_t q = expected; q < r.sequence; ++q)
        missing += reports_.Visible(r.account, q) ? 1 : 0;
      totals_.lost += missing;
      Violation("account " + Name(r.account) + " seq " + IntText(expected) + ": lost, " +
                IntText(r.sequence) + " came after " + IntText(in.prev) +
                (was_any ? "" : " (the resume position)"));
    }
    in.prev = std::max(in.prev, r.sequence);
  }

  // Writes one position file as a plug-in would that saved a report it
  // never delivered: the next one its subscriber is owed. Where there is
  // one, the account is of a session from "0" or the empty position that got
  // nothing this round, so that a file judged from the session's start is
  // tried too.
  bool PlantFileAhead() {
    size_t pick = accounts_.size();
    for (size_t i = 0; i < accounts_.size(); ++i) {
      const InRound& in = round_[i];
      if (in.blocked) continue;
      if (pick == accounts_.size()) pick = i;
      if (!in.any && PositionSequence(accounts_[i].position) == 0) {
        pick = i;
        break;
      }
    }
    if (pick == accounts_.size()) return true;  // every account blocked: nothing to try
    const AccountPlan& plan = scenario_.accounts[pick];
    // Owed after the last delivered and after the resume position, or, for
    // a session from "0" or the empty position, after the reports its
    // child's upstream held at the start: worked out here from what the
    // child was given, not from the judgement under test.
    const uint32_t resume = PositionSequence(accounts_[pick].position);
    const uint32_t from = resume != 0 ? resume : given_history_[pick];
    const uint32_t owed_after = std::max(accounts_[pick].last_delivered, from);
    const std::string content =
        PositionText(plan.date, reports_.NextVisible(static_cast<int>(pick), owed_after));
    const fs::path path = folder_ / "flow" / (plan.account + "_position.con");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
      std::fprintf(stderr, "velmora-sim: cannot write %s\n", path.string().c_str());
      return false;
    }
    totals_.planted_on_purpose = "flow/" + plan.account + "_position.con holds \"" + content +
                                 "\" (" + (round_[pick].any ? "" : "nothing delivered, ") +
                                 "session from " + IntText(from) + ")";
    return true;
  }

  void CheckPositionFiles(int round) {
    for (size_t i = 0; i < accounts_.size(); ++i) {
      const AccountPlan& plan = scenario_.accounts[i];
      AccountState& s = accounts_[i];
      const fs::path path = folder_ / "flow" / (plan.account + "_position.con");
      std::error_code ec;
      if (!fs::exists(path, ec)) continue;  // nothing saved yet: resumes from where it did
      std::ifstream in(path, std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      ++totals_.files_checked;
      const uint32_t held = PositionSequence(content);
      const bool whole =
          content.size() == 18 && content.compare(0, 8, plan.date) == 0 &&
          std::all_of(content.begin(), content.end(), [](char c) { return c >= '0' && c <= '9'; });
      // No later than the last delivered (or the session's start), past
      // which the plug-in moves only over reports this subscriber does not
      // get.
      const uint32_t floor = std::max(s.last_delivered, round_[i].start);
      bool in_time = held <= floor;
      if (!in_time && whole) {
        in_time = true;
        for (uint32_t q = floor + 1; q <= held && in_time; ++q) {
          in_time = !reports_.Visible(static_cast<int>(i), q);
        }
      }
      if (!whole || !in_time) {
        Violation("after kill " + IntText(round) + ": flow/" + plan.account +
                  "_position.con holds \"" + content + "\", the last report delivered is " +
                  IntText(s.last_delivered) + (whole ? "" : " (not a whole position)"));
        // A client resumes from what the file says (from half a position it
        // cannot): what it skips is lost.
        if (!whole) continue;
        for (uint32_t q = floor + 1; q <= held; ++q) {
          totals_.lost += reports_.Visible(static_cast<int>(i), q) ? 1 : 0;
        }
      }
      s.position = content;
      s.history = std::max(s.history, held);
    }
  }

  const Options& options_;
  const Options child_options_;
  const fs::path folder_;
  const Scenario scenario_;
  Reports reports_;
  std::vector<AccountState> accounts_;
  std::vector<InRound> round_;
  std::vector<uint32_t> given_history_;  // per account, as the child of the round got it
  Totals totals_;
};

std::string Row(const std::string& label, const std::string& value) {
  std::string line = "  " + label;
  // Keep labels under 42 characters: with the two leading spaces, a longer one leaves no gap
  // before the value.
  if (line.size() < 44) line.resize(44, ' ');
  return line + value + "\n";
}

std::string Num(uint64_t n) { return IntText(static_cast<int64_t>(n)); }

}  // namespace

int RunCrashRounds(const Options& options) {
  fs::path folder;
  if (!PrepareCrashFolder(options, &folder)) return kExitSetup;
  Rounds rounds(options, folder);
  const auto started = Clock::now();
  for (int round = 1; round <= options.crash_rounds + 1; ++round) {
    const bool last = round > options.crash_rounds;
    if (!rounds.Play(round, last)) return kExitSetup;
    if (round % 10 == 0 || last) {
      std::printf("velmora-sim: %s %d of %d, %llu violations\n",
                  last ? "ran to its end after kill" : "kill", last ? round - 1 : round,
                  options.crash_rounds,
                  static_cast<unsigned long long>(rounds.totals().violation_count));
      std::fflush(stdout);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::error_code ec;
  fs::remove(folder / kRoundFile, ec);
  const Totals& t = rounds.totals();
  for (const std::string& v : t.violations) std::printf("VIOLATION [crash] %s\n", v.c_str());
  if (t.violation_count > t.violations.size()) {
    std::printf("... and %llu more violations\n",
                static_cast<unsigned long long>(t.violation_count - t.violations.size()));
  }
  std::string s = "velmora-sim crash rounds  (seed " + Num(options.seed) + ")\n";
  s += Row("work folder", folder.string());
  s += Row("rounds (children killed)", IntText(t.rounds));
  s += Row("position files checked", Num(t.files_checked));
  s += Row("reports delivered", Num(t.delivered));
  s += Row("reports repeated after resume", Num(t.repeated));
  s += Row("reports lost", Num(t.lost));
  s += Row("rounds an account was blocked in", Num(t.blocked_rounds));
  s += Row("last child, run to its end",
           t.last_status == kExitPassed ? "all checks passed" : "exit " + IntText(t.last_status));
  if (t.last_covered >= 0) {
    s += Row("accounts the completeness check covered",
             IntText(t.last_covered) + " of " + IntText(options.accounts) +
                 (t.last_not_covered == 0
                      ? std::string()
                      : " (" + IntText(t.last_not_covered) +
                            " blocked: not covered until their clients subscribe anew)"));
  }
  if (t.last_faults.size() == 5) {
    const std::vector<uint32_t>& f = t.last_faults;
    s += Row("last child: lost / reordered / dup",
             IntText(f[0]) + " / " + IntText(f[1]) + " / " + IntText(f[2]));
    s += Row("last child: refused / delayed", IntText(f[3]) + " / " + IntText(f[4]));
  }
  s += Row("run time, s (per round)",
           FixedText(seconds, 1) + " (" + FixedText(seconds / (options.crash_rounds + 1), 2) + ")");
  s += Row("violations", Num(t.violation_count));
  if (!t.dropped_on_purpose.empty()) {
    s += Row("forgotten on purpose (--check-drop-one)", t.dropped_on_purpose);
  }
  if (!t.planted_on_purpose.empty()) {
    s += Row("planted on purpose (--check-file-ahead)", t.planted_on_purpose);
  }
  std::fputs(s.c_str(), stdout);
  const bool passed = t.violation_count == 0;
  std::puts(passed ? "velmora-sim: all checks passed" : "velmora-sim: CHECKS FAILED");
  return passed ? kExitPassed : kExitFailed;
}

// Entry of a child started as a new process. It rebuilds the scenario from the same options and
// takes the rest from the round file.
int RunCrashChild(const Options& options) {
  const Scenario scenario = MakeScenario(options);
  ChildRound given;
  given.pipe = options.crash_child;
  // The name is relative, so the process must have been started with the work folder as its
  // current directory.
  if (!ReadRoundFile(kRoundFile, scenario.accounts.size(), &given)) {
    std::fprintf(stderr, "velmora-sim: the child host found no readable %s\n", kRoundFile);
    return kExitSetup;
  }
  return RunSimulation(ChildOptions(options), &given);
}

}  // namespace velmora::sim
