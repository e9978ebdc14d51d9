#pragma once
// The times of the session log's lines: the local date and time to the millisecond that starts
// every line, and the local time zone's offset that the run's first line gives, so that a reader
// can place the lines on one clock.

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace vemra {

// "2026-12-22 06:38:30.331", local time.
std::string localTimestamp(std::chrono::system_clock::time_point time);

// The same, appended; it works out the local date and time once per second, for a log that
// writes many lines a second.
class LocalTimestamps {
public:
    void append(std::string& out, std::chrono::system_clock::time_point time);

private:
    std::optional<std::time_t> second_;
    char dateAndTime_[64]{}; // "2026-12-22 06:38:30."
};

// "UTC+03:00", the local time zone's offset at `time`.
std::string utcOffset(std::chrono::system_clock::time_point time);

} // namespace vemra
