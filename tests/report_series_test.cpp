// The report's bounded series against plain references that keep everything: bins merged in
// pairs keep every count, and bands keep each interval's least and largest time exactly and its
// median to within the histogram's 2 %.

#include "report/log_time.h"
#include "report/svg_chart.h"
#include "report/time_series.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace vemra {
namespace {

using report::ReplySeries;
using report::TimeBins;

// A fixed sequence of pseudo-random numbers, so every run tests the same series.
struct Draws {
    std::uint64_t state = 12345;
    double next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
};

TEST(TimeBins, MergeInPairsAndKeepEveryCount) {
    TimeBins bins(100, 64);
    std::vector<std::int64_t> times;
    Draws draws;
    for (int i = 0; i < 5000; ++i)
        times.push_back(static_cast<std::int64_t>(draws.next() * 3'600'000));
    for (const std::int64_t at : times)
        bins.add(at, 2);
    EXPECT_EQ(bins.total(), 10000u);
    EXPECT_LE(bins.counts().size(), 64u);
    EXPECT_EQ(bins.width() % 100, 0);
    EXPECT_GT(bins.width() * 64, 3'500'000) << "wide enough for the hour";
    for (std::size_t i = 0; i < bins.counts().size(); ++i) {
        const auto from = static_cast<std::int64_t>(i) * bins.width();
        const auto in = std::count_if(times.begin(), times.end(), [&](std::int64_t at) {
            return at >= from && at < from + bins.width();
        });
        EXPECT_EQ(bins.counts()[i], static_cast<std::uint64_t>(in) * 2) << "bin " << i;
    }
}

TEST(ReplySeries, KeepsEveryReplyUpToItsLimit) {
    ReplySeries series;
    for (std::size_t i = 0; i < ReplySeries::kPointLimit; ++i)
        series.add(static_cast<std::int64_t>(i) * 1000, 10.0 + static_cast<double>(i % 7), i == 5);
    EXPECT_FALSE(series.banded());
    ASSERT_EQ(series.points().size(), ReplySeries::kPointLimit);
    EXPECT_EQ(series.points()[5].at, 5000);
    EXPECT_EQ(series.points()[5].ms, 15.0);
    EXPECT_TRUE(series.points()[5].bad);
    EXPECT_EQ(series.max(), 16.0);
}

// 72 hours at one reply a second: every band against the replies that fell into it.
TEST(ReplySeries, BeyondItsLimitGivesBandsOfLeastMedianAndLargest) {
    ReplySeries series;
    std::vector<std::pair<std::int64_t, double>> replies;
    Draws draws;
    for (std::int64_t second = 0; second < 72 * 3600; ++second) {
        // Slower in the second day, with rare outliers.
        double ms = 20 + 10 * draws.next() + (second > 86400 && second < 2 * 86400 ? 30 : 0);
        if (draws.next() < 0.001)
            ms = 1900;
        replies.push_back({second * 1000, ms});
        series.add(second * 1000, ms, ms > 1000);
    }
    ASSERT_TRUE(series.banded());
    EXPECT_TRUE(series.points().empty());
    EXPECT_EQ(series.count(), replies.size());
    const auto bands = series.bands();
    EXPECT_LE(bands.size(), ReplySeries::kBandLimit);
    EXPECT_GT(bands.size(), ReplySeries::kBandLimit / 4);
    std::uint64_t counted = 0;
    for (const auto& band : bands) {
        std::vector<double> in;
        std::uint64_t bad = 0;
        for (const auto& [at, ms] : replies) {
            if (at >= band.from && at < band.to) {
                in.push_back(ms);
                bad += ms > 1000 ? 1 : 0;
            }
        }
        ASSERT_FALSE(in.empty());
        std::sort(in.begin(), in.end());
        EXPECT_EQ(band.count, in.size());
        EXPECT_EQ(band.bad, bad);
        EXPECT_EQ(band.min, in.front());
        EXPECT_EQ(band.max, in.back());
        const double median = in[(in.size() + 1) / 2 - 1];
        EXPECT_NEAR(band.median, median, median * 0.02) << "band from " << band.from;
        counted += band.count;
    }
    EXPECT_EQ(counted, replies.size());
}

// The nearest rank of an odd count is its middle reply, not the one below: bands of a few
// replies whose times double one after another show any slip at once.
TEST(ReplySeries, AnOddBandsMedianIsItsMiddleReply) {
    ReplySeries series;
    std::vector<std::pair<std::int64_t, double>> replies;
    for (std::int64_t i = 0; i <= static_cast<std::int64_t>(ReplySeries::kPointLimit); ++i) {
        const double ms = std::pow(2.0, static_cast<double>(i % 8));
        replies.push_back({i * 1000, ms});
        series.add(i * 1000, ms, false);
    }
    ASSERT_TRUE(series.banded());
    int oddBands = 0;
    for (const auto& band : series.bands()) {
        std::vector<double> in;
        for (const auto& [at, ms] : replies) {
            if (at >= band.from && at < band.to)
                in.push_back(ms);
        }
        std::sort(in.begin(), in.end());
        ASSERT_EQ(band.count, in.size());
        oddBands += in.size() % 2 == 1 && in.size() >= 3 ? 1 : 0;
        const double median = in[(in.size() + 1) / 2 - 1];
        EXPECT_NEAR(band.median, median, median * 0.02) << "band from " << band.from;
    }
    EXPECT_GT(oddBands, 0) << "the series has bands of an odd count";
}

// The values up a chart's side, and the y of each: "0@190 2@155.6 ...".
std::string valueTicks(const std::string& svg) {
    std::string ticks;
    const std::regex tick("<text class=\"tick\" x=\"[0-9.]+\" y=\"([0-9.]+)\" "
                          "text-anchor=\"end\">([0-9.]+)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator();
         ++it)
        ticks += (ticks.empty() ? "" : " ") + (*it)[2].str() + "@" +
                 std::to_string(static_cast<int>(std::stod((*it)[1].str()) - 4 + 0.5));
    return ticks;
}

TEST(ChartAxes, AValueAxisHasItsGridlineAndLabelAtItsTop) {
    report::SvgChart chart("reply", 960, 214, {70, 18, 948, 190}, "times");
    chart.valueAxis(report::Scale(0, 10, 190, 18), {10, 2}, "ms");
    const std::string svg = chart.finish();
    EXPECT_EQ(valueTicks(svg), "0@190 2@156 4@121 6@87 8@52 10@18");
    EXPECT_NE(svg.find("M70 18H948"), std::string::npos) << svg;
}

// A top that is already 1, 2 or 5 times a power of ten keeps the step that divides it into the
// ticks asked for, not the next coarser one.
TEST(ChartAxes, ARangeIsRoundedUpToOneTwoOrFiveTimesAPowerOfTen) {
    struct Case {
        double value;
        int ticks;
        double top;
        double step;
    };
    for (const Case& c : {Case{10, 5, 10, 2}, Case{1, 5, 1, 0.2}, Case{50, 5, 50, 10},
                          Case{5, 5, 5, 1}, Case{7, 5, 8, 2}, Case{0.2, 4, 0.2, 0.05},
                          Case{1000, 5, 1000, 200}, Case{1001, 5, 1500, 500}}) {
        const report::ValueRange range = report::niceRange(c.value, c.ticks);
        EXPECT_DOUBLE_EQ(range.top, c.top) << c.value << " in " << c.ticks;
        EXPECT_DOUBLE_EQ(range.step, c.step) << c.value << " in " << c.ticks;
    }
}

// A run of days reads its ticks month first, day second ("12-23 00:00"), as the log's own
// dates run: the 23rd shows which is which.
TEST(ChartAxes, AMultiDayTimeAxisReadsMonthThenDay) {
    const std::int64_t from = *report::logTimeMs("2026-12-22 00:00:00.000");
    const std::int64_t to = *report::logTimeMs("2026-12-25 00:00:00.000");
    report::SvgChart chart("reply", 960, 214, {70, 18, 948, 190}, "times");
    chart.timeAxis(report::Scale(static_cast<double>(from), static_cast<double>(to), 70, 948));
    const std::string svg = chart.finish();
    EXPECT_NE(svg.find(">12-23 00:00<"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">12-24 12:00<"), std::string::npos) << svg;
    EXPECT_EQ(svg.find(">23-12"), std::string::npos) << svg;
}

} // namespace
} // namespace vemra
