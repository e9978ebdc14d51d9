// The built program, run as a technician runs it: copied into a folder of its own with COM1
// and COM2 linked to ptys beside it, on an Xvfb display of the test's own, driven with xdotool.

#include "child_process.h"
#include "files.h"
#include "pty_pair.h"
#include "temp_dir.h"
#include "wait.h"
#include "x_display.h"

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

const std::string kCaption = "Тестирование у репитера порта RS232";

class Program : public testing::Test {
protected:
    void SetUp() override { std::filesystem::copy_file(VEMRA_BINARY_PATH, dir / "Vemra"); }

    test::ChildProcess start(const std::vector<std::string>& options = {}) {
        std::vector<std::string> command{(dir / "Vemra").string()};
        command.insert(command.end(), options.begin(), options.end());
        return test::ChildProcess(command, display.environment(), dir.path());
    }

    // Start sits at the top left of the window's client area.
    bool clickStart(unsigned long window) const {
        const auto client = display.windowRect(window);
        return client && display.xdotool({"mousemove", "--sync", std::to_string(client->x() + 60),
                                          std::to_string(client->y() + 25), "click", "1"});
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
    ASSERT_TRUE(clickStart(*window));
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

// An error box raised while sending stays open until somebody closes it, and the cycle runs on
// beneath it: the commands with valid pauses go out on their schedule.
TEST_F(Program, ABadPausesBoxStaysOpenWhileHelpGoesOutOnItsSchedule) {
    test::PtyPair com1;
    test::PtyPair com2;
    com1.linkAs(dir / "COM1");
    com2.linkAs(dir / "COM2");
    auto program = start({"--log", "run.log"});
    const auto window = display.findWindow(kCaption, 30s);
    ASSERT_TRUE(window) << program.errors();
    // INFO ticked with the pause "x", by keyboard: Tab to INFO and Space; once a tick has
    // enabled its pause box, Tab on to it and type over the "4".
    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", std::to_string(*window)}));
    ASSERT_TRUE(display.xdotool({"key", "Tab", "space"}));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(display.xdotool({"key", "Tab", "Tab", "Tab", "ctrl+a", "x"}));
    ASSERT_TRUE(clickStart(*window));

    // INFO is drawn at tick 1 and shows its box; HELP goes out at ticks 3 and 53.
    const auto box = display.findWindow("Vemra", 10s);
    ASSERT_TRUE(box) << program.errors();
    EXPECT_EQ(com2.read(10, 15s), "HELP\rHELP\r");
    EXPECT_TRUE(display.findWindow("Vemra", 0ms)) << "the box is still open";

    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", std::to_string(*box)}));
    ASSERT_TRUE(display.xdotool({"key", "Return"}));
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program.waitExit(20s), 0) << program.errors();
    const std::string log = test::readFile(dir / "run.log");
    EXPECT_NE(log.find(" x 'x' is not a valid integer value.\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" x 'x' is not a valid integer value. (not shown: a box was open)\n"),
              std::string::npos)
        << log;
}

// A port that hangs up while sending: the next command's opening fails and shows its box; the
// adapter comes back under the same COM2 link while nobody touches the box, and the exercise
// resumes on it.
TEST_F(Program, AfterAHangUpTheExerciseResumesOnThePortThatCameBackWithTheBoxStillOpen) {
    test::PtyPair com1;
    test::PtyPair com2;
    com1.linkAs(dir / "COM1");
    com2.linkAs(dir / "COM2");
    auto program = start();
    const auto window = display.findWindow(kCaption, 30s);
    ASSERT_TRUE(window) << program.errors();
    ASSERT_TRUE(clickStart(*window));
    ASSERT_EQ(com2.read(5, 10s), "HELP\r"); // tick 3
    com2.closeMaster();                     // unplugged: the link now leads nowhere

    const auto box = display.findWindow("Vemra", 15s); // HELP at tick 53 cannot open COM2
    ASSERT_TRUE(box) << program.errors();
    test::PtyPair back;
    back.linkAs(dir / "COM2");
    EXPECT_EQ(back.read(5, 15s), "HELP\r") << "the next HELP, 4 s on, opens the port again";
    EXPECT_TRUE(display.findWindow("Vemra", 0ms)) << "the box is still open";

    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", std::to_string(*box)}));
    ASSERT_TRUE(display.xdotool({"key", "Return"}));
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program.waitExit(20s), 0) << program.errors();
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

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << strsignal(c.number) << " in the " << c.where;
}

class EndingSignal : public Program, public testing::WithParamInterface<SignalCase> {};

// Ending the session must release the port (a pty keeps its exclusive flag otherwise) and must
// not run the save, wherever the program waits; it then ends by that very signal.
TEST_P(EndingSignal, ReleasesThePortSkipsTheSaveAndEndsByTheSignal) {
    const SignalCase& c = GetParam();
    const std::string where = c.where;
    test::PtyPair com1;
    test::PtyPair com2;
    com1.linkAs(dir / "COM1");
    com2.linkAs(dir / "COM2");
    if (where == "error box")
        test::writeFile(dir / "vemra.ini", "[ComPort]\nSpeed=-5\n"); // refused: COM2 stays open
    if (where == "start-up box") { // COM1 leads nowhere (never to the system's own port)
        std::filesystem::remove(dir / "COM1");
        std::filesystem::create_symlink(dir / "no-such-adapter", dir / "COM1");
    }
    const std::string before = where == "error box" ? test::readFile(dir / "vemra.ini") : "";
    const termios found = lineOf(com2.slavePath());

    auto program = start();
    const std::string awaited = where == "window"      ? kCaption
                                : where == "error box" ? std::string("Vemra")
                                                       : std::string("Application Error");
    ASSERT_TRUE(display.findWindow(awaited, 30s)) << program.errors();
    if (where != "start-up box") {
        ASSERT_TRUE(test::waitFor([&] { return otherUserOpens(com2.slavePath()) == EBUSY; }))
            << "the program holds COM2";
    }

    program.signal(c.number);
    EXPECT_EQ(program.waitExit(20s), 128 + c.number) << program.errors();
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
                         [](const auto& info) {
                             std::string name = std::string(sigabbrev_np(info.param.number)) +
                                                "In" + info.param.where;
                             std::erase(name, ' ');
                             std::erase(name, '-');
                             return name;
                         });

TEST_F(Program, ASaveBeyondTheFileSizeLimitIsAFailedWriteNotADeath) {
    test::PtyPair com1;
    test::PtyPair com2;
    com1.linkAs(dir / "COM1");
    com2.linkAs(dir / "COM2");
    const std::string before =
        "; " + std::string(8000, '=') + "\n[WindowPosition]\nLeft=10\nTop=20\n";
    test::writeFile(dir / "vemra.ini", before);
    test::ChildProcess program({"/usr/bin/prlimit", "--fsize=4096", "--", (dir / "Vemra").string()},
                               display.environment(), dir.path());
    const auto window = display.findWindow(kCaption, 30s);
    ASSERT_TRUE(window) << program.errors();
    ASSERT_TRUE(display.requestClose(*window));
    const auto box = display.findWindow("Vemra", 30s);
    ASSERT_TRUE(box) << "the failed save is shown";
    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", std::to_string(*box)}));
    ASSERT_TRUE(display.xdotool({"key", "Return"}));
    EXPECT_EQ(program.waitExit(20s), 0) << program.errors();
    EXPECT_EQ(test::readFile(dir / "vemra.ini"), before);
}

TEST_F(Program, ABadOptionIsOneLineAndExitCodeTwoWithNothingOpenedOrShown) {
    test::PtyPair com1;
    test::PtyPair com2;
    com1.linkAs(dir / "COM1");
    com2.linkAs(dir / "COM2");
    const termios found = lineOf(com1.slavePath());
    // No display at all: making the application object would end the program another way.
    test::ChildProcess program({(dir / "Vemra").string(), "--codepage", "1252"},
                               {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, dir.path());
    EXPECT_EQ(program.waitExit(20s), 2);
    EXPECT_EQ(program.errors(), "Vemra: there is no code page '1252' here; type --codepage 1251, "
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
    EXPECT_EQ(*version, "Vemra " VEMRA_VERSION "\n");
    EXPECT_FALSE(std::filesystem::exists(folder)) << "--version makes nothing";
    std::filesystem::create_directories(folder); // made by a run: install_test.cpp

    test::PtyPair com1;
    test::PtyPair com2;
    com1.linkAs(folder / "COM1");
    com2.linkAs(folder / "COM2");
    auto environment = display.environment();
    environment["XDG_DATA_HOME"] = (dir / "data").string();
    test::ChildProcess program({VEMRA_LAUNCHER_PATH}, environment, dir.path());
    const auto window = display.findWindow(kCaption, 30s);
    ASSERT_TRUE(window) << program.errors();
    ASSERT_TRUE(clickStart(*window));
    EXPECT_EQ(com2.read(5, 10s), "HELP\r") << "the folder's COM2";
    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program.waitExit(20s), 0) << program.errors();
    EXPECT_TRUE(std::filesystem::exists(folder / "vemra.ini"));
}

// A log that can no longer be written (here: past the file-size limit, as on a full disk) is
// shown once and given up; the exercise goes on.
TEST_F(Program, ALogThatCannotBeWrittenIsShownOnceAndTheExerciseGoesOn) {
    test::PtyPair com1;
    test::PtyPair com2;
    com1.linkAs(dir / "COM1");
    com2.linkAs(dir / "COM2");
    test::ChildProcess program(
        {"/usr/bin/prlimit", "--fsize=3000", "--", (dir / "Vemra").string(), "--log", "run.log"},
        display.environment(), dir.path());
    const auto window = display.findWindow(kCaption, 30s);
    ASSERT_TRUE(window) << program.errors();
    ASSERT_TRUE(clickStart(*window));
    ASSERT_EQ(com2.read(5, 10s), "HELP\r");
    std::string reply;
    for (int i = 0; i < 60; ++i)
        reply += "LINE " + std::to_string(i) + " OF A LONG REPLY\r\n";
    com2.write(reply);

    const auto box = display.findWindow("Vemra", 30s);
    ASSERT_TRUE(box) << program.errors();
    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", std::to_string(*box)}));
    ASSERT_TRUE(display.xdotool({"key", "Return"}));
    EXPECT_EQ(com2.read(5, 10s), "HELP\r") << "the next command goes out";
    com2.write(reply);
    EXPECT_FALSE(display.findWindow("Vemra", 2s)) << "one box only";
    EXPECT_LE(std::filesystem::file_size(dir / "run.log"), 3000u);

    ASSERT_TRUE(display.requestClose(*window));
    EXPECT_EQ(program.waitExit(20s), 0) << program.errors();
}

// Qt ends the program when its display goes away; the run is still logged to its end, with the
// summary, and the port is released as at any other end.
TEST_F(Program, WhenTheDisplayGoesAwayTheLogIsWrittenOutAndThePortReleased) {
    test::PtyPair com1;
    test::PtyPair com2;
    com1.linkAs(dir / "COM1");
    com2.linkAs(dir / "COM2");
    auto program = start({"--log", "run.log"});
    const auto window = display.findWindow(kCaption, 30s);
    ASSERT_TRUE(window) << program.errors();
    ASSERT_TRUE(clickStart(*window));
    ASSERT_EQ(com2.read(5, 10s), "HELP\r");
    com2.write("HELP: INFO ERRORS SETS HELP\r\n");
    ASSERT_TRUE(test::waitFor(
        [&] { return test::readFile(dir / "run.log").find("< HELP: INFO") != std::string::npos; },
        10s));

    display.stop();
    EXPECT_EQ(program.waitExit(20s), 1) << program.errors();
    const std::string log = test::readFile(dir / "run.log");
    EXPECT_NE(log.find(" = summary HELP sent 1 answered 1 silent 0 open 0 failed 0\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" = total "), std::string::npos) << log;
    EXPECT_NE(log.find("COM2: closed"), std::string::npos) << log;
    EXPECT_EQ(otherUserOpens(com2.slavePath()), 0) << "the exclusive flag is cleared";
}

} // namespace
} // namespace vemra
