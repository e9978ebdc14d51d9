#pragma once
// The times of a log's lines, "2026-12-22 08:53:02.061", as numbers to place events by; a chart
// shows them back as clock faces (charts/clock_face.h). The log writes local time without its
// zone (the run's first line names the offset), so the numbers count from 1970-01-01 00:00 of
// that same local clock: differences and clock faces come out right, and nothing needs the zone.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vemra::report {

// Milliseconds of a line's time, or nothing for a text that is no valid date and time.
std::optional<std::int64_t> logTimeMs(std::string_view text) noexcept;

} // namespace vemra::report
