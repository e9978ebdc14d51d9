#pragma once
// The end of a run in the session log's words: the summary of the run's counts, one line per
// command, one per port's line and the total (standard error gets them too at the end of a run).
// Built here, beside the counts, with the words and builders of logformat/; in the namespace of
// every other builder of the log's lines.

#include "exercise/run_counts.h"

#include <chrono>
#include <string>
#include <vector>

namespace vemra::logformat {

// The summary: one line per command that was sent or failed, then one per port's line, then the
// total; also what standard error gets at the end of a run (without the mark).
//   summary HELP sent 120 answered 118 silent 1 open 1 failed 2, last silent <time>, good 117
//     wrong 1 garbled 0 incomplete 0, first byte p50 X ms p95 X ms p99 X ms max X ms, complete
//     p50 X ms ..., longest silent streak 1
//   line COM2 frame 0 parity 0 ...
//   total <length>, received N bytes, sent M bytes, port away 15.2 s in 1 outage, longest
//     silent streak 5
// With the reply check off only sent and failed (and the total no streak); "first byte" only
// when something was answered, "complete" only with a prompt. The outage under way counts until
// `now`.
std::vector<std::string>
summaryLines(const RunCounts& counts, bool replyCheck, bool prompt, std::chrono::nanoseconds length,
             std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The run's line counts of a port, for the end: "line COM2 frame 0 parity 0 overrun 0 break 0
// buffer 0, CTS changes 0, DSR changes 0, DCD changes 0, RI changes 0", or "line COM2 not
// counted by the device"; standard error gets them too.
std::string lineSummary(const PortLineCounts& port);

} // namespace vemra::logformat
