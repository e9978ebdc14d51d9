/*
 * Turns a log line's fixed-width local time into milliseconds by checking the separators, reading
 * each digit group and adding the time of day to the date.
 */
#include "report/log_time.h"

#include <chrono>

namespace vemra::report {

namespace {

// Gives -1 at the first character that is no digit. The caller must make sure that `from + count`
// stays inside the text.
int number(std::string_view text, std::size_t from, std::size_t count) noexcept {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::optional<std::int64_t> logTimeMs(std::string_view text) noexcept {
    using namespace std::chrono;
    if (text.size() != 23 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.')
        return std::nullopt;
    const int y = number(text, 0, 4), mo = number(text, 5, 2), d = number(text, 8, 2);
    const int h = number(text, 11, 2), mi = number(text, 14, 2), s = number(text, 17, 2);
    const int ms = number(text, 20, 3);
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    // The sign tests catch number()'s -1: a year of -1 alone would pass date.ok(). A second of 60
    // runs on, so 23:59:60.500 counts as 00:00:00.500 of the next day.
    if (y < 0 || mo < 0 || d < 0 || !date.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
        s > 60 || ms < 0) // 60: a leap second
        return std::nullopt;
    const auto day = sys_days(date).time_since_epoch();
    return duration_cast<milliseconds>(day + hours(h) + minutes(mi) + seconds(s)).count() + ms;
}

} // namespace vemra::report
