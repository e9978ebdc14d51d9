#pragma once
// What a run did over its time, kept in bounded memory however long the run:
// - TimeBins: counts (or bytes) per interval. Intervals start as `width` ms; when a time falls
//   beyond `limit` of them, neighbours are merged in pairs and the width doubles.
// - ReplySeries: the reply times of one command. Up to kPointLimit replies are kept as they
//   came; beyond that they go into bands, per interval the least, the median and the largest
//   time, the intervals merging in pairs as in TimeBins. A band keeps a small histogram of its
//   times (buckets 4 % wide), so the median of merged bands is still a median, off by at most
//   2 % of its value.
// Times are milliseconds from the run's start; earlier ones count as at its start.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vemra::report {

class TimeBins {
public:
    TimeBins(std::int64_t width, std::size_t limit);

    void add(std::int64_t at, std::uint64_t amount = 1);

    std::int64_t width() const noexcept { return width_; }
    // One count per interval from the run's start, up to the last one that has any.
    const std::vector<std::uint64_t>& counts() const noexcept { return counts_; }
    std::uint64_t total() const noexcept { return total_; }

private:
    std::int64_t width_;
    std::size_t limit_;
    std::vector<std::uint64_t> counts_;
    std::uint64_t total_ = 0;
};

struct ReplyPoint {
    std::int64_t at = 0;
    double ms = 0;
    bool bad = false; // wrong, garbled or incomplete
};

struct ReplyBand {
    std::int64_t from = 0; // the interval [from, to)
    std::int64_t to = 0;
    double min = 0;
    double median = 0;
    double max = 0;
    std::uint64_t count = 0;
    std::uint64_t bad = 0;
};

class ReplySeries {
public:
    static constexpr std::size_t kPointLimit = 2000;
    static constexpr std::size_t kBandLimit = 512;

    void add(std::int64_t at, double ms, bool bad);

    std::uint64_t count() const noexcept { return count_; }
    bool banded() const noexcept { return width_ > 0; }
    // The replies as they came, while not banded.
    const std::vector<ReplyPoint>& points() const noexcept { return points_; }
    // The bands that hold replies, in time order, once banded.
    std::vector<ReplyBand> bands() const;
    double max() const noexcept { return max_; }
    std::int64_t lastAt() const noexcept { return lastAt_; }

private:
    struct Band {
        double min = 0;
        double max = 0;
        std::uint64_t count = 0;
        std::uint64_t bad = 0;
        std::vector<std::pair<std::uint16_t, std::uint64_t>> buckets; // sorted by bucket
    };
    void addToBand(std::int64_t at, double ms, bool bad);
    void merge();

    std::vector<ReplyPoint> points_;
    std::vector<Band> bands_;
    std::int64_t width_ = 0; // 0: not banded
    std::uint64_t count_ = 0;
    double max_ = 0;
    std::int64_t lastAt_ = 0;
};

} // namespace vemra::report
