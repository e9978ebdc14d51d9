#pragma once
// The rule of a value axis: its top a round number just above the largest value, so that its
// ticks read as round numbers too. The report's charts and the window's live view take it alike.

namespace vemra::charts {

// A value axis's top: `value` rounded up to 1, 2 or 5 times a power of ten, and its step.
struct ValueRange {
    double top = 1;
    double step = 1;
};
ValueRange niceRange(double value, int ticks);

} // namespace vemra::charts
