/*
 * Feeds raw byte strings to a TerminalScreen and checks the page text, the cursor, the scroll
 * position and the changes reported to a view. Two tables drive parameterised tests, one for what
 * bytes do to a page that does not scroll and one for the reported changes; plain tests cover the
 * blank start and scrolling. Every test builds its own screen, so no state passes between cases.
 * Rows are compared as strings with trailing blanks cut off.
 */
#include "table_names.h"
#include "terminal/terminal_screen.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace vemra {
namespace {

using Screen = TerminalScreen;

void feed(Screen& screen, const std::string& bytes) {
    // The length comes from the string, not from a terminator, so zero bytes inside the input
    // reach the screen too.
    screen.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string text(const Screen::Line& line) {
    std::string s(line.begin(), line.end());
    // On an all-blank line find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // string is erased. Expected rows must therefore be written without trailing spaces.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string pageRow(const Screen& screen, int row) {
    return text(screen.pageLine(row));
}

std::string numbered(int n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "L%03d", n);
    return buffer;
}

// ---- The byte rules, one row per case ------------------------------------------------------

struct ByteCase {
    const char* name;
    std::string input;
    // A wrapped or skipped row in the middle needs its own "" entry, since the index in this list
    // is the page row.
    std::vector<std::string> rows; // page rows from the top; all rows below them are blank
    int cursorRow;
    int cursorColumn;
};

class ByteRules : public testing::TestWithParam<ByteCase> {};

TEST_P(ByteRules, LeaveThePageAndCursorAsATeletypeWould) {
    const ByteCase& c = GetParam();
    Screen screen;
    feed(screen, c.input);
    // Going through the whole page, not just the listed rows, also catches bytes that land on a
    // row which should have stayed blank.
    for (int row = 0; row < Screen::PageHeight; ++row) {
        const std::string expected =
            row < static_cast<int>(c.rows.size()) ? c.rows[static_cast<std::size_t>(row)] : "";
        EXPECT_EQ(pageRow(screen, row), expected) << "row " << row;
    }
    EXPECT_EQ(screen.cursorRow(), c.cursorRow);
    EXPECT_EQ(screen.cursorColumn(), c.cursorColumn);
    // Cases in this table must stay short enough not to scroll, or the row numbers above would no
    // longer count from the first buffer line.
    EXPECT_EQ(screen.pageTop(), 0);
}

const std::string k80(80, 'x');

// The 80th character already moves the cursor to row 1, column 0. In the CR LF case the return
// then changes nothing and the feed goes on to row 2, so row 1 stays empty and "y" ends at 2, 1. A
// line feed alone keeps the column, which is why "def" starts under column 3.
INSTANTIATE_TEST_SUITE_P(
    Table, ByteRules,
    testing::Values(
        ByteCase{"PlainText", "hello", {"hello"}, 0, 5},
        ByteCase{"EightyCharactersThenCrLfLeaveAnEmptyLine", k80 + "\r\ny", {k80, "", "y"}, 2, 1},
        ByteCase{"EightiethCharacterWrapsAtOnce", k80, {k80}, 1, 0},
        ByteCase{"WrapInsideARun", k80 + "abcde", {k80, "abcde"}, 1, 5},
        ByteCase{"CarriageReturnOverwritesFromColumnOne", "hello\rHE", {"HEllo"}, 0, 2},
        ByteCase{"LineFeedKeepsTheColumn", "abc\ndef", {"abc", "   def"}, 1, 6},
        ByteCase{"BackspaceBlanksOneCell", "abc\b", {"ab"}, 0, 2},
        ByteCase{"BackspacesThenOverwrite", "abc\b\bX", {"aX"}, 0, 2},
        ByteCase{"BackspaceInColumnOneDoesNothing", "\bX", {"X"}, 0, 1},
        ByteCase{"BackspaceDoesNotGoToTheLineAbove", "ab\r\n\bX", {"ab", "X"}, 1, 1},
        ByteCase{"BackspaceAfterAWrapStaysOnTheNewLine", k80 + "\b", {k80}, 1, 0},
        ByteCase{"NulLeavesNoTrace", std::string("a\0\0b", 4), {"ab"}, 0, 2},
        ByteCase{"BellTabFormFeedEscapeEachTakeACell", "\a\t\f\x1b|", {"\a\t\f\x1b|"}, 0, 5},
        ByteCase{"OtherControlAndHighBytesAreStored",
                 "\x01\x7f\x80\xff\x1f",
                 {"\x01\x7f\x80\xff\x1f"},
                 0,
                 5},
        ByteCase{"CrLfAfterCrLf", "a\r\n\r\nb", {"a", "", "b"}, 2, 1}),
    test::ByName());

TEST(TerminalScreen, StartsBlankWithTheCursorTopLeft) {
    const Screen screen;
    for (int line = 0; line < Screen::Rows; ++line)
        ASSERT_EQ(text(screen.bufferLine(line)), "") << "line " << line;
    EXPECT_EQ(screen.cursorRow(), 0);
    EXPECT_EQ(screen.cursorColumn(), 0);
    EXPECT_FALSE(screen.pendingChanges().any());
}

// ---- Scrolling -----------------------------------------------------------------------------

std::string lines(int from, int to) {
    std::string s;
    for (int n = from; n < to; ++n)
        s += numbered(n) + "\r\n";
    return s;
}

TEST(TerminalScreen, MoreThanAPageOfLinesMovesThePageDownTheBuffer) {
    Screen screen;
    feed(screen, lines(0, 30));
    // 30 lines and the cursor's empty line below them: the page shows the last 25 of these 31.
    EXPECT_EQ(screen.pageTop(), 6);
    // The first 24 line feeds only bring the cursor to the bottom row; the other 6 of the 30
    // scroll.
    EXPECT_EQ(screen.scrollCount(), 6u);
    for (int row = 0; row < Screen::PageHeight - 1; ++row)
        EXPECT_EQ(pageRow(screen, row), numbered(row + 6)) << "row " << row;
    EXPECT_EQ(pageRow(screen, Screen::PageHeight - 1), "");
    EXPECT_EQ(screen.cursorRow(), Screen::PageHeight - 1);
    // The lines above the page are still in the buffer, just out of view.
    EXPECT_EQ(text(screen.bufferLine(0)), numbered(0));
}

TEST(TerminalScreen, AfterTwoHundredLinesTheOldestAreGone) {
    Screen screen;
    feed(screen, lines(0, 250));
    // 251 lines in all (the cursor's line last): the buffer keeps the newest 200.
    EXPECT_EQ(screen.pageTop(), Screen::Rows - Screen::PageHeight);
    for (int line = 0; line < Screen::Rows - 1; ++line)
        ASSERT_EQ(text(screen.bufferLine(line)), numbered(line + 51)) << "line " << line;
    EXPECT_EQ(text(screen.bufferLine(Screen::Rows - 1)), "");
    // The count goes on after the buffer is full: 250 feeds less the 24 that reach the bottom row
    // make 226, while pageTop stops at 175.
    EXPECT_EQ(screen.scrollCount(), 226u);

    // Nothing that left the page can be seen: the page holds exactly the newest 24 lines.
    std::set<std::string> seen;
    for (int row = 0; row < Screen::PageHeight; ++row)
        seen.insert(pageRow(screen, row));
    std::set<std::string> expected{""};
    for (int n = 226; n < 250; ++n)
        expected.insert(numbered(n));
    // The set holds 25 different strings for 25 rows, so a line shown twice would push another out
    // and fail the comparison.
    EXPECT_EQ(seen, expected);
}

TEST(TerminalScreen, EveryNewBottomLineIsBlankAlsoWhenTheRingReusesASlot) {
    Screen screen;
    feed(screen, std::string(80 * 450, '#')); // full lines wrapping, far past the buffer
    for (int row = 0; row < Screen::PageHeight - 1; ++row)
        ASSERT_EQ(pageRow(screen, row), std::string(80, '#')) << "row " << row;
    EXPECT_EQ(pageRow(screen, Screen::PageHeight - 1), "");
    // The cursor's blank row and three new ones make four blank rows at the bottom, so the fifth
    // from the bottom is the last full one.
    feed(screen, "\n\n\n");
    EXPECT_EQ(pageRow(screen, Screen::PageHeight - 1), "");
    EXPECT_EQ(pageRow(screen, Screen::PageHeight - 2), "");
    EXPECT_EQ(pageRow(screen, Screen::PageHeight - 5), std::string(80, '#'));
}

// ---- What a view is told -------------------------------------------------------------------

struct ChangeCase {
    const char* name;
    std::string before; // fed and taken first
    std::string input;
    // Rows are page rows as they stand after the input has scrolled. A firstRow above lastRow,
    // such as 0 and -1, means that no row is expected to change.
    int firstRow;
    int lastRow;
    int scrolled;
};

class ReportedChanges : public testing::TestWithParam<ChangeCase> {};

TEST_P(ReportedChanges, NameTheRowsToRedrawAndTheLinesMoved) {
    const ChangeCase& c = GetParam();
    Screen screen;
    feed(screen, c.before);
    // Drops what the setup bytes changed, so that only the input is measured below.
    screen.takeChanges();
    feed(screen, c.input);
    const Screen::Changes changes = screen.takeChanges();
    if (c.firstRow <= c.lastRow) {
        EXPECT_EQ(changes.firstRow, c.firstRow);
        EXPECT_EQ(changes.lastRow, c.lastRow);
    } else {
        EXPECT_FALSE(changes.rowsChanged()) << changes.firstRow << ".." << changes.lastRow;
    }
    EXPECT_EQ(changes.scrolled, c.scrolled);
    EXPECT_FALSE(screen.pendingChanges().any()) << "taking starts a new count";
}

// 24 line feeds take the cursor from row 0 to row 24 without scrolling; one more would scroll. It
// must stay defined above kChangeCases, whose strings are built from it at start-up in order of
// definition.
const std::string kToBottom(Screen::PageHeight - 1, '\n');

// In the scrolling cases "x" is written on row 24 and moves up with each feed: after three it is
// on row 21, and the new blank rows below extend the range to 24. An "x" on row 0 leaves the page
// at the first scroll, so only the new bottom row is reported. Forty scrolls replace the whole
// page, and the count stops at 25.
const ChangeCase kChangeCases[] = {
    {.name = "TextOnOneRow",
     .before = "",
     .input = "abc",
     .firstRow = 0,
     .lastRow = 0,
     .scrolled = 0},
    {.name = "TextOverThreeRows",
     .before = "\n\n",
     .input = "a\nb\nc",
     .firstRow = 2,
     .lastRow = 4,
     .scrolled = 0},
    {.name = "CursorMovesAreNoChange",
     .before = "abc",
     .input = "\r\n\r\n\0",
     .firstRow = 0,
     .lastRow = -1,
     .scrolled = 0},
    {.name = "NulIsNoChange",
     .before = "",
     .input = std::string(5, '\0'),
     .firstRow = 0,
     .lastRow = -1,
     .scrolled = 0},
    {.name = "BackspaceInColumnOneIsNoChange",
     .before = "",
     .input = "\b",
     .firstRow = 0,
     .lastRow = -1,
     .scrolled = 0},
    {.name = "OneLineScrolled",
     .before = kToBottom,
     .input = "x\n",
     .firstRow = 23,
     .lastRow = 24,
     .scrolled = 1},
    {.name = "ChangedRowMovesUpWithTheScroll",
     .before = kToBottom,
     .input = "x\n\n\n",
     .firstRow = 21,
     .lastRow = 24,
     .scrolled = 3},
    {.name = "ChangedRowThatLeavesThePageIsDropped",
     .before = "",
     .input = "x" + kToBottom + "\n",
     .firstRow = 24,
     .lastRow = 24,
     .scrolled = 1},
    {.name = "ScrollCountIsCappedAtAPage",
     .before = kToBottom,
     .input = std::string(40, '\n'),
     .firstRow = 0,
     .lastRow = 24,
     .scrolled = Screen::PageHeight},
};

INSTANTIATE_TEST_SUITE_P(Table, ReportedChanges, testing::ValuesIn(kChangeCases), test::ByName());

} // namespace
} // namespace vemra
