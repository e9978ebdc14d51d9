#pragma once
// What the page shows of a run, worked out from what the reader gathered (run.h), without any
// markup: per command its counts and reply times, from its summary line or else from its lines;
// the run's totals; its verdict, judged by vemra-soak's rules where the run gave none; the bay
// it is of; what to do next.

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
    Total sent, answered, silent, failed, bad, cut, open;
};

RunTotals totalsOf(const std::vector<CommandFigures>& figures);

// The quantiles of `times` as a summary line gives them; nothing when it holds none.
std::optional<Quantiles> quantilesOf(const LatencyHistogram& times);

// What the tables show of `command`: its summary's figures, or what its lines show.
CommandFigures commandFigures(const Run& run, const RunCommand& command);
// The same for each of the run's commands, in their order.
std::vector<CommandFigures> commandFigures(const Run& run);

// How a run went in a word: what the overview, the bays and the CSV show of its verdict.
struct VerdictWord {
    bool passed = false;
    int code = 0;
    bool wouldBe = false; // judged here by vemra-soak's rules
    bool cutShort = false;
    // In about 40 characters at most: "4 silent", "11 bad replies", "away 15 s, 7 not sent".
    std::string reason;
    // In a word or two, for the line of the whole shelf: "silent", "bad replies", "away".
    std::string kind;

    std::string word() const { return passed ? "PASS" : "FAIL"; }
    std::string css() const { return passed ? "pass" : cutShort ? "cut" : "fail"; }
};

// How a run went: vemra-soak's verdict from its run end line, or, for a run of the window (which
// gives none) and a run cut short (whose end line is not there), what vemra-soak's rules make of
// its figures (logformat/soak_verdict.h), said so: "would be verdict 5". So every run passes or
// fails, and none by a guess.
struct RunVerdict : VerdictWord {
    std::string words;             // its first reason, "1 silent command"
    std::vector<std::string> also; // the further reasons, worst first
    std::string how;               // how it ended, and who judged it
    std::string next;              // what to do next, for its code and the kind of its port
};

RunVerdict verdictOf(const Run& run, const RunTotals& totals);

// What kind of port a run's is: a device (a path, a COMn link), or a port server's.
enum class PortKind { Device, Rfc2217, RawTcp };
PortKind portKindOf(const Run& run);
// One line of what to do next, from the README's table of verdicts, for the kind of port.
std::string nextStep(int code, bool cutShort, PortKind kind);

// The bay a run is of: its host and, within it, the name --name gave, else the port of its
// commands (so the COM2 of two benches stay apart).
struct BayKey {
    std::string host; // empty: the log does not say
    std::string name;

    auto operator<=>(const BayKey&) const = default;
};
BayKey bayOf(const Run& run);
// Names as people sort them: "bay2" before "bay10".
bool naturalLess(std::string_view a, std::string_view b);

// The run's length: its total's, else from its first line to its last.
std::string runLengthText(const Run& run);
// Its ports' names: "COM1, COM2".
std::string portNames(const Run& run);
// "bay1.log, run 2".
std::string runTitle(const Run& run);

} // namespace vemra::report
