// The picture of a finished run, as one SVG document a browser opens: the
// histogram of push-to-delivery latencies (logarithmic bins) and the curve
// of reports held at once over the run's time. Written by hand: rectangles,
// a polyline and text, no script. Pure function; numbers are written without
// the process locale.
#ifndef VELMORA_SIM_SVG_PLOT_H_
#define VELMORA_SIM_SVG_PLOT_H_

#include <string>
#include <vector>

#include "sim/summary.h"

namespace velmora::sim {

// `title` is ASCII (the run's seed and shape).
std::string PlotSvg(const std::string& title, const std::vector<double>& latency_ms,
                    const std::vector<HeldSample>& held);

}  // namespace velmora::sim

#endif  // VELMORA_SIM_SVG_PLOT_H_
