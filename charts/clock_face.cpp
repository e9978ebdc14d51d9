/*
 * Splits a millisecond count once into a calendar date and a time of day, then prints the fields
 * the chosen face needs, applying no time zone on the way.
 */
#include "charts/clock_face.h"

#include <chrono>
#include <cstdio>

namespace vemra::charts {

std::string clockText(std::int64_t ms, ClockFace face) {
    using namespace std::chrono;
    const sys_time<milliseconds> time{milliseconds(ms)};
    // floor() rounds towards the past for negative counts too, so the time of day is never
    // negative: -1 ms becomes 1969-12-31 23:59:59.999, where a cast rounding towards zero would
    // give 1970-01-01 and -1 ms.
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    // The longest face takes 23 characters with a four-digit year. snprintf() is given the size,
    // so longer text would be cut, not written past the end.
    char text[48];
    switch (face) {
    case ClockFace::Seconds:
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(clock.hours().count()),
                      static_cast<int>(clock.minutes().count()),
                      static_cast<int>(clock.seconds().count()));
        break;
    case ClockFace::Minutes:
        std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(clock.hours().count()),
                      static_cast<int>(clock.minutes().count()));
        break;
    case ClockFace::DayAndMinutes:
        std::snprintf(text, sizeof text, "%02u-%02u %02d:%02d", static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                      static_cast<int>(clock.minutes().count()));
        break;
    case ClockFace::Full:
        std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.%03d",
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                      static_cast<int>(clock.minutes().count()),
                      static_cast<int>(clock.seconds().count()),
                      static_cast<int>(clock.subseconds().count()));
        break;
    }
    return text;
}

} // namespace vemra::charts
