#pragma once
// Text that may grow past what should be held in memory (the page's sections and overview for
// logs of very many runs): held in memory up to kHeld bytes at a time, the rest moved to an
// unnamed temporary file (in TMPDIR, or /tmp). It is added piece by piece, each piece numbered,
// and handed back whole in the order it came, or piece by piece in any order asked for (the page
// orders its runs only once it has them all). A write to that file that fails is kept, with its
// errno, and fails whatever is handed back after it.

#include "base/posix_fd.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::report {

// Takes a piece of the page; false when it could not be written.
using PieceSink = std::function<bool(std::string_view piece)>;

class SpilledText {
public:
    static constexpr std::size_t kHeld = 1 << 20;

    // Adds `text` as a piece of its own: its number, from 0.
    std::size_t add(std::string_view text);
    std::size_t pieces() const noexcept { return pieces_.size(); }
    bool empty() const noexcept { return pieces_.empty(); }

    // Hands everything to `put`, in order; false when `put` did, or the text was not all kept
    // (errno says why).
    bool writeTo(const PieceSink& put) const;
    // The same for one piece.
    bool writeTo(const PieceSink& put, std::size_t piece) const;

private:
    struct Piece {
        std::size_t at = 0; // in the whole, of which the first spilled_ bytes are in the file
        std::size_t size = 0;
    };
    void spill();
    bool writeRange(const PieceSink& put, std::size_t at, std::size_t size) const;

    std::string held_;
    sys::UniqueFd file_;
    std::size_t spilled_ = 0;
    std::vector<Piece> pieces_;
    int error_ = 0; // of the first write to the file that failed
};

} // namespace vemra::report
