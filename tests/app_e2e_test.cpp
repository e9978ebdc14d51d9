// The built program, run as a technician runs it: copied into a folder of its own with COM1
// and COM2 linked to ptys beside it, on an Xvfb display of the test's own, driven with xdotool.

#include "child_process.h"
#include "files.h"
#include "pictures.h"
#include "port_server_rig.h"
#include "program_rig.h"
#include "pty_pair.h"
#include "table_names.h"
#include "texts.h"
#include "wait.h"

#include <QColor>
#include <QImage>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// The program in a folder of its own with COM1 and COM2 linked to ptys, on a display of its own.
class Program : public test::ProgramOnLines {
protected:
    Program()
        : ProgramOnLines(VEMRA_BINARY_PATH) {}
};

TEST_F(Program, SendsHelpAfterStartAndExitsZeroOnClose) {
    ASSERT_TRUE(startSending()) << program->errors();
    // With no settings file the program has moved to COM2.
    EXPECT_EQ(com2.read(5, 10s), "HELP\r");
    EXPECT_EQ(com1.read(1, 0ms), "") << "nothing goes out on COM1";

    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
}

// The window's own icon reaches the window manager as drawn: the icons' resource file is
// compiled into a static library, where the linker leaves it out unless the program registers
// it.
TEST_F(Program, TheWindowGivesTheWindowManagerItsIcon) {
    start();
    ASSERT_TRUE(mainWindow()) << program->errors();
    // Premultiplied, so that a transparent pixel is one whatever colour it was drawn in.
    const auto asSeen = [](const QImage& image) {
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    const QImage drawn = asSeen(QImage(VEMRA_SOURCE_DIR "/app/icons/form.png"));
    ASSERT_FALSE(drawn.isNull());
    const auto icons = display.windowIcons(*window);
    ASSERT_FALSE(icons.empty()) << "no _NET_WM_ICON";
    EXPECT_TRUE(std::any_of(icons.begin(), icons.end(),
                            [&](const QImage& icon) { return asSeen(icon) == drawn; }))
        << icons.size() << " icons, the first " << icons.front().width() << "x"
        << icons.front().height() << ", none the form's own";
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
}

TEST_F(Program, ComesUpAtTheSavedPositionAndSavesWhereItWasLeft) {
    test::writeFile(dir / "vemra.ini", "[WindowPosition]\nLeft=150\nTop=90\n[ComPort]\nCom=1\n");
    start();
    ASSERT_TRUE(mainWindow()) << program->errors();
    // With no window manager the frame is the client area.
    EXPECT_EQ(display.windowRect(*window)->topLeft(), QPoint(150, 90));

    ASSERT_TRUE(display.xdotool({"windowmove", "--sync", std::to_string(*window), "220", "130"}));
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
    EXPECT_EQ(test::readFile(dir / "vemra.ini"),
              "[WindowPosition]\nLeft=220\nTop=130\n[ComPort]\nCom=1\n");
}

TEST_F(Program, ErrorBoxesAreCaptionedWithTheProgramFilesName) {
    std::filesystem::copy_file(binary(), dir / "SAMPLE.CHK");
    test::writeFile(dir / "vemra.ini", "[ComPort]\nCom=7\n");
    dir.unplug(7); // missing, and no system port either
    run({(dir / "SAMPLE.CHK").string()});
    const auto box = display.findWindow("Sample", 30s);
    ASSERT_TRUE(box) << program->errors();
    EXPECT_FALSE(display.findWindow(kCaption, 0ms)) << "the box comes before the window shows";
    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", std::to_string(*box)}));
    ASSERT_TRUE(display.xdotool({"key", "Return"}));
    ASSERT_TRUE(mainWindow()) << "after OK the window shows as usual";
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
}

TEST_F(Program, WithoutComOneShowsTheApplicationErrorAndExitsOne) {
    dir.unplug(1);
    start();
    const auto box = display.findWindow("Application Error", 30s);
    ASSERT_TRUE(box) << program->errors();
    EXPECT_FALSE(display.findWindow(kCaption, 0ms)) << "the main window never shows";
    EXPECT_NE(program->errors().find("Application Error: Exception EBadId in module Vemra at "),
              std::string::npos)
        << program->errors();
    EXPECT_NE(program->errors().find("\nSpecified comport does not exist (ie_BadId)."),
              std::string::npos);

    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", std::to_string(*box)}));
    ASSERT_TRUE(display.xdotool({"key", "Return"}));
    EXPECT_EQ(program->waitExit(20s), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "vemra.ini"));
}

// An error box raised while sending stays open until somebody closes it, and the cycle runs on
// beneath it: the commands with valid pauses go out on their schedule.
TEST_F(Program, ABadPausesBoxStaysOpenWhileHelpGoesOutOnItsSchedule) {
    start({"--log", "run.log"});
    ASSERT_TRUE(mainWindow()) << program->errors();
    // INFO ticked with the pause "x", by keyboard: Tab to INFO and Space; once a tick has
    // enabled its pause box, Tab on to it and type over the "4".
    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", std::to_string(*window)}));
    ASSERT_TRUE(display.xdotool({"key", "Tab", "space"}));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(display.xdotool({"key", "Tab", "Tab", "Tab", "ctrl+a", "x"}));
    ASSERT_TRUE(pressStart());

    // INFO is drawn at tick 1 and shows its box; HELP goes out at ticks 3 and 53.
    const auto box = display.findWindow("Vemra", 10s);
    ASSERT_TRUE(box) << program->errors();
    EXPECT_EQ(com2.read(10, 15s), "HELP\rHELP\r");
    EXPECT_TRUE(display.findWindow("Vemra", 0ms)) << "the box is still open";

    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", std::to_string(*box)}));
    ASSERT_TRUE(display.xdotool({"key", "Return"}));
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
    const std::string log = test::readFile(dir / "run.log");
    EXPECT_NE(log.find(" x 'x' is not a valid integer value.\n"), std::string::npos) << log;
    // Standard error follows the port as the log does: the show's speed too.
    EXPECT_NE(program->errors().find("COM2 = "), std::string::npos) << program->errors();
    EXPECT_NE(program->errors().find("\nCOM2 speed 300\n"), std::string::npos) << program->errors();
    EXPECT_NE(log.find(" x 'x' is not a valid integer value. (not shown: a box was open)\n"),
              std::string::npos)
        << log;
}

// A port that hangs up while sending: the next command's opening fails and shows its box; the
// adapter comes back under the same COM2 link while nobody touches the box, and the exercise
// resumes on it.
TEST_F(Program, AfterAHangUpTheExerciseResumesOnThePortThatCameBackWithTheBoxStillOpen) {
    ASSERT_TRUE(startSending()) << program->errors();
    ASSERT_EQ(com2.read(5, 10s), "HELP\r"); // tick 3
    com2.closeMaster();                     // unplugged: the link now leads nowhere

    const auto box = display.findWindow("Vemra", 15s); // HELP at tick 53 cannot open COM2
    ASSERT_TRUE(box) << program->errors();
    test::PtyPair& back = dir.plug(2);
    EXPECT_EQ(back.read(5, 15s), "HELP\r") << "the next HELP, 4 s on, opens the port again";
    EXPECT_TRUE(display.findWindow("Vemra", 0ms)) << "the box is still open";

    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", std::to_string(*box)}));
    ASSERT_TRUE(display.xdotool({"key", "Return"}));
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
}

// Whether a user other than the test's could open `terminal` now: 0, or the errno of the
// refusal (EBUSY while a program holds it exclusively). As root the other user is nobody
// (root passes the exclusive flag), given the right to open it.
int otherUserOpens(const std::filesystem::path& terminal) {
    if (::geteuid() == 0)
        ::chmod(terminal.c_str(), 0666);
    const int status = test::runInChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 100;
        const int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    });
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

termios lineOf(const std::filesystem::path& terminal) {
    termios line{};
    const int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::tcgetattr(fd, &line);
    ::close(fd);
    return line;
}

bool sameLine(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b);
}

struct SignalCase {
    int number;
    const char* where; // "window", "error box" or "start-up box"
};

class EndingSignal : public Program, public testing::WithParamInterface<SignalCase> {};

// Ending the session must release the port (a pty keeps its exclusive flag otherwise) and must
// not run the save, wherever the program waits; it then ends by that very signal.
TEST_P(EndingSignal, ReleasesThePortSkipsTheSaveAndEndsByTheSignal) {
    const SignalCase& c = GetParam();
    const std::string where = c.where;
    if (where == "error box")
        test::writeFile(dir / "vemra.ini", "[ComPort]\nSpeed=-5\n"); // refused: COM2 stays open
    if (where == "start-up box") // COM1 leads nowhere (never to the system's own port)
        dir.unplug(1);
    const std::string before = where == "error box" ? test::readFile(dir / "vemra.ini") : "";
    const termios found = lineOf(com2.slavePath());

    start();
    const std::string awaited = where == "window"      ? kCaption
                                : where == "error box" ? std::string("Vemra")
                                                       : std::string("Application Error");
    ASSERT_TRUE(display.findWindow(awaited, 30s)) << program->errors();
    if (where != "start-up box") {
        ASSERT_TRUE(test::waitFor([&] { return otherUserOpens(com2.slavePath()) == EBUSY; }))
            << "the program holds COM2";
    }

    program->signal(c.number);
    EXPECT_EQ(program->waitExit(20s), 128 + c.number) << program->errors();
    EXPECT_EQ(otherUserOpens(com2.slavePath()), 0) << "the exclusive flag is cleared";
    EXPECT_TRUE(sameLine(lineOf(com2.slavePath()), found)) << "the line state is put back";
    if (where == "error box")
        EXPECT_EQ(test::readFile(dir / "vemra.ini"), before) << "no save";
    else
        EXPECT_FALSE(std::filesystem::exists(dir / "vemra.ini")) << "no save";
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         testing::Values(SignalCase{SIGTERM, "window"},
                                         SignalCase{SIGINT, "window"}, SignalCase{SIGHUP, "window"},
                                         SignalCase{SIGTERM, "error box"},
                                         SignalCase{SIGTERM, "start-up box"}),
                         test::ByName([](const SignalCase& c) {
                             return std::string(sigabbrev_np(c.number)) + " in the " + c.where;
                         }));

TEST_F(Program, ASaveBeyondTheFileSizeLimitIsAFailedWriteNotADeath) {
    const std::string before =
        "; " + std::string(8000, '=') + "\n[WindowPosition]\nLeft=10\nTop=20\n";
    test::writeFile(dir / "vemra.ini", before);
    run({"/usr/bin/prlimit", "--fsize=4096", "--", binary().string()});
    ASSERT_TRUE(mainWindow()) << program->errors();
    ASSERT_TRUE(display.requestClose(*window));
    const auto box = display.findWindow("Vemra", 30s);
    ASSERT_TRUE(box) << "the failed save is shown";
    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", std::to_string(*box)}));
    ASSERT_TRUE(display.xdotool({"key", "Return"}));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
    EXPECT_EQ(test::readFile(dir / "vemra.ini"), before);
}

TEST_F(Program, ABadOptionIsOneLineAndExitCodeTwoWithNothingOpenedOrShown) {
    const termios found = lineOf(com1.slavePath());
    // No display at all: making the application object would end the program another way.
    run({binary().string(), "--codepage", "1252"}, {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    EXPECT_EQ(program->waitExit(20s), 2);
    EXPECT_EQ(program->errors(), "Vemra: there is no code page '1252' here; type --codepage 1251, "
                                 "--codepage 866 or --codepage 437\n");
    EXPECT_TRUE(sameLine(lineOf(com1.slavePath()), found)) << "COM1 was never opened";
    EXPECT_EQ(com1.read(1, 0ms), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "vemra.ini"));
}

// The desktop entry's launcher: the user's own folder, made on first use, stands in for the
// program's folder, with its settings and its port links.
TEST_F(Program, TheLauncherRunsTheProgramOnTheUsersOwnFolder) {
    const auto folder = dir / "data" / "vemra";
    const auto version = test::runCommand({VEMRA_LAUNCHER_PATH, "--version"},
                                          {{"XDG_DATA_HOME", (dir / "data").string()}});
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, "vemra-launch " VEMRA_VERSION "\n");
    EXPECT_FALSE(std::filesystem::exists(folder)) << "--version makes nothing";
    std::filesystem::create_directories(folder); // made by a run: install_test.cpp

    com1.linkAs(folder / "COM1");
    com2.linkAs(folder / "COM2");
    run({VEMRA_LAUNCHER_PATH}, {{"XDG_DATA_HOME", (dir / "data").string()}});
    ASSERT_TRUE(mainWindow()) << program->errors();
    ASSERT_TRUE(pressStart());
    EXPECT_EQ(com2.read(5, 10s), "HELP\r") << "the folder's COM2";
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
    EXPECT_TRUE(std::filesystem::exists(folder / "vemra.ini"));
}

// A log that can no longer be written (here: past the file-size limit, as on a full disk) is
// shown once and given up; the exercise goes on.
TEST_F(Program, ALogThatCannotBeWrittenIsShownOnceAndTheExerciseGoesOn) {
    run({"/usr/bin/prlimit", "--fsize=3000", "--", binary().string(), "--log", "run.log"});
    ASSERT_TRUE(mainWindow()) << program->errors();
    ASSERT_TRUE(pressStart());
    ASSERT_EQ(com2.read(5, 10s), "HELP\r");
    std::string reply;
    for (int i = 0; i < 60; ++i)
        reply += "LINE " + std::to_string(i) + " OF A LONG REPLY\r\n";
    com2.write(reply);

    const auto box = display.findWindow("Vemra", 30s);
    ASSERT_TRUE(box) << program->errors();
    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", std::to_string(*box)}));
    ASSERT_TRUE(display.xdotool({"key", "Return"}));
    EXPECT_EQ(com2.read(5, 10s), "HELP\r") << "the next command goes out";
    com2.write(reply);
    EXPECT_FALSE(display.findWindow("Vemra", 2s)) << "one box only";
    EXPECT_LE(std::filesystem::file_size(dir / "run.log"), 3000u);

    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
}

// Qt ends the program when its display goes away; the run is still logged to its end, with the
// summary, and the port is released as at any other end.
TEST_F(Program, WhenTheDisplayGoesAwayTheLogIsWrittenOutAndThePortReleased) {
    ASSERT_TRUE(startSending({"--log", "run.log"})) << program->errors();
    ASSERT_EQ(com2.read(5, 10s), "HELP\r");
    com2.write("HELP: INFO ERRORS SETS HELP\r\n");
    ASSERT_TRUE(test::waitFor(
        [&] { return test::readFile(dir / "run.log").find("< HELP: INFO") != std::string::npos; },
        10s));

    display.stop();
    EXPECT_EQ(program->waitExit(20s), 1) << program->errors();
    const std::string log = test::readFile(dir / "run.log");
    // The reply under way when the display went away was cut: answered, judged neither way.
    EXPECT_NE(log.find(" = summary HELP sent 1 answered 1 silent 0 open 0 failed 0, good 0 wrong "
                       "0 garbled 0 incomplete 0 cut 1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" = reply HELP cut, first byte "), std::string::npos) << log;
    EXPECT_NE(log.find(" = total "), std::string::npos) << log;
    EXPECT_NE(log.find("COM2: closed"), std::string::npos) << log;
    EXPECT_LT(log.find(" = run end: the display went away\n"), log.find(" = summary "));
    EXPECT_EQ(otherUserOpens(com2.slavePath()), 0) << "the exclusive flag is cleared";
}

// How a run ended is the line before its summary, in the words vemra-soak uses; failures and
// speeds reach standard error too, the failures with the port they concern.
TEST_F(Program, TheLogSaysHowTheRunEndedAndStandardErrorSaysWhatFailed) {
    test::writeFile(dir / "vemra.ini", "[ComPort]\nCom=3\n");
    dir.unplug(3);
    start({"--log", "run.log"});
    const auto box = display.findWindow("Vemra", 30s);
    ASSERT_TRUE(box) << program->errors();
    ASSERT_TRUE(test::waitFor([&] {
        return program->errors().find(
                   "Vemra: COM3: Specified comport does not exist (ie_BadId).\n") !=
               std::string::npos;
    })) << program->errors();
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(20s), 128 + SIGTERM) << program->errors();
    const std::string log = test::readFile(dir / "run.log");
    const auto end = log.find(" = run end: SIGTERM\n");
    EXPECT_NE(end, std::string::npos) << log;
    EXPECT_LT(end, log.find(" = total ")) << log;
}

// A port on a server that accepts and never negotiates: while the program waits for it (here
// at the window's creation), an ending signal still ends it at once.
TEST_F(Program, ASignalEndsTheProgramWhileANetworkPortIsOpening) {
    test::SimulatedServer server(VEMRA_REPEATER_PATH, "rfc2217", {"--never-negotiate"});
    start({"--log", "run.log", "--map", "COM1=" + server.target});
    ASSERT_TRUE(server.process->waitForOutput("\\connected", 20s)) << program->errors();
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(20s), 128 + SIGTERM) << program->errors();
    const std::string log = test::readFile(dir / "run.log");
    EXPECT_NE(log.find(" = run end: SIGTERM\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("did not negotiate"), std::string::npos) << "ended within the wait";
}

// The window shows only once COM1 has opened: for a network COM1, which may take seconds,
// standard error says at once what is being opened and the longest it can take.
TEST_F(Program, ANetworkCom1SaysAtOnceWhatItOpensAndTheLongestItTakes) {
    test::SimulatedServer server(VEMRA_REPEATER_PATH, "rfc2217", {"--never-negotiate"});
    start({"--map", "COM1=" + server.target});
    ASSERT_TRUE(server.process->waitForOutput("\\connected", 20s)) << program->errors();
    const std::string said = program->errors();
    EXPECT_TRUE(test::contains(said, "COM1 = " + server.target +
                                         " (from --map): opening, at most 5 s; the window shows "
                                         "once it is over\n"))
        << said;
    EXPECT_FALSE(test::contains(said, "did not negotiate")) << "said before the opening ended";
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(20s), 128 + SIGTERM) << program->errors();
}

// A log the settings name that is a FIFO nobody reads holds nothing up: its box shows, and a
// signal ends the program as ever.
TEST_F(Program, AFifoAsTheLogHoldsNothingUp) {
    ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
    test::writeFile(dir / "vemra.ini", "[Log]\nFile=fifo.log\n");
    start();
    ASSERT_TRUE(display.findWindow("Vemra", 30s)) << program->errors();
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(20s), 128 + SIGTERM) << program->errors();
}

// --monitor: a second window beside the main one, as it always is; closing it leaves the
// exercise running, closing the main window ends the program, live view and all.
TEST_F(Program, TheLiveViewStandsBesideAndClosingItLeavesTheExerciseRunning) {
    ASSERT_TRUE(startSending({"--monitor"})) << program->errors();
    const auto live = display.findWindow("Vemra: live view", 30s);
    ASSERT_TRUE(live) << program->errors();
    const QRect main = *display.windowRect(*window);
    const QRect beside = *display.windowRect(*live);
    EXPECT_GT(beside.left(), main.right()) << "beside it, not over it";
    EXPECT_EQ(beside.top(), main.top());

    ASSERT_EQ(com2.read(5, 10s), "HELP\r");
    com2.write("HELP\r\nCommands: INFO ERRORS SETS HELP\r\n> ");
    // The reply's point in the strip chart, in its colour for a good reply.
    EXPECT_TRUE(test::waitFor(
        [&] {
            return test::pixelsOf(display.grab(*display.windowRect(*live)), QColor(31, 95, 191)) >
                   0;
        },
        5s));

    ASSERT_TRUE(display.requestClose(*live));
    EXPECT_TRUE(test::waitFor([&] { return !display.findWindow("Vemra: live view", 0ms); }, 10s))
        << "closed";
    EXPECT_EQ(com2.read(5, 10s), "HELP\r") << "the exercise goes on";
    EXPECT_TRUE(program->running());
    EXPECT_TRUE(display.findWindow(test::ProgramRig::kCaption, 0ms)) << "the main window stays";

    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
}

TEST_F(Program, ClosingTheMainWindowEndsTheProgramWithTheLiveViewOpen) {
    ASSERT_TRUE(startSending({"--monitor", "--log", "run.log"})) << program->errors();
    ASSERT_TRUE(display.findWindow("Vemra: live view", 30s)) << program->errors();
    ASSERT_EQ(com2.read(5, 10s), "HELP\r");
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
    const std::string log = test::readFile(dir / "run.log");
    EXPECT_NE(log.find(" = run end: the window was closed\n"), std::string::npos) << log;
    EXPECT_NE(log.find("options: --monitor --log run.log,"), std::string::npos) << log;
}

TEST_F(Program, WithoutTheOptionThereIsNoLiveView) {
    ASSERT_TRUE(startSending()) << program->errors();
    ASSERT_EQ(com2.read(5, 10s), "HELP\r");
    EXPECT_FALSE(display.findWindow("live view", 1s));
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
}

} // namespace
} // namespace vemra
