// Crash and resume: the host with the plug-in runs in a child process that
// the simulator kills at a random moment under load, again and again. After
// each kill every position file must hold a whole position no later than the
// last report delivered to its account; the next child's clients subscribe
// from those files, and every report after each resume position must arrive
// exactly once. Repeats of what was delivered before a kill are counted, a
// lost report is a violation. A last child runs to the end with its own
// checks (settle phase, completeness). Runs on the calling thread.
#ifndef VELMORA_SIM_CRASH_ROUNDS_H_
#define VELMORA_SIM_CRASH_ROUNDS_H_

#include "sim/options.h"

namespace velmora::sim {

// The process exit status.
int RunCrashRounds(const Options& options);

}  // namespace velmora::sim

#endif  // VELMORA_SIM_CRASH_ROUNDS_H_
