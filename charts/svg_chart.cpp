/*
 * Builds one SVG chart as text in two growing strings: head_, a start tag left open for more
 * attributes, and body_, the elements in drawing order. Callers turn values into pixels with a
 * Scale; dots, lines, bands and bars then become path data that mark() appends, while the axes
 * write their own labels and grid. SVG paints in document order, so what is added later covers
 * what came before. finish() joins the two strings, so attributes and elements must be added
 * before it is called.
 */
#include "charts/svg_chart.h"

#include "charts/clock_face.h"
#include "charts/markup.h"

#include <algorithm>
#include <cmath>

namespace vemra::charts {

namespace {

std::string at(double x, double y) {
    return number(x) + " " + number(y);
}

// A distance between ticks and the face for its labels. The table of these must stay in ascending
// order: timeAxis() takes the first entry that is wide enough, and builds longer steps from the
// last one.
struct TimeStep {
    std::int64_t ms;
    ClockFace face;
};

// Steps between time ticks, from the finest, each with the clock face it is read in.
constexpr TimeStep kTimeSteps[] = {
    {1'000, ClockFace::Seconds},
    {2'000, ClockFace::Seconds},
    {5'000, ClockFace::Seconds},
    {10'000, ClockFace::Seconds},
    {15'000, ClockFace::Seconds},
    {30'000, ClockFace::Seconds},
    {60'000, ClockFace::Minutes},
    {120'000, ClockFace::Minutes},
    {300'000, ClockFace::Minutes},
    {600'000, ClockFace::Minutes},
    {900'000, ClockFace::Minutes},
    {1'800'000, ClockFace::Minutes},
    {3'600'000, ClockFace::Minutes},
    {7'200'000, ClockFace::Minutes},
    {10'800'000, ClockFace::Minutes},
    {21'600'000, ClockFace::DayAndMinutes},
    {43'200'000, ClockFace::DayAndMinutes},
    {86'400'000, ClockFace::DayAndMinutes},
};

} // namespace

// An empty or reversed range becomes one unit wide, so that there is a width to divide by: 5 to 5
// is taken as 5 to 6.
Scale::Scale(double from, double to, double pixelFrom, double pixelTo) noexcept
    : from_(from)
    , to_(to > from ? to : from + 1)
    , pixelFrom_(pixelFrom)
    , pixelTo_(pixelTo) {}

// Linear and not clamped, so a value outside the range lands outside the pixels. The pixel range
// may run downwards: with 0 to 10 on pixels 100 to 20, the value 2.5 gives 100 + 0.25 * -80 = 80.
double Scale::operator()(double value) const noexcept {
    const double x = pixelFrom_ + (value - from_) / (to_ - from_) * (pixelTo_ - pixelFrom_);
    return std::isfinite(x) ? x : pixelFrom_;
}

SvgChart::SvgChart(std::string_view kind, int width, int height, PlotArea area,
                   std::string_view label)
    : area_(area) {
    // Inline in HTML: no namespace attribute is needed.
    head_ = "<svg class=\"chart " + escaped(kind) + "\" viewBox=\"0 0 " + std::to_string(width) +
            " " + std::to_string(height) + "\" width=\"" + std::to_string(width) + "\" height=\"" +
            std::to_string(height) + "\" role=\"img\" aria-label=\"" + escaped(label) +
            "\" data-l=\"" + number(area.left) + "\" data-r=\"" + number(area.right) +
            "\" data-t=\"" + number(area.top) + "\" data-b=\"" + number(area.bottom) + "\"";
    // The plot's background goes in first, so that everything else is drawn over it.
    body_ = "<rect class=\"plot\" x=\"" + number(area.left) + "\" y=\"" + number(area.top) +
            "\" width=\"" + number(area.right - area.left) + "\" height=\"" +
            number(area.bottom - area.top) + "\"/>";
}

// Call this once at most for a chart, since a start tag may not repeat an attribute; the same
// holds for hoverValueTop().
void SvgChart::hoverTimes(std::int64_t fromMs, std::int64_t toMs) {
    head_ += " data-t0=\"" + std::to_string(fromMs) + "\" data-t1=\"" + std::to_string(toMs) + "\"";
}

void SvgChart::hoverValueTop(double value, std::string_view unit) {
    head_ += " data-y1=\"" + number(value, 3) + "\" data-unit=\"" + escaped(unit) + "\"";
}

void SvgChart::timeAxis(const Scale& x) {
    const double span = x.to() - x.from();
    // An area without width counts as one pixel wide; with zero pixels the loop that lengthens the
    // step would never end.
    const double pixels = std::max(area_.right - area_.left, 1.0);
    // At least about 90 pixels between ticks, so their clock faces never overlap.
    const TimeStep* step = std::end(kTimeSteps) - 1;
    // For ten minutes on 800 pixels, a step of one minute gives 80 pixels and is passed over; two
    // minutes give 160 and are taken.
    for (const TimeStep& candidate : kTimeSteps) {
        if (static_cast<double>(candidate.ms) / span * pixels >= 90) {
            step = &candidate;
            break;
        }
    }
    std::int64_t ms = step->ms;
    // For 100 days on 800 pixels a day is 8 pixels wide, so the step grows to 12 days, or 96
    // pixels.
    while (static_cast<double>(ms) / span * pixels < 90) // longer than days: whole days
        ms += step->ms;
    // Ticks stand on whole multiples of the step counted from 1970, not on the start of the range:
    // with a step of one minute, a range from 08:53:20 has its first tick at 08:54.
    const auto first =
        static_cast<std::int64_t>(std::ceil(x.from() / static_cast<double>(ms))) * ms;
    std::string grid;
    for (std::int64_t tick = first; static_cast<double>(tick) <= x.to(); tick += ms) {
        const double px = x(static_cast<double>(tick));
        grid += "M" + at(px, area_.top) + "V" + number(area_.bottom);
        body_ += "<text class=\"tick\" x=\"" + number(px) + "\" y=\"" + number(area_.bottom + 14) +
                 "\" text-anchor=\"middle\">" + escaped(clockText(tick, step->face)) + "</text>";
    }
    if (!grid.empty())
        body_ += "<path class=\"grid\" d=\"" + grid + "\"/>";
}

// range.step must be above zero, or the loop does not advance. The small allowance on the top
// keeps the last tick despite rounding: 0.1 added up three times is slightly more than 0.3.
void SvgChart::valueAxis(const Scale& y, const ValueRange& range, std::string_view unit) {
    std::string grid;
    for (double value = 0; value <= range.top * (1 + 1e-9); value += range.step) {
        const double py = y(value);
        grid += "M" + at(area_.left, py) + "H" + number(area_.right);
        body_ += "<text class=\"tick\" x=\"" + number(area_.left - 4) + "\" y=\"" + number(py + 4) +
                 "\" text-anchor=\"end\">" + number(value, 3) + "</text>";
    }
    body_ += "<path class=\"grid\" d=\"" + grid + "\"/>";
    body_ += "<text class=\"unit\" x=\"" + number(area_.left + 4) + "\" y=\"" +
             number(area_.top - 5) + "\">" + escaped(unit) + "</text>";
}

// SVG places text by its baseline, so 4 pixels further down brings the middle of the letters to
// about y.
void SvgChart::rowLabel(double y, std::string_view text) {
    body_ += "<text class=\"row\" x=\"" + number(area_.left - 6) + "\" y=\"" + number(y + 4) +
             "\" text-anchor=\"end\">" + escaped(text) + "</text>";
}

void SvgChart::columnLabel(double x, std::string_view text) {
    body_ += "<text class=\"tick\" x=\"" + number(x) + "\" y=\"" + number(area_.bottom + 14) +
             "\" text-anchor=\"middle\">" + escaped(text) + "</text>";
}

// The classes are escaped but d is inserted as it stands, so it may hold nothing but path data.
// Empty data adds no element.
void SvgChart::mark(std::string_view classes, const std::string& d) {
    if (d.empty())
        return;
    body_ += "<path class=\"mark " + escaped(classes) + "\" d=\"" + d + "\"/>";
}

void SvgChart::dots(std::string_view classes, const std::vector<Pixel>& points) {
    // A zero-length segment with a round cap is a dot, in a few bytes.
    std::string d;
    for (const auto& [x, y] : points) {
        d += 'M';
        d += at(x, y);
        d += "h0";
    }
    mark(classes, d);
}

// The first point moves and the later ones draw, so a single point leaves no visible line.
void SvgChart::line(std::string_view classes, const std::vector<Pixel>& points) {
    std::string d;
    for (const auto& [x, y] : points) {
        d += d.empty() ? 'M' : 'L';
        d += at(x, y);
    }
    mark(classes, d);
}

void SvgChart::band(std::string_view classes, const std::vector<Pixel>& low,
                    const std::vector<Pixel>& high) {
    // The two edges are paired by index, so unequal lengths draw nothing.
    if (low.empty() || low.size() != high.size())
        return;
    std::string d;
    for (const auto& [x, y] : high) {
        d += d.empty() ? 'M' : 'L';
        d += at(x, y);
    }
    // The low edge is walked backwards so that the outline goes round the area once; in forward
    // order its sides would cross.
    for (auto point = low.rbegin(); point != low.rend(); ++point) {
        d += 'L';
        d += at(point->first, point->second);
    }
    mark(classes, d + "Z");
}

// Each bar is a closed outline of its own within one path element: x0 0, x1 10, y 20 and base 100
// give "M0 100V20H10V100Z".
void SvgChart::bars(std::string_view classes, const std::vector<Bar>& bars, double base) {
    std::string d;
    for (const Bar& bar : bars) {
        d += 'M';
        d += at(bar.x0, base);
        d += 'V';
        d += number(bar.y);
        d += 'H';
        d += number(bar.x1);
        d += 'V';
        d += number(base);
        d += 'Z';
    }
    mark(classes, d);
}

std::string SvgChart::finish() {
    return head_ + ">" + body_ + "</svg>";
}

} // namespace vemra::charts
