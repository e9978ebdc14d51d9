/*
 * Writes the markup of the overview, of the bays' histories and of the list of files, from digests
 * already ordered and grouped. The overview table is made in pieces: overviewHead opens it,
 * overviewRowHead begins a row and stops inside its last cell, and overviewRowTail ends that cell
 * and the row, while closing the table is left to the caller. bayHistory gives a whole block for
 * one bay, with two charts that share a plot area and columnAt, so that a run stands at the same
 * place in both.
 */
#include "report/shelf_markup.h"

#include "charts/markup.h"
#include "charts/svg_chart.h"
#include "logformat/log_vocabulary.h"
#include "report/page_text.h"
#include "report/run_tables.h"

#include <algorithm>
#include <chrono>

namespace vemra::report {

using charts::escaped;

namespace {

namespace lf = logformat;

// The number of outages decides, not their length, so an outage too short to measure is still not
// called "none".
std::string awayCell(const RunDigest& run) {
    const std::string away = run.outages > 0 ? lf::awayLength(lengthOf(run.awayMs)) : "none";
    return "<td class=\"n\" data-k=\"away\">" + escaped(away) + "</td>";
}

// `at` picks the quantile, so one helper serves the p50 and the p99 columns. A run without times
// shows kNotKnown and not 0.
std::string msCell(std::string_view key, const std::optional<Quantiles>& q, double Quantiles::*at) {
    return "<td class=\"n\" data-k=\"" + std::string(key) + "\">" +
           (q ? msText((*q).*at) : std::string(kNotKnown)) + "</td>";
}

// "FAIL 3", "FAIL 5 would be": the word, the code, and whether the page judged it.
std::string resultText(const VerdictWord& verdict) {
    return "<b class=\"word\">" + verdict.word() + "</b> " + std::to_string(verdict.code) +
           (verdict.wouldBe ? " <span class=\"would\">would be</span>" : "");
}

// "12-22 08:00": the day and the minute (the section gives the year and the seconds).
std::string startMinute(std::string_view start) {
    // Skips the year and its hyphen (5 characters) and takes month, day, hour and minute (11
    // more), hence the 16. A shorter text is shown whole; substr would throw for one of fewer than
    // five characters.
    return std::string(start.size() >= 16 ? start.substr(5, 11) : start);
}

// Where each of `count` runs stands along a plot from `left` to `right`.
double columnAt(std::size_t i, std::size_t count, double left, double right) {
    // Gives each run an equal slot and puts it in the middle, hence the 0.5. Four runs between 52
    // and 462 have slots of 102.5, so the first stands at 103.25; a single run stands at 257.
    // `count` must not be zero.
    return left + (right - left) * (static_cast<double>(i) + 0.5) / static_cast<double>(count);
}

// A way of labelling a run by its start, as part of "2026-12-22 20:00:15.000": where it starts
// in it, how long it is, and how many labels of it fit under a chart.
struct LabelFace {
    // Counted in characters: the month begins at 5 and the clock at 11.
    std::size_t from, length;
    std::size_t labels;
};

// The part of `start` that `face` shows; the whole of it when it is shorter than a full time (a
// damaged log's).
std::string labelOf(const std::string& start, const LabelFace& face) {
    // No face reaches beyond character 19, where the seconds end (11 + 8), so substr stays inside
    // the text.
    return start.size() >= 19 ? start.substr(face.from, face.length) : start;
}

// Each run's start under its column, as short as tells them apart: the day ("12-22"), else the
// day and the minute ("12-22 20:00"), else the clock to the second ("20:00:15"); no more labels
// than fit.
void runLabels(charts::SvgChart& chart, const std::vector<const RunDigest*>& runs) {
    // Tried in this order, and the first that tells neighbouring runs apart is taken. The last
    // number of each is its limit of labels: 8 days, 5 days with the minute, or 6 clock times.
    constexpr LabelFace kFaces[] = {{5, 5, 8}, {5, 11, 5}, {11, 8, 6}};
    // The clock is also the fallback when no face tells the runs apart, as with two runs that
    // start within one second.
    const LabelFace* face = &kFaces[2];
    for (const LabelFace& candidate : kFaces) {
        bool apart = true;
        // Comparing neighbours is enough because the runs come in time order, so those of one day
        // stand together. A single run has no neighbour and takes the first face.
        for (std::size_t i = 1; i < runs.size(); ++i)
            apart = apart && labelOf(runs[i]->startText, candidate) !=
                                 labelOf(runs[i - 1]->startText, candidate);
        if (apart) {
            face = &candidate;
            break;
        }
    }
    // Rounds up, so that there are no more labels than fit. For 20 runs labelled by day the step
    // is (20 + 7) / 8 = 3, which labels runs 0, 3, 6 and so on to 18, seven in all.
    const std::size_t every =
        std::max<std::size_t>(1, (runs.size() + face->labels - 1) / face->labels);
    for (std::size_t i = 0; i < runs.size(); i += every)
        chart.columnLabel(columnAt(i, runs.size(), chart.area().left, chart.area().right),
                          labelOf(runs[i]->startText, *face));
}

constexpr int kBayChartWidth = 470;
constexpr int kBayChartHeight = 150;
// Left, top, right and bottom inside the 470 by 150 chart. The wider margins at the left and below
// leave room for the value axis and the runs' labels.
constexpr charts::PlotArea kBayPlot{52, 16, 462, 124};

// The first byte's p50 and p99 per run, a dot each and a line through them.
std::string timesPerRun(const std::vector<const RunDigest*>& runs) {
    charts::SvgChart chart("baytimes", kBayChartWidth, kBayChartHeight, kBayPlot,
                           "First-byte p50 and p99 per run");
    // The highest p99 sets the scale; a run's p50 cannot lie above its p99, so both lines fit.
    double top = 0;
    for (const RunDigest* run : runs) {
        if (run->firstByte)
            top = std::max(top, run->firstByte->p99);
    }
    const charts::ValueRange range = charts::niceRange(top, 4);
    // Zero goes to the bottom of the plot and range.top to its top, since SVG counts pixels
    // downwards.
    const charts::Scale y(0, range.top, kBayPlot.bottom, kBayPlot.top);
    chart.valueAxis(y, range, "ms");
    std::vector<charts::Pixel> p50, p99;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i]->firstByte)
            continue;
        // The place comes from the run's index among all the runs, not among those with times. A
        // run without times leaves its column empty, so the dots stay above their own labels.
        const double x = columnAt(i, runs.size(), kBayPlot.left, kBayPlot.right);
        p50.push_back({x, y(runs[i]->firstByte->p50)});
        p99.push_back({x, y(runs[i]->firstByte->p99)});
    }
    chart.line("trend p99", p99);
    chart.line("trend p50", p50);
    chart.dots("dot p99", p99);
    chart.dots("dot fb", p50);
    runLabels(chart, runs);
    return "<figure><figcaption>First byte per run, ms<span class=\"key fb\"></span>p50"
           "<span class=\"key p99\"></span>p99.</figcaption>" +
           chart.finish() + "</figure>";
}

// Bad replies and silent commands per run, two bars each; a note when no run had any.
std::string troublesPerRun(const std::vector<const RunDigest*>& runs) {
    // This also holds for an empty list, so the code below can divide by runs.size().
    if (std::all_of(runs.begin(), runs.end(), [](const RunDigest* run) {
            return run->totals.bad.sum == 0 && run->totals.silent.sum == 0;
        }))
        return "<p class=\"note\">No run had a bad reply or a silent command.</p>";
    charts::SvgChart chart("baytroubles", kBayChartWidth, kBayChartHeight, kBayPlot,
                           "Bad replies and silent commands per run");
    double top = 0;
    for (const RunDigest* run : runs)
        top = std::max({top, static_cast<double>(run->totals.bad.sum),
                        static_cast<double>(run->totals.silent.sum)});
    const charts::ValueRange range = charts::niceRange(std::max(top, 1.0), 4);
    const charts::Scale y(0, range.top, kBayPlot.bottom, kBayPlot.top);
    chart.valueAxis(y, range, "");
    std::vector<charts::SvgChart::Bar> bad, silent;
    // Two bars take 80% of a run's slot, but neither is wider than 14. With 20 runs a slot is 20.5
    // and a bar 8.2; with 5 runs the slot of 82 would give 32.8, so 14 is used.
    const double width =
        std::min(14.0, (kBayPlot.right - kBayPlot.left) / static_cast<double>(runs.size()) / 2.5);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // The bad bar ends at this column and the silent one begins there, so the pair is centred
        // on the run's label and does not overlap. A count of zero gets no bar.
        const double x = columnAt(i, runs.size(), kBayPlot.left, kBayPlot.right);
        if (runs[i]->totals.bad.sum > 0)
            bad.push_back({x - width, x, y(static_cast<double>(runs[i]->totals.bad.sum))});
        if (runs[i]->totals.silent.sum > 0)
            silent.push_back({x, x + width, y(static_cast<double>(runs[i]->totals.silent.sum))});
    }
    chart.bars("count bad", bad, kBayPlot.bottom);
    chart.bars("count silent", silent, kBayPlot.bottom);
    runLabels(chart, runs);
    return "<figure><figcaption>Per run<span class=\"key bad\"></span>bad replies"
           "<span class=\"key silent\"></span>silent commands.</figcaption>" +
           chart.finish() + "</figure>";
}

} // namespace

std::string shelfHeader(const Digests& runs, const std::vector<Bay>& bays) {
    const ShelfLine line = shelfLineOf(runs, bays);
    std::string html = "<p class=\"shelf\" id=\"shelf\"><b>" + escaped(line.counts) + "</b>" +
                       (line.failures.empty() ? "" : " (" + escaped(line.failures) + ")") + "</p>";
    std::size_t unnamed = 0;
    const std::vector<std::string> hosts = hostsOf(runs, unnamed);
    // If no run names a host, one sentence covers them all and their number is not added. It is
    // added when named and unnamed runs are mixed.
    std::string from;
    for (const std::string& host : hosts)
        from += (from.empty() ? "" : ", ") + host;
    if (hosts.empty())
        from = "The logs name no host (they are of versions before 1.2.0)";
    else
        from = (hosts.size() == 1 ? "Host: " : "Hosts: ") + from;
    if (unnamed > 0 && !hosts.empty())
        from += "; " + countText(unnamed) + (unnamed == 1 ? " run names" : " runs name") +
                " none (a log of a version before 1.2.0)";
    // The sentence is put together as plain text, host names included, and escaped once here.
    return html + "<p class=\"hosts\">" + escaped(from) + ".</p>";
}

std::string overviewHead() {
    // These eleven columns must stay in step with the cells of overviewRowHead, the last of which
    // is left open for the reply times.
    return "<table class=\"overview\"><thead><tr><th>Bay</th><th>Result</th><th>Why</th>"
           "<th>Start, length</th><th class=\"n\">sent</th><th class=\"n\">silent</th>"
           "<th class=\"n\">bad</th><th class=\"n\">not sent</th>"
           "<th class=\"n\">first byte p99, ms</th><th class=\"n\">away</th><th>Reply times</th>"
           "</tr></thead><tbody>";
}

// The link leads to the element that has `id` as its id. data-bay holds the same title as the
// cell, so both change with severalHosts. The "not sent" column takes the total of failed sends.
std::string overviewRowHead(const RunDigest& run, std::string_view id, bool severalHosts) {
    const RunTotals& t = run.totals;
    return "<tr class=\"" + run.verdict.css() + "\" data-run=\"" + std::string(id) +
           "\" data-bay=\"" + escaped(bayTitle(run.bay, severalHosts)) + "\"><td class=\"bay\">" +
           "<a href=\"#" + std::string(id) + "\">" + escaped(bayTitle(run.bay, severalHosts)) +
           "</a></td><td class=\"result\" data-k=\"result\">" + resultText(run.verdict) +
           "</td><td data-k=\"why\">" + escaped(run.verdict.reason) + "</td><td class=\"start\">" +
           escaped(startMinute(run.startText)) + "<br>" + escaped(run.length) + "</td>" +
           numberCell("sent", t.sent.shown()) + numberCell("silent", t.silent.shown(), true) +
           numberCell("bad", t.bad.shown(), true) + numberCell("not-sent", t.failed.shown(), true) +
           msCell("p99", run.firstByte, &Quantiles::p99) + awayCell(run) + "<td class=\"spark\">";
}

std::string_view overviewRowTail() {
    return "</td></tr>";
}

// `ids` is read with the same indices as `runs`, so it needs an entry for each digest in the same
// order; otherwise rows would link to another run's section.
std::string bayHistory(const Bay& bay, std::size_t number, const Digests& runs,
                       const std::vector<std::string>& ids, bool severalHosts) {
    // The charts take digests and not indices. Copying in the order of bay.runs keeps them in time
    // order, which runLabels counts on.
    std::vector<const RunDigest*> inOrder;
    for (const std::size_t run : bay.runs)
        inOrder.push_back(runs[run]);
    // The note names the host when the title does not: with severalHosts set the title has it
    // already, and a bay without a host gets no such words.
    std::string html =
        "<div class=\"bay\" id=\"bay-" + std::to_string(number) + "\"><h3>" +
        escaped(bayTitle(bay.key, severalHosts)) + "</h3><p class=\"note\">" +
        countText(bay.runs.size()) + (bay.runs.size() == 1 ? " run" : " runs") + ", " +
        countText(bay.failed) + " failed" +
        (bay.key.host.empty() || severalHosts ? "" : ", on " + escaped(bay.key.host)) + ".</p>";
    html += "<table class=\"history\"><thead><tr><th>Start</th><th>Length</th><th>Verdict</th>"
            "<th class=\"n\">sent</th><th class=\"n\">silent</th><th class=\"n\">bad</th>"
            "<th class=\"n\">away</th><th class=\"n\">p50, ms</th><th class=\"n\">p99, ms</th>"
            "</tr></thead><tbody>";
    for (const std::size_t i : bay.runs) {
        const RunDigest& run = *runs[i];
        // Cutting at 19 characters drops the milliseconds; a shorter text stays whole.
        html += "<tr class=\"" + run.verdict.css() + "\"><td><a href=\"#" + ids[i] + "\">" +
                escaped(run.startText.substr(0, 19)) + "</a></td><td>" + escaped(run.length) +
                "</td><td data-k=\"result\">" + resultText(run.verdict) + ", " +
                escaped(run.verdict.reason) + "</td>" +
                numberCell("sent", run.totals.sent.shown()) +
                numberCell("silent", run.totals.silent.shown(), true) +
                numberCell("bad", run.totals.bad.shown(), true) + awayCell(run) +
                msCell("p50", run.firstByte, &Quantiles::p50) +
                msCell("p99", run.firstByte, &Quantiles::p99) + "</tr>";
    }
    html += "</tbody></table>";
    // One run makes no trend, so the charts need at least two.
    if (inOrder.size() > 1)
        html += "<div class=\"trend\">" + timesPerRun(inOrder) + troublesPerRun(inOrder) + "</div>";
    return html + "</div>";
}

std::string fileItem(const FileRead& file) {
    std::string item = "<li><b>" + escaped(file.file) + "</b>: ";
    if (file.bytes == 0) {
        item += "empty, no runs";
    } else {
        item += countText(file.lines) + (file.lines == 1 ? " line, " : " lines, ") +
                countText(file.runs) + (file.runs == 1 ? " run" : " runs");
        // A file can hold log lines and yet begin no run, when a run goes on from the file before
        // it. That is told apart from a file without a single log line.
        if (file.runs == 0)
            item += file.logLines == 0 ? " (no log lines in it)"
                                       : " (its lines go on a run of the file before)";
    }
    if (file.cutLine)
        item += "; it ends inside line " + countText(*file.cutLine) +
                " (cut while it was written), which is not read";
    // strayLines returns markup with a list of its own, so it is added as it is, inside this item.
    if (file.strayLines > 0)
        item += "; outside its runs " + strayLines(file.strayLines, file.foldedStrayLines);
    return item + "</li>";
}

// Takes plain text for both parts, as the path and the reason are escaped here.
std::string skippedItem(std::string_view path, std::string_view why) {
    return "<li class=\"skipped\"><b>" + escaped(path) + "</b>: skipped, " + escaped(why) + "</li>";
}

} // namespace vemra::report
