#pragma once
// The times of a log's lines, "2026-12-22 08:53:02.061", as numbers to place events by and back
// to the clock faces a chart's axis shows. The log writes local time without its zone (the run's
// first line names the offset), so the numbers count from 1970-01-01 00:00 of that same local
// clock: differences and clock faces come out right, and nothing needs the zone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemra::report {

// Milliseconds of a line's time, or nothing for a text that is no valid date and time.
std::optional<std::int64_t> logTimeMs(std::string_view text) noexcept;

enum class ClockFace {
    Seconds,       // "08:53:02"
    Minutes,       // "08:53"
    DayAndMinutes, // "12-23 08:53"
    Full,          // "2026-12-23 08:53:02.061"
};
std::string clockText(std::int64_t ms, ClockFace face);

} // namespace vemra::report
