// One run of the simulator: prepares the work folder, loads the plug-in,
// attaches the contexts, plays the main phase and the settle phase, runs the
// final checks, unloads, and prints the summary.
#ifndef VELMORA_SIM_SIMULATION_H_
#define VELMORA_SIM_SIMULATION_H_

#include "sim/options.h"

namespace velmora::sim {

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSetup = 3;

// The process exit status for the run.
int RunSimulation(const Options& options);

}  // namespace velmora::sim

#endif  // VELMORA_SIM_SIMULATION_H_
