/*
 * Draws the run's figures at a limited pace: at most every 100 ms as a bar on a terminal, every
 * second as a line elsewhere. Show drops calls that come too soon, and Finish closes the bar and
 * clears drawn_, so the next Show draws at once.
 */
#include "sim/progress.h"

#include <algorithm>

#include "sim/platform.h"
#include "sim/text_format.h"

namespace velmora::sim {
namespace {

constexpr int kBarWidth = 30;

}  // namespace

Progress::Progress(std::FILE* out) : out_(out), terminal_(IsTerminal(out)) {}

void Progress::Show(const ProgressFigures& f) {
  const auto now = std::chrono::steady_clock::now();
  const auto every = terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
  if (drawn_ && now - last_ < every) return;
  last_ = now;
  const double fraction = std::clamp(f.fraction, 0.0, 1.0);
  const std::string figures =
      std::string(f.phase) + " " + IntText(static_cast<int64_t>(fraction * 100)) + "%  delivered " +
      IntText(static_cast<int64_t>(f.delivered)) + "  queries " +
      IntText(static_cast<int64_t>(f.queries)) + "  violations " +
      IntText(static_cast<int64_t>(f.violations)) + (f.note.empty() ? "" : "  " + f.note);
  if (terminal_) {
    // Truncated, so the bar is full only at 1: 0.999 gives 29 of 30 marks and 99%.
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string line = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(kBarWidth - filled), '.') + "] " + figures;
    // The spaces wipe what a longer earlier line left behind, as \r only moves the cursor back.
    line.resize(std::max<size_t>(line.size(), 110), ' ');
    std::fputs(line.c_str(), out_);
  } else {
    std::fputs(("velmora-sim: " + figures + "\n").c_str(), out_);
  }
  std::fflush(out_);
  drawn_ = true;
}

void Progress::Finish() {
  if (terminal_ && drawn_) std::fputs("\n", out_);
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace velmora::sim
