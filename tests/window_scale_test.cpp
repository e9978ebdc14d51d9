// The window on a 120 dpi screen with Qt's own high-DPI scaling off, as on a desktop that asks
// for large fonts that way: its font is 16 pixels and the layout-scaling rule widens its controls
// by 19/16. The start button's captions, Russian and English, are drawn whole on it (the Russian
// stop caption's size hint is wider than the button, but the caption itself has room).
//
// This binary has its own main: the offscreen platform takes its screen from a configuration
// file, which must be named before the application object is made.

#include "app/Uvemra.h"
#include "app/window_language.h"
#include "caption_fit.h"
#include "files.h"
#include "temp_dir.h"
#include "window_rig.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <cstdlib>
#include <gtest/gtest.h>

namespace vemra {
namespace {

class WindowAt120Dpi : public testing::Test, protected test::WindowRig {
protected:
    void SetUp() override { show(); }

    // The start button's caption after Start and a tick, and back.
    test::CaptionFit stopFit() {
        click();
        tick();
        EXPECT_EQ(form->StartBtn->text(), form->StopCaption());
        return test::captionFit(*form->StartBtn);
    }
};

TEST_F(WindowAt120Dpi, IsScaledByTheRuleAndItsCaptionsAreWhole) {
    ASSERT_EQ(QApplication::primaryScreen()->logicalDotsPerInchY(), 120);
    EXPECT_EQ(form->font().pixelSize(), 16);
    EXPECT_EQ(form->LayoutScale(), 19.0 / 16);
    EXPECT_EQ(form->StartBtn->geometry(), QRect(5, 10, 253, 43));
    const test::CaptionFit start = test::captionFit(*form->StartBtn);
    EXPECT_TRUE(start.whole()) << start.describe();
    const test::CaptionFit stop = stopFit();
    EXPECT_TRUE(stop.whole()) << stop.describe();
    EXPECT_GT(stop.sizeHint, stop.width) << "the size hint asks for more than the caption needs";
}

TEST_F(WindowAt120Dpi, InEnglishItsCaptionsAreWholeToo) {
    QTranslator english;
    ASSERT_TRUE(useWindowLanguage(WindowLanguage::English, english));
    form.reset();
    show();
    EXPECT_EQ(form->StartBtn->text(), QStringLiteral("Start sending commands:"));
    const test::CaptionFit start = test::captionFit(*form->StartBtn);
    EXPECT_TRUE(start.whole()) << start.describe();
    const test::CaptionFit stop = stopFit();
    EXPECT_TRUE(stop.whole()) << stop.describe();
    QCoreApplication::removeTranslator(&english);
}

} // namespace
} // namespace vemra

int main(int argc, char** argv) {
    const vemra::test::TempDir dir;
    const std::filesystem::path screen = dir / "screen.json";
    vemra::test::writeFile(screen, R"({"screens": [{"name": "large fonts", "x": 0, "y": 0,
        "width": 1600, "height": 1200, "logicalDpi": 120, "logicalBaseDpi": 96, "dpr": 1}]})");
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen.string()).c_str(), 1);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
