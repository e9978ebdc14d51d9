/*
 * Picks a step of 1, 2, 5 or 10 times a power of ten.
 */
#include "charts/value_range.h"

#include <algorithm>
#include <cmath>

namespace vemra::charts {

ValueRange niceRange(double value, int ticks) {
    if (!(value > 0) || !std::isfinite(value))
        return {1, 1.0 / std::max(ticks, 1)};
    const double rough = value / std::max(ticks, 1);
    const double power = std::pow(10, std::floor(std::log10(rough)));
    double step = power * 10;
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (power * factor >= rough) {
            step = power * factor;
            break;
        }
    }
    // For 37 and 5 ticks the step is 10 and the top 40; 1e-9 absorbs rounding noise.
    return {std::ceil(value / step - 1e-9) * step, step};
}

} // namespace vemra::charts
