#pragma once
// TerminalMarking: the block of cells marked with the mouse in the terminal panel, without any
// widget. The panel hands it the cells under the pointer and asks it what to highlight and what
// text to copy.
//
// How it works
// - Cells are named in scrolled-line numbers (TerminalScreen::scrollCount() + page row), so a
//   block stays on its text while the page scrolls under it.
// - press() starts a block: the cell is the anchor and nothing is marked yet, so a plain click
//   marks nothing (and ends any earlier block). drag() while the button is down marks the
//   stream of cells from the anchor to the cell under the pointer, in either direction, running
//   along whole lines between them. release() ends the drag; the block stays. A press with
//   `extend` (Shift+click) after a block was started moves the block's end to that cell instead.
// - Each step returns the lines whose highlight may have changed, for the view to repaint.
// - markedText() is the block as text: the characters the panel shows for its cells (glyphOf
//   of the code page in use) as UTF-8, blank cells as spaces, the trailing blanks of each line
//   dropped, lines joined with "\n". A line of the block that has already left the buffer is
//   gone, and left out.

#include "base/code_page.h"
#include "terminal/terminal_screen.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vemra {

struct TerminalPlace {
    std::uint64_t line = 0; // scrolled-line number
    int column = 0;
    // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 takes the defaulted <=> for a 0
    auto operator<=>(const TerminalPlace&) const = default;
};

class TerminalMarking {
public:
    // Lines first to last, inclusive.
    struct Lines {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        bool operator==(const Lines&) const = default;
    };

    std::optional<Lines> press(TerminalPlace place, bool extend);
    std::optional<Lines> drag(TerminalPlace place);
    void release() noexcept { dragging_ = false; }

    bool marked() const noexcept { return marked_; }     // a block shows
    bool anchored() const noexcept { return anchored_; } // a block has been started
    bool dragging() const noexcept { return dragging_; } // the button is down
    TerminalPlace anchor() const noexcept { return anchor_; }
    TerminalPlace end() const noexcept { return end_; }

    // The marked cells from first to last in reading order, when a block shows.
    std::optional<std::pair<TerminalPlace, TerminalPlace>> range() const noexcept;
    bool isMarked(std::uint64_t line, int column) const noexcept;

    std::string markedText(const TerminalScreen& screen, CodePage page) const;

private:
    std::optional<Lines> linesOfBlock() const noexcept;

    TerminalPlace anchor_;
    TerminalPlace end_;
    bool anchored_ = false;
    bool marked_ = false;
    bool dragging_ = false;
};

} // namespace vemra
