/*
 * Turns wall-clock time points into the local text that starts a log line, and into the local
 * offset from UTC. The appending method keeps the last second's formatted text between calls, so
 * further lines within that second cost only three digits.
 */
#include "logformat/log_timestamp.h"

#include <cstdio>

namespace vemra {

std::string localTimestamp(std::chrono::system_clock::time_point time) {
    std::string text;
    LocalTimestamps().append(text, time);
    return text;
}

void LocalTimestamps::append(std::string& out, std::chrono::system_clock::time_point time) {
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    auto seconds = static_cast<std::time_t>(sinceEpoch.count() / 1000);
    auto millis = static_cast<int>(sinceEpoch.count() % 1000);
    // One millisecond before 1970 divides into second 0 and remainder -1, which becomes second -1
    // and 999 ms, so the digits below stay in 0 to 9.
    if (millis < 0) { // before 1970: the remainder is negative
        millis += 1000;
        --seconds;
    }
    // An empty second_ differs from every value, so the first call always formats.
    if (second_ != seconds) {
        std::tm local{};
        ::localtime_r(&seconds, &local);
        std::snprintf(dateAndTime_, sizeof dateAndTime_, "%04d-%02d-%02d %02d:%02d:%02d.",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec);
        second_ = seconds;
    }
    out += dateAndTime_;
    out += static_cast<char>('0' + millis / 100);
    out += static_cast<char>('0' + millis / 10 % 10);
    out += static_cast<char>('0' + millis % 10);
}

std::string utcOffset(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    const long offset = local.tm_gmtoff;
    // The sign is dropped before dividing: -12600 s gives 210 minutes, printed as UTC-03:30.
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[48];
    std::snprintf(text, sizeof text, "UTC%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

} // namespace vemra
