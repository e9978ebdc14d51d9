#include "link/terminal_screen.h"

#include <algorithm>
#include <cstring>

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
            // A run of stored bytes goes into the line in one copy, up to the line's end.
            const std::size_t room = static_cast<std::size_t>(Columns - cursorColumn_);
            const std::uint8_t* const limit = p + std::min(room, static_cast<std::size_t>(end - p));
            const std::uint8_t* runEnd = p + 1;
            while (runEnd != limit && !kHasOwnRule[*runEnd])
                ++runEnd;
            const auto count = static_cast<int>(runEnd - p);
            std::memcpy(pageLineForWrite(cursorRow_).data() + cursorColumn_, p,
                        static_cast<std::size_t>(count));
            markRow(cursorRow_);
            cursorColumn_ += count;
            p = runEnd;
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
                pageLineForWrite(cursorRow_)[static_cast<std::size_t>(cursorColumn_)] = Blank;
                markRow(cursorRow_);
            }
            break;
        default: // NUL
            break;
        }
    }
}

TerminalScreen::Changes TerminalScreen::takeChanges() noexcept {
    const Changes taken = changes_;
    changes_ = Changes{};
    return taken;
}

void TerminalScreen::markRow(int row) noexcept {
    if (!changes_.rowsChanged()) {
        changes_.firstRow = changes_.lastRow = row;
        return;
    }
    changes_.firstRow = std::min(changes_.firstRow, row);
    changes_.lastRow = std::max(changes_.lastRow, row);
}

void TerminalScreen::lineFeed() noexcept {
    if (cursorRow_ < kLastRow)
        ++cursorRow_;
    else
        scrollOneLine();
}

void TerminalScreen::scrollOneLine() noexcept {
    if (pageTop_ + PageHeight < Rows)
        ++pageTop_;
    else
        oldest_ = physical(1); // the oldest line's slot becomes the new last line
    pageLineForWrite(kLastRow).fill(Blank);
    ++scrollCount_;

    // Changed rows move up with the picture; one that leaves the top needs no redrawing.
    changes_.scrolled = std::min(changes_.scrolled + 1, PageHeight);
    if (changes_.rowsChanged()) {
        changes_.firstRow = std::max(changes_.firstRow - 1, 0);
        --changes_.lastRow;
    }
    markRow(kLastRow);
}

} // namespace vemra
