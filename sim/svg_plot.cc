/*
 * Draws the figures of a run as one SVG text with two panels, a latency histogram above a curve of
 * the reports held at once. Each panel function gets the y of its upper edge, scales its data to
 * the plot area, and draws the shared frame and y axis before its own bars or curve, since later
 * elements paint over earlier ones. SVG's y grows downward, so heights are subtracted from the
 * panel's base line. Colours and line widths come from the style sheet that PlotSvg writes, which
 * ties the class names used in the panels to it.
 */
#include "sim/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sim/text_format.h"

namespace velmora::sim {
namespace {

constexpr double kWidth = 800;
constexpr double kPanelHeight = 300;
constexpr double kLeft = 70;  // room for the y labels
constexpr double kRight = 20;
constexpr double kTop = 50;
constexpr double kBottom = 50;  // room for the x labels
constexpr double kPlotWidth = kWidth - kLeft - kRight;
// With these margins the plot area is 710 wide and 200 high.
constexpr double kPlotHeight = kPanelHeight - kTop - kBottom;
constexpr int kBinsPerDecade = 10;

std::string N(double v) { return FixedText(v, 1); }

// Works in a single pass over the input, so the ampersand of an entity it has just written is not
// escaped again.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

// y is the baseline of the text, not its top. Only `text` is escaped; `anchor` goes in as it
// stands.
std::string Text(double x, double y, const std::string& text, const char* anchor = "middle") {
  return "<text x=\"" + N(x) + "\" y=\"" + N(y) + "\" text-anchor=\"" + anchor + "\">" +
         Escaped(text) + "</text>\n";
}

// Carries no stroke of its own, and SVG draws none by default: the caller must wrap it in a group
// of class grid or axis for it to show.
std::string Line(double x1, double y1, double x2, double y2) {
  return "<line x1=\"" + N(x1) + "\" y1=\"" + N(y1) + "\" x2=\"" + N(x2) + "\" y2=\"" + N(y2) +
         "\"/>\n";
}

// A round step for `ticks` labels up to `top`: 1, 2 or 5 times a power of ten.
double TickStep(double top, int ticks) {
  // The lower bound keeps the logarithm finite when `top` is 0.
  const double raw = std::max(top / ticks, 1e-9);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // Takes the first round step not below the raw one, so no more than `ticks` steps fit up to
  // `top`. For top 12 and 5 ticks, raw is 2.4 and power 1, which gives 5; for top 37, raw is 7.4,
  // past all three, and the result is 10.
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

// Whole numbers lose their decimals; others get one, or three below 0.1, where one would leave
// little or nothing: 0.05 prints as 0.050.
std::string WholeOrShort(double v) {
  return v == std::floor(v) ? IntText(static_cast<int64_t>(v)) : FixedText(v, v < 0.1 ? 3 : 1);
}

// The y axis of a panel whose top is `top`, with its grid lines.
std::string YAxis(double panel_y, double top) {
  std::string g;
  const double step = TickStep(top, 5);
  // The steps are added up in floating point, so the small allowance keeps the line at `top` from
  // being lost to rounding. `top` must be above 0, as it is a divisor; both callers pass at least
  // 1.
  for (double v = 0; v <= top + step / 1000; v += step) {
    const double y = panel_y + kTop + kPlotHeight - v / top * kPlotHeight;
    g += "<g class=\"grid\">" + Line(kLeft, y, kLeft + kPlotWidth, y) + "</g>\n";
    g += Text(kLeft - 6, y + 4, WholeOrShort(v), "end");
  }
  return g;
}

std::string Frame(double panel_y, const std::string& title, const std::string& x_label,
                  const std::string& y_label) {
  std::string g;
  g += "<text class=\"title\" x=\"" + N(kWidth / 2) + "\" y=\"" + N(panel_y + 28) +
       "\" text-anchor=\"middle\">" + Escaped(title) + "</text>\n";
  g += Text(kLeft + kPlotWidth / 2, panel_y + kPanelHeight - 12, x_label);
  // The label is rotated about its own anchor point, so it turns upright without moving away from
  // the axis.
  g += "<text x=\"16\" y=\"" + N(panel_y + kTop + kPlotHeight / 2) +
       "\" text-anchor=\"middle\" transform=\"rotate(-90 16 " +
       N(panel_y + kTop + kPlotHeight / 2) + ")\">" + Escaped(y_label) + "</text>\n";
  g += "<g class=\"axis\">" + Line(kLeft, panel_y + kTop, kLeft, panel_y + kTop + kPlotHeight) +
       Line(kLeft, panel_y + kTop + kPlotHeight, kLeft + kPlotWidth, panel_y + kTop + kPlotHeight) +
       "</g>\n";
  return g;
}

std::string Histogram(double panel_y, const std::vector<double>& latency_ms) {
  // Bins of a tenth of a decade, from the decade of the fastest delivery to
  // that of the slowest: latencies span from microseconds (in turn) to
  // seconds (a delayed query answer).
  const double fastest =
      latency_ms.empty() ? 1
                         : std::max(*std::min_element(latency_ms.begin(), latency_ms.end()), 0.001);
  const double slowest =
      latency_ms.empty() ? 1 : *std::max_element(latency_ms.begin(), latency_ms.end());
  // Latencies from 0.02 to 35 ms give low = -2 and high = 2, hence 40 bins.
  const int low = static_cast<int>(std::floor(std::log10(fastest)));
  // At least one decade is kept even if all latencies are equal, so there are never fewer than 10
  // bins and neither the bar width nor max_element below meets an empty range.
  const int high = std::max(
      low + 1, static_cast<int>(std::ceil(std::log10(std::max(slowest, fastest * 1.0001)))));
  const int bins = (high - low) * kBinsPerDecade;
  std::vector<uint64_t> counts(static_cast<size_t>(bins), 0);
  for (double ms : latency_ms) {
    // Zero has no logarithm, so anything under 0.001 ms counts as 0.001. With low = -2, 2 ms lands
    // at 23.01, in bin 23.
    const double at = (std::log10(std::max(ms, 0.001)) - low) * kBinsPerDecade;
    // A slowest latency that is an exact power of ten falls one past the end: 100 ms with low = -2
    // gives 40 of 40 bins, and is put into bin 39.
    const int bin = std::clamp(static_cast<int>(std::floor(at)), 0, bins - 1);
    ++counts[static_cast<size_t>(bin)];
  }
  // The minimum of 1 keeps the scale from dividing by zero when there are no latencies; the panel
  // then shows its axes without bars.
  const uint64_t most = std::max<uint64_t>(1, *std::max_element(counts.begin(), counts.end()));
  const double top = static_cast<double>(most);

  std::string g = "<g id=\"latency-histogram\" data-latencies=\"" +
                  IntText(static_cast<int64_t>(latency_ms.size())) + "\">\n";
  g += Frame(panel_y,
             "Latency, push to delivery (" + IntText(static_cast<int64_t>(latency_ms.size())) +
                 " reports)",
             "milliseconds (logarithmic)", "reports");
  g += YAxis(panel_y, top);
  const double bar = kPlotWidth / bins;
  const double base = panel_y + kTop + kPlotHeight;
  for (int b = 0; b < bins; ++b) {
    const uint64_t n = counts[static_cast<size_t>(b)];
    if (n == 0) continue;
    const double h = static_cast<double>(n) / top * kPlotHeight;
    // The bin's edges for the tooltip, undoing the logarithm: with low = -2, bin 23 runs from
    // 10^0.3 to 10^0.4, about 2.0 to 2.5 ms.
    const double from = std::pow(10.0, low + static_cast<double>(b) / kBinsPerDecade);
    const double to = std::pow(10.0, low + static_cast<double>(b + 1) / kBinsPerDecade);
    // One unit is taken off the width as a gap between neighbours, but a bar stays at least 1 wide
    // so that it can be seen.
    g += "<rect class=\"bar\" x=\"" + N(kLeft + b * bar) + "\" y=\"" + N(base - h) + "\" width=\"" +
         N(std::max(bar - 1, 1.0)) + "\" height=\"" + N(h) + "\" data-count=\"" +
         IntText(static_cast<int64_t>(n)) + "\"><title>" + WholeOrShort(from) + " to " +
         WholeOrShort(to) + " ms: " + IntText(static_cast<int64_t>(n)) + "</title></rect>\n";
  }
  // Both ends are included, so the last decade mark stands at the right edge of the plot.
  for (int d = low; d <= high; ++d) {
    const double x = kLeft + static_cast<double>(d - low) * kBinsPerDecade * bar;
    g += "<g class=\"axis\">" + Line(x, base, x, base + 5) + "</g>\n";
    g += Text(x, base + 20, WholeOrShort(std::pow(10.0, d)));
  }
  return g + "</g>\n";
}

// At most this many points: a long run has a sample every few milliseconds.
constexpr size_t kMostPoints = 2000;

// Samples merged into at most kMostPoints, each the most held in its share of
// the run, so that no peak is lost.
std::vector<HeldSample> Thinned(const std::vector<HeldSample>& held) {
  if (held.size() <= kMostPoints) return held;
  std::vector<HeldSample> out;
  // Rounded up, or the limit could be passed: 5000 samples give groups of 3 and 1667 points, while
  // groups of 2 would give 2500.
  const size_t per = (held.size() + kMostPoints - 1) / kMostPoints;
  for (size_t i = 0; i < held.size(); i += per) {
    HeldSample merged = held[i];
    for (size_t k = i; k < std::min(held.size(), i + per); ++k) {
      merged.held = std::max(merged.held, held[k].held);
      // The group takes the time of its last sample, so the curve still reaches the end of the
      // run.
      merged.seconds = held[k].seconds;
    }
    out.push_back(merged);
  }
  return out;
}

std::string HeldCurve(double panel_y, const std::vector<HeldSample>& samples) {
  const std::vector<HeldSample> held = Thinned(samples);
  // Taken from the thinned samples, yet still the true peak, because merging keeps the largest
  // count of each group.
  uint64_t most = 0;
  double end = 0;
  for (const HeldSample& h : held) {
    most = std::max(most, h.held);
    end = std::max(end, h.seconds);
  }
  const double top = std::max(1.0, static_cast<double>(most));
  // A run without samples, or with all of them at time 0, gets a span of 1, since the x positions
  // divide by it.
  const double span = end > 0 ? end : 1;
  std::string g =
      "<g id=\"held-over-time\" data-most-held=\"" + IntText(static_cast<int64_t>(most)) + "\">\n";
  g += Frame(panel_y, "Reports held at once (most " + IntText(static_cast<int64_t>(most)) + ")",
             "seconds since the start", "reports held");
  g += YAxis(panel_y, top);
  const double base = panel_y + kTop + kPlotHeight;
  const double step = TickStep(span, 8);
  for (double s = 0; s <= span + step / 1000; s += step) {
    const double x = kLeft + s / span * kPlotWidth;
    g += "<g class=\"axis\">" + Line(x, base, x, base + 5) + "</g>\n";
    g += Text(x, base + 20, WholeOrShort(s));
  }
  std::string points;
  for (const HeldSample& h : held) {
    if (!points.empty()) points += ' ';
    points += N(kLeft + h.seconds / span * kPlotWidth) + "," +
              N(base - static_cast<double>(h.held) / top * kPlotHeight);
  }
  g += "<polyline class=\"curve\" points=\"" + points + "\"/>\n";
  return g + "</g>\n";
}

}  // namespace

std::string PlotSvg(const std::string& title, const std::vector<double>& latency_ms,
                    const std::vector<HeldSample>& held) {
  // Two panels of 300 and 40 more give 640; the upper panel starts at 20, below the title's
  // baseline, and the lower one at 320.
  const double height = 2 * kPanelHeight + 40;
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + N(kWidth) + "\" height=\"" +
         N(height) + "\" viewBox=\"0 0 " + N(kWidth) + " " + N(height) + "\">\n";
  svg += "<title>" + Escaped(title) + "</title>\n";
  // The curve needs fill:none, as SVG would otherwise fill the area enclosed by the polyline in
  // black.
  svg +=
      "<style>text{font:12px sans-serif;fill:#222}.title{font-size:15px;font-weight:bold}"
      ".axis line{stroke:#222}.grid line{stroke:#ddd}.bar{fill:#4a7ab5}"
      ".curve{fill:none;stroke:#c0392b;stroke-width:1.5}</style>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += Text(kWidth / 2, 20, title);
  svg += Histogram(20, latency_ms);
  svg += HeldCurve(20 + kPanelHeight, held);
  return svg + "</svg>\n";
}

}  // namespace velmora::sim
