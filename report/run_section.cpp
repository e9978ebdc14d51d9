/*
 * Joins the HTML of one run's section: in full, the banner, facts, tables and charts; in brief,
 * the banner and a few facts. The verdict and figures come in ready made, and nothing is judged
 * here. Log text put in here goes through escaped() first, while what the table and chart
 * functions return is joined as it stands, as markup.
 */
#include "report/run_section.h"

#include "charts/markup.h"
#include "report/page_text.h"
#include "report/run_charts.h"
#include "report/run_tables.h"

namespace vemra::report {

using charts::escaped;

// The second inner div, opened ahead of the words, stays open while the further lines are added;
// the end of the "Next" line closes it together with the banner. A line added between them lands
// in that same column.
std::string banner(const Run& run, const RunVerdict& verdict) {
    std::string s = "<div class=\"banner " + verdict.css() + "\"><div class=\"result\">" +
                    "<span class=\"word\">" + verdict.word() + "</span><span class=\"code\">" +
                    std::to_string(verdict.code) + "</span>" +
                    (verdict.wouldBe ? "<span class=\"would\">would be</span>" : "") +
                    "</div><div><div class=\"words\">" + escaped(verdict.words) + "</div>";
    for (const std::string& also : verdict.also)
        s += "<div class=\"also\">Also: " + escaped(also) + "</div>";
    // The run's own closing count goes first. A run cut short may lack it, so the silences seen in
    // its lines stand in, and only when there are some.
    if (run.silentAtTheEnd)
        s += "<div class=\"also\">" +
             escaped(run.lastAnswered.empty()
                         ? "The device never answered (" + countText(*run.silentAtTheEnd) +
                               " silent in a row)"
                         : "The device last answered at " + run.lastAnswered + " (" +
                               countText(*run.silentAtTheEnd) + " silent in a row since)") +
             "</div>";
    else if (run.cutShort() && run.silentInARowSeen > 0)
        s += "<div class=\"also\">" +
             escaped((run.lastAnsweredSeen.empty()
                          ? std::string("The device never answered")
                          : "The device last answered at " + run.lastAnsweredSeen) +
                     " (" + countText(run.silentInARowSeen) + " silent in a row since)") +
             "</div>";
    s += "<div class=\"how\">" + escaped(verdict.how) + "</div>";
    s += "<div class=\"next\">Next: " + escaped(verdict.next) + "</div></div></div>";
    return s;
}

// Figures and verdict must be those of this same run, since the charts read the run itself.
std::string fullSection(const Run& run, const std::vector<CommandFigures>& figures,
                        const RunVerdict& verdict) {
    std::string s = banner(run, verdict);
    s += facts(run);
    s += "<h3>Commands</h3>" + commandsTable(run, figures);
    s += "<h3>Reply times</h3>";
    for (const RunCommand& command : run.commands)
        s += replyChart(run, command);
    // Without commands the loop above adds nothing, and the heading would stand over an empty
    // space.
    if (run.commands.empty())
        s += "<p class=\"note\">No command went out.</p>";
    s += "<h3>Events</h3>" + timeline(run);
    s += "<h3>Outages</h3>" + outagesTable(run);
    s += "<h3>Bytes received per minute</h3>" + receivedChart(run);
    s += "<h3>Bad replies</h3>" + badRepliesTable(run);
    s += "<h3>Failures</h3>" + failuresTable(run);
    s += readingNotes(run);
    return s;
}

// Keeps the whole banner, so a brief run still shows its reasons and its next step.
std::string briefSection(const Run& run, const RunVerdict& verdict) {
    return banner(run, verdict) + briefFacts(run);
}

// The id may stand only once on a page, so this is to be written once. With 20 full sections and a
// firstBrief of 21 it reads "From run 21 on".
std::string briefSectionsNote(std::size_t firstBrief, std::size_t fullSections) {
    return "<p class=\"note\" id=\"brief\">From run " + countText(firstBrief) +
           " on, a run's section is brief: its tables and charts are left out, as the page shows "
           "them for the first " +
           countText(fullSections) +
           " runs of the overview (failed runs first); its counts are in the overview and in its "
           "bay's table.</p>";
}

} // namespace vemra::report
