#include "link/code_page_437.h"
#include "link/terminal_panel_rules.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QRawFont>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

namespace vemra {
namespace {

// ---- Font ------------------------------------------------------------------------------------

TEST(TerminalFont, IsTheNamedFixedFontAtTheSizeNearestTheDesignCell) {
    const TerminalFont chosen = chooseTerminalFont();
    const QFontInfo info(chosen.font);
    RecordProperty("family", info.family().toStdString());
    RecordProperty("cell", std::to_string(chosen.cell.width()) + "x" +
                               std::to_string(chosen.cell.height()));
    EXPECT_EQ(info.family(), QString::fromLatin1(kTerminalFontFamily));
    EXPECT_TRUE(info.fixedPitch());

    const QFontMetricsF metrics(chosen.font);
    EXPECT_EQ(chosen.cell.width(), qRound(metrics.horizontalAdvance(QLatin1Char('0'))));
    EXPECT_EQ(chosen.cell.height(), static_cast<int>(std::ceil(metrics.height())));
    EXPECT_GE(chosen.cell.height(), metrics.ascent() + metrics.descent());

    // No other pixel size of the family comes nearer the design's character height.
    const int miss = std::abs(chosen.cell.height() - kDesignCellHeight);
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
    for (int b = 1; b < 256; ++b) {
        const QChar glyph(codePage437Glyph(static_cast<std::uint8_t>(b)));
        EXPECT_TRUE(metrics.inFont(glyph)) << "byte " << b;
        EXPECT_TRUE(raw.supportsCharacter(glyph)) << "byte " << b;
        EXPECT_EQ(metrics.horizontalAdvance(glyph), chosen.cell.width()) << "byte " << b;
    }
}

// ---- Size ------------------------------------------------------------------------------------

struct SizeCase {
    const char* name;
    QSize given;
    QSize expected;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelSize : public testing::TestWithParam<SizeCase> {};

TEST_P(PanelSize, IsCutToThePageAndTrimmedToWholeCells) {
    const QSize cell(5, 12); // the design's cell
    EXPECT_EQ(integralPanelSize(GetParam().given, cell, 80, 25), GetParam().expected);
}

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

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class TypedByte : public testing::TestWithParam<KeyCase> {};

TEST_P(TypedByte, IsTheKeysCharacterOrNothing) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(typedByte(c.key, c.modifiers, c.text), c.byte);
}

constexpr auto kNone = Qt::NoModifier;
constexpr auto kCtrl = Qt::ControlModifier;
constexpr auto kShift = Qt::ShiftModifier;
constexpr auto kAlt = Qt::AltModifier;
const std::optional<std::uint8_t> kNothing;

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
                    KeyCase{"Latin1Letter", Qt::Key_Eacute, kNone, QString(QChar(0xE9)), 0xE9},
                    KeyCase{"CyrillicLetterIsDropped", 0x414, kNone, QString(QChar(0x434)),
                            kNothing},
                    KeyCase{"ThirdLevelCharacter", Qt::Key_At, kCtrl | kAlt, "@", '@'},
                    KeyCase{"ThirdLevelOutsideOneByte", Qt::Key_E, kCtrl | kAlt,
                            QString(QChar(0x20AC)), kNothing},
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
