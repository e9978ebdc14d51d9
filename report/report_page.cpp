#include "report/report_page.h"

#include "charts/markup.h"
#include "report/page_assets.h"
#include "report/page_text.h"
#include "report/run_charts.h"
#include "report/run_figures.h"
#include "report/run_tables.h"

namespace vemra::report {

using charts::escaped;

ReportPage::ReportPage(std::string madeBy)
    : madeBy_(std::move(madeBy)) {}

void ReportPage::addRun(const Run& run) {
    const std::string id = "run-" + std::to_string(++runs_);
    const std::vector<CommandFigures> shown = commandFigures(run);
    const RunTotals totals = totalsOf(shown);
    const RunVerdict verdict = verdictOf(run, totals);

    overview_ +=
        "<tr class=\"" + verdict.css + "\" data-run=\"" + id + "\"><td class=\"n\"><a " +
        "href=\"#" + id + "\">" + std::to_string(runs_) + "</a></td><td>" + escaped(verdict.code) +
        " " + escaped(verdict.words) + "</td><td>" + escaped(runTitle(run)) + "</td><td>" +
        escaped(portNames(run)) + "</td><td>" + escaped(run.program) + "</td><td>" +
        escaped(run.startText) + "</td><td>" + escaped(runLengthText(run)) + "</td>" +
        numberCell("sent", totals.sent.shown()) + numberCell("answered", totals.answered.shown()) +
        numberCell("silent", totals.silent.shown(), true) +
        numberCell("bad", totals.bad.shown(), true) +
        numberCell("failed", totals.failed.shown(), true) + "<td>" + sparkline(run) + "</td></tr>";

    std::string s = "<section class=\"run " + verdict.css + "\" id=\"" + id + "\"><h2>Run " +
                    std::to_string(runs_) + ": " + escaped(runTitle(run)) + "</h2>";
    s += "<div class=\"banner " + verdict.css + "\"><span class=\"code\">" + escaped(verdict.code) +
         "</span><div><div class=\"words\">" + escaped(verdict.words) + "</div>";
    for (const std::string& also : verdict.also)
        s += "<div class=\"also\">Also: " + escaped(also) + "</div>";
    if (run.silentAtTheEnd)
        s += "<div class=\"also\">" +
             escaped(run.lastAnswered.empty()
                         ? "The device never answered (" + countText(*run.silentAtTheEnd) +
                               " silent in a row)"
                         : "The device last answered at " + run.lastAnswered + " (" +
                               countText(*run.silentAtTheEnd) + " silent in a row since)") +
             "</div>";
    s += "<div class=\"how\">" + escaped(verdict.how) + "</div></div></div>";
    s += facts(run);
    s += "<h3>Commands</h3>" + commandsTable(run, shown);
    s += "<h3>Reply times</h3>";
    for (const RunCommand& command : run.commands)
        s += replyChart(run, command);
    if (run.commands.empty())
        s += "<p class=\"note\">No command went out.</p>";
    s += "<h3>Events</h3>" + timeline(run);
    s += "<h3>Outages</h3>" + outagesTable(run);
    s += "<h3>Bytes received per minute</h3>" + receivedChart(run);
    s += "<h3>Bad replies</h3>" + badRepliesTable(run);
    s += "<h3>Failures</h3>" + failuresTable(run);
    s += readingNotes(run);
    s += "<p><a href=\"#overview\">Back to the overview</a></p></section>";
    sections_ += s;
}

void ReportPage::addFile(const FileRead& file) {
    ++fileCount_;
    std::string item = "<li><b>" + escaped(file.file) + "</b>: ";
    if (file.bytes == 0) {
        item += "empty, no runs";
    } else {
        item += countText(file.lines) + (file.lines == 1 ? " line, " : " lines, ") +
                countText(file.runs) + (file.runs == 1 ? " run" : " runs");
        if (file.runs == 0)
            item += " (no log lines in it)";
    }
    if (file.cutLine)
        item += "; it ends inside line " + countText(*file.cutLine) +
                " (cut while it was written), which is not read";
    if (file.strayLines > 0)
        item += "; outside its runs " + strayLines(file.strayLines, file.foldedStrayLines);
    files_ += item + "</li>";
}

std::string_view ReportPage::styleSheet() {
    return assets::styleSheet();
}

std::string_view ReportPage::script() {
    return assets::script();
}

std::string ReportPage::policy() {
    return "default-src 'none'; style-src " + std::string(assets::styleSheetHash()) +
           "; script-src " + std::string(assets::scriptHash()) +
           "; img-src 'none'; base-uri 'none'; form-action 'none'";
}

bool ReportPage::write(const PieceSink& put) const {
    std::string head = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
    head += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy() + "\">";
    head += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    head += "<title>Vemra report: " + std::to_string(runs_) + (runs_ == 1 ? " run" : " runs") +
            "</title>";
    head += "<style>" + std::string(styleSheet()) + "</style></head><body>";
    head += "<header><h1>Vemra report</h1><p class=\"made\">" + std::to_string(runs_) +
            (runs_ == 1 ? " run" : " runs") + " from " + std::to_string(fileCount_) +
            (fileCount_ == 1 ? " log" : " logs") + ", made by " + escaped(madeBy_) +
            "</p></header><main>";
    head += "<section id=\"overview\"><h2>Runs</h2>";
    if (runs_ == 0) {
        head += "<p class=\"note\">The logs hold no run.</p>";
    } else {
        head += "<table class=\"overview\"><thead><tr><th class=\"n\">#</th><th>Verdict</th>"
                "<th>Log</th><th>Port</th><th>Program</th><th>Start</th><th>Length</th>"
                "<th class=\"n\">sent</th><th class=\"n\">answered</th><th class=\"n\">silent</th>"
                "<th class=\"n\">bad</th><th class=\"n\">failed</th><th>Reply times</th></tr>"
                "</thead><tbody>";
        if (!put(head) || !overview_.writeTo(put))
            return false;
        head = "</tbody></table>";
    }
    head += "<h3>Logs</h3><ul class=\"files\">" + files_ + "</ul></section>";
    return put(head) && sections_.writeTo(put) &&
           put("</main><script>" + std::string(script()) + "</script></body></html>\n");
}

std::string ReportPage::html() const {
    std::string page;
    write([&](std::string_view piece) {
        page += piece;
        return true;
    });
    return page;
}

} // namespace vemra::report
