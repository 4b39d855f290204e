// The simulator's command line: what a run plays and checks. Parsing never
// exits; the caller prints the error and leaves with status 2.
#ifndef VELMORA_SIM_OPTIONS_H_
#define VELMORA_SIM_OPTIONS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora::sim {

struct Faults {
  double loss = 0;          // pushes never handed to the plug-in
  double reorder = 0;       // pushes held back past later ones
  double dup = 0;           // pushes handed over twice
  double query_errors = 0;  // queries answered with an error
  double delay = 0;         // answers handed over late
  bool Any() const { return loss > 0 || reorder > 0 || dup > 0 || query_errors > 0 || delay > 0; }
};

struct Options {
  std::string plugin;  // empty: the library built with the simulator
  int accounts = 24;
  int reports = 200;  // per account, before the settle phase
  int threads = 4;    // host threads calling Receive
  int contexts = 2;
  int rate = 4000;  // reports per second over all accounts
  Faults faults;
  uint64_t seed = 1;
  bool log = false;
  bool timed_query = false;
  std::string workdir;       // empty: a fresh temporary folder
  std::string json;          // empty: no JSON report
  bool per_account = false;  // a table per account after the summary
  std::string plot;          // empty: no SVG of latencies and held reports
  double settle_seconds = 30;
  int heart = 0;                // 0: the plug-in's default; else heart=N, and no activity messages
  bool check_drop_one = false;  // checker self-test: forget one delivered report
  // Crash rounds self-test: after the first kill, one position file is made
  // to hold a report its subscriber never got.
  bool check_file_ahead = false;
  // A host as unkind as a real one: Prepare keeps the message's tags, and
  // calls through a context after its UnLoad (or through what it made) are
  // counted.
  bool strict_host = false;
  double host_faults =
      0;  // share of CreateMessage/CreatePacker/GetBuffer/LoadBuffer calls that fail
  // Every client resumes this many reports behind upstream's last, and
  // upstream pushes only what is new: each account's first push opens a gap.
  int open_backlog = 0;
  // From outage_at seconds into the main phase, upstream pushes nothing and
  // answers nothing for outage_seconds; 0: no outage.
  double outage_at = 0;
  double outage_seconds = 0;
  // velmora.ini keys set for the run, in the order given; a later one wins.
  std::vector<std::pair<std::string, std::string>> ini;
  int crash_rounds = 0;  // 0: one run in this process; else rounds of kill and resume
  int crash_child = -1;  // a child host started anew: its pipe's number (see platform.h)
  bool help = false;
  bool version = false;
};

// The option, never typed by hand, that makes this program the child host
// of a parent running crash rounds, where a child is not a fork.
constexpr char kCrashChildFlag[] = "--crash-child";

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is good
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);
std::string HelpText();

}  // namespace velmora::sim

#endif  // VELMORA_SIM_OPTIONS_H_
