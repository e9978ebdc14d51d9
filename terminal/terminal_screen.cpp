#include "terminal/terminal_screen.h"

#include <algorithm>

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

TerminalScreen::TerminalScreen() noexcept
    : lines_{} {
    for (Line& line : lines_)
        line.fill(Blank);
}

void TerminalScreen::feed(std::span<const std::uint8_t> bytes) noexcept {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p != end) {
        switch (*p) {
        case kNul:
            ++p;
            break;
        case kCarriageReturn:
            ++p;
            cursorColumn_ = 0;
            break;
        case kLineFeed:
            ++p;
            lineFeed();
            break;
        case kBackspace:
            ++p;
            if (cursorColumn_ > 0) {
                --cursorColumn_;
                lines_[static_cast<std::size_t>(cursorLine_)]
                      [static_cast<std::size_t>(cursorColumn_)] = Blank;
                markRow(cursorRow_);
            }
            break;
        default: {
            // Stored bytes: the whole run up to the next byte with a rule of its own or the end
            // of the line goes in at once, with one change mark.
            std::uint8_t* const cells = lines_[static_cast<std::size_t>(cursorLine_)].data();
            const std::uint8_t* const limit =
                p + std::min<std::ptrdiff_t>(Columns - cursorColumn_, end - p);
            int column = cursorColumn_;
            while (p != limit && !kHasOwnRule[*p])
                cells[column++] = *p++;
            markRow(cursorRow_);
            cursorColumn_ = column;
            if (cursorColumn_ == Columns) { // the last column wraps at once, as CR LF
                cursorColumn_ = 0;
                lineFeed();
            }
            break;
        }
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
