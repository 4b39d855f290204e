// What one run plays: the accounts, each with its client's subscription plan
// and the shape of its upstream stream, all drawn from the seed. Immutable
// once made; safe to read from any thread.
#ifndef VELMORA_SIM_SCENARIO_H_
#define VELMORA_SIM_SCENARIO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sim/options.h"

namespace velmora::sim {

enum class StartFrom { kZero, kEmpty, kResume };

struct AccountPlan {
  int index = 0;
  std::string account;  // fund_account: eight digits, so records carry it as an int32
  std::string password;
  int branch_no = 0;
  int context = 0;
  std::string date;  // the date part of the account's positions
  std::string futures_account;
  int issue_type = 23;  // 17, 23 or 33101
  bool noreport = false;
  StartFrom start = StartFrom::kZero;
  uint32_t resume_from = 0;        // kResume: the sequence of the position asked for
  uint32_t history = 0;            // reports upstream holds before the run begins
  bool cycles = false;             // unsubscribes once and subscribes again from a position
  uint32_t unsubscribe_after = 0;  // reports upstream has made when the client leaves
  uint32_t away_reports = 0;       // reports upstream makes while the client is away
  uint32_t rewind = 0;             // how far behind its last report it resumes
  // Sends its subscribe once more, while subscribed, when upstream has made
  // this many reports (as a client does that reconnects); 0: never.
  uint32_t repeat_at = 0;
  int push_body_tag = 8;   // where upstream puts pushed reports: 8 or 54
  int query_body_tag = 8;  // and query answers
  int tag11 = 0;           // the client value of its requests
  std::string tag10_item0, tag10_item2;
  int tag10_item5 = 0;
};

struct Scenario {
  Options options;
  std::vector<AccountPlan> accounts;
  // Settle reports are deals, which reach every subscriber; crash rounds make
  // them like any other, so that a parent remaking the reports from the seed
  // gets the same ones.
  bool settle_deals = true;
};

Scenario MakeScenario(const Options& options);

const char* StartName(StartFrom start);

}  // namespace velmora::sim

#endif  // VELMORA_SIM_SCENARIO_H_
