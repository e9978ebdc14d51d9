#pragma once
// A run's charts, as SVG text for the page (charts/svg_chart.h draws them): its reply times per
// command, its events over time with the port's outages as bands, the bytes received per
// minute, and the small line of its reply times the overview shows. Each says in its caption
// what it shows; the style sheet colours the marks by their classes.

#include "report/run.h"

#include <string>

namespace vemra::report {

// The reply times of `command` over the run, a dot per reply (bad ones in red), or bands of the
// shortest, median and longest time of each stretch beyond ReplySeries::kPointLimit replies; a
// note when nothing was answered.
std::string replyChart(const Run& run, const RunCommand& command);
// A row per kind of event that happened, and the port's outages as bands behind them.
std::string timeline(const Run& run);
// Bytes per minute, a bar per interval: pale and dashed where the port was away for part of it.
std::string receivedChart(const Run& run);
// The run's reply times in a small line: per column the median of what it holds.
std::string sparkline(const Run& run);

} // namespace vemra::report
