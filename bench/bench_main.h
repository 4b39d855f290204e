// The main of every benchmark program: runs the registered benchmarks inside
// a fresh WorkFolder, puts the machine (cores, CPU model) into the output's
// context, and calls `teardown` (which unloads the program's host contexts)
// before the folder is removed. `display`, when given, shows the results in
// place of the console's default reporter.
#ifndef VELMORA_BENCH_BENCH_MAIN_H_
#define VELMORA_BENCH_BENCH_MAIN_H_

#include <functional>
#include <string>

namespace benchmark {
class BenchmarkReporter;
}  // namespace benchmark

namespace velmora::bench {

int BenchMain(int argc, char** argv, const std::function<void()>& teardown,
              const std::string& ini = "log=0\n", benchmark::BenchmarkReporter* display = nullptr);

}  // namespace velmora::bench

#endif  // VELMORA_BENCH_BENCH_MAIN_H_
