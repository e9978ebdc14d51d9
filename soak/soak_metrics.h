#pragma once
// vemra-soak's metrics (--metrics) in Prometheus' text exposition format, for node_exporter's
// textfile collector: fixed HELP texts, no timestamps (the collector refuses them), every
// series labelled with the run's bay (--name, required: the collector drops a series that two
// files share):
//   vemra_commands_sent_total{command}               counter
//   vemra_replies_total{command,outcome}             counter; good, wrong, garbled, incomplete,
//                                                    cut, silent
//   vemra_send_failures_total{command}               counter
//   vemra_reply_first_byte_seconds{command}          histogram, buckets from 1 ms to 10 s
//   vemra_line_errors_total{kind}                    counter; frame, parity, overrun, break,
//                                                    buffer (all ports)
//   vemra_port_open                                  gauge, 0 or 1
//   vemra_port_openings_total                        counter
//   vemra_port_away_seconds_total                    counter: the time the port was away
//   vemra_port_outages_total                         counter
//   vemra_run_verdict                                gauge: the code the run ends with, or
//                                                    would end with now
//   vemra_run_start_time_seconds                     gauge, Unix time
//   vemra_log_dropped_bytes_total                    counter
// Each exercised command has its series from the start, at 0.

#include "exercise/run_counts.h"
#include "exercise/session.h"
#include "soak/run_file.h"
#include "soak/run_output.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vemra::soak {

struct OutputSetup;
struct Options;
class RunOutput;

// One metric family of one run: its HELP and TYPE lines, and its samples' lines.
struct MetricFamily {
    std::string head;
    std::string samples;
};

class MetricsSeries : public RunListener {
public:
    // The histogram's upper bounds in seconds; +Inf follows them.
    static constexpr std::array<double, 13> kBuckets = {
        0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

    explicit MetricsSeries(RunFileSetup setup)
        : setup_(std::move(setup)) {}

    // RunListener: each reply's first-byte time, the port's openings and closings.
    void replyClosed(const ReplyEvent& event) override;
    void portOpened(const std::string& port) override;
    void portClosed(const std::string& port) override;

    // The run's families as they stand, always the same ones in the same order; `droppedBytes`
    // of the log's events so far.
    std::vector<MetricFamily> families(const RunCounts& counts, const RunState& state,
                                       std::uint64_t droppedBytes) const;
    // The whole file of this run alone.
    std::string text(const RunCounts& counts, const RunState& state,
                     std::uint64_t droppedBytes) const;

private:
    struct Histogram {
        std::array<std::uint64_t, kBuckets.size()> buckets{}; // each its own, not cumulative
        std::uint64_t count = 0;
        double sum = 0;
    };

    RunFileSetup setup_;
    PerCommand<Histogram> firstByte_;
    bool open_ = false;
    std::uint64_t openings_ = 0;
};

// A label's value as the exposition format writes it: \\, \" and \n escaped.
std::string labelValue(std::string_view text);

// The file of several runs' families (each run's list as families() gives it): each family once,
// with every run's samples.
std::string metricsFile(std::span<const std::vector<MetricFamily>> runs);

// --metrics FILE: the run's series, kept in FILE (run_file_output.h).
std::unique_ptr<RunOutput> makeMetricsOutput(const OutputSetup& setup, Options& options);
// A shelf's: every bay's series.
std::unique_ptr<ShelfFileOutput> makeMetricsShelfFile(std::string path,
                                                      std::function<void(const std::string&)> tell,
                                                      ShelfBays bays);

} // namespace vemra::soak
