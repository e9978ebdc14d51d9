// The built program's opt-in windows and texts, run as a technician runs it on an Xvfb display of
// the test's own: the traffic view beside the main window (--traffic), what it shows after a run
// against the simulator set against the session log, and the window in English (--language en,
// [Window] Language=en), which the system's locale never chooses.
//
// With VEMRA_SCREENSHOT_DIR set, the pictures the tests look at are kept there too (those of the
// README and doc/window.md are made so).

#include "app/Uvemra.h"
#include "app/traffic_view.h"
#include "child_process.h"
#include "files.h"
#include "logformat/log_vocabulary.h"
#include "pictures.h"
#include "program_rig.h"
#include "pty_pair.h"
#include "repeater_rig.h"
#include "texts.h"
#include "wait.h"

#include <QImage>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

namespace vemra {
namespace {

using namespace std::chrono_literals;

const std::string kTrafficTitle = "Vemra: трафик";
const std::string kEnglishCaption = "Testing the repeater's RS232 port";

// Keeps `picture` as NAME.png in VEMRA_SCREENSHOT_DIR, when it is set.
void keep(const QImage& picture, const std::string& name) {
    if (const char* folder = std::getenv("VEMRA_SCREENSHOT_DIR")) {
        EXPECT_TRUE(
            picture.save(QString::fromStdString(std::string(folder) + "/" + name + ".png")));
    }
}

// The start button's caption as the designed window draws it: the button at its designed size in
// the window's font, rendered here; only the middle, where the caption is, is compared (the
// frame shows the keyboard focus on the screen).
QImage captionDrawn(const QString& caption) {
    QPushButton button(caption);
    button.setFont(WindowFont(13));
    button.resize(kStartButtonBounds.size());
    return button.grab().toImage().copy(6, 8, kStartButtonBounds.width() - 12, 21);
}

QImage captionOnScreen(const test::ProgramRig& rig) {
    return rig.display.grab(
        QRect(rig.client.topLeft() + kStartButtonBounds.topLeft() + QPoint(6, 8),
              QSize(kStartButtonBounds.width() - 12, 21)));
}

// How many pixels of two pictures of one size differ in their ink (the caption's dark pixels):
// the button's face shades with the pointer over it and with the window's activation.
int differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return a.width() * a.height();
    const auto ink = [](const QImage& picture, int x, int y) {
        return QColor(picture.pixel(x, y)).lightness() < 128;
    };
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            count += ink(a, x, y) == ink(b, x, y) ? 0 : 1;
    }
    return count;
}

// The start button shows `caption` (once the window has painted it), and not `other` (the same
// caption in the other language, or the other caption).
void expectCaption(const test::ProgramRig& rig, const QString& caption, const QString& other) {
    const QImage wanted = captionDrawn(caption);
    QImage shown;
    EXPECT_TRUE(test::waitFor(
        [&] {
            shown = captionOnScreen(rig);
            return differing(shown, wanted) == 0;
        },
        10s))
        << caption.toStdString() << ": " << differing(shown, wanted) << " pixels differ";
    EXPECT_GT(differing(shown, captionDrawn(other)), 100) << other.toStdString();
}

// The program in a folder of its own with COM1 and COM2 linked to ptys, on a display of its own.
class Views : public test::ProgramOnLines {
protected:
    Views()
        : ProgramOnLines(VEMRA_BINARY_PATH) {}
};

TEST_F(Views, TheTrafficViewStandsBesideAndClosingItLeavesTheExerciseRunning) {
    ASSERT_TRUE(startSending({"--traffic"})) << program->errors();
    const auto traffic = display.findWindow(kTrafficTitle, 30s);
    ASSERT_TRUE(traffic) << program->errors();
    const QRect main = *display.windowRect(*window);
    const QRect beside = *display.windowRect(*traffic);
    EXPECT_FALSE(beside.intersects(main)) << "beside it, not over it";
    EXPECT_TRUE(QRect(0, 0, 1280, 1024).contains(beside)) << "on the screen";

    ASSERT_EQ(com2.read(5, 10s), "HELP\r");
    com2.write("HELP\r\nCommands: INFO ERRORS SETS HELP\r\n> ");
    // The command's row, in the colour of what went out.
    EXPECT_TRUE(test::waitFor(
        [&] {
            return test::pixelsOf(display.grab(*display.windowRect(*traffic)), TrafficList::kSent) >
                   0;
        },
        5s));

    ASSERT_TRUE(display.requestClose(*traffic));
    EXPECT_TRUE(test::waitFor([&] { return !display.findWindow(kTrafficTitle, 0ms); }, 10s))
        << "closed";
    EXPECT_EQ(com2.read(5, 10s), "HELP\r") << "the exercise goes on";
    EXPECT_TRUE(program->running());
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
}

TEST_F(Views, WithoutTheOptionThereIsNoTrafficViewAndTheWindowIsAsDesigned) {
    ASSERT_TRUE(startSending()) << program->errors();
    ASSERT_EQ(com2.read(5, 10s), "HELP\r");
    EXPECT_FALSE(display.findWindow("Vemra: ", 1s));
    expectCaption(*this, QString::fromUtf8(kStopCaption), QStringLiteral("Stop sending commands:"));
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
}

TEST_F(Views, InEnglishTheCaptionAndBothButtonCaptionsAreEnglish) {
    start({"--language", "en", "--traffic"});
    ASSERT_TRUE(mainWindow(30s, kEnglishCaption)) << program->errors();
    EXPECT_FALSE(display.findWindow(kCaption, 0ms)) << "no Russian caption";
    expectCaption(*this, QStringLiteral("Start sending commands:"),
                  QString::fromUtf8(kStartCaption));
    ASSERT_TRUE(display.findWindow("Vemra: traffic", 30s)) << "the traffic view in English too";
    ASSERT_TRUE(pressStart());
    ASSERT_EQ(com2.read(5, 10s), "HELP\r");
    expectCaption(*this, QStringLiteral("Stop sending commands:"), QString::fromUtf8(kStopCaption));
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
}

TEST_F(Views, TheSettingsFileSaysEnglishAndIsNotWrittenBeyondThePosition) {
    test::writeFile(dir / "vemra.ini", "; ours\n[Window]\nLanguage=en\n");
    start();
    ASSERT_TRUE(mainWindow(30s, kEnglishCaption)) << program->errors();
    expectCaption(*this, QStringLiteral("Start sending commands:"),
                  QString::fromUtf8(kStartCaption));
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
    EXPECT_EQ(test::readFile(dir / "vemra.ini"),
              "; ours\n[Window]\nLanguage=en\n\n[WindowPosition]\nLeft=100\nTop=100\n")
        << "as the position is always saved, and nothing more";
}

TEST_F(Views, AnEnglishLocaleStillShowsTheDesignedWindow) {
    run({binary().string()},
        {{"LANG", "en_US.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}, {"LANGUAGE", "en_US:en"}});
    ASSERT_TRUE(mainWindow()) << program->errors();
    EXPECT_FALSE(display.findWindow(kEnglishCaption, 0ms));
    expectCaption(*this, QString::fromUtf8(kStartCaption),
                  QStringLiteral("Start sending commands:"));
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
}

// The lines of a session log that the traffic view shows as rows: what went out and came in,
// and the port's openings and closings and the failures, as "08:53:02.061 > HELP"; and the
// reply lines, as the command's row shows its reply: "08:53:02.061 > HELP\tgood: ...".
struct LogView {
    std::vector<std::string> rows;
    std::vector<std::string> replied;
};

LogView traffickedLines(const std::string& log) {
    LogView view;
    for (const std::string& text : test::linesOf(log)) {
        const auto line = logformat::parseLine(text);
        if (!line)
            continue;
        const std::string time(line->time.substr(11));
        const std::string_view body = line->text;
        const bool event = line->mark == logformat::kFailure ||
                           (line->mark == logformat::kNote &&
                            (body.find(logformat::kOpenAt) != std::string::npos ||
                             body.find(logformat::kClosed) != std::string::npos));
        if (line->mark == logformat::kSent || line->mark == logformat::kReceived || event)
            view.rows.push_back(time + " " + line->mark + " " + std::string(body));
        if (line->mark == logformat::kNote && body.starts_with(logformat::kReply)) {
            // "reply HELP good, first byte 0.6 ms, complete 0.6 ms"
            const auto name =
                body.substr(logformat::kReply.size(),
                            body.find(' ', logformat::kReply.size()) - logformat::kReply.size());
            std::string rest(body.substr(logformat::kReply.size() + name.size() + 1));
            rest.replace(rest.find(", "), 2, ": ");
            view.replied.push_back(time + " > " + std::string(name) + "\t" + rest);
        }
    }
    return view;
}

TEST(TrafficAgainstTheLog, AfterARunTheViewShowsWhatTheLogSays) {
    test::ProgramRig rig(VEMRA_BINARY_PATH);
    const auto repeater = test::simulator(VEMRA_REPEATER_PATH, rig.dir.path(), "COM1,COM2");
    test::writeFile(rig.dir / "vemra.ini", "[Reply]\nPrompt=>\\x20\n");
    // In English, as doc/window.md shows it.
    rig.start({"--traffic", "--log", "run.log", "--language", "en"});
    ASSERT_TRUE(rig.mainWindow(30s, kEnglishCaption)) << rig.program->errors();
    ASSERT_TRUE(rig.pressStart());
    const auto traffic = rig.display.findWindow("Vemra: traffic", 30s);
    ASSERT_TRUE(traffic) << rig.program->errors();
    ASSERT_TRUE(test::waitFor(
        [&] {
            return test::occurrences(test::readFile(rig.dir / "run.log"), "= reply HELP ") >= 2;
        },
        20s))
        << test::readFile(rig.dir / "run.log");
    keep(rig.display.grab(rig.client), "window-en");
    ASSERT_TRUE(rig.pressStart()); // sending off
    QTest::qWait(1000);            // the last reply's window closes
    // Keys typed into the panel go out too, and the simulator answers them.
    ASSERT_TRUE(rig.click({100, rig.client.height() - 100}));
    ASSERT_TRUE(rig.display.xdotool({"type", "--delay", "50", "sets"}));
    ASSERT_TRUE(rig.display.xdotool({"key", "Return"}));
    ASSERT_TRUE(test::waitFor(
        [&] { return test::contains(test::readFile(rig.dir / "run.log"), "> typed: sets\n"); },
        10s));
    QTest::qWait(1500); // what is under way ends

    const QRect view = *rig.display.windowRect(*traffic);
    const QImage asText = rig.display.grab(view);
    keep(asText, "traffic");
    // Ctrl+H (the window active after a click beside its buttons): the same rows in hex, 16 bytes
    // a line; and back.
    ASSERT_TRUE(rig.display.xdotool({"mousemove", "--sync", std::to_string(view.x() + 420),
                                     std::to_string(view.y() + 20), "click", "1"}));
    ASSERT_TRUE(rig.display.xdotool({"key", "ctrl+h"}));
    EXPECT_TRUE(test::waitFor([&] { return rig.display.grab(view) != asText; }, 5s));
    QTest::qWait(200);
    keep(rig.display.grab(view), "traffic-hex");
    ASSERT_TRUE(rig.display.xdotool({"key", "ctrl+h"}));
    EXPECT_TRUE(test::waitFor([&] { return rig.display.grab(view) == asText; }, 5s));

    // Everything the view holds, as a technician copies it: a click into it, Ctrl+A, Ctrl+C.
    ASSERT_TRUE(rig.display.xdotool({"mousemove", "--sync", std::to_string(view.x() + 200),
                                     std::to_string(view.y() + 120), "click", "1"}));
    ASSERT_TRUE(rig.display.xdotool({"key", "ctrl+a", "ctrl+c"}));
    std::optional<std::string> copied;
    ASSERT_TRUE(test::waitFor(
        [&] {
            copied = test::runCommand({"/usr/bin/xclip", "-o", "-selection", "clipboard"},
                                      {{"DISPLAY", rig.display.name()}}, 10s);
            return copied && !copied->empty();
        },
        10s));
    ASSERT_TRUE(rig.display.requestClose(*rig.window));
    EXPECT_EQ(rig.program->waitExit(20s), 0) << rig.program->errors();

    const std::string log = test::readFile(rig.dir / "run.log");
    LogView expected = traffickedLines(log);
    // The log's last port line, the closing as the program ended, came after the copy.
    ASSERT_FALSE(expected.rows.empty());
    ASSERT_TRUE(test::contains(expected.rows.back(), ": closed (released)"));
    expected.rows.pop_back();
    std::vector<std::string> shown;
    std::vector<std::string> replied;
    for (const std::string& row : test::linesOf(*copied)) {
        const auto tab = row.find('\t');
        shown.push_back(row.substr(0, tab));
        if (tab != std::string::npos)
            replied.push_back(row);
    }
    EXPECT_GE(expected.replied.size(), 2u);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string& row) {
        return row.ends_with(" > typed: sets");
    }));
    std::sort(shown.begin(), shown.end());
    std::sort(expected.rows.begin(), expected.rows.end());
    EXPECT_EQ(shown, expected.rows) << "copied:\n" << *copied << "\nlog:\n" << log;
    std::sort(replied.begin(), replied.end());
    std::sort(expected.replied.begin(), expected.replied.end());
    EXPECT_EQ(replied, expected.replied);
}

} // namespace
} // namespace vemra
