/*
 * Collects what the Prometheus metrics need beyond the run's counts, and renders both as text.
 * Listener events feed a MetricsSeries, which keeps the first-byte histograms and the port's open
 * state; families() joins these with the counts and state passed in and changes nothing. Each
 * family stays split into head and sample lines until metricsFile() merges one or more runs into a
 * file. The two output classes at the end wrap this for a single run and for a shelf, where the
 * series are matched to their bays by position.
 */
#include "soak/soak_metrics.h"

#include "soak/run_file_output.h"
#include "soak/soak_options.h"

#include <charconv>
#include <system_error>

namespace vemra::soak {

namespace {

// The shortest text that reads back as `value`, as the format wants its floats.
std::string number(double value) {
    // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
    // 32 leave room to spare.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::string("NaN");
}

// Builds the families in order. family() has to come before the first sample(), because samples
// are added to the last family in the list and an empty list has none.
class Exposition {
public:
    // The bay's label is escaped and put together once, without a comma, as it opens the label
    // list of every sample.
    explicit Exposition(std::string bay)
        : bay_("bay=\"" + labelValue(bay) + "\"") {}

    void family(std::string_view name, std::string_view type, std::string_view help) {
        out_.push_back({"# HELP " + std::string(name) + " " + std::string(help) + "\n# TYPE " +
                            std::string(name) + " " + std::string(type) + "\n",
                        {}});
    }
    // A sample of the last family; `labels` are "name=\"value\"" pairs after the bay's.
    void sample(std::string_view name, std::string_view labels, const std::string& value) {
        // For bay1 and label("command", "HELP") this gives name{bay="bay1",command="HELP"} 12 and
        // a line end; with empty labels only the bay stands between the braces.
        out_.back().samples +=
            std::string(name) + "{" + bay_ + std::string(labels) + "} " + value + "\n";
    }
    void sample(std::string_view name, std::string_view labels, std::uint64_t value) {
        sample(name, labels, std::to_string(value));
    }

    // Hands the list over and leaves the builder without a family, so this is the last call on it.
    std::vector<MetricFamily> take() { return std::move(out_); }

private:
    std::string bay_;
    std::vector<MetricFamily> out_;
};

// The leading comma is right because the bay's label always precedes; labels can be chained by
// plain concatenation.
std::string label(std::string_view name, std::string_view value) {
    return "," + std::string(name) + "=\"" + labelValue(value) + "\"";
}

} // namespace

// One pass over the input, so the backslashes it adds are not escaped again. Without the escapes a
// value ending in a backslash would swallow its closing quote.
std::string labelValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// A silent command has no first byte and is left out, so the histogram's count can be lower than
// the number of commands sent.
void MetricsSeries::replyClosed(const ReplyEvent& event) {
    if (event.silent)
        return;
    Histogram& histogram = firstByte_[event.command];
    const double seconds = std::chrono::duration<double>(event.firstByte).count();
    // Only the first bound that is not below the time gets the reply: 3 ms passes 0.001 and 0.0025
    // and lands in the 0.005 bucket. A reply after 12 s fits no bucket and shows only in count and
    // sum.
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        if (seconds <= kBuckets[i]) {
            ++histogram.buckets[i];
            break;
        }
    }
    ++histogram.count;
    histogram.sum += seconds;
}

// The first opening counts too, so the number of reopenings is one less than openings_.
void MetricsSeries::portOpened(const std::string&) {
    open_ = true;
    ++openings_;
}

void MetricsSeries::portClosed(const std::string&) {
    open_ = false;
}

// The order and number of families must not depend on the run's data: metricsFile() pairs the
// families of different runs by index.
std::vector<MetricFamily> MetricsSeries::families(const RunCounts& counts, const RunState& state,
                                                  std::uint64_t droppedBytes) const {
    Exposition out(setup_.name);
    // Starts a counter family and gives it one sample per command of the run, zeros included;
    // `value` picks the figure out of that command's counts.
    const auto perCommand = [&](std::string_view name, std::string_view help, auto value) {
        out.family(name, "counter", help);
        for (const Command command : setup_.commands)
            out.sample(name, label("command", commandRow(command).text),
                       value(counts.commands[command]));
    };
    perCommand("vemra_commands_sent_total", "Commands whose block went out whole.",
               [](const CommandCounts& c) { return c.sent; });

    out.family("vemra_replies_total", "counter",
               "Commands by what came back: a judged reply's outcome, cut, or silent.");
    for (const Command command : setup_.commands) {
        const CommandCounts& c = counts.commands[command];
        for (const auto& [outcome, count] :
             {std::pair{"good", c.good}, std::pair{"wrong", c.wrong},
              std::pair{"garbled", c.garbled}, std::pair{"incomplete", c.incomplete},
              std::pair{"cut", c.cut}, std::pair{"silent", c.silent}})
            out.sample("vemra_replies_total",
                       label("command", commandRow(command).text) + label("outcome", outcome),
                       count);
    }

    perCommand("vemra_send_failures_total", "Sends of a command that raised an error.",
               [](const CommandCounts& c) { return c.failed; });

    out.family("vemra_reply_first_byte_seconds", "histogram",
               "Time from a command on the line to the first byte of its reply.");
    for (const Command command : setup_.commands) {
        const Histogram& histogram = firstByte_[command];
        const std::string commandLabel = label("command", commandRow(command).text);
        // The format wants each bucket to include the smaller ones, while the stored buckets are
        // separate. With two replies at 3 ms and one at 12 s the lines read 0, 0, then 2 from
        // 0.005 up to 10, and 3 for +Inf.
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i < kBuckets.size(); ++i) {
            cumulative += histogram.buckets[i];
            out.sample("vemra_reply_first_byte_seconds_bucket",
                       commandLabel + label("le", number(kBuckets[i])), cumulative);
        }
        // Taken from count, not from the running sum, which lacks the replies slower than the last
        // bound.
        out.sample("vemra_reply_first_byte_seconds_bucket", commandLabel + label("le", "+Inf"),
                   histogram.count);
        out.sample("vemra_reply_first_byte_seconds_sum", commandLabel, number(histogram.sum));
        out.sample("vemra_reply_first_byte_seconds_count", commandLabel, histogram.count);
    }

    // The counts are kept per port; they are added up first, and each kind's member pointer then
    // picks its figure from the total.
    LineCounts errors;
    for (const PortLineCounts& port : counts.lines)
        errors.addErrors(port.counts);
    out.family("vemra_line_errors_total", "counter", "Line errors the device counted, by kind.");
    for (const LineErrorKind& kind : kLineErrorKinds)
        out.sample("vemra_line_errors_total", label("kind", kind.name), errors.*kind.count);

    out.family("vemra_port_open", "gauge", "Whether the port is open (1) or not (0).");
    out.sample("vemra_port_open", "", open_ ? 1u : 0u);
    out.family("vemra_port_openings_total", "counter", "Openings of the port.");
    out.sample("vemra_port_openings_total", "", openings_);
    out.family("vemra_port_away_seconds_total", "counter",
               "Time the port was away: from a hang-up or a failed opening to the next opening.");
    out.sample("vemra_port_away_seconds_total", "",
               number(std::chrono::duration<double>(state.outcome.away).count()));
    out.family("vemra_port_outages_total", "counter",
               "Outages of the port, the one under way too.");
    out.sample("vemra_port_outages_total", "", state.outcome.outages);
    out.family("vemra_run_verdict", "gauge",
               "The exit code the run ends with, or would end with now (vemra-soak --help).");
    out.sample("vemra_run_verdict", "", std::to_string(exitCodeOf(verdictOf(state.outcome))));
    out.family("vemra_run_start_time_seconds", "gauge", "When the run started, in Unix time.");
    out.sample("vemra_run_start_time_seconds", "",
               number(std::chrono::duration<double>(setup_.started.time_since_epoch()).count()));
    out.family("vemra_log_dropped_bytes_total", "counter",
               "Bytes of the log's events dropped because writing fell behind.");
    out.sample("vemra_log_dropped_bytes_total", "", droppedBytes);
    return out.take();
}

std::string MetricsSeries::text(const RunCounts& counts, const RunState& state,
                                std::uint64_t droppedBytes) const {
    const std::vector<MetricFamily> one = families(counts, state, droppedBytes);
    return metricsFile(std::span(&one, 1));
}

// Families are the outer loop so that all samples of one name stand together under a single head,
// as the format requires. The first run's list sets the length, so every other run must have at
// least as many families, in the same order. No runs give an empty text.
std::string metricsFile(std::span<const std::vector<MetricFamily>> runs) {
    std::string text;
    if (runs.empty())
        return text;
    for (std::size_t i = 0; i < runs.front().size(); ++i) {
        text += runs.front()[i].head;
        for (const std::vector<MetricFamily>& run : runs)
            text += run[i].samples;
    }
    return text;
}

namespace {

class MetricsOutput final : public RunFileOutput {
public:
    MetricsOutput(const OutputSetup& setup, std::string path)
        : RunFileOutput(std::move(path), setup.tell, "the metrics file", "the metrics")
        , series_(setup.run) {}

    std::chrono::milliseconds interval() const override { return std::chrono::seconds(10); }
    void replyClosed(const ReplyEvent& event) override { series_.replyClosed(event); }
    void portOpened(const std::string& port) override { series_.portOpened(port); }
    void portClosed(const std::string& port) override { series_.portClosed(port); }
    std::string text(const RunMoment& moment) const override {
        return series_.text(moment.counts, moment.state, moment.logDroppedBytes);
    }

private:
    MetricsSeries series_;
};

// Every bay's series, each labelled by its bay, in one file.
class MetricsShelfFile final : public ShelfFileOutput {
public:
    MetricsShelfFile(std::string path, std::function<void(const std::string&)> tell, ShelfBays bays)
        : ShelfFileOutput(std::move(path), std::move(tell), "the metrics file", "the metrics",
                          std::move(bays)) {}

    std::chrono::milliseconds interval() const override { return std::chrono::seconds(10); }
    // The series sit behind pointers, so the reference returned here stays valid when a later bay
    // makes the vector grow.
    RunListener& addBay(const RunFileSetup& setup) override {
        return *series_.emplace_back(std::make_unique<MetricsSeries>(setup));
    }

private:
    std::string shelfText(std::span<const BayMoment> bays,
                          std::chrono::nanoseconds) const override {
        std::vector<std::vector<MetricFamily>> runs;
        runs.reserve(bays.size());
        // Moment i is rendered with series i, so addBay() must have been called once per bay, in
        // the order of `bays`.
        for (std::size_t i = 0; i < bays.size(); ++i)
            runs.push_back(
                series_[i]->families(bays[i].counts, bays[i].state, bays[i].logDroppedBytes));
        return metricsFile(runs);
    }

    std::vector<std::unique_ptr<MetricsSeries>> series_; // by bay
};

} // namespace

// Null means that --metrics was not given. The path is copied into the output, which therefore
// does not depend on `options` afterwards.
std::unique_ptr<RunOutput> makeMetricsOutput(const OutputSetup& setup, Options& options) {
    const std::string* path = options.fileFor("metrics");
    if (!path)
        return nullptr;
    return std::make_unique<MetricsOutput>(setup, *path);
}

std::unique_ptr<ShelfFileOutput> makeMetricsShelfFile(std::string path,
                                                      std::function<void(const std::string&)> tell,
                                                      ShelfBays bays) {
    return std::make_unique<MetricsShelfFile>(std::move(path), std::move(tell), std::move(bays));
}

} // namespace vemra::soak
