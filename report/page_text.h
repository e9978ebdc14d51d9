#pragma once
// The few texts every part of the page writes alike: what stands where nothing is known, and
// counts and milliseconds as the tables show them.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vemra::report {

// An em dash: what the page shows where nothing is known (a figure, a verdict's code, the reply
// times of a run without replies).
inline constexpr std::string_view kNotKnown = "\xE2\x80\x94";

std::string countText(std::uint64_t value);
// "12.3": one decimal, as the summary lines give times.
std::string msText(double value);
// `ms` milliseconds as the log's words take a length, held to the most they can hold (about 292
// years either way): a damaged log's times may lie further apart.
std::chrono::nanoseconds lengthOf(std::int64_t ms);

} // namespace vemra::report
