#pragma once
// TerminalScreen: what the terminal panel shows, without any widget. A buffer of Rows lines of
// Columns cells, the live page of PageHeight consecutive lines within it, and the cursor on the
// page.
//
// How it works
// - Bytes come in through feed() only and each is taken literally, as on a teletype: NUL is
//   ignored; CR returns to column 1; LF goes down one line keeping the column; BS steps one
//   column back and blanks that cell, and does nothing in column 1. Every other byte value is
//   stored in the cell under the cursor and the cursor moves right; writing the last column
//   wraps to column 1 of the next line at once, exactly like CR LF.
// - Going below the page moves the page down one line within the buffer, and once the page ends
//   on the buffer's last line the buffer drops its oldest line instead. Either way the new
//   bottom line is blank. The lines are a ring, so a scrolled line costs blanking one line, not
//   moving the whole buffer.
// - Changes accumulate until takeChanges(): a range of page rows plus how many lines the page
//   moved. A view brings its old picture up to date by moving it up `scrolled` rows and
//   redrawing the rows in the range, so it can redraw once per batch of bytes.
// - A cell holds only its byte; blank cells are spaces. Colours never change here (silver on
//   black throughout), so they are the view's business.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vemra {

class TerminalScreen {
public:
    static constexpr int Rows = 200;      // lines held in the buffer
    static constexpr int Columns = 80;    // cells per line
    static constexpr int PageHeight = 25; // lines of the live page
    static constexpr std::uint8_t Blank = ' ';

    using Line = std::array<std::uint8_t, Columns>;

    // What changed since the last takeChanges().
    struct Changes {
        int firstRow = 0; // first changed page row
        int lastRow = -1; // last changed page row (inclusive); below firstRow when none changed
        int scrolled = 0; // lines the page moved up, capped at PageHeight (all rows moved)

        bool rowsChanged() const noexcept { return firstRow <= lastRow; }
        bool any() const noexcept { return rowsChanged() || scrolled > 0; }
    };

    TerminalScreen() noexcept;

    // The one way in: processes the bytes in order, each by the rules above.
    void feed(std::span<const std::uint8_t> bytes) noexcept;

    // The cursor on the page, counted from 0 (row 0 is the page's top line).
    int cursorRow() const noexcept { return cursorRow_; }
    int cursorColumn() const noexcept { return cursorColumn_; }

    // Where the page's top line is in the buffer, counted from the oldest line held (0).
    int pageTop() const noexcept { return pageTop_; }

    // Lines the page has moved since the screen was made. Page row r holds the line that was
    // the (scrollCount() + r)-th page line since then, which gives a view positions that stay
    // put while the content scrolls.
    std::uint64_t scrollCount() const noexcept { return scrollCount_; }

    // Page row `row` (0 to PageHeight - 1), and buffer line `line` (0, the oldest, to Rows - 1).
    const Line& pageLine(int row) const noexcept { return bufferLine(pageTop_ + row); }
    const Line& bufferLine(int line) const noexcept { return lines_[physical(line)]; }

    // Changes since the last call, which starts a new count.
    Changes pendingChanges() const noexcept {
        if (firstChanged_ > lastChanged_)
            return {.firstRow = 0, .lastRow = -1, .scrolled = scrolled_};
        return {.firstRow = firstChanged_, .lastRow = lastChanged_, .scrolled = scrolled_};
    }
    Changes takeChanges() noexcept;

private:
    static constexpr int kLastRow = PageHeight - 1;
    static constexpr int kNoneChanged = PageHeight; // above any row, so min() starts a range

    int physical(int line) const noexcept {
        const int i = oldest_ + line;
        return i < Rows ? i : i - Rows;
    }
    // Without branches: this runs for every run of stored bytes.
    void markRow(int row) noexcept {
        firstChanged_ = firstChanged_ < row ? firstChanged_ : row;
        lastChanged_ = lastChanged_ > row ? lastChanged_ : row;
    }
    void lineFeed() noexcept;
    void scrollOneLine() noexcept;

    std::array<Line, Rows> lines_;
    int oldest_ = 0;    // ring index of the buffer's oldest line
    int pageTop_ = 0;   // buffer line at the top of the page
    int cursorRow_ = 0; // on the page
    int cursorColumn_ = 0;
    int cursorLine_ = 0; // ring index of the cursor's line
    std::uint64_t scrollCount_ = 0;
    int firstChanged_ = kNoneChanged; // changed page rows: none while first > last
    int lastChanged_ = -1;
    int scrolled_ = 0;
};

} // namespace vemra
