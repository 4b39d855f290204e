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

// The child host of a round, in a process started anew for it (where a child
// is not a fork): takes its clients' positions and upstream's history from
// the file the parent wrote in the current folder, and tells the parent
// through the pipe `options.crash_child` names. The process exit status.
int RunCrashChild(const Options& options);

}  // namespace velmora::sim

#endif  // VELMORA_SIM_CRASH_ROUNDS_H_
