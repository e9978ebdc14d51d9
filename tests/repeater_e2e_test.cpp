// The whole tool at work: the built program against the simulated repeater, on an Xvfb display
// of the test's own, driven with xdotool as a technician would drive it.

#include "child_process.h"
#include "files.h"
#include "program_rig.h"

#include <QImage>
#include <QThread>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// A command the repeater logged: when (ms since midnight, local time) and what.
struct Logged {
    long long atMs;
    std::string port;
    std::string text;
};

std::vector<Logged> commandsLogged(const std::string& log) {
    static const std::regex line(R"(^(\d\d):(\d\d):(\d\d)\.(\d{3}) (COM\d+) (.*)$)");
    std::vector<Logged> logged;
    std::istringstream in(log);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line))
            logged.push_back(
                {((std::stoll(m[1]) * 60 + std::stoll(m[2])) * 60 + std::stoll(m[3])) * 1000 +
                     std::stoll(m[4]),
                 m[5], m[6]});
    }
    return logged;
}

long long gapMs(const Logged& from, const Logged& to) {
    const long long gap = to.atMs - from.atMs;
    return gap < 0 ? gap + 24 * 3600 * 1000 : gap; // across midnight
}

// Rows of a picture that hold any pixel brighter than the panel's black.
int rowsWithText(const QImage& picture) {
    int rows = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (qGray(picture.pixel(x, y)) > 96) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

TEST(ToolAtWork, ExercisesTheSimulatedRepeaterAndShowsItsReplies) {
    test::ProgramRig rig(VEMRA_BINARY_PATH); // the simulator links COM1 and COM2 beside it
    test::ChildProcess repeater(
        {VEMRA_REPEATER_PATH, "--dir", rig.dir.path().string(), "--port", "COM1,COM2"});
    ASSERT_TRUE(repeater.waitForOutput("ready\n", 20s)) << repeater.errors();

    rig.start();
    ASSERT_TRUE(rig.mainWindow()) << rig.program->errors();
    const QRect client = rig.client;
    // The panel: 25 rows of 12 pixels along the bottom edge.
    const QRect panel(client.left(), client.bottom() - 299, 360, 300);
    EXPECT_EQ(rowsWithText(rig.display.grab(panel)), 0) << "the panel starts blank";

    ASSERT_TRUE(rig.pressStart());
    // Only HELP is ticked, with its pause of 4 s: it goes out at ticks 3, 53 and 95 after the
    // click, so the gaps are 50 and 42 ticks.
    std::vector<Logged> helps;
    for (int wait = 0; wait < 300 && helps.size() < 3; ++wait) {
        QThread::msleep(100);
        helps.clear();
        for (const Logged& c : commandsLogged(repeater.output()))
            helps.push_back(c);
    }
    ASSERT_EQ(helps.size(), 3u) << repeater.output();
    for (const Logged& help : helps) {
        EXPECT_EQ(help.port, "COM2") << "the program moved to the port of its settings";
        EXPECT_EQ(help.text, "HELP");
    }
    EXPECT_NEAR(gapMs(helps[0], helps[1]), 5000, 1000);
    EXPECT_NEAR(gapMs(helps[1], helps[2]), 4200, 1000);
    EXPECT_GT(gapMs(helps[0], helps[1]), gapMs(helps[1], helps[2]));

    // The replies show in the panel, several lines of them.
    EXPECT_GE(rowsWithText(rig.display.grab(panel)), 5 * 12 / 2);

    // Stop, then type a command into the panel: it goes out on the same line.
    ASSERT_TRUE(rig.pressStart());
    ASSERT_TRUE(rig.click(panel.center() - client.topLeft()));
    ASSERT_TRUE(rig.display.xdotool({"type", "--delay", "20", "info"}));
    ASSERT_TRUE(rig.display.xdotool({"key", "Return"}));
    bool typedArrived = false;
    for (int wait = 0; wait < 100 && !typedArrived; ++wait) {
        QThread::msleep(50);
        for (const Logged& c : commandsLogged(repeater.output()))
            typedArrived = typedArrived || (c.port == "COM2" && c.text == "info");
    }
    EXPECT_TRUE(typedArrived) << repeater.output();

    ASSERT_TRUE(rig.display.requestClose(*rig.window));
    EXPECT_EQ(rig.program->waitExit(20s), 0) << rig.program->errors();
    EXPECT_EQ(test::readFile(rig.dir / "vemra.ini"), "[WindowPosition]\nLeft=100\nTop=100\n");
}

} // namespace
} // namespace vemra
