#include "link/terminal_screen.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vemra {

namespace {

constexpr std::uint8_t kNul = 0;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;

// The byte values with a rule of their own; every other value is stored in a cell.
constexpr std::array<bool, 256> kHasOwnRule = [] {
    std::array<bool, 256> table{};
    for (const std::uint8_t b : {kNul, kBackspace, kLineFeed, kCarriageReturn})
        table[b] = true;
    return table;
}();

} // namespace

TerminalScreen::TerminalScreen() noexcept {
    for (Line& line : lines_)
        line.fill(Blank);
}

void TerminalScreen::feed(std::span<const std::uint8_t> bytes) noexcept {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p != end) {
        if (!kHasOwnRule[*p]) {
            // Stored bytes are copied straight into the line, up to its end: sixteen or eight
            // at a time while none of them is below 14 (all the ruled bytes are), then one by
            // one.
            constexpr std::uint64_t kOnes = 0x0101010101010101u;
            constexpr std::uint64_t kHighBits = 0x8080808080808080u;
            std::uint8_t* const cells = lines_[static_cast<std::size_t>(cursorLine_)].data();
            int column = cursorColumn_;
            const std::size_t room = static_cast<std::size_t>(Columns - column);
            const std::uint8_t* const limit = p + std::min(room, static_cast<std::size_t>(end - p));
#if defined(__SSE2__)
            const __m128i kThirteens = _mm_set1_epi8(13);
            while (limit - p >= 16) {
                const __m128i bytes16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                // A byte of at most 13 is its own maximum with 13.
                const __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(bytes16, kThirteens), kThirteens);
                if (_mm_movemask_epi8(low) != 0)
                    break;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + column), bytes16);
                column += 16;
                p += 16;
            }
#endif
            while (limit - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, sizeof word);
                if (((word - 14 * kOnes) & ~word & kHighBits) != 0)
                    break;
                std::memcpy(cells + column, &word, sizeof word);
                column += 8;
                p += 8;
            }
            while (p != limit && !kHasOwnRule[*p])
                cells[column++] = *p++;
            markRow(cursorRow_);
            cursorColumn_ = column;
            if (cursorColumn_ == Columns) {
                cursorColumn_ = 0;
                lineFeed();
            }
            continue;
        }
        switch (*p++) {
        case kCarriageReturn:
            cursorColumn_ = 0;
            break;
        case kLineFeed:
            lineFeed();
            break;
        case kBackspace:
            if (cursorColumn_ > 0) {
                --cursorColumn_;
                lines_[static_cast<std::size_t>(cursorLine_)]
                      [static_cast<std::size_t>(cursorColumn_)] = Blank;
                markRow(cursorRow_);
            }
            break;
        default: // NUL
            break;
        }
    }
}

TerminalScreen::Changes TerminalScreen::takeChanges() noexcept {
    const Changes taken = pendingChanges();
    firstChanged_ = kNoneChanged;
    lastChanged_ = -1;
    scrolled_ = 0;
    return taken;
}

void TerminalScreen::lineFeed() noexcept {
    if (cursorRow_ < kLastRow) {
        ++cursorRow_;
        cursorLine_ = physical(pageTop_ + cursorRow_);
    } else {
        scrollOneLine();
    }
}

void TerminalScreen::scrollOneLine() noexcept {
    if (pageTop_ + PageHeight < Rows)
        ++pageTop_;
    else
        oldest_ = physical(1); // the oldest line's slot becomes the new last line
    cursorLine_ = physical(pageTop_ + kLastRow);
    lines_[static_cast<std::size_t>(cursorLine_)].fill(Blank);
    ++scrollCount_;

    // Changed rows move up with the picture; one that leaves the top needs no redrawing.
    scrolled_ = std::min(scrolled_ + 1, PageHeight);
    --firstChanged_;
    --lastChanged_;
    if (lastChanged_ < 0) {
        firstChanged_ = kNoneChanged;
        lastChanged_ = -1;
    } else if (firstChanged_ < 0) {
        firstChanged_ = 0;
    }
    markRow(kLastRow);
}

} // namespace vemra
