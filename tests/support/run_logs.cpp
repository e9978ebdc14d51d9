/*
 * Builds the text of a run's log in memory from the counts in a RunLog; no program runs and no
 * clock is read. logOf() writes the opening lines through a Writer, then goes through the commands
 * one second apart. For each command it writes the lines and counts the same events in RunCounts,
 * so that the summary and the verdict at the end come from what the lines above them say. A run
 * marked as cut returns before that end part.
 */
#include "run_logs.h"

#include "exercise/reply_rules.h"
#include "exercise/run_counts.h"
#include "exercise/run_summary.h"
#include "logformat/log_format.h"
#include "logformat/soak_verdict.h"

#include <chrono>
#include <cstdio>

namespace vemra::test {

namespace {

using namespace std::chrono;
namespace lf = logformat;

// The log's clock: milliseconds of a local date and time, taken as they are written.
sys_time<milliseconds> timeOf(const std::string& text) {
    // Fields the text leaves out stay 0, so "2026-12-22" alone gives midnight.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
}

// Gives "2026-12-22 08:00:01.500": the date and its space take 11 characters for a four-digit
// year, and outage() relies on that when it takes the clock alone with substr(11).
std::string dateAndTime(sys_time<milliseconds> time) {
    const auto day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[40];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.%03d", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

// Collects the log's text. It refers to the RunLog rather than copying it, so the run must outlive
// the Writer.
struct Writer {
    const RunLog& run;
    sys_time<milliseconds> start;
    std::string log;

    std::string label() const { return run.name.empty() ? run.port : run.name; }
    void line(milliseconds at, std::string_view port, std::string_view text) {
        // `at` counts from the run's start, and an empty `port` leaves out the field with its
        // space: 1500 ms after 08:00:00 on COM2 gives "2026-12-22 08:00:01.500 COM2 " and the
        // text.
        log += dateAndTime(start + at) + " " + (port.empty() ? "" : std::string(port) + " ") +
               std::string(text) + "\n";
    }
};

void firstLines(Writer& w) {
    const RunLog& run = w.run;
    lf::RunStart start{.program = run.program,
                       .version = "1.2.0",
                       .folder = "/srv/shelf",
                       .options = run.name.empty() ? "" : "--name " + run.name,
                       .codePage = "1251",
                       .replyTimeout = 2s,
                       .localTime = "UTC+00:00",
                       .prompt = {},
                       .patterns = {},
                       .strict = false,
                       .host = run.host};
    // The same flag goes to the verdict and the summary in logOf(), so the first line shows a
    // prompt and a pattern just when replies are judged by them.
    if (run.rules) {
        start.prompt = "> ";
        start.patterns = {{"HELP", "^Commands"}};
    }
    w.line(0ms, "", lf::runStart(start));
    if (!run.name.empty())
        w.line(0ms, "",
               lf::runIdentity({.name = run.name,
                                .port = run.port,
                                .device = run.device,
                                .options = start.options}));
    w.line(1ms, "", lf::note(lf::portOpened(w.label(), run.device, "9600 8N1")));
    w.line(1ms, "", lf::sending(true));
}

// The outage's lines, from `from` on for run.awaySeconds; the commands due meanwhile failed.
std::uint64_t outage(Writer& w, milliseconds from) {
    const std::string port = w.label();
    const milliseconds to = from + seconds(w.run.awaySeconds);
    w.line(from, "", lf::note(lf::portClosed(port, lf::kClosedHungUp)));
    w.line(from + 500ms, port, lf::failure("Specified comport does not exist (ie_BadId)."));
    // One command falls due each second, so an outage of 3 s leaves 3 not sent.
    const std::uint64_t notSent = static_cast<std::uint64_t>(w.run.awaySeconds);
    // The failures come half a second into each second away, so the last is 500 ms before the end:
    // for 3 s, at 0.5, 1.5 and 2.5 s.
    const std::string clock = [&](milliseconds at) {
        return dateAndTime(w.start + at).substr(11);
    }(to - 500ms);
    // The first failure has its own line above, so this one counts the rest: 2 more for 3 not
    // sent, the singular wording for 2, and no line at all for 1.
    if (notSent > 1)
        w.line(to, "",
               "= " + port + std::string(lf::kSameFailure) + std::to_string(notSent - 1) +
                   std::string(notSent == 2 ? lf::kMoreTime : lf::kMoreTimes) + clock);
    w.line(to, "",
           "= " + port + std::string(lf::kAwayFrom) + dateAndTime(w.start + from).substr(11) +
               std::string(lf::kAwayTo) + dateAndTime(w.start + to).substr(11) + " (" +
               lf::awayLength(to - from) + "), " + std::to_string(notSent) +
               std::string(notSent == 1 ? lf::kNotSentOne : lf::kNotSent));
    w.line(to, "", lf::note(lf::portOpened(port, w.run.device, "9600 8N1")));
    return notSent;
}

} // namespace

std::string logOf(const RunLog& run) {
    Writer w{run, timeOf(run.start), {}};
    firstLines(w);
    RunCounts counts;
    // A reference into `counts`, so what is counted through it reaches summaryLines() below.
    CommandCounts& help = counts.commands[Command::Help];
    std::uint64_t notSent = 0;
    int replies = 0;
    for (int i = 0; i < run.commands; ++i) {
        const milliseconds at = seconds(i + 1);
        // The outage comes before the middle command: with 20 commands, i is 10 and ten have gone
        // out already.
        if (run.awaySeconds > 0 && i == run.commands / 2) {
            notSent = outage(w, at);
            counts.away = {.outages = 1, .ended = seconds(run.awaySeconds), .since = {}};
        }
        w.line(at, w.label(), lf::commandSent("HELP"));
        ++help.sent;
        // Counted from 1, so 5 silences the 5th, 10th and so on. The test for 0 comes first
        // because a remainder by 0 is undefined.
        if (run.silentEvery > 0 && (i + 1) % run.silentEvery == 0) {
            w.line(at, w.label(), lf::silent("HELP", 2s));
            ++help.silent;
            // The streak is raised before it is compared, so the longest includes this command.
            help.longestSilentStreak = std::max(help.longestSilentStreak, ++help.silentStreak);
            counts.longestSilentInARow =
                std::max(counts.longestSilentInARow, ++counts.silentInARow);
            continue;
        }
        // Only commands that were answered count here: with silentEvery and garbleEvery both 2,
        // the replies are to commands 1, 3, 5, 7, and those to 3 and 7 are garbled.
        ++replies;
        const bool garbled = run.garbleEvery > 0 && replies % run.garbleEvery == 0;
        const ReplyOutcome outcome = garbled ? ReplyOutcome::Garbled : ReplyOutcome::Good;
        // Varies the times a little, in a cycle of three: 5, 5.5 and 6 ms for the default
        // firstByteMs.
        const auto firstByte = duration_cast<nanoseconds>(
            duration<double, std::milli>(run.firstByteMs + (i % 3) * 0.5));
        // The doubled backslash puts the four characters \x01 in the log, not the byte itself; it
        // stands second in the reply, hence "at 2" in the bad reply's line.
        w.line(at, w.label(), garbled ? "< C\\x01ommands" : "< Commands: INFO ERRORS SETS HELP");
        w.line(at, "",
               lf::replyJudged("HELP", outcomeName(outcome), firstByte, firstByte, false, 0));
        if (garbled)
            w.line(at, w.label(), lf::badReply("HELP", outcomeName(outcome), "byte 0x01 at 2"));
        help.judged(outcome);
        // A garbled reply ends the silence too: something came.
        counts.silentInARow = 0;
        help.firstByte.add(firstByte);
        help.complete.add(firstByte);
    }
    if (run.cut)
        return w.log;
    // Sends refused and commands lost to the outage make one total, which the verdict below takes
    // as notSent.
    help.failed = static_cast<std::uint64_t>(run.failed) + notSent;
    // One second after the last command: 20 commands go out at 1 to 20 s and the run ends at 21 s.
    const milliseconds end = seconds(run.commands + 1);
    w.line(end, "", lf::note(lf::portClosed(w.label(), lf::kClosedReleased)));
    if (run.program == "vemra-soak") {
        // Exit code and reasons are worked out from the counts by the soak functions, so a change
        // to the verdict's rules shows in these logs without a change here.
        soak::RunOutcome outcome;
        outcome.sent = help.sent;
        outcome.silent = help.silent;
        outcome.answered = help.answered;
        outcome.bad = help.bad();
        outcome.judgesText = run.rules;
        outcome.notSent = help.failed;
        outcome.outages = counts.away.outages;
        outcome.away = counts.away.ended;
        w.line(
            end, "",
            lf::note(lf::runEnd(lf::endByDuration(end), soak::exitCodeOf(soak::verdictOf(outcome)),
                                soak::reasonsOf(outcome))));
    } else {
        w.line(end, "", lf::note(lf::runEnd(lf::kEndWindowClosed)));
    }
    counts.lines.push_back({w.label(), false, {}});
    for (const std::string& line : lf::summaryLines(counts, true, run.rules, end))
        w.line(end, "", lf::note(line));
    return w.log;
}

} // namespace vemra::test
