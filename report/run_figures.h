#pragma once
// What the page shows of a run, worked out from what the reader gathered (run.h), without any
// markup: per command its counts and reply times, from its summary line or else from its lines;
// the run's totals; its verdict's colour and words.

#include "report/run.h"

#include <optional>
#include <string>
#include <vector>

namespace vemra::report {

// What the table shows of a command: its summary's figures, or what its lines show.
struct CommandFigures {
    std::optional<std::uint64_t> sent, answered, good, wrong, garbled, incomplete, cut, silent,
        open, failed, streak;
    std::optional<Quantiles> firstByte, complete;

    std::optional<std::uint64_t> bad() const {
        if (!wrong || !garbled || !incomplete)
            return std::nullopt;
        return *wrong + *garbled + *incomplete;
    }
};

// The totals of a run's commands: each the sum of what is shown, known (the overview shows it)
// when every command's is.
struct Total {
    std::uint64_t sum = 0;
    bool known = true;

    void add(const std::optional<std::uint64_t>& value) {
        known = known && value.has_value();
        sum += value.value_or(0);
    }
    std::optional<std::uint64_t> shown() const { return known ? std::optional(sum) : std::nullopt; }
};

struct RunTotals {
    Total sent, answered, silent, failed, bad;
};

RunTotals totalsOf(const std::vector<CommandFigures>& figures);

// The quantiles of `times` as a summary line gives them; nothing when it holds none.
std::optional<Quantiles> quantilesOf(const LatencyHistogram& times);

// What the tables show of `command`: its summary's figures, or what its lines show.
CommandFigures commandFigures(const Run& run, const RunCommand& command);
// The same for each of the run's commands, in their order.
std::vector<CommandFigures> commandFigures(const Run& run);

// The verdict's colour and words.
struct RunVerdict {
    std::string css; // pass, fail, cut, warn, none
    std::string code;
    std::string words;
    std::string how;
    std::vector<std::string> also; // the further reasons, worst first
};

RunVerdict verdictOf(const Run& run, const RunTotals& totals);

// The run's length: its total's, else from its first line to its last.
std::string runLengthText(const Run& run);
// Its ports' names: "COM1, COM2".
std::string portNames(const Run& run);
// "bay1.log, run 2".
std::string runTitle(const Run& run);

} // namespace vemra::report
