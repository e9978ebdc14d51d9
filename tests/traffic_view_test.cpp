// The traffic view's widgets on a real window's run: the window on ptys, its record, the view
// listening to it. What goes over the line shows as rows with their times and the reply beside
// its command; following, pausing, finding, marking, copying and saving work on what is shown;
// a closed view hears nothing; its frames come no more often than every 50 ms.

#include "app/Uvemra.h"
#include "app/traffic_view.h"
#include "app/window_language.h"
#include "exercise/session.h"
#include "files.h"
#include "pictures.h"
#include "texts.h"
#include "wait.h"
#include "window_rig.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// The short reply timeout keeps the silent case quick, and it is what a test reads back as "within
// 0.3 s".
SessionSetup setupIn(const test::PortFolder& dir) {
    return SessionSetup{.program = "Vemra",
                        .version = "test",
                        .folder = dir.path().string(),
                        .options = "--traffic",
                        .replyTimeout = 300ms};
}

// A test gets a session, a view listening to it and the real window beside it. The session, the
// window and the COM2 end come from WindowRig; the view belongs to this class.
class TrafficViewTest : public testing::Test, protected test::WindowRig {
protected:
    TrafficViewTest() {
        session.emplace(setupIn(dir));
        // As the program makes it: listening before the window opens its ports.
        view.emplace(*session);
        WindowRig::show({&*session, false, true});
        view->placeBeside(*form);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&*view));
    }
    ~TrafficViewTest() override {
        // The view goes first. Left to the member's own destructor it would outlive the window,
        // and the session it was built on goes later still, with the rig.
        view.reset();
        form.reset();
    }

    TrafficRows& rows() { return view->rows(); }
    // The device sends `bytes`; returns once the view's frame has shown `count` more rows.
    void receive(const std::string& bytes, std::uint64_t count) {
        // Read before writing, so rows that come in fast still count. More rows than `count` are
        // accepted, and a timeout ends just this helper, not the test that called it.
        const std::uint64_t before = rows().end();
        com2.write(bytes);
        ASSERT_TRUE(test::waitFor([&] { return rows().end() >= before + count; }));
        // Waits two frame pauses, 100 ms, with the event loop running: the rows may hold a line
        // before the frame that shows it.
        QTest::qWait(2 * static_cast<int>(TrafficView::kFramePause.count()));
    }
    // The text of every row held, as the view shows it.
    std::string everything() const {
        const TrafficRows& held = view->rows();
        // shownText() includes its last row, hence end() - 1; the hex state is the list's, so the
        // text follows what is on screen.
        return held.shownText(held.first(), held.end() - 1, view->list()->hex());
    }
    int pixelsOf(const QColor& colour) const {
        return test::pixelsOf(view->list()->viewport()->grab().toImage(), colour);
    }

    std::optional<TrafficView> view;
};

TEST_F(TrafficViewTest, ShowsEachLineWithItsTimeAndTheReplyBesideItsCommand) {
    // Passes because the view listened before the ports were opened; a view attached later would
    // have missed this event.
    EXPECT_TRUE(test::waitFor([&] { return test::contains(everything(), ": open at "); }))
        << "the ports opened before it showed: " << everything();
    click();
    helpAndReply("HELP\r\nCommands: INFO HELP\r\n> ");
    ASSERT_TRUE(test::waitFor([&] { return test::contains(everything(), "\tgood: "); }, 3s))
        << everything();
    const std::string shown = everything();
    EXPECT_TRUE(test::contains(shown, " > HELP\tgood: first byte ")) << shown;
    EXPECT_TRUE(test::contains(shown, " < Commands: INFO HELP\n")) << shown;
    EXPECT_TRUE(test::contains(shown, " < > \n")) << "the prompt, a line still open" << shown;
    EXPECT_GT(pixelsOf(TrafficList::kSent), 0) << "the command, painted";
    EXPECT_GT(pixelsOf(TrafficList::kGood), 0) << "its good reply, painted";

    helpAndReply(""); // silent
    ASSERT_TRUE(test::waitFor([&] { return test::contains(everything(), "\tsilent: "); }, 3s));
    EXPECT_TRUE(test::contains(everything(), "\tsilent: no reply to HELP within 0.3 s\n"))
        << everything();
    EXPECT_TRUE(test::waitFor([&] { return pixelsOf(TrafficList::kBad) > 0; }, 3s));
}

TEST_F(TrafficViewTest, PausedItKeepsItsRowsAndCountsTheNewOnes) {
    receive("one\r\ntwo\r\n", 2);
    view->followBox()->setChecked(false);
    // Pausing must hold this row at the top while 40 more come in. They have to fill more than the
    // list shows, or following again could not move it.
    const std::uint64_t top = view->list()->topRow();
    std::string lines;
    for (int i = 0; i < 40; ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    receive(lines, 40);
    EXPECT_EQ(view->list()->topRow(), top) << "the rows in view stay";
    EXPECT_TRUE(view->statusText().contains(QStringLiteral("на паузе, новых строк: 40")))
        << view->statusText().toStdString();
    view->followBox()->setChecked(true);
    EXPECT_GT(view->list()->topRow(), top) << "following again: the last rows";
    EXPECT_EQ(view->list()->verticalScrollBar()->value(),
              view->list()->verticalScrollBar()->maximum());

    // Scrolling back pauses it too.
    QTest::keyClick(view->list(), Qt::Key_PageUp);
    EXPECT_FALSE(view->followBox()->isChecked());
    // Reaching the end by key ticks the box again: the box and the scroll position drive each
    // other both ways.
    QTest::keyClick(view->list(), Qt::Key_End);
    EXPECT_TRUE(view->followBox()->isChecked());
}

TEST_F(TrafficViewTest, FindsTextAndHexBytesWithCtrlF) {
    receive("Commands: INFO HELP\r\nOK\r\n", 2);
    receive("\x01\x02 garbled\r\n", 1);
    view->activateWindow();
    QTest::keyClick(view->list(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(view->findBar()->isVisible());
    QTest::keyClicks(view->findText(), "commands");
    QTest::keyClick(view->findText(), Qt::Key_Return);
    auto marked = view->list()->marked();
    ASSERT_TRUE(marked);
    EXPECT_EQ(rows().text(rows().row(marked->first)), "Commands: INFO HELP");
    EXPECT_FALSE(view->followBox()->isChecked()) << "the row found stays in view";

    // The same field is now read as hex bytes: "01 02" means two bytes, not five characters. The
    // row's text shows them as \x01\x02.
    view->findHexBox()->setChecked(true);
    view->findText()->setText(QStringLiteral("01 02"));
    QTest::keyClick(view->findText(), Qt::Key_Return);
    marked = view->list()->marked();
    ASSERT_TRUE(marked);
    EXPECT_EQ(rows().text(rows().row(marked->first)), "\\x01\\x02 garbled");

    // findNext() returns false both for bytes that no row holds and for text that is not hex, as
    // with the G below; the result line tells the two apart.
    view->findText()->setText(QStringLiteral("7F 7F"));
    EXPECT_FALSE(view->findNext());
    EXPECT_EQ(view->findResult(), QStringLiteral("не найдено"));
    view->findText()->setText(QStringLiteral("0G"));
    EXPECT_FALSE(view->findNext());
    EXPECT_TRUE(view->findResult().startsWith(QStringLiteral("не байты: ")));
}

TEST_F(TrafficViewTest, CopiesTheMarkedRowsAndSavesEveryRowAsShown) {
    receive("first\r\nsecond\r\nthird\r\n", 3);
    TrafficList* list = view->list();
    list->setFocus();
    // A click on the first row, Shift+click on the third: three rows marked.
    const int line = QFontMetrics(list->rowFont()).height();
    const std::uint64_t top = list->topRow();
    // Rows are hit by position: with a line height of 16, y = 8 is the middle of the first row and
    // y = 40 that of the third. This holds while each row takes one line, as in text mode.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(40, line / 2));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      QPoint(40, 2 * line + line / 2));
    ASSERT_EQ(list->marked(), std::pair(top, top + 2));
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              rows().shownText(top, top + 2, false));

    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), everything());

    const std::filesystem::path text = dir / "traffic.txt";
    ASSERT_TRUE(view->saveTo(QString::fromStdString(text.string())));
    EXPECT_EQ(test::readFile(text), everything());
    EXPECT_TRUE(test::contains(test::readFile(text), " < second\n"));
    view->hexBox()->setChecked(true);
    const std::filesystem::path hex = dir / "traffic-hex.txt";
    ASSERT_TRUE(view->saveTo(QString::fromStdString(hex.string())));
    // The eight bytes of "second\r\n" fill the left half of a hex line exactly, so the wider gap
    // after the eighth does not break up the text looked for.
    EXPECT_TRUE(test::contains(test::readFile(hex), "73 65 63 6F 6E 64 0D 0A")) << "second\\r\\n";
    QString error;
    EXPECT_FALSE(
        view->saveTo(QString::fromStdString((dir / "no/such/folder.txt").string()), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(TrafficViewTest, ClosedItHearsNothingAndSaysSoWhenOpenedAgain) {
    receive("before\r\n", 1);
    view->close();
    EXPECT_FALSE(view->listening());
    const std::uint64_t held = rows().end();
    // The closed view's rows cannot show that the bytes came, so the session's own counter does;
    // without it the check on `held` could pass before anything arrived.
    const std::uint64_t received = session->counts().bytesReceived;
    com2.write("meanwhile\r\n");
    ASSERT_TRUE(test::waitFor([&] { return session->counts().bytesReceived > received; }));
    EXPECT_EQ(rows().end(), held) << "a closed view takes nothing in";
    view->open();
    EXPECT_TRUE(view->listening());
    EXPECT_EQ(rows().row(rows().end() - 1).kind, TrafficKind::Unheard);
    receive("after\r\n", 1);
    EXPECT_TRUE(test::contains(everything(), "вид был закрыт")) << everything();
    EXPECT_FALSE(test::contains(everything(), "meanwhile"));
    EXPECT_TRUE(test::contains(everything(), " < after\n"));
}

TEST_F(TrafficViewTest, FramesComeNoMoreOftenThanEveryFiftyMsAndNotAtAllWhileNothingHappens) {
    QTest::qWait(200);
    int before = view->frames();
    QTest::qWait(1000);
    EXPECT_EQ(view->frames(), before) << "no timer runs while nothing happens";

    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < 100; ++i) {
        com2.write("x\r\n");
        QTest::qWait(10);
    }
    ASSERT_TRUE(test::waitFor([&] { return test::occurrences(everything(), " < x\n") == 100; }))
        << everything();
    // No events are handled between reading the clock and reading the frame count, so no frame
    // slips in between.
    const double seconds = static_cast<double>(elapsed.elapsed()) / 1000.0;
    const int frames = view->frames() - before;
    EXPECT_GE(frames, 2) << "it painted while they came";
    // For 1.2 s the bound is 24 + 2 = 26 frames; the 2 allow for the frame at the start and the
    // part of a pause cut off by rounding down.
    EXPECT_LE(frames, static_cast<int>(seconds * 1000 / TrafficView::kFramePause.count()) + 2)
        << frames << " in " << seconds << " s";
}

TEST(TrafficViewLanguage, SpeaksTheWindowsLanguage) {
    test::PortFolder dir;
    Session session(setupIn(dir));
    {
        TrafficView russian(session);
        EXPECT_EQ(russian.windowTitle(), QStringLiteral("Vemra: трафик"));
        EXPECT_EQ(russian.followBox()->text(), QStringLiteral("Следить"));
        EXPECT_EQ(russian.statusText(), QStringLiteral("строк: 0"));
    }
    QTranslator english;
    ASSERT_TRUE(useWindowLanguage(WindowLanguage::English, english));
    TrafficView view(session);
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Vemra: traffic"));
    EXPECT_EQ(view.followBox()->text(), QStringLiteral("Follow"));
    EXPECT_EQ(view.hexBox()->text(), QStringLiteral("Hex"));
    EXPECT_EQ(view.statusText(), QStringLiteral("rows: 0"));
    view.rows().unheard(std::chrono::system_clock::now());
    EXPECT_EQ(view.rows().text(view.rows().row(0)),
              "the view was closed: what went over the line meanwhile is not here");
    // The translator applies to the whole application, and the other tests here expect the Russian
    // texts, so it is taken out again.
    QCoreApplication::removeTranslator(&english);
}

} // namespace
} // namespace vemra
