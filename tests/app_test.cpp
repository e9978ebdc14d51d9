// The main window and the command cycle, on a real window whose port is a real pty. The timer is
// stopped and the tick is called directly, so tick numbers are exact; what goes out is read off
// the far end of the line.

#include "app/Uvemra.h"
#include "app/app_title.h"
#include "app/application.h"
#include "app/error_box.h"
#include "base/errors.h"
#include "error_box_watcher.h"
#include "files.h"
#include "serial/comm_port.h"
#include "table_names.h"
#include "terminal/terminal_panel.h"
#include "wait.h"
#include "window_rig.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <gtest/gtest.h>
#include <map>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// The window shown on its folder's COM1 and COM2, ticked by hand.
class MainWindow : public testing::Test, protected test::WindowRig {
protected:
    // The tests built on this fixture start with sending off, HELP alone ticked and the draw seed
    // at 0. The exact tick numbers they expect rest on that state.
    void SetUp() override { show(); }

    // Rows run INFO, ERRORS, SETS, HELP, the order of CommandTable and Countdown, so one row
    // number picks a command's box, pause, text and countdown alike. The row must be below 4,
    // since operator[] does not check it.
    QCheckBox* box(std::size_t row) const {
        return std::array{form->InfoBox, form->ErrBox, form->SetsBox, form->HelpBox}[row];
    }
    QLineEdit* pause(std::size_t row) const {
        return std::array{form->pInfoEd, form->pErrEd, form->pSetsEd, form->pHelpEd}[row];
    }
};

// For n = 4 a draw equals the top two bits of the new seed: 0x00000001 and 0x08088406 both give 0,
// and 0xDC6DAC1F starts with binary 11 and gives 3. These are the first three results expected
// below.
TEST(DrawIndex, FollowsTheGeneratorFromSeedZero) {
    // The seed is a global that each draw advances. The twenty values hold from seed 0 alone, so
    // another starting point stops the test here instead of showing up as twenty wrong rows.
    ASSERT_EQ(DrawSeed, 0u);
    std::vector<int> results;
    std::vector<std::uint32_t> seeds;
    for (int i = 0; i < 20; ++i) {
        results.push_back(DrawIndex(4));
        seeds.push_back(DrawSeed);
    }
    EXPECT_EQ(results,
              (std::vector<int>{0, 0, 3, 0, 1, 2, 1, 0, 1, 1, 0, 1, 0, 3, 0, 1, 3, 1, 3, 1}));
    EXPECT_EQ(seeds[0], 0x00000001u);
    EXPECT_EQ(seeds[1], 0x08088406u);
    EXPECT_EQ(seeds[2], 0xDC6DAC1Fu);
    // Any n: the result stays below n.
    for (const std::uint16_t n : {1, 2, 3, 7, 65535})
        EXPECT_LT(DrawIndex(n), n);
}

// One run of the cycle: which rows are ticked, the pause texts in seconds, how many ticks to give,
// and the ticks at which a command must go out. A tick absent from `sends` must stay silent.
struct TickCase {
    const char* name;
    std::array<bool, kCommandCount> ticked;
    std::array<const char*, kCommandCount> pauses;
    int ticks;
    std::map<int, int> sends; // tick -> command row
};

class TickSequence : public MainWindow, public testing::WithParamInterface<TickCase> {};

// Walks the ticks one at a time and looks at the far end of the line after each. A send that comes
// early, late or for the wrong row therefore fails at its own tick number.
TEST_P(TickSequence, SendsTheDrawnTickedCommandsAtTheirTicks) {
    const TickCase& c = GetParam();
    // All four rows are set, so a case does not depend on the boxes and pauses the window starts
    // with.
    for (std::size_t row = 0; row < kCommandCount; ++row) {
        box(row)->setChecked(c.ticked[row]);
        pause(row)->setText(QString::fromLatin1(c.pauses[row]));
    }
    click();
    for (int t = 1; t <= c.ticks; ++t) {
        tick();
        if (const auto send = c.sends.find(t); send != c.sends.end()) {
            const std::string expected = std::string(CommandTable[send->second].text) + "\r";
            // Reading exactly the expected length leaves any surplus bytes on the line, where the
            // next silent tick or the final read finds them.
            ASSERT_EQ(line().read(expected.size(), 5s), expected) << "tick " << t;
            // The pause was set at this very tick, so the send did not come earlier.
            EXPECT_EQ(Countdown[send->second],
                      static_cast<std::uint16_t>(std::atoi(c.pauses[send->second]) * 10))
                << "tick " << t;
        } else {
            // The zero wait keeps hundreds of silent ticks quick. A byte that arrives too late to
            // be seen here is still caught by a later read or by the 200 ms listen at the end.
            ASSERT_EQ(line().read(1, 0ms), "") << "tick " << t;
        }
    }
    EXPECT_EQ(line().readFor(200ms), "");
}

// The sends follow from the draws 0, 0, 3, 0, 1, 2, 1, 0, 1, 1, 0, 1, 0, 3 and the pauses.
// OnlyHelp sends on draw 3 at tick 3, then waits 40 ticks. Draw 4 falls on tick 43, and draw 14,
// the next 3, on tick 53. In AllFour each draw sends, so the gaps are the pauses themselves:
// ERRORS at 161 waits 100 ticks, SETS at 261 waits 70, and the next send is at 331.
INSTANTIATE_TEST_SUITE_P(
    Cycle, TickSequence,
    testing::Values(
        TickCase{"OnlyHelp",
                 {false, false, false, true},
                 {"4", "10", "7", "4"},
                 200,
                 {{3, 3}, {53, 3}, {95, 3}, {136, 3}, {178, 3}}},
        TickCase{"AllFour",
                 {true, true, true, true},
                 {"4", "10", "7", "4"},
                 700,
                 {{1, 0},
                  {41, 0},
                  {81, 3},
                  {121, 0},
                  {161, 1},
                  {261, 2},
                  {331, 1},
                  {431, 0},
                  {471, 1},
                  {571, 1},
                  {671, 0}}},
        // With no pause every tick draws; HELP after ERRORS leaves no trace of the longer text.
        TickCase{"ErrorsAndHelpWithoutPause",
                 {false, true, false, true},
                 {"4", "0", "7", "0"},
                 14,
                 {{3, 3}, {5, 1}, {7, 1}, {9, 1}, {10, 1}, {12, 1}, {14, 3}}}),
    test::ByName());

// The first three draws are rows 0, 0 and 3, so the third would send HELP were it ticked. An
// unticked row starts no pause, which is why the next tick draws again.
TEST_F(MainWindow, NoTickedBoxDrawsEveryTickAndSendsNothing) {
    form->HelpBox->setChecked(false);
    click();
    for (int t = 0; t < 3; ++t)
        tick();
    EXPECT_EQ(DrawSeed, 0xDC6DAC1Fu); // three draws, one a tick
    EXPECT_EQ(form->StartBtn->text(), QString::fromUtf8(kStopCaption));
    EXPECT_EQ(line().readFor(100ms), "");
}

// The countdown belongs to the ticks, not to the sending state. HELP goes out at tick 3 and its
// pause ends at tick 43. Ticks 43 to 52 draw unticked rows, and tick 53 draws HELP. Had the ten
// ticks with sending off not counted, it would come at tick 63.
TEST_F(MainWindow, APauseRunsOnWhileSendingIsOff) {
    click();
    for (int t = 1; t <= 3; ++t)
        tick();
    ASSERT_EQ(line().read(5, 5s), "HELP\r");
    for (int t = 4; t <= 20; ++t)
        tick();
    click(); // off in the middle of the 40-tick pause
    for (int t = 21; t <= 30; ++t)
        tick();
    EXPECT_EQ(form->StartBtn->text(), QString::fromUtf8(kStartCaption));
    click(); // on again before the pause has run out
    for (int t = 31; t <= 52; ++t)
        tick();
    EXPECT_EQ(line().read(1, 0ms), "");
    tick(); // tick 53, as if sending had never been off
    EXPECT_EQ(line().read(5, 5s), "HELP\r");

    click();
    // The 40-tick pause ends long before this loop does, so the countdown has to stop at 0. A
    // 16-bit count that ran on would wrap, 40 - 600 giving 64976, and would hold back the draw
    // expected below.
    for (int t = 0; t < 600; ++t) // well past the next pause
        tick();
    const std::uint32_t seedWhileOff = DrawSeed;
    click();
    tick();
    EXPECT_NE(DrawSeed, seedWhileOff) << "the first tick after the click draws";
}

// Outside a dialog a plain QPushButton reacts to Space but not to Return or the keypad's Enter, so
// the window must supply those two itself. Running flips with each press: 1, 0, 1.
TEST_F(MainWindow, SpaceAndEnterPressTheFocusedStartButton) {
    // Key focus exists only in an active window, so the window is activated and the focus awaited
    // before any key is sent.
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == form->StartBtn; }));
    QTest::keyClick(form->StartBtn, Qt::Key_Space);
    EXPECT_EQ(Running, 1);
    QTest::keyClick(form->StartBtn, Qt::Key_Return);
    EXPECT_EQ(Running, 0);
    QTest::keyClick(form->StartBtn, Qt::Key_Enter);
    EXPECT_EQ(Running, 1);
}

// Two clicks with no tick between them cancel out, whether sending was off or on. With sending off
// the unchanged seed shows that no draw was made, since a draw would have moved it.
TEST_F(MainWindow, TwoClicksBetweenTicksChangeNothing) {
    tick();
    const std::uint32_t seed = DrawSeed;
    click();
    click();
    tick();
    EXPECT_EQ(DrawSeed, seed);
    EXPECT_EQ(form->StartBtn->text(), QString::fromUtf8(kStartCaption));

    click();
    tick(); // draws INFO, unticked
    click();
    click();
    EXPECT_EQ(form->StartBtn->text(), QString::fromUtf8(kStopCaption));
    tick();
    EXPECT_EQ(form->StartBtn->text(), QString::fromUtf8(kStopCaption));
}

// A pause text and the countdown it must leave: the number times ten, kept to its low 16 bits.
struct PauseCase {
    const char* text;
    std::uint16_t countdown;
};

class PauseText : public MainWindow, public testing::WithParamInterface<PauseCase> {};

// HELP is first drawn at tick 3, and that same tick sets its countdown. Reading it before another
// tick gives the full value, not one already counted down.
TEST_P(PauseText, BecomesTheCountdownInTicks) {
    pause(3)->setText(QString::fromLatin1(GetParam().text));
    click();
    for (int t = 1; t <= 3; ++t)
        tick();
    ASSERT_EQ(line().read(5, 5s), "HELP\r");
    EXPECT_EQ(Countdown[3], GetParam().countdown);
    // This also covers texts that are not zero themselves but wrap to a zero countdown, such as
    // 32768. They behave as no pause at all.
    if (GetParam().countdown == 0) {
        const std::uint32_t seed = DrawSeed;
        tick();
        EXPECT_NE(DrawSeed, seed) << "a zero pause draws on the next tick";
    }
}

// Leading spaces, a plus sign and $ for hexadecimal are accepted. The product wraps at 65536: 6554
// gives 65540 and leaves 4, -1 gives -10 and leaves 65526, and 32768 gives 327680, five times
// 65536, and leaves 0. $FFFFFFFF reads as -1.
INSTANTIATE_TEST_SUITE_P(Table, PauseText,
                         testing::Values(PauseCase{"4", 40}, PauseCase{" 7", 70},
                                         PauseCase{"+3", 30}, PauseCase{"$A", 100},
                                         PauseCase{"$a", 100}, PauseCase{"0", 0},
                                         PauseCase{"-1", 65526}, PauseCase{"6554", 4},
                                         PauseCase{"32768", 0}, PauseCase{"2147483647", 65526},
                                         PauseCase{"-2147483648", 0},
                                         PauseCase{"$FFFFFFFF", 65526}),
                         test::ByText(&PauseCase::text));

TEST_F(MainWindow, PauseTextIsReadUpToItsFirst255Characters) {
    // 255 zeros then a 7: the 7 is not read, so the pause is 0.
    pause(3)->setText(QString(255, QLatin1Char('0')) + QLatin1Char('7'));
    click();
    for (int t = 1; t <= 3; ++t)
        tick();
    EXPECT_EQ(line().read(5, 5s), "HELP\r");
    // Had the last character been read, the value would be 7 and the countdown 70.
    EXPECT_EQ(Countdown[3], 0);
}

// An invalid pause goes through the timer's dispatch, which shows the error box.
class InvalidPause : public MainWindow, public testing::WithParamInterface<const char*> {};

// The conversion error leaves the tick before anything is sent or any pause is set. The countdown
// stays 0, sending stays on, and the cycle keeps drawing on the ticks that follow.
TEST_P(InvalidPause, ShowsTheConversionErrorAndSendsNothing) {
    test::ErrorBoxWatcher watcher;
    pause(3)->setText(QString::fromUtf8(GetParam()));
    click();
    form->Timer1->start();
    // A second box needs HELP to be drawn again, at tick 14 at the earliest, hence the real timer
    // and the generous limit.
    ASSERT_TRUE(test::waitFor([&] { return watcher.boxes().size() >= 2; }, 20s))
        << "every later draw of HELP shows the error again";
    form->Timer1->stop();
    const test::SeenBox& box = watcher.boxes().front();
    EXPECT_EQ(box.caption, errorBoxCaption(ApplicationTitle()));
    // The message quotes the text exactly as typed, spaces and non-ASCII letters included. An
    // empty pause gives two quotes with nothing between them.
    EXPECT_EQ(
        box.text,
        QStringLiteral("'%1' is not a valid integer value.").arg(QString::fromUtf8(GetParam())));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons.size(), 1);
    EXPECT_EQ(Countdown[3], 0);
    EXPECT_EQ(Running, 1);
    EXPECT_EQ(line().readFor(100ms), "");
}

// Several of these sit next to an accepted form: a space may lead but not trail or follow the
// sign, $ marks hexadecimal but 0x does not, and 2147483648 is one above the largest 32-bit value.
INSTANTIATE_TEST_SUITE_P(Texts, InvalidPause,
                         testing::Values("", "   ", "4 ", "4.5", "0x10", "$G", "- 5", "2147483648",
                                         "Пауза"),
                         test::ByText());

// HELP's empty pause fails whenever it is drawn, while INFO with a zero pause keeps sending. The
// failures that come while the first box is open must not add a second one.
TEST_F(MainWindow, FailuresWhileAnErrorBoxIsOpenDoNotPileUpBoxes) {
    pause(3)->setText(QString());
    form->InfoBox->setChecked(true); // INFO keeps going out meanwhile
    pause(0)->setText(QStringLiteral("0"));
    int boxesSeen = 0;
    int mostOpenAtOnce = 0;
    std::string sentWhileOpen;
    QTimer observer;
    QObject::connect(&observer, &QTimer::timeout, [&] {
        int open = 0;
        // Counts the visible boxes among all top-level widgets. The active modal widget alone
        // would hide a second box beneath it.
        for (QWidget* w : QApplication::topLevelWidgets())
            open += qobject_cast<QMessageBox*>(w) && w->isVisible() ? 1 : 0;
        mostOpenAtOnce = std::max(mostOpenAtOnce, open);
        if (open == 0)
            return;
        // This branch runs once, for the first box. The observer's ticks reach it because the box
        // runs an event loop of its own, in which timers still fire.
        if (boxesSeen == 0) {
            boxesSeen = 1;
            // Emptying the line here means that what is read a second later was sent while the box
            // was open.
            line().read(1 << 16, 0ms); // what went out before the box
            // Keep the first box open for a second while the timer ticks on.
            QTimer::singleShot(1000, [&] {
                sentWhileOpen = line().read(1 << 16, 0ms);
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    box->button(QMessageBox::Ok)->click();
            });
        }
    });
    observer.start(10);
    click();
    form->Timer1->start();
    // A non-empty `sentWhileOpen` also tells that the one-second shot has run, so the box has been
    // observed for its full time before the checks.
    ASSERT_TRUE(test::waitFor([&] { return boxesSeen == 1 && !sentWhileOpen.empty(); }, 20s));
    form->Timer1->stop();
    EXPECT_EQ(mostOpenAtOnce, 1);
    EXPECT_NE(sentWhileOpen.find("INFO\r"), std::string::npos) << "ticks went on under the box";
}

// The tick, not a click on a check box, carries the ticked state over to the pause box. Until the
// first tick the two can therefore disagree, and sending need not be on for them to be brought in
// line.
TEST_F(MainWindow, PauseBoxesFollowTheirCheckBoxesEveryTick) {
    for (std::size_t row = 0; row < kCommandCount; ++row)
        EXPECT_TRUE(pause(row)->isEnabled()) << "all enabled until the first tick";
    tick();
    for (std::size_t row = 0; row < kCommandCount; ++row)
        EXPECT_EQ(pause(row)->isEnabled(), CommandTable[row].tickedAtStart) << row;
    form->InfoBox->setChecked(true);
    form->HelpBox->setChecked(false);
    tick(); // also while stopped
    EXPECT_TRUE(form->pInfoEd->isEnabled());
    EXPECT_FALSE(form->pHelpEd->isEnabled());
    // A greyed box is not ticked.
    form->InfoBox->setTristate(true);
    // Qt's isChecked() is true for a partially checked box as well, so this holds only if the tick
    // tells Qt::Checked apart from the other two states.
    form->InfoBox->setCheckState(Qt::PartiallyChecked);
    tick();
    EXPECT_FALSE(form->pInfoEd->isEnabled());
}

TEST_F(MainWindow, IsBuiltAsDesigned) {
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8(kFormCaption));
    EXPECT_EQ(form->size(), QSize(376, 494)) << "the client area of the 384 x 521 window";
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form->font().pixelSize(), 13);

    struct Designed {
        QWidget* control;
        QRect bounds;
        QString text;
    };
    const Designed controls[] = {
        {form->StartBtn, {4, 8, 213, 37}, QString::fromUtf8(kStartCaption)},
        {form->InfoBox, {48, 60, 97, 17}, "INFO"},
        {form->ErrBox, {48, 84, 97, 17}, "ERRORS"},
        {form->SetsBox, {48, 108, 97, 17}, "SETS"},
        {form->pInfoEd, {128, 56, 81, 24}, "4"},
        {form->pErrEd, {128, 80, 81, 24}, "10"},
        {form->pSetsEd, {128, 104, 81, 24}, "7"},
        {form->HelpBox, {48, 132, 97, 17}, "HELP"},
        {form->pHelpEd, {128, 128, 81, 24}, "4"},
    };
    // Here the window font is DejaVu Sans 13 px, whose "0" measures the designed 16 pixels: the
    // controls stand at their designed pixels.
    EXPECT_EQ(QFontInfo(form->font()).family(), "DejaVu Sans");
    const double scale = form->LayoutScale();
    EXPECT_EQ(scale, 1.0);
    const auto scaled = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
    for (const auto& [control, bounds, text] : controls) {
        // The edges are scaled and rounded, not the width and height. QRect's second point is its
        // last pixel inside, hence the - 1: at scale 1 the button's edges 4 and 217 become 4 and
        // 216, a width of 213.
        const QRect expected(QPoint(scaled(bounds.left()), scaled(bounds.top())),
                             QPoint(scaled(bounds.left() + bounds.width()) - 1,
                                    scaled(bounds.top() + bounds.height()) - 1));
        EXPECT_EQ(control->geometry(), expected)
            << control->objectName().toStdString() << " " << text.toStdString();
        // Whatever is not a line edit is cast to a button unchecked. A control of another kind
        // added to the table needs a branch of its own.
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            EXPECT_EQ(edit->text(), text);
        else
            EXPECT_EQ(static_cast<QAbstractButton*>(control)->text(), text);
    }
    // The panel along the bottom: 75 x 25 cells of 5 x 12, the client's 376 trimmed to 375.
    EXPECT_EQ(form->Client()->size(), QSize(376, 494));
    // The panel starts at 194 because its 300 pixels end at the client's bottom, 494.
    EXPECT_EQ(form->ApdTerminal1->geometry(), QRect(0, 194, 375, 300));
    EXPECT_EQ(form->ApdTerminal1->columnsInView(), 75);
    EXPECT_TRUE(form->HelpBox->isChecked());
    EXPECT_FALSE(form->InfoBox->isChecked() || form->ErrBox->isChecked() ||
                 form->SetsBox->isChecked());
    EXPECT_EQ(Running, 0);
    EXPECT_EQ(form->focusWidget(), form->StartBtn);
}

// The font grows in proportion from 13 pixels at 96 and is rounded: 120 gives 16.25 and so 16, 144
// gives 19.5 and so 20. The layout scale is the measured width over the designed 16, so 20 gives
// 1.25.
TEST(LayoutScaling, FollowsTheDisplayAndTheMeasuredFont) {
    EXPECT_EQ(WindowFontPixels(96), 13);
    EXPECT_EQ(WindowFontPixels(120), 16);
    EXPECT_EQ(WindowFontPixels(144), 20);
    EXPECT_EQ(LayoutScaleFor(16), 1.0);
    EXPECT_EQ(LayoutScaleFor(20), 1.25);
    // At 1.25 the button's right edge 217 becomes 271.25, rounded to 271. Less the left edge 5
    // that is a width of 266. At 0.75 the pause box at 42 with height 18 ends at 60, where the one
    // below it starts.
    const struct {
        QRect designed;
        double scale;
        QRect scaled;
    } cases[] = {
        {{4, 8, 213, 37}, 1.0, {4, 8, 213, 37}},
        {{4, 8, 213, 37}, 1.25, {5, 10, 266, 46}},
        {{48, 60, 97, 17}, 1.25, {60, 75, 121, 21}},
        {{128, 56, 81, 24}, 0.75, {96, 42, 61, 18}},
        // Edges that meet in the design still meet: pInfoEd's bottom is pErrEd's top.
        {{128, 80, 81, 24}, 0.75, {96, 60, 61, 18}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScaledBounds(c.designed, c.scale), c.scaled) << c.scale;
}

TEST_F(MainWindow, ScrollBarsShowOnlyWhenTheClientIsSmallerThanTheControls) {
    QScrollArea* area = form->ClientArea();
    QCoreApplication::processEvents();
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    const QSize extent = form->Client()->minimumSize();
    // The controls need the height down to the last pause box, 128 + 24 = 152 scaled, plus the
    // panel's unscaled 300. At scale 1 that is 452, less than the client's 494, so no bar shows at
    // first.
    EXPECT_EQ(extent.height(), std::lround(152 * form->LayoutScale()) + 300);
    // Both directions shrink below the minimum, so each bar has a reason of its own to appear.
    form->resize(extent.width() - 20, extent.height() - 20);
    QCoreApplication::processEvents();
    EXPECT_TRUE(area->verticalScrollBar()->isVisible());
    EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
}

TEST_F(MainWindow, OnlyThePauseBoxesHaveTheHint) {
    QApplication* application = qApp;
    // The delay and the colour checked next belong to the application's style and palette, so the
    // application has to be set up before they are read.
    SetUpApplication(*application);
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 800);
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), QColor(255, 255, 128));
    // Walking all child widgets makes a hint on any other control fail too, including one added
    // later.
    for (QWidget* w : form->findChildren<QWidget*>()) {
        const bool isPause =
            w == form->pInfoEd || w == form->pErrEd || w == form->pSetsEd || w == form->pHelpEd;
        EXPECT_EQ(w->toolTip(), isPause ? QString::fromUtf8(kPauseHint) : QString())
            << w->metaObject()->className();
    }
    // The help event goes straight to the box, so the test needs no resting mouse pointer and no
    // 800 ms delay.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), form->pHelpEd->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(form->pHelpEd, &help);
    EXPECT_TRUE(test::waitFor([] { return QToolTip::isVisible(); }, 2s));
    EXPECT_EQ(QToolTip::text(), QString::fromUtf8(kPauseHint));
}

// Creation order is not the order on screen: Tab visits the first three check boxes, then their
// three pause boxes, and only then HELP with its own. Creating the controls in another order
// changes this walk.
TEST_F(MainWindow, TabWalksTheControlsInCreationOrder) {
    QApplication::setActiveWindow(form.get());
    const QWidget* expected[] = {form->StartBtn, form->InfoBox,     form->ErrBox,  form->SetsBox,
                                 form->pInfoEd,  form->pErrEd,      form->pSetsEd, form->HelpBox,
                                 form->pHelpEd,  form->ApdTerminal1};
    ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == form->StartBtn; }));
    for (std::size_t i = 1; i < std::size(expected); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected[i]) << "tab " << i;
    }
}

TEST_F(MainWindow, MinimisingAndRestoringDoesNotShowItAgain) {
    click();
    tick();
    form->showMinimized();
    QCoreApplication::processEvents();
    form->showNormal();
    // ShowFirst may be called again after the window has been shown, and the second call must
    // leave the running state alone.
    form->ShowFirst();
    QCoreApplication::processEvents();
    EXPECT_EQ(Running, 1) << "FormShow would have switched sending off";
}

// The rig is made without showing its window, so COM1 can be taken away before the constructor
// tries to open it.
TEST(MainWindowCreation, FailsWhenComOneCannotBeOpened) {
    test::WindowRig rig;
    rig.dir.unplug(1);
    try {
        TForm1 form(rig.dir / "Vemra");
        FAIL() << "the window was created";
    } catch (const EBadId& failure) {
        // The global pointer must not be left on a window whose constructor threw, since that
        // object no longer exists.
        EXPECT_EQ(Form1, nullptr);
        const QString text = ApplicationErrorText(failure);
        // Only the start and the end of the text are compared; what stands between, such as the
        // module, is left open. The end also shows the full stop that the exception's own message
        // lacks.
        EXPECT_TRUE(text.startsWith(QStringLiteral("Exception EBadId in module ")));
        EXPECT_TRUE(text.endsWith(QStringLiteral("\nSpecified comport does not exist (ie_BadId).")))
            << text.toStdString();
    }
}

TEST(ApplicationErrorText, AddsAFullStopOnlyWhenMissing) {
    EXPECT_TRUE(ApplicationErrorText(Exception("Ends with one.")).endsWith("\nEnds with one."));
    EXPECT_TRUE(ApplicationErrorText(Exception("No stop")).endsWith("\nNo stop."));
}

} // namespace
} // namespace vemra

namespace vemra {
namespace {

// The settings file is read as the window is first shown and the position saved as it goes.
class WindowAndSettings : public testing::Test, protected test::WindowRig {
protected:
    void writeSettings(const std::string& text) const { test::writeFile(dir / "vemra.ini", text); }
    std::string settings() const { return test::readFile(dir / "vemra.ini"); }
};

// The position is saved as the window is destroyed, so the file is read after the reset. The port
// and speed in use are defaults here and are not written into the new file.
TEST_F(WindowAndSettings, WithoutAFileTheDefaultsApplyAndTheSaveCreatesIt) {
    show();
    EXPECT_EQ(form->pos(), QPoint(100, 100));
    EXPECT_EQ(form->ComPort->ComNumber(), 2);
    EXPECT_EQ(form->ComPort->Baud(), 300);
    EXPECT_TRUE(form->ComPort->Open());
    form->move(140, 60);
    form.reset();
    EXPECT_EQ(settings(), "[WindowPosition]\nLeft=140\nTop=60\n");
}

// Numbers may be hexadecimal in either spelling: $40 is 64 and 0x4B0 is 1200. The save writes the
// position in decimal, so Top becomes 64, and keeps the comment, the CRLF line ends, the blank
// line and the port section as they were, 0x4B0 included.
TEST_F(WindowAndSettings, ValuesComeFromTheFileAndOnlyThePositionGoesBack) {
    const std::string port = "[ComPort]\r\nCom=1\r\nSpeed=0x4B0\r\n";
    writeSettings("; bench setup\r\n[WindowPosition]\r\nLeft=-20\r\nTop=$40\r\n\r\n" + port);
    show();
    EXPECT_EQ(form->pos(), QPoint(-20, 64));
    EXPECT_EQ(form->ComPort->ComNumber(), 1);
    EXPECT_EQ(form->ComPort->Baud(), 1200);
    form.reset();
    EXPECT_EQ(settings(), "; bench setup\r\n[WindowPosition]\r\nLeft=-20\r\nTop=64\r\n\r\n" + port);
}

TEST_F(WindowAndSettings, AMissingPortIsReportedBeforeTheWindowShowsAndAtEverySend) {
    writeSettings("[ComPort]\nCom=7\nSpeed=1200\n");
    dir.unplug(7); // missing, and no system port either
    // The watcher has to exist before the show, because the first box opens while the show is
    // still under way.
    test::ErrorBoxWatcher watcher;
    show();
    ASSERT_EQ(watcher.boxes().size(), 1u);
    EXPECT_EQ(watcher.boxes()[0].text, "Specified comport does not exist (ie_BadId).");
    EXPECT_EQ(watcher.boxes()[0].caption, errorBoxCaption(ApplicationTitle()));
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->ComPort->Open());
    EXPECT_EQ(form->ComPort->ComNumber(), 7);
    // The port is opened before the speed is set, so a failure to open skips the 1200 from the
    // file.
    EXPECT_EQ(form->ComPort->Baud(), 9600) << "the speed is never applied";

    form->StartBtnClick(form->StartBtn);
    form->Timer1->start();
    ASSERT_TRUE(test::waitFor([&] { return watcher.boxes().size() >= 2; }, 10s));
    EXPECT_EQ(watcher.boxes()[1].text, "Specified comport does not exist (ie_BadId).");
    // The countdown is set although the send fails, so a missing port is reported once a pause and
    // not at every tick.
    EXPECT_NE(Countdown[3], 0u) << "the pause runs although nothing went out";
}

// Here the port opens and the speed alone is turned down. Baud() still gives back the requested
// -300, so it tells what was asked for, not what the line runs at.
TEST_F(WindowAndSettings, ARefusedSpeedIsReportedAndTheWindowWorksOn) {
    writeSettings("[ComPort]\nCom=1\nSpeed=-300\n");
    test::ErrorBoxWatcher watcher;
    show();
    ASSERT_EQ(watcher.boxes().size(), 1u);
    EXPECT_EQ(watcher.boxes()[0].text, "Function not supported by driver.");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->ComPort->Open()) << "a refused speed leaves the port open";
    EXPECT_EQ(form->ComPort->Baud(), -300);
}

TEST_F(WindowAndSettings, AFailedSaveIsShownAndLeavesTheFileAsItWas) {
    const std::string before = "[WindowPosition]\nLeft=10\nTop=20\n";
    writeSettings(before);
    std::filesystem::permissions(dir / "vemra.ini", std::filesystem::perms::owner_read);
    test::ErrorBoxWatcher watcher;
    show();
    // The new position differs from the one in the file, so an unchanged file afterwards proves
    // that the save failed without touching it.
    form->move(300, 200);
    form.reset();
    // The failure comes while the window is being destroyed. It ends in a box, and the destruction
    // runs to its end, as the cleared Form1 shows.
    ASSERT_EQ(watcher.boxes().size(), 1u);
    EXPECT_EQ(watcher.boxes()[0].text,
              QString::fromStdString("Unable to write to " + (dir / "vemra.ini").string() + "."));
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(Form1, nullptr);
}

} // namespace
} // namespace vemra
