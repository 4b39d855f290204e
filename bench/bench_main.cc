/*
 * Wraps a Google Benchmark run: flags are parsed first, and a leftover argument ends the program
 * with 1 before any folder is made. The context entries are added before the run, since the
 * reporter prints them at its start.
 */
#include "bench/bench_main.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <thread>

#include "bench/work_folder.h"

namespace velmora::bench {
namespace {

std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    // rfind with position 0 tests for a prefix without searching the rest of the line.
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
  }
  return "unknown";
}

}  // namespace

int BenchMain(int argc, char** argv, const std::function<void()>& teardown, const std::string& ini,
              benchmark::BenchmarkReporter* display) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("cpu_model", CpuModel());
  benchmark::AddCustomContext("hardware_threads",
                              std::to_string(std::thread::hardware_concurrency()));
  {
    // The block ends the folder's life after teardown and before Shutdown.
    WorkFolder folder(ini);
    benchmark::AddCustomContext("work_folder", folder.path());
    benchmark::RunSpecifiedBenchmarks(display);
    teardown();
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace velmora::bench
