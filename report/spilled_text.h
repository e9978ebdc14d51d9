#pragma once
// Text that may grow past what should be held in memory (the report's overview and sections
// for a log of very many runs): held in memory up to kHeld bytes at a time, the rest moved to
// an unnamed temporary file (in TMPDIR, or /tmp), and handed back piece by piece in the order
// it came. A write to that file that fails is kept, with its errno, and fails writeTo().

#include "base/posix_fd.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vemra::report {

// Takes a piece of the page; false when it could not be written.
using PieceSink = std::function<bool(std::string_view piece)>;

class SpilledText {
public:
    static constexpr std::size_t kHeld = 1 << 20;

    SpilledText& operator+=(std::string_view text);
    bool empty() const noexcept { return held_.empty() && spilled_ == 0; }

    // Hands everything to `put`, in order; false when `put` did, or the text was not all kept
    // (errno says why).
    bool writeTo(const PieceSink& put) const;

private:
    void spill();

    std::string held_;
    sys::UniqueFd file_;
    std::size_t spilled_ = 0;
    int error_ = 0; // of the first write to the file that failed
};

} // namespace vemra::report
