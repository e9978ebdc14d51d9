#pragma once
// Values for the report's JSON (--json, doc/report-json.md): strings always valid UTF-8 (a byte
// that starts no UTF-8 character becomes U+FFFD) with every control character escaped, numbers
// as short as they read, and null where nothing is known.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemra::report {

std::string jsonString(std::string_view text);
std::string jsonNumber(double value);
std::string jsonCount(const std::optional<std::uint64_t>& value);
// `"name":value`, for an object's member.
std::string member(std::string_view name, std::string_view value);

} // namespace vemra::report
