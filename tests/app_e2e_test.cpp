// The built program, run as a technician runs it: copied into a folder of its own with COM1
// and COM2 linked to ptys beside it, on an Xvfb display of the test's own, driven with xdotool.

#include "child_process.h"
#include "files.h"
#include "pty_pair.h"
#include "temp_dir.h"
#include "x_display.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

const std::string kCaption = "Тестирование у репитера порта RS232";

class Program : public testing::Test {
protected:
    void SetUp() override { std::filesystem::copy_file(VEMRA_BINARY_PATH, dir / "Vemra"); }

    test::ChildProcess start() {
        return test::ChildProcess({(dir / "Vemra").string()}, display.environment(), dir.path());
    }

    test::TempDir dir;
    test::XvfbDisplay display;
};

TEST_F(Program, SendsHelpAfterStartAndExitsZeroOnClose) {
    test::PtyPair com1;
    test::PtyPair com2;
    com1.linkAs(dir / "COM1");
    com2.linkAs(dir / "COM2");
    auto program = start();
    const auto window = display.findWindow(kCaption, 30s);
    ASSERT_TRUE(window) << program.errors();
    const auto client = display.windowRect(*window);
    ASSERT_TRUE(client);

    // Start sits at the top left of the client area.
    ASSERT_TRUE(display.xdotool({"mousemove", "--sync", std::to_string(client->x() + 60),
                                 std::to_string(client->y() + 25), "click", "1"}));
    // With no settings file the program has moved to COM2.
    EXPECT_EQ(com2.read(5, 10s), "HELP\r");
    EXPECT_EQ(com1.read(1, 0ms), "") << "nothing goes out on COM1";

    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program.waitExit(20s), 0) << program.errors();
}

TEST_F(Program, ComesUpAtTheSavedPositionAndSavesWhereItWasLeft) {
    test::PtyPair com1;
    com1.linkAs(dir / "COM1");
    test::writeFile(dir / "vemra.ini", "[WindowPosition]\nLeft=150\nTop=90\n[ComPort]\nCom=1\n");
    auto program = start();
    const auto window = display.findWindow(kCaption, 30s);
    ASSERT_TRUE(window) << program.errors();
    // With no window manager the frame is the client area.
    EXPECT_EQ(display.windowRect(*window)->topLeft(), QPoint(150, 90));

    ASSERT_TRUE(display.xdotool({"windowmove", "--sync", std::to_string(*window), "220", "130"}));
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program.waitExit(20s), 0) << program.errors();
    EXPECT_EQ(test::readFile(dir / "vemra.ini"),
              "[WindowPosition]\nLeft=220\nTop=130\n[ComPort]\nCom=1\n");
}

TEST_F(Program, ErrorBoxesAreCaptionedWithTheProgramFilesName) {
    test::PtyPair com1;
    com1.linkAs(dir / "COM1");
    std::filesystem::copy_file(dir / "Vemra", dir / "SAMPLE.CHK");
    test::writeFile(dir / "vemra.ini", "[ComPort]\nCom=7\n");
    test::ChildProcess program({(dir / "SAMPLE.CHK").string()}, display.environment(), dir.path());
    const auto box = display.findWindow("Sample", 30s);
    ASSERT_TRUE(box) << program.errors();
    EXPECT_FALSE(display.findWindow(kCaption, 0ms)) << "the box comes before the window shows";
    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", std::to_string(*box)}));
    ASSERT_TRUE(display.xdotool({"key", "Return"}));
    const auto window = display.findWindow(kCaption, 30s);
    ASSERT_TRUE(window) << "after OK the window shows as usual";
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program.waitExit(20s), 0) << program.errors();
}

TEST_F(Program, WithoutComOneShowsTheApplicationErrorAndExitsOne) {
    std::filesystem::create_symlink(dir / "no-such-adapter", dir / "COM1");
    auto program = start();
    const auto box = display.findWindow("Application Error", 30s);
    ASSERT_TRUE(box) << program.errors();
    EXPECT_FALSE(display.findWindow(kCaption, 0ms)) << "the main window never shows";
    EXPECT_NE(program.errors().find("Application Error: Exception EBadId in module Vemra at "),
              std::string::npos)
        << program.errors();
    EXPECT_NE(program.errors().find("\nSpecified comport does not exist (ie_BadId)."),
              std::string::npos);

    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", std::to_string(*box)}));
    ASSERT_TRUE(display.xdotool({"key", "Return"}));
    EXPECT_EQ(program.waitExit(20s), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "vemra.ini"));
}

} // namespace
} // namespace vemra
