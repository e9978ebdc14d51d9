#pragma once
// SHA-256 (FIPS 180-4) and base64, for the hashes a Content-Security-Policy allows the report's
// own style and script by.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vemra::report {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string base64(std::string_view bytes);
// "'sha256-<base64 of the hash>'", as a policy names a source.
std::string hashSource(std::string_view bytes);

} // namespace vemra::report
