// The terminal panel as a real widget on a real port: a pty linked as COM1 in a temporary
// directory plays the repeater, and the test reads what the panel sends off the pty's master
// side and looks at what it paints.

#include "base/errors.h"
#include "port_rig.h"
#include "pty_pair.h"
#include "serial/comm_port.h"
#include "table_names.h"
#include "terminal/terminal_panel.h"
#include "wait.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// Returns the bytes of a page row as stored, not decoded by the code page, so Russian text has to
// be compared with its code page bytes.
std::string rowText(const TApdTerminal& panel, int row) {
    const auto& line = panel.screen().pageLine(row);
    std::string s(line.begin(), line.end());
    // For a row of blanks find_last_not_of() returns npos. Adding 1 wraps to 0, so the whole
    // string is erased and the result is empty.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

QRect cellRect(const TApdTerminal& panel, int row, int column) {
    const QSize cell = panel.cellSize();
    // In the panel's own pixels: with cells of 5 x 12, row 1 and column 2 give the rectangle at
    // (10, 12). It is not limited to the visible part, so callers must keep to cells that lie
    // inside their picture.
    return {column * cell.width(), row * cell.height(), cell.width(), cell.height()};
}

// Pixels in `rect` that are not the background.
int inkIn(const QImage& image, const QRect& rect) {
    // The comparison includes the alpha byte, so the image has to be in Format_RGB32, whose pixels
    // read as opaque; picture() and onScreen() convert to it. QRect's right() and bottom() are the
    // last pixels inside, hence the <=.
    int ink = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixel(x, y) != TApdTerminal::Color)
                ++ink;
    return ink;
}

// The share of `rect` painted exactly in `color`.
double shareOf(const QImage& image, const QRect& rect, QRgb color) {
    int hits = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF))
                ++hits;
    // The rectangle must not be empty, as its area is the divisor. When all pixels match the
    // result is exactly 1.0, which is why callers may test it with ==.
    return double(hits) / (rect.width() * rect.height());
}

QImage picture(QWidget& widget) {
    // grab() makes the widget paint itself anew, so this shows the current state even if a repaint
    // is still pending or was wrongly left out. It also works on a widget that was never shown.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// What is on the window system's copy of a top-level widget: the result of the panel's own
// repaints, not a fresh rendering.
QImage onScreen(QWidget& window) {
    // The window must be shown and exposed first, otherwise there is nothing of it to grab.
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A cell as it should look: the panel font's glyph for `c`, silver on black.
QImage expectedCell(const TApdTerminal& panel, char16_t c) {
    QImage cell(panel.cellSize(), QImage::Format_RGB32);
    cell.fill(TApdTerminal::Color);
    QPainter painter(&cell);
    painter.setFont(panel.font());
    painter.setPen(QColor(TApdTerminal::FontColor));
    // The baseline is the ascent below the top of the cell. The panel's pixels are compared
    // exactly with these, so font, position and colours must match to the pixel.
    painter.drawText(QPointF(0, QFontMetrics(panel.font()).ascent()), QString(QChar(c)));
    return cell;
}

// The first cells of a row against the glyphs of `characters`; empty when they all match, else
// where they differ.
std::string rowMismatch(const TApdTerminal& panel, const QImage& image, int row,
                        const std::u16string& characters) {
    // Compares as many cells as there are characters and no further. Text written up to the cursor
    // can therefore be checked while the caret stands in the next cell.
    std::string mismatch;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const int column = static_cast<int>(i);
        if (image.copy(cellRect(panel, row, column)) != expectedCell(panel, characters[i]))
            mismatch += "column " + std::to_string(column) + " ";
    }
    return mismatch;
}

// The panel on a port open on COM1, a pty: the panel is the port's reader.
class LinkedPanel : public testing::Test, protected test::PortRig {
protected:
    LinkedPanel()
        : PortRig(Reader::ItsOwn) {
        // Runs after all members are built: COM1 is plugged in and the panel is attached to the
        // port before the port opens. Loading first would open a port with no device and no
        // reader.
        port.Loaded();
    }

    void typeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&panel, key, modifiers);
    }
    // As a Russian layout types a letter: the key is the capital's code, the text the character.
    void typeCharacter(char16_t c) {
        // QTest's keyClick() derives the text from a Latin key and cannot produce a Russian
        // letter, so the event is put together by hand. For a small a, U+0430, the key is 0x410.
        QTest::sendKeyEvent(QTest::Click, &panel, Qt::Key(QChar(c).toUpper().unicode()),
                            QString(QChar(c)), Qt::NoModifier);
    }

    // The order of these members matters: the pty must be in place before the panel and the port's
    // loading. The panel is destroyed first, while the port in the base class is still there for
    // it to withdraw from.
    test::PtyPair& pty = plug(1);
    TApdTerminal panel{port};
};

// ---- Link ------------------------------------------------------------------------------------

TEST_F(LinkedPanel, IsLinkedWhileThePortIsOpenAndKeepsItsContentAcrossAReopening) {
    ASSERT_TRUE(port.Open());
    EXPECT_TRUE(panel.linked());
    EXPECT_EQ(port.Reader(), &panel);

    pty.write("first port\r\n");
    // Bytes take a while to travel from the pty to the panel, so tests wait for the text and do
    // not look at once.
    ASSERT_TRUE(test::waitFor([&] { return rowText(panel, 0) == "first port"; }));

    test::PtyPair& second = plug(2);
    port.SetComNumber(2); // closes COM1, opens COM2
    EXPECT_TRUE(port.Open());
    EXPECT_TRUE(panel.linked());
    EXPECT_EQ(rowText(panel, 0), "first port") << "the panel is never cleared";
    // The line end of the first port's text left the cursor on row 1, and the second port's text
    // has to go on from there.
    EXPECT_EQ(panel.screen().cursorRow(), 1);

    second.write("second port");
    // Proves that the panel reads from the new port, not merely that it says it is linked.
    ASSERT_TRUE(test::waitFor([&] { return rowText(panel, 1) == "second port"; }));
}

TEST_F(LinkedPanel, UnlinksWhenThePortClosesAndThenTypingOnlyShows) {
    ASSERT_TRUE(panel.linked());
    // The failed change has a lasting effect: the old port has been closed and is not opened
    // again.
    EXPECT_THROW(port.SetComNumber(7), EBadId); // no COM7: the port stays closed
    ASSERT_FALSE(port.Open());
    EXPECT_FALSE(panel.linked());

    QTest::keyClicks(&panel, "ab");
    typeKey(Qt::Key_Return);
    QTest::keyClicks(&panel, "X");
    // Enter alone returns to column one and stays on the row, so the X replaces the a of "ab".
    EXPECT_EQ(rowText(panel, 0), "Xb");
    // Silence can be shown only by listening for a while: the wait is the time a stray byte is
    // given to turn up.
    EXPECT_EQ(pty.readFor(300ms), "") << "nothing reaches the old port";
    EXPECT_EQ(panel.screen().cursorColumn(), 1);
}

TEST(UnlinkedPanel, TypingShowsTheCharactersAndSendsNothing) {
    // The rig is declared before the panel, so the panel goes first at the end of the test and the
    // port outlives it.
    test::PortRig rig(test::PortRig::Reader::ItsOwn); // never loaded, so never opened
    const test::PtyPair& pty = rig.plug(1);
    TApdTerminal panel(rig.port);
    EXPECT_FALSE(panel.linked());

    QTest::keyClicks(&panel, "hello");
    EXPECT_EQ(rowText(panel, 0), "hello");
    EXPECT_EQ(pty.readFor(300ms), "");
}

TEST(UnlinkedPanel, WithdrawsFromThePortWhenDestroyed) {
    test::PortRig rig(test::PortRig::Reader::ItsOwn);
    {
        TApdTerminal panel(rig.port);
        EXPECT_EQ(rig.port.Reader(), &panel);
    }
    // The inner block destroys the panel while the port lives on. A pointer left in the port would
    // be used again with the next byte received.
    EXPECT_EQ(rig.port.Reader(), nullptr);
}

// ---- Typing ----------------------------------------------------------------------------------

TEST_F(LinkedPanel, EnterSendsOneCarriageReturnAndTheEchoReturnsToColumnOne) {
    QTest::keyClicks(&panel, "AB");
    typeKey(Qt::Key_Return);
    // Waits up to five seconds for three bytes. The short listen that follows catches anything
    // sent beyond them.
    EXPECT_EQ(pty.read(3, 5s), "AB\r");
    EXPECT_EQ(pty.readFor(200ms), "") << "Enter sends no line feed";
    EXPECT_EQ(rowText(panel, 0), "AB");
    // Still row 0, because a carriage return does not move down. The row changes on a line feed,
    // which Enter does not send.
    EXPECT_EQ(panel.screen().cursorRow(), 0);
    EXPECT_EQ(panel.screen().cursorColumn(), 0);
}

TEST_F(LinkedPanel, ControlKeysSendTheirBytesAndShowAsReceivedBytes) {
    typeKey(Qt::Key_C, Qt::ControlModifier); // 3
    typeKey(Qt::Key_Tab);                    // 9
    typeKey(Qt::Key_Escape);                 // 27
    QTest::keyClicks(&panel, "z");
    typeKey(Qt::Key_Backspace); // 8: erases the z
    typeKey(Qt::Key_Left);      // nothing
    typeKey(Qt::Key_Home);      // nothing
    typeKey(Qt::Key_PageUp);    // nothing
    typeKey(Qt::Key_F5);        // nothing
    // Nine keys are pressed and five bytes arrive, in the order typed; the last four keys add
    // nothing.
    EXPECT_EQ(pty.read(5, 5s), "\x03\t\x1bz\b");
    EXPECT_EQ(pty.readFor(200ms), "");
    // Tab and Escape are stored as characters in cells of their own and are not acted on. The z is
    // erased to a blank, which rowText() trims.
    EXPECT_EQ(rowText(panel, 0), "\x03\t\x1b");
    EXPECT_EQ(panel.screen().cursorColumn(), 3);
}

TEST_F(LinkedPanel, RussianLettersGoOutInCodePage1251AndShowTheirBytes) {
    for (const char16_t c : {u'\u041F', u'\u0440', u'\u0438', u'\u0432', u'\u0435', u'\u0442'})
        typeCharacter(c);     // "Привет"
    // Stands in the middle of the typing, so that a byte or a cell wrongly given to it would shift
    // everything after it.
    typeCharacter(u'\u00E9'); // é: not in the code page, dropped
    typeCharacter(u'\u0401'); // Ё
    typeCharacter(u'\u0416'); // Ж
    QTest::keyClicks(&panel, "1");
    // The 1 is added as a separate character: written straight after \xC6 it would be read as
    // another digit of that hexadecimal escape.
    const std::string bytes = std::string("\xCF\xF0\xE8\xE2\xE5\xF2\xA8\xC6") + '1';
    EXPECT_EQ(pty.read(9, 5s), bytes);
    EXPECT_EQ(pty.readFor(200ms), "") << "the e with acute sends nothing";
    // The echo holds the same bytes, shown by the received bytes' rules.
    EXPECT_EQ(rowText(panel, 0), bytes);
    // Six letters of the word, two capitals and the digit make nine; the dropped letter takes no
    // cell.
    EXPECT_EQ(panel.screen().cursorColumn(), 9);
}

TEST_F(LinkedPanel, ViewKeysMoveNothing) {
    pty.write(std::string(40, '\n') + "bottom");
    ASSERT_TRUE(test::waitFor([&] { return rowText(panel, 24) == "bottom"; }));
    const std::uint64_t scrolled = panel.screen().scrollCount();
    for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_PageUp,
                              Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End})
        typeKey(key);
    EXPECT_EQ(panel.screen().scrollCount(), scrolled);
    EXPECT_EQ(rowText(panel, 24), "bottom");
    // The keys must not move the cursor either: it stays behind the six letters of "bottom".
    EXPECT_EQ(panel.screen().cursorColumn(), 6);
    EXPECT_EQ(pty.readFor(200ms), "");
}

// ---- Received bytes on the screen ------------------------------------------------------------

TEST_F(LinkedPanel, BytesFromThePtyArePaintedInTheirCells) {
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Nothing shows but, when the panel has the focus, the caret in the top left cell.
    const QImage before = onScreen(panel);
    // Equal counts mean that all the ink in the panel lies in the top left cell. This keeps a
    // picture with leftovers from passing as received text later.
    ASSERT_EQ(inkIn(before, panel.rect()), inkIn(before, cellRect(panel, 0, 0)));

    pty.write("Hi\r\n\x01");
    const int wholeCell = panel.cellSize().width() * panel.cellSize().height();
    // A glyph paints part of its cell. A cell that is inked completely is the caret, which must
    // not be taken for a character.
    const auto glyphIn = [&](const QImage& image, int row, int column) {
        const int ink = inkIn(image, cellRect(panel, row, column));
        return ink > 0 && ink < wholeCell;
    };
    // Looks for H, i and the symbol of byte 1 on the next row. It reads the window system's copy,
    // so it passes only once the panel has repainted itself.
    const auto painted = [&] {
        const QImage now = onScreen(panel);
        return glyphIn(now, 0, 0) && glyphIn(now, 0, 1) && glyphIn(now, 1, 0);
    };
    ASSERT_TRUE(test::waitFor(painted)) << "the received bytes never showed";
    const QImage after = onScreen(panel);
    EXPECT_EQ(inkIn(after, cellRect(panel, 0, 2)), 0);
    // From the third row down to the bottom edge the panel must have stayed empty.
    EXPECT_EQ(inkIn(after, QRect(0, 2 * panel.cellSize().height(), panel.width(),
                                 panel.height() - 2 * panel.cellSize().height())),
              0);
}

TEST_F(LinkedPanel, ScrolledOutputIsRepaintedWhereItNowStands) {
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    std::string lines;
    for (int n = 0; n < 30; ++n)
        lines += n % 2 ? "#\r\n" : "\r\n"; // odd lines hold a mark in column 1
    pty.write(lines);
    ASSERT_TRUE(test::waitFor([&] { return panel.screen().scrollCount() == 6; }));
    // Page row r now holds line r + 6: marked exactly when r is odd.
    const auto matches = [&] {
        const QImage now = onScreen(panel);
        for (int row = 0; row < 24; ++row)
            if ((inkIn(now, cellRect(panel, row, 0)) > 0) != (row % 2 == 1))
                return false;
        return true;
    };
    EXPECT_TRUE(test::waitFor(matches));
}

TEST_F(LinkedPanel, ControlAndHighBytesAreDrawnAsDistinctGlyphs) {
    panel.setCodePage(CodePage::Cp437); // no two of its characters look alike (1251's А and A do)
    std::string bytes;
    for (int b = 1; b < 256; ++b)
        if (b != 8 && b != 10 && b != 13 && b != 32 && b != 255) // rules of their own; blanks
            bytes += char(b);
    // 250 bytes: the values 1 to 255 without the five excluded ones.
    pty.write(bytes);
    const auto count = static_cast<int>(bytes.size());
    ASSERT_TRUE(test::waitFor([&] {
        const auto& s = panel.screen();
        // The bytes wrap at 80 columns, so the cursor ends on row 3, column 10: 3 * 80 + 10 = 250.
        return s.cursorRow() * 80 + s.cursorColumn() == count;
    }));
    // The panel starts with 75 columns in view. All 80 must show, or the last five cells of each
    // full row would lie outside the picture.
    panel.resize(80 * panel.cellSize().width(), panel.height());
    const QImage image = picture(panel);
    std::set<QByteArray> glyphs;
    for (int i = 0; i < count; ++i) {
        const QRect cell = cellRect(panel, i / 80, i % 80);
        // Goes through unsigned char, since a plain char may be signed and would print the high
        // bytes as negative numbers.
        const int b = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        EXPECT_GT(inkIn(image, cell), 0) << "byte " << b << " drew nothing";
        const QImage copy = image.copy(cell);
        // The QByteArray takes a copy of the pixels, which is needed because `copy` ends with each
        // pass of the loop.
        glyphs.insert(QByteArray(reinterpret_cast<const char*>(copy.constBits()),
                                 static_cast<qsizetype>(copy.sizeInBytes())));
    }
    // A font without the glyphs would draw one and the same box for all of them.
    EXPECT_GT(glyphs.size(), bytes.size() * 9 / 10);
}

// ---- Size ------------------------------------------------------------------------------------

TEST_F(LinkedPanel, StartsAtSeventyFiveByTwentyFiveCells) {
    const QSize cell = panel.cellSize();
    // Guards the comparisons below: with an empty cell the sizes would match as 0 x 0.
    ASSERT_GT(cell.width(), 0);
    ASSERT_GT(cell.height(), 0);
    EXPECT_EQ(panel.size(), QSize(75 * cell.width(), 25 * cell.height()));
    EXPECT_EQ(panel.columnsInView(), 75);
    EXPECT_EQ(panel.rowsInView(), 25);
}

TEST_F(LinkedPanel, BottomPlacementFollowsTheClientWidthUpToEightyCells) {
    const QSize cell = panel.cellSize();
    const int height = 25 * cell.height();
    struct Case {
        QSize client;
        int columns;
    };
    for (const Case& c :
         {Case{{200 * cell.width(), 700}, 80},
          Case{{80 * cell.width() + cell.width() - 1, 500}, 80},
          Case{{75 * cell.width() + 1, 494}, 75}, Case{{10 * cell.width() + 1, 400}, 10},
          Case{{40 * cell.width(), 100}, 40}}) {
        panel.placeAtBottom(c.client);
        EXPECT_EQ(panel.geometry(),
                  QRect(0, c.client.height() - height, c.columns * cell.width(), height))
            << "client " << c.client.width() << "x" << c.client.height();
        EXPECT_EQ(panel.columnsInView(), c.columns);
        EXPECT_EQ(panel.rowsInView(), 25);
    }
}

TEST_F(LinkedPanel, InTheDesignedClientAreaShowsSeventyFiveColumnsOnThreeHundredAndSeventyFive) {
    // 376 / 5 leaves 75 whole cells, 375 pixels. The top is 494 - 300 = 194.
    panel.placeAtBottom(QSize(376, 494)); // the main window's client area as designed
    EXPECT_EQ(panel.cellSize(), QSize(5, 12));
    EXPECT_EQ(panel.geometry(), QRect(0, 194, 375, 300));
    EXPECT_EQ(panel.columnsInView(), 75);
    EXPECT_EQ(panel.rowsInView(), 25);

    // The 75th column shows, the 76th is cut off.
    pty.write(std::string(74, ' ') + "XY");
    ASSERT_TRUE(test::waitFor([&] { return panel.screen().cursorColumn() == 76; }));
    const QImage image = picture(panel);
    EXPECT_EQ(image.size(), QSize(375, 300));
    EXPECT_GT(inkIn(image, cellRect(panel, 0, 74)), 0);
    // No ink in the first 74 columns: the view starts at column 0 and was not shifted to follow
    // the text.
    EXPECT_EQ(inkIn(image, QRect(0, 0, 74 * 5, 300)), 0);
}

TEST_F(LinkedPanel, AWideWindowShowsItsOwnColourBesideThePanel) {
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0, 200, 0));
    window.setPalette(palette);
    window.resize(100 * panel.cellSize().width(), 400);
    panel.setParent(&window);
    panel.placeAtBottom(window.size());
    panel.show();
    const QImage image = picture(window);
    // QRect's right() is the panel's last pixel column, so the strip begins one further on. With
    // cells of 5 pixels the panel covers 0 to 399 and the strip 400 to 499.
    const QRect beside(panel.geometry().right() + 1, panel.geometry().top(),
                       window.width() - panel.geometry().right() - 1, panel.height());
    // An exact 1.0: not one pixel beside the panel may be in the panel's black.
    EXPECT_EQ(shareOf(image, beside, qRgb(0, 200, 0)), 1.0);
    EXPECT_EQ(shareOf(image, panel.geometry(), TApdTerminal::Color), 1.0);
    // A QWidget deletes its children when it is destroyed. The panel is a member of the fixture,
    // not on the heap, so it has to leave the local window before that window ends.
    panel.setParent(nullptr);
}

TEST_F(LinkedPanel, AnySizeGivenIsTrimmedToWholeCells) {
    QWidget window; // a shown parent, so that resizing is at once
    window.resize(1000, 700);
    panel.setParent(&window);
    window.show();
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QSize cell = panel.cellSize();
    // With cells of 5 x 12 this asks for 167 x 87 and gets 165 x 84.
    panel.resize(33 * cell.width() + cell.width() / 2, 7 * cell.height() + 3);
    EXPECT_EQ(panel.size(), QSize(33 * cell.width(), 7 * cell.height()));
    // Both limits in one call: 500 columns are cut to 80, and a height of 2 is raised to one row.
    panel.resize(500 * cell.width(), 2);
    EXPECT_EQ(panel.size(), QSize(80 * cell.width(), cell.height()));
    EXPECT_EQ(panel.rowsInView(), 1);
    // The panel must be out of the window before the window is destroyed, as the window would
    // delete it.
    panel.setParent(nullptr);
}

// ---- Focus -----------------------------------------------------------------------------------

class PanelInAWindow : public testing::Test, protected test::PortRig {
protected:
    PanelInAWindow()
        : PortRig(Reader::ItsOwn) {
        auto* layout = new QVBoxLayout(&window);
        button = new QPushButton("Start", &window);
        edit = new QLineEdit(&window);
        // Owned by the window through its parent. Tab order follows the order of creation, so the
        // panel has to be made after the line edit for Tab to lead from there to it.
        panel = new TApdTerminal(port, &window); // last in the tab order
        layout->addWidget(button);
        layout->addWidget(edit);
        layout->addWidget(panel);
        // Comes after the panel is made, so the port has its reader when it opens.
        port.Loaded();
        window.show();
        window.activateWindow();
    }

    test::PtyPair& pty = plug(1);
    // As a member of this class the window is destroyed before the port in the base class, and
    // takes the panel with it while the port still exists.
    QWidget window;
    QPushButton* button = nullptr;
    QLineEdit* edit = nullptr;
    TApdTerminal* panel = nullptr;
};

TEST_F(PanelInAWindow, TabEntersThePanelStaysThereAndAClickElsewhereTakesItOut) {
    // Focus tests need the active window: in an inactive one hasFocus() stays false.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    ASSERT_TRUE(test::waitFor([&] { return edit->hasFocus(); }));

    // Sent to the line edit, which lets Qt use it to move the focus. The same key sent to the
    // panel further down is typed instead.
    QTest::keyClick(edit, Qt::Key_Tab);
    ASSERT_TRUE(panel->hasFocus());
    EXPECT_EQ(pty.readFor(100ms), "") << "the Tab that moved in is not typed";

    QTest::keyClick(panel, Qt::Key_Tab);
    QTest::keyClick(panel, Qt::Key_Tab);
    QTest::keyClick(panel, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(panel->hasFocus());
    // Three keys, three bytes of 9: Shift+Tab is typed as a Tab and does not move the focus back.
    EXPECT_EQ(pty.read(3, 5s), "\t\t\t");
    QTest::keyClick(panel, Qt::Key_Return);
    QTest::keyClick(panel, Qt::Key_Escape);
    QTest::keyClick(panel, Qt::Key_Down);
    EXPECT_TRUE(panel->hasFocus());

    // As the panel keeps Tab for itself, the mouse is the way out that is tested here.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(panel->hasFocus());
    EXPECT_TRUE(button->hasFocus());

    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(panel->hasFocus()) << "a click gives the panel the focus";
}

TEST_F(PanelInAWindow, ShowsABlockCaretAtTheCursorOnlyWhileFocused) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    pty.write("abc");
    ASSERT_TRUE(test::waitFor([&] { return panel->screen().cursorColumn() == 3; }));
    button->setFocus();
    ASSERT_TRUE(test::waitFor([&] { return button->hasFocus(); }));
    const QRect caretCell = cellRect(*panel, 0, 3);
    // Without the focus the cursor's cell is plain background. The cursor itself is still at
    // column 3.
    EXPECT_TRUE(test::waitFor([&] { return inkIn(picture(*panel), caretCell) == 0; }));

    panel->setFocus();
    ASSERT_TRUE(test::waitFor([&] { return panel->hasFocus(); }));
    // The caret fills the whole cell; 1.0 is possible because the cell under it is blank.
    EXPECT_TRUE(test::waitFor(
        [&] { return shareOf(picture(*panel), caretCell, TApdTerminal::CaretColor) == 1.0; }));
    EXPECT_EQ(inkIn(picture(*panel), cellRect(*panel, 0, 4)), 0);

    pty.write("\r\n");
    // Both conditions are read from the same picture: the new cell has the caret and the old one
    // is clean. A caret left behind would fail the second.
    EXPECT_TRUE(test::waitFor([&] {
        const QImage image = picture(*panel);
        return shareOf(image, cellRect(*panel, 1, 0), TApdTerminal::CaretColor) == 1.0 &&
               inkIn(image, caretCell) == 0;
    })) << "the caret follows the cursor";
}

// ---- Marking ---------------------------------------------------------------------------------

class Marking : public LinkedPanel {
protected:
    // The middle of the cell, so that rounding at a cell's edge cannot turn a click into one on
    // its neighbour.
    QPoint centre(int row, int column) const { return cellRect(panel, row, column).center(); }

    void press(int row, int column, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mousePress(&panel, Qt::LeftButton, modifiers, centre(row, column));
    }
    void dragTo(int row, int column) {
        const QPoint at = centre(row, column);
        // Built by hand so that it carries the left button as held down: a move is caused by no
        // button, hence NoButton first, and LeftButton in the state is what makes it a drag.
        QMouseEvent move(QEvent::MouseMove, at, panel.mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&panel, &move);
    }
    void release(int row, int column) {
        QTest::mouseRelease(&panel, Qt::LeftButton, {}, centre(row, column));
    }
    bool marked(const QImage& image, int row, int column) const {
        // Expects the whole cell in the highlight colour, so it can confirm a mark on blank cells
        // only. Where a letter stands, its pixels lower the share and the tests compare shareOf()
        // with limits instead.
        return shareOf(image, cellRect(panel, row, column), TApdTerminal::MarkColor) == 1.0;
    }
};

TEST_F(Marking, ADragMarksTheStreamOfCellsFromTheStartCell) {
    press(3, 10);
    dragTo(5, 2);
    // The mouse first goes past the final cell and then back, so that what was marked on the way
    // has to be unmarked.
    dragTo(4, 5);
    release(4, 5);
    const QImage image = picture(panel);
    EXPECT_FALSE(marked(image, 3, 9));
    // Stops at the columns in view. The block reaches on to column 79, but those cells are not in
    // the picture.
    for (int column = 10; column < panel.columnsInView(); ++column)
        EXPECT_TRUE(marked(image, 3, column)) << "column " << column;
    for (int column = 0; column <= 5; ++column)
        EXPECT_TRUE(marked(image, 4, column)) << "column " << column;
    EXPECT_FALSE(marked(image, 4, 6));
    EXPECT_FALSE(marked(image, 5, 2)) << "dragging back unmarks";
}

TEST_F(Marking, ABackwardDragAndMarkedTextShowHighlighted) {
    pty.write("\r\n\r\nmarked text");
    ASSERT_TRUE(test::waitFor([&] { return rowText(panel, 2) == "marked text"; }));
    // From the e of "text" back to the r of "marked": columns 2 to 8 are marked, both ends
    // included.
    press(2, 8);
    dragTo(2, 2);
    release(2, 2);
    const QImage image = picture(panel);
    // Column 3 holds the k. Its cell must be mostly highlight but not entirely, since the letter's
    // own pixels take a part.
    EXPECT_GT(shareOf(image, cellRect(panel, 2, 3), TApdTerminal::MarkColor), 0.4);
    EXPECT_LT(shareOf(image, cellRect(panel, 2, 3), TApdTerminal::MarkColor), 0.9)
        << "the letter shows on the highlight";
    EXPECT_FALSE(marked(image, 2, 1));
    // Column 9 is the cell right after the anchor. A backward block includes the anchor cell but
    // nothing beyond it.
    EXPECT_EQ(shareOf(image, cellRect(panel, 2, 9), TApdTerminal::MarkColor), 0.0);
}

TEST_F(Marking, TheBlockStaysUntilTheNextClickAndShiftClickExtendsIt) {
    press(3, 10);
    dragTo(3, 12);
    release(3, 12);
    // Gives pending events time to run, so that a clearing of the block set off by the release
    // would show.
    QTest::qWait(50);
    EXPECT_TRUE(marked(picture(panel), 3, 11)) << "the block stays after the release";

    // The anchor is still (3,10) from the first press, so the block now runs from there to (6,0).
    press(6, 0, Qt::ShiftModifier);
    release(6, 0);
    QImage image = picture(panel);
    EXPECT_TRUE(marked(image, 3, 10));
    EXPECT_TRUE(marked(image, 5, 40));
    EXPECT_TRUE(marked(image, 6, 0));
    EXPECT_FALSE(marked(image, 6, 1));

    press(10, 10); // a plain click: a new block, so far empty
    release(10, 10);
    image = picture(panel);
    EXPECT_FALSE(marked(image, 3, 11));
    EXPECT_FALSE(marked(image, 10, 10));
    // Goes over the whole panel, so no remnant of the old block can hide in a cell that was not
    // asked about.
    EXPECT_EQ(shareOf(image, panel.rect(), TApdTerminal::MarkColor), 0.0);
}

TEST_F(Marking, TheBlockMovesWithScrolledText) {
    press(5, 0);
    dragTo(5, 3);
    release(5, 3);
    pty.write(std::string(26, '\n')); // the page moves two lines
    ASSERT_TRUE(test::waitFor([&] { return panel.screen().scrollCount() == 2; }));
    const QImage image = picture(panel);
    EXPECT_TRUE(marked(image, 3, 2));
    EXPECT_FALSE(marked(image, 5, 2));
}

// ---- One code page both ways ------------------------------------------------------------------

TEST_F(LinkedPanel, TypedRussianShowsAsTheLettersTypedInEveryCyrillicCodePage) {
    const std::u16string word = u"привет";
    for (const CodePage page : {CodePage::Cp1251, CodePage::Cp866}) {
        panel.setCodePage(page);
        for (const char16_t c : word)
            typeCharacter(c);
        // Enter sends just the carriage return, so the line feed has to be typed separately as
        // Ctrl+J, byte 10. Without it the second word would overwrite the first.
        typeKey(Qt::Key_Return);
        typeKey(Qt::Key_J, Qt::ControlModifier); // a line feed
    }
    // Twice six letters and a line end of two bytes. The same word goes out as different bytes in
    // each page.
    EXPECT_EQ(pty.read(16, 5s), "\xEF\xF0\xE8\xE2\xE5\xF2\r\n\xAF\xE0\xA8\xA2\xA5\xE2\r\n");
    // Each row shows the word in the page it was typed in; 866's row then again in 1251.
    panel.setCodePage(CodePage::Cp866);
    EXPECT_TRUE(test::waitFor([&] { return rowMismatch(panel, picture(panel), 1, word).empty(); }))
        << rowMismatch(panel, picture(panel), 1, word);
    panel.setCodePage(CodePage::Cp1251);
    // From here on there is no waiting: picture() renders afresh, so the new code page must show
    // in the very next one.
    EXPECT_EQ(rowMismatch(panel, picture(panel), 0, word), "");
    // The cells hold bytes, not letters, so what was typed in 866 turns into other letters when it
    // is shown in 1251. That is expected and not a loss.
    EXPECT_EQ(rowMismatch(panel, picture(panel), 1, u"ЇаЁўҐв"), "") << "866's bytes in 1251";
}

struct ShownCase {
    // One row per reply. `bytes` and `shown` run in step, one character for each byte, and must
    // fit on one line without a carriage return or line feed, because the test compares the cursor
    // column with the number of bytes.
    const char* name;
    CodePage page;
    std::string bytes;
    std::u16string shown;
};

// LinkedPanel is already a testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class ShownBytes : public LinkedPanel, public testing::WithParamInterface<ShownCase> {};

TEST_P(ShownBytes, AreDrawnAsTheCodePagesCharactersOrStandIns) {
    const ShownCase& c = GetParam();
    panel.setCodePage(c.page);
    pty.write(c.bytes);
    // One cell per byte is itself part of the check: a control byte that was acted on or swallowed
    // would leave the cursor short.
    ASSERT_TRUE(test::waitFor(
        [&] { return panel.screen().cursorColumn() == static_cast<int>(c.bytes.size()); }));
    EXPECT_TRUE(test::waitFor([&] {
        return rowMismatch(panel, picture(panel), 0, c.shown).empty();
    })) << rowMismatch(panel, picture(panel), 0, c.shown);
    const QImage image = picture(panel);
    for (int column = 0; column < static_cast<int>(c.bytes.size()); ++column) {
        // The comparison above would also pass if both the panel and the expected picture drew
        // nothing. This makes sure that each byte other than a space leaves something visible.
        if (c.bytes[static_cast<std::size_t>(column)] != ' ') {
            EXPECT_GT(inkIn(image, cellRect(panel, 0, column)), 0) << "column " << column;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShownBytes,
    testing::Values(ShownCase{"ARussianReplyIn1251", CodePage::Cp1251,
                              "\xCE\xCA: \xEF\xF0\xE8\xE2\xE5\xF2, \xB8\xE6", u"ОК: привет, ёж"},
                    ShownCase{"ARussianReplyIn866", CodePage::Cp866,
                              "\x8E\x8A: \xAF\xE0\xA8\xA2\xA5\xE2", u"ОК: привет"},
                    ShownCase{"ControlBytesKeepTheirSymbolsIn1251", CodePage::Cp1251,
                              "\x01\x07\x0c\x1b\x1f", u"☺•♀←▼"},
                    ShownCase{"ControlBytesKeepTheirSymbolsIn866", CodePage::Cp866,
                              "\x01\x07\x0c\x1b\x1f", u"☺•♀←▼"},
                    ShownCase{"ControlBytesKeepTheirSymbolsIn437", CodePage::Cp437,
                              "\x01\x07\x0c\x1b\x1f", u"☺•♀←▼"},
                    ShownCase{"UndefinedNoBreakSpaceAndSoftHyphenShowStandIns", CodePage::Cp1251,
                              "\x98 \xA0 \xAD \x7f", u"� ⍽ � ⌂"},
                    ShownCase{"ANoBreakSpaceIn437", CodePage::Cp437, "\xE0\xE3\xFF \xA0",
                              u"απ⍽ á"}),
    test::ByName());

TEST_F(LinkedPanel, ShownGlyphsFollowTheCodePageSet) {
    // Two bytes that are letters in all three pages, and different ones in each. The first
    // comparison relies on the panel starting in 1251.
    pty.write("\xE0\xE3");
    ASSERT_TRUE(test::waitFor([&] { return panel.screen().cursorColumn() == 2; }));
    EXPECT_TRUE(
        test::waitFor([&] { return rowMismatch(panel, picture(panel), 0, u"аг").empty(); }));
    // Changing the page alone must change the picture; no new bytes arrive.
    panel.setCodePage(CodePage::Cp437);
    EXPECT_EQ(rowMismatch(panel, picture(panel), 0, u"απ"), "");
    panel.setCodePage(CodePage::Cp866);
    EXPECT_EQ(rowMismatch(panel, picture(panel), 0, u"ру"), "");
}

TEST_F(LinkedPanel, ANewFontGivesNewCellsAndItsOwnGlyphs) {
    pty.write("\xCE\xCA \x01");
    ASSERT_TRUE(test::waitFor([&] { return panel.screen().cursorColumn() == 4; }));
    EXPECT_TRUE(
        test::waitFor([&] { return rowMismatch(panel, picture(panel), 0, u"ОК ☺").empty(); }));
    QFont bigger = panel.font();
    // Twice the pixel size of the panel's font. This relies on that font having been set in
    // pixels, as pixelSize() is -1 for one set in points.
    bigger.setPixelSize(2 * bigger.pixelSize());
    panel.setFont(bigger);
    EXPECT_GT(panel.cellSize().height(), 20);
    // The same 75 x 25 cells stay in view, so the panel itself must have grown along with the
    // cell.
    EXPECT_EQ(panel.columnsInView(), 75);
    EXPECT_EQ(panel.rowsInView(), 25);
    // The old glyphs would be of the wrong size, so any picture of them kept from before the
    // change would fail here.
    EXPECT_EQ(rowMismatch(panel, picture(panel), 0, u"ОК ☺"), "");
}

// ---- A frame costs what changed, and looks like the whole page painted at once ---------------

using PanelFrames = LinkedPanel;

TEST_F(PanelFrames, PaintedAsTheBytesArriveTheyLookAsTheWholePagePaintedAtOnce) {
    ASSERT_TRUE(panel.linked());
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    panel.setFocus();
    // The focus is wanted so that the caret takes part in each comparison below.
    ASSERT_TRUE(test::waitFor([&] { return panel.hasFocus(); }));

    // The window system's copy, built up by the panel's own frames, against a fresh rendering of
    // the whole page.
    const auto same = [&] { return onScreen(panel) == picture(panel); };
    TerminalScreen reference; // where the panel's screen must get to
    const auto arrive = [&](const std::string& bytes, const char* what) {
        // The reference runs through the same bytes at once and tells where the panel's cursor and
        // scroll count must end. No expected numbers have to be kept for the steps.
        reference.feed(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        // Taken before the bytes are sent, for the last check of this step.
        const QImage before = onScreen(panel);
        pty.write(bytes);
        EXPECT_TRUE(test::waitFor([&] {
            const TerminalScreen& s = panel.screen();
            return s.scrollCount() == reference.scrollCount() &&
                   s.cursorRow() == reference.cursorRow() &&
                   s.cursorColumn() == reference.cursorColumn();
        })) << what
            << ": the bytes were not taken in";
        QTest::qWait(40); // past the end of the frame, so its flush has happened
        EXPECT_TRUE(test::waitFor(same)) << what;
        // A step that changes nothing on the screen would pass the comparison without testing any
        // repaint.
        EXPECT_NE(onScreen(panel), before) << what << ": nothing changed on the screen";
    };
    const auto centre = [&](int row, int column) { return cellRect(panel, row, column).center(); };

    arrive("first line\r\n", "a line");
    arrive("a partial row", "a partial row");
    arrive("\rA PARTIAL", "a carriage return overwriting");
    std::string lines;
    // The number and the run of 0 to 6 marks make neighbouring lines differ, so a row painted one
    // place too high or low cannot look right by chance.
    for (int n = 0; n < 40; ++n)
        lines += "line " + std::to_string(n) + std::string(static_cast<std::size_t>(n % 7), '#') +
                 "\r\n";
    arrive(lines, "more than a page: every row moved");
    arrive("\xCF\xF0\xE8\xE2\xE5\xF2 \x01\x02\x03 \x98\xA0\xAD\r\n" + std::string(78, '=') +
               "\r\n\tend\r\n",
           "three lines: the picture moved by three rows, with wide and odd glyphs");

    // Rows here are page rows. The cursor is on the last one, so the next line ends push the
    // marked block upwards.
    QTest::mousePress(&panel, Qt::LeftButton, {}, centre(20, 4));
    QMouseEvent move(QEvent::MouseMove, centre(22, 10), panel.mapToGlobal(centre(22, 10)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &move);
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, centre(22, 10));
    EXPECT_TRUE(test::waitFor(same)) << "a marked block";
    // Two equal pictures could both lack the highlight, so its colour is looked for as well.
    EXPECT_GT(shareOf(onScreen(panel), panel.rect(), TApdTerminal::MarkColor), 0.01);

    arrive("two\r\nlines\r\n", "the block moves up with its text");
    arrive("back\b\b", "backspaces");
    // Backspace took back two of the four letters of "back", so the cursor is at column 2. A
    // hundred more end at 102, which is column 22 of the next row.
    arrive(std::string(100, 'x'), "a wrap");
    panel.clearFocus();
    // Nothing is received here. The repaint has to come from the loss of focus itself, and covers
    // the cell the caret stood in.
    EXPECT_TRUE(test::waitFor(same)) << "the caret goes with the focus";
    panel.setFocus();
    EXPECT_TRUE(test::waitFor(same)) << "and comes back with it";
    arrive("\r\n", "the caret moves down a row and the page with it");
}

// ---- Frames under a stream -------------------------------------------------------------------

// The panel with a count of its repaints (those of the screen, not the pictures a test takes),
// and what it showed right after each batch it took in.
class CountingPanel : public TApdTerminal {
public:
    using TApdTerminal::TApdTerminal;

    int repaints = 0;
    bool pictureAfterBatches = false; // take a picture of what the panel shows after each batch
    std::vector<QImage> afterBatches;

protected:
    void bytesWaiting(TApdComPort& port, std::size_t count) override {
        TApdTerminal::bytesWaiting(port, count);
        if (pictureAfterBatches) {
            grabbing_ = true;
            afterBatches.push_back(picture(*this));
            grabbing_ = false;
        }
    }
    void paintEvent(QPaintEvent* event) override {
        if (!grabbing_)
            ++repaints;
        TApdTerminal::paintEvent(event);
    }

private:
    bool grabbing_ = false;
};

class PanelUnderAStream : public testing::Test, protected test::PortRig {
protected:
    PanelUnderAStream()
        : PortRig(Reader::ItsOwn) {
        port.Loaded();
        panel.show();
    }

    // Lines of every length up to twice a row, with carriage returns over their start and
    // backspaces, in printable ASCII: the same every run.
    static std::string streamText(std::size_t size) {
        std::string text;
        for (int line = 0; text.size() < size; ++line) {
            const int length = (line * 37) % 161;
            for (int i = 0; i < length; ++i)
                text += static_cast<char>('!' + (line * 7 + i) % 94);
            if (line % 5 == 0)
                text += "\r<CR>";
            if (line % 7 == 0)
                text += "ab\b\b";
            text += "\r\n";
        }
        text.resize(size);
        return text;
    }

    // Writes `bytes` from a thread of its own at `perMillisecond` bytes each millisecond, as a
    // line brings them, while the event loop runs here; returns how long it took in ms.
    qint64 stream(const std::string& bytes, std::size_t perMillisecond) {
        std::atomic<bool> done{false};
        QElapsedTimer clock;
        clock.start();
        std::thread writer([&] {
            for (std::size_t at = 0; at < bytes.size(); at += perMillisecond) {
                pty.write(bytes.substr(at, perMillisecond));
                std::this_thread::sleep_for(1ms);
            }
            done = true;
        });
        EXPECT_TRUE(test::waitFor([&] { return done.load(); }, 30s));
        writer.join();
        return clock.elapsed();
    }

    // A steady stream of `perMillisecond` bytes each millisecond, for about 1.5 s, painted in no
    // more than `framesPerSecond` frames a second; the screen it leaves shows what the model
    // holds.
    void paintsAsTheRuleAllowsAndEndsShowingTheModel(std::size_t perMillisecond,
                                                     int framesPerSecond) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        panel.clearFocus(); // no caret: every cell shows its character
        ASSERT_TRUE(test::waitFor([&] { return !panel.hasFocus(); }));
        const std::string bytes = streamText(perMillisecond * 1500); // for about 1.5 s
        TerminalScreen model;                                        // the same bytes, fed at once
        model.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));

        const int before = panel.repaints;
        const qint64 ms = stream(bytes, perMillisecond);
        const int repaints = panel.repaints - before;
        // Whatever the machine's speed, no more frames than the rule allows (a few more for the
        // frames at the stream's start and end; a slow machine brings fewer bytes a millisecond,
        // and so longer frames); and the stream showed while it came.
        EXPECT_LE(repaints, ms * framesPerSecond / 1000 + 3) << "in " << ms << " ms";
        EXPECT_GE(repaints, 5) << "in " << ms << " ms";

        ASSERT_TRUE(test::waitFor([&] {
            const TerminalScreen& s = panel.screen();
            return s.scrollCount() == model.scrollCount() && s.cursorRow() == model.cursorRow() &&
                   s.cursorColumn() == model.cursorColumn();
        })) << "the bytes were not all taken in";
        for (int row = 0; row < TerminalScreen::PageHeight; ++row)
            ASSERT_EQ(panel.screen().pageLine(row), model.pageLine(row)) << "row " << row;

        // The picture the frames built up on the screen is a fresh rendering of the page, and that
        // shows the model's characters, cell by cell.
        QTest::qWait(100); // past the last frame
        const QImage shown = onScreen(panel);
        EXPECT_EQ(shown, picture(panel));
        std::map<char, QImage> cells;
        std::string mismatches;
        for (int row = 0; row < panel.rowsInView(); ++row) {
            for (int column = 0; column < panel.columnsInView(); ++column) {
                const char c =
                    static_cast<char>(model.pageLine(row)[static_cast<std::size_t>(column)]);
                auto cell = cells.find(c);
                if (cell == cells.end())
                    cell = cells.emplace(c, expectedCell(panel, static_cast<char16_t>(c))).first;
                if (shown.copy(cellRect(panel, row, column)) != cell->second)
                    mismatches += " (" + std::to_string(row) + "," + std::to_string(column) + ")";
            }
        }
        EXPECT_EQ(mismatches, "") << "cells that differ from the model's characters";
    }

    test::PtyPair& pty = plug(1);
    CountingPanel panel{port};
};

// A frame lasts as long as the stream takes to bring a page's worth of bytes (2000), within
// 1/30 s and 1/15 s: at 40 kB/s a frame every 50 ms.
TEST_F(PanelUnderAStream, PaintsAtMostOnceAFrameAndEndsShowingWhatTheModelHolds) {
    paintsAsTheRuleAllowsAndEndsShowingTheModel(40, 20);
}

// Slower and faster streams, and the most frames a second the rule allows them.
struct StreamCase {
    const char* name;
    std::size_t perMillisecond; // bytes
    int framesPerSecond;        // at most
};

class PanelUnderStreams : public PanelUnderAStream,
                          public testing::WithParamInterface<StreamCase> {};

TEST_P(PanelUnderStreams, PaintAsOftenAsTheirRateAllowsAndEndShowingWhatTheModelHolds) {
    paintsAsTheRuleAllowsAndEndsShowingTheModel(GetParam().perMillisecond,
                                                GetParam().framesPerSecond);
}

INSTANTIATE_TEST_SUITE_P(Rates, PanelUnderStreams,
                         testing::Values(
                             // 115.2 kbaud: a page's worth takes 170 ms, so a frame every 1/15 s.
                             StreamCase{"slow, as at 115200 baud", 12, 15},
                             // A page's worth in 20 ms: a frame every 1/30 s, no sooner.
                             StreamCase{"fast, as at 1 Mbaud", 100, 30}),
                         test::ByName());

TEST_F(PanelUnderAStream, ALoneByteOrKeyAfterAQuietSpellShowsAtOnce) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    panel.activateWindow();
    panel.setFocus();
    ASSERT_TRUE(test::waitFor([&] { return panel.hasFocus(); }));

    // A byte from the line: what the panel shows right after taking it in already holds it,
    // without waiting for a frame. So does another 50 ms after it: a quiet spell longer than a
    // short frame and the hold of the reads after it, shorter than a slow stream's frame.
    int column = 0;
    for (const auto spell : {100ms, 50ms}) {
        QTest::qWait(static_cast<int>(spell.count()));
        const char byte = static_cast<char>('A' + column);
        panel.afterBatches.clear();
        panel.pictureAfterBatches = true;
        pty.write(std::string(1, byte));
        ASSERT_TRUE(test::waitFor([&] { return !panel.afterBatches.empty(); }));
        panel.pictureAfterBatches = false;
        EXPECT_EQ(panel.afterBatches.front().copy(cellRect(panel, 0, column)),
                  expectedCell(panel, static_cast<char16_t>(byte)))
            << "after a quiet spell of " << spell.count() << " ms";
        ++column;
    }

    // A key, after another quiet spell: its echo shows as the key is handled.
    QTest::qWait(100);
    QTest::keyClick(&panel, Qt::Key_Z, Qt::NoModifier);
    EXPECT_EQ(picture(panel).copy(cellRect(panel, 0, column)), expectedCell(panel, u'z'));
    EXPECT_EQ(pty.read(1, 5s), "z");
}

// ---- Copy of marked text ---------------------------------------------------------------------

TEST_F(Marking, CtrlInsertCopiesTheMarkedTextToTheClipboardAndSendsNothing) {
    pty.write("  first row  \r\n\xEF\xF0\xE8\xE2\xE5\xF2 \x01\r\nthird row");
    ASSERT_TRUE(test::waitFor([&] { return rowText(panel, 2) == "third row"; }));
    // A known text put there beforehand shows whether the clipboard was written to.
    QGuiApplication::clipboard()->setText("before", QClipboard::Clipboard);
    press(0, 2);
    dragTo(2, 4);
    release(2, 4);
    // The block starts at column 2, after the two leading blanks, and ends at column 4 of the last
    // row, so "third" is taken and " row" is not. The trailing blanks of the first row are
    // dropped.
    EXPECT_EQ(panel.markedText(), "first row\nпривет ☺\nthird");
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), "before")
        << "releasing the button leaves the clipboard alone";
    typeKey(Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard),
              "first row\nпривет ☺\nthird");
    EXPECT_EQ(pty.readFor(200ms), "") << "Ctrl+Insert sends nothing";
    // The cursor is still behind the nine characters of "third row", so the key combination was
    // not echoed.
    EXPECT_EQ(panel.screen().cursorColumn(), 9) << "and shows nothing";

    typeKey(Qt::Key_C, Qt::ControlModifier);
    // Ctrl+C does not copy even while a block is marked; it keeps sending byte 3 to the other
    // side.
    EXPECT_EQ(pty.read(1, 5s), "\x03") << "Ctrl+C is still typed";
    typeKey(Qt::Key_Insert);
    EXPECT_EQ(pty.readFor(200ms), "") << "Insert alone does nothing";
}

TEST_F(Marking, CtrlInsertWithNothingMarkedLeavesTheClipboardAlone) {
    pty.write("text");
    ASSERT_TRUE(test::waitFor([&] { return rowText(panel, 0) == "text"; }));
    QGuiApplication::clipboard()->setText("kept", QClipboard::Clipboard);
    press(0, 1);
    // The press sets an anchor, but without a drag there is no block to copy.
    release(0, 1); // a plain click marks nothing
    typeKey(Qt::Key_Insert, Qt::ControlModifier);
    // An empty copy must not replace what the user had on the clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), "kept");
}

} // namespace
} // namespace vemra
