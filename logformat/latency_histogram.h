#pragma once
// Reply times of a whole run in a fixed, small amount of memory: a histogram whose buckets are
// 0.1 ms wide up to 10 ms and then grow by 0.5 % each, so a quantile read from it is off by at
// most 0.25 % of the value or 0.05 ms (well within 1 % or 0.1 ms), however long the run. The
// largest time is kept exactly. Times past the last bucket (about 11 hours) count in it.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace vemra {

class LatencyHistogram {
public:
    void add(std::chrono::nanoseconds time) noexcept;

    std::uint64_t count() const noexcept { return count_; }
    // The time below which `fraction` (0 to 1) of the times lie, by the nearest rank; nothing
    // while empty.
    std::optional<std::chrono::nanoseconds> quantile(double fraction) const noexcept;
    std::optional<std::chrono::nanoseconds> max() const noexcept;

    static constexpr std::chrono::nanoseconds kFineStep{100'000}; // 0.1 ms
    static constexpr int kFineBuckets = 100;                      // up to 10 ms
    static constexpr double kGrowth = 1.005;
    static constexpr int kBuckets = kFineBuckets + 3050;

private:
    static int bucketOf(std::chrono::nanoseconds time) noexcept;
    // The value a bucket stands for: the middle of its range.
    static std::chrono::nanoseconds valueOf(int bucket) noexcept;

    std::array<std::uint64_t, kBuckets> buckets_{};
    std::uint64_t count_ = 0;
    std::chrono::nanoseconds max_{0};
};

} // namespace vemra
