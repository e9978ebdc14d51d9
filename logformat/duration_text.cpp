/*
 * Turns text into nanoseconds and nanoseconds back into text. parseDuration() builds on
 * parseSeconds(): it tries the whole text as a bare number, then reads pairs of number and unit
 * and hands each number to it. A text that does not fit gives nullopt. secondsText() and
 * runLength() go the other way and may drop digits, so their output is for reading, not for
 * parsing back.
 */
#include "logformat/duration_text.h"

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
        // Tested after each digit, so whole stays below about 3.2e10 and the multiplication cannot
        // overflow, however many digits come.
        if (whole > kMaxSeconds)
            return std::nullopt;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::int64_t scale = 100'000'000;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            nanos += (text[i] - '0') * scale;
            // In "1.25" the 2 adds 200,000,000 and the 5 adds 50,000,000. After nine decimals
            // scale is 0, so further digits are accepted but add nothing.
            scale /= 10;
        }
    }
    // A digit is needed on one side of the point: "5." and ".5" pass, "." and "" do not.
    if (digits == 0 || i != text.size())
        return std::nullopt;
    return std::chrono::seconds(whole) + std::chrono::nanoseconds(nanos);
}

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) noexcept {
    if (const auto bare = parseSeconds(text))
        return bare; // a bare number is seconds
    struct Unit {
        std::string_view name;
        std::int64_t nanos;
    };
    // From the largest down: each at most once, in this order ("1h30m", "2m30s", "1s500ms").
    constexpr Unit kUnits[] = {
        {"h", 3'600'000'000'000}, {"m", 60'000'000'000}, {"s", 1'000'000'000}, {"ms", 1'000'000}};
    double total = 0;
    std::size_t nextUnit = 0;
    while (!text.empty()) {
        std::size_t digits = 0;
        while (digits < text.size() &&
               ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.'))
            ++digits;
        const auto number = parseSeconds(text.substr(0, digits));
        if (!number)
            return std::nullopt;
        text.remove_prefix(digits);
        // The longest unit name that follows: "ms" rather than "m".
        std::optional<std::size_t> unit;
        // Starts at nextUnit, so "30m1h" fails: after "m" the search no longer includes "h".
        for (std::size_t u = nextUnit; u < std::size(kUnits); ++u) {
            if (text.starts_with(kUnits[u].name) &&
                (!unit || kUnits[u].name.size() > kUnits[*unit].name.size()))
                unit = u;
        }
        if (!unit)
            return std::nullopt;
        text.remove_prefix(kUnits[*unit].name.size());
        // "1.5h" gives 1.5e9 * 3600 = 5.4e12 ns. The sum is a double because it may pass the int64
        // range; the limit is tested before the cast below.
        total +=
            static_cast<double>(number->count()) * (static_cast<double>(kUnits[*unit].nanos) / 1e9);
        nextUnit = *unit + 1;
    }
    if (nextUnit == 0 || total > static_cast<double>(kMaxSeconds) * 1e9)
        return std::nullopt;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

std::string secondsText(std::chrono::nanoseconds time) {
    const double seconds = std::chrono::duration<double>(time).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    // More decimals only where they say something: 0.25 s, not 0.2 s.
    double back = 0;
    if (std::sscanf(text, "%lf", &back) == 1 && back != seconds)
        std::snprintf(text, sizeof text, "%.3g s", seconds);
    return text;
}

std::string runLength(std::chrono::nanoseconds length) {
    using namespace std::chrono;
    // Cut, not rounded: 59.96 s gives 599 tenths and prints "59.9s", not "60.0s".
    const long long tenths = duration_cast<milliseconds>(length).count() / 100;
    const long long total = tenths / 10;
    char text[48];
    if (total < 60)
        std::snprintf(text, sizeof text, "%lld.%llds", total, tenths % 10);
    else if (total < 3600)
        std::snprintf(text, sizeof text, "%lldm %02llds", total / 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lldh %02lldm %02llds", total / 3600, total / 60 % 60,
                      total % 60);
    return text;
}

} // namespace vemra
