// One run of the simulator: prepares the work folder, loads the plug-in,
// attaches the contexts, plays the main phase and the settle phase, runs the
// final checks, unloads, and prints the summary.
#ifndef VELMORA_SIM_SIMULATION_H_
#define VELMORA_SIM_SIMULATION_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/options.h"
#include "sim/random.h"
#include "sim/report_model.h"

namespace velmora::sim {

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSetup = 3;

// One round of crash rounds, as the child host plays it: in the parent's
// work folder (kept as it is), each client subscribing from its position,
// upstream holding `history` reports of each account, and every delivery
// told to the parent through `pipe`.
struct ChildRound {
  int pipe = -1;
  std::vector<std::string> positions;  // per account: "0", "" or a position text
  std::vector<uint32_t> history;       // per account
  // Reports the parent made already (a forked child shares them), and each
  // account's content stream past the last of them; null: made afresh.
  const ReportBook* made = nullptr;
  const std::vector<Random>* content = nullptr;
};

// Makes (or empties) the work folder, enters it and writes velmora.ini, as a
// run does; false after printing why not.
bool PrepareCrashFolder(const Options& options, std::filesystem::path* folder);

// The process exit status for the run; `round` for a child of crash rounds.
int RunSimulation(const Options& options, const ChildRound* round = nullptr);

}  // namespace velmora::sim

#endif  // VELMORA_SIM_SIMULATION_H_
