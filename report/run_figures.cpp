#include "report/run_figures.h"

#include "exercise/duration_text.h"
#include "exercise/log_vocabulary.h"
#include "report/page_text.h"

#include <chrono>

namespace vemra::report {

namespace lf = logformat;

RunTotals totalsOf(const std::vector<CommandFigures>& shown) {
    RunTotals totals;
    for (const CommandFigures& s : shown) {
        totals.sent.add(s.sent);
        totals.answered.add(s.answered);
        totals.silent.add(s.silent);
        totals.failed.add(s.failed);
        totals.bad.add(s.bad());
    }
    return totals;
}

// The summary line's quantiles in their order, then the maximum.
static_assert(std::size(lf::kQuantiles) == 3, "Quantiles holds three and the maximum");

std::optional<Quantiles> quantilesOf(const LatencyHistogram& times) {
    if (times.count() == 0)
        return std::nullopt;
    using Ms = std::chrono::duration<double, std::milli>;
    const auto at = [&](double fraction) { return Ms(*times.quantile(fraction)).count(); };
    return Quantiles{at(lf::kQuantiles[0].fraction), at(lf::kQuantiles[1].fraction),
                     at(lf::kQuantiles[2].fraction), Ms(*times.max()).count()};
}

CommandFigures commandFigures(const Run& run, const RunCommand& command) {
    CommandFigures shown;
    if (const auto& s = command.summary) {
        shown.sent = s->sent;
        shown.failed = s->failed;
        if (s->replyCheck) {
            shown.answered = s->answered;
            shown.silent = s->silent;
            shown.open = s->open;
        }
        if (s->judged) {
            shown.good = s->good;
            shown.wrong = s->wrong;
            shown.garbled = s->garbled;
            shown.incomplete = s->incomplete;
            shown.cut = s->cut;
            shown.streak = s->longestSilentStreak;
        }
        shown.firstByte = s->firstByte;
        shown.complete = s->complete;
        return shown;
    }
    shown.sent = command.sent;
    if (run.replyTimeout == lf::kReplyCheckOff)
        return shown;
    shown.silent = command.silent;
    if (run.version == 1)
        return shown; // its lines show no replies
    shown.answered = command.answered();
    shown.good = command.good;
    shown.wrong = command.wrong;
    shown.garbled = command.garbled;
    shown.incomplete = command.incomplete;
    if (run.version != 2) // version 2 judged a cut reply on its bytes
        shown.cut = command.cut;
    const std::uint64_t closed = command.answered() + command.silent;
    shown.open = command.sent > closed ? command.sent - closed : 0;
    shown.streak = command.longestSilentStreak;
    shown.firstByte = quantilesOf(command.firstByteTimes);
    shown.complete = quantilesOf(command.completeTimes);
    return shown;
}

std::vector<CommandFigures> commandFigures(const Run& run) {
    std::vector<CommandFigures> figures;
    figures.reserve(run.commands.size());
    for (const RunCommand& command : run.commands)
        figures.push_back(commandFigures(run, command));
    return figures;
}

RunVerdict verdictOf(const Run& run, const RunTotals& totals) {
    RunVerdict v;
    if (run.cutShort()) {
        v.css = "cut";
        v.code = kNotKnown;
        v.words = "Cut short: no summary";
        v.how = "The log ends at " + run.endText +
                " without the run's last lines: it was killed, or its log was cut. The counts "
                "are what its lines show.";
        return v;
    }
    if (run.verdict) {
        v.css = *run.verdict == 0 ? "pass" : "fail";
        v.code = std::to_string(*run.verdict);
        v.words = run.verdictReasons.empty() ? run.verdictWords : run.verdictReasons.front();
        if (run.verdictReasons.size() > 1)
            v.also.assign(run.verdictReasons.begin() + 1, run.verdictReasons.end());
        v.how = "Ended: " + run.howEnded.value_or("") + ".";
        return v;
    }
    // Whatever is known of them: a command whose lines do not show it adds nothing.
    const std::uint64_t troubles = totals.silent.sum + totals.bad.sum;
    v.css = troubles > 0 ? "warn" : "none";
    v.code = kNotKnown;
    v.words = troubles > 0 ? "No verdict; commands were silent or answered badly" : "No verdict";
    v.how = run.howEnded ? "Ended: " + *run.howEnded + "."
                         : "Ended with its summary (a log of format 1 does not say how).";
    if (run.program == "Vemra" || run.howEnded)
        v.how = "A run of the window program, which gives no verdict. " + v.how;
    return v;
}

std::string runLengthText(const Run& run) {
    if (!run.length.empty())
        return run.length;
    return runLength(std::chrono::milliseconds(run.endMs - run.startMs));
}

std::string portNames(const Run& run) {
    std::string names;
    for (const RunPort& port : run.ports)
        names += (names.empty() ? "" : ", ") + port.name;
    return names;
}

std::string runTitle(const Run& run) {
    return run.file + ", run " + std::to_string(run.runInFile);
}

} // namespace vemra::report
