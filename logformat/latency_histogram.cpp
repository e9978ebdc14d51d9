/*
 * Counts times in fixed buckets and reads quantiles back from the counts. add() finds the bucket
 * through bucketOf() and keeps the largest time apart; quantile() walks the buckets up to the
 * wanted rank and turns the one it reaches into a time through valueOf(), the approximate inverse
 * of bucketOf(). Those two share kFineEnd and kGrowth and must change together.
 */
#include "logformat/latency_histogram.h"

#include <algorithm>
#include <cmath>

namespace vemra {

namespace {

constexpr double kFineEnd = LatencyHistogram::kFineStep.count() * LatencyHistogram::kFineBuckets;

} // namespace

int LatencyHistogram::bucketOf(std::chrono::nanoseconds time) noexcept {
    const double nanos = static_cast<double>(std::max<std::int64_t>(time.count(), 0));
    if (nanos < kFineEnd)
        return static_cast<int>(nanos / static_cast<double>(kFineStep.count()));
    // 20 ms is twice kFineEnd: ln 2 / ln 1.005 is about 138.98, so coarse is 138 and the bucket
    // 238, which valueOf() reads back as about 19.95 ms.
    const int coarse = static_cast<int>(std::log(nanos / kFineEnd) / std::log(kGrowth));
    return std::min(kFineBuckets + coarse, kBuckets - 1);
}

std::chrono::nanoseconds LatencyHistogram::valueOf(int bucket) noexcept {
    if (bucket < kFineBuckets)
        return kFineStep * bucket + kFineStep / 2;
    // The geometric middle of [end * g^k, end * g^(k+1)): within 1 % of either edge.
    const double low = kFineEnd * std::pow(kGrowth, bucket - kFineBuckets);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(low * std::sqrt(kGrowth)));
}

void LatencyHistogram::add(std::chrono::nanoseconds time) noexcept {
    ++buckets_[static_cast<std::size_t>(bucketOf(time))];
    ++count_;
    max_ = std::max(max_, time);
}

std::optional<std::chrono::nanoseconds> LatencyHistogram::quantile(double fraction) const noexcept {
    if (count_ == 0)
        return std::nullopt;
    // Ranks count from 1: the median of 5 times is ceil(2.5), the third, and fraction 0 is raised
    // to rank 1.
    const auto rank = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(
               std::ceil(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(count_))));
    std::uint64_t seen = 0;
    for (int bucket = 0; bucket < kBuckets; ++bucket) {
        seen += buckets_[static_cast<std::size_t>(bucket)];
        if (seen >= rank && bucket == kBuckets - 1)
            return max_;  // the last bucket holds every longer time
        if (seen >= rank) // never past the largest time seen
            return std::min(valueOf(bucket), max_);
    }
    return max_;
}

std::optional<std::chrono::nanoseconds> LatencyHistogram::max() const noexcept {
    if (count_ == 0)
        return std::nullopt;
    return max_;
}

} // namespace vemra
