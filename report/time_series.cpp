/*
 * Gathers amounts and reply times over a run into a limited number of intervals, giving up
 * fineness in time as the run grows longer. ReplySeries keeps single points until their limit is
 * reached, replays them into bands, and from then on sends each reply straight there. A band's
 * interval is found by dividing by the width, and the bands are merged first when that index would
 * be too high. The width is also the switch between the two forms: zero means points, and once set
 * it never returns to zero.
 */
#include "report/time_series.h"

#include <algorithm>
#include <cmath>

namespace vemra::report {

namespace {

constexpr double kSmallest = 0.1; // ms: bucket 0 holds everything up to it
constexpr double kGrowth = 1.04;
constexpr int kLastBucket = 65535;

// Buckets grow by a constant factor, so the logarithm gives the index: 10 ms falls into bucket
// 118, whose middle is about 10.03 ms. The cap keeps the result within 16 bits.
std::uint16_t bucketOf(double ms) {
    if (!(ms > kSmallest))
        return 0;
    const double bucket = 1 + std::floor(std::log(ms / kSmallest) / std::log(kGrowth));
    return static_cast<std::uint16_t>(std::min<double>(bucket, kLastBucket));
}

// The middle of a bucket's range.
double valueOf(std::uint16_t bucket) {
    return bucket == 0 ? kSmallest / 2 : kSmallest * std::pow(kGrowth, bucket - 0.5);
}

} // namespace

// A width of zero would divide by zero in add, and a limit of zero would keep its loop from
// ending.
TimeBins::TimeBins(std::int64_t width, std::size_t limit)
    : width_(std::max<std::int64_t>(width, 1))
    , limit_(std::max<std::size_t>(limit, 2)) {}

void TimeBins::add(std::int64_t at, std::uint64_t amount) {
    at = std::max<std::int64_t>(at, 0);
    // With a limit of 4, a width of 100 and counts 1, 2, 3, a time of 450 merges them to 3, 3 at
    // width 200 and goes into the third bin. An odd last bin moves over alone.
    while (static_cast<std::uint64_t>(at / width_) >= limit_) {
        std::vector<std::uint64_t> merged((counts_.size() + 1) / 2);
        for (std::size_t i = 0; i < counts_.size(); ++i)
            merged[i / 2] += counts_[i];
        counts_ = std::move(merged);
        width_ *= 2;
    }
    const auto index = static_cast<std::size_t>(at / width_);
    if (index >= counts_.size())
        counts_.resize(index + 1);
    counts_[index] += amount;
    total_ += amount;
}

// Count, maximum and latest time are updated before the reply is stored, since the first band
// width is worked out from the latest time, this reply included. A negative or non-finite time
// counts as 0 ms.
void ReplySeries::add(std::int64_t at, double ms, bool bad) {
    at = std::max<std::int64_t>(at, 0);
    if (!std::isfinite(ms) || ms < 0)
        ms = 0;
    ++count_;
    max_ = std::max(max_, ms);
    lastAt_ = std::max(lastAt_, at);
    if (!banded() && points_.size() < kPointLimit) {
        points_.push_back({at, ms, bad});
        return;
    }
    if (!banded()) {
        // Bands as wide as fill half the limit so far, so that the run can go on as long again
        // before they first merge.
        width_ = std::max<std::int64_t>(lastAt_ / static_cast<std::int64_t>(kBandLimit / 2) + 1, 1);
        // The width must be set before this replay, as addToBand divides by it. With the latest
        // reply at 1,000,000 ms the width is 3907, and that reply lands in band 255 of 512.
        for (const ReplyPoint& point : points_)
            addToBand(point.at, point.ms, point.bad);
        points_ = {};
    }
    addToBand(at, ms, bad);
}

void ReplySeries::addToBand(std::int64_t at, double ms, bool bad) {
    while (static_cast<std::uint64_t>(at / width_) >= kBandLimit)
        merge();
    const auto index = static_cast<std::size_t>(at / width_);
    if (index >= bands_.size())
        bands_.resize(index + 1);
    Band& band = bands_[index];
    // A new band's least time is 0, which would beat every real one, so the first reply sets both
    // extremes.
    band.min = band.count == 0 ? ms : std::min(band.min, ms);
    band.max = band.count == 0 ? ms : std::max(band.max, ms);
    ++band.count;
    band.bad += bad ? 1 : 0;
    const std::uint16_t bucket = bucketOf(ms);
    // The buckets stay sorted on insertion; merge and bands both rely on that order.
    const auto slot =
        std::lower_bound(band.buckets.begin(), band.buckets.end(), bucket,
                         [](const auto& entry, std::uint16_t b) { return entry.first < b; });
    if (slot != band.buckets.end() && slot->first == bucket)
        ++slot->second;
    else
        band.buckets.insert(slot, {bucket, 1});
}

void ReplySeries::merge() {
    std::vector<Band> merged((bands_.size() + 1) / 2);
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        Band& into = merged[i / 2];
        Band& from = bands_[i];
        // An empty band is skipped so that its zero extremes do not reach the merged one.
        if (from.count == 0)
            continue;
        into.min = into.count == 0 ? from.min : std::min(into.min, from.min);
        into.max = into.count == 0 ? from.max : std::max(into.max, from.max);
        into.count += from.count;
        into.bad += from.bad;
        std::vector<std::pair<std::uint16_t, std::uint64_t>> buckets;
        buckets.reserve(into.buckets.size() + from.buckets.size());
        std::merge(into.buckets.begin(), into.buckets.end(), from.buckets.begin(),
                   from.buckets.end(), std::back_inserter(buckets),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
        into.buckets.clear();
        // Equal buckets now stand side by side and are added up: 3:1, 7:2 merged with 7:4 becomes
        // 3:1, 7:6.
        for (const auto& entry : buckets) {
            if (!into.buckets.empty() && into.buckets.back().first == entry.first)
                into.buckets.back().second += entry.second;
            else
                into.buckets.push_back(entry);
        }
    }
    bands_ = std::move(merged);
    width_ *= 2;
}

std::vector<ReplyBand> ReplySeries::bands() const {
    std::vector<ReplyBand> out;
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        const Band& band = bands_[i];
        if (band.count == 0)
            continue;
        // The median by the nearest rank, within what the band really held.
        const std::uint64_t rank = (band.count + 1) / 2;
        // Counts are added up from the lowest bucket until they reach the rank, the third of 5
        // replies or the second of 4.
        std::uint64_t seen = 0;
        double median = band.max;
        for (const auto& [bucket, count] : band.buckets) {
            seen += count;
            if (seen >= rank) {
                // A bucket's middle can lie outside the band's real times: a lone reply of 10 ms
                // would read 10.03 without the clamp.
                median = std::clamp(valueOf(bucket), band.min, band.max);
                break;
            }
        }
        const auto from = static_cast<std::int64_t>(i) * width_;
        out.push_back({from, from + width_, band.min, median, band.max, band.count, band.bad});
    }
    return out;
}

} // namespace vemra::report
