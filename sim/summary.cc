/*
 * Turns the results of a run into two printable forms, an aligned text table and one JSON object.
 * Both writers only read the Summary they are given, so it has to be filled in before either is
 * called. Derived figures (totals, ratios, percentiles) come from the same Summary methods in
 * both, so the two forms can differ in decimals but not in how a figure is reached. Small helpers
 * turn numbers and texts into strings, and the writers append these piece by piece in a fixed
 * order.
 */
#include "sim/summary.h"

#include <algorithm>
#include <cmath>

#include "sim/account_table.h"
#include "sim/text_format.h"
#include "util/gbk_to_utf8.h"

namespace velmora::sim {
namespace {

// Pads the indented label to 44 columns so that the values line up. A label of 10 characters takes
// 12 with its indent and gets 32 spaces. A longer label is never cut: from 42 characters on, the
// value follows it with no space between, so new labels should stay shorter.
std::string Row(const std::string& label, const std::string& value) {
  std::string line = "  " + label;
  if (line.size() < 44) line.resize(44, ' ');
  return line + value + "\n";
}

// Goes through a signed type, so it holds for counts up to 2^63 - 1.
std::string Num(uint64_t n) { return IntText(static_cast<int64_t>(n)); }
std::string Dec(double v, int decimals) { return FixedText(v, decimals); }

// JSON is UTF-8. Texts from the plug-in and its reports, and a path on a
// Chinese Windows, are GBK; a POSIX path is UTF-8 already. A text that is
// not valid UTF-8 is read as GBK.
std::string JsonText(const std::string& s) {
  // The check comes first because converting text that is UTF-8 already would garble it. Plain
  // ASCII passes the check and stays as it is.
  const std::string utf8 = IsValidUtf8(s) ? s : GbkToUtf8(s);
  std::string out = "\"";
  // The bytes must be unsigned here: as signed chars, those from 0x80 up would be negative, pass
  // the `< 0x20` test and index kHex out of range.
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      // Bytes from 0x80 up are copied one by one, which keeps each multi-byte character whole.
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

// Starts from the pushes passed on for blocked accounts, then adds the count of each issue type.
// With 3 passed on and types counting 10 and 20 the result is 33, and ReportsPerSecond is based on
// this sum.
uint64_t Summary::Delivered() const {
  uint64_t n = delivery.passed_on;
  for (const auto& [type, count] : delivery.delivered) n += count;
  return n;
}

// Six queries that filled four reports give 1.5. The result is 0 when nothing was filled, even if
// queries were sent, so read it together with the query count.
double Summary::QueriesPerFilledGap() const {
  return delivery.filled_by_query == 0
             ? 0
             : static_cast<double>(queries) / static_cast<double>(delivery.filled_by_query);
}

// A run time of zero gives 0 instead of a division by zero.
double Summary::ReportsPerSecond() const {
  return seconds > 0 ? static_cast<double>(Delivered()) / seconds : 0;
}

// Nearest-rank percentile: the result is one of the samples, never a value between two. For 10
// samples, p 0.5 gives ceil(5) - 1 = index 4, while p 0.99 gives ceil(9.9) - 1 = index 9, the same
// as p 1.0. p must be above 0, since the subtraction is unsigned. No samples give 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * v.size())) - 1);
  // Puts at k the value a full sort would put there, without sorting the rest. It reorders the
  // vector, which is why v is taken by value.
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// Each call copies the samples and selects anew, so the stored order is untouched but the cost
// grows with the number of samples.
double Summary::LatencyPercentile(double p) const { return Percentile(delivery.latency_ms, p); }

double Summary::GapWaitPercentile(double p) const { return Percentile(delivery.gap_wait_ms, p); }

uint64_t Summary::ChecksPassed() const {
  uint64_t n = 0;
  for (const auto& [name, c] : delivery.checks) n += c.passed;
  return n;
}

uint64_t Summary::ChecksFailed() const {
  uint64_t n = 0;
  for (const auto& [name, c] : delivery.checks) n += c.failed;
  return n;
}

// Some rows depend on the options or on the data, so a reader of the table can't count on a fixed
// number of lines. The JSON form writes the matching outage and slowest-delivery keys in every
// case.
std::string SummaryTable(const Summary& s) {
  const Options& o = s.options;
  std::string t;
  t += "velmora-sim summary  (seed " + Num(o.seed) + ")\n";
  t += Row("plug-in", s.plugin);
  t += Row("work folder", s.workdir);
  t += Row("accounts / contexts / host threads",
           IntText(o.accounts) + " / " + IntText(o.contexts) + " / " + IntText(o.threads));
  t += Row("fault rates: loss / reorder / dup",
           Dec(o.faults.loss, 3) + " / " + Dec(o.faults.reorder, 3) + " / " + Dec(o.faults.dup, 3));
  // One row serves both options and appears if either is set. A backlog of 5 without an outage
  // reads "5 / none"; an outage at 10 for 2 seconds without a backlog reads "0 / 10.0, 2.0".
  if (o.open_backlog > 0 || o.outage_seconds > 0) {
    t += Row("open backlog / outage at, for (s)",
             IntText(o.open_backlog) + " / " +
                 (o.outage_seconds > 0 ? Dec(o.outage_at, 1) + ", " + Dec(o.outage_seconds, 1)
                                       : std::string("none")));
  }
  t += Row("fault rates: query errors / delay",
           Dec(o.faults.query_errors, 3) + " / " + Dec(o.faults.delay, 3));
  // The std::string around the choice is needed: both arms are character pointers, and two of
  // those can't be joined with +.
  t += Row("host",
           std::string(o.strict_host ? "strict (Prepare keeps tags, UnLoad poisons)" : "kind") +
               ", host call faults " + Dec(o.host_faults, 3));
  t += "upstream\n";
  t += Row("reports made (settle phase)", Num(s.made) + " (" + Num(s.settle_made) + ")");
  t += Row("reports pushed", Num(s.pushed));
  t += Row("  lost", Num(s.lost));
  t += Row("  reordered", Num(s.reordered));
  t += Row("  duplicated", Num(s.duplicated));
  t += Row("subscribes / unsubscribes answered", Num(s.subscribes) + " / " + Num(s.unsubscribes));
  t += Row("queries refused / beyond the last report",
           Num(s.refused) + " / " + Num(s.empty_answers));
  t += Row("answers delayed", Num(s.delayed));
  if (o.outage_seconds > 0) {
    t += Row("outage: lost pushes / unanswered (subs)",
             Num(s.outage_lost) + " / " + Num(s.outage_unanswered) + " (" +
                 Num(s.outage_unanswered_subscribes) + ")");
  }
  t += Row("queries most in one second", Num(s.queries_most_in_one_second));
  t += "subscribers\n";
  t += Row("subscribe and unsubscribe requests sent", Num(s.client_requests));
  // An issue type without an entry gets no row, not a row with 0.
  for (const auto& [type, count] : s.delivery.delivered) {
    t += Row("delivered, issue type " + IntText(type), Num(count));
  }
  t += Row("accounts blocked (subscribed anew since)",
           Num(s.delivery.blocked_accounts) + " (" + Num(s.delivery.unblocked_accounts) + ")");
  t += Row("pushes of blocked accounts passed on", Num(s.delivery.passed_on));
  // The blocked accounts are named only when there are some, to explain why the covered number may
  // fall short of the total.
  t += Row("accounts the completeness check covered",
           Num(s.delivery.completeness_covered) + " of " + IntText(o.accounts) +
               (s.delivery.completeness_blocked == 0
                    ? std::string()
                    : " (" + Num(s.delivery.completeness_blocked) +
                          " blocked: not covered until their clients subscribe anew)"));
  t += Row("pushes in turn not delivered at once", Num(s.delivery.not_at_once));
  t += Row("re-subscribes read two ways", Num(s.delivery.windows_read_twice));
  t += Row("gap queries sent", Num(s.queries));
  t += Row("reports filled in by a query", Num(s.delivery.filled_by_query));
  t += Row("queries per filled gap", Dec(s.QueriesPerFilledGap(), 2));
  t += Row("most reports held at once", Num(s.delivery.most_held));
  t += Row("reports per second", Dec(s.ReportsPerSecond(), 0));
  // Percentile 1.0 picks the last rank, which is the maximum.
  t += Row("latency p50 / p99 / max (ms)", Dec(s.LatencyPercentile(0.5), 1) + " / " +
                                               Dec(s.LatencyPercentile(0.99), 1) + " / " +
                                               Dec(s.LatencyPercentile(1.0), 1));
  if (!s.delivery.slowest.empty()) t += Row("slowest delivery", s.delivery.slowest);
  // The number of holes is the number of samples behind the percentiles. It tells a run without
  // holes, which also shows 0.0, from one whose waits were very short.
  t += Row("gap wait p50 / p99 / max (ms)", Dec(s.GapWaitPercentile(0.5), 1) + " / " +
                                                Dec(s.GapWaitPercentile(0.99), 1) + " / " +
                                                Dec(s.GapWaitPercentile(1.0), 1) + " (" +
                                                Num(s.delivery.gap_wait_ms.size()) + " holes)");
  // Both endings carry the closing bracket, so the row reads like "60.0 (4.5 of 30.0 allowed)" or
  // says that the phase ended too early.
  t += Row("run time (settle phase), s",
           Dec(s.seconds, 1) + " (" + Dec(s.settle_seconds, 1) + " of " +
               Dec(s.settle_allowed_seconds, 1) +
               (s.settled ? " allowed)" : " allowed, ended before every subscriber caught up)"));
  t += "host\n";
  t += Row("host faults: create message / packer",
           Num(s.host_faults.create_message) + " / " + Num(s.host_faults.create_packer));
  t += Row("host faults: get buffer / load buffer",
           Num(s.host_faults.get_buffer) + " / " + Num(s.host_faults.load_buffer));
  t += Row("calls through poisoned host objects", Num(s.poisoned_calls));
  t += "checks\n";
  for (const auto& [name, c] : s.delivery.checks) {
    // The failed part is left out at zero, so the word FAILED appears only where a check did fail.
    t += Row(name, Num(c.passed) + " passed" + (c.failed ? ", " + Num(c.failed) + " FAILED" : ""));
  }
  t += Row("passed", Num(s.ChecksPassed()));
  t += Row("failed", Num(s.ChecksFailed()));
  if (!s.delivery.dropped_on_purpose.empty()) {
    t += Row("forgotten on purpose (--check-drop-one)", s.delivery.dropped_on_purpose);
  }
  return t;
}

// Builds the object by hand, so the commas and the order of the last keys matter. Rates and times
// mostly carry more decimals than in the table.
std::string SummaryJson(const Summary& s) {
  const Options& o = s.options;
  std::string j = "{\n";
  // Despite its name it takes any value, and inserts it as it stands: texts must have gone through
  // JsonText, and objects or arrays must be complete. The name isn't escaped. `last` drops the
  // comma, which JSON doesn't allow before the closing brace.
  auto num = [&j](const char* name, const std::string& value, bool last = false) {
    j += std::string("  \"") + name + "\": " + value + (last ? "\n" : ",\n");
  };
  num("seed", Num(o.seed));
  num("plugin", JsonText(s.plugin));
  num("workdir", JsonText(s.workdir));
  num("accounts", IntText(o.accounts));
  num("contexts", IntText(o.contexts));
  num("threads", IntText(o.threads));
  num("faults", "{\"loss\": " + Dec(o.faults.loss, 4) + ", \"reorder\": " +
                    Dec(o.faults.reorder, 4) + ", \"dup\": " + Dec(o.faults.dup, 4) +
                    ", \"query_errors\": " + Dec(o.faults.query_errors, 4) +
                    ", \"delay\": " + Dec(o.faults.delay, 4) + "}");
  num("strict_host", o.strict_host ? "true" : "false");
  num("host_fault_rate", Dec(o.host_faults, 4));
  num("host_faults", "{\"create_message\": " + Num(s.host_faults.create_message) +
                         ", \"create_packer\": " + Num(s.host_faults.create_packer) +
                         ", \"get_buffer\": " + Num(s.host_faults.get_buffer) +
                         ", \"load_buffer\": " + Num(s.host_faults.load_buffer) + "}");
  num("poisoned_calls", Num(s.poisoned_calls));
  num("reports_made", Num(s.made));
  num("settle_reports_made", Num(s.settle_made));
  num("reports_pushed", Num(s.pushed));
  num("pushes_lost", Num(s.lost));
  num("pushes_reordered", Num(s.reordered));
  num("pushes_duplicated", Num(s.duplicated));
  num("subscribes_answered", Num(s.subscribes));
  num("unsubscribes_answered", Num(s.unsubscribes));
  num("queries_refused", Num(s.refused));
  num("queries_beyond_last", Num(s.empty_answers));
  num("answers_delayed", Num(s.delayed));
  num("client_requests", Num(s.client_requests));
  std::string delivered = "{";
  for (const auto& [type, count] : s.delivery.delivered) {
    // The string starts as a lone brace, so a size above 1 means an entry is there already and a
    // comma is due. The checks and violations below use the same test.
    if (delivered.size() > 1) delivered += ", ";
    // JSON keys must be strings, hence the quotes around the number: types 1 and 2 could give
    // {"1": 5, "2": 7}.
    delivered += "\"" + IntText(type) + "\": " + Num(count);
  }
  num("delivered_by_issue_type", delivered + "}");
  num("accounts_blocked", Num(s.delivery.blocked_accounts));
  num("accounts_blocked_subscribed_anew", Num(s.delivery.unblocked_accounts));
  num("pushes_passed_on_blocked", Num(s.delivery.passed_on));
  num("completeness_covered", Num(s.delivery.completeness_covered));
  num("completeness_not_covered_blocked", Num(s.delivery.completeness_blocked));
  num("pushes_in_turn_not_delivered_at_once", Num(s.delivery.not_at_once));
  num("resubscribes_read_two_ways", Num(s.delivery.windows_read_twice));
  num("gap_queries_sent", Num(s.queries));
  num("reports_filled_by_query", Num(s.delivery.filled_by_query));
  num("queries_per_filled_gap", Dec(s.QueriesPerFilledGap(), 3));
  num("most_reports_held", Num(s.delivery.most_held));
  num("reports_per_second", Dec(s.ReportsPerSecond(), 1));
  num("latency_ms", "{\"p50\": " + Dec(s.LatencyPercentile(0.5), 3) +
                        ", \"p99\": " + Dec(s.LatencyPercentile(0.99), 3) +
                        ", \"max\": " + Dec(s.LatencyPercentile(1.0), 3) + "}");
  num("slowest_delivery", JsonText(s.delivery.slowest));
  num("upstream_queries_most_in_one_second", Num(s.queries_most_in_one_second));
  num("gap_wait_ms", "{\"p50\": " + Dec(s.GapWaitPercentile(0.5), 3) +
                         ", \"p99\": " + Dec(s.GapWaitPercentile(0.99), 3) +
                         ", \"max\": " + Dec(s.GapWaitPercentile(1.0), 3) +
                         ", \"holes\": " + Num(s.delivery.gap_wait_ms.size()) + "}");
  num("outage_pushes_lost", Num(s.outage_lost));
  num("outage_requests_unanswered", Num(s.outage_unanswered));
  num("outage_subscribes_unanswered", Num(s.outage_unanswered_subscribes));
  num("seconds", Dec(s.seconds, 3));
  num("settle_seconds", Dec(s.settle_seconds, 3));
  num("settle_allowed_seconds", Dec(s.settle_allowed_seconds, 3));
  num("settled", s.settled ? "true" : "false");
  std::string checks = "{";
  for (const auto& [name, c] : s.delivery.checks) {
    if (checks.size() > 1) checks += ", ";
    // Check names are escaped like other texts, as they serve as keys here.
    checks +=
        JsonText(name) + ": {\"passed\": " + Num(c.passed) + ", \"failed\": " + Num(c.failed) + "}";
  }
  num("checks", checks + "}");
  num("checks_passed", Num(s.ChecksPassed()));
  num("checks_failed", Num(s.ChecksFailed()));
  std::string violations = "[";
  for (const std::string& v : s.delivery.violations) {
    if (violations.size() > 1) violations += ", ";
    violations += JsonText(v);
  }
  // Has to come before the violations, which end the object without a comma. AccountJson's text
  // goes in unquoted, so it must be a whole JSON value.
  if (o.per_account) num("per_account", AccountJson(s));
  // The violation texts appear only in this form; the table gives just the counts of failed
  // checks.
  num("violations", violations + "]", true);
  return j + "}\n";
}

}  // namespace velmora::sim
