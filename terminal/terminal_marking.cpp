/*
 * Keeps a block as a fixed anchor and a moving end, stored in the order they were made and sorted
 * only when read. press() and drag() note the block's lines before they change it, so the lines
 * they return also cover cells that lose their highlight. The highlight test and the copied text
 * use the same sorted, inclusive ends.
 */
#include "terminal/terminal_marking.h"

#include <algorithm>

namespace vemra {

namespace {

TerminalMarking::Lines spanning(std::optional<TerminalMarking::Lines> a,
                                std::optional<TerminalMarking::Lines> b) {
    if (!a)
        return *b;
    if (!b)
        return *a;
    return {std::min(a->first, b->first), std::max(a->last, b->last)};
}

} // namespace

std::optional<TerminalMarking::Lines> TerminalMarking::linesOfBlock() const noexcept {
    if (!marked_)
        return std::nullopt;
    const auto [first, last] = std::minmax(anchor_.line, end_.line);
    return Lines{first, last};
}

std::optional<TerminalMarking::Lines> TerminalMarking::press(TerminalPlace place, bool extend) {
    const std::optional<Lines> before = linesOfBlock();
    dragging_ = true;
    // Tests anchored_, not marked_, so Shift+click after a plain click marks from the clicked
    // cell.
    if (extend && anchored_) {
        end_ = place;
        marked_ = true;
        return spanning(before, linesOfBlock());
    }
    anchored_ = true;
    marked_ = false;
    anchor_ = end_ = place;
    return before;
}

std::optional<TerminalMarking::Lines> TerminalMarking::drag(TerminalPlace place) {
    // Movement within the end cell changes nothing, so a slightly shaky click marks no cell.
    if (!dragging_ || place == end_)
        return std::nullopt;
    const std::optional<Lines> before = linesOfBlock();
    end_ = place;
    marked_ = true;
    return spanning(before, linesOfBlock());
}

std::optional<std::pair<TerminalPlace, TerminalPlace>> TerminalMarking::range() const noexcept {
    if (!marked_)
        return std::nullopt;
    return std::minmax(anchor_, end_);
}

bool TerminalMarking::isMarked(std::uint64_t line, int column) const noexcept {
    if (!marked_)
        return false;
    const auto [first, last] = std::minmax(anchor_, end_);
    const TerminalPlace here{line, column};
    return first <= here && here <= last;
}

std::string TerminalMarking::markedText(const TerminalScreen& screen, CodePage page) const {
    const auto block = range();
    if (!block)
        return {};
    const auto [first, last] = *block;
    // Scrolled line L is page row L - scrollCount(), buffer line pageTop() + that row.
    const auto top = static_cast<std::int64_t>(screen.scrollCount()) - screen.pageTop();
    std::string text;
    bool firstLine = true;
    for (std::uint64_t line = first.line; line <= last.line; ++line) {
        const std::int64_t bufferLine = static_cast<std::int64_t>(line) - top;
        if (bufferLine < 0 || bufferLine >= TerminalScreen::Rows)
            continue; // dropped from the buffer (or never there)
        const TerminalScreen::Line& cells = screen.bufferLine(static_cast<int>(bufferLine));
        const int from = line == first.line ? first.column : 0;
        const int to = line == last.line ? last.column : TerminalScreen::Columns - 1;
        int end = to; // drop the trailing blanks
        while (end >= from && cells[static_cast<std::size_t>(end)] == TerminalScreen::Blank)
            --end;
        // An all-blank line still adds its newline, while skipped lines add none, so the text
        // never starts with a stray one.
        if (!firstLine)
            text += '\n';
        firstLine = false;
        for (int column = from; column <= end; ++column)
            appendUtf8(text, glyphOf(page, cells[static_cast<std::size_t>(column)]));
    }
    return text;
}

} // namespace vemra
