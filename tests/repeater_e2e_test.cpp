// The whole tool at work: the built program against the simulated repeater, on an Xvfb display
// of the test's own, driven with xdotool as a technician would drive it.

#include "child_process.h"
#include "files.h"
#include "temp_dir.h"
#include "x_display.h"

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
    test::TempDir dir;
    std::filesystem::copy_file(VEMRA_BINARY_PATH, dir / "Vemra");
    test::ChildProcess repeater(
        {VEMRA_REPEATER_PATH, "--dir", dir.path().string(), "--port", "COM1,COM2"});
    ASSERT_TRUE(repeater.waitForOutput("ready\n", 20s)) << repeater.errors();

    test::XvfbDisplay display;
    test::ChildProcess program({(dir / "Vemra").string()}, display.environment(), dir.path());
    const auto window = display.findWindow("Тестирование у репитера порта RS232", 30s);
    ASSERT_TRUE(window) << program.errors();
    const QRect client = *display.windowRect(*window);
    // The panel: 25 rows of 12 pixels along the bottom edge.
    const QRect panel(client.left(), client.bottom() - 299, 360, 300);
    EXPECT_EQ(rowsWithText(display.grab(panel)), 0) << "the panel starts blank";

    ASSERT_TRUE(display.xdotool({"mousemove", "--sync", std::to_string(client.x() + 60),
                                 std::to_string(client.y() + 25), "click", "1"}));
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
    EXPECT_GE(rowsWithText(display.grab(panel)), 5 * 12 / 2);

    // Stop, then type a command into the panel: it goes out on the same line. (The pointer is
    // moved to a new place each time: a --sync move to where it already is would wait.)
    ASSERT_TRUE(display.xdotool({"mousemove", "--sync", std::to_string(client.x() + 80),
                                 std::to_string(client.y() + 25), "click", "1"}));
    ASSERT_TRUE(display.xdotool({"mousemove", "--sync", std::to_string(panel.center().x()),
                                 std::to_string(panel.center().y()), "click", "1"}));
    ASSERT_TRUE(display.xdotool({"type", "--delay", "20", "info"}));
    ASSERT_TRUE(display.xdotool({"key", "Return"}));
    bool typedArrived = false;
    for (int wait = 0; wait < 100 && !typedArrived; ++wait) {
        QThread::msleep(50);
        for (const Logged& c : commandsLogged(repeater.output()))
            typedArrived = typedArrived || (c.port == "COM2" && c.text == "info");
    }
    EXPECT_TRUE(typedArrived) << repeater.output();

    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program.waitExit(20s), 0) << program.errors();
    EXPECT_EQ(test::readFile(dir / "vemra.ini"), "[WindowPosition]\nLeft=100\nTop=100\n");
}

} // namespace
} // namespace vemra
