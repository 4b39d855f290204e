#include "sim/scenario.h"

#include <algorithm>

#include "sim/random.h"
#include "sim/text_format.h"

namespace velmora::sim {

Scenario MakeScenario(const Options& options) {
  Scenario s;
  s.options = options;
  static const char* const kDates[] = {"20261222", "20261223", "20270104", "20280229"};
  static const int kIssueTypes[] = {17, 23, 33101};
  const uint32_t reports = static_cast<uint32_t>(options.reports);
  for (int i = 0; i < options.accounts; ++i) {
    Random r = Random::For(options.seed, 1, static_cast<uint64_t>(i));
    AccountPlan a;
    a.index = i;
    a.account = IntText(10000001 + i * 37);
    a.password = "Zq" + a.account + "!x";
    a.branch_no = static_cast<int>(r.Between(1, 99));
    a.context = i % options.contexts;
    a.date = r.Pick(kDates);
    // Some futures accounts are longer than their 20-byte record slots.
    a.futures_account = i % 7 == 3 ? "FA" + a.account + "-SUBACCOUNT-TWO" : "FA" + a.account;
    // The mix is even over the first accounts, then random.
    a.issue_type = i < 3 ? kIssueTypes[i] : r.Pick(kIssueTypes);
    a.noreport = i < 6 ? i % 2 == 1 : r.Chance(0.35);
    a.history = static_cast<uint32_t>(r.Between(3, 20));
    // The first three accounts start one way each; of the others, six in ten
    // resume from a position inside the history, three start from "0" and
    // one from the empty position.
    const uint64_t start = i < 3 ? static_cast<uint64_t>(i) : r.Below(10);
    if (start == 0 || start >= 5) {
      a.start = StartFrom::kResume;
      a.resume_from = static_cast<uint32_t>(r.Between(1, a.history));
    } else {
      a.start = start == 2 ? StartFrom::kEmpty : StartFrom::kZero;
    }
    if (options.open_backlog > 0) {
      // The client's position is where upstream stood before the backlog.
      a.start = StartFrom::kResume;
      a.resume_from = a.history;
      a.history += static_cast<uint32_t>(options.open_backlog);
    }
    a.cycles = reports >= 8 && (i % 4 == 2 || r.Chance(0.1));
    if (a.cycles) {
      a.unsubscribe_after =
          a.history + static_cast<uint32_t>(r.Between(reports / 4, std::max(reports / 2, 2u)));
      a.away_reports = static_cast<uint32_t>(r.Between(1, std::max(reports / 8, 1u)));
      a.rewind = r.Chance(0.5) ? 0 : static_cast<uint32_t>(r.Between(1, 6));
    }
    if (!a.cycles && reports >= 8 && r.Chance(0.2)) {
      a.repeat_at = a.history + static_cast<uint32_t>(r.Between(1, reports - 1));
    }
    a.push_body_tag = r.Chance(0.8) ? 8 : 54;
    a.query_body_tag = r.Chance(0.5) ? 8 : 54;
    a.tag11 = static_cast<int>(r.Between(1, 9999));
    a.tag10_item0 = "route-" + IntText(i);
    if (r.Chance(0.5)) a.tag10_item2 = "client-node-" + IntText(r.Between(1, 99));
    a.tag10_item5 = r.Chance(0.5) ? static_cast<int>(r.Between(1, 500)) : 0;
    s.accounts.push_back(std::move(a));
  }
  return s;
}

const char* StartName(StartFrom start) {
  switch (start) {
    case StartFrom::kZero:
      return "0";
    case StartFrom::kEmpty:
      return "empty";
    case StartFrom::kResume:
      return "position";
  }
  return "?";
}

}  // namespace velmora::sim
