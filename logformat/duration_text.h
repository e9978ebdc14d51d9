#pragma once
// Texts that give a time: decimal seconds ("2", "0.5", "1.25": digits with an optional
// fraction, no sign, no blanks), and durations with units ("8h", "90m", "300s", "250ms",
// "1.5h", "1h30m", "2m30s"; a bare number is seconds). Anything else is nothing, for the caller
// to reject or to take as its default.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vemra {

std::optional<std::chrono::nanoseconds> parseSeconds(std::string_view text) noexcept;
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) noexcept;

// "2.0 s", "0.5 s", "1.25 s": seconds as a person reads them, at least one decimal.
std::string secondsText(std::chrono::nanoseconds time);

// A run's length as the log gives it: "8h 00m 03s", "1m 05s", "4.2s".
std::string runLength(std::chrono::nanoseconds length);

} // namespace vemra
