// The report's bounded series against plain references that keep everything: bins merged in
// pairs keep every count, and bands keep each interval's least and largest time exactly and its
// median to within the histogram's 2 %.

#include "report/log_time.h"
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

} // namespace
} // namespace vemra
