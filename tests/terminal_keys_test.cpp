// Which byte a key press in the terminal panel types.

#include "table_names.h"
#include "terminal/terminal_keys.h"

#include <gtest/gtest.h>
#include <optional>

namespace vemra {
namespace {

// One row of the table: the parts of a key event, the code page in force and the byte expected.
// `page` stands last and has a default, so rows that leave it out are checked in kDefaultCodePage.
// Their expected bytes, such as 0xC0 for U+0410, are those of code page 1251, so changing that
// default would break the Cyrillic rows.
struct KeyCase {
    const char* name;
    // For a Cyrillic letter this is the capital's Unicode value whichever case is typed: the small
    // de row has key 0x414 but text U+0434. The text is what tells the small letter from the
    // capital.
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    // An empty value means the key types nothing, which is a different result from typing a byte
    // of zero.
    std::optional<std::uint8_t> byte;
    CodePage page = kDefaultCodePage;
};

class TypedByte : public testing::TestWithParam<KeyCase> {};

TEST_P(TypedByte, IsTheKeysCharacterOrNothing) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(typedByte(c.key, c.modifiers, c.text, c.page), c.byte);
}

constexpr auto kNone = Qt::NoModifier;
constexpr auto kCtrl = Qt::ControlModifier;
constexpr auto kShift = Qt::ShiftModifier;
constexpr auto kAlt = Qt::AltModifier;
const std::optional<std::uint8_t> kNothing;

// With Ctrl alone the key decides and the text does not matter: Ctrl+C gives 3 whether the text is
// "c" or "\x03", and Ctrl+Z gives 26 with no text at all. With Ctrl and Alt together the text
// decides, which is how a third-level character such as "@" or the euro sign (0x88 in 1251) gets
// through, while Alt alone types nothing. Delete carries the text "\x7f" and still types nothing,
// so a non-empty text is not enough by itself.
INSTANTIATE_TEST_SUITE_P(
    Table, TypedByte,
    testing::Values(
        KeyCase{"Enter", Qt::Key_Return, kNone, "\r", 13},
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
        KeyCase{"LatinAccentedLetterIsDropped", Qt::Key_Eacute, kNone, QString(QChar(0xE9)),
                kNothing},
        KeyCase{"HanCharacterIsDropped", 0, kNone, QString(QChar(0x6F22)), kNothing},
        KeyCase{"ThirdLevelCharacter", Qt::Key_At, kCtrl | kAlt, "@", '@'},
        KeyCase{"ThirdLevelEuroSign", Qt::Key_E, kCtrl | kAlt, QString(QChar(0x20AC)), 0x88},
        KeyCase{"ThirdLevelOutsideTheCodePage", Qt::Key_S, kCtrl | kAlt, QString(QChar(0xDF)),
                kNothing},
        KeyCase{"AltLetter", Qt::Key_A, kAlt, "a", kNothing},
        KeyCase{"Delete", Qt::Key_Delete, kNone, "\x7f", kNothing},
        KeyCase{"Left", Qt::Key_Left, kNone, "", kNothing},
        KeyCase{"PageUp", Qt::Key_PageUp, kNone, "", kNothing},
        KeyCase{"Home", Qt::Key_Home, kNone, "", kNothing},
        KeyCase{"End", Qt::Key_End, kNone, "", kNothing},
        KeyCase{"F1", Qt::Key_F1, kNone, "", kNothing},
        KeyCase{"ShiftAlone", Qt::Key_Shift, kShift, "", kNothing},
        // Other code pages: the same key, that set's byte.
        KeyCase{"ZheIn866", 0x416, kShift, QString(QChar(0x416)), 0x86, CodePage::Cp866},
        KeyCase{"SmallYaIn866", 0x42F, kNone, QString(QChar(0x44F)), 0xEF, CodePage::Cp866},
        KeyCase{"AccentedLetterIn437", Qt::Key_Eacute, kNone, QString(QChar(0xE9)), 0x82,
                CodePage::Cp437},
        KeyCase{"CyrillicIsNotIn437", 0x416, kShift, QString(QChar(0x416)), kNothing,
                CodePage::Cp437},
        KeyCase{"AsciiIsTheSameIn437", Qt::Key_A, kNone, "a", 'a', CodePage::Cp437}),
    test::ByName());

} // namespace
} // namespace vemra
