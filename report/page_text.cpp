/*
 * Formats counts and times for the page, keeping no state.
 */
#include "report/page_text.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace vemra::report {

std::string countText(std::uint64_t value) {
    return std::to_string(value);
}

std::string msText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::chrono::nanoseconds lengthOf(std::int64_t ms) {
    // Nanoseconds are a million times finer, so the limit is 9223372036854 ms; beyond it the
    // conversion below would overflow.
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    return std::chrono::milliseconds(std::clamp(ms, -kMost, kMost));
}

} // namespace vemra::report
