/*
 * Turns the per-account delivery figures of a run into a padded text table and into JSON. Both
 * walk the same rows in order and share the name and number helpers. The table also gathers a
 * total while it adds the rows, but takes the overall latency percentiles from the summary.
 */
#include "sim/account_table.h"

#include <algorithm>
#include <vector>

#include "sim/text_format.h"

namespace velmora::sim {
namespace {

struct TableColumn {
  const char* title;
  size_t width;
};

// Account first, left-aligned; the figures right-aligned under their titles.
const TableColumn kColumns[] = {{"account", 10},      {"issue type", 10}, {"delivered", 10},
                                {"held at most", 12}, {"gaps", 6},        {"queries", 8},
                                {"p50 ms", 8},        {"p99 ms", 8},      {"left to the host", 16}};

// Takes at most as many cells as kColumns has entries, since cell i is padded to width i. A longer
// cell is not cut and shifts the rest of its line; "gaps" under width 6 gets two spaces besides
// the separating one.
std::string Line(const std::vector<std::string>& cells) {
  std::string line = " ";
  for (size_t i = 0; i < cells.size(); ++i) {
    const size_t width = kColumns[i].width;
    const std::string& cell = cells[i];
    const std::string pad(cell.size() < width ? width - cell.size() : 0, ' ');
    line += ' ';
    line += i == 0 ? cell + pad : pad + cell;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

// IntText is handed a signed value, so a count must stay below 2^63 to print as itself.
std::string Num(uint64_t n) { return IntText(static_cast<int64_t>(n)); }

std::string AccountName(const Summary& s, size_t i) {
  return i < s.account_names.size() ? s.account_names[i] : Num(i);
}

}  // namespace

std::string AccountTable(const Summary& s) {
  const std::vector<AccountFigures>& rows = s.delivery.accounts;
  std::string t = "per account\n";
  std::vector<std::string> titles;
  for (const TableColumn& c : kColumns) titles.emplace_back(c.title);
  t += Line(titles);
  AccountFigures total;
  for (size_t i = 0; i < rows.size(); ++i) {
    const AccountFigures& a = rows[i];
    t += Line({AccountName(s, i), IntText(a.issue_type), Num(a.delivered), Num(a.most_held),
               Num(a.gaps), Num(a.queries), FixedText(Percentile(a.latency_ms, 0.5), 1),
               FixedText(Percentile(a.latency_ms, 0.99), 1), Num(a.passed_on)});
    total.delivered += a.delivered;
    total.most_held = std::max(total.most_held, a.most_held);
    total.gaps += a.gaps;
    total.queries += a.queries;
    total.passed_on += a.passed_on;
  }
  // Percentiles of the rows cannot be added up, so the run's own are asked for; the empty cell
  // keeps the later figures under their titles.
  t += Line({"total", "", Num(total.delivered), Num(total.most_held), Num(total.gaps),
             Num(total.queries), FixedText(s.LatencyPercentile(0.5), 1),
             FixedText(s.LatencyPercentile(0.99), 1), Num(total.passed_on)});
  return t;
}

std::string AccountJson(const Summary& s) {
  const std::vector<AccountFigures>& rows = s.delivery.accounts;
  std::string j = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const AccountFigures& a = rows[i];
    j += std::string(i == 0 ? "\n" : ",\n") + "    {\"account\": \"" + AccountName(s, i) +
         "\", \"issue_type\": " + IntText(a.issue_type) + ", \"delivered\": " + Num(a.delivered) +
         ", \"most_held\": " + Num(a.most_held) + ", \"gaps\": " + Num(a.gaps) +
         ", \"queries\": " + Num(a.queries) + ", \"latencies\": " + Num(a.latency_ms.size()) +
         ", \"latency_ms\": {\"p50\": " + FixedText(Percentile(a.latency_ms, 0.5), 3) +
         ", \"p99\": " + FixedText(Percentile(a.latency_ms, 0.99), 3) +
         "}, \"left_to_host\": " + Num(a.passed_on) + "}";
  }
  // Without rows the array closes on the same line, as "[]".
  return j + (rows.empty() ? "]" : "\n  ]");
}

}  // namespace velmora::sim
