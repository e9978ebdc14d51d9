/*
 * Turns one Run into HTML strings: lists of facts, tables and notes. The fact lists are joined
 * from small helpers that return name and value pairs, and the tables are built row by row from
 * the run's vectors. Nothing here keeps state; the Run is read and a string goes back to the
 * caller. For silent streaks the run's own figure comes first, and one counted from its lines
 * stands in for it with words that say so. Bad replies, failures and stray lines arrive folded, so
 * their introductions compare the total with what the kept entries stand for.
 */
#include "report/run_tables.h"

#include "charts/markup.h"
#include "logformat/log_vocabulary.h"
#include "report/page_text.h"

#include <chrono>

namespace vemra::report {

namespace lf = logformat;
using charts::escaped;

// A missing value and a zero stay apart: an empty optional gives kNotKnown, a zero gives its
// digits, and neither is marked hot. The key is written unescaped, so it has to be a fixed word
// such as "sent".
std::string numberCell(std::string_view key, const std::optional<std::uint64_t>& value,
                       bool hotWhenNonZero) {
    std::string td = "<td class=\"n";
    if (hotWhenNonZero && value && *value > 0)
        td += " hot";
    td += "\" data-k=\"" + std::string(key) + "\">";
    td += value ? countText(*value) : std::string(kNotKnown);
    return td + "</td>";
}

namespace {

// Without quantiles four cells still come out, each holding kNotKnown, so the row keeps its
// columns.
std::string quantileCells(std::string_view key, const std::optional<Quantiles>& q) {
    std::string cells;
    // Names and values are paired by position, so kQuantiles must list p50, p95 and p99 in that
    // order or figures get the wrong key. commandsTable heads its columns from the same list: a
    // fourth entry there would need a fourth value here and a wider colspan.
    const std::string_view names[] = {lf::kQuantiles[0].name, lf::kQuantiles[1].name,
                                      lf::kQuantiles[2].name, lf::kMaxField};
    // The zeros just fill the array when q is empty; the loop tests q again and does not print
    // them.
    const double values[] = {q ? q->p50 : 0, q ? q->p95 : 0, q ? q->p99 : 0, q ? q->max : 0};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        cells += "<td class=\"n\" data-k=\"" + std::string(key) + "-" + std::string(names[i]) +
                 "\">" + (q ? msText(values[i]) : std::string(kNotKnown)) + "</td>";
    }
    return cells;
}

// Escapes both parts, so callers hand in plain text; markup passed here would be shown as text.
std::string fact(std::string_view name, std::string_view value) {
    return "<dt>" + escaped(name) + "</dt><dd>" + escaped(value) + "</dd>";
}

// Two pairs per port: the first names it and its device, the second has an empty name so that its
// counts read on under the same port. With openings 2, closings 2 and hangUps 1 the second says
// "opened 2, closed 2 (hung up 1)".
std::string portFacts(const Run& run) {
    std::string dl;
    for (const RunPort& port : run.ports) {
        dl += fact("Port " + port.name, port.device.empty() ? "not opened" : port.device);
        std::string opened =
            "opened " + countText(port.openings) + ", closed " + countText(port.closings);
        if (port.hangUps > 0)
            opened += " (hung up " + countText(port.hangUps) + ")";
        if (!port.lineSummary.empty())
            opened += "; line: " + port.lineSummary;
        dl += fact("", opened);
    }
    if (run.ports.empty())
        dl += fact("Port", "none opened");
    return dl;
}

// Who the run is, where its lines are, and when it ran.
std::string whereAndWhen(const Run& run) {
    const BayKey bay = bayOf(run);
    std::string dl = fact("Bay", bay.name + (run.name.empty() ? " (its port)" : " (--name)"));
    dl += fact("Host", run.host.empty() ? "not said (a log of a version before 1.2.0)" : run.host);
    std::string lines = run.file + ": run " + std::to_string(run.runInFile) + ", lines " +
                        std::to_string(run.firstLine) + " to ";
    if (!run.lastFile.empty() && run.lastFile != run.file)
        lines += run.lastFile + " line ";
    dl += fact("Log", lines + std::to_string(run.lastLine));
    dl += fact("Start", run.startText + (run.localTime.empty() ? "" : " (" + run.localTime + ")"));
    dl += fact("End", run.endText + ", after " + runLengthText(run));
    // The order matters: the ending the run itself states comes first, then a log that breaks off,
    // and what remains is put down to format 1.
    dl += fact("How it ended", run.howEnded     ? *run.howEnded
                               : run.cutShort() ? "not said: the log ends before the run's end"
                                                : "not said (a log of format 1)");
    return dl;
}

// Without the run's first line these fields were not filled from the log, so one pair says so and
// the rest are left out instead of showing empty values.
std::string setupFacts(const Run& run) {
    if (!run.startSeen)
        return fact("Program", "not known: the run's first line is not in this log");
    std::string dl = fact("Program", run.program + " " + run.programVersion + ", log format " +
                                         std::to_string(run.version));
    dl += fact("Options", run.options.empty() ? "none" : run.options);
    dl += fact("Folder", run.folder);
    dl += fact("Code page", run.codePage);
    dl += fact("Reply timeout", run.replyTimeout);
    // Joins up to three kinds of rule with commas, each comma depending on whether something
    // stands before it. Prompt > with expect OK and strict gives "prompt '>', expect OK, strict";
    // strict alone gives "strict".
    std::string rules;
    if (!run.prompt.empty())
        rules += "prompt '" + run.prompt + "'";
    for (const std::string& expect : run.expects)
        rules += (rules.empty() ? "" : ", ") + ("expect " + expect);
    if (run.strict)
        rules += std::string(rules.empty() ? "" : ", ") + "strict";
    return dl + fact("Reply rules", rules.empty() ? "none" : rules);
}

// Facts with nothing to tell are left out, so the result can be empty.
std::string howItWentFacts(const Run& run) {
    std::string dl;
    if (run.totalSeen)
        dl += fact("Bytes", "received " + countText(run.bytesReceived) + ", sent " +
                                countText(run.bytesSent));
    // The text in portAway is used as it is; without one the same fact is made from the number of
    // outages and their summed length.
    if (!run.portAway.empty())
        dl += fact("Port away", run.portAway);
    else if (run.outages > 0)
        dl += fact("Port away", lf::awayText(lengthOf(run.awayMs), run.outages));
    // A figure the run states is shown even when it is zero, while the one counted from the lines
    // has to be above zero. Format 1 gets no counted figure, as in digestOf.
    if (run.longestSilentInARow)
        dl += fact("Longest silent streak", countText(*run.longestSilentInARow) +
                                                " in a row, whichever command (the run's own)");
    else if (run.version != 1 && run.longestSilentInARowSeen > 0)
        dl += fact("Longest silent streak",
                   countText(run.longestSilentInARowSeen) + " in a row, as the lines show");
    // This tests whether the figure is there, not its value. The second branch is for a run cut
    // short inside a silent streak; a run that reached its end without the figure gets no such
    // fact.
    if (run.silentAtTheEnd)
        dl += fact("Last answered", (run.lastAnswered.empty() ? "never" : run.lastAnswered) +
                                        "; the run ended " + countText(*run.silentAtTheEnd) +
                                        " silent in a row after it");
    else if (run.cutShort() && run.silentInARowSeen > 0)
        dl += fact("Last answered",
                   (run.lastAnsweredSeen.empty() ? "never" : run.lastAnsweredSeen) + "; then " +
                       countText(run.silentInARowSeen) + " silent in a row, as the lines show");
    return dl;
}

// One command without a summary is enough to switch the whole note to the wording for counted
// lines.
std::string commandsNote(const Run& run) {
    // Starts true, so a run without commands would pass as summarised; commandsTable returns
    // before calling this in that case.
    bool summaries = true;
    for (const RunCommand& command : run.commands)
        summaries = summaries && command.summary.has_value();
    // summarySeen tells a partly summarised run from one with no summary: the first reads "The run
    // has no summary for every command", the second "The run has no summary".
    std::string note = "<p class=\"note\">";
    if (summaries)
        note += "From the run's summary lines.";
    else
        note += "The run has no summary" +
                std::string(run.summarySeen ? " for every command" : "") +
                ": the counts are what its lines show. A failed send names no command in the "
                "log, so failures are counted apart (" +
                countText(run.failures) + ").";
    note += " A reply the run's end cut short is counted cut, neither good nor bad.";
    if (run.version == 1)
        note += " A log of format 1 judges no replies: there is nothing to say of good, wrong, "
                "garbled or incomplete ones, nor of reply times.";
    return note + "</p>";
}

} // namespace

// The helpers return whole pairs, so they can be joined in any order; the order of the calls is
// the order on the page.
std::string facts(const Run& run) {
    return "<dl class=\"facts\">" + whereAndWhen(run) + portFacts(run) + setupFacts(run) +
           howItWentFacts(run) + "</dl>";
}

std::string briefFacts(const Run& run) {
    return "<dl class=\"facts\">" + whereAndWhen(run) + portFacts(run) + howItWentFacts(run) +
           "</dl>";
}

// `shown` runs parallel to run.commands and is indexed without a check, so it needs at least as
// many entries in the same order. Names come from the run and figures from `shown`: another order
// would put figures beside the wrong command.
std::string commandsTable(const Run& run, const std::vector<CommandFigures>& shown) {
    if (run.commands.empty())
        return "<p class=\"note\">No command went out.</p>";
    // Counts, then times: each table narrow enough for a narrow window.
    std::string table =
        "<table class=\"commands\"><thead><tr><th>Command</th><th class=\"n\">sent</th>"
        "<th class=\"n\">answered</th><th class=\"n\">good</th><th class=\"n\">wrong</th>"
        "<th class=\"n\">garbled</th><th class=\"n\">incomplete</th><th class=\"n\">cut</th>"
        "<th class=\"n\">silent</th><th class=\"n\">open</th><th class=\"n\">failed</th>"
        "<th class=\"n\">longest silent streak</th></tr></thead><tbody>";
    // Wrong, garbled, incomplete, silent and failed counts are marked when above zero. Cut replies
    // are not, in keeping with the note below the tables that calls them neither good nor bad.
    for (std::size_t i = 0; i < run.commands.size(); ++i) {
        const CommandFigures& s = shown[i];
        table += "<tr data-command=\"" + escaped(run.commands[i].name) + "\"><th>" +
                 escaped(run.commands[i].name) + "</th>" + numberCell("sent", s.sent) +
                 numberCell("answered", s.answered) + numberCell("good", s.good) +
                 numberCell("wrong", s.wrong, true) + numberCell("garbled", s.garbled, true) +
                 numberCell("incomplete", s.incomplete, true) + numberCell("cut", s.cut) +
                 numberCell("silent", s.silent, true) + numberCell("open", s.open) +
                 numberCell("failed", s.failed, true) + numberCell("streak", s.streak) + "</tr>";
    }
    // The command's heading spans both heading rows. Each colspan of 4 has to equal the entries of
    // kQuantiles plus one for the maximum, which the loop below writes once per group.
    table += "</tbody></table><table class=\"times\"><thead><tr><th rowspan=\"2\">Command</th>"
             "<th colspan=\"4\">first byte, ms</th><th colspan=\"4\">complete, ms</th></tr><tr>";
    for (int i = 0; i < 2; ++i) {
        for (const lf::Quantile& q : lf::kQuantiles)
            table += "<th class=\"n\">" + std::string(q.name) + "</th>";
        table += "<th class=\"n\">" + std::string(lf::kMaxField) + "</th>";
    }
    table += "</tr></thead><tbody>";
    // These rows carry data-times where the first table has data-command, so a lookup by attribute
    // finds one row and not two.
    for (std::size_t i = 0; i < run.commands.size(); ++i)
        table += "<tr data-times=\"" + escaped(run.commands[i].name) + "\"><th>" +
                 escaped(run.commands[i].name) + "</th>" +
                 quantileCells("first-byte", shown[i].firstByte) +
                 quantileCells("complete", shown[i].complete) + "</tr>";
    return table + "</tbody></table>" + commandsNote(run);
}

// No outages can mean two things. From format 3 on, and for version 0, the port is reported as
// never away; for formats 1 and 2 the note says that the log does not tell.
std::string outagesTable(const Run& run) {
    if (run.outages == 0)
        return "<p class=\"note\">" +
               std::string(run.version >= 3 || run.version == 0
                               ? "The port was never away."
                               : "A log of format " + std::to_string(run.version) +
                                     " does not say when the port was away.") +
               "</p>";
    // The sentence gives totals for the whole run, while the table lists firstOutages. With 30
    // outages and 20 kept it ends in "; the first 20:"; with 3 outages and 3 kept it ends after
    // the commands not sent.
    std::string table = "<p>" + countText(run.outages) +
                        (run.outages == 1 ? " outage" : " outages") + ", " +
                        escaped(lf::awayLength(lengthOf(run.awayMs))) + " away in all, " +
                        countText(run.notSent) + " commands not sent";
    if (run.outages > run.firstOutages.size())
        table += "; the first " + countText(run.firstOutages.size()) + ":";
    table += "</p><table class=\"outages\"><thead><tr><th>Port</th><th>From</th><th>To</th>"
             "<th class=\"n\">Length</th><th class=\"n\">Commands not sent</th></tr></thead>"
             "<tbody>";
    for (const Outage& outage : run.firstOutages)
        table += "<tr><td>" + escaped(outage.port) + "</td><td>" + escaped(outage.from) +
                 "</td><td>" + escaped(outage.to) + "</td><td class=\"n\">" +
                 escaped(outage.length) + "</td><td class=\"n\" data-k=\"not-sent\">" +
                 countText(outage.notSent) + "</td></tr>";
    return table + "</tbody></table>";
}

namespace {

// A time of the run's as its line gives it, without the date when it is the run's first day's.
std::string timeInRun(const Run& run, std::string_view time) {
    // A full time such as "2026-12-22 20:00:15.000" has 23 characters, the first 11 being the date
    // and a space. They are dropped when both times are whole and agree in them. A time of another
    // day, or a damaged one, stays as it is, so a run past midnight shows the change of day.
    if (time.size() == 23 && run.startText.size() == 23 &&
        time.substr(0, 11) == std::string_view(run.startText).substr(0, 11))
        time.remove_prefix(11);
    return std::string(time);
}

// "08:00:05.000", or "08:00:05.000 to 08:03:10.500" for texts that came more than once.
std::string firstToLast(const Run& run, std::string_view first, std::string_view last,
                        std::uint64_t count) {
    std::string text = timeInRun(run, first);
    // Two occurrences in the same millisecond show one time. The comparison is of the full texts,
    // before a date is dropped, so the same clock time on two days still gives both.
    if (count > 1 && last != first)
        text += " to " + timeInRun(run, last);
    return text;
}

// "; 3 more kinds not kept (12 in all)", when some were not kept.
std::string notKept(std::uint64_t all, std::uint64_t kept, std::size_t kinds,
                    std::string_view what) {
    // `all` and `kept` count occurrences, `kinds` counts different texts: 12 in all, 9 kept and 5
    // kinds give "; the first 5 kinds are shown, 3 more are not". Testing with <= also keeps the
    // unsigned subtraction below from wrapping.
    if (all <= kept)
        return {};
    return "; the first " + countText(kinds) + " " + std::string(what) + " are shown, " +
           countText(all - kept) + " more are not";
}

// "12 bad replies, each kind once:" (with how many were not kept), of texts folded in `folded`.
template <class Folded>
std::string foldedIntro(std::uint64_t all, const std::vector<Folded>& folded, std::string_view one,
                        std::string_view many, std::string_view kinds) {
    // What was kept is the sum of the counts, not the number of entries: three entries that came
    // 5, 3 and 1 times stand for 9 occurrences.
    std::uint64_t kept = 0;
    for (const Folded& text : folded)
        kept += text.count;
    // `kinds` loses its last letter to become a singular, "kinds" giving "kind" and "texts" giving
    // "text", so the word passed must form its plural with a plain s.
    return "<p>" + countText(all) + " " + std::string(all == 1 ? one : many) + ", each " +
           std::string(kinds.substr(0, kinds.size() - 1)) + " once" +
           notKept(all, kept, folded.size(), kinds) + ":</p>";
}

} // namespace

// A row stands for one kind of bad reply, with its span of times from firstToLast and a sample of
// what came. The sample sits in a pre element so that its spacing and line breaks survive.
std::string badRepliesTable(const Run& run) {
    if (run.badReplies == 0)
        return "<p class=\"note\">No reply was wrong, garbled or incomplete.</p>";
    std::string table =
        foldedIntro(run.badReplies, run.foldedBadReplies, "bad reply", "bad replies", "kinds");
    table += "<table class=\"bad\"><thead><tr><th>Reply</th><th>What the log says</th>"
             "<th class=\"n\">Times</th><th>When</th><th>What came, the first time</th></tr>"
             "</thead><tbody>";
    for (const BadReply& bad : run.foldedBadReplies) {
        table += "<tr><td>" + escaped(bad.outcome + " " + bad.command) + "</td><td><code>" +
                 escaped(bad.detail) + "</code></td><td class=\"n\" data-k=\"times\">" +
                 countText(bad.count) + "</td><td>" +
                 escaped(firstToLast(run, bad.first, bad.last, bad.count)) + "</td><td><pre>" +
                 escaped(bad.reply) + "</pre></td></tr>";
    }
    return table + "</tbody></table>";
}

// Built like badRepliesTable, but folded by the failure's text. There is no command to show, since
// a failed send names none in the log.
std::string failuresTable(const Run& run) {
    if (run.failures == 0)
        return "<p class=\"note\">Nothing failed.</p>";
    std::string table =
        foldedIntro(run.failures, run.foldedFailures, "failure", "failures", "texts");
    table += "<table class=\"failures\"><thead><tr><th>Failure</th><th class=\"n\">Times</th>"
             "<th>When</th></tr></thead><tbody>";
    for (const FailureText& failure : run.foldedFailures)
        table += "<tr><td><code>" + escaped(failure.text) +
                 "</code></td><td class=\"n\" data-k=\"times\">" + countText(failure.count) +
                 "</td><td>" +
                 escaped(firstToLast(run, failure.first, failure.last, failure.count)) +
                 "</td></tr>";
    return table + "</tbody></table>";
}

// Returns a sentence and a list with no element around them; readingNotes and fileItem put both
// inside a list item. The result is markup with its texts already escaped, so callers must not
// escape it again.
std::string strayLines(std::uint64_t count, const std::vector<StrayLine>& folded) {
    std::uint64_t kept = 0;
    for (const StrayLine& line : folded)
        kept += line.count;
    std::string text =
        std::to_string(count) + (count == 1 ? " line is" : " lines are") + " not log lines";
    // If 10 lines were stray and the entries stand for 7 of them, the wording turns to "the first
    // kinds", which tells the reader that the list is not complete.
    text += kept < count ? "; alike ones once, the first kinds:" : ", alike ones once:";
    std::string list = "<ul>";
    for (const StrayLine& line : folded) {
        std::string where = "line " + std::to_string(line.first);
        if (line.count > 1)
            where += " (" + std::to_string(line.count) + " times, the last line " +
                     std::to_string(line.last) + ")";
        list += "<li>" + escaped(where) + ": <code>" + escaped(line.text) + "</code></li>";
    }
    return escaped(text) + list + "</ul>";
}

// Several remarks can apply to one run, so they are collected first and the heading is put before
// them at the end. That way no heading stands over an empty list.
std::string readingNotes(const Run& run) {
    std::string notes;
    if (!run.startSeen)
        notes += "<li>The run's first line is not in this log: its start is in an earlier "
                 "file (a log opened again when it was rotated), or these lines came after a "
                 "run's end.</li>";
    // These are the stray lines inside this run; fileItem tells of those outside a file's runs.
    if (run.strayLines > 0)
        notes += "<li>" + strayLines(run.strayLines, run.foldedStrayLines) + "</li>";
    if (run.droppedEvents > 0)
        notes += "<li>The log's writer fell behind and dropped " + countText(run.droppedEvents) +
                 " events: the lines show less than happened.</li>";
    if (run.leftOutBytes > 0)
        notes += "<li>" + countText(run.leftOutBytes) +
                 " received bytes of replies beyond the log's bound were left out of it (the "
                 "counts hold them).</li>";
    if (run.captureDroppedBytes > 0)
        notes += "<li>The capture's writer fell behind and dropped " +
                 countText(run.captureDroppedBytes) + " bytes; the log has them.</li>";
    if (run.unfollowed > 0)
        notes += "<li>" + countText(run.unfollowed) + " lines named commands or ports beyond the " +
                 "first " + countText(kNamesKept) + " and were not followed.</li>";
    if (notes.empty())
        return {};
    return "<h3>Reading the log</h3><ul class=\"notes\">" + notes + "</ul>";
}

} // namespace vemra::report
