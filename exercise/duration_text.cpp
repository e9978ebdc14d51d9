/*
 * Reads durations such as "250ms" into nanoseconds and writes them as short text in seconds.
 * parseDuration() strips the unit, lets parseSeconds() read the number as seconds, then scales it.
 * Malformed or overlong input gives nullopt.
 */
#include "exercise/duration_text.h"

#include <cstdint>
#include <cstdio>

namespace vemra {

namespace {

// Longer than any run needs, short enough that nanoseconds cannot overflow.
constexpr std::int64_t kMaxSeconds = 100LL * 365 * 24 * 3600;

} // namespace

std::optional<std::chrono::nanoseconds> parseSeconds(std::string_view text) noexcept {
    std::int64_t whole = 0;
    std::int64_t nanos = 0;
    std::size_t i = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        whole = whole * 10 + (text[i] - '0');
        // Checked at each digit, so the multiplication by ten cannot overflow however long the
        // text is.
        if (whole > kMaxSeconds)
            return std::nullopt;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::int64_t scale = 100'000'000;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            // After nine decimals scale is 0, so further digits are accepted but add nothing.
            nanos += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    // Digits may stand on either side of the point: "5." and ".5" pass, "." and "-1" do not.
    if (digits == 0 || i != text.size())
        return std::nullopt;
    return std::chrono::seconds(whole) + std::chrono::nanoseconds(nanos);
}

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) noexcept {
    struct Unit {
        std::string_view suffix;
        std::int64_t nanos;
    };
    // "ms" before "m" and "s", which it ends with or starts with.
    constexpr Unit kUnits[] = {
        {"ms", 1'000'000}, {"h", 3'600'000'000'000}, {"m", 60'000'000'000}, {"s", 1'000'000'000}};
    std::int64_t scale = 1'000'000'000;
    for (const Unit& unit : kUnits) {
        if (text.ends_with(unit.suffix)) {
            text.remove_suffix(unit.suffix.size());
            scale = unit.nanos;
            break;
        }
    }
    const auto seconds = parseSeconds(text);
    if (!seconds)
        return std::nullopt;
    // For "250ms", 250 s times 0.001 gives 0.25 s.
    const double nanos = static_cast<double>(seconds->count()) * (static_cast<double>(scale) / 1e9);
    // Tested before the cast, because a large hour count could exceed 64 bits.
    if (nanos > static_cast<double>(kMaxSeconds) * 1e9)
        return std::nullopt;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
}

std::string secondsText(std::chrono::nanoseconds time) {
    const double seconds = std::chrono::duration<double>(time).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    // More decimals only where they say something: 0.25 s, not 0.2 s.
    double back = 0;
    // Reading the text back shows whether one decimal lost anything: 2 s stays "2.0 s".
    if (std::sscanf(text, "%lf", &back) == 1 && back != seconds)
        std::snprintf(text, sizeof text, "%.3g s", seconds);
    return text;
}

} // namespace vemra
