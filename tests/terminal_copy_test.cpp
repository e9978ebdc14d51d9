// Copy of marked text through the real X selections: the panel runs in a small program of its
// own (terminal_copy_probe) on the xcb platform on an Xvfb display of the test's own, and the
// test reads the primary selection and the clipboard back with xclip, as another program would
// paste them. (The offscreen platform has no selection shared with other programs.)

#include "child_process.h"
#include "files.h"
#include "temp_dir.h"
#include "x_display.h"

#include <gtest/gtest.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

const std::string kMarked = "first row\nпривет\nthi";

TEST(PanelCopyOnX, ReleasingPutsTheBlockInThePrimarySelectionAndCtrlInsertInTheClipboard) {
    test::XvfbDisplay display;
    test::TempDir dir;
    test::ChildProcess probe({TERMINAL_COPY_PROBE_PATH, dir.path().string()},
                             display.environment());
    const auto read = [&](const std::string& selection) {
        return test::runCommand({"/usr/bin/xclip", "-o", "-selection", selection},
                                {{"DISPLAY", display.name()}}, 10s);
    };
    const auto next = [&](const char* step) { test::writeFile(dir / step, "\n"); };

    ASSERT_TRUE(probe.waitForOutput("marked\n", 30s)) << probe.errors();
    EXPECT_EQ(read("primary"), kMarked);
    EXPECT_EQ(read("clipboard"), std::nullopt) << "releasing the button copies nothing else";

    next("copy");
    ASSERT_TRUE(probe.waitForOutput("copied\n", 30s)) << probe.errors();
    EXPECT_EQ(read("clipboard"), kMarked);
    EXPECT_EQ(read("primary"), kMarked);

    next("click");
    ASSERT_TRUE(probe.waitForOutput("clicked\n", 30s)) << probe.errors();
    EXPECT_EQ(read("primary"), kMarked) << "a plain click marks nothing, so it copies nothing";
    EXPECT_EQ(read("clipboard"), kMarked);

    next("stop");
    EXPECT_EQ(probe.waitExit(30s), 0) << probe.errors();
}

} // namespace
} // namespace vemra
