// The run's progress: a bar redrawn in place on a terminal, a status line
// every second otherwise. Used by the main thread only.
#ifndef VELMORA_SIM_PROGRESS_H_
#define VELMORA_SIM_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace velmora::sim {

struct ProgressFigures {
  const char* phase = "";
  double fraction = 0;  // of the phase, 0 to 1
  uint64_t delivered = 0;
  uint64_t queries = 0;
  uint64_t violations = 0;
  std::string note;
};

class Progress {
 public:
  explicit Progress(std::FILE* out);
  void Show(const ProgressFigures& f);
  // Ends the bar's line, so what follows starts on a line of its own.
  void Finish();

 private:
  std::FILE* out_;
  bool terminal_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace velmora::sim

#endif  // VELMORA_SIM_PROGRESS_H_
