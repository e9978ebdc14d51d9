#pragma once
// A small SVG writer for charts in a page: a linear scale, the plot's axes (clock times along,
// values up), and marks drawn as few, compact paths: dots, lines, bands (an area between a low
// and a high line) and bars. Every mark is a path of class "mark ..." and the page's style sheet
// colours them by their other classes; an SVG has no style attribute (a page whose policy allows
// no inline style can hold it), only classes and geometry.

#include "charts/value_range.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemra::charts {

class Scale {
public:
    Scale(double from, double to, double pixelFrom, double pixelTo) noexcept;
    double operator()(double value) const noexcept;
    double from() const noexcept { return from_; }
    double to() const noexcept { return to_; }

private:
    double from_, to_, pixelFrom_, pixelTo_;
};

// The plot's area within the chart, in pixels.
struct PlotArea {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

using Pixel = std::pair<double, double>;

class SvgChart {
public:
    // An <svg class="chart KIND"> of `width` by `height` pixels with its plot in `area`;
    // `label` says what it shows, for those who cannot see it.
    SvgChart(std::string_view kind, int width, int height, PlotArea area, std::string_view label);

    const PlotArea& area() const noexcept { return area_; }

    // What the hover script reads: the clock times the plot spans (ms of the log's clock) and
    // the value at its top.
    void hoverTimes(std::int64_t fromMs, std::int64_t toMs);
    void hoverValueTop(double value, std::string_view unit);

    // Ticks and clock faces along the bottom for `x` (ms of the log's clock), and values up the
    // left side for `y` from 0 to `range.top`.
    void timeAxis(const Scale& x);
    void valueAxis(const Scale& y, const ValueRange& range, std::string_view unit);
    // A label in the left margin, at `y`; one under the plot, centred on `x`.
    void rowLabel(double y, std::string_view text);
    void columnLabel(double x, std::string_view text);

    void dots(std::string_view classes, const std::vector<Pixel>& at);
    void line(std::string_view classes, const std::vector<Pixel>& at);
    // The area between `low` and `high`, taken at the same x in order.
    void band(std::string_view classes, const std::vector<Pixel>& low,
              const std::vector<Pixel>& high);
    // Rectangles from x0 to x1 and from y to `base`.
    struct Bar {
        double x0, x1, y;
    };
    void bars(std::string_view classes, const std::vector<Bar>& bars, double base);

    std::string finish();

private:
    void mark(std::string_view classes, const std::string& d);

    std::string head_;
    std::string body_;
    PlotArea area_;
};

} // namespace vemra::charts
