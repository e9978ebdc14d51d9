/*
 * Checks the rules of the terminal panel as plain functions, without a widget: the font and cell
 * that are chosen, the size a panel is trimmed to, and the byte a key types. The font tests go
 * from the metrics of the chosen font, through the raw font made from it, to the pixels it leaves
 * in an image, so they depend on the fonts of the machine and need a running QGuiApplication.
 * Sizes and keys are tables whose rows are fed one by one to a parameterised test. No test leaves
 * state for another; each font test chooses its font afresh.
 */
#include "link/code_page_437.h"
#include "link/terminal_panel_rules.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

namespace vemra {
namespace {

// ---- Font ------------------------------------------------------------------------------------

TEST(TerminalFont, IsTheNamedFixedFontAtTheSizeNearestTheDesignCell) {
    const TerminalFont chosen = chooseTerminalFont();
    // QFontInfo describes the font Qt really uses, not the one asked for. If the family were not
    // available, the substitute's name would show here.
    const QFontInfo info(chosen.font);
    // The properties go into the test report, so a failure on another machine can be read together
    // with the font it got.
    RecordProperty("family", info.family().toStdString());
    RecordProperty("cell", std::to_string(chosen.cell.width()) + "x" +
                               std::to_string(chosen.cell.height()));
    EXPECT_EQ(info.family(), QString::fromLatin1(kTerminalFontFamily));
    EXPECT_TRUE(info.fixedPitch());

    const QFontMetricsF metrics(chosen.font);
    // The width is rounded to the nearest pixel but the height is rounded up: an advance of 5.04
    // gives 5, a height of 11.2 gives 12. Rounding the height down would cut off part of the
    // tallest glyphs.
    EXPECT_EQ(chosen.cell.width(), qRound(metrics.horizontalAdvance(QLatin1Char('0'))));
    EXPECT_EQ(chosen.cell.height(), static_cast<int>(std::ceil(metrics.height())));
    EXPECT_GE(chosen.cell.height(), metrics.ascent() + metrics.descent());

    // No other pixel size of the family comes nearer the design's character height.
    const int miss = std::abs(chosen.cell.height() - kDesignCellHeight);
    // `other` is a copy of the chosen font, so it differs from it in pixel size alone. A size that
    // comes equally near passes; only a strictly nearer one fails.
    for (int pixelSize = 6; pixelSize <= 24; ++pixelSize) {
        QFont other = chosen.font;
        other.setPixelSize(pixelSize);
        EXPECT_GE(std::abs(terminalCellOf(other).height() - kDesignCellHeight), miss)
            << "pixel size " << pixelSize;
    }
}

TEST(TerminalFont, HasEveryCodePage437GlyphOneCellWide) {
    const TerminalFont chosen = chooseTerminalFont();
    const QFontMetrics metrics(chosen.font);
    const QRawFont raw = QRawFont::fromFont(chosen.font);
    ASSERT_TRUE(raw.isValid());
    // Byte 0 is left out. The rest, 1 to 255, must each have a glyph.
    for (int b = 1; b < 256; ++b) {
        const QChar glyph(codePage437Glyph(static_cast<std::uint8_t>(b)));
        EXPECT_TRUE(metrics.inFont(glyph)) << "byte " << b;
        // A raw font stands for one physical font and does not borrow glyphs from other families.
        // The glyph must therefore be in this very face, because the panel draws through the raw
        // font.
        EXPECT_TRUE(raw.supportsCharacter(glyph)) << "byte " << b;
        // Checked glyph by glyph: a symbol wider than the digits would push its neighbours off the
        // grid even in a font that reports a fixed pitch.
        EXPECT_EQ(metrics.horizontalAdvance(glyph), chosen.cell.width()) << "byte " << b;
    }
}

TEST(TerminalFont, GivesTheDesignCellAtTheFacesOwnAdvance) {
    const TerminalFont chosen = chooseTerminalFont();
    RecordProperty("stretch", chosen.font.stretch());
    // QSize compares both sides at once; the design cell is 5 pixels wide and 12 high.
    EXPECT_EQ(chosen.cell, QSize(kDesignCellWidth, kDesignCellHeight))
        << "75 x 25 cells: 375 x 300";
    EXPECT_EQ(QFontMetrics(chosen.font).averageCharWidth(), kDesignCellWidth);
    // Drawn at a pitch much below its own advance, a face runs each letter into the next.
    const qreal advance = QFontMetricsF(chosen.font).horizontalAdvance(QLatin1Char('0'));
    // The advance is checked before rounding. A face with an advance of 5.4 would still give a
    // cell 5 pixels wide, but its letters would be squeezed together.
    EXPECT_NEAR(advance, kDesignCellWidth, 0.1);

    // The panel draws with a raw font made from the chosen one: it must keep the narrowing.
    const QRawFont raw = QRawFont::fromFont(chosen.font);
    ASSERT_TRUE(raw.isValid());
    const QChar zero(u'0');
    quint32 index = 0;
    // Goes in as the room in `index` and comes back as the number of glyphs found.
    int count = 1;
    ASSERT_TRUE(raw.glyphIndexesForChars(&zero, 1, &index, &count));
    QPointF rawAdvance;
    ASSERT_TRUE(raw.advancesForGlyphIndexes(&index, &rawAdvance, 1));
    // A raw font that had lost the stretch would report the face's unnarrowed advance here and
    // miss the tolerance.
    EXPECT_NEAR(rawAdvance.x(), advance, 0.01);
}

// The picture of one byte's glyph drawn as the panel draws it (a glyph run of the raw font at
// the cell's origin, white on black) in the middle of three cells.
QImage glyphBetweenNeighbours(const TerminalFont& chosen, const QRawFont& raw, std::uint8_t byte) {
    const QSize cell = chosen.cell;
    // One empty cell on each side catches whatever the glyph paints outside its own cell. With
    // cells 5 pixels wide the image is 15 wide and the glyph's cell is columns 5 to 9.
    QImage image(3 * cell.width(), cell.height(), QImage::Format_RGB32);
    image.fill(Qt::black);
    const QChar glyph(codePage437Glyph(byte));
    quint32 index = 0;
    int count = 1;
    raw.glyphIndexesForChars(&glyph, 1, &index, &count);
    const QPointF origin(0, 0);
    QGlyphRun run;
    run.setRawFont(raw);
    // QGlyphRun keeps pointers to these arrays and does not copy them, so `index` and `origin`
    // must live until the run has been drawn.
    run.setRawData(&index, &origin, 1);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    // The y coordinate is the baseline, not the top of the cell, hence the ascent. The x
    // coordinate skips the left neighbour.
    painter.drawGlyphRun(QPointF(cell.width(), QFontMetrics(chosen.font).ascent()), run);
    return image;
}

TEST(TerminalFont, LettersDigitsAndPunctuationStayInTheirCells) {
    const TerminalFont chosen = chooseTerminalFont();
    const QRawFont raw = QRawFont::fromFont(chosen.font);
    ASSERT_TRUE(raw.isValid());
    const int width = chosen.cell.width();
    // The printable ASCII characters from "!" to "~". Space is left out because it would fail the
    // check that something was drawn.
    for (int b = 0x21; b < 0x7F; ++b) {
        const QImage image = glyphBetweenNeighbours(chosen, raw, static_cast<std::uint8_t>(b));
        int inside = 0;
        int brightestOutside = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int grey = qGray(image.pixel(x, y));
                // The middle cell is half open: `width` belongs to it, 2 * width is already the
                // right neighbour's first column.
                if (x >= width && x < 2 * width)
                    inside += grey > 0;
                else
                    brightestOutside = std::max(brightestOutside, grey);
            }
        EXPECT_GT(inside, 0) << "'" << char(b) << "' drew nothing";
        // Antialiasing may leave a faint fringe, never a stroke in the next cell.
        EXPECT_LE(brightestOutside, 255 / 4) << "'" << char(b) << "' reaches into its neighbour";
    }
}

TEST(TerminalFont, BlockAndLineGlyphsJoinTheirNeighbours) {
    const TerminalFont chosen = chooseTerminalFont();
    const QRawFont raw = QRawFont::fromFont(chosen.font);
    ASSERT_TRUE(raw.isValid());
    const QSize cell = chosen.cell;
    // The full block (0xDB) covers its cell's whole width in full, so a row of them shows no
    // seams (glyphs snapped to whole pixels leave a dimmer column at each cell's edge);
    // the horizontal line (0xC4) reaches both of its cell's edges, so a row of them is one
    // unbroken line.
    const QImage block = glyphBetweenNeighbours(chosen, raw, 0xDB);
    // Sampled along one row at half the cell's height. The threshold of 240 out of 255 leaves a
    // little room for antialiasing, but a dimmer edge column fails.
    for (int x = cell.width(); x < 2 * cell.width(); ++x)
        EXPECT_GE(qGray(block.pixel(x, cell.height() / 2)), 240) << "full block column " << x;
    const QImage line = glyphBetweenNeighbours(chosen, raw, 0xC4);
    // Adds up a column's brightness over the whole cell height, so a line that antialiasing
    // spreads over two pixel rows still counts in full.
    const auto columnInk = [&](int x) {
        int ink = 0;
        for (int y = 0; y < cell.height(); ++y)
            ink += qGray(line.pixel(x, y));
        return ink;
    };
    // 192 is about three quarters of one white pixel. The edge columns of the middle cell are
    // `width` and 2 * width - 1, which is 5 and 9 for the design cell.
    EXPECT_GE(columnInk(cell.width()), 192) << "left edge";
    EXPECT_GE(columnInk(2 * cell.width() - 1), 192) << "right edge";
}

// ---- Size ------------------------------------------------------------------------------------

struct SizeCase {
    const char* name;
    QSize given;
    QSize expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SizeCase. Without it a failure would print the row as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelSize : public testing::TestWithParam<SizeCase> {};

TEST_P(PanelSize, IsCutToThePageAndTrimmedToWholeCells) {
    const QSize cell(5, 12); // the design's cell
    // The page limits of 80 columns and 25 rows are arguments, as is the cell, so this test needs
    // no font.
    EXPECT_EQ(integralPanelSize(GetParam().given, cell, 80, 25), GetParam().expected);
}

// Each side is cut to the page and then trimmed down to whole cells: 376 / 5 is 75 cells, which
// gives 375, and 1000 / 5 is 200, cut to 80 and so 400. A height of 131 holds 10 rows of 12, which
// gives 120. The two sides differ at the bottom end: a height below one row is raised to one row,
// 12, while a width below one cell becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PanelSize,
    testing::Values(SizeCase{"DesignClientWidthLosesItsRemainder", {376, 300}, {375, 300}},
                    SizeCase{"WideWindowStopsAtEightyCells", {1000, 300}, {400, 300}},
                    SizeCase{"ExactlyEightyCells", {400, 300}, {400, 300}},
                    SizeCase{"NarrowWindowKeepsTheWholeCellsThatFit", {104, 300}, {100, 300}},
                    SizeCase{"NarrowerThanOneCell", {4, 300}, {0, 300}},
                    SizeCase{"TallerThanThePage", {375, 480}, {375, 300}},
                    SizeCase{"HeightTrimmedToWholeRows", {375, 131}, {375, 120}},
                    SizeCase{"NotEvenOneRowGivesOneRow", {375, 7}, {375, 12}},
                    SizeCase{"NoHeightGivesOneRow", {375, 0}, {375, 12}}));

// ---- Keys ------------------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    std::optional<std::uint8_t> byte;
};

// Puts the row's name into failure messages. The tests themselves are numbered, because no name
// generator is passed to the instantiation.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class TypedByte : public testing::TestWithParam<KeyCase> {};

TEST_P(TypedByte, IsTheKeysCharacterOrNothing) {
    const KeyCase& c = GetParam();
    // Compares optionals: a byte where none is expected fails, and so does no byte where one is
    // expected.
    EXPECT_EQ(typedByte(c.key, c.modifiers, c.text), c.byte);
}

constexpr auto kNone = Qt::NoModifier;
constexpr auto kCtrl = Qt::ControlModifier;
constexpr auto kShift = Qt::ShiftModifier;
constexpr auto kAlt = Qt::AltModifier;
const std::optional<std::uint8_t> kNothing;

// The named control keys give fixed bytes: both Enter keys 13, and Shift+Tab 9, the same as Tab,
// although its text is empty. For a character without Ctrl or Alt the text decides, not the key:
// the numero sign comes from the key 3 and must give 0xB9, not '3'. Arrows, function keys and a
// lone Shift have no text and type nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, TypedByte,
    testing::Values(KeyCase{"Enter", Qt::Key_Return, kNone, "\r", 13},
                    KeyCase{"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier, "\r", 13},
                    KeyCase{"Backspace", Qt::Key_Backspace, kNone, "\b", 8},
                    KeyCase{"Tab", Qt::Key_Tab, kNone, "\t", 9},
                    KeyCase{"ShiftTab", Qt::Key_Backtab, kShift, "", 9},
                    KeyCase{"Escape", Qt::Key_Escape, kNone, "\x1b", 27},
                    KeyCase{"CtrlAFromASyntheticEvent", Qt::Key_A, kCtrl, "a", 1},
                    KeyCase{"CtrlCFromARealKeyboard", Qt::Key_C, kCtrl, "\x03", 3},
                    KeyCase{"CtrlCFromASyntheticEvent", Qt::Key_C, kCtrl, "c", 3},
                    KeyCase{"CtrlZ", Qt::Key_Z, kCtrl, "", 26},
                    KeyCase{"CtrlShiftA", Qt::Key_A, kCtrl | kShift, "A", 1},
                    KeyCase{"CtrlDigitTypesNothing", Qt::Key_1, kCtrl, "1", kNothing},
                    KeyCase{"Letter", Qt::Key_A, kNone, "a", 'a'},
                    KeyCase{"ShiftedLetter", Qt::Key_A, kShift, "A", 'A'},
                    KeyCase{"Digit", Qt::Key_7, kNone, "7", '7'},
                    KeyCase{"Space", Qt::Key_Space, kNone, " ", ' '},
                    KeyCase{"Punctuation", Qt::Key_AsciiTilde, kShift, "~", '~'},
                    // A Russian layout: the letters go out in code page 1251.
                    KeyCase{"CyrillicCapitalA", 0x410, kShift, QString(QChar(0x410)), 0xC0},
                    KeyCase{"CyrillicSmallDe", 0x414, kNone, QString(QChar(0x434)), 0xE4},
                    KeyCase{"CyrillicCapitalZhe", 0x416, kShift, QString(QChar(0x416)), 0xC6},
                    KeyCase{"CyrillicSmallYa", 0x42F, kNone, QString(QChar(0x44F)), 0xFF},
                    KeyCase{"CyrillicCapitalIo", 0x401, kShift, QString(QChar(0x401)), 0xA8},
                    KeyCase{"CyrillicSmallIo", 0x401, kNone, QString(QChar(0x451)), 0xB8},
                    KeyCase{"NumeroSign", Qt::Key_3, kShift, QString(QChar(0x2116)), 0xB9},
                    KeyCase{"UkrainianSmallYi", 0x407, kNone, QString(QChar(0x457)), 0xBF},
                    // Characters the code page lacks go nowhere.
                    KeyCase{"LatinAccentedLetterIsDropped", Qt::Key_Eacute, kNone,
                            QString(QChar(0xE9)), kNothing},
                    KeyCase{"HanCharacterIsDropped", 0, kNone, QString(QChar(0x6F22)), kNothing},
                    KeyCase{"ThirdLevelCharacter", Qt::Key_At, kCtrl | kAlt, "@", '@'},
                    KeyCase{"ThirdLevelEuroSign", Qt::Key_E, kCtrl | kAlt, QString(QChar(0x20AC)),
                            0x88},
                    KeyCase{"ThirdLevelOutsideTheCodePage", Qt::Key_S, kCtrl | kAlt,
                            QString(QChar(0xDF)), kNothing},
                    KeyCase{"AltLetter", Qt::Key_A, kAlt, "a", kNothing},
                    KeyCase{"Delete", Qt::Key_Delete, kNone, "\x7f", kNothing},
                    KeyCase{"Left", Qt::Key_Left, kNone, "", kNothing},
                    KeyCase{"PageUp", Qt::Key_PageUp, kNone, "", kNothing},
                    KeyCase{"Home", Qt::Key_Home, kNone, "", kNothing},
                    KeyCase{"End", Qt::Key_End, kNone, "", kNothing},
                    KeyCase{"F1", Qt::Key_F1, kNone, "", kNothing},
                    KeyCase{"ShiftAlone", Qt::Key_Shift, kShift, "", kNothing}));

} // namespace
} // namespace vemra
