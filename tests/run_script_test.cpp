// ./run refuses clearly when there is no display to show the window on.

#include "child_process.h"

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

} // namespace
} // namespace vemra
