// The window's own texts in English (--language en, [Window] Language=en) through the catalog
// built into the program, the designed Russian ones otherwise (whatever the locale), and each
// start button caption whole on its button at the window's font sizes, in both languages.

#include "app/Uvemra.h"
#include "app/window_language.h"
#include "caption_fit.h"
#include "files.h"
#include "settings/settings.h"
#include "temp_dir.h"
#include "window_rig.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <gtest/gtest.h>

namespace vemra {
namespace {

struct Text {
    const char* source;
    const char* english;
};
constexpr Text kWindowTexts[] = {
    {kFormCaption, "Testing the repeater's RS232 port"},
    {kStartCaption, "Start sending commands:"},
    {kStopCaption, "Stop sending commands:"},
    {kPauseHint, "Pause after the command, in seconds"},
};

TEST(WindowLanguage, EveryTextOfTheWindowHasItsEnglishInTheCatalog) {
    QTranslator english;
    ASSERT_TRUE(english.load(QString::fromLatin1(kEnglishCatalog))) << "built into the program";
    for (const Text& text : kWindowTexts)
        EXPECT_EQ(english.translate(kTextContext, text.source).toStdString(), text.english)
            << text.source;
    EXPECT_EQ(WindowText(kFormCaption), QString::fromUtf8(kFormCaption))
        << "without the catalog installed, the designed text";
}

TEST(WindowLanguage, IsTheOptionsThenTheSettingsFilesAndNeverTheLocales) {
    // A machine whose locale is English still shows the designed window.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    test::TempDir dir;
    const std::string file = settingsPath((dir / "Vemra").string());
    const struct {
        const char* settings; // nullptr: no file
        std::optional<WindowLanguage> option;
        WindowLanguage chosen;
    } cases[] = {
        {nullptr, std::nullopt, WindowLanguage::Russian},
        {"[ComPort]\nCom=2\n", std::nullopt, WindowLanguage::Russian},
        {"[Window]\nLanguage=en\n", std::nullopt, WindowLanguage::English},
        {"[window]\r\nlanguage=EN\r\n", std::nullopt, WindowLanguage::English},
        {"[Window]\nLanguage=ru\n", std::nullopt, WindowLanguage::Russian},
        {"[Window]\nLanguage=de\n", std::nullopt, WindowLanguage::Russian},
        {"[Window]\nLanguage=en\n", WindowLanguage::Russian, WindowLanguage::Russian},
        {nullptr, WindowLanguage::English, WindowLanguage::English},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        if (c.settings)
            test::writeFile(file, c.settings);
        EXPECT_EQ(windowLanguage(c.option, file), c.chosen) << (c.settings ? c.settings : "none");
        if (c.settings)
            EXPECT_EQ(test::readFile(file), c.settings) << "read, never written";
        else
            EXPECT_FALSE(std::filesystem::exists(file)) << "no file is made";
    }
    QTranslator none;
    EXPECT_TRUE(useWindowLanguage(WindowLanguage::Russian, none));
    EXPECT_TRUE(none.isEmpty()) << "Russian is the source: nothing to load";
}

class WindowInEnglish : public testing::Test, protected test::WindowRig {
protected:
    void SetUp() override {
        ASSERT_TRUE(useWindowLanguage(WindowLanguage::English, english_));
        show();
    }
    void TearDown() override { QCoreApplication::removeTranslator(&english_); }

private:
    QTranslator english_;
};

TEST_F(WindowInEnglish, ShowsItsCaptionButtonAndHintInEnglish) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Testing the repeater's RS232 port"));
    EXPECT_EQ(form->StartBtn->text(), QStringLiteral("Start sending commands:"));
    EXPECT_EQ(form->pHelpEd->toolTip(), QStringLiteral("Pause after the command, in seconds"));
    click();
    tick();
    EXPECT_EQ(form->StartBtn->text(), QStringLiteral("Stop sending commands:"));
    click();
    tick();
    EXPECT_EQ(form->StartBtn->text(), QStringLiteral("Start sending commands:"));
    EXPECT_EQ(form->StartBtn->geometry(), kStartButtonBounds) << "the window as designed";
}

// Each caption of the start button, in each language, at the window's font at 13 pixels (96
// dpi, as designed), 16 (120 dpi) and 20 (144 dpi), on the button as the layout-scaling rule
// places it: drawn whole, as on a button wide enough for it.
TEST(WindowCaptions, FitTheStartButtonAtTheWindowsSizesInBothLanguages) {
    QTranslator english;
    ASSERT_TRUE(english.load(QString::fromLatin1(kEnglishCatalog)));
    for (const int pixels : {13, 16, 20}) {
        const QFont font = WindowFont(pixels);
        const QRect bounds = ScaledBounds(kStartButtonBounds, LayoutScaleOf(font));
        for (const char* source : {kStartCaption, kStopCaption}) {
            for (const QString& caption :
                 {QString::fromUtf8(source), english.translate(kTextContext, source)}) {
                QPushButton button(caption);
                button.setFont(font);
                button.setGeometry(bounds);
                const test::CaptionFit fit = test::captionFit(button);
                EXPECT_TRUE(fit.whole())
                    << pixels << " px, " << caption.toStdString() << ": " << fit.describe();
            }
        }
    }
}

} // namespace
} // namespace vemra
