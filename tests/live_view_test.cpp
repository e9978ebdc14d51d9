// The live view's widgets on a real window's run: the window on ptys, its record, the view
// listening to it. What the device answers shows in the view's table, port line and chart, no
// more often than twice a second; hiding the view leaves the run as it was.

#include "app/Uvemra.h"
#include "app/live_view.h"
#include "exercise/session.h"
#include "pictures.h"
#include "wait.h"
#include "window_rig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <gtest/gtest.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

class LiveViewTest : public testing::Test, protected test::WindowRig {
protected:
    LiveViewTest() {
        session.emplace(SessionSetup{.program = "Vemra",
                                     .version = "test",
                                     .folder = dir.path().string(),
                                     .options = "--monitor",
                                     .replyTimeout = 300ms});
        // As the program makes it: listening before the window opens its ports.
        view.emplace(*session);
        WindowRig::show({&*session, false, true});
        view->placeBeside(*form);
        view->show();
    }
    ~LiveViewTest() override {
        view.reset();
        form.reset();
    }

    // The pixels of the chart in `colour`.
    int pixelsOf(const QColor& colour) {
        return test::pixelsOf(view->chart()->grab().toImage(), colour);
    }

    std::optional<LiveView> view;
};

TEST_F(LiveViewTest, ShowsTheCountsTheLastReplyThePortAndTheChart) {
    // The ports opened before it showed: it catches up once shown.
    EXPECT_TRUE(test::waitFor(
        [&] {
            return view->portLine() ==
                   "COM2 open: the device reports no modem lines; no line errors since it opened";
        },
        3s))
        << view->portLine().toStdString();
    EXPECT_EQ(view->cell(3, 0), "HELP");
    EXPECT_EQ(view->cell(3, 1), "0");
    EXPECT_EQ(pixelsOf(StripChart::kGood) + pixelsOf(StripChart::kBad), 0) << "nothing yet";

    click();
    helpAndReply("HELP\r\nCommands\r\n> ");
    ASSERT_TRUE(test::waitFor([&] { return view->cell(3, 2) == "1"; }, 3s));
    EXPECT_EQ(view->cell(3, 1), "1");
    EXPECT_EQ(view->cell(3, 3), "1");
    EXPECT_TRUE(view->cell(3, 7).contains(" good: first byte ")) << view->cell(3, 7).toStdString();
    EXPECT_EQ(view->cell(0, 1), "0") << "INFO was not sent";
    ASSERT_TRUE(test::waitFor([&] { return pixelsOf(StripChart::kGood) > 0; }, 3s));

    helpAndReply(""); // silent: a mark along the chart's top
    ASSERT_TRUE(test::waitFor([&] { return view->cell(3, 5) == "1"; }, 3s));
    EXPECT_TRUE(view->cell(3, 7).endsWith(" silent")) << view->cell(3, 7).toStdString();
    EXPECT_TRUE(test::waitFor([&] { return pixelsOf(StripChart::kBad) > 0; }, 3s));
}

TEST_F(LiveViewTest, UpdatesAtMostTwiceASecondHoweverManyEventsCome) {
    QElapsedTimer elapsed;
    elapsed.start();
    const int before = view->updates();
    // The record's events as the cycle gives them, far faster than the view updates.
    for (int i = 0; i < 60; ++i) {
        session->commandSent(Command::Help);
        QTest::qWait(25);
    }
    ASSERT_TRUE(test::waitFor([&] { return view->cell(3, 1) == "60"; }, 3s));
    const int updates = view->updates() - before;
    const double seconds = static_cast<double>(elapsed.elapsed()) / 1000.0;
    EXPECT_GE(updates, 2) << "it updated while they came";
    EXPECT_LE(updates, static_cast<int>(seconds * 2) + 1) << updates << " in " << seconds << " s";
}

TEST_F(LiveViewTest, WithNothingToShowItPlansNoUpdate) {
    ASSERT_TRUE(test::waitFor([&] { return view->portLine().startsWith("COM2 open"); }, 3s));
    const int before = view->updates();
    QTest::qWait(1500);
    EXPECT_EQ(view->updates(), before) << "no timer runs while nothing happens";
}

TEST_F(LiveViewTest, ItsButtonOpensTheTrafficViewWhenItHasOne) {
    EXPECT_EQ(view->trafficButton(), nullptr) << "none without a way to open it";
    int opened = 0;
    view->setTrafficOpener([&] { ++opened; });
    ASSERT_NE(view->trafficButton(), nullptr);
    ASSERT_TRUE(test::waitFor([&] { return view->trafficButton()->isVisible(); }));
    QTest::mouseClick(view->trafficButton(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
}

TEST_F(LiveViewTest, HiddenItLeavesTheRunAndCatchesUpWhenShown) {
    view->close();
    EXPECT_FALSE(view->isVisible());
    click();
    helpAndReply("HELP\r\n> ");
    EXPECT_EQ(session->counts().commands[Command::Help].answered, 1u) << "the run went on";
    EXPECT_EQ(view->cell(3, 2), "0") << "not updated while hidden";
    view->show();
    EXPECT_TRUE(test::waitFor([&] { return view->cell(3, 2) == "1"; }, 3s));
}

} // namespace
} // namespace vemra
