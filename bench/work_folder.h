// WorkFolder: a fresh temporary folder that the benchmark program works in.
// The plug-in reads velmora.ini and writes ./flow and ./Log relative to the
// working folder, so every program chdirs into its own folder and removes it
// at the end. One per program; not thread-safe.
#ifndef VELMORA_BENCH_WORK_FOLDER_H_
#define VELMORA_BENCH_WORK_FOLDER_H_

#include <string>

namespace velmora::bench {

class WorkFolder {
 public:
  // Makes "<TMPDIR or /tmp>/velmora-bench-XXXXXX", chdirs into it and writes
  // velmora.ini with `ini`. Exits the program when the folder cannot be made.
  explicit WorkFolder(const std::string& ini = "log=0\n");
  ~WorkFolder();  // chdirs back and removes the folder with all it holds
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace velmora::bench

#endif  // VELMORA_BENCH_WORK_FOLDER_H_
