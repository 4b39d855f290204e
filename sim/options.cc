/*
 * Turns the command line into an Options value and holds the help text. Each option is a row in a
 * table: its name, whether it takes a value, and a function that checks the text and stores the
 * result. ParseOptions walks the arguments, looks each one up and calls its function, then tests
 * combinations that no single row can judge. Failure travels as text: a row's function returns
 * what it expected, and ParseOptions builds that into the error it hands back. Parsing stops at
 * the first error, so the options may then be half filled and the error must be looked at first.
 */
#include "sim/options.h"

#include <cmath>
#include <functional>
#include <optional>

#include "sim/text_format.h"

namespace velmora::sim {
namespace {

// One row of the option table. `apply` returns an empty string once it has stored the value, or
// else a phrase that reads well after "expected", such as "a path"; ParseOptions adds the option's
// name and the rejected text.
struct OptionRule {
  const char* name;
  bool takes_value;
  std::function<std::string(const std::string& value, Options* o)> apply;
};

// Makes the `apply` function of a whole-number option; both bounds are allowed values. The lambda
// copies the member pointer and the bounds because it outlives this call inside the rule table.
std::function<std::string(const std::string&, Options*)> IntIn(int Options::*field, int64_t low,
                                                               int64_t high) {
  return [=](const std::string& value, Options* o) -> std::string {
    const std::optional<int64_t> n = ParseInt(value);
    // The range is tested on the 64-bit number, before the cast. Cast first, 4294967297 would
    // typically become 1 and pass as a thread count. The bounds themselves must fit an int.
    if (!n || *n < low || *n > high) {
      return "a whole number from " + IntText(low) + " to " + IntText(high);
    }
    o->*field = static_cast<int>(*n);
    return "";
  };
}

// Makes the `apply` function of an option without a value. It can only switch the field on, so
// repeating the option changes nothing. It ignores its text, and relies on ParseOptions to refuse
// something like --log=0.
std::function<std::string(const std::string&, Options*)> Flag(bool Options::*field) {
  return [=](const std::string&, Options* o) -> std::string {
    o->*field = true;
    return "";
  };
}

// Like IntIn, for a share kept in the nested Faults struct, hence the member pointer into Faults
// and the access through `o->faults`.
std::function<std::string(const std::string&, Options*)> Rate(double Faults::*field) {
  return [=](const std::string& value, Options* o) -> std::string {
    const std::optional<double> r = ParseDouble(value);
    // The finite test is needed for NaN, which is neither below 0 nor above 1 and would pass the
    // two comparisons.
    if (!r || !std::isfinite(*r) || *r < 0 || *r > 1) return "a rate from 0 to 1";
    o->faults.*field = *r;
    return "";
  };
}

// The keys velmora.ini knows; each takes a whole number.
constexpr const char* kIniKeys[] = {"query",  "heart",  "log",      "timedquery",
                                    "holdmb", "status", "holewarn", "logdays",
                                    "logqmb", "qrate",  "qburst"};

// Splits at the first '=' and adds a pair to `o->ini`: "heart=90" becomes the key "heart" with the
// text "90". A key given twice is added twice, in command-line order.
std::string IniSetting(const std::string& v, Options* o) {
  const size_t equals = v.find('=');
  const std::string key = v.substr(0, equals);
  bool known = false;
  for (const char* k : kIniKeys) known = known || key == k;
  // The list in the message is built from kIniKeys, so a key added there is both accepted and
  // named here.
  std::string keys;
  for (const char* k : kIniKeys) keys += std::string(keys.empty() ? "" : ", ") + k;
  // Text without '=' must be turned away before the next substr: `equals` is then npos, npos + 1
  // wraps to 0, and the whole text would be taken as the value. The key test alone would let a
  // bare "log" through.
  if (equals == std::string::npos || !known) return "KEY=VALUE with KEY one of " + keys;
  const std::string value = v.substr(equals + 1);
  const std::optional<int64_t> n = ParseInt(value);
  if (!n || *n < 0 || *n > INT32_MAX)
    return "a whole number from 0 to 2147483647 after " + key + "=";
  o->ini.emplace_back(key, IntText(*n));
  return "";
}

// Reads "5:2.5" as an outage that begins at 5 seconds and lasts 2.5. Both halves are checked
// before either is stored, so a rejected window leaves the options as they were.
std::string OutageWindow(const std::string& v, Options* o) {
  const size_t colon = v.find(':');
  const std::string wanted = "AT:SECONDS, AT from 0 to 3600 and SECONDS from 0.1 to 3600";
  if (colon == std::string::npos) return wanted;
  const std::optional<double> at = ParseDouble(v.substr(0, colon));
  const std::optional<double> seconds = ParseDouble(v.substr(colon + 1));
  if (!at || !seconds || !std::isfinite(*at) || !std::isfinite(*seconds) || *at < 0 || *at > 3600 ||
      *seconds < 0.1 || *seconds > 3600) {
    return wanted;
  }
  o->outage_at = *at;
  // At least 0.1 here, so ParseOptions can take a length above 0 as the sign that an outage was
  // asked for. The start cannot serve for that, since 0 is a valid start.
  o->outage_seconds = *seconds;
  return "";
}

// The table is built on the first call and lives until the program ends, so ParseOptions may keep
// a pointer to a row. Names must be unique, because the lookup lets a later row win over an
// earlier one.
const std::vector<OptionRule>& Rules() {
  static const std::vector<OptionRule> rules = {
      {"--help", false, Flag(&Options::help)},
      {"--version", false, Flag(&Options::version)},
      {"--plugin", true,
       [](const std::string& v, Options* o) -> std::string {
         // An empty text can still arrive here, from "--plugin=" or an empty argument.
         if (v.empty()) return "a path";
         o->plugin = v;
         return "";
       }},
      {"--accounts", true, IntIn(&Options::accounts, 1, 5000)},
      {"--reports", true, IntIn(&Options::reports, 1, 1000000)},
      {"--threads", true, IntIn(&Options::threads, 1, 64)},
      {"--contexts", true, IntIn(&Options::contexts, 1, 16)},
      {"--rate", true, IntIn(&Options::rate, 1, 10000000)},
      {"--loss", true, Rate(&Faults::loss)},
      {"--reorder", true, Rate(&Faults::reorder)},
      {"--dup", true, Rate(&Faults::dup)},
      {"--query-errors", true, Rate(&Faults::query_errors)},
      {"--delay", true, Rate(&Faults::delay)},
      {"--seed", true,
       [](const std::string& v, Options* o) -> std::string {
         // The number passes through int64_t, so the largest seed that can be given is
         // 9223372036854775807, half the range of the field's cast type.
         const std::optional<int64_t> n = ParseInt(v);
         if (!n || *n < 0) return "a whole number, 0 or more";
         o->seed = static_cast<uint64_t>(*n);
         return "";
       }},
      {"--log", false, Flag(&Options::log)},
      {"--timedquery", false, Flag(&Options::timed_query)},
      {"--workdir", true,
       [](const std::string& v, Options* o) -> std::string {
         if (v.empty()) return "a folder";
         o->workdir = v;
         return "";
       }},
      {"--json", true,
       [](const std::string& v, Options* o) -> std::string {
         // Refused because an empty name is how ParseOptions recognises that no JSON file was
         // asked for; `plot` is treated the same way below.
         if (v.empty()) return "a file name";
         o->json = v;
         return "";
       }},
      {"--settle", true,
       [](const std::string& v, Options* o) -> std::string {
         const std::optional<double> s = ParseDouble(v);
         if (!s || !std::isfinite(*s) || *s < 1 || *s > 3600) return "seconds from 1 to 3600";
         o->settle_seconds = *s;
         return "";
       }},
      {"--heart", true, IntIn(&Options::heart, 60, 3600)},
      {"--check-drop-one", false, Flag(&Options::check_drop_one)},
      {"--check-file-ahead", false, Flag(&Options::check_file_ahead)},
      {"--strict-host", false, Flag(&Options::strict_host)},
      {"--host-faults", true,
       [](const std::string& v, Options* o) -> std::string {
         // The same check as Rate, written out because this field sits in Options itself, where a
         // pointer to a member of Faults cannot reach.
         const std::optional<double> r = ParseDouble(v);
         if (!r || !std::isfinite(*r) || *r < 0 || *r > 1) return "a rate from 0 to 1";
         o->host_faults = *r;
         return "";
       }},
      {"--open-backlog", true, IntIn(&Options::open_backlog, 1, 100000)},
      {"--outage", true, OutageWindow},
      {"--ini", true, IniSetting},
      {"--crash-rounds", true, IntIn(&Options::crash_rounds, 1, 100000)},
      {"-h", false, Flag(&Options::help)},
      {"--per-account", false, Flag(&Options::per_account)},
      {"--plot", true,
       [](const std::string& v, Options* o) -> std::string {
         if (v.empty()) return "a file name";
         o->plot = v;
         return "";
       }},
      // Not in the help: what a parent of crash rounds adds for a child it
      // starts anew.
      {kCrashChildFlag, true, IntIn(&Options::crash_child, 0, INT32_MAX)},
  };
  return rules;
}

}  // namespace

// Applies the arguments from left to right, so for a single-valued option the last one wins:
// "--seed 1 --seed 2" leaves 2. The checks across options wait until the loop is over, which makes
// them independent of argument order. An error anywhere is reported even if --help came earlier,
// as main tests the error first.
ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    const size_t equals = name.find('=');
    // Only the first '=' splits, so "--ini=heart=90" gives the name "--ini" and the value
    // "heart=90". The value is copied out before the name is cut short. "--log=" yields an empty
    // value, which still counts as given.
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    const OptionRule* rule = nullptr;
    for (const OptionRule& r : Rules()) {
      if (name == r.name) rule = &r;
    }
    if (rule == nullptr) {
      parsed.error = "unknown option '" + args[i] + "'";
      return parsed;
    }
    if (!rule->takes_value && value) {
      parsed.error = "option " + name + " takes no value";
      return parsed;
    }
    if (rule->takes_value && !value) {
      if (i + 1 >= args.size()) {
        parsed.error = "option " + name + " needs a value";
        return parsed;
      }
      // Takes the next argument whatever it looks like and steps past it. "--seed -5" therefore
      // reaches the seed rule and fails with that rule's own message, not as an unknown option.
      value = args[++i];
    }
    const std::string wanted = rule->apply(value.value_or(""), &parsed.options);
    if (!wanted.empty()) {
      // Reading `*value` relies on a rule without a value never returning a text; Flag keeps to
      // that by always returning an empty string.
      parsed.error = "bad value '" + *value + "' for " + name + ": expected " + wanted;
      return parsed;
    }
  }
  // The smallest count the table accepts is 1, so a value above 0 means crash rounds were
  // requested.
  if (parsed.options.crash_rounds > 0 && !parsed.options.json.empty()) {
    parsed.error = "--json describes one run; crash rounds print their own summary";
    return parsed;
  }
  if (parsed.options.crash_rounds > 0 &&
      (parsed.options.per_account || !parsed.options.plot.empty())) {
    parsed.error =
        "--per-account and --plot describe one run; crash rounds print their own summary";
    return parsed;
  }
  if (parsed.options.crash_rounds > 0 &&
      (parsed.options.open_backlog > 0 || parsed.options.outage_seconds > 0)) {
    parsed.error = "--open-backlog and --outage describe one run, not crash rounds";
    return parsed;
  }
  if (parsed.options.check_file_ahead && parsed.options.crash_rounds == 0) {
    parsed.error = "--check-file-ahead plants its fault between crash rounds: give --crash-rounds";
    return parsed;
  }
  // This also compares values the user did not type: with the 2 contexts the help gives as
  // default, "--accounts 1" is refused unless "--contexts 1" comes with it. As the last check it
  // needs no return of its own; one added below it would.
  if (parsed.options.contexts > parsed.options.accounts) {
    parsed.error = "--contexts (" + IntText(parsed.options.contexts) +
                   ") cannot exceed --accounts (" + IntText(parsed.options.accounts) + ")";
  }
  return parsed;
}

// The defaults and ranges in this text are typed by hand, so a change to a rule or a default has
// to be repeated here. The raw string keeps line breaks and indentation exactly as written, and a
// closing parenthesis directly followed by a double quote would end it early.
std::string HelpText() {
  return R"(Usage: velmora-sim [options]

Runs the plug-in under load and faults: loads its library, plays the
downstream clients and the upstream system on a simulated host, checks every
report each subscriber receives, and prints a summary. Exit status: 0 when
every check passed, 1 when a check failed, 2 for a bad command line, 3 when
the run could not be set up.

  --plugin PATH       plug-in library to load (default: the one built with
                      the simulator, else the one next to the executable)
  --accounts N        fund accounts, each with one subscribing client (24)
  --reports N         reports per account before the settle phase (200)
  --rate N            reports per second over all accounts (4000)
  --threads N         host threads calling Receive at once (4)
  --contexts N        host contexts attached to the plug-in (2)
  --loss R            share of pushes lost on the way (0)
  --reorder R         share of pushes held back past later ones (0)
  --dup R             share of pushes handed over twice (0)
  --query-errors R    share of queries answered with an error (0)
  --delay R           share of answers handed over late, 0.1 to 1.5 s (0)
  --seed N            seed of every random choice (1)
  --log               switch the plug-in's logging on (log=1 in velmora.ini)
  --timedquery        switch the plug-in's timed query on (timedquery=1)
  --settle S          longest settle phase in seconds (30); with --ini
                      qrate=Q, plus a second for every Q reports still owed
  --heart S           heart=S in velmora.ini, and no activity messages
                      (function 620000) from upstream, so that quiet host
                      contexts get the plug-in's re-subscriptions after S
                      seconds (60 to 3600; for long runs)
  --workdir DIR       run folder (default: a fresh temporary folder); the
                      velmora.ini, flow/ and Log/ of an earlier run there
                      are replaced
  --json FILE         also write the summary's figures as JSON (UTF-8;
                      GBK texts converted)
  --per-account       also print a table per account: issue type,
                      reports delivered, most held at once, gaps (times
                      it began holding reports because one before them
                      was missing), gap queries, p50/p99 latency, and
                      pushes left to the host while it was blocked
  --plot FILE.svg     also write an SVG picture of the run: a histogram
                      of the latencies and the reports held over time
  --strict-host       a host as unkind as a real one: Prepare keeps every
                      tag the message had, and every call through a
                      context, or through a message, packer or unpacker it
                      made, after its UnLoad is counted (a run with such a
                      call fails)
  --host-faults R     share of the host's CreateMessage, CreatePacker,
                      GetBuffer and LoadBuffer calls that fail (0); works
                      with or without --strict-host
  --open-backlog N    every client resumes N reports behind upstream's
                      last and subscribes at the start, and upstream
                      pushes only new reports: each account's first push
                      opens a gap of N that the plug-in must query
  --outage AT:S       from AT seconds into the main phase, upstream pushes
                      nothing and answers nothing for S seconds (requests
                      then are never answered; pushes then are lost); the
                      plug-in must catch up by the end of the settle phase
                      (a lost gap query is asked again on a later push of
                      its account, 1 s after it was sent at the soonest; a
                      subscribe unanswered for 10 s is sent again, without
                      password, by the heartbeat's next pass, 3 s apart)
  --ini KEY=VALUE     set a velmora.ini key for the run (repeatable; a
                      whole number; KEY one of query, heart, log,
                      timedquery, holdmb, status, holewarn, logdays,
                      logqmb, qrate, qburst)
  --crash-rounds N    run the host with the plug-in in a child process,
                      kill it N times at a random moment under load, and
                      resume each time from the position files
  -h, --help          this text
  --version           the version of this program

Besides latency (push to delivery), the summary gives
upstream_queries_most_in_one_second, the most queries upstream received in
one second, and gap_wait_ms: for each missing report, from the Receive of
the push that showed it missing to upstream's receipt of the query for it,
the first that asks from it or from an earlier report (a hole closed
without a query is not counted; one never queried counts to the end).

Rates are shares from 0 to 1. A run with the same seed makes the same
accounts, reports and faults; only thread timing differs.
)";
}

}  // namespace velmora::sim
