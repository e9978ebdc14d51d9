#pragma once
// Clock times along a chart's axis: milliseconds from 1970-01-01 00:00 of a clock (a log's local
// clock, whose zone is not needed) as the faces a reader knows.

#include <cstdint>
#include <string>

namespace vemra::charts {

enum class ClockFace {
    Seconds,       // "08:53:02"
    Minutes,       // "08:53"
    DayAndMinutes, // "12-23 08:53"
    Full,          // "2026-12-23 08:53:02.061"
};
std::string clockText(std::int64_t ms, ClockFace face);

} // namespace vemra::charts
