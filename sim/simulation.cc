/*
 * Runs one simulated host against the plug-in and turns what the checker saw into a report and an
 * exit status. RunSimulation prepares the work folder, loads the library, and ties contexts, host
 * threads, upstream and clients to one report book and one checker. The calling thread polls its
 * way through a main phase, a settle phase and a quiet wait, while deliveries go through the host
 * threads' callback. Final checks, unloading and printing follow in a fixed order, because the
 * objects borrow from one another. Given a ChildRound, it plays one crash round in the current
 * folder and also reports through the round's pipe.
 */
#include "sim/simulation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "hostsim/sim_host.h"
#include "hostsim/strict_host.h"
#include "sim/account_table.h"
#include "sim/checker.h"
#include "sim/clients.h"
#include "sim/crash_link.h"
#include "sim/event_clock.h"
#include "sim/host_threads.h"
#include "sim/platform.h"
#include "sim/plugin_binding.h"
#include "sim/progress.h"
#include "sim/report_model.h"
#include "sim/scenario.h"
#include "sim/summary.h"
#include "sim/svg_plot.h"
#include "sim/text_format.h"
#include "sim/upstream.h"

namespace velmora::sim {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The polling step of the main loop, the settle loop and WaitFor; a deadline is noticed only at
// the next step.
constexpr auto kTick = std::chrono::milliseconds(5);
// Both the spacing of settle rounds and the unit of the per-account back-off, so changing it
// stretches or shrinks the two together.
constexpr auto kSettleRound = std::chrono::milliseconds(250);
// The quiet must last this long without a break before the final checks; kQuietAtMost ends the
// wait even if it never does.
constexpr auto kQuietFor = std::chrono::milliseconds(300);
constexpr auto kQuietAtMost = std::chrono::seconds(10);
constexpr auto kPositionFilesAtMost = std::chrono::seconds(3);

// Flushes every time, so that lines keep their order with the messages on stderr even when stdout
// is a file or a pipe.
void Say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// Without a workdir it makes a new folder under the system's temporary one; with a workdir it
// reuses that folder, and removes only the three names listed below, leaving other files alone.
bool PrepareWorkFolder(const Options& o, fs::path* folder, std::string* error) {
  std::error_code ec;
  if (o.workdir.empty()) {
    std::random_device entropy;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
      *error = "no temporary folder: " + ec.message();
      return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate =
          base / ("velmora-sim-" + IntText(static_cast<int64_t>(entropy() % 100000000)));
      // True only when this call made the folder. A name already taken gives false, and the next
      // attempt draws another number, so two runs never share a temporary folder.
      if (fs::create_directory(candidate, ec)) {
        *folder = candidate;
        return true;
      }
    }
    *error = "cannot make a folder in " + base.string();
    return false;
  }
  *folder = fs::absolute(o.workdir, ec);
  // The result is not looked at, since it is also false for a folder that already exists; the
  // is_directory test below decides.
  fs::create_directories(*folder, ec);
  if (!fs::is_directory(*folder, ec)) {
    *error = "cannot make the work folder " + folder->string();
    return false;
  }
  // What an earlier run left: the plug-in's own files.
  for (const char* name : {"flow", "Log", "velmora.ini"}) fs::remove_all(*folder / name, ec);
  return true;
}

// Where the plug-in's own files of this run are: its status files and logs.
std::string RunFilesText(const fs::path& folder) {
  std::error_code ec;
  std::string out;
  const fs::path status = folder / "Log" / "velmora-status.json";
  if (fs::is_regular_file(status, ec)) {
    out += "velmora-sim: status file " + status.string() + " (and velmora-status.txt)\n";
  } else {
    out += "velmora-sim: no status file (logging off and no status key)\n";
  }
  std::vector<std::string> logs;
  // When Log is missing, the constructor sets ec and the loop body never runs, so the text simply
  // names no logs. The ec overloads keep file system errors from throwing here.
  for (fs::directory_iterator it(folder / "Log", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
      logs.push_back(it->path().string());
    }
  }
  // Directory order is unspecified; sorting makes the list the same from run to run.
  std::sort(logs.begin(), logs.end());
  for (const std::string& log : logs) out += "velmora-sim: log " + log + "\n";
  return out;
}

// The longest settle phase. Each report still owed at its start may need a
// query of its own (an answer carries one report), so a run that caps the
// queries with qrate is given the time that budget needs for them as well.
double SettleAllowance(const Options& o, uint64_t owed) {
  // With settle_seconds 30, qrate=20 and 600 reports owed, the allowance is 30 + 600 / 20 = 60
  // seconds. Without a positive qrate it stays at settle_seconds.
  double qrate = 0;
  for (const auto& [key, value] : o.ini) {
    if (key == "qrate") qrate = ParseInt(value).value_or(0);  // a later one wins
  }
  return o.settle_seconds + (qrate > 0 ? static_cast<double>(owed) / qrate : 0.0);
}

// With timed_query set and --ini query=5, the file gets log=0, timedquery=1 and query=5: the value
// given by hand replaces the implied 10 where it stands. Unknown keys are appended unchecked, in
// the order given.
bool WriteConfiguration(const Options& o, std::string* error) {
  // Each key once: what the options imply, then --ini over it.
  std::vector<std::pair<std::string, std::string>> keys = {{"log", o.log ? "1" : "0"}};
  if (o.timed_query) keys.insert(keys.end(), {{"timedquery", "1"}, {"query", "10"}});
  if (o.heart != 0) keys.emplace_back("heart", IntText(o.heart));
  for (const auto& [key, value] : o.ini) {
    auto same =
        std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; });
    if (same == keys.end()) {
      keys.emplace_back(key, value);
    } else {
      same->second = value;
    }
  }
  // The name is relative, so the current folder must already be the work folder; PrepareRun enters
  // it first.
  std::ofstream ini("velmora.ini", std::ios::binary);
  for (const auto& [key, value] : keys) ini << key << "=" << value << "\n";
  if (!ini) *error = "cannot write velmora.ini";
  return static_cast<bool>(ini);
}

// Asks `done` at least once, even with a zero limit, and again after every sleep. The predicate
// may therefore keep state between calls, as the quiet wait in RunSimulation does.
template <typename Predicate>
bool WaitFor(Predicate done, Clock::duration at_most) {
  const auto deadline = Clock::now() + at_most;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(kTick);
  }
  return true;
}

// Prepares the folder, enters it and writes velmora.ini there. Failures are printed here, so
// callers only need the false. On success the process's current folder has changed, which affects
// every relative path used afterwards.
bool PrepareRun(const Options& options, fs::path* folder) {
  std::error_code ec;
  std::string error;
  if (!PrepareWorkFolder(options, folder, &error)) {
    std::fprintf(stderr, "velmora-sim: %s\n", error.c_str());
    return false;
  }
  fs::current_path(*folder, ec);  // the plug-in opens velmora.ini, ./flow and ./Log relative to it
  // The test of ec comes first: if the folder could not be entered, no velmora.ini is written into
  // whatever folder is current.
  if (ec || !WriteConfiguration(options, &error)) {
    std::fprintf(stderr, "velmora-sim: %s\n",
                 ec ? ("cannot enter " + folder->string()).c_str() : error.c_str());
    return false;
  }
  Say("velmora-sim: work folder " + folder->string() + "\n");
  return true;
}

// A child of crash rounds plays the clients the parent resumes.
void ApplyRound(const ChildRound& round, Scenario* scenario) {
  scenario->settle_deals = false;
  for (AccountPlan& a : scenario->accounts) {
    const size_t i = static_cast<size_t>(a.index);
    // unsubscribe_after and repeat_at were drawn relative to the scenario's own history, which the
    // round's history replaces just below, so both plans are switched off.
    a.cycles = false;
    a.repeat_at = 0;
    // history and positions are indexed by account index, so the round must hold an entry in each
    // for every account of the scenario.
    a.history = round.history[i];
    const std::string& position = round.positions[i];
    if (position.empty()) {
      // Empty text stays the empty position, text beginning with '0' starts from "0", and anything
      // else resumes at the sequence read out of it. Testing for empty first means position[0]
      // always has a character to look at.
      a.start = StartFrom::kEmpty;
    } else if (position[0] == '0') {
      a.start = StartFrom::kZero;
    } else {
      a.start = StartFrom::kResume;
      a.resume_from = PositionSequence(position);
    }
  }
}

// Encodes the record whole and hands it over in a single WriteRecord call; sending it in pieces
// would give up the promise that a kill leaves no half record in the pipe.
void SendRecord(int pipe, const LinkRecord& r) {
  const std::string bytes = EncodeRecord(r);
  WriteRecord(pipe, bytes.data(), bytes.size());
}

}  // namespace

// For the parent of crash rounds: RunSimulation skips this preparation when it is given a round
// and takes the current folder as it finds it, so the folder must be prepared and entered
// beforehand.
bool PrepareCrashFolder(const Options& options, std::filesystem::path* folder) {
  return PrepareRun(options, folder);
}

// Returns kExitSetup when the folder, the plug-in or an output file fails, else kExitPassed or
// kExitFailed by the checks. `round` is null for an ordinary run; otherwise it is borrowed and
// must outlive the call.
int RunSimulation(const Options& options, const ChildRound* round) {
  std::error_code ec;
  // These paths are made absolute before PrepareRun changes the current folder; later, a relative
  // path would be looked up inside the work folder.
  const std::string plugin_path =
      fs::absolute(options.plugin.empty() ? DefaultPluginPath() : options.plugin, ec).string();
  const std::string json_path = options.json.empty() ? "" : fs::absolute(options.json, ec).string();
  const std::string plot_path = options.plot.empty() ? "" : fs::absolute(options.plot, ec).string();
  fs::path folder;
  std::string error;
  if (round != nullptr) {
    folder = fs::current_path(ec);  // the parent's, with what the rounds before left
  } else if (!PrepareRun(options, &folder)) {
    return kExitSetup;
  }
  std::unique_ptr<LoadedPlugin> plugin = LoadPlugin(plugin_path, &error);
  if (!plugin) {
    std::fprintf(stderr, "velmora-sim: cannot load the plug-in %s: %s\n", plugin_path.c_str(),
                 error.c_str());
    return kExitSetup;
  }
  const hostsim::PluginExports exports = plugin->exports;
  // Strictness and counters belong to no single context. They are set before the first context or
  // message is made, so that the poisoned calls and injected faults read at the end are those of
  // this run.
  hostsim::HostStrictness strictness;
  strictness.keep_tags_on_prepare = options.strict_host;
  strictness.poison_after_unload = options.strict_host;
  strictness.fault_rate = options.host_faults;
  strictness.seed = options.seed;
  hostsim::SetHostStrictness(strictness);
  hostsim::ResetHostCounters();

  Scenario made = MakeScenario(options);
  if (round != nullptr) ApplyRound(*round, &made);
  // Const from here on: upstream, checker and clients share the scenario, and nothing may change
  // it once they hold it.
  const Scenario scenario = std::move(made);
  ReportBook book(scenario.accounts.size());
  const bool shared_book = round != nullptr && round->made != nullptr;
  // Copied while the book is still empty, as CopyFrom requires, and before the checker, upstream
  // or clients use it.
  if (shared_book) book.CopyFrom(*round->made);
  Checker checker(scenario, book);
  // Deliveries, blocked accounts and violations are sent as they happen, because a child that is
  // killed never reaches the summary at the end. The observer is set before any delivery can
  // start.
  if (round != nullptr) {
    const int pipe = round->pipe;
    Checker::Observer observer;
    observer.delivered = [pipe](int account, uint32_t sequence) {
      LinkRecord r;
      r.kind = LinkRecord::kDelivered;
      r.account = account;
      r.sequence = sequence;
      SendRecord(pipe, r);
    };
    observer.blocked = [pipe](int account) {
      LinkRecord r;
      r.kind = LinkRecord::kBlocked;
      r.account = account;
      SendRecord(pipe, r);
    };
    observer.violation = [pipe](const std::string& text) {
      LinkRecord r;
      r.kind = LinkRecord::kViolation;
      r.text = text;
      SendRecord(pipe, r);
    };
    checker.SetObserver(std::move(observer));
  }

  std::vector<std::unique_ptr<hostsim::SimContext>> contexts;
  std::vector<hostsim::SimContext*> context_list;
  for (int c = 0; c < options.contexts; ++c) {
    contexts.push_back(std::make_unique<hostsim::SimContext>(exports));
    // Recording is turned off for posts and requests; the handlers set below pass them to the
    // checker and to upstream instead.
    contexts.back()->SetRecordPosts(false);
    contexts.back()->sender().SetRecord(false);
    context_list.push_back(contexts.back().get());
  }

  // Runs for each delivery on the host threads. It captures by reference, so the checker, the
  // exports and the contexts must stay alive until host->Stop() has returned.
  auto host = std::make_unique<HostThreads>(options.threads, [&](Delivery& d) {
    hostsim::MessageRef message = hostsim::SimMessage::New(d.message);
    // A plain pointer without ownership: it is good only while `message` lives, that is, until
    // this callback returns.
    d.handed = message.get();
    // The optional keeps the scope open to the end of the callback, so the key covers Receive and
    // both checker calls; key 0 opens no scope.
    std::optional<hostsim::FaultKeyScope> key;
    if (d.fault_key != 0) key.emplace(d.fault_key);
    // Set before BeforeReceive and cleared after AfterReceive, so that no pointer to `d` is left
    // behind once the delivery is over.
    Checker::SetCurrent(&d);
    checker.BeforeReceive(d);
    const bool result =
        exports.Receive(context_list[static_cast<size_t>(d.context)], message.get(), 0);
    checker.AfterReceive(d, result);
    Checker::SetCurrent(nullptr);
  });
  auto upstream = std::make_unique<Upstream>(scenario, book, *host, checker);
  // Handlers go in before Load, so whatever the plug-in posts or sends from its first moment has a
  // receiver. `c` is captured by value because the loop changes it; `upstream` is captured by
  // reference, so the handlers must be cleared before it is reset.
  for (int c = 0; c < options.contexts; ++c) {
    hostsim::SimContext& context = *contexts[static_cast<size_t>(c)];
    context.SetPostHandler(
        [&checker, c](const hostsim::Recorded& posted) { checker.OnPost(c, posted); });
    context.sender().SetHandler(
        [&upstream, c](hostsim::SimContext&, const hostsim::MessageData& request) {
          upstream->OnRequest(c, request);
        });
  }

  for (hostsim::SimContext* c : context_list) {
    // A refused context counts as a failed check and the run goes on, so the summary is still
    // printed.
    checker.Check("host", exports.Load(c, 0), -1, 0, "Load refused a context");
  }
  const auto started = Clock::now();
  upstream->Start(shared_book ? round->content : nullptr);
  Clients clients(scenario, exports, context_list, book, *host, checker);
  clients.SubscribeAll();
  // A record with default fields, sent once SubscribeAll has returned and before the main loop
  // starts.
  if (round != nullptr) SendRecord(round->pipe, LinkRecord{});

  // ---- Main phase: reports at the set rate, faults, clients coming and going.
  Progress progress(stdout);
  std::vector<HeldSample> held_over_time;
  auto sample_held = [&] {
    held_over_time.push_back(
        {std::chrono::duration<double>(Clock::now() - started).count(), checker.TakeHeldPeak()});
  };
  // Besides redrawing the bar, each call takes a held sample, which gives the plot a point for
  // every polling step of the main and settle phases.
  auto show = [&](const char* phase, double fraction, const std::string& note) {
    sample_held();
    ProgressFigures f;
    f.phase = phase;
    f.fraction = fraction;
    f.delivered = checker.Delivered();
    f.queries = upstream->counts().queries.load();
    f.violations = checker.ViolationCount();
    f.note = note;
    progress.Show(f);
  };
  // A target of 4800 reports at 4000 per second is expected to take 1.2 s, so the deadline falls
  // 31.2 s after the start; the 30 s leave room for clients still waiting on answers.
  const double expected_seconds =
      static_cast<double>(upstream->MainTarget()) / static_cast<double>(options.rate);
  const auto main_deadline = started + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(expected_seconds + 30.0));
  while (!(upstream->MainDone() && clients.PlansDone())) {
    if (Clock::now() > main_deadline) {
      // Running out of time is recorded as a failed check; the settle phase and the remaining
      // checks still run.
      checker.Check("host", false, -1, 0,
                    "the main phase did not end in time: a client is still waiting for an answer");
      break;
    }
    clients.Step(upstream->MainDone());
    show("main",
         static_cast<double>(upstream->counts().made.load()) /
             static_cast<double>(upstream->MainTarget()),
         "");
    std::this_thread::sleep_for(kTick);
  }

  // ---- Settle phase: no new faults; a few more reports until everyone caught up.
  upstream->EndFaults();
  const auto settle_started = Clock::now();
  uint64_t owed = 0;
  for (const AccountPlan& a : scenario.accounts) {
    const uint32_t head = book.Head(a.index);
    const uint32_t last = checker.LastOfSession(a.index);
    // The comparison guards the unsigned subtraction: head 220 and last 215 add 5, while a last
    // beyond the head adds 0 instead of wrapping to a huge number.
    owed += head > last ? head - last : 0;
  }
  const double settle_allowed = SettleAllowance(options, owed);
  const auto settle_deadline = settle_started + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(settle_allowed));
  bool settled = false;
  auto next_round = settle_started;
  // A behind account gets a settle report, a push that shows the plug-in its
  // hole again (a query whose answer was lost is asked again only on a later
  // push), every round at first and then at most every 250 ms x 2^k after its
  // k-th, up to 8 s apart: an account that waits for the query budget gains
  // nothing from more, and each is one more report held.
  std::vector<Clock::time_point> next_settle_report(scenario.accounts.size(), settle_started);
  std::vector<int> settle_reports(scenario.accounts.size(), 0);
  // Ends when no account is behind, or at the deadline with `settled` still false for the summary.
  // Catching up is tested first, so a run that is done at the deadline still counts as settled.
  for (;;) {
    int behind = 0;
    for (const AccountPlan& a : scenario.accounts) behind += checker.CaughtUp(a.index) ? 0 : 1;
    if (behind == 0) {
      settled = true;
      break;
    }
    const auto now = Clock::now();
    if (now > settle_deadline) break;
    if (now >= next_round) {
      next_round = now + kSettleRound;
      for (const AccountPlan& a : scenario.accounts) {
        const size_t i = static_cast<size_t>(a.index);
        // CaughtUp is asked again, since deliveries go on while this loop runs. An account with
        // deliveries still pending is passed over, as those may close its hole without another
        // report.
        if (now >= next_settle_report[i] && !checker.CaughtUp(a.index) &&
            host->PendingFor(a.index) == 0) {
          upstream->AddSettleReport(a.index);
          // The post-increment uses the old count: the wait is 250 ms after the first report, 500
          // ms after the second, and 250 ms x 32 = 8 s from the sixth on. The cap also keeps the
          // shift small.
          next_settle_report[i] = now + kSettleRound * (1 << std::min(settle_reports[i]++, 5));
        }
      }
    }
    const double spent = std::chrono::duration<double>(now - settle_started).count();
    show("settle", spent / settle_allowed, IntText(behind) + " behind");
    std::this_thread::sleep_for(kTick);
  }
  // Taken before the quiet wait, so neither this figure nor `seconds` includes the time spent
  // waiting for silence or checking.
  const double settle_seconds =
      std::chrono::duration<double>(Clock::now() - settle_started).count();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  // ---- Quiet: nothing on the wire, nothing upstream still owes.
  auto quiet_since = Clock::now();
  // Any pending delivery or busy upstream restarts the 300 ms. The result is not used: after ten
  // seconds the checks go ahead regardless.
  WaitFor(
      [&] {
        if (host->Pending() != 0 || !upstream->Idle()) quiet_since = Clock::now();
        return Clock::now() - quiet_since >= kQuietFor;
      },
      kQuietAtMost);
  show("checks", 1.0, "");
  progress.Finish();
  sample_held();

  checker.CheckCompleteness();
  // Position files get up to three seconds to come right. The polls pass false and their result
  // only ends the wait; the call with true follows in either case.
  WaitFor([&] { return checker.CheckPositionFiles(folder, false); }, kPositionFilesAtMost);
  checker.CheckPositionFiles(folder, true);

  // Upstream stops first because it feeds the host threads; once those have stopped too, no
  // Receive is running when the contexts are unloaded.
  upstream->Stop();
  host->Stop();
  for (hostsim::SimContext* c : context_list) {
    exports.UnLoad(c);
    // Marked only after UnLoad has returned, so the calls a plug-in makes while it is unloading do
    // not count as late ones.
    c->MarkUnloaded();
  }
  // A plug-in that kept a thread running past UnLoad finds nobody listening.
  for (hostsim::SimContext* c : context_list) {
    c->sender().SetHandler(nullptr);
    c->SetPostHandler(nullptr);
  }
  // Counted after the host threads have stopped, so a message held by the delivery callback cannot
  // be mistaken for one the plug-in kept.
  const hostsim::LiveCounts live = hostsim::LiveObjects();
  checker.Check("host objects", live.Total() == 0, -1, 0,
                "after UnLoad the plug-in still holds " + IntText(live.messages) + " messages, " +
                    IntText(live.packers) + " packers and " + IntText(live.unpackers) +
                    " unpackers");
  // Read once, so the check and the summary show the same number.
  const uint64_t poisoned = hostsim::PoisonedCalls();
  checker.Check("poisoned host objects", poisoned == 0, -1, 0,
                IntText(static_cast<int64_t>(poisoned)) +
                    " calls through a context after its UnLoad, or through what it made: " +
                    hostsim::PoisonedCallReport());
  if (options.log) checker.CheckLogsWritten(folder);
  checker.CheckNoPassword(folder);

  Summary s;
  s.options = options;
  s.plugin = plugin_path;
  s.workdir = folder.string();
  s.seconds = seconds;
  s.settle_seconds = settle_seconds;
  s.settle_allowed_seconds = settle_allowed;
  s.settled = settled;
  // A reference into upstream: the counts must be copied into the summary before upstream is reset
  // below.
  const UpstreamCounts& u = upstream->counts();
  s.made = u.made;
  s.settle_made = u.settle_made;
  s.pushed = u.pushed;
  s.lost = u.lost;
  s.reordered = u.reordered;
  s.duplicated = u.duplicated;
  s.subscribes = u.subscribes;
  s.unsubscribes = u.unsubscribes;
  s.queries = u.queries;
  s.refused = u.refused;
  s.empty_answers = u.empty;
  s.delayed = u.delayed;
  s.client_requests = clients.Requests();
  s.delivery = checker.Figures(NowMicros());
  s.outage_lost = u.outage_lost;
  s.outage_unanswered = u.outage_unanswered;
  s.outage_unanswered_subscribes = u.outage_unanswered_subscribes;
  s.queries_most_in_one_second = u.queries_most_in_one_second;
  s.held_over_time = std::move(held_over_time);
  for (const AccountPlan& a : scenario.accounts) s.account_names.push_back(a.account);
  if (round != nullptr) {
    LinkRecord covered;
    covered.kind = LinkRecord::kCovered;
    // This kind of record reuses the account and sequence fields to carry two counts, not an
    // account and its sequence.
    covered.account = static_cast<int>(s.delivery.completeness_covered);
    covered.sequence = static_cast<uint32_t>(s.delivery.completeness_blocked);
    SendRecord(round->pipe, covered);
    LinkRecord faults;
    faults.kind = LinkRecord::kFaults;
    // The counts travel without names, so their order is part of the record's format: lost,
    // reordered, duplicated, refused, delayed. Whoever reads them must use the same order.
    for (uint64_t n : {s.lost, s.reordered, s.duplicated, s.refused, s.delayed}) {
      faults.counts.push_back(static_cast<uint32_t>(n));
    }
    SendRecord(round->pipe, faults);
  }
  s.poisoned_calls = poisoned;
  s.host_faults = hostsim::InjectedFaults();

  // Torn down from user to used: upstream refers to the host, the host's callback to the contexts,
  // and the contexts to the plug-in's exports. The library goes last, since unloading it leaves
  // those function addresses pointing at nothing.
  upstream.reset();
  host.reset();
  contexts.clear();
  plugin.reset();

  for (const std::string& v : s.delivery.violations) Say("VIOLATION " + v + "\n");
  // The count can exceed the texts kept: with 250 violations and 100 texts, the last line says 150
  // more.
  if (s.delivery.violation_count > s.delivery.violations.size()) {
    Say("... and " +
        IntText(static_cast<int64_t>(s.delivery.violation_count - s.delivery.violations.size())) +
        " more violations\n");
  }
  Say(SummaryTable(s));
  if (options.per_account) Say(AccountTable(s));
  if (!plot_path.empty()) {
    const std::string title = "velmora-sim, seed " + IntText(static_cast<int64_t>(options.seed)) +
                              ": " + IntText(options.accounts) + " accounts, " +
                              IntText(options.reports) + " reports each";
    std::ofstream plot(plot_path, std::ios::binary);
    plot << PlotSvg(title, s.delivery.latency_ms, s.held_over_time);
    // An output file that cannot be written ends the run with kExitSetup, whatever the checks
    // found; here that also comes before the JSON report and the verdict.
    if (!plot) {
      std::fprintf(stderr, "velmora-sim: cannot write %s\n", plot_path.c_str());
      return kExitSetup;
    }
    Say("velmora-sim: plot written to " + plot_path + "\n");
  }
  Say(RunFilesText(folder));
  if (!json_path.empty()) {
    std::ofstream json(json_path, std::ios::binary);
    json << SummaryJson(s);
    if (!json) {
      std::fprintf(stderr, "velmora-sim: cannot write %s\n", json_path.c_str());
      return kExitSetup;
    }
  }
  // The exit status follows ChecksFailed alone, so a new check must be counted there to be able to
  // fail a run.
  const bool passed = s.ChecksFailed() == 0;
  Say(passed ? "velmora-sim: all checks passed\n" : "velmora-sim: CHECKS FAILED\n");
  return passed ? kExitPassed : kExitFailed;
}

}  // namespace velmora::sim
