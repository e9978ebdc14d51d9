/*
 * Draws one run's charts as markup: the reply times of a command, the events over time, the bytes
 * received per minute, and a small line of reply times. Each chart function sets up scales from
 * times and values to pixels, adds its marks to an SvgChart and takes the finished drawing from
 * it. The three large charts share one time scale, so a moment lies at the same x in all of them.
 * Without data to draw, a short text is returned in place of the chart.
 */
#include "report/run_charts.h"

#include "charts/markup.h"
#include "charts/svg_chart.h"
#include "logformat/duration_text.h"
#include "report/page_text.h"

#include <algorithm>
#include <chrono>

namespace vemra::report {

using charts::escaped;
using charts::Pixel;
using charts::PlotArea;
using charts::Scale;
using charts::SvgChart;

namespace {

constexpr int kChartWidth = 960;
constexpr double kLeft = 70;
constexpr double kRight = 948;

// The end is the latest of the run's end and its commands' last reply times, so that no reply
// falls beyond the plot. At least a second is spanned, or a run of a single moment would give a
// scale of no width: a start and end of 5000 become 5000 to 6000.
Scale timeScale(const Run& run) {
    std::int64_t end = run.endMs;
    for (const RunCommand& c : run.commands)
        end =
            std::max({end, run.startMs + c.firstByte.lastAt(), run.startMs + c.complete.lastAt()});
    return Scale(static_cast<double>(run.startMs),
                 static_cast<double>(std::max(end, run.startMs + 1000)), kLeft, kRight);
}

// A chart with its caption (markup, escaped already), the caption's full stop added.
std::string figure(const std::string& caption, SvgChart& chart) {
    return "<figure><figcaption>" + caption + ".</figcaption>" + chart.finish() + "</figure>";
}

// Values from 0 to about `top` up the chart's side, in `unit`, for the hover script too.
Scale valueAxis(SvgChart& chart, double top, int ticks, std::string_view unit) {
    const charts::ValueRange range = charts::niceRange(top, ticks);
    // The scale ends at range.top, not at `top`, so that marks, axis and hover script agree. Zero
    // lies at the area's bottom because y grows downwards in SVG.
    const Scale y(0, range.top, chart.area().bottom, chart.area().top);
    chart.hoverValueTop(range.top, unit);
    chart.valueAxis(y, range, unit);
    return y;
}

// The run's time along the chart's bottom, for the hover script too.
Scale runTimeAxis(SvgChart& chart, const Run& run) {
    const Scale x = timeScale(run);
    // The scale's end and not run.endMs, which timeScale may have extended; otherwise the hover
    // script would read times off a different scale.
    chart.hoverTimes(run.startMs, static_cast<std::int64_t>(x.to()));
    chart.timeAxis(x);
    return x;
}

void drawSeries(SvgChart& chart, const ReplySeries& series, std::string_view css, const Scale& x,
                const Scale& y, std::int64_t startMs) {
    const auto px = [&](std::int64_t at) { return x(static_cast<double>(startMs + at)); };
    // Without bands each reply is a dot of its own, the bad ones in a separate list so that they
    // get their own style.
    if (!series.banded()) {
        std::vector<Pixel> good, bad;
        for (const ReplyPoint& point : series.points())
            (point.bad ? bad : good).push_back({px(point.at), y(point.ms)});
        chart.dots("dot " + std::string(css), good);
        chart.dots("dot bad", bad);
        return;
    }
    std::vector<Pixel> low, high, median;
    std::vector<Pixel> bad;
    for (const ReplyBand& band : series.bands()) {
        const double x0 = px(band.from), x1 = px(band.to);
        // The shortest and longest times are entered at both ends of the band, which gives flat
        // steps, while the median gets one point in the middle: a band from 0 to 1000 ms has its
        // edges at 0 and 1000 and its median at 500.
        low.push_back({x0, y(band.min)});
        low.push_back({x1, y(band.min)});
        high.push_back({x0, y(band.max)});
        high.push_back({x1, y(band.max)});
        median.push_back({(x0 + x1) / 2, y(band.median)});
        // One mark for the band, at its longest time, however many bad replies it holds.
        if (band.bad > 0)
            bad.push_back({(x0 + x1) / 2, y(band.max)});
    }
    chart.band("band " + std::string(css), low, high);
    chart.line("median " + std::string(css), median);
    chart.dots("dot bad", bad);
}

struct EventRow {
    EventKind kind;
    const char* css;
    const char* name;
};
constexpr EventRow kEventRows[] = {
    {EventKind::Silent, "silent", "silent"},
    {EventKind::BadReply, "badreply", "bad reply"},
    {EventKind::Failure, "failure", "failure"},
    {EventKind::PortClosed, "closed", "port closed"},
    {EventKind::HangUp, "hangup", "hung up"},
    {EventKind::LineErrors, "lineerrors", "line errors"},
    {EventKind::SendingOn, "on", "sending on"},
    {EventKind::SendingOff, "off", "sending off"},
};
// Only the number of rows is compared, so a new kind of event needs a row of its own above.
static_assert(std::size(kEventRows) == kEventKinds, "a row for every kind of event");

// Bins as pixel columns: each column from x0 to x1 that has any.
std::vector<SvgChart::Bar> columns(const TimeBins& bins, const Scale& x, std::int64_t startMs,
                                   double top) {
    std::vector<SvgChart::Bar> bars;
    const auto& counts = bins.counts();
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0)
            continue;
        const auto from = startMs + static_cast<std::int64_t>(i) * bins.width();
        double x0 = x(static_cast<double>(from));
        // At least 2 pixels wide, or short bins would hardly show: in a run of 60 s, 100 ms is
        // about 1.5 pixels. At the right edge the bar is cut and then moved left to keep its
        // width: one starting at 947.5 ends up from 946 to 948.
        double x1 = std::max(x(static_cast<double>(from + bins.width())), x0 + 2);
        x1 = std::min(x1, kRight);
        x0 = std::min(x0, x1 - 2);
        // Widened bars can overlap the next bin's, so bars that touch or lie within half a pixel
        // are joined.
        if (!bars.empty() && x0 <= bars.back().x1 + 0.5)
            bars.back().x1 = std::max(bars.back().x1, x1); // one pixel's events, one mark
        else
            bars.push_back({x0, x1, top});
    }
    return bars;
}

// The port's outages as intervals of the run (ms from its start): each one as its line gave it
// while every one is kept, else the intervals of the time-away bins that hold any.
std::vector<std::pair<std::int64_t, std::int64_t>> awayIntervals(const Run& run) {
    std::vector<std::pair<std::int64_t, std::int64_t>> intervals;
    // With more outages than are kept in full, drawing the kept ones alone would leave out the
    // later ones, so the bins stand in for all of them, at the cost of exact ends.
    if (run.outages <= run.firstOutages.size()) {
        for (const Outage& outage : run.firstOutages)
            intervals.emplace_back(outage.fromMs, outage.toMs);
        return intervals;
    }
    const auto& amounts = run.away.counts();
    const std::int64_t width = run.away.width();
    for (std::size_t i = 0; i < amounts.size(); ++i) {
        if (amounts[i] == 0)
            continue;
        const std::int64_t from = static_cast<std::int64_t>(i) * width;
        // Neighbouring bins become one interval: with 100 ms bins, time away in bins 3 and 4 gives
        // 300 to 500.
        if (!intervals.empty() && intervals.back().second == from)
            intervals.back().second = from + width;
        else
            intervals.emplace_back(from, from + width);
    }
    return intervals;
}

// Bands across the plot where the port was away, behind the chart's marks.
void awayBands(SvgChart& chart, const Run& run, const Scale& x) {
    std::vector<SvgChart::Bar> bands;
    for (const auto& [from, to] : awayIntervals(run)) {
        // Capping the left edge one pixel short of kRight leaves room for the least width of 1
        // pixel, so even an outage of a few milliseconds at the very end of the run is seen.
        const double x0 = std::min(x(static_cast<double>(run.startMs + from)), kRight - 1);
        const double x1 =
            std::min(std::max(x(static_cast<double>(run.startMs + to)), x0 + 1), kRight);
        bands.push_back({x0, x1, chart.area().top});
    }
    chart.bars("away", bands, chart.area().bottom);
}

// Whether the port was away for any of [from, to) (ms from the run's start).
bool awayDuring(const std::vector<std::pair<std::int64_t, std::int64_t>>& away, std::int64_t from,
                std::int64_t to) {
    return std::any_of(away.begin(), away.end(), [&](const auto& interval) {
        // Touching ends do not count: an outage from 300 to 500 is not during the interval from
        // 500 to 600.
        return interval.first < to && from < interval.second;
    });
}

} // namespace

std::string replyChart(const Run& run, const RunCommand& command) {
    const ReplySeries& fb = command.firstByte;
    const ReplySeries& cp = command.complete;
    if (fb.count() == 0 && cp.count() == 0)
        return "<p class=\"note\">" + escaped(command.name) +
               ": no reply times (nothing was answered" +
               (run.version == 1 ? ", and a log of format 1 has none" : std::string()) + ").</p>";
    const PlotArea area{kLeft, 18, kRight, 190};
    SvgChart chart("reply", kChartWidth, 214, area,
                   "Reply times of " + command.name + " over the run");
    // Both series are measured against the larger of their maxima, so first-byte and complete
    // times can be compared by height.
    const Scale y = valueAxis(chart, std::max(fb.max(), cp.max()), 4, "ms");
    const Scale x = runTimeAxis(chart, run);
    // Complete times go in first, so that the first-byte marks come after them and are not
    // covered.
    drawSeries(chart, cp, "cp", x, y, run.startMs);
    drawSeries(chart, fb, "fb", x, y, run.startMs);

    std::string caption = "<b>" + escaped(command.name) + "</b>: " + countText(fb.count()) +
                          " replies<span class=\"key fb\"></span>first byte";
    if (cp.count() > 0)
        caption += "<span class=\"key cp\"></span>complete (to the prompt)";
    caption += "<span class=\"key bad\"></span>bad reply";
    if (fb.banded() || cp.banded()) {
        const auto bands = (fb.banded() ? fb : cp).bands();
        // The caption quotes the first band's width for all of them; with no bands it is 0.
        const std::int64_t width = bands.empty() ? 0 : bands.front().to - bands.front().from;
        caption += ". More than " + countText(ReplySeries::kPointLimit) +
                   " replies: each band is " + runLength(lengthOf(width)) +
                   " of the run, from its shortest to its longest time, the line its median";
    }
    return figure(caption, chart);
}

std::string timeline(const Run& run) {
    std::vector<const EventRow*> rows;
    std::string none;
    for (const EventRow& row : kEventRows) {
        if (run.eventsOf(row.kind).total() > 0)
            rows.push_back(&row);
        else
            none += std::string(none.empty() ? "" : ", ") + row.name;
    }
    if (rows.empty())
        return "<p class=\"note\">No events: nothing was silent or answered badly, nothing "
               "failed, no port closed, no line errors and sending was never switched.</p>";
    constexpr double kRow = 18;
    // The chart grows by 18 pixels for each kind of event that occurred. Three rows put the plot's
    // bottom at 60 and make the chart 82 high, the last 22 pixels being for the time axis.
    const PlotArea area{kLeft, 6, kRight, 6 + kRow * static_cast<double>(rows.size())};
    SvgChart chart("timeline", kChartWidth, static_cast<int>(area.bottom) + 22, area,
                   "The run's events over its time");
    const Scale x = runTimeAxis(chart, run);
    awayBands(chart, run, x);
    std::string counts;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const TimeBins& bins = run.eventsOf(rows[r]->kind);
        // Bars are 12 pixels high with 3 free above and below: the second row, r = 1, starts at 24
        // and its bars go from 27 to 39.
        const double top = area.top + kRow * static_cast<double>(r) + 3;
        chart.rowLabel(top + (kRow - 6) / 2, rows[r]->name);
        chart.bars("ev " + std::string(rows[r]->css), columns(bins, x, run.startMs, top),
                   top + kRow - 6);
        counts +=
            std::string(counts.empty() ? "" : ", ") + rows[r]->name + " " + countText(bins.total());
    }
    std::string caption = escaped(counts);
    if (!none.empty())
        caption += "; none of: " + escaped(none);
    if (run.outages > 0)
        caption += "<span class=\"key away\"></span>the port away";
    return figure(caption, chart);
}

std::string receivedChart(const Run& run) {
    const TimeBins& bins = run.received;
    if (bins.total() == 0)
        return "<p class=\"note\">Nothing was received.</p>";
    // Bins may be wider than a minute, so counts are scaled to a rate: 6000 bytes in a bin of two
    // minutes are drawn as 3000 bytes/min. The axis top below must use the same factor as the
    // bars.
    const double perMinute = static_cast<double>(kMinuteMs) / static_cast<double>(bins.width());
    double top = 0;
    for (const std::uint64_t c : bins.counts())
        top = std::max(top, static_cast<double>(c) * perMinute);
    const PlotArea area{kLeft, 18, kRight, 132};
    SvgChart chart("bytes", kChartWidth, 156, area, "Bytes received per minute");
    const Scale y = valueAxis(chart, top, 3, "bytes/min");
    const Scale x = runTimeAxis(chart, run);
    awayBands(chart, run, x);
    // A bar whose interval the port was away for part of is drawn pale and dashed: its bytes
    // are of less than the whole interval, so it must not look like a full one.
    const auto away = awayIntervals(run);
    std::vector<SvgChart::Bar> whole, partial;
    const auto& counts = bins.counts();
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0)
            continue;
        // Counted from the run's start, as the away intervals are; startMs is added only for the
        // scale.
        const auto from = static_cast<std::int64_t>(i) * bins.width();
        const double x0 = x(static_cast<double>(run.startMs + from));
        // The last bin usually reaches past the run's end, so its bar is cut at the plot's edge:
        // in a run of 90 s, the second minute would end at 120 s. The 0.6 pixels taken off below
        // separate neighbouring bars.
        const double x1 =
            std::min(x(static_cast<double>(run.startMs + from + bins.width())), kRight);
        (awayDuring(away, from, from + bins.width()) ? partial : whole)
            .push_back(
                {x0, std::max(x1 - 0.6, x0 + 1), y(static_cast<double>(counts[i]) * perMinute)});
    }
    chart.bars("bars", whole, area.bottom);
    chart.bars("bars partial", partial, area.bottom);
    std::string caption = countText(bins.total()) +
                          " bytes in the received lines (their text and a line feed each; the "
                          "summary counts every byte that came)";
    if (run.outages > 0)
        caption += "<span class=\"key away\"></span>the port away; a pale bar's interval was "
                   "not whole";
    if (bins.width() > kMinuteMs)
        caption += "; each bar is " + runLength(lengthOf(bins.width())) + ", as bytes per minute";
    return figure(caption, chart);
}

std::string sparkline(const Run& run) {
    const ReplySeries& series = run.replies;
    if (series.count() == 0)
        return std::string(kNotKnown);
    constexpr int kWidth = 124, kHeight = 26, kColumns = 62;
    // One more than the last reply's time keeps the span above zero, also for a run whose start
    // and end are the same, and covers replies timed after the run's end.
    const double span =
        static_cast<double>(std::max<std::int64_t>(run.endMs - run.startMs, series.lastAt() + 1));
    std::vector<std::vector<double>> columns(kColumns);
    const auto column = [&](std::int64_t at) {
        // Time is cut into 62 equal columns: a reply at 500 ms of 1000 falls in column 31. The
        // limit keeps a time at the very end of the span in the last column, 61.
        return std::min<std::size_t>(
            static_cast<std::size_t>(static_cast<double>(at) / span * kColumns), kColumns - 1);
    };
    if (series.banded()) {
        // Single times are no longer there, so a column takes the medians of the bands that start
        // in it and its own value is a median of medians.
        for (const ReplyBand& band : series.bands())
            columns[column(band.from)].push_back(band.median);
    } else {
        for (const ReplyPoint& point : series.points())
            columns[column(point.at)].push_back(point.ms);
    }
    std::vector<std::pair<std::size_t, double>> medians;
    double top = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        auto& values = columns[i];
        if (values.empty())
            continue;
        // Finds the middle value without sorting the whole column. Of an even number it takes the
        // upper one: 3 and 9 give 9.
        std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2),
                         values.end());
        medians.push_back({i, values[values.size() / 2]});
        top = std::max(top, medians.back().second);
    }
    const PlotArea area{1, 2, kWidth - 1.0, kHeight - 2.0};
    SvgChart chart("spark", kWidth, kHeight, area, "Median reply times over the run");
    const Scale x(0, kColumns - 1, area.left, area.right);
    // When every median is 0, a top of 1 keeps the scale from having no height.
    const Scale y(0, top > 0 ? top : 1, area.bottom, area.top);
    std::vector<Pixel> line;
    for (const auto& [i, median] : medians)
        line.push_back({x(static_cast<double>(i)), y(median)});
    // A line of one point would draw nothing, so a second point 2 pixels to the right makes it a
    // short dash. Empty columns add no point, and the line runs straight across them.
    if (line.size() == 1)
        line.push_back({line.front().first + 2, line.front().second});
    chart.line("line", line);
    return chart.finish();
}

} // namespace vemra::report
