// velmora-sim: runs the plug-in under load and faults and checks what every
// subscriber receives. `velmora-sim --help` lists the options.
#include <cstdio>
#include <string>
#include <vector>

#include "sim/crash_rounds.h"
#include "sim/options.h"
#include "sim/simulation.h"
#include "velmora_version.h"

int main(int argc, char** argv) {
  using namespace velmora::sim;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedOptions parsed = ParseOptions(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "velmora-sim: %s\nTry 'velmora-sim --help'.\n", parsed.error.c_str());
    return kExitUsage;
  }
  if (parsed.options.help) {
    std::fputs(HelpText().c_str(), stdout);
    return kExitPassed;
  }
  if (parsed.options.version) {
    std::printf("velmora-sim %s\n", velmora::kVersion);
    return kExitPassed;
  }
  if (parsed.options.crash_child >= 0) return RunCrashChild(parsed.options);
  if (parsed.options.crash_rounds > 0) return RunCrashRounds(parsed.options);
  return RunSimulation(parsed.options);
}
