/*
 * Renders the counts of a run as the text lines of its summary and writes them nowhere itself;
 * Session::finish() passes them to the log and to standard error. summaryLines() walks the command
 * table, then the ports, then adds the total, and lineSummary() supplies the text of one port. The
 * small helpers put a space before or between their fields, so the pieces can be joined without
 * further separators. Nothing here changes the counts.
 */
#include "exercise/run_summary.h"

#include "logformat/duration_text.h"
#include "logformat/log_format.h"
#include "logformat/log_timestamp.h"

namespace vemra::logformat {

namespace {

// "p50 X ms p95 X ms p99 X ms max X ms".
std::string quantiles(const LatencyHistogram& times) {
    // quantile() and max() are dereferenced unchecked, so both callers first test that the
    // histogram has entries.
    std::string text;
    for (const Quantile& q : kQuantiles)
        text += std::string(q.name) + " " + milliseconds(*times.quantile(q.fraction)) + " ";
    return text + std::string(kMaxField) + " " + milliseconds(*times.max());
}

// " word N".
std::string counted(std::string_view word, std::uint64_t count) {
    return " " + std::string(word) + " " + std::to_string(count);
}

} // namespace

std::vector<std::string> summaryLines(const RunCounts& counts, bool replyCheck, bool prompt,
                                      std::chrono::nanoseconds length,
                                      std::chrono::steady_clock::time_point now) {
    std::vector<std::string> lines;
    for (const CommandRow& entry : CommandTable) {
        const CommandCounts& c = counts.commands[entry.command];
        // A command that never went out but failed still gets its line: sent 0 with failed 2 is
        // shown, sent 0 with failed 0 is not.
        if (c.sent == 0 && c.failed == 0)
            continue;
        std::string line =
            std::string(kSummary) + std::string(entry.text) + counted(kSentCount, c.sent);
        if (replyCheck) {
            line += counted(kAnsweredCount, c.answered) + counted(kSilentCount, c.silent) +
                    counted(kOpenCount, c.open);
        }
        line += counted(kFailedCount, c.failed);
        if (replyCheck && c.lastSilent)
            line += std::string(kLastSilent) + localTimestamp(*c.lastSilent);
        if (replyCheck) {
            line += "," + counted(kGood, c.good) + counted(kWrong, c.wrong) +
                    counted(kGarbled, c.garbled) + counted(kIncomplete, c.incomplete) +
                    counted(kCut, c.cut);
            // The guard is what quantiles() needs: with every reply silent there is no first byte
            // to take a quantile of.
            if (c.firstByte.count() > 0)
                line += ", " + std::string(kFirstByte) + quantiles(c.firstByte);
            // Even with a prompt set there may be no complete reply, when each one ended before
            // its prompt came.
            if (prompt && c.complete.count() > 0)
                line += ", " + std::string(kComplete) + quantiles(c.complete);
            line +=
                ", " + std::string(kLongestSilentStreak) + std::to_string(c.longestSilentStreak);
        }
        lines.push_back(std::move(line));
    }
    for (const PortLineCounts& port : counts.lines)
        lines.push_back(lineSummary(port));
    std::string total = std::string(kTotal) + runLength(length) + std::string(kReceivedField) +
                        std::to_string(counts.bytesReceived) + std::string(kBytes) +
                        std::string(kSentField) + std::to_string(counts.bytesSent) +
                        std::string(kBytes) + std::string(kPortAwayField) +
                        awayText(counts.away.total(now), counts.away.outages);
    // This streak runs across commands, unlike the one in each command's line: two different
    // commands silent one after the other give 2 here and 1 in each of their lines.
    if (replyCheck)
        total +=
            ", " + std::string(kLongestSilentStreak) + std::to_string(counts.longestSilentInARow);
    lines.push_back(std::move(total));
    return lines;
}

std::string lineSummary(const PortLineCounts& port) {
    std::string text = std::string(kLineSummary) + outside(port.port);
    // Returns before any number is printed, so that zeros nobody counted are not read as a line
    // without errors.
    if (!port.counted)
        return text + " not counted by the device";
    const LineCounts& c = port.counts;
    // kind.count is a pointer to a member of LineCounts, so the table alone decides which error
    // fields appear and in what order.
    for (const LineErrorKind& kind : kLineErrorKinds)
        text += " " + std::string(kind.name) + " " + std::to_string(c.*kind.count);
    return text + ", CTS changes " + std::to_string(c.cts) + ", DSR changes " +
           std::to_string(c.dsr) + ", DCD changes " + std::to_string(c.dcd) + ", RI changes " +
           std::to_string(c.ri);
}

} // namespace vemra::logformat
