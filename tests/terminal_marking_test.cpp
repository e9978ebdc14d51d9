// The marked block as a value: which cells a sequence of mouse steps marks, which lines each
// step asks to repaint, and the block's text taken from a real screen model.

#include "table_names.h"
#include "terminal/terminal_marking.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vemra {
namespace {

using Lines = TerminalMarking::Lines;

// ---- Mouse steps, one row per case -----------------------------------------------------------

struct Step {
    // Press and ShiftPress both go to TerminalMarking::press() and differ in its second argument.
    // Release ignores `place`, so the table writes it as {Step::Release}.
    enum Kind { Press, ShiftPress, Drag, Release } kind;
    TerminalPlace place{};
};

// A script of mouse steps and the state expected after the last one. The fields are filled by
// designated initialisers, which must follow the order of declaration here.
struct MarkCase {
    const char* name;
    std::vector<Step> steps;
    bool marked;
    // Both ends belong to the block, and `first` comes before `last` in reading order even when
    // the mouse moved backwards. For rows with marked = false the two are not looked at.
    TerminalPlace first{}; // the marked range when marked
    TerminalPlace last{};
    // Places are {line, column}. The table picks cells at the borders, such as columns 79 and 0,
    // where a block turns from one line to the next.
    std::vector<TerminalPlace> inside{};  // cells that must be marked
    std::vector<TerminalPlace> outside{}; // cells that must not
};

class MarkingSteps : public testing::TestWithParam<MarkCase> {};

// Replays one script on a fresh marking, then asks for the outcome in three ways that must agree:
// marked(), range() and isMarked() for single cells.
TEST_P(MarkingSteps, MarkTheStreamOfCellsBetweenAnchorAndEnd) {
    const MarkCase& c = GetParam();
    TerminalMarking marking;
    for (const Step& step : c.steps) {
        switch (step.kind) {
        case Step::Press:
            marking.press(step.place, false);
            break;
        case Step::ShiftPress:
            marking.press(step.place, true);
            break;
        case Step::Drag:
            marking.drag(step.place);
            break;
        case Step::Release:
            marking.release();
            break;
        }
    }
    EXPECT_EQ(marking.marked(), c.marked);
    // This holds for the row that ends with a Drag too: a move after the button is up must not
    // start a new drag.
    EXPECT_FALSE(marking.dragging());
    const auto range = marking.range();
    // An ASSERT, because the ends of the range can be compared only if its presence is as
    // expected.
    ASSERT_EQ(range.has_value(), c.marked);
    if (range) {
        EXPECT_EQ(range->first, c.first);
        EXPECT_EQ(range->second, c.last);
    }
    for (const TerminalPlace& p : c.inside)
        EXPECT_TRUE(marking.isMarked(p.line, p.column)) << p.line << ":" << p.column;
    for (const TerminalPlace& p : c.outside)
        EXPECT_FALSE(marking.isMarked(p.line, p.column)) << p.line << ":" << p.column;
}

const MarkCase kMarkCases[] = {
    {.name = "ForwardDragAcrossLines",
     .steps =
         {{Step::Press, {3, 10}}, {Step::Drag, {4, 30}}, {Step::Drag, {5, 5}}, {Step::Release}},
     .marked = true,
     .first = {3, 10},
     .last = {5, 5},
     .inside = {{3, 10}, {3, 79}, {4, 0}, {4, 79}, {5, 0}, {5, 5}},
     .outside = {{3, 9}, {5, 6}, {2, 50}, {6, 0}}},
    {.name = "BackwardDragMarksFromTheEndToTheAnchor",
     .steps = {{Step::Press, {7, 8}}, {Step::Drag, {6, 2}}, {Step::Release}},
     .marked = true,
     .first = {6, 2},
     .last = {7, 8},
     .inside = {{6, 2}, {6, 79}, {7, 0}, {7, 8}},
     .outside = {{6, 1}, {7, 9}}},
    {.name = "DraggingBackUnmarksWhatWasPassed",
     .steps = {{Step::Press, {3, 10}}, {Step::Drag, {5, 2}}, {Step::Drag, {4, 5}}, {Step::Release}},
     .marked = true,
     .first = {3, 10},
     .last = {4, 5},
     .inside = {{3, 10}, {4, 5}},
     .outside = {{4, 6}, {5, 2}}},
    {.name = "APlainClickMarksNothing",
     .steps = {{Step::Press, {2, 4}}, {Step::Release}},
     .marked = false,
     .outside = {{2, 4}}},
    {.name = "ADragWithinTheAnchorCellMarksNothing",
     .steps = {{Step::Press, {2, 4}}, {Step::Drag, {2, 4}}, {Step::Release}},
     .marked = false,
     .outside = {{2, 4}}},
    {.name = "APlainClickEndsTheOldBlock",
     .steps = {{Step::Press, {1, 0}},
               {Step::Drag, {1, 9}},
               {Step::Release},
               {Step::Press, {8, 8}},
               {Step::Release}},
     .marked = false,
     .outside = {{1, 0}, {1, 9}, {8, 8}}},
    {.name = "ShiftClickExtendsTheBlockFromItsAnchor",
     .steps = {{Step::Press, {3, 10}},
               {Step::Drag, {3, 12}},
               {Step::Release},
               {Step::ShiftPress, {6, 0}},
               {Step::Release}},
     .marked = true,
     .first = {3, 10},
     .last = {6, 0},
     .inside = {{3, 10}, {5, 40}, {6, 0}},
     .outside = {{3, 9}, {6, 1}}},
    {.name = "ShiftClickBeforeTheAnchorTurnsTheBlockAround",
     .steps = {{Step::Press, {3, 10}},
               {Step::Drag, {3, 12}},
               {Step::Release},
               {Step::ShiftPress, {1, 70}},
               {Step::Release}},
     .marked = true,
     .first = {1, 70},
     .last = {3, 10},
     .inside = {{1, 70}, {2, 0}, {3, 10}},
     .outside = {{1, 69}, {3, 11}, {3, 12}}},
    {.name = "ShiftClickAfterAPlainClickMarksFromThatClick",
     .steps = {{Step::Press, {4, 4}}, {Step::Release}, {Step::ShiftPress, {4, 9}}, {Step::Release}},
     .marked = true,
     .first = {4, 4},
     .last = {4, 9},
     .inside = {{4, 4}, {4, 9}},
     .outside = {{4, 3}, {4, 10}}},
    {.name = "ShiftClickWithNoBlockStartsOne",
     .steps = {{Step::ShiftPress, {4, 4}}, {Step::Release}},
     .marked = false,
     .outside = {{4, 4}}},
    {.name = "MovingWithoutTheButtonDoesNothing",
     .steps = {{Step::Press, {2, 2}}, {Step::Release}, {Step::Drag, {5, 5}}},
     .marked = false,
     .outside = {{2, 2}, {5, 5}}},
};

INSTANTIATE_TEST_SUITE_P(Table, MarkingSteps, testing::ValuesIn(kMarkCases), test::ByName());

// ---- Lines to repaint ------------------------------------------------------------------------

TEST(TerminalMarking, EachStepNamesTheLinesWhoseHighlightChanged) {
    // The steps here build on each other: each expected span depends on the block the previous
    // step left, so they cannot be reordered.
    TerminalMarking marking;
    EXPECT_EQ(marking.press({10, 3}, false), std::nullopt) << "nothing was marked";
    EXPECT_EQ(marking.drag({12, 0}), (Lines{10, 12}));
    EXPECT_EQ(marking.drag({12, 0}), std::nullopt) << "the same cell again";
    EXPECT_EQ(marking.drag({11, 5}), (Lines{10, 12})) << "line 12 is unmarked";
    marking.release();
    EXPECT_EQ(marking.press({20, 0}, true), (Lines{10, 20}));
    marking.release();
    // The span is that of the block being dropped. The new press sets an anchor at (15,1) but
    // marks no cell yet, so it adds nothing to repaint.
    EXPECT_EQ(marking.press({15, 1}, false), (Lines{10, 20})) << "the old block goes";
    EXPECT_FALSE(marking.marked());
}

// ---- The marked text -------------------------------------------------------------------------

void feed(TerminalScreen& screen, const std::string& bytes) {
    // The screen takes unsigned bytes, while the test strings hold plain char. The length is
    // passed along, so a zero byte would not cut the input short.
    screen.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Makes a finished block as a press, one drag and a release would. `to` may lie before `from`,
// which gives a backward block.
TerminalMarking marked(TerminalPlace from, TerminalPlace to) {
    TerminalMarking marking;
    marking.press(from, false);
    marking.drag(to);
    marking.release();
    return marking;
}

TEST(TerminalMarking, TextIsTheShownCharactersWithTrailingBlanksDroppedAndLinesJoined) {
    TerminalScreen screen;
    // "Привет, мир" and "ОК" in code page 1251, a line with inner blanks and trailing ones, and a
    // line of control bytes.
    feed(screen, "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0  \r\n"
                 "a  b    \r\n"
                 "\x01\x07\x1b\x7f\r\n"
                 "\xCE\xCA");
    // Column 79 is the last of a line, so this block takes four whole lines. Trailing blanks go
    // from each line, inner ones stay, and the control bytes come out as the symbols the panel
    // shows for them.
    EXPECT_EQ(marked({0, 0}, {3, 79}).markedText(screen, CodePage::Cp1251),
              "Привет, мир\na  b\n☺•←⌂\nОК");
    EXPECT_EQ(marked({1, 79}, {0, 3}).markedText(screen, CodePage::Cp1251), "вет, мир\na  b")
        << "a backward block, cut inside the first line";
    // Columns 1 and 2 are the two blanks between "a" and "b". They are trailing blanks of the cut
    // piece, even though the line itself goes on.
    EXPECT_EQ(marked({1, 1}, {1, 2}).markedText(screen, CodePage::Cp1251), "") << "blanks only";
    EXPECT_EQ(marked({2, 0}, {4, 10}).markedText(screen, CodePage::Cp1251), "☺•←⌂\nОК\n")
        << "an empty last line still ends the one before";
    EXPECT_EQ(TerminalMarking().markedText(screen, CodePage::Cp1251), "") << "nothing marked";
}

TEST(TerminalMarking, FullWidthLinesKeepTheirLastCharacterInABlockOfSeveral) {
    TerminalScreen screen;
    // Exactly 80 characters, the width of a line, with a capital in the last column so that losing
    // that one character would show.
    const std::string first = std::string(79, 'a') + "A";
    const std::string second = std::string(79, 'b') + "B";
    feed(screen, first + second + "cC"); // each full line wraps onto the next by itself
    EXPECT_EQ(marked({0, 0}, {2, 1}).markedText(screen, CodePage::Cp1251),
              first + "\n" + second + "\ncC");
    EXPECT_EQ(marked({0, 79}, {1, 79}).markedText(screen, CodePage::Cp1251), "A\n" + second);
}

TEST(TerminalMarking, TextFollowsTheCodePageAndShowsStandInsForBytesWithoutACharacter) {
    TerminalScreen screen;
    // The same bytes are decoded three times below: the screen keeps bytes, and the code page is
    // applied when the text is taken.
    feed(screen, "\xAF\xE0\xA8\xA2\xA5\xE2 \x98\xA0\xAD|");
    const TerminalMarking marking = marked({0, 0}, {0, 79});
    // 866: "привет" and three letters; 1251: its own letters, an undefined byte, a no-break
    // space and a soft hyphen as their stand-ins.
    EXPECT_EQ(marking.markedText(screen, CodePage::Cp866), "привет Шан|");
    EXPECT_EQ(marking.markedText(screen, CodePage::Cp1251), "ЇаЁўҐв �⍽�|");
    EXPECT_EQ(marking.markedText(screen, CodePage::Cp437), "»α¿óÑΓ ÿá¡|");
}

TEST(TerminalMarking, TheBlockStaysOnItsTextWhileThePageScrolls) {
    TerminalScreen screen;
    feed(screen, "first\r\nsecond\r\nthird");
    const TerminalMarking marking = marked({1, 0}, {2, 2});
    ASSERT_EQ(marking.markedText(screen, CodePage::Cp1251), "second\nthi");
    feed(screen, std::string(30, '\n')); // the page moves on; the lines stay in the buffer
    ASSERT_GT(screen.scrollCount(), 2u);
    EXPECT_EQ(marking.markedText(screen, CodePage::Cp1251), "second\nthi");
    EXPECT_TRUE(marking.isMarked(1, 0)) << "named by scrolled line, not by page row";
    // Once the buffer has dropped the lines, there is nothing left of them to copy.
    feed(screen, std::string(TerminalScreen::Rows, '\n'));
    EXPECT_EQ(marking.markedText(screen, CodePage::Cp1251), "");
}

TEST(TerminalMarking, TextOfABlockPartlyDroppedFromTheBufferKeepsWhatIsLeft) {
    TerminalScreen screen;
    std::string lines;
    for (int n = 0; n < TerminalScreen::Rows + 5; ++n)
        lines += "line " + std::to_string(n) + "\r\n";
    feed(screen, lines);
    // Lines 0 to 5 have left the buffer (200 held; the cursor's empty line is the last).
    EXPECT_EQ(marked({3, 0}, {7, 79}).markedText(screen, CodePage::Cp1251), "line 6\nline 7");
}

} // namespace
} // namespace vemra
