// ./run refuses clearly when there is no display to show the window on, or no device to open.

#include "child_process.h"
#include "files.h"
#include "temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// Starts ./run through bash with both display variables overridden and requires exit code 1 and
// one line of advice, which differs when a Wayland display is named.
TEST(RunScript, SaysHowToRunWithoutADisplay) {
    const struct {
        std::map<std::string, std::string> environment;
        std::string says;
    } cases[] = {
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, "xvfb-run -a ./run"},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-0"}}, "needs an X11 display"},
    };
    for (const auto& c : cases) {
        test::ChildProcess run({"/bin/bash", VEMRA_SOURCE_DIR "/run"}, c.environment);
        EXPECT_EQ(run.waitExit(60s), 1);
        const std::string said = run.errors();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        // Exactly one newline means one finished line, so a stray shell error next to the message
        // would fail the case.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one line: " << said;
    }
}

// A device that is not there, or not a serial device, is refused before anything is built.
TEST(RunScript, SaysWhetherTheDeviceIsMissingOrNoSerialDevice) {
    test::TempDir dir;
    test::writeFile(dir / "notes.txt", "");
    const struct {
        std::string device;
        std::string says;
    } cases[] = {
        {(dir / "ttyUSB9").string(), "ttyUSB9 does not exist: is the adapter plugged in?"},
        {(dir / "notes.txt").string(), "notes.txt is not a serial device"},
    };
    for (const auto& c : cases) {
        // A display that is named, so that the device is looked at; nothing gets to open it.
        test::ChildProcess run({"/bin/bash", VEMRA_SOURCE_DIR "/run", c.device},
                               {{"DISPLAY", ":65000"}});
        EXPECT_EQ(run.waitExit(60s), 1);
        const std::string said = run.errors();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one line: " << said;
        EXPECT_EQ(run.output().find("Building"), std::string::npos) << run.output();
    }
}

} // namespace
} // namespace vemra
