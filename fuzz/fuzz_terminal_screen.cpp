// Feeds arbitrary bytes to the terminal screen in arbitrary pieces and checks, after each piece,
// that the screen agrees with a plain reference that applies the byte rules the slow way (lines
// erased from the front), that cursor, page and reported rows stay inside their bounds, and that
// a view following the reported changes ends up with exactly the page.

#include "terminal/terminal_screen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <span>

namespace {

using vemra::TerminalScreen;

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition))                                                                          \
            std::abort();                                                                          \
    } while (0)

struct Reference {
    std::deque<TerminalScreen::Line> lines;
    int top = 0;
    int row = 0;
    int column = 0;

    Reference()
        : lines(TerminalScreen::Rows) {
        for (auto& line : lines)
            line.fill(' ');
    }
    void lineFeed() {
        if (row < TerminalScreen::PageHeight - 1) {
            ++row;
            return;
        }
        if (top + TerminalScreen::PageHeight < TerminalScreen::Rows) {
            ++top;
        } else {
            lines.pop_front();
            lines.emplace_back();
        }
        lines[static_cast<std::size_t>(top + row)].fill(' ');
    }
    void feed(std::uint8_t b) {
        auto& line = lines[static_cast<std::size_t>(top + row)];
        switch (b) {
        case 0:
            break;
        case 13:
            column = 0;
            break;
        case 10:
            lineFeed();
            break;
        case 8:
            if (column > 0)
                line[static_cast<std::size_t>(--column)] = ' ';
            break;
        default:
            line[static_cast<std::size_t>(column++)] = b;
            if (column == TerminalScreen::Columns) {
                column = 0;
                lineFeed();
            }
        }
    }
};

// What a view keeps: its last picture of the page, brought up to date from the changes only.
struct View {
    std::array<TerminalScreen::Line, TerminalScreen::PageHeight> picture{};

    void update(const TerminalScreen::Changes& changes, const TerminalScreen& screen) {
        const int moved = changes.scrolled;
        for (int row = 0; row < TerminalScreen::PageHeight; ++row) {
            auto& line = picture[static_cast<std::size_t>(row)];
            if (row + moved < TerminalScreen::PageHeight)
                line = picture[static_cast<std::size_t>(row + moved)];
            else
                line.fill(0); // never stored, so a row left like this shows up below
        }
        if (changes.rowsChanged())
            for (int row = changes.firstRow; row <= changes.lastRow; ++row)
                picture[static_cast<std::size_t>(row)] = screen.pageLine(row);
        for (int row = 0; row < TerminalScreen::PageHeight; ++row)
            CHECK(picture[static_cast<std::size_t>(row)] == screen.pageLine(row));
    }
};

void checkInvariants(const TerminalScreen& screen) {
    CHECK(screen.cursorRow() >= 0 && screen.cursorRow() < TerminalScreen::PageHeight);
    CHECK(screen.cursorColumn() >= 0 && screen.cursorColumn() < TerminalScreen::Columns);
    CHECK(screen.pageTop() >= 0 &&
          screen.pageTop() + TerminalScreen::PageHeight <= TerminalScreen::Rows);
    const auto& changes = screen.pendingChanges();
    CHECK(changes.scrolled >= 0 && changes.scrolled <= TerminalScreen::PageHeight);
    if (changes.rowsChanged())
        CHECK(changes.firstRow >= 0 && changes.lastRow < TerminalScreen::PageHeight);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TerminalScreen screen; // 16 KB: kept off the stack, and reset below
    static Reference reference;
    static View view;
    screen = TerminalScreen{};
    reference = Reference{};
    view = View{};
    for (int row = 0; row < TerminalScreen::PageHeight; ++row)
        view.picture[static_cast<std::size_t>(row)] = screen.pageLine(row);

    // The first byte of each piece says how long the piece is, so batches split anywhere.
    std::span<const std::uint8_t> input(data, size);
    while (!input.empty()) {
        const std::size_t length = std::min<std::size_t>(input[0], input.size() - 1);
        const auto piece = input.subspan(1, length);
        input = input.subspan(1 + length);

        screen.feed(piece);
        for (const std::uint8_t b : piece)
            reference.feed(b);
        checkInvariants(screen);

        CHECK(screen.cursorRow() == reference.row && screen.cursorColumn() == reference.column);
        CHECK(screen.pageTop() == reference.top);
        for (int row = 0; row < TerminalScreen::PageHeight; ++row)
            CHECK(screen.pageLine(row) ==
                  reference.lines[static_cast<std::size_t>(reference.top + row)]);
        // Views take the changes after some pieces and not others, as repaints coalesce.
        if (input.size() % 3 == 0)
            view.update(screen.takeChanges(), screen);
    }
    view.update(screen.takeChanges(), screen);
    for (int line = 0; line < TerminalScreen::Rows; ++line)
        CHECK(screen.bufferLine(line) == reference.lines[static_cast<std::size_t>(line)]);
    return 0;
}
